// The open-addressing table of the receivers against a plain map: random
// adds, finds and removals with hashes made to collide and to wrap past
// the end of the table, the size kept between an eighth and a half full.
#include "flatprobe.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace {

struct Entry {
    uint32_t key = 0;
    uint32_t value = 0; // 0: free
};

// Only `bits` bits of the key reach the hash: many keys share a home. With
// `atEnd` every home lies among the last or the first eight places of the
// table, so that runs wrap past its end onto entries at home there.
struct Traits {
    uint32_t bits;
    bool atEnd = false;
    bool isFree(const Entry& entry) const { return entry.value == 0; }
    void setFree(Entry& entry) const { entry.value = 0; }
    uint32_t hashOf(const Entry& entry) const { return hashKey(entry.key); }
    uint32_t hashKey(uint32_t key) const
    {
        const uint32_t mixed = (key & ((1u << bits) - 1)) * 2654435761u;
        return atEnd ? (mixed >> 28) - 8u : mixed >> 7 | (key & 1u) << 31;
    }
};

struct Case {
    const char* name;
    uint32_t seed;
    uint32_t hashBits; // fewer: more collisions
    uint32_t keys;     // keys drawn from 0..keys-1
    int steps;
    int addPercent; // of the steps that change the table; the rest remove
    bool atEnd;
};

const Case kCases[] = {
    {"few_keys_many_collisions", 1, 3, 64, 20000, 55, false},
    {"grows_then_shrinks", 2, 16, 5000, 40000, 50, false},
    {"mostly_adds", 3, 12, 20000, 30000, 80, false},
    {"mostly_removes_after_fill", 4, 10, 3000, 30000, 30, false},
    {"single_home", 5, 0, 40, 5000, 50, false},
    {"runs_wrap_past_the_end", 6, 8, 40, 20000, 55, true},
    {"long_runs_wrap_past_the_end", 7, 8, 300, 20000, 50, true},
};

class FlatProbeTest : public testing::TestWithParam<Case> {};

TEST_P(FlatProbeTest, AgreesWithAPlainMap)
{
    const Case& c = GetParam();
    std::mt19937 random(c.seed);
    Traits traits{c.hashBits, c.atEnd};
    FlatProbeTable<Entry, Traits> table(traits);
    std::unordered_map<uint32_t, uint32_t> model;
    size_t largest = 0;
    for (int step = 0; step < c.steps; ++step) {
        const uint32_t key = random() % c.keys;
        const uint32_t hash = traits.hashKey(key);
        Entry* found = table.find(hash, [key](const Entry& e) { return e.key == key; });
        const auto known = model.find(key);
        ASSERT_EQ(found != nullptr, known != model.end()) << "step " << step << " key " << key;
        if (found) {
            ASSERT_EQ(found->value, known->second);
        }
        // Before the first phase ends the table mostly fills, afterwards it
        // follows the case's mix.
        const bool add = int(random() % 100) < (step < c.steps / 3 ? 90 : c.addPercent);
        if (add && !found) {
            Entry* place = table.add(hash);
            ASSERT_NE(place, nullptr);
            const uint32_t value = 1 + random() % 1000000;
            *place = Entry{key, value};
            model[key] = value;
        } else if (!add && found) {
            table.remove(found);
            model.erase(key);
        } else if (found) {
            found->value = 1 + random() % 1000000;
            model[key] = found->value;
        }
        ASSERT_EQ(table.count(), model.size());
        ASSERT_LE(table.count() * 2, table.buckets());
        largest = std::max(largest, table.buckets());
        // Shrinks as entries go, never below its first size.
        ASSERT_TRUE(table.buckets() == 16 || table.count() * 8 >= table.buckets() / 2)
            << table.count() << " in " << table.buckets();
    }
    size_t visited = 0;
    table.forEach([&](const Entry& e) {
        ++visited;
        const auto known = model.find(e.key);
        ASSERT_NE(known, model.end());
        EXPECT_EQ(e.value, known->second);
    });
    EXPECT_EQ(visited, model.size());
    for (const auto& [key, value] : model) {
        const Entry* found = table.find(traits.hashKey(key), [key = key](const Entry& e) { return e.key == key; });
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->value, value);
    }
    table.clear();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.buckets(), 16u);
    EXPECT_GE(largest, model.size() * 2);
}

INSTANTIATE_TEST_SUITE_P(Operations, FlatProbeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A table that keeps entries coming and going at one size neither grows
// nor shrinks: no tombstones build up.
TEST(FlatProbe, ChurnAtOneSizeKeepsTheBuckets)
{
    Traits traits{16};
    FlatProbeTable<Entry, Traits> table(traits);
    for (uint32_t key = 0; key < 600; ++key)
        *table.add(traits.hashKey(key)) = Entry{key, 1};
    const size_t buckets = table.buckets();
    for (uint32_t key = 600; key < 200000; ++key) {
        const uint32_t gone = key - 600;
        table.remove(table.find(traits.hashKey(gone), [gone](const Entry& e) { return e.key == gone; }));
        *table.add(traits.hashKey(key)) = Entry{key, 1};
    }
    EXPECT_EQ(table.count(), 600u);
    EXPECT_EQ(table.buckets(), buckets);
}

} // namespace
