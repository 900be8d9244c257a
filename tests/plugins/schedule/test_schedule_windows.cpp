// The scheduling windows on a desktop with a window manager (openbox on
// the test's virtual X server), used through the window system as the
// operator uses them: the countdown lets the program be minimised and
// restored and goes on meanwhile; the plan dialog takes typing in its
// first field as it opens; the window list names each window as it names
// itself.
#include "CoreInterfaces.h"
#include "cscheduleplandialog.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanwidget.h"
#include "csendreportmanager.h"
#include "ctransparencewidget.h"
#include "modaldriver.h"
#include "plantestpage.h"
#include "qbvproxywidget.h"
#include "qbvpluginmanager.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/notices.h"
#include "../../support/typing_window.h"
#include "../../support/x_windows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>
#include <QWindow>

#include <functional>

namespace {

void setClock(const char* text)
{
    const QDateTime now = QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    setScheduleClock([now] { return now; });
}

using torvatest::xdotool;

// Whether the window takes the keyboard that the window manager offers,
// as its input hint tells the window manager.
bool takesTheKeyboard(const QWidget* window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("WM_HINTS")});
    xprop.waitForFinished();
    return xprop.readAllStandardOutput().contains("accepts input or input focus: True");
}

// Presses key (xdotool's name, Qt's key) through the X server where the
// keyboard is; true once the program has read its release, or done()
// holds.
bool pressKeyUntilRead(const char* key, Qt::Key qtKey, const std::function<bool()>& done)
{
    struct ReleaseWatcher : QObject {
        explicit ReleaseWatcher(Qt::Key watched) : key(watched) {}
        Qt::Key key;
        bool released = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == key)
                released = true;
            return false;
        }
    } watcher(qtKey);
    qApp->installEventFilter(&watcher);
    const bool read = xdotool({QStringLiteral("key"), QLatin1String(key)}) &&
                      QTest::qWaitFor([&] { return watcher.released || done(); }, torvatest::kQtryHangGuardMs);
    qApp->removeEventFilter(&watcher);
    return read;
}

// The window's name as the window list shows it.
QString windowName(const QWidget* window)
{
    QString name;
    return xdotool({QStringLiteral("getwindowname"), QString::number(window->winId())}, &name) ? name
                                                                                                : QStringLiteral("?");
}

} // namespace

class TestScheduleWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void countdownLetsTheProgramMinimiseAndRestore();
    void countdownKeepsTheKeyboardAfterAClickOnItsRim();
    void countdownBackAfterARunLeavesTheKeyboardInAnotherProgram();
    void keysOnStartAnswerTheCountdownTheyOpened_data();
    void keysOnStartAnswerTheCountdownTheyOpened();
    void enterForANoticeOverTheCountdownLeavesThePlanArmed_data();
    void enterForANoticeOverTheCountdownLeavesThePlanArmed();
    // Before the tests that leave their plan page behind them: no page of
    // theirs is still sliding.
    void planDialogLiesOnTheScreen_data();
    void planDialogLiesOnTheScreen();
    void planDialogTakesTypingAsItOpens_data();
    void planDialogTakesTypingAsItOpens();

private:
    // While the overlay counts down: minimised by its button and restored
    // as a window list restores a window; seen: what was found on the way.
    void minimiseAndRestore(CTransparenceWidget* overlay, CSchedulePlanWidget* page, QStringList* seen);
    // While the overlay counts down: delivery fails as channel says and
    // its notice opens over the overlay; Enter, then a click on the
    // notice and Enter. seen: what each left.
    void answerDeliveryNotice(CTransparenceWidget* overlay, CSchedulePlanWidget* page, const QString& channel,
                              QStringList* seen);
    // A click on the main window's rim around the overlay, then Tab: seen
    // gets where the keyboard is and what has the focus then.
    void clickRimThenTab(CTransparenceWidget* overlay, QStringList* seen);
    // The operator types in other, where the keyboard is, while the overlay
    // counts down, then clicks on the overlay; seen gets what was typed
    // where, and where the keyboard went.
    void typeBesideTheCountdown(CTransparenceWidget* overlay, CSchedulePlanWidget* page,
                                torvatest::TypingWindow* other, QStringList* seen);
    // The dialog as it opens: seen gets its name in the window list, its
    // name field after typing (which should read name) and the widget
    // that Tab then focuses.
    void typeIntoDialog(CSchedulePlanDialog* dialog, const QString& name, QStringList* seen);

    CoreGuiInterface* m_core = nullptr;
    CSchedulePlanManager* m_manager = nullptr;
    // Where the reports delivered lie.
    QTemporaryDir m_reports;
};

void TestScheduleWindows::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TORVA_WINDOW_MANAGER"))
        QSKIP("needs a window manager (openbox on a virtual X server)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
    m_core = showMainWindowWithStandIns();
    QVERIFY(m_core);
    m_manager = CSchedulePlanManager::instance();
    CSendReportManager::instance()->sendThread()->worker()->setTimeouts(5, 5);
}

void TestScheduleWindows::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestScheduleWindows::cleanup()
{
    // Started again after an edit.
    m_manager->stopCheckTimer();
    m_manager->setArmedPlans(nullptr);
    setScheduleClock(nullptr);
}

// The overlay covers the main window with its own buttons for as long as
// the countdown lasts; the program still minimises, and is back with the
// countdown going on.
void TestScheduleWindows::countdownLetsTheProgramMinimiseAndRestore()
{
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    QStringList seen;
    const QStringList unexpected =
        duringCountdown(page, [&](CTransparenceWidget* overlay) { minimiseAndRestore(overlay, page, &seen); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, (QStringList{"离下次执行任务时间", "minimised", "restored", "on top", "11:00:00", "armed"}));
    QCOMPARE(unexpected, QStringList());
}

// The operator clicks on the main window's five pixels around the
// countdown (openbox activates the main window, blocked as it is): the
// countdown keeps the keyboard, as the plan dialog does, and Tab goes on
// from its cancel button to its minimise button.
void TestScheduleWindows::countdownKeepsTheKeyboardAfterAClickOnItsRim()
{
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    // Slid in before the countdown (which ends by deleting it) starts.
    QbvProxyWidget* workArea = nullptr;
    for (QWidget* each = page->parentWidget(); each && !workArea; each = each->parentWidget())
        workArea = qobject_cast<QbvProxyWidget*>(each);
    if (workArea && workArea->isAnimation()) {
        QSignalSpy slid(workArea, &QbvProxyWidget::animationComplete);
        QVERIFY(slid.wait(torvatest::kQtryHangGuardMs));
    }
    QStringList seen;
    const QStringList unexpected =
        duringCountdown(page, [&](CTransparenceWidget* overlay) { clickRimThenTab(overlay, &seen); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, (QStringList{"keyboard in the countdown", "minimizeToolButton"}));
    QCOMPARE(unexpected, QStringList());
}

// A plan's run has ended and the countdown comes back (the plan armed
// again, as after every run) while the operator types in another program:
// the keys, Enter, Space and Esc too, go on arriving there, the plan stays
// armed, and the countdown takes the keyboard when the operator clicks on
// it once it has been on show a moment. Under every window manager (run
// under IceWM too).
void TestScheduleWindows::countdownBackAfterARunLeavesTheKeyboardInAnotherProgram()
{
    torvatest::TypingWindow other;
    QVERIFY(other.start(QStringLiteral(TORVA_TYPING_WINDOW)));
    const QRect field = torvatest::onServer(other.window(), torvatest::WindowPart::Client);
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(field.center().x()),
                     QString::number(field.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    QString focused;
    QVERIFY2(QTest::qWaitFor([&] {
                 return xdotool({QStringLiteral("getwindowfocus")}, &focused) && focused.toULongLong() == other.window();
             }, torvatest::kQtryHangGuardMs),
             "the other program did not take the keyboard");
    QStringList seen;
    const QStringList unexpected = duringCountdown(
        page, [&](CTransparenceWidget* overlay) { typeBesideTheCountdown(overlay, page, &other, &seen); },
        [page] { page->startAgain(); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, (QStringList{"typed: ab\\ncd", "counting, 1 armed", "clicked: keyboard in the countdown"}));
    QCOMPARE(unexpected, QStringList());
}

void TestScheduleWindows::keysOnStartAnswerTheCountdownTheyOpened_data()
{
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("answer");
    QTest::newRow("开始 by Space, answered by Enter") << "space" << "Return";
    QTest::newRow("开始 by Space, answered by Space") << "space" << "space";
    QTest::newRow("开始 by Enter, answered by Space") << "Return" << "space";
}

// The operator presses "开始" with a key, as keyboard-only use does: the
// countdown it opens takes the keyboard with "取消调度计划" in focus and
// marked, and once its first moment is over Space or Enter disarms the
// plan. Under every window manager (run under IceWM too).
void TestScheduleWindows::keysOnStartAnswerTheCountdownTheyOpened()
{
    QFETCH(QString, opening);
    QFETCH(QString, answer);
    QWidget* mainWindow = m_core->mainWindow();
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QTRY_VERIFY(start->isVisible());
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(mainWindow->winId())}));
    QTRY_COMPARE(QGuiApplication::focusWindow(), mainWindow->windowHandle());
    start->setFocus(Qt::TabFocusReason);
    QStringList seen;
    int armed = -1;
    const QMetaObject::Connection watching = connect(m_manager, &CSchedulePlanManager::armedPlansChanged, this,
                                                     [&] { armed = page->model()->armedPlans().size(); });
    const auto state = [&](CTransparenceWidget* overlay) {
        return overlay->isVisible() ? QStringLiteral("counting") : QStringLiteral("cancelled");
    };
    const QStringList unexpected = duringCountdown(
        page,
        [&](CTransparenceWidget* overlay) {
            QString focused;
            QVERIFY2(QTest::qWaitFor([&] {
                         return xdotool({QStringLiteral("getwindowfocus")}, &focused) &&
                                focused.toULongLong() == overlay->winId() &&
                                QGuiApplication::focusWindow() == overlay->windowHandle();
                     }, torvatest::kQtryHangGuardMs),
                     "the countdown did not take the keyboard");
            auto* cancel = overlay->findChild<QPushButton*>(QStringLiteral("closePushButton"));
            auto* minimise = overlay->findChild<QToolButton*>(QStringLiteral("minimizeToolButton"));
            QVERIFY(cancel && minimise);
            QWidget* focus = QApplication::focusWidget();
            seen << QStringLiteral("focus: ") + (focus ? focus->objectName() : QStringLiteral("nothing"));
            if (focus == cancel) {
                const bool marked = torvatest::focusMarkPixels(cancel, minimise) > 0;
                seen << (marked ? QStringLiteral("marked") : QStringLiteral("unmarked"));
                cancel->setFocus(Qt::OtherFocusReason);
            }
            QTRY_VERIFY(torvatest::answersNow(overlay));
            const Qt::Key key = answer == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Return;
            QVERIFY2(pressKeyUntilRead(answer.toLatin1().constData(), key, [&] { return !overlay->isVisible(); }),
                     "the key did not reach the program");
            seen << state(overlay);
        },
        [&] { QVERIFY(xdotool({QStringLiteral("key"), opening})); });
    disconnect(watching);
    if (QTest::currentTestFailed())
        return;
    seen << QStringLiteral("%1 armed").arg(armed);
    QCOMPARE(seen.join(QStringLiteral(", ")), QStringLiteral("focus: closePushButton, marked, cancelled, 0 armed"));
    QCOMPARE(unexpected, QStringList());
}

void TestScheduleWindows::typeBesideTheCountdown(CTransparenceWidget* overlay, CSchedulePlanWidget* page,
                                                 torvatest::TypingWindow* other, QStringList* seen)
{
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QTRY_COMPARE(overlay->countdownText(), QStringLiteral("12:00:00"));
    // Each key once the window manager has dealt with the countdown.
    QString typed;
    for (const char* key : {"a", "b", "Return", "space", "Escape", "BackSpace", "c", "d"}) {
        QVERIFY(xdotool({QStringLiteral("key"), QLatin1String(key)}));
        const QString k = QLatin1String(key);
        if (k == QLatin1String("Return"))
            typed += QStringLiteral("\\n");
        else if (k == QLatin1String("space"))
            typed += QLatin1Char(' ');
        else if (k == QLatin1String("BackSpace"))
            typed.chop(1);
        else if (k.size() == 1)
            typed += k;
        if (!QTest::qWaitFor([&] { return other->text() == typed; }, torvatest::kQtryHangGuardMs))
            break;
    }
    *seen << QStringLiteral("typed: ") + other->text();
    *seen << QStringLiteral("%1, %2 armed")
                 .arg(page->overlay() == overlay && overlay->isVisible() ? QStringLiteral("counting")
                                                                         : QStringLiteral("cancelled"))
                 .arg(page->model()->armedPlans().size());
    QLabel* time = overlay->findChild<QLabel*>(QStringLiteral("leftTimeLabel"));
    QVERIFY(time);
    // It takes the keyboard offered once it has been on show a moment.
    QVERIFY(QTest::qWaitFor([&] { return takesTheKeyboard(overlay); }, torvatest::kQtryHangGuardMs));
    const QPoint middle = torvatest::onServer(overlay->winId(), torvatest::WindowPart::Client).topLeft() +
                          time->mapTo(overlay, time->rect().center());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(middle.x()),
                     QString::number(middle.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QString focused;
    const bool taken = QTest::qWaitFor([&] {
        return xdotool({QStringLiteral("getwindowfocus")}, &focused) && focused.toULongLong() == overlay->winId();
    }, torvatest::kQtryHangGuardMs);
    *seen << QStringLiteral("clicked: ") +
                 (taken                                           ? QStringLiteral("keyboard in the countdown")
                  : focused.toULongLong() == other->window() ? QStringLiteral("keyboard in the other program")
                                                                  : QStringLiteral("keyboard in window %1").arg(focused));
}

void TestScheduleWindows::enterForANoticeOverTheCountdownLeavesThePlanArmed_data()
{
    QTest::addColumn<QString>("channel");
    QTest::newRow("mail server down") << "mail";
    QTest::newRow("FTP server down") << "ftp";
}

// A daily plan's run has ended and its countdown is back when the report's
// delivery fails: "报表发送失败." opens over the countdown, which keeps the
// keyboard. The operator presses Enter to dismiss it: the plan stays
// armed, the countdown goes on. A click on the notice, once it has been on
// show a moment, gives it the keyboard; Enter then closes it, and the plan
// is still armed.
void TestScheduleWindows::enterForANoticeOverTheCountdownLeavesThePlanArmed()
{
    QFETCH(QString, channel);
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    QStringList seen;
    const QStringList unexpected = duringCountdown(
        page, [&](CTransparenceWidget* overlay) { answerDeliveryNotice(overlay, page, channel, &seen); });
    CSendReportManager::instance()->settings() = SendReportSettings();
    while (QMessageBox* notice = torvatest::shownNotice())
        notice->close();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seen, (QStringList{"after Enter: counting, 1 armed", "after a click and Enter: closed",
                                "then: counting, 1 armed"}));
    QCOMPARE(unexpected, QStringList());
}

void TestScheduleWindows::answerDeliveryNotice(CTransparenceWidget* overlay, CSchedulePlanWidget* page,
                                               const QString& channel, QStringList* seen)
{
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QString focused;
    const auto keyboardIn = [&](const QWidget* window) {
        return xdotool({QStringLiteral("getwindowfocus")}, &focused) && focused.toULongLong() == window->winId();
    };
    QVERIFY2(QTest::qWaitFor([&] { return keyboardIn(overlay); }, torvatest::kQtryHangGuardMs),
             "the countdown did not take the keyboard");

    // Nothing listens on the port.
    quint16 downPort = 0;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        downPort = server.serverPort();
    }
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings = SendReportSettings();
    if (channel == QLatin1String("mail")) {
        settings.sendMailEnabled = true;
        settings.mailServer = QStringLiteral("127.0.0.1");
        settings.mailPort = downPort;
        settings.securityType = 3;
        settings.sendAddr = QStringLiteral("robot@torva.test");
        settings.reserveAddrList = QStringList{QStringLiteral("ops@torva.test")};
    } else {
        settings.sendFtpEnabled = true;
        settings.ftpServer = QStringLiteral("127.0.0.1");
        settings.ftpPort = downPort;
        settings.ftpUserName = QStringLiteral("robot");
        settings.ftpPassword = QStringLiteral("secret");
    }
    const QString report = m_reports.path() + QStringLiteral("/TORVA Report 2024-05-08 07-00-00.html");
    QFile file(report);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><body>网络分析报告</body></html>");
    file.close();
    CSendReportManager::instance()->sendReport(report);
    QVERIFY2(QTest::qWaitFor([] { return torvatest::shownNotice(); }, torvatest::kQtryHangGuardMs),
             "no notice of the failed delivery");
    const QPointer<QMessageBox> notice = torvatest::shownNotice();
    QVERIFY2(notice->text().startsWith(QStringLiteral("报表发送失败.")), qPrintable(notice->text()));
    QVERIFY(QTest::qWaitForWindowExposed(notice));
    QVERIFY2(QTest::qWaitFor([&] { return keyboardIn(overlay); }, torvatest::kQtryHangGuardMs),
             "the notice took the keyboard");

    // What the program makes of Enter is done once its release is in.
    QVERIFY2(pressKeyUntilRead("Return", Qt::Key_Return, [&] { return !overlay->isVisible(); }),
             "Enter did not reach the program");
    const auto state = [&] {
        return QStringLiteral("%1, %2 armed")
            .arg(page->overlay() == overlay && overlay->isVisible() ? QStringLiteral("counting")
                                                                    : QStringLiteral("cancelled"))
            .arg(page->model()->armedPlans().size());
    };
    *seen << QStringLiteral("after Enter: ") + state();
    QVERIFY2(seen->last() == QLatin1String("after Enter: counting, 1 armed"), qPrintable(seen->last()));
    QVERIFY2(notice && notice->isVisible(), "Enter closed the notice it never had the keyboard of");

    QLabel* text = nullptr;
    for (QLabel* label : notice->findChildren<QLabel*>()) {
        if (label->text() == notice->text())
            text = label;
    }
    QVERIFY(text);
    // Clicked once it has been on show a moment.
    QVERIFY(QTest::qWaitFor([&] { return notice && torvatest::answersNow(notice); }, torvatest::kQtryHangGuardMs));
    const QPoint middle = torvatest::onServer(notice->winId(), torvatest::WindowPart::Client).topLeft() +
                          text->mapTo(notice, text->rect().center());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(middle.x()),
                     QString::number(middle.y()), QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY2(QTest::qWaitFor([&] { return notice && keyboardIn(notice); }, torvatest::kQtryHangGuardMs),
             "a click on the notice did not give it the keyboard");
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    const bool closed = QTest::qWaitFor([&] { return !notice || !notice->isVisible(); }, torvatest::kQtryHangGuardMs);
    *seen << QStringLiteral("after a click and Enter: ") + (closed ? QStringLiteral("closed") : QStringLiteral("open"));
    *seen << QStringLiteral("then: ") + state();
}

void TestScheduleWindows::clickRimThenTab(CTransparenceWidget* overlay, QStringList* seen)
{
    QWidget* mainWindow = m_core->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QTRY_COMPARE(QGuiApplication::focusWindow(), overlay->windowHandle());
    // Tab then goes on past its first moment, which takes no key.
    QTRY_VERIFY(torvatest::answersNow(overlay));
    const QRect covered = torvatest::onServer(mainWindow->winId(), torvatest::WindowPart::Client);
    const QPoint rim(covered.left() + 2, covered.center().y());
    QTRY_COMPARE(QGuiApplication::topLevelAt(rim), mainWindow->windowHandle());
    bool mainActivated = false;
    const QMetaObject::Connection watching =
        connect(qApp, &QGuiApplication::focusWindowChanged, this,
                [&](QWindow* focused) { mainActivated = mainActivated || focused == mainWindow->windowHandle(); });
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(rim.x()),
                     QString::number(rim.y()), QStringLiteral("click"), QStringLiteral("1")}));
    // openbox activates the main window; the countdown has the keyboard
    // when the X server and Qt say so.
    QString focused;
    const bool kept = QTest::qWaitFor([&] {
        return mainActivated && xdotool({QStringLiteral("getwindowfocus")}, &focused) &&
               focused.toULongLong() == overlay->winId() && QGuiApplication::focusWindow() == overlay->windowHandle();
    }, torvatest::kQtryHangGuardMs);
    disconnect(watching);
    QVERIFY2(mainActivated, "the click did not activate the main window");
    *seen << (kept                                             ? QStringLiteral("keyboard in the countdown")
              : focused.toULongLong() == mainWindow->winId() ? QStringLiteral("keyboard in the main window")
                                                             : QStringLiteral("keyboard in window %1").arg(focused));
    auto* cancel = overlay->findChild<QPushButton*>(QStringLiteral("closePushButton"));
    QVERIFY(cancel);
    cancel->setFocus(Qt::OtherFocusReason);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    const bool moved = QTest::qWaitFor([&] { return overlay->focusWidget() != cancel; }, torvatest::kQtryHangGuardMs);
    QVERIFY2(moved, "Tab left the focus on the cancel button");
    *seen << (overlay->focusWidget() ? overlay->focusWidget()->objectName() : QStringLiteral("nothing"));
}

void TestScheduleWindows::minimiseAndRestore(CTransparenceWidget* overlay, CSchedulePlanWidget* page,
                                            QStringList* seen)
{
    QWidget* mainWindow = m_core->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QTRY_COMPARE(overlay->countdownText(), QStringLiteral("12:00:00"));
    *seen << windowName(overlay);
    auto* minimise = overlay->findChild<QToolButton*>(QStringLiteral("minimizeToolButton"));
    QVERIFY2(minimise && minimise->isVisible(), "the countdown offers no way to minimise the program");
    const QPoint middle = minimise->mapTo(overlay, minimise->rect().center());
    QTRY_COMPARE(QGuiApplication::topLevelAt(overlay->mapToGlobal(middle)), overlay->windowHandle());
    // Not in its first moment, which takes no click.
    QTRY_VERIFY(torvatest::answersNow(overlay));
    QTest::mouseClick(overlay->windowHandle(), Qt::LeftButton, Qt::NoModifier, middle);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->isMinimized() && !overlay->windowHandle()->isExposed(), 10000);
    *seen << QStringLiteral("minimised");

    // An hour passes while the program is minimised.
    setClock("2024-05-08 09:00:00");
    QTRY_COMPARE_WITH_TIMEOUT(overlay->countdownText(), QStringLiteral("11:00:00"), 5000);
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(mainWindow->winId())}));
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow->isMinimized() && overlay->windowHandle()->isExposed(), 10000);
    *seen << QStringLiteral("restored");
    const QPoint centre = mainWindow->geometry().center();
    QTRY_COMPARE(QGuiApplication::topLevelAt(centre), overlay->windowHandle());
    *seen << QStringLiteral("on top") << overlay->countdownText();
    if (page->overlay() == overlay && page->model()->armedPlans().size() == 1)
        *seen << QStringLiteral("armed");
}

void TestScheduleWindows::planDialogTakesTypingAsItOpens_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::newRow("add") << "addPushButton"
                         << "添加调度计划"
                         << "night1";
    // The name shown is chosen whole: typing replaces it.
    QTest::newRow("edit") << "editPushButton"
                          << "修改调度计划"
                          << "night1";
}

// Text typed as soon as the dialog is there goes into its first field;
// Tab goes on to the next field, not to the title row's close button; the
// window list names the dialog by its caption.
void TestScheduleWindows::planDialogTakesTypingAsItOpens()
{
    QFETCH(QString, button);
    QFETCH(QString, caption);
    QFETCH(QString, name);
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    QStringList seen;
    ModalDriver driver({[&](QWidget* modal) {
        auto* dialog = qobject_cast<CSchedulePlanDialog*>(modal);
        if (!dialog)
            return false;
        typeIntoDialog(dialog, name, &seen);
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return true;
    }});
    page->findChild<QPushButton*>(button)->click();
    delete page;
    if (QTest::currentTestFailed())
        return;
    const QStringList expected{caption, name, QStringLiteral("QSpinBox bandWidthSpinBox")};
    QCOMPARE(seen.join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
    QCOMPARE(driver.unexpected, QStringList());
}

void TestScheduleWindows::typeIntoDialog(CSchedulePlanDialog* dialog, const QString& name, QStringList* seen)
{
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), 10000);
    *seen << windowName(dialog);
    // Through the X server's keyboard, to the window that has the focus.
    QVERIFY(xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("night1")}));
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("planNameLineEdit"));
    // Compared with the rest when the dialog has closed.
    (void)QTest::qWaitFor([&] { return nameEdit->text() == name; }, 3000);
    *seen << nameEdit->text();
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    const auto focusName = [] {
        const QWidget* focus = QApplication::focusWidget();
        return focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') + focus->objectName()
                     : QStringLiteral("nothing");
    };
    (void)QTest::qWaitFor([&] { return focusName() == QLatin1String("QSpinBox bandWidthSpinBox"); }, 3000);
    *seen << focusName();
}

void TestScheduleWindows::planDialogLiesOnTheScreen_data()
{
    // Where the middle of the main window lies, from the top of the room
    // the screen has above its panel, and how far below the main window's
    // middle the dialog's middle is then, frame included (-1: as low as it
    // fits).
    QTest::addColumn<double>("mainMiddle");
    QTest::addColumn<int>("below");
    QTest::newRow("main window in the middle of the screen") << 0.5 << 75;
    QTest::newRow("main window low on the screen") << 0.6 << -1;
    QTest::newRow("main window half below the screen") << 1.0 << -1;
}

// "添加调度计划" opens 75 px below the middle of the main window where it
// fits, and otherwise as low as it fits: always whole on the screen, so that
// its "确定" and "取消" can be clicked.
void TestScheduleWindows::planDialogLiesOnTheScreen()
{
    QFETCH(double, mainMiddle);
    QFETCH(int, below);
    using torvatest::WindowPart;
    QWidget* mainWindow = m_core->mainWindow();
    const QPoint home = mainWindow->pos();
    // Whose room the window manager and the program both leave free.
    torvatest::BottomPanel panel(40);
    QTRY_VERIFY(panel.isInPlace());
    const QRect screen = mainWindow->screen()->availableGeometry();
    const QPoint at(home.x(), screen.top() + int(screen.height() * mainMiddle) - mainWindow->height() / 2);
    mainWindow->move(at);
    QTRY_COMPARE(torvatest::onServer(mainWindow->winId(), WindowPart::Frame).topLeft(), at);
    const QRect mainFrame = torvatest::onServer(mainWindow->winId(), WindowPart::Frame);

    // As "添加" on the plan page opens it, over the main window.
    CSchedulePlanDialog dialog(mainWindow);
    QRect frame;
    QRect asked;
    QTimer::singleShot(0, &dialog, [&] {
        if (QTest::qWaitForWindowExposed(&dialog)) {
            // Where the window manager put it, and where it was moved then.
            QTest::qWait(500);
            frame = torvatest::onServer(dialog.winId(), WindowPart::Frame);
            // Some window managers put a window where it is asked to go,
            // on the screen or not: the place asked for counts too. The
            // dialog has no frame of the window manager's.
            asked = QRect(torvatest::askedPlace(dialog.winId()), dialog.size());
        }
        dialog.reject();
    });
    dialog.exec();
    mainWindow->move(home);
    using torvatest::placeText;
    const QString where =
        QStringLiteral("%1 over %2 on %3").arg(placeText(frame), placeText(mainFrame), placeText(screen));
    QVERIFY2(frame.isValid() && screen.contains(frame), qPrintable(where));
    QVERIFY2(screen.contains(asked), qPrintable(QStringLiteral("asked for ") + placeText(asked)));
    if (below >= 0)
        QVERIFY2(qAbs(frame.center().y() - mainFrame.center().y() - below) <= 2, qPrintable(where));
    else
        QVERIFY2(frame.bottom() == screen.bottom(), qPrintable(where));
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    return runWithOwnConfig<TestScheduleWindows>(argc, argv);
}

#include "test_schedule_windows.moc"
