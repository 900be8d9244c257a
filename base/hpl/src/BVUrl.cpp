/*
 * Converts text to and from form-style URL encoding. Encoding turns each whitespace byte into '+',
 * keeps ASCII letters and digits, and writes every other byte as '%' followed by two lowercase hex
 * digits, so "a b/" becomes "a+b%2f". Decoding turns "%xx" back into a byte and '+' into a space,
 * so a tab that was encoded as '+' comes back as a space. Null or empty input, or a malformed
 * escape, leaves the output empty and returns 0.
 */
#include "bvhpl.h"
#include "bvtext.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";


bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

int BVHPL_EncodeUrl(const char* text, std::string& out)
{
    out.clear();
    if (!text || !text[0])
        return 0;
    try {
        for (const char* p = text; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x80 && (c == ' ' || (c >= '\t' && c <= '\r'))) {
                out += '+';
            } else if (IsAsciiAlnum(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    } catch (...) {
        out.clear();
        return 0;
    }
    return 1;
}

int BVHPL_DecodeUrl(const char* text, std::string& out)
{
    out.clear();
    if (!text || !text[0])
        return 0;
    try {
        for (const char* p = text; *p; ++p) {
            if (*p == '%') {
                // p[1] is read only when it is not the end.
                int hi = bvtext::HexDigitValue(p[1]);
                // The low digit is read only after the high digit proved valid; "%41" gives 'A'
                // and "%4" fails.
                int lo = hi < 0 ? -1 : bvtext::HexDigitValue(p[2]);
                if (lo < 0) {
                    out.clear();
                    return 0;
                }
                out += static_cast<char>(hi * 16 + lo);
                // This skips the two hex digits, and the loop's increment then moves past them.
                p += 2;
            } else {
                out += *p == '+' ? ' ' : *p;
            }
        }
    } catch (...) {
        out.clear();
        return 0;
    }
    return 1;
}
