// The protocol catalogue: the built-in rows and the lookups by number,
// identifier and index.
#include "PREEngine.h"
#include "bvtext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <thread>

namespace {

// Converts a catalogue text to UTF-8 so it can be compared with a literal. A null pointer becomes
// "(null)", so a missing text shows up as a failed comparison and is never dereferenced.
std::string Utf8(const char16_t* text)
{
    return text ? bvtext::ToUtf8(text) : std::string("(null)");
}

// Walks every built-in row by index. It checks the fixed count, the first and last rows and the
// nulls past the end. For each row it checks the column rules, and that the number and identifier
// lookups return the same pointer the index lookup gives.
TEST(ProtocolCatalogue, HoldsTheBuiltInRowsInAscendingOrder)
{
    ASSERT_EQ(BVPRE_GetProtocolListCount(), 906);
    const BVPRE_PROTOCOL_INFO* first = BVPRE_GetProtocolListAt(0);
    const BVPRE_PROTOCOL_INFO* last = BVPRE_GetProtocolListAt(905);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(first->number, 1);
    EXPECT_EQ(Utf8(first->id), "ETHERNET_802_2");
    EXPECT_EQ(last->number, 9500);
    EXPECT_EQ(Utf8(last->id), "PUSH_SERVER");
    // Index 906 is one past the last built-in row and 0xFFFF is the largest unsigned short index;
    // both must give null.
    EXPECT_EQ(BVPRE_GetProtocolListAt(906), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolListAt(0xFFFF), nullptr);

    // Counts rows per layer class. The two ASSERTs on layer stop the test before a value outside
    // 0..5 could index past the six counters.
    int perLayer[6] = {};
    std::set<std::u16string> ids;
    // Starts at zero so the first row's number, 1, passes the strictly-greater check, which makes
    // numbers both ascending and free of repeats.
    unsigned previous = 0;
    for (unsigned short i = 0; i < 906; ++i) {
        const BVPRE_PROTOCOL_INFO* p = BVPRE_GetProtocolListAt(i);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(Utf8(p->id));
        EXPECT_GT(p->number, previous);
        previous = p->number;
        EXPECT_EQ(p->builtIn, 1);
        ASSERT_GE(p->layer, 0);
        ASSERT_LE(p->layer, 5);
        ++perLayer[p->layer];
        // The second member of insert's result is false when the identifier is already in the set,
        // which catches duplicates.
        EXPECT_TRUE(ids.insert(p->id).second) << "identifiers are unique";
        // Identifiers use only upper-case ASCII letters, digits and underscores, and may start
        // with a digit, as row 21 "802_11_CONTROL" does.
        for (const char16_t* c = p->id; *c; ++c)
            EXPECT_TRUE((*c >= u'A' && *c <= u'Z') || (*c >= u'0' && *c <= u'9') || *c == u'_');
        // All five text columns must be non-null and non-empty, and every character must be
        // printable ASCII, 0x20 through 0x7E.
        for (const char16_t* text : {p->id, p->name, p->packetsListName, p->shortName, p->longName}) {
            ASSERT_NE(text, nullptr);
            EXPECT_GT(bvtext::Length(text), 0u);
            for (const char16_t* c = text; *c; ++c)
                EXPECT_TRUE(*c >= 0x20 && *c < 0x7F) << "plain ASCII";
        }
        // Limits are in characters without the terminator; NewUserRecord below adds one to Length
        // for the terminator.
        EXPECT_LE(bvtext::Length(p->id), 33u);
        EXPECT_LE(bvtext::Length(p->shortName), 33u);
        EXPECT_LE(bvtext::Length(p->longName), 86u);
        // The top byte of color must be zero, so only the low 24 bits hold the colour.
        EXPECT_EQ(p->color & 0xFF000000u, 0u);
        // Pointer equality: each lookup must return the catalogue's own record, not a copy of it.
        EXPECT_EQ(BVPRE_GetProtocolInfo(p->number), p);
        EXPECT_EQ(BVPRE_GetProtocolInfoById(p->id), p);
    }
    // The per-layer totals add up to the 906 rows: 194+53+81+12+13+553 = 906.
    const int expected[6] = {194, 53, 81, 12, 13, 553};
    for (int layer = 0; layer < 6; ++layer)
        EXPECT_EQ(perLayer[layer], expected[layer]) << "layer class " << layer;
}

// One expected row, given as UTF-8 literals plus colour and layer class, and compared with the
// record found by its number.
struct RowCase {
    unsigned number;
    const char* id;
    const char* name;
    const char* packetsListName;
    const char* shortName;
    const char* longName;
    uint32_t color;
    int layer;
};

// Test names and failure lines show the row, not its bytes.
void PrintTo(const RowCase& c, std::ostream* out)
{
    *out << c.number << " " << c.id;
}

// Names each instance after the row's identifier. Identifiers hold only letters, digits and
// underscores, which gtest accepts in parameter names.
std::string RowName(const ::testing::TestParamInfo<RowCase>& info)
{
    return info.param.id;
}

class CatalogueRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(CatalogueRow, MatchesItsFixedColumns)
{
    const RowCase& c = GetParam();
    // Every number in GivenRows is below 65536, so narrowing to the lookup's unsigned short keeps
    // it unchanged.
    const BVPRE_PROTOCOL_INFO* p = BVPRE_GetProtocolInfo(static_cast<unsigned short>(c.number));
    ASSERT_NE(p, nullptr) << c.number;
    EXPECT_EQ(Utf8(p->id), c.id);
    EXPECT_EQ(Utf8(p->name), c.name);
    EXPECT_EQ(Utf8(p->packetsListName), c.packetsListName);
    EXPECT_EQ(Utf8(p->shortName), c.shortName);
    EXPECT_EQ(Utf8(p->longName), c.longName);
    EXPECT_EQ(p->color, c.color);
    EXPECT_EQ(p->layer, c.layer);
}

// A sample that includes the first and last numbers, 1 and 9500. It also covers the catch-all
// rows, whose name column is "Other" in each case while packetsListName and shortName tell them
// apart.
INSTANTIATE_TEST_SUITE_P(
    GivenRows, CatalogueRow,
    ::testing::Values(
        RowCase{1, "ETHERNET_802_2", "Ethernet 802.2", "Ethernet 802.2", "Ethernet 802.2", "Ethernet 802.2 LLC", 0xCC66FF, 0},
        RowCase{2, "IEEE_802_3", "IEEE 802.3", "IEEE 802.3", "IEEE 802.3", "IEEE 802.3", 0xFF66CC, 0},
        RowCase{3, "ETHERNET_II", "Ethernet II", "Ethernet II", "Ethernet II", "Ethernet Type II", 0x009900, 0},
        RowCase{4, "ETHERNET_SNAP", "Ethernet SNAP", "Ethernet SNAP", "Ethernet SNAP", "Ethernet SNAP", 0x006600, 0},
        RowCase{5, "CISCO_ISL", "ISL", "Cisco ISL", "Cisco ISL", "Cisco Interior Switching Link", 0x00669A, 0},
        RowCase{8, "TOKEN_RING", "Token Ring", "Token Ring", "Token Ring", "IEEE 802.5 Token Ring", 0x006600, 0},
        RowCase{14, "IP", "IP", "IP", "IP", "Internet Protocol", 0x00669A, 1},
        RowCase{15, "IPV6", "IPv6", "IPv6", "IPv6", "Internet Protocol Version 6", 0xCCCC33, 1},
        RowCase{21, "802_11_CONTROL", "802.11 Control", "802.11 Control", "802.11 Control", "802.11 Control", 0xCCCC33, 0},
        RowCase{22, "802_11_DATA", "802.11 Data", "802.11 Data", "802.11 Data", "802.11 Data", 0x006600, 0},
        RowCase{23, "802_11_MANAGEMENT", "802.11 Management", "802.11 Management", "802.11 Management", "802.11 Management", 0x00CCFF, 0},
        RowCase{303, "ARP", "ARP", "ARP", "ARP", "Internet Protocol Address Resolution Protocol", 0x0033CC, 0},
        RowCase{399, "ETHERNET_OTHER", "Other", "Ethernet", "Ethernet - Other", "Unknown Ethernet Type", 0x0033CC, 0},
        RowCase{500, "IP_FRAGMENT", "IP Fragment", "IP Fragment", "IP Fragment", "Fragmented IP", 0x0033FF, 1},
        RowCase{570, "ICMPV6", "ICMPv6", "ICMPv6", "ICMPv6", "Internet Control Message Protocol Version 6", 0x0033CC, 1},
        RowCase{580, "ICMP", "ICMP", "ICMP", "ICMP", "Internet Control Message Protocol", 0xFF999A, 1},
        RowCase{599, "IP_OTHER", "Other", "IP", "IP - Other", "Unknown IP Child Protocol", 0x993300, 1},
        RowCase{600, "TCP", "TCP", "TCP", "TCP", "Internet Transmission Control Protocol", 0x0099CC, 2},
        RowCase{699, "TCP_OTHER", "Other", "TCP", "TCP - Other", "Unknown TCP Protocol", 0x993300, 5},
        RowCase{700, "UDP", "UDP", "UDP", "UDP", "Internet User Datagram Protocol", 0xCB6600, 2},
        RowCase{799, "UDP_OTHER", "Other", "UDP", "UDP - Other", "Unknown UDP Protocol", 0x993300, 5},
        RowCase{803, "DNS", "DNS", "DNS", "DNS", "Domain Name System Protocol", 0x9A6666, 5},
        RowCase{9500, "PUSH_SERVER", "Push_Server", "Push_Server", "Push_Server", "Apple_Push_Server", 0x00669A, 5}),
    RowName);

struct LookupCase {
    const char* what;
    int number;               // looked up by number; -1: by identifier
    const char16_t* id;       // looked up by identifier, null: null text
    unsigned expectedNumber;  // 0: null expected
};

void PrintTo(const LookupCase& c, std::ostream* out)
{
    *out << c.what;
}

// "past the last, 9501" -> past_the_last__9501
std::string LookupName(const ::testing::TestParamInfo<LookupCase>& info)
{
    // Replaces each character that is not an ASCII letter or digit with '_'. The cast to unsigned
    // char keeps isalnum defined for bytes above 0x7F.
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

class CatalogueLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CatalogueLookup, FindsOrYieldsNull)
{
    const LookupCase& c = GetParam();
    // A negative number selects the identifier lookup; number cases carry a null id that is never
    // used. Values such as 50000 and 9501 fit in unsigned short, so the cast keeps them.
    const BVPRE_PROTOCOL_INFO* p =
        c.number >= 0 ? BVPRE_GetProtocolInfo(static_cast<unsigned short>(c.number)) : BVPRE_GetProtocolInfoById(c.id);
    // Zero can mark "expect null" because no row has number 0, as the "number 0" case checks.
    if (c.expectedNumber == 0) {
        EXPECT_EQ(p, nullptr) << c.what;
    } else {
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->number, c.expectedNumber) << c.what;
    }
}

// Gaps 9, 26 and 1000 fall between numbered rows, and 9501 is just past the last built-in row.
// Identifier matching is exact and case-sensitive, with no trimming and no prefix match; empty and
// null identifiers give null.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueLookup,
    ::testing::Values(LookupCase{"number 14", 14, nullptr, 14}, LookupCase{"number 0", 0, nullptr, 0},
                      LookupCase{"gap 9", 9, nullptr, 0}, LookupCase{"gap 26", 26, nullptr, 0},
                      LookupCase{"gap 1000", 1000, nullptr, 0}, LookupCase{"past the last, 9501", 9501, nullptr, 0},
                      LookupCase{"user range before registration", 50000, nullptr, 0},
                      LookupCase{"id TCP", -1, u"TCP", 600}, LookupCase{"id lower case", -1, u"tcp", 0},
                      LookupCase{"id with blank before", -1, u" TCP", 0},
                      LookupCase{"id with blank after", -1, u"TCP ", 0},
                      LookupCase{"id prefix only", -1, u"TC", 0}, LookupCase{"empty id", -1, u"", 0},
                      LookupCase{"null id", -1, nullptr, 0},
                      LookupCase{"misspelt id kept", -1, u"MOBLIE_FEIXIN_ACK", 9000},
                      LookupCase{"id starting with a digit", -1, u"802_11_DATA", 22}),
    LookupName);

TEST(ProtocolCatalogue, ResetRebuildsTheSameConstantRecords)
{
    // The pointer is taken before the reset and read after it. This only holds because the reset
    // leaves built-in rows where they are, which the test checks.
    const BVPRE_PROTOCOL_INFO* before = BVPRE_GetProtocolInfo(600);
    BVPRE_ResetProtoInfoAndLookupTable();
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    // Built-in rows are constant data: a reset neither frees nor moves them.
    EXPECT_EQ(BVPRE_GetProtocolInfo(600), before);
    EXPECT_EQ(Utf8(before->shortName), "TCP");
}

// Row 1 holds 0xCC66FF: low byte 0xFF, middle byte 0x66, high byte 0xCC.
TEST(ProtocolCatalogue, ColourOfRowOneReadsAsRedGreenBlue)
{
    const uint32_t color = BVPRE_GetProtocolInfo(1)->color;
    EXPECT_EQ(color & 0xFF, 0xFFu);
    EXPECT_EQ((color >> 8) & 0xFF, 0x66u);
    EXPECT_EQ((color >> 16) & 0xFF, 0xCCu);
}

// A user-defined record as its registration makes it: everything owned.
const BVPRE_PROTOCOL_INFO* NewUserRecord(uint16_t number, const char16_t* id)
{
    // Copies a text and its terminator, Length + 1 characters, into a new[] array, so the record
    // owns every text it points to.
    auto copy = [](const char16_t* text) {
        const size_t n = bvtext::Length(text) + 1;
        char16_t* out = new char16_t[n];
        std::copy(text, text + n, out);
        return out;
    };
    // The record itself comes from new and its texts from new[]. Refused records are freed below
    // with the matching deletes, and registered ones by the reset.
    return new BVPRE_PROTOCOL_INFO{number, 0, copy(id), copy(u"Mine"), copy(u"Mine"), copy(u"Mine"),
                                   copy(u"My protocol"), 0x123456, 5};
}

// Registered records are appended after index 905 in registration order. Both 50000 and the top
// number 65535 are accepted, and both lookups find them.
TEST(ProtocolCatalogue, UserRecordsFollowTheBuiltInRowsUntilTheNextReset)
{
    CPREEngine& engine = PREEngine();
    const BVPRE_PROTOCOL_INFO* first = NewUserRecord(50000, u"BVUDP_FIRST");
    const BVPRE_PROTOCOL_INFO* second = NewUserRecord(65535, u"BVUDP_SECOND");
    ASSERT_TRUE(engine.RegisterProtocol(first));
    ASSERT_TRUE(engine.RegisterProtocol(second));
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 908);
    EXPECT_EQ(BVPRE_GetProtocolListAt(906), first);
    EXPECT_EQ(BVPRE_GetProtocolListAt(907), second);
    EXPECT_EQ(BVPRE_GetProtocolInfo(50000), first);
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"BVUDP_SECOND"), second);

    // A taken number or a taken identifier makes registration fail and the count stays 908. The
    // caller still owns refused records, so the loop frees each text with delete[] and then the
    // record with delete.
    const BVPRE_PROTOCOL_INFO* sameNumber = NewUserRecord(50000, u"BVUDP_OTHER");
    const BVPRE_PROTOCOL_INFO* sameId = NewUserRecord(50001, u"BVUDP_FIRST");
    EXPECT_FALSE(engine.RegisterProtocol(sameNumber));
    EXPECT_FALSE(engine.RegisterProtocol(sameId));
    EXPECT_FALSE(engine.RegisterProtocol(BVPRE_GetProtocolInfo(600))) << "a built-in row is registered once";
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 908);
    for (const BVPRE_PROTOCOL_INFO* refused : {sameNumber, sameId}) {
        delete[] refused->id;
        delete[] refused->name;
        delete[] refused->packetsListName;
        delete[] refused->shortName;
        delete[] refused->longName;
        delete refused;
    }

    // After the reset the count is back to 906, and neither user number nor identifier is found
    // any more.
    BVPRE_ResetProtoInfoAndLookupTable();  // frees the two records
    EXPECT_EQ(BVPRE_GetProtocolListCount(), 906);
    EXPECT_EQ(BVPRE_GetProtocolInfo(50000), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolInfo(65535), nullptr);
    EXPECT_EQ(BVPRE_GetProtocolInfoById(u"BVUDP_FIRST"), nullptr);
}

// The statistics look records up by number on another thread; a rebuild
// never makes a built-in number disappear meanwhile.
TEST(ProtocolCatalogue, NumberLookupDuringRebuildsAlwaysFindsBuiltInRows)
{
    // The reader thread keeps looking up the first, a middle and the last built-in number and
    // counts misses, while this thread resets 200 times.
    std::atomic<bool> stop{false};
    std::atomic<long> misses{0};
    std::thread reader([&]() {
        // A relaxed load is enough here because stop only ends the loop. The join below orders the
        // reader's updates to misses before the final load.
        while (!stop.load(std::memory_order_relaxed))
            for (unsigned short number : {1, 600, 9500})
                if (!BVPRE_GetProtocolInfo(number))
                    misses.fetch_add(1);
    });
    for (int i = 0; i < 200; ++i)
        BVPRE_ResetProtoInfoAndLookupTable();
    stop = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
}

}  // namespace
