// Boxes and notices on a desktop with a window manager: after the operator
// clicks on the window they belong to (the main window, a window-modal
// countdown over it, a dialog open over it), a box or notice still lies on
// top of that window and takes its click; a notice never covers a modal
// window opened after it; boxes open in the middle of their window,
// decorated as dialogs. Run under openbox, which raises the window clicked.
#include "qbvdialogparts.h"
#include "qbvlesswindowdialog.h"
#include "../../support/loop_watchdog.h"
#include "../../support/notices.h"
#include "../../support/typing_window.h"
#include "../../support/x_windows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QElapsedTimer>
#include <QFrame>
#include <QMouseEvent>
#include <QRubberBand>
#include <QScrollBar>
#include <QSplitter>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using torvatest::shownNotice;

namespace {

// A click through the X server, as the operator's, while the program goes
// on handling its events. openbox holds the pointer while it raises the
// window pressed; the move after the click is done once it has let the
// press through.
bool clickAt(const QPoint& global)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                   QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                   QStringLiteral("--sync"), QStringLiteral("1"), QStringLiteral("1")});
    QElapsedTimer waited;
    waited.start();
    while (xdotool.state() != QProcess::NotRunning && waited.elapsed() < 10000)
        QTest::qWait(10);
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// The window that window says to the window manager it belongs to, 0 for
// none (or one that is no window of the program's).
WId transientFor(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_TRANSIENT_FOR")});
    xprop.waitForFinished();
    const QString said = QString::fromLatin1(xprop.readAllStandardOutput());
    const int at = said.indexOf(QLatin1String("# 0x"));
    return at < 0 ? 0 : said.mid(at + 2).trimmed().toULongLong(nullptr, 16);
}

using torvatest::LoopWatchdog;
using torvatest::WindowPart;
using torvatest::attentionAskedBy;
using torvatest::onServer;
using torvatest::placeText;
using torvatest::propertyOf;

// Whether every corner and the middle of the window's area show the window
// itself: nothing covers it.
bool wholeInView(QWidget* window)
{
    const QRect area = onServer(window->winId(), WindowPart::Client).adjusted(3, 3, -3, -3);
    const QPoint points[] = {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight(), area.center()};
    for (const QPoint& point : points) {
        if (QGuiApplication::topLevelAt(point) != window->windowHandle())
            return false;
    }
    return true;
}

// Where the point at of widget lies on the screen, from where the X server
// has its window: what Qt last heard of the window's place can lag behind
// (a notice that has just stepped aside).
QPoint pointOnServer(QWidget* widget, const QPoint& at)
{
    return onServer(widget->window()->winId(), WindowPart::Client).topLeft() + widget->mapTo(widget->window(), at);
}

QPoint middleOnServer(QWidget* widget)
{
    return pointOnServer(widget, widget->rect().center());
}

// What a loaded machine may take to show a window, restack it or pass a
// click on.
constexpr int kLoadedMsecs = torvatest::kQtryHangGuardMs;

using torvatest::keyboardWindow;

// What the window manager lets the operator do with the window.
QString allowedActions(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    xprop.waitForFinished();
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

bool pressKey(const char* key)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)});
    QElapsedTimer waited;
    waited.start();
    while (xdotool.state() != QProcess::NotRunning && waited.elapsed() < 10000)
        QTest::qWait(10);
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Clicks button of box where the X server has it, once box lies on top
// there (the window manager has restacked what an earlier click raised, a
// notice has stepped aside) and the button answers, and waits for box to
// close. Empty, or what
// went wrong; a box left open is then closed unanswered, so that the test
// goes on.
QString clickButtonOnTop(QMessageBox* box, QAbstractButton* button)
{
    QPointer<QMessageBox> watched = box;
    QPoint middle;
    QWindow* onTop = nullptr;
    const auto nameOf = [](const QWindow* window) { return window ? window->objectName() : QStringLiteral("nothing"); };
    const bool seen = QTest::qWaitFor(
        [&] {
            middle = middleOnServer(button);
            onTop = QGuiApplication::topLevelAt(middle);
            return onTop == box->windowHandle() && button->isEnabled();
        },
        kLoadedMsecs);
    QString fault;
    if (!seen)
        fault = QStringLiteral("on top: %1").arg(nameOf(onTop));
    else if (!clickAt(middle))
        fault = QStringLiteral("the click at %1,%2 failed").arg(middle.x()).arg(middle.y());
    else if (!QTest::qWaitFor([&] { return !watched || !watched->isVisible(); }, kLoadedMsecs))
        fault = QStringLiteral("still open after a click at %1,%2, where %3 lies")
                    .arg(middle.x())
                    .arg(middle.y())
                    .arg(nameOf(QGuiApplication::topLevelAt(middle)));
    if (!fault.isEmpty() && watched)
        watched->reject();
    return fault;
}

bool answerable(const QMessageBox* box)
{
    return box && torvatest::answersNow(box);
}

// Whether window takes the keyboard that the window manager offers it, as
// its input hint tells the window manager.
bool takesTheKeyboardOffered(WId window)
{
    return propertyOf(window, "WM_HINTS").contains(QLatin1String("accepts input or input focus: True"));
}

// What a notice and the main window ask for.
QString attentionAskedByBoth(const QPointer<QMessageBox>& notice, QWidget* main)
{
    return QStringLiteral("the notice %1, the main window %2")
        .arg(notice ? attentionAskedBy(notice->winId()) : QStringLiteral("is gone"))
        .arg(attentionAskedBy(main->winId()));
}

bool asksForNoAttention(WId window)
{
    return attentionAskedBy(window) == QLatin1String("does not ask");
}

// What xdotool prints for arguments, trimmed.
QString xdotoolSays(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished();
    return QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed();
}

// The notice that an adapter of the run ended, shown with modality.
QPointer<QMessageBox> showAdapterEnded(Qt::WindowModality modality)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("错误"),
                                QStringLiteral("网卡 veth1 的捕获因错误而停止：The interface went down\n分析在其余网卡上继续。"),
                                QMessageBox::NoButton);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    qbvShowUnaskedNoticeBox(box, modality);
    return box;
}

// A stand-in for the countdown back after a plan's run: frameless over the
// main window, which it holds up, with its button "取消调度计划" at the
// top left, which accepts it.
class Countdown : public QDialog {
public:
    explicit Countdown(QWidget* main) : QDialog(main)
    {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
        setWindowModality(Qt::WindowModal);
        qbvLeaveOtherProgramsTheKeyboard(this);
        setGeometry(main->geometry().adjusted(5, 5, -5, -5));
        cancel = new QPushButton(QStringLiteral("取消调度计划"), this);
        cancel->setGeometry(10, 10, 120, 30);
        connect(cancel, &QPushButton::clicked, this, &QDialog::accept);
    }

    QPushButton* cancel;
};

QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Whether the window manager is told of a window that owns itself through
// others, following the windows each says it is transient for from window.
bool ownsItselfOnServer(WId window)
{
    QList<WId> seen;
    for (WId each = window; each; each = transientFor(each)) {
        if (seen.contains(each))
            return true;
        seen << each;
    }
    return false;
}

// The same, as Qt has it.
bool ownsItselfInQt(const QWindow* window)
{
    QList<const QWindow*> seen;
    for (const QWindow* each = window; each; each = each->transientParent()) {
        if (seen.contains(each))
            return true;
        seen << each;
    }
    return false;
}

// The box on screen that says text, if there is one.
QMessageBox* boxSaying(const QString& text)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible() && box->text() == text)
            return box;
    }
    return nullptr;
}

// Closes every box and dialog still open, answering none of them.
void closeEveryBox()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

// Steps run one after the other from the event loop, also from the loops
// of the boxes they open; each is called again until it says it is done.
// A step that fails ends the run with what it found.
class Steps : public QObject {
public:
    using Step = std::function<bool()>;

    void add(const QString& name, Step step) { m_steps.push_back({name, std::move(step)}); }

    // A step that waits for done, failing after timeoutMs: a hang guard,
    // which ten seconds were not beside the sanitizers on a loaded machine.
    void waitFor(const QString& name, std::function<bool()> done, int timeoutMs = 60000)
    {
        auto started = std::make_shared<QElapsedTimer>();
        add(name, [=] {
            if (!started->isValid())
                started->start();
            if (done())
                return true;
            if (started->elapsed() > timeoutMs)
                fail(QStringLiteral("timed out"));
            return false;
        });
    }

    // Runs the steps; afterwards finished() or failure() says how they went.
    void start(LoopWatchdog* watchdog)
    {
        m_watchdog = watchdog;
        connect(&m_poll, &QTimer::timeout, this, [this] { next(); });
        m_poll.start(20);
    }

    void fail(const QString& what)
    {
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("%1: %2").arg(currentName(), what);
        m_poll.stop();
        // A question left open would hold the test in its loop.
        QTimer::singleShot(0, this, [] { closeEveryBox(); });
    }

    bool finished() const { return m_at >= m_steps.size() || !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

private:
    QString currentName() const { return m_at < m_steps.size() ? m_steps[m_at].first : QStringLiteral("end"); }

    void next()
    {
        // A step that opens a box runs on in that box's loop.
        if (m_running || finished())
            return;
        m_running = true;
        if (m_watchdog)
            m_watchdog->setDoing(currentName());
        if (m_steps[m_at].second())
            ++m_at;
        m_running = false;
        if (finished())
            m_poll.stop();
    }

    std::vector<std::pair<QString, Step>> m_steps;
    size_t m_at = 0;
    bool m_running = false;
    QString m_failure;
    QTimer m_poll;
    LoopWatchdog* m_watchdog = nullptr;
};

// The operator's mouse and keyboard through the X server, without waiting:
// the program answers the window manager meanwhile.
class Operator {
public:
    void click(const QPoint& global)
    {
        run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QStringLiteral("--sync"), QStringLiteral("1"), QStringLiteral("1")});
    }
    void key(const QString& name) { run({QStringLiteral("key"), name}); }
    // The button held down at global until release().
    void press(const QPoint& global)
    {
        run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
    }
    void release() { run({QStringLiteral("mouseup"), QStringLiteral("1")}); }
    // The pointer, a button held or not, to global.
    void move(const QPoint& global)
    {
        run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y())});
    }
    void type(const QString& text)
    {
        run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    bool done() const { return m_xdotool.state() == QProcess::NotRunning; }

private:
    void run(const QStringList& arguments) { m_xdotool.start(QStringLiteral("xdotool"), arguments); }

    QProcess m_xdotool;
};

} // namespace

namespace {

// Warnings of Qt's window system layer that reach the program's log, past
// whatever the program keeps out of it.
QStringList g_windowSystemWarnings;
QtMessageHandler g_passOn = nullptr;

void keepWindowSystemWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && QByteArray(context.category).startsWith("qt.qpa"))
        g_windowSystemWarnings << message;
    g_passOn(type, context, message);
}

} // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void staysOnTopAfterAClickOnItsWindow_data();
    void staysOnTopAfterAClickOnItsWindow();
    void laterModalWindowIsNotCovered_data();
    void laterModalWindowIsNotCovered();
    void opensInTheMiddleOfItsWindow_data();
    void opensInTheMiddleOfItsWindow();
    void noticeCarriesTheProgramsIcon();
    void dialogOpensInTheMiddleOfItsWindow_data();
    void dialogOpensInTheMiddleOfItsWindow();
    void listDropsDownUnderItsBox_data();
    void listDropsDownUnderItsBox();
    void boxesOpenTogetherAreAnsweredInAnyOrder_data();
    void boxesOpenTogetherAreAnsweredInAnyOrder();
    void boxOfAWindowThatClosesPassesToTheWindowInFront_data();
    void boxOfAWindowThatClosesPassesToTheWindowInFront();
    void clickOnAQuestionGivesItTheKeyboard_data();
    void clickOnAQuestionGivesItTheKeyboard();
    void typingAfterABoxGoesToItsWindow_data();
    void typingAfterABoxGoesToItsWindow();
    void noticeLeavesTheKeyboardWhereItIs_data();
    void noticeLeavesTheKeyboardWhereItIs();
    void clickOnANoticeGivesItTheKeyboard_data();
    void clickOnANoticeGivesItTheKeyboard();
    void unaskedBoxLeavesTheKeyboardInAnotherProgram_data();
    void unaskedBoxLeavesTheKeyboardInAnotherProgram();
    void boxOverAWindowAtTheScreensEdgeLiesOnTheScreen_data();
    void boxOverAWindowAtTheScreensEdgeLiesOnTheScreen();
    void windowPutOffTheScreenComesBack_data();
    void windowPutOffTheScreenComesBack();
    void answeredBoxesLeaveTheLogQuiet();
    void noticeTakesTheKeyboardWhenTurnedTo_data();
    void noticeTakesTheKeyboardWhenTurnedTo();
    void noticeTakesTheKeysOfAWindowItHoldsUp_data();
    void noticeTakesTheKeysOfAWindowItHoldsUp();
    void keysThatWaitedForTheProgramAnswerNoNotice();
    void keysThatWaitedAnswerNoFirstNoticeOfAProgram_data();
    void keysThatWaitedAnswerNoFirstNoticeOfAProgram();
    void countdownTakesNoClickInItsFirstMoment();
    void pressHeldAsABoxOpensEndsWhereItBegan_data();
    void pressHeldAsABoxOpensEndsWhereItBegan();
    void laterWindowNeverCoversOrBlocksAnOpenBox_data();
    void laterWindowNeverCoversOrBlocksAnOpenBox();
    void noticeOnAnotherWorkspaceAsksForAttention();
    void attentionClearedByAnotherClientIsNotAskedAgain_data();
    void attentionClearedByAnotherClientIsNotAskedAgain();
    void refusedStartOverTheCountdownAsksForAttention();
    void minimisedMainWindowComesBackWithItsBoxes();
    void noticesOpenTogetherAreReachedByKeyboard_data();
    void noticesOpenTogetherAreReachedByKeyboard();

private:
    // Clicks on clicked beside box, then finds box still on top and clicks
    // its button.
    void clickBesideThenOnButton(QMessageBox* box, QWidget* clicked, const QString& button);
    // Opens a box of kind ("notice", "question" or "information") over
    // owner and calls check with it while it is open; a question or
    // information box closes then, a notice stays.
    void openBoxAndCheck(const QString& kind, QWidget* owner, const std::function<void(QMessageBox*)>& check);
    // The operator clicks on the main window and types in its field name,
    // made here.
    void typeInTheMainWindow(std::unique_ptr<QLineEdit>* name);
    // Shows the notice of kind ("packet saving", "delivery failure" or
    // "report saved"); returns its text.
    QString showNoticeOf(const QString& kind);

    QMainWindow m_main;
};

void TestBoxes::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
    // Behind whatever the program puts in front of the log from now on.
    g_passOn = qInstallMessageHandler(keepWindowSystemWarnings);
    torvatest::showAsMainWindow(&m_main);
    QVERIFY(QTest::qWaitForWindowActive(&m_main, kLoadedMsecs));
}

void TestBoxes::cleanup()
{
    while (QMessageBox* notice = shownNotice())
        notice->close();
}

void TestBoxes::staysOnTopAfterAClickOnItsWindow_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("box");
    QTest::newRow("information over the main window") << "none" << "information";
    QTest::newRow("question over the main window") << "none" << "question";
    QTest::newRow("notice over the main window") << "none" << "notice";
    QTest::newRow("information over a dialog") << "dialog" << "information";
    QTest::newRow("notice over a dialog") << "dialog" << "notice";
    QTest::newRow("information over the countdown") << "countdown" << "information";
    QTest::newRow("notice over the countdown") << "countdown" << "notice";
    QTest::newRow("notice shown before the countdown") << "countdown" << "notice before";
    QTest::newRow("notice left by the countdown") << "countdown" << "notice left";
}

void TestBoxes::staysOnTopAfterAClickOnItsWindow()
{
    QFETCH(QString, holder);
    QFETCH(QString, box);
    if (box == QLatin1String("notice before")) {
        qbvShowUnaskedNotice(QStringLiteral("报表发送失败：无法打包报表"));
        QVERIFY(QTest::qWaitForWindowExposed(shownNotice(), kLoadedMsecs));
    }

    // A box that waits for the operator runs in its own loop; this runs in
    // it, and closes what it leaves open so that the test goes on.
    QWidget* clicked = &m_main;
    auto whileShown = [&](const std::function<void()>& check) {
        QTimer::singleShot(0, this, [&, check] {
            auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            check();
            if (modal && modal->isVisible())
                modal->reject();
        });
    };
    std::function<void()> openBox = [&] {
        if (box == QLatin1String("information")) {
            whileShown([&] {
                clickBesideThenOnButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), clicked,
                                        QStringLiteral("确定"));
            });
            qbvShowInformation(nullptr, QStringLiteral("邮件发送测试失败."));
        } else if (box == QLatin1String("question")) {
            whileShown([&] {
                clickBesideThenOnButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), clicked,
                                        QStringLiteral("是"));
            });
            QVERIFY(qbvAskQuestion(nullptr, QStringLiteral("确定删除所选中的报表？")));
        } else {
            if (box != QLatin1String("notice before"))
                qbvShowUnaskedNotice(QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。"));
            if (box == QLatin1String("notice left")) {
                // The countdown closes; the notice stays over the main window.
                QVERIFY(QTest::qWaitForWindowExposed(shownNotice(), kLoadedMsecs));
                clicked->hide();
                clicked = &m_main;
            }
            clickBesideThenOnButton(shownNotice(), clicked, QStringLiteral("确定"));
        }
    };
    if (holder == QLatin1String("none")) {
        openBox();
        return;
    }

    // A dialog over the main window, or the countdown: frameless,
    // window-modal and covering the main window.
    QDialog held(&m_main);
    if (holder == QLatin1String("countdown")) {
        held.setWindowFlags(held.windowFlags() | Qt::FramelessWindowHint);
        held.setWindowModality(Qt::WindowModal);
        qbvLeaveOtherProgramsTheKeyboard(&held);
        held.setGeometry(m_main.geometry().adjusted(5, 5, -5, -5));
    } else {
        held.setGeometry(QRect(m_main.geometry().center() - QPoint(200, 150), QSize(400, 300)));
    }
    clicked = &held;
    QTimer::singleShot(0, this, [&] {
        if (QTest::qWaitForWindowExposed(&held, kLoadedMsecs))
            openBox();
        held.reject();
    });
    held.exec();
}

void TestBoxes::clickBesideThenOnButton(QMessageBox* box, QWidget* clicked, const QString& button)
{
    QVERIFY(box);
    // The window manager keeps a window above the one it is transient for;
    // a box it takes as the program's own (Qt's hidden group leader) it
    // keeps above nothing.
    QTRY_COMPARE_WITH_TIMEOUT(transientFor(box->winId()), clicked->winId(), kLoadedMsecs);
    QVERIFY(QTest::qWaitForWindowExposed(box, kLoadedMsecs));
    const QPoint beside = clicked->geometry().topLeft() + QPoint(20, 20);
    QVERIFY(!box->frameGeometry().contains(beside));
    QVERIFY(clickAt(beside));
    QAbstractButton* answer = buttonOf(box, button);
    QVERIFY(answer);
    const QString fault = clickButtonOnTop(box, answer);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestBoxes::openBoxAndCheck(const QString& kind, QWidget* owner, const std::function<void(QMessageBox*)>& check)
{
    if (kind == QLatin1String("notice") || kind == QLatin1String("holding notice")) {
        qbvShowUnaskedNotice(QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。"),
                             kind == QLatin1String("notice") ? Qt::NonModal : Qt::ApplicationModal);
        check(shownNotice());
        return;
    }
    QTimer::singleShot(0, this, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        check(shown);
        if (shown)
            shown->reject();
    });
    if (kind == QLatin1String("question"))
        qbvAskQuestion(owner, QStringLiteral("确定移除该调度计划?"));
    else
        qbvShowInformation(owner, QStringLiteral("请设置网络带宽."));
}

void TestBoxes::laterModalWindowIsNotCovered_data()
{
    QTest::addColumn<QString>("later");
    QTest::newRow("question") << "question";
    QTest::newRow("dialog") << "dialog";
    QTest::newRow("countdown") << "countdown";
}

// A notice is shown and the operator clicks on the main window; a modal
// window opened then is seen whole and has the keyboard (Enter answers the
// question seen), and the notice is still seen whole beside it.
void TestBoxes::laterModalWindowIsNotCovered()
{
    QFETCH(QString, later);
    qbvShowUnaskedNotice(QStringLiteral("数据包保存失败：保存目录“/tmp/packets”不是文件夹。"));
    QPointer<QMessageBox> notice = shownNotice();
    QVERIFY(notice);
    QVERIFY(QTest::qWaitForWindowExposed(notice, kLoadedMsecs));
    QVERIFY(clickAt(m_main.geometry().topLeft() + QPoint(20, 20)));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &m_main, kLoadedMsecs);

    bool checked = false;
    auto checkWhileOpen = [&](QWidget* modal) {
        QVERIFY(QTest::qWaitForWindowExposed(modal, kLoadedMsecs));
        // The window can be seen whole before the notice, taken over by the
        // countdown, comes up over it and then moves aside: each wait has
        // room for a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(wholeInView(modal) && keyboardWindow() == modal->winId(),
                                  qPrintable(QStringLiteral("whole %1, keyboard in %2 (modal %3, notice %4)")
                                                 .arg(wholeInView(modal))
                                                 .arg(keyboardWindow())
                                                 .arg(modal->winId())
                                                 .arg(notice ? notice->winId() : 0)),
                                  kLoadedMsecs);
        // What lies where, should it fail.
        auto places = [&] {
            const QRect noticeFrame = notice ? onServer(notice->winId(), WindowPart::Frame) : QRect();
            QWindow* onNotice = QGuiApplication::topLevelAt(noticeFrame.center());
            return QStringLiteral("notice %1 (transient for %2, %3 at its middle), modal %4 (%5), main %6")
                .arg(torvatest::placeText(noticeFrame))
                .arg(notice ? transientFor(notice->winId()) : 0)
                .arg(onNotice == modal->windowHandle()    ? QStringLiteral("the modal window")
                     : notice && onNotice == notice->windowHandle() ? QStringLiteral("itself")
                                                                    : QStringLiteral("another window"))
                .arg(torvatest::placeText(onServer(modal->winId(), WindowPart::Frame)))
                .arg(modal->winId())
                .arg(torvatest::placeText(onServer(m_main.winId(), WindowPart::Frame)));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(notice && wholeInView(notice) && wholeInView(modal), qPrintable(places()), kLoadedMsecs);
        QCOMPARE(keyboardWindow(), modal->winId());
        checked = true;
    };
    if (later == QLatin1String("question")) {
        QTimer::singleShot(0, this, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(question);
            checkWhileOpen(question);
            // Enter answers the question the operator sees.
            QVERIFY(pressKey("Return"));
        });
        QVERIFY(qbvAskQuestion(&m_main, QStringLiteral("确定要结束分析吗？")));
        QVERIFY(checked);
        QVERIFY(notice && notice->isVisible());
        return;
    }
    // The plan dialog over the main window, or the countdown covering it.
    QDialog modal(&m_main);
    modal.setWindowFlags(modal.windowFlags() | Qt::FramelessWindowHint);
    if (later == QLatin1String("countdown")) {
        modal.setWindowModality(Qt::WindowModal);
        qbvLeaveOtherProgramsTheKeyboard(&modal);
        modal.setGeometry(m_main.geometry().adjusted(5, 5, -5, -5));
    } else {
        modal.resize(441, 433);
        auto* field = new QPushButton(QStringLiteral("确定"), &modal);
        field->setGeometry(20, 380, 80, 30);
    }
    QTimer::singleShot(0, this, [&] {
        checkWhileOpen(&modal);
        modal.reject();
    });
    modal.exec();
    QVERIFY(checked);
}

void TestBoxes::opensInTheMiddleOfItsWindow_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<QString>("box");
    QTest::newRow("information over the main window") << "main" << "information";
    QTest::newRow("question over the main window") << "main" << "question";
    QTest::newRow("notice over the main window") << "main" << "notice";
    QTest::newRow("notice holding up the program over the main window") << "main" << "holding notice";
    QTest::newRow("information over the plan dialog") << "dialog" << "information";
    QTest::newRow("question over the plan dialog") << "dialog" << "question";
    QTest::newRow("information over the plan dialog, again") << "dialog" << "information";
}

// In the middle of the window it belongs to (openbox's title bar may put it
// a few pixels lower), with a title and a close button only; a notice that
// holds up nothing may be minimised where only a window that may is offered
// by Alt+Tab (openbox): hidden away, it blocks nobody.
void TestBoxes::opensInTheMiddleOfItsWindow()
{
    QFETCH(QString, over);
    QFETCH(QString, box);
    QWidget* owner = &m_main;
    QDialog dialog(&m_main);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::FramelessWindowHint);
    dialog.resize(441, 433);
    bool checked = false;
    auto check = [&](QMessageBox* shown) {
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
        const QRect frame = onServer(shown->winId(), WindowPart::Frame);
        const QRect ownerFrame = onServer(owner->winId(), WindowPart::Frame);
        const QPoint away = frame.center() - ownerFrame.center();
        QVERIFY2(qAbs(away.x()) <= 12 && qAbs(away.y()) <= 12,
                 qPrintable(QStringLiteral("%1,%2 from the middle (%3,%4 %5x%6 over %7,%8 %9x%10)")
                                .arg(away.x())
                                .arg(away.y())
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())
                                .arg(ownerFrame.x())
                                .arg(ownerFrame.y())
                                .arg(ownerFrame.width())
                                .arg(ownerFrame.height())));
        QTRY_VERIFY_WITH_TIMEOUT(allowedActions(shown->winId()).contains(QLatin1String("_NET_WM_ACTION_CLOSE")),
                                 kLoadedMsecs);
        const QString allowed = allowedActions(shown->winId());
        QVERIFY2((box == QLatin1String("notice") || !allowed.contains(QLatin1String("MINIMIZE"))) &&
                     !allowed.contains(QLatin1String("MAXIMIZE")),
                 qPrintable(allowed));
        checked = true;
    };
    auto openBox = [&] { openBoxAndCheck(box, owner, check); };
    if (over == QLatin1String("main")) {
        openBox();
    } else {
        owner = &dialog;
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowExposed(&dialog, kLoadedMsecs))
                openBox();
            dialog.reject();
        });
        dialog.exec();
    }
    QVERIFY(checked);
}

// A notice has no parent window, but the program's icon.
void TestBoxes::noticeCarriesTheProgramsIcon()
{
    qbvShowUnaskedNotice(QStringLiteral("报表发送失败：无法打包报表"));
    QMessageBox* notice = shownNotice();
    QVERIFY(notice);
    QCOMPARE(notice->windowIcon().cacheKey(), m_main.windowIcon().cacheKey());
}

void TestBoxes::dialogOpensInTheMiddleOfItsWindow_data()
{
    // openbox frames a window either before or after Qt hears where it
    // placed it: each try may meet either.
    QTest::addColumn<int>("attempt");
    for (int attempt = 1; attempt <= 3; ++attempt)
        QTest::addRow("attempt %d", attempt) << attempt;
}

// "数据包过滤器" over "添加调度计划" over the main window: each frameless
// dialog opens in the middle of the one below.
void TestBoxes::dialogOpensInTheMiddleOfItsWindow()
{
    QbvLessWindowDialog plan(&m_main);
    plan.resize(441, 433);
    QPoint away(-1000, -1000);
    QTimer::singleShot(0, this, [&] {
        if (QTest::qWaitForWindowExposed(&plan, kLoadedMsecs)) {
            QbvLessWindowDialog filter(&plan);
            filter.resize(420, 500);
            QTimer::singleShot(0, this, [&] {
                if (QTest::qWaitForWindowExposed(&filter, kLoadedMsecs))
                    away = onServer(filter.winId(), WindowPart::Frame).center() -
                           onServer(plan.winId(), WindowPart::Frame).center();
                filter.reject();
            });
            filter.exec();
        }
        plan.reject();
    });
    plan.exec();
    QVERIFY2(qAbs(away.x()) <= 2 && qAbs(away.y()) <= 2,
             qPrintable(QStringLiteral("%1,%2 from the middle").arg(away.x()).arg(away.y())));
}

namespace {

// What is wrong with where the list of box, in dialog just shown, drops
// down; empty when it drops down under its box. moveBy: how far the window
// manager moves the dialog first, as the operator may have it.
QString listPlaceFault(QDialog* dialog, QComboBox* box, const QPoint& moveBy)
{
    if (!QTest::qWaitForWindowExposed(dialog, kLoadedMsecs))
        return QStringLiteral("the dialog did not show");
    const auto onScreen = [dialog] { return onServer(dialog->winId(), WindowPart::Client).topLeft(); };
    if (!moveBy.isNull()) {
        const QPoint to = onScreen() + moveBy;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(dialog->winId()),
                                                      QString::number(to.x()), QString::number(to.y())});
        if (!QTest::qWaitFor([&] { return onScreen() == to; }, kLoadedMsecs))
            return QStringLiteral("the window manager did not move the dialog");
    }
    // What Qt believes of the dialog's place catches up with the server's.
    if (!QTest::qWaitFor([&] { return dialog->geometry().topLeft() == onScreen(); }, kLoadedMsecs)) {
        const QPoint believed = dialog->geometry().topLeft();
        const QPoint lies = onScreen();
        return QStringLiteral("Qt has the dialog at %1,%2, it lies at %3,%4")
            .arg(believed.x())
            .arg(believed.y())
            .arg(lies.x())
            .arg(lies.y());
    }
    box->showPopup();
    QWidget* list = box->view()->window();
    if (!QTest::qWaitForWindowExposed(list, kLoadedMsecs))
        return QStringLiteral("the list did not drop down");
    const QRect listPlace = onServer(list->winId(), WindowPart::Client);
    const QRect boxPlace(onScreen() + box->mapTo(dialog, QPoint()), box->size());
    box->hidePopup();
    // Under the box, or over it with the chosen line on it, as the style has it.
    if (qAbs(listPlace.left() - boxPlace.left()) > 2 || listPlace.top() > boxPlace.bottom() + 3 ||
        listPlace.bottom() < boxPlace.top())
        return QStringLiteral("list at %1, its box at %2").arg(placeText(listPlace), placeText(boxPlace));
    return QString();
}

} // namespace

void TestBoxes::listDropsDownUnderItsBox_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<QPoint>("moveBy");
    QTest::newRow("over the main window") << "main window" << QPoint();
    QTest::newRow("over the plan dialog") << "plan dialog" << QPoint();
    QTest::newRow("moved by the window manager") << "main window" << QPoint(40, -30);
}

// The filter dialog opens, a few times over, over the main window or over
// the plan dialog, and is maybe moved by the window manager: its list drops
// down under its box each time. openbox frames a window and moves the frame
// into place after Qt may have asked where the window lies.
void TestBoxes::listDropsDownUnderItsBox()
{
    QFETCH(QString, over);
    QFETCH(QPoint, moveBy);
    QStringList faults;
    const auto openFilterOver = [&](QWidget* owner) {
        for (int opening = 1; opening <= 8 && faults.isEmpty(); ++opening) {
            QbvLessWindowDialog filter(owner);
            filter.resize(420, 300);
            auto* kind = new QComboBox(&filter);
            kind->addItems({QStringLiteral("物理地址"), QStringLiteral("IP地址"), QStringLiteral("端口")});
            kind->setGeometry(37, 94, 150, 26);
            QTimer::singleShot(0, this, [&] {
                const QString fault = listPlaceFault(&filter, kind, moveBy);
                if (!fault.isEmpty())
                    faults << QStringLiteral("opening %1: %2").arg(opening).arg(fault);
                filter.reject();
            });
            filter.exec();
        }
    };
    if (over == QLatin1String("main window")) {
        openFilterOver(&m_main);
    } else {
        QbvLessWindowDialog plan(&m_main);
        plan.resize(441, 433);
        QTimer::singleShot(0, this, [&] {
            if (QTest::qWaitForWindowExposed(&plan, kLoadedMsecs))
                openFilterOver(&plan);
            else
                faults << QStringLiteral("the plan dialog did not show");
            plan.reject();
        });
        plan.exec();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
}

namespace {

// The boxes of the program that can be open at once, as it shows them.
const QMap<QString, QString>& boxTexts()
{
    static const QMap<QString, QString> texts{
        {QStringLiteral("start failure"),
         QStringLiteral("以下网卡无法开始捕获，分析只在其余网卡上进行：\nveth0：That device is not up")},
        {QStringLiteral("adapter lost"),
         QStringLiteral("网卡 veth2 的捕获因错误而停止：The interface went down\n分析在其余网卡上继续。")},
        {QStringLiteral("packet saving"), QStringLiteral("数据包保存失败：保存目录“/tmp/packets”不是文件夹。")},
        {QStringLiteral("delivery failure"), QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。")},
        {QStringLiteral("question"), QStringLiteral("确定要结束分析吗？")},
    };
    return texts;
}

// Opens the box of kind over main; a question waits for its answer, which
// goes to answers.
void openBox(const QString& kind, QWidget* main, QList<bool>* answers)
{
    const QString text = boxTexts().value(kind);
    if (kind == QLatin1String("question")) {
        *answers << qbvAskQuestion(main, text);
    } else if (kind == QLatin1String("delivery failure")) {
        qbvShowUnaskedNotice(text);
    } else {
        const bool modal = kind != QLatin1String("packet saving");
        qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, modal ? QStringLiteral("错误") : QStringLiteral("数据包保存"),
                                         text, QMessageBox::Ok),
                         modal ? Qt::ApplicationModal : Qt::NonModal);
    }
}

} // namespace

void TestBoxes::boxesOpenTogetherAreAnsweredInAnyOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("secondAnsweredFirst");
    const std::pair<const char*, const char*> pairs[] = {
        {"start failure", "adapter lost"},   {"packet saving", "start failure"}, {"adapter lost", "packet saving"},
        {"start failure", "question"},       {"question", "adapter lost"},       {"delivery failure", "question"},
        {"question", "packet saving"},       {"delivery failure", "packet saving"},
    };
    for (const auto& [first, second] : pairs) {
        QTest::addRow("%s, then %s; the first answered first", first, second) << first << second << false;
        QTest::addRow("%s, then %s; the second answered first", first, second) << first << second << true;
    }
}

// Two boxes open at once, the second while the operator has not answered
// the first, then a click on the main window: neither box is its own owner
// through the other, both are seen whole, and they are answered, by a click
// on their button, in the order the row says. The program keeps answering
// throughout.
void TestBoxes::boxesOpenTogetherAreAnsweredInAnyOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, secondAnsweredFirst);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    QList<bool> answers;
    Steps steps;
    Operator hand;
    auto boxOf = [](const QString& kind) { return boxSaying(boxTexts().value(kind)); };
    for (const QString& kind : {first, second}) {
        steps.add(QStringLiteral("opening ") + kind, [&, kind] {
            // A question waits for its answer: the steps go on in its loop.
            QTimer::singleShot(0, this, [&, kind] { openBox(kind, &m_main, &answers); });
            return true;
        });
        steps.waitFor(kind + QStringLiteral(" shown"), [&, kind] {
            QMessageBox* box = boxOf(kind);
            return box && box->windowHandle()->isExposed();
        });
    }
    steps.add(QStringLiteral("clicking on the main window"), [&] {
        // Where no box lies.
        const QRect main = onServer(m_main.winId(), WindowPart::Frame);
        for (const QPoint& point : {main.topLeft() + QPoint(20, 60), main.bottomLeft() + QPoint(20, -20),
                                    main.topRight() + QPoint(-20, 60), main.bottomRight() + QPoint(-20, -20)}) {
            const QMessageBox* boxes[] = {boxOf(first), boxOf(second)};
            if (std::none_of(std::begin(boxes), std::end(boxes), [&](const QMessageBox* box) {
                    return box && onServer(box->winId(), WindowPart::Frame).contains(point);
                })) {
                hand.click(point);
                return true;
            }
        }
        steps.fail(QStringLiteral("the boxes cover the main window's corners"));
        return false;
    });
    steps.waitFor(QStringLiteral("the click on the main window"), [&] { return hand.done(); });
    steps.add(QStringLiteral("following the owners"), [&] {
        for (const QString& kind : {first, second}) {
            QMessageBox* box = boxOf(kind);
            if (!box)
                steps.fail(kind + QStringLiteral(" went away unanswered"));
            else if (ownsItselfInQt(box->windowHandle()) || ownsItselfOnServer(box->winId()))
                steps.fail(kind + QStringLiteral(" owns itself through another window"));
            if (!steps.failure().isEmpty())
                return false;
        }
        return true;
    });
    for (const QString& kind : secondAnsweredFirst ? QStringList{second, first} : QStringList{first, second}) {
        // Clicked where it lies, once it has stopped moving aside.
        steps.waitFor(kind + QStringLiteral(" seen whole"), [&, kind] {
            QMessageBox* box = boxOf(kind);
            return box && wholeInView(box) && answerable(box) &&
                   box->geometry().topLeft() == onServer(box->winId(), WindowPart::Client).topLeft();
        });
        steps.add(QStringLiteral("answering ") + kind, [&, kind] {
            QMessageBox* box = boxOf(kind);
            QAbstractButton* button = kind == QLatin1String("question")
                                          ? buttonOf(box, QStringLiteral("是"))
                                          : torvatest::answerButton(box, QMessageBox::Ok);
            hand.click(middleOnServer(button));
            return true;
        });
        steps.waitFor(kind + QStringLiteral(" answered"), [&, kind] { return hand.done() && !boxOf(kind); });
    }
    steps.start(&watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(steps.finished(), 120000);
    closeEveryBox();
    QVERIFY2(steps.failure().isEmpty(), qPrintable(steps.failure()));
    if (first == QLatin1String("question") || second == QLatin1String("question"))
        QCOMPARE(answers, QList<bool>{true});
}

void TestBoxes::boxOfAWindowThatClosesPassesToTheWindowInFront_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("countdown closed") << false;
    QTest::newRow("countdown closed and deleted") << true;
}

// A plan's run starts as its countdown ends: the box that names the adapter
// left out opens over the countdown, which then closes; an adapter of the
// run is lost after, and the operator clicks on the main window. Each box
// belongs to a window still open, the main window, and is seen whole.
void TestBoxes::boxOfAWindowThatClosesPassesToTheWindowInFront()
{
    QFETCH(bool, deleted);
    QPointer<QDialog> countdown = new QDialog(&m_main);
    countdown->setWindowFlags(countdown->windowFlags() | Qt::FramelessWindowHint);
    countdown->setWindowModality(Qt::WindowModal);
    qbvLeaveOtherProgramsTheKeyboard(countdown);
    countdown->setGeometry(m_main.geometry().adjusted(5, 5, -5, -5));
    countdown->show();
    QVERIFY(QTest::qWaitForWindowExposed(countdown, kLoadedMsecs));
    QList<bool> answers;
    openBox(QStringLiteral("start failure"), &m_main, &answers);
    QPointer<QMessageBox> first = boxSaying(boxTexts().value(QStringLiteral("start failure")));
    QVERIFY(first);
    QVERIFY(QTest::qWaitForWindowExposed(first, kLoadedMsecs));
    QCOMPARE(transientFor(first->winId()), countdown->winId());
    countdown->reject();
    if (deleted) {
        countdown->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(!countdown, kLoadedMsecs);
    }
    openBox(QStringLiteral("adapter lost"), &m_main, &answers);
    QPointer<QMessageBox> second = boxSaying(boxTexts().value(QStringLiteral("adapter lost")));
    QVERIFY(second);
    QVERIFY(QTest::qWaitForWindowExposed(second, kLoadedMsecs));
    QVERIFY(clickAt(m_main.geometry().topLeft() + QPoint(20, 20)));
    // Closed whatever the checks find: they block the main window.
    const std::unique_ptr<QObject, void (*)(QObject*)> closing(countdown.data(), [](QObject* left) {
        closeEveryBox();
        delete left;
    });
    for (const QPointer<QMessageBox>& box : {first, second}) {
        QVERIFY(box);
        QTRY_COMPARE_WITH_TIMEOUT(transientFor(box->winId()), m_main.winId(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(box && wholeInView(box), 10000);
    }
}

void TestBoxes::clickOnAQuestionGivesItTheKeyboard_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::newRow("title bar") << "title bar";
    QTest::newRow("text") << "text";
}

// The operator asks to close the program during a run, and its last adapter
// is lost while the question is open: the box that tells of it opens over
// the question, leaving the keyboard there. A click on the question keeps
// it there: Esc then closes the question unanswered, and the box stays.
void TestBoxes::clickOnAQuestionGivesItTheKeyboard()
{
    QFETCH(QString, clicked);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    const QString asked = QStringLiteral("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？");
    const QString lost = QStringLiteral("网卡 veth2 的捕获因错误而停止：The interface went down\n已没有仍在捕获的网卡。");
    Steps steps;
    Operator hand;
    bool answer = true;
    bool answered = false;
    steps.add(QStringLiteral("asking"), [&] {
        // The question waits for its answer: the steps go on in its loop.
        QTimer::singleShot(0, this, [&] {
            answer = qbvAskQuestion(&m_main, asked, false);
            answered = true;
        });
        return true;
    });
    steps.waitFor(QStringLiteral("the question shown"), [&] {
        QMessageBox* question = boxSaying(asked);
        return question && question->windowHandle()->isExposed() && keyboardWindow() == question->winId();
    });
    steps.add(QStringLiteral("losing the last adapter"), [&] {
        qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, QStringLiteral("错误"), lost, QMessageBox::Ok),
                         Qt::ApplicationModal);
        return true;
    });
    steps.waitFor(QStringLiteral("the box shown over the question"), [&] {
        QMessageBox* box = boxSaying(lost);
        QMessageBox* question = boxSaying(asked);
        return box && question && box->windowHandle()->isExposed() && transientFor(box->winId()) == question->winId() &&
               wholeInView(box) && keyboardWindow() == question->winId();
    });
    steps.add(QStringLiteral("clicking on the question"), [&] {
        QMessageBox* question = boxSaying(asked);
        const QRect box = onServer(boxSaying(lost)->winId(), WindowPart::Frame);
        QList<QPoint> points;
        if (clicked == QLatin1String("title bar")) {
            const QRect frame = onServer(question->winId(), WindowPart::Frame);
            const int y = (frame.top() + onServer(question->winId(), WindowPart::Client).top()) / 2;
            for (int x : {frame.center().x(), frame.left() + frame.width() / 4, frame.right() - frame.width() / 4})
                points << QPoint(x, y);
        } else {
            for (QLabel* label : question->findChildren<QLabel*>()) {
                if (label->text() == asked)
                    points << middleOnServer(label) << pointOnServer(label, QPoint(4, 4));
            }
        }
        for (const QPoint& point : qAsConst(points)) {
            if (!box.contains(point)) {
                hand.click(point);
                return true;
            }
        }
        steps.fail(QStringLiteral("the box covers the question"));
        return false;
    });
    QString keyboardIn;
    steps.waitFor(QStringLiteral("the question taking the keyboard"), [&] {
        QMessageBox* question = boxSaying(asked);
        QMessageBox* box = boxSaying(lost);
        const WId keyboard = keyboardWindow();
        keyboardIn = question && keyboard == question->winId() ? QStringLiteral("the question")
                     : box && keyboard == box->winId()         ? QStringLiteral("the box")
                                                               : QString::number(keyboard);
        return hand.done() && question && keyboard == question->winId();
    });
    steps.add(QStringLiteral("pressing Esc"), [&] {
        hand.key(QStringLiteral("Escape"));
        return true;
    });
    steps.waitFor(QStringLiteral("the question closed"), [&] { return hand.done() && answered; });
    steps.start(&watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(steps.finished(), 120000);
    const bool boxStays = boxSaying(lost);
    closeEveryBox();
    QVERIFY2(steps.failure().isEmpty(),
             qPrintable(QStringLiteral("%1 (the keyboard is in %2)").arg(steps.failure(), keyboardIn)));
    QVERIFY(!answer);
    QVERIFY(boxStays);
}

void TestBoxes::typingAfterABoxGoesToItsWindow_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("box");
    for (const char* notice : {"packet saving", "report failure"}) {
        QTest::addRow("name asked for in a dialog, %s notice open", notice) << notice << "dialog" << "fill in";
        QTest::addRow("plan in conflict in a dialog, %s notice open", notice) << notice << "dialog" << "information";
        QTest::addRow("question answered in a dialog, %s notice open", notice) << notice << "dialog" << "question";
        QTest::addRow("question answered in the main window, %s notice open", notice)
            << notice << "main window" << "question";
    }
}

// With a notice open, the operator works in a dialog over the main window,
// or in the main window: Enter brings up a box (one that names the empty
// name field, one that tells of a conflict, or a question), Enter answers
// the box, and what the operator then types goes into the window's name
// field, not to the notice.
void TestBoxes::typingAfterABoxGoesToItsWindow()
{
    QFETCH(QString, notice);
    QFETCH(QString, window);
    QFETCH(QString, box);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    if (notice == QLatin1String("packet saving"))
        qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, QStringLiteral("数据包保存"),
                                         QStringLiteral("数据包保存失败：磁盘已满。"), QMessageBox::Ok));
    else
        qbvShowUnaskedNotice(QStringLiteral("生成报表失败：\n/root/.config/Brimvale/TORVA/report/\nNo space left on device"));
    QPointer<QMessageBox> shown = shownNotice();
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
    QVERIFY(clickAt(m_main.geometry().topLeft() + QPoint(20, 20)));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &m_main, kLoadedMsecs);

    QbvLessWindowDialog dialog(&m_main);
    dialog.resize(441, 433);
    QWidget* typedIn = window == QLatin1String("dialog") ? static_cast<QWidget*>(&dialog) : &m_main;
    // The dialog's first field, where it opens with the focus.
    std::unique_ptr<QLineEdit> name(new QLineEdit(typedIn));
    name->setGeometry(20, 60, 300, 28);
    name->show();
    auto* confirm = new QPushButton(QStringLiteral("确定"), &dialog);
    confirm->setGeometry(20, 380, 80, 30);
    confirm->setDefault(true);
    const QString told = box == QLatin1String("fill in")       ? QStringLiteral("请设置任务名称.")
                         : box == QLatin1String("information") ? QStringLiteral("与调度计划【night0】时间设置冲突.")
                         : typedIn == &dialog                  ? QStringLiteral("确定移除该调度计划?")
                                                               : QStringLiteral("确定要结束分析吗？");
    auto ask = [&] {
        if (box == QLatin1String("fill in"))
            qbvAskToFillIn(name.get(), told);
        else if (box == QLatin1String("information"))
            qbvShowInformation(typedIn, told);
        else
            qbvAskQuestion(typedIn, told);
    };
    Steps steps;
    Operator hand;
    if (typedIn == &dialog) {
        QObject::connect(confirm, &QPushButton::clicked, &dialog, ask);
        steps.add(QStringLiteral("opening the dialog"), [&] {
            QTimer::singleShot(0, &dialog, [&] { dialog.exec(); });
            return true;
        });
    } else {
        QObject::connect(name.get(), &QLineEdit::returnPressed, &m_main, ask);
        name->setFocus();
    }
    steps.waitFor(QStringLiteral("the window taking the keyboard"), [&] {
        return typedIn->isVisible() && typedIn->windowHandle()->isExposed() && keyboardWindow() == typedIn->winId() &&
               name->hasFocus();
    });
    steps.add(QStringLiteral("pressing Enter in the window"), [&] {
        hand.key(QStringLiteral("Return"));
        return true;
    });
    steps.waitFor(QStringLiteral("the box taking the keyboard"), [&] {
        QMessageBox* asked = boxSaying(told);
        return hand.done() && asked && asked->windowHandle()->isExposed() && keyboardWindow() == asked->winId();
    });
    steps.add(QStringLiteral("pressing Enter on the box"), [&] {
        hand.key(QStringLiteral("Return"));
        return true;
    });
    steps.waitFor(QStringLiteral("the box answered"), [&] { return hand.done() && !boxSaying(told); });
    steps.add(QStringLiteral("typing a name"), [&] {
        hand.type(QStringLiteral("night1"));
        return true;
    });
    steps.waitFor(
        QStringLiteral("the name typed"), [&] { return hand.done() && name->text() == QLatin1String("night1"); }, 5000);
    QString typedInto;
    steps.add(QStringLiteral("closing the window's dialog"), [&] {
        typedInto =
            keyboardWindow() == typedIn->winId() ? QStringLiteral("its window") : QStringLiteral("another window");
        dialog.reject();
        return true;
    });
    steps.start(&watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(steps.finished(), 60000);
    const WId keyboard = keyboardWindow();
    const QString keyboardIn = shown && keyboard == shown->winId() ? QStringLiteral("the notice")
                               : keyboard == m_main.winId()        ? QStringLiteral("the main window")
                               : keyboard == dialog.winId()        ? QStringLiteral("the dialog")
                                                                   : QString::number(keyboard);
    closeEveryBox();
    QVERIFY2(steps.failure().isEmpty(),
             qPrintable(QStringLiteral("%1 (the name reads \"%2\", the keyboard is in %3)")
                            .arg(steps.failure(), name->text(), keyboardIn)));
    QCOMPARE(typedInto, QStringLiteral("its window"));
}

void TestBoxes::typeInTheMainWindow(std::unique_ptr<QLineEdit>* name)
{
    name->reset(new QLineEdit(&m_main));
    (*name)->setGeometry(20, 60, 300, 28);
    (*name)->show();
    QVERIFY(clickAt(m_main.geometry().topLeft() + QPoint(400, 300)));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &m_main, kLoadedMsecs);
    (*name)->setFocus(Qt::OtherFocusReason);
}

QString TestBoxes::showNoticeOf(const QString& kind)
{
    if (kind == QLatin1String("packet saving")) {
        const QString told = QStringLiteral("数据包保存失败：保存目录所在的磁盘已满。");
        qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, QStringLiteral("数据包保存"), told, QMessageBox::Ok));
        return told;
    }
    const QString told = kind == QLatin1String("report saved")
                             ? QStringLiteral("尚未保存的分析报表已保存到：\n/root/.config/Brimvale/TORVA/report/a.html")
                             : QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。");
    qbvShowUnaskedNotice(told);
    return told;
}

void TestBoxes::noticeLeavesTheKeyboardWhereItIs_data()
{
    QTest::addColumn<QString>("notice");
    QTest::newRow("packet saving") << "packet saving";
    QTest::newRow("delivery failure") << "delivery failure";
}

// The operator types in the main window when a notice comes (the packet
// saving's as the operator's own run starts): what is typed, Enter too,
// still goes to the main window, and the notice stays to be read. Under
// every window manager (run under IceWM too, which gives a new window the
// keyboard as it maps it).
void TestBoxes::noticeLeavesTheKeyboardWhereItIs()
{
    QFETCH(QString, notice);
    std::unique_ptr<QLineEdit> name;
    typeInTheMainWindow(&name);
    if (QTest::currentTestFailed())
        return;
    showNoticeOf(notice);
    const QPointer<QMessageBox> shown = shownNotice();
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
    const QString typed = QStringLiteral("abc");
    QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), typed}) == 0);
    QVERIFY(pressKey("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(name->text(), typed, kLoadedMsecs);
    QCOMPARE(keyboardWindow(), m_main.winId());
    QVERIFY2(shown && shown->isVisible(), "Enter answered the notice");
}

void TestBoxes::clickOnANoticeGivesItTheKeyboard_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("key");
    QTest::newRow("delivery failure, text, Enter") << "delivery failure" << "text" << "Return";
    QTest::newRow("delivery failure, title bar, Esc") << "delivery failure" << "title bar" << "Escape";
    QTest::newRow("report saved, text, Esc") << "report saved" << "text" << "Escape";
    QTest::newRow("report saved, title bar, Enter") << "report saved" << "title bar" << "Return";
    QTest::newRow("packet saving, text, Enter") << "packet saving" << "text" << "Return";
    QTest::newRow("packet saving, title bar, Esc") << "packet saving" << "title bar" << "Escape";
}

// The operator types in the main window when a notice comes; it leaves
// the keyboard there until the operator, once it has been on show a
// moment, clicks on it, on its text or on its title bar: then it has the
// keyboard, and Enter or Esc answers it.
// Under every window manager (run under IceWM too).
void TestBoxes::clickOnANoticeGivesItTheKeyboard()
{
    QFETCH(QString, notice);
    QFETCH(QString, clicked);
    QFETCH(QString, key);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    std::unique_ptr<QLineEdit> name;
    typeInTheMainWindow(&name);
    if (QTest::currentTestFailed())
        return;
    const QString told = showNoticeOf(notice);
    const QPointer<QMessageBox> shown = boxSaying(told);
    QVERIFY(shown);
    Steps steps;
    Operator hand;
    QString keyboardIn;
    const auto keyboardAt = [&] {
        const WId keyboard = keyboardWindow();
        keyboardIn = shown && keyboard == shown->winId() ? QStringLiteral("the notice")
                     : keyboard == m_main.winId()         ? QStringLiteral("the main window")
                                                          : QString::number(keyboard);
        return keyboardIn;
    };
    steps.waitFor(QStringLiteral("the notice shown, the keyboard left in the main window"), [&] {
        return shown && shown->windowHandle()->isExposed() && wholeInView(shown) && answerable(shown) &&
               keyboardAt() == QLatin1String("the main window");
    });
    steps.add(QStringLiteral("clicking on the notice"), [&] {
        if (clicked == QLatin1String("title bar")) {
            // Held until the keyboard moved: the window manager alone sees
            // a click there.
            const QRect frame = onServer(shown->winId(), WindowPart::Frame);
            hand.press(QPoint(frame.center().x(), (frame.top() + onServer(shown->winId(), WindowPart::Client).top()) / 2));
            return true;
        }
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            if (label->text() == told) {
                hand.click(middleOnServer(label));
                return true;
            }
        }
        steps.fail(QStringLiteral("the notice shows no text"));
        return false;
    });
    steps.waitFor(QStringLiteral("the notice taking the keyboard"),
                  [&] { return hand.done() && keyboardAt() == QLatin1String("the notice"); });
    steps.add(QStringLiteral("letting the button go"), [&] {
        if (clicked == QLatin1String("title bar"))
            hand.release();
        return true;
    });
    steps.waitFor(QStringLiteral("the button let go"), [&] { return hand.done(); });
    steps.add(QStringLiteral("pressing ") + key, [&] {
        hand.key(key);
        return true;
    });
    steps.waitFor(QStringLiteral("the notice answered"), [&] { return hand.done() && (!shown || !shown->isVisible()); });
    steps.start(&watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(steps.finished(), 120000);
    // A button left held would hold every later click.
    if (!steps.failure().isEmpty() && clicked == QLatin1String("title bar"))
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    QVERIFY2(steps.failure().isEmpty(),
             qPrintable(QStringLiteral("%1 (the keyboard is in %2)").arg(steps.failure(), keyboardIn)));
    QCOMPARE(name->text(), QString());
}

void TestBoxes::unaskedBoxLeavesTheKeyboardInAnotherProgram_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("modality");
    QTest::newRow("adapter ended, the run goes on")
        << "错误" << "网卡 veth1 的捕获因错误而停止：The interface went down\n分析在其余网卡上继续。"
        << int(Qt::ApplicationModal);
    QTest::newRow("pool short of memory") << "提示" << "捕获缓冲区只分配到 12/64 个：内存不足（Cannot allocate memory）"
                                          << int(Qt::ApplicationModal);
    QTest::newRow("planned start refused") << "提示" << "请设置网络带宽." << int(Qt::ApplicationModal);
    QTest::newRow("packet saving") << "数据包保存" << "数据包保存失败：磁盘已满。" << int(Qt::NonModal);
}

// The operator types in another program when a box comes that nobody
// asked for (an adapter of a run ends, a plan's start is refused): what is
// typed, Enter, Space and Esc too, all goes on arriving in that program,
// and the box stays, holding up what it holds up, until it is clicked. Under
// every window manager (run under IceWM too).
void TestBoxes::unaskedBoxLeavesTheKeyboardInAnotherProgram()
{
    QFETCH(QString, title);
    QFETCH(QString, told);
    QFETCH(int, modality);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    const QRect field = onServer(other.window(), WindowPart::Client);
    QVERIFY(clickAt(field.center()));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), other.window(), kLoadedMsecs);
    QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("ab")}) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(other.text(), QStringLiteral("ab"), kLoadedMsecs);

    auto* box = new QMessageBox(QMessageBox::Warning, title, told, QMessageBox::NoButton);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    qbvShowUnaskedNoticeBox(box, Qt::WindowModality(modality));
    const QPointer<QMessageBox> shown = box;
    // Also when a check fails: a modal box left open would block the tests after.
    const auto closing = qScopeGuard([&shown] {
        if (shown)
            shown->close();
    });
    QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
    // Each key as the window manager has dealt with the box: a box that
    // took the keyboard as it showed would get the rest.
    QString typed = QStringLiteral("ab");
    for (const char* key : {"c", "Return", "space", "Escape", "d"}) {
        QVERIFY(pressKey(key));
        typed += QLatin1String(key) == QLatin1String("Return") ? QStringLiteral("\\n")
                 : QLatin1String(key) == QLatin1String("space") ? QStringLiteral(" ")
                 : QLatin1String(key) == QLatin1String("Escape") ? QString()
                                                                  : QLatin1String(key);
        QTRY_COMPARE_WITH_TIMEOUT(other.text(), typed, 10000);
    }
    QCOMPARE(keyboardWindow(), other.window());
    QVERIFY2(shown && shown->isVisible(), "a key typed in the other program answered the box");
    // Whether the box holds up the main window: a key for its field goes nowhere.
    QLineEdit mainField(&m_main);
    mainField.setGeometry(20, 60, 300, 28);
    mainField.show();
    mainField.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(m_main.windowHandle(), Qt::Key_X);
    QCOMPARE(mainField.text().isEmpty(), modality == Qt::ApplicationModal);

    // Clicked once it answers, it has the keyboard, and Enter answers it.
    QTRY_VERIFY_WITH_TIMEOUT(answerable(shown), kLoadedMsecs);
    QLabel* text = nullptr;
    for (QLabel* label : shown->findChildren<QLabel*>()) {
        if (label->text() == told)
            text = label;
    }
    QVERIFY(text);
    QVERIFY(clickAt(middleOnServer(text)));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), shown->winId(), kLoadedMsecs);
    QVERIFY(pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), kLoadedMsecs);
    QCOMPARE(other.text(), typed);
}

void TestBoxes::boxOverAWindowAtTheScreensEdgeLiesOnTheScreen_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QPoint>("moved");
    for (const char* box : {"question", "information", "notice"}) {
        QTest::addRow("%s, main window half below the screen", box) << box << QPoint(0, 500);
        QTest::addRow("%s, main window half above the screen", box) << box << QPoint(0, -400);
        QTest::addRow("%s, main window half right of the screen", box) << box << QPoint(600, 0);
        QTest::addRow("%s, main window half left of the screen", box) << box << QPoint(-600, 0);
    }
}

// The operator has dragged the main window half off the screen: a box over
// it lies whole on the screen, its title bar and frame included.
void TestBoxes::boxOverAWindowAtTheScreensEdgeLiesOnTheScreen()
{
    QFETCH(QString, box);
    QFETCH(QPoint, moved);
    const QRect home = m_main.geometry();
    m_main.move(m_main.pos() + moved);
    QTRY_COMPARE_WITH_TIMEOUT(onServer(m_main.winId(), WindowPart::Frame).topLeft(), home.topLeft() + moved,
                              kLoadedMsecs);
    const QRect screen = m_main.screen()->availableGeometry();
    QRect frame;
    auto check = [&](QMessageBox* shown) {
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
        // Framed by the window manager, and moved where it goes then: a
        // loaded machine takes a while for both. The last place seen is
        // told when it never lies on the screen.
        (void)QTest::qWaitFor(
            [&] {
                const WId framedBy = torvatest::frameOf(shown->winId());
                frame = onServer(framedBy, WindowPart::Client);
                return framedBy != shown->winId() && screen.contains(frame);
            },
            kLoadedMsecs);
    };
    openBoxAndCheck(box, &m_main, check);
    m_main.setGeometry(home);
    QVERIFY2(screen.contains(frame),
             qPrintable(torvatest::placeText(frame) + QStringLiteral(" on ") + torvatest::placeText(screen)));
}

void TestBoxes::windowPutOffTheScreenComesBack_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QPoint>("out");
    for (const char* window : {"dialog", "box"}) {
        QTest::addRow("%s below the screen", window) << window << QPoint(0, 300);
        QTest::addRow("%s right of the screen", window) << window << QPoint(300, 0);
        QTest::addRow("%s above the screen", window) << window << QPoint(0, -300);
        QTest::addRow("%s left of the screen", window) << window << QPoint(-300, 0);
    }
}

namespace {

// Puts the modal window being shown off the screen, on the side out says,
// as a window manager that puts it there: on its first exposure, before
// the program hears of that, which it then does once the X server has the
// window there.
class OffTheScreenPutter : public QObject {
public:
    OffTheScreenPutter(const QPoint& out, const QRect& screen) : m_out(out), m_screen(screen)
    {
        qApp->installEventFilter(this);
    }

    bool put() const { return m_put; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        if (window == m_window)
            // Exposures that come while the window is moved wait with it.
            return m_moving;
        QWidget* modal = QApplication::activeModalWidget();
        if (m_window || !modal || modal->windowHandle() != window || !window->isExposed())
            return false;
        m_window = window;
        const QRect placed = modal->geometry();
        QPoint to = placed.topLeft();
        if (m_out.y() > 0)
            to.setY(m_screen.bottom() + 1 - placed.height() + m_out.y());
        if (m_out.y() < 0)
            to.setY(m_screen.top() + m_out.y());
        if (m_out.x() > 0)
            to.setX(m_screen.right() + 1 - placed.width() + m_out.x());
        if (m_out.x() < 0)
            to.setX(m_screen.left() + m_out.x());
        m_moving = true;
        window->setPosition(to);
        // openbox keeps a little of a framed window on the screen.
        m_put = QTest::qWaitFor(
            [&] { return !m_screen.contains(onServer(window->winId(), WindowPart::Frame)); }, 30000);
        m_moving = false;
        return false;
    }

private:
    QPoint m_out;
    QRect m_screen;
    QPointer<QWindow> m_window;
    bool m_moving = false;
    bool m_put = false;
};

} // namespace

// Some window managers put a window where the program asks, on the screen
// or not: a dialog or box that the window manager framed partly off the
// screen is moved back onto it, frame included, on every side.
void TestBoxes::windowPutOffTheScreenComesBack()
{
    QFETCH(QString, window);
    QFETCH(QPoint, out);
    QbvLessWindowDialog dialog(&m_main);
    dialog.resize(441, 433);
    const QRect screen = m_main.screen()->availableGeometry();
    OffTheScreenPutter putter(out, screen);
    QRect frame;
    QTimer::singleShot(0, this, [&] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        const bool back = QTest::qWaitFor(
            [&] {
                frame = onServer(shown->winId(), WindowPart::Frame);
                return putter.put() && screen.contains(frame);
            },
            torvatest::kQtryHangGuardMs);
        Q_UNUSED(back) // the frame says
        shown->reject();
    });
    if (window == QLatin1String("box"))
        qbvShowInformation(&m_main, QStringLiteral("请设置网络带宽."));
    else
        dialog.exec();
    QVERIFY2(putter.put(), "the window was not put off the screen");
    QVERIFY2(screen.contains(frame),
             qPrintable(torvatest::placeText(frame) + QStringLiteral(" on ") + torvatest::placeText(screen)));
}

// The operator answers box after box with a click on its button, as boxes
// open and close over and over in a long run: the program's log stays
// quiet.
void TestBoxes::answeredBoxesLeaveTheLogQuiet()
{
    g_windowSystemWarnings.clear();
    int answered = 0;
    const QString told = QStringLiteral("网卡 veth2 的捕获因错误而停止：The interface disappeared");
    QString fault;
    for (int round = 0; round < 40 && fault.isEmpty(); ++round) {
        const bool notice = round % 2;
        QTimer::singleShot(0, this, [&] {
            QMessageBox* box = boxSaying(told);
            if (!box)
                fault = QStringLiteral("no box");
            else if (!QTest::qWaitForWindowExposed(box, kLoadedMsecs))
                fault = QStringLiteral("the box did not show");
            else
                fault = clickButtonOnTop(box, torvatest::answerButton(box, QMessageBox::Ok));
            if (!fault.isEmpty())
                closeEveryBox();
            ++answered;
        });
        if (notice)
            qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, QStringLiteral("错误"), told, QMessageBox::Ok),
                             Qt::ApplicationModal);
        else
            qbvShowInformation(&m_main, told);
        QTRY_COMPARE_WITH_TIMEOUT(answered, round + 1, 3 * kLoadedMsecs);
        if (!fault.isEmpty())
            fault = QStringLiteral("round %1: %2").arg(round).arg(fault);
    }
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Late errors of the X server come with the next events.
    QTest::qWait(500);
    QCOMPARE(g_windowSystemWarnings, QStringList());
}

void TestBoxes::noticeTakesTheKeyboardWhenTurnedTo_data()
{
    QTest::addColumn<int>("modality");
    QTest::addColumn<QString>("turn");
    QTest::newRow("adapter ended, the window manager's activation") << int(Qt::ApplicationModal) << "activate";
    QTest::newRow("delivery failure, the window manager's activation") << int(Qt::NonModal) << "activate";
    QTest::newRow("adapter ended, Alt+Tab") << int(Qt::ApplicationModal) << "alt+Tab";
}

// The operator types in another program when a notice comes, then turns to
// it as the desktop offers (the task bar or a pager activate it, or
// Alt+Tab): the notice has the keyboard and Enter answers it; nothing typed
// went elsewhere. Under every window manager (run under IceWM too).
void TestBoxes::noticeTakesTheKeyboardWhenTurnedTo()
{
    QFETCH(int, modality);
    QFETCH(QString, turn);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    QVERIFY(clickAt(onServer(other.window(), WindowPart::Client).center()));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), other.window(), kLoadedMsecs);
    const QPointer<QMessageBox> shown = showAdapterEnded(Qt::WindowModality(modality));
    const auto closing = qScopeGuard([&shown] {
        if (shown)
            shown->close();
    });
    QVERIFY(QTest::qWaitForWindowExposed(shown, kLoadedMsecs));
    QVERIFY(pressKey("a"));
    QTRY_COMPARE_WITH_TIMEOUT(other.text(), QStringLiteral("a"), 10000);
    // Once it has been on show a moment, as the window manager has it.
    QVERIFY2(QTest::qWaitFor([&] { return answerable(shown) && takesTheKeyboardOffered(shown->winId()); },
                             kLoadedMsecs),
             "the notice never takes the keyboard offered");
    if (turn == QLatin1String("activate"))
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(shown->winId())});
    else
        QVERIFY(pressKey(qPrintable(turn)));
    const auto keyboardIn = [&] {
        const WId keyboard = keyboardWindow();
        return shown && keyboard == shown->winId() ? QStringLiteral("the notice")
               : keyboard == other.window()        ? QStringLiteral("the other program")
               : keyboard == m_main.winId()        ? QStringLiteral("the main window")
                                                   : QString::number(keyboard);
    };
    // Asked of the X server by a tool, which takes a while: QTRY would
    // count its tries, not the time.
    QString keyboard;
    QVERIFY2(QTest::qWaitFor([&] { return (keyboard = keyboardIn()) == QLatin1String("the notice"); }, kLoadedMsecs),
             qPrintable(QStringLiteral("the keyboard is in ") + keyboard));
    QVERIFY(pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), kLoadedMsecs);
    QCOMPARE(other.text(), QStringLiteral("a"));
}

void TestBoxes::noticeTakesTheKeysOfAWindowItHoldsUp_data()
{
    QTest::addColumn<QString>("typedIn");
    QTest::newRow("a window of the program's own") << "own window";
    QTest::newRow("the main window") << "main window";
}

// The operator types words in a window of the program (the style editor,
// a field of the main window) when a notice comes that holds it up: the
// notice takes the keyboard at once, so that the keys go where the
// operator sees them; none of them answers it, Space neither, and Enter
// does once the typing has stopped a moment. Under every window manager
// (run under IceWM too).
void TestBoxes::noticeTakesTheKeysOfAWindowItHoldsUp()
{
    QFETCH(QString, typedIn);
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    QPlainTextEdit editor;
    std::unique_ptr<QLineEdit> name;
    if (typedIn == QLatin1String("own window")) {
        editor.setWindowTitle(QStringLiteral("样式编辑器"));
        editor.setGeometry(150, 150, 400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor, kLoadedMsecs));
        QVERIFY(clickAt(onServer(editor.winId(), WindowPart::Client).center()));
        QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), editor.winId(), kLoadedMsecs);
    } else {
        typeInTheMainWindow(&name);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), m_main.winId(), kLoadedMsecs);
    }
    const auto typed = [&] { return name ? name->text() : editor.toPlainText(); };
    QString words;
    for (int word = 1; word <= 20; ++word)
        words += QStringLiteral("word%1 ").arg(word);
    Operator hand;
    hand.type(words);
    // Partway through.
    QTRY_VERIFY_WITH_TIMEOUT(typed().size() >= 30, kLoadedMsecs);
    const QPointer<QMessageBox> shown = showAdapterEnded(Qt::ApplicationModal);
    const auto closing = qScopeGuard([&shown] {
        if (shown)
            shown->close();
    });
    QTRY_VERIFY_WITH_TIMEOUT(hand.done(), 60000);
    QVERIFY2(shown && shown->isVisible(), "a key typed answered the notice");
    const WId keyboard = keyboardWindow();
    QVERIFY2(keyboard == shown->winId(),
             qPrintable(QStringLiteral("the keyboard is in %1 (typed: %2)")
                            .arg(keyboard == editor.winId()   ? QStringLiteral("the style editor")
                                 : keyboard == m_main.winId() ? QStringLiteral("the main window")
                                                              : QString::number(keyboard))
                            .arg(typed())));
    QVERIFY2(words.startsWith(typed()), qPrintable(typed()));
    QTRY_VERIFY_WITH_TIMEOUT(answerable(shown), kLoadedMsecs);
    QVERIFY(pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), kLoadedMsecs);
}

// The operator types words and lines in a field of the main window, a key
// every 60 ms, when a notice comes that holds it up (it takes the keyboard
// at once), and the window's thread is then held 1.5 s while the typing
// goes on, as a run's end holds it; the program's timers run first after
// that. The keys that waited meanwhile come after the notice's first moment
// on the program's clock but were pressed within it, as the keys before
// them: none answers the notice, Space and Enter neither. Enter does once
// the typing has stopped a moment. Under every window manager (run under
// IceWM too).
void TestBoxes::keysThatWaitedForTheProgramAnswerNoNotice()
{
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    std::unique_ptr<QLineEdit> name;
    typeInTheMainWindow(&name);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), m_main.winId(), kLoadedMsecs);
    QString words;
    for (int word = 1; word <= 40; ++word)
        words += QStringLiteral("w%1").arg(word) + (word % 4 ? QStringLiteral(" ") : QStringLiteral("\n"));
    QProcess hand;
    hand.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), words});
    const auto stopping = qScopeGuard([&hand] {
        hand.kill();
        hand.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(name->text().size() >= 4, kLoadedMsecs);
    const QPointer<QMessageBox> shown = showAdapterEnded(Qt::ApplicationModal);
    const auto closing = qScopeGuard([&shown] {
        if (shown)
            shown->close();
    });
    QVERIFY(QTest::qWaitFor([&] { return shown && keyboardWindow() == shown->winId(); }, kLoadedMsecs));
    watchdog.setDoing(QStringLiteral("holding the window's thread"));
    QThread::msleep(1500);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    watchdog.setDoing(QStringLiteral("typing on"));
    QVERIFY2(hand.state() != QProcess::NotRunning, "the typing ended during the hold");
    QTRY_VERIFY_WITH_TIMEOUT(hand.state() == QProcess::NotRunning, 60000);
    // What is on its way has come.
    QVERIFY(QTest::qWaitFor([&] { return !shown || keyboardWindow() == shown->winId(); }, kLoadedMsecs));
    QVERIFY2(shown && shown->isVisible(), "a key that waited for the program answered the notice");
    QTRY_VERIFY_WITH_TIMEOUT(answerable(shown), kLoadedMsecs);
    QVERIFY(pressKey("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), kLoadedMsecs);
}

void TestBoxes::keysThatWaitedAnswerNoFirstNoticeOfAProgram_data()
{
    QTest::addColumn<QString>("typedIn");
    QTest::newRow("the main window") << "main";
    QTest::newRow("a window of the program's own") << "editor";
}

namespace {

// A freshly launched program (first_notice.cpp) and what it said so far.
class FirstNoticeProgram {
public:
    explicit FirstNoticeProgram(const QString& typedIn)
    {
        // What goes wrong in it shows in the test's output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(TORVA_FIRST_NOTICE),
                        {QStringLiteral("-platform"), QStringLiteral("xcb"), typedIn});
    }

    ~FirstNoticeProgram()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The window it said with word, 0 before it said it.
    WId said(const QString& word)
    {
        read();
        for (const QString& line : qAsConst(m_said)) {
            if (line.startsWith(word + QLatin1Char(' ')))
                return line.mid(word.size() + 1).toULongLong();
        }
        return 0;
    }

    bool saidWord(const QString& word)
    {
        read();
        return m_said.contains(word);
    }

    void goOn() { m_process.write("go on\n"); }

private:
    void read()
    {
        while (m_process.canReadLine())
            m_said << QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QStringList m_said;
};

} // namespace

// A freshly launched program: the operator types words and lines, a key
// every 60 ms, in the main window or a window of the program's own (the
// style editor), when its first notice comes, which holds that window up;
// the window's thread is held from then on, as a run's end holds it, until
// the notice has the keyboard and then while more than its first moment of
// typing goes by. The keys that waited meanwhile come after the moment on
// the program's clock but were pressed within it, as were those typed
// after the hold, a key's time after the one before: none answers the
// notice, Space and Enter neither. Enter does once the typing has stopped a
// moment. Each case in a program of its own, whose first box the notice
// is. Under every window manager (run under IceWM too).
void TestBoxes::keysThatWaitedAnswerNoFirstNoticeOfAProgram()
{
    QFETCH(QString, typedIn);
    LoopWatchdog watchdog(60, QStringLiteral("starting the program"));
    FirstNoticeProgram program(typedIn);
    QVERIFY2(QTest::qWaitFor([&] { return program.said(QStringLiteral("window")) != 0; }, kLoadedMsecs),
             "the program did not start");
    const WId window = program.said(QStringLiteral("window"));
    QTRY_VERIFY_WITH_TIMEOUT(torvatest::windowInfo(window).contains(QLatin1String("IsViewable")), kLoadedMsecs);
    QVERIFY(clickAt(onServer(window, WindowPart::Client).center()));
    QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == window; }, kLoadedMsecs));
    // Typed a few keys at a time, so that the test knows how long the
    // typing has gone on.
    QString words;
    for (int word = 1; word <= 200; ++word)
        words += QStringLiteral("w%1").arg(word) + (word % 4 ? QStringLiteral(" ") : QStringLiteral("\n"));
    int typed = 0;
    const auto typeOn = [&] {
        constexpr int kKeys = 5;
        QProcess hand;
        hand.start(QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), words.mid(typed, kKeys)});
        typed += kKeys;
        return QTest::qWaitFor([&] { return hand.state() == QProcess::NotRunning; }, kLoadedMsecs) &&
               hand.exitCode() == 0 && typed < words.size();
    };
    watchdog.setDoing(QStringLiteral("typing until the notice holds the program"));
    while (!program.saidWord(QStringLiteral("holding")))
        QVERIFY2(typeOn(), "the notice never came");
    // More than the first moment of keys while the program is held.
    watchdog.setDoing(QStringLiteral("typing while the program is held"));
    for (int keys = 0; keys < 30; keys += 5)
        QVERIFY(typeOn());
    program.goOn();
    watchdog.setDoing(QStringLiteral("typing on"));
    for (int keys = 0; keys < 20; keys += 5)
        QVERIFY(typeOn());
    const QString answers = QStringLiteral("answers");
    const QString answered = QStringLiteral("answered");
    QVERIFY2(QTest::qWaitFor([&] { return program.saidWord(answers) || program.saidWord(answered); }, kLoadedMsecs),
             "the notice never answers");
    QVERIFY2(!program.saidWord(answered), "a key that waited for the program answered its first notice");
    QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == program.said(QStringLiteral("notice")); }, kLoadedMsecs));
    QVERIFY(pressKey("Return"));
    QVERIFY2(QTest::qWaitFor([&] { return program.saidWord(answered); }, kLoadedMsecs),
             "Enter did not answer the notice");
}

// The countdown comes back as the operator clicks where its "取消调度计划"
// then lies, while the window's thread is held: the click, meant for the
// main window, cancels nothing. Once the countdown has been on show a
// moment, a click on the button does.
void TestBoxes::countdownTakesNoClickInItsFirstMoment()
{
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    Countdown countdown(&m_main);
    QSignalSpy cancelled(countdown.cancel, &QPushButton::clicked);
    const QPoint cancel = countdown.geometry().topLeft() + countdown.cancel->geometry().center();
    QString fault;
    bool held = false;
    QTimer::singleShot(0, this, [&] {
        countdown.show();
        // Held until the window manager has put it on show and the click
        // is done.
        watchdog.setDoing(QStringLiteral("holding the window's thread"));
        bool onShow = false;
        QElapsedTimer waited;
        waited.start();
        while (!onShow && waited.elapsed() < kLoadedMsecs) {
            onShow = torvatest::windowInfo(countdown.winId()).contains(QLatin1String("IsViewable"));
            if (!onShow)
                QThread::msleep(20);
        }
        if (!onShow)
            fault = QStringLiteral("the countdown did not show");
        else if (QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(cancel.x()),
                                    QString::number(cancel.y()), QStringLiteral("click"), QStringLiteral("1")}) != 0)
            fault = QStringLiteral("xdotool failed");
        held = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(held, 2 * kLoadedMsecs);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The click has come.
    QTRY_VERIFY_WITH_TIMEOUT(!countdown.isVisible() || torvatest::answersNow(&countdown), kLoadedMsecs);
    QVERIFY2(cancelled.isEmpty() && countdown.isVisible(), "a click meant for the main window cancelled the countdown");
    // Not where the pointer is: xdotool would wait for it to move.
    const QPoint again = pointOnServer(countdown.cancel, QPoint(6, 6));
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::topLevelAt(again), countdown.windowHandle(), kLoadedMsecs);
    QVERIFY(clickAt(again));
    QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, kLoadedMsecs);
}

void TestBoxes::pressHeldAsABoxOpensEndsWhereItBegan_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("box");
    for (const char* held : {"scroll arrow", "splitter handle"}) {
        QTest::addRow("%s, adapter ended, holding up the program", held) << held << "notice";
        QTest::addRow("%s, information box", held) << held << "information";
        QTest::addRow("%s, question", held) << held << "question";
    }
}

namespace {

// A list's scroll bar that says whether it goes on scrolling by itself, as
// while one of its arrows is held.
class ScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    bool repeats() const { return repeatAction() != SliderNoAction; }
    bool released = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        released = true;
        QScrollBar::mouseReleaseEvent(event);
    }
};

// What the operator holds as the box opens, and what its release does
// there: a list's down arrow, which scrolls while held and stops where it
// is let go; or a splitter's handle, dragged aside, which follows only as a
// line while held and lands where it is let go.
struct HeldPress {
    QString name;
    // Where the button goes down, and where it is let go.
    std::function<QPoint()> pressedAt;
    std::function<QPoint()> releasedAt;
    // The press under way: the list scrolling, the line drawn.
    std::function<bool()> underWay;
    // What its release did, empty when it did what it does without a box.
    std::function<QString()> fault;
};

} // namespace

// The operator holds a list's down arrow, or drags a splitter's handle
// aside, when a box opens over the window, then lets it go: the list stops
// scrolling, the handle lands where it was let go, as without a box.
void TestBoxes::pressHeldAsABoxOpensEndsWhereItBegan()
{
    QFETCH(QString, held);
    QFETCH(QString, box);
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    QListWidget list(&m_main);
    QSplitter splitter(Qt::Horizontal, &m_main);
    HeldPress press;
    if (held == QLatin1String("scroll arrow")) {
        for (int row = 0; row < 1000; ++row)
            list.addItem(QStringLiteral("row %1").arg(row));
        auto* bar = new ScrollBar(Qt::Vertical);
        list.setVerticalScrollBar(bar);
        list.setGeometry(20, 100, 300, 200);
        list.show();
        const auto arrow = [bar] {
            return pointOnServer(bar, QPoint(bar->width() / 2, bar->height() - bar->width() / 2));
        };
        press = {QStringLiteral("the list"), arrow, arrow, [bar] { return bar->repeats() && bar->value() > 0; },
                 [bar] {
                     return !bar->released    ? QStringLiteral("the arrow never let go")
                            : bar->repeats()  ? QStringLiteral("the list scrolls on at row %1").arg(bar->value())
                                              : QString();
                 }};
    } else {
        splitter.addWidget(new QFrame);
        splitter.addWidget(new QFrame);
        // The handle follows as a line and moves where it is let go.
        splitter.setOpaqueResize(false);
        splitter.setHandleWidth(8);
        splitter.setGeometry(20, 100, 600, 200);
        splitter.setSizes({300, 300});
        splitter.show();
        QSplitterHandle* handle = splitter.handle(1);
        const auto lineShown = [&splitter] {
            const QList<QRubberBand*> lines = splitter.findChildren<QRubberBand*>();
            return !lines.isEmpty() && lines.first()->isVisible();
        };
        constexpr int kDragged = 150;
        // Where the handle lands, from where it was pressed.
        auto landsAt = std::make_shared<int>(0);
        press = {QStringLiteral("the splitter"),
                 [handle, landsAt] {
                     *landsAt = handle->x() - kDragged;
                     return middleOnServer(handle);
                 },
                 [handle] { return middleOnServer(handle) - QPoint(kDragged, 0); }, lineShown,
                 [&splitter, handle, lineShown, landsAt] {
                     return lineShown() ? QStringLiteral("the handle still follows")
                            : qAbs(handle->x() - *landsAt) > 2
                                ? QStringLiteral("the handle landed at %1, not where it was let go, at %2 "
                                                 "(sizes %3, %4)")
                                      .arg(handle->x())
                                      .arg(*landsAt)
                                      .arg(splitter.sizes().value(0))
                                      .arg(splitter.sizes().value(1))
                                : QString();
                 }};
    }
    QVERIFY(QTest::qWaitForWindowExposed(&m_main, kLoadedMsecs));
    const QString told = QStringLiteral("网卡 veth1 的捕获因错误而停止：The interface went down");
    Steps steps;
    Operator hand;
    // Away from where it presses: xdotool waits for a move to where the
    // pointer is.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
    steps.add(QStringLiteral("pressing"), [&] {
        hand.press(press.pressedAt());
        return true;
    });
    steps.waitFor(QStringLiteral("the press held"), [&] { return hand.done() && QGuiApplication::mouseButtons(); });
    steps.add(QStringLiteral("moving the press"), [&] {
        // xdotool would wait for a move to where the pointer is.
        if (press.releasedAt() != press.pressedAt())
            hand.move(press.releasedAt());
        return true;
    });
    steps.waitFor(QStringLiteral("the press under way"), [&] { return hand.done() && press.underWay(); });
    steps.add(QStringLiteral("opening the box"), [&] {
        QTimer::singleShot(0, this, [&] {
            if (box == QLatin1String("notice"))
                qbvShowUnaskedNoticeBox(new QMessageBox(QMessageBox::Warning, QStringLiteral("错误"), told, QMessageBox::Ok),
                                        Qt::ApplicationModal);
            else if (box == QLatin1String("information"))
                qbvShowInformation(&m_main, told);
            else
                qbvAskQuestion(&m_main, told);
        });
        return true;
    });
    steps.waitFor(QStringLiteral("the box shown"), [&] {
        QMessageBox* shown = boxSaying(told);
        return shown && shown->windowHandle()->isExposed();
    });
    steps.add(QStringLiteral("letting go"), [&] {
        hand.release();
        return true;
    });
    steps.waitFor(QStringLiteral("the press ended"), [&] { return hand.done() && press.fault().isEmpty(); });
    steps.add(QStringLiteral("closing the box"), [&] {
        closeEveryBox();
        return true;
    });
    steps.start(&watchdog);
    QTRY_VERIFY_WITH_TIMEOUT(steps.finished(), 60000);
    const QString fault = press.fault();
    closeEveryBox();
    // A button left held would hold every later click.
    if (!steps.failure().isEmpty())
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    QVERIFY2(steps.failure().isEmpty(),
             qPrintable(QStringLiteral("%1 (%2: %3)").arg(steps.failure(), press.name, fault)));
}

void TestBoxes::laterWindowNeverCoversOrBlocksAnOpenBox_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("question, then the countdown") << "question";
    QTest::newRow("refused start, then the countdown") << "notice";
    QTest::newRow("the countdown, then a refused start") << "countdown";
}

// A box is open when the countdown comes back (or the countdown counts down
// when a planned start is refused): the box is seen whole above it and
// answered by a click, and while the box that holds up the program waits,
// a click on "取消调度计划" does nothing.
void TestBoxes::laterWindowNeverCoversOrBlocksAnOpenBox()
{
    QFETCH(QString, first);
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    Countdown countdown(&m_main);
    const auto showCountdown = [&] {
        countdown.show();
        return QTest::qWaitForWindowExposed(&countdown, kLoadedMsecs);
    };
    if (first == QLatin1String("question")) {
        QString fault = QStringLiteral("the question did not open");
        QTimer::singleShot(0, this, [&] {
            auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!question)
                return;
            if (!showCountdown()) {
                fault = QStringLiteral("the countdown did not show");
                question->reject();
                return;
            }
            if (!QTest::qWaitFor([&] { return wholeInView(question); }, kLoadedMsecs)) {
                fault = QStringLiteral("the countdown covers the question");
                question->reject();
            } else
                fault = clickButtonOnTop(question, buttonOf(question, QStringLiteral("是")));
        });
        const bool yes = qbvAskQuestion(&m_main, QStringLiteral("确定移除该调度计划?"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QVERIFY(yes);
        QVERIFY(countdown.isVisible());
        return;
    }
    if (first == QLatin1String("countdown"))
        QVERIFY(showCountdown());
    const QString told = QStringLiteral("请设置网络带宽.");
    QPointer<QMessageBox> notice = qbvShowUnaskedNotice(told, Qt::ApplicationModal);
    const auto closing = qScopeGuard([&notice] {
        if (notice)
            notice->close();
    });
    if (first == QLatin1String("notice"))
        QVERIFY(showCountdown());
    QVERIFY2(QTest::qWaitFor([&] { return notice && wholeInView(notice); }, kLoadedMsecs), "the notice is covered");
    // The click reaches the program, and goes no further.
    struct ClickWatcher : QObject {
        QWindow* watched = nullptr;
        bool released = false;
        bool eventFilter(QObject* receiver, QEvent* event) override
        {
            if (receiver == watched && event->type() == QEvent::MouseButtonRelease)
                released = true;
            return false;
        }
    } watcher;
    watcher.watched = countdown.windowHandle();
    qApp->installEventFilter(&watcher);
    const QPoint cancel = middleOnServer(countdown.cancel);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::topLevelAt(cancel), countdown.windowHandle(), kLoadedMsecs);
    QVERIFY(clickAt(cancel));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.released, kLoadedMsecs);
    QVERIFY2(countdown.isVisible(), "the click on the countdown cancelled it");
    QVERIFY(notice && notice->isVisible());
    QVERIFY2(QTest::qWaitFor([&] { return notice && wholeInView(notice); }, kLoadedMsecs), "the notice is covered");
}

// The operator types in another program on another workspace when a notice
// comes: they stay on their workspace, the keyboard stays where they type,
// and the notice and the main window ask for attention, in their state and
// by their urgency hint, until the notice is answered. Under every window
// manager (run under IceWM too).
void TestBoxes::noticeOnAnotherWorkspaceAsksForAttention()
{
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    const QString home = xdotoolSays({QStringLiteral("get_desktop")});
    QVERIFY2(xdotoolSays({QStringLiteral("get_num_desktops")}).toInt() >= 2, "one workspace only");
    const auto goingHome = qScopeGuard([&home] {
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), home});
    });
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    const QString away = QString::number(home.toInt() == 0 ? 1 : 0);
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("set_desktop_for_window"), QString::number(other.window()), away});
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), away});
    QTRY_COMPARE_WITH_TIMEOUT(xdotoolSays({QStringLiteral("get_desktop")}), away, kLoadedMsecs);
    QVERIFY(clickAt(onServer(other.window(), WindowPart::Client).center()));
    QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == other.window(); }, kLoadedMsecs));
    const QPointer<QMessageBox> shown = showAdapterEnded(Qt::ApplicationModal);
    const auto closing = qScopeGuard([&shown] {
        if (shown)
            shown->close();
    });
    const auto asking = [&] { return attentionAskedByBoth(shown, &m_main); };
    QString asked;
    QVERIFY2(QTest::qWaitFor(
                 [&] { return (asked = asking()) == QLatin1String("the notice asks, the main window asks"); },
                 kLoadedMsecs),
             qPrintable(asked));
    QVERIFY(pressKey("a"));
    QTRY_COMPARE_WITH_TIMEOUT(other.text(), QStringLiteral("a"), 10000);
    QCOMPARE(xdotoolSays({QStringLiteral("get_desktop")}), away);
    QCOMPARE(keyboardWindow(), other.window());
    QTRY_VERIFY_WITH_TIMEOUT(answerable(shown), kLoadedMsecs);
    torvatest::answerButton(shown, QMessageBox::Ok)->click();
    QVERIFY2(QTest::qWaitFor([&] { return asksForNoAttention(m_main.winId()); }, kLoadedMsecs),
             qPrintable(QStringLiteral("the main window ") + attentionAskedBy(m_main.winId())));
}

namespace {

// Another client of the desktop that clears the urgency hint of windows, as
// some do: of the window that has the keyboard whenever it finds the hint
// there (dwm on the window it selects), or once of each window it watches
// (a panel as it shows it). It counts the changes of the watched windows'
// WM_HINTS, the times it found the hint on the window that has the
// keyboard, and on a window after it had cleared it there.
class UrgencyClearer {
public:
    enum Clears { OnTheWindowWithTheKeyboard, OnceOnEachWindow };

    explicit UrgencyClearer(Clears clears) : m_clears(clears), m_connection(xcb_connect(nullptr, nullptr))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { readEvents(); });
        m_poll.start(5);
    }

    ~UrgencyClearer() { xcb_disconnect(m_connection); }

    bool connected() const { return !xcb_connection_has_error(m_connection); }

    void watch(WId window)
    {
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, xcb_window_t(window), XCB_CW_EVENT_MASK, &events);
        m_watched << xcb_window_t(window);
        found(xcb_window_t(window));
    }

    // Reads what the X server has done so far.
    void catchUp()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        readEvents();
    }

    int changes = 0;
    int foundWithTheKeyboard = 0;
    int foundAgain = 0;

private:
    void readEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && changed->atom == XCB_ATOM_WM_HINTS &&
                m_watched.contains(changed->window)) {
                ++changes;
                found(changed->window);
            }
            std::free(event);
        }
    }

    // Clears the hint of window as it does, where it finds it.
    void found(xcb_window_t window)
    {
        std::array<uint32_t, 9> hints{};
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, uint32_t(hints.size())),
            nullptr);
        if (!reply)
            return;
        std::memcpy(hints.data(), xcb_get_property_value(reply),
                    std::min<size_t>(xcb_get_property_value_length(reply), sizeof hints));
        std::free(reply);
        // ICCCM's UrgencyHint.
        constexpr uint32_t kUrgency = 1u << 8;
        if (!(hints[0] & kUrgency))
            return;
        xcb_get_input_focus_reply_t* focus =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const bool keyboard = focus && focus->focus == window;
        std::free(focus);
        foundWithTheKeyboard += keyboard;
        bool clears = m_clears == OnTheWindowWithTheKeyboard && keyboard;
        if (m_clears == OnceOnEachWindow) {
            foundAgain += m_cleared.contains(window);
            clears = !m_cleared.contains(window);
            m_cleared << window;
        }
        if (!clears)
            return;
        hints[0] &= ~kUrgency;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            uint32_t(hints.size()), hints.data());
        xcb_flush(m_connection);
    }

    Clears m_clears;
    xcb_connection_t* m_connection;
    QTimer m_poll;
    QSet<xcb_window_t> m_watched;
    QSet<xcb_window_t> m_cleared;
};

} // namespace

void TestBoxes::attentionClearedByAnotherClientIsNotAskedAgain_data()
{
    QTest::addColumn<int>("clears");
    QTest::newRow("on the window with the keyboard, the main window's")
        << int(UrgencyClearer::OnTheWindowWithTheKeyboard);
    QTest::newRow("once on each window, the operator in another program") << int(UrgencyClearer::OnceOnEachWindow);
}

// A notice that holds nothing up comes (a planned delivery's failure) while
// another client clears the urgency hint where it finds it: on the window
// that has the keyboard, the main window, where the operator works; or
// once on the notice and the main window, while the operator types in
// another program. The program never sets the hint on the window with the
// keyboard, nor again where it was cleared, and the windows' hints change a
// few times only, also once the notice has been on show a moment (when it
// asks again where a window manager missed it); where nobody cleared it,
// the notice asks by its hint.
void TestBoxes::attentionClearedByAnotherClientIsNotAskedAgain()
{
    QFETCH(int, clears);
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    if (clears == UrgencyClearer::OnceOnEachWindow) {
        QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
        QVERIFY(clickAt(onServer(other.window(), WindowPart::Client).center()));
        QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == other.window(); }, kLoadedMsecs));
    } else {
        QVERIFY(clickAt(onServer(m_main.winId(), WindowPart::Client).center()));
        QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == m_main.winId(); }, kLoadedMsecs));
    }
    UrgencyClearer clearer{UrgencyClearer::Clears(clears)};
    QVERIFY(clearer.connected());
    clearer.watch(m_main.winId());
    QPointer<QMessageBox> notice = qbvShowUnaskedNotice(QStringLiteral("报表发送失败."));
    const auto closing = qScopeGuard([&notice] {
        if (notice)
            notice->close();
    });
    clearer.watch(notice->winId());
    // Once it has been on show a moment, and the window manager has heard
    // that it takes the keyboard offered.
    QVERIFY2(QTest::qWaitFor([&] { return answerable(notice) && takesTheKeyboardOffered(notice->winId()); },
                             kLoadedMsecs),
             "the notice never answers");
    clearer.catchUp();
    const QString counted = QStringLiteral("%1 changes of WM_HINTS, the hint found %2 times on the window with the "
                                           "keyboard, %3 times where it had been cleared")
                                .arg(clearer.changes)
                                .arg(clearer.foundWithTheKeyboard)
                                .arg(clearer.foundAgain);
    QVERIFY2(clearer.foundWithTheKeyboard == 0 && clearer.foundAgain == 0 && clearer.changes <= 10,
             qPrintable(counted));
    if (clears == UrgencyClearer::OnTheWindowWithTheKeyboard)
        QCOMPARE(attentionAskedBy(notice->winId()), QStringLiteral("asks"));
}

// The operator types in another program when a plan's countdown comes
// back and its start is then refused: the refusal asks for attention, in
// its state and by its urgency hint, as the main window does, until it is
// answered. Under every window manager (run under IceWM too; fluxbox took
// the notice over the countdown for one it had given the keyboard).
void TestBoxes::refusedStartOverTheCountdownAsksForAttention()
{
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    QVERIFY(clickAt(onServer(other.window(), WindowPart::Client).center()));
    QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == other.window(); }, kLoadedMsecs));
    Countdown countdown(&m_main);
    countdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&countdown, kLoadedMsecs));
    QPointer<QMessageBox> notice = qbvShowUnaskedNotice(QStringLiteral("请设置网络带宽."), Qt::ApplicationModal);
    const auto closing = qScopeGuard([&] {
        if (notice)
            notice->close();
        countdown.reject();
    });
    QVERIFY(QTest::qWaitForWindowExposed(notice, kLoadedMsecs));
    const auto asking = [&] { return attentionAskedByBoth(notice, &m_main); };
    QString asked;
    // Also once it has been on show a moment.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return (asked = asking()) == QLatin1String("the notice asks, the main window asks") &&
                            answerable(notice);
                 },
                 kLoadedMsecs),
             qPrintable(asked));
    QVERIFY2((asked = asking()) == QLatin1String("the notice asks, the main window asks"), qPrintable(asked));
    QCOMPARE(keyboardWindow(), other.window());
}

// The main window is minimised when a planned start is refused: the
// countdown comes back and the refusal is told. The window manager's
// activation of the main window (its task bar entry) restores it, with the
// notice over it. Under every window manager (run under IceWM too).
void TestBoxes::noticesOpenTogetherAreReachedByKeyboard_data()
{
    QTest::addColumn<bool>("laterFirst");
    QTest::newRow("the one shown first answered first") << false;
    QTest::newRow("the one shown later answered first") << true;
}

// Two notices of a run that goes on, which hold up no window, open
// together while the operator types in another program (the adapters a
// start goes on without, then those still opening): each is reached by
// the keyboard alone, Alt held and Tab pressed, first whichever the
// operator wants, and Enter answers it; then the other. Under every window
// manager (run under IceWM too): openbox's Alt+Tab offers no tool bar.
void TestBoxes::noticesOpenTogetherAreReachedByKeyboard()
{
    // What a window manager takes to move the keyboard as Alt is let go,
    // on a loaded machine.
    constexpr int kAltTabMsecs = 10000;
    QFETCH(bool, laterFirst);
    LoopWatchdog watchdog(60, QStringLiteral("starting"));
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    QVERIFY(clickAt(onServer(other.window(), WindowPart::Client).center()));
    QTRY_COMPARE_WITH_TIMEOUT(keyboardWindow(), other.window(), kLoadedMsecs);
    QList<QPointer<QMessageBox>> shown;
    for (const char* told : {"以下网卡无法开始捕获，分析只在其余网卡上进行：\nwmx2：No such device exists",
                             "以下网卡仍在打开，分析先在其余网卡上进行，打开后即加入：\nwmx1"}) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), QString::fromUtf8(told),
                                    QMessageBox::Ok);
        qbvShowUnaskedNoticeBox(box);
        shown << box;
        QVERIFY(QTest::qWaitForWindowExposed(box, kLoadedMsecs));
    }
    const auto closing = qScopeGuard([&shown] {
        for (const QPointer<QMessageBox>& box : qAsConst(shown)) {
            if (box)
                box->close();
        }
    });
    for (const QPointer<QMessageBox>& box : qAsConst(shown))
        QTRY_VERIFY_WITH_TIMEOUT(answerable(box), kLoadedMsecs);
    if (laterFirst)
        std::reverse(shown.begin(), shown.end());
    const auto keyboardIn = [&] {
        const WId keyboard = keyboardWindow();
        for (int i = 0; i < shown.size(); ++i) {
            if (shown.at(i) && keyboard == shown.at(i)->winId())
                return QStringLiteral("notice %1").arg(i + 1);
        }
        return keyboard == m_main.winId()      ? QStringLiteral("the main window")
               : keyboard == other.window()    ? QStringLiteral("the other program")
                                               : QString::number(keyboard);
    };
    for (int i = 0; i < shown.size(); ++i) {
        const QString wanted = QStringLiteral("notice %1").arg(i + 1);
        // From the other program, Alt held and Tab pressed once, twice, ...
        // until the keyboard comes to the notice wanted.
        QStringList reached;
        for (int tabs = 1; tabs <= 6 && !reached.contains(wanted); ++tabs) {
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("windowactivate"), QString::number(other.window())});
            QVERIFY(QTest::qWaitFor([&] { return keyboardWindow() == other.window(); }, kLoadedMsecs));
            QStringList keys{QStringLiteral("keydown"), QStringLiteral("alt")};
            for (int tab = 0; tab < tabs; ++tab)
                keys << QStringLiteral("key") << QStringLiteral("Tab");
            keys << QStringLiteral("keyup") << QStringLiteral("alt");
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), keys), 0);
            // Tabbed round to the other program, the keyboard stays there.
            QString now;
            const bool moved = QTest::qWaitFor(
                [&] { return (now = keyboardIn()) != QLatin1String("the other program"); }, kAltTabMsecs);
            reached << (moved ? now : QStringLiteral("the other program"));
        }
        QVERIFY2(reached.contains(wanted),
                 qPrintable(QStringLiteral("%1 never reached; Alt+Tab, Alt+Tab+Tab, ... reached: %2")
                                .arg(wanted, reached.join(QStringLiteral(", ")))));
        QVERIFY(pressKey("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.at(i) || !shown.at(i)->isVisible(), kLoadedMsecs);
        for (int j = i + 1; j < shown.size(); ++j)
            QVERIFY2(shown.at(j) && shown.at(j)->isVisible(), "Enter answered another notice too");
    }
    QCOMPARE(other.text(), QString());
}

void TestBoxes::minimisedMainWindowComesBackWithItsBoxes()
{
    LoopWatchdog watchdog(30, QStringLiteral("starting"));
    const auto restoring = qScopeGuard([this] {
        closeEveryBox();
        m_main.showNormal();
    });
    m_main.showMinimized();
    // As every window manager tells it (ICCCM's WM_STATE).
    const auto minimised = [&] { return propertyOf(m_main.winId(), "WM_STATE").contains(QLatin1String("Iconic")); };
    QVERIFY(QTest::qWaitFor(minimised, kLoadedMsecs));
    Countdown countdown(&m_main);
    countdown.show();
    QPointer<QMessageBox> notice = qbvShowUnaskedNotice(QStringLiteral("请设置网络带宽."), Qt::ApplicationModal);
    QVERIFY(notice);
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(m_main.winId())});
    QVERIFY2(QTest::qWaitFor([&] { return !minimised(); }, kLoadedMsecs),
             qPrintable(QStringLiteral("the main window stays minimised: ") + propertyOf(m_main.winId(), "WM_STATE")));
    QVERIFY2(QTest::qWaitFor([&] { return notice && wholeInView(notice); }, kLoadedMsecs),
             "the notice is not seen whole over the main window");
}

QTEST_MAIN(TestBoxes)
#include "test_boxes.moc"
