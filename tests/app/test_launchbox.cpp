// A launch's box on a desktop with a window manager: the operator starts
// the program again while a running one does not answer, and types on in
// another program meanwhile. The box the launch shows takes none of those
// keys and leaves the keyboard where it is, asking for attention instead;
// the launch waits for its answer, which the operator gives once they turn
// to it. Or they close the running one instead: the box goes with it, and
// the launch goes on as if it had come first. Run under openbox and IceWM,
// which hand the keyboard to a new window otherwise.
#include "../support/loop_watchdog.h"
#include "../support/program_runs.h"
#include "../support/typing_window.h"
#include "../support/x_windows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kLoadedMs = torvatest::kQtryHangGuardMs;

using torvatest::keyboardWindow;
using torvatest::xdotool;

QString windowName(WId window)
{
    QString name;
    xdotool({QStringLiteral("getwindowname"), QString::number(window)}, &name);
    return name;
}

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

// Whether process ended within the hang guard: one that ended while the
// test's event loop ran (as xdotool waits) has been seen to end already.
bool endsInTime(QProcess* process)
{
    return process->state() == QProcess::NotRunning || process->waitForFinished(kLoadedMs);
}

// The window of the process on show named name, or 0.
WId shownWindowNamed(qint64 pid, const QString& name)
{
    for (WId window : shownWindowsOf(pid)) {
        if (windowName(window) == name)
            return window;
    }
    return 0;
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
    void boxGoesWithTheInstanceItNames_data();
    void boxGoesWithTheInstanceItNames();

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
    QVERIFY(endsInTime(launch));
    QCOMPARE(launch->exitStatus(), QProcess::NormalExit);
    QCOMPARE(launch->exitCode(), 1);
    m_runs->output(launch) += launch->readAll();
    QVERIFY2(m_runs->output(launch).contains(
                 QStringLiteral("TORVA 已在运行，但没有响应（进程号 %1）。").arg(running->processId()).toUtf8()),
             m_runs->output(launch).constData());
    QCOMPARE(other.text(), typedText);
}

void TestLaunchBox::boxGoesWithTheInstanceItNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The running instance does not answer (it is stopped).
    QTest::addColumn<bool>("stopped");
    // How it goes: SIGKILL, or SIGTERM, which ends it as its close does.
    QTest::addColumn<int>("ending");
    // What the launch's box says, %1 the instance's process id.
    QTest::addColumn<QString>("told");
    QTest::newRow("a start while the instance does not answer; it is killed")
        << QStringList() << true << int(SIGKILL) << "TORVA 已在运行，但没有响应（进程号 %1）。";
    QTest::newRow("/unregserver while the instance runs; it closes, then 否 by the keyboard")
        << QStringList{QStringLiteral("/unregserver")} << false << int(SIGTERM)
        << "TORVA 已在运行（进程号 %1）。请先关闭它，再清理本机的配置文件。";
}

// The running program (on no screen here) goes while the launch's box
// names it: the box leaves the screen, and the launch goes on as if it had
// come first: its main window shows, or, for /unregserver, its question,
// whose "否" takes what the running one saved as it ended.
void TestLaunchBox::boxGoesWithTheInstanceItNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, stopped);
    QFETCH(int, ending);
    QFETCH(QString, told);
    torvatest::LoopWatchdog watchdog(120, QStringLiteral("starting"));
    const QString debugLines = QStringLiteral("torva.*.debug=true");
    QProcess* running = m_runs->start({}, debugLines);
    QVERIFY(m_runs->waitForOutput(running, "name=\"HomePage\""));
    QVERIFY2(m_runs->waitForInstanceAnswer(), "the running program does not answer");
    const qint64 pid = running->processId();
    if (stopped)
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    watchdog.setDoing(QStringLiteral("the launch's box"));
    QProcess* launch = m_runs->start(arguments, debugLines, QStringLiteral("xcb"));
    QVERIFY2(m_runs->waitForOutput(launch, told.arg(pid).toUtf8()), m_runs->output(launch).constData());
    WId box = 0;
    QTRY_VERIFY_WITH_TIMEOUT((box = shownWindowNamed(launch->processId(), QStringLiteral("错误"))) != 0, kLoadedMs);

    watchdog.setDoing(QStringLiteral("the running program's end"));
    QCOMPARE(::kill(pid_t(pid), ending), 0);
    ::kill(pid_t(pid), SIGCONT);
    QVERIFY(running->waitForFinished(kLoadedMs));
    QTRY_VERIFY_WITH_TIMEOUT(!torvatest::windowInfo(box).contains(QLatin1String("IsViewable")), kLoadedMs);
    if (arguments.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(shownWindowNamed(launch->processId(), QStringLiteral("TORVA")) != 0, kLoadedMs);
        QVERIFY(m_runs->waitForOutput(launch, "name=\"HomePage\""));
        QCOMPARE(launch->state(), QProcess::Running);
        return;
    }

    // What the running one saved as it closed.
    const QString folder = m_runs->configFolder() + QStringLiteral("/Brimvale/TORVA");
    QVERIFY(!QDir(folder).isEmpty());
    // Turned to, the question takes the keyboard; Tab leads from "是" to
    // "否", which Return answers.
    watchdog.setDoing(QStringLiteral("answering the question"));
    WId question = 0;
    QTRY_VERIFY_WITH_TIMEOUT((question = shownWindowNamed(launch->processId(), QStringLiteral("确认"))) != 0,
                             kLoadedMs);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(question)}));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), question, kLoadedMs);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(endsInTime(launch));
    QCOMPARE(launch->exitCode(), 1);
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                                        .join(QLatin1Char(' '))));
}

QTEST_MAIN(TestLaunchBox)
#include "test_launchbox.moc"
