// The range database: lookups through every location layout, a database of
// hundreds of thousands of ranges, and damaged files that must be refused
// or answered "not found" without a read outside the file.
#include "BVIPLRange.h"
#include "bvipl.h"
#include "bvtext.h"
#include "ipl_fixture.h"
#include "torva_scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using iplfixture::Layout;
using iplfixture::Range;

namespace {

// Exposes the protected query members. Load converts a UTF-8 path and returns LoadFile's answer: 1
// when the file is taken, 0 when it is refused.
class RangeLib : public CBVIPLLib {
public:
    using CBVIPLLib::GetIPInfo;
    using CBVIPLLib::IsIPAddress;
    using CBVIPLLib::LoadFile;
    using CBVIPLLib::QueryIPChinaInfo;
    int Load(const std::string& path) { return LoadFile(bvtext::FromUtf8(path).c_str()); }
};

std::string Gbk(const char* utf8)
{
    std::string out;
    bvtext::ToEncoding("GBK", bvtext::FromUtf8(utf8), out);
    return out;
}

uint32_t Number(const char* dotted)
{
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// Packet order: first octet in the lowest byte.
uint32_t Packet(const char* dotted)
{
    return __builtin_bswap32(Number(dotted));
}

std::vector<Range> SmallRanges()
{
    return {
        {Number("1.0.0.0"), Number("1.0.0.255"), Gbk("澳大利亚"), Gbk("电信"), Layout::Direct},
        {Number("1.0.1.0"), Number("1.0.3.255"), Gbk("福建省"), Gbk("电信"), Layout::CountryRef, true},
        {Number("1.0.4.0"), Number("1.0.7.255"), "Japan", "Tokyo", Layout::Block},
        {Number("1.0.8.0"), Number("1.0.15.255"), Gbk("广东省"), Gbk("广州市"), Layout::BlockRef, true},
        {Number("1.0.16.0"), Number("1.0.31.255"), "IANA", "reserved", Layout::Direct},
        {Number("1.0.32.0"), Number("1.0.63.255"), Gbk("未知地区"), "x", Layout::CountryRef},
        {Number("1.0.64.0"), Number("1.0.127.255"), "", "lonely area", Layout::Direct},
        {Number("1.0.128.0"), Number("1.0.255.255"), "CountryBVIPLDAT tail", "AreaBVIPLDAT", Layout::Direct},
        {Number("1.1.0.0"), Number("1.1.0.255"), std::string(300, 'C'), "after long", Layout::Direct},
        {Number("1.1.1.0"), Number("1.1.1.255"), "Cutoff", std::string(300, 'A'), Layout::Block, true},
        {Number("1.2.0.0"), Number("1.2.0.255"), "Last", "Range", Layout::Block},
    };
}

// In the mode strings, the cases pair Direct with "D + D", CountryRef with "2 + D", Block with "1
// + D" and BlockRef with "1 + 2".
struct LookupCase {
    const char* name;
    const char* address;
    const char* text;  // UTF-8
    const char* mode;  // "" when not found
};

const LookupCase kLookups[] = {
    {"StartOfFirstRange", "1.0.0.0", "澳大利亚 电信", "D + D"},
    {"InsideFirstRange", "1.0.0.200", "澳大利亚 电信", "D + D"},
    {"BelowFirstStartIsNotFound", "0.255.255.255", "", ""},
    {"CountryByOffsetAreaByOffset", "1.0.2.9", "福建省 电信", "2 + D"},
    {"BlockDirect", "1.0.7.255", "Japan Tokyo", "1 + D"},
    {"BlockWithCountryByOffset", "1.0.8.1", "广东省 广州市", "1 + 2"},
    {"IanaGivesNothing", "1.0.16.5", "", "D + D"},
    {"NoPlaceNameGivesNothing", "1.0.40.5", "", "2 + D"},
    {"EmptyCountryStartsWithBlank", "1.0.100.1", " lonely area", "D + D"},
    {"PublisherMarkerCutsBothTexts", "1.0.200.1", "Country Area", "D + D"},
    // The end address is not compared: the last range takes everything after.
    {"AfterLastRangeTakesLast", "200.1.2.3", "Last Range", "1 + D"},
};

// The database is built once for the whole suite and shared by every parameter. The members are
// static because SetUpTestSuite is.
class RangeLookupTest : public ::testing::TestWithParam<LookupCase> {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new torvatest::TempDir;
        s_path = s_dir->Write("BVIPL.dat", iplfixture::RangeDbWriter().Build(SmallRanges()));
    }
    static void TearDownTestSuite() { delete s_dir; }
    static torvatest::TempDir* s_dir;
    static std::string s_path;
};
torvatest::TempDir* RangeLookupTest::s_dir = nullptr;
std::string RangeLookupTest::s_path;

// The same address is asked three ways: by packet-order number, through GetIPInfo with text (0
// found, 1 not found) and as UTF-16 text with 16 as the length argument.
TEST_P(RangeLookupTest, TextAndModeOfAddress)
{
    const LookupCase& c = GetParam();
    RangeLib lib;
    ASSERT_EQ(lib.Load(s_path), 1);
    EXPECT_EQ(bvtext::ToUtf8(lib.QueryIPChinaInfo(Packet(c.address))), c.text);

    // Zero-initialised so every text field starts empty and terminated before strcpy fills ipText.
    _BVIPL_IP_INFO info{};
    std::strcpy(info.ipText, c.address);
    const long result = lib.GetIPInfo(&info);
    EXPECT_EQ(result, *c.mode ? 0 : 1);
    if (result == 0) {
        EXPECT_STREQ(info.mode, c.mode);
    }
    // The text form of the query gives the same answer.
    EXPECT_EQ(bvtext::ToUtf8(lib.QueryIPChinaInfo(bvtext::FromUtf8(c.address).c_str(), 16)), c.text);
}

// The case names become test names, so each must be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Ranges, RangeLookupTest, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeLookup, BoundsAndLongTextsOfTheRecord)
{
    torvatest::TempDir dir;
    RangeLib lib;
    ASSERT_EQ(lib.Load(dir.Write("BVIPL.dat", iplfixture::RangeDbWriter().Build(SmallRanges()))), 1);
    _BVIPL_IP_INFO info{};
    std::strcpy(info.ipText, "1.0.9.9");
    ASSERT_EQ(lib.GetIPInfo(&info), 0);
    EXPECT_STREQ(info.beginIp, "1.0.8.0");
    EXPECT_STREQ(info.endIp, "1.0.15.255");

    // A text longer than 255 bytes is kept to 255; the area after it is found.
    std::strcpy(info.ipText, "1.1.0.7");
    ASSERT_EQ(lib.GetIPInfo(&info), 0);
    // The 300-byte country comes back as 255 bytes, and the area after it is still located
    // correctly.
    EXPECT_EQ(std::strlen(info.country), 255u);
    EXPECT_STREQ(info.area, "after long");
    std::strcpy(info.ipText, "1.1.1.7");
    ASSERT_EQ(lib.GetIPInfo(&info), 0);
    EXPECT_EQ(std::strlen(info.area), 255u);
}

// GetIPInfo returns 3 with no range data loaded or a null record, 2 for text that is not an
// address, and the numeric query gives an empty text when nothing is loaded.
TEST(RangeLookup, ResultCodesOfTheTextForm)
{
    RangeLib empty;
    _BVIPL_IP_INFO info{};
    std::strcpy(info.ipText, "1.2.3.4");
    EXPECT_EQ(empty.GetIPInfo(&info), 3);  // no range data
    EXPECT_EQ(empty.GetIPInfo(nullptr), 3);
    EXPECT_EQ(bvtext::ToUtf8(empty.QueryIPChinaInfo(Packet("1.0.0.1"))), "");

    torvatest::TempDir dir;
    RangeLib lib;
    ASSERT_EQ(lib.Load(dir.Write("BVIPL.dat", iplfixture::RangeDbWriter().Build(SmallRanges()))), 1);
    std::strcpy(info.ipText, "1.2.3");
    EXPECT_EQ(lib.GetIPInfo(&info), 2);
}

struct AddressTextCase {
    const char* text;
    int valid;
};

// Leading zeros are accepted ("001"). Each part must be at most 255 and at most three digits, with
// exactly four parts and nothing else, not even a trailing blank.
const AddressTextCase kAddressTexts[] = {
    {"1.2.3.4", 1},         {"255.255.255.255", 1}, {"0.0.0.0", 1},         {"192.168.001.010", 1},
    {"1.2.3", 0},           {"1.2.3.4.5", 0},       {"1.2.3.1000", 0},      {"1.2.3.256", 0},
    {"1.2.3.", 0},          {".1.2.3", 0},          {"1..2.3", 0},          {"1.2.3.4 ", 0},
    {"a.b.c.d", 0},         {"1.2.3.4444", 0},      {"100.100.100.1000", 0}, {"", 0},
};

TEST(RangeLookup, IsIPAddressAcceptsDottedQuadsOnly)
{
    RangeLib lib;
    for (const AddressTextCase& c : kAddressTexts)
        EXPECT_EQ(lib.IsIPAddress(c.text), c.valid) << c.text;
    EXPECT_EQ(lib.IsIPAddress(nullptr), 0);
}

// Hundreds of thousands of contiguous ranges: every range is found by its
// start, its end and a point inside, and the layouts alternate.
TEST(RangeLookup, LargeDatabase)
{
    // The last range ends at 299999 * 14000 + 13999 = 4199999999, below 4294967296.
    constexpr uint32_t kRanges = 300000;
    constexpr uint32_t kStep = 14000;  // kRanges * kStep stays below 2^32
    std::vector<Range> ranges;
    ranges.reserve(kRanges);
    const Layout layouts[] = {Layout::Direct, Layout::CountryRef, Layout::Block, Layout::BlockRef};
    // Layouts repeat every 4 ranges and country texts every 250, so many records share a country
    // text; the last field is true for every third range.
    for (uint32_t i = 0; i < kRanges; ++i)
        ranges.push_back({i * kStep, i * kStep + kStep - 1, "C" + std::to_string(i % 250),
                          "A" + std::to_string(i), layouts[i % 4], i % 3 == 0});
    torvatest::TempDir dir;
    RangeLib lib;
    ASSERT_EQ(lib.Load(dir.Write("BVIPL.dat", iplfixture::RangeDbWriter().Build(ranges))), 1);
    // Probes the first ranges, the middle around 150000 and the last two, each at its start,
    // midpoint and end.
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 149999u, 150000u, 150001u, 299998u, 299999u}) {
        const std::string expected = "C" + std::to_string(i % 250) + " A" + std::to_string(i);
        for (uint32_t number : {i * kStep, i * kStep + kStep / 2, i * kStep + kStep - 1})
            EXPECT_EQ(bvtext::ToUtf8(lib.QueryIPChinaInfo(__builtin_bswap32(number))), expected) << i;
    }
}

// A copy of the bytes that ends right before an unmapped page, so that any
// read past the data faults.
class GuardedBytes {
public:
    // Rounds the size up to whole pages and adds one guard page. For 5000 bytes with 4096-byte
    // pages, that gives 3 pages, 12288 bytes. The data starts at 12288 - 4096 - 5000 = 3192, so
    // its last byte sits at 8191, just before the guard at 8192. Empty input leaves data pointing
    // at the guard with size 0.
    explicit GuardedBytes(const std::vector<uint8_t>& bytes)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_length = ((bytes.size() + page - 1) / page + 1) * page;
        m_map = static_cast<uint8_t*>(mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_map + m_length - page, page, PROT_NONE);
        m_data = m_map + m_length - page - bytes.size();
        if (!bytes.empty())
            std::memcpy(m_data, bytes.data(), bytes.size());
        m_size = bytes.size();
    }
    ~GuardedBytes() { munmap(m_map, m_length); }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t* m_map = nullptr;
    size_t m_length = 0;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Writes little-endian over bytes already present; the index must leave room for four bytes.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// Three little-endian bytes, the width of the record offsets that the damages below rewrite.
void PutU24(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 3; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint32_t GetU24(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16;
}

// headerValid is expected both from RangeHeaderValid and, as 1 or 0, from loading the file.
struct DamageCase {
    const char* name;
    bool headerValid;  // whether the file is still taken
    void (*damage)(std::vector<uint8_t>& bytes);
};

// One range of each layout; the damage is done to the built bytes.
std::vector<uint8_t> DamageBase(Layout layout)
{
    return iplfixture::RangeDbWriter().Build({{0, 0xFFFFFFFF, "Country", "Area", layout, true}});
}

// The damages read bytes 0..3 as the offset of the first index entry and 4..7 as the last one.
// Each entry has 7 bytes, with a 24-bit record offset at entry + 4; hence the shifts by 7 and by
// 3. At record + 4, they write a layout byte (2 or 1) followed by a 24-bit offset.
const DamageCase kDamages[] = {
    {"Empty", false, [](std::vector<uint8_t>& b) { b.clear(); }},
    {"ShorterThanHeader", false, [](std::vector<uint8_t>& b) { b.resize(7); }},
    {"CutInsideIndex", false, [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
    {"LastBeforeFirst", false, [](std::vector<uint8_t>& b) { PutU32(b, 4, GetU32(b, 0) - 7); }},
    {"FirstInsideHeader", false, [](std::vector<uint8_t>& b) { PutU32(b, 0, 2); }},
    {"IndexNotWholeEntries", false, [](std::vector<uint8_t>& b) { PutU32(b, 4, GetU32(b, 4) + 3); }},
    {"IndexPastEnd", false, [](std::vector<uint8_t>& b) { PutU32(b, 0, 0xFFFFFFF0u); PutU32(b, 4, 0xFFFFFFF0u); }},
    {"RecordPastEnd", true, [](std::vector<uint8_t>& b) { PutU24(b, GetU32(b, 0) + 4, 0xFFFFFF); }},
    {"RecordAtLastByte", true, [](std::vector<uint8_t>& b) { PutU24(b, GetU32(b, 0) + 4, uint32_t(b.size() - 1)); }},
    {"CountryOffsetPastEnd", true,
     [](std::vector<uint8_t>& b) {
         // Turns the record into a country-by-offset form whose offset points beyond the file.
         const uint32_t record = GetU24(b, GetU32(b, 0) + 4);
         b[record + 4] = 2;
         PutU24(b, record + 5, 0xFFFFF0);
     }},
    {"BlockOffsetPastEnd", true,
     [](std::vector<uint8_t>& b) {
         // Points a block reference at exactly the file size, one byte past the last.
         const uint32_t record = GetU24(b, GetU32(b, 0) + 4);
         b[record + 4] = 1;
         PutU24(b, record + 5, uint32_t(b.size()));
     }},
    {"TextRunsToEndOfFile", true,
     [](std::vector<uint8_t>& b) {
         const uint32_t record = GetU24(b, GetU32(b, 0) + 4);
         b[record + 4] = 2;
         PutU24(b, record + 5, uint32_t(b.size() - 1));
         // A non-zero last byte means the text at the final byte has no terminator inside the
         // file.
         b.back() = 'Z';
     }},
};

// Indexes by the Layout value, so the names assume Direct, CountryRef, Block and BlockRef are the
// values 0 to 3.
std::string DamageName(const ::testing::TestParamInfo<std::tuple<DamageCase, Layout>>& info)
{
    static const char* const layouts[] = {"Direct", "CountryRef", "Block", "BlockRef"};
    return std::string(std::get<0>(info.param).name) + "_" + layouts[int(std::get<1>(info.param))];
}

class RangeDamageTest : public ::testing::TestWithParam<std::tuple<DamageCase, Layout>> {};

// The results of the lookups are ignored. Only the header verdict is checked, and the guard page
// turns any read past the data into a fault. The file is then loaded and queried to take the
// library's own path over the same bytes.
TEST_P(RangeDamageTest, RefusedOrNotFoundWithoutReadingOutside)
{
    const DamageCase& c = std::get<0>(GetParam());
    std::vector<uint8_t> bytes = DamageBase(std::get<1>(GetParam()));
    c.damage(bytes);

    const GuardedBytes guarded(bytes);
    EXPECT_EQ(bvipl::RangeHeaderValid(guarded.data(), guarded.size()), c.headerValid);
    bvipl::RangeHit hit;
    for (uint32_t number : {0u, 0x01020304u, 0xFFFFFFFFu})
        bvipl::RangeLookup(guarded.data(), guarded.size(), number, hit);

    torvatest::TempDir dir;
    RangeLib lib;
    EXPECT_EQ(lib.Load(dir.Write("BVIPL.dat", bytes)), c.headerValid ? 1 : 0);
    lib.QueryIPChinaInfo(Packet("1.2.3.4"));
}

// Every damage is applied to every layout: 12 by 4, giving 48 tests.
INSTANTIATE_TEST_SUITE_P(
    Damaged, RangeDamageTest,
    ::testing::Combine(::testing::ValuesIn(kDamages),
                       ::testing::Values(Layout::Direct, Layout::CountryRef, Layout::Block, Layout::BlockRef)),
    DamageName);

// A missing path is refused, and nothing is left for LoadChinaFile.
TEST(RangeLookup, MissingFileIsRefusedAndKeepsNothing)
{
    RangeLib lib;
    EXPECT_EQ(lib.Load("/nonexistent/BVIPL.dat"), 0);
    EXPECT_EQ(lib.LoadChinaFile(), 0);  // no path chosen
}

} // namespace
