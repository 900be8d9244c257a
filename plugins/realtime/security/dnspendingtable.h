// The DNS queries still waiting for their answer, by the key of the query:
// ports, transaction id, addresses and name. Bounded: a query unanswered
// for more than a minute of packet time leaves, and so does the oldest one
// when the table is full. Used by the capture dispatch thread only; no Qt.
//
// Every look-up is a probe of an index of entry numbers whose hash tags sit
// apart from them: a query that has no pending twin (most answers of busy
// resolvers, every repeated question) mostly touches no entry at all. An entry is two cache lines and holds names of
// up to 79 bytes itself; longer names go to a block of their own.
#pragma once

#include "dnsmessage.h"

#include <absl/container/flat_hash_set.h>

#include <array>
#include <cstdint>
#include <vector>

struct DnsQueryKey {
    uint16_t clientPort;
    uint16_t serverPort;
    uint32_t transactionId;
    uint32_t serverAddress; // as in the packet
    uint32_t clientAddress;
    DnsName name;
};

class CDnsPendingTable {
public:
    static constexpr int kMaxQueries = 100000;
    static constexpr uint64_t kMaxAgeMicroseconds = 60ull * 1000000;

    explicit CDnsPendingTable(int maxQueries = kMaxQueries, uint64_t maxAge = kMaxAgeMicroseconds);
    CDnsPendingTable(const CDnsPendingTable&) = delete;
    CDnsPendingTable& operator=(const CDnsPendingTable&) = delete;

    // A query seen at `time` (microseconds): a new entry, or the entry of
    // the same key takes this query's number and time.
    void addQuery(const DnsQueryKey& key, uint64_t number, uint64_t time);
    // The pending query of the key, which leaves the table: true with its
    // number and time, unless it is older at `now` than the table keeps.
    bool takeQuery(const DnsQueryKey& key, uint64_t now, uint64_t* number, uint64_t* time);
    void clear();
    int size() const { return m_count; }
    // Bytes held by entries, long names and the index, for the bound.
    size_t memoryBytes() const;

    static constexpr int kInlineName = 79;

private:
    struct alignas(64) Entry {
        uint64_t number;
        uint64_t time;
        uint32_t serverAddress;
        uint32_t clientAddress;
        uint16_t clientPort;
        uint16_t serverPort;
        uint32_t transactionId;
        uint32_t hash;
        int32_t older; // age list, -1 at either end; free entries chain through `newer`
        int32_t newer;
        int32_t longName; // block of a name over kInlineName bytes, else -1
        uint8_t nameLength;
        uint8_t name[kInlineName];
    };
    static_assert(sizeof(Entry) == 128, "an entry is two cache lines");
    using NameBlock = std::array<uint8_t, kDnsMaxNameUnits>;

    // The index holds entry numbers, hashed by the hash their entry keeps,
    // and is searched by a key with its hash worked out once.
    struct Probe {
        const DnsQueryKey& key;
        uint32_t hash;
    };
    struct IndexHash {
        using is_transparent = void;
        const CDnsPendingTable* table;
        size_t operator()(int32_t entry) const { return table->m_entries[size_t(entry)].hash; }
        size_t operator()(const Probe& probe) const { return probe.hash; }
    };
    struct IndexEqual {
        using is_transparent = void;
        const CDnsPendingTable* table;
        bool operator()(int32_t a, int32_t b) const { return a == b; }
        bool operator()(int32_t entry, const Probe& probe) const
        {
            return table->sameKey(table->m_entries[size_t(entry)], probe.key);
        }
    };
    using Index = absl::flat_hash_set<int32_t, IndexHash, IndexEqual>;

    uint32_t hashOf(const DnsQueryKey& key) const;
    bool sameKey(const Entry& entry, const DnsQueryKey& key) const;
    const uint8_t* nameOf(const Entry& entry) const;
    // False when no memory for a long name.
    bool store(int32_t entry, const DnsQueryKey& key, uint32_t hash);
    // The pending entry of the key, or -1.
    int32_t findEntry(const DnsQueryKey& key, uint32_t hash) const;
    void expire(uint64_t now);
    bool expired(int32_t entry, uint64_t now) const;
    void remove(int32_t entry);
    // Into the index; false when no memory.
    bool index(int32_t entry);
    void unlinkAge(int32_t entry);
    void appendAge(int32_t entry);
    int32_t allocate();

    int m_maxQueries;
    uint64_t m_maxAge;
    uint64_t m_seed;
    std::vector<Entry> m_entries;
    std::vector<NameBlock> m_longNames;
    std::vector<int32_t> m_freeLongNames;
    Index m_index;
    int m_count = 0;
    int32_t m_free = -1;
    int32_t m_oldest = -1;
    int32_t m_newest = -1;
};
