/*
 * Drives URL encoding and decoding through one table of input, expected output and return value.
 * Encoding turns each whitespace character into '+' and every other character that is not a letter
 * or digit into a lowercase %xx escape. Decoding accepts hex in either case and keeps %00 as an
 * embedded NUL. A malformed escape, an empty input or a null input returns 0 with an empty output.
 */
#include "bvhpl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    bool encode;
    std::string input;
    std::string output;
    int result;
};

TEST(UrlCoding, Table)
{
    using namespace std::string_literals;
    const UrlCase cases[] = {
        {true, "a b&c", "a+b%26c", 1},
        {true, "\xE4\xB8\xAD", "%e4%b8%ad", 1},
        {true, "\x01", "%01", 1},
        {true, "\t\n\v\f\r ", "++++++", 1},
        {true, "AZaz09-_.~", "AZaz09%2d%5f%2e%7e", 1},
        {true, "", "", 0},
        {false, "a+b%26c", "a b&c", 1},
        {false, "%E4%b8%AD", "\xE4\xB8\xAD", 1},
        {false, "%00x", "\0x"s, 1},
        {false, "plain-text_", "plain-text_", 1},
        {false, "%4", "", 0},
        {false, "%zz", "", 0},
        {false, "ok%", "", 0},
        {false, "ok%g0", "", 0},
        {false, "", "", 0},
    };
    for (const UrlCase& c : cases) {
        // Primed with "stale" to show that each call replaces the output, and that a failure
        // leaves it empty.
        std::string out = "stale";
        int result = c.encode ? BVHPL_EncodeUrl(c.input.c_str(), out) : BVHPL_DecodeUrl(c.input.c_str(), out);
        EXPECT_EQ(result, c.result) << (c.encode ? "encode " : "decode ") << c.input;
        EXPECT_EQ(out, c.output) << (c.encode ? "encode " : "decode ") << c.input;
    }
    std::string out = "stale";
    EXPECT_EQ(BVHPL_EncodeUrl(nullptr, out), 0);
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_EQ(BVHPL_DecodeUrl(nullptr, out), 0);
    EXPECT_EQ(out, "");
}

} // namespace
