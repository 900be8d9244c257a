// The UDP flow table: one flow per unordered pair of IPv4 UDP endpoints,
// with the same client protocol as the IPv4 pair table. A ready building
// block: nothing registers it as a receiver today. Bounded and aged like
// the IPv4 pair table.
#pragma once

#include "PacketInterfaces.h"
#include "cpairflowtable.h"

#include <vector>

// Equal when all four fields are equal, or addresses and ports crosswise.
struct UdpFlowKey {
    quint32 addressA; // as in the packet
    quint32 addressB;
    quint16 portA; // as in the packet
    quint16 portB;
};

class CUdpFlowImpl : public CPairFlowImpl {
public:
    CUdpFlowImpl(const UdpFlowKey& key) : m_key(key) {}

    // The two address operations write nothing for these flows.
    void clientAddress(unsigned char* out) override;
    void serverAddress(unsigned char* out) override;
    // The ports of the packet that created the flow, as in the packet.
    quint16 clientPort() override;
    quint16 serverPort() override;

    quint32 addressA() const { return m_key.addressA; }
    quint32 addressB() const { return m_key.addressB; }
    const UdpFlowKey& key() const { return m_key; }

private:
    UdpFlowKey m_key;
};

class CUdpFlowMgr : public QbvPacketSinkPluginInterface {
public:
    static constexpr quint32 kIdleSeconds = 300;
    static constexpr int kMaxFlows = 200000;

    // The process-wide table, made on the first call.
    static CUdpFlowMgr* instance();

    explicit CUdpFlowMgr(int maxFlows = kMaxFlows, quint32 idleSeconds = kIdleSeconds);
    CUdpFlowMgr(const CUdpFlowMgr&) = delete;
    CUdpFlowMgr& operator=(const CUdpFlowMgr&) = delete;
    // Deletes every flow; contexts still bound go back to their clients.
    virtual ~CUdpFlowMgr();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    void addClient(FlowClientPluginInterface* client);

    int flowCount() const { return m_table.count(); }
    size_t tableBuckets() const { return m_table.buckets(); }
    int flowPlaces() const { return m_table.places(); }
    // The flow of the endpoint pair (ports as in the packet), or null.
    CUdpFlowImpl* findFlow(quint32 source, quint16 sourcePort, quint32 destination, quint16 destinationPort) const;

private:
    struct KeyHash {
        quint32 seed;
        size_t operator()(const UdpFlowKey& key) const;
    };
    struct KeyEqual {
        bool operator()(const UdpFlowKey& a, const UdpFlowKey& b) const;
    };
    using FlowTable = CPairFlowTable<UdpFlowKey, CUdpFlowImpl, KeyHash, KeyEqual>;

    static constexpr int kRetiredPerPacket = 16;

    std::vector<FlowClientPluginInterface*> m_clients;
    FlowTable m_table;
};
