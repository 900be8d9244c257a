// Number texts written without the general formatter: the per-packet path
// formats into a short text on the stack or into a reused string, and never
// allocates once the strings have grown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pdenum {

// Decimal digits of `value` at the end of `end`; returns where they start.
inline char16_t* WriteUnsignedBackwards(char16_t* end, uint64_t value)
{
    do {
        *--end = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    return end;
}

// Upper-case hexadecimal at the end of `end`, at least `digits` of them
// (0: no leading zeros); returns where they start.
inline char16_t* WriteHexBackwards(char16_t* end, uint64_t value, int digits)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    int n = 0;
    do {
        *--end = kHex[value & 0xF];
        value >>= 4;
        ++n;
    } while (value && n < 16);
    while (n < digits && n < 16) {
        *--end = u'0';
        ++n;
    }
    return end;
}

inline char16_t* WriteOctalBackwards(char16_t* end, uint32_t value)
{
    do {
        *--end = static_cast<char16_t>(u'0' + (value & 7));
        value >>= 3;
    } while (value);
    return end;
}

// A text of at most 96 characters built on the stack (addresses, numbers,
// bit patterns); what does not fit is dropped.
class ShortText {
public:
    static constexpr size_t kCapacity = 96;

    void Clear() { m_size = 0; }
    void Add(char16_t c)
    {
        if (m_size < kCapacity)
            m_text[m_size++] = c;
    }
    void Add(std::u16string_view text)
    {
        const size_t n = text.size() < kCapacity - m_size ? text.size() : kCapacity - m_size;
        std::char_traits<char16_t>::copy(m_text + m_size, text.data(), n);
        m_size += n;
    }
    void AddUnsigned(uint64_t value)
    {
        char16_t digits[24];
        Add(Span(WriteUnsignedBackwards(digits + 24, value), digits + 24));
    }
    void AddSigned(int64_t value)
    {
        if (value < 0) {
            Add(u'-');
            AddUnsigned(0 - static_cast<uint64_t>(value));
        } else {
            AddUnsigned(static_cast<uint64_t>(value));
        }
    }
    void AddHex(uint64_t value, int digits)
    {
        char16_t buffer[16];
        Add(Span(WriteHexBackwards(buffer + 16, value, digits), buffer + 16));
    }
    void AddOctal(uint32_t value)
    {
        char16_t buffer[12];
        Add(Span(WriteOctalBackwards(buffer + 12, value), buffer + 12));
    }
    // Terminated by a zero character.
    std::u16string_view View()
    {
        m_text[m_size] = u'\0';
        return {m_text, m_size};
    }
    size_t Size() const { return m_size; }

private:
    static std::u16string_view Span(const char16_t* begin, const char16_t* end)
    {
        return {begin, static_cast<size_t>(end - begin)};
    }

    char16_t m_text[kCapacity + 1];
    size_t m_size = 0;
};

inline void AppendUnsigned(std::u16string& out, uint64_t value)
{
    char16_t digits[24];
    const char16_t* begin = WriteUnsignedBackwards(digits + 24, value);
    out.append(begin, static_cast<size_t>(digits + 24 - begin));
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
    char16_t buffer[16];
    const char16_t* begin = WriteHexBackwards(buffer + 16, value, digits);
    out.append(begin, static_cast<size_t>(buffer + 16 - begin));
}

inline void AppendOctal(std::u16string& out, uint32_t value)
{
    char16_t buffer[12];
    const char16_t* begin = WriteOctalBackwards(buffer + 12, value);
    out.append(begin, static_cast<size_t>(buffer + 12 - begin));
}

// The texts of the formatting library for addresses (a test holds them
// equal), written without its general formatter: they come per field.
// IPv4 "192.168.1.10" from the four bytes as they stand in the packet.
inline void AddIpv4(ShortText& out, const unsigned char* bytes)
{
    char16_t text[15];
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i)
            text[n++] = u'.';
        unsigned b = bytes[i];
        if (b >= 100) {
            text[n++] = static_cast<char16_t>(u'0' + b / 100);
            b %= 100;
            text[n++] = static_cast<char16_t>(u'0' + b / 10);
            b %= 10;
        } else if (b >= 10) {
            text[n++] = static_cast<char16_t>(u'0' + b / 10);
            b %= 10;
        }
        text[n++] = static_cast<char16_t>(u'0' + b);
    }
    out.Add(std::u16string_view(text, n));
}

// MAC "00:1A:2B:3C:4D:5E" from six bytes in wire order.
inline void AddMac(ShortText& out, const unsigned char* bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char16_t text[17];
    for (int i = 0; i < 6; ++i) {
        text[i * 3] = static_cast<char16_t>(kDigits[bytes[i] >> 4]);
        text[i * 3 + 1] = static_cast<char16_t>(kDigits[bytes[i] & 0xF]);
        if (i < 5)
            text[i * 3 + 2] = u':';
    }
    out.Add(std::u16string_view(text, 17));
}

inline void SetIpv4(std::u16string& out, const unsigned char* bytes)
{
    ShortText text;
    AddIpv4(text, bytes);
    out.assign(text.View());
}

inline void SetMac(std::u16string& out, const unsigned char* bytes)
{
    ShortText text;
    AddMac(text, bytes);
    out.assign(text.View());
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
