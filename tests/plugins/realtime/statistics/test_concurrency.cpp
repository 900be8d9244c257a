// The statistics under load as they run: one thread feeds packets as the
// capture dispatch thread does (new hosts evicting old ones, several
// protocols), another looks hosts up as the security analyses do, while
// this thread rolls the per-second counters, builds the Top lists and reads
// every cell of the Top and traffic tables. Built with ThreadSanitizer too
// (see the test's CMake lines): it must run clean there.
#include "cipaddrtablestat.h"
#include "cprotocoltrafficstat.h"
#include "cstatisticsgroups.h"
#include "ctopmodels.h"
#include "ctrafficmodels.h"
#include "realtime_frames.h"

#include "PacketInterfaces.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <random>
#include <thread>

using namespace rtframes;

namespace {

constexpr int kHosts = 30000; // more than the table keeps
// This gives 32768 host slots over 30000 hosts, so they wrap: frame 15000 uses (30000 % 30000) = 0
// and (30001 % 30000) = 1, the first two hosts again.
constexpr int kFrames = 16384; // two hosts each: every host comes again

// Fixed answers for the capture control that the models reach through AnalysisSources::network; no
// capture is started.
class Capture : public NetworkConfigInterface {
public:
    bool startCapture(const QStringList&, const std::function<void()>&, const std::function<void(bool)>&) override
    {
        return true;
    }
    bool isStartingCapture() override { return false; }
    void stopCapture() override {}
    void setBandwidth(qint64) override {}
    qint64 bandwidth() override { return 100; }
    bool setFilter(const QString&) override { return true; }
    QString filter() override { return QString(); }
    qint64 captureStartTime() override { return 1; }
    qint64 captureStopTime() override { return 0; }
    qint64 captureElapsedMs() override { return 60000; }
};

// The fixed seed makes every run feed the same records; the frame kind cycles with i % 4 over TCP
// to 80, DNS, broadcast and TCP to many ports.
std::vector<std::vector<unsigned char>> makeRecords()
{
    std::mt19937 random(99);
    std::vector<std::vector<unsigned char>> records;
    for (int i = 0; i < kFrames; ++i) {
        const quint32 a = ip("10.0.0.0") + quint32(2 * i % kHosts);
        const quint32 b = ip("10.0.0.0") + quint32((2 * i + 1) % kHosts);
        // The conditional binds looser than |, so half the frames are a bare SYN and the rest are
        // ACK, with RST added about one time in four.
        const quint8 flags = quint8(random() % 2 ? kSyn : kAck | (random() % 4 == 0 ? kRst : 0));
        QByteArray frame;
        switch (i % 4) {
        case 0:
            frame = ethernet(kUnicastMac, 0x0800, ipv4(6, a, b, tcp(40000, 80, flags)));
            break;
        case 1:
            frame = ethernet(kUnicastMac, 0x0800, ipv4(17, a, b, udp(40000, 53, dnsQuery())));
            break;
        case 2:
            // A broadcast MAC to a multicast group with an empty UDP payload fills the broadcast
            // Top list.
            frame = ethernet(kBroadcastMac, 0x0800, ipv4(17, a, ip("239.0.0.1"), udp(1, 2)));
            break;
        default:
            // Ports 443 to 742 spread these frames over many destination ports, so more than one
            // protocol reaches the Top table.
            frame = ethernet(kUnicastMac, 0x0800, ipv4(6, a, b, tcp(40000, 443 + i % 300, flags)));
        }
        // Frame lengths run from 60 to 959 bytes.
        records.push_back(record(padTo(frame, 60 + i % 900)));
    }
    return records;
}

// Reads the display role and two user roles of every cell; the result is only required to be above
// zero at the end.
int readEveryCell(QAbstractItemModel& model)
{
    int valid = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            for (int role : {int(Qt::DisplayRole), int(Qt::UserRole + 1000), int(Qt::UserRole + 1001)})
                valid += model.data(model.index(row, column), role).isValid() ? 1 : 0;
        }
    }
    return valid;
}

} // namespace

class TestConcurrency : public QObject {
    Q_OBJECT
private slots:
    void feedWhileEverythingReads();
};

void TestConcurrency::feedWhileEverythingReads()
{
    const std::vector<std::vector<unsigned char>> records = makeRecords();
    CStatisticsGroups groups;
    Capture capture;
    AnalysisSources sources;
    sources.statistics = &groups;
    sources.network = &capture;

    std::atomic<bool> stop{false};
    std::atomic<qint64> fed{0};
    std::atomic<qint64> looked{0};
    std::thread dispatch([&] {
        // The packets are built over this thread's own copy of the bytes, not over the records
        // shared with the test.
        std::vector<std::vector<unsigned char>> own = records;
        // The index wraps to the first record, so feeding goes on until stop is set.
        for (size_t i = 0; !stop.load(); i = (i + 1) % own.size()) {
            QbvPacket packet(reinterpret_cast<BV_PACKET*>(own[i].data()), false);
            PacketLayerRefs refs;
            packet.layerRefs(&refs);
            groups.onPacket(packet, &refs);
            // Counted after onPacket returns; once the thread is joined, this equals the number of
            // packets the statistics received.
            fed.fetch_add(1);
        }
    });
    std::thread security([&] {
        std::mt19937 random(5);
        CIPAddrTableStat* table = groups.ipAddrTableStat();
        while (!stop.load()) {
            // The lookup key is the byte-swapped address, as the table is searched elsewhere.
            const quint32 host = qbswap(quint32(ip("10.0.0.0") + random() % kHosts));
            looked.fetch_add(table->find(host) ? 1 : 0);
            // As the security analyses do: the record stays while it is read.
            std::shared_lock<std::shared_mutex> locker(table->tableLock());
            // The shared lock is taken before findWhileLocked, so the record cannot go while its
            // flags and counters are touched.
            if (IP_ADDR_STAT* found = table->findWhileLocked(host)) {
                found->reportedFlags.fetch_or(IP_ADDR_STAT::kReportedPortScan);
                looked.fetch_add(found->totalPackets() >= 0 ? 1 : 0);
            }
        }
    });

    CTopIPAddrTrafficModel hosts(nullptr, sources);
    CTopSendBroadModel broadcast(nullptr, sources);
    CTopSendSynModel syn(nullptr, sources);
    CTopAppProtocolModel protocols(nullptr, sources);
    CGlobalPacketModel packets(nullptr, sources);
    CTcpTrafficModel tcpTable(nullptr, sources);
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int cells = 0;
    // At least every record once, so that the table has filled and evicts.
    while (clock.elapsed() < 1500 || rounds < 5 || fed.load() < 2 * kFrames) {
        hosts.updateData(false);
        broadcast.updateData(false);
        syn.updateData(true);
        protocols.updateData(false);
        packets.updateData(false);
        tcpTable.updateData(false);
        for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&hosts), static_cast<QAbstractItemModel*>(&broadcast),
                                          static_cast<QAbstractItemModel*>(&syn), static_cast<QAbstractItemModel*>(&protocols),
                                          static_cast<QAbstractItemModel*>(&packets), static_cast<QAbstractItemModel*>(&tcpTable)})
            cells += readEveryCell(*model);
        // Rolls the per-second counters between rounds; the plain totals stay, which the Total.Pkt
        // check relies on.
        groups.reset(false);
        ++rounds;
    }
    // Both threads are joined before any check, so fed and looked are final.
    stop = true;
    dispatch.join();
    security.join();

    QVERIFY(cells > 0);
    QVERIFY(looked.load() > 0);
    // Only holds if no Total.Pkt count was lost or cleared while the test thread read and rolled.
    QCOMPARE(groups.globalTrafficGroup()->value("Total.Pkt"), fed.load());
    QCOMPARE(groups.ipAddrTableStat()->recordCount(), CIPAddrTableStat::kCapacity);
    // The host Top list is full at ten rows, and the varied ports leave more than one protocol.
    QVERIFY(hosts.rowCount() == 10 && protocols.rowCount() > 1);
}

QTEST_MAIN(TestConcurrency)
#include "test_concurrency.moc"
