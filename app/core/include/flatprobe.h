// Open addressing with linear probing over entries kept in the table
// itself, for the per-packet tables of the analyses: a
// look-up reads one run of neighbouring entries and touches nothing else.
// Removal moves the entries behind the freed place back, so no tombstones
// pile up while entries come and go. The table doubles past half full and
// halves below an eighth full. No Qt, no lock: one thread uses a table.
//
// Kept beside the library map (absl::flat_hash_map, which reads its control
// bytes and its entries in two places) where that map lost more than 5 % of
// the analysis chain's packet rate: the TCP flow index, the address-pair
// flow index, the flows per address of the IPv4 flow table, and (through
// EraseFromLinearProbe) the address table's index. The DNS pending queries
// are indexed by the library's set (absl::flat_hash_set).
//
// Traits tell a free place from a used one and give an entry's hash:
//   bool isFree(const Entry&) const; void setFree(Entry&) const;
//   uint32_t hashOf(const Entry&) const;
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Frees place `gap` of a linear-probing table of mask + 1 places: the
// entries behind it move up into it when it lies between their home and
// where they stand, so no tombstones are needed. isFree(at), homeOf(at),
// move(from, to) (which leaves `from` free) and setFree(at) work on places.
template <class IsFree, class HomeOf, class Move, class SetFree>
void EraseFromLinearProbe(size_t mask, size_t gap, IsFree isFree, HomeOf homeOf, Move move, SetFree setFree)
{
    setFree(gap);
    for (size_t at = (gap + 1) & mask; !isFree(at); at = (at + 1) & mask) {
        const size_t home = homeOf(at) & mask;
        const bool staysBehindGap = gap <= at ? (home > gap && home <= at) : (home > gap || home <= at);
        if (staysBehindGap)
            continue;
        move(at, gap);
        gap = at;
    }
}

template <class Entry, class Traits>
class FlatProbeTable {
public:
    explicit FlatProbeTable(Traits traits = Traits(), size_t minimumBuckets = 16)
        : m_traits(std::move(traits)), m_minimum(roundUp(minimumBuckets))
    {
        reset(m_minimum);
    }

    size_t count() const { return m_count; }
    size_t buckets() const { return m_entries.size(); }
    const Traits& traits() const { return m_traits; }

    // The entry of `hash` for which match(entry) holds, or null.
    template <class Match>
    Entry* find(uint32_t hash, Match match)
    {
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Entry& entry = m_entries[at];
            if (m_traits.isFree(entry))
                return nullptr;
            if (match(entry))
                return &entry;
        }
    }
    template <class Match>
    const Entry* find(uint32_t hash, Match match) const
    {
        return const_cast<FlatProbeTable*>(this)->find(hash, match);
    }

    // A free place for a new entry of `hash`, which the caller fills at
    // once so that it is free no longer; null when the table can take no
    // more. Entry pointers taken before may move.
    Entry* add(uint32_t hash)
    {
        if ((m_count + 1) * 2 > m_entries.size() && !resize(m_entries.size() * 2) &&
            (m_count + 1) * 4 > m_entries.size() * 3)
            return nullptr;
        size_t at = hash & m_mask;
        while (!m_traits.isFree(m_entries[at]))
            at = (at + 1) & m_mask;
        ++m_count;
        return &m_entries[at];
    }

    // Frees the entry; entry pointers taken before may move.
    void remove(Entry* entry)
    {
        EraseFromLinearProbe(
            m_mask, size_t(entry - m_entries.data()), [this](size_t at) { return m_traits.isFree(m_entries[at]); },
            [this](size_t at) { return size_t(m_traits.hashOf(m_entries[at])); },
            [this](size_t from, size_t to) {
                m_entries[to] = m_entries[from];
                m_traits.setFree(m_entries[from]);
            },
            [this](size_t at) { m_traits.setFree(m_entries[at]); });
        --m_count;
        if (m_entries.size() > m_minimum && m_count * 8 < m_entries.size())
            resize(m_entries.size() / 2);
    }

    // Back to the smallest size, every entry gone.
    void clear() { reset(m_minimum); }

    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const Entry& entry : m_entries) {
            if (!m_traits.isFree(entry))
                visit(entry);
        }
    }

    // Places a look-up of a present entry reads on average: 1 when every
    // entry sits at its home. Tells a hash that piles keys up.
    double meanProbeLength() const
    {
        size_t total = 0;
        for (size_t at = 0; at < m_entries.size(); ++at) {
            if (!m_traits.isFree(m_entries[at]))
                total += ((at - m_traits.hashOf(m_entries[at])) & m_mask) + 1;
        }
        return m_count ? double(total) / double(m_count) : 0.0;
    }

private:
    static size_t roundUp(size_t wanted)
    {
        size_t size = 16;
        while (size < wanted)
            size *= 2;
        return size;
    }

    void reset(size_t size)
    {
        std::vector<Entry> fresh(size);
        for (Entry& entry : fresh)
            m_traits.setFree(entry);
        m_entries.swap(fresh);
        m_mask = size - 1;
        m_count = 0;
    }

    // False (and nothing changed) when there is no memory for it.
    bool resize(size_t size)
    {
        std::vector<Entry> old;
        try {
            std::vector<Entry> fresh(size);
            old.swap(m_entries);
            m_entries.swap(fresh);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (Entry& entry : m_entries)
            m_traits.setFree(entry);
        m_mask = size - 1;
        for (const Entry& entry : old) {
            if (m_traits.isFree(entry))
                continue;
            size_t at = m_traits.hashOf(entry) & m_mask;
            while (!m_traits.isFree(m_entries[at]))
                at = (at + 1) & m_mask;
            m_entries[at] = entry;
        }
        return true;
    }

    Traits m_traits;
    size_t m_minimum;
    std::vector<Entry> m_entries;
    size_t m_mask = 0;
    size_t m_count = 0;
};
