// CBVXmlParser: navigation, reading and editing over the element index.
// Every edit changes the text in one place and shifts the index entries
// behind it, so the index never has to be rebuilt.
#include "BVXmlParser.h"

#include "BVXmlParserImpl.h"
#include "bvtext.h"

#include <cstdarg>
#include <new>
#include <utility>

using bvxml::Elem;

namespace {

using Doc = BVXmlDocument;

// ---- Reading the index ---------------------------------------------------

std::u16string_view TagName(const Doc& d, int e)
{
    // The name runs from just after '<' to where NameEnd stops inside the start tag.
    const Elem& el = d.elems[e];
    std::u16string_view t = d.text;
    return t.substr(el.start + 1, bvxml::NameEnd(t, el.start + 1, el.start + el.tagLen) - el.start - 1);
}

bool NameMatches(const Doc& d, int e, const char16_t* name)
{
    // A null or empty name matches every element.
    return !name || !*name || TagName(d, e) == std::u16string_view(name);
}

bool IsEmptyElementTag(const Doc& d, int e)
{
    const Elem& el = d.elems[e];
    // True for "<a/>"-style elements, where there is no end tag, the element is all start tag, and
    // '/' precedes the final '>'. For "<a/>", tagLen is 4 and text[start+2] is '/'.
    return el.endLen == 0 && el.len == el.tagLen && el.tagLen >= 2 && d.text[el.start + el.tagLen - 2] == u'/';
}

// Content lies between the tags: for "<a>hi</a>" at 0, tagLen 3, len 9 and endLen 4 give [3, 5).
size_t ContentBegin(const Doc& d, int e) { return d.elems[e].start + d.elems[e].tagLen; }
size_t ContentEnd(const Doc& d, int e) { return d.elems[e].start + d.elems[e].len - d.elems[e].endLen; }

// The element's end, taking the whitespace after it when that whitespace
// runs up to the next tag or to the end of the text.
size_t EndWithSpace(const Doc& d, int e)
{
    // Example: in "<a/>  <b/>" the end of a is 4 and the spaces run to '<' at 6, so 6 is returned;
    // had text followed the spaces, 4 would be.
    size_t end = d.elems[e].start + d.elems[e].len;
    size_t i = end;
    while (i < d.text.size() && bvxml::IsSpace(d.text[i]))
        ++i;
    return i == d.text.size() || d.text[i] == u'<' ? i : end;
}

int FindSibling(const Doc& d, int from, const char16_t* name)
{
    // Starts with from itself and follows next links; 0 means none, so a 0 start finds nothing.
    for (int e = from; e; e = d.elems[e].next)
        if (NameMatches(d, e, name))
            return e;
    return 0;
}

// ---- Keeping the index current ---------------------------------------------

// Moves root and everything inside it by delta (modular arithmetic).
void ShiftSubtree(std::vector<Elem>& elems, int root, size_t delta)
{
    // Pre-order walk without a stack, climbing parent links to reach the next sibling. delta is
    // unsigned, so a shrink passes the wrapped value and the addition wraps back: -3 arrives as
    // SIZE_MAX-2 and lowers start by 3.
    int n = root;
    for (;;) {
        elems[n].start += delta;
        if (elems[n].first) {
            n = elems[n].first;
            continue;
        }
        while (n != root && !elems[n].next)
            n = elems[n].parent;
        if (n == root)
            return;
        n = elems[n].next;
    }
}

// Replaces [pos, pos + erase) with ins. host is the innermost element whose
// text holds pos: it and its ancestors grow, and every element behind pos
// moves. Elements inside the erased range must be unlinked before.
void Splice(Doc& d, int host, size_t pos, size_t erase, std::u16string_view ins)
{
    // Only existing entries are adjusted; callers add entries for new markup afterwards.
    d.text.replace(pos, erase, ins);
    // Wraps when the text shrinks; the modular additions below undo the wrap.
    size_t delta = ins.size() - erase;
    std::vector<Elem>& elems = d.elems;
    // Children of host are scanned from the last back, stopping at the first that starts before
    // pos. A child starting exactly at pos moves, since the insertion lands in front of it.
    for (int c = elems[host].last; c && elems[c].start >= pos; c = elems[c].prev)
        ShiftSubtree(elems, c, delta);
    // Host and each ancestor up to element 0, which spans the whole text, change length, and at
    // each level the later siblings move.
    for (int a = host;; a = elems[a].parent) {
        elems[a].len += delta;
        if (a == 0)
            break;
        for (int s = elems[a].next; s; s = elems[s].next)
            ShiftSubtree(elems, s, delta);
    }
}

// Repairs the sibling links and the parent's first and last; the element keeps its parent field.
void Unlink(Doc& d, int e)
{
    Elem& el = d.elems[e];
    Elem& parent = d.elems[el.parent];
    (el.prev ? d.elems[el.prev].next : parent.first) = el.next;
    (el.next ? d.elems[el.next].prev : parent.last) = el.prev;
    el.prev = el.next = 0;
}

void FreeSubtree(Doc& d, int root)
{
    // Ids are collected before any slot is reset, because resetting clears the links the walk
    // follows.
    std::vector<int> ids;
    int n = root;
    for (;;) {
        ids.push_back(n);
        if (d.elems[n].first) {
            n = d.elems[n].first;
            continue;
        }
        while (n != root && !d.elems[n].next)
            n = d.elems[n].parent;
        if (n == root)
            break;
        n = d.elems[n].next;
    }
    for (int id : ids) {
        // Raising gen lets RestorePos recognise a saved position whose slot was freed and reused.
        uint32_t gen = d.elems[id].gen + 1;
        d.elems[id] = Elem();
        d.elems[id].gen = gen;
        d.freeSlots.push_back(id);
    }
}

// Freed slots are reused before elems grows; growing can move the vector, so references into elems
// must not be held across this call.
int NewSlot(Doc& d)
{
    if (!d.freeSlots.empty()) {
        int id = d.freeSlots.back();
        d.freeSlots.pop_back();
        return id;
    }
    d.elems.emplace_back();
    return static_cast<int>(d.elems.size() - 1);
}

// Rewrites "<name .../>" as "<name ...></name>".
void ExpandEmptyElementTag(Doc& d, int e)
{
    // Example: "<a/>" with tagLen 4 becomes "<a></a>": "/>" is replaced by "></a>", len grows by
    // 3, tagLen drops to 3 and endLen becomes 4.
    std::u16string name(TagName(d, e));
    std::u16string ins = u"></" + name + u">";
    Splice(d, e, ContentBegin(d, e) - 2, 2, ins);
    d.elems[e].tagLen -= 1;
    d.elems[e].endLen = name.size() + 3;
}

// ---- Inserting markup --------------------------------------------------------

// Markup to insert, with the index of it: sub[0] the container of its
// top-level elements, offsets counted from subOffset.
struct Markup {
    std::u16string text;
    // sub[0] stands for the receiving parent: its first and last name the top-level elements, and
    // parent 0 inside sub maps to the real parent.
    std::vector<Elem> sub{1};
    // Offset in the source text of text's first character; entries in sub keep their source
    // positions.
    size_t subOffset = 0;
    bool layout = true; // CR LF after it (and before it as first content)
};

// Inserts markup into parent: after anchor, or before it when before is set;
// without anchor after the last child (before the first). Returns the first
// inserted element, 0 when the markup holds none.
int InsertMarkup(Doc& d, int parent, int anchor, bool before, const Markup& m)
{
    // Each branch sets pos, the text offset of the insertion, and prev, the sibling the new
    // elements follow (0 for first place).
    size_t pos;
    int prev;
    bool firstContent = false;
    if (anchor) {
        // Inserting after an anchor goes past the whitespace that follows it, so that layout stays
        // with the anchor.
        pos = before ? d.elems[anchor].start : EndWithSpace(d, anchor);
        prev = before ? d.elems[anchor].prev : anchor;
    } else if (parent == 0) {
        pos = before ? 0 : d.text.size();
        prev = before ? 0 : d.elems[0].last;
    } else if (int edge = before ? d.elems[parent].first : d.elems[parent].last) {
        pos = before ? d.elems[edge].start : EndWithSpace(d, edge);
        prev = before ? 0 : edge;
    } else {
        // An empty parent is first rewritten with an end tag, so the markup can go between the
        // tags.
        if (IsEmptyElementTag(d, parent))
            ExpandEmptyElementTag(d, parent);
        // When the parent had no content at all, a leading CR LF gives "<a>\r\n<b/>\r\n</a>"
        // instead of "<a><b/>\r\n</a>".
        firstContent = m.layout && ContentBegin(d, parent) == ContentEnd(d, parent);
        pos = ContentEnd(d, parent);
        prev = 0;
    }

    std::u16string ins;
    if (firstContent)
        ins = u"\r\n";
    // base is where m.text starts in the document, after any leading CR LF.
    size_t base = pos + ins.size();
    ins += m.text;
    if (m.layout)
        ins += u"\r\n";
    // Splice runs before the new entries exist, so it moves only the old index, while the new
    // entries below are given final positions directly.
    Splice(d, parent, pos, 0, ins);

    // Markup without elements is still inserted as text but adds nothing to the index.
    if (!m.sub[0].first)
        return 0;
    // Every slot is allocated before the loop takes references into elems, since NewSlot can grow
    // it.
    std::vector<int> ids(m.sub.size());
    ids[0] = parent;
    for (size_t k = 1; k < m.sub.size(); ++k)
        ids[k] = NewSlot(d);
    auto map = [&](int id) { return id ? ids[id] : 0; };
    for (size_t k = 1; k < m.sub.size(); ++k) {
        const Elem& s = m.sub[k];
        Elem& el = d.elems[ids[k]];
        // Example: an element at 12 in markup whose first element started at 10, inserted at base
        // 50, lands at 52.
        el.start = s.start - m.subOffset + base;
        el.len = s.len;
        el.tagLen = s.tagLen;
        el.endLen = s.endLen;
        // Top-level entries have parent 0 in sub, which maps to the real parent through ids[0].
        el.parent = ids[s.parent];
        el.first = map(s.first);
        el.last = map(s.last);
        el.next = map(s.next);
        el.prev = map(s.prev);
        el.live = true;
    }
    int firstTop = ids[m.sub[0].first];
    int lastTop = ids[m.sub[0].last];
    // next is the sibling that followed prev, or the old first child; the new run is linked in
    // between prev and next.
    int next = prev ? d.elems[prev].next : d.elems[parent].first;
    d.elems[firstTop].prev = prev;
    d.elems[lastTop].next = next;
    (prev ? d.elems[prev].next : d.elems[parent].first) = firstTop;
    (next ? d.elems[next].prev : d.elems[parent].last) = lastTop;
    return firstTop;
}

// Builds "<name>data</name>" with escaped data, or "<name/>" when data is null or empty. For name
// "item" that gives tagLen 6 and endLen 7, or tagLen 7 in the empty form.
Markup ElementMarkup(const char16_t* name, const char16_t* data)
{
    Markup m;
    std::u16string n(name);
    Elem el;
    el.live = true;
    if (data && *data) {
        m.text = u"<" + n + u">" + bvxml::EscapeText(data, false) + u"</" + n + u">";
        el.tagLen = n.size() + 2;
        el.endLen = n.size() + 3;
    } else {
        m.text = u"<" + n + u"/>";
        el.tagLen = n.size() + 3;
    }
    el.len = m.text.size();
    m.sub.push_back(el);
    m.sub[0].first = m.sub[0].last = 1;
    return m;
}

// Indexes text as markup of its own. Returns 1 for exactly one element
// without markup errors.
int SubDocMarkup(const char16_t* text, Markup& m)
{
    std::u16string_view t = text ? text : u"";
    bvxml::IndexResult r = bvxml::BuildIndex(t, m.sub);
    // On a markup error or with no element, the text is inserted unchanged, without layout and
    // without index entries.
    if (r.markupError || r.topCount == 0) {
        m.text = t;
        m.layout = false;
        return 0;
    }
    const Elem& first = m.sub[m.sub[0].first];
    const Elem& last = m.sub[m.sub[0].last];
    // Text before the first and after the last top-level element is dropped; several elements are
    // inserted together but give result 0.
    m.subOffset = first.start;
    m.text = t.substr(first.start, last.start + last.len - first.start);
    return r.topCount == 1 ? 1 : 0;
}

// Inserts markup at the main level (child: inside the main element) and
// makes its first element current there.
int InsertAtPosition(Doc& d, bool child, bool before, const Markup& m)
{
    // A child insert goes into the main element next to the child position; otherwise into the
    // parent next to the main position.
    int parent = child ? d.mainPos : d.parentPos;
    int anchor = child ? d.childPos : d.mainPos;
    int first = InsertMarkup(d, parent, anchor, before, m);
    if (!first)
        return 0;
    (child ? d.childPos : d.mainPos) = first;
    if (!child)
        d.childPos = 0;
    return first;
}

int InsertElement(Doc& d, const char16_t* name, const char16_t* data, bool child, bool before)
{
    if ((child && !d.mainPos) || !name || !*name)
        return 0;
    InsertAtPosition(d, child, before, ElementMarkup(name, data));
    return 1;
}

int InsertSubDocument(Doc& d, const char16_t* text, bool child, bool before)
{
    if (child && !d.mainPos)
        return 0;
    Markup m;
    int result = SubDocMarkup(text, m);
    // Empty text inserts nothing and returns 0.
    if (m.text.empty())
        return 0;
    InsertAtPosition(d, child, before, m);
    return result;
}

std::u16string AttribNameOf(const Doc& d, int e, int index)
{
    std::u16string name;
    if (!e || index < 0)
        return name;
    const Elem& el = d.elems[e];
    std::u16string_view t = d.text;
    int i = 0;
    // Attributes count from 0; returning true asks ForEachAttrib for the next one, and an index
    // past the last yields an empty name.
    bvxml::ForEachAttrib(t, el.start, el.start + el.tagLen, [&](const bvxml::Attrib& a) {
        if (i++ < index)
            return true;
        name = t.substr(a.nameBegin, a.nameEnd - a.nameBegin);
        return false;
    });
    return name;
}

// ---- Element edits -----------------------------------------------------------

int SetAttribOn(Doc& d, int e, const char16_t* name, const char16_t* value)
{
    if (!e || !name || !*name)
        return 0;
    std::u16string_view t = d.text;
    std::u16string_view wanted(name);
    const Elem& el = d.elems[e];
    bvxml::Attrib found;
    bool hasIt = false;
    // The walk stops at the first matching name; after is the offset ForEachAttrib returns, used
    // as the insertion point for a new attribute.
    size_t after = bvxml::ForEachAttrib(t, el.start, el.start + el.tagLen, [&](const bvxml::Attrib& a) {
        hasIt = t.substr(a.nameBegin, a.nameEnd - a.nameBegin) == wanted;
        found = a;
        return !hasIt;
    });
    std::u16string quoted = u"\"" + bvxml::EscapeText(value ? value : u"", true) + u"\"";
    size_t oldTagLen = d.elems[e].tagLen;
    size_t oldLen = d.elems[e].len;
    // An existing value is replaced together with its two quote characters, one before valueBegin
    // and one at valueEnd, by a double-quoted escaped value.
    if (hasIt)
        Splice(d, e, found.valueBegin - 1, found.valueEnd + 1 - (found.valueBegin - 1), quoted);
    else
        Splice(d, e, after, 0, u" " + std::u16string(wanted) + u"=" + quoted);
    // The edit lies inside the start tag, so tagLen grows by the same amount as len: a="1" to
    // a="22" adds 1 to both.
    d.elems[e].tagLen = oldTagLen + (d.elems[e].len - oldLen);
    return 1;
}

std::u16string CData(std::u16string_view text)
{
    std::u16string out = u"<![CDATA[";
    size_t i = 0;
    // Each "]]>" is split across two sections: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
    for (size_t hit; (hit = text.find(u"]]>", i)) != std::u16string_view::npos; i = hit + 3) {
        out.append(text.substr(i, hit - i));
        out += u"]]]]><![CDATA[>";
    }
    out.append(text.substr(i));
    out += u"]]>";
    return out;
}

int SetDataOn(Doc& d, int e, const char16_t* text, int flags)
{
    // Only elements without child elements take data, and the whole content between the tags is
    // replaced.
    if (!e || d.elems[e].first)
        return 0;
    std::u16string_view t = text ? text : u"";
    std::u16string content = (flags & bvxml::kDataCData) ? CData(t) : bvxml::EscapeText(t, false, flags);
    if (IsEmptyElementTag(d, e))
        ExpandEmptyElementTag(d, e);
    size_t begin = ContentBegin(d, e);
    Splice(d, e, begin, ContentEnd(d, e) - begin, content);
    return 1;
}

// Removes e with the whitespace after it; returns its previous sibling.
int RemoveElement(Doc& d, int e)
{
    // Unlink and FreeSubtree run before Splice, which requires erased elements to be out of the
    // index.
    int parent = d.elems[e].parent;
    int prev = d.elems[e].prev;
    size_t begin = d.elems[e].start;
    size_t end = EndWithSpace(d, e);
    Unlink(d, e);
    FreeSubtree(d, e);
    Splice(d, parent, begin, end - begin, u"");
    // Returning prev moves the caller's position back one sibling, so a following FindElem
    // continues with the element after the removed one.
    return prev;
}

// ---- Getters -----------------------------------------------------------------

std::u16string DataOf(const Doc& d, int e)
{
    std::u16string out;
    if (!e || d.elems[e].first)
        return out;
    // t ends at the content end, so the end tag is never scanned. Text runs are decoded, CDATA is
    // copied raw, comments and processing instructions are skipped, and any other '<' is kept
    // literally.
    std::u16string_view t = std::u16string_view(d.text).substr(0, ContentEnd(d, e));
    size_t i = ContentBegin(d, e);
    constexpr size_t npos = std::u16string_view::npos;
    while (i < t.size()) {
        size_t lt = t.find(u'<', i);
        if (lt == npos)
            lt = t.size();
        bvxml::AppendDecoded(out, t.substr(i, lt - i));
        if (lt == t.size())
            break;
        std::u16string_view rest = t.substr(lt);
        size_t close;
        if (rest.substr(0, 9) == u"<![CDATA[") {
            close = rest.find(u"]]>", 9);
            out.append(rest.substr(9, close == npos ? npos : close - 9));
            close = close == npos ? npos : close + 3;
        } else if (rest.substr(0, 4) == u"<!--") {
            close = rest.find(u"-->", 4);
            close = close == npos ? npos : close + 3;
        } else if (rest.substr(0, 2) == u"<?") {
            close = rest.find(u"?>", 2);
            close = close == npos ? npos : close + 2;
        } else {
            out.push_back(u'<');
            close = 1;
        }
        // An unterminated section ends the read with what was gathered so far.
        if (close == npos)
            break;
        i = lt + close;
    }
    return out;
}

std::u16string AttribOf(const Doc& d, int e, const char16_t* name)
{
    std::u16string out;
    if (!e || !name)
        return out;
    std::u16string_view t = d.text;
    std::u16string_view wanted(name);
    const Elem& el = d.elems[e];
    bvxml::ForEachAttrib(t, el.start, el.start + el.tagLen, [&](const bvxml::Attrib& a) {
        if (t.substr(a.nameBegin, a.nameEnd - a.nameBegin) != wanted)
            return true;
        bvxml::AppendDecoded(out, t.substr(a.valueBegin, a.valueEnd - a.valueBegin));
        return false;
    });
    return out;
}

std::u16string SubDocOf(const Doc& d, int e)
{
    if (!e)
        return {};
    // The subdocument includes the whitespace after the element when it runs to the next tag or
    // the end.
    return d.text.substr(d.elems[e].start, EndWithSpace(d, e) - d.elems[e].start);
}

int ResetDocument(Doc& d, std::u16string&& text)
{
    d.text = std::move(text);
    // The text is kept even when not well-formed; only the result tells.
    bvxml::IndexResult r = bvxml::BuildIndex(d.text, d.elems);
    d.freeSlots.clear();
    d.parentPos = d.mainPos = d.childPos = 0;
    d.saved.clear();
    return r.WellFormed() ? 1 : 0;
}

void ClearDocument(Doc& d)
{
    d.text.clear();
    // Element 0 stays as the container of the top-level elements.
    d.elems.assign(1, Elem());
    d.elems[0].live = true;
    d.freeSlots.clear();
    d.parentPos = d.mainPos = d.childPos = 0;
    d.saved.clear();
}

// Exported operations let no exception out: a failure reads as result 0.
template <typename F>
int Guarded(F f)
{
    try {
        return f();
    } catch (...) {
        return 0;
    }
}

std::u16string Number(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = bvtext::FormatV(format, args);
    va_end(args);
    return out;
}

} // namespace

// ---- Document as a whole -------------------------------------------------------

CBVXmlParser::CBVXmlParser() : m_pDoc(new BVXmlDocument), m_pResult(nullptr) {}

CBVXmlParser::~CBVXmlParser()
{
    delete m_pDoc;
    delete m_pResult;
}

// Copies are deep: each parser owns its document and result buffer.
CBVXmlParser::CBVXmlParser(const CBVXmlParser& other)
    : m_pDoc(new BVXmlDocument(*other.m_pDoc)),
      m_pResult(other.m_pResult ? new std::u16string(*other.m_pResult) : nullptr)
{
}

CBVXmlParser& CBVXmlParser::operator=(const CBVXmlParser& other)
{
    if (this == &other)
        return *this;
    try {
        // Copies are built before anything in this object changes, and the swaps cannot throw, so
        // a failure leaves this object as it was.
        BVXmlDocument doc(*other.m_pDoc);
        std::u16string result = other.m_pResult ? *other.m_pResult : std::u16string();
        if (!m_pResult && other.m_pResult)
            m_pResult = new std::u16string;
        std::swap(*m_pDoc, doc);
        if (m_pResult)
            m_pResult->swap(result);
    } catch (...) {
        // Out of memory: this object stays as it was.
    }
    return *this;
}

int CBVXmlParser::SetDoc(const char16_t* text)
{
    // A null text loads as an empty document.
    return Guarded([&] { return ResetDocument(*m_pDoc, std::u16string(text ? text : u"")); });
}

int CBVXmlParser::Load(const char16_t* path, uint64_t maxBytes)
{
    return Guarded([&] {
        // The document is cleared first, so a failed read leaves it empty.
        ClearDocument(*m_pDoc);
        m_pDoc->bom = bvxml::Bom::None;
        std::string bytes;
        if (!path || !bvxml::ReadWholeFile(bvtext::ToUtf8(path), bytes, maxBytes))
            return 0;
        bvxml::Bom bom;
        std::u16string text = bvxml::DecodeFile(bytes, bom);
        // The byte order mark found is kept so Save writes the same encoding back.
        m_pDoc->bom = bom;
        return ResetDocument(*m_pDoc, std::move(text));
    });
}

int CBVXmlParser::Save(const char16_t* path)
{
    return Guarded([&] {
        if (!path)
            return 0;
        return bvxml::WriteWholeFile(bvtext::ToUtf8(path), bvxml::EncodeFile(m_pDoc->text, m_pDoc->bom)) ? 1 : 0;
    });
}

// The pointer stays valid until the next edit or load.
const char16_t* CBVXmlParser::GetDoc() const { return m_pDoc->text.c_str(); }

// ---- Navigation ----------------------------------------------------------------

int CBVXmlParser::FindElem(const char16_t* name)
{
    Doc& d = *m_pDoc;
    // Searches after the main position, or from the parent's first child when there is none; a
    // null name takes the next element.
    int from = d.mainPos ? d.elems[d.mainPos].next : d.elems[d.parentPos].first;
    int found = FindSibling(d, from, name);
    if (!found)
        return 0;
    d.mainPos = found;
    d.childPos = 0;
    return 1;
}

int CBVXmlParser::FindChildElem(const char16_t* name)
{
    Doc& d = *m_pDoc;
    // With no main position, the first element at the main level is selected first.
    if (!d.mainPos && !FindElem(nullptr))
        return 0;
    int from = d.childPos ? d.elems[d.childPos].next : d.elems[d.mainPos].first;
    int found = FindSibling(d, from, name);
    if (!found)
        return 0;
    d.childPos = found;
    return 1;
}

int CBVXmlParser::IntoElem()
{
    Doc& d = *m_pDoc;
    if (!d.mainPos)
        return 0;
    // The child becomes the main position; without a child, main becomes 0, so FindElem then
    // starts at the first child.
    d.parentPos = d.mainPos;
    d.mainPos = d.childPos;
    d.childPos = 0;
    return 1;
}

int CBVXmlParser::OutOfElem()
{
    Doc& d = *m_pDoc;
    if (!d.parentPos)
        return 0;
    // The old main position becomes the child again, so navigation can continue among its
    // siblings.
    d.childPos = d.mainPos;
    d.mainPos = d.parentPos;
    d.parentPos = d.elems[d.parentPos].parent;
    return 1;
}

void CBVXmlParser::ResetPos() { m_pDoc->parentPos = m_pDoc->mainPos = m_pDoc->childPos = 0; }

void CBVXmlParser::ResetMainPos() { m_pDoc->mainPos = m_pDoc->childPos = 0; }

void CBVXmlParser::ResetChildPos() { m_pDoc->childPos = 0; }

int CBVXmlParser::SavePos(const char16_t* name)
{
    return Guarded([&] {
        Doc& d = *m_pDoc;
        BVXmlDocument::Saved s;
        // The deepest position set is saved, together with its level and the slot's gen.
        if (d.childPos) {
            s.kind = BVXmlDocument::Saved::Child;
            s.elem = d.childPos;
        } else if (d.mainPos) {
            s.kind = BVXmlDocument::Saved::Main;
            s.elem = d.mainPos;
        } else {
            s.kind = BVXmlDocument::Saved::Parent;
            s.elem = d.parentPos;
        }
        s.gen = d.elems[s.elem].gen;
        d.saved[name ? name : u""] = s;
        return 1;
    });
}

int CBVXmlParser::RestorePos(const char16_t* name)
{
    return Guarded([&] {
        Doc& d = *m_pDoc;
        auto it = d.saved.find(name ? name : u"");
        if (it == d.saved.end())
            return 0;
        const BVXmlDocument::Saved& s = it->second;
        // s.elem can be 0 for a parent position at document level; slot 0 is never freed.
        const Elem& el = d.elems[s.elem];
        // The element was removed since.
        if (s.elem && (!el.live || el.gen != s.gen))
            return 0;
        // The other two positions are rebuilt from parent links.
        switch (s.kind) {
        case BVXmlDocument::Saved::Child:
            d.childPos = s.elem;
            d.mainPos = el.parent;
            d.parentPos = d.elems[el.parent].parent;
            break;
        case BVXmlDocument::Saved::Main:
            d.childPos = 0;
            d.mainPos = s.elem;
            d.parentPos = el.parent;
            break;
        case BVXmlDocument::Saved::Parent:
            d.childPos = d.mainPos = 0;
            d.parentPos = s.elem;
            break;
        }
        return 1;
    });
}

// ---- Reading -------------------------------------------------------------------

const char16_t* CBVXmlParser::SetResult(std::u16string&& text)
{
    // One result buffer serves every getter, so each call overwrites the text behind the pointer
    // returned before.
    if (!m_pResult)
        m_pResult = new (std::nothrow) std::u16string;
    if (!m_pResult)
        return u"";
    *m_pResult = std::move(text);
    return m_pResult->c_str();
}

#define BVXML_RESULT(expr)                                                                                             \
    try {                                                                                                              \
        return SetResult(expr);                                                                                        \
    } catch (...) {                                                                                                    \
        return u"";                                                                                                    \
    }

const char16_t* CBVXmlParser::GetTagName()
{
    BVXML_RESULT(m_pDoc->mainPos ? std::u16string(TagName(*m_pDoc, m_pDoc->mainPos)) : std::u16string())
}

const char16_t* CBVXmlParser::GetChildTagName()
{
    BVXML_RESULT(m_pDoc->childPos ? std::u16string(TagName(*m_pDoc, m_pDoc->childPos)) : std::u16string())
}

const char16_t* CBVXmlParser::GetData() { BVXML_RESULT(DataOf(*m_pDoc, m_pDoc->mainPos)) }

const char16_t* CBVXmlParser::GetChildData() { BVXML_RESULT(DataOf(*m_pDoc, m_pDoc->childPos)) }

const char16_t* CBVXmlParser::GetAttrib(const char16_t* name) { BVXML_RESULT(AttribOf(*m_pDoc, m_pDoc->mainPos, name)) }

const char16_t* CBVXmlParser::GetChildAttrib(const char16_t* name)
{
    BVXML_RESULT(AttribOf(*m_pDoc, m_pDoc->childPos, name))
}

const char16_t* CBVXmlParser::GetAttribName(int index)
{
    BVXML_RESULT(AttribNameOf(*m_pDoc, m_pDoc->mainPos, index))
}

const char16_t* CBVXmlParser::GetSubDoc() { BVXML_RESULT(SubDocOf(*m_pDoc, m_pDoc->mainPos)) }

const char16_t* CBVXmlParser::GetChildSubDoc() { BVXML_RESULT(SubDocOf(*m_pDoc, m_pDoc->childPos)) }

#undef BVXML_RESULT

// ---- Writing -------------------------------------------------------------------

int CBVXmlParser::AddElem(const char16_t* name, const char16_t* data)
{
    return Guarded([&] { return InsertElement(*m_pDoc, name, data, false, false); });
}

int CBVXmlParser::AddElem(const char16_t* name, uint64_t value)
{
    // Numeric overloads format the value and go through the text overload.
    return Guarded([&] { return AddElem(name, Number(u"%I64u", value).c_str()); });
}

int CBVXmlParser::AddElem(const char16_t* name, int64_t value)
{
    return Guarded([&] { return AddElem(name, Number(u"%I64d", value).c_str()); });
}

int CBVXmlParser::AddElem(const char16_t* name, double value)
{
    return Guarded([&] { return AddElem(name, Number(u"%f", value).c_str()); });
}

int CBVXmlParser::AddElem(const char16_t* name, unsigned int value)
{
    return Guarded([&] { return AddElem(name, Number(u"%u", value).c_str()); });
}

int CBVXmlParser::AddElem(const char16_t* name, int value)
{
    return Guarded([&] { return AddElem(name, Number(u"%d", value).c_str()); });
}

int CBVXmlParser::InsertElem(const char16_t* name, const char16_t* data)
{
    return Guarded([&] { return InsertElement(*m_pDoc, name, data, false, true); });
}

int CBVXmlParser::AddChildElem(const char16_t* name, const char16_t* data)
{
    return Guarded([&] { return InsertElement(*m_pDoc, name, data, true, false); });
}

// Adding an attribute that already exists replaces its value.
int CBVXmlParser::AddAttrib(const char16_t* name, const char16_t* value) { return SetAttrib(name, value); }

int CBVXmlParser::AddAttrib(const char16_t* name, int value) { return SetAttrib(name, value); }

int CBVXmlParser::AddAttrib(const char16_t* name, uint64_t value)
{
    return Guarded([&] { return SetAttrib(name, Number(u"%I64u", value).c_str()); });
}

int CBVXmlParser::AddAttrib(const char16_t* name, int64_t value)
{
    return Guarded([&] { return SetAttrib(name, Number(u"%I64d", value).c_str()); });
}

int CBVXmlParser::AddAttrib(const char16_t* name, double value)
{
    return Guarded([&] { return SetAttrib(name, Number(u"%f", value).c_str()); });
}

int CBVXmlParser::AddAttrib(const char16_t* name, unsigned int value)
{
    return Guarded([&] { return SetAttrib(name, Number(u"%u", value).c_str()); });
}

int CBVXmlParser::SetAttrib(const char16_t* name, const char16_t* value)
{
    return Guarded([&] { return SetAttribOn(*m_pDoc, m_pDoc->mainPos, name, value); });
}

int CBVXmlParser::SetAttrib(const char16_t* name, int value)
{
    return Guarded([&] { return SetAttrib(name, Number(u"%d", value).c_str()); });
}

int CBVXmlParser::AddChildAttrib(const char16_t* name, const char16_t* value) { return SetChildAttrib(name, value); }

int CBVXmlParser::AddChildAttrib(const char16_t* name, int value) { return SetChildAttrib(name, value); }

int CBVXmlParser::SetChildAttrib(const char16_t* name, const char16_t* value)
{
    return Guarded([&] { return SetAttribOn(*m_pDoc, m_pDoc->childPos, name, value); });
}

int CBVXmlParser::SetChildAttrib(const char16_t* name, int value)
{
    return Guarded([&] { return SetChildAttrib(name, Number(u"%d", value).c_str()); });
}

int CBVXmlParser::SetData(const char16_t* text, int flags)
{
    return Guarded([&] { return SetDataOn(*m_pDoc, m_pDoc->mainPos, text, flags); });
}

int CBVXmlParser::SetChildData(const char16_t* text, int flags)
{
    return Guarded([&] { return SetDataOn(*m_pDoc, m_pDoc->childPos, text, flags); });
}

int CBVXmlParser::AddSubDoc(const char16_t* text)
{
    return Guarded([&] { return InsertSubDocument(*m_pDoc, text, false, false); });
}

int CBVXmlParser::InsertSubDoc(const char16_t* text)
{
    return Guarded([&] { return InsertSubDocument(*m_pDoc, text, false, true); });
}

int CBVXmlParser::AddChildSubDoc(const char16_t* text)
{
    return Guarded([&] { return InsertSubDocument(*m_pDoc, text, true, false); });
}

int CBVXmlParser::RemoveElem()
{
    return Guarded([&] {
        Doc& d = *m_pDoc;
        if (!d.mainPos)
            return 0;
        // The main position moves to the previous sibling, or 0 when the removed element was
        // first.
        d.mainPos = RemoveElement(d, d.mainPos);
        d.childPos = 0;
        return 1;
    });
}

int CBVXmlParser::RemoveChildElem()
{
    return Guarded([&] {
        Doc& d = *m_pDoc;
        if (!d.childPos)
            return 0;
        d.childPos = RemoveElement(d, d.childPos);
        return 1;
    });
}
