// A launch's box on a desktop with a window manager: the operator starts
// the program again while a running one does not answer, and types on in
// another program meanwhile. The box the launch shows takes none of those
// keys and leaves the keyboard where it is, asking for attention instead;
// the launch waits for its answer, which the operator gives once they turn
// to it. Run under openbox and IceWM, which hand the keyboard to a new
// window otherwise.
#include "../support/loop_watchdog.h"
#include "../support/program_runs.h"
#include "../support/typing_window.h"
#include "../support/x_windows.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kLoadedMs = torvatest::kQtryHangGuardMs;

using torvatest::keyboardWindow;
using torvatest::xdotool;

// The windows of the process on show (none: xdotool fails).
QList<WId> shownWindowsOf(qint64 pid)
{
    QList<WId> windows;
    QString said;
    xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")},
            &said);
    for (const QString& line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows << line.toULongLong();
    return windows;
}

} // namespace

class TestLaunchBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void boxLeavesTheKeyboardInAnotherProgram_data();
    void boxLeavesTheKeyboardInAnotherProgram();

private:
    // Why the test fails: the launch, which waits for its box's answer,
    // ended while the operator typed elsewhere.
    QString endedWhileTyping(QProcess* launch);

    std::unique_ptr<torvatest::ProgramRuns> m_runs;
};

void TestLaunchBox::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
}

void TestLaunchBox::init()
{
    m_runs = std::make_unique<torvatest::ProgramRuns>(QStringLiteral(TORVA_PROGRAM));
}

void TestLaunchBox::cleanup()
{
    m_runs.reset();
}

QString TestLaunchBox::endedWhileTyping(QProcess* launch)
{
    launch->waitForFinished(kLoadedMs);
    return QStringLiteral("the launch ended (exit status %1) while the operator typed in another program:\n%2")
        .arg(launch->exitCode())
        .arg(QString::fromUtf8(m_runs->output(launch) + launch->readAll()));
}

void TestLaunchBox::boxLeavesTheKeyboardInAnotherProgram_data()
{
    QTest::addColumn<bool>("heldAsItShows");
    QTest::newRow("typing on as the box shows") << false;
    // The launch's thread stops as its box maps, while the keys go on.
    QTest::newRow("the launch held as its box shows") << true;
}

// The running program (on no screen here) is stopped, so that the launch
// shows the box that says it does not answer. The operator types in
// another program all along, spaces and line ends too, which would answer
// a box that had the keyboard.
void TestLaunchBox::boxLeavesTheKeyboardInAnotherProgram()
{
    QFETCH(bool, heldAsItShows);
    torvatest::LoopWatchdog watchdog(120, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    QTRY_VERIFY_WITH_TIMEOUT(torvatest::windowInfo(other.window()).contains(QLatin1String("IsViewable")), kLoadedMs);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(other.window())}));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), other.window(), kLoadedMs);

    const QString debugLines = QStringLiteral("torva.*.debug=true");
    QProcess* running = m_runs->start({}, debugLines);
    QVERIFY(m_runs->waitForOutput(running, "name=\"HomePage\""));
    QVERIFY2(m_runs->waitForInstanceAnswer(), "the running program does not answer");
    QCOMPARE(::kill(pid_t(running->processId()), SIGSTOP), 0);

    // A word at a time, each followed by a space, every fourth by Enter.
    QString typedText;
    int words = 0;
    const auto typeOn = [&] {
        ++words;
        const QString word = QStringLiteral("w%1").arg(words);
        const bool line = words % 4 == 0;
        // As the other program says its line ends.
        typedText += word + (line ? QStringLiteral("\\n") : QStringLiteral(" "));
        if (line)
            return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), word}) &&
                   xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), word + QLatin1Char(' ')});
    };

    watchdog.setDoing(QStringLiteral("typing while the program is launched"));
    QProcess* launch = m_runs->start({}, debugLines, QStringLiteral("xcb"));
    QList<WId> box;
    for (const QDeadlineTimer guard(kLoadedMs); box.isEmpty() && !guard.hasExpired();) {
        QVERIFY2(typeOn(), "typing in the other program failed");
        box = shownWindowsOf(launch->processId());
        if (launch->state() != QProcess::Running)
            QFAIL(qPrintable(endedWhileTyping(launch)));
    }
    QVERIFY2(!box.isEmpty(), "the launch showed no box");
    QCOMPARE(box.size(), 1);
    if (heldAsItShows)
        QCOMPARE(::kill(pid_t(launch->processId()), SIGSTOP), 0);
    // More than the box's first moment, and the window manager's mapping.
    for (int word = 0; word < 12; ++word)
        QVERIFY(typeOn());
    if (heldAsItShows) {
        QCOMPARE(::kill(pid_t(launch->processId()), SIGCONT), 0);
        for (int word = 0; word < 8; ++word)
            QVERIFY(typeOn());
    }
    if (launch->state() != QProcess::Running)
        QFAIL(qPrintable(endedWhileTyping(launch)));
    QCOMPARE(keyboardWindow(), other.window());
    QTRY_COMPARE_WITH_TIMEOUT(other.text(), typedText, kLoadedMs);
    QTRY_COMPARE_WITH_TIMEOUT(torvatest::attentionAskedBy(box.first()), QStringLiteral("asks"), kLoadedMs);

    // Turned to (the task bar, a click), the box has the keyboard, and Enter
    // answers it: the launch ends as one handed over.
    watchdog.setDoing(QStringLiteral("answering the box"));
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(box.first())}));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), box.first(), kLoadedMs);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(launch->waitForFinished(kLoadedMs));
    QCOMPARE(launch->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launch->exitCode(), 1);
    m_runs->output(launch) += launch->readAll();
    QVERIFY2(m_runs->output(launch).contains(
                 QStringLiteral("TORVA 已在运行，但没有响应（进程号 %1）。").arg(running->processId()).toUtf8()),
             m_runs->output(launch).constData());
    QCOMPARE(other.text(), typedText);
}

QTEST_MAIN(TestLaunchBox)
#include "test_launchbox.moc"
