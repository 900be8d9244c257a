// What the address-pair flow tables (IPv4 pairs, UDP endpoint pairs) share:
// the flow base with its bound clients and its place in the age list, and
// the bounded table that finds flows by key and retires the idle ones.
// Everything runs on the capture dispatch thread; nothing here locks.
#pragma once

#include "PacketInterfaces.h"
#include "flowinterfaces.h"

#include <QVarLengthArray>

#include <sparsehash/dense_hash_map>

#include <vector>

class CPairFlowImpl : public FlowObject {
public:
    CPairFlowImpl() = default;
    CPairFlowImpl(const CPairFlowImpl&) = delete;
    CPairFlowImpl& operator=(const CPairFlowImpl&) = delete;
    // Hands contexts still bound back to their clients.
    virtual ~CPairFlowImpl();

    // Asks every client, in order, to follow the flow for this packet.
    void bindClients(const std::vector<FlowClientPluginInterface*>& clients, const PacketLayerRefs* refs);
    // Gives the packet to the bound clients; a client that answers 0 is
    // unbound at once, the others keep their order.
    void deliver(QbvPacket& packet);
    int boundClientCount() const { return m_bindings.size(); }

    // The table's age list, newest last, and the table clock of the latest packet.
    CPairFlowImpl* newer = nullptr;
    CPairFlowImpl* older = nullptr;
    quint32 lastSeen = 0;

private:
    QVarLengthArray<FlowBindContext*, 2> m_bindings;
};

// Flows by key, at most `maxFlows` of them, each retired once idle for more
// than `idleSeconds` of packet time. Keys carry a marker so that the two
// reserved keys of the hash map never meet a real one.
template <class Key, class Flow, class Hash, class Equal>
class CPairFlowTable {
public:
    CPairFlowTable(const Key& emptyKey, const Key& deletedKey, int maxFlows, quint32 idleSeconds,
                   const Hash& hash = Hash())
        : m_flows(0, hash), m_maxFlows(maxFlows), m_idleSeconds(idleSeconds)
    {
        m_flows.set_empty_key(emptyKey);
        m_flows.set_deleted_key(deletedKey);
    }
    CPairFlowTable(const CPairFlowTable&) = delete;
    CPairFlowTable& operator=(const CPairFlowTable&) = delete;

    int count() const { return static_cast<int>(m_flows.size()); }
    size_t buckets() const { return m_flows.bucket_count(); }
    int maxFlows() const { return m_maxFlows; }
    bool isFull() const { return count() >= m_maxFlows; }
    quint32 clock() const { return m_clock; }

    // Moves the table clock on; packet times that go back leave it.
    void advance(quint32 seconds)
    {
        if (seconds > m_clock)
            m_clock = seconds;
    }

    Flow* find(const Key& key) const
    {
        const auto found = m_flows.find(key);
        return found == m_flows.end() ? nullptr : found->second;
    }

    // False when the map could not grow; the caller keeps the flow.
    bool add(const Key& key, Flow* flow)
    {
        try {
            m_flows.insert(typename Map::value_type(key, flow));
        } catch (const std::bad_alloc&) {
            return false;
        }
        flow->lastSeen = m_clock;
        link(flow);
        return true;
    }

    // The flow had a packet now. The list stays ordered by table time when
    // a flow moves only on its first packet of a second, which spares the
    // neighbours' cache lines for all the others.
    void touch(Flow* flow)
    {
        if (flow->lastSeen == m_clock || flow == m_newest) {
            flow->lastSeen = m_clock;
            return;
        }
        flow->lastSeen = m_clock;
        unlink(flow);
        link(flow);
    }

    // The oldest flow when it has been idle too long, out of the table and
    // handed to the caller; null otherwise.
    Flow* takeIdle()
    {
        if (!m_oldest || m_clock - m_oldest->lastSeen <= m_idleSeconds)
            return nullptr;
        return takeOldest();
    }

    // The least recently used flow, out of the table and handed to the caller.
    Flow* takeOldest()
    {
        Flow* flow = static_cast<Flow*>(m_oldest);
        if (!flow)
            return nullptr;
        m_flows.erase(flow->key());
        unlink(flow);
        return flow;
    }

    // The flow of the key, touched; a new one from `make` when there is
    // none, after the oldest flow made room when the table is full. Flows
    // that leave go to `dispose`. Null when no memory.
    template <class Make, class Dispose>
    Flow* findOrAdd(const Key& key, Make make, Dispose dispose)
    {
        if (Flow* flow = find(key)) {
            touch(flow);
            return flow;
        }
        if (isFull()) {
            if (Flow* oldest = takeOldest())
                dispose(oldest);
        }
        Flow* flow = make();
        if (flow && !add(key, flow)) {
            delete flow;
            return nullptr;
        }
        return flow;
    }

    // At most `most` idle flows leave, each to `dispose`: a few per packet,
    // so that no packet pays for a whole crowd going idle.
    template <class Dispose>
    void retireIdle(int most, Dispose dispose)
    {
        for (int i = 0; i < most; ++i) {
            Flow* idle = takeIdle();
            if (!idle)
                return;
            dispose(idle);
        }
    }

    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const CPairFlowImpl* flow = m_oldest; flow; flow = flow->newer)
            visit(static_cast<const Flow*>(flow));
    }

    // Every flow out of the table, each handed to `dispose`.
    template <class Dispose>
    void clear(Dispose dispose)
    {
        while (Flow* flow = takeOldest())
            dispose(flow);
    }

private:
    using Map = google::dense_hash_map<Key, Flow*, Hash, Equal>;

    void link(CPairFlowImpl* flow)
    {
        flow->older = m_newest;
        flow->newer = nullptr;
        if (m_newest)
            m_newest->newer = flow;
        else
            m_oldest = flow;
        m_newest = flow;
    }

    void unlink(CPairFlowImpl* flow)
    {
        if (flow->older)
            flow->older->newer = flow->newer;
        else
            m_oldest = flow->newer;
        if (flow->newer)
            flow->newer->older = flow->older;
        else
            m_newest = flow->older;
        flow->newer = flow->older = nullptr;
    }

    Map m_flows;
    CPairFlowImpl* m_oldest = nullptr;
    CPairFlowImpl* m_newest = nullptr;
    const int m_maxFlows;
    const quint32 m_idleSeconds;
    quint32 m_clock = 0;
};

// SuperFastHash (Paul Hsieh) of four bytes, initial value 4.
quint32 SuperFastHash4(const unsigned char* bytes);
// A random seed for one table, against crafted collisions.
quint32 FlowTableSeed();
