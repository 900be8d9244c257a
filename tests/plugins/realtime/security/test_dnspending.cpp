// The DNS pending-query table against a plain model: queries, answers,
// repeats, expiry after a minute of packet time (also of a query answered
// later than that), the oldest leaving a full table, and names long and
// short that differ only far in or in length.
#include "dnspendingtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace {

using ModelKey = std::tuple<uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, std::string>;

struct Pending {
    uint64_t number;
    uint64_t time;
};

// The table's rules in plain containers: age order oldest first.
class Model {
public:
    Model(int maxQueries, uint64_t maxAge) : m_max(maxQueries), m_maxAge(maxAge) {}

    void add(const ModelKey& key, uint64_t number, uint64_t time)
    {
        for (int i = 0; i < 16 && !m_order.empty(); ++i) {
            const uint64_t seen = m_entries.at(m_order.front()).second.time;
            if (time <= seen || time - seen <= m_maxAge)
                break;
            erase(m_order.front());
        }
        auto found = m_entries.find(key);
        if (found != m_entries.end()) {
            m_order.erase(found->second.first);
        } else if (int(m_entries.size()) >= m_max) {
            erase(m_order.front());
        }
        m_order.push_back(key);
        m_entries[key] = {std::prev(m_order.end()), Pending{number, time}};
    }

    // A query found past its age leaves the table without being taken.
    bool take(const ModelKey& key, uint64_t now, Pending* out)
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            return false;
        *out = found->second.second;
        erase(key);
        return now <= out->time || now - out->time <= m_maxAge;
    }

    int size() const { return int(m_entries.size()); }

private:
    void erase(ModelKey key)
    {
        auto found = m_entries.find(key);
        m_order.erase(found->second.first);
        m_entries.erase(found);
    }

    int m_max;
    uint64_t m_maxAge;
    std::list<ModelKey> m_order;
    std::map<ModelKey, std::pair<std::list<ModelKey>::iterator, Pending>> m_entries;
};

DnsQueryKey tableKey(const ModelKey& key)
{
    DnsQueryKey out{};
    std::tie(out.clientPort, out.serverPort, out.transactionId, out.serverAddress, out.clientAddress, std::ignore) =
        key;
    const std::string& name = std::get<5>(key);
    out.name.length = int(name.size());
    std::memcpy(out.name.units, name.data(), name.size());
    return out;
}

struct Case {
    const char* name;
    uint32_t seed;
    int maxQueries;
    int steps;
    int answerPercent;
    uint32_t maxGapMicroseconds; // between packets
    bool onlyNamesDiffer; // one client, server, port and id: the names decide
};

const Case kCases[] = {
    {"answered_mostly", 1, 1000, 30000, 60, 2000, false},
    {"full_table_pushes_out_the_oldest", 2, 50, 30000, 30, 100, false},
    {"a_minute_goes_by", 3, 1000, 30000, 40, 20000000, false},
    {"tiny_table", 4, 1, 5000, 50, 1000, false},
    {"only_names_differ", 5, 1000, 20000, 50, 1000, true},
};

class DnsPendingTest : public testing::TestWithParam<Case> {};

TEST_P(DnsPendingTest, AgreesWithAPlainModel)
{
    const Case& c = GetParam();
    std::mt19937 random(c.seed);
    constexpr uint64_t kMaxAge = 60ull * 1000000;
    CDnsPendingTable table(c.maxQueries, kMaxAge);
    Model model(c.maxQueries, kMaxAge);
    // Names of every length class: short, exactly at and around the
    // inline size, the longest; some alike but in their last byte.
    std::vector<std::string> names;
    for (int length : {1, 15, 16, 78, 79, 80, 81, 200, 255}) {
        for (char last : {'a', 'b'})
            names.push_back(std::string(size_t(length - 1), 'x') + last);
    }
    uint64_t time = 1700000000000000ull;
    for (int step = 0; step < c.steps; ++step) {
        time += random() % (c.maxGapMicroseconds + 1);
        const uint32_t vary = c.onlyNamesDiffer ? 0 : uint32_t(random());
        const ModelKey key{uint16_t(1024 + vary % 4), uint16_t(53 + vary / 4 % 2), uint32_t(vary / 8 % 8),
                           uint32_t(vary / 64 % 3), uint32_t(vary / 192 % 5), names[random() % names.size()]};
        const DnsQueryKey query = tableKey(key);
        if (int(random() % 100) < c.answerPercent) {
            Pending expected{};
            uint64_t number = 0;
            uint64_t at = 0;
            const bool inModel = model.take(key, time, &expected);
            ASSERT_EQ(table.takeQuery(query, time, &number, &at), inModel) << "step " << step;
            if (inModel) {
                ASSERT_EQ(number, expected.number);
                ASSERT_EQ(at, expected.time);
            }
        } else {
            table.addQuery(query, uint64_t(step), time);
            model.add(key, uint64_t(step), time);
        }
        ASSERT_EQ(table.size(), model.size()) << "step " << step;
        ASSERT_LE(table.size(), c.maxQueries);
    }
    table.clear();
    EXPECT_EQ(table.size(), 0);
    uint64_t number = 0;
    uint64_t at = 0;
    EXPECT_FALSE(table.takeQuery(tableKey(ModelKey{1024, 53, 0, 0, 0, names[0]}), time, &number, &at));
}

INSTANTIATE_TEST_SUITE_P(Queries, DnsPendingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct AgeCase {
    const char* name;
    int64_t answerAfter; // microseconds after the query
    bool taken;
};

const AgeCase kAgeCases[] = {
    {"at_once", 0, true},
    {"a_minute", int64_t(CDnsPendingTable::kMaxAgeMicroseconds), true},
    {"just_past_a_minute", int64_t(CDnsPendingTable::kMaxAgeMicroseconds) + 1, false},
    {"an_hour", 3600ll * 1000000, false},
    {"packet_time_went_back", -5000000, true},
};

class DnsPendingAgeTest : public testing::TestWithParam<AgeCase> {};

// The only query of a quiet table, answered late: nothing else came to
// expire it, and still the table keeps it no longer than its age.
TEST_P(DnsPendingAgeTest, AnswerFindsOnlyAQueryOfItsAge)
{
    const AgeCase& c = GetParam();
    constexpr uint64_t kAsked = 1700000000000000ull;
    CDnsPendingTable table;
    DnsQueryKey key{};
    key.name.length = 1;
    key.name.units[0] = 'a';
    table.addQuery(key, 7, kAsked);
    uint64_t number = 0;
    uint64_t at = 0;
    EXPECT_EQ(table.takeQuery(key, uint64_t(int64_t(kAsked) + c.answerAfter), &number, &at), c.taken);
    if (c.taken) {
        EXPECT_EQ(number, 7u);
        EXPECT_EQ(at, kAsked);
    }
    EXPECT_EQ(table.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ages, DnsPendingAgeTest, testing::ValuesIn(kAgeCases),
                         [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.name); });

// Queries never answered, one new key each, with the longest names: the
// table stays at its bound and so does its memory.
TEST(DnsPending, UnansweredQueriesStayWithinTheBound)
{
    constexpr int kMax = 5000;
    CDnsPendingTable table(kMax);
    DnsQueryKey key{};
    key.name.length = kDnsMaxNameUnits;
    std::memset(key.name.units, 'n', sizeof(key.name.units));
    size_t memory = 0;
    for (uint32_t i = 0; i < 20 * kMax; ++i) {
        key.transactionId = i & 0xffff;
        key.clientAddress = i >> 16;
        key.clientPort = uint16_t(i * 7);
        table.addQuery(key, i, 1700000000000000ull + i);
        if (i == 2 * kMax)
            memory = table.memoryBytes();
    }
    EXPECT_EQ(table.size(), kMax);
    EXPECT_EQ(table.memoryBytes(), memory);
    EXPECT_LE(memory, size_t(kMax) * (128 + kDnsMaxNameUnits + 4 + 32));
}

} // namespace
