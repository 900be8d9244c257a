/*
 * Keeps pending DNS queries in a vector of 128-byte entries addressed by number. Three structures
 * sit over them: an absl flat hash set of entry numbers hashed through each entry's stored hash, a
 * doubly linked age list from oldest to newest, and a free chain through `newer`. addQuery expires
 * a few old entries, then refreshes or inserts one and moves it to the newest end. takeQuery finds
 * the entry and removes it. Names over the inline size live in blocks that are recycled
 * separately. A failed allocation drops the query instead of throwing.
 */
#include "dnspendingtable.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

namespace {

constexpr size_t kFirstIndexSize = 1024;
// Expired entries dropped per query at most, so that no packet pays for a
// whole minute of them at once.
constexpr int kExpiredPerCall = 16;

// Xor-shift and multiply rounds spread the input bits over the whole word, so the low 32 bits that
// hashOf keeps depend on all of them.
uint64_t Mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    return value ^ (value >> 33);
}

} // namespace

// A bound of zero or less becomes 1. Copying is deleted because the index's hash and equality
// objects point back at this table to reach its entries.
CDnsPendingTable::CDnsPendingTable(int maxQueries, uint64_t maxAge)
    : m_maxQueries(maxQueries > 0 ? maxQueries : 1), m_maxAge(maxAge), m_seed(std::random_device()()),
      m_index(kFirstIndexSize, IndexHash{this}, IndexEqual{this})
{
}

uint32_t CDnsPendingTable::hashOf(const DnsQueryKey& key) const
{
    // Seeded, and over the id and the name too: the sender chooses all of
    // these, and one client asking one server must not pile up in one place.
    uint64_t hash = Mix(m_seed ^ (uint64_t(key.clientPort) << 48 | uint64_t(key.serverPort) << 32 | key.transactionId));
    hash = Mix(hash ^ (uint64_t(key.serverAddress) << 32 | key.clientAddress));
    int at = 0;
    // Whole 8-byte words are mixed in one by one. The last 0 to 7 bytes go into tail with the
    // length in the top byte. For example, a 10-byte name mixes one word, then bytes 8 and 9
    // together with 10<<56.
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

const uint8_t* CDnsPendingTable::nameOf(const Entry& entry) const
{
    return entry.longName >= 0 ? m_longNames[size_t(entry.longName)].data() : entry.name;
}

bool CDnsPendingTable::sameKey(const Entry& entry, const DnsQueryKey& key) const
{
    // The fixed fields are compared first, and the name bytes only when the lengths match.
    return entry.clientPort == key.clientPort && entry.serverPort == key.serverPort &&
           entry.transactionId == key.transactionId && entry.serverAddress == key.serverAddress &&
           entry.clientAddress == key.clientAddress && entry.nameLength == key.name.length &&
           std::memcmp(nameOf(entry), key.name.units, size_t(key.name.length)) == 0;
}

int32_t CDnsPendingTable::findEntry(const DnsQueryKey& key, uint32_t hash) const
{
    // The Probe carries the precomputed hash, so a look-up builds no entry, and only slots whose
    // hash tag matches reach sameKey.
    const auto found = m_index.find(Probe{key, hash});
    return found == m_index.end() ? -1 : *found;
}

bool CDnsPendingTable::store(int32_t at, const DnsQueryKey& key, uint32_t hash)
{
    Entry& entry = m_entries[size_t(at)];
    entry.serverAddress = key.serverAddress;
    entry.clientAddress = key.clientAddress;
    entry.clientPort = key.clientPort;
    entry.serverPort = key.serverPort;
    entry.transactionId = key.transactionId;
    entry.hash = hash;
    // Fits a byte, because names hold at most 255 units.
    entry.nameLength = uint8_t(key.name.length);
    entry.longName = -1;
    // A name of up to 79 bytes stays in the entry; one of 80 bytes takes a block.
    if (key.name.length <= kInlineName) {
        std::memcpy(entry.name, key.name.units, size_t(key.name.length));
        return true;
    }
    // Long names are rare: their blocks grow with them, up to one per entry.
    if (m_freeLongNames.empty()) {
        try {
            // Capacity doubles from 16, capped at the query bound. Room on the free list is
            // reserved before the block is added, so the push_back in remove never needs memory.
            if (m_longNames.size() == m_longNames.capacity())
                m_longNames.reserve(
                    std::min<size_t>(std::max<size_t>(16, m_longNames.size() * 2), size_t(m_maxQueries)));
            m_freeLongNames.reserve(m_longNames.size() + 1);
            m_longNames.emplace_back();
        } catch (const std::bad_alloc&) {
            return false;
        }
        entry.longName = int32_t(m_longNames.size() - 1);
    } else {
        entry.longName = m_freeLongNames.back();
        m_freeLongNames.pop_back();
    }
    std::memcpy(m_longNames[size_t(entry.longName)].data(), key.name.units, size_t(key.name.length));
    return true;
}

void CDnsPendingTable::addQuery(const DnsQueryKey& key, uint64_t number, uint64_t time)
{
    // Expiring first means a full table evicts a stale entry rather than a live one whenever the
    // oldest has already aged out.
    expire(time);
    const uint32_t hash = hashOf(key);
    int32_t entry;
    entry = findEntry(key, hash);
    if (entry >= 0) {
        // For the same key the entry is kept and unlinked, so the append below moves it to the
        // newest end with the new number and time.
        unlinkAge(entry);
    } else {
        // At the bound the oldest entry is evicted first, so the count never exceeds m_maxQueries.
        if (m_count >= m_maxQueries)
            remove(m_oldest);
        entry = allocate();
        if (entry < 0)
            return;
        if (!store(entry, key, hash) || !index(entry)) {
            // The fresh slot goes straight back on the free chain. remove is not used because this
            // slot was never counted.
            m_entries[size_t(entry)].newer = m_free;
            m_free = entry;
            return;
        }
        ++m_count;
    }
    m_entries[size_t(entry)].number = number;
    m_entries[size_t(entry)].time = time;
    appendAge(entry);
}

bool CDnsPendingTable::takeQuery(const DnsQueryKey& key, uint64_t now, uint64_t* number, uint64_t* time)
{
    const int32_t entry = findEntry(key, hashOf(key));
    if (entry < 0)
        return false;
    // Expiry is lazy: a query past its age may still be here, but is gone.
    const bool taken = !expired(entry, now);
    *number = m_entries[size_t(entry)].number;
    *time = m_entries[size_t(entry)].time;
    // The entry leaves either way, and its number and time are reported even when the result is
    // false.
    remove(entry);
    return taken;
}

void CDnsPendingTable::clear()
{
    // Swapping with empty vectors releases their memory, not just their elements.
    std::vector<Entry>().swap(m_entries);
    std::vector<NameBlock>().swap(m_longNames);
    std::vector<int32_t>().swap(m_freeLongNames);
    m_index.clear();
    m_count = 0;
    m_free = m_oldest = m_newest = -1;
}

size_t CDnsPendingTable::memoryBytes() const
{
    // Each index slot is counted as an entry number plus one control byte.
    return m_entries.capacity() * sizeof(Entry) + m_longNames.capacity() * sizeof(NameBlock) +
           m_freeLongNames.capacity() * sizeof(int32_t) + m_index.capacity() * (sizeof(int32_t) + 1);
}

// With a 60 s age, an entry seen at 10,000,000 us is kept at 70,000,000 and expires at 70,000,001.
bool CDnsPendingTable::expired(int32_t entry, uint64_t now) const
{
    const uint64_t seen = m_entries[size_t(entry)].time;
    // A packet time that went back expires nothing.
    return now > seen && now - seen > m_maxAge;
}

void CDnsPendingTable::expire(uint64_t now)
{
    // Stops at the first oldest entry that has not expired, since the entries behind it were added
    // or refreshed later.
    for (int i = 0; i < kExpiredPerCall && m_oldest >= 0; ++i) {
        if (!expired(m_oldest, now))
            return;
        remove(m_oldest);
    }
}

void CDnsPendingTable::remove(int32_t at)
{
    Entry& entry = m_entries[size_t(at)];
    // Erasing hashes through the entry's stored hash, so it must come before the slot is reused.
    m_index.erase(at);
    if (entry.longName >= 0)
        m_freeLongNames.push_back(entry.longName); // room reserved with the block
    unlinkAge(at);
    // Freed slots chain through newer, which unlinkAge has just cleared.
    entry.newer = m_free;
    m_free = at;
    --m_count;
}

bool CDnsPendingTable::index(int32_t entry)
{
    try {
        m_index.insert(entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The entry must be in the age list: when both of its links are -1 it is taken as the only entry,
// and both ends are reset.
void CDnsPendingTable::unlinkAge(int32_t at)
{
    Entry& e = m_entries[size_t(at)];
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

// Links the entry at the newest end. In an empty list it becomes the oldest as well.
void CDnsPendingTable::appendAge(int32_t at)
{
    Entry& e = m_entries[size_t(at)];
    e.older = m_newest;
    e.newer = -1;
    if (m_newest >= 0)
        m_entries[size_t(m_newest)].newer = at;
    else
        m_oldest = at;
    m_newest = at;
}

int32_t CDnsPendingTable::allocate()
{
    // A freed slot is reused first; its newer link names the next free slot.
    if (m_free >= 0) {
        const int32_t entry = m_free;
        m_free = m_entries[size_t(entry)].newer;
        m_entries[size_t(entry)].older = m_entries[size_t(entry)].newer = -1;
        return entry;
    }
    // The entries grow with the queries waiting at once, up to the bound;
    // in steady traffic they are reused from the free chain.
    try {
        // Capacity doubles from 64 up to the bound. Growth moves the entries, but only their
        // numbers are kept elsewhere, so no reference dangles.
        if (m_entries.size() == m_entries.capacity())
            m_entries.reserve(std::min<size_t>(std::max<size_t>(64, m_entries.size() * 2), size_t(m_maxQueries)));
        m_entries.emplace_back();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const int32_t entry = int32_t(m_entries.size() - 1);
    m_entries[size_t(entry)].older = m_entries[size_t(entry)].newer = -1;
    return entry;
}
