/*
 * Tracks IPv4 address-pair flows and hands their packets to flow clients. CIpFlowMgr keeps a
 * bounded CPairFlowTable keyed by the unordered address pair. For each packet with an IPv4 layer,
 * onPacket moves the table clock on and finds or makes the flow. It then binds the clients, stores
 * the packet's ports on the flow for delivery and retires a few idle flows. A second map counts
 * the live flows per address: it rises when a flow is created and falls in retire. Each flow also
 * keeps a lazily allocated port list per address, which addPort fills, agePorts empties and
 * clearPorts frees. The singleton registers CTCPPortScanAnalysis as a client when it is created.
 */
#include "cipflowmgr.h"

#include "ctcpportscananalysis.h"
#include "flowpacketheaders.h"

#include <cstring>
#include <new>

namespace {

constexpr quint32 kHashBias = 0x73928C6E;
// Address keys are offset by 2^32, so no key ever equals 0 or 1, the empty and deleted keys of
// m_addressFlows; address 0 becomes key 4294967296.
constexpr quint64 kAddressKeyBase = quint64(1) << 32;
// A port list that has been idle for more than this many seconds is emptied by agePorts.
constexpr quint64 kPortAgeSeconds = 15;

quint32 HashAddress(quint32 address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));
    return SuperFastHash4(bytes);
}

} // namespace

// ---- CIpFlowImpl --------------------------------------------------------

CIpFlowImpl::CIpFlowImpl(quint32 addressA, quint32 addressB) : m_addressA(addressA), m_addressB(addressB) {}

CIpFlowImpl::~CIpFlowImpl()
{
    delete m_portsA;
    delete m_portsB;
}

void CIpFlowImpl::clientAddress(unsigned char*) {}

void CIpFlowImpl::serverAddress(unsigned char*) {}

quint16 CIpFlowImpl::clientPort()
{
    return m_portA;
}

quint16 CIpFlowImpl::serverPort()
{
    return m_portB;
}

// Hands back the slot itself rather than the list, so addPort can allocate into it and clearPorts
// can free and reset it; null for an address outside the pair.
FlowPortList** CIpFlowImpl::listOf(quint32 address)
{
    if (address == m_addressA)
        return &m_portsA;
    if (address == m_addressB)
        return &m_portsB;
    return nullptr;
}

const FlowPortList* CIpFlowImpl::portList(quint32 address) const
{
    if (address == m_addressA)
        return m_portsA;
    if (address == m_addressB)
        return m_portsB;
    return nullptr;
}

// Returns the number of distinct ports stored for the address, or 0 when the address is not in the
// flow or allocation fails. With ports {80, 443}, adding 80 returns 2 and sets *newPort to 0,
// while adding 22 returns 3.
quint16 CIpFlowImpl::addPort(quint32 address, QbvPacket& packet, quint16 port, int* newPort)
{
    *newPort = 0;
    FlowPortList** slot = listOf(address);
    if (!slot)
        return 0;
    if (!*slot) {
        *slot = new (std::nothrow) FlowPortList();
        if (!*slot)
            return 0;
    }
    FlowPortList* list = *slot;
    *newPort = 1;
    const quint64 time = packet.timestamp();
    // An empty list, either new or emptied by agePorts, starts both timestamps afresh.
    if (list->count == 0) {
        list->ports[0] = port;
        list->count = 1;
        list->firstSeen = list->lastSeen = time;
        return 1;
    }
    for (int i = 0; i < list->count; ++i) {
        if (list->ports[i] == port) {
            *newPort = 0;
            list->lastSeen = time;
            return list->count;
        }
    }
    // Once kMaxPorts ports are stored, further new ports are not kept and the count stays the
    // same.
    if (list->count < FlowPortList::kMaxPorts) {
        list->lastSeen = time;
        list->ports[list->count++] = port;
    }
    return list->count;
}

void CIpFlowImpl::agePorts(QbvPacket& packet)
{
    const quint64 time = packet.timestamp();
    for (FlowPortList* list : {m_portsA, m_portsB}) {
        // Times are in microseconds: with lastSeen 0, time 16000001 gives 16 > 15 and empties the
        // list, while 15999999 gives 15 and keeps it. The list memory stays allocated.
        if (list && list->count > 0 && time > list->lastSeen &&
            (time - list->lastSeen) / 1000000 > kPortAgeSeconds)
            list->count = 0;
    }
}

void CIpFlowImpl::clearPorts(quint32 address)
{
    FlowPortList** slot = listOf(address);
    if (!slot)
        return;
    delete *slot;
    *slot = nullptr;
}

void CIpFlowImpl::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    const BV_PACKET* record = packet.packet();
    quint16 source = 0;
    quint16 destination = 0;
    // TCP ports are tried first, then UDP; the ports stay 0 when neither layer yields them.
    if (!(refs->tcpLayer && ReadPorts(record, refs->tcpLayer, &source, &destination)) &&
        !(refs->udpLayer && ReadPorts(record, refs->udpLayer, &source, &destination))) {
        source = destination = 0;
    }
    // Set before deliver, so clientPort and serverPort answer for this packet while the clients
    // handle it.
    m_portA = source;
    m_portB = destination;
    deliver(packet);
}

// ---- CIpFlowMgr ---------------------------------------------------------

CIpFlowMgr* CIpFlowMgr::instance()
{
    // A function-local static is built once, even under concurrent first calls; if allocation
    // fails, every later call also gets null.
    static CIpFlowMgr* const table = [] {
        auto* made = new (std::nothrow) CIpFlowMgr();
        if (made)
            made->addClient(CTCPPortScanAnalysis::instance());
        return made;
    }();
    return table;
}

// Addition commutes, so (A, B) and (B, A) land in the same bucket; the marker keeps the two
// reserved keys apart from real ones.
size_t CIpFlowMgr::KeyHash::operator()(const IpPairKey& key) const
{
    // A sum, so that both directions hash alike.
    return (HashAddress(key.destination) + HashAddress(key.source) - kHashBias + key.marker) ^ seed;
}

// Real keys carry marker 0 and the reserved keys carry 1 and 2, so a real key never compares equal
// to the empty or deleted key.
bool CIpFlowMgr::KeyEqual::operator()(const IpPairKey& a, const IpPairKey& b) const
{
    if (a.marker != b.marker)
        return false;
    return (a.source == b.source && a.destination == b.destination) ||
           (a.source == b.destination && a.destination == b.source);
}

// The high 32 bits are 1 for every real key, so they add a constant before the seed.
size_t CIpFlowMgr::AddressHash::operator()(quint64 key) const
{
    return (HashAddress(quint32(key)) + quint32(key >> 32)) ^ seed;
}

CIpFlowMgr::CIpFlowMgr(int maxFlows, quint32 idleSeconds)
    : m_table({0, 0, 1}, {0, 0, 2}, maxFlows, idleSeconds, KeyHash{FlowTableSeed()}),
      m_addressFlows(0, AddressHash{FlowTableSeed()})
{
    // Real keys are at least 2^32, so 0 and 1 are free to serve as the reserved keys.
    m_addressFlows.set_empty_key(0);
    m_addressFlows.set_deleted_key(1);
}

CIpFlowMgr::~CIpFlowMgr()
{
    // Flows are deleted directly, without retire: the address counts go away with the manager.
    m_table.clear([](CIpFlowImpl* flow) { delete flow; });
}

void CIpFlowMgr::addClient(FlowClientPluginInterface* client)
{
    if (client)
        m_clients.push_back(client);
}

void CIpFlowMgr::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    quint32 source;
    quint32 destination;
    if (!refs || !refs->ipv4Layer || !ReadIpv4Addresses(packet.packet(), refs->ipv4Layer, &source, &destination))
        return;
    // The clock moves first, so a found or new flow gets this packet's second as its lastSeen.
    m_table.advance(refs->seconds);
    auto retire = [this](CIpFlowImpl* flow) { this->retire(flow); };
    bool created = false;
    // `created` is set only inside `make`, so the counts rise only for a new flow. If `add` fails,
    // findOrAdd returns null and nothing is counted.
    CIpFlowImpl* flow = m_table.findOrAdd(
        {source, destination, 0},
        [&] {
            created = true;
            return new (std::nothrow) CIpFlowImpl(source, destination);
        },
        retire);
    if (flow) {
        if (created) {
            countAddress(source, 1);
            // A flow from an address to itself counts that address once; retire mirrors this rule.
            if (destination != source)
                countAddress(destination, 1);
        }
        flow->bindClients(m_clients, refs);
        flow->onPacket(packet, refs);
    }
    // Runs after the packet is handled; the current flow was just touched and so is not the oldest
    // idle one.
    m_table.retireIdle(kRetiredPerPacket, retire);
}

void CIpFlowMgr::retire(CIpFlowImpl* flow)
{
    countAddress(flow->addressA(), -1);
    if (flow->addressB() != flow->addressA())
        countAddress(flow->addressB(), -1);
    delete flow;
}

void CIpFlowMgr::countAddress(quint32 address, int delta)
{
    const quint64 key = kAddressKeyBase + address;
    auto found = m_addressFlows.find(key);
    if (found == m_addressFlows.end()) {
        if (delta > 0) {
            // On allocation failure the address stays uncounted and reads as 0; a later decrement
            // finds no entry and does nothing.
            try {
                m_addressFlows.insert({key, delta});
            } catch (const std::bad_alloc&) {
            }
        }
        return;
    }
    found->second += delta;
    // Removing an entry at zero keeps the map down to addresses that still have live flows.
    if (found->second <= 0)
        m_addressFlows.erase(found);
}

int CIpFlowMgr::countFlowsWithAddress(quint32 address) const
{
    const auto found = m_addressFlows.find(kAddressKeyBase + address);
    return found == m_addressFlows.end() ? 0 : found->second;
}

CIpFlowImpl* CIpFlowMgr::findFlow(quint32 source, quint32 destination) const
{
    // KeyEqual ignores direction, so either order of the two addresses finds the flow.
    return m_table.find({source, destination, 0});
}
