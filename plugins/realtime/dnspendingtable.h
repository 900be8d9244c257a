// The DNS queries still waiting for their answer, by the key of the query:
// ports, transaction id, addresses and name. Bounded: a query unanswered
// for more than a minute of packet time leaves, and so does the oldest one
// when the table is full. Used by the capture dispatch thread only; no Qt.
#pragma once

#include "dnsmessage.h"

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
    // number and time.
    bool takeQuery(const DnsQueryKey& key, uint64_t* number, uint64_t* time);
    void clear();
    int size() const { return m_count; }

private:
    struct Entry {
        DnsQueryKey key;
        uint64_t number;
        uint64_t time;
        uint32_t hash;
        int32_t older; // age list, -1 at either end; free entries chain through `newer`
        int32_t newer;
    };

    uint32_t hashOf(const DnsQueryKey& key) const;
    int32_t find(const DnsQueryKey& key, uint32_t hash) const;
    void expire(uint64_t now);
    void remove(int32_t entry);
    void unlinkAge(int32_t entry);
    void appendAge(int32_t entry);
    int32_t allocate();
    void insertIndex(int32_t entry);
    void eraseIndex(int32_t entry);
    void growIndex();

    int m_maxQueries;
    uint64_t m_maxAge;
    uint64_t m_seed;
    std::vector<Entry> m_entries;
    // Entry numbers by hash: open addressing, linear probing, -1 free.
    std::vector<int32_t> m_index;
    int m_count = 0;
    int32_t m_free = -1;
    int32_t m_oldest = -1;
    int32_t m_newest = -1;
};
