/*
 * UTF-16 string helpers built on char16_t: length and comparison of null-terminated strings, a
 * hand-written converter between UTF-16 and UTF-8, iconv-based conversion to and from named
 * encodings, and a printf-style formatter that produces UTF-16. FromUtf8 and IsValidUtf8 share
 * DecodeUtf8. FromEncoding and ToEncoding share Convert, which always goes through UTF-16LE, and
 * FromAnsi and ToAnsi use UTF-8 only when the GB18030 converter cannot be opened. FormatV parses
 * each conversion itself, hands numbers to snprintf, and builds characters, strings and their
 * padding directly; Format and FormatTo wrap it.
 */
#include "bvtext.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace bvtext {

// A null pointer counts as length 0; otherwise units are counted up to the terminator.
size_t Length(const char16_t* s)
{
    if (!s)
        return 0;
    const char16_t* p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

// Only ASCII A to Z are folded; every other unit, including non-ASCII letters, is compared as it
// is.
static char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// The same pointer compares equal, and null sorts before any non-null string. Comparison stops at
// the first differing unit, at a shared terminator, or after n units, and returns -1, 0 or 1 by
// unsigned unit value. Example with folding: "Ab" against "aC" gives a equal to a, then b below c,
// so -1.
template <bool Fold>
static int CompareImpl(const char16_t* a, const char16_t* b, size_t n)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Fold ? FoldAscii(a[i]) : a[i];
        char16_t y = Fold ? FoldAscii(b[i]) : b[i];
        if (x != y)
            return x < y ? -1 : 1;
        // Here x equals y, so a zero means both strings ended together.
        if (x == 0)
            return 0;
    }
    return 0;
}

// SIZE_MAX as n means the length bound never stops the loop.
int Compare(const char16_t* a, const char16_t* b) { return CompareImpl<false>(a, b, SIZE_MAX); }
int CompareN(const char16_t* a, const char16_t* b, size_t n) { return CompareImpl<false>(a, b, n); }
int CompareNoCase(const char16_t* a, const char16_t* b) { return CompareImpl<true>(a, b, SIZE_MAX); }
int CompareNoCaseN(const char16_t* a, const char16_t* b, size_t n) { return CompareImpl<true>(a, b, n); }

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 and
// advances i past what was consumed (at least one byte).
static int32_t DecodeUtf8(std::string_view s, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte sets how many continuation bytes follow and the smallest code point that
    // length may encode, so overlong forms are rejected. Example: C0 80 decodes to 0, below min
    // 0x80, so -1.
    int extra;
    uint32_t cp, min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
        // A stray continuation byte or a lead of F8 and above consumes exactly one byte.
        ++i;
        return -1;
    }
    size_t k = i + 1;
    for (int n = 0; n < extra; ++n, ++k) {
        // On a missing or wrong continuation byte, i stops at that byte, so it is decoded next as
        // the start of a new sequence.
        if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
            i = k;
            return -1;
        }
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    i = k;
    // Surrogates and values above 0x10FFFF fail only after the whole sequence has been consumed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return static_cast<int32_t>(cp);
}

std::u16string FromUtf8(std::string_view utf8)
{
    std::u16string out;
    // Each input byte yields at most one unit, since a four-byte sequence becomes two units.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        int32_t cp = DecodeUtf8(utf8, i);
        if (cp < 0)
            out.push_back(u'\uFFFD');
        else if (cp >= 0x10000) {
            // Example U+1F600: minus 0x10000 is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D
            // and the low unit 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else
            out.push_back(static_cast<char16_t>(cp));
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size())
        if (DecodeUtf8(bytes, i) < 0)
            return false;
    return true;
}

std::string ToUtf8(std::u16string_view utf16)
{
    std::string out;
    // Three bytes per unit is the most needed; a surrogate pair's two units give four bytes.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate of either half becomes U+FFFD, written as three bytes.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A null pointer converts as the empty string.
std::string ToUtf8(const char16_t* s) { return ToUtf8(std::u16string_view(s ? s : u"")); }

// Runs iconv over the whole input; invalid or incomplete input is replaced
// (one replacement unit, then the converter skips a byte or unit).
static bool Convert(const char* to, const char* from, const char* in, size_t inLen, std::string& out,
                    const char* replacement, size_t replacementLen, size_t inStep)
{
    // False only when iconv cannot open the pair of encodings; bad input never fails the call.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof(buf);
        // iconv stops when input runs out, buf fills, or a bad sequence is met; whatever it wrote
        // is appended on every pass.
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means buf is full; the next pass starts with an empty buf.
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: replace and step over the bad unit.
            out.append(replacement, replacementLen);
            // The skip is clamped to what remains: one byte for narrow input, two bytes, one unit,
            // for UTF-16LE input.
            size_t step = left < inStep ? left : inStep;
            src += step;
            left -= step;
            // Resets the converter's shift state after skipping, before converting resumes.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buf;
    size_t room = sizeof(buf);
    // The flushing call writes any closing shift sequence of a stateful target encoding.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    iconv_close(cd);
    return true;
}

bool FromEncoding(const char* encoding, std::string_view bytes, std::u16string& out)
{
    if (!encoding)
        return false;
    std::string raw;
    // The replacement is passed as the two raw bytes of one char16_t.
    static const char16_t kReplacement = u'\uFFFD';
    if (!Convert("UTF-16LE", encoding, bytes.data(), bytes.size(), raw, reinterpret_cast<const char*>(&kReplacement),
                 2, 1))
        return false;
    // raw holds UTF-16LE bytes, two per unit; an odd trailing byte would be dropped.
    out.assign(raw.size() / 2, u'\0');
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return true;
}

bool ToEncoding(const char* encoding, std::u16string_view text, std::string& out)
{
    if (!encoding)
        return false;
    // The byte length is twice the unit count; a unit the target cannot hold becomes "?".
    return Convert(encoding, "UTF-16LE", reinterpret_cast<const char*>(text.data()), text.size() * 2, out, "?", 1, 2);
}

std::u16string FromAnsi(std::string_view bytes)
{
    std::u16string out;
    // Decoding as UTF-8 happens only when the GB18030 converter cannot be opened.
    if (!FromEncoding("GB18030", bytes, out))
        out = FromUtf8(bytes);
    return out;
}

std::string ToAnsi(std::u16string_view utf16)
{
    std::string out;
    if (!ToEncoding("GB18030", utf16, out))
        out = ToUtf8(utf16);
    return out;
}

namespace {

// Length modifiers FormatV recognises; I32 is read like the default int.
enum class Size { Default, Short, Long, LongLong, I64, I32, SizeT };

// A width of zero or less means no padding. Right-justified output is padded before with fill,
// left-justified after with spaces. Example: body "ab", width 5 gives three pad units.
void Pad(std::u16string& out, std::u16string_view body, int width, bool left, char16_t fill = u' ')
{
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    size_t pad = body.size() < w ? w - body.size() : 0;
    if (!left)
        out.append(pad, fill);
    out.append(body);
    if (left)
        out.append(pad, u' ');
}

} // namespace

std::u16string FormatV(const char16_t* fmt, va_list args)
{
    std::u16string out;
    if (!fmt)
        return out;
    va_list ap;
    va_copy(ap, args);
    const char16_t* p = fmt;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        // start is kept so an unknown conversion can be copied as written.
        const char16_t* start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        std::string flags;
        // Flags are collected as narrow characters to rebuild the spec for snprintf.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            flags.push_back(static_cast<char>(*p++));
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            // A negative * width means left-justify with its magnitude, as in printf.
            if (width < 0) {
                flags.push_back('-');
                width = -width;
            }
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9')
                width = width * 10 + (*p++ - u'0');
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                // A negative precision from * is dropped when the spec is rebuilt, so no precision
                // applies.
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9')
                    precision = precision * 10 + (*p++ - u'0');
            }
        }
        Size size = Size::Default;
        // I64 and I32 are tested before a bare I, which means the size_t width.
        if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = Size::I64;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            size = Size::I32;
            p += 3;
        } else if (p[0] == u'l' && p[1] == u'l') {
            size = Size::LongLong;
            p += 2;
        } else if (*p == u'l') {
            size = Size::Long;
            ++p;
        } else if (*p == u'h') {
            size = Size::Short;
            ++p;
        } else if (*p == u'z' || *p == u'I') {
            size = Size::SizeT;
            ++p;
        }
        const bool left = flags.find('-') != std::string::npos;
        char16_t conv = *p;
        // A format ending inside a conversion ends the output there.
        if (!conv)
            break;
        ++p;
        // Example: "%-08.3" before the size suffix and conversion letter are appended.
        std::string spec = "%" + flags;
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0)
            spec += "." + std::to_string(precision);
        char buf[512];
        switch (conv) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            char c = static_cast<char>(conv);
            bool isSigned = conv == u'd' || conv == u'i';
            // 64-bit arguments are read as int64_t or uint64_t.
            if (size == Size::I64 || size == Size::LongLong) {
                spec += "ll";
                spec += c;
                if (isSigned)
                    std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<long long>(va_arg(ap, int64_t)));
                else
                    std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned long long>(va_arg(ap, uint64_t)));
            } else if (size == Size::Long || size == Size::SizeT) {
                spec += "l";
                spec += c;
                if (isSigned)
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, long));
                else
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, unsigned long));
            } else {
                if (size == Size::Short)
                    spec += "h";
                spec += c;
                if (isSigned)
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, int));
                else
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, unsigned int));
            }
            // snprintf output here is ASCII, widened byte by byte; results longer than buf are cut
            // by snprintf.
            for (const char* b = buf; *b; ++b)
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*b)));
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            spec += static_cast<char>(conv);
            std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(ap, double));
            for (const char* b = buf; *b; ++b)
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*b)));
            break;
        }
        case u'p': {
            // %p honours only the width, through Pad; flags and precision are ignored.
            std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
            std::u16string body;
            for (const char* b = buf; *b; ++b)
                body.push_back(static_cast<char16_t>(*b));
            Pad(out, body, width, left);
            break;
        }
        case u'c':
        case u'C': {
            // %c is a wide unit; %hc and %C an 8-bit character.
            int v = va_arg(ap, int);
            char16_t ch = (conv == u'C' || size == Size::Short) ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                                                 : static_cast<char16_t>(v);
            Pad(out, std::u16string_view(&ch, 1), width, left);
            break;
        }
        case u's':
        case u'S': {
            // %S is narrow unless written %lS; %s is wide unless written %hs. Narrow arguments are
            // decoded as UTF-8.
            bool narrow = (conv == u'S' && size != Size::Long) || (conv == u's' && size == Size::Short);
            std::u16string body;
            if (narrow) {
                const char* s = va_arg(ap, const char*);
                body = FromUtf8(s ? std::string_view(s) : std::string_view("(null)"));
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                body = s ? std::u16string(s) : std::u16string(u"(null)");
            }
            // Precision counts UTF-16 units, so it can cut between the two halves of a pair.
            if (precision >= 0 && body.size() > static_cast<size_t>(precision))
                body.resize(static_cast<size_t>(precision));
            Pad(out, body, width, left);
            break;
        }
        default:
            // Unknown conversion: keep it as written.
            out.append(start, p);
            break;
        }
    }
    va_end(ap);
    return out;
}

std::u16string Format(const char16_t* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = FormatV(fmt, ap);
    va_end(ap);
    return s;
}

std::string FormatNarrowV(const char* fmt, va_list args)
{
    if (!fmt)
        return {};
    va_list copy;
    va_copy(copy, args);
    // The first call only measures; zero or an error gives an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    va_copy(copy, args);
    // size plus one lets the terminator land in the string's own trailing null slot.
    std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
    va_end(copy);
    return out;
}

// Returns the units written, or -1 for a null or empty buffer or for truncated output. Truncation
// keeps size-1 units and a terminator: size 4 with "hello" stores "hel" and returns -1.
int FormatTo(char16_t* buffer, size_t size, const char16_t* fmt, ...)
{
    if (!buffer || size == 0)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = FormatV(fmt, ap);
    va_end(ap);
    if (s.size() >= size) {
        std::memcpy(buffer, s.data(), (size - 1) * sizeof(char16_t));
        buffer[size - 1] = 0;
        return -1;
    }
    std::memcpy(buffer, s.data(), s.size() * sizeof(char16_t));
    buffer[s.size()] = 0;
    return static_cast<int>(s.size());
}

} // namespace bvtext
