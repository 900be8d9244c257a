// The TCP flow table: keys, admission of segments, sequence ordering with
// retransmission counting, flow states, expiry by age and state on a clock
// the packets set, overload handling, and the worker and time-out threads
// from start to join.
#include "countingstatistics.h"
#include "ctcpflowimpl.h"
#include "ctcpflowmgr.h"
#include "flowpacketheaders.h"
#include "flowpackets.h"
#include "thread_names.h"

#include "RealTimeInterfaces.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using flowtest::FlowPacket;
using flowtest::PacketSpec;
using flowtest::Transport;

namespace {

// The same base time as the packets of specOf, in microseconds; kStartSeconds is the same instant
// in seconds.
constexpr quint64 kStart = 1700000000000000ull; // microseconds
constexpr quint32 kStartSeconds = 1700000000;
// The time-out thread stays out of the tests that drive passes themselves.
constexpr int kNoTimeoutThread = 3600000;
// The default flow bound, taken from a default-constructed Options.
const int kMaxFlows = CTcpFlowMgr::Options().maxFlows;

using FakeStatistics = CountingStatistics;

// Follows the flows it is offered; keeps them or lets go after one delivery.
class RecordingClient : public FlowClientPluginInterface {
public:
    enum Mode { Keep, DoneAfterOne };

    explicit RecordingClient(Mode mode = Keep) : m_mode(mode) {}

    // Binds every flow it is offered and gives each binding its own context; the matching
    // unbindFlow frees it.
    FlowBindContext* bindFlow(FlowObject*, const PacketLayerRefs*) override
    {
        ++binds;
        return new Context(this);
    }
    // withRecord counts deliveries whose handle carries a record; segments expects none.
    // deliveryThread keeps the id of the delivering thread, so a test can check that delivery
    // happened on the caller when there are no workers.
    int onFlowPacket(FlowObject*, QbvPacket* packet, FlowBindContext*) override
    {
        ++deliveries;
        if (packet->packet())
            ++withRecord;
        deliveryThread.store(std::this_thread::get_id());
        return m_mode == Keep ? 1 : 0;
    }
    void unbindFlow(FlowObject*, FlowBindContext* context) override
    {
        ++unbinds;
        delete static_cast<Context*>(context);
    }

    // Atomic, because worker threads deliver and unbind while the test thread reads the counters.
    std::atomic<int> binds{0};
    std::atomic<int> deliveries{0};
    std::atomic<int> withRecord{0};
    std::atomic<int> unbinds{0};
    std::atomic<std::thread::id> deliveryThread;

private:
    struct Context final : FlowBindContext {
        explicit Context(RecordingClient* owner) : owner(owner) {}
        FlowClientPluginInterface* client() override { return owner; }
        RecordingClient* owner;
    };

    Mode m_mode;
};

// One segment of a connection between the client 10.0.0.2:40000 and the
// server 10.0.0.1:80: "c PA 1001 5001 100" is client to server, PSH+ACK,
// sequence 1001, acknowledgement 5001, 100 bytes of payload; a sixth
// number is the window offered (default 8192).
struct Segment {
    bool fromClient;
    quint8 flags;
    quint32 sequence;
    quint32 acknowledgement;
    int payload;
    // 0x2000 is 8192, the window used when a segment line gives no sixth number.
    quint16 window = 0x2000;
};

// Maps flag letters to TCP flag bits: F 0x01, S 0x02, R 0x04, P 0x08, A 0x10, E 0x40. Unknown
// letters are ignored, so "PA" gives 0x18 and "SE" gives 0x42.
quint8 parseFlags(const QString& letters)
{
    quint8 flags = 0;
    for (QChar letter : letters) {
        switch (letter.toLatin1()) {
        case 'F':
            flags |= 0x01;
            break;
        case 'S':
            flags |= 0x02;
            break;
        case 'R':
            flags |= 0x04;
            break;
        case 'P':
            flags |= 0x08;
            break;
        case 'A':
            flags |= 0x10;
            break;
        case 'E':
            flags |= 0x40;
            break;
        default:
            break;
        }
    }
    return flags;
}

// Segments are separated by ';'. A part with other than 5 or 6 fields is skipped silently, and any
// first field other than "c" means a server segment. For example, "s SA 5000 1001 0" becomes
// server to client, flags 0x12, sequence 5000, acknowledgement 1001, no payload.
QVector<Segment> parseSegments(const QString& text)
{
    QVector<Segment> segments;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList fields = part.simplified().split(QLatin1Char(' '));
        if (fields.size() != 5 && fields.size() != 6)
            continue;
        Segment segment{fields[0] == QLatin1String("c"), parseFlags(fields[1]), fields[2].toUInt(),
                        fields[3].toUInt(), fields[4].toInt()};
        if (fields.size() == 6)
            segment.window = quint16(fields[5].toUInt());
        segments.append(segment);
    }
    return segments;
}

// The index sets both time and frame number: index 2 gives time kStart + 2000 us and number 3.
// Segments of one list are therefore 1 ms apart and numbered from 1.
PacketSpec specOf(const Segment& segment, quint64 index)
{
    PacketSpec spec;
    spec.source = segment.fromClient ? QStringLiteral("10.0.0.2") : QStringLiteral("10.0.0.1");
    spec.destination = segment.fromClient ? QStringLiteral("10.0.0.1") : QStringLiteral("10.0.0.2");
    spec.sourcePort = segment.fromClient ? 40000 : 80;
    spec.destinationPort = segment.fromClient ? 80 : 40000;
    spec.tcpFlags = segment.flags;
    spec.sequence = segment.sequence;
    spec.acknowledgement = segment.acknowledgement;
    spec.payload = segment.payload;
    spec.window = segment.window;
    spec.time = kStart + index * 1000;
    spec.number = index + 1;
    return spec;
}

// Builds the frame and reads it with ReadTcpSegment through the recogniser's layer references. It
// returns false when the reader does not take the packet.
bool factsOf(const PacketSpec& spec, TcpSegmentFacts* facts)
{
    FlowPacket packet(spec);
    const PacketLayerRefs* refs = packet.refs();
    return ReadTcpSegment(packet.packet().packet(), {refs->ipv4Layer, refs->ipv6Layer, refs->tcpLayer, refs->udpLayer},
                          facts);
}

// The key starts zeroed, so a packet that is not taken yields an all-zero key. Keys are compared
// with memcmp and hashed byte by byte, so padding bytes must be defined too.
TcpFlowKey keyOf(const PacketSpec& spec)
{
    TcpSegmentFacts facts;
    TcpFlowKey key;
    std::memset(&key, 0, sizeof(key));
    if (factsOf(spec, &facts))
        MakeTcpFlowKey(facts, &key);
    return key;
}

const TcpFlowKey& connectionKey()
{
    static const TcpFlowKey key = keyOf(specOf({true, 0x02, 1, 0, 0}, 0));
    return key;
}

// Walks the out-of-order list from head to tail as "sequence/ack/length" joined by commas. An
// empty queue gives an empty string, which is what the rows with nothing waiting expect.
QString queueText(const TcpFlowSide& side)
{
    QStringList parts;
    for (const TcpPacketSummary* summary = side.outOfOrder.head; summary; summary = summary->next)
        parts << QStringLiteral("%1/%2/%3").arg(summary->sequence).arg(summary->acknowledgement).arg(summary->payloadLength);
    return parts.join(QLatin1Char(','));
}

// A table whose summaries are processed at once on the feeding thread.
struct SyncTable {
    // start(limit, 0, 10) runs no worker threads, so summaries are handled during feed on the
    // calling thread, with a buffered limit of 10. statistics is declared before table, so the
    // table is built after it and destroyed before it.
    explicit SyncTable(int maxFlows = kMaxFlows, quint64 limit = CTcpFlowMgr::kDefaultQueuedBytesLimit)
        : table(&statistics, {kNoTimeoutThread, maxFlows})
    {
        table.start(limit, 0, 10);
    }

    FakeStatistics statistics;
    CTcpFlowMgr table;
};

// A microsecond pcap file of the specs' frames, for the peer to read.
bool writePcap(const QString& path, const QList<PacketSpec>& specs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(0xa1b2c3d4) << quint16(2) << quint16(4) << qint32(0) << quint32(0) << quint32(65535) << quint32(1);
    for (const PacketSpec& spec : specs) {
        const QByteArray frame = flowtest::frameBytes(spec);
        out << quint32(spec.time / 1000000) << quint32(spec.time % 1000000) << quint32(frame.size())
            << quint32(frame.size());
        out.writeRawData(frame.constData(), frame.size());
    }
    // The write counts only if the stream had no error and the flush succeeded.
    return out.status() == QDataStream::Ok && file.flush();
}

// A non-TCP packet of other hosts: moves the packet clock only.
void tick(CTcpFlowMgr& table, quint32 seconds)
{
    PacketSpec spec;
    spec.transport = Transport::Udp;
    spec.source = QStringLiteral("192.0.2.1");
    spec.destination = QStringLiteral("192.0.2.2");
    // The time is absolute seconds since 1970, not an offset from kStart, so callers pass
    // kStartSeconds + n.
    spec.time = quint64(seconds) * 1000000;
    flowtest::feed(table, spec);
}

} // namespace

class TestTcpFlows : public QObject {
    Q_OBJECT
private slots:
    void sequenceOrder_data();
    void sequenceOrder();
    void keyNormalisation_data();
    void keyNormalisation();
    void keyHashMatchesBytewise();
    void segmentFacts_data();
    void segmentFacts();
    void flowCreation_data();
    void flowCreation();
    void segments_data();
    void segments();
    void resendsWithoutClient_data();
    void resendsWithoutClient();
    void resendsAsTsharkFlagsThem();
    void resendsCountedAtAnyNumberOfConnections_data();
    void resendsCountedAtAnyNumberOfConnections();
    void forcedFlushSkipsGap();
    void workerIndexFollowsBinding();
    void noWorkerThreadProcessesOnCaller();
    void queuedBytesLimitIsClamped_data();
    void queuedBytesLimitIsClamped();
    void expiry_data();
    void expiry();
    void establishedFlowExpiresWhileActive();
    void overload();
    void overloadRelievesAndExpiresBufferedFlows();
    void tableIsBounded();
    void churnKeepsTheMapSmall();
    void connectionsSpreadInTheIndex();
    void threadsRunFromStartToDestruction();
    void threadedRetransmissionsAndExpiry();
    void stopWithQueuedSummaries();
};

// The rows expect TcpSequenceAfter(a, b) to be true only when a is strictly later. Near the wrap,
// 100 lies after 4294967000. The last row expects 3000000000 to be after 100, although the gap
// exceeds half the number space.
void TestTcpFlows::sequenceOrder_data()
{
    QTest::addColumn<quint32>("a");
    QTest::addColumn<quint32>("b");
    QTest::addColumn<bool>("after");
    QTest::newRow("plain later") << 2000u << 1000u << true;
    QTest::newRow("plain earlier") << 1000u << 2000u << false;
    QTest::newRow("equal") << 1000u << 1000u << false;
    QTest::newRow("past the wrap lies after") << 100u << 4294967000u << true;
    QTest::newRow("before the wrap lies before") << 4294967000u << 100u << false;
    QTest::newRow("no wrap between the bands") << 3000000000u << 100u << true;
}

void TestTcpFlows::sequenceOrder()
{
    QFETCH(quint32, a);
    QFETCH(quint32, b);
    QFETCH(bool, after);
    QCOMPARE(TcpSequenceAfter(a, b), after);
}

// A is the end with the lower port; with equal ports, the lower address. For IPv6, the first
// differing group decides: db8 is below db9. MakeTcpFlowKey returns whether the packet's source is
// A.
void TestTcpFlows::keyNormalisation_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("destinationPort");
    QTest::addColumn<QString>("addressA");
    QTest::addColumn<int>("portA");
    QTest::addColumn<bool>("sourceIsA");
    QTest::newRow("SYN to a server") << "10.0.0.2" << 40000 << "10.0.0.1" << 80 << "10.0.0.1" << 80 << false;
    QTest::newRow("its SYN+ACK") << "10.0.0.1" << 80 << "10.0.0.2" << 40000 << "10.0.0.1" << 80 << true;
    QTest::newRow("equal ports, lower address is A") << "10.0.0.9" << 5000 << "10.0.0.3" << 5000 << "10.0.0.3" << 5000
                                                     << false;
    QTest::newRow("equal ports, other direction") << "10.0.0.3" << 5000 << "10.0.0.9" << 5000 << "10.0.0.3" << 5000
                                                  << true;
    QTest::newRow("IPv6 equal ports") << "2001:db8::2" << 7 << "2001:db8::1" << 7 << "2001:db8::1" << 7 << false;
    QTest::newRow("IPv6 first group decides") << "2001:db8::1" << 7 << "2001:db9::" << 7 << "2001:db8::1" << 7
                                              << true;
}

void TestTcpFlows::keyNormalisation()
{
    QFETCH(QString, source);
    QFETCH(int, sourcePort);
    QFETCH(QString, destination);
    QFETCH(int, destinationPort);
    QFETCH(QString, addressA);
    QFETCH(int, portA);
    QFETCH(bool, sourceIsA);
    PacketSpec spec;
    spec.source = source;
    spec.destination = destination;
    spec.sourcePort = quint16(sourcePort);
    spec.destinationPort = quint16(destinationPort);
    TcpSegmentFacts facts;
    QVERIFY(factsOf(spec, &facts));
    TcpFlowKey key;
    QCOMPARE(MakeTcpFlowKey(facts, &key), sourceIsA);
    QCOMPARE(int(key.portA), portA);
    const QHostAddress expected(addressA);
    if (expected.protocol() == QAbstractSocket::IPv4Protocol) {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.addressA), 16),
                 QByteArray::fromHex(QByteArray::number(expected.toIPv4Address(), 16).rightJustified(8, '0')) +
                     QByteArray(12, 0));
    } else {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.addressA), 16),
                 QByteArray(reinterpret_cast<const char*>(expected.toIPv6Address().c), 16));
    }
    // The other direction gives the same key.
    std::swap(spec.source, spec.destination);
    std::swap(spec.sourcePort, spec.destinationPort);
    QVERIFY(factsOf(spec, &facts));
    TcpFlowKey reverse;
    QCOMPARE(MakeTcpFlowKey(facts, &reverse), !sourceIsA);
    // Swapping both addresses and ports must give a byte-identical key; only the return value
    // flips.
    QVERIFY(std::memcmp(&key, &reverse, sizeof(key)) == 0);
}

// The hash must be h = h * 131 + byte over every byte of the key, from 0 and wrapping at 2^32.
// Random bytes include any padding, so the hash has to read the key as raw bytes. Seed 18 keeps
// the rounds the same on every run.
void TestTcpFlows::keyHashMatchesBytewise()
{
    QRandomGenerator random(18);
    for (int round = 0; round < 2000; ++round) {
        TcpFlowKey key;
        auto* bytes = reinterpret_cast<unsigned char*>(&key);
        for (size_t i = 0; i < sizeof(key); ++i)
            bytes[i] = static_cast<unsigned char>(random.bounded(256));
        quint32 expected = 0;
        for (size_t i = 0; i < sizeof(key); ++i)
            expected = expected * 131 + bytes[i];
        QCOMPARE(TcpFlowKeyHash(key), expected);
    }
}

void TestTcpFlows::segmentFacts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("ports");      // both ends, or -1 for 40000 -> 80
    QTest::addColumn<int>("transport");  // Transport
    QTest::addColumn<int>("dataOffset");
    QTest::addColumn<int>("totalLength"); // -1: right
    QTest::addColumn<int>("payload");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("payloadSeen");
    const int tcp = int(Transport::Tcp);
    // Payload lengths follow from IPv4 total length - 20 - 4 * dataOffset. A total length of 50
    // with offset 5 leaves 10 bytes, although 30 were sent. With offset 8 the headers need 52
    // bytes, more than 50, so the segment is refused. 141 exceeds the 140-byte datagram, so it is
    // refused, while 0 takes the frame's own length.
    QTest::newRow("IPv4 segment") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 5 << -1 << 100 << true << 100;
    QTest::newRow("options in the TCP header") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 8 << -1 << 30 << true << 30;
    QTest::newRow("UDP") << "10.0.0.2" << "10.0.0.1" << -1 << int(Transport::Udp) << 5 << -1 << 10 << false << 0;
    QTest::newRow("TCP data offset below 5") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 4 << -1 << 0 << false << 0;
    // Same address and same port on both ends is refused; the same address with different ports is
    // taken.
    QTest::newRow("land packet") << "10.0.0.1" << "10.0.0.1" << 80 << tcp << 5 << -1 << 0 << false << 0;
    QTest::newRow("same address, other ports") << "10.0.0.1" << "10.0.0.1" << -1 << tcp << 5 << -1 << 0 << true << 0;
    QTest::newRow("total length below 40") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 5 << 39 << 0 << false << 0;
    QTest::newRow("total length past the frame") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 5 << 141 << 100 << false
                                                 << 0;
    QTest::newRow("total length 0 takes the frame") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 5 << 0 << 10 << true
                                                    << 10;
    QTest::newRow("total length shorter than the frame") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 5 << 50 << 30
                                                         << true << 10;
    QTest::newRow("headers longer than the datagram") << "10.0.0.2" << "10.0.0.1" << -1 << tcp << 8 << 50 << 20
                                                      << false << 0;
    QTest::newRow("IPv6 segment") << "2001:db8::2" << "2001:db8::1" << -1 << tcp << 5 << -1 << 20 << true << 20;
    QTest::newRow("IPv6 land packet") << "2001:db8::1" << "2001:db8::1" << 80 << tcp << 5 << -1 << 0 << false << 0;
}

void TestTcpFlows::segmentFacts()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(int, ports);
    QFETCH(int, transport);
    QFETCH(int, dataOffset);
    QFETCH(int, totalLength);
    QFETCH(int, payload);
    QFETCH(bool, taken);
    QFETCH(int, payloadSeen);
    PacketSpec spec;
    spec.source = source;
    spec.destination = destination;
    if (ports >= 0)
        spec.sourcePort = spec.destinationPort = quint16(ports);
    spec.transport = Transport(transport);
    spec.tcpDataOffset = dataOffset;
    spec.ipv4TotalLength = totalLength;
    spec.payload = payload;
    TcpSegmentFacts facts;
    QCOMPARE(factsOf(spec, &facts), taken);
    if (taken)
        QCOMPARE(facts.payloadLength, payloadSeen);
}

void TestTcpFlows::flowCreation_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("created");
    QTest::addColumn<int>("initialState");
    QTest::addColumn<int>("clientPort");
    // The initial states these rows expect: 1 for a plain SYN, 2 for SYN+ACK, 3 for data or a SYN
    // with extra flags, 4 for RST with data. A pure ACK or a FIN without data makes no flow.
    QTest::newRow("SYN") << "c S 1000 0 0" << true << 1 << 40000;
    QTest::newRow("SYN+ACK: the destination is the client") << "s SA 5000 1001 0" << true << 2 << 40000;
    QTest::newRow("pure ACK creates nothing") << "c A 1001 5001 0" << false << 0 << 0;
    // The server at 80 sends one byte to 40000, and the higher port, 40000, still becomes the
    // client.
    QTest::newRow("one byte: higher port is the client") << "s PA 5001 1001 1" << true << 3 << 40000;
    QTest::newRow("RST with data") << "c RA 1001 5001 5" << true << 4 << 40000;
    QTest::newRow("SYN with ECE is not a plain SYN") << "c SE 1000 0 0" << true << 3 << 40000;
    QTest::newRow("FIN without data creates nothing") << "c FA 1001 5001 0" << false << 0 << 0;
}

void TestTcpFlows::flowCreation()
{
    QFETCH(QString, first);
    QFETCH(bool, created);
    QFETCH(int, initialState);
    QFETCH(int, clientPort);
    SyncTable sync;
    flowtest::feed(sync.table, specOf(parseSegments(first).first(), 0));
    QCOMPARE(sync.table.flowCount(), created ? 1 : 0);
    CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
    QCOMPARE(flow != nullptr, created);
    if (!flow)
        return;
    QCOMPARE(flow->initialState(), initialState);
    QCOMPARE(int(flow->clientPort()), clientPort);
    QCOMPARE(int(flow->serverPort()), clientPort == 40000 ? 80 : 40000);
    unsigned char address[17];
    std::memset(address, 0xEE, sizeof(address));
    flow->clientAddress(address);
    // clientAddress writes five bytes, a leading byte and then 10.0.0.2. The sixth byte must still
    // hold the 0xEE fill.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(address), 6), QByteArray::fromHex("020a000002ee"));
    flow->serverAddress(address);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(address), 5), QByteArray::fromHex("020a000001"));
    // In these tests each findFlow hit is paired with Release.
    flow->Release();
}

void TestTcpFlows::segments_data()
{
    QTest::addColumn<QString>("segments");
    QTest::addColumn<int>("client"); // 0 none, 1 keeps following, 2 done after one delivery
    QTest::addColumn<int>("tracked"); // setTrackedDirections after the first segment
    QTest::addColumn<int>("retransmissions");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("buffered");
    QTest::addColumn<quint32>("clientNext");
    QTest::addColumn<quint32>("serverNext");
    QTest::addColumn<QString>("clientQueue");
    QTest::addColumn<QString>("serverQueue");
    QTest::addColumn<int>("deliveries");

    // The handshake leaves the client's next sequence at 1001 and the server's at 5001 once sides
    // are tracked.
    const QString handshake = QStringLiteral("c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0;");
    // Without a client nothing is tracked: the state stays 1, the sequences keep their SYN values
    // and nothing waits.
    QTest::newRow("without client: SYN state stays, nothing waits")
        << handshake + "c PA 1001 5001 100; s A 5001 1101 0" << 0 << 3 << 0 << 1 << 0 << 1000u << 5000u << "" << ""
        << 0;
    QTest::newRow("in order with client") << handshake + "c PA 1001 5001 100; s A 5001 1101 0" << 1 << 3 << 0 << 3
                                          << 0 << 1101u << 5001u << "" << "" << 5;
    // 1201 and 1101 wait until 1001 arrives, then all three go out: the next sequence is 1301, and
    // 3 handshake + 3 data segments make 6 deliveries.
    QTest::newRow("out of order, then filled") << handshake + "c PA 1201 5001 100; c PA 1101 5001 100; c PA 1001 5001 100"
                                               << 1 << 3 << 0 << 3 << 0 << 1301u << 5001u << "" << "" << 6;
    // The second copy of the waiting 1201 raises the count once and is not queued again.
    QTest::newRow("waiting duplicate counts once") << handshake + "c PA 1201 5001 100; c PA 1201 5001 100" << 1 << 3
                                                   << 1 << 3 << 1 << 1001u << 5001u << "1201/5001/100" << "" << 3;
    QTest::newRow("three copies count twice") << "c S 1000 0 0; c PA 2000 0 10; c PA 2000 0 10; c PA 2000 0 10" << 0
                                              << 3 << 2 << 1 << 0 << 1000u << 0u << "" << "" << 0;
    QTest::newRow("three waiting copies count twice")
        << "c S 1000 0 0; c PA 2000 0 10; c PA 2000 0 10; c PA 2000 0 10" << 1 << 3 << 2 << 1 << 1 << 1001u << 0u
        << "2000/0/10" << "" << 1;
    QTest::newRow("retransmission of a delivered segment is not counted")
        << handshake + "c PA 1001 5001 100; c PA 1001 5001 100" << 1 << 3 << 0 << 3 << 0 << 1101u << 5001u << ""
        << "" << 4;
    QTest::newRow("overlapping head is trimmed") << handshake + "c PA 1051 5001 100; c PA 1001 5001 100" << 1 << 3 << 0
                                                 << 3 << 0 << 1151u << 5001u << "" << "" << 5;
    QTest::newRow("only the new part is delivered") << handshake + "c PA 1001 5001 100; c PA 1051 5001 100" << 1 << 3
                                                    << 0 << 3 << 0 << 1151u << 5001u << "" << "" << 5;
    // An acknowledgement of 9000, ahead of the server's 5001, makes the client segment wait in the
    // queue.
    QTest::newRow("ack ahead of the peer waits") << "c S 1000 0 0; s SA 5000 1001 0; c A 1001 9000 0" << 1 << 3 << 0
                                                 << 2 << 1 << 1001u << 5001u << "1001/9000/0" << "" << 2;
    QTest::newRow("RST ends the flow") << "c S 1000 0 0; s R 5000 0 0; c PA 1001 5001 100" << 0 << 3 << 0 << 4 << 0
                                       << 1000u << 5000u << "" << "" << 0;
    QTest::newRow("FIN from one end") << "c S 1000 0 0; c FA 1001 5001 0" << 0 << 3 << 0 << 5 << 0 << 1000u << 0u
                                      << "" << "" << 0;
    QTest::newRow("FIN from both ends") << "c S 1000 0 0; c FA 1001 5001 0; s FA 5000 1002 0" << 0 << 3 << 0 << 6
                                        << 0 << 1000u << 5000u << "" << "" << 0;
    QTest::newRow("FIN from both ends with client") << "c S 1000 0 0; c FA 1001 5001 0; s FA 5000 1002 0" << 1 << 3
                                                    << 0 << 6 << 0 << 1002u << 5001u << "" << "" << 3;
    // After SYN 50 the next sequence is 51. 4294967000, before the wrap, is queued ahead of 100,
    // after it.
    QTest::newRow("wrap: the earlier number waits first") << "c S 50 0 0; c PA 4294967000 0 100; c PA 100 0 100" << 1
                                                          << 3 << 0 << 1 << 2 << 51u << 0u
                                                          << "4294967000/0/100,100/0/100" << "" << 1;
    // After SYN 4294967000, a segment at 100 is dropped, not queued: nothing waits and the next
    // sequence stays 4294967001.
    QTest::newRow("wrap: data past the wrap before it is filled is dropped")
        << "c S 4294967000 0 0; c PA 100 0 100" << 1 << 3 << 0 << 1 << 0 << 4294967001u << 0u << "" << "" << 1;
    // 4294967096 + 100 = 4294967196, and + 104 = 4294967300, which wraps to 4. The segment at 4
    // continues, and the next sequence ends at 104.
    QTest::newRow("wrap: in order across it") << "c S 4294967095 0 0; c PA 4294967096 0 100; c PA 4294967196 0 104; "
                                                 "c PA 4 0 100"
                                              << 1 << 3 << 0 << 3 << 0 << 104u << 0u << "" << "" << 4;
    QTest::newRow("wrap: duplicate past the wrap")
        << "c S 50 0 0; c PA 4294967000 0 100; c PA 100 0 100; c PA 100 0 100" << 1 << 3 << 1 << 1 << 2 << 51u
        << 0u << "4294967000/0/100,100/0/100" << "" << 1;
    QTest::newRow("equal number: lower ack first") << "c S 1000 0 0; c A 2000 7000 0; c A 2000 6000 0" << 1 << 3 << 0
                                                   << 1 << 2 << 1001u << 0u << "2000/6000/0,2000/7000/0" << "" << 1;
    // With equal sequence and acknowledgement, the queue orders the 0-length segments before the
    // 100-byte one. The FIN still moves the state to 5.
    QTest::newRow("equal number and ack: shorter first; FIN before longer")
        << "c S 1000 0 0; c PA 2000 7000 100; c A 2000 7000 0; c FA 2000 7000 0" << 1 << 3 << 0 << 5 << 3 << 1001u
        << 0u << "2000/7000/0,2000/7000/0,2000/7000/100" << "" << 1;
    QTest::newRow("waiting duplicate without data is no retransmission")
        << "c S 1000 0 0; s SA 5000 1001 0; c A 1001 9000 0; c A 1001 9000 0" << 1 << 3 << 0 << 2 << 1 << 1001u
        << 5001u << "1001/9000/0" << "" << 2;
    // With only the client direction tracked, the server's ACK moves the state to 3 but leaves the
    // server sequence alone.
    QTest::newRow("untracked server side only moves the state")
        << "c S 1000 0 0; s SA 5000 1001 0; s A 5001 1001 0" << 0 << 1 << 0 << 3 << 0 << 1000u << 5000u << "" << ""
        << 0;
    // The client lets go after the SYN, so there is one delivery: the client side has moved to
    // 1001 and the server side stays at 5000.
    QTest::newRow("client done after one delivery") << "c S 1000 0 0; s SA 5000 1001 0" << 2 << 3 << 0 << 1 << 0
                                                    << 1001u << 5000u << "" << "" << 1;
}

void TestTcpFlows::segments()
{
    QFETCH(QString, segments);
    QFETCH(int, client);
    QFETCH(int, tracked);
    QFETCH(int, retransmissions);
    QFETCH(int, state);
    QFETCH(int, buffered);
    QFETCH(quint32, clientNext);
    QFETCH(quint32, serverNext);
    QFETCH(QString, clientQueue);
    QFETCH(QString, serverQueue);
    QFETCH(int, deliveries);

    SyncTable sync;
    RecordingClient follower(client == 2 ? RecordingClient::DoneAfterOne : RecordingClient::Keep);
    if (client)
        sync.table.addClient(&follower);
    const QVector<Segment> list = parseSegments(segments);
    for (int i = 0; i < list.size(); ++i) {
        flowtest::feed(sync.table, specOf(list[i], quint64(i)));
        // Tracking can only be narrowed after the flow exists, so it is applied after the first
        // segment; 3, both directions, is left as made.
        if (i == 0 && tracked != 3) {
            CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
            QVERIFY(flow);
            flow->setTrackedDirections(tracked);
            flow->Release();
        }
    }
    CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
    QVERIFY(flow);
    QCOMPARE(int(sync.statistics.retransmissions), retransmissions);
    QCOMPARE(flow->state(), state);
    QCOMPARE(flow->bufferedCount(), buffered);
    QCOMPARE(flow->clientSide().nextSequence, clientNext);
    QCOMPARE(flow->serverSide().nextSequence, serverNext);
    QCOMPARE(queueText(flow->clientSide()), clientQueue);
    QCOMPARE(queueText(flow->serverSide()), serverQueue);
    QCOMPARE(int(follower.deliveries), deliveries);
    // Clients get a handle without a record: the summary has no bytes.
    QCOMPARE(int(follower.withRecord), 0);
    flow->Release();
}

void TestTcpFlows::resendsWithoutClient_data()
{
    QTest::addColumn<QString>("segments");
    QTest::addColumn<int>("retransmissions");

    const QString handshake = QStringLiteral("c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0;");
    const QString data = handshake + QStringLiteral("c PA 1001 5001 100;");
    // The partly-sent-again row resends from 1051, overlapping bytes already delivered up to 1100.
    // Sides no client reads must still count it.
    QTest::newRow("data sent again") << data + "c PA 1101 5001 100; c PA 1001 5001 100" << 1;
    QTest::newRow("sent again with a newer acknowledgement") << data + "s PA 5001 1101 50; c PA 1001 5051 100" << 1;
    QTest::newRow("partly sent again") << data + "c PA 1051 5001 100" << 1;
    QTest::newRow("from both ends") << data + "s PA 5001 1101 50; s PA 5001 1101 50; c PA 1001 5051 100" << 2;
    QTest::newRow("the segment missing before a gap") << handshake + "c PA 1101 5001 100; c PA 1001 5001 100" << 1;
    QTest::newRow("SYN sent again") << "c S 1000 0 0; c S 1000 0 0" << 1;
    QTest::newRow("SYN+ACK sent again") << "c S 1000 0 0; s SA 5000 1001 0; s SA 5000 1001 0" << 1;
    QTest::newRow("FIN sent again") << data + "c FA 1101 5001 0; c FA 1101 5001 0" << 1;
    QTest::newRow("across the wrap") << "c S 4294967195 0 0; c PA 4294967196 0 100; c PA 0 0 100; "
                                        "c PA 4294967196 0 100"
                                     << 1;
    QTest::newRow("duplicate acknowledgements") << data + "s A 5001 1101 0; s A 5001 1101 0; s A 5001 1101 0" << 0;
    // A segment at 1100, one below the next expected 1101, with no data or with its single byte is
    // a keep-alive and is never counted. A one-byte segment sent twice at 1101 is not counted
    // either.
    QTest::newRow("keep-alives without data") << data + "c A 1100 5001 0; c A 1100 5001 0" << 0;
    QTest::newRow("keep-alives with their byte") << data + "c A 1100 5001 1; c A 1100 5001 1" << 0;
    QTest::newRow("one byte again looks like a keep-alive") << data + "c PA 1101 5001 1; c PA 1101 5001 1" << 0;
    QTest::newRow("zero-window probes, then the window opens")
        << data + "s A 5001 1101 0 0; c A 1101 5001 1; c A 1101 5001 1; s A 5001 1101 0 0; s A 5001 1101 0 8192; "
                  "c PA 1101 5001 100"
        << 0;
    // After the server's reset, a copy of earlier data adds nothing to the count.
    QTest::newRow("after a reset nothing counts") << data + "s R 5001 0 0; c PA 1001 5001 100" << 0;
}

void TestTcpFlows::resendsWithoutClient()
{
    QFETCH(QString, segments);
    QFETCH(int, retransmissions);
    SyncTable sync;
    const QVector<Segment> list = parseSegments(segments);
    for (int i = 0; i < list.size(); ++i)
        flowtest::feed(sync.table, specOf(list[i], quint64(i)));
    QCOMPARE(int(sync.statistics.retransmissions), retransmissions);
    // Nothing is kept for sides that no client reads.
    CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
    QVERIFY(flow);
    QCOMPARE(flow->bufferedCount(), 0);
    flow->Release();
    // No client reads any side, so no summary may stay queued anywhere in the table.
    QCOMPARE(sync.table.queuedBytes(), 0);
}

void TestTcpFlows::resendsAsTsharkFlagsThem()
{
    // Connections, each from its own client port: the handshake within
    // 2 ms, then a segment every 250 ms, far beyond the round trip within
    // which a segment sent again could be one overtaken on the way.
    const QStringList connections = {
        // Sent again after a time-out, sent again after its acknowledgement,
        // partly sent again.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1001 5001 100; s A 5001 1101 0; c PA 1101 5001 100; "
        "c PA 1101 5001 100; s A 5001 1201 0; c PA 1001 5001 100; c PA 1201 5001 100; c PA 1251 5001 100",
        // Three duplicate acknowledgements, then the missing segment.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1001 5001 100; c PA 1101 5001 100; "
        "s A 5001 1001 0; s A 5001 1001 0; s A 5001 1001 0; c PA 1001 5001 100; s A 5001 1201 0",
        // Keep-alives with and without their byte, and their answers.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1001 5001 100; s A 5001 1101 0; c A 1100 5001 0; "
        "s A 5001 1101 0; c A 1100 5001 1; s A 5001 1101 0; c A 1100 5001 0",
        // One-byte zero-window probes until the window opens, then the data
        // from the probed byte on.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1001 5001 100; s A 5001 1101 0 0; "
        "c A 1101 5001 1; s A 5001 1101 0 0; c A 1101 5001 1; s A 5001 1101 0 0; s A 5001 1101 0 8192; "
        "c PA 1101 5001 100; s A 5001 1201 0",
        // Zero-window probes without data, one before the next byte.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1001 5001 100; s A 5001 1101 0 0; "
        "c A 1100 5001 0; s A 5001 1101 0 0; c A 1100 5001 0; s A 5001 1101 0 8192; c PA 1101 5001 100",
        // SYN, SYN+ACK and FIN sent again; data and its copy from the server.
        "c S 1000 0 0; c S 1000 0 0; s SA 5000 1001 0; s SA 5000 1001 0; c A 1001 5001 0; s PA 5001 1001 50; "
        "s PA 5001 1001 50; c A 1001 5051 0; c A 1001 5051 0; c FA 1001 5051 0; c FA 1001 5051 0; "
        "s FA 5051 1002 0; c A 1002 5052 0",
        // Data after a gap, then the missing segment; the same pure
        // acknowledgement twice.
        "c S 1000 0 0; s SA 5000 1001 0; c A 1001 5001 0; c PA 1101 5001 100; s A 5001 1001 0; "
        "c PA 1001 5001 100; s A 5001 1201 0; s A 5001 1201 0",
    };
    QList<flowtest::PacketSpec> specs;
    for (int c = 0; c < connections.size(); ++c) {
        const QVector<Segment> list = parseSegments(connections[c]);
        QVERIFY(!list.isEmpty());
        for (int i = 0; i < list.size(); ++i) {
            flowtest::PacketSpec spec = specOf(list[i], 0);
            (list[i].fromClient ? spec.sourcePort : spec.destinationPort) = quint16(41000 + c);
            // Connection c starts at c minutes. The first three segments are 1 ms apart, and from
            // i = 3 on they are 250 ms apart: i = 3 at 250000 us, i = 4 at 500000 us.
            spec.time = kStart + quint64(c) * 60000000 + (i < 3 ? quint64(i) * 1000 : quint64(i - 2) * 250000);
            // Frame numbers run from 1 across the whole file, the same numbering tshark reports as
            // frame.number.
            spec.number = quint64(specs.size() + 1);
            specs.append(spec);
        }
    }

    // Ours: the frames that raise the count.
    SyncTable sync;
    QList<int> ours;
    for (const flowtest::PacketSpec& spec : specs) {
        const qint64 before = sync.statistics.retransmissions;
        flowtest::feed(sync.table, spec);
        if (sync.statistics.retransmissions != before)
            ours.append(int(spec.number));
    }

    // The peer's: every frame flagged as sent again, fast or not.
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    // Our count is taken first; only the comparison needs tshark, so the test is skipped when it
    // is missing.
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("resends.pcap"));
    QVERIFY(writePcap(file, specs));
    QProcess peer;
    peer.setProcessChannelMode(QProcess::SeparateChannels);
    // -n turns off name resolution and -o turns on sequence analysis. The -Y filter keeps
    // retransmissions and fast retransmissions, and -T fields -e frame.number prints one frame
    // number per line.
    peer.start(tshark, {"-n", "-o", "tcp.analyze_sequence_numbers:TRUE", "-r", file, "-Y",
                        "tcp.analysis.retransmission or tcp.analysis.fast_retransmission", "-T", "fields", "-e",
                        "frame.number"});
    QVERIFY(peer.waitForFinished(60000));
    QCOMPARE(peer.exitCode(), 0);
    QList<int> theirs;
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            theirs.append(line.trimmed().toInt());
    }
    QVERIFY(!theirs.isEmpty());
    auto text = [](const QList<int>& frames) {
        QStringList numbers;
        for (int frame : frames)
            numbers << QString::number(frame);
        return numbers.join(QLatin1Char(' '));
    };
    // Both lists are compared as text, so a mismatch shows the two full lists of frame numbers.
    QCOMPARE(text(ours), text(theirs));
}

void TestTcpFlows::resendsCountedAtAnyNumberOfConnections_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("workers");
    QTest::newRow("4,000 connections, summaries at once") << 4000 << 0;
    QTest::newRow("20,000 connections, summaries at once") << 20000 << 0;
    QTest::newRow("4,000 connections, worker threads") << 4000 << 3;
    QTest::newRow("20,000 connections, worker threads") << 20000 << 3;
}

void TestTcpFlows::resendsCountedAtAnyNumberOfConnections()
{
    // All open at once: a SYN each, then ten segments each in turn, then
    // each connection sends its third and its seventh segment again.
    QFETCH(int, connections);
    QFETCH(int, workers);
    FakeStatistics statistics;
    // Options {kNoTimeoutThread, kMaxFlows} keeps automatic passes away; start returns 1 on
    // success, with 0 or 3 workers from the row.
    CTcpFlowMgr table(&statistics, {kNoTimeoutThread, kMaxFlows});
    QCOMPARE(table.start(CTcpFlowMgr::kDefaultQueuedBytesLimit, workers, 10), 1);
    // Sources 10.1.(c >> 8).(c & 0xff) are unique up to 65536 connections. Data segments are
    // PSH+ACK (0x18) with acknowledgement 5001.
    auto segment = [](int connection, quint8 flags, quint32 sequence, int payload) {
        PacketSpec spec;
        spec.source = QStringLiteral("10.1.%1.%2").arg(connection >> 8).arg(connection & 0xff);
        spec.destination = QStringLiteral("10.0.0.1");
        spec.sourcePort = quint16(40000 + connection % 20000);
        spec.destinationPort = 80;
        spec.tcpFlags = flags;
        spec.sequence = sequence;
        spec.acknowledgement = flags == 0x02 ? 0 : 5001;
        spec.payload = payload;
        return spec;
    };
    for (int c = 0; c < connections; ++c)
        flowtest::feed(table, segment(c, 0x02, 1000, 0));
    for (quint32 k = 0; k < 10; ++k) {
        for (int c = 0; c < connections; ++c)
            flowtest::feed(table, segment(c, 0x18, 1001 + 100 * k, 100));
    }
    // Segments 3 and 7 of every connection are sent again, so 2 x connections retransmissions are
    // expected.
    for (quint32 k : {3u, 7u}) {
        for (int c = 0; c < connections; ++c)
            flowtest::feed(table, segment(c, 0x18, 1001 + 100 * k, 100));
    }
    QCOMPARE(table.flowCount(), connections);
    // QTRY waits because, with workers, counting happens on their threads after feed returns.
    QTRY_COMPARE(statistics.retransmissions.load(), qint64(2 * connections));
    QVERIFY(!table.isOverloaded());
    QTRY_COMPARE(table.queuedBytes(), 0);
}

void TestTcpFlows::forcedFlushSkipsGap()
{
    // More than 10 waiting summaries force the head out, skipping the gap.
    for (const bool withClient : {false, true}) {
        SyncTable sync;
        RecordingClient follower;
        if (withClient)
            sync.table.addClient(&follower);
        // After SYN 1000 the next sequence is 1001. The 11 segments from 2000 leave a gap, so all
        // of them wait, one more than the buffered limit of 10.
        QString text = QStringLiteral("c S 1000 0 0;");
        for (int i = 0; i < 11; ++i)
            text += QStringLiteral("c PA %1 0 100;").arg(2000 + 100 * i);
        const QVector<Segment> list = parseSegments(text);
        for (int i = 0; i < list.size(); ++i)
            flowtest::feed(sync.table, specOf(list[i], quint64(i)));
        CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
        QVERIFY(flow);
        if (withClient) {
            // The skipped-to head goes out, and everything after it in order.
            QCOMPARE(flow->bufferedCount(), 0);
            // Once forced out, all 11 segments follow in order: 2000 + 11 x 100 = 3100, with 1 SYN
            // + 11 data deliveries = 12.
            QCOMPARE(flow->clientSide().nextSequence, 3100u);
            QCOMPARE(int(follower.deliveries), 12);
        } else {
            // Without a client nothing waits: each summary is let go as it
            // comes, and the side keeps its first number.
            QCOMPARE(flow->bufferedCount(), 0);
            QCOMPARE(flow->clientSide().nextSequence, 1000u);
            QCOMPARE(queueText(flow->clientSide()), QString());
        }
        flow->Release();
    }
}

void TestTcpFlows::workerIndexFollowsBinding()
{
    FakeStatistics statistics;
    RecordingClient follower;
    for (const bool withClient : {false, true}) {
        CTcpFlowMgr table(&statistics, {kNoTimeoutThread, kMaxFlows});
        if (withClient)
            table.addClient(&follower);
        QSet<int> workers;
        for (int i = 0; i < 64; ++i) {
            PacketSpec spec;
            spec.tcpFlags = 0x02;
            spec.sourcePort = quint16(30000 + i);
            flowtest::feed(table, spec);
            CTcpFlowImpl* flow = table.findFlow(keyOf(spec));
            QVERIFY(flow);
            workers.insert(flow->workerIndex());
            // With a client, a flow's worker is its key hash modulo the three workers; without
            // one, it is worker 0.
            QCOMPARE(quint32(flow->workerIndex()), withClient ? TcpFlowKeyHash(keyOf(spec)) % 3 : 0u);
            flow->Release();
        }
        // Without a client every flow stays with the first worker.
        QCOMPARE(workers.size(), withClient ? 3 : 1);
    }
    // Unbinds run on worker threads or at table destruction, so the test waits until they match
    // the binds.
    QTRY_COMPARE(follower.unbinds.load(), follower.binds.load());
}

void TestTcpFlows::noWorkerThreadProcessesOnCaller()
{
    SyncTable sync;
    RecordingClient follower;
    sync.table.addClient(&follower);
    // SyncTable starts no workers, so the delivery must happen on this thread before feed returns.
    QCOMPARE(sync.table.workerCount(), 0);
    flowtest::feed(sync.table, specOf({true, 0x02, 1000, 0, 0}, 0));
    QCOMPARE(int(follower.deliveries), 1);
    QVERIFY(follower.deliveryThread.load() == std::this_thread::get_id());
}

void TestTcpFlows::queuedBytesLimitIsClamped_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<quint64>("kept");
    // The limit is capped at 1048576000. Truncating 2^33 to 32 bits would give 0, but the last row
    // expects the cap.
    QTest::newRow("default") << quint64(1048576) << quint64(1048576);
    QTest::newRow("small") << quint64(5000) << quint64(5000);
    QTest::newRow("largest") << quint64(1048576000) << quint64(1048576000);
    QTest::newRow("above the largest") << quint64(1048576001) << quint64(1048576000);
    QTest::newRow("upper half set") << (quint64(1) << 33) << quint64(1048576000);
}

void TestTcpFlows::queuedBytesLimitIsClamped()
{
    QFETCH(quint64, limit);
    QFETCH(quint64, kept);
    FakeStatistics statistics;
    CTcpFlowMgr table(&statistics, {kNoTimeoutThread, 16});
    // Before start, bufferedLimit is 10 and workerCount is 3; start's third argument then sets
    // bufferedLimit to 7.
    QCOMPARE(table.bufferedLimit(), 10);
    QCOMPARE(table.workerCount(), 3);
    QCOMPARE(table.start(limit, 1, 7), 1);
    QCOMPARE(table.queuedBytesLimit(), kept);
    QCOMPARE(table.bufferedLimit(), 7);
    QVERIFY(table.isRunning());
}

void TestTcpFlows::expiry_data()
{
    QTest::addColumn<QString>("setup");
    // Each step: "p<seconds>" a packet of other hosts at start + seconds,
    // or "idle"; then one time-out pass; "=1" the flow is still there.
    QTest::addColumn<QString>("steps");
    // Each pass without a packet moves the clock offset 5 s. p0 is followed by passes at 5 s and
    // 10 s, and the SYN flow goes at the 15 s pass.
    QTest::newRow("SYN, then nothing: 15 s by the clock offset") << "c S 1000 0 0" << "p0=1 idle=1 idle=1 idle=0";
    QTest::newRow("SYN with traffic elsewhere") << "c S 1000 0 0" << "p4=1 p5=1 p14=1 p15=0";
    // A pass stops walking at young flows, so at 3 s and 4 s the SYN flow is still there.
    QTest::newRow("young flows end the walk") << "c S 1000 0 0" << "p3=1 p4=1";
    QTest::newRow("SYN+ACK") << "s SA 5000 1001 0" << "p14=1 p15=0";
    QTest::newRow("reset") << "c S 1000 0 0; s RA 5000 1001 0" << "p14=1 p15=0";
    QTest::newRow("FIN from one end") << "c S 1000 0 0; c FA 1001 5001 0" << "p14=1 p15=0";
    QTest::newRow("FIN from both ends goes at once") << "c S 1000 0 0; c FA 1001 5001 0; s FA 5000 1002 0"
                                                    << "p4=1 p5=0";
    QTest::newRow("established: 300 s") << "c PA 1001 5001 10" << "p100=1 p299=1 p300=0";
    // After p5, 58 idle passes reach 5 + 58 x 5 = 295 s and the flow stays; the next pass reaches
    // 300 s and removes it.
    QTest::newRow("established while idle: 60 passes") << "c PA 1001 5001 10"
                                                       << ("p5=1" + QString(" idle=1").repeated(58) + " idle=0");
}

void TestTcpFlows::expiry()
{
    QFETCH(QString, setup);
    QFETCH(QString, steps);
    SyncTable sync;
    const QVector<Segment> list = parseSegments(setup);
    for (int i = 0; i < list.size(); ++i)
        flowtest::feed(sync.table, specOf(list[i], quint64(i)));
    QCOMPARE(sync.table.flowCount(), 1);
    int index = 0;
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(QLatin1Char('='));
        if (parts[0].startsWith(QLatin1Char('p')))
            tick(sync.table, kStartSeconds + parts[0].mid(1).toUInt());
        sync.table.timeoutPass();
        QVERIFY2(sync.table.flowCount() == parts[1].toInt(),
                 qPrintable(QStringLiteral("step %1 (%2)").arg(index).arg(step)));
        ++index;
    }
}

void TestTcpFlows::establishedFlowExpiresWhileActive()
{
    // Age counts from creation: packets of the flow do not keep it.
    SyncTable sync;
    for (quint32 second = 0; second < 300; second += 20) {
        PacketSpec spec = specOf({true, 0x18, 1001 + second, 5001, 10}, second);
        // The index only sets the frame number; the time is overwritten with absolute seconds from
        // creation.
        spec.time = quint64(kStartSeconds + second) * 1000000;
        flowtest::feed(sync.table, spec);
        sync.table.timeoutPass();
        QCOMPARE(sync.table.flowCount(), 1);
    }
    PacketSpec late = specOf({true, 0x10, 2000, 5001, 0}, 400);
    late.time = quint64(kStartSeconds + 300) * 1000000;
    flowtest::feed(sync.table, late);
    sync.table.timeoutPass();
    QCOMPARE(sync.table.flowCount(), 0);
    // A pure ACK starts nothing; the next segment with data opens a new flow.
    flowtest::feed(sync.table, late);
    QCOMPARE(sync.table.flowCount(), 0);
    late.payload = 1;
    flowtest::feed(sync.table, late);
    QCOMPARE(sync.table.flowCount(), 1);
    CTcpFlowImpl* flow = sync.table.findFlow(connectionKey());
    QVERIFY(flow);
    QCOMPARE(flow->initialState(), 3);
    QCOMPARE(flow->startTime(), kStartSeconds + 300);
    flow->Release();
}

void TestTcpFlows::overload()
{
    // Every summary stays buffered while it waits for an acknowledged
    // peer: the bytes they hold are what the limit weighs. Ten summaries
    // (720 bytes) pass a limit of 700 by less than a sixteenth of it.
    SyncTable sync(kMaxFlows, 700);
    RecordingClient follower;
    sync.table.addClient(&follower);
    // An acknowledgement of 9999999 is ahead of anything the server sent, so every data summary of
    // these flows waits.
    auto flowSpec = [](int flow, quint8 flags, quint32 sequence, int payload) {
        PacketSpec spec;
        spec.sourcePort = quint16(30000 + flow);
        spec.tcpFlags = flags;
        spec.sequence = sequence;
        spec.payload = payload;
        spec.acknowledgement = 9999999;
        return spec;
    };
    // Looks the flow up by the key of its SYN and returns -1 when it is gone.
    auto stateOf = [&sync, &flowSpec](int flow) {
        CTcpFlowImpl* found = sync.table.findFlow(keyOf(flowSpec(flow, 0x02, 0, 0)));
        const int state = found ? found->state() : -1;
        if (found)
            found->Release();
        return state;
    };
    // Flows 0, 3 and 2 in this order, with 8, 1 and 1 summaries waiting.
    for (int flow : {0, 3, 2}) {
        flowtest::feed(sync.table, flowSpec(flow, 0x02, 1000, 0));
        for (int i = 0; i < (flow == 0 ? 8 : 1); ++i)
            flowtest::feed(sync.table, flowSpec(flow, 0x18, 2000 + 10 * quint32(i), 10));
    }
    // 8 + 1 + 1 summaries of 72 bytes make 720 bytes, which is 20 over 700 and below 700 / 16 =
    // 43.75.
    QCOMPARE(sync.table.queuedBytes(), 720);
    QVERIFY(!sync.table.isOverloaded());
    QCOMPARE(int(follower.binds), 3);

    // Overloaded: a new flow binds no client, the oldest flow's packets
    // are ignored.
    flowtest::feed(sync.table, flowSpec(1, 0x02, 1000, 0));
    QVERIFY(sync.table.isOverloaded());
    QCOMPARE(sync.table.flowCount(), 4);
    QCOMPARE(int(follower.binds), 3);
    // Flow 0 was made first, so it is the oldest; its RST is ignored and its state stays 1.
    flowtest::feed(sync.table, flowSpec(0, 0x04, 3000, 0));
    QCOMPARE(stateOf(0), 1);

    // A further waiting summary of flow 2 lifts the excess past a sixteenth
    // of the limit: no summary is made, its FIN moves the state at once.
    flowtest::feed(sync.table, flowSpec(2, 0x18, 2010, 10));
    // One more 72-byte summary gives 792, which is 92 over the limit and above a sixteenth of it.
    QCOMPARE(sync.table.queuedBytes(), 792);
    flowtest::feed(sync.table, flowSpec(2, 0x11, 2020, 0));
    QCOMPARE(stateOf(2), 5);
    QCOMPARE(sync.table.queuedBytes(), 792);
}

void TestTcpFlows::overloadRelievesAndExpiresBufferedFlows()
{
    // Twenty flows with data waiting for their client; over the limit the
    // time-out pass relieves two of them (a tenth of the flows made) and
    // lets flows in state 3 with waiting data go after 30 s.
    SyncTable sync(kMaxFlows, 2100);
    RecordingClient follower;
    sync.table.addClient(&follower);
    // Flows 0 to 9 start with a SYN and get one waiting summary each. Flows 10 to 19 start with
    // data and get two waiting summaries each. That makes 30 summaries of 72 bytes, 2160 bytes in
    // all.
    for (int flow = 0; flow < 20; ++flow) {
        PacketSpec spec;
        spec.sourcePort = quint16(30000 + flow);
        spec.tcpFlags = flow < 10 ? 0x02 : 0x18;
        spec.payload = flow < 10 ? 0 : 10;
        spec.time = quint64(kStartSeconds) * 1000000;
        flowtest::feed(sync.table, spec);
        spec.tcpFlags = 0x18;
        spec.payload = 10;
        spec.sequence += 500;
        spec.acknowledgement = 9999999;
        flowtest::feed(sync.table, spec);
        if (flow >= 10) {
            spec.sequence += 500;
            flowtest::feed(sync.table, spec);
        }
    }
    QCOMPARE(sync.table.queuedBytes(), 20 * 72 + 10 * 72);
    // A segment of no flow weighs the queues: over the limit now.
    PacketSpec stray;
    stray.sourcePort = 50000;
    stray.time = quint64(kStartSeconds + 10) * 1000000;
    // The default ACK without data makes no flow, but the queues are weighed for it.
    flowtest::feed(sync.table, stray);
    QVERIFY(sync.table.isOverloaded());
    sync.table.timeoutPass();
    QCOMPARE(sync.table.flowCount(), 20);
    // The pass relieves two of the twenty flows made, 30 - 2 = 28 summaries.
    QCOMPARE(sync.table.queuedBytes(), 28 * 72);
    tick(sync.table, kStartSeconds + 30);
    sync.table.timeoutPass();
    // The ten SYN flows (state 1) went at 15 s, the established ones with
    // waiting data at 30 s under overload.
    QCOMPARE(sync.table.flowCount(), 0);
    QCOMPARE(sync.table.queuedBytes(), 0);
}

void TestTcpFlows::tableIsBounded()
{
    SyncTable sync(100);
    RecordingClient follower;
    sync.table.addClient(&follower);
    for (int i = 0; i < 1000; ++i) {
        PacketSpec spec;
        spec.tcpFlags = 0x02;
        spec.sourcePort = quint16(10000 + i);
        // Each SYN makes a new flow; from the 101st on, the oldest is pushed out.
        spec.number = quint64(i);
        flowtest::feed(sync.table, spec);
        QVERIFY(sync.table.flowCount() <= 100);
    }
    QCOMPARE(sync.table.flowCount(), 100);
    PacketSpec first;
    first.sourcePort = 10000;
    QVERIFY(!sync.table.findFlow(keyOf(first)));
    PacketSpec last;
    last.sourcePort = 10999;
    CTcpFlowImpl* flow = sync.table.findFlow(keyOf(last));
    QVERIFY(flow);
    flow->Release();
    // Flows pushed out hand their clients back.
    QCOMPARE(int(follower.unbinds), 900);
    QCOMPARE(sync.table.queuedBytes(), 0);
}

void TestTcpFlows::churnKeepsTheMapSmall()
{
    // Every SYN a new flow that pushes out the oldest: the map purges its
    // erased entries in place instead of doubling at every purge.
    SyncTable sync(600);
    for (int i = 0; i < 60000; ++i) {
        PacketSpec spec;
        spec.tcpFlags = 0x02;
        spec.source = QStringLiteral("10.%1.%2.1").arg(i >> 8 & 0xff).arg(i & 0xff);
        // Ports 1024 + i % 50000 together with 60000 distinct sources keep every key new.
        spec.sourcePort = quint16(1024 + i % 50000);
        flowtest::feed(sync.table, spec);
    }
    QCOMPARE(sync.table.flowCount(), 600);
    QVERIFY2(sync.table.tableBuckets() <= 4 * 600, qPrintable(QString::number(sync.table.tableBuckets())));
}

void TestTcpFlows::connectionsSpreadInTheIndex()
{
    // Keys alike but in a client octet and a port: the index hash must
    // still give them places of their own.
    SyncTable sync;
    // 200 clients x 50 ports to three servers on port 443 make 10000 distinct keys.
    for (int client = 0; client < 200; ++client) {
        for (int port = 0; port < 50; ++port) {
            PacketSpec spec;
            spec.tcpFlags = 0x02;
            spec.source = QStringLiteral("192.168.1.%1").arg(client + 1);
            spec.destination = QStringLiteral("203.0.113.%1").arg(port % 3 + 1);
            spec.sourcePort = quint16(32768 + port);
            spec.destinationPort = 443;
            flowtest::feed(sync.table, spec);
        }
    }
    QCOMPARE(sync.table.flowCount(), 10000);
    const double probes = sync.table.meanProbeLength();
    QVERIFY2(probes < 2.0, qPrintable(QString::number(probes)));
}

void TestTcpFlows::threadsRunFromStartToDestruction()
{
    const int workersBefore = threadsNamed("TcpFlowProc");
    const int timeoutBefore = threadsNamed("TcpFlowTimeout");
    FakeStatistics statistics;
    RecordingClient follower;
    {
        CTcpFlowMgr table(&statistics);
        // Constructing the table starts three workers and one time-out thread by name; QTRY waits
        // for them to appear.
        QTRY_COMPARE(threadsNamed("TcpFlowProc"), workersBefore + 3);
        QTRY_COMPARE(threadsNamed("TcpFlowTimeout"), timeoutBefore + 1);
        table.addClient(&follower);
        for (int i = 0; i < 2000; ++i) {
            PacketSpec spec;
            spec.sourcePort = quint16(20000 + i % 200);
            spec.tcpFlags = i < 200 ? 0x02 : 0x18;
            spec.sequence = 1000 + quint32(i / 200) * 10;
            spec.payload = i < 200 ? 0 : 10;
            spec.number = quint64(i);
            flowtest::feed(table, spec);
        }
        // 200 distinct source ports give 200 flows; the later data segments add none.
        QCOMPARE(table.flowCount(), 200);
    }
    // Destruction stopped and joined every thread and let go of every flow.
    QCOMPARE(threadsNamed("TcpFlowProc"), workersBefore);
    QCOMPARE(threadsNamed("TcpFlowTimeout"), timeoutBefore);
    QCOMPARE(int(follower.binds), 200);
    QCOMPARE(int(follower.unbinds), 200);
}

void TestTcpFlows::threadedRetransmissionsAndExpiry()
{
    FakeStatistics statistics;
    const int flows = 50;
    auto feedRound = [](CTcpFlowMgr& table, int round) {
        for (int flow = 0; flow < flows; ++flow) {
            PacketSpec spec;
            spec.sourcePort = quint16(20000 + flow);
            spec.tcpFlags = round == 0 ? 0x02 : 0x18;
            // Round 0 sends SYNs at 1000. Rounds 1 and 2 send the same 10-byte segment at 2000, so
            // each flow counts one retransmission, 50 in all.
            spec.sequence = round == 0 ? 1000 : 2000; // the third round repeats the second
            spec.payload = round == 0 ? 0 : 10;
            spec.time = quint64(kStartSeconds) * 1000000;
            flowtest::feed(table, spec);
        }
    };
    {
        CTcpFlowMgr table(&statistics, {kNoTimeoutThread, kMaxFlows});
        for (int round = 0; round < 3; ++round)
            feedRound(table, round);
        QTRY_COMPARE(statistics.retransmissions.load(), qint64(flows));
        QCOMPARE(table.flowCount(), flows);
    }
    // The time-out thread, a pass every 20 ms: with no packet after them the
    // clock offset moves 5 s a pass, and the SYN flows leave after 15 s.
    CTcpFlowMgr table(&statistics, {20, kMaxFlows});
    feedRound(table, 0);
    feedRound(table, 1);
    QTRY_COMPARE(table.flowCount(), 0);
    QTRY_COMPARE(table.queuedBytes(), 0);
}

void TestTcpFlows::stopWithQueuedSummaries()
{
    FakeStatistics statistics;
    RecordingClient follower;
    CTcpFlowMgr table(&statistics);
    table.addClient(&follower);
    for (int i = 0; i < 5000; ++i) {
        PacketSpec spec;
        spec.sourcePort = quint16(20000 + i % 500);
        spec.tcpFlags = i < 500 ? 0x02 : 0x18;
        spec.sequence = 1000 + quint32(i);
        spec.payload = i < 500 ? 0 : 1;
        flowtest::feed(table, spec);
    }
    // stop must hand back every flow and its clients and empty the queues, even with summaries
    // still waiting.
    table.stop();
    QVERIFY(!table.isRunning());
    QCOMPARE(table.flowCount(), 0);
    QCOMPARE(table.queuedBytes(), 0);
    QCOMPARE(int(follower.unbinds), int(follower.binds));
    // Stopped: packets are ignored; a new start works again.
    flowtest::feed(table, specOf({true, 0x02, 1000, 0, 0}, 0));
    QCOMPARE(table.flowCount(), 0);
    // After stop a packet makes no flow; a new start with two workers takes packets again.
    QCOMPARE(table.start(CTcpFlowMgr::kDefaultQueuedBytesLimit, 2, 10), 1);
    flowtest::feed(table, specOf({true, 0x02, 1000, 0, 0}, 0));
    QCOMPARE(table.flowCount(), 1);
}

QTEST_GUILESS_MAIN(TestTcpFlows)
#include "test_tcpflows.moc"
