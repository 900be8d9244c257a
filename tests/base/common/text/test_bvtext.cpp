/*
 * Unit tests for the bvtext helpers: null-tolerant length and comparison, ASCII-only case folding,
 * UTF-8 conversion that replaces malformed input, narrow and named-encoding conversion, and a
 * printf-style formatter producing UTF-16. Each test calls the free functions directly and
 * compares the results with literal expected values.
 */
#include "bvtext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace bvtext;

TEST(BvText, LengthAndCompareTreatNullAsEmptyOrLowest)
{
    EXPECT_EQ(Length(nullptr), 0u);
    EXPECT_EQ(Length(u"abc"), 3u);
    EXPECT_EQ(Compare(nullptr, nullptr), 0);
    // A null pointer sorts before the empty string, so null and empty stay distinct even though
    // both have length zero.
    EXPECT_LT(Compare(nullptr, u""), 0);
    EXPECT_GT(Compare(u"", nullptr), 0);
    EXPECT_LT(Compare(u"abc", u"abd"), 0);
    EXPECT_LT(Compare(u"ab", u"abc"), 0);
    EXPECT_EQ(CompareN(u"abcX", u"abcY", 3), 0);
}

TEST(BvText, NoCaseFoldsAsciiLettersOnly)
{
    EXPECT_EQ(CompareNoCase(u"Filter", u"fILTER"), 0);
    EXPECT_NE(CompareNoCase(u"\u00C4", u"\u00E4"), 0); // not ASCII: kept apart
    EXPECT_NE(CompareNoCase(u"[", u"{"), 0);           // 0x5B vs 0x7B are not letters
    EXPECT_EQ(CompareNoCaseN(u"GETx", u"getY", 3), 0);
}

TEST(BvText, Utf8RoundTripsEveryPlane)
{
    // The sample needs one-, two-, three- and four-byte UTF-8 sequences, and the last character is
    // a surrogate pair in UTF-16.
    const std::u16string text = u"a\u00E9\u4E2D\U0001F600z";
    const std::string utf8 = ToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    EXPECT_EQ(FromUtf8(utf8), text);
}

TEST(BvText, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case {
        std::string bytes;
        bool valid;
        std::u16string decoded;
    } cases[] = {
        {"abc", true, u"abc"},
        {"\xC3\xA9", true, u"\u00E9"},
        {"\xC0\xAF", false, u"\uFFFD"},             // overlong '/'
        {"\xED\xA0\x80", false, u"\uFFFD"},         // surrogate half
        {"\xE4\xB8", false, u"\uFFFD"},             // cut short
        {"\xFF" "a", false, u"\uFFFD" u"a"},
        {"\xF4\x90\x80\x80", false, u"\uFFFD"},     // above U+10FFFF
    };
    // Validation and decoding are checked on the same bytes, so each rejected sequence must also
    // decode to exactly one replacement unit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(FromUtf8(c.bytes), c.decoded);
    }
}

TEST(BvText, LoneSurrogateBecomesReplacementInUtf8)
{
    // An unpaired high surrogate between two letters is replaced, and the neighbouring letters are
    // kept.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(ToUtf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(BvText, AnsiCodePageIsGb18030)
{
    EXPECT_EQ(ToAnsi(u"\u4E2D\u6587"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(FromAnsi("\xD6\xD0\xCE\xC4"), u"\u4E2D\u6587");
    std::u16string out;
    EXPECT_FALSE(FromEncoding("NO-SUCH-ENCODING", "x", out));
    // The explicit length keeps the leading zero byte, which the char* constructor would take as
    // the end of the string.
    EXPECT_TRUE(FromEncoding("UTF-16BE", std::string("\x00\x41\x4E\x2D", 4), out));
    EXPECT_EQ(out, u"A\u4E2D");
}

TEST(BvText, FormatFollowsWidePrintf)
{
    const uint64_t big = 18446744073709551615ull;
    EXPECT_EQ(Format(u"%s|%hs|%S", u"\u4E2D", "utf8", "narrow"), u"\u4E2D|utf8|narrow");
    EXPECT_EQ(Format(u"%I64u %I64d", big, int64_t{-5}), u"18446744073709551615 -5");
    EXPECT_EQ(Format(u"%d %u %x %X %05d", -1, 7u, 255u, 255u, 42), u"-1 7 ff FF 00042");
    EXPECT_EQ(Format(u"[%-4s][%4s][%.2s]", u"ab", u"ab", u"abc"), u"[ab  ][  ab][ab]");
    EXPECT_EQ(Format(u"%f %.1f", 1.5, 2.25), u"1.500000 2.2");
    // The star takes the width 3 from the argument list, ahead of the value 7.
    EXPECT_EQ(Format(u"%c%%%*d", u'\u4E2D', 3, 7), u"\u4E2D%  7");
    EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    EXPECT_EQ(Format(u"tail %"), u"tail ");
}

TEST(BvText, FormatToCutsAndTerminates)
{
    char16_t buf[6];
    // A buffer of 6 holds five digits plus the terminator, and the return value counts the digits
    // without the terminator.
    EXPECT_EQ(FormatTo(buf, 6, u"%d", 12345), 5);
    EXPECT_EQ(std::u16string(buf), u"12345");
    // Six digits do not fit, so the call returns -1 but still leaves a terminated copy of the
    // first five.
    EXPECT_EQ(FormatTo(buf, 6, u"%d", 123456), -1);
    EXPECT_EQ(std::u16string(buf), u"12345");
    EXPECT_EQ(FormatTo(nullptr, 6, u"x"), -1);
}
