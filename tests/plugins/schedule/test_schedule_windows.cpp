// The scheduling windows on a desktop with a window manager (openbox on
// the test's virtual X server), used through the window system as the
// operator uses them: the countdown lets the program be minimised and
// restored and goes on meanwhile.
#include "CoreInterfaces.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanwidget.h"
#include "ctransparencewidget.h"
#include "modaldriver.h"
#include "plantestpage.h"
#include "qbvpluginmanager.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"

#include <QApplication>
#include <QStandardPaths>
#include <QToolButton>
#include <QWindow>

namespace {

void setClock(const char* text)
{
    const QDateTime now = QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    setScheduleClock([now] { return now; });
}

// xdotool with the arguments; false when it failed. output: what it
// printed.
bool xdotool(const QStringList& arguments, QString* output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return true;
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

private:
    // While the overlay counts down: minimised by its button and restored
    // as a window list restores a window; seen: what was found on the way.
    void minimiseAndRestore(CTransparenceWidget* overlay, CSchedulePlanWidget* page, QStringList* seen);

    QProcess m_windowManager;
    CoreGuiInterface* m_core = nullptr;
    CSchedulePlanManager* m_manager = nullptr;
};

void TestScheduleWindows::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server with a window manager");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QVERIFY2(!openbox.isEmpty(), "openbox is not installed (scripts/install-deps.sh installs it)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is not installed");
    m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(m_windowManager.waitForStarted(10000));
    // Up once it keeps the desktops (and before any window of ours is
    // there for it to take over).
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({QStringLiteral("get_desktop")}), 20000);

    m_core = showMainWindowWithStandIns();
    QVERIFY(m_core);
    m_manager = CSchedulePlanManager::instance();
}

void TestScheduleWindows::cleanupTestCase()
{
    QbvPluginManager::release();
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        m_windowManager.waitForFinished(5000);
    }
}

void TestScheduleWindows::cleanup()
{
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

int main(int argc, char** argv)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return runWithOwnConfig<TestScheduleWindows>(argc, argv);
}

#include "test_schedule_windows.moc"
