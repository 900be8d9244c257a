// The real-time analysis plug-in as the program loads it, between stand-ins
// for the settings, packet-saving and reporting plug-ins: what it gives
// them, its accessors and reference values, the start page and the analysis
// control with its refusals, and capture on veth pairs of the test's own
// network namespace (with root).
#include "focus_mark.h"
#include "netns_veth.h"
#include "notices.h"
#include "plugin_fixture.h"
#include "realtime_frames.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvadapterwidget.h"
#include "qbvformat.h"
#include "qbvpluginmanager.h"
#include "qbvpiecharts.h"
#include "qbvproxywidget.h"
#include "qbvtabbutton.h"
#include "start_and_wait.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QtTest>

#include <algorithm>

using namespace rtframes;
using rtfixture::plugin;

namespace {

// The plug-ins copied into the temporary plug-in folder and loaded by initTestCase. The real-time
// plug-in loads beside the TestSettings, TestPacketSave and TestReports plug-ins, and the tests
// read their properties back to see what it asked of them or did to them.
const QStringList kPluginList = {"Core", "TestSettings", "QbvGeneralModelSet", "TestPacketSave",
                                 "LiveAnalysisPlugin", "TestReports"};

// Asks the Core plug-in's GUI interface for the full path of a named settings file, so the tests
// read and write the same ini files the plug-ins use. It only works after initTestCase has loaded
// the plug-ins, because it looks the interface up on each call.
QString settingsFile(const char* name)
{
    return qbvFindPluginInterface<CoreGuiInterface>()->settingsPath(name);
}

// Whether a spin box below the widget shows the value.
bool showsValue(QWidget* widget, int value)
{
    // findChildren searches recursively, so spin boxes nested at any depth count. The first box
    // holding the value ends the search, and a widget with no spin boxes gives false.
    for (QSpinBox* box : widget->findChildren<QSpinBox*>()) {
        if (box->value() == value)
            return true;
    }
    return false;
}

// Builds a list of count copies of one frame, for sending a burst in one call. For example,
// copies(f, 3) gives {f, f, f}, and a count of 0 or less gives an empty list.
QList<QByteArray> copies(const QByteArray& frame, int count)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << frame;
    return frames;
}

// Rewrites savePacket.ini so it holds one of three save-filter states. -1 leaves the file with no
// SetFilter key at all, 1 writes true, and any other non-negative value writes false (0 and 2
// alike give false).
void writeSaveFilterSetting(int setFilter)
{
    QSettings file(settingsFile("savePacket.ini"), QSettings::IniFormat);
    // Clearing first keeps a key written by an earlier data row or slot from leaking into the next
    // start.
    file.clear();
    if (setFilter >= 0)
        file.setValue(QStringLiteral("SavePacket/SetFilter"), setFilter == 1);
}

} // namespace

// QTest runs the private slots in the order they are declared, and later slots lean on what
// earlier ones left behind. For example, plannedRunKeepsTheSavedSettings deletes the start page's
// settings file, and startPageShowsFastestAdapterWithoutSettings then checks that it is gone. Keep
// this order when adding or moving slots.
class TestRealTimePlugin : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every other slot. It writes a reference file, loads the plug-ins, fills the
    // three interface pointers and shows the main window.
    void initTestCase();
    // Runs once after the last slot and ends any capture before the plug-ins are released.
    void cleanupTestCase();

    void answersItsInterfaces();
    void neighboursGetWhatTheyAskFor();
    void referenceItemsRegistered_data();
    void referenceItemsRegistered();
    void referenceFileLoadedAtInitialise();
    void accessors();
    void classFactoryMakesReferencePage();
    void homePageHasRealTimeButton();

    // Before the page is first shown.
    void plannedRunKeepsTheSavedSettings();
    // Expects no start page settings file, which the slot before it removes.
    void startPageShowsFastestAdapterWithoutSettings();
    void startRefusals_data();
    void startRefusals();
    // Opens the start page itself when it is not already on show.
    void adapterRefusalLeavesTheKeysToTheList();
    void absentAdapterStaysChosen_data();
    void absentAdapterStaysChosen();
    void absentAdapterNamedAtStart_data();
    void absentAdapterNamedAtStart();
    void startWithFilterSettings_data();
    void startWithFilterSettings();
    // The planned run's own values go to capture, while the settings file receives what the start
    // page holds.
    void plannedStartSavesPagesOwnValues();
    // Also counts the roll timers on the start page after several starts.
    void startWhileRunningStopsFirst();
    void startAfterTheLastAdapterWentEndsItsSavingFirst();
    void stopEndsCaptureAndSavingAndRatesFall();
    void newAnalysisSettlesAnUnsavedReport_data();
    void newAnalysisSettlesAnUnsavedReport();

    void analysisPagesOpenOnTraffic();
    void topPageShowsItsEightTables();
    void restartAsksAndStartsAgain_data();
    void restartAsksAndStartsAgain();
    void commandsAskAtEveryClick_data();
    void commandsAskAtEveryClick();
    void plannedAnalysisHasNoRestart();
    void keysAloneReachAndPressEveryCommand();
    void closeAsksAndShowsTheReport();
    void newRunOnShownPagesShowsNothingOfTheLast_data();
    void newRunOnShownPagesShowsNothingOfTheLast();
    void stopActionComesBack_data();
    void stopActionComesBack();
    void stopActionCanBeTakenOver();

    void referencePageIsKeptAndRefreshed();
    void importRefreshesOpenReferencePage();
    void thresholdActionOpensPageByName();

private:
    // Defined below. It returns null when the control interface is not a widget.
    QWidget* startPage();
    void selectAdapters(const QList<int>& pairs);
    void startFromPage(int bandwidth, const QList<int>& pairs);
    // Starts from the page on the pair, saving off; the global counters.
    StatisticsGroupInterface* startOnPair(int pair);
    // Looks the button up afresh on each call, so a button made or replaced later is still found.
    QToolButton* toolButton(const char* name);
    // Defined below. It returns the first widget of the traffic page class in the main window, or
    // null.
    QWidget* trafficPage();
    // Whether a run's pages come on show, with their commands: what a
    // function that presses them needs.
    bool runPagesShown();
    // A run from the page on pair 0, its pages on show, that counted count
    // SYNs of one conversation (two hosts): its global counters, or null.
    StatisticsGroupInterface* runThatCountedSyns(int count);
    // The row of the adapter on the start page, there or not; null when
    // the page has none.
    QTreeWidgetItem* pageRow(const QString& adapterId);
    // As the operator goes: home, and from there to the start page.
    bool goHome();
    bool openStartPage();

    // Holds the plug-in folder for the life of the test object. The export folder of
    // importRefreshesOpenReferencePage is also made inside it.
    QTemporaryDir m_plugins;
    // These three pointers are null until initTestCase fills them, and every other slot uses them
    // without checking.
    RealTimeAnalysisInterface* m_realTime = nullptr;
    CoreGuiInterface* m_core = nullptr;
    NetworkConfigInterface* m_network = nullptr;
};

// The reference file is written before the plug-ins load so that referenceFileLoadedAtInitialise
// can show the plug-in read it during its own start-up.
void TestRealTimePlugin::initTestCase()
{
    // A reference file that is there before the plug-in loads.
    QDir().mkpath(rtfixture::configFolder() + QStringLiteral("/Brimvale/TORVA"));
    {
        QSettings file(rtfixture::configFolder() + QStringLiteral("/Brimvale/TORVA/referenceValue.ini"),
                       QSettings::IniFormat);
        // QSettings writes array entries with 1-based keys plus a size key. Index 3 therefore
        // lands under tcpPkt/4/ with size 4, which is the place of Tcp.RetransPkt, the fourth
        // tcpPkt item in the reference table.
        file.beginWriteArray(QStringLiteral("tcpPkt"));
        file.setArrayIndex(3);
        file.setValue(QStringLiteral("id"), QStringLiteral("Tcp.RetransPkt"));
        // Compare type 1 and value 7.5 differ from this item's defaults of 0 and 2, so reading
        // them back proves the file was read rather than the defaults kept.
        file.setValue(QStringLiteral("compareType"), 1);
        file.setValue(QStringLiteral("value"), 7.5);
        file.endArray();
    }

    // Both steps must succeed before any interface can be looked up; a failure ends the whole test
    // case here.
    QVERIFY(rtfixture::makePluginFolder(m_plugins.path(), kPluginList));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(m_plugins.path()));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    // startUp must succeed before the other plug-ins' interfaces are used.
    QVERIFY(m_core && m_core->startUp());
    m_realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QVERIFY(m_realTime);
    // The network configuration interface supplies the capture start and stop times, the
    // bandwidth, the filter and the starting flag that most slots compare.
    m_network = qbvFindPluginInterface<CoreAnalyseInterface>()->networkConfigInterface();
    m_core->showMainWindow();
    // Waiting for the window to be exposed gives the later isVisible checks on its pages a real
    // on-screen meaning.
    QVERIFY(QTest::qWaitForWindowExposed(m_core->mainWindow()));
}

void TestRealTimePlugin::cleanupTestCase()
{
    // Capture is stopped before the plug-ins are released, so no capture is left running while
    // they unload.
    m_network->stopCapture();
    QbvPluginManager::release();
}

// The page leaves the main window while the analysis pages are shown.
QWidget* TestRealTimePlugin::startPage()
{
    // The analysis control interface is implemented by the start page widget itself. The
    // dynamic_cast gives null if that object is not a QWidget, and callers dereference the result
    // without checking.
    return dynamic_cast<QWidget*>(m_realTime->analysisControlInterface());
}

void TestRealTimePlugin::selectAdapters(const QList<int>& pairs)
{
    // Ticks exactly the rows whose column 8 holds the id of a listed pair and unticks every other
    // row. For example, {1} leaves only adapterId(1) ticked, and {} unticks all. Rows for absent
    // adapters are not in adapterList, so this loop leaves them as they are.
    for (QTreeWidgetItem* row : m_realTime->adapterList()) {
        bool chosen = false;
        for (int pair : pairs)
            chosen = chosen || row->text(8) == rtfixture::adapterId(pair);
        row->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
    }
}

// The order is adapters, then bandwidth, then the start button, so the click sees both values.
// Refusals come from this click.
void TestRealTimePlugin::startFromPage(int bandwidth, const QList<int>& pairs)
{
    selectAdapters(pairs);
    startPage()->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(bandwidth);
    startPage()->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    // The start returns while the adapters open.
    QTRY_VERIFY_WITH_TIMEOUT(!m_network->isStartingCapture(), 60000);
}

// Clearing the save settings first means the start cannot be refused for a missing save filter.
// Bandwidth 100 is the value restartAsksAndStartsAgain later expects to see kept.
StatisticsGroupInterface* TestRealTimePlugin::startOnPair(int pair)
{
    writeSaveFilterSetting(-1);
    startFromPage(100, {pair});
    return m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
}

void TestRealTimePlugin::answersItsInterfaces()
{
    // The root object of the plug-in is looked up by its registered name.
    QObject* root = plugin(QStringLiteral("RealTimeAnalysis"));
    QVERIFY(root);
    QCOMPARE(root->metaObject()->className(), "CRealTimeAnalysisPlugin");
    // qt_metacast with the class's own name answers the object itself. With an interface id or
    // name it answers the interface pointer.
    QCOMPARE(root->qt_metacast("CRealTimeAnalysisPlugin"), static_cast<void*>(root));
    void* face = root->qt_metacast(RealTimeAnalysisInterface_iid);
    QVERIFY(face);
    QCOMPARE(root->qt_metacast("RealTimeAnalysisInterface"), face);
    // The plug-in base interface id is answered with the same pointer as
    // RealTimeAnalysisInterface, so both casts reach one object.
    QCOMPARE(root->qt_metacast(QbvPluginInterface_iid), face);
    QCOMPARE(m_realTime->name(), QStringLiteral("RealTimeAnalysis"));
}

void TestRealTimePlugin::neighboursGetWhatTheyAskFor()
{
    QObject* settings = plugin(QStringLiteral("TestSettings"));
    // TestSettings records the toolbar actions and archive owners that the real-time plug-in
    // registered with it, in registration order.
    QCOMPARE(settings->property("toolBarActions").toStringList(),
             QStringList({"referenceValue@2", "eventThreshold@3"}));
    QCOMPARE(settings->property("archiveOwners").toStringList(), QStringList({"参考值 1 1", "事件阈值 3 3"}));

    // The report model class names the real-time plug-in registered with TestReports. QStringList
    // comparison is order-sensitive, so the registration order is checked as well.
    const QStringList models = {"CGlobalTrafficModel",     "CGlobalPacketModel",      "CIPAddrTrafficModel",
                                "CTcpTrafficModel",        "CTopAppProtocolModel",    "CTopIPAddrTrafficModel",
                                "CTopSendBroadModel",      "CTopSendMultModel",       "CTopSendRecivPktModel",
                                "CTopSendRecivResetModel", "CTopSendSynModel",        "CTopSendSynRecivSynAckModel",
                                "CDNSModel",               "CWormModel",              "CTCPPortScanModel",
                                "CDosAttackModel",         "CDosByAttackModel"};
    QCOMPARE(plugin(QStringLiteral("TestReports"))->property("modelNames").toStringList(), models);
}

// One row per reference group, giving the ids, names, default compare types and default values of
// its items in registered order.
void TestRealTimePlugin::referenceItemsRegistered_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("compares");
    QTest::addColumn<QList<double>>("values");
    QTest::newRow("globalTraffic") << "globalTraffic" << QStringList{"Total.AverByte", "Total.MaxByte"}
                                   << QStringList{"平均流量/网络带宽", "峰值流量/网络带宽"} << QList<int>{0, 0}
                                   << QList<double>{70, 70};
    QTest::newRow("ipTraffic") << "ipTraffic" << QStringList{"IP.BroadByte", "IP.MultByte", "IP.ExcepByte", "IP.UniByte"}
                               << QStringList{"广播流量/IP总流量", "组播流量/IP总流量", "异常地址流量/IP总流量",
                                              "单播流量/IP总流量"}
                               << QList<int>{0, 0, 0, 1} << QList<double>{5, 5, 1, 90};
    QTest::newRow("tcpPkt") << "tcpPkt"
                            << QStringList{"Tcp.SynPkt", "Tcp.SynAckPkt", "Tcp.ResetPkt", "Tcp.RetransPkt"}
                            << QStringList{"TCP同步包/TCP总数据包", "TCP同步确认包/TCP同步包", "TCP重置包/TCP同步包",
                                           "TCP重传包/TCP总数据包"}
                            << QList<int>{0, 1, 0, 0} << QList<double>{10, 80, 20, 2};
    QTest::newRow("totalPkt") << "totalPkt"
                              << QStringList{"Total.BroadPkt", "Total.MultPkt", "Total.ArpPkt", "Total.Less64Pkt",
                                             "Total.Less128Pkt"}
                              << QStringList{"广播包/总数据包", "组播包/总数据包", "ARP包/总数据包",
                                             "<=64B数据包/总数据包", "<=128B数据包/总数据包"}
                              << QList<int>{0, 0, 0, 0, 0} << QList<double>{10, 10, 3, 45, 60};
}

void TestRealTimePlugin::referenceItemsRegistered()
{
    QFETCH(QString, group);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, compares);
    QFETCH(QList<double>, values);
    // The items of one group are fetched by group name, and the size check comes first so the loop
    // below never indexes past either list.
    const QList<REFERENCE_VALUE_ITEM*> items = m_realTime->referenceValueInterface()->items()->value(group);
    QCOMPARE(items.size(), ids.size());
    for (int i = 0; i < items.size(); ++i) {
        const REFERENCE_VALUE_ITEM* item = items.at(i);
        QCOMPARE(item->id, ids.at(i));
        QCOMPARE(item->name, names.at(i));
        QCOMPARE(item->defaultCompareType, compares.at(i));
        QCOMPARE(item->defaultValue, values.at(i));
        // Every registered item is expected to show its compare choice.
        QCOMPARE(item->showCompare, 1);
        // group is the index of the group name in the fixed order globalTraffic, ipTraffic,
        // tcpPkt, totalPkt. For example, "tcpPkt" gives 2.
        QCOMPARE(item->group, QStringList({"globalTraffic", "ipTraffic", "tcpPkt", "totalPkt"}).indexOf(group));
    }
}

void TestRealTimePlugin::referenceFileLoadedAtInitialise()
{
    // Tcp.RetransPkt took value 7.5 and compare type 1 from the file written in initTestCase.
    // Tcp.SynPkt has no keys in that file and keeps its default of 10.
    REFERENCE_VALUE_ITEM* retransmissions = m_realTime->referenceValueInterface()->findItem(QStringLiteral("Tcp.RetransPkt"));
    QCOMPARE(retransmissions->value, 7.5);
    QCOMPARE(retransmissions->compareType, 1);
    QCOMPARE(m_realTime->referenceValueInterface()->findItem(QStringLiteral("Tcp.SynPkt"))->value, 10.0);
}

void TestRealTimePlugin::accessors()
{
    QVERIFY(m_realTime->statisticsGroupsInterface());
    // The global traffic group must already know the Total.Pkt counter before any run has started.
    QVERIFY(m_realTime->statisticsGroupsInterface()->globalTrafficGroup()->findObject("Total.Pkt"));
    QVERIFY(m_realTime->referenceValueInterface());
    QVERIFY(m_realTime->analysisControlInterface());
    QVERIFY(m_realTime->eventThresholdInterface());
    QVERIFY(m_realTime->toolBarInterface());
    QVERIFY(m_realTime->workspaceInterface());
    QVERIFY(m_realTime->analysisInterface());
    // Nothing to refresh before the reference page was first shown.
    m_realTime->reloadReferenceValueWidget();
    // Only with the namespace set up are the two veth adapters there to be listed by id in column
    // 8.
    if (rtfixture::namespaceReady()) {
        QStringList ids;
        for (QTreeWidgetItem* row : m_realTime->adapterList())
            ids << row->text(8);
        QVERIFY2(ids.contains(rtfixture::adapterId(0)) && ids.contains(rtfixture::adapterId(1)), qPrintable(ids.join(' ')));
    }
    // Only the call is exercised; its result is not checked.
    m_realTime->gatewayAddress();
}

void TestRealTimePlugin::classFactoryMakesReferencePage()
{
    // The plug-in manager makes the reference page by class name alone. The 15 spin boxes equal
    // the 2 + 4 + 4 + 5 items listed for the four groups in referenceItemsRegistered_data.
    QObject* page = QbvPluginManager::instance()->newObject("CReferenceValueWidget", nullptr);
    QVERIFY(qobject_cast<QWidget*>(page));
    QCOMPARE(page->findChildren<QSpinBox*>().size(), 15);
    // The page is made with no parent, so this slot owns it and must delete it.
    delete page;
}

void TestRealTimePlugin::homePageHasRealTimeButton()
{
    auto* button = m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"));
    QVERIFY(button);
    // The home page orders its buttons by this priority property.
    QCOMPARE(button->property("priority").toInt(), 1);
    QCOMPARE(button->defaultAction()->text(), QStringLiteral("实时分析"));
}

// The program has started and the page has not been shown: its fields hold
// nothing of the operator's. A planned run leaves the settings the
// operator saved as they are.
void TestRealTimePlugin::plannedRunKeepsTheSavedSettings()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The saved values, bandwidth 10000 and adapter pair 1, differ from the plan's 555 and pair 0,
    // so any write of the plan's values would change the file.
    const QString path = settingsFile("realTimeStartPage.ini");
    {
        QSettings saved(path, QSettings::IniFormat);
        saved.setIniCodec("UTF-8");
        saved.setValue(QStringLiteral("RealTimeStartPage/bandwidth"), 10000);
        saved.setValue(QStringLiteral("RealTimeStartPage/adapterList"), QStringList{rtfixture::adapterId(1)});
    }
    // Reads the raw bytes so the later comparison catches any rewrite of the file, even one that
    // keeps the same keys. It gives an empty array if the file cannot be opened.
    const auto content = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = content();
    // A non-empty file here is what makes the byte comparison after the run meaningful.
    QVERIFY(!before.isEmpty());
    writeSaveFilterSetting(-1);
    AnalysisStartParam plan;
    plan.bandWidth = 555;
    plan.adapters = QStringList{rtfixture::adapterId(0)};
    // Mode 1 is a planned start. The call is expected to report 1 for a run that started.
    QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1), 1);
    m_realTime->analysisControlInterface()->stopAnalysis();
    QCOMPARE(content(), before);
    // Home from the analysis pages; the page is first shown without
    // settings next.
    m_core->navigationBarInterface()->returnHomeAction()->trigger();
    // Removing the file leaves startPageShowsFastestAdapterWithoutSettings with a page that has no
    // saved settings.
    QVERIFY(QFile::remove(path));
}

void TestRealTimePlugin::startPageShowsFastestAdapterWithoutSettings()
{
    // Relies on plannedRunKeepsTheSavedSettings having removed this file just before.
    QVERIFY(!QFile::exists(settingsFile("realTimeStartPage.ini")));
    // Triggers the home page's real-time button the way a click would.
    m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"))->defaultAction()->trigger();
    QWidget* page = startPage();
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    // The analysis settings button is checked while the start page is on show.
    QVERIFY(m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("analysisSetting"))->isChecked());
    QVERIFY(m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("returnHome")));
    QCOMPARE(page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->text(), QStringLiteral("开始"));
    // The packet-saving plug-in's panel, made by class name.
    auto* savePath = page->findChild<QbvProxyWidget*>(QStringLiteral("savePathProxyWidget"));
    // TestPacketSave supplies its save-path panel as a QLabel with this object name, so finding it
    // shows the page asked for the panel by class name.
    QVERIFY(savePath->findChild<QLabel*>(QStringLiteral("CSavePathWidget")));
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters of a known speed");
    // With no settings file, the bandwidth spin box takes 10000, the value expected for the
    // fastest of the listed veth adapters.
    QCOMPARE(page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->value(), 10000);
}

// The row messages show the order of the checks. The adapter check wins over bandwidth ("no
// adapter, no bandwidth"), and bandwidth wins over the missing filter ("no bandwidth" has the save
// filter on as well).
void TestRealTimePlugin::startRefusals_data()
{
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QList<int>>("pairs");
    QTest::addColumn<int>("bandwidth");
    QTest::addColumn<int>("setFilter");
    QTest::addColumn<QString>("message");
    QTest::newRow("no adapter, no bandwidth") << false << QList<int>{} << 0 << -1 << "请选择网络适配器";
    QTest::newRow("no adapter") << false << QList<int>{} << 100 << 1 << "请选择网络适配器";
    QTest::newRow("no bandwidth") << false << QList<int>{0} << 0 << 1 << "请设置网络带宽.";
    QTest::newRow("save filter on, no filter") << false << QList<int>{0} << 100 << 1 << "请设置过滤器.";
    QTest::newRow("plan without adapters") << true << QList<int>{} << 100 << -1 << "请选择网络适配器";
    QTest::newRow("plan with a negative bandwidth") << true << QList<int>{0} << -5 << -1 << "请设置网络带宽.";
    QTest::newRow("plan, save filter on, no filter") << true << QList<int>{0} << 100 << 1 << "请设置过滤器.";
}

void TestRealTimePlugin::startRefusals()
{
    QFETCH(bool, planned);
    QFETCH(QList<int>, pairs);
    QFETCH(int, bandwidth);
    QFETCH(int, setFilter);
    QFETCH(QString, message);
    // Rows with no adapters run without root, because they are refused before any adapter is
    // needed.
    if (!pairs.isEmpty() && !rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    writeSaveFilterSetting(setFilter);
    // An empty capture filter makes save-filter-on refuse for lack of a filter.
    m_network->setFilter(QString());
    // Removing the page's settings lets the last check prove that a refused start saved nothing.
    QFile::remove(settingsFile("realTimeStartPage.ini"));
    StatisticsGroupInterface* global = m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
    // A marker value: a refused start must neither reset the tables nor start capture nor begin
    // saving, and the next checks compare all three against their values here.
    global->setValue("Total.Pkt", 5);
    const qint64 started = m_network->captureStartTime();
    const int starting = plugin(QStringLiteral("TestPacketSave"))->property("startingCount").toInt();

    rtfixture::MessageBoxAnswer seen;
    // The answer is set up before the start because the message box is modal and would otherwise
    // block the slot.
    rtfixture::answerNextMessageBox(QMessageBox::Ok, &seen);
    if (planned) {
        AnalysisStartParam plan;
        plan.bandWidth = bandwidth;
        for (int pair : pairs)
            plan.adapters << rtfixture::adapterId(pair);
        // A refused plan is told so: the scheduler neither counts nor ends it.
        QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1), 0);
    } else {
        startFromPage(bandwidth, pairs);
    }
    // A plan's refusal is told in a notice, which the start does not wait for.
    QTRY_COMPARE(seen.shown, 1);
    QCOMPARE(seen.title, QStringLiteral("提示"));
    QCOMPARE(seen.text, message);
    // The operator's own start is answered at once; a plan's comes unasked.
    QCOMPARE(seen.notice, planned);
    QCOMPARE(global->value("Total.Pkt"), 5);
    QCOMPARE(m_network->captureStartTime(), started);
    QCOMPARE(plugin(QStringLiteral("TestPacketSave"))->property("startingCount").toInt(), starting);
    QVERIFY(!QFile::exists(settingsFile("realTimeStartPage.ini")));
}

// After "请选择网络适配器" the keys go to the adapters' rows: Space ticks
// the row in hand, the arrows move to another.
void TestRealTimePlugin::adapterRefusalLeavesTheKeysToTheList()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The refusal and the focus that follows it need the start page on show.
    if (!startPage()->isVisible())
        QVERIFY(openStartPage());
    writeSaveFilterSetting(-1);
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::Ok, &seen);
    // No pairs means no ticked adapter, so the start is refused with the adapter message.
    startFromPage(100, {});
    QCOMPARE(seen.text, QStringLiteral("请选择网络适配器"));
    // QTRY, because the focus moves to the list only after the message box is answered. The
    // failure text names the widget that did get the focus.
    QTRY_VERIFY2(qobject_cast<QTreeWidget*>(QApplication::focusWidget()),
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    auto* rows = static_cast<QTreeWidget*>(QApplication::focusWidget());
    // The focused tree must be the one inside the page's adapter widget, not some other tree.
    QCOMPARE(rows->parentWidget(), startPage()->findChild<QWidget*>(QStringLiteral("qbvAdapterWidget")));
    // Space ticks the current row; the row must exist and end up checked.
    QTest::keyClick(rows, Qt::Key_Space);
    QTreeWidgetItem* first = rows->currentItem();
    QVERIFY(first);
    QCOMPARE(first->checkState(0), Qt::Checked);
    // Down, then Space, ticks a second, different row, so the keys keep working in the list after
    // the first tick.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Space);
    QVERIFY(rows->currentItem() && rows->currentItem() != first);
    QCOMPARE(rows->currentItem()->checkState(0), Qt::Checked);
    // Unticking everything leaves the page clean for the next slot.
    selectAdapters({});
}

// 0 adds the link before the page opens, 1 while the page is open, and 2 after going home once has
// saved the choice without the adapter there.
void TestRealTimePlugin::absentAdapterStaysChosen_data()
{
    QTest::addColumn<int>("comes");
    QTest::newRow("comes before the page opens") << 0;
    QTest::newRow("comes while the page is open") << 1;
    QTest::newRow("comes after the choice was saved without it") << 2;
}

// A chosen adapter that is not there when the page opens (one that comes
// later, as a VPN's or a USB adapter) keeps its place in the saved choice,
// and is ticked when it comes.
void TestRealTimePlugin::absentAdapterStaysChosen()
{
    QFETCH(int, comes);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The destructor deletes the torva-rt10 link on every exit from the slot, including a failed
    // QVERIFY that returns early, so the next data row starts without the pair.
    struct LinkGone {
        ~LinkGone() { netnsveth::deleteLink(QStringLiteral("torva-rt10")); }
    } gone;
    // Creates the veth pair; its torva-rt11 end is the adapter the choice names as late.
    auto come = [] { return netnsveth::addPair(QStringLiteral("torva-rt10"), QStringLiteral("torva-rt11")); };
    const QString late = QStringLiteral("bvnpd://torva-rt11");
    // The order matters: the ticked list is compared to this list exactly, adapter 0 first.
    const QStringList chosen{rtfixture::adapterId(0), late};
    const QString path = settingsFile("realTimeStartPage.ini");
    // Reads the adapter list as saved in the start page's settings file.
    auto saved = [&path] {
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        return file.value(QStringLiteral("RealTimeStartPage/adapterList")).toStringList();
    };
    // Lists the ids in column 8 of the adapter rows, all rows or only ticked ones. Rows for absent
    // adapters are not in adapterList.
    auto listed = [this](bool tickedOnly = false) {
        QStringList ids;
        for (QTreeWidgetItem* row : m_realTime->adapterList()) {
            if (!tickedOnly || row->checkState(0) == Qt::Checked)
                ids << row->text(8);
        }
        return ids;
    };
    // The page is opened and emptied and then left through goHome, which saves it, before the
    // settings are written. A later save by the page then cannot overwrite them.
    if (!startPage()->isVisible())
        QVERIFY(openStartPage());
    selectAdapters({});
    QVERIFY(goHome());
    {
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        // The file is cleared before the two keys are written, so nothing from earlier rows
        // remains.
        file.clear();
        file.setValue(QStringLiteral("RealTimeStartPage/bandwidth"), 100);
        file.setValue(QStringLiteral("RealTimeStartPage/adapterList"), chosen);
    }
    if (comes == 0)
        QVERIFY(come());
    QVERIFY(openStartPage());
    // Going home while the adapter is still absent saves the page; the absent id must stay in the
    // saved list.
    if (comes == 2) {
        QVERIFY(goHome());
        QCOMPARE(saved(), chosen);
        QVERIFY(openStartPage());
    }
    // Until it comes a row of the page stands for it, and it takes that row.
    QTreeWidgetItem* standing = pageRow(late);
    QVERIFY(standing);
    if (comes != 0) {
        // Column 3 marks the row as absent until the link is added.
        QCOMPARE(standing->text(3), QStringLiteral("不存在"));
        QVERIFY(come());
    }
    // Once the adapter comes, both chosen adapters are listed as ticked in the saved order; QTRY
    // allows up to 10 s for the list to see the new link.
    QTRY_COMPARE_WITH_TIMEOUT(listed(true), chosen, 10000);
    // The same row object is reused for the adapter, not replaced with a new one.
    QCOMPARE(pageRow(late), standing);
    QVERIFY(goHome());
    QCOMPARE(saved(), chosen);

    // Unticked, it leaves the choice, and stays out once gone.
    QVERIFY(openStartPage());
    // Ticking only pair 0 unticks the late adapter before its link is deleted.
    selectAdapters({0});
    QVERIFY(netnsveth::deleteLink(QStringLiteral("torva-rt10")));
    // Once deleted and unticked, the adapter must drop out of the list within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!listed().contains(late), 10000);
    QVERIFY(goHome());
    // The saved choice now holds pair 0 alone.
    QCOMPARE(saved(), QStringList{rtfixture::adapterId(0)});
    QVERIFY(openStartPage());
    selectAdapters({});
    QVERIFY(QFile::remove(path));
}

void TestRealTimePlugin::absentAdapterNamedAtStart_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("unticked");
    QTest::addColumn<QString>("message");
    // Told as the start tells of any adapter that cannot capture, in the
    // same words for a plan's start, and as no error: the run goes on.
    QTest::newRow("beside one that is there")
        << true << false << "以下网卡无法开始捕获，分析只在其余网卡上进行：\ntorva-rt2：";
    QTest::newRow("alone") << false << false << "以下所选网卡不存在，无法开始分析：\ntorva-rt2";
    // An unticked absent adapter gives no message, and the start goes ahead on the adapter that is
    // there.
    QTest::newRow("unticked by the operator") << true << true << "";
}

// A chosen adapter that is not there has a greyed row of its own that says
// so and can be unticked; "开始" names it while it is ticked: the run goes
// on with the others, or does not start without any.
void TestRealTimePlugin::absentAdapterNamedAtStart()
{
    QFETCH(bool, beside);
    QFETCH(bool, unticked);
    QFETCH(QString, message);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    const QString absent = QStringLiteral("bvnpd://torva-rt2");
    QStringList chosen{absent};
    // prepend keeps adapter 0 first, matching the order in which the page saves the choice.
    if (beside)
        chosen.prepend(rtfixture::adapterId(0));
    const QString path = settingsFile("realTimeStartPage.ini");
    selectAdapters({});
    {
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        file.clear();
        file.setValue(QStringLiteral("RealTimeStartPage/bandwidth"), 100);
        file.setValue(QStringLiteral("RealTimeStartPage/adapterList"), chosen);
    }
    writeSaveFilterSetting(-1);
    // Shown again, the page takes the saved choice.
    startPage()->hide();
    startPage()->show();
    QTreeWidgetItem* row = pageRow(absent);
    QVERIFY(row);
    QCOMPARE(row->checkState(0), Qt::Checked);
    QCOMPARE(row->text(0), QStringLiteral("torva-rt2"));
    QCOMPARE(row->text(3), QStringLiteral("不存在"));
    // The absent row's text uses the adapter widget's muted colour for the tree's palette.
    QCOMPARE(row->foreground(0).color(), QbvAdapterWidget::mutedText(row->treeWidget()->palette()));
    QVERIFY(row->flags() & Qt::ItemIsUserCheckable);
    // The absent adapter's row is on the page but not in adapterList, so selectAdapters cannot
    // tick or untick it.
    QVERIFY(!m_realTime->adapterList().contains(row));
    if (unticked)
        row->setCheckState(0, Qt::Unchecked);

    const qint64 started = m_network->captureStartTime();
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::Ok, &seen);
    startPage()->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_network->isStartingCapture(), 60000);
    // With no message expected, no modal box may be open once starting has ended.
    if (message.isEmpty()) {
        // A notice is on show by the time the start is over.
        QVERIFY(!QApplication::activeModalWidget());
    } else {
        QTRY_COMPARE(seen.shown, 1);
        QCOMPARE(seen.title, QStringLiteral("提示"));
        // Beside a present adapter, the message goes on past the expected prefix, so it must be
        // longer than the prefix.
        QVERIFY2(seen.text.startsWith(message) && (!beside || seen.text.size() > message.size()),
                 qPrintable(seen.text));
    }
    // Capture starts only when an adapter that is there was chosen as well.
    QCOMPARE(m_network->captureStartTime() != started, beside);
    if (beside) {
        // A stop time of 0 means the run is still going.
        QCOMPARE(m_network->captureStopTime(), qint64(0));
        m_realTime->analysisControlInterface()->stopAnalysis();
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        // After the stop, the saved choice keeps the absent adapter unless the operator unticked
        // it, in which case only adapter 0 remains.
        QCOMPARE(file.value(QStringLiteral("RealTimeStartPage/adapterList")).toStringList(),
                 unticked ? QStringList{rtfixture::adapterId(0)} : chosen);
    }
    // The absent row is unticked separately because selectAdapters only sees adapterList.
    if (QTreeWidgetItem* left = pageRow(absent))
        left->setCheckState(0, Qt::Unchecked);
    selectAdapters({});
    QVERIFY(QFile::remove(path));
}

// Each of the three save-filter states must let a start with an adapter and bandwidth go ahead: no
// settings, save filter off, and save filter on with a filter set.
void TestRealTimePlugin::startWithFilterSettings_data()
{
    QTest::addColumn<int>("setFilter");
    QTest::addColumn<QString>("filter");
    QTest::newRow("no save settings") << -1 << QString();
    QTest::newRow("save filter off") << 0 << QString();
    QTest::newRow("save filter on, filter set")
        << 1 << QStringLiteral("<PacketFilter version=\"820\"><Filter name=\"\" color=\"000000\" desc=\"\" type=\"1\" "
                               "enable=\"true\"><Rule type=\"size\" not=\"false\"><Data flag=\">\" size1=\"1\" "
                               "size2=\"0\"/></Rule></Filter></PacketFilter>");
}

void TestRealTimePlugin::startWithFilterSettings()
{
    QFETCH(int, setFilter);
    QFETCH(QString, filter);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    writeSaveFilterSetting(setFilter);
    m_network->setFilter(filter);
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::Ok, &seen);
    startFromPage(100, {0});
    // A short wait gives a late message box time to appear before the count of boxes is checked.
    QTest::qWait(150);
    QCOMPARE(seen.shown, 0);
    // Capture has started and not stopped.
    QVERIFY(m_network->captureStartTime() != 0 && m_network->captureStopTime() == 0);
    m_realTime->analysisControlInterface()->stopAnalysis();
    // Clearing the filter keeps it from reaching later starts.
    m_network->setFilter(QString());
}

void TestRealTimePlugin::plannedStartSavesPagesOwnValues()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The page holds values of the operator's once it was shown.
    if (!startPage()->isVisible())
        QVERIFY(openStartPage());
    writeSaveFilterSetting(-1);
    // The page holds pair 1 and 777, while the plan carries pair 0 and 555, so each value can be
    // traced to where it came from.
    selectAdapters({1});
    startPage()->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(777);
    AnalysisStartParam plan;
    plan.bandWidth = 555;
    plan.adapters = QStringList{rtfixture::adapterId(0)};
    QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1), 1);
    // Capture runs with the plan's bandwidth, not the page's.
    QCOMPARE(m_network->bandwidth(), 555);
    m_realTime->analysisControlInterface()->stopAnalysis();

    QSettings file(settingsFile("realTimeStartPage.ini"), QSettings::IniFormat);
    file.setIniCodec("UTF-8");
    // The settings file holds only the page's group, and under it the page's values, not the
    // plan's.
    QCOMPARE(file.childGroups(), QStringList({"RealTimeStartPage"}));
    QCOMPARE(file.value(QStringLiteral("RealTimeStartPage/bandwidth")).toInt(), 777);
    QCOMPARE(file.value(QStringLiteral("RealTimeStartPage/adapterList")).toStringList(),
             QStringList({rtfixture::adapterId(1)}));

    // Shown again, the page takes the saved values, the Chinese adapter
    // name included.
    selectAdapters({});
    startPage()->hide();
    startPage()->show();
    QCOMPARE(startPage()->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->value(), 777);
    int checked = 0;
    for (QTreeWidgetItem* row : m_realTime->adapterList()) {
        if (row->checkState(0) == Qt::Checked) {
            ++checked;
            QCOMPARE(row->text(8), rtfixture::adapterId(1));
        }
    }
    QCOMPARE(checked, 1);
}

void TestRealTimePlugin::startWhileRunningStopsFirst()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The run on pair 0 gives the global counters, which this slot checks are reset by the second
    // start.
    StatisticsGroupInterface* global = startOnPair(0);
    QObject* save = plugin(QStringLiteral("TestPacketSave"));
    const qint64 firstStart = m_network->captureStartTime();
    const QList<QByteArray> frames =
        copies(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.1.0.1"), ip("10.1.0.2"), tcp(40000, 80, kSyn))), 60), 20);
    QVERIFY(rtfixture::sendFrames(0, frames));
    QTRY_COMPARE(global->value("Total.Pkt"), 20);

    const int stops = save->property("stopSaveCount").toInt();
    // The 20 ms wait lets the second start's time be strictly later than the first.
    QTest::qWait(20);
    // A page start while running must first stop the running capture and its saving.
    startFromPage(100, {1});
    // The running capture ended (saving too) before the tables were reset,
    // and the new one runs on the new adapter.
    QCOMPARE(save->property("stopSaveCount").toInt(), stops + 1);
    QVERIFY(m_network->captureStartTime() > firstStart);
    QVERIFY(m_network->captureStopTime() == 0);
    QCOMPARE(global->value("Total.Pkt"), 0);
    // Frames on pair 0 must no longer count, so after 5 frames on pair 1 the total is 5 and not
    // 25. The wait after it catches any late pair 0 frames.
    QVERIFY(rtfixture::sendFrames(0, frames));
    QVERIFY(rtfixture::sendFrames(1, frames.mid(0, 5)));
    QTRY_COMPARE(global->value("Total.Pkt"), 5);
    QTest::qWait(300);
    QCOMPARE(global->value("Total.Pkt"), 5);
    m_realTime->analysisControlInterface()->stopAnalysis();

    // One roll timer, however many starts.
    int rollTimers = 0;
    for (QTimer* timer : startPage()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        rollTimers += timer->interval() == 1000 ? 1 : 0;
    QCOMPARE(rollTimers, 1);
}

// Capture ended with its only adapter while its packets were being saved:
// the next start ends that save run before its own begins.
void TestRealTimePlugin::startAfterTheLastAdapterWentEndsItsSavingFirst()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // The pair's torva-rt9 end is the only adapter captured. Deleting the torva-rt8 end removes
    // both ends, which ends capture.
    QVERIFY(netnsveth::addPair(QStringLiteral("torva-rt8"), QStringLiteral("torva-rt9")));
    writeSaveFilterSetting(-1);
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = QStringList{QStringLiteral("bvnpd://torva-rt9")};
    // Mode 0 is the start as from the page; it must report 1 for a run that started.
    QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &param, 0), 1);
    // The capture runs for 300 ms before its adapter is taken away.
    QTest::qWait(300);
    QVERIFY(netnsveth::deleteLink(QStringLiteral("torva-rt8")));
    // Losing the last adapter sets a stop time, within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_network->captureStopTime() != 0, 10000);
    // Any message box the loss brought up is closed so it cannot block the next start.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            box->close();
    }

    QObject* save = plugin(QStringLiteral("TestPacketSave"));
    const int stops = save->property("stopSaveCount").toInt();
    const qint64 ended = m_network->captureStopTime();
    startFromPage(100, {0});
    // The next start ends the saving left over from the ended capture, so stopSaveCount rises by
    // one.
    QCOMPARE(save->property("stopSaveCount").toInt(), stops + 1);
    // >= rather than >, because the new start may fall in the same millisecond as the stop.
    QVERIFY(m_network->captureStartTime() >= ended);
    QCOMPARE(m_network->captureStopTime(), qint64(0));
    m_realTime->analysisControlInterface()->stopAnalysis();
}

void TestRealTimePlugin::newAnalysisSettlesAnUnsavedReport_data()
{
    // mode 0 starts as from the page and mode 1 as a plan. asked is how many times the reports are
    // expected to be asked to settle, and starts whether the run should start.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("starts");
    QTest::newRow("from the page, the operator stays with the report") << 0 << true << 1 << false;
    QTest::newRow("from the page, the report saved or dropped") << 0 << false << 1 << true;
    QTest::newRow("by a plan, with nobody to ask") << 1 << true << 0 << true;
}

// The operator's new analysis would drop a report on show that was never
// saved: the reports are asked to settle it first, and a report the
// operator stays with keeps the analysis from starting.
void TestRealTimePlugin::newAnalysisSettlesAnUnsavedReport()
{
    QFETCH(int, mode);
    QFETCH(bool, stays);
    QFETCH(int, asked);
    QFETCH(bool, starts);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    writeSaveFilterSetting(-1);
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    // Stopping first means this start never takes the start-while-running path.
    control->stopAnalysis();
    QObject* reports = plugin(QStringLiteral("TestReports"));
    const int before = reports->property("settleCount").toInt();
    // Makes the reports' answer to a settle request "stay with the report".
    reports->setProperty("staysWithUnsaved", stays);
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = QStringList{rtfixture::adapterId(0)};
    const int started = startAnalysisAndWait(control, &param, mode);
    // The property is reset before any check can fail, so a failure does not leave later starts
    // blocked.
    reports->setProperty("staysWithUnsaved", false);
    // The difference in settleCount is the number of times the reports were asked during this
    // start. For example, 1 for a page start and 0 for a plan.
    QCOMPARE(reports->property("settleCount").toInt() - before, asked);
    QCOMPARE(started == 1, starts);
    QCOMPARE(m_network->captureStopTime() == 0, starts);
    // runDue follows whether the run started, and stopAnalysis clears it.
    QCOMPARE(control->runDue(), starts);
    control->stopAnalysis();
    QVERIFY(!control->runDue());
}

void TestRealTimePlugin::stopEndsCaptureAndSavingAndRatesFall()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    StatisticsGroupInterface* global = startOnPair(0);
    QObject* save = plugin(QStringLiteral("TestPacketSave"));
    // A second is shown once it has ended and settled, at the roll after;
    // a roll late by more than the settle shows the next second instead, so
    // traffic goes on over several seconds until one of them is shown.
    const QList<QByteArray> frames =
        copies(padTo(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.1.0.1"), ip("10.1.0.2"), udp(40000, 9999))), 100),
               10);
    int sent = 0;
    QElapsedTimer sending;
    sending.start();
    while (global->value("Total.PPS") == 0 && sending.elapsed() < 60000) {
        QVERIFY(rtfixture::sendFrames(0, frames));
        sent += frames.size();
        QTest::qWait(100);
    }
    QVERIFY(global->value("Total.PPS") > 0);
    // QTRY, because frames sent in the last batch may still be on their way into the counters.
    QTRY_COMPARE(global->value("Total.Pkt"), sent);

    const int stops = save->property("stopSaveCount").toInt();
    m_realTime->analysisControlInterface()->stopAnalysis();
    QVERIFY(m_network->captureStopTime() != 0);
    // One stop ends both capture and saving.
    QCOMPARE(save->property("stopSaveCount").toInt(), stops + 1);
    // After the stop, the rates fall to 0 within 30 s, and they are still 0 after a further 1.2 s,
    // more than one 1000 ms roll.
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Total.PPS"), 0, 30000);
    QCOMPARE(global->value("Total.BPS"), 0);
    QTest::qWait(1200);
    QCOMPARE(global->value("Total.PPS"), 0);
    // The total is kept after the stop; only the rates drop.
    QCOMPARE(global->value("Total.Pkt"), sent);
}

QToolButton* TestRealTimePlugin::toolButton(const char* name)
{
    return m_core->mainWindow()->findChild<QToolButton*>(QString::fromLatin1(name));
}

// Unlike adapterList, this walks the adapter tree's own top-level rows, so it also finds rows
// standing for absent adapters. The first row whose column 8 matches is returned.
QTreeWidgetItem* TestRealTimePlugin::pageRow(const QString& adapterId)
{
    auto* tree = startPage()->findChild<QWidget*>(QStringLiteral("qbvAdapterWidget"))->findChild<QTreeWidget*>();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(8) == adapterId)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// Several returnHome buttons may exist; only the visible one is clicked. The result is false when
// none is visible or the page is still shown after the hang guard time.
bool TestRealTimePlugin::goHome()
{
    // The page's own "返回首页", which saves what the page holds.
    const QList<QToolButton*> buttons = m_core->mainWindow()->findChildren<QToolButton*>(QStringLiteral("returnHome"));
    const auto shown = std::find_if(buttons.begin(), buttons.end(), [](QToolButton* each) { return each->isVisible(); });
    if (shown == buttons.end())
        return false;
    (*shown)->click();
    // The page counts as left once it is no longer visible, since the page leaves the main window
    // when going home.
    return QTest::qWaitFor([this] { return !startPage()->isVisible(); }, torvatest::kQtryHangGuardMs);
}

bool TestRealTimePlugin::openStartPage()
{
    // Triggering the home page's button action opens the start page the same way a click would.
    toolButton("realTimeAnalysis")->defaultAction()->trigger();
    return QTest::qWaitFor([this] { return startPage()->isVisible(); }, torvatest::kQtryHangGuardMs);
}

void TestRealTimePlugin::analysisPagesOpenOnTraffic()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    startOnPair(0);
    QWidget* work = m_core->mainWindow()->findChild<QWidget*>(QStringLiteral("realTimeWorkWidget"));
    QVERIFY(work);
    QTRY_VERIFY(work->isVisible());
    // Every page and command button of a run is expected by object name.
    for (const char* name : {"trafficAnalysis", "topAnalysis", "diagnosis", "securityAnalysis", "restartAnalysis",
                             "closeAnalysis"})
        QVERIFY2(toolButton(name), name);
    QVERIFY(toolButton("trafficAnalysis")->isChecked());
    QVERIFY(!toolButton("restartAnalysis")->isHidden());
    // The page is first looked for by object name, then by class through inherits(). In that
    // fallback, the last matching child found is the one kept.
    QWidget* traffic = work->findChild<QWidget*>(QStringLiteral("CTrafficAnalysisWidget"), Qt::FindChildrenRecursively);
    if (!traffic) {
        for (QWidget* child : work->findChildren<QWidget*>()) {
            if (child->inherits("CTrafficAnalysisWidget"))
                traffic = child;
        }
    }
    QVERIFY(traffic);
    QVERIFY(traffic->isVisible());
    QStringList titles;
    for (QLabel* title : traffic->findChildren<QLabel*>(QStringLiteral("tableTitle")))
        titles << title->text();
    // The four table titles in the page's child order.
    QCOMPARE(titles, QStringList({"总体流量分析", "IP流量分析", "TCP数据流分析", "数据包分析"}));

    // 30 SYN frames of one TCP conversation on pair 0.
    QVERIFY(rtfixture::sendFrames(
        0, copies(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.1.0.1"), ip("10.1.0.2"), tcp(40000, 80, kSyn))), 60),
                  30)));
    // The summaries and the title line follow within the page's refresh.
    QTRY_COMPARE_WITH_TIMEOUT(traffic->findChildren<QLabel*>(QStringLiteral("tableSummary")).last()->text(),
                              QStringLiteral("总数据包：30"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!work->findChild<QLabel*>(QStringLiteral("startTimeLabel"))->text().isEmpty(), 30000);
}

void TestRealTimePlugin::topPageShowsItsEightTables()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // runThatCountedSyns returns null if the pages did not show or the 30 SYNs were not all
    // counted.
    QVERIFY(runThatCountedSyns(30));
    QVERIFY(toolButton("topAnalysis"));
    toolButton("topAnalysis")->defaultAction()->trigger();
    QWidget* top = m_core->mainWindow()->findChild<QWidget*>(QStringLiteral("topAnalysisWidget"));
    QVERIFY(top);
    QTRY_VERIFY(top->isVisible());
    QStringList tabs;
    QList<QbvTabButton*> buttons = top->findChildren<QbvTabButton*>();
    // The tiles are sorted by their y position so the names are checked in on-screen order, top to
    // bottom, and not in child order.
    std::sort(buttons.begin(), buttons.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    for (QbvTabButton* button : buttons)
        tabs << button->objectName();
    QCOMPARE(tabs, QStringList({"topAppProtocol", "topIPAddrTraffic", "topSendBroad", "topSendMultModel",
                                "topSendRecivPkt", "topSendRecivReset", "topSendSyn", "topSendSynRecivSynAck"}));
    // Each tile is 42 pixels high, as the first one shows.
    QCOMPARE(buttons.first()->height(), 42);
    auto* chart = top->findChild<QbvPieCharts*>();
    QVERIFY(chart);
    QTRY_VERIFY(chart->isVisible());
    // The protocol table is shown first, and its chart gets rows within 30 s.
    QCOMPARE(top->findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), QStringLiteral("Top 10 协议"));
    QTRY_VERIFY_WITH_TIMEOUT(chart->model() && chart->model()->rowCount() > 0, 30000);

    buttons.at(1)->defaultAction()->trigger();
    QCOMPARE(top->findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), QStringLiteral("Top 10 主机"));
    QTRY_COMPARE_WITH_TIMEOUT(chart->model()->rowCount(), 2, 30000);
}

void TestRealTimePlugin::restartAsksAndStartsAgain_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TestRealTimePlugin::restartAsksAndStartsAgain()
{
    QFETCH(bool, yes);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // Figures that a restart clears and a refusal keeps.
    StatisticsGroupInterface* global = runThatCountedSyns(10);
    QVERIFY(global);
    const qint64 started = m_network->captureStartTime();
    const qint64 packets = global->value("Total.Pkt");
    // The 20 ms wait lets a restart's start time be strictly later than the first.
    QTest::qWait(20);
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(yes ? QMessageBox::Yes : QMessageBox::No, &seen);
    toolButton("restartAnalysis")->defaultAction()->trigger();
    // The restart's start returns while the adapters open, so the slot waits until starting has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!m_network->isStartingCapture(), 60000);
    QCOMPARE(seen.shown, 1);
    QCOMPARE(seen.title, QStringLiteral("确认"));
    QCOMPARE(seen.text, QStringLiteral("重新开始分析会清空之前所有的数据，确认重新分析？"));
    // Answered No, the run keeps its start time and its counts.
    if (!yes) {
        QCOMPARE(m_network->captureStartTime(), started);
        QCOMPARE(global->value("Total.Pkt"), packets);
        return;
    }
    QVERIFY(m_network->captureStartTime() > started);
    QVERIFY(m_network->captureStopTime() == 0);
    QCOMPARE(global->value("Total.Pkt"), 0);
    // The restart keeps the bandwidth of the run before it, the 100 set by startOnPair.
    QCOMPARE(m_network->bandwidth(), 100);
}

void TestRealTimePlugin::commandsAskAtEveryClick_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    // Yes on restart is expected to restart every time; No on close is expected to leave the run
    // going every time.
    QTest::newRow("restart, yes each time") << "restartAnalysis" << int(QMessageBox::Yes)
                                            << "重新开始分析会清空之前所有的数据，确认重新分析？";
    QTest::newRow("close, no each time") << "closeAnalysis" << int(QMessageBox::No)
                                         << "结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？";
}

// Clicked as the operator clicks: every click asks, and a yes restarts; the
// page's own button stays the checked one.
void TestRealTimePlugin::commandsAskAtEveryClick()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(QString, question);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    startOnPair(0);
    QVERIFY2(runPagesShown(), "the run's pages did not show");
    QToolButton* command = toolButton(button.toLatin1().constData());
    QVERIFY2(command, qPrintable(button));
    // Traffic is made the checked page button first, so the later checks can see that the command
    // did not take the checked state.
    QTest::mouseClick(toolButton("trafficAnalysis"), Qt::LeftButton);
    // Each click is expected to read as "1 <title> <question> <state>": one box shown, the confirm
    // title, the question, and "restarted" for a Yes or "running" for a No.
    const QString expected =
        QStringLiteral("1 确认 %1 %2").arg(question, QLatin1String(answer == QMessageBox::Yes ? "restarted" : "running"));
    rtfixture::MessageBoxAnswer seen[3];
    QStringList clicks;
    for (rtfixture::MessageBoxAnswer& asked : seen) {
        const qint64 started = m_network->captureStartTime();
        rtfixture::answerNextMessageBox(QMessageBox::StandardButton(answer), &asked);
        // The mouse's way: click() would pass by a checked button's block.
        QTest::mouseClick(command, Qt::LeftButton);
        // A restart's start returns while the adapters open.
        QTRY_VERIFY_WITH_TIMEOUT(!m_network->isStartingCapture(), 60000);
        // Classifies the capture after the click: a stop time means stopped, a later start time
        // means restarted, and otherwise it is still running.
        const char* capture = m_network->captureStopTime() != 0           ? "stopped"
                              : m_network->captureStartTime() > started ? "restarted"
                                                                        : "running";
        clicks << QStringLiteral("%1 %2 %3 %4").arg(asked.shown).arg(asked.title, asked.text, QLatin1String(capture));
    }
    // An answerer that found no box looks for one for two seconds more.
    if (clicks.count(expected) < 3)
        QTest::qWait(2100);
    QCOMPARE(clicks, QStringList({expected, expected, expected}));
    // The command button stays unchecked and the traffic button stays the checked one.
    QVERIFY(!command->isChecked());
    QVERIFY(toolButton("trafficAnalysis")->isChecked());
}

void TestRealTimePlugin::plannedAnalysisHasNoRestart()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    AnalysisStartParam plan;
    plan.bandWidth = 100;
    plan.adapters = QStringList{rtfixture::adapterId(0)};
    // A planned start hides the restart command.
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1);
    QVERIFY(toolButton("restartAnalysis")->isHidden());
    // A later start from the page brings the restart command back.
    startOnPair(0);
    QVERIFY(!toolButton("restartAnalysis")->isHidden());
}

// The keyboard's way through the run page as the installation's style
// sheet draws it: Tab from a table goes on to every command of the window,
// every stop on the way (on the traffic page and the Top page) shows it has
// the focus, and Space or Return presses each command.
void TestRealTimePlugin::keysAloneReachAndPressEveryCommand()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    startOnPair(0);
    QVERIFY2(runPagesShown(), "the run's pages did not show");
    for (const char* name : {"trafficAnalysis", "topAnalysis", "restartAnalysis", "closeAnalysis"})
        QVERIFY2(toolButton(name), name);
    // The style sheet path comes from the TORVA_STYLE_SHEET build definition. It is applied to the
    // whole application so focus marks are drawn as the installation draws them.
    QFile sheet(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The guard clears the style sheet on every exit, a failed check included.
    auto restoreSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QWidget* window = m_core->mainWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTableView* table = trafficPage()->findChild<QTableView*>();
    QVERIFY(table);
    // The slot starts from the traffic page's first table with the focus on it.
    table->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(table->hasFocus());

    // Once round the window, back to the table; every stop on the way
    // draws itself otherwise while it has the focus: the page around the
    // tables is none.
    QStringList unmarked;
    // Tabs once round the window, returning the names of the stops it reached. Stops that look the
    // same with and without focus go into unmarked.
    const QStringList reached = torvatest::tabStopsRound(window->windowHandle(), &unmarked);
    QVERIFY2(QApplication::focusWidget() == table, qPrintable(reached.join(QLatin1Char(' '))));
    QCOMPARE(unmarked.join(QLatin1Char(' ')), QString());
    // The pages' buttons are one choice, as a tab bar's: Tab stops at the
    // page shown, the arrows go on to the others; the commands come after
    // them, as the bar reads.
    QCOMPARE(reached.join(QLatin1Char(' ')),
             QStringLiteral("QbvTableView QbvTableView QbvTableView toolButtonContext toolButtonMin "
                            "toolButtonClose trafficAnalysis restartAnalysis closeAnalysis"));

    // Pressed by keys, each asks as a click does.
    const auto tabTo = [window](const char* name) {
        for (int press = 0; press < 200; ++press) {
            if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String(name))
                return true;
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        }
        return false;
    };
    QStringList asked;
    // Close by Space, close by Return, then restart by Space, each answered No, so capture must
    // still be running afterwards.
    for (const auto& [command, key] : {std::pair<const char*, Qt::Key>{"closeAnalysis", Qt::Key_Space},
                                       {"closeAnalysis", Qt::Key_Return},
                                       {"restartAnalysis", Qt::Key_Space}}) {
        QVERIFY2(tabTo(command), command);
        rtfixture::MessageBoxAnswer seen;
        rtfixture::answerNextMessageBox(QMessageBox::No, &seen);
        QTest::keyClick(window->windowHandle(), key);
        QTRY_COMPARE(seen.shown, 1);
        asked << seen.text;
        // The window manager's part, which the question leaves to it.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }
    QCOMPARE(asked, (QStringList{"结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？",
                                 "结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？",
                                 "重新开始分析会清空之前所有的数据，确认重新分析？"}));
    QVERIFY(m_network->captureStopTime() == 0);

    // The Top page by keys, and its second table by the tile beside it.
    QVERIFY(tabTo("trafficAnalysis"));
    // Right from trafficAnalysis moves the focus to topAnalysis and brings up the Top page.
    QTest::keyClick(window->windowHandle(), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), toolButton("topAnalysis"));
    QWidget* top = window->findChild<QWidget*>(QStringLiteral("topAnalysisWidget"));
    QTRY_VERIFY(top && top->isVisible());
    // Round the Top page: every stop shows itself, also the table while
    // it is empty; the column of tiles and the chart are none.
    unmarked.clear();
    // The round on the Top page starts and ends at topAnalysis. The table and the eight tiles are
    // stops; the chart is not.
    const QStringList topStops = torvatest::tabStopsRound(window->windowHandle(), &unmarked);
    QVERIFY2(QApplication::focusWidget() == toolButton("topAnalysis"), qPrintable(topStops.join(QLatin1Char(' '))));
    QCOMPARE(unmarked.join(QLatin1Char(' ')), QString());
    QCOMPARE(topStops.join(QLatin1Char(' ')),
             QStringLiteral("restartAnalysis closeAnalysis QbvTableView topAppProtocol topIPAddrTraffic topSendBroad "
                            "topSendMultModel topSendRecivPkt topSendRecivReset topSendSyn topSendSynRecivSynAck "
                            "toolButtonContext toolButtonMin toolButtonClose"));
    QVERIFY(tabTo("topIPAddrTraffic"));
    // Return on the hosts tile switches the table, as a click would.
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    QCOMPARE(top->findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), QStringLiteral("Top 10 主机"));
    // Going back to the traffic page leaves later slots starting there.
    toolButton("trafficAnalysis")->defaultAction()->trigger();
}

void TestRealTimePlugin::closeAsksAndShowsTheReport()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    startOnPair(0);
    QVERIFY2(runPagesShown(), "the run's pages did not show");
    QObject* reports = plugin(QStringLiteral("TestReports"));
    rtfixture::MessageBoxAnswer seen;
    // Kept to show that No adds no report and Yes adds exactly one.
    const QList<int> reported = reports->property("reportKinds").value<QList<int>>();
    rtfixture::answerNextMessageBox(QMessageBox::No, &seen);
    // Answered No, capture goes on and no report is made.
    toolButton("closeAnalysis")->defaultAction()->trigger();
    QCOMPARE(seen.title, QStringLiteral("确认"));
    QCOMPARE(seen.text, QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？"));
    QVERIFY(m_network->captureStopTime() == 0);
    QCOMPARE(reports->property("reportKinds").value<QList<int>>(), reported);

    rtfixture::answerNextMessageBox(QMessageBox::Yes, &seen);
    toolButton("closeAnalysis")->defaultAction()->trigger();
    QVERIFY(m_network->captureStopTime() != 0);
    // Yes stops capture and adds a report of kind 0.
    QCOMPARE(reports->property("reportKinds").value<QList<int>>(), reported + QList<int>{0});
}

bool TestRealTimePlugin::runPagesShown()
{
    // Polls until the close command and the traffic page are both visible, looking both up afresh
    // each time, within the hang guard time.
    return QTest::qWaitFor([this] {
        QToolButton* close = toolButton("closeAnalysis");
        return close && close->isVisible() && trafficPage() && trafficPage()->isVisible();
    }, torvatest::kQtryHangGuardMs);
}

StatisticsGroupInterface* TestRealTimePlugin::runThatCountedSyns(int count)
{
    StatisticsGroupInterface* global = startOnPair(0);
    const QList<QByteArray> syns =
        copies(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.1.0.1"), ip("10.1.0.2"), tcp(40000, 80, kSyn))), 60),
               count);
    // Returns null on the first failure, checked in order: pages not shown, frames not sent, or
    // the total not reaching count within the guard time.
    if (!runPagesShown() || !rtfixture::sendFrames(0, syns) ||
        !QTest::qWaitFor([global, count] { return global->value("Total.Pkt") == count; }, torvatest::kQtryHangGuardMs))
        return nullptr;
    return global;
}

QWidget* TestRealTimePlugin::trafficPage()
{
    // Returns the first widget in the main window that inherits the traffic page class, or null.
    for (QWidget* widget : m_core->mainWindow()->findChildren<QWidget*>()) {
        if (widget->inherits("CTrafficAnalysisWidget"))
            return widget;
    }
    return nullptr;
}

void TestRealTimePlugin::newRunOnShownPagesShowsNothingOfTheLast_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("a plan starts") << "plan";
    QTest::newRow("the start page after the close") << "page";
    QTest::newRow("restart") << "restart";
}

// A run starts while the analysis pages stay on show: the title line and
// the traffic page show the new run at once, nothing of the one before.
void TestRealTimePlugin::newRunOnShownPagesShowsNothingOfTheLast()
{
    QFETCH(QString, start);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    startOnPair(0);
    QWidget* page = trafficPage();
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    QVERIFY(rtfixture::sendFrames(
        0, copies(padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.1.0.1"), ip("10.1.0.2"), tcp(40000, 80, kSyn))), 60),
                  30)));
    // The last summary label is the packet total.
    QLabel* packets = page->findChildren<QLabel*>(QStringLiteral("tableSummary")).last();
    QTRY_COMPARE_WITH_TIMEOUT(packets->text(), QStringLiteral("总数据包：30"), 30000);
    QLabel* started = m_core->mainWindow()->findChild<QLabel*>(QStringLiteral("startTimeLabel"));
    QVERIFY(started);
    const qint64 lastStart = m_network->captureStartTime();
    // The new run starts in a later second than the last one.
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() / 1000 > lastStart / 1000);

    if (start == QLatin1String("plan")) {
        AnalysisStartParam plan;
        plan.bandWidth = 100;
        plan.adapters = QStringList{rtfixture::adapterId(0)};
        QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1), 1);
    } else if (start == QLatin1String("page")) {
        rtfixture::MessageBoxAnswer seen;
        rtfixture::answerNextMessageBox(QMessageBox::Yes, &seen);
        toolButton("closeAnalysis")->defaultAction()->trigger();
        QVERIFY(m_network->captureStopTime() != 0);
        // After the close, the start comes from the page again.
        startOnPair(0);
    } else {
        rtfixture::MessageBoxAnswer seen;
        rtfixture::answerNextMessageBox(QMessageBox::Yes, &seen);
        toolButton("restartAnalysis")->defaultAction()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!m_network->isStartingCapture(), 60000);
        QCOMPARE(seen.shown, 1);
    }
    QVERIFY(m_network->captureStartTime() > lastStart);
    QVERIFY(page->isVisible());
    // Checked at once, without QTRY: the pages must show the new run's zero as soon as it has
    // started.
    QCOMPARE(packets->text(), QStringLiteral("总数据包：0"));
    QCOMPARE(started->text(),
             QStringLiteral("开始分析时间：") + QbvFormat::formatDateTime(m_network->captureStartTime()));
}

void TestRealTimePlugin::stopActionCanBeTakenOver()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // A planned run: its plan takes the close action over once it started.
    startOnPair(0);
    QVERIFY2(runPagesShown(), "the run's pages did not show");
    // Given back as a plan gives it back, whatever the function found.
    auto giveBack = qScopeGuard([this] { m_realTime->analysisControlInterface()->connectStopAction(nullptr, nullptr); });
    QAction first;
    QAction second;
    QSignalSpy firstCalled(&first, &QAction::triggered);
    QSignalSpy secondCalled(&second, &QAction::triggered);
    // The second connection replaces the first; first is never triggered in what follows.
    m_realTime->analysisControlInterface()->connectStopAction(&first, SLOT(trigger()));
    m_realTime->analysisControlInterface()->connectStopAction(&second, SLOT(trigger()));
    QObject* reports = plugin(QStringLiteral("TestReports"));
    const QList<int> reported = reports->property("reportKinds").value<QList<int>>();
    // A planned run asks as any before it ends: "否" leaves it running.
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::No, &seen);
    // Answered No, the taken-over action is not called.
    toolButton("closeAnalysis")->defaultAction()->trigger();
    QCOMPARE(seen.shown, 1);
    QCOMPARE(seen.title, QStringLiteral("确认"));
    QCOMPARE(seen.text, QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？"));
    QCOMPARE(secondCalled.count(), 0);

    rtfixture::answerNextMessageBox(QMessageBox::Yes, &seen);
    // Answered Yes, only the last connected action is called, once.
    toolButton("closeAnalysis")->defaultAction()->trigger();
    QCOMPARE(seen.shown, 2);
    QCOMPARE(firstCalled.count(), 0);
    QCOMPARE(secondCalled.count(), 1);
    // The pages' own closing is no longer there.
    QCOMPARE(reports->property("reportKinds").value<QList<int>>(), reported);
    QVERIFY(m_network->captureStopTime() == 0);
    // The run is stopped here because the taken-over action did not stop it.
    m_realTime->analysisControlInterface()->stopAnalysis();
}

void TestRealTimePlugin::stopActionComesBack_data()
{
    QTest::addColumn<bool>("byStart");
    QTest::newRow("given back") << false;
    QTest::newRow("an analysis started from the page") << true;
}

// Taken over for a planned run only: given back, or once the operator
// starts an analysis, the close action asks again.
void TestRealTimePlugin::stopActionComesBack()
{
    QFETCH(bool, byStart);
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    // Given back: a run starts, the action is taken, then handed back. By a start: the action is
    // taken first, then a page start drops the takeover.
    if (!byStart)
        startOnPair(0);
    QAction taker;
    QSignalSpy taken(&taker, &QAction::triggered);
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    control->connectStopAction(&taker, SLOT(trigger()));
    if (byStart)
        startOnPair(0);
    else
        control->connectStopAction(nullptr, nullptr);
    QVERIFY2(runPagesShown(), "the run's pages did not show");
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::No, &seen);
    toolButton("closeAnalysis")->defaultAction()->trigger();
    QCOMPARE(seen.shown, 1);
    QCOMPARE(seen.text, QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？"));
    // The close asks again and the taking action is never triggered.
    QCOMPARE(taken.count(), 0);
}

void TestRealTimePlugin::referencePageIsKeptAndRefreshed()
{
    QObject* settings = plugin(QStringLiteral("TestSettings"));
    // Calls triggerAction on TestSettings by name, as its toolbar would.
    QMetaObject::invokeMethod(settings, "triggerAction", Q_ARG(QString, QStringLiteral("referenceValue")));
    auto* work = m_core->mainWindow()->findChild<QbvProxyWidget*>(QStringLiteral("qbvProxyWidget"));
    QWidget* first = nullptr;
    // Looks for the reference page among the proxy widget's direct children; the last match found
    // is the one kept.
    for (QWidget* child : work->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->inherits("CReferenceValueWidget"))
            first = child;
    }
    QVERIFY(first);
    QTRY_VERIFY(first->isVisible());
    QMetaObject::invokeMethod(settings, "triggerAction", Q_ARG(QString, QStringLiteral("referenceValue")));
    // A second trigger reuses the page instead of adding another.
    QCOMPARE(work->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).count(first), 1);

    REFERENCE_VALUE_ITEM* arp = m_realTime->referenceValueInterface()->findItem(QStringLiteral("Total.ArpPkt"));
    // The ARP item's value changes from its default of 3 to 42. After the reload, a spin box on
    // the page shows 42.
    arp->value = 42;
    m_realTime->reloadReferenceValueWidget();
    QVERIFY(showsValue(first, 42));
}

void TestRealTimePlugin::importRefreshesOpenReferencePage()
{
    QObject* settings = plugin(QStringLiteral("TestSettings"));
    QMetaObject::invokeMethod(settings, "triggerAction", Q_ARG(QString, QStringLiteral("referenceValue")));
    auto* work = m_core->mainWindow()->findChild<QbvProxyWidget*>(QStringLiteral("qbvProxyWidget"));
    QVERIFY(work);
    const auto pageShown = [work] {
        const QList<QWidget*> pages = work->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        return std::any_of(pages.begin(), pages.end(), [](QWidget* page) {
            return page->inherits("CReferenceValueWidget") && page->isVisible();
        });
    };
    QTRY_VERIFY(pageShown());
    ReferenceValueInterface* references = m_realTime->referenceValueInterface();
    // Sets 37, exports it, changes the value to 5, then imports: the value and the open page must
    // both go back to 37.
    references->findItem(QStringLiteral("IP.MultByte"))->value = 37;
    const QString folder = m_plugins.filePath(QStringLiteral("export/systemSettingConfig/"));
    QVERIFY(QDir().mkpath(folder));
    QMetaObject::invokeMethod(settings, "exportAll", Q_ARG(QString, folder));
    references->findItem(QStringLiteral("IP.MultByte"))->value = 5;
    QMetaObject::invokeMethod(settings, "importAll", Q_ARG(QString, m_plugins.filePath(QStringLiteral("export/systemSettingConfig"))));
    QCOMPARE(references->findItem(QStringLiteral("IP.MultByte"))->value, 37.0);
    QVERIFY(showsValue(work, 37));

    // Save-all of the settings page writes the registry's file.
    references->save();
    QSettings file(settingsFile("referenceValue.ini"), QSettings::IniFormat);
    // The key is ipTraffic/2/value because IP.MultByte is the second ipTraffic item (index 1) and
    // QSettings array keys start at 1.
    QCOMPARE(file.value(QStringLiteral("ipTraffic/2/value")).toDouble(), 37.0);
}

void TestRealTimePlugin::thresholdActionOpensPageByName()
{
    QMetaObject::invokeMethod(plugin(QStringLiteral("TestSettings")), "triggerAction",
                              Q_ARG(QString, QStringLiteral("eventThreshold")));
    auto* work = m_core->mainWindow()->findChild<QbvProxyWidget*>(QStringLiteral("qbvProxyWidget"));
    // The proxy shows the event threshold page by its class name.
    QCOMPARE(work->sourceWidgetName(), QStringLiteral("CEventThresholdWidget"));
}

int main(int argc, char** argv)
{
    // Hands the test class and the command line to rtfixture::run, whose result becomes the exit
    // code.
    return rtfixture::run<TestRealTimePlugin>(argc, argv);
}

#include "test_plugin.moc"
