// Number texts written into a reused string: the per-packet path formats
// without allocating once the strings have grown.
#pragma once

#include <cstdint>
#include <string>

namespace pdenum {

inline void AppendUnsigned(std::u16string& out, uint64_t value)
{
    char16_t digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out += digits[--n];
}

inline void AppendSigned(std::u16string& out, int64_t value)
{
    if (value < 0) {
        out += u'-';
        AppendUnsigned(out, 0 - static_cast<uint64_t>(value));
    } else {
        AppendUnsigned(out, static_cast<uint64_t>(value));
    }
}

// Upper-case hexadecimal; `digits` 0 writes no leading zeros.
inline void AppendHex(std::u16string& out, uint64_t value, int digits)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    char16_t buffer[16];
    int n = 0;
    do {
        buffer[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value && n < 16);
    while (n < digits && n < 16)
        buffer[n++] = u'0';
    while (n)
        out += buffer[--n];
}

inline void AppendOctal(std::u16string& out, uint32_t value)
{
    char16_t buffer[12];
    int n = 0;
    do {
        buffer[n++] = static_cast<char16_t>(u'0' + (value & 7));
        value >>= 3;
    } while (value);
    while (n)
        out += buffer[--n];
}

// The texts of the formatting library for addresses (a test holds them
// equal), written without its general formatter: they come per field.
// IPv4 "192.168.1.10" from the four bytes as they stand in the packet.
inline void SetIpv4(std::u16string& out, const unsigned char* bytes)
{
    out.clear();
    for (int i = 0; i < 4; ++i) {
        if (i)
            out += u'.';
        AppendUnsigned(out, bytes[i]);
    }
}

// MAC "00:1A:2B:3C:4D:5E" from six bytes in wire order.
inline void SetMac(std::u16string& out, const unsigned char* bytes)
{
    out.clear();
    for (int i = 0; i < 6; ++i) {
        if (i)
            out += u':';
        AppendHex(out, bytes[i], 2);
    }
}

inline void SetUnsigned(std::u16string& out, uint64_t value)
{
    out.clear();
    AppendUnsigned(out, value);
}

inline void SetSigned(std::u16string& out, int64_t value)
{
    out.clear();
    AppendSigned(out, value);
}

} // namespace pdenum
