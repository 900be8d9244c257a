/*
 * Feeds IPv4 UDP packets into a pair flow table keyed by the unordered endpoint pair. onPacket
 * reads the addresses and ports, moves the table clock to the packet's seconds, then finds or
 * creates the flow and lets it offer the packet to the clients, and finally retires a few idle
 * flows. The hash adds up per-field hashes and the equality also accepts the crosswise match, so
 * packets of both directions land on one flow.
 */
#include "cudpflowmgr.h"

#include "flowpacketheaders.h"

#include <cstring>
#include <new>

namespace {

quint32 PortHash(quint16 port)
{
    return (quint32(port) + 0x9e37u) * 0x85ebca6bu;
}

quint32 AddressHash(quint32 address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof(bytes));
    // Hashes the four address bytes in the order they lie in memory.
    return SuperFastHash4(bytes);
}

} // namespace

void CUdpFlowImpl::clientAddress(unsigned char*) {}

void CUdpFlowImpl::serverAddress(unsigned char*) {}

quint16 CUdpFlowImpl::clientPort()
{
    return m_key.portA;
}

quint16 CUdpFlowImpl::serverPort()
{
    return m_key.portB;
}

CUdpFlowMgr* CUdpFlowMgr::instance()
{
    // A function-local static is built once even under concurrent first calls; with nothrow a
    // failed allocation leaves null, and every later call returns that same null.
    static CUdpFlowMgr* const table = new (std::nothrow) CUdpFlowMgr();
    return table;
}

size_t CUdpFlowMgr::KeyHash::operator()(const UdpFlowKey& key) const
{
    // A sum, so that both directions hash alike.
    return (AddressHash(key.addressA) + AddressHash(key.addressB) + PortHash(key.portA) + PortHash(key.portB)) ^ seed;
}

bool CUdpFlowMgr::KeyEqual::operator()(const UdpFlowKey& a, const UdpFlowKey& b) const
{
    // The summed hash also agrees for keys with only the addresses or only the ports swapped; such
    // keys are unequal here and merely share a bucket.
    return (a.addressA == b.addressA && a.addressB == b.addressB && a.portA == b.portA && a.portB == b.portB) ||
           (a.addressA == b.addressB && a.addressB == b.addressA && a.portA == b.portB && a.portB == b.portA);
}

CUdpFlowMgr::CUdpFlowMgr(int maxFlows, quint32 idleSeconds)
    : m_table(maxFlows, idleSeconds, KeyHash{FlowTableSeed()})
{
}

CUdpFlowMgr::~CUdpFlowMgr() = default;

void CUdpFlowMgr::addClient(FlowClientPluginInterface* client)
{
    if (client)
        m_clients.push_back(client);
}

void CUdpFlowMgr::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    // Packets without both an IPv4 and a UDP layer are ignored without touching the table.
    if (!refs || !refs->ipv4Layer || !refs->udpLayer)
        return;
    UdpFlowKey key{0, 0, 0, 0};
    const BV_PACKET* record = qAsConst(packet).packet();
    if (!ReadIpv4Addresses(record, refs->ipv4Layer, &key.addressA, &key.addressB) ||
        !ReadPorts(record, refs->udpLayer, &key.portA, &key.portB))
        return;
    // The clock moves before the lookup, so the idle sweep below judges age against this packet's
    // seconds.
    m_table.advance(refs->seconds);
    auto retire = [](CUdpFlowImpl*) {};
    bool created = false;
    // A new flow is built in place, in storage the table provides, from the key as read from this
    // packet.
    FlowTable::Entry* entry =
        m_table.findOrAdd(key, &created, [&key](void* place) { new (place) CUdpFlowImpl(key); }, retire);
    // A null entry drops the packet. The flow's answer to offer, given the current bound state,
    // becomes the entry's new bound state.
    if (entry)
        m_table.setBound(entry, m_table.flowOf(entry)->offer(m_clients, m_table.isBound(entry), packet, refs));
    // At most 16 idle flows go per packet, which bounds the cost any single packet pays.
    m_table.retireIdle(kRetiredPerPacket, retire);
}

CUdpFlowImpl* CUdpFlowMgr::findFlow(quint32 source, quint16 sourcePort, quint32 destination,
                                    quint16 destinationPort) const
{
    // Source fills the A fields and destination the B fields; the crosswise equality finds the
    // flow from either direction.
    return m_table.find({source, destination, sourcePort, destinationPort});
}
