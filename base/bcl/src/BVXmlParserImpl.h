// Internals of CBVXmlParser: the element index, the markup scanner and the
// text coding helpers. Not installed; only the BVXmlParser*.cpp files use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bvxml {

// One element of the index. Entry 0 stands for the document itself, the
// parent of the top-level elements. Offsets are in UTF-16 units.
struct Elem {
    size_t start = 0;
    size_t len = 0;
    size_t tagLen = 0; // start tag, or the whole empty-element tag
    size_t endLen = 0; // 0: empty-element tag, or an element never closed
    int parent = 0;
    int first = 0;
    int last = 0;
    int next = 0;
    int prev = 0;
    uint32_t gen = 0; // bumped when the entry is freed, so stale references fail
    bool live = false;
};

struct IndexResult {
    bool markupError = false;
    int topCount = 0;
    bool WellFormed() const { return !markupError && topCount == 1; }
};

// Indexes the whole text into elems (entry 0 the document). Iterative, so
// any nesting depth is safe. Malformed parts are passed over as text.
IndexResult BuildIndex(std::u16string_view text, std::vector<Elem>& elems);

inline bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
inline bool IsNameStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c >= 0x80;
}
inline bool IsNameChar(char16_t c)
{
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}
// End of the run of name characters starting at from.
inline size_t NameEnd(std::u16string_view t, size_t from, size_t limit)
{
    while (from < limit && IsNameChar(t[from]))
        ++from;
    return from;
}

// One attribute of a start tag; the value lies between its quotes.
struct Attrib {
    size_t nameBegin = 0;
    size_t nameEnd = 0;
    size_t valueBegin = 0;
    size_t valueEnd = 0; // the closing quote
};

// Reads the attributes of the start tag [tagBegin, tagEnd) in order until
// visit returns false or the tag holds no further well-formed attribute.
// Returns the position after the last attribute read (or after the name).
template <typename Visit>
size_t ForEachAttrib(std::u16string_view t, size_t tagBegin, size_t tagEnd, Visit visit)
{
    size_t pos = NameEnd(t, tagBegin + 1, tagEnd);
    size_t after = pos;
    for (;;) {
        if (pos >= tagEnd || !IsSpace(t[pos]))
            return after;
        while (pos < tagEnd && IsSpace(t[pos]))
            ++pos;
        Attrib a;
        a.nameBegin = pos;
        if (pos >= tagEnd || !IsNameStart(t[pos]))
            return after;
        pos = a.nameEnd = NameEnd(t, pos, tagEnd);
        while (pos < tagEnd && IsSpace(t[pos]))
            ++pos;
        if (pos >= tagEnd || t[pos] != u'=')
            return after;
        ++pos;
        while (pos < tagEnd && IsSpace(t[pos]))
            ++pos;
        if (pos >= tagEnd || (t[pos] != u'"' && t[pos] != u'\''))
            return after;
        size_t close = t.find(t[pos], pos + 1);
        if (close == std::u16string_view::npos || close >= tagEnd)
            return after;
        a.valueBegin = pos + 1;
        a.valueEnd = close;
        after = pos = close + 1;
        if (!visit(a))
            return after;
    }
}

// Escaping of element text and attribute values.
constexpr int kDataCData = 0x1;
constexpr int kDataKeepReferences = 0x8;
constexpr int kDataEscapeQuotes = 0x100;
std::u16string EscapeText(std::u16string_view text, bool attribute, int flags = 0);
// Appends text with its character and entity references resolved.
void AppendDecoded(std::u16string& out, std::u16string_view text);
// Resolves a named reference (exact case first, then ASCII case folded).
bool LookupNamedReference(std::string_view name, char16_t& unit);

// Encodings of files.
enum class Bom { None, Utf8, Utf16LE, Utf16BE };
// The encoding declared by an XML declaration at the start of the text or
// by an HTML meta Content-Type; "" when none.
std::string DeclaredEncoding(std::u16string_view head);
// Decodes a whole file; bom receives the mark found at its start.
std::u16string DecodeFile(const std::string& bytes, Bom& bom);
// Encodes the document for Save.
std::string EncodeFile(std::u16string_view text, Bom bom);
// Whole-file input (a regular file of at most maxBytes) and output; false
// on any failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, uint64_t maxBytes);
bool WriteWholeFile(const std::string& path, const std::string& bytes);

} // namespace bvxml

// The document member of CBVXmlParser.
struct BVXmlDocument {
    struct Saved {
        enum Kind { Child, Main, Parent } kind = Parent;
        int elem = 0;
        uint32_t gen = 0;
    };

    std::u16string text;
    std::vector<bvxml::Elem> elems{1};
    std::vector<int> freeSlots;
    int parentPos = 0; // 0: the document (top level)
    int mainPos = 0;   // 0: none
    int childPos = 0;  // 0: none
    bvxml::Bom bom = bvxml::Bom::None;
    std::map<std::u16string, Saved> saved;
};
