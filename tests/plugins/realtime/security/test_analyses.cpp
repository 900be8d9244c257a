// The DoS, worm, TCP port-scan and DNS analyses on crafted packet
// sequences, each table row one sequence and exactly the events it must
// raise ("<address>><peer>"); then what an analysis start does to them.
#include "security_chain.h"

#include <QRegularExpression>
#include <QtTest>

#include <functional>

using namespace sectest;

namespace {

using Traffic = std::function<void(Chain&)>;

QByteArray udpFrame(const char* source, const char* destination, int payload = 20,
                    const QByteArray& mac = kUnicastMac)
{
    return ethernet(mac, 0x0800, ipv4(17, ip(source), ip(destination), udp(40000, 9, QByteArray(payload, 'u'))));
}

QByteArray tcpFrame(const char* source, const char* destination, unsigned port, quint8 flags, int payload = 0)
{
    return ethernet(kUnicastMac, 0x0800,
                    ipv4(6, ip(source), ip(destination), tcp(40000, port, flags, QByteArray(payload, 't'))));
}

QByteArray tcpFrame(quint32 source, quint32 destination, unsigned port, quint8 flags, int payload = 0)
{
    return ethernet(kUnicastMac, 0x0800, ipv4(6, source, destination, tcp(40000, port, flags, QByteArray(payload, 't'))));
}

// `count` copies of a frame within the current second.
Traffic repeat(int count, const QByteArray& frame)
{
    return [count, frame](Chain& chain) {
        for (int i = 0; i < count; ++i)
            chain.feed(frame, chain.secondStart + quint64(i));
    };
}

Traffic both(const Traffic& first, const Traffic& second)
{
    return [first, second](Chain& chain) {
        first(chain);
        second(chain);
    };
}

// The second traffic in the next second; rolled: the window rolled the
// second between, else it was held.
Traffic secondApart(const Traffic& first, const Traffic& second, bool rolled = true)
{
    return [first, second, rolled](Chain& chain) {
        first(chain);
        chain.nextSecond(rolled);
        second(chain);
    };
}

// The traffic on a capture clock in the middle of its second, after one
// frame stamped `aheadUs` ahead of the clock, as when the wall clock
// stepped back while the frame waited to be read.
Traffic afterStampAhead(quint64 aheadUs, const QByteArray& frame, const Traffic& traffic)
{
    return [aheadUs, frame, traffic](Chain& chain) {
        chain.statistics.setClock([&chain] { return qint64((chain.secondStart + kSecond / 2) / 1000); });
        chain.feed(frame, chain.secondStart + aheadUs);
        traffic(chain);
    };
}

// The traffic once the operator named a segment of one rule:
// "a.b.c.d/n", "a.b.c.d/m.m.m.m" or the range "a.b.c.d-e.f.g.h".
Traffic inSegment(const QString& rule, const Traffic& traffic)
{
    return [rule, traffic](Chain& chain) {
        const QStringList parts = rule.split(QRegularExpression(QStringLiteral("[/-]")));
        const quint32 start = ip(parts[0].toLatin1().constData());
        const quint32 other = ip(parts[1].toLatin1().constData());
        auto* segment = new QbvIPV4NetSegment(QStringLiteral("lab"), QString());
        if (rule.contains(QLatin1Char('-')))
            QVERIFY(segment->AddIPv4Group(start, other, 0, true));
        else if (parts[1].contains(QLatin1Char('.')))
            QVERIFY(segment->AddIPv4Group(start, start, other, true));
        else
            QVERIFY(segment->AddIPv4Group(start, start, parts[1].toUInt(), false));
        QVERIFY(chain.segments.AddIPv4Group(segment));
        traffic(chain);
    };
}

// The traffic of a run that captures on an adapter with these addresses,
// each "a.b.c.d/n"; the addresses of one run, then those of the next, and
// so on.
Traffic onAdapters(const QList<QStringList>& runs, const Traffic& traffic)
{
    return [runs, traffic](Chain& chain) {
        for (const QStringList& run : runs) {
            QVector<CDosAttackAnalysis::AdapterAddress> addresses;
            for (const QString& each : run) {
                const QStringList parts = each.split(QLatin1Char('/'));
                const int prefix = parts[1].toInt();
                const quint32 mask = prefix == 0 ? 0 : ~0U << (32 - prefix);
                addresses.append({qbswap(ip(parts[0].toLatin1().constData())), qbswap(mask)});
            }
            chain.dos.setAdapterAddresses(addresses);
        }
        traffic(chain);
    };
}

QString dotted(quint32 numeric)
{
    return QStringLiteral("%1.%2.%3.%4").arg(numeric >> 24).arg(numeric >> 16 & 255).arg(numeric >> 8 & 255).arg(numeric & 255);
}

} // namespace

Q_DECLARE_METATYPE(Traffic)

class TestSecurityAnalyses : public QObject {
    Q_OBJECT
private slots:
    void dos_data();
    void dos();
    void worm_data();
    void worm();
    void portScan_data();
    void portScan();
    void dns_data();
    void dns();
    void startEmptiesEveryList();
    void adapterAddressesAreTheSystems();
    void dnsPendingQueriesAgeAndStayBounded();
};

void TestSecurityAnalyses::dos_data()
{
    QTest::addColumn<Traffic>("traffic");
    QTest::addColumn<QStringList>("attacks");
    QTest::addColumn<QStringList>("attacked");

    const QByteArray broadcast = udpFrame("10.0.0.1", "10.0.0.255", 20, kBroadcastMac);
    QTest::newRow("101 broadcasts in a second") << repeat(101, broadcast) << QStringList{"10.0.0.1>10.0.0.255"}
                                                << QStringList{};
    QTest::newRow("100 broadcasts") << repeat(100, broadcast) << QStringList{} << QStringList{};
    QTest::newRow("300 broadcasts: reported once") << repeat(300, broadcast) << QStringList{"10.0.0.1>10.0.0.255"}
                                                   << QStringList{};
    QTest::newRow("101 broadcasts over two seconds")
        << secondApart(repeat(60, broadcast), repeat(41, broadcast)) << QStringList{} << QStringList{};
    QTest::newRow("101 broadcasts over two seconds, the window held")
        << secondApart(repeat(60, broadcast), repeat(41, broadcast), false) << QStringList{} << QStringList{};
    QTest::newRow("101 then 101 a second later: once")
        << secondApart(repeat(101, broadcast), repeat(101, broadcast))
        << QStringList{"10.0.0.1>10.0.0.255"} << QStringList{};
    QTest::newRow("101 multicasts") << repeat(101, udpFrame("10.0.0.1", "239.1.1.1")) << QStringList{"10.0.0.1>239.1.1.1"}
                                    << QStringList{};
    // 51 SYNs of 54 bytes: the sender attacks, and the receiver, with
    // small packets on average, is under attack.
    QTest::newRow("51 SYNs") << repeat(51, tcpFrame("10.0.0.1", "10.0.0.2", 80, kSyn))
                             << QStringList{"10.0.0.1>10.0.0.2"} << QStringList{"10.0.0.1>10.0.0.2"};
    QTest::newRow("50 SYNs") << repeat(50, tcpFrame("10.0.0.1", "10.0.0.2", 80, kSyn)) << QStringList{}
                             << QStringList{};
    QTest::newRow("51 SYN-ACKs") << repeat(51, tcpFrame("10.0.0.1", "10.0.0.2", 80, kSyn | kAck)) << QStringList{}
                                 << QStringList{};
    // One SYN from each of 60 hosts: no attacker, one host under attack
    // while its packets average 100 bytes, none at 600.
    for (int size : {100, 600}) {
        QTest::newRow(qPrintable(QStringLiteral("60 SYNs of %1 bytes from 60 hosts").arg(size)))
            << Traffic([size](Chain& chain) {
                   for (quint32 i = 0; i < 60; ++i)
                       chain.feed(tcpFrame(ip("10.0.1.1") + i, ip("10.0.0.2"), 80, kSyn, size - 54), kStart + i);
               })
            << QStringList{}
            << (size == 100 ? QStringList{"10.0.1.51>10.0.0.2"} : QStringList{});
    }
    // Capture hands over frames merged on receipt, up to 64 KB: after 100
    // of 60,054 bytes the host's average stays far above small packets.
    QTest::newRow("60 SYNs after 100 merged frames of 60,054 bytes")
        << Traffic([](Chain& chain) {
               for (quint32 i = 0; i < 100; ++i)
                   chain.feed(udpFrame("10.0.0.3", "10.0.0.2"), kStart + i, 60054);
               for (quint32 i = 0; i < 60; ++i)
                   chain.feed(tcpFrame(ip("10.0.1.1") + i, ip("10.0.0.2"), 80, kSyn, 46), kStart + 100 + i);
           })
        << QStringList{} << QStringList{};
    // A replies once, then sends 501 packets: ratio 501, 502 packets this
    // second. Its peer, with 501 received for one sent, is under attack
    // from its 500th: 501 packets this second.
    QTest::newRow("ratio 4 and over 500 packets")
        << both(repeat(1, udpFrame("10.0.0.2", "10.0.0.1")), repeat(501, udpFrame("10.0.0.1", "10.0.0.2")))
        << QStringList{"10.0.0.1>10.0.0.2"} << QStringList{"10.0.0.1>10.0.0.2"};
    QTest::newRow("ratio 4, 500 packets")
        << both(repeat(1, udpFrame("10.0.0.2", "10.0.0.1")), repeat(498, udpFrame("10.0.0.1", "10.0.0.2")))
        << QStringList{} << QStringList{};
    // A flood that is never answered: the sender received nothing, the
    // target sent nothing, and both stand past any ratio.
    const QByteArray flood = udpFrame("10.92.0.55", "10.92.0.201");
    QTest::newRow("one-way flood, 501 packets")
        << repeat(501, flood) << QStringList{"10.92.0.55>10.92.0.201"} << QStringList{"10.92.0.55>10.92.0.201"};
    QTest::newRow("one-way flood, 500 packets") << repeat(500, flood) << QStringList{} << QStringList{};
    QTest::newRow("one-way flood over two seconds")
        << secondApart(repeat(400, flood), repeat(400, flood)) << QStringList{} << QStringList{};
    QTest::newRow("one-way flood over two seconds, the window held")
        << secondApart(repeat(400, flood), repeat(400, flood), false) << QStringList{} << QStringList{};
    // Each second's traffic is that second's, however far ahead of the
    // capture clock the first packet was stamped.
    QTest::newRow("one-way flood over three seconds, the first packet stamped 3 s ahead")
        << afterStampAhead(3 * kSecond, flood,
                           secondApart(repeat(400, flood), secondApart(repeat(400, flood), repeat(400, flood))))
        << QStringList{} << QStringList{};
    // Every packet answered, 600 each way within the second.
    QTest::newRow("two-way exchange")
        << Traffic([flood](Chain& chain) {
               const QByteArray answer = udpFrame("10.92.0.201", "10.92.0.55");
               for (int i = 0; i < 600; ++i) {
                   chain.feed(flood, kStart + quint64(2 * i));
                   chain.feed(answer, kStart + quint64(2 * i + 1));
               }
           })
        << QStringList{} << QStringList{};
    // The target answered 125 or 126 times a second earlier, then takes
    // 501 packets: 501 to 125 reaches the ratio both ways, 501 to 126 does
    // not.
    for (int answers : {125, 126}) {
        QTest::newRow(qPrintable(QStringLiteral("501 packets to a host that sent %1").arg(answers)))
            << secondApart(repeat(answers, udpFrame("10.92.0.201", "10.92.0.55")), repeat(501, flood))
            << (answers == 125 ? QStringList{"10.92.0.55>10.92.0.201"} : QStringList{})
            << (answers == 125 ? QStringList{"10.92.0.55>10.92.0.201"} : QStringList{});
    }
    // A flood answered once, long after its sender's count of packets
    // passed the int's range: 3,000,000,500 to 1.
    QTest::newRow("ratio of three billion")
        << Traffic([flood](Chain& chain) {
               chain.feed(udpFrame("10.92.0.201", "10.92.0.55"), kStart);
               chain.feed(flood, kStart + 1);
               chain.statistics.ipAddrTableStat()->find(qbswap(ip("10.92.0.55")))->sentPackets = 3000000000U;
               repeat(499, flood)(chain);
           })
        << QStringList{"10.92.0.55>10.92.0.201"} << QStringList{"10.92.0.55>10.92.0.201"};
    // 200 merged frames of 60,054 bytes one way, 12,010,800 bytes: past
    // the sender's bound of bytes, short of the target's.
    QTest::newRow("one-way flood of 12 MB in 200 packets")
        << Traffic([flood](Chain& chain) {
               for (quint32 i = 0; i < 200; ++i)
                   chain.feed(flood, kStart + i, 60054);
           })
        << QStringList{"10.92.0.55>10.92.0.201"} << QStringList{};
    // The host that sends four times what it receives is not under attack
    // when a packet reaches it; its peer, receiving all, is.
    QTest::newRow("busy sender receives a packet")
        << both(both(repeat(1, udpFrame("10.0.0.2", "10.0.0.1")), repeat(501, udpFrame("10.0.0.1", "10.0.0.2"))),
                repeat(1, udpFrame("10.0.0.2", "10.0.0.1")))
        << QStringList{"10.0.0.1>10.0.0.2"} << QStringList{"10.0.0.1>10.0.0.2"};
    // A group or broadcast address stands for many hosts or none: its
    // sender may be an attacker, but no host is under attack by what the
    // address receives. Just outside the group block the address is a
    // host's.
    for (const char* group : {"224.0.0.251", "239.1.1.1", "239.255.255.255", "223.255.255.255", "240.0.0.1"}) {
        const bool host = ip(group) < ip("224.0.0.0") || ip(group) > ip("239.255.255.255");
        const QStringList pair{QStringLiteral("10.0.0.1>") + QLatin1String(group)};
        QTest::newRow(qPrintable(QStringLiteral("one-way stream of 501 packets to %1").arg(group)))
            << repeat(501, udpFrame("10.0.0.1", group)) << pair << (host ? pair : QStringList{});
    }
    QTest::newRow("one-way stream of 501 packets to 255.255.255.255")
        << repeat(501, udpFrame("10.0.0.1", "255.255.255.255", 20, kBroadcastMac))
        << QStringList{"10.0.0.1>255.255.255.255"} << QStringList{};
    QTest::newRow("group stream over two seconds")
        << secondApart(repeat(600, udpFrame("10.0.0.1", "239.1.1.1")), repeat(600, udpFrame("10.0.0.1", "239.1.1.1")))
        << QStringList{"10.0.0.1>239.1.1.1"} << QStringList{};
    // The broadcast address of a segment the operator named, however its
    // subnet is written; the last address of a segment without one (no
    // segment, a range, two addresses) or another address of it is a
    // host's.
    const struct {
        const char* segment;
        const char* target;
        bool host;
    } segmentCases[] = {
        {nullptr, "10.0.0.255", true},
        {"10.0.0.0/24", "10.0.0.255", false},
        {"10.0.0.0/255.255.255.0", "10.0.0.255", false},
        {"10.0.0.0/23", "10.0.1.255", false},
        {"10.0.0.0/30", "10.0.0.3", false},
        {"10.0.0.0/24", "10.0.0.254", true},
        {"10.0.0.0/23", "10.0.0.255", true},
        {"10.0.0.0/31", "10.0.0.1", true},
        {"10.0.0.0-10.0.0.255", "10.0.0.255", true},
    };
    for (const auto& sample : segmentCases) {
        const Traffic traffic = repeat(501, udpFrame("10.9.9.9", sample.target, 20, kBroadcastMac));
        const QStringList pair{QStringLiteral("10.9.9.9>") + QLatin1String(sample.target)};
        QTest::newRow(qPrintable(QStringLiteral("501 broadcasts to %1 in segment %2")
                                     .arg(sample.target, sample.segment ? sample.segment : "none")))
            << (sample.segment ? inSegment(QLatin1String(sample.segment), traffic) : traffic) << pair
            << (sample.host ? pair : QStringList{});
    }
    QTest::newRow("segment broadcasts over two seconds")
        << inSegment(QStringLiteral("10.0.0.0/24"),
                     secondApart(repeat(600, udpFrame("10.9.9.9", "10.0.0.255", 20, kBroadcastMac)),
                                 repeat(600, udpFrame("10.9.9.9", "10.0.0.255", 20, kBroadcastMac))))
        << QStringList{"10.9.9.9>10.0.0.255"} << QStringList{};
    // The broadcast address of the subnet of an address of an adapter the
    // run captures on, with no segment named; the last address of a subnet
    // without one (/31, /32), another address of it, or the broadcast of
    // another subnet or of an adapter of an earlier run is a host's.
    const struct {
        QList<QStringList> runs;
        const char* target;
        bool host;
    } adapterCases[] = {
        {{{"10.88.2.1/24"}}, "10.88.2.255", false},
        {{{"10.88.2.1/23"}}, "10.88.3.255", false},
        {{{"10.88.2.1/24", "192.168.7.9/16"}}, "192.168.255.255", false},
        {{{"10.88.2.1/24", "192.168.7.9/16"}}, "10.88.2.255", false},
        {{{"10.88.2.1/24"}}, "10.88.2.254", true},
        {{{"10.88.2.1/24"}}, "10.88.3.255", true},
        {{{"10.88.2.0/31"}}, "10.88.2.1", true},
        {{{"10.88.2.1/32"}}, "10.88.2.1", true},
        {{{"10.88.2.1/24"}, {"10.99.0.1/24"}}, "10.88.2.255", true},
    };
    for (const auto& sample : adapterCases) {
        const QStringList pair{QStringLiteral("10.88.2.2>") + QLatin1String(sample.target)};
        QStringList runs;
        for (const QStringList& run : sample.runs)
            runs << run.join(QLatin1Char(','));
        QTest::newRow(qPrintable(QStringLiteral("1,000 broadcasts to %1 captured on %2")
                                     .arg(QLatin1String(sample.target), runs.join(QLatin1String(" then ")))))
            << onAdapters(sample.runs, repeat(1000, udpFrame("10.88.2.2", sample.target, 20, kBroadcastMac))) << pair
            << (sample.host ? pair : QStringList{});
    }
    // Segments are edited while an analysis runs: from the removal on, the
    // address is a host's. The manager hands the removed segment back.
    const Traffic removeSegment = [](Chain& chain) {
        QbvIPV4NetSegment* segment = chain.segments.queryNetSegment(qbswap(ip("10.0.0.1")));
        QVERIFY(segment && chain.segments.removeNetSegment(QStringLiteral("lab")));
        delete segment;
    };
    QTest::newRow("segment removed while its broadcasts flow")
        << inSegment(QStringLiteral("10.0.0.0/24"),
                     secondApart(repeat(600, udpFrame("10.9.9.9", "10.0.0.255", 20, kBroadcastMac)),
                                 both(removeSegment, repeat(600, udpFrame("10.9.9.9", "10.0.0.255", 20, kBroadcastMac)))))
        << QStringList{"10.9.9.9>10.0.0.255"} << QStringList{"10.9.9.9>10.0.0.255"};
    QTest::newRow("ARP broadcasts are not IPv4")
        << repeat(200, ethernet(kBroadcastMac, 0x0806, arpRequest())) << QStringList{} << QStringList{};
}

void TestSecurityAnalyses::dos()
{
    QFETCH(Traffic, traffic);
    QFETCH(QStringList, attacks);
    QFETCH(QStringList, attacked);
    Chain chain;
    traffic(chain);
    QCOMPARE(pairs(chain.dos, CDosAttackAnalysis::AttackList), attacks);
    QCOMPARE(pairs(chain.dos, CDosAttackAnalysis::ByAttackList), attacked);
}

void TestSecurityAnalyses::worm_data()
{
    QTest::addColumn<Traffic>("traffic");
    QTest::addColumn<QStringList>("worms");

    // 1,000 small TCP packets from 10.0.0.9 round the peers, 100 answers
    // in between, all in one second.
    auto spread = [](quint32 peers, int payload, quint8 protocol) -> Traffic {
        return [=](Chain& chain) {
            for (int i = 0; i < 1000; ++i) {
                const quint32 peer = ip("198.51.100.1") + quint32(i) % peers;
                const QByteArray segment = protocol == 6 ? tcp(40000, 80, kAck, QByteArray(payload, 'w'))
                                                         : udp(40000, 80, QByteArray(payload, 'w'));
                chain.feed(ethernet(kUnicastMac, 0x0800, ipv4(protocol, ip("10.0.0.9"), peer, segment)), kStart + quint64(i));
                if (i % 10 == 0)
                    chain.feed(tcpFrame(peer, ip("10.0.0.9"), 40000, kAck), kStart + quint64(i));
            }
        };
    };
    // Reported at its first TCP packet after it has flows with 51 peers.
    QTest::newRow("51 peers, small packets") << spread(51, 10, 6) << QStringList{"10.0.0.9>198.51.100.1"};
    QTest::newRow("50 peers") << spread(50, 10, 6) << QStringList{};
    QTest::newRow("51 peers, 512-byte packets on average") << spread(51, 560, 6) << QStringList{};
    QTest::newRow("51 peers over UDP") << spread(51, 10, 17) << QStringList{};
    QTest::newRow("51 peers, as many answers as packets")
        << Traffic([](Chain& chain) {
               for (int i = 0; i < 1000; ++i) {
                   const quint32 peer = ip("198.51.100.1") + quint32(i) % 51;
                   chain.feed(tcpFrame(ip("10.0.0.9"), peer, 80, kAck, 10), kStart + quint64(i));
                   chain.feed(tcpFrame(peer, ip("10.0.0.9"), 40000, kAck, 10), kStart + quint64(i));
               }
           })
        << QStringList{};
}

void TestSecurityAnalyses::worm()
{
    QFETCH(Traffic, traffic);
    QFETCH(QStringList, worms);
    Chain chain;
    traffic(chain);
    QCOMPARE(pairs(chain.worm), worms);
}

void TestSecurityAnalyses::portScan_data()
{
    QTest::addColumn<Traffic>("traffic");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QStringList>("scans");

    // SYNs (or other flags) to the ports, `gap` seconds apart.
    auto syns = [](const char* source, const char* destination, QList<unsigned> ports, quint8 flags = kSyn,
                   double gap = 1) -> Traffic {
        return [=](Chain& chain) {
            quint64 time = kStart;
            for (unsigned port : ports) {
                chain.feed(tcpFrame(source, destination, port, flags), time);
                time += quint64(gap * kSecond);
            }
        };
    };
    const QList<unsigned> six = {1, 2, 3, 4, 5, 6};
    QTest::newRow("six ports") << syns("10.0.0.5", "198.51.100.7", six) << 6
                               << QStringList{"10.0.0.5>198.51.100.7"};
    QTest::newRow("five ports") << syns("10.0.0.5", "198.51.100.7", {1, 2, 3, 4, 5}) << 6 << QStringList{};
    QTest::newRow("same port six times") << syns("10.0.0.5", "198.51.100.7", {7, 7, 7, 7, 7, 7}) << 6
                                         << QStringList{};
    QTest::newRow("six ports, again, and a seventh")
        << syns("10.0.0.5", "198.51.100.7", six + six + QList<unsigned>{7}) << 6
        << QStringList{"10.0.0.5>198.51.100.7"};
    QTest::newRow("six peers, one port each")
        << Traffic([](Chain& chain) {
               for (quint32 i = 0; i < 6; ++i)
                   chain.feed(tcpFrame(ip("10.0.0.5"), ip("198.51.100.1") + i, 80, kSyn), kStart + i * kSecond);
           })
        << 6 << QStringList{};
    QTest::newRow("host outside the local segments") << syns("198.51.100.7", "14.0.0.1", six) << 6 << QStringList{};
    QTest::newRow("SYN-ACKs") << syns("10.0.0.5", "198.51.100.7", six, kSyn | kAck) << 6 << QStringList{};
    QTest::newRow("SYNs with URG") << syns("10.0.0.5", "198.51.100.7", six, kSyn | 0x20) << 6 << QStringList{};
    QList<unsigned> fifty;
    for (unsigned port = 1; port <= 50; ++port)
        fifty << port;
    QTest::newRow("threshold 80 acts as 50") << syns("10.0.0.5", "198.51.100.7", fifty, kSyn, 0.1) << 80
                                             << QStringList{"10.0.0.5>198.51.100.7"};
    QTest::newRow("threshold 80, 49 ports") << syns("10.0.0.5", "198.51.100.7", fifty.mid(1), kSyn, 0.1) << 80
                                            << QStringList{};
    QTest::newRow("negative threshold acts as 5") << syns("10.0.0.5", "198.51.100.7", {1, 2, 3, 4, 5}) << -3
                                                  << QStringList{"10.0.0.5>198.51.100.7"};
    // The flow's first address is local; the peer's SYNs count in its list.
    QTest::newRow("SYNs from the peer count for the first address")
        << both(syns("10.0.0.5", "198.51.100.7", {80}, kAck), syns("198.51.100.7", "10.0.0.5", six)) << 6
        << QStringList{"10.0.0.5>198.51.100.7"};
    QTest::newRow("16 s pause empties the list")
        << both(syns("10.0.0.5", "198.51.100.7", {1, 2, 3, 4, 5}, kSyn, 20),
                [](Chain& chain) { chain.feed(tcpFrame("10.0.0.5", "198.51.100.7", 6, kSyn), kStart + 96 * kSecond); })
        << 6 << QStringList{};
    QTest::newRow("15 s pauses keep it") << syns("10.0.0.5", "198.51.100.7", six, kSyn, 15.9) << 6
                                         << QStringList{"10.0.0.5>198.51.100.7"};
}

void TestSecurityAnalyses::portScan()
{
    QFETCH(Traffic, traffic);
    QFETCH(int, threshold);
    QFETCH(QStringList, scans);
    Chain chain;
    chain.portScan.thresholdItem()->currentValue = threshold;
    traffic(chain);
    QCOMPARE(pairs(chain.portScan), scans);
}

namespace {

// A DNS message over UDP between a client and a server.
QByteArray dnsFrame(bool response, quint8 code, const QByteArray& question, quint16 id = 0x1234,
                    const char* client = "10.0.0.7", const char* server = "10.0.0.53")
{
    const QByteArray header = be16(id) + char(response ? 0x81 : 0x01) + char(code) + be16(question.isEmpty() ? 0 : 1) +
                              QByteArray(6, 0);
    const QByteArray message = header + question;
    return response ? ethernet(kUnicastMac, 0x0800, ipv4(17, ip(server), ip(client), udp(53, 33333, message)))
                    : ethernet(kUnicastMac, 0x0800, ipv4(17, ip(client), ip(server), udp(33333, 53, message)));
}

// A question of type A, class IN.
QByteArray question(const char* dotted)
{
    QByteArray out;
    for (const QByteArray& label : QByteArray(dotted).split('.'))
        out += char(label.size()) + label;
    return out + QByteArray::fromHex("00 0001 0001");
}

const QByteArray kQuestion = question("a.example");
const QByteArray kOtherQuestion = question("b.example");

// A query at `at` ms and its answer (return code 0) `after` ms later.
Traffic exchange(quint64 at, double after, quint16 id = 0x1234, const char* client = "10.0.0.7",
                 const QByteArray& question = kQuestion)
{
    return [=](Chain& chain) {
        chain.feed(dnsFrame(false, 0, question, id, client), kStart + at * 1000);
        chain.feed(dnsFrame(true, 0, question, id, client), kStart + at * 1000 + quint64(after * 1000));
    };
}

Traffic one(const QByteArray& frame, int wire = 0)
{
    return [=](Chain& chain) { chain.feed(frame, kStart, wire); };
}

} // namespace

void TestSecurityAnalyses::dns_data()
{
    QTest::addColumn<Traffic>("traffic");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QStringList>("events"); // "<server>><client> <event name> <query name>"
    QTest::addColumn<int>("pending");

    const QString slow = QStringLiteral("DNS服务器慢响应");
    const QString error = QStringLiteral("DNS服务器错误");
    QTest::newRow("answer in 10 ms") << exchange(0, 10) << 300 << QStringList{} << 0;
    QTest::newRow("answer in 400 ms") << exchange(0, 400) << 300
                                      << QStringList{"10.0.0.53>10.0.0.7 " + slow + " a.example"} << 0;
    QTest::newRow("answer in 300 ms") << exchange(0, 300) << 300
                                      << QStringList{"10.0.0.53>10.0.0.7 " + slow + " a.example"} << 0;
    QTest::newRow("answer in 299.999 ms") << exchange(0, 299.999) << 300 << QStringList{} << 0;
    QTest::newRow("threshold 0: never slow") << exchange(0, 5000) << 0 << QStringList{} << 0;
    // The highest threshold the item takes: a query is kept a minute.
    QTest::newRow("answer in 60 s at 60,000 ms") << exchange(0, 60000) << 60000
                                                 << QStringList{"10.0.0.53>10.0.0.7 " + slow + " a.example"} << 0;
    QTest::newRow("answer in 60.001 s at 60,000 ms") << exchange(0, 60001) << 60000 << QStringList{} << 0;
    QTest::newRow("two slow answers, one pair") << both(exchange(0, 400), exchange(1000, 500, 0x4321)) << 300
                                                << QStringList{"10.0.0.53>10.0.0.7 " + slow + " a.example"} << 0;
    QTest::newRow("two slow answers, two clients")
        << both(exchange(0, 400), exchange(1000, 500, 0x1234, "10.0.0.8")) << 300
        << QStringList{"10.0.0.53>10.0.0.7 " + slow + " a.example", "10.0.0.53>10.0.0.8 " + slow + " a.example"} << 0;
    QTest::newRow("answer with another id") << both(one(dnsFrame(false, 0, kQuestion)),
                                                    one(dnsFrame(true, 0, kQuestion, 0x9999)))
                                            << 300 << QStringList{} << 1;
    QTest::newRow("answer for another name")
        << both(one(dnsFrame(false, 0, kQuestion)),
                [](Chain& chain) { chain.feed(dnsFrame(true, 0, kOtherQuestion), kStart + 400000); })
        << 300 << QStringList{} << 1;
    QTest::newRow("server failure without a query") << one(dnsFrame(true, 2, kQuestion)) << 300
                                                    << QStringList{"10.0.0.53>10.0.0.7 " + error + " a.example"} << 0;
    QTest::newRow("refused") << one(dnsFrame(true, 5, kQuestion)) << 300
                             << QStringList{"10.0.0.53>10.0.0.7 " + error + " a.example"} << 0;
    QTest::newRow("name error") << one(dnsFrame(true, 3, kQuestion)) << 300 << QStringList{} << 0;
    QTest::newRow("error and slow answer, one pair")
        << both(one(dnsFrame(true, 2, kQuestion)), exchange(10, 900)) << 300
        << QStringList{"10.0.0.53>10.0.0.7 " + error + " a.example"} << 0;
    QTest::newRow("server failure without a question") << one(dnsFrame(true, 2, QByteArray())) << 300
                                                       << QStringList{"10.0.0.53>10.0.0.7 " + error + " "} << 0;
    // The question's name lies past the captured bytes, within the wire
    // length: the event has no name, nothing beyond the capture is read.
    QTest::newRow("question cut by the capture")
        << one(cut(dnsFrame(true, 2, kQuestion), 14 + 20 + 8 + 12 + 4), 14 + 20 + 8 + 12 + 15) << 300
        << QStringList{"10.0.0.53>10.0.0.7 " + error + " "} << 0;
    QTest::newRow("message of 11 bytes") << one(cut(dnsFrame(true, 2, kQuestion), 14 + 20 + 8 + 11)) << 300
                                         << QStringList{} << 0;
    QTest::newRow("query for the root name") << one(dnsFrame(false, 0, QByteArray::fromHex("00 0001 0001"))) << 300
                                             << QStringList{} << 0;
    QTest::newRow("query with a pointer to itself")
        << one(dnsFrame(false, 0, QByteArray::fromHex("c00c 0001 0001"))) << 300 << QStringList{} << 0;
    QTest::newRow("query over IPv6")
        << one(ethernet(kUnicastMac, 0x86DD,
                        QByteArray::fromHex("6000000000141140") + QByteArray(15, 0) + char(1) + QByteArray(15, 0) +
                            char(2) + udp(33333, 53, dnsFrame(false, 0, kQuestion).mid(14 + 20 + 8))))
        << 300 << QStringList{} << 0;
    QTest::newRow("query waits") << one(dnsFrame(false, 0, kQuestion)) << 300 << QStringList{} << 1;
    QTest::newRow("repeated query waits once")
        << both(one(dnsFrame(false, 0, kQuestion)), one(dnsFrame(false, 0, kQuestion))) << 300 << QStringList{} << 1;
}

void TestSecurityAnalyses::dns()
{
    QFETCH(Traffic, traffic);
    QFETCH(int, threshold);
    QFETCH(QStringList, events);
    QFETCH(int, pending);
    Chain chain;
    chain.dns.slowResponseItem()->currentValue = threshold;
    traffic(chain);
    QCoreApplication::processEvents();
    QStringList seen;
    for (const CAnalysisEventItem* event : chain.dns.dnsItems()) {
        const auto* dns = static_cast<const CDnsAnalysisItem*>(event);
        seen << QbvFormat::formatIpAddress(dns->address) + QLatin1Char('>') + QbvFormat::formatIpAddress(dns->peerAddress) +
                    QLatin1Char(' ') + dns->item->name + QLatin1Char(' ') + dns->name;
    }
    QCOMPARE(seen, events);
    QCOMPARE(chain.dns.pendingQueries(), pending);
}

// The addresses a run's adapters hold, by adapter id: the loopback
// interface holds 127.0.0.1/8 wherever the tests run.
void TestSecurityAnalyses::adapterAddressesAreTheSystems()
{
    const QVector<CDosAttackAnalysis::AdapterAddress> loopback =
        CDosAttackAnalysis::addressesOf({QStringLiteral("bvnpd://lo")});
    QCOMPARE(loopback.size(), 1);
    QCOMPARE(loopback[0].address, qbswap(ip("127.0.0.1")));
    QCOMPARE(loopback[0].mask, qbswap(ip("255.0.0.0")));
    QVERIFY(CDosAttackAnalysis::addressesOf({QStringLiteral("bvnpd://no-such-adapter")}).isEmpty());
    QVERIFY(CDosAttackAnalysis::addressesOf({}).isEmpty());
}

void TestSecurityAnalyses::startEmptiesEveryList()
{
    Chain chain;
    auto everything = [&chain] {
        repeat(101, udpFrame("10.0.0.1", "10.0.0.255", 20, kBroadcastMac))(chain);
        repeat(60, tcpFrame("10.0.0.3", "10.0.0.4", 80, kSyn))(chain);
        for (quint32 i = 0; i < 60; ++i)
            chain.feed(tcpFrame(ip("10.0.0.9"), ip("198.51.100.1") + i, 80, kAck, 10), kStart + i);
        for (unsigned port = 1; port <= 6; ++port)
            chain.feed(tcpFrame("10.0.0.5", "198.51.100.7", port, kSyn), kStart + port);
        chain.feed(dnsFrame(true, 2, kQuestion), kStart);
        chain.feed(dnsFrame(false, 0, kOtherQuestion), kStart);
    };
    everything();
    const QStringList attacks = pairs(chain.dos, CDosAttackAnalysis::AttackList);
    QCOMPARE(attacks.size(), 2);
    QCOMPARE(pairs(chain.dos, CDosAttackAnalysis::ByAttackList).size(), 1);
    QCOMPARE(pairs(chain.worm).size(), 1);
    QCOMPARE(pairs(chain.portScan).size(), 1);
    QCOMPARE(pairs(chain.dns).size(), 1);
    QCOMPARE(chain.dns.pendingQueries(), 1);

    QList<QSignalSpy*> spies = {new QSignalSpy(&chain.dos, &CDosAttackAnalysis::onDosAttackCatched),
                                new QSignalSpy(&chain.dos, &CDosAttackAnalysis::onDosByAttackCatched),
                                new QSignalSpy(&chain.worm, &CWormAnalysis::onWormCatched),
                                new QSignalSpy(&chain.dns, &CDNSAnalysis::onDnsFaultCatched),
                                new QSignalSpy(&chain.portScan, &CTCPPortScanAnalysis::onTCPPortScanCatched)};
    chain.startAnalysis();
    // Each list announces that it was emptied: (0, null).
    for (QSignalSpy* spy : spies) {
        QCOMPARE(spy->size(), 1);
        QCOMPARE(spy->at(0).at(0).toInt(), 0);
    }
    qDeleteAll(spies);
    for (const QStringList& list :
         {pairs(chain.dos, 0), pairs(chain.dos, 1), pairs(chain.worm), pairs(chain.portScan), pairs(chain.dns)})
        QVERIFY(list.isEmpty());

    // The same hosts are reported again in the new run; the pending query
    // of the last one is gone.
    chain.feed(dnsFrame(true, 0, kOtherQuestion), kStart + 900000);
    QCOMPARE(pairs(chain.dns), QStringList{});
    everything();
    QCOMPARE(pairs(chain.dos, CDosAttackAnalysis::AttackList), attacks);
    QCOMPARE(pairs(chain.worm).size(), 1);
    QCOMPARE(pairs(chain.portScan).size(), 1);
    QCOMPARE(pairs(chain.dns).size(), 1);
}

void TestSecurityAnalyses::dnsPendingQueriesAgeAndStayBounded()
{
    // One new unanswered query per packet, the oldest leaving once the
    // table holds its bound.
    CDNSAnalysis small(nullptr, nullptr, 3);
    auto feed = [&small](const QByteArray& frame, quint64 time) {
        std::vector<unsigned char> bytes = record(frame, time);
        QbvPacket handle(reinterpret_cast<BV_PACKET*>(bytes.data()), false);
        PacketLayerRefs refs;
        handle.layerRefs(&refs);
        small.onPacket(handle, &refs);
    };
    for (quint16 id = 1; id <= 4; ++id)
        feed(dnsFrame(false, 0, kQuestion, id), kStart + id);
    QCOMPARE(small.pendingQueries(), 3);
    // The first query left: its late answer raises nothing. The fourth's does.
    feed(dnsFrame(true, 0, kQuestion, 1), kStart + 900000);
    feed(dnsFrame(true, 0, kQuestion, 4), kStart + 900000);
    QCOMPARE(pairs(small), QStringList{"10.0.0.53>10.0.0.7"});
    QCOMPARE(small.pendingQueries(), 2);

    // A query unanswered for more than 60 s of packet time leaves with the
    // next query; one of exactly 60 s stays, and is answered.
    Chain chain;
    chain.feed(dnsFrame(false, 0, kQuestion, 1, "10.0.0.21"), kStart);
    chain.feed(dnsFrame(false, 0, kQuestion, 2, "10.0.0.22"), kStart + 1);
    chain.feed(dnsFrame(false, 0, kQuestion, 3), kStart + 60 * kSecond + 1);
    QCOMPARE(chain.dns.pendingQueries(), 2);
    chain.feed(dnsFrame(true, 0, kQuestion, 1, "10.0.0.21"), kStart + 60 * kSecond + 1);
    chain.feed(dnsFrame(true, 0, kQuestion, 2, "10.0.0.22"), kStart + 60 * kSecond + 1);
    QCOMPARE(pairs(chain.dns), QStringList{"10.0.0.53>10.0.0.22"});

    // 150,000 distinct queries, none answered: the table stays at its bound.
    for (quint32 i = 0; i < 150000; ++i) {
        chain.feed(dnsFrame(false, 0, kQuestion, quint16(i), qPrintable(dotted(ip("10.1.0.0") + i / 60000))),
                   kStart + 62 * kSecond + i);
    }
    QCOMPARE(chain.dns.pendingQueries(), CDnsPendingTable::kMaxQueries);
}

QTEST_MAIN(TestSecurityAnalyses)
#include "test_analyses.moc"
