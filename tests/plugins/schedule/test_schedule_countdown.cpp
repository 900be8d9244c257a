// The countdown overlay over the main window holds up only that window:
// a notice of a run that ended (a delivery that failed), shown before the
// overlay opened or while it counts down, lies on top of it and closes
// with its "确定", and the plans stay armed with the countdown going on.
// Run on a virtual X server, which says which window lies on top.
#include "CoreInterfaces.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanwidget.h"
#include "csendreportmanager.h"
#include "ctransparencewidget.h"
#include "modaldriver.h"
#include "plantestpage.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/closed_port.h"
#include "../../support/notices.h"

#include <QApplication>
#include <QMessageBox>
#include <QToolButton>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QWindow>

using torvatest::shownNotice;

namespace {

QTemporaryDir* g_config = nullptr;

QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

class TestScheduleCountdown : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void noticesStayUsableDuringTheCountdown_data();
    void noticesStayUsableDuringTheCountdown();
    void keyboardAloneReachesTheCancelButtonFirst_data();
    void keyboardAloneReachesTheCancelButtonFirst();

private:
    // While the overlay counts down: the notice comes (unless it came
    // before), is found on top of the overlay, and its "确定" closes it.
    void closeNoticeDuringCountdown(CTransparenceWidget* overlay, const QString& when);
    QString writeReport();

    CoreGuiInterface* m_core = nullptr;
    CSchedulePlanManager* m_manager = nullptr;
};

void TestScheduleCountdown::initTestCase()
{
    m_core = showMainWindowWithStandIns();
    QVERIFY(m_core);
    m_manager = CSchedulePlanManager::instance();
    CSendReportManager::instance()->sendThread()->worker()->setTimeouts(5, 5);
}

void TestScheduleCountdown::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestScheduleCountdown::cleanup()
{
    while (QMessageBox* notice = shownNotice())
        notice->close();
    CSendReportManager::instance()->settings() = SendReportSettings();
    setScheduleClock(nullptr);
}

QString TestScheduleCountdown::writeReport()
{
    const QString path = g_config->path() + QStringLiteral("/reports/TORVA Report 2024-05-08 07-00-00.html");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile report(path);
    if (report.open(QIODevice::WriteOnly))
        report.write("<html><body>网络分析报告</body></html>");
    return path;
}

void TestScheduleCountdown::noticesStayUsableDuringTheCountdown_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("a notice shown before the countdown") << "before";
    QTest::newRow("a notice shown during the countdown") << "during";
    QTest::newRow("a delivery that fails during the countdown") << "delivery";
}

void TestScheduleCountdown::noticesStayUsableDuringTheCountdown()
{
    QFETCH(QString, when);
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    if (when == QLatin1String("before"))
        qbvShowUnaskedNotice(QStringLiteral("报表发送失败：无法打包报表"));

    QStringList afterwards;
    const QStringList unexpected = duringCountdown(page, [&](CTransparenceWidget* overlay) {
        closeNoticeDuringCountdown(overlay, when);
        // Still counting down to the armed plan.
        setScheduleClock([] { return at("2024-05-08 08:00:10"); });
        page->refreshPlanInfo();
        afterwards << (page->overlay() == overlay && overlay->isVisible() ? QStringLiteral("counting")
                                                                           : QStringLiteral("gone"))
                   << overlay->countdownText() << QString::number(page->model()->armedPlans().size());
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(afterwards, (QStringList{"counting", "11:59:50", "1"}));
    QCOMPARE(unexpected, QStringList());
}

void TestScheduleCountdown::keyboardAloneReachesTheCancelButtonFirst_data()
{
    QTest::addColumn<bool>("byOperator");
    QTest::addColumn<QStringList>("tabs");
    QTest::newRow("opened by 开始") << true
                                    << QStringList{"closePushButton", "minimizeToolButton", "closePushButton",
                                                   "minimizeToolButton"};
    QTest::newRow("back after a run") << false
                                      << QStringList{"transparenceWidget", "closePushButton", "minimizeToolButton",
                                                     "closePushButton"};
}

// The operator uses the countdown with the keyboard alone: opened by
// "开始", it opens with "取消调度计划" in focus; back by itself after a run,
// with no button in focus, and Tab reaches "取消调度计划" first. Tab goes on
// to the button that minimises the whole program, and each shows its focus
// as clearly (in the program's style sheet); Space on "取消调度计划" then
// disarms the plan.
void TestScheduleCountdown::keyboardAloneReachesTheCancelButtonFirst()
{
    QFETCH(bool, byOperator);
    QFETCH(QStringList, tabs);
    QFile sheet(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    const auto unstyled = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    CSchedulePlanWidget* page = showEveningPlanPage(m_core);
    // The operator works in the main window, where "开始" is.
    m_core->mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_core->mainWindow()));
    QStringList tabbed;
    int cancelMark = 0;
    int minimiseMark = 0;
    QString afterSpace;
    int wordsCut = 0;
    // Disarmed once the countdown has closed, before the page goes.
    int armed = -1;
    const QMetaObject::Connection watching = connect(m_manager, &CSchedulePlanManager::armedPlansChanged, this,
                                                     [&] { armed = page->model()->armedPlans().size(); });
    const QStringList unexpected = duringCountdown(page, [&](CTransparenceWidget* overlay) {
        QVERIFY(QTest::qWaitForWindowActive(overlay));
        auto* cancel = overlay->findChild<QPushButton*>(QStringLiteral("closePushButton"));
        auto* minimise = overlay->findChild<QToolButton*>(QStringLiteral("minimizeToolButton"));
        QVERIFY(cancel && minimise);
        tabbed << (overlay->focusWidget() ? overlay->focusWidget()->objectName() : QStringLiteral("nothing"));
        // No key counts in its first moment.
        QTRY_VERIFY(torvatest::answersNow(overlay));
        for (int tab = 0; tab < 3; ++tab) {
            QTest::keyClick(overlay->windowHandle(), Qt::Key_Tab);
            QWidget* focus = overlay->focusWidget();
            tabbed << (focus ? focus->objectName() : QStringLiteral("nothing"));
        }
        cancel->setFocus(Qt::TabFocusReason);
        // Its mark takes nothing of its words.
        QStyleOptionButton option;
        option.initFrom(cancel);
        option.text = cancel->text();
        const QRect words = cancel->style()->subElementRect(QStyle::SE_PushButtonContents, &option, cancel);
        wordsCut = cancel->fontMetrics().horizontalAdvance(cancel->text()) - words.width();
        cancelMark = torvatest::focusMarkPixels(cancel, minimise);
        minimise->setFocus(Qt::TabFocusReason);
        minimiseMark = torvatest::focusMarkPixels(minimise, cancel);
        cancel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(overlay->windowHandle(), Qt::Key_Space);
        afterSpace = overlay->isVisible() ? QStringLiteral("counting") : QStringLiteral("cancelled");
    }, [&] {
        if (byOperator)
            page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
        else
            page->startAgain();
    });
    disconnect(watching);
    afterSpace += QStringLiteral(", %1 armed").arg(armed);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(tabbed, tabs);
    QVERIFY2(wordsCut <= 0, qPrintable(QStringLiteral("取消调度计划 in focus cuts %1 pixels of its words").arg(wordsCut)));
    QVERIFY2(minimiseMark > 0, "the minimise button shows no focus");
    QVERIFY2(cancelMark >= minimiseMark,
             qPrintable(QStringLiteral("the focus changes %1 pixels of 取消调度计划, %2 of the minimise button")
                            .arg(cancelMark)
                            .arg(minimiseMark)));
    QCOMPARE(afterSpace, QStringLiteral("cancelled, 0 armed"));
    QCOMPARE(unexpected, QStringList());
}

void TestScheduleCountdown::closeNoticeDuringCountdown(CTransparenceWidget* overlay, const QString& when)
{
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    if (when == QLatin1String("during")) {
        qbvShowUnaskedNotice(QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。"));
    }
    // A mail server that is down, for the delivery's whole try.
    torvatest::ClosedPort down;
    if (when == QLatin1String("delivery")) {
        QVERIFY(down.port());
        SendReportSettings& settings = CSendReportManager::instance()->settings();
        settings.sendMailEnabled = true;
        settings.mailServer = QStringLiteral("127.0.0.1");
        settings.mailPort = down.port();
        settings.securityType = 3;
        settings.sendAddr = QStringLiteral("robot@torva.test");
        settings.reserveAddrList = QStringList{QStringLiteral("ops@torva.test")};
        CSendReportManager::instance()->sendReport(writeReport());
    }
    QTRY_VERIFY_WITH_TIMEOUT(shownNotice(), 20000);
    QPointer<QMessageBox> notice = shownNotice();
    if (when == QLatin1String("delivery"))
        QVERIFY2(notice->text().startsWith(QStringLiteral("报表发送失败.")), qPrintable(notice->text()));
    // Over the middle of the window the overlay covers.
    notice->move(overlay->geometry().center() - notice->rect().center());
    QVERIFY(QTest::qWaitForWindowExposed(notice));
    QAbstractButton* confirm = notice->buttons().value(0);
    QVERIFY(confirm);
    QCOMPARE(confirm->text(), QStringLiteral("确定"));
    // It answers once it has been on show a moment.
    QTRY_VERIFY(notice && torvatest::answersNow(notice));
    const QPoint middle = confirm->mapTo(notice, confirm->rect().center());
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QTRY_COMPARE(QGuiApplication::topLevelAt(notice->mapToGlobal(middle)), notice->windowHandle());
    // Through the window system, which drops what a modal window holds up.
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, Qt::NoModifier, middle);
    QTRY_VERIFY(!notice || !notice->isVisible());
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    return runWithOwnConfig<TestScheduleCountdown>(argc, argv, &g_config);
}

#include "test_schedule_countdown.moc"
