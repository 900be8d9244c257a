// What the address-pair flow tables (IPv4 pairs, UDP endpoint pairs) share:
// the flow base with its bound clients, and the bounded table that finds
// flows by key and retires the idle ones. Everything runs on the capture
// dispatch thread; nothing here locks.
//
// A packet of a known flow touches one entry of the key index (key, the
// flow's place and one word its owner keeps per packet) and the flow's
// 16-byte age record; the flow object itself only when a client follows
// it.
#pragma once

#include "PacketInterfaces.h"
#include "flatprobe.h"
#include "flowinterfaces.h"

#include <QVarLengthArray>

#include <memory>
#include <new>
#include <vector>

class CPairFlowImpl : public FlowObject {
public:
    CPairFlowImpl() = default;
    CPairFlowImpl(const CPairFlowImpl&) = delete;
    CPairFlowImpl& operator=(const CPairFlowImpl&) = delete;
    // Hands contexts still bound back to their clients.
    virtual ~CPairFlowImpl();

    // Asks every client, in order, to follow the flow for this packet, then
    // gives the packet to the contexts bound before (`bound` says whether
    // there are any) and to those just made, in binding order; a client that
    // answers 0 is unbound at once. True while contexts stay bound. Without
    // contexts the flow object is not touched.
    bool offer(const std::vector<FlowClientPluginInterface*>& clients, bool bound, QbvPacket& packet,
               const PacketLayerRefs* refs);
    int boundClientCount() const { return m_bindings.size(); }

private:
    QVarLengthArray<FlowBindContext*, 2> m_bindings;
};

// Flows by key, at most `maxFlows` of them, each retired once idle for more
// than `idleSeconds` of packet time, the least recently used first when the
// table is full. Flows live in blocks of places that are reused, so a new
// flow allocates nothing once the table has held as many. `KeyHash` and
// `KeyEqual` must treat both directions of a key alike.
template <class Key, class Flow, class KeyHash, class KeyEqual>
class CPairFlowTable {
public:
    // One flow in the key index: its key, its place, a word the owner keeps
    // per packet without touching the flow, and what every packet reads of
    // the flow's age.
    struct alignas(32) Entry {
        Key key;
        quint32 place;
        quint32 hot;
        quint32 lastSeen; // table time of the latest packet
        quint32 bound;    // contexts stay bound to the flow
    };

    CPairFlowTable(int maxFlows, quint32 idleSeconds, const KeyHash& hash = KeyHash())
        : m_index(IndexTraits{hash}), m_maxFlows(maxFlows > 0 ? maxFlows : 1), m_idleSeconds(idleSeconds)
    {
    }
    CPairFlowTable(const CPairFlowTable&) = delete;
    CPairFlowTable& operator=(const CPairFlowTable&) = delete;
    ~CPairFlowTable()
    {
        clear([](Flow*) {});
    }

    int count() const { return int(m_index.count()); }
    size_t buckets() const { return m_index.buckets(); }
    // Places ever handed out: never more than the most flows held at once.
    int places() const { return int(m_used); }
    double meanProbeLength() const { return m_index.meanProbeLength(); }
    int maxFlows() const { return m_maxFlows; }
    bool isFull() const { return count() >= m_maxFlows; }
    quint32 clock() const { return m_clock; }

    // Moves the table clock on; packet times that go back leave it.
    void advance(quint32 seconds)
    {
        if (seconds > m_clock)
            m_clock = seconds;
    }

    Entry* findEntry(const Key& key)
    {
        const KeyEqual equal;
        return m_index.find(hashOf(key), [&](const Entry& entry) { return equal(entry.key, key); });
    }
    const Entry* findEntry(const Key& key) const { return const_cast<CPairFlowTable*>(this)->findEntry(key); }
    Flow* find(const Key& key) const
    {
        const Entry* entry = findEntry(key);
        return entry ? flowAt(entry->place) : nullptr;
    }
    Flow* flowOf(const Entry* entry) const { return flowAt(entry->place); }

    // Whether contexts stay bound to the entry's flow, so that a flow
    // nobody follows is never touched.
    bool isBound(const Entry* entry) const { return entry->bound != 0; }
    void setBound(Entry* entry, bool bound) { entry->bound = bound ? 1 : 0; }

    // The entry of the key, touched; a new one with a flow from
    // make(void* place) when there is none (`created` set), after the least
    // recently used flow made room when the table is full. Flows that leave
    // go to `retire` before they are destroyed. Null when no memory.
    template <class Make, class Retire>
    Entry* findOrAdd(const Key& key, bool* created, Make make, Retire retire)
    {
        *created = false;
        const quint32 hash = hashOf(key);
        const KeyEqual equal;
        if (Entry* entry = m_index.find(hash, [&](const Entry& e) { return equal(e.key, key); })) {
            touch(entry);
            return entry;
        }
        if (isFull() && m_oldest != kNone)
            retirePlace(m_oldest, retire);
        const quint32 place = takePlace();
        if (place == kNone)
            return nullptr;
        Entry* entry = m_index.add(hash);
        if (!entry) {
            m_free.push_back(place);
            return nullptr;
        }
        make(static_cast<void*>(flowAt(place)));
        *entry = Entry{key, place, 0, m_clock, 0};
        ageOf(place).lastSeen = m_clock;
        link(place);
        *created = true;
        return entry;
    }

    // At most `most` idle flows leave, each to `retire`: a few per packet,
    // so that no packet pays for a whole crowd going idle.
    template <class Retire>
    void retireIdle(int most, Retire retire)
    {
        for (int i = 0; i < most && m_oldest != kNone && m_clock - ageOf(m_oldest).lastSeen > m_idleSeconds; ++i)
            retirePlace(m_oldest, retire);
    }

    // Oldest first.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (quint32 place = m_oldest; place != kNone; place = ageOf(place).newer)
            visit(static_cast<const Flow*>(flowAt(place)));
    }

    // Every flow out of the table, each handed to `retire`.
    template <class Retire>
    void clear(Retire retire)
    {
        while (m_oldest != kNone)
            retirePlace(m_oldest, retire);
    }

private:
    static constexpr quint32 kNone = 0xFFFFFFFFu;
    static constexpr quint32 kBlockBits = 10;
    static constexpr quint32 kBlockSize = 1u << kBlockBits;

    // A flow's age: the table time of its latest packet (as in its entry)
    // and its neighbours in the age list (toward older and newer places).
    struct Age {
        quint32 lastSeen;
        quint32 older;
        quint32 newer;
    };
    struct Block {
        Age ages[kBlockSize];
        alignas(Flow) unsigned char flows[kBlockSize][sizeof(Flow)];
    };
    struct IndexTraits {
        KeyHash hash;
        bool isFree(const Entry& entry) const { return entry.place == kNone; }
        void setFree(Entry& entry) const { entry.place = kNone; }
        quint32 hashOf(const Entry& entry) const { return quint32(hash(entry.key)); }
    };

    quint32 hashOf(const Key& key) const { return quint32(m_index.traits().hash(key)); }
    Flow* flowAt(quint32 place) const
    {
        return std::launder(
            reinterpret_cast<Flow*>(m_blocks[place >> kBlockBits]->flows[place & (kBlockSize - 1)]));
    }
    Age& ageOf(quint32 place) const { return m_blocks[place >> kBlockBits]->ages[place & (kBlockSize - 1)]; }

    // A place for a new flow: a freed one, else the next of the blocks;
    // kNone when no memory.
    quint32 takePlace()
    {
        if (!m_free.empty()) {
            const quint32 place = m_free.back();
            m_free.pop_back();
            return place;
        }
        if (m_used == m_blocks.size() * kBlockSize) {
            try {
                m_free.reserve(m_blocks.size() * kBlockSize + kBlockSize);
                m_blocks.emplace_back(new Block);
            } catch (const std::bad_alloc&) {
                return kNone;
            }
        }
        return m_used++;
    }

    template <class Retire>
    void retirePlace(quint32 place, Retire retire)
    {
        Flow* flow = flowAt(place);
        if (Entry* entry = m_index.find(hashOf(flow->key()), [&](const Entry& e) { return e.place == place; }))
            m_index.remove(entry);
        unlink(place);
        retire(flow);
        flow->~Flow();
        m_free.push_back(place); // room reserved with the block
    }

    // The flow had a packet now. The list stays ordered by table time when
    // a flow moves only on its first packet of a second, which spares the
    // neighbours for all the others.
    void touch(Entry* entry)
    {
        if (entry->lastSeen == m_clock)
            return;
        entry->lastSeen = m_clock;
        const quint32 place = entry->place;
        ageOf(place).lastSeen = m_clock;
        if (place == m_newest)
            return;
        unlink(place);
        link(place);
    }

    void link(quint32 place)
    {
        Age& age = ageOf(place);
        age.older = m_newest;
        age.newer = kNone;
        if (m_newest != kNone)
            ageOf(m_newest).newer = place;
        else
            m_oldest = place;
        m_newest = place;
    }

    void unlink(quint32 place)
    {
        Age& age = ageOf(place);
        if (age.older != kNone)
            ageOf(age.older).newer = age.newer;
        else
            m_oldest = age.newer;
        if (age.newer != kNone)
            ageOf(age.newer).older = age.older;
        else
            m_newest = age.older;
        age.older = age.newer = kNone;
    }

    FlatProbeTable<Entry, IndexTraits> m_index;
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<quint32> m_free;
    size_t m_used = 0;
    quint32 m_oldest = kNone;
    quint32 m_newest = kNone;
    const int m_maxFlows;
    const quint32 m_idleSeconds;
    quint32 m_clock = 0;
};

// SuperFastHash (Paul Hsieh) of four bytes, initial value 4.
quint32 SuperFastHash4(const unsigned char* bytes);
// A random seed for one table, against crafted collisions.
quint32 FlowTableSeed();
