// The IPv4 address-pair flow table: one flow per unordered pair of IPv4
// addresses seen talking, whatever rides above IP. The TCP port-scan
// analysis follows its flows and keeps per-side port lists in them; the
// worm analysis asks how many flows an address takes part in. A pair idle
// for more than five minutes of packet time leaves the table, and so does
// the least recently used pair when the table is full.
#pragma once

#include "PacketInterfaces.h"
#include "cpairflowtable.h"

#include <vector>

class CIpFlowMgr;

// Destination ports one address of a flow recently used.
struct FlowPortList {
    static constexpr int kMaxPorts = 50;

    quint64 firstSeen; // capture time, microseconds since 1970 UTC
    quint64 lastSeen;
    quint16 count;
    quint16 ports[kMaxPorts]; // as in the packet, in order of first use
};

// Both directions of an exchange find the same flow: keys are equal in the
// same order or crosswise.
struct IpPairKey {
    quint32 source; // as in the packet
    quint32 destination;
};

class CIpFlowImpl : public CPairFlowImpl {
public:
    CIpFlowImpl(const CIpFlowMgr* table, quint32 addressA, quint32 addressB);
    ~CIpFlowImpl() override;

    // The two address operations write nothing for these flows.
    void clientAddress(unsigned char* out) override;
    void serverAddress(unsigned char* out) override;
    // The ports of the latest TCP or UDP packet in its direction, as in
    // the packet; 0 after a packet that was neither. The table keeps them
    // beside the flow's key, where every packet writes them.
    quint16 clientPort() override;
    quint16 serverPort() override;

    quint32 addressA() const { return m_addressA; }
    quint32 addressB() const { return m_addressB; }
    IpPairKey key() const { return {m_addressA, m_addressB}; }

    // Adds the port to the list of `address` (side A or B); the number of
    // ports now in that list, 0 for an address of neither side. The flag
    // tells whether the port was new (or the full list refused it).
    quint16 addPort(quint32 address, QbvPacket& packet, quint16 port, int* newPort);
    // Empties lists idle for more than 15 s at the packet's time.
    void agePorts(QbvPacket& packet);
    // Frees the port list of `address`.
    void clearPorts(quint32 address);
    const FlowPortList* portList(quint32 address) const;

private:
    FlowPortList** listOf(quint32 address);

    const CIpFlowMgr* m_table;
    quint32 m_addressA;
    quint32 m_addressB;
    FlowPortList* m_portsA = nullptr;
    FlowPortList* m_portsB = nullptr;
};

class CIpFlowMgr : public QbvPacketSinkPluginInterface {
public:
    static constexpr quint32 kIdleSeconds = 300;
    static constexpr int kMaxFlows = 200000;

    // The process-wide table, made on the first call; lives until the
    // process ends.
    static CIpFlowMgr* instance();

    explicit CIpFlowMgr(int maxFlows = kMaxFlows, quint32 idleSeconds = kIdleSeconds);
    CIpFlowMgr(const CIpFlowMgr&) = delete;
    CIpFlowMgr& operator=(const CIpFlowMgr&) = delete;
    virtual ~CIpFlowMgr();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    void addClient(FlowClientPluginInterface* client);

    // Flows in the table whose address A or B is `address` (a flow of an
    // address with itself counts once).
    int countFlowsWithAddress(quint32 address) const;
    int flowCount() const { return m_table.count(); }
    size_t tableBuckets() const { return m_table.buckets(); }
    int flowPlaces() const { return m_table.places(); }
    double meanProbeLength() const { return m_table.meanProbeLength(); }
    CIpFlowImpl* findFlow(quint32 source, quint32 destination) const;
    template <class Visit>
    void forEachFlow(Visit visit) const
    {
        m_table.forEach(visit);
    }
    // The source and destination ports of the pair's latest packet, as in
    // the packet; 0 and 0 for a pair the table does not hold.
    void latestPorts(quint32 addressA, quint32 addressB, quint16* portA, quint16* portB) const;

private:
    struct KeyHash {
        quint64 seed;
        size_t operator()(const IpPairKey& key) const;
    };
    struct KeyEqual {
        bool operator()(const IpPairKey& a, const IpPairKey& b) const;
    };
    using FlowTable = CPairFlowTable<IpPairKey, CIpFlowImpl, KeyHash, KeyEqual>;
    // Flows of one address; a count of 0 marks a free place.
    struct AddressCount {
        quint32 address;
        qint32 flows;
    };
    struct AddressTraits {
        quint32 seed;
        bool isFree(const AddressCount& entry) const { return entry.flows == 0; }
        void setFree(AddressCount& entry) const { entry.flows = 0; }
        quint32 hashOf(const AddressCount& entry) const { return hashAddress(entry.address); }
        quint32 hashAddress(quint32 address) const;
    };

    void retire(CIpFlowImpl* flow);
    void countAddress(quint32 address, int delta);

    static constexpr int kRetiredPerPacket = 16;

    std::vector<FlowClientPluginInterface*> m_clients;
    FlowTable m_table;
    // Flows per address, kept at every creation and retirement.
    FlatProbeTable<AddressCount, AddressTraits> m_addressFlows;
};
