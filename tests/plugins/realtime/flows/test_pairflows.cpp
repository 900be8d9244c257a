// The IPv4 address-pair flow table with its per-side port lists and flow
// clients, its bound and idle expiry with the per-address flow counts the
// worm analysis reads, and the UDP flow table built the same way.
#include "cipflowmgr.h"
#include "cudpflowmgr.h"
#include "flowpackets.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <list>
#include <map>
#include <set>

using flowtest::FlowPacket;
using flowtest::PacketSpec;
using flowtest::Transport;
using flowtest::ipv4;

namespace {

// Base capture time in microseconds since 1970. packetAt counts seconds from it, and addPort
// expects each port list's firstSeen to equal it, because every non-X row makes its first call at
// second 0.
constexpr quint64 kStart = 1700000000000000ull;

// Ports as the flows store and compare them, in network byte order. On a little-endian host,
// wire(80) is 0x5000, so each expected port goes through here before it is compared with
// clientPort, serverPort or a port-list entry.
quint16 wire(quint16 port)
{
    return qToBigEndian(port);
}

// Default spec for a packet between two IPv4 addresses, a whole number of seconds after kStart.
// For example, seconds 301 gives time kStart + 301000000. Ports stay at the PacketSpec defaults,
// 40000 to 80, unless the caller changes them.
PacketSpec packetAt(const char* source, const char* destination, quint64 seconds,
                    Transport transport = Transport::Tcp)
{
    PacketSpec spec;
    spec.source = QString::fromLatin1(source);
    spec.destination = QString::fromLatin1(destination);
    spec.transport = transport;
    spec.time = kStart + seconds * 1000000;
    return spec;
}

// Records every call; binds packets whose flags byte is SYN alone (or all
// packets), and either lets go after one delivery or keeps following.
class LoggingClient : public FlowClientPluginInterface {
public:
    // The log is shared and not owned, so several clients can write to it and the order of their
    // deliveries can be checked.
    LoggingClient(QString name, bool synOnly, bool keep, QStringList* log)
        : m_name(std::move(name)), m_synOnly(synOnly), m_keep(keep), m_log(log)
    {
    }

    // Records whether the table passed a TCP layer at all. With synOnly it declines unless TCP
    // header byte 13, the flags byte, is exactly 0x02. A SYN+ACK (0x12) or ACK (0x10) therefore
    // gets nullptr, no bind is counted and no context exists.
    FlowBindContext* bindFlow(FlowObject*, const PacketLayerRefs* refs) override
    {
        sawTcpLayer = refs->tcpLayer != nullptr;
        if (m_synOnly && !(refs->tcpLayer && refs->tcpLayer[13] == 0x02))
            return nullptr;
        ++binds;
        return new Context(this);
    }
    // The return value decides whether the binding stays: 1 keeps following, 0 lets go.
    // clientsAreAskedForEveryPacket expects one unbind per delivery when it is 0.
    int onFlowPacket(FlowObject* flow, QbvPacket* packet, FlowBindContext*) override
    {
        ++deliveries;
        lastFlow = flow;
        lastHadRecord = packet->packet() != nullptr;
        m_log->append(m_name);
        return m_keep ? 1 : 0;
    }
    // The context was allocated in bindFlow, and the only place it is freed is here. A table that
    // never calls unbindFlow leaves it allocated, so the tests compare unbinds with binds.
    void unbindFlow(FlowObject*, FlowBindContext* context) override
    {
        ++unbinds;
        delete static_cast<Context*>(context);
    }

    // Plain counters and last-seen values, read directly by the tests after feeding.
    int binds = 0;
    int deliveries = 0;
    int unbinds = 0;
    FlowObject* lastFlow = nullptr;
    bool lastHadRecord = false;
    bool sawTcpLayer = false;

private:
    // Each binding gets its own context, whose client() leads back to the owning LoggingClient.
    struct Context final : FlowBindContext {
        explicit Context(LoggingClient* owner) : owner(owner) {}
        FlowClientPluginInterface* client() override { return owner; }
        LoggingClient* owner;
    };

    QString m_name;
    bool m_synOnly;
    bool m_keep;
    QStringList* m_log;
};

// The flow of 10.0.0.1 and 10.0.0.2, made by a packet at `seconds`.
CIpFlowImpl* pairFlow(CIpFlowMgr& table, quint64 seconds = 0)
{
    flowtest::feed(table, packetAt("10.0.0.1", "10.0.0.2", seconds));
    // The address order of this lookup is arbitrary; bothDirectionsShareOneFlow checks that both
    // orders find the same flow.
    return table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2"));
}

// Reference count by walking every flow. A flow of an address with itself matches both sides but
// is counted once because of the ||, which is the count flowWithItself expects from the table.
int bruteForceCount(const CIpFlowMgr& table, quint32 address)
{
    int count = 0;
    table.forEachFlow([&](const CIpFlowImpl* flow) {
        if (flow->addressA() == address || flow->addressB() == address)
            ++count;
    });
    return count;
}

} // namespace

class TestPairFlows : public QObject {
    Q_OBJECT
private slots:
    void bothDirectionsShareOneFlow();
    void portsFollowTheLatestPacket_data();
    void portsFollowTheLatestPacket();
    void flowWithItself();
    void addressOperationsWriteNothing();
    void addPort_data();
    void addPort();
    void agePorts_data();
    void agePorts();
    void clearPorts();
    void clientsAreAskedForEveryPacket();
    void keptContextsGetEveryPacket();
    void clientsReadTcpFlagsOnlyWhenCaptured_data();
    void clientsReadTcpFlagsOnlyWhenCaptured();
    void countsMatchBruteForce_data();
    void countsMatchBruteForce();
    void idleFlowsLeaveAFewAtATime();
    void scanIsCountedAndBounded();
    void churnKeepsTheMapsSmall();
    void pairsOfNetworksSpreadInTheIndex_data();
    void pairsOfNetworksSpreadInTheIndex();
    void udpConversationSharesOneFlow();
    void udpEndpointsMakeFlows();
    void udpIgnoresOtherPackets_data();
    void udpIgnoresOtherPackets();
    void udpFlowsAreDeletedWithTheTable();
    void udpTableIsBounded();
};

void TestPairFlows::bothDirectionsShareOneFlow()
{
    CIpFlowMgr table;
    PacketSpec out = packetAt("10.0.0.1", "10.0.0.2", 0);
    out.sourcePort = 1234;
    out.destinationPort = 80;
    flowtest::feed(table, out);
    PacketSpec back = packetAt("10.0.0.2", "10.0.0.1", 1);
    back.sourcePort = 80;
    back.destinationPort = 1234;
    flowtest::feed(table, back);
    QCOMPARE(table.flowCount(), 1);
    CIpFlowImpl* flow = table.findFlow(ipv4("10.0.0.2"), ipv4("10.0.0.1"));
    QVERIFY(flow);
    QCOMPARE(flow, table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2")));
    QCOMPARE(flow->addressA(), ipv4("10.0.0.1"));
    QCOMPARE(flow->addressB(), ipv4("10.0.0.2"));
    QCOMPARE(table.countFlowsWithAddress(ipv4("10.0.0.1")), 1);
    QCOMPARE(table.countFlowsWithAddress(ipv4("10.0.0.2")), 1);
    QCOMPARE(table.countFlowsWithAddress(ipv4("10.0.0.3")), 0);
}

// The first packet, 5555 to 443, is always overwritten by the next one. For a reply from 80 to
// 1234, portA is 80: the client port takes the source port of the latest packet. ICMP has no
// ports, so both become 0.
void TestPairFlows::portsFollowTheLatestPacket_data()
{
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<int>("portA");
    QTest::addColumn<int>("portB");
    QTest::newRow("TCP request") << int(Transport::Tcp) << false << 1234 << 80;
    QTest::newRow("TCP reply: ports in its direction") << int(Transport::Tcp) << true << 80 << 1234;
    QTest::newRow("UDP") << int(Transport::Udp) << false << 1234 << 80;
    QTest::newRow("ICMP clears both") << int(Transport::Icmp) << false << 0 << 0;
}

void TestPairFlows::portsFollowTheLatestPacket()
{
    QFETCH(int, transport);
    QFETCH(bool, reply);
    QFETCH(int, portA);
    QFETCH(int, portB);
    CIpFlowMgr table;
    PacketSpec first = packetAt("10.0.0.1", "10.0.0.2", 0);
    first.sourcePort = 5555;
    first.destinationPort = 443;
    flowtest::feed(table, first);
    // The direction decides which end is the source, and so which port lands in clientPort.
    PacketSpec next = reply ? packetAt("10.0.0.2", "10.0.0.1", 1, Transport(transport))
                            : packetAt("10.0.0.1", "10.0.0.2", 1, Transport(transport));
    next.sourcePort = reply ? 80 : 1234;
    next.destinationPort = reply ? 1234 : 80;
    flowtest::feed(table, next);
    CIpFlowImpl* flow = table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2"));
    QVERIFY(flow);
    QCOMPARE(flow->clientPort(), wire(quint16(portA)));
    QCOMPARE(flow->serverPort(), wire(quint16(portB)));
}

// One packet from an address to itself makes one flow, and the address is counted once in it.
// Adding a port on that address creates its list with one new entry.
void TestPairFlows::flowWithItself()
{
    CIpFlowMgr table;
    flowtest::feed(table, packetAt("10.0.0.7", "10.0.0.7", 0));
    const quint32 self = ipv4("10.0.0.7");
    QCOMPARE(table.flowCount(), 1);
    QCOMPARE(table.countFlowsWithAddress(self), 1);
    CIpFlowImpl* flow = table.findFlow(self, self);
    FlowPacket packet(packetAt("10.0.0.7", "10.0.0.7", 1));
    int isNew = -1;
    QCOMPARE(flow->addPort(self, packet.packet(), wire(22), &isNew), quint16(1));
    QCOMPARE(isNew, 1);
    QVERIFY(flow->portList(self));
    QCOMPARE(int(flow->portList(self)->count), 1);
}

// Both flow types are expected to leave a 17-byte buffer untouched, so every byte must still hold
// the 0xA5 fill after clientAddress and serverAddress.
void TestPairFlows::addressOperationsWriteNothing()
{
    CIpFlowMgr ipTable;
    flowtest::feed(ipTable, packetAt("10.0.0.1", "10.0.0.2", 0));
    CUdpFlowMgr udpTable;
    flowtest::feed(udpTable, packetAt("10.0.0.1", "10.0.0.2", 0, Transport::Udp));
    FlowObject* flows[] = {ipTable.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2")),
                           udpTable.findFlow(ipv4("10.0.0.1"), wire(40000), ipv4("10.0.0.2"), wire(80))};
    for (FlowObject* flow : flows) {
        QVERIFY(flow);
        unsigned char buffer[17];
        std::memset(buffer, 0xA5, sizeof(buffer));
        flow->clientAddress(buffer);
        flow->serverAddress(buffer);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 17), QByteArray(17, char(0xA5)));
    }
}

// Each call is checked for the count it returns and the isNew flag it sets. The 51st-port row
// assumes a list capacity of 50. The refused 51 stays "new" on every try because it never gets
// stored, while 7, already stored, is not new.
void TestPairFlows::addPort_data()
{
    QTest::addColumn<QString>("side"); // A, B or X (an address of neither side)
    // "port@seconds=count/new" for each call in turn.
    QTest::addColumn<QString>("calls");
    QTest::newRow("first port") << "A" << "80@0=1/1";
    QTest::newRow("same port again moves nothing but the time") << "A" << "80@0=1/1 80@3=1/0";
    QTest::newRow("distinct ports in order") << "B" << "80@0=1/1 81@1=2/1 80@2=2/0 82@3=3/1";
    QString fifty;
    for (int port = 1; port <= 50; ++port)
        fifty += QStringLiteral("%1@0=%1/1 ").arg(port);
    QTest::newRow("51st port is refused but new") << "A" << fifty + "51@1=50/1 51@2=50/1 7@3=50/0";
    // An address of neither side gets count 0, is not new, and creates no list on either side.
    QTest::newRow("address of neither side") << "X" << "80@0=0/0";
}

void TestPairFlows::addPort()
{
    QFETCH(QString, side);
    QFETCH(QString, calls);
    CIpFlowMgr table;
    CIpFlowImpl* flow = pairFlow(table);
    const quint32 address = side == QLatin1String("A")   ? ipv4("10.0.0.1")
                            : side == QLatin1String("B") ? ipv4("10.0.0.2")
                                                         : ipv4("10.0.0.3");
    QVector<quint16> stored;
    quint64 lastChange = 0;
    for (const QString& call : calls.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Splitting on @, = and / turns "81@1=2/1" into port 81, second 1, expected count 2 and
        // isNew 1.
        const QStringList parts = call.split(QRegularExpression(QStringLiteral("[@=/]")));
        const quint16 port = wire(quint16(parts[0].toUInt()));
        FlowPacket packet(packetAt("10.0.0.1", "10.0.0.2", parts[1].toULongLong()));
        int isNew = -1;
        QCOMPARE(int(flow->addPort(address, packet.packet(), port, &isNew)), parts[2].toInt());
        QVERIFY2(isNew == parts[3].toInt(), qPrintable(call));
        // Models which calls move lastSeen: a hit on a stored port, or a new port while there is
        // room. For "80@0=1/1 80@3=1/0", lastSeen ends at kStart + 3 s. The refused 51st port
        // leaves it at the time of the last stored port.
        if (parts[2].toInt() > 0 && (isNew == 0 || stored.size() < FlowPortList::kMaxPorts))
            lastChange = packet.packet().timestamp();
        // Expected list contents, in insertion order; ports are only appended while below
        // kMaxPorts.
        if (isNew && stored.size() < FlowPortList::kMaxPorts && parts[2].toInt() > 0)
            stored.append(port);
    }
    const FlowPortList* list = flow->portList(address);
    if (side == QLatin1String("X")) {
        QVERIFY(!list);
        QVERIFY(!flow->portList(ipv4("10.0.0.1")) && !flow->portList(ipv4("10.0.0.2")));
        return;
    }
    QVERIFY(list);
    QCOMPARE(int(list->count), stored.size());
    for (int i = 0; i < stored.size(); ++i)
        QCOMPARE(list->ports[i], stored[i]);
    QCOMPARE(list->firstSeen, kStart);
    QCOMPARE(list->lastSeen, lastChange);
}

// The gap is measured from the time the ports were added. The rows expect lists emptied only at a
// gap of 16000000 us or more. Gaps of 15 s, 15.9 s and 15.999999 s keep the lists, and so does a
// packet 16 s earlier.
void TestPairFlows::agePorts_data()
{
    QTest::addColumn<qint64>("gap"); // microseconds after the last port
    QTest::addColumn<bool>("emptied");
    QTest::newRow("16 s") << qint64(16000000) << true;
    QTest::newRow("15.9 s") << qint64(15900000) << false;
    QTest::newRow("15.999999 s") << qint64(15999999) << false;
    QTest::newRow("exactly 15 s") << qint64(15000000) << false;
    QTest::newRow("earlier packet") << qint64(-16000000) << false;
}

void TestPairFlows::agePorts()
{
    QFETCH(qint64, gap);
    QFETCH(bool, emptied);
    CIpFlowMgr table;
    // Flow and ports are set at 100 s, so the negative gap still gives a time after kStart.
    CIpFlowImpl* flow = pairFlow(table, 100);
    FlowPacket first(packetAt("10.0.0.1", "10.0.0.2", 100));
    int isNew = 0;
    flow->addPort(ipv4("10.0.0.1"), first.packet(), wire(80), &isNew);
    flow->addPort(ipv4("10.0.0.2"), first.packet(), wire(81), &isNew);
    flow->addPort(ipv4("10.0.0.2"), first.packet(), wire(82), &isNew);
    PacketSpec later = packetAt("10.0.0.1", "10.0.0.2", 100);
    later.time = quint64(qint64(later.time) + gap);
    FlowPacket packet(later);
    flow->agePorts(packet.packet());
    QCOMPARE(int(flow->portList(ipv4("10.0.0.1"))->count), emptied ? 0 : 1);
    QCOMPARE(int(flow->portList(ipv4("10.0.0.2"))->count), emptied ? 0 : 2);
    // The next port starts an emptied list anew.
    QCOMPARE(int(flow->addPort(ipv4("10.0.0.2"), packet.packet(), wire(83), &isNew)), emptied ? 1 : 3);
    QCOMPARE(isNew, 1);
    if (emptied)
        QCOMPARE(flow->portList(ipv4("10.0.0.2"))->firstSeen, later.time);
}

// Clearing an address that is not in the flow changes nothing. Clearing A removes A's list
// entirely (portList becomes null) and leaves B's. A's next port builds a new list with count 1.
void TestPairFlows::clearPorts()
{
    CIpFlowMgr table;
    CIpFlowImpl* flow = pairFlow(table);
    FlowPacket packet(packetAt("10.0.0.1", "10.0.0.2", 0));
    int isNew = 0;
    flow->addPort(ipv4("10.0.0.1"), packet.packet(), wire(80), &isNew);
    flow->addPort(ipv4("10.0.0.2"), packet.packet(), wire(80), &isNew);
    flow->clearPorts(ipv4("10.0.0.9"));
    QVERIFY(flow->portList(ipv4("10.0.0.1")) && flow->portList(ipv4("10.0.0.2")));
    flow->clearPorts(ipv4("10.0.0.1"));
    QVERIFY(!flow->portList(ipv4("10.0.0.1")));
    QVERIFY(flow->portList(ipv4("10.0.0.2")));
    QCOMPARE(int(flow->addPort(ipv4("10.0.0.1"), packet.packet(), wire(90), &isNew)), 1);
}

// The client is offered every packet but binds only the three plain SYNs, not the ACK (0x10) or
// SYN+ACK (0x12). Each binding gets one delivery, returns 0 and is unbound at once, which leaves
// no bound clients.
void TestPairFlows::clientsAreAskedForEveryPacket()
{
    // Like the port-scan analysis: bound for a SYN, done after that packet.
    QStringList log;
    LoggingClient scan(QStringLiteral("scan"), true, false, &log);
    CIpFlowMgr table;
    table.addClient(&scan);
    const quint8 flags[] = {0x02, 0x10, 0x12, 0x02, 0x02};
    for (quint8 flag : flags) {
        PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0);
        spec.tcpFlags = flag;
        flowtest::feed(table, spec);
    }
    QCOMPARE(scan.binds, 3);
    QCOMPARE(scan.deliveries, 3);
    QCOMPARE(scan.unbinds, 3);
    QCOMPARE(scan.lastFlow, static_cast<FlowObject*>(table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2"))));
    QVERIFY(scan.lastHadRecord);
    QCOMPARE(table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2"))->boundClientCount(), 0);
}

// The log traces the expected order. Packet 1 binds first, then second, and each is delivered
// once. Packet 2 binds first anew, so first's two contexts get it. Packet 3 reaches three contexts
// of first. That makes 1 + 1 + 2 + 3 = 7 entries.
void TestPairFlows::keptContextsGetEveryPacket()
{
    // Contexts that stay bound gather: one more per packet, each delivered
    // to in binding order; letting go of one keeps the order of the rest.
    QStringList log;
    LoggingClient first(QStringLiteral("first"), false, true, &log);
    LoggingClient second(QStringLiteral("second"), true, false, &log);
    {
        CIpFlowMgr table;
        table.addClient(&first);
        table.addClient(&second);
        for (quint8 flag : {quint8(0x02), quint8(0x10), quint8(0x10)}) {
            PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0);
            spec.tcpFlags = flag;
            flowtest::feed(table, spec);
        }
        QCOMPARE(log.join(QLatin1Char(' ')), QStringLiteral("first second first first first first first"));
        QCOMPARE(table.findFlow(ipv4("10.0.0.1"), ipv4("10.0.0.2"))->boundClientCount(), 3);
    }
    // The table's end hands the kept contexts back.
    QCOMPARE(first.binds, 3);
    QCOMPARE(first.unbinds, 3);
    QCOMPARE(second.unbinds, 1);
}

// 14 + 20 + 14 = 48 bytes ends just after TCP byte 13, the flags. At 47 bytes the flags byte is
// cut off, and clients must then get no TCP layer, although the flow is still made.
void TestPairFlows::clientsReadTcpFlagsOnlyWhenCaptured_data()
{
    // Bytes of a SYN captured: Ethernet 14, IPv4 20, then the TCP header.
    QTest::addColumn<int>("captured");
    QTest::addColumn<bool>("tcpLayerHandedOver");
    QTest::newRow("whole frame") << -1 << true;
    QTest::newRow("TCP header up to the flags") << 14 + 20 + 14 << true;
    QTest::newRow("ends just before the flags") << 14 + 20 + 13 << false;
    QTest::newRow("ends inside the ports") << 14 + 20 + 3 << false;
}

void TestPairFlows::clientsReadTcpFlagsOnlyWhenCaptured()
{
    QFETCH(int, captured);
    QFETCH(bool, tcpLayerHandedOver);
    QStringList log;
    LoggingClient scan(QStringLiteral("scan"), true, false, &log);
    CIpFlowMgr table;
    table.addClient(&scan);
    PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0);
    spec.tcpFlags = 0x02;
    spec.captured = captured;
    FlowPacket packet(spec);
    // The recogniser's refs contain the TCP layer even for a truncated capture; whether clients
    // see it depends on the table.
    QVERIFY(packet.refs()->tcpLayer);
    table.onPacket(packet.packet(), packet.refs());
    QCOMPARE(table.flowCount(), 1);
    QCOMPARE(scan.sawTcpLayer, tcpLayerHandedOver);
    QCOMPARE(scan.binds, tcpLayerHandedOver ? 1 : 0);
}

void TestPairFlows::countsMatchBruteForce_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("maxFlows");
    QTest::addColumn<int>("idleSeconds");
    QTest::newRow("roomy table, long idle") << 1u << 1000 << 600;
    QTest::newRow("full table pushes out the oldest") << 2u << 40 << 600;
    QTest::newRow("short idle") << 3u << 1000 << 20;
    QTest::newRow("both") << 4u << 30 << 15;
}

void TestPairFlows::countsMatchBruteForce()
{
    QFETCH(quint32, seed);
    QFETCH(int, maxFlows);
    QFETCH(int, idleSeconds);
    QRandomGenerator random(seed);
    // The constructor takes the flow bound and the idle limit in seconds.
    CIpFlowMgr table(maxFlows, quint32(idleSeconds));
    QVector<quint32> addresses;
    for (int i = 0; i < 24; ++i)
        addresses.append(ipv4(qPrintable(QStringLiteral("10.0.%1.%2").arg(i % 3).arg(i))));

    // The pairs that should be there: least recently used first, each with
    // the table time of its latest packet.
    using Pair = std::pair<quint32, quint32>;
    // Reference model: pairs from least to most recently used, each mapped to its place in that
    // order and the table time of its latest packet.
    std::list<Pair> order;
    std::map<Pair, std::pair<std::list<Pair>::iterator, quint32>> live;
    quint32 clock = 0;
    quint64 seconds = 0;
    for (int step = 0; step < 4000; ++step) {
        // About 3 steps in 100 jump 40 s, more than the 15 s and 20 s idle limits of the last two
        // rows. All other steps advance 0 to 2 s.
        seconds += random.bounded(100) < 3 ? 40 : random.bounded(3);
        const quint32 source = addresses[int(random.bounded(addresses.size()))];
        const quint32 destination = addresses[int(random.bounded(addresses.size()))];
        PacketSpec spec = packetAt("0.0.0.0", "0.0.0.0", seconds, random.bounded(2) ? Transport::Tcp : Transport::Udp);
        spec.source = QHostAddress(qFromBigEndian(source)).toString();
        spec.destination = QHostAddress(qFromBigEndian(destination)).toString();
        flowtest::feed(table, spec);

        // Table time in whole seconds; std::max keeps the model clock from going back.
        clock = std::max(clock, quint32(spec.time / 1000000));
        // std::minmax makes the key independent of direction, just as both directions share one
        // flow.
        const Pair pair = std::minmax(source, destination);
        auto found = live.find(pair);
        // A known pair moves to the back of the order. A new pair in a full table first pushes out
        // the least recently used one.
        if (found != live.end()) {
            order.erase(found->second.first);
        } else if (int(live.size()) >= maxFlows) {
            live.erase(order.front());
            order.pop_front();
        }
        order.push_back(pair);
        live[pair] = {std::prev(order.end()), clock};
        // At most 16 of the oldest pairs leave per packet, and only those idle for strictly more
        // than idleSeconds. The walk stops at the first pair young enough to stay.
        for (int retired = 0; retired < 16 && !order.empty(); ++retired) {
            auto& oldest = live[order.front()];
            if (clock - oldest.second <= quint32(idleSeconds))
                break;
            live.erase(order.front());
            order.pop_front();
        }

        // The flow count and every per-address count must match the model after every packet, not
        // only at the end.
        QCOMPARE(table.flowCount(), int(live.size()));
        for (quint32 address : addresses)
            QCOMPARE(table.countFlowsWithAddress(address), bruteForceCount(table, address));
    }
    std::set<Pair> inTable;
    table.forEachFlow([&](const CIpFlowImpl* flow) { inTable.insert(std::minmax(flow->addressA(), flow->addressB())); });
    std::set<Pair> expected;
    for (const auto& entry : live)
        expected.insert(entry.first);
    QVERIFY(inTable == expected);
}

void TestPairFlows::idleFlowsLeaveAFewAtATime()
{
    CIpFlowMgr table;
    for (int peer = 0; peer < 60; ++peer)
        flowtest::feed(table, packetAt("10.0.0.1", qPrintable(QStringLiteral("10.0.1.%1").arg(peer)), 0));
    const quint32 host = ipv4("10.0.0.1");
    QCOMPARE(table.countFlowsWithAddress(host), 60);
    flowtest::feed(table, packetAt("10.0.0.1", "10.0.1.0", 200));
    QCOMPARE(table.countFlowsWithAddress(host), 60);
    // Five minutes without a packet: sixteen pairs leave with each packet.
    flowtest::feed(table, packetAt("10.0.0.1", "10.0.1.0", 301));
    QCOMPARE(table.countFlowsWithAddress(host), 44);
    for (int i = 0; i < 3; ++i)
        flowtest::feed(table, packetAt("10.0.0.1", "10.0.1.0", 301));
    QCOMPARE(table.countFlowsWithAddress(host), 1);
    QCOMPARE(table.flowCount(), 1);
    QCOMPARE(table.countFlowsWithAddress(ipv4("10.0.1.5")), 0);
}

// A scan of 65536 distinct destinations must keep flowCount and the scanner's count equal and
// capped at the table bound. The last destination is the newest, so it always survives.
void TestPairFlows::scanIsCountedAndBounded()
{
    const quint32 scanner = ipv4("10.0.0.1");
    for (const int maxFlows : {CIpFlowMgr::kMaxFlows, 1000}) {
        CIpFlowMgr table(maxFlows);
        for (int i = 0; i < 65536; ++i) {
            PacketSpec spec = packetAt("10.0.0.1", "0.0.0.0", 0);
            spec.destination = QStringLiteral("10.1.%1.%2").arg(i >> 8).arg(i & 0xff);
            spec.tcpFlags = 0x02;
            flowtest::feed(table, spec);
        }
        const int expected = std::min(65536, maxFlows);
        QCOMPARE(table.flowCount(), expected);
        QCOMPARE(table.countFlowsWithAddress(scanner), expected);
        QCOMPARE(table.countFlowsWithAddress(ipv4("10.1.255.255")), 1);
    }
}

// The same 60000 UDP records go to both tables; every record is a new source to 10.0.0.2.
void TestPairFlows::churnKeepsTheMapsSmall()
{
    // Every packet a new pair that pushes out the oldest.
    CIpFlowMgr ipTable(600);
    CUdpFlowMgr udpTable(600);
    for (int i = 0; i < 60000; ++i) {
        PacketSpec spec = packetAt("0.0.0.0", "10.0.0.2", 0, Transport::Udp);
        // Sources 10.x.y.1 taken from the low 16 bits of i, so all 60000 are distinct.
        spec.source = QStringLiteral("10.%1.%2.1").arg(i >> 8 & 0xff).arg(i & 0xff);
        FlowPacket packet(spec);
        ipTable.onPacket(packet.packet(), packet.refs());
        udpTable.onPacket(packet.packet(), packet.refs());
    }
    QCOMPARE(ipTable.flowCount(), 600);
    QCOMPARE(udpTable.flowCount(), 600);
    // Buckets and flow places must stay near the bound of 600 instead of growing with the 60000
    // pairs seen.
    QVERIFY(ipTable.tableBuckets() <= 4 * 600);
    QVERIFY(udpTable.tableBuckets() <= 4 * 600);
    // The flows of pairs that left make room for the new ones.
    QVERIFY(ipTable.flowPlaces() <= 600);
    QVERIFY(udpTable.flowPlaces() <= 600);
    // All 600 surviving flows contain 10.0.0.2.
    QCOMPARE(ipTable.countFlowsWithAddress(ipv4("10.0.0.2")), 600);
}

void TestPairFlows::pairsOfNetworksSpreadInTheIndex_data()
{
    // Addresses that differ in one or two octets only, as on real
    // networks: the index hash must still give them places of their own.
    QTest::addColumn<QString>("clients"); // printf-like pattern of client i
    QTest::addColumn<int>("clientCount");
    QTest::addColumn<QString>("servers");
    QTest::addColumn<int>("serverCount");
    // 200 x 250 and 25000 x 2 both make 50000 flows.
    QTest::newRow("office to a cloud network") << "192.168.1.%1" << 200 << "142.250.74.%1" << 250;
    QTest::newRow("many hosts to a few servers") << "10.%2.%1.9" << 25000 << "10.0.0.%1" << 2;
}

void TestPairFlows::pairsOfNetworksSpreadInTheIndex()
{
    QFETCH(QString, clients);
    QFETCH(int, clientCount);
    QFETCH(QString, servers);
    QFETCH(int, serverCount);
    CIpFlowMgr table;
    for (int client = 0; client < clientCount; ++client) {
        for (int server = 0; server < serverCount; ++server) {
            PacketSpec spec = packetAt("0.0.0.0", "0.0.0.0", 0);
            spec.source = clients.arg(client % 250 + 1).arg(client / 250);
            spec.destination = servers.arg(server + 1);
            flowtest::feed(table, spec);
        }
    }
    QCOMPARE(table.flowCount(), clientCount * serverCount);
    // The mean number of index probes per lookup must stay below 2.
    QVERIFY2(table.meanProbeLength() < 2.0, qPrintable(QString::number(table.meanProbeLength())));
}

// The answer, 53 to 5353, finds the flow the query made. The flow keeps the creating packet's
// ports: client 5353, server 53.
void TestPairFlows::udpConversationSharesOneFlow()
{
    CUdpFlowMgr table;
    PacketSpec query = packetAt("10.0.0.1", "10.0.0.2", 0, Transport::Udp);
    query.sourcePort = 5353;
    query.destinationPort = 53;
    flowtest::feed(table, query);
    PacketSpec answer = packetAt("10.0.0.2", "10.0.0.1", 1, Transport::Udp);
    answer.sourcePort = 53;
    answer.destinationPort = 5353;
    flowtest::feed(table, answer);
    QCOMPARE(table.flowCount(), 1);
    CUdpFlowImpl* flow = table.findFlow(ipv4("10.0.0.2"), wire(53), ipv4("10.0.0.1"), wire(5353));
    QVERIFY(flow);
    // The creating packet's ports stay.
    QCOMPARE(qFromBigEndian(flow->clientPort()), quint16(5353));
    QCOMPARE(qFromBigEndian(flow->serverPort()), quint16(53));
    QCOMPARE(flow->addressA(), ipv4("10.0.0.1"));
}

void TestPairFlows::udpEndpointsMakeFlows()
{
    CUdpFlowMgr table;
    for (quint16 port : {quint16(5353), quint16(5354), quint16(5353)}) {
        PacketSpec query = packetAt("10.0.0.1", "10.0.0.2", 0, Transport::Udp);
        query.sourcePort = port;
        query.destinationPort = 53;
        flowtest::feed(table, query);
    }
    QCOMPARE(table.flowCount(), 2);
    // Crosswise only as a whole: address and port of the same end.
    QVERIFY(!table.findFlow(ipv4("10.0.0.1"), wire(53), ipv4("10.0.0.2"), wire(5353)));
}

// The UDP table takes only UDP over IPv4; TCP, ICMP and UDP over IPv6 must leave it empty.
void TestPairFlows::udpIgnoresOtherPackets_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("transport");
    QTest::newRow("TCP") << "10.0.0.1" << int(Transport::Tcp);
    QTest::newRow("ICMP") << "10.0.0.1" << int(Transport::Icmp);
    QTest::newRow("UDP over IPv6") << "2001:db8::1" << int(Transport::Udp);
}

void TestPairFlows::udpIgnoresOtherPackets()
{
    QFETCH(QString, source);
    QFETCH(int, transport);
    CUdpFlowMgr table;
    PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0, Transport(transport));
    spec.source = source;
    // An IPv6 source needs an IPv6 destination for the frame to be built.
    if (source.contains(QLatin1Char(':')))
        spec.destination = QStringLiteral("2001:db8::2");
    flowtest::feed(table, spec);
    QCOMPARE(table.flowCount(), 0);
}

// The client keeps all three UDP flows bound. The table unbinds none of them while alive and all
// three when destroyed.
void TestPairFlows::udpFlowsAreDeletedWithTheTable()
{
    QStringList log;
    LoggingClient follower(QStringLiteral("follower"), false, true, &log);
    {
        CUdpFlowMgr table;
        table.addClient(&follower);
        for (int flow = 0; flow < 3; ++flow) {
            PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0, Transport::Udp);
            spec.sourcePort = quint16(6000 + flow);
            flowtest::feed(table, spec);
        }
        QCOMPARE(follower.binds, 3);
        QCOMPARE(follower.unbinds, 0);
    }
    QCOMPARE(follower.unbinds, 3);
}

void TestPairFlows::udpTableIsBounded()
{
    // CUdpFlowMgr(10, 30): at most 10 flows and a 30 s idle limit. Source ports 6000 to 6049 push
    // out the oldest 40, so 6000 is gone and 6049 stays. A packet at 31 s finds the ten idle for
    // longer than 30 s, and only the new flow remains.
    CUdpFlowMgr table(10, 30);
    for (int flow = 0; flow < 50; ++flow) {
        PacketSpec spec = packetAt("10.0.0.1", "10.0.0.2", 0, Transport::Udp);
        spec.sourcePort = quint16(6000 + flow);
        flowtest::feed(table, spec);
    }
    QCOMPARE(table.flowCount(), 10);
    QVERIFY(!table.findFlow(ipv4("10.0.0.1"), wire(6000), ipv4("10.0.0.2"), wire(80)));
    QVERIFY(table.findFlow(ipv4("10.0.0.1"), wire(6049), ipv4("10.0.0.2"), wire(80)));
    flowtest::feed(table, packetAt("10.0.0.3", "10.0.0.4", 31, Transport::Udp));
    QCOMPARE(table.flowCount(), 1);
}

QTEST_GUILESS_MAIN(TestPairFlows)
#include "test_pairflows.moc"
