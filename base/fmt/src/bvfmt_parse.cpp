// Address texts to values. Every reader is strict (see bvfmt.h): a text is
// either wholly valid or refused, with nothing read past its end.
#include "bvfmt.h"
#include "bvtext.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}


// One decimal octet 0..255 without leading zeros; advances text past it.
bool ReadDecimalOctet(const char16_t*& text, uint32_t& octet)
{
    if (!IsDigit(*text))
        return false;
    if (text[0] == u'0' && IsDigit(text[1]))
        return false;
    uint32_t value = 0;
    for (int digits = 0; IsDigit(*text); ++digits, ++text) {
        if (digits == 3)
            return false;
        value = value * 10 + uint32_t(*text - u'0');
    }
    if (value > 255)
        return false;
    octet = value;
    return true;
}

// Packet order: the first octet in the lowest byte.
bool ParseIPv4(const char16_t* text, uint32_t& address)
{
    if (!text)
        return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t octet;
        if (!ReadDecimalOctet(text, octet))
            return false;
        value |= octet << (8 * i);
        if (*text != (i < 3 ? u'.' : u'\0'))
            return false;
        ++text;
    }
    address = value;
    return true;
}

// Packet order <-> host order (the first octet in the highest byte).
uint32_t SwapOctets(uint32_t value)
{
    return (value & 0xffu) << 24 | (value & 0xff00u) << 8 | (value >> 8 & 0xff00u) | value >> 24;
}

bool ParseIPv6(const char16_t* text, uint8_t* bytes)
{
    if (!text)
        return false;
    // Longest IPv6 text: eight groups with a dotted tail, 45 characters.
    char ascii[INET6_ADDRSTRLEN];
    size_t length = 0;
    for (; text[length]; ++length) {
        if (length + 1 >= sizeof ascii || text[length] > 0x7f)
            return false;
        ascii[length] = char(text[length]);
    }
    ascii[length] = '\0';
    return inet_pton(AF_INET6, ascii, bytes) == 1;
}

bool ParseMac(const char16_t* text, char16_t separator, uint64_t& address)
{
    if (!text || separator == u'\0' || bvtext::HexDigitValue(separator) >= 0)
        return false;
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        int high = bvtext::HexDigitValue(*text);
        if (high < 0)
            return false;
        ++text;
        uint64_t octet = uint64_t(high);
        int low = bvtext::HexDigitValue(*text);
        if (low >= 0) {
            octet = octet << 4 | uint64_t(low);
            ++text;
        }
        value |= octet << (8 * i);
        if (*text != (i < 5 ? separator : u'\0'))
            return false;
        ++text;
    }
    address = value;
    return true;
}

} // namespace

uint32_t BVFMT_GetIpAddress(const char16_t* text, int* ok)
{
    uint32_t address = 0;
    bool valid = ParseIPv4(text, address);
    if (ok)
        *ok = valid ? 1 : 0;
    return valid ? address : 0;
}

int BVFMT_GetIPv6Address(const char16_t* text, uint8_t* bytes)
{
    if (!bytes)
        return 0;
    uint8_t parsed[16];
    if (!ParseIPv6(text, parsed)) {
        std::memset(bytes, 0, sizeof parsed);
        return 0;
    }
    std::memcpy(bytes, parsed, sizeof parsed);
    return 1;
}

uint64_t BVFMT_GetMacAddress(const char16_t* text, char16_t separator)
{
    uint64_t address = 0;
    return ParseMac(text, separator, address) ? address : 0;
}

int BVFMT_IsValidIpAddress(const char16_t* text)
{
    uint32_t address;
    return ParseIPv4(text, address) ? 1 : 0;
}

int BVFMT_IsValidIpMask(const char16_t* text)
{
    uint32_t address;
    if (!ParseIPv4(text, address))
        return 0;
    // Ones then zeros: the inverted mask is a run of low ones.
    uint32_t inverted = ~SwapOctets(address);
    return (inverted & (inverted + 1)) == 0 ? 1 : 0;
}

uint32_t BVFMT_BitsToMask(uint8_t bits)
{
    if (bits == 0 || bits > 32)
        return 0;
    uint32_t hostMask = bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
    return SwapOctets(hostMask);
}
