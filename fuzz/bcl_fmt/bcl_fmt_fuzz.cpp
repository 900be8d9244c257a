// Feeds arbitrary bytes, read both as UTF-16 units and as UTF-8, to every
// BVFMT reader; whatever a reader accepts must be written back to a text
// that reads back to the same value. The first bytes also drive the writers.
#include "bvfmt.h"

#include "bvtext.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Aborting turns a broken property into a crash that the fuzzer records.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// ok starts at -1, so a reader that leaves it unset fails the check. A failed read must give
// address 0 and must not count as a mask.
void CheckIpv4(const char16_t* text)
{
    int ok = -1;
    uint32_t address = BVFMT_GetIpAddress(text, &ok);
    Require(ok == 0 || ok == 1);
    Require(BVFMT_IsValidIpAddress(text) == ok);
    if (!ok) {
        Require(address == 0);
        Require(BVFMT_IsValidIpMask(text) == 0);
        return;
    }
    // Strict reading leaves one text per address: the written one.
    CBVDataFormat fmt;
    // Writing the address back must give exactly the text that was read.
    Require(bvtext::Compare(fmt.FormatIpAddress(address), text) == 0);
    if (BVFMT_IsValidIpMask(text))
        Require(address == 0 || BVFMT_BitsToMask(uint8_t(__builtin_popcount(address))) == address);
}

// A failed parse must leave all 16 bytes zero. A success must survive compressed writing and
// rereading, and writing again gives the same text.
void CheckIpv6(const char16_t* text)
{
    uint8_t bytes[16];
    if (!BVFMT_GetIPv6Address(text, bytes)) {
        const uint8_t zeros[16] = {};
        Require(std::memcmp(bytes, zeros, 16) == 0);
        return;
    }
    CBVDataFormat fmt;
    std::u16string written = fmt.FormatIPv6Address(bytes, BVFMT_IPV6_COMPRESSED);
    uint8_t again[16];
    Require(BVFMT_GetIPv6Address(written.c_str(), again) == 1);
    Require(std::memcmp(bytes, again, 16) == 0);
    fmt.Reset();
    Require(written == fmt.FormatIPv6Address(again, BVFMT_IPV6_COMPRESSED));
}

void CheckMac(const char16_t* text, char16_t separator)
{
    uint64_t address = BVFMT_GetMacAddress(text, separator);
    // The result must fit in 48 bits; 0 counts as no address.
    Require(address >> 48 == 0);
    if (!address)
        return;
    CBVDataFormat fmt;
    const char16_t* written = fmt.FormatMacAddress(address);
    // 17 characters: six pairs of digits and five separators.
    Require(bvtext::Length(written) == 17);
    Require(BVFMT_GetMacAddress(written, u':') == address);
}

void CheckText(const std::u16string& text, char16_t separator)
{
    CheckIpv4(text.c_str());
    CheckIpv6(text.c_str());
    CheckMac(text.c_str(), u':');
    // Reads with ':' and also with the separator taken from the first input byte.
    CheckMac(text.c_str(), separator);
}

// Up to 16 input bytes, zero-padded, give the numbers; bytes 8, 9 and 10 choose the flags and bit
// counts.
void CheckWriters(const uint8_t* data, size_t size)
{
    uint8_t value[16] = {};
    std::memcpy(value, data, size < sizeof value ? size : sizeof value);
    uint64_t u64;
    std::memcpy(&u64, value, sizeof u64);
    int64_t i64 = int64_t(u64);
    int i32 = int(uint32_t(u64));

    CBVDataFormat fmt;
    Require(fmt.FormatNumber(u64, value[8] & 1) != nullptr);
    Require(fmt.FormatNumber(uint16_t(u64), value[8] & 1) != nullptr);
    Require(fmt.FormatNumber(i32, value[8] & 1) != nullptr);
    Require(fmt.FormatHiResTime(i64) != nullptr);
    Require(fmt.FormatHiResDateTime(i64, BVFMT_DATE_LOCAL) != nullptr);
    Require(fmt.FormatMacAddress(value, value[9] % 8) != nullptr);
    // Only bit counts 1 to 32 may give a nonzero mask.
    Require(BVFMT_BitsToMask(value[10]) == 0 || (value[10] >= 1 && value[10] <= 32));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input uses ':' as the separator.
    char16_t separator = size ? char16_t(data[0]) : u':';

    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string units(size / 2, u'\0');
    std::memcpy(&units[0], data, units.size() * sizeof(char16_t));
    CheckText(units, separator);
    CheckText(bvtext::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)), separator);

    CheckWriters(data, size);
    return 0;
}
