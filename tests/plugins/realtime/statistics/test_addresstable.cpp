// The per-address table: counters per host, eviction of the oldest record
// once full, the counts of the second and the full reset; and the Top-N lists built
// from its records, with their orders, ties and drop rules.
#include "cipaddrtablestat.h"
#include "ctopdatathread.h"
#include "realtime_frames.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <deque>
#include <random>

using namespace rtframes;

namespace {

// The table keys a host by its four address bytes as they stand in the
// packet, read as one little-endian number.
quint32 key(quint32 numeric)
{
    return qbswap(numeric);
}

quint32 key(const char* dotted)
{
    return key(ip(dotted));
}

// A host's counters, in the order of the columns below.
using Counts = QVector<quint64>;

Counts counts(IP_ADDR_STAT* r)
{
    auto v = [](const std::atomic<quint64>& c) { return quint64(c.load()); };
    return {v(r->sentPackets),     v(r->receivedPackets),       v(r->sentBytes),          v(r->receivedBytes),
            v(r->sentBroadcastPackets), v(r->sentMulticastPackets), v(r->sentSynPackets),  v(r->receivedSynPackets),
            v(r->sentSynAckPackets), v(r->receivedSynAckPackets), v(r->sentResetPackets), v(r->receivedResetPackets),
            v(r->secondStat->packets), v(r->secondStat->sentSynPackets), v(r->secondStat->receivedSynPackets)};
}

QByteArray tcpBetween(quint32 from, quint32 to, quint8 flags, int length = 60)
{
    return padTo(ethernet(kUnicastMac, 0x0800, ipv4(6, from, to, tcp(40000, 80, flags))), length);
}

QByteArray tcpBetween(const char* from, const char* to, quint8 flags, int length = 60)
{
    return tcpBetween(ip(from), ip(to), flags, length);
}

void feedRecord(CIPAddrTableStat& table, std::vector<unsigned char>& bytes)
{
    QbvPacket packet(reinterpret_cast<BV_PACKET*>(bytes.data()), false);
    PacketLayerRefs refs;
    packet.layerRefs(&refs);
    table.onPacket(packet, &refs);
}

void feed(CIPAddrTableStat& table, const QByteArray& frame, quint64 time = 1700000000000000ULL)
{
    std::vector<unsigned char> bytes = record(frame, time);
    feedRecord(table, bytes);
}

// A host's counters set by hand, for the Top lists.
struct Host {
    quint64 sentBytes, receivedBytes, sentPackets, receivedPackets, sentBroadcast, sentMulticast, sentSyn,
        receivedSyn, sentSynAck, receivedSynAck, sentReset, receivedReset;
};

void setUp(IP_ADDR_STAT& record, const Host& host, quint64 serial)
{
    record.serial = serial;
    record.sentBytes = host.sentBytes;
    record.receivedBytes = host.receivedBytes;
    record.sentPackets = host.sentPackets;
    record.receivedPackets = host.receivedPackets;
    record.sentBroadcastPackets = host.sentBroadcast;
    record.sentMulticastPackets = host.sentMulticast;
    record.sentSynPackets = host.sentSyn;
    record.receivedSynPackets = host.receivedSyn;
    record.sentSynAckPackets = host.sentSynAck;
    record.receivedSynAckPackets = host.receivedSynAck;
    record.sentResetPackets = host.sentReset;
    record.receivedResetPackets = host.receivedReset;
}

// Hosts 0..n-1 whose one counter is the given value.
QList<Host> hostsWith(quint64 Host::*counter, std::initializer_list<quint64> values)
{
    QList<Host> hosts;
    for (quint64 value : values) {
        Host host{};
        host.*counter = value;
        hosts << host;
    }
    return hosts;
}

} // namespace

Q_DECLARE_METATYPE(QList<Host>)
Q_DECLARE_METATYPE(CTopList)

class TestAddressTable : public QObject {
    Q_OBJECT
private slots:
    void countsPerHost_data();
    void countsPerHost();
    void noLinkLayerMakesEmptyRecords();
    void noIpv4ChangesNothing();
    void fullTableEvictsTheOldest();
    void evictionKeepsEveryLookUpRight();
    void dispatchLookUpsAgreeWithTheIndex();
    void aLaterSecondStartsTheSecondCountsAgain();
    void fullResetStartsAgain();

    void topLists_data();
    void topLists();
    void topThreadSendsLists();
};

void TestAddressTable::countsPerHost_data()
{
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("hosts");
    // sent, received packets; sent, received bytes; broadcast, multicast
    // sent; SYN sent, received; SYN-ACK sent, received; RST sent,
    // received; this second: packets, SYN sent, SYN received.
    QTest::addColumn<QList<Counts>>("expected");
    QTest::newRow("SYN from A to B") << QList<QByteArray>{tcpBetween("10.0.0.1", "10.0.0.2", kSyn)}
                                     << QStringList{"10.0.0.1", "10.0.0.2"}
                                     << QList<Counts>{{1, 0, 60, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0},
                                                      {0, 1, 0, 60, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1}};
    QTest::newRow("SYN-ACK from B to A") << QList<QByteArray>{tcpBetween("10.0.0.2", "10.0.0.1", kSyn | kAck)}
                                         << QStringList{"10.0.0.2", "10.0.0.1"}
                                         << QList<Counts>{{1, 0, 60, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
                                                          {0, 1, 0, 60, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}};
    QTest::newRow("RST from A to B, twice")
        << QList<QByteArray>{tcpBetween("10.0.0.1", "10.0.0.2", kRst), tcpBetween("10.0.0.1", "10.0.0.2", kRst, 70)}
        << QStringList{"10.0.0.1", "10.0.0.2"}
        << QList<Counts>{{2, 0, 130, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0}, {0, 2, 0, 130, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0}};
    QTest::newRow("Ethernet broadcast from A")
        << QList<QByteArray>{padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.255"), udp(137, 137))), 92)}
        << QStringList{"10.0.0.1", "10.0.0.255"}
        << QList<Counts>{{1, 0, 92, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 92, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}};
    QTest::newRow("multicast from A")
        << QList<QByteArray>{padTo(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("239.1.2.3"), udp(5000, 5000))), 80)}
        << QStringList{"10.0.0.1", "239.1.2.3"}
        << QList<Counts>{{1, 0, 80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}};
    QTest::newRow("to itself: twice the sender")
        << QList<QByteArray>{tcpBetween("10.0.0.7", "10.0.0.7", kSyn)} << QStringList{"10.0.0.7"}
        << QList<Counts>{{2, 0, 120, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 0}};
}

void TestAddressTable::countsPerHost()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, hosts);
    QFETCH(QList<Counts>, expected);
    CIPAddrTableStat table;
    quint64 bytes = 0;
    for (const QByteArray& frame : frames) {
        feed(table, frame);
        bytes += quint64(frame.size());
    }
    QCOMPARE(table.recordCount(), hosts.size());
    QCOMPARE(table.totalBytes(), bytes);
    for (int i = 0; i < hosts.size(); ++i) {
        IP_ADDR_STAT* stat = table.find(key(hosts.at(i).toLatin1().constData()));
        QVERIFY2(stat, qPrintable(hosts.at(i)));
        QCOMPARE(counts(stat), expected.at(i));
    }
}

void TestAddressTable::noLinkLayerMakesEmptyRecords()
{
    CIPAddrTableStat table;
    std::vector<unsigned char> bytes = record(tcpBetween("10.0.0.1", "10.0.0.2", kSyn));
    auto* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
    QCOMPARE(int(packet->GetLayerList()[0].protocol), 3);
    packet->GetLayerList()[0].protocol = 9999; // no longer a link layer
    feedRecord(table, bytes);
    QCOMPARE(table.recordCount(), 2);
    QCOMPARE(table.totalBytes(), quint64(60));
    QCOMPARE(counts(table.find(key("10.0.0.1"))), Counts(15, 0));
    QCOMPARE(counts(table.find(key("10.0.0.2"))), Counts(15, 0));
}

void TestAddressTable::noIpv4ChangesNothing()
{
    CIPAddrTableStat table;
    feed(table, padTo(ethernet(kBroadcastMac, 0x0806, arpRequest()), 60));
    feed(table, ethernet(kUnicastMac, 0x86DD, QByteArray::fromHex("60000000 0000 3b 40") + QByteArray(32, 1)));
    QCOMPARE(table.recordCount(), 0);
    QCOMPARE(table.totalBytes(), quint64(0));
}

void TestAddressTable::fullTableEvictsTheOldest()
{
    CIPAddrTableStat table;
    const quint32 first = ip("10.0.0.1");
    for (int i = 0; i + 1 < CIPAddrTableStat::kCapacity; i += 2)
        feed(table, tcpBetween(first + quint32(i), first + quint32(i + 1), kAck));
    const quint32 last = first + quint32(CIPAddrTableStat::kCapacity - 1);
    feed(table, tcpBetween(last, last, kAck));
    QCOMPARE(table.recordCount(), CIPAddrTableStat::kCapacity);
    const CIPAddrStatList full = table.records();
    QCOMPARE(full.first()->address, key(first));

    // One more address: the first goes and its slot takes the new one.
    const quint32 newcomer = ip("10.200.0.1");
    feed(table, tcpBetween(newcomer, newcomer, kAck));
    QVERIFY(!table.find(key(first)));
    QVERIFY(table.find(key(first + 1)));
    IP_ADDR_STAT* newest = table.find(key(newcomer));
    QCOMPARE(newest, full.first());
    QCOMPARE(quint64(newest->sentPackets.load()), quint64(2));
    QCOMPARE(quint64(newest->receivedPackets.load()), quint64(0));
    const CIPAddrStatList after = table.records();
    QCOMPARE(after.size(), CIPAddrTableStat::kCapacity);
    QCOMPARE(after.first()->address, key(first + 1));
    QCOMPARE(after.last(), newest);

    // However many more come, the table keeps its size.
    for (quint32 i = 0; i < 20000; ++i)
        feed(table, tcpBetween(ip("10.100.0.0") + i, newcomer, kAck));
    QCOMPARE(table.recordCount(), CIPAddrTableStat::kCapacity);
    QCOMPARE(table.records().size(), CIPAddrTableStat::kCapacity);
}

void TestAddressTable::evictionKeepsEveryLookUpRight()
{
    // Random hosts, many sharing their place in the index, pass through a
    // full table: it must agree with a plain list of the newest hosts.
    CIPAddrTableStat table;
    std::mt19937 random(7);
    std::deque<quint32> newest;
    QSet<quint32> kept;
    QSet<quint32> gone;
    for (int i = 0; i < 60000; ++i) {
        const quint32 host = ip("10.0.0.0") | (random() & 0x7FFF);
        feed(table, tcpBetween(host, host, kAck));
        if (kept.contains(host))
            continue;
        if (int(newest.size()) == CIPAddrTableStat::kCapacity) {
            kept.remove(newest.front());
            gone.insert(newest.front());
            newest.pop_front();
        }
        newest.push_back(host);
        kept.insert(host);
        gone.remove(host);
    }
    const CIPAddrStatList records = table.records();
    QCOMPARE(records.size(), int(newest.size()));
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(records.at(i)->address, key(newest[size_t(i)]));
    for (quint32 host : kept) {
        IP_ADDR_STAT* found = table.find(key(host));
        QVERIFY(found);
        QCOMPARE(found->address, key(host));
    }
    QVERIFY(!gone.isEmpty());
    for (quint32 host : gone)
        QVERIFY(!table.find(key(host)));
}

void TestAddressTable::dispatchLookUpsAgreeWithTheIndex()
{
    // The dispatch thread's look-up tries the latest packet's records
    // first: through evictions and full resets it must give what the index
    // gives.
    CIPAddrTableStat table;
    std::mt19937 random(11);
    quint32 previous = ip("10.9.9.9");
    for (int i = 0; i < 40000; ++i) {
        const quint32 from = ip("10.0.0.0") | (random() & 0x7FFF);
        const quint32 to = ip("10.1.0.0") | (random() & 0xFF);
        feed(table, tcpBetween(from, to, kAck));
        for (quint32 host : {from, to, previous})
            QCOMPARE(table.findOnDispatch(key(host)), table.find(key(host)));
        if (i % 10000 == 9999) {
            table.reset();
            QVERIFY(!table.findOnDispatch(key(from)));
            QVERIFY(!table.findOnDispatch(key(to)));
        }
        previous = from;
    }
}

// A host's counts of the second go by packet time, not by when the window
// rolls: a packet of a later second starts them again, one of an earlier
// second (late from another adapter) counts in the latest.
void TestAddressTable::aLaterSecondStartsTheSecondCountsAgain()
{
    constexpr quint64 kSecond = 1000000;
    constexpr quint64 kStart = 1700000000000000ULL;
    CIPAddrTableStat table;
    feed(table, tcpBetween("10.0.0.1", "10.0.0.2", kSyn), kStart + kSecond / 2);
    feed(table, padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("239.0.0.1"), udp(1, 2))), 70),
         kStart + kSecond - 1);
    IP_ADDR_STAT* host = table.find(key("10.0.0.1"));
    QCOMPARE(counts(host).mid(12), Counts({2, 1, 0}));
    QCOMPARE(quint64(host->secondStat->bytes.load()), quint64(130));
    const Counts before = counts(host);

    // Seconds the window never rolled: the count is of the packet's second.
    feed(table, tcpBetween("10.0.0.1", "10.0.0.2", kAck), kStart + 4 * kSecond);
    const Counts after = counts(host);
    QCOMPARE(after.mid(12), Counts({1, 0, 0}));
    QCOMPARE(quint64(host->secondStat->bytes.load()), quint64(60));
    QCOMPARE(quint64(host->secondStat->sentBroadcastPackets.load()), quint64(0));
    // The totals go on: one packet and 60 bytes more sent.
    Counts totals = before.mid(0, 12);
    totals[0] += 1;
    totals[2] += 60;
    QCOMPARE(after.mid(0, 12), totals);

    feed(table, tcpBetween("10.0.0.1", "10.0.0.2", kSyn), kStart + 4 * kSecond - 1);
    QCOMPARE(counts(host).mid(12), Counts({2, 1, 0}));
    QCOMPARE(table.totalBytes(), quint64(250));
}

void TestAddressTable::fullResetStartsAgain()
{
    CIPAddrTableStat table;
    feed(table, tcpBetween("10.0.0.1", "10.0.0.2", kSyn));
    IP_ADDR_STAT* firstSlot = table.records().first();
    const TOP_ENTRY earlier{firstSlot, firstSlot->serial};
    QVERIFY(earlier.live());
    table.reset();
    QCOMPARE(table.recordCount(), 0);
    QVERIFY(table.records().isEmpty());
    QVERIFY(!table.find(key("10.0.0.1")));
    QVERIFY(!table.find(key("10.0.0.2")));
    // Shares after a new start are of the new analysis' bytes only.
    QCOMPARE(table.totalBytes(), quint64(0));
    QVERIFY(!earlier.live());

    feed(table, tcpBetween("10.9.9.9", "10.9.9.9", kAck));
    QCOMPARE(table.records().first(), firstSlot);
    QCOMPARE(firstSlot->address, key("10.9.9.9"));
    QVERIFY(!earlier.live());
}

void TestAddressTable::topLists_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<Host>>("hosts");
    QTest::addColumn<QList<int>>("expected");

    QList<Host> traffic = hostsWith(&Host::sentBytes, {300, 200, 0});
    QTest::newRow("traffic, a silent host dropped") << 0 << traffic << QList<int>{0, 1};
    QTest::newRow("traffic ties: the newer first") << 0 << hostsWith(&Host::receivedBytes, {100, 100, 50})
                                                   << QList<int>{1, 0, 2};
    QTest::newRow("fifteen broadcasters, ten listed")
        << 1 << hostsWith(&Host::sentBroadcast, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        << QList<int>{14, 13, 12, 11, 10, 9, 8, 7, 6, 5};
    QTest::newRow("multicast") << 2 << hostsWith(&Host::sentMulticast, {0, 4, 9}) << QList<int>{2, 1};

    // The ratio lists: sent to received of a kind. A host that sent but
    // received nothing stands above every finite ratio, such hosts by what
    // they sent; a host that sent nothing is left out.
    QList<Host> packets = hostsWith(&Host::sentBytes, {0, 0, 0, 0, 0});
    packets[0].sentPackets = 5; // only broadcasts, say: received nothing
    packets[1].sentPackets = 10;
    packets[1].receivedPackets = 5;
    packets[2].sentPackets = 3;
    packets[2].receivedPackets = 2;
    packets[3].receivedPackets = 4; // sent nothing
    packets[4].sentPackets = 9;
    QTest::newRow("packet ratio") << 3 << packets << QList<int>{4, 0, 1, 2};

    QTest::newRow("SYN sent") << 4 << hostsWith(&Host::sentSyn, {7, 0, 7, 1}) << QList<int>{2, 0, 3};

    QList<Host> syn = hostsWith(&Host::sentBytes, {0, 0, 0, 0});
    syn[0].sentSyn = 6;
    syn[0].receivedSyn = 2;
    syn[1].sentSyn = 9;
    syn[2].sentSyn = 1;
    syn[2].receivedSyn = 1;
    syn[3].receivedSyn = 3;
    QTest::newRow("SYN ratio") << 5 << syn << QList<int>{1, 0, 2};

    // SYN sent to SYN-ACK received: a SYN flood answered by nobody first.
    QList<Host> synAck = hostsWith(&Host::sentBytes, {0, 0, 0, 0, 0});
    synAck[0].sentSyn = 4;
    synAck[0].receivedSynAck = 2;
    synAck[1].sentSyn = 1;
    synAck[1].receivedSynAck = 1;
    synAck[2].sentSyn = 6060; // the flood
    synAck[3].sentSynAck = 8; // a server: answers, asks nothing
    synAck[3].receivedSynAck = 2;
    synAck[4].sentSyn = 3;
    QTest::newRow("SYN to SYN-ACK ratio") << 6 << synAck << QList<int>{2, 4, 0, 1};

    QList<Host> resets = hostsWith(&Host::sentBytes, {0, 0, 0, 0});
    resets[0].sentReset = 100; // received none
    resets[1].sentReset = 5;
    resets[1].receivedReset = 1;
    resets[2].sentReset = 7;
    resets[2].receivedReset = 7;
    resets[3].receivedReset = 3; // sent none
    QTest::newRow("resets, by resets sent") << 7 << resets << QList<int>{0, 2, 1};

    // Eleven pure senders and a finite ratio: the list is full of the
    // infinite ones.
    QList<Host> flood = hostsWith(&Host::sentPackets, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100});
    flood[11].receivedPackets = 1;
    QTest::newRow("infinite ratios fill the list") << 3 << flood << QList<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

    QTest::newRow("kind 8") << 8 << traffic << QList<int>{};
    QTest::newRow("kind -1") << -1 << traffic << QList<int>{};
}

void TestAddressTable::topLists()
{
    QFETCH(int, type);
    QFETCH(QList<Host>, hosts);
    QFETCH(QList<int>, expected);
    std::vector<IP_ADDR_STAT> records(size_t(hosts.size()));
    CIPAddrStatList list;
    for (int i = 0; i < hosts.size(); ++i) {
        setUp(records[size_t(i)], hosts.at(i), quint64(i + 1));
        list << &records[size_t(i)];
    }
    CTopList top;
    top.append({&records[0], 1}); // replaced, not added to
    buildTopList(TOP_TYPE(type), list, top);
    QList<int> order;
    for (const TOP_ENTRY& entry : top) {
        order << int(entry.record - records.data());
        QVERIFY(entry.live());
    }
    QCOMPARE(order, expected);
}

void TestAddressTable::topThreadSendsLists()
{
    qRegisterMetaType<CTopList>("CTopList");
    CIPAddrTableStat table;
    CTopDataThread* thread = table.topDataThread();
    QVERIFY(thread->isRunning());
    QSignalSpy sent(thread, &CTopDataThread::finished);

    // Nothing to list: nothing is sent.
    thread->startUpdateData(TOP_IPADDR_TRAFFIC);
    QCOMPARE(sent.count(), 0);

    feed(table, tcpBetween("10.0.0.1", "10.0.0.2", kSyn, 100));
    feed(table, tcpBetween("10.0.0.3", "10.0.0.2", kSyn));
    thread->startUpdateData(TOP_IPADDR_TRAFFIC);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<TOP_TYPE>(), TOP_IPADDR_TRAFFIC);
    const CTopList list = sent.at(0).at(1).value<CTopList>();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(0).record, table.find(key("10.0.0.2")));
    QCOMPARE(list.at(1).record, table.find(key("10.0.0.1")));

    thread->startUpdateData(TOP_TYPE(8));
    QCOMPARE(sent.count(), 2);
    QVERIFY(sent.at(1).at(1).value<CTopList>().isEmpty());
}

QTEST_MAIN(TestAddressTable)
#include "test_addresstable.moc"
