// The real-time analysis plug-in with the fault-watch plug-in after it, as
// the program loads them: the event-threshold registry that the fault-watch
// detectors fill while they are built, "eventThreshold.ini" applied at the
// end of initialise, the registry in the settings archive, the threshold
// page made by class name, and the TCP flow table's threads from initialise
// to the plug-in's end, counting retransmissions of captured segments
// (with root), on a busy link as many as tshark flags in the same frames.
#include "plugin_fixture.h"
#include "realtime_frames.h"
#include "thread_names.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"
#include "qbvtableview.h"
#include "start_and_wait.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace rtframes;
using rtfixture::plugin;

namespace {

// Loads core, a test settings plug-in, the model set, real-time analysis and fault watch, in that
// order, after initTestCase has written an older eventThreshold.ini into the config folder. The
// slots then check the threshold registry: its loaded values, its place in the settings plug-in,
// archive export and import, saving and defaults, and the threshold page. Thread counts taken
// before loading make the flow-thread checks count only new threads, and cleanupTestCase expects
// them gone after release. The capture slots send TCP segments over a veth pair and compare
// Tcp.RetransPkt with the designed retransmissions and with tshark's count of the same frames.
// Slots share state in declaration order, so threshold edits in one are seen by the next.
const QStringList kPluginList = {"Core", "TestSettings", "QbvGeneralModelSet", "LiveAnalysisPlugin",
                                 "FaultWatchPlugin"};

// A TCP segment from 10.1.0.1:40000 to 10.1.0.2:80.
QByteArray segment(quint8 flags, quint32 sequence, int payload)
{
    // Data offset of five words and a 0xFFFF window; a bare SYN of 54 bytes is padded to 60, while
    // one with 10 bytes of payload is already 64 and stays unpadded.
    const QByteArray header = be16(40000) + be16(80) + be32(sequence) + be32(0) + char(0x50) + char(flags) +
                              be16(0xFFFF) + be16(0) + be16(0);
    return padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.1.0.1"), ip("10.1.0.2"), header + QByteArray(payload, 'x'))),
                 60);
}

// One segment of connection `connection` between the client
// 10.3.<c / 250>.<c % 250 + 1>:<40000 + c % 20000> and the server
// 10.4.0.<c % 200 + 1>:80.
QByteArray connectionSegment(int connection, bool fromClient, quint8 flags, quint32 sequence, quint32 acknowledgement,
                             int payload = 0, unsigned window = 0x2000)
{
    const quint32 client = ip("10.3.0.1") + quint32(connection / 250 << 8) + quint32(connection % 250);
    const quint32 server = ip("10.4.0.1") + quint32(connection % 200);
    const unsigned clientPort = 40000 + unsigned(connection % 20000);
    const QByteArray header = be16(fromClient ? clientPort : 80) + be16(fromClient ? 80 : clientPort) +
                              be32(sequence) + be32(acknowledgement) + char(0x50) + char(flags) + be16(window) +
                              be16(0) + be16(0);
    return ethernet(kUnicastMac, 0x0800,
                    ipv4(6, fromClient ? client : server, fromClient ? server : client,
                         header + QByteArray(payload, 'x')));
}

// Frames of connections all open at once: each handshake in a row, then
// the connections' steps in turn, so that a connection's segments lie far
// apart. Four kinds of connection, by number modulo 4; kinds 0, 1 and 3
// hold one retransmission each.
QList<QByteArray> busyLinkMix(int connections)
{
    // PSH and ACK together mark a data segment; kOpen is the advertised window when it is not
    // closed.
    constexpr quint8 kData = 0x18;
    constexpr unsigned kOpen = 0x2000;
    // One script line: connections of kind c % 4, or of every kind for -1, send it at this step,
    // copies times in a row.
    struct Step {
        int kind; // -1: every kind
        int step;
        bool fromClient;
        quint8 flags;
        quint32 sequence;
        quint32 acknowledgement;
        int payload;
        unsigned window;
        int copies;
    };
    // Per connection, 3 handshake frames and 2 shared data frames, plus 4, 5, 6 and 4 for kinds 0
    // to 3: 9, 10, 11 and 9 frames. 6000 connections give 1500 * 39 = 58500 frames. Kind 2's
    // probes and keep-alive hold no retransmission.
    const Step steps[] = {
        {-1, 0, true, kData, 1001, 5001, 100, kOpen, 1},
        {-1, 1, true, kData, 1101, 5001, 100, kOpen, 1},
        // Sent again after a time-out.
        {0, 2, false, kAck, 5001, 1201, 0, kOpen, 1},
        {0, 3, true, kData, 1201, 5001, 100, kOpen, 1},
        {0, 4, true, kData, 1201, 5001, 100, kOpen, 1},
        {0, 5, false, kAck, 5001, 1301, 0, kOpen, 1},
        // Three duplicate acknowledgements, at once the missing segment.
        {1, 2, false, kAck, 5001, 1101, 0, kOpen, 3},
        {1, 2, true, kData, 1101, 5001, 100, kOpen, 1},
        {1, 3, false, kAck, 5001, 1201, 0, kOpen, 1},
        // A closed window, two one-byte probes, the window open, then a
        // keep-alive.
        {2, 2, false, kAck, 5001, 1201, 0, 0, 1},
        {2, 3, true, kAck, 1201, 5001, 1, kOpen, 1},
        {2, 4, true, kAck, 1201, 5001, 1, kOpen, 1},
        {2, 5, false, kAck, 5001, 1201, 0, kOpen, 1},
        {2, 6, true, kData, 1201, 5001, 100, kOpen, 1},
        {2, 7, true, kAck, 1300, 5001, 0, kOpen, 1},
        // Server data sent again, then a duplicate acknowledgement.
        {3, 2, false, kData, 5001, 1201, 50, kOpen, 1},
        {3, 3, false, kData, 5001, 1201, 50, kOpen, 1},
        {3, 4, true, kAck, 1201, 5051, 0, kOpen, 1},
        {3, 5, true, kAck, 1201, 5051, 0, kOpen, 1},
    };
    QList<QByteArray> frames;
    // Every handshake comes first, so all connections are open before any data.
    for (int c = 0; c < connections; ++c) {
        frames << connectionSegment(c, true, kSyn, 1000, 0) << connectionSegment(c, false, kSyn | kAck, 5000, 1001)
               << connectionSegment(c, true, kAck, 1001, 5001);
    }
    // Eight passes cover step numbers 0 to 7; within a step, entries keep array order, so kind 1's
    // three acknowledgements come before its resent segment.
    for (int step = 0; step < 8; ++step) {
        for (int c = 0; c < connections; ++c) {
            for (const Step& each : steps) {
                if (each.step != step || (each.kind >= 0 && each.kind != c % 4))
                    continue;
                for (int i = 0; i < each.copies; ++i) {
                    frames << connectionSegment(c, each.fromClient, each.flags, each.sequence, each.acknowledgement,
                                                each.payload, each.window);
                }
            }
        }
    }
    return frames;
}

// Every item of a group as "<id> <severity> <value text>".
QStringList groupItems(EventThresholdInterface* thresholds, const char* group)
{
    QStringList items;
    // A missing group gives an empty list.
    if (CEventThresholdList* list = thresholds->items()->value(QString::fromLatin1(group))) {
        for (EVENT_THRESHOLD_ITEM* item : *list)
            items << QStringLiteral("%1 %2 %3").arg(item->eventId).arg(int(item->severity)).arg(item->valueText());
    }
    return items;
}

} // namespace

class TestRealTimePluginFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void thresholdsRegisteredAndLoaded();
    void registryJoinsSettings();
    void archiveCarriesThresholds();
    void saveAllWritesUserFile();
    void thresholdPageMadeByName();
    void flowThreadsRunAfterInitialise();
    void capturedSegmentsReachTheTcpFlowTable();
    void retransmissionsOnABusyLinkAsThePeerCountsThem();

private:
    QTemporaryDir m_plugins;
    RealTimeAnalysisInterface* m_realTime = nullptr;
    CoreGuiInterface* m_core = nullptr;
    int m_workersBefore = 0;
    int m_timeoutBefore = 0;
};

void TestRealTimePluginFlows::initTestCase()
{
    // Written by an earlier run: fewer fault entries than the detectors
    // register now, so the last fault item keeps its own values.
    QDir().mkpath(rtfixture::configFolder() + QStringLiteral("/Brimvale/TORVA"));
    {
        // Entries are applied by index. Fault index 5 gets severity 3 and value 5, seen later as
        // "ETI_IP_TTL_TOO_SMALL 3 <5", and the one security entry turns item 0 into
        // "ETI_ARP_REQUEST_STORM 3 >=20/60".
        QSettings file(rtfixture::configFolder() + QStringLiteral("/Brimvale/TORVA/eventThreshold.ini"),
                       QSettings::IniFormat);
        file.beginWriteArray(QStringLiteral("FaultDiagonis"));
        for (int i = 0; i < 6; ++i) {
            file.setArrayIndex(i);
            file.setValue(QStringLiteral("severity"), i == 5 ? 3 : 1);
            file.setValue(QStringLiteral("currentValue"), i == 5 ? 5 : 0);
        }
        file.endArray();
        file.beginWriteArray(QStringLiteral("SecurityAnalysis"));
        file.setArrayIndex(0);
        file.setValue(QStringLiteral("severity"), 3);
        file.setValue(QStringLiteral("currentValue"), 20);
        file.setValue(QStringLiteral("analysisValue"), 60);
        file.endArray();
    }
    // Counted before loading, so later checks see only threads the plug-in adds.
    m_workersBefore = threadsNamed("TcpFlowProc");
    m_timeoutBefore = threadsNamed("TcpFlowTimeout");

    QVERIFY(rtfixture::makePluginFolder(m_plugins.path(), kPluginList));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(m_plugins.path()));
    // Every plug-in in the folder must load; a missing one would change what the registry holds.
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), kPluginList.size());
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core && m_core->startUp());
    m_realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QVERIFY(m_realTime);
    m_core->showMainWindow();
}

void TestRealTimePluginFlows::cleanupTestCase()
{
    // Stops any capture still running before release; the null check covers a load that never
    // produced the core.
    if (auto* core = qbvFindPluginInterface<CoreAnalyseInterface>())
        core->networkConfigInterface()->stopCapture();
    QbvPluginManager::release();
    // The plug-in's end stopped and joined the flow threads.
    QCOMPARE(threadsNamed("TcpFlowProc"), m_workersBefore);
    QCOMPARE(threadsNamed("TcpFlowTimeout"), m_timeoutBefore);
}

void TestRealTimePluginFlows::thresholdsRegisteredAndLoaded()
{
    EventThresholdInterface* thresholds = m_realTime->eventThresholdInterface();
    QVERIFY(thresholds);
    // Exactly the two groups, in this order.
    QCOMPARE(thresholds->items()->keys(), QStringList({"FaultDiagonis", "SecurityAnalysis"}));
    QCOMPARE(groupItems(thresholds, "FaultDiagonis"),
             QStringList({"ETI_ICMP_NETWORK_UNREACHABLE 1 -", "ETI_ICMP_DESTINATION_UNREACHABLE 1 -",
                          "IcmpHostUnreachableEventThreshold 1 -", "ETI_ICMP_TTL_TIME_TO_ZERO 1 -",
                          "ETI_ICMP_SOURCE_QUENCH 1 -", "ETI_IP_TTL_TOO_SMALL 3 <5", "ETI_ARP_CONFLICT 2 -",
                          "ETI_DNS_SERVER_ERROR 1 -", "ETI_DNS_SLOW_RESPONSE 1 >=300"}));
    // The fault-watch items come at its load, the real-time analyses' ones
    // at the page set-up of initialise: worm, port scan, DoS.
    QCOMPARE(groupItems(thresholds, "SecurityAnalysis"),
             QStringList({"ETI_ARP_REQUEST_STORM 3 >=20/60", "ETI_ARP_SCAN 2 >=10/50",
                          "ETI_ARP_TOO_MANY_RESPONSE 2 >=10/50", "ETI_WOAM 2 -", "ETI_TCP_PORT_SCAN 2 >=6",
                          "ETI_DOS_ATTACK 2 -", "ETI_DOS_BY_ATTACK 2 -"}));
}

void TestRealTimePluginFlows::registryJoinsSettings()
{
    // The registry appears in the test settings plug-in both as a toolbar action and as an archive
    // owner.
    QObject* settings = plugin(QStringLiteral("TestSettings"));
    QCOMPARE(settings->property("toolBarActions").toStringList(),
             QStringList({"referenceValue@2", "eventThreshold@3"}));
    QCOMPARE(settings->property("archiveOwners").toStringList(), QStringList({"参考值 1 1", "事件阈值 3 3"}));
}

void TestRealTimePluginFlows::archiveCarriesThresholds()
{
    QTemporaryDir archive;
    QObject* settings = plugin(QStringLiteral("TestSettings"));
    EventThresholdInterface* thresholds = m_realTime->eventThresholdInterface();
    const QStringList before = groupItems(thresholds, "FaultDiagonis");
    // Export gets the folder with a trailing slash, import gets it without one.
    QVERIFY(QMetaObject::invokeMethod(settings, "exportAll", Q_ARG(QString, archive.path() + QLatin1Char('/'))));
    QVERIFY(QFile::exists(archive.filePath(QStringLiteral("eventThreshold.ini"))));
    // Fault item 5 changes after the export, so the import has to bring back the exported text.
    thresholds->items()->value(QStringLiteral("FaultDiagonis"))->at(5)->setValue(QStringLiteral("9"));
    QVERIFY(groupItems(thresholds, "FaultDiagonis") != before);
    QVERIFY(QMetaObject::invokeMethod(settings, "importAll", Q_ARG(QString, archive.path())));
    QCOMPARE(groupItems(thresholds, "FaultDiagonis"), before);
}

void TestRealTimePluginFlows::saveAllWritesUserFile()
{
    EventThresholdInterface* thresholds = m_realTime->eventThresholdInterface();
    // Security item 1 is ETI_ARP_SCAN; both parts of its value are set.
    thresholds->items()->value(QStringLiteral("SecurityAnalysis"))->at(1)->setValue(QStringLiteral("30/70"));
    thresholds->save();
    QSettings file(m_core->settingsPath("eventThreshold.ini"), QSettings::IniFormat);
    // Saving writes all nine fault items, more than the six written in initTestCase.
    QCOMPARE(file.beginReadArray(QStringLiteral("FaultDiagonis")), 9);
    file.setArrayIndex(6);
    QCOMPARE(file.value(QStringLiteral("eventId")).toString(), QStringLiteral("ETI_ARP_CONFLICT"));
    file.endArray();
    QCOMPARE(file.beginReadArray(QStringLiteral("SecurityAnalysis")), 7);
    file.setArrayIndex(1);
    QCOMPARE(file.value(QStringLiteral("currentValue")).toInt(), 30);
    QCOMPARE(file.value(QStringLiteral("analysisValue")).toInt(), 70);
    file.endArray();
    // Defaults bring item 1's first value back to 10 but keep the second at 70, as "ETI_ARP_SCAN 2
    // >=10/70" shows.
    thresholds->restoreDefaults();
    QCOMPARE(groupItems(thresholds, "SecurityAnalysis").at(1), QStringLiteral("ETI_ARP_SCAN 2 >=10/70"));
}

void TestRealTimePluginFlows::thresholdPageMadeByName()
{
    // Opens the threshold page through the settings plug-in's action; the proxy then names its
    // source widget class.
    QMetaObject::invokeMethod(plugin(QStringLiteral("TestSettings")), "triggerAction",
                              Q_ARG(QString, QStringLiteral("eventThreshold")));
    auto* work = m_core->mainWindow()->findChild<QbvProxyWidget*>(QStringLiteral("qbvProxyWidget"));
    QVERIFY(work);
    QCOMPARE(work->sourceWidgetName(), QStringLiteral("CEventThresholdWidget"));
    QWidget* page = nullptr;
    // Polled because the page, found by class name among the proxy's descendants, may not exist
    // yet.
    QTRY_VERIFY((page = [work]() -> QWidget* {
        for (QWidget* child : work->findChildren<QWidget*>()) {
            if (qstrcmp(child->metaObject()->className(), "CEventThresholdWidget") == 0)
                return child;
        }
        return nullptr;
    }()));
    const QList<QbvTableView*> tables = page->findChildren<QbvTableView*>();
    // One table per group: 9 fault rows and 7 security rows.
    QCOMPARE(tables.size(), 2);
    QCOMPARE(tables.at(0)->model()->rowCount(), 9);
    QCOMPARE(tables.at(1)->model()->rowCount(), 7);
    EVENT_THRESHOLD_ITEM* ttl = m_realTime->eventThresholdInterface()->items()->value(QStringLiteral("FaultDiagonis"))->at(5);
    // Row 5 is the TTL item: column 3 shows its value text and column 0 its name.
    QCOMPARE(tables.at(0)->model()->index(5, 3).data().toString(), ttl->valueText());
    QCOMPARE(tables.at(0)->model()->index(5, 0).data().toString(), ttl->name);
}

void TestRealTimePluginFlows::flowThreadsRunAfterInitialise()
{
    // Each thread names itself once it runs.
    QTRY_COMPARE(threadsNamed("TcpFlowProc"), m_workersBefore + 3);
    // Together with the check above: three workers and one time-out thread, counted as deltas from
    // before loading.
    QTRY_COMPARE(threadsNamed("TcpFlowTimeout"), m_timeoutBefore + 1);
}

void TestRealTimePluginFlows::capturedSegmentsReachTheTcpFlowTable()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    AnalysisStartParam plan;
    plan.bandWidth = 100;
    plan.adapters = QStringList({rtfixture::adapterId(0)});
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1);
    StatisticsGroupInterface* global = m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
    // The SYN opens the flow; of two copies of a later segment the second
    // is a retransmission.
    QVERIFY(rtfixture::sendFrames(0, {segment(kSyn, 1000, 0), segment(0x18, 3000, 10), segment(0x18, 3000, 10)}));
    // The SYN opens the flow; of the two identical 10-byte segments at sequence 3000, only the
    // second counts.
    QTRY_COMPARE(global->value("Total.Pkt"), 3);
    QTRY_COMPARE(global->value("Tcp.RetransPkt"), 1);
    m_realTime->analysisControlInterface()->stopAnalysis();
}

void TestRealTimePluginFlows::retransmissionsOnABusyLinkAsThePeerCountsThem()
{
    if (!rtfixture::namespaceReady())
        QSKIP("needs root for veth adapters");
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    const QString tcpdump = QStandardPaths::findExecutable(QStringLiteral("tcpdump"));
    if (tshark.isEmpty() || tcpdump.isEmpty())
        QSKIP("needs tshark and tcpdump");
    constexpr int kConnections = 6000;
    const QList<QByteArray> frames = busyLinkMix(kConnections);

    // The peer records the same frames off the same adapter.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("busy.pcap"));
    QProcess dump;
    dump.setProcessChannelMode(QProcess::SeparateChannels);
    // Records from the other end of pair 0 with numeric addresses, writing each packet as it comes
    // and using a 65536 KiB capture buffer for the 58500-frame burst.
    dump.start(tcpdump, {"-i", QString::fromUtf8(rtfixture::kPairs[0][1]), "-n", "-U", "-B", "65536", "-w", file});
    QVERIFY(dump.waitForStarted(torvatest::kQtryHangGuardMs));
    QByteArray said;
    // Collects stderr until tcpdump says it is listening, so no sent frame comes before recording
    // starts.
    QTRY_VERIFY_WITH_TIMEOUT((said += dump.readAllStandardError()).contains("listening on"), 10000);

    AnalysisStartParam plan;
    plan.bandWidth = 100;
    plan.adapters = QStringList({rtfixture::adapterId(0)});
    startAnalysisAndWait(m_realTime->analysisControlInterface(), &plan, 1);
    StatisticsGroupInterface* global = m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
    QTest::qWait(300);
    QVERIFY(rtfixture::sendFrames(0, frames));
    // Allows up to 60 s for all 58500 frames to be counted.
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Total.Pkt"), qint64(frames.size()), 60000);
    m_realTime->analysisControlInterface()->stopAnalysis();
    dump.terminate();
    QVERIFY(dump.waitForFinished(torvatest::kQtryHangGuardMs));

    // Runs tshark with sequence analysis on the recording and counts output lines, one frame
    // number per matching frame; returns -1 if tshark fails or takes longer than 120 s.
    auto peerFrames = [&tshark, &file](const QString& filter) {
        QProcess peer;
        QStringList arguments = {"-n", "-o", "tcp.analyze_sequence_numbers:TRUE", "-r", file, "-T", "fields", "-e",
                                 "frame.number"};
        if (!filter.isEmpty())
            arguments << "-Y" << filter;
        peer.start(tshark, arguments);
        if (!peer.waitForFinished(120000) || peer.exitCode() != 0)
            return -1;
        return int(peer.readAllStandardOutput().count('\n'));
    };
    // The recording must hold every frame, so tshark judges exactly what the plug-in saw.
    QCOMPARE(peerFrames(QString()), frames.size());
    const int retransmissions =
        peerFrames(QStringLiteral("tcp.analysis.retransmission or tcp.analysis.fast_retransmission"));
    // Kinds 0, 1 and 3 have one each: 6000 / 4 * 3 = 4500.
    QCOMPARE(retransmissions, kConnections / 4 * 3);
    // The retransmission counter can lag the packet counter, hence polled.
    QTRY_COMPARE_WITH_TIMEOUT(global->value("Tcp.RetransPkt"), qint64(retransmissions), 10000);
}

int main(int argc, char** argv)
{
    return rtfixture::run<TestRealTimePluginFlows>(argc, argv);
}

#include "test_plugin_flows.moc"
