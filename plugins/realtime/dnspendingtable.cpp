/*
 * Keeps pending DNS queries in a vector of entries that three structures share by entry number.
 * The first is an open-addressing index from hash to entry. The second is a doubly linked age list
 * from oldest to newest. The third is a free chain through `newer` for reuse. addQuery first drops
 * up to 16 expired entries. It then either refreshes the entry of an equal key or allocates a new
 * one, first removing the oldest entry when the table is full. Either way, the entry ends up
 * newest in the age list. takeQuery removes the matching entry. allocate grows the index so that
 * it stays more than twice the size of the entry vector, which keeps every probe loop finite.
 */
#include "dnspendingtable.h"

#include "linearprobe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

namespace {

// The index size is a power of two, so `hash & mask` picks a slot; it starts at 1024 and only
// doubles.
constexpr size_t kFirstIndexSize = 1024;
// Expired entries dropped per query at most, so that no packet pays for a
// whole minute of them at once.
constexpr int kExpiredPerCall = 16;

uint64_t Mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    return value ^ (value >> 33);
}

// The scalar fields are compared first; lengths are compared before memcmp, so memcmp reads only
// `length` bytes of each name.
bool SameKey(const DnsQueryKey& a, const DnsQueryKey& b)
{
    return a.clientPort == b.clientPort && a.serverPort == b.serverPort && a.transactionId == b.transactionId &&
           a.serverAddress == b.serverAddress && a.clientAddress == b.clientAddress &&
           a.name.length == b.name.length && std::memcmp(a.name.units, b.name.units, size_t(a.name.length)) == 0;
}

} // namespace

// maxQueries is at least 1, so a full table always has an oldest entry to remove; each table gets
// its own random seed.
CDnsPendingTable::CDnsPendingTable(int maxQueries, uint64_t maxAge)
    : m_maxQueries(maxQueries > 0 ? maxQueries : 1), m_maxAge(maxAge), m_seed(std::random_device()()),
      m_index(kFirstIndexSize, -1)
{
}

uint32_t CDnsPendingTable::hashOf(const DnsQueryKey& key) const
{
    // Seeded, and over the id and the name too: the sender chooses all of
    // these, and one client asking one server must not pile up in one place.
    uint64_t hash = Mix(m_seed ^ (uint64_t(key.clientPort) << 48 | uint64_t(key.serverPort) << 32 | key.transactionId));
    hash = Mix(hash ^ (uint64_t(key.serverAddress) << 32 | key.clientAddress));
    int at = 0;
    // Takes the name 8 bytes at a time. For length 11, one word is mixed, then 3 tail bytes go at
    // shifts 0, 8 and 16. The length sits in the top byte, so names that differ only by trailing
    // zero bytes still hash apart.
    for (; at + 8 <= key.name.length; at += 8) {
        uint64_t word;
        std::memcpy(&word, key.name.units + at, sizeof(word));
        hash = Mix(hash ^ word);
    }
    uint64_t tail = uint64_t(key.name.length) << 56;
    for (int shift = 0; at < key.name.length; ++at, shift += 8)
        tail |= uint64_t(key.name.units[at]) << shift;
    return uint32_t(Mix(hash ^ tail));
}

int32_t CDnsPendingTable::find(const DnsQueryKey& key, uint32_t hash) const
{
    // The loop ends because the index is never more than half full, so a -1 slot is always
    // reached.
    const size_t mask = m_index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const int32_t entry = m_index[at];
        if (entry < 0)
            return -1;
        const Entry& candidate = m_entries[size_t(entry)];
        // The stored hash is checked first, so most mismatches never reach the name compare.
        if (candidate.hash == hash && SameKey(candidate.key, key))
            return entry;
    }
}

void CDnsPendingTable::addQuery(const DnsQueryKey& key, uint64_t number, uint64_t time)
{
    // Expiring first can remove an old entry of this same key, which then comes back as a new
    // entry.
    expire(time);
    const uint32_t hash = hashOf(key);
    int32_t entry = find(key, hash);
    if (entry >= 0) {
        // An existing key is unlinked here and appended at the end, so it becomes the newest with
        // the new number and time.
        unlinkAge(entry);
    } else {
        // Removing first keeps m_count at or below the bound; m_oldest is valid because m_count is
        // at least 1.
        if (m_count >= m_maxQueries)
            remove(m_oldest);
        entry = allocate();
        // When no memory is left the query is dropped, and an entry removed just above stays
        // removed.
        if (entry < 0)
            return;
        m_entries[size_t(entry)].key = key;
        m_entries[size_t(entry)].hash = hash;
        insertIndex(entry);
        ++m_count;
    }
    m_entries[size_t(entry)].number = number;
    m_entries[size_t(entry)].time = time;
    appendAge(entry);
}

bool CDnsPendingTable::takeQuery(const DnsQueryKey& key, uint64_t* number, uint64_t* time)
{
    const int32_t entry = find(key, hashOf(key));
    if (entry < 0)
        return false;
    *number = m_entries[size_t(entry)].number;
    *time = m_entries[size_t(entry)].time;
    // The entry goes to the free chain; its key bytes are left in place but are no longer indexed.
    remove(entry);
    return true;
}

void CDnsPendingTable::clear()
{
    m_entries.clear();
    m_index.assign(kFirstIndexSize, -1);
    m_count = 0;
    m_free = m_oldest = m_newest = -1;
}

void CDnsPendingTable::expire(uint64_t now)
{
    for (int i = 0; i < kExpiredPerCall && m_oldest >= 0; ++i) {
        const uint64_t seen = m_entries[size_t(m_oldest)].time;
        // A packet time that went back expires nothing.
        if (now <= seen || now - seen <= m_maxAge)
            return;
        // With a 60000000 maximum age and seen at 10000000, now 70000000 keeps the entry and
        // 70000001 drops it.
        remove(m_oldest);
    }
}

void CDnsPendingTable::remove(int32_t entry)
{
    // The index is erased while the entry's hash is still in place, and `newer` is reused for the
    // free chain only after unlinkAge has cleared it.
    eraseIndex(entry);
    unlinkAge(entry);
    m_entries[size_t(entry)].newer = m_free;
    m_free = entry;
    --m_count;
}

void CDnsPendingTable::unlinkAge(int32_t entry)
{
    Entry& e = m_entries[size_t(entry)];
    if (e.older >= 0)
        m_entries[size_t(e.older)].newer = e.newer;
    else
        m_oldest = e.newer;
    if (e.newer >= 0)
        m_entries[size_t(e.newer)].older = e.older;
    else
        m_newest = e.older;
    e.older = e.newer = -1;
}

void CDnsPendingTable::appendAge(int32_t entry)
{
    Entry& e = m_entries[size_t(entry)];
    e.older = m_newest;
    e.newer = -1;
    if (m_newest >= 0)
        m_entries[size_t(m_newest)].newer = entry;
    else
        m_oldest = entry;
    m_newest = entry;
}

int32_t CDnsPendingTable::allocate()
{
    if (m_free >= 0) {
        const int32_t entry = m_free;
        // Free entries chain through `newer`, so popping one follows that field.
        m_free = m_entries[size_t(entry)].newer;
        m_entries[size_t(entry)].older = m_entries[size_t(entry)].newer = -1;
        return entry;
    }
    // The entries grow with the queries waiting at once, up to the bound;
    // in steady traffic they are reused from the free chain.
    try {
        if (m_entries.size() == m_entries.capacity())
            m_entries.reserve(std::min<size_t>(std::max<size_t>(64, m_entries.size() * 2), size_t(m_maxQueries)));
        // The index is grown before the entry is added: with 512 entries in 1024 slots, the 513th
        // gives 1026 > 1024, and the index doubles to 2048.
        if ((m_entries.size() + 1) * 2 > m_index.size())
            growIndex();
        m_entries.push_back(Entry());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const int32_t entry = int32_t(m_entries.size() - 1);
    m_entries[size_t(entry)].older = m_entries[size_t(entry)].newer = -1;
    return entry;
}

void CDnsPendingTable::insertIndex(int32_t entry)
{
    const size_t mask = m_index.size() - 1;
    size_t at = m_entries[size_t(entry)].hash & mask;
    while (m_index[at] >= 0)
        at = (at + 1) & mask;
    m_index[at] = entry;
}

void CDnsPendingTable::eraseIndex(int32_t entry)
{
    const size_t mask = m_index.size() - 1;
    size_t gap = m_entries[size_t(entry)].hash & mask;
    // A live entry is always in the index, so this probe finds it.
    while (m_index[gap] != entry)
        gap = (gap + 1) & mask;
    // EraseFromLinearProbe gets the slot of the entry and a function giving any other entry's home
    // slot under the same mask.
    EraseFromLinearProbe(m_index.data(), mask, gap,
                         [this, mask](int32_t other) { return m_entries[size_t(other)].hash & mask; });
}

void CDnsPendingTable::growIndex()
{
    // The doubled index is swapped in first, so insertIndex places each old entry with the new
    // mask.
    std::vector<int32_t> old(m_index.size() * 2, -1);
    m_index.swap(old);
    // Every live entry again; free ones are not in the index.
    for (int32_t entry : old) {
        if (entry >= 0)
            insertIndex(entry);
    }
}
