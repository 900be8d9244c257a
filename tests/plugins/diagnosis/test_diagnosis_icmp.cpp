// The ICMP and TTL detector on crafted packet sequences: each unreachable
// code, source quench, routing loops, small TTLs at and below the limit,
// one record per address pair and list, the quoted destination read only
// from captured bytes, and the network segment copied into the record.
#include "cicmpv4analysis.h"
#include "diagnosis_test_support.h"
#include "qbvnetsegmentmanager.h"

#include <QtTest>

using namespace diagtest;

namespace {

// Step type for a UDP datagram instead of an ICMP message. ICMP steps use type 0 or more, so -1
// never clashes with them.
constexpr int kUdp = -1;

// One packet: an ICMP message (type >= 0) or a UDP datagram (kUdp).
struct IcmpStep {
    // Source of the outer IPv4 header.
    const char* source;
    // Destination of the outer IPv4 header.
    const char* destination;
    // TTL of the outer IPv4 header, the value the small-TTL check reads.
    int ttl;
    // ICMP type, or kUdp for a UDP datagram.
    int type;
    int code;
    // Destination written into the quoted IPv4 header of an ICMP message. It is nullptr and unused
    // for kUdp steps.
    const char* quoted;
    // Captured length handed to Packet. SIZE_MAX is the default for untruncated steps; the
    // truncation rows set it to cut the frame inside the quoted header.
    size_t captured = SIZE_MAX;
};

// A kUdp step becomes a UDP frame and ignores type, code and quoted. Any other step becomes an
// ICMP error frame carrying step.quoted as the quoted destination.
diagframes::Bytes frameOf(const IcmpStep& step)
{
    if (step.type == kUdp)
        return diagframes::udpFrame(ip(step.source), ip(step.destination), step.ttl);
    return diagframes::icmpErrorFrame(ip(step.source), ip(step.destination), step.ttl, step.type, step.code,
                                      ip(step.quoted));
}

// "U|Q|R eventId source>destination q=quoted [segment/position]"
QStringList eventsOf(const CICMPv4Analysis& detector)
{
    QStringList out;
    // Lists are read in a fixed order: unreachable, then source quench, then routing loop. Each
    // list keeps the detector's own order, which is the order the expected string lists are
    // written in.
    const QList<DiagnosisItem*> lists[] = {detector.unreachableItems(), detector.sourceQuenchItems(),
                                           detector.routingLoopItems()};
    const char* names[] = {"U", "Q", "R"};
    for (int list = 0; list < 3; ++list) {
        for (const DiagnosisItem* item : lists[list]) {
            // The small-TTL records carry no "q=" part in any expected string, so for them this
            // cast yields null and the quoted destination is skipped.
            const auto* icmp = dynamic_cast<const IcmpDiagnosisItem*>(item);
            QString text = QStringLiteral("%1 %2 %3>%4")
                               .arg(QLatin1String(names[list]), item->threshold->eventId, dotted(item->address),
                                    dotted(item->peerAddress));
            if (icmp)
                text += QStringLiteral(" q=") + dotted(icmp->originalDestination);
            // The segment is shown only when the record has one, as name/position, for example
            // [实验室/三楼].
            if (item->hasNetSegment)
                text += QStringLiteral(" [%1/%2]").arg(item->netSegmentName, item->netSegmentPosition);
            out << text;
        }
    }
    return out;
}

} // namespace

// Registers QVector<IcmpStep> as a metatype so it can be a QTest data column.
Q_DECLARE_METATYPE(QVector<IcmpStep>)

class TestDiagnosisIcmp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sequences_data();
    void sequences();
    void resetEmptiesListsAndPairs();
    void ttlLimitIsReadPerPacket();
    void thresholdItems();

private:
    QbvNetSegmentManager m_segments;
};

void TestDiagnosisIcmp::initTestCase()
{
    auto* lab = new QbvIPV4NetSegment(QStringLiteral("实验室"), QStringLiteral("三楼"));
    QVERIFY(lab->AddIPv4Group(ip("198.51.100.0"), ip("198.51.100.0"), 24, false));
    QVERIFY(m_segments.AddIPv4Group(lab));
}

void TestDiagnosisIcmp::sequences_data()
{
    QTest::addColumn<QVector<IcmpStep>>("steps");
    QTest::addColumn<QStringList>("expected");
    const char* router = "10.0.0.254";
    const char* host = "10.0.0.1";
    const char* far = "203.0.113.7";
    const char* lab = "198.51.100.9";

    // Under the default limit, a packet with TTL 2 already counts. The TTL 3 row below gives
    // nothing.
    QTest::newRow("TTL 2 at the default limit") << QVector<IcmpStep>{{host, "192.0.2.1", 2, kUdp, 0, nullptr}}
                                                << QStringList{QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.1")};
    QTest::newRow("TTL 0 and 1 below it")
        << QVector<IcmpStep>{{host, "192.0.2.1", 0, kUdp, 0, nullptr}, {host, "192.0.2.2", 1, kUdp, 0, nullptr}}
        << QStringList{QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.1"),
                       QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.2")};
    QTest::newRow("TTL 3 above it") << QVector<IcmpStep>{{host, "192.0.2.1", 3, kUdp, 0, nullptr}} << QStringList{};
    // Multicast destinations are not reported even with TTL 1.
    QTest::newRow("multicast with TTL 1") << QVector<IcmpStep>{{host, "224.0.0.5", 1, kUdp, 0, nullptr},
                                                               {host, "239.255.255.250", 1, kUdp, 0, nullptr}}
                                          << QStringList{};
    // All three packets share one source and destination. The first small-TTL datagram makes the
    // routing-loop record; the second one and the time-exceeded message of the same pair add
    // nothing.
    QTest::newRow("one record per pair")
        << QVector<IcmpStep>{{host, "192.0.2.1", 1, kUdp, 0, nullptr},
                             {host, "192.0.2.1", 2, kUdp, 0, nullptr},
                             {host, "192.0.2.1", 64, 11, 0, far}}
        << QStringList{QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.1")};
    // Type 3 with codes 3, 0 and 1 each map to their own event ID, as the three rows show.
    QTest::newRow("port unreachable: destination item") << QVector<IcmpStep>{{router, host, 64, 3, 3, far}}
                                                        << QStringList{QStringLiteral(
                                                               "U ETI_ICMP_DESTINATION_UNREACHABLE 10.0.0.254>10.0.0.1 q=203.0.113.7")};
    QTest::newRow("network unreachable") << QVector<IcmpStep>{{router, host, 64, 3, 0, far}}
                                         << QStringList{QStringLiteral(
                                                "U ETI_ICMP_NETWORK_UNREACHABLE 10.0.0.254>10.0.0.1 q=203.0.113.7")};
    QTest::newRow("host unreachable") << QVector<IcmpStep>{{router, host, 64, 3, 1, far}}
                                      << QStringList{QStringLiteral(
                                             "U IcmpHostUnreachableEventThreshold 10.0.0.254>10.0.0.1 q=203.0.113.7")};
    // The pair keeps its first unreachable record. A later code for the same pair, quoting another
    // destination, adds none.
    QTest::newRow("host then network unreachable of one pair: the first")
        << QVector<IcmpStep>{{router, host, 64, 3, 1, far}, {router, host, 64, 3, 0, "203.0.113.8"}}
        << QStringList{QStringLiteral("U IcmpHostUnreachableEventThreshold 10.0.0.254>10.0.0.1 q=203.0.113.7")};
    QTest::newRow("source quench with the quoted address's segment")
        << QVector<IcmpStep>{{router, host, 64, 4, 0, lab}}
        << QStringList{QStringLiteral("Q ETI_ICMP_SOURCE_QUENCH 10.0.0.254>10.0.0.1 q=198.51.100.9 [实验室/三楼]")};
    QTest::newRow("unreachable in a segment")
        << QVector<IcmpStep>{{router, host, 64, 3, 0, lab}}
        << QStringList{QStringLiteral(
               "U ETI_ICMP_NETWORK_UNREACHABLE 10.0.0.254>10.0.0.1 q=198.51.100.9 [实验室/三楼]")};
    // The routing loop's segment is that of the message's destination.
    QTest::newRow("time exceeded in transit")
        << QVector<IcmpStep>{{router, host, 64, 11, 0, lab}, {router, lab, 64, 11, 0, far}}
        << QStringList{QStringLiteral("R ETI_ICMP_TTL_TIME_TO_ZERO 10.0.0.254>10.0.0.1 q=198.51.100.9"),
                       QStringLiteral("R ETI_ICMP_TTL_TIME_TO_ZERO 10.0.0.254>198.51.100.9 q=203.0.113.7 [实验室/三楼]")};
    // Type 11 code 1 gives no record; only code 0 is a routing loop.
    QTest::newRow("reassembly time exceeded") << QVector<IcmpStep>{{router, host, 64, 11, 1, far}} << QStringList{};
    // Types 0, 5 and 8 give no record of any kind.
    QTest::newRow("echo and other types") << QVector<IcmpStep>{{router, host, 64, 0, 0, far},
                                                               {router, host, 64, 5, 0, far},
                                                               {router, host, 64, 8, 0, far}}
                                          << QStringList{};
    // One ICMP error with TTL 1 gives two records. The U record comes first because eventsOf lists
    // unreachable before routing loops.
    QTest::newRow("small-TTL ICMP error counts twice")
        << QVector<IcmpStep>{{router, host, 1, 3, 0, far}}
        << QStringList{QStringLiteral("U ETI_ICMP_NETWORK_UNREACHABLE 10.0.0.254>10.0.0.1 q=203.0.113.7"),
                       QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.254>10.0.0.1")};
    // Ethernet 14 + IPv4 20 + ICMP 8: the quoted header needs 20 more bytes.
    QTest::newRow("quoted header captured whole") << QVector<IcmpStep>{{router, host, 64, 3, 0, far, 14 + 20 + 28}}
                                                  << QStringList{QStringLiteral(
                                                         "U ETI_ICMP_NETWORK_UNREACHABLE 10.0.0.254>10.0.0.1 q=203.0.113.7")};
    // With 27 of the 28 bytes, the quoted destination is not read: the record is still made, with
    // 0.0.0.0.
    QTest::newRow("quoted header one byte short") << QVector<IcmpStep>{{router, host, 64, 3, 0, far, 14 + 20 + 27}}
                                                  << QStringList{QStringLiteral(
                                                         "U ETI_ICMP_NETWORK_UNREACHABLE 10.0.0.254>10.0.0.1 q=0.0.0.0")};
    // A frame cut right after the ICMP header still gives a host-unreachable record, with quoted
    // destination 0.0.0.0.
    QTest::newRow("no quoted header") << QVector<IcmpStep>{{router, host, 64, 3, 1, far, 14 + 20 + 8}}
                                      << QStringList{QStringLiteral(
                                             "U IcmpHostUnreachableEventThreshold 10.0.0.254>10.0.0.1 q=0.0.0.0")};
    // With only the ICMP type byte captured there is no code, and no record is made.
    QTest::newRow("type without code byte") << QVector<IcmpStep>{{router, host, 64, 3, 0, far, 14 + 20 + 1}}
                                            << QStringList{};
}

// A fresh detector per row gets the steps 10 ms apart. The test then checks that the records match
// and that each record was announced by exactly one signal with a non-null item.
void TestDiagnosisIcmp::sequences()
{
    QFETCH(QVector<IcmpStep>, steps);
    QFETCH(QStringList, expected);
    CICMPv4Analysis detector(&m_segments);
    QList<int> sizes;
    // A signal with a null item is stored as -1, so the last check catches it.
    const auto watch = [&sizes](int size, DiagnosisItem* item) { sizes << (item ? size : -1); };
    connect(&detector, &CICMPv4Analysis::onIcmpUnreachableCatched, this, watch);
    connect(&detector, &CICMPv4Analysis::onIcmpSourceQuenchCatched, this, watch);
    connect(&detector, &CICMPv4Analysis::onRoutingLoopsCatched, this, watch);
    double time = 0;
    for (const IcmpStep& step : steps)
        diagframes::Packet(frameOf(step), at(time += 0.01), step.captured).deliver(&detector);
    // Drains pending events so that every record and signal from the deliveries is in place before
    // comparing.
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), expected);
    QCOMPARE(sizes.size(), expected.size());
    QVERIFY(!sizes.contains(-1));
}

void TestDiagnosisIcmp::resetEmptiesListsAndPairs()
{
    CICMPv4Analysis detector(&m_segments);
    const IcmpStep quench{"10.0.0.254", "10.0.0.1", 64, 4, 0, "203.0.113.7"};
    const IcmpStep small{"10.0.0.1", "192.0.2.1", 1, kUdp, 0, nullptr};
    for (const IcmpStep& step : {quench, small})
        diagframes::Packet(frameOf(step), at(0)).deliver(&detector);
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector).size(), 2);

    // Connected only after the first deliveries, so only the signals sent by reset are recorded.
    QStringList order;
    connect(&detector, &CICMPv4Analysis::onRoutingLoopsCatched, this,
            [&order](int size, DiagnosisItem* item) { order << QStringLiteral("R%1%2").arg(size).arg(item != nullptr); });
    connect(&detector, &CICMPv4Analysis::onIcmpUnreachableCatched, this,
            [&order](int size, DiagnosisItem* item) { order << QStringLiteral("U%1%2").arg(size).arg(item != nullptr); });
    connect(&detector, &CICMPv4Analysis::onIcmpSourceQuenchCatched, this,
            [&order](int size, DiagnosisItem* item) { order << QStringLiteral("Q%1%2").arg(size).arg(item != nullptr); });
    detector.reset();
    // Reset sends each list's signal once, with size 0 and a null item, in the order routing loop,
    // unreachable, source quench.
    QCOMPARE(order, (QStringList{QStringLiteral("R00"), QStringLiteral("U00"), QStringLiteral("Q00")}));
    QCOMPARE(eventsOf(detector), QStringList());
    // The same pairs are news in the new analysis.
    for (const IcmpStep& step : {quench, small})
        diagframes::Packet(frameOf(step), at(1)).deliver(&detector);
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector).size(), 2);
}

void TestDiagnosisIcmp::ttlLimitIsReadPerPacket()
{
    CICMPv4Analysis detector(&m_segments);
    detector.ttlItem()->currentValue = 0;
    int ttl = 0;
    // ttl++ gives TTL 0 for the first destination and TTL 1 for the second.
    for (const char* destination : {"192.0.2.1", "192.0.2.2"})
        diagframes::Packet(diagframes::udpFrame(ip("10.0.0.1"), ip(destination), ttl++), at(0)).deliver(&detector);
    detector.ttlItem()->setValue(QStringLiteral("5"));
    diagframes::Packet(diagframes::udpFrame(ip("10.0.0.1"), ip("192.0.2.3"), 5), at(0)).deliver(&detector);
    QCoreApplication::processEvents();
    QCOMPARE(eventsOf(detector), (QStringList{QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.1"),
                                              QStringLiteral("R ETI_IP_TTL_TOO_SMALL 10.0.0.1>192.0.2.3")}));
}

void TestDiagnosisIcmp::thresholdItems()
{
    // Built without a segment manager; only the interface cast and the threshold items are
    // checked.
    CICMPv4Analysis detector(nullptr);
    // qt_metacast must return the PacketDiagnosisInterface subobject's address, not the
    // detector's.
    QCOMPARE(detector.qt_metacast("PacketDiagnosisInterface"),
             static_cast<void*>(static_cast<PacketDiagnosisInterface*>(&detector)));
    ETI_IP_TTL_TOO_SMALL ttl;
    QCOMPARE(ttl.valueText(), QStringLiteral("<2"));
    QCOMPARE(ttl.helpText, QStringLiteral("TTL取值（小于阈值触发事件）"));
    ETI_ICMP_HOST_UNREACHABLE host;
    QCOMPARE(host.eventId, QStringLiteral("IcmpHostUnreachableEventThreshold"));
    // The host-unreachable item has no value, shown as "-".
    QCOMPARE(host.valueText(), QStringLiteral("-"));
    // The TTL item and the host-unreachable item must share the same group, category, severity and
    // compare flag values.
    for (const EVENT_THRESHOLD_ITEM* item : {static_cast<EVENT_THRESHOLD_ITEM*>(&ttl), static_cast<EVENT_THRESHOLD_ITEM*>(&host)}) {
        QCOMPARE(item->group, 0);
        QCOMPARE(item->category, 2);
        QCOMPARE(int(item->severity), 2);
        QCOMPARE(item->compareFlag, 0);
    }
}

QTEST_MAIN(TestDiagnosisIcmp)
#include "test_diagnosis_icmp.moc"
