// The real-time analysis plug-in with only the plug-ins it cannot do
// without: it says in the log what is missing and works all the same, and,
// with root, captures on a veth pair of its own network namespace through
// the core plug-in, its counters matching what was sent.
#include "plugin_fixture.h"
#include "realtime_frames.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "SettingInterfaces.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"
#include "start_and_wait.h"

#include <QAction>
#include <QLoggingCategory>
#include <QToolButton>
#include <QtTest>

using namespace rtframes;

namespace {

// Loads the real-time analysis plug-in next to only the core and model-set plug-ins, then tests it
// from outside. The checks cover the debug lines it wrote while loading, its interfaces and start
// page without the settings, report and packet-saving plug-ins, and, on a veth pair in its own
// namespace, the global traffic counters for a known frame mix. initTestCase loads and starts
// everything once, and QtTest then runs the slots in declaration order on that one shared plug-in
// set. keepLog fills g_log during loading only, for the first slot to search.
QStringList g_log;

// Installed only around loadPlugins; it ignores type and context and keeps each text, so g_log
// holds the load-time lines and nothing later.
void keepLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_log << message;
}

// One line of the capture mix: a frame and how many times it is appended in a row.
struct Sent {
    QByteArray frame;
    int copies;
};

} // namespace

// The slots share one plug-in load; m_realTime and m_network are looked up once in initTestCase
// and used by every later slot.
class TestRealTimePluginAlone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void logsMissingNeighbours();
    void worksWithoutNeighbours();
    void capturedPacketsMoveCounters();
    void closeWithoutReportsGoesHome();

private:
    // Temporary folder the plug-ins are copied into and loaded from.
    QTemporaryDir m_plugins;
    RealTimeAnalysisInterface* m_realTime = nullptr;
    NetworkConfigInterface* m_network = nullptr;
};

void TestRealTimePluginAlone::initTestCase()
{
    // Only these three are copied, so the settings and report interfaces are missing by
    // construction.
    QVERIFY(rtfixture::makePluginFolder(m_plugins.path(), {"Core", "QbvGeneralModelSet", "LiveAnalysisPlugin"}));
    // The plug-in tells its missing neighbours in its debug lines, which are
    // off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("torva.realtime.debug=true"));
    // The handler and the debug filter are changed only around loading and restored at once, so
    // later output neither lands in g_log nor shows the plug-in's debug lines.
    const QtMessageHandler previous = qInstallMessageHandler(keepLog);
    const bool loaded = QbvPluginManager::instance()->loadPlugins(m_plugins.path());
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Checked after the old handler is back, so a failure reports through it.
    QVERIFY(loaded);
    m_realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QVERIFY(m_realTime);
    // The network config gives the later slots the bandwidth and the capture start and stop times.
    m_network = qbvFindPluginInterface<CoreAnalyseInterface>()->networkConfigInterface();
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>();
    // startUp must succeed before the window is shown; the start-page and close slots search that
    // window for their buttons.
    QVERIFY(core->startUp());
    core->showMainWindow();
}

void TestRealTimePluginAlone::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestRealTimePluginAlone::logsMissingNeighbours()
{
    // For each missing interface id, one logged line must both name it and say it carries on; the
    // id alone in another line does not count.
    for (const char* iid : {SystemSettingInterface_iid, ReportInterface_iid}) {
        bool said = false;
        for (const QString& line : qAsConst(g_log))
            said = said || (line.contains(QLatin1String(iid)) && line.contains(QLatin1String("going on without it")));
        QVERIFY2(said, iid);
    }
}

void TestRealTimePluginAlone::worksWithoutNeighbours()
{
    QVERIFY(m_realTime->statisticsGroupsInterface());
    // Reference values come without the settings plug-in; four items are expected.
    QCOMPARE(m_realTime->referenceValueInterface()->items()->size(), 4);
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>();
    // Opens the start page through the tool button a user would press.
    core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"))->defaultAction()->trigger();
    QWidget* page = core->mainWindow()->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    // The page turns visible only after the window switches, hence polled.
    QTRY_VERIFY(page->isVisible());
    // Without the packet-saving plug-in its panel stays, empty.
    auto* savePath = page->findChild<QbvProxyWidget*>(QStringLiteral("savePathProxyWidget"));
    QVERIFY(savePath->isVisible());
    // Direct children only: nothing has been placed into the proxy.
    QVERIFY(savePath->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    // Stopping without packet saving only stops capture.
    m_realTime->analysisControlInterface()->stopAnalysis();
    // A nonzero stop time shows capture was actually stopped.
    QVERIFY(m_network->captureStopTime() != 0);
}

void TestRealTimePluginAlone::capturedPacketsMoveCounters()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root to make its own network namespace");
    // 115 frames in all: 75 TCP of 60 bytes, 20 unpadded DNS queries, 3 broadcast UDP frames of
    // 342 bytes, 7 multicast of 200 bytes and 10 ARP broadcasts of 60 bytes.
    const QList<Sent> mix = {
        {padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.2.0.1"), ip("10.2.0.2"), tcp(40000, 80, kSyn))), 60), 40},
        {padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.2.0.2"), ip("10.2.0.1"), tcp(80, 40000, kSyn | kAck))), 60),
         30},
        {padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.2.0.2"), ip("10.2.0.1"), tcp(80, 40000, kRst))), 60), 5},
        {ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.2.0.1"), ip("10.2.0.9"), udp(40001, 53, dnsQuery()))), 20},
        {padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("0.0.0.0"), ip("255.255.255.255"), udp(68, 67))), 342), 3},
        {padTo(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.2.0.1"), ip("239.1.2.3"), udp(5000, 5001))), 200), 7},
        {padTo(ethernet(kBroadcastMac, 0x0806, arpRequest()), 60), 10},
    };
    // On the wire each frame also carries its 4-byte check sequence, which
    // the capture counts in the original length.
    constexpr int kFcs = 4;
    QList<QByteArray> frames;
    qint64 bytes = 0;
    for (const Sent& each : mix) {
        for (int i = 0; i < each.copies; ++i)
            frames << each.frame;
        // Byte total as the capture counts it, e.g. the SYN line adds (60 + 4) * 40 = 2560.
        bytes += qint64(each.frame.size() + kFcs) * each.copies;
    }

    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = QStringList{rtfixture::adapterId(0)};
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &param, 0);
    // The bandwidth in the start parameters reaches the network config.
    QCOMPARE(m_network->bandwidth(), 100);
    QVERIFY(m_network->captureStopTime() == 0);
    QTest::qWait(300);
    QVERIFY(rtfixture::sendFrames(0, frames));

    StatisticsGroupInterface* global = m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
    // Polls up to 10 s until every frame is counted, then waits again before stopping.
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Total.Pkt"), qint64(frames.size()), 10000);
    QTest::qWait(300);
    m_realTime->analysisControlInterface()->stopAnalysis();

    const QMap<QString, qint64> expected = {
        {"Total.Pkt", frames.size()},  {"Total.Byte", bytes},         {"Tcp.Pkt", 75},
        {"Tcp.SynPkt", 40},            {"Tcp.SynAckPkt", 30},         {"Tcp.ResetPkt", 5},
        {"Total.BroadPkt", 13},        {"Total.MultPkt", 7},          {"Total.ArpPkt", 10},
        {"Total.Less64Pkt", 85},       {"Total.Less128Pkt", 105},     {"IP.BroadByte", 3 * (342 + kFcs)},
        {"IP.MultByte", 7 * (200 + kFcs)},                            {"IP.ExcepByte", 3 * (342 + kFcs)},
        {"IP.TotalByte", bytes - 10 * (60 + kFcs)},
    };
    QStringList wrong;
    // Gathers every mismatch before failing, so one run lists them all.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const qint64 counted = global->value(it.key().toLatin1().constData());
        if (counted != it.value())
            wrong << QStringLiteral("%1 %2 (sent %3)").arg(it.key()).arg(counted).arg(it.value());
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    // The end time is compared against the capture start time multiplied by 1000.
    QVERIFY(global->value("Total.EndTime") >= m_network->captureStartTime() * 1000);

    // The peak takes each completed second at its roll, without waiting
    // for a later packet; the average stays below it.
    QTest::qWait(1100);
    // After more than a second without traffic, the peak already holds the busy second and cannot
    // exceed all bytes sent.
    QVERIFY(global->value("Total.MaxByte") > 0);
    QVERIFY(global->value("Total.MaxByte") <= bytes);
    QVERIFY(global->value("Total.AverByte") <= global->value("Total.MaxByte"));
    // Restarting clears the counters: Total.Pkt rises from zero to 50 below.
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &param, 0);
    QTest::qWait(300);
    // The first 50 frames are 40 SYN and 10 SYN-ACK, 64 bytes each on the wire, 3200 bytes at most
    // in one second.
    QVERIFY(rtfixture::sendFrames(0, frames.mid(0, 50)));
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Total.Pkt"), 50, 10000);
    QTest::qWait(1100);
    // One more frame in a later second closes the burst's second; the peak must then lie between
    // one 64-byte frame and 50 * 64.
    QVERIFY(rtfixture::sendFrames(0, frames.mid(0, 1)));
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Total.Pkt"), 51, 10000);
    m_realTime->analysisControlInterface()->stopAnalysis();
    QVERIFY(global->value("Total.MaxByte") >= 64);
    QVERIFY(global->value("Total.MaxByte") <= 50 * 64);
}

void TestRealTimePluginAlone::closeWithoutReportsGoesHome()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root to make its own network namespace");
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters = QStringList{rtfixture::adapterId(0)};
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &param, 0);
    QWidget* window = qbvFindPluginInterface<CoreGuiInterface>()->mainWindow();
    // The home page leaves the window while another page is shown.
    QWidget* home = nullptr;
    // Searched among all application widgets, not the window's children, for the reason above; the
    // last match wins.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("HomePage"))
            home = widget;
    }
    QVERIFY(home);
    QTRY_VERIFY(!home->isVisible());
    // Answers the next message box with Yes and counts the boxes shown; closing must ask exactly
    // once.
    rtfixture::MessageBoxAnswer seen;
    rtfixture::answerNextMessageBox(QMessageBox::Yes, &seen);
    window->findChild<QToolButton*>(QStringLiteral("closeAnalysis"))->defaultAction()->trigger();
    QCOMPARE(seen.shown, 1);
    // Closing stops capture and brings back the home page.
    QVERIFY(m_network->captureStopTime() != 0);
    QTRY_VERIFY(home->isVisible());
}

int main(int argc, char** argv)
{
    return rtfixture::run<TestRealTimePluginAlone>(argc, argv);
}

#include "test_plugin_bare.moc"
