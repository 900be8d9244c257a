// CBVDataFormat: the text forms are listed in bvfmt.h.
#include "bvfmt.h"

#include "bvtext.h"

#include <ctime>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// Builds the text into the object's storage; a failed allocation leaves an
// empty text rather than an exception at the caller.
template <class Build>
const char16_t* Store(std::u16string& text, Build build) noexcept
{
    // The returned pointer points into m_text, so the next call that goes through Store replaces
    // the text an earlier caller still holds.
    try {
        text = build();
    } catch (...) {
        text.clear();
    }
    return text.c_str();
}

std::u16string DottedQuad(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return bvtext::Format(u"%u.%u.%u.%u", unsigned(a), unsigned(b), unsigned(c), unsigned(d));
}

// Longest run of two or more zero groups, the first on a tie; length 0 when
// there is none.
void LongestZeroRun(const uint16_t* groups, int& start, int& length)
{
    start = 0;
    length = 0;
    // Each run of zeros is scanned once: after a run, i jumps to its end, otherwise it steps by
    // one. The strict '>' keeps the first of equal runs, so 1:0:0:2:0:0:3:4 gives start 1 and
    // length 2.
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > length && j - i >= 2) {
            start = i;
            length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
}

std::u16string CompressedIPv6(const uint8_t* bytes)
{
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);

    // Only ::ffff:a.b.c.d gets a dotted tail; other addresses with zero high groups, such as
    // ::a.b.c.d, print as hex groups.
    bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                  groups[5] == 0xffff;
    if (mapped)
        return u"::ffff:" + DottedQuad(bytes[12], bytes[13], bytes[14], bytes[15]);

    int runStart, runLength;
    LongestZeroRun(groups, runStart, runLength);
    std::u16string text;
    for (int i = 0; i < 8; ++i) {
        // The remaining groups of the run are skipped, and the colon test below adds no separator
        // after "::", so 0:0:0:0:0:0:0:1 gives "::1", 1:0:0:0:0:0:0:0 gives "1::" and
        // 1:0:0:0:0:0:0:2 gives "1::2".
        if (runLength && i == runStart) {
            text += u"::";
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != u':')
            text += u':';
        text += bvtext::Format(u"%x", unsigned(groups[i]));
    }
    return text;
}

std::u16string MacText(const uint8_t* octets, int count)
{
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += u':';
        // A count of zero or below leaves the loop unentered and gives an empty text.
        text += bvtext::Format(u"%02X", unsigned(octets[i]));
    }
    return text;
}

std::u16string Decimal(uint64_t magnitude, bool negative, int style)
{
    std::u16string digits = bvtext::Format(u"%I64u", magnitude);
    if (style == BVFMT_NUMBER_GROUPED) {
        // A comma goes in before each group of three from the right: for "1234567", at 7 gives
        // "1234,567", at 4 gives "1,234,567", and at 1 the loop stops.
        for (size_t at = digits.size(); at > 3; at -= 3)
            digits.insert(at - 3, 1, u',');
    }
    // The sign goes in front of the grouped digits, so -1234 reads "-1,234".
    return negative ? u"-" + digits : digits;
}

// Whole seconds rounded towards minus infinity and the microseconds in
// [0, 1000000), so times before 1970 read like the clock.
void SplitMicroseconds(int64_t microseconds, int64_t& seconds, int64_t& micros)
{
    // Division truncates towards zero, so -1 first gives seconds 0 and micros -1, which the fix
    // below turns into seconds -1 and micros 999999.
    seconds = microseconds / kMicrosPerSecond;
    micros = microseconds % kMicrosPerSecond;
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --seconds;
    }
}

std::u16string LocalDateTime(int64_t microseconds)
{
    int64_t seconds, micros;
    SplitMicroseconds(microseconds, seconds, micros);
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    // A time that localtime_r cannot convert gives an empty text.
    if (!localtime_r(&t, &local))
        return std::u16string();
    return bvtext::Format(u"%04d-%02d-%02d %02d:%02d:%02d.%06d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(micros));
}

std::u16string Seconds(int64_t microseconds)
{
    // Magnitude in unsigned arithmetic: the lowest int64 has no positive twin.
    uint64_t magnitude = microseconds < 0 ? 0 - uint64_t(microseconds) : uint64_t(microseconds);
    // The sign comes from the input, not from the whole seconds, so -1 prints "-0.000001" and
    // -1500000 prints "-1.500000".
    return bvtext::Format(u"%s%I64u.%06u", microseconds < 0 ? u"-" : u"", magnitude / kMicrosPerSecond,
                          unsigned(magnitude % kMicrosPerSecond));
}

} // namespace

void CBVDataFormat::Reset() noexcept
{
    m_text.clear();
}

const char16_t* CBVDataFormat::FormatIpAddress(uint32_t address) noexcept
{
    return Store(m_text, [&] {
        return DottedQuad(uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24));
    });
}

const char16_t* CBVDataFormat::FormatIPv6Address(const uint8_t* bytes, BVFMT_IPV6_TYPE) noexcept
{
    // The type argument is ignored: every address prints in the compressed form.
    return Store(m_text, [&] { return bytes ? CompressedIPv6(bytes) : std::u16string(); });
}

const char16_t* CBVDataFormat::FormatMacAddress(const uint8_t* bytes, int count) noexcept
{
    return Store(m_text, [&] { return bytes ? MacText(bytes, count) : std::u16string(); });
}

const char16_t* CBVDataFormat::FormatMacAddress(uint64_t address) noexcept
{
    uint8_t octets[6];
    for (int i = 0; i < 6; ++i)
        octets[i] = uint8_t(address >> (8 * i));
    return FormatMacAddress(octets, 6);
}

const char16_t* CBVDataFormat::FormatNumber(uint64_t value, int style) noexcept
{
    return Store(m_text, [&] { return Decimal(value, false, style); });
}

const char16_t* CBVDataFormat::FormatNumber(uint16_t value, int style) noexcept
{
    return FormatNumber(uint64_t(value), style);
}

const char16_t* CBVDataFormat::FormatNumber(int value, int style) noexcept
{
    // Negating in 64-bit unsigned arithmetic keeps the magnitude of INT_MIN, 2147483648, which int
    // cannot hold.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(int64_t(value)) : uint64_t(value);
    return Store(m_text, [&] { return Decimal(magnitude, value < 0, style); });
}

const char16_t* CBVDataFormat::FormatHiResDateTime(int64_t microseconds, BVFMT_DATE_FORMAT) noexcept
{
    // The format argument is ignored: the text is always local time as set by TZ.
    return Store(m_text, [&] { return LocalDateTime(microseconds); });
}

const char16_t* CBVDataFormat::FormatHiResTime(int64_t microseconds) noexcept
{
    return Store(m_text, [&] { return Seconds(microseconds); });
}
