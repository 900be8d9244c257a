// Files of CBVXmlParser: reading and writing whole files, and choosing the
// encoding from the byte-order mark or the declaration.
#include "BVXmlParserImpl.h"

#include "bvfile.h"
#include "bvtext.h"

#include <cstdio>

namespace bvxml {
namespace {

// Caps how much of the start is searched for a declaration: raw bytes when DecodeFile cuts the
// file, UTF-16 units when DeclaredEncoding cuts the text.
constexpr size_t kHeadBytes = 1024;

// Folds ASCII letters to lower case and turns each unit at or above 0x80 into '\x7f'. The output
// keeps the length of s, and non-ASCII text can never match the ASCII keys searched for later.
std::string LowerAscii(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        out.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
    }
    return out;
}

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of name="..." (or '...') inside s, "" when absent.
std::string PseudoAttribute(const std::string& s, const char* name)
{
    size_t pos = 0;
    std::string key(name);
    while ((pos = s.find(key, pos)) != std::string::npos) {
        size_t i = pos + key.size();
        // pos moves past the key before the checks. A match with no '=' and quote after it is
        // skipped, and the search resumes after it.
        pos = i;
        while (i < s.size() && IsAsciiSpace(s[i]))
            ++i;
        if (i >= s.size() || s[i] != '=')
            continue;
        ++i;
        while (i < s.size() && IsAsciiSpace(s[i]))
            ++i;
        if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
            continue;
        size_t close = s.find(s[i], i + 1);
        // An unclosed quote ends the search with "" and no later match is tried.
        if (close == std::string::npos)
            return {};
        // Example: for `version="1.0" encoding='latin1'` the quote is ', so the result is latin1.
        return s.substr(i + 1, close - i - 1);
    }
    return {};
}

// The charset named by a <meta ... Content-Type ... charset=X> element.
std::string MetaCharset(const std::string& lower)
{
    size_t pos = 0;
    while ((pos = lower.find("<meta", pos)) != std::string::npos) {
        size_t end = lower.find('>', pos);
        // The tag runs from "<meta" up to, but not including, the next '>', or to the end of the
        // text when there is none.
        std::string tag = lower.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos += 5;
        size_t cs = tag.find("charset=");
        // "content-type" and "charset=" must both lie inside the same meta tag, or the next meta
        // is tried.
        if (tag.find("content-type") == std::string::npos || cs == std::string::npos)
            continue;
        size_t b = cs + 8;
        // The name stops at a quote, ';', whitespace, '/' or '>'. Example: content="text/html;
        // charset=iso-8859-1" gives iso-8859-1.
        size_t e = tag.find_first_of("\"'; \t\r\n/>", b);
        return tag.substr(b, e == std::string::npos ? std::string::npos : e - b);
    }
    return {};
}

// Encoding names go to the converter only in their plain form.
bool IsPlainEncodingName(const std::string& name)
{
    // Only lower-case letters are accepted, which fits because every name here comes from lowered
    // text.
    if (name.empty() || name.size() > 40)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
            return false;
    return true;
}

bool IsUtf8Name(const std::string& name) { return name == "utf-8" || name == "utf8"; }
bool IsUtf16Name(const std::string& name)
{
    // The 6-unit prefix test matches utf-16, utf-16le and utf-16be alike.
    return name.compare(0, 6, "utf-16") == 0 || name == "ucs-2" || name == "unicode";
}

std::u16string FromUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        // Each pair of bytes makes one unit. Example: little-endian bytes 41 00 give hi 0x00 and
        // lo 0x41, so u'A'.
        auto hi = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 0 : 1)]);
        auto lo = static_cast<unsigned char>(bytes[2 * i + (bigEndian ? 1 : 0)]);
        out[i] = static_cast<char16_t>((hi << 8) | lo);
    }
    // A trailing odd byte cannot form a unit, so it becomes U+FFFD.
    if (bytes.size() % 2)
        out.push_back(u'\uFFFD');
    return out;
}

std::string ToUtf16(std::u16string_view text, bool bigEndian)
{
    std::string out(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(text[i] >> 8);
        out[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(text[i] & 0xFF);
    }
    return out;
}

const char kMarkUtf8[] = "\xEF\xBB\xBF";
const char kMarkUtf16LE[] = "\xFF\xFE";
const char kMarkUtf16BE[] = "\xFE\xFF";

bool HasPrefix(const std::string& bytes, const char* mark)
{
    // Input shorter than the mark compares unequal, so empty input matches no mark.
    return bytes.compare(0, std::char_traits<char>::length(mark), mark) == 0;
}

} // namespace

std::string DeclaredEncoding(std::u16string_view head)
{
    std::string lower = LowerAscii(head.substr(0, kHeadBytes));
    size_t i = 0;
    while (i < lower.size() && IsAsciiSpace(lower[i]))
        ++i;
    // "<?xml" must be followed by whitespace, so "<?xml-stylesheet" is not taken for a
    // declaration. Leading whitespace is skipped first.
    if (lower.compare(i, 5, "<?xml") == 0 && i + 5 < lower.size() && IsAsciiSpace(lower[i + 5])) {
        size_t end = lower.find("?>", i);
        // The search for encoding stops at "?>". A declaration without encoding gives "" and the
        // meta search is not tried.
        return PseudoAttribute(lower.substr(i, end == std::string::npos ? std::string::npos : end - i), "encoding");
    }
    return MetaCharset(lower);
}

std::u16string DecodeFile(const std::string& bytes, Bom& bom)
{
    // Reset first so the caller sees None whenever no mark is found.
    bom = Bom::None;
    if (HasPrefix(bytes, kMarkUtf8)) {
        bom = Bom::Utf8;
        return bvtext::FromUtf8(std::string_view(bytes).substr(3));
    }
    if (HasPrefix(bytes, kMarkUtf16LE)) {
        bom = Bom::Utf16LE;
        return FromUtf16(std::string_view(bytes).substr(2), false);
    }
    if (HasPrefix(bytes, kMarkUtf16BE)) {
        bom = Bom::Utf16BE;
        return FromUtf16(std::string_view(bytes).substr(2), true);
    }
    // The head is decoded as UTF-8 only to find the name. The whole file is decoded afterwards by
    // one of the branches below.
    std::string name = DeclaredEncoding(bvtext::FromUtf8(std::string_view(bytes).substr(0, kHeadBytes)));
    if (name.empty()) {
        // With no name, text starting with '<' is read as UTF-8 without a validity check. Other
        // text falls back to ANSI when it is not valid UTF-8.
        if (!bytes.empty() && bytes[0] == '<')
            return bvtext::FromUtf8(bytes);
        return bvtext::IsValidUtf8(bytes) ? bvtext::FromUtf8(bytes) : bvtext::FromAnsi(bytes);
    }
    // A declaration readable as 8-bit text means the file is not UTF-16.
    if (IsUtf8Name(name) || IsUtf16Name(name))
        return bvtext::FromUtf8(bytes);
    std::u16string text;
    // When the converter refuses the name or fails, the ANSI fallback is used.
    if (IsPlainEncodingName(name) && bvtext::FromEncoding(name.c_str(), bytes, text))
        return text;
    return bvtext::FromAnsi(bytes);
}

std::string EncodeFile(std::u16string_view text, Bom bom)
{
    // A mark found at load is written again and takes priority over any declaration in the text.
    switch (bom) {
    case Bom::Utf8:
        return kMarkUtf8 + bvtext::ToUtf8(text);
    case Bom::Utf16LE:
        return kMarkUtf16LE + ToUtf16(text, false);
    case Bom::Utf16BE:
        return kMarkUtf16BE + ToUtf16(text, true);
    case Bom::None:
        break;
    }
    std::string name = DeclaredEncoding(text);
    // No declaration, or a UTF-8 one, gives UTF-8 without a mark.
    if (name.empty() || IsUtf8Name(name))
        return bvtext::ToUtf8(text);
    // UTF-16 is only read back by its mark.
    if (name == "utf-16be")
        return kMarkUtf16BE + ToUtf16(text, true);
    // The other UTF-16 names (utf-16, utf-16le, ucs-2, unicode) are written little-endian with the
    // mark.
    if (IsUtf16Name(name))
        return kMarkUtf16LE + ToUtf16(text, false);
    std::string bytes;
    if (IsPlainEncodingName(name) && bvtext::ToEncoding(name.c_str(), text, bytes))
        return bytes;
    return bvtext::ToAnsi(text);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, uint64_t maxBytes)
{
    // Success means only that ReadRegular reported no refusal.
    return bvfile::ReadRegular(path, maxBytes, bytes) == bvfile::Refusal::None;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Flush and close always run, even after a short write. Any of the three failing makes the
    // result false.
    ok = std::fflush(file) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

} // namespace bvxml
