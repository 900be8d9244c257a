// UTF-16 text helpers. Every interface text of the engines is char16_t
// (wchar_t is 32-bit here); these give what the wide C runtime gave.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace bvtext {

// Length of a NUL-terminated text; 0 for null.
size_t Length(const char16_t* s);

// strcmp-like comparison; null sorts before every text, two nulls are equal.
int Compare(const char16_t* a, const char16_t* b);
int CompareN(const char16_t* a, const char16_t* b, size_t n);

// Comparison folding ASCII letters only.
int CompareNoCase(const char16_t* a, const char16_t* b);
int CompareNoCaseN(const char16_t* a, const char16_t* b, size_t n);

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; unpaired surrogates
// become EF BF BD in UTF-8.
std::u16string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
std::string ToUtf8(const char16_t* s);

// True when the bytes form valid UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// The system ANSI code page (GB18030) <-> UTF-16.
std::u16string FromAnsi(std::string_view bytes);
std::string ToAnsi(std::u16string_view utf16);

// Conversion through a named encoding ("UTF-8", "GB2312", "ISO-8859-1" ...);
// false when the name is unknown to the converter.
bool FromEncoding(const char* encoding, std::string_view bytes, std::u16string& out);
bool ToEncoding(const char* encoding, std::u16string_view text, std::string& out);

// printf-style formatting with the wide-printf meaning of the conversions:
// %s and %ls take a UTF-16 text, %hs and %S an 8-bit (UTF-8) text, %c a
// UTF-16 unit, %I64d/%I64u/%I64x and %lld/%llu take 64-bit values, %I32d
// and %d/%u/%x/%X/%o take 32-bit values, %f/%e/%g/%a doubles, %p pointers.
// Flags, width and precision (also '*') behave as in printf.
std::u16string Format(const char16_t* fmt, ...);
std::u16string FormatV(const char16_t* fmt, va_list args);

// printf into a std::string (8-bit format and arguments); throws
// std::bad_alloc like any string operation.
std::string FormatNarrowV(const char* fmt, va_list args);

// Value of a hexadecimal digit (either case), -1 for any other character.
inline int HexDigitValue(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A' + 10);
    return -1;
}

// Copies into a fixed buffer, always NUL-terminated when size > 0; returns
// the number of units written without the NUL, -1 when the text was cut.
int FormatTo(char16_t* buffer, size_t size, const char16_t* fmt, ...);

} // namespace bvtext
