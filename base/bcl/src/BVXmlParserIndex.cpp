// Markup scanner and element indexer of CBVXmlParser, and the escaping and
// decoding of texts.
#include "BVXmlParserImpl.h"
#include "bvtext.h"

#include <unordered_map>

namespace bvxml {
namespace {

constexpr size_t npos = std::u16string_view::npos;

bool StartsWith(std::u16string_view t, size_t pos, std::u16string_view what)
{
    // The length is checked before compare, so a match needs all of what to fit from pos.
    return t.size() - pos >= what.size() && t.compare(pos, what.size(), what) == 0;
}

// End (after '>') of a declaration such as DOCTYPE, whose internal subset
// may hold '>' inside brackets or quotes; npos when it never ends.
size_t DeclarationEnd(std::u16string_view t, size_t pos)
{
    // depth counts open '[' of an internal subset, so in <!DOCTYPE a [<!ELEMENT a ANY>]> the '>'
    // after ANY is skipped at depth 1, and the final '>' ends the declaration at depth 0.
    int depth = 0;
    char16_t quote = 0;
    // Scanning starts past "<!"; brackets and '>' inside a quoted string change nothing until the
    // same quote closes it.
    for (size_t i = pos + 2; i < t.size(); ++i) {
        char16_t c = t[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            // A stray ']' never makes depth negative, so a later '>' can still end the
            // declaration.
            if (depth > 0)
                --depth;
        } else if (c == u'>' && depth == 0) {
            return i + 1;
        }
    }
    return npos;
}

// end stays npos when no '>' follows the tag; wellFormed is true only when the attributes end
// directly in '>' or '/>' and no value holds '<'.
struct TagScan {
    size_t end = npos; // after '>'
    bool wellFormed = false;
};

// Scans a start tag beginning at lt (t[lt] == '<', a name start follows).
TagScan ScanStartTag(std::u16string_view t, size_t lt)
{
    TagScan scan;
    size_t limit = t.size();
    bool valuesClean = true;
    // valuesClean turns false at the first '<' found in any attribute value and stays false.
    size_t pos = ForEachAttrib(t, lt, limit, [&](const Attrib& a) {
        for (size_t i = a.valueBegin; i < a.valueEnd; ++i)
            if (t[i] == u'<')
                valuesClean = false;
        return valuesClean;
    });
    while (pos < limit && IsSpace(t[pos]))
        ++pos;
    if (pos < limit && t[pos] == u'>') {
        scan.end = pos + 1;
        scan.wellFormed = valuesClean;
    } else if (StartsWith(t, pos, u"/>")) {
        scan.end = pos + 2;
        scan.wellFormed = valuesClean;
    } else {
        // A malformed tag still ends at the next '>', so indexing can go on after it.
        size_t gt = t.find(u'>', pos);
        if (gt != npos)
            scan.end = gt + 1;
    }
    return scan;
}

// Builds the element tree in one pass. e_[0] is a root covering the whole text. Each start tag
// appends an Elem linked into its parent's child list through first/last/prev/next ids. open_ is
// the stack of unclosed ids, and openNames_ counts open elements per name, so an end tag can tell
// at once whether it closes anything.
class Indexer {
public:
    Indexer(std::u16string_view text, std::vector<Elem>& elems) : t_(text), e_(elems) {}

    IndexResult Run()
    {
        // e_ is rebuilt from scratch; id 0 is the root, and 0 in first/last/next also means no
        // link.
        e_.clear();
        e_.emplace_back();
        e_[0].len = t_.size();
        e_[0].live = true;
        size_t i = 0;
        while (i < t_.size()) {
            size_t lt = t_.find(u'<', i);
            if (lt == npos)
                break;
            size_t next = Step(lt);
            if (next == npos) {
                result_.markupError = true;
                break;
            }
            i = next;
        }
        // Elements still open when the text ends are closed at its end with endLen 0, which also
        // sets markupError.
        while (!open_.empty())
            CloseTop(t_.size(), 0);
        return result_;
    }

private:
    // Handles the markup at lt; returns where scanning goes on, npos when
    // the rest of the text can hold no further markup.
    size_t Step(size_t lt)
    {
        // Comments, CDATA and processing instructions are skipped whole, so a '<' inside them is
        // not taken as a tag, and an unterminated one ends scanning. These prefixes must be tested
        // before the bare "<!" case that they share.
        if (StartsWith(t_, lt, u"<!--"))
            return After(t_.find(u"-->", lt + 4), 3);
        if (StartsWith(t_, lt, u"<![CDATA["))
            return After(t_.find(u"]]>", lt + 9), 3);
        if (StartsWith(t_, lt, u"<?"))
            return After(t_.find(u"?>", lt + 2), 2);
        if (StartsWith(t_, lt, u"<!"))
            return DeclarationEnd(t_, lt);
        if (StartsWith(t_, lt, u"</"))
            return EndTag(lt);
        if (lt + 1 < t_.size() && IsNameStart(t_[lt + 1]))
            return StartTag(lt);
        // A bare '<' in text.
        result_.markupError = true;
        return lt + 1;
    }

    // For example, "-->" found at 20 gives 23; not found gives npos.
    static size_t After(size_t found, size_t len) { return found == npos ? npos : found + len; }

    std::u16string_view NameAt(size_t lt, size_t skip) const
    {
        size_t b = lt + skip;
        return t_.substr(b, NameEnd(t_, b, t_.size()) - b);
    }

    size_t StartTag(size_t lt)
    {
        TagScan scan = ScanStartTag(t_, lt);
        if (scan.end == npos)
            return npos;
        if (!scan.wellFormed)
            result_.markupError = true;
        // Without an open element the parent is the root, and such elements are counted in
        // topCount.
        int parent = open_.empty() ? 0 : open_.back();
        int id = static_cast<int>(e_.size());
        Elem el;
        el.start = lt;
        el.tagLen = scan.end - lt;
        el.parent = parent;
        el.live = true;
        // The new element goes at the end of its parent's list: prev is the old last, and the old
        // last's next, or the parent's first if it had no children, becomes id.
        el.prev = e_[parent].last;
        e_.push_back(el);
        if (e_[parent].last)
            e_[e_[parent].last].next = id;
        else
            e_[parent].first = id;
        e_[parent].last = id;
        if (parent == 0)
            ++result_.topCount;
        // The unit before '>' is '/' for an empty element, whose length is just its tag and which
        // is never pushed on open_.
        if (t_[scan.end - 2] == u'/') {
            e_[id].len = e_[id].tagLen;
        } else {
            open_.push_back(id);
            // The keys are views into t_, so the text must outlive the Indexer.
            ++openNames_[NameAt(lt, 1)];
        }
        return scan.end;
    }

    size_t EndTag(size_t lt)
    {
        size_t nameEnd = NameEnd(t_, lt + 2, t_.size());
        size_t pos = nameEnd;
        while (pos < t_.size() && IsSpace(t_[pos]))
            ++pos;
        // An end tag needs a name followed only by spaces and '>'; otherwise just the '<' is
        // consumed and scanning resumes one unit later.
        if (nameEnd == lt + 2 || pos >= t_.size() || t_[pos] != u'>') {
            result_.markupError = true;
            return lt + 1;
        }
        size_t end = pos + 1;
        std::u16string_view name = t_.substr(lt + 2, nameEnd - lt - 2);
        auto it = openNames_.find(name);
        // With no open element of this name, the end tag is skipped whole and the open stack is
        // left as it is, so "</b>" inside <a> only sets markupError.
        if (it == openNames_.end() || it->second == 0) {
            result_.markupError = true; // closes no open element
            return end;
        }
        // Elements opened inside the matching one are closed where this end tag begins, with
        // endLen 0. In <a><b></a>, b ends at the '<' of "</a>", then a ends after it with endLen
        // 4. The count check above ensures that the name is found.
        while (NameAt(e_[open_.back()].start, 1) != name)
            CloseTop(lt, 0);
        CloseTop(end, end - lt);
        return end;
    }

    // Closes the innermost open element at end with an end tag of endLen
    // units (0: the element was never closed).
    void CloseTop(size_t end, size_t endLen)
    {
        int id = open_.back();
        open_.pop_back();
        // len runs from the start tag's '<' to end, so it includes the end tag when there is one.
        e_[id].len = end - e_[id].start;
        e_[id].endLen = endLen;
        auto it = openNames_.find(NameAt(e_[id].start, 1));
        if (it != openNames_.end())
            --it->second;
        if (endLen == 0)
            result_.markupError = true;
    }

    std::u16string_view t_;
    std::vector<Elem>& e_;
    std::vector<int> open_;
    std::unordered_map<std::u16string_view, size_t> openNames_;
    IndexResult result_;
};

// Code points from 0x10000 become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, the high unit is
// 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}


// Resolves the reference name between '&' and ';' into out; false when it
// is no reference.
bool ResolveReference(std::u16string_view name, std::u16string& out)
{
    if (name.empty())
        return false;
    if (name[0] == u'#') {
        std::u16string_view digits = name.substr(1);
        int base = 10;
        if (!digits.empty() && (digits[0] == u'x' || digits[0] == u'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return false;
        uint64_t cp = 0;
        for (char16_t c : digits) {
            int d = bvtext::HexDigitValue(c);
            // Each digit must be below the base, so "&#1a;" fails in decimal.
            if (d < 0 || d >= base)
                return false;
            cp = cp * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        // Zero, values above U+10FFFF and surrogate values are refused, and the reference then
        // stays as text.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        AppendCodePoint(out, static_cast<uint32_t>(cp));
        return true;
    }
    // Named references must be ASCII; the lookup gives a single UTF-16 unit.
    std::string ascii;
    for (char16_t c : name) {
        if (c >= 0x80)
            return false;
        ascii.push_back(static_cast<char>(c));
    }
    char16_t unit = 0;
    if (!LookupNamedReference(ascii, unit))
        return false;
    out.push_back(unit);
    return true;
}

// Length of a complete reference at t[pos] == '&' ("&name;", "&#n;",
// "&#xh;"), 0 when there is none.
size_t CompleteReferenceLength(std::u16string_view t, size_t pos)
{
    // Only decimal digits count unless 'x' follows '#'. "&#x41;" gives 6, while "&#;" and "&amp"
    // without ';' give 0.
    size_t i = pos + 1;
    if (i < t.size() && t[i] == u'#') {
        ++i;
        bool hex = i < t.size() && (t[i] == u'x' || t[i] == u'X');
        if (hex)
            ++i;
        size_t digits = i;
        while (i < t.size() && bvtext::HexDigitValue(t[i]) >= 0 && (hex || bvtext::HexDigitValue(t[i]) < 10))
            ++i;
        if (i == digits)
            return 0;
    } else {
        if (i >= t.size() || !IsNameStart(t[i]))
            return 0;
        i = NameEnd(t, i, t.size());
    }
    return i < t.size() && t[i] == u';' ? i + 1 - pos : 0;
}

} // namespace

// elems is cleared and refilled; the result carries markupError and topCount.
IndexResult BuildIndex(std::u16string_view text, std::vector<Elem>& elems)
{
    return Indexer(text, elems).Run();
}

std::u16string EscapeText(std::u16string_view text, bool attribute, int flags)
{
    // Attributes always escape both quote characters; text escapes them only with
    // kDataEscapeQuotes.
    bool quotes = attribute || (flags & kDataEscapeQuotes);
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        switch (c) {
        case u'&':
            // With kDataKeepReferences, a complete reference in text is copied as it is, so "&lt;"
            // stays "&lt;" instead of becoming "&amp;lt;". i moves to the ';', and the loop's ++i
            // steps past it.
            if (!attribute && (flags & kDataKeepReferences)) {
                if (size_t n = CompleteReferenceLength(text, i)) {
                    out.append(text.substr(i, n));
                    i += n - 1;
                    break;
                }
            }
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += quotes ? u"&quot;" : u"\"";
            break;
        case u'\'':
            out += quotes ? u"&apos;" : u"'";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void AppendDecoded(std::u16string& out, std::u16string_view text)
{
    // At most this many units may stand between '&' and ';'.
    constexpr size_t kMaxReference = 9;
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find(u'&', i);
        if (amp == npos) {
            out.append(text.substr(i));
            return;
        }
        out.append(text.substr(i, amp - i));
        i = amp + 1;
        size_t end = amp + 1;
        // The scan stops at ';', at the first non-ASCII unit, or once more than kMaxReference
        // units are passed; "&amp;" stops at 4 with a 3-unit name.
        while (end < text.size() && end - amp - 1 <= kMaxReference && text[end] != u';' && text[end] < 0x80)
            ++end;
        // ResolveReference appends only on success. Otherwise just '&' is written, and scanning
        // resumes right after it, so the name follows as plain text.
        if (end < text.size() && text[end] == u';' && end - amp - 1 <= kMaxReference &&
            ResolveReference(text.substr(amp + 1, end - amp - 1), out)) {
            i = end + 1;
            continue;
        }
        out.push_back(u'&');
    }
}

} // namespace bvxml
