// BVFMT: addresses, numbers and times to text and back.
//
// Text forms (other components store and compare these, keep them stable):
//   IPv4      "192.168.1.10"          dotted decimal, at most 15 characters
//   IPv6      "2001:db8::1"           RFC 5952: lower-case hex, no leading
//                                     zeros, the longest run (two or more) of
//                                     zero groups as "::", the first on a tie;
//                                     IPv4-mapped as "::ffff:192.0.2.1"
//   MAC       "00:1A:2B:3C:4D:5E"     upper-case, two digits per octet
//   number    style 0 "1,234,567"     "," every three digits
//             style 1 "1234567"       plain decimal (any style but 0)
//   date/time "2026-12-12 18:04:33.123456"  local time (TZ), microseconds
//   time      "12.345678"             microseconds shown as seconds
//
// Parsing is strict: no blanks, no signs, no empty parts.
//   IPv4: exactly four decimal parts 0 to 255, no leading zeros ("01" is
//         refused so that no reader can take it for octal).
//   IPv6: every RFC 4291 text form, also with a dotted IPv4 tail; no zone.
//   MAC:  exactly six octets of one or two hex digits (either case) joined
//         by the given separator, which may not be a hex digit.
#pragma once

#include "bvdefs.h"

#include <cstdint>
#include <string>

#ifdef BVFMT_BUILD
#define BVFMT_API BV_EXPORT
#else
#define BVFMT_API
#endif

enum BVFMT_IPV6_TYPE {
    BVFMT_IPV6_COMPRESSED = 0,
};

enum BVFMT_DATE_FORMAT {
    BVFMT_DATE_LOCAL = 0,
};

// Styles of CBVDataFormat::FormatNumber.
constexpr int BVFMT_NUMBER_GROUPED = 0;
constexpr int BVFMT_NUMBER_PLAIN = 1;

// A formatter for one use at a time: every Format call returns a text owned
// by the object, valid until its next call, Reset or destruction. A value
// that cannot be formatted gives an empty text, never null.
class BVFMT_API CBVDataFormat {
public:
    CBVDataFormat() = default;

    void Reset() noexcept;

    // address: first octet in the lowest byte (the order of a packet).
    const char16_t* FormatIpAddress(uint32_t address) noexcept;
    // bytes: 16 bytes in network order.
    const char16_t* FormatIPv6Address(const uint8_t* bytes, BVFMT_IPV6_TYPE type) noexcept;
    // count octets in wire order; empty for null bytes or a count below 1.
    const char16_t* FormatMacAddress(const uint8_t* bytes, int count) noexcept;
    // address: first octet in the lowest byte, six octets in the low 48 bits.
    const char16_t* FormatMacAddress(uint64_t address) noexcept;

    const char16_t* FormatNumber(uint64_t value, int style) noexcept;
    const char16_t* FormatNumber(uint16_t value, int style) noexcept;
    const char16_t* FormatNumber(int value, int style) noexcept;

    // microseconds: since 1970-01-01 00:00:00 UTC.
    const char16_t* FormatHiResDateTime(int64_t microseconds, BVFMT_DATE_FORMAT format) noexcept;
    // microseconds: a span, shown as seconds with six decimals.
    const char16_t* FormatHiResTime(int64_t microseconds) noexcept;

private:
    std::u16string m_text;
};

// Dotted IPv4 text to an address with the first octet in the lowest byte.
// ok (may be null) is set to 1 for a valid text, else 0 and the result is 0.
BV_EXTERN_C BVFMT_API uint32_t BVFMT_GetIpAddress(const char16_t* text, int* ok);

// IPv6 text to 16 bytes in network order: 1 when valid, else 0 with the
// 16 bytes zeroed.
BV_EXTERN_C BVFMT_API int BVFMT_GetIPv6Address(const char16_t* text, uint8_t* bytes);

// MAC text to six octets in the low 48 bits, first octet lowest; 0 when the
// text is not valid.
BV_EXTERN_C BVFMT_API uint64_t BVFMT_GetMacAddress(const char16_t* text, char16_t separator);

// Non-zero for a valid dotted IPv4 address.
BV_EXTERN_C BVFMT_API int BVFMT_IsValidIpAddress(const char16_t* text);

// Non-zero for a valid dotted IPv4 mask: ones then zeros, from 0.0.0.0 to
// 255.255.255.255 both included.
BV_EXTERN_C BVFMT_API int BVFMT_IsValidIpMask(const char16_t* text);

// Mask of the first bits bits, first octet in the lowest byte; 0 for a
// length of 0 or above 32.
BV_EXTERN_C BVFMT_API uint32_t BVFMT_BitsToMask(uint8_t bits);
