// The core plug-in as the program loads it: interfaces by IID, the settings
// folder, the main window with its home page, navigation and work area,
// the uninstall clean-up, and the close, which stops capture (on adapters
// of the fake capture module).
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "../../support/loop_watchdog.h"
#include "../../support/notices.h"
#include "../../support/other_user.h"
#include "../../support/start_and_wait.h"
#include "../../support/thread_sleep.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

#ifdef PCE_FAKE_MODULE
#include "../../support/fake_capture_module.h"
#endif

namespace {

QTemporaryDir* g_config = nullptr;

// How the operator leaves the next modal message box.
enum class Leave { Yes, No, Escape, CloseButton };

void leaveNextMessageBox(Leave how)
{
    QTimer::singleShot(100, [how] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        switch (how) {
        case Leave::Yes: torvatest::answerButton(box, QMessageBox::Yes)->click(); break;
        case Leave::No: torvatest::answerButton(box, QMessageBox::No)->click(); break;
        case Leave::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        // What the window manager's close button sends.
        case Leave::CloseButton: box->close(); break;
        }
    });
}

} // namespace

class TestCorePlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersItsInterfaces();
    void settingsFolderIsTheApplicationsOwn();
    void homePageOrdersStartButtons();
    void returnHomeShowsHomePageAgain();
    void closingStopsCapture();
    void closeDuringRunWaitsForNoDriver();
    // Last: once it removed the folder, nothing is made there again for the
    // rest of the process.
    void uninstallKeepsOrRemovesOnlyOwnFolder_data();
    void uninstallKeepsOrRemovesOnlyOwnFolder();

private:
    QTemporaryDir m_plugins;
    CoreGuiInterface* m_core = nullptr;
    QWidget* m_window = nullptr;
    QList<QAction*> m_actions;
};

void TestCorePlugin::initTestCase()
{
    // The core plug-in alone: the installation's other plug-ins add start
    // buttons of their own.
    QVERIFY(m_plugins.isValid());
    // As an earlier version left them under umask 000: open to everyone.
    const QString organisation = g_config->path() + QStringLiteral("/Brimvale");
    QVERIFY(QDir().mkpath(organisation + QStringLiteral("/TORVA")));
    for (const QString& folder : {organisation, organisation + QStringLiteral("/TORVA")})
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // What another user could put in the open organisation folder, beside
    // the program's folder: pipes named as the settings class's files for
    // the organisation, which the program never needs to read.
    for (const char* name : {"/TORVA.ini", "/Brimvale.ini"}) {
        const QString pipe = organisation + QLatin1String(name);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    }
    const mode_t umaskBefore = ::umask(0);
    // The log says what was closed.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(organisation + QStringLiteral("/TORVA was open to others (mode 0777): closed to "
                                                                  "them (mode 0700)")));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(organisation + QStringLiteral(" was open to others (mode 0777): "
                                                                                "closed to them (mode 0755)")));
    QVERIFY(QFile::link(QStringLiteral(TORVA_PLUGIN_DIR "/Core.qbv"), m_plugins.filePath(QStringLiteral("Core.qbv"))));
    {
        QSettings list(m_plugins.filePath(QStringLiteral("pluginConfig.ini")), QSettings::IniFormat);
        list.setValue(QStringLiteral("dependency"), QStringList{QStringLiteral("Core")});
    }
    QVERIFY(QbvPluginManager::instance()->loadPlugins(m_plugins.path()));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core);
    QVERIFY(m_core->startUp());
    {
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("finding the settings folder beside pipes"));
        QVERIFY(!m_core->settingsPath(nullptr).isEmpty());
    }
    ::umask(umaskBefore);
    m_window = m_core->mainWindow();
    QVERIFY(m_window);

    // Start actions come from the plug-ins before the window is first shown.
    for (int priority : {3, 1, 4, 2}) {
        auto* action = new QAction(QStringLiteral("p%1").arg(priority), this);
        action->setObjectName(QStringLiteral("start%1").arg(priority));
        m_core->startPageInterface()->addStartAction(action, priority);
        m_actions << action;
    }
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestCorePlugin::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestCorePlugin::answersItsInterfaces()
{
    QObject* root = QbvPluginManager::instance()->pluginList().value(0);
    QVERIFY(root);
    QCOMPARE(qobject_cast<QbvPluginInterface*>(root)->name(), QStringLiteral("CoreGui"));
    QVERIFY(qobject_cast<CoreAnalyseInterface*>(root));
    QVERIFY(qobject_cast<CoreAnalyseInterface*>(root)->packetInterface());
    QVERIFY(qobject_cast<CoreAnalyseInterface*>(root)->networkConfigInterface());
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Brimvale"));
    QCOMPARE(m_core->applicationPath(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    QVERIFY(m_core->navigationBarInterface());
    QVERIFY(m_core->workspaceInterface());
}

void TestCorePlugin::settingsFolderIsTheApplicationsOwn()
{
    const QString folder = g_config->path() + QStringLiteral("/Brimvale/TORVA/");
    QCOMPARE(m_core->settingsPath(nullptr), folder);
    QCOMPARE(m_core->settingsPath(""), folder);
    QVERIFY(QDir(folder).exists());
    // The operator's alone, though it was left open to everyone; nobody else
    // may move it away either.
    QCOMPARE(QFileInfo(folder).permissions(),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                 QFileDevice::WriteUser | QFileDevice::ExeUser);
    QCOMPARE(QFileInfo(g_config->path() + QStringLiteral("/Brimvale")).permissions() &
                 (QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // The pipes beside it are left as they are.
    for (const char* name : {"/Brimvale/TORVA.ini", "/Brimvale/Brimvale.ini"})
        QVERIFY(torvatest::ownerAndMode(g_config->path() + QLatin1String(name)).endsWith(QLatin1String(" other")));
    QCOMPARE(m_core->settingsPath("netSegment.ini"), folder + QStringLiteral("netSegment.ini"));
    QCoreApplication::setOrganizationName(QStringLiteral("Elsewhere"));
    QCOMPARE(m_core->settingsPath(nullptr), folder);
    QCoreApplication::setOrganizationName(QStringLiteral("Brimvale"));
}

void TestCorePlugin::homePageOrdersStartButtons()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(m_window->size(), QSize(805, 571));
    QVERIFY(!m_window->findChild<QToolButton*>(QStringLiteral("toolButtonMax"))->isVisibleTo(m_window));
    QCOMPARE(m_window->findChild<QLabel*>(QStringLiteral("logoLabel"))->text(), QStringLiteral("TORVA"));

    QWidget* home = m_window->findChild<QWidget*>(QStringLiteral("HomePage"));
    QVERIFY(home);
    QVERIFY(home->isVisible());
    auto* grid = home->findChild<QGridLayout*>(QStringLiteral("centerGridLayout"));
    // Two to a row; the plug-ins of the list add their own buttons in between.
    QStringList placed;
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem* item = grid->itemAtPosition(i / 2, i % 2);
        QVERIFY(item && item->widget());
        QCOMPARE(qobject_cast<QToolButton*>(item->widget())->text(), QString());
        if (item->widget()->objectName().startsWith(QLatin1String("start")))
            placed << item->widget()->objectName();
    }
    QCOMPARE(placed, QStringList({"start1", "start2", "start3", "start4"}));

    // Added after the first showing: never placed.
    const int count = grid->count();
    auto* late = new QAction(this);
    late->setObjectName(QStringLiteral("late"));
    m_core->startPageInterface()->addStartAction(late, 0);
    QCOMPARE(grid->count(), count);
}

void TestCorePlugin::returnHomeShowsHomePageAgain()
{
    NavigationBarInterface* navigation = m_core->navigationBarInterface();
    QAction* first = navigation->returnHomeAction();
    QAction* second = navigation->returnHomeAction();
    QVERIFY(first != second);
    QCOMPARE(first->objectName(), QStringLiteral("returnHome"));

    QWidget* home = m_window->findChild<QWidget*>(QStringLiteral("HomePage"));
    auto* page = new QLabel(QStringLiteral("page"));
    // A pushed page stays its pusher's.
    QLabel bar(QStringLiteral("bar"));
    navigation->pushWidget(&bar);
    m_core->workspaceInterface()->setWorkWidget(page);
    QVERIFY(page->isVisible());
    QVERIFY(!home->isVisible());

    first->trigger();
    QVERIFY(home->isVisible());
    QVERIFY(!page->isVisible());

    QTest::ignoreMessage(QtWarningMsg, "CMainWindow::setWorkWidget widget is NULL!");
    m_core->workspaceInterface()->setWorkWidget(nullptr);
    QVERIFY(home->isVisible());
}

void TestCorePlugin::uninstallKeepsOrRemovesOnlyOwnFolder_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ownFolderKept");
    QTest::newRow("yes keeps") << int(Leave::Yes) << true;
    QTest::newRow("escape keeps") << int(Leave::Escape) << true;
    QTest::newRow("close button keeps") << int(Leave::CloseButton) << true;
    // Last: nothing is made again in the folder it removed, for the rest
    // of the process.
    QTest::newRow("no removes only the own folder") << int(Leave::No) << false;
}

void TestCorePlugin::uninstallKeepsOrRemovesOnlyOwnFolder()
{
    QFETCH(int, answer);
    QFETCH(bool, ownFolderKept);

    const QString own = m_core->settingsPath("realTimeStartPage.ini");
    const QString shared = g_config->path() + QStringLiteral("/Brimvale/user.hive");
    for (const QString& path : {own, shared}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    leaveNextMessageBox(Leave(answer));
    m_core->uninstallCleanup();
    QCOMPARE(QFile::exists(own), ownFolderKept);
    QVERIFY(QFile::exists(shared));
    QVERIFY(QFile::exists(g_config->path()));
    // A plug-in's save as the program ends, after the clean-up: written
    // where the folder was kept, and nothing made again where it went.
    const QString later = m_core->settingsPath("reportData.ini");
    {
        QbvSettingsWriter writer(later, nullptr);
        writer.settings().setValue(QStringLiteral("reportData/company"), QStringLiteral("甲"));
    }
    QCOMPARE(QFile::exists(later), ownFolderKept);
    QCOMPARE(QFileInfo::exists(m_core->settingsPath(nullptr)), ownFolderKept);
}

void TestCorePlugin::closingStopsCapture()
{
    auto* analyse = qbvFindPluginInterface<CoreAnalyseInterface>();
    NetworkConfigInterface* network = analyse->networkConfigInterface();
    QCOMPARE(network->captureStopTime(), 0);
    m_window->close();
    QVERIFY(network->captureStopTime() > 0);
}

// "×" answered "是" during a run: the window goes at once, the driver
// stopping beside it (its adapter's stop is held here), and without the
// stop's settle, which serves a report the close does not build.
void TestCorePlugin::closeDuringRunWaitsForNoDriver()
{
#ifndef PCE_FAKE_MODULE
    QSKIP("built without the capture engine");
#else
    using HoldStopFn = void (*)(CPCEAdapter*, int);
    using StopsEndedFn = int (*)(CPCEAdapter*);
    CPCECaptureEngine* engine = torvatest::engineWithFakeModule(PCE_FAKE_MODULE);
    QVERIFY(engine);
    auto holdStop = torvatest::fakeModuleFunction<HoldStopFn>(PCE_FAKE_MODULE, "FakePce_HoldStop");
    auto stopsEnded = torvatest::fakeModuleFunction<StopsEndedFn>(PCE_FAKE_MODULE, "FakePce_StopsEnded");
    QVERIFY(holdStop && stopsEnded);
    CPCEAdapter* adapter = engine->CreateAdapter(u"fake://51");
    QVERIFY(adapter);
    const auto release = qScopeGuard([&] {
        holdStop(adapter, 0);
        adapter->Release();
        engine->Release();
    });

    NetworkConfigInterface* network = qbvFindPluginInterface<CoreAnalyseInterface>()->networkConfigInterface();
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(startCaptureAndWait(network, {QStringLiteral("fake://51")}));
    const int ended = stopsEnded(adapter);
    holdStop(adapter, 1);
    threadsleep::Watch settle(threadsleep::currentThread());
    m_window->close();
    const bool goneBeforeTheDriver = stopsEnded(adapter) == ended && !m_window->isVisible();
    const bool settled = settle.seen();
    holdStop(adapter, 0);
    QVERIFY2(goneBeforeTheDriver, "the window waited for the driver to stop");
    QVERIFY2(!settled, "the close paused as a stop whose report is built");
    QVERIFY(network->captureStopTime() >= network->captureStartTime());
#endif
}

int main(int argc, char** argv)
{
    QTemporaryDir config;
    g_config = &config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("BV_MACHINE_HIVE", config.filePath(QStringLiteral("machine.hive")).toLocal8Bit());
    QApplication app(argc, argv);
    TestCorePlugin test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_coreplugin.moc"
