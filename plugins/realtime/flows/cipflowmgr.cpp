/*
 * Keeps one flow per unordered pair of IPv4 addresses and passes each packet to the clients
 * following that pair. onPacket reads the address pair, moves the table clock, finds or creates
 * the flow, stores the packet's ports in the entry's hot word, offers the packet to clients and
 * then retires a few idle flows. A per-address count is raised when a flow is created and lowered
 * when the table retires one, so countFlowsWithAddress needs no scan of the flows. Flows read
 * their ports back from the table through latestPorts and keep per-side port lists for the
 * port-scan client.
 */
#include "cipflowmgr.h"

#include "ctcpportscananalysis.h"
#include "flowpacketheaders.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Packet timestamps are microseconds, so agePorts divides the gap by 1000000 before comparing it
// with this count of whole seconds.
constexpr quint64 kPortAgeSeconds = 15;
// The TCP flags byte sits at offset 13 of the TCP header, so 14 captured bytes are needed before
// clients may read it.
constexpr size_t kTcpFlagsEnd = 14;

// The ports of a packet as the table keeps them: source in the low half.
quint32 PackPorts(quint16 source, quint16 destination)
{
    // Example: source 80 and destination 443 give 0x01BB0050; latestPorts takes the low half back
    // as port A and the high half as port B.
    return quint32(source) | quint32(destination) << 16;
}

} // namespace

// ---- CIpFlowImpl --------------------------------------------------------

CIpFlowImpl::CIpFlowImpl(const CIpFlowMgr* table, quint32 addressA, quint32 addressB)
    : m_table(table), m_addressA(addressA), m_addressB(addressB)
{
}

// clearPorts nulls each pointer it frees, so every list is deleted at most once here.
CIpFlowImpl::~CIpFlowImpl()
{
    delete m_portsA;
    delete m_portsB;
}

void CIpFlowImpl::clientAddress(unsigned char*) {}

void CIpFlowImpl::serverAddress(unsigned char*) {}

// This is the latest packet's source port, whichever address sent it, not a fixed port of address
// A.
quint16 CIpFlowImpl::clientPort()
{
    quint16 portA;
    quint16 portB;
    // The flow keeps no ports of its own, so it looks up its own pair in the table on every call.
    m_table->latestPorts(m_addressA, m_addressB, &portA, &portB);
    return portA;
}

// This is the latest packet's destination port, taken from the high half of the entry's hot word.
quint16 CIpFlowImpl::serverPort()
{
    quint16 portA;
    quint16 portB;
    m_table->latestPorts(m_addressA, m_addressB, &portA, &portB);
    return portB;
}

// Returns the slot itself, so addPort can create a list in place and clearPorts can null it. For a
// flow of an address with itself, side A always matches first.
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

// Example: an empty list given port 22 holds 1 port, the flag reads 1, and firstSeen and lastSeen
// take the packet time. Port 22 again clears the flag and returns 1. Once 50 distinct ports are
// held, a 51st returns 50 with the flag still 1.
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
    // After agePorts sets the count to 0, the next port lands here, so firstSeen restarts at that
    // packet.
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
    // A full list drops the port and leaves lastSeen where it was.
    if (list->count < FlowPortList::kMaxPorts) {
        list->lastSeen = time;
        list->ports[list->count++] = port;
    }
    return list->count;
}

// Example: with lastSeen at 0, a time of 15,999,999 µs gives 15 whole seconds and the list is
// kept, while 16,000,000 µs gives 16 and the list is emptied. Only the count is reset, so the
// memory is reused. The time > lastSeen test stops an earlier timestamp from wrapping the unsigned
// difference.
void CIpFlowImpl::agePorts(QbvPacket& packet)
{
    const quint64 time = packet.timestamp();
    for (FlowPortList* list : {m_portsA, m_portsB}) {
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
    // Deleting null is harmless, and the next addPort for this address allocates a fresh list.
    delete *slot;
    *slot = nullptr;
}

// ---- CIpFlowMgr ---------------------------------------------------------

CIpFlowMgr* CIpFlowMgr::instance()
{
    // The static is made once, and its initialisation is thread-safe in C++11. If allocation
    // fails, every call returns the same null. The port-scan analysis is registered as the one
    // client when the table is made.
    static CIpFlowMgr* const table = [] {
        auto* made = new (std::nothrow) CIpFlowMgr();
        if (made)
            made->addClient(CTCPPortScanAnalysis::instance());
        return made;
    }();
    return table;
}

// Taking the pair as (min, max) makes both directions hash alike, to match KeyEqual. The per-table
// seed is mixed in before the shifts and multiplies.
size_t CIpFlowMgr::KeyHash::operator()(const IpPairKey& key) const
{
    // The pair in one order, so that both directions hash alike.
    const quint32 low = std::min(key.source, key.destination);
    const quint32 high = std::max(key.source, key.destination);
    quint64 hash = (quint64(high) << 32 | low) ^ seed;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    // The index keeps 32-bit hashes, so only the low half of the mixed value is used.
    return size_t(quint32(hash));
}

bool CIpFlowMgr::KeyEqual::operator()(const IpPairKey& a, const IpPairKey& b) const
{
    return (a.source == b.source && a.destination == b.destination) ||
           (a.source == b.destination && a.destination == b.source);
}

// Mixing spreads every input bit into the low bits, so addresses of one network still scatter
// across the count table.
quint32 CIpFlowMgr::AddressTraits::hashAddress(quint32 address) const
{
    // The first octets, alike across a network, must not decide the place.
    quint32 hash = address ^ seed;
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    return hash ^ (hash >> 16);
}

// The pair table takes two draws of the seed joined into 64 bits, and the address counts take a
// third draw of their own.
CIpFlowMgr::CIpFlowMgr(int maxFlows, quint32 idleSeconds)
    : m_table(maxFlows, idleSeconds, KeyHash{quint64(FlowTableSeed()) << 32 | FlowTableSeed()}),
      m_addressFlows(AddressTraits{FlowTableSeed()})
{
}

CIpFlowMgr::~CIpFlowMgr()
{
    // A no-op retire skips the count updates while the table empties. Each flow's destructor still
    // runs, freeing its port lists and unbinding its clients.
    m_table.clear([](CIpFlowImpl*) {});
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
    // Packets without an IPv4 pair return here before the clock moves or any idle flow is retired.
    if (!refs || !refs->ipv4Layer || !ReadIpv4Addresses(qAsConst(packet).packet(), refs->ipv4Layer, &source, &destination))
        return;
    // The clock moves first, so a new or touched entry records this packet's second.
    m_table.advance(refs->seconds);
    auto retire = [this](CIpFlowImpl* flow) { this->retire(flow); };
    bool created = false;
    FlowTable::Entry* entry = m_table.findOrAdd(
        {source, destination}, &created,
        [&](void* place) { new (place) CIpFlowImpl(this, source, destination); }, retire);
    // A null entry means no memory was available. The packet is then dropped, but idle retirement
    // below still runs.
    if (entry) {
        if (created) {
            // A flow of an address with itself counts that address once, the same way retire takes
            // it off.
            countAddress(source, 1);
            if (destination != source)
                countAddress(destination, 1);
        }
        const BV_PACKET* record = qAsConst(packet).packet();
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        // TCP ports are tried first and UDP ports second. A packet that is neither writes 0 and 0,
        // so latestPorts then reports zeros.
        if (!(refs->tcpLayer && ReadPorts(record, refs->tcpLayer, &sourcePort, &destinationPort)) &&
            !(refs->udpLayer && ReadPorts(record, refs->udpLayer, &sourcePort, &destinationPort)))
            sourcePort = destinationPort = 0;
        entry->hot = PackPorts(sourcePort, destinationPort);
        // Clients may read the TCP flags from the references they get.
        PacketLayerRefs clientRefs = *refs;
        // Clients get a copy of the references with the TCP layer removed when its flags byte was
        // not captured. The table's own references stay unchanged.
        if (clientRefs.tcpLayer && !LayerCaptured(record, clientRefs.tcpLayer, kTcpFlagsEnd))
            clientRefs.tcpLayer = nullptr;
        CIpFlowImpl* flow = m_table.flowOf(entry);
        // The bound flag kept in the entry lets the next packet's offer skip the flow's bindings
        // when nobody follows it.
        m_table.setBound(entry, flow->offer(m_clients, m_table.isBound(entry), packet, &clientRefs));
    }
    m_table.retireIdle(kRetiredPerPacket, retire);
}

void CIpFlowMgr::retire(CIpFlowImpl* flow)
{
    // This undoes the count made at creation, including the single count for a self-pair.
    countAddress(flow->addressA(), -1);
    if (flow->addressB() != flow->addressA())
        countAddress(flow->addressB(), -1);
}

// Example: an address in two flows drops to 1 when one retires, and is removed when the other
// retires. A count never stays stored at 0, because 0 marks a free place. A negative delta for an
// address that is not stored is ignored.
void CIpFlowMgr::countAddress(quint32 address, int delta)
{
    const quint32 hash = m_addressFlows.traits().hashAddress(address);
    AddressCount* found =
        m_addressFlows.find(hash, [address](const AddressCount& entry) { return entry.address == address; });
    if (!found) {
        if (delta > 0) {
            // If the add fails for lack of memory, the address stays uncounted, and its later -1
            // finds nothing and is dropped.
            if (AddressCount* added = m_addressFlows.add(hash))
                *added = AddressCount{address, delta};
        }
        return;
    }
    found->flows += delta;
    if (found->flows <= 0)
        m_addressFlows.remove(found);
}

int CIpFlowMgr::countFlowsWithAddress(quint32 address) const
{
    const AddressCount* found = m_addressFlows.find(
        m_addressFlows.traits().hashAddress(address), [address](const AddressCount& entry) { return entry.address == address; });
    return found ? found->flows : 0;
}

CIpFlowImpl* CIpFlowMgr::findFlow(quint32 source, quint32 destination) const
{
    return m_table.find({source, destination});
}

// The entry is found with the addresses in either order, but the ports come back in the latest
// packet's direction, not in the argument order.
void CIpFlowMgr::latestPorts(quint32 addressA, quint32 addressB, quint16* portA, quint16* portB) const
{
    const FlowTable::Entry* entry = m_table.findEntry({addressA, addressB});
    const quint32 ports = entry ? entry->hot : 0;
    *portA = quint16(ports);
    *portB = quint16(ports >> 16);
}
