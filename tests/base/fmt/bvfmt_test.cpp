// BVFMT: every address text read back to the value it was written from,
// refused texts, and the fixed forms other components compare against.
#include "bvfmt.h"

#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Converts test text from UTF-8 so that case tables can stay narrow.
std::u16string W(const char* text)
{
    return bvtext::FromUtf8(text);
}

// Turns a null result into "(null)", so a null text fails the comparison instead of crashing it.
std::string N(const char16_t* text)
{
    return text ? bvtext::ToUtf8(text) : std::string("(null)");
}

// ---- IPv4 ------------------------------------------------------------------

struct Ipv4Case {
    const char* text;
    bool valid;
    uint32_t packetOrder; // first octet in the lowest byte
};

// A refused text must give 0. Leading zeros, signs, spaces, hex, a bare integer, empty octets and
// a full-width digit are all refused.
const Ipv4Case kIpv4Cases[] = {
    {"0.0.0.0", true, 0x00000000},
    {"1.2.3.4", true, 0x04030201},
    {"127.0.0.1", true, 0x0100007f},
    {"192.168.1.200", true, 0xc801a8c0},
    {"255.255.255.255", true, 0xffffffff},
    {"10.0.0.255", true, 0xff00000a},
    {"256.1.1.1", false, 0},
    {"1.2.3.256", false, 0},
    {"1.2.3.1000", false, 0},
    {"1.2.3", false, 0},
    {"1.2.3.4.5", false, 0},
    {"1..2.3", false, 0},
    {".1.2.3", false, 0},
    {"1.2.3.", false, 0},
    {" 1.2.3.4", false, 0},
    {"1.2.3.4 ", false, 0},
    {"1.2.3.-4", false, 0},
    {"+1.2.3.4", false, 0},
    {"01.2.3.4", false, 0},
    {"1.2.3.00", false, 0},
    {"0x1.2.3.4", false, 0},
    {"1.2.3.4a", false, 0},
    {"1,2,3,4", false, 0},
    {"16909060", false, 0},
    {"１.2.3.4", false, 0}, // full-width digit
    {"", false, 0},
};

// ok starts at -1 to prove it is always written; a null ok pointer must give the same value, and
// every accepted text must be written back exactly as read.
TEST(BvfmtIpv4, ParseAndRoundTrip)
{
    for (const Ipv4Case& c : kIpv4Cases) {
        SCOPED_TRACE(c.text);
        std::u16string text = W(c.text);
        int ok = -1;
        EXPECT_EQ(BVFMT_GetIpAddress(text.c_str(), &ok), c.packetOrder);
        EXPECT_EQ(ok, c.valid ? 1 : 0);
        EXPECT_EQ(BVFMT_GetIpAddress(text.c_str(), nullptr), c.packetOrder);
        EXPECT_EQ(BVFMT_IsValidIpAddress(text.c_str()) != 0, c.valid);
        if (c.valid) {
            CBVDataFormat fmt;
            EXPECT_EQ(N(fmt.FormatIpAddress(c.packetOrder)), c.text);
        }
    }
}

// A null text counts as refused by every IPv4 function, including the mask check.
TEST(BvfmtIpv4, NullTextIsRefused)
{
    int ok = -1;
    EXPECT_EQ(BVFMT_GetIpAddress(nullptr, &ok), 0u);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(BVFMT_IsValidIpAddress(nullptr), 0);
    EXPECT_EQ(BVFMT_IsValidIpMask(nullptr), 0);
}

// Three digits in each of four octets plus three dots make 15; 0xc8c8c8c8 is 200.200.200.200.
TEST(BvfmtIpv4, LongestTextFitsFifteenCharacters)
{
    CBVDataFormat fmt;
    EXPECT_EQ(bvtext::Length(fmt.FormatIpAddress(0xffffffff)), 15u);
    EXPECT_EQ(bvtext::Length(fmt.FormatIpAddress(0xc8c8c8c8)), 15u);
}

struct MaskCase {
    const char* text;
    bool valid;
};

const MaskCase kMaskCases[] = {
    {"0.0.0.0", true},         {"255.255.255.255", true}, {"255.255.255.0", true},
    {"255.255.254.0", true},   {"128.0.0.0", true},       {"255.255.255.254", true},
    {"255.0.255.0", false},    {"0.255.255.255", false},  {"255.255.255.1", false},
    {"254.255.255.0", false},  {"255.255.255.256", false}, {"255.255.255", false},
    {"", false},
};

TEST(BvfmtIpv4, Masks)
{
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BVFMT_IsValidIpMask(W(c.text).c_str()) != 0, c.valid);
    }
}

struct BitsCase {
    unsigned bits;
    uint32_t packetOrder;
};

// Example: 9 bits fill the first octet with 0xff and set the top bit of the second, 0x80, giving
// 0x000080ff; any count above 32 gives 0.
const BitsCase kBitsCases[] = {
    {0, 0},           {1, 0x00000080},  {8, 0x000000ff},  {9, 0x000080ff},   {16, 0x0000ffff},
    {24, 0x00ffffff}, {25, 0x80ffffff}, {31, 0xfeffffff}, {32, 0xffffffff},  {33, 0},
    {64, 0},          {128, 0},         {255, 0},
};

TEST(BvfmtIpv4, BitsToMask)
{
    for (const BitsCase& c : kBitsCases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(BVFMT_BitsToMask(uint8_t(c.bits)), c.packetOrder);
    }
}

// Each prefix length from 1 to 32 must set exactly that many bits, and its dotted text must pass
// the mask check.
TEST(BvfmtIpv4, EveryPrefixLengthGivesAValidMaskOfThatLength)
{
    for (unsigned bits = 1; bits <= 32; ++bits) {
        SCOPED_TRACE(bits);
        uint32_t mask = BVFMT_BitsToMask(uint8_t(bits));
        EXPECT_EQ(unsigned(__builtin_popcount(mask)), bits);
        CBVDataFormat fmt;
        EXPECT_NE(BVFMT_IsValidIpMask(fmt.FormatIpAddress(mask)), 0);
    }
}

// ---- IPv6 ------------------------------------------------------------------

struct Ipv6Case {
    const char* text;
    const char* written; // nullptr: refused
};

// The written form drops leading zeros, uses lower case, compresses only the longest run of two or
// more zero groups (the first of equal runs), and keeps a dotted tail only for the ::ffff: prefix.
const Ipv6Case kIpv6Cases[] = {
    {"::", "::"},
    {"::1", "::1"},
    {"1::", "1::"},
    {"0:0:0:0:0:0:0:0", "::"},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
    {"2001:DB8::1", "2001:db8::1"},
    {"fe80::1:2:3:4", "fe80::1:2:3:4"},
    {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},       // a single zero group stays
    {"1:0:0:4:0:0:0:8", "1:0:0:4::8"},            // the longest run
    {"1:0:0:4:5:0:0:8", "1::4:5:0:0:8"},          // the first of equal runs
    {"fd00::ffff", "fd00::ffff"},
    {"fd00:0:0:1::1", "fd00:0:0:1::1"},
    {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},     // IPv4-mapped keeps its dotted tail
    {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
    {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"", nullptr},
    {":", nullptr},
    {":::", nullptr},
    {"1::2::3", nullptr},
    {"1:2:3:4:5:6:7", nullptr},
    {"1:2:3:4:5:6:7:8:9", nullptr},
    {"12345::1", nullptr},
    {"g::1", nullptr},
    {" ::1", nullptr},
    {"::1 ", nullptr},
    {"::1%eth0", nullptr},
    {"1.2.3.4", nullptr},
    {"::ffff:256.0.0.1", nullptr},
    {"::ffff:1.2.3", nullptr},
    {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
    {"0000:0000:0000:0000:0000:0000:0000:0000:0000", nullptr},
};

TEST(BvfmtIpv6, ParseAndRoundTrip)
{
    for (const Ipv6Case& c : kIpv6Cases) {
        SCOPED_TRACE(c.text);
        uint8_t bytes[16];
        // Pre-filling with 0xaa proves that a refused text leaves all sixteen bytes zeroed.
        std::memset(bytes, 0xaa, sizeof bytes);
        int result = BVFMT_GetIPv6Address(W(c.text).c_str(), bytes);
        EXPECT_EQ(result, c.written ? 1 : 0);
        if (!c.written) {
            const uint8_t zeros[16] = {};
            EXPECT_EQ(std::memcmp(bytes, zeros, 16), 0) << "a refused text leaves zeros";
            continue;
        }
        CBVDataFormat fmt;
        // The written text must parse back to the same bytes, so formatting and parsing agree.
        const char16_t* written = fmt.FormatIPv6Address(bytes, BVFMT_IPV6_COMPRESSED);
        EXPECT_EQ(N(written), c.written);
        uint8_t again[16];
        EXPECT_EQ(BVFMT_GetIPv6Address(written, again), 1);
        EXPECT_EQ(std::memcmp(bytes, again, 16), 0);
    }
}

TEST(BvfmtIpv6, BytesInNetworkOrder)
{
    uint8_t bytes[16];
    ASSERT_EQ(BVFMT_GetIPv6Address(u"2001:db8::102:304", bytes), 1);
    const uint8_t expected[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

// A null text still zeros the output; a null byte pointer is refused, and formatting null gives an
// empty text, not null.
TEST(BvfmtIpv6, NullArgumentsAreRefused)
{
    uint8_t bytes[16];
    std::memset(bytes, 0xaa, sizeof bytes);
    EXPECT_EQ(BVFMT_GetIPv6Address(nullptr, bytes), 0);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(BVFMT_GetIPv6Address(u"::1", nullptr), 0);
    CBVDataFormat fmt;
    EXPECT_EQ(N(fmt.FormatIPv6Address(nullptr, BVFMT_IPV6_COMPRESSED)), "");
}

TEST(BvfmtIpv6, LongestTextIsReadBack)
{
    // Every group four digits and no zero run: 39 characters.
    const uint8_t bytes[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                               0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    CBVDataFormat fmt;
    const char16_t* text = fmt.FormatIPv6Address(bytes, BVFMT_IPV6_COMPRESSED);
    EXPECT_EQ(N(text), "1234:5678:9abc:def0:1234:5678:9abc:def0");
    uint8_t again[16];
    EXPECT_EQ(BVFMT_GetIPv6Address(text, again), 1);
    EXPECT_EQ(std::memcmp(bytes, again, 16), 0);
}

// ---- MAC -------------------------------------------------------------------

struct MacCase {
    const char* text;
    char16_t separator;
    uint64_t value; // first octet in the lowest byte; 0 when refused
};

// The first octet lands in the lowest byte, and the separator must match the given one;
// single-digit groups are accepted, a hex digit as separator is not.
const MacCase kMacCases[] = {
    {"00:1A:2B:3C:4D:5E", u':', 0x5e4d3c2b1a00},
    {"00:1a:2b:3c:4d:5e", u':', 0x5e4d3c2b1a00},
    {"FF:FF:FF:FF:FF:FF", u':', 0xffffffffffff},
    {"0:1:2:3:4:5", u':', 0x050403020100},
    {"00-1A-2B-3C-4D-5E", u'-', 0x5e4d3c2b1a00},
    {"00-1A-2B-3C-4D-5E", u':', 0},
    {"00:1A:2B:3C:4D", u':', 0},
    {"00:1A:2B:3C:4D:5E:6F", u':', 0},
    {"00:1A:2B:3C:4D:5E:", u':', 0},
    {"00:1A:2B:3C:4D:", u':', 0},
    {"00:1A:2B:3C::5E", u':', 0},
    {"000:1A:2B:3C:4D:5E", u':', 0},
    {"00:1A:2B:3C:4D:5G", u':', 0},
    {" 00:1A:2B:3C:4D:5E", u':', 0},
    {"00:1A:2B:3C:4D:5E ", u':', 0},
    {"001A2B3C4D5E", u':', 0},
    {"001A2B3C4D5E", u'\0', 0},
    {"0A1A2A3A4A5", u'A', 0}, // a hex digit cannot separate
    {"", u':', 0},
};

TEST(BvfmtMac, ParseAndRoundTrip)
{
    for (const MacCase& c : kMacCases) {
        SCOPED_TRACE(c.text);
        uint64_t value = BVFMT_GetMacAddress(W(c.text).c_str(), c.separator);
        EXPECT_EQ(value, c.value);
        // Only accepted texts are formatted again, with ':' as separator, and read back.
        if (value) {
            CBVDataFormat fmt;
            const char16_t* written = fmt.FormatMacAddress(value);
            EXPECT_EQ(BVFMT_GetMacAddress(written, u':'), value);
        }
    }
    EXPECT_EQ(BVFMT_GetMacAddress(nullptr, u':'), 0u);
}

// Each Reset discards the previous text before the next call.
TEST(BvfmtMac, UpperCaseColonForm)
{
    const uint8_t bytes[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    CBVDataFormat fmt;
    EXPECT_EQ(N(fmt.FormatMacAddress(bytes, 6)), "00:1A:2B:3C:4D:5E");
    fmt.Reset();
    EXPECT_EQ(N(fmt.FormatMacAddress(uint64_t(0x5e4d3c2b1a00))), "00:1A:2B:3C:4D:5E");
    fmt.Reset();
    // Bits above the six octets are not part of the address.
    EXPECT_EQ(N(fmt.FormatMacAddress(uint64_t(0xffff000000000001))), "01:00:00:00:00:00");
    fmt.Reset();
    // Null bytes, a zero count and a negative count all give an empty text.
    EXPECT_EQ(N(fmt.FormatMacAddress(nullptr, 6)), "");
    EXPECT_EQ(N(fmt.FormatMacAddress(bytes, 0)), "");
    EXPECT_EQ(N(fmt.FormatMacAddress(bytes, -1)), "");
}

// ---- Numbers -----------------------------------------------------------------

TEST(BvfmtNumber, Styles)
{
    struct Case {
        uint64_t value;
        int style;
        const char* text;
    };
    // Style 0 groups digits in threes with commas; the last case shows any other style is plain.
    const Case cases[] = {
        {0, BVFMT_NUMBER_PLAIN, "0"},
        {1234567, BVFMT_NUMBER_PLAIN, "1234567"},
        {18446744073709551615u, BVFMT_NUMBER_PLAIN, "18446744073709551615"},
        {0, BVFMT_NUMBER_GROUPED, "0"},
        {999, BVFMT_NUMBER_GROUPED, "999"},
        {1000, BVFMT_NUMBER_GROUPED, "1,000"},
        {1234567, BVFMT_NUMBER_GROUPED, "1,234,567"},
        {18446744073709551615u, BVFMT_NUMBER_GROUPED, "18,446,744,073,709,551,615"},
        {1234, 7, "1234"}, // every style but 0 is plain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBVDataFormat fmt;
        EXPECT_EQ(N(fmt.FormatNumber(c.value, c.style)), c.text);
    }
}

// Signed inputs keep their sign, and the lowest 32-bit value is written in full in both styles.
TEST(BvfmtNumber, SmallerTypes)
{
    CBVDataFormat fmt;
    EXPECT_EQ(N(fmt.FormatNumber(uint16_t(65535), 1)), "65535");
    EXPECT_EQ(N(fmt.FormatNumber(uint16_t(65535), 0)), "65,535");
    EXPECT_EQ(N(fmt.FormatNumber(64, 1)), "64");
    EXPECT_EQ(N(fmt.FormatNumber(-1, 1)), "-1");
    EXPECT_EQ(N(fmt.FormatNumber(-1234567, 0)), "-1,234,567");
    EXPECT_EQ(N(fmt.FormatNumber(-2147483647 - 1, 1)), "-2147483648");
    EXPECT_EQ(N(fmt.FormatNumber(-2147483647 - 1, 0)), "-2,147,483,648");
    EXPECT_EQ(N(fmt.FormatNumber(2147483647, 1)), "2147483647");
}

// ---- Times -------------------------------------------------------------------

class BvfmtTime : public ::testing::Test {
protected:
    // Saves TZ, or that it was unset, so TearDown can restore it and later tests see the original
    // zone.
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_oldTz = tz;
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the restored TZ take effect for later time conversions.
        tzset();
    }
    static void UseZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(BvfmtTime, DateTimeInLocalTime)
{
    struct Case {
        const char* zone; // POSIX zone rules, no zone database needed
        int64_t microseconds;
        const char* text;
    };
    // In POSIX rules a negative offset lies east, so "CST-8" is UTC+8 and time 0 reads 08:00.
    // Negative times round down, so -1 µs falls in 1969. 1782907200 s is 12:00 UTC on 1 July,
    // which reads 08:00 under daylight time.
    const Case cases[] = {
        {"UTC0", 0, "1970-01-01 00:00:00.000000"},
        {"UTC0", 1797098673123456, "2026-12-12 18:04:33.123456"},
        {"UTC0", -1, "1969-12-31 23:59:59.999999"},
        {"UTC0", -1000000, "1969-12-31 23:59:59.000000"},
        {"UTC0", 2147483648000000, "2038-01-19 03:14:08.000000"},
        {"CST-8", 0, "1970-01-01 08:00:00.000000"},
        {"CST-8", 1797098673123456, "2026-12-13 02:04:33.123456"},
        {"EST5EDT,M3.2.0,M11.1.0", 1797098673123456, "2026-12-12 13:04:33.123456"},
        {"EST5EDT,M3.2.0,M11.1.0", 1782907200000000, "2026-07-01 08:00:00.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        UseZone(c.zone);
        CBVDataFormat fmt;
        EXPECT_EQ(N(fmt.FormatHiResDateTime(c.microseconds, BVFMT_DATE_LOCAL)), c.text);
    }
}

// At the extremes the test asks only for some non-empty text, not a particular date.
TEST_F(BvfmtTime, ExtremeTimestampsGiveAText)
{
    UseZone("UTC0");
    CBVDataFormat fmt;
    for (int64_t t : {INT64_MIN, INT64_MAX}) {
        const char16_t* text = fmt.FormatHiResDateTime(t, BVFMT_DATE_LOCAL);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(bvtext::Length(text), 0u);
    }
}

TEST(BvfmtHiResTime, SecondsWithMicroseconds)
{
    struct Case {
        int64_t microseconds;
        const char* text;
    };
    // Six decimals always follow the seconds, and INT64_MIN keeps its sign and its last digit.
    const Case cases[] = {
        {0, "0.000000"},
        {1, "0.000001"},
        {1234567, "1.234567"},
        {-1, "-0.000001"},
        {-1234567, "-1.234567"},
        {INT64_MAX, "9223372036854.775807"},
        {INT64_MIN, "-9223372036854.775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBVDataFormat fmt;
        EXPECT_EQ(N(fmt.FormatHiResTime(c.microseconds)), c.text);
    }
}

// ---- The object ----------------------------------------------------------------

TEST(BvfmtObject, TextLivesUntilTheNextCallOrReset)
{
    CBVDataFormat fmt;
    const char16_t* first = fmt.FormatIpAddress(0x04030201);
    EXPECT_EQ(N(first), "1.2.3.4");
    // The copy is kept because the returned text is only relied on until the next call on the same
    // object.
    std::u16string copy = first;
    const char16_t* second = fmt.FormatNumber(uint64_t(42), 1);
    EXPECT_EQ(N(second), "42");
    EXPECT_EQ(bvtext::ToUtf8(copy), "1.2.3.4");
    fmt.Reset();
    EXPECT_EQ(N(fmt.FormatMacAddress(uint64_t(0))), "00:00:00:00:00:00");
}

} // namespace
