// The traffic tables and the Top-10 tables: headers, row texts, ratios
// against totals, the bandwidth and reference values, the reference state
// and chart roles, summaries and report lines, and how the Top tables
// follow their lists.
#include "cipaddrtablestat.h"
#include "cprotocoltrafficstat.h"
#include "cstatisticsgroups.h"
#include "ctopmodels.h"
#include "ctrafficmodels.h"
#include "realtime_frames.h"
#include "reference_items.h"

#include "PacketInterfaces.h"
#include "qbvformat.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

using namespace rtframes;

namespace {

// The core's capture settings as the models read them.
class Capture : public NetworkConfigInterface {
public:
    // The tests never capture; packets reach the statistics through feed(), so these calls only
    // have to report success and leave nothing running.
    bool startCapture(const QStringList&, const std::function<void()>&, const std::function<void(bool)>&) override
    {
        return true;
    }
    bool isStartingCapture() override { return false; }
    void stopCapture() override {}
    // The bandwidth is kept in bandwidthMbps, which tests also set directly between refreshes;
    // summariesAndReportLines changes it to 10 after updateData and headArray() already shows
    // 10Mbps.
    void setBandwidth(qint64 value) override { bandwidthMbps = value; }
    qint64 bandwidth() override { return bandwidthMbps; }
    bool setFilter(const QString&) override { return true; }
    QString filter() override { return QString(); }
    // The start and stop times let the models tell a running capture from one that has ended.
    qint64 captureStartTime() override { return startMs; }
    qint64 captureStopTime() override { return stopMs; }
    // As the capture control's, on a wall clock that never steps.
    qint64 captureElapsedMs() override
    {
        // A start of 0 means capture never began, so no time has passed.
        if (startMs == 0)
            return 0;
        // Once stopped, the length stays stop minus start however long ago it ended: started 65000
        // ms ago and stopped 20000 ms later gives 20000. While running it is now minus start,
        // 10500 ms for a fresh Capture.
        return (stopMs != 0 ? stopMs : QDateTime::currentMSecsSinceEpoch()) - startMs;
    }

    // 100 Mbps by default; the expected values count a Mbps as 2^20 bits, so 100 Mbps is 13107200
    // bytes a second, and an average of 6553600 bytes shows as 50.00%.
    qint64 bandwidthMbps = 100;
    // Set 10500 ms in the past when each Capture is built, so more than ten whole seconds have
    // already passed for tests that do not set a start time themselves.
    qint64 startMs = QDateTime::currentMSecsSinceEpoch() - 10500;
    // 0 means capture is still running; captureElapsedMs then measures up to the current time.
    qint64 stopMs = 0;
};

// Cells are compared as formatted text, so numeric cells are read through toString(); role lets a
// test read tooltips or the model's own roles the same way.
QString cell(QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

// Header texts of the horizontal header, one per column in column order, compared as one list so
// that a missing or extra column fails.
QStringList headers(QAbstractItemModel& model)
{
    QStringList texts;
    for (int i = 0; i < model.columnCount(); ++i)
        texts << model.headerData(i, Qt::Horizontal).toString();
    return texts;
}

// The host table is searched with the byte-swapped form of ip()'s value, as
// sharesOfZeroTotalsAreZero does with ipAddrTableStat()->find().
quint32 key(const char* dotted)
{
    return qbswap(ip(dotted));
}

// A TCP segment from port 40000 to port 80 with no payload, padded to length bytes; with the
// default 100, six frames of one host make the 600 bytes the Top tests expect.
QByteArray tcpBetween(const char* from, const char* to, quint8 flags, int length = 100)
{
    return padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, ip(from), ip(to), tcp(40000, 80, flags))), length);
}

} // namespace

// Each test starts from new statistics, a new reference registry and a new Capture made in init(),
// and cleanup() deletes the first two, so counters from one test never reach the next.
class TestModels : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void trafficTablesShowTheirRows_data();
    void trafficTablesShowTheirRows();
    void packetShareAgainstReference_data();
    void packetShareAgainstReference();
    void tcpRatiosHaveTheirOwnTotals();
    void trafficAgainstBandwidth_data();
    void trafficAgainstBandwidth();
    void summariesAndReportLines();
    void referenceWithoutComparison();
    void rowsWithoutReferences();
    void modelWithoutStatisticsStaysEmpty();

    void topTablesDescribeThemselves_data();
    void topTablesDescribeThemselves();
    void hostTablesFollowTheTraffic();
    void hostsThatStandOutComeFirst_data();
    void hostsThatStandOutComeFirst();
    void sharesOfZeroTotalsAreZero();
    void bandwidthCellsWaitForAWholeSecond();
    void bandwidthCellsEndWithTheCapture_data();
    void bandwidthCellsEndWithTheCapture();
    void listChangesAnnounceRows();
    void evictedHostsShowNothing();
    void listsOfOtherKindsPassBy();
    void protocolTableForgetsResetRecords();

private:
    // Counts the same frame copies times, each as a separate packet.
    void feed(const QByteArray& frame, int copies = 1);
    // The three sources every model here is built with.
    AnalysisSources sources();

    // Owned by the test; made in init() and deleted in cleanup().
    CStatisticsGroups* m_groups = nullptr;
    // Owned like m_groups; filled by registerAll(), so the reference columns have items to show.
    CReferenceValue* m_references = nullptr;
    // Kept by value and handed to the models by address, so a change to its fields is seen by a
    // model that already exists.
    Capture m_capture;
};

void TestModels::init()
{
    // Fresh statistics groups; tests either set their counters directly or feed frames into them.
    m_groups = new CStatisticsGroups;
    m_references = new CReferenceValue;
    // Without these items the reference column shows "N/A", as rowsWithoutReferences checks with
    // an empty registry.
    registerAll(*m_references);
    // Assigning a new Capture restores 100 Mbps and moves the start time to 10500 ms before this
    // test.
    m_capture = Capture();
}

void TestModels::cleanup()
{
    // The models in each test live on the stack or in scoped pointers, so they are gone before the
    // groups they read are deleted.
    delete m_groups;
    delete m_references;
}

// Models take these pointers when they are built; a test that needs other sources copies this and
// replaces one, as rowsWithoutReferences does.
AnalysisSources TestModels::sources()
{
    AnalysisSources sources;
    sources.statistics = m_groups;
    sources.references = m_references;
    sources.network = &m_capture;
    return sources;
}

// The raw frame is turned into a record once and its bytes are reused for every copy.
void TestModels::feed(const QByteArray& frame, int copies)
{
    std::vector<unsigned char> bytes = record(frame);
    for (int i = 0; i < copies; ++i) {
        // Each copy is parsed afresh and its layer references are filled before onPacket(), so
        // copies=3 adds three packets and three times the frame's bytes to every counter.
        QbvPacket packet(reinterpret_cast<BV_PACKET*>(bytes.data()), false);
        PacketLayerRefs refs;
        packet.layerRefs(&refs);
        m_groups->onPacket(packet, &refs);
    }
}

// One row per traffic model: its key, its title, its header texts and the labels of its rows in
// the first column.
void TestModels::trafficTablesShowTheirRows_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("packets") << "CGlobalPacketModel" << "pktTraffic" << "数据包分析"
                             << QStringList{"数据项", "数据包数", "同数据包总数的比值", "参考值"}
                             << QStringList{"广播包", "组播包", "ARP包", "<=64Bytes数据包", "<=128Bytes数据包"};
    QTest::newRow("traffic") << "CGlobalTrafficModel" << "globalTraffic" << "总体流量分析"
                             << QStringList{"数据项", "流量", "同网络带宽的比值", "参考值"}
                             << QStringList{"平均流量", "峰值流量"};
    QTest::newRow("IP") << "CIPAddrTrafficModel" << "ipTraffic" << "IP流量分析"
                        << QStringList{"数据项", "流量", "同IP流量的比值", "参考值"}
                        << QStringList{"单播流量", "广播流量", "组播流量", "异常地址流量"};
    QTest::newRow("TCP") << "CTcpTrafficModel" << "tcpTraffic" << "TCP数据流分析"
                         << QStringList{"数据项", "统计值", "比值项", "比值", "参考值"}
                         << QStringList{"TCP同步包", "TCP同步确认包", "TCP重置包", "TCP重传包"};
}

// Builds the model named in the row and checks what it says about itself before any statistics
// exist.
void TestModels::trafficTablesShowTheirRows()
{
    QFETCH(QString, className);
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, rows);
    // The models share one base class, so one scoped pointer holds whichever was built and deletes
    // it when the test ends.
    QScopedPointer<CAbstractTrafficModel> model;
    if (className == QLatin1String("CGlobalPacketModel"))
        model.reset(new CGlobalPacketModel(nullptr, sources()));
    else if (className == QLatin1String("CGlobalTrafficModel"))
        model.reset(new CGlobalTrafficModel(nullptr, sources()));
    else if (className == QLatin1String("CIPAddrTrafficModel"))
        model.reset(new CIPAddrTrafficModel(nullptr, sources()));
    else
        model.reset(new CTcpTrafficModel(nullptr, sources()));
    QCOMPARE(model->modelKey(), key);
    QCOMPARE(model->title(), title);
    QCOMPARE(::headers(*model), headers);
    // The row count matches the labels even with every counter at zero.
    QCOMPARE(model->rowCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(cell(*model, i, 0), rows.at(i));
    // One row past the last, one column past the last, and the tooltip role all give an invalid
    // value.
    QVERIFY(!model->data(model->index(rows.size(), 0)).isValid());
    QVERIFY(!model->data(model->index(0, headers.size())).isValid());
    QVERIFY(!model->data(model->index(0, 0), Qt::ToolTipRole).isValid());
}

// The broadcast share is broadcast packets over all packets against the reference "<10.00%":
// exactly 10.00% gives state -1, 10.10% gives 1, 9.90% gives 0. 150 of 100 shows 150.00%
// unclamped, and no packets shows 0.00% with state 0.
void TestModels::packetShareAgainstReference_data()
{
    QTest::addColumn<qint64>("packets");
    QTest::addColumn<qint64>("broadcast");
    QTest::addColumn<QString>("share");
    QTest::addColumn<int>("state");
    QTest::newRow("at the reference") << qint64(1000) << qint64(100) << "10.00%" << -1;
    QTest::newRow("above") << qint64(1000) << qint64(101) << "10.10%" << 1;
    QTest::newRow("below") << qint64(1000) << qint64(99) << "9.90%" << 0;
    QTest::newRow("more than all") << qint64(100) << qint64(150) << "150.00%" << 1;
    QTest::newRow("no packets") << qint64(0) << qint64(0) << "0.00%" << 0;
}

void TestModels::packetShareAgainstReference()
{
    QFETCH(qint64, packets);
    QFETCH(qint64, broadcast);
    QFETCH(QString, share);
    QFETCH(int, state);
    // Counters are set straight into the global group, so no frames are needed to reach exact
    // totals.
    StatisticsGroupInterface* global = m_groups->globalTrafficGroup();
    global->setValue("Total.Pkt", packets);
    global->setValue("Total.BroadPkt", broadcast);
    CGlobalPacketModel model(nullptr, sources());
    // Column 1 holds the raw count as a number, not text.
    QCOMPARE(model.data(model.index(0, 1)).toLongLong(), broadcast);
    QCOMPARE(cell(model, 0, 2), share);
    QCOMPARE(cell(model, 0, 3), QStringLiteral("<10.00%"));
    // The reference state is read through ReferenceStateRole on the row's first column.
    QCOMPARE(model.data(model.index(0, 0), ReferenceStateRole).toInt(), state);
    // Row 2 is the ARP row, whose reference is "<3.00%".
    QCOMPARE(cell(model, 2, 3), QStringLiteral("<3.00%"));
}

// Each TCP ratio has its own total: SYN 200 of 1000 TCP packets is 20.00%, SYN-ACK 150 of 200 SYN
// is 75.00%, reset 50 of 200 SYN is 25.00%, retransmissions 30 of 1000 is 3.00%.
void TestModels::tcpRatiosHaveTheirOwnTotals()
{
    StatisticsGroupInterface* global = m_groups->globalTrafficGroup();
    global->setValue("Tcp.Pkt", 1000);
    global->setValue("Tcp.SynPkt", 200);
    global->setValue("Tcp.SynAckPkt", 150);
    global->setValue("Tcp.ResetPkt", 50);
    global->setValue("Tcp.RetransPkt", 30);
    CTcpTrafficModel model(nullptr, sources());
    QCOMPARE(cell(model, 0, 3), QStringLiteral("20.00%"));
    QCOMPARE(cell(model, 1, 3), QStringLiteral("75.00%"));
    QCOMPARE(cell(model, 2, 3), QStringLiteral("25.00%"));
    QCOMPARE(cell(model, 3, 3), QStringLiteral("3.00%"));
    // Column 2 names the ratio as "item/total".
    QCOMPARE(cell(model, 1, 2), QStringLiteral("TCP同步确认包/TCP同步包"));
    QCOMPARE(cell(model, 1, 4), QStringLiteral(">=80.00%"));
    QCOMPARE(model.data(model.index(0, 0), ReferenceStateRole).toInt(), 1);
    // 75.00% against the reference ">=80.00%" is expected to give state -1.
    QCOMPARE(model.data(model.index(1, 0), ReferenceStateRole).toInt(), -1);
    QCOMPARE(model.data(model.index(1, 1)).toLongLong(), 150);
}

// An average of 6553600 bytes on 100 Mbps (13107200 bytes a second) is 50.00%; 19660800 bytes is
// 150% and shows as ">100%"; a bandwidth of 0 gives "N/A".
void TestModels::trafficAgainstBandwidth_data()
{
    QTest::addColumn<qint64>("bandwidth");
    QTest::addColumn<qint64>("average");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<int>("state");
    QTest::newRow("half") << qint64(100) << qint64(6553600) << "50.00%" << 0;
    QTest::newRow("over the link") << qint64(100) << qint64(19660800) << ">100%" << 1;
    QTest::newRow("no bandwidth") << qint64(0) << qint64(6553600) << "N/A" << 0;
}

void TestModels::trafficAgainstBandwidth()
{
    QFETCH(qint64, bandwidth);
    QFETCH(qint64, average);
    QFETCH(QString, ratio);
    QFETCH(int, state);
    m_groups->globalTrafficGroup()->setValue("Total.AverByte", average);
    m_capture.bandwidthMbps = bandwidth;
    CGlobalTrafficModel model(nullptr, sources());
    // Before the first refresh the bandwidth is not known.
    QCOMPARE(cell(model, 0, 2), QStringLiteral("N/A"));
    // updateData() is what reads the bandwidth from the capture; until then column 2 stays "N/A".
    model.updateData(false);
    QCOMPARE(cell(model, 0, 1), QbvFormat::FormatByte(average, QBV_BYTES_AUTO));
    QCOMPARE(cell(model, 0, 2), ratio);
    // The reference of the average traffic row is "<70.00%".
    QCOMPARE(cell(model, 0, 3), QStringLiteral("<70.00%"));
    QCOMPARE(model.data(model.index(0, 0), ReferenceStateRole).toInt(), state);
}

// Checks the summary line each model sends and the lines reports read.
void TestModels::summariesAndReportLines()
{
    StatisticsGroupInterface* global = m_groups->globalTrafficGroup();
    global->setValue("Total.Pkt", 1234);
    global->setValue("Total.Byte", 5000000);
    global->setValue("IP.TotalByte", 2048);
    global->setValue("Tcp.Pkt", 77);
    m_capture.bandwidthMbps = 1000;

    CGlobalTrafficModel traffic(nullptr, sources());
    QSignalSpy summary(&traffic, &CAbstractTrafficModel::setSummaryData);
    QSignalSpy changed(&traffic, &QAbstractItemModel::dataChanged);
    QStringList order;
    // These slots record the order of the two signals, which the spies alone do not show.
    connect(&traffic, &CAbstractTrafficModel::setSummaryData, this, [&order] { order << "summary"; });
    connect(&traffic, &QAbstractItemModel::dataChanged, this, [&order] { order << "cells"; });
    // One refresh sends one summary, before the cells change.
    traffic.updateData(false);
    const QString bytes = QbvFormat::FormatByte(5000000, QBV_BYTES_AUTO);
    QCOMPARE(summary.count(), 1);
    QCOMPARE(summary.at(0).at(0).toStringList(),
             QStringList{QStringLiteral("总流量：") + bytes + QStringLiteral("           网络带宽：1000Mbps")});
    QCOMPARE(order, QStringList({"summary", "cells"}));
    // One dataChanged covers the whole table, from (0, 0) to (1, 3): two rows, four columns.
    QCOMPARE(changed.at(0).at(0).toModelIndex(), traffic.index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), traffic.index(1, 3));
    // Changed without a refresh: headArray() reads the bandwidth again, and spaces its parts with
    // "&nbsp" entities instead.
    m_capture.bandwidthMbps = 10;
    QCOMPARE(traffic.headArray().toList(),
             QVariantList{QStringLiteral("总流量：") + bytes + QStringLiteral("&nbsp&nbsp&nbsp&nbsp&nbsp网络带宽：10Mbps")});

    CGlobalPacketModel packets(nullptr, sources());
    QSignalSpy packetSummary(&packets, &CAbstractTrafficModel::setSummaryData);
    // The packet model's summary is only the total packet count, 1234 here.
    packets.updateData(true);
    QCOMPARE(packetSummary.at(0).at(0).toStringList(), QStringList{"总数据包：1234"});
    QCOMPARE(packets.headArray().toList(), QVariantList{"总数据包：1234"});
    CIPAddrTrafficModel ip(nullptr, sources());
    // The IP summary formats IP.TotalByte, 2048 bytes, and the TCP one below shows Tcp.Pkt.
    QCOMPARE(ip.headArray().toList(), QVariantList{QStringLiteral("IP总流量：") + QbvFormat::FormatByte(2048, QBV_BYTES_AUTO)});
    CTcpTrafficModel tcpModel(nullptr, sources());
    QCOMPARE(tcpModel.headArray().toList(), QVariantList{"TCP总数据包：77"});

    // Reports read header texts, then every cell row by row.
    const QVariantList cells = packets.dataArray().toList();
    // Four header texts followed by five rows of four cells, 24 values in all.
    QCOMPARE(cells.size(), 4 + 5 * 4);
    QCOMPARE(cells.at(0).toString(), QStringLiteral("数据项"));
    QCOMPARE(cells.at(4).toString(), QStringLiteral("广播包"));
}

// With showCompare 0 the reference cell shows the bare number, "70.00", without the comparison
// sign; row 1 is the peak traffic row whose item is Total.MaxByte.
void TestModels::referenceWithoutComparison()
{
    m_references->findItem(QStringLiteral("Total.MaxByte"))->showCompare = 0;
    CGlobalTrafficModel model(nullptr, sources());
    QCOMPARE(cell(model, 1, 3), QStringLiteral("70.00"));
}

// With an empty reference registry every reference cell is "N/A" and the state 0, even when 9 of
// 10 packets are broadcasts.
void TestModels::rowsWithoutReferences()
{
    AnalysisSources none = sources();
    CReferenceValue empty;
    none.references = &empty;
    m_groups->globalTrafficGroup()->setValue("Total.Pkt", 10);
    m_groups->globalTrafficGroup()->setValue("Total.BroadPkt", 9);
    CGlobalPacketModel packets(nullptr, none);
    QCOMPARE(cell(packets, 0, 3), QStringLiteral("N/A"));
    QCOMPARE(packets.data(packets.index(0, 0), ReferenceStateRole).toInt(), 0);
    CGlobalTrafficModel traffic(nullptr, none);
    traffic.updateData(false);
    // The bandwidth ratio of the traffic table is "N/A" here even after a refresh with 100 Mbps.
    QCOMPARE(cell(traffic, 0, 2), QStringLiteral("N/A"));
    CTcpTrafficModel tcpModel(nullptr, none);
    // The TCP table's ratio label column is an empty string.
    QCOMPARE(cell(tcpModel, 0, 2), QString());
}

// Default sources have no statistics: the table has no rows, and a refresh sends neither a summary
// nor dataChanged.
void TestModels::modelWithoutStatisticsStaysEmpty()
{
    CGlobalPacketModel model(nullptr, AnalysisSources());
    QSignalSpy summary(&model, &CAbstractTrafficModel::setSummaryData);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.rowCount(), 0);
    model.updateData(false);
    QCOMPARE(summary.count(), 0);
    QCOMPARE(changed.count(), 0);
}

// One row per Top model; which indexes the kinds array in the test, and widths are the column
// widths as strings, the second always "0".
void TestModels::topTablesDescribeThemselves_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("tabText");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("widths");
    const QStringList six = {"100", "0", "100", "100", "100", "100"};
    QTest::newRow("protocols") << 0 << "Top协议" << "topAppProtocol" << "Top 10 协议"
                               << QStringList{"协议", "Top协议占总流量百分比", "流量", "占带宽的比值", "每秒字节数",
                                              "每秒数据包数"}
                               << six;
    QTest::newRow("hosts") << 1 << "Top主机" << "topIPAddrTraffic" << "Top 10 主机"
                           << QStringList{"主机地址", "Top主机之间的流量百分比", "流量", "占带宽的比值",
                                          "数据包发收比", "平均包长"}
                           << six;
    QTest::newRow("broadcast") << 2 << "Top发送广播包主机" << "topSendBroad" << "Top 10 发送广播包主机"
                               << QStringList{"主机地址", "Top主机占总广播包百分比", "发送广播包数", "占总数据包比值",
                                              "发送广播包平均包长"}
                               << six;
    QTest::newRow("multicast") << 3 << "Top发送组播包主机" << "topSendMultModel" << "Top 10 发送组播包主机"
                               << QStringList{"主机地址", "Top主机占总组播包百分比", "发送组播包数", "占总数据包比值",
                                              "发送组播包平均包长"}
                               << six;
    QTest::newRow("packet ratio") << 4 << "Top数据包发收比主机" << "topSendRecivPkt" << "Top 10 数据包发收比主机"
                                  << QStringList{"主机地址", "Top主机占总数据包百分比", "数据包发收比", "发送数据包",
                                                 "接收数据包"}
                                  << six;
    QTest::newRow("resets") << 5 << "Top 发送TCP重置包主机" << "topSendRecivReset" << "Top 10 发送TCP重置包主机"
                            << QStringList{"主机地址", "Top主机占总流量百分比", "发送TCP重置包", "流量"}
                            << QStringList{"100", "0", "100", "100", "100"};
    QTest::newRow("SYN") << 6 << "Top 发送TCP同步包主机" << "topSendSyn" << "Top 10 发送TCP同步包主机"
                         << QStringList{"主机地址", "Top主机占总TCP同步包百分比", "发送TCP同步包", "接收TCP同步确认包",
                                        "接收TCP重置包"}
                         << QStringList{"100", "0", "100", "150", "100", "100"};
    QTest::newRow("SYN-ACK ratio") << 7 << "Top 发送TCP同步包接收TCP同步确认包比" << "topSendSynRecivSynAck"
                                   << "Top 10 发送TCP同步包/接收TCP确认同步包主机"
                                   << QStringList{"主机地址", "Top主机占总流量百分比", "发送TCP同步包/接收TCP确认同步包",
                                                  "流量"}
                                   << QStringList{"100", "0", "200", "100", "100"};
}

// Checks each Top model's title, headers, column widths and chart properties, and the tab action
// of its class.
void TestModels::topTablesDescribeThemselves()
{
    QFETCH(int, which);
    QFETCH(QString, tabText);
    QFETCH(QString, objectName);
    QFETCH(QString, title);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, widths);
    using Make = CAbstractTopModel* (*)(const AnalysisSources&);
    using Tab = QAction* (*)();
    // The order of these pairs is the order of which in the data rows.
    const QPair<Make, Tab> kinds[] = {
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopAppProtocolModel(nullptr, s); },
         &CTopAppProtocolModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopIPAddrTrafficModel(nullptr, s); },
         &CTopIPAddrTrafficModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendBroadModel(nullptr, s); },
         &CTopSendBroadModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendMultModel(nullptr, s); },
         &CTopSendMultModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendRecivPktModel(nullptr, s); },
         &CTopSendRecivPktModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendRecivResetModel(nullptr, s); },
         &CTopSendRecivResetModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendSynModel(nullptr, s); },
         &CTopSendSynModel::tabAction},
        {[](const AnalysisSources& s) -> CAbstractTopModel* { return new CTopSendSynRecivSynAckModel(nullptr, s); },
         &CTopSendSynRecivSynAckModel::tabAction},
    };
    QScopedPointer<CAbstractTopModel> model(kinds[which].first(sources()));
    QCOMPARE(model->title(), title);
    QCOMPARE(::headers(*model), headers);
    QCOMPARE(model->property("columnWidth").toStringList(), widths);
    // Setting columnWidth does not take; the next read still gives the class's widths.
    model->setProperty("columnWidth", QStringList{"1", "2"});
    QCOMPARE(model->property("columnWidth").toStringList(), widths);
    // Pie charts take their labels from column 0 and their values from column 1.
    QCOMPARE(model->property("chartCaptionColumn").toInt(), 0);
    QCOMPARE(model->property("chartDataColumn").toInt(), 1);
    QCOMPARE(model->property("displayPieChart").toBool(), true);

    QAction* action = kinds[which].second();
    // tabAction() hands out the same action on each call.
    QCOMPARE(kinds[which].second(), action);
    QCOMPARE(action->text(), tabText);
    QCOMPARE(action->toolTip(), tabText);
    QCOMPARE(action->objectName(), objectName);
    // The action's modelName is the class name from the meta-object, which ties each tab to its
    // model class.
    QCOMPARE(action->property("modelName").toString(), QString::fromLatin1(model->metaObject()->className()));
}

void TestModels::hostTablesFollowTheTraffic()
{
    // A sends 3 SYN to B; B answers 2 SYN-ACK; C and D trade resets and
    // SYN-ACKs; E only sends.
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kSyn), 3);
    feed(tcpBetween("10.0.0.2", "10.0.0.1", kSyn | kAck), 2);
    feed(tcpBetween("10.0.0.3", "10.0.0.4", kRst), 2);
    feed(tcpBetween("10.0.0.4", "10.0.0.3", kRst), 1);
    feed(tcpBetween("10.0.0.3", "10.0.0.4", kSyn | kAck), 2);
    feed(tcpBetween("10.0.0.4", "10.0.0.3", kSyn | kAck), 1);
    feed(padTo(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.5"), ip("239.1.1.1"), udp(1, 2))), 100), 3);
    // 14 frames of 100 bytes; the share columns below are taken against this counter.
    const qint64 totalBytes = m_groups->globalTrafficGroup()->value("Total.Byte");

    CTopIPAddrTrafficModel hosts(nullptr, sources());
    hosts.updateData(false);
    QCOMPARE(hosts.rowCount(), 6);
    QCOMPARE(cell(hosts, 0, 0), QStringLiteral("10.0.0.4")); // 6 packets, the newer of the two
    QCOMPARE(cell(hosts, 1, 0), QStringLiteral("10.0.0.3"));
    // Column 1 is against the traffic of all listed hosts, where each frame counts for both ends:
    // the hosts' bytes add up to 2800, so 600 bytes is 600 × 50 / 1400.
    QCOMPARE(hosts.data(hosts.index(0, 1)).toDouble(), 600.0 * 50 / 1400);
    // The chart value is the host's share of the whole traffic instead.
    QCOMPARE(hosts.data(hosts.index(0, 0), ChartValueRole).toDouble(), 600.0 * 100 / double(totalBytes));
    QCOMPARE(cell(hosts, 0, 4), QbvFormat::FormatNumber(0.5, true, 2));
    QCOMPARE(cell(hosts, 0, 5), QbvFormat::FormatByte(100, QBV_BYTES_AUTO));
    QVERIFY(!hosts.data(hosts.index(0, 0), Qt::ToolTipRole).isValid());

    // The lists of the Top thread: asked for by signal, answered at once.
    CTopSendRecivPktModel ratio(nullptr, sources());
    ratio.updateData(false);
    QStringList listed;
    for (int row = 0; row < ratio.rowCount(); ++row)
        listed << cell(ratio, row, 0);
    QCOMPARE(listed.mid(0, 3), QStringList({"10.0.0.5", "10.0.0.3", "10.0.0.1"}));
    QCOMPARE(cell(ratio, 0, 2), QStringLiteral("∞")); // sent 3, received nothing
    QCOMPARE(cell(ratio, 1, 2), QStringLiteral("2.00"));
    QCOMPARE(cell(ratio, 2, 2), QStringLiteral("1.50"));

    CTopSendRecivResetModel resets(nullptr, sources());
    CTopSendSynRecivSynAckModel synAck(nullptr, sources());
    resets.updateData(false);
    synAck.updateData(false);
    QCOMPARE(cell(resets, 0, 0), QStringLiteral("10.0.0.3"));
    QCOMPARE(resets.data(resets.index(0, 1)).toDouble(), 600.0 * 50 / double(totalBytes));
    QCOMPARE(cell(resets, 0, 2), QStringLiteral("2"));
    // SYN sent to SYN-ACK received: only A asked for connections.
    QCOMPARE(synAck.rowCount(), 1);
    QCOMPARE(cell(synAck, 0, 0), QStringLiteral("10.0.0.1"));
    QCOMPARE(synAck.data(synAck.index(0, 1)).toDouble(), 500.0 * 100 / double(totalBytes));
    QCOMPARE(cell(synAck, 0, 2), QStringLiteral("1.50"));

    CTopSendSynModel syn(nullptr, sources());
    syn.updateData(true);
    QCOMPARE(syn.rowCount(), 1);
    QCOMPARE(cell(syn, 0, 1), QStringLiteral("100"));
    QCOMPARE(cell(syn, 0, 3), QStringLiteral("2"));

    CTopSendMultModel multicast(nullptr, sources());
    multicast.updateData(false);
    QCOMPARE(cell(multicast, 0, 0), QStringLiteral("10.0.0.5"));
    QCOMPARE(cell(multicast, 0, 2), QStringLiteral("3"));
    // 3 multicast packets of the 14 counted.
    QCOMPARE(cell(multicast, 0, 3), QbvFormat::FormatPercent(300.0 / 14, 2));
    QCOMPARE(cell(multicast, 0, 4), QbvFormat::FormatByte(100, QBV_BYTES_AUTO));

    CTopAppProtocolModel protocols(nullptr, sources());
    protocols.updateData(false);
    QVERIFY(protocols.rowCount() > 0);
    // Every TCP frame went to port 80, so HTTP leads with 11 frames of 100 bytes, 1100 bytes.
    QCOMPARE(cell(protocols, 0, 0), QStringLiteral("HTTP"));
    QCOMPARE(protocols.data(protocols.index(0, 1)).toDouble(), 1100.0 * 100 / double(totalBytes));
}

// table picks the model in the test and column the cell shown after each address.
void TestModels::hostsThatStandOutComeFirst_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("column");
    // Address and the column's text, row by row.
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("SYN sent to SYN-ACK received") << 0 << 2 << QStringList{"10.0.0.9 ∞", "10.0.0.1 1.50"};
    QTest::newRow("packets sent to received")
        << 1 << 2 << QStringList{"10.0.0.9 ∞", "10.0.0.5 ∞", "10.0.0.6 ∞", "10.0.0.1 0.75", "10.0.0.2 0.05"};
    QTest::newRow("resets sent, none received") << 2 << 2 << QStringList{"10.0.0.6 2"};
    // By traffic; equal traffic, the newer host first.
    QTest::newRow("traffic, with the send/receive ratio")
        << 3 << 4
        << QStringList{"10.0.0.2 0.05", "10.0.0.9 ∞", "10.0.0.1 0.75", "255.255.255.255 0.00", "10.0.0.5 ∞",
                       "10.0.0.6 ∞"};
}

// A SYN flood nobody answers, a host that only broadcasts and one that only
// sends resets: each heads the tables that look for it, its ratio "∞".
void TestModels::hostsThatStandOutComeFirst()
{
    QFETCH(int, table);
    QFETCH(int, column);
    QFETCH(QStringList, rows);
    // The frames are the same for every row; only the table read differs.
    feed(tcpBetween("10.0.0.9", "10.0.0.2", kSyn), 40);
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kSyn), 3);
    feed(tcpBetween("10.0.0.2", "10.0.0.1", kSyn | kAck), 2);
    feed(tcpBetween("10.0.0.6", "10.0.0.1", kRst), 2);
    feed(padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.5"), ip("255.255.255.255"), udp(68, 67))), 100), 4);

    QScopedPointer<CAbstractTopModel> model;
    if (table == 0)
        model.reset(new CTopSendSynRecivSynAckModel(nullptr, sources()));
    else if (table == 1)
        model.reset(new CTopSendRecivPktModel(nullptr, sources()));
    else if (table == 2)
        model.reset(new CTopSendRecivResetModel(nullptr, sources()));
    else
        model.reset(new CTopIPAddrTrafficModel(nullptr, sources()));
    // Each Top model gets its list from this refresh.
    model->updateData(false);
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << cell(*model, row, 0) + QLatin1Char(' ') + cell(*model, row, column);
    QCOMPARE(shown, rows);
}

// One unicast frame leaves the broadcast total at 0; the share cell is then the integer 0, not a
// division result, and the average length is 0 bytes.
void TestModels::sharesOfZeroTotalsAreZero()
{
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kAck));
    CTopSendBroadModel broadcast(nullptr, sources());
    // A Top list entry pairs a host record with the serial it had when the list was made.
    broadcast.setTopList({{m_groups->ipAddrTableStat()->find(key("10.0.0.1")),
                           m_groups->ipAddrTableStat()->find(key("10.0.0.1"))->serial}});
    const QVariant share = broadcast.data(broadcast.index(0, 1));
    QCOMPARE(share.userType(), int(QMetaType::Int));
    QCOMPARE(share.toInt(), 0);
    QCOMPARE(cell(broadcast, 0, 4), QbvFormat::FormatByte(0, QBV_BYTES_AUTO));
}

// Shares of the bandwidth and rates need a whole second of capture; one that has just started
// shows "N/A".
void TestModels::bandwidthCellsWaitForAWholeSecond()
{
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kAck, 1000));
    m_capture.startMs = QDateTime::currentMSecsSinceEpoch();
    CTopIPAddrTrafficModel hosts(nullptr, sources());
    hosts.updateData(false);
    QCOMPARE(cell(hosts, 0, 3), QStringLiteral("N/A"));
    CTopAppProtocolModel protocols(nullptr, sources());
    protocols.updateData(false);
    QCOMPARE(cell(protocols, 0, 3), QStringLiteral("N/A"));
    QCOMPARE(cell(protocols, 0, 4), QStringLiteral("N/A"));
    QCOMPARE(cell(protocols, 0, 5), QStringLiteral("N/A"));

    // 2500 ms counts as 2 whole seconds; with a bandwidth of 0 the share is still "N/A".
    m_capture.startMs = QDateTime::currentMSecsSinceEpoch() - 2500;
    m_capture.bandwidthMbps = 0;
    hosts.updateData(false);
    QCOMPARE(cell(hosts, 0, 3), QStringLiteral("N/A"));
    m_capture.bandwidthMbps = 1;
    hosts.updateData(false);
    // 1000 bytes in 2 seconds of 1 Mbps (2^20 bits).
    QCOMPARE(cell(hosts, 0, 3), QbvFormat::FormatPercent(1000.0 * 800 / (2 * 1048576.0), 2));
    protocols.updateData(false);
    // 1 packet in 2 seconds gives "0" packets a second, in whole packets.
    QCOMPARE(cell(protocols, 0, 5), QStringLiteral("0"));
}

void TestModels::bandwidthCellsEndWithTheCapture_data()
{
    QTest::addColumn<qint64>("startedMsAgo");
    // 0: still capturing.
    QTest::addColumn<qint64>("ranMs");
    // The whole seconds the shares and rates are taken over; 0 for none.
    QTest::addColumn<int>("seconds");
    // Capturing for 4500 ms: 4 whole seconds.
    QTest::newRow("capturing") << qint64(4500) << qint64(0) << 4;
    // Ended after 20000 ms: 20 seconds, though 65 seconds have passed since the start.
    QTest::newRow("ended after 20 s, 45 s ago") << qint64(65000) << qint64(20000) << 20;
    // Ended after 700 ms: no whole second, so every such cell is "N/A".
    QTest::newRow("ended within its first second") << qint64(65000) << qint64(700) << 0;
}

// Once capture has ended (its last adapter went) the shares of the
// bandwidth and the rates stay what they were at its end.
void TestModels::bandwidthCellsEndWithTheCapture()
{
    QFETCH(qint64, startedMsAgo);
    QFETCH(qint64, ranMs);
    QFETCH(int, seconds);
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kAck, 1000), 40);
    m_capture.bandwidthMbps = 1;
    m_capture.startMs = QDateTime::currentMSecsSinceEpoch() - startedMsAgo;
    // stopMs is start plus the run length, or 0 while still capturing.
    m_capture.stopMs = ranMs == 0 ? 0 : m_capture.startMs + ranMs;
    CTopIPAddrTrafficModel hosts(nullptr, sources());
    hosts.updateData(false);
    CTopAppProtocolModel protocols(nullptr, sources());
    protocols.updateData(false);
    const QString na = QStringLiteral("N/A");
    // 40,000 bytes over the seconds of 1 Mbps (2^20 bits).
    QCOMPARE(cell(hosts, 0, 3),
             seconds == 0 ? na : QbvFormat::FormatPercent(40000.0 * 800 / (seconds * 1048576.0), 2));
    // Both hosts and the one protocol carried the same 40000 bytes, so their shares match.
    QCOMPARE(cell(protocols, 0, 3), cell(hosts, 0, 3));
    QCOMPARE(cell(protocols, 0, 4),
             seconds == 0 ? na : QbvFormat::FormatBytePerSecond(40000 / seconds, QBV_BYTES_AUTO, 2));
    QCOMPARE(cell(protocols, 0, 5), seconds == 0 ? na : QString::number(40 / seconds));
}

void TestModels::listChangesAnnounceRows()
{
    for (int i = 1; i <= 10; ++i)
        feed(tcpBetween(QStringLiteral("10.0.1.%1").arg(i).toLatin1().constData(), "10.0.2.1", kAck));
    // Ten senders and one receiver give eleven records; list(count) takes the first count of them,
    // each with its serial.
    const CIPAddrStatList records = m_groups->ipAddrTableStat()->records();
    auto list = [&records](int count) {
        CTopList top;
        for (int i = 0; i < count; ++i)
            top.append({records.at(i), records.at(i)->serial});
        return top;
    };
    CTopSendBroadModel model(nullptr, sources());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // From no rows to three: one rowsInserted for rows 0 to 2.
    model.setTopList(list(3));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    // Ten rows add rows 3 to 9, the second rowsInserted; seven then remove rows 7 to 9 in one
    // rowsRemoved.
    model.setTopList(list(10));
    model.setTopList(list(7));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 7);
    QCOMPARE(removed.at(0).at(2).toInt(), 9);
    // The same seven entries again change no rows.
    model.setTopList(list(7));
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(removed.count(), 1);
    // By now dataChanged was sent four times, the last reaching row 6, column 4: the whole
    // seven-row, five-column table.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(changed.last().at(1).toModelIndex(), model.index(6, 4));
    // clearData() empties the table with one more rowsRemoved.
    model.clearData();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(removed.count(), 2);
}

void TestModels::evictedHostsShowNothing()
{
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kAck));
    CTopIPAddrTrafficModel hosts(nullptr, sources());
    hosts.updateData(false);
    QCOMPARE(cell(hosts, 0, 0), QStringLiteral("10.0.0.2"));
    // A new analysis empties the table; the old rows point at nothing now.
    m_groups->reset(true);
    feed(tcpBetween("10.0.0.9", "10.0.0.9", kAck));
    // The old rows are still in the table, but both give an invalid value rather than the hosts
    // that were reset.
    QVERIFY(!hosts.data(hosts.index(0, 0)).isValid());
    QVERIFY(!hosts.data(hosts.index(1, 0)).isValid());
    // Only the refresh replaces the old list with the host seen after the reset.
    hosts.updateData(false);
    QCOMPARE(hosts.rowCount(), 1);
    QCOMPARE(cell(hosts, 0, 0), QStringLiteral("10.0.0.9"));
}

void TestModels::listsOfOtherKindsPassBy()
{
    feed(padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.255"), udp(1, 2))), 80));
    feed(tcpBetween("10.0.0.3", "10.0.0.4", kAck, 1500));
    CTopSendBroadModel broadcast(nullptr, sources());
    CTopIPAddrTrafficModel hosts(nullptr, sources());
    CTopAppProtocolModel protocols(nullptr, sources());
    broadcast.updateData(false);
    QCOMPARE(broadcast.rowCount(), 1);
    // The hosts' list reaches every Top model; only its own kind takes it.
    m_groups->ipAddrTableStat()->topDataThread()->startUpdateData(TOP_IPADDR_TRAFFIC);
    QCOMPARE(broadcast.rowCount(), 1);
    QCOMPARE(cell(broadcast, 0, 0), QStringLiteral("10.0.0.1"));
    QCOMPARE(protocols.rowCount(), 0);
}

void TestModels::protocolTableForgetsResetRecords()
{
    // One frame gives the protocol table one row.
    feed(tcpBetween("10.0.0.1", "10.0.0.2", kAck));
    CTopAppProtocolModel protocols(nullptr, sources());
    protocols.updateData(false);
    QCOMPARE(protocols.rowCount(), 1);
    // The full reset deletes the protocol records the rows point at.
    m_groups->reset(true);
    // The row is still there, but neither its text nor its chart value is valid.
    QVERIFY(!protocols.data(protocols.index(0, 0)).isValid());
    QVERIFY(!protocols.data(protocols.index(0, 0), ChartValueRole).isValid());
    protocols.updateData(false);
    // No frame came after the reset, so the refresh leaves no rows.
    QCOMPARE(protocols.rowCount(), 0);
}

QTEST_MAIN(TestModels)
#include "test_models.moc"
