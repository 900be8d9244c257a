// Packet fan-out: every receiver gets every packet in registration order,
// with the timestamp split and the layer references of the record.
#include "cnetworkanalyse.h"

#include "PacketInterfaces.h"
#include "operator_message.h"
#include "bvpre.h"
#include "packet_records.h"
#include "start_and_wait.h"

#include <QApplication>
#include <QtTest>

#include <vector>

namespace {

// What a receiver saw of one packet: layer offsets from the frame start
// (-1 for none) and the timestamp split.
struct Seen {
    // Records one delivery per entry, in call order, so the test can check both which receiver was
    // called and in what sequence.
    int receiver;
    quint32 seconds;
    quint32 microseconds;
    int medium;
    int ipv4;
    int ipv6;
    int tcp;
    int udp;
    // True only when the refs passed in point at the same IPv4 and TCP layers as the packet
    // handle, and the handle borrows the record instead of owning a copy of it.
    bool sameAsHandle;
};

class Receiver : public QbvPacketSinkPluginInterface {
public:
    Receiver(int id, std::vector<Seen>* log) : m_id(id), m_log(log) {}

    // Turns each layer pointer into a byte offset from the frame start, or -1 when the pointer is
    // null, and appends the result to the log that all receivers share.
    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override
    {
        const unsigned char* frame = packet.packet()->GetData();
        auto offset = [frame](const unsigned char* layer) { return layer ? int(layer - frame) : -1; };
        m_log->push_back({m_id, refs->seconds, refs->microseconds, offset(refs->mediumLayer), offset(refs->ipv4Layer),
                          offset(refs->ipv6Layer), offset(refs->tcpLayer), offset(refs->udpLayer),
                          refs->ipv4Layer == packet.ipv4Layer() && refs->tcpLayer == packet.tcpLayer() &&
                              !packet.ownsRecord()});
    }

private:
    int m_id;
    std::vector<Seen>* m_log;
};

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

const char kEthernetIpv4[] = "020000000002 020000000001 0800";
const char kEthernetIpv6[] = "020000000002 020000000001 86dd";
// IPv4 203.0.113.1 -> 203.0.113.2, protocol given by the caller.
QByteArray ipv4Header(const char* protocol, int payload)
{
    QByteArray header = hex("4500") + QByteArray(2, 0) + hex("00004000 40") + hex(protocol) +
                        hex("0000 cb007101 cb007102");
    // The total length counts this 20-byte header plus the payload and is stored big-endian in
    // bytes 2 and 3; for a payload of 20 it is 40, giving 0x00 0x28. The checksum bytes stay zero.
    const int total = 20 + payload;
    header[2] = char(total >> 8);
    header[3] = char(total & 0xff);
    return header;
}
const char kTcp[] = "04d20050 00000001 00000000 50022000 00000000";
const char kUdp[] = "14e90035 0008 0000";
// IPv6 2001:db8::1 -> 2001:db8::2, next header UDP, 8 bytes of payload.
const char kIpv6Udp[] = "60000000 0008 11 40 20010db8000000000000000000000001 20010db8000000000000000000000002";
const char kArp[] = "0001 0800 06 04 0001 020000000001 cb007101 000000000000 cb007102";

} // namespace

Q_DECLARE_METATYPE(QByteArray*)

class TestFanOut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void receiversSeeLayers_data();
    void receiversSeeLayers();
    void owningCopyKeepsFrame();
    void startWithoutAdapterFails();
};

void TestFanOut::initTestCase()
{
    // Driver registration writes the machine hive; keep it in the test.
    static QTemporaryDir hive;
    // The directory is static, so it outlives this function and stays valid while later tests
    // register drivers.
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
}

void TestFanOut::receiversSeeLayers_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("recognise");
    QTest::addColumn<quint64>("timestamp");
    // Expected offsets: link, IPv4, IPv6, TCP, UDP (-1: none).
    QTest::addColumn<QList<int>>("layers");

    // Offsets follow header lengths: 14 bytes of Ethernet, then a 20-byte IPv4 header, put TCP at
    // 34. The timestamp 1781252673123456 µs splits into 1781252673 seconds and 123456
    // microseconds.
    QTest::newRow("IPv4 TCP") << hex(kEthernetIpv4) + ipv4Header("06", 20) + hex(kTcp) << true
                              << quint64(1781252673123456ULL) << QList<int>{0, 14, -1, 34, -1};
    QTest::newRow("IPv4 UDP") << hex(kEthernetIpv4) + ipv4Header("11", 8) + hex(kUdp) << true
                              << quint64(3000000) << QList<int>{0, 14, -1, -1, 34};
    // A 40-byte IPv6 header after the 14-byte link header puts UDP at 54.
    QTest::newRow("IPv6 UDP") << hex(kEthernetIpv6) + hex(kIpv6Udp) + hex(kUdp) << true << quint64(999999)
                              << QList<int>{0, -1, 14, -1, 54};
    QTest::newRow("IPv4 in IPv4 gives the outer")
        << hex(kEthernetIpv4) + ipv4Header("04", 28) + ipv4Header("11", 8) + hex(kUdp) << true << quint64(1)
        << QList<int>{0, 14, -1, -1, 54};
    QTest::newRow("IPv6 in IPv4 gives both")
        << hex(kEthernetIpv4) + ipv4Header("29", 48) + hex(kIpv6Udp) + hex(kUdp) << true << quint64(2)
        << QList<int>{0, 14, 34, -1, 74};
    QTest::newRow("ARP") << hex("020000000002 020000000001 0806") + hex(kArp) << true << quint64(0)
                         << QList<int>{0, -1, -1, -1, -1};
    // These are the same bytes as the TCP row, but with recognition off no layer is reported, not
    // even the link layer.
    QTest::newRow("no layers") << hex(kEthernetIpv4) + ipv4Header("06", 20) + hex(kTcp) << false << quint64(5)
                               << QList<int>{-1, -1, -1, -1, -1};
}

void TestFanOut::receiversSeeLayers()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, recognise);
    QFETCH(quint64, timestamp);
    QFETCH(QList<int>, layers);

    std::vector<Seen> log;
    Receiver first(1, &log);
    Receiver second(2, &log);
    CNetworkAnalyse analyse;
    analyse.addPacketReceiver(&first);
    analyse.addPacketReceiver(&second);
    analyse.addPacketReceiver(&first); // registered twice: called twice

    std::vector<unsigned char> record = packetrecords::recognised(frame, timestamp, 0, recognise);
    // The log is checked as soon as this call returns, so all three receiver calls must have
    // happened within deliverPacket.
    analyse.deliverPacket(reinterpret_cast<BV_PACKET*>(record.data()));

    QCOMPARE(int(log.size()), 3);
    const int order[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const Seen& seen = log[i];
        QCOMPARE(seen.receiver, order[i]);
        // For 3000000 this gives 3 seconds and 0 microseconds; for 999999 it gives 0 and 999999.
        QCOMPARE(seen.seconds, quint32(timestamp / 1000000));
        QCOMPARE(seen.microseconds, quint32(timestamp % 1000000));
        QCOMPARE((QList<int>{seen.medium, seen.ipv4, seen.ipv6, seen.tcp, seen.udp}), layers);
        QVERIFY(seen.sameAsHandle);
    }
}

void TestFanOut::owningCopyKeepsFrame()
{
    // A record that keeps its frame by pointer, as a receive path makes it.
    QByteArray frame = hex(kEthernetIpv4) + ipv4Header("06", 20) + hex(kTcp);
    std::vector<unsigned char> inlineRecord = packetrecords::recognised(frame, 42);
    const auto* source = reinterpret_cast<const BV_PACKET*>(inlineRecord.data());
    const unsigned layerCount = source->layerCount;
    // The buffer is sized by ComputeRecordLength for the same layer count. The header is copied
    // from the inline record, and then the length, data pointer and layers are set on it.
    std::vector<unsigned char> bytes(BV_PACKET::ComputeRecordLength(0, false, true, 0, layerCount));
    auto* record = reinterpret_cast<BV_PACKET*>(bytes.data());
    std::memcpy(record, source, BV_PACKET::kHeaderLength);
    record->recordLength = static_cast<uint16_t>(bytes.size());
    record->SetDataPointer(reinterpret_cast<const unsigned char*>(frame.constData()));
    record->StoreLayers(source->GetLayerList(), layerCount);

    QbvPacket borrowed(record, false);
    // Passing true makes this handle own its record; the checks below show the record is an inline
    // copy that no longer depends on the frame buffer.
    QbvPacket kept(borrowed.packet(), true);
    // The frame is overwritten after the copy, so the copy's bytes can only still match the inline
    // record's data if it holds them itself.
    frame.fill('\xee'); // the read buffer is reused

    // qAsConst selects the const accessor, which leaves the shared record in place; the non-const
    // call below gives the handle a private copy.
    const BV_PACKET* copy = qAsConst(kept).packet();
    QVERIFY(kept.ownsRecord());
    QVERIFY(!(copy->flags & PACKET_FLAG_DATA_BY_POINTER));
    QCOMPARE(int(copy->recordLength), int(inlineRecord.size()));
    QVERIFY(std::memcmp(copy->GetData(), source->GetData(), source->capturedLength) == 0);
    // The 14-byte link header plus the 20-byte IPv4 header puts TCP at 34.
    QCOMPARE(kept.tcpLayer() - copy->GetData(), 34);
    QCOMPARE(kept.timestamp(), quint64(42));

    // Copies share the record until one of them writes through its handle.
    QbvPacket shared = kept;
    QCOMPARE(qAsConst(shared).packet(), copy);
    // Asking for a writable record detaches this handle: it gets a new record with the same bytes,
    // while kept keeps the old one.
    BV_PACKET* written = shared.packet();
    QVERIFY(written != copy);
    QVERIFY(std::memcmp(written, copy, copy->recordLength) == 0);
}

void TestFanOut::startWithoutAdapterFails()
{
    CNetworkAnalyse analyse;
    // The name matches no adapter, so starting fails and neither the capturing state nor the start
    // time changes.
    QVERIFY(!startCaptureAndWait(&analyse, QStringList{QStringLiteral("bvnpd://no-such-adapter")}));
    QVERIFY(!analyse.isCapturing());
    QCOMPARE(analyse.captureStartTime(), 0);

    // The operator is told.
    QCOMPARE(closeOperatorMessage(), QStringLiteral("错误"));

    // A filter is set without a capture; one that does not read is refused.
    const QString filter = QStringLiteral("<PacketFilter version=\"820\"/>");
    // A filter that carries a version attribute is accepted. One without it is refused, the
    // earlier filter stays in place, and the operator is shown an error again.
    QVERIFY(analyse.setFilter(filter));
    QCOMPARE(analyse.filter(), filter);
    QVERIFY(!analyse.setFilter(QStringLiteral("<PacketFilter/>")));
    QVERIFY(analyse.filter() != QStringLiteral("<PacketFilter/>"));
    QCOMPARE(closeOperatorMessage(), QStringLiteral("错误"));
    analyse.setBandwidth(100000000);
    QCOMPARE(analyse.bandwidth(), 100000000);
    // Even with nothing running, stopping still stamps a stop time.
    analyse.stopCapture();
    QVERIFY(analyse.captureStopTime() > 0);
}

QTEST_MAIN(TestFanOut)
#include "test_fanout.moc"
