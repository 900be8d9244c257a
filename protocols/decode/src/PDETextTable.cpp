/*
 * Holds three layers of localized text. CBVMultiReplaceW applies key-to-replacement pairs over a
 * text from left to right. CBVTextTable maps ids to texts loaded from a StringTable XML file; its
 * GetText formats variadic arguments into the "%fmt_name%" placeholders of the default text and
 * substitutes them into the table text, or into "#" plus the default text. The process-wide
 * decoder table is used only under g_textLock, and a generation counter bumped on each language
 * load lets callers tell that texts they cached are stale. DecoderTextPieces splits a text at a
 * key, so the caller can put its own value between the pieces.
 */
#include "PDETextTable.h"

#include "BVXmlParser.h"
#include "PDEModuleFolder.h"
#include "bvtext.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace {

// A table file is read whole, as a decode script is: within the same bound.
constexpr uint64_t kMaxTableBytes = 16u << 20;

} // namespace

// ---- Replacer -------------------------------------------------------------------

void CBVMultiReplaceW::AddReplacement(const char16_t* key, const char16_t* replacement)
{
    const size_t keyLength = StrLen(key);
    // Empty keys and keys over 65535 characters are ignored.
    if (keyLength == 0 || keyLength > 65535)
        return;
    // A null or empty replacement makes the key vanish from the output, since Replace then appends
    // nothing for it.
    const bool has = replacement && replacement[0];
    try {
        // A key added twice updates its existing pair and keeps that pair's place in the list.
        for (Pair& pair : m_pairs) {
            if (pair.key.size() == keyLength && StrCompare(pair.key.c_str(), key, 1, -1)) {
                pair.hasReplacement = has;
                pair.replacement = has ? replacement : u"";
                return;
            }
        }
        Pair pair;
        pair.key.assign(key, keyLength);
        pair.hasReplacement = has;
        if (has)
            pair.replacement = replacement;
        m_pairs.push_back(std::move(pair));
        if (keyLength > m_longest)
            m_longest = keyLength;
    } catch (const std::bad_alloc&) {
        // Nothing added.
    }
}

// Linear search for a key exactly `length` characters long at `text`. It returns true with
// *replacement null when the key maps to nothing.
bool CBVMultiReplaceW::FindReplacement(size_t length, const char16_t* text, const std::u16string** replacement) const
{
    for (const Pair& pair : m_pairs) {
        if (pair.key.size() == length && pair.key.compare(0, length, text, length) == 0) {
            *replacement = pair.hasReplacement ? &pair.replacement : nullptr;
            return true;
        }
    }
    return false;
}

// Lengths are tried from 1 upward, so the shortest matching key wins. With keys "%a" and "%a_b%",
// the text "%a_b%" matches "%a" first. Replaced text is never rescanned. The result refers to
// m_output and stays valid only until the next call.
const std::u16string& CBVMultiReplaceW::Replace(const std::u16string& text)
{
    m_output.clear();
    if (m_pairs.empty() || text.empty()) {
        m_output = text;
        return m_output;
    }
    size_t longest = 0;
    for (const Pair& pair : m_pairs)
        longest = std::max(longest, pair.key.size());
    m_output.reserve(std::max<size_t>(text.size() * 2, 1024));
    size_t pos = 0;
    while (pos < text.size()) {
        // A key can only match where its first character stands.
        bool candidate = false;
        // Skips the length loop entirely where no key starts with this character.
        for (const Pair& pair : m_pairs)
            candidate = candidate || pair.key[0] == text[pos];
        bool matched = false;
        const size_t window = std::min(longest, text.size() - pos);
        for (size_t length = 1; candidate && length <= window; ++length) {
            const std::u16string* replacement = nullptr;
            if (FindReplacement(length, text.data() + pos, &replacement)) {
                if (replacement)
                    m_output += *replacement;
                pos += length;
                matched = true;
                break;
            }
        }
        // A character that starts no key is copied as it is.
        if (!matched)
            m_output += text[pos++];
    }
    return m_output;
}

// ---- Text table -------------------------------------------------------------------

int CBVTextTable::Load(const std::u16string& path)
{
    // Texts are merged into the map and not cleared first, so a later load overrides earlier ids.
    // The generation still moves when the file cannot be read.
    ++m_generation;
    CBVXmlParser doc;
    if (!doc.Load(path.c_str(), kMaxTableBytes))
        return 0;
    if (!doc.FindElem(u"StringTable"))
        return 0;
    doc.IntoElem();
    // Each String element maps its id attribute to its data. With duplicate ids, the last one
    // wins.
    while (doc.FindElem(u"String")) {
        std::u16string id = doc.GetAttrib(u"id");
        std::u16string text = doc.GetData();
        m_texts[std::move(id)] = std::move(text);
    }
    return 1;
}

void CBVTextTable::Clear()
{
    // The replacer object is kept, but its pairs are removed along with the texts.
    ++m_generation;
    m_texts.clear();
    if (m_replacer)
        m_replacer->RemoveAll();
}

namespace {

// "%X", "%04X", "%d", "%u" and the like: formatted here, without the
// general formatter, since checksum verdicts come per packet.
bool FormatPlainInteger(const std::u16string& format, uint32_t value, bool isSigned, std::u16string& out)
{
    // Index 0 is the '%'. Next come an optional '0' flag, a width of at most 32, and exactly one
    // conversion character at the end; any other shape returns false and the caller uses the
    // general formatter. For example, "%04X" with 42 gives the digits "A2" in reverse, two pad
    // zeros, then "002A".
    size_t i = 1;
    bool zero = false;
    if (i < format.size() && format[i] == u'0') {
        zero = true;
        ++i;
    }
    int width = 0;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i)
        width = width * 10 + (format[i] - u'0');
    if (i + 1 != format.size() || width > 32)
        return false;
    const char16_t conversion = format[i];
    char16_t digits[40];
    int n = 0;
    bool negative = false;
    uint64_t v = value;
    if (conversion == u'd' && isSigned && static_cast<int32_t>(value) < 0) {
        negative = true;
        // Negated in 64 bits so that the magnitude of the smallest int32 fits.
        v = static_cast<uint64_t>(-static_cast<int64_t>(static_cast<int32_t>(value)));
    }
    const unsigned base = conversion == u'X' || conversion == u'x' ? 16 : 10;
    const char16_t* alphabet = conversion == u'x' ? u"0123456789abcdef" : u"0123456789ABCDEF";
    do {
        digits[n++] = alphabet[v % base];
        v /= base;
    } while (v);
    out.clear();
    const int length = n + (negative ? 1 : 0);
    // With '0' the sign comes before the padding ("%05d" with -7 gives "-0007"); without it, after
    // ("%5d" gives "   -7").
    if (negative && zero)
        out += u'-';
    for (int pad = length; pad < width; ++pad)
        out += zero ? u'0' : u' ';
    if (negative && !zero)
        out += u'-';
    while (n)
        out += digits[--n];
    return true;
}

// Formats one argument for a placeholder; false when the conversion is not
// one the placeholders know (no argument is consumed then).
bool FormatArgument(const std::u16string& format, va_list& args, std::u16string& out)
{
    if (bvtext::CompareNoCase(format.c_str(), u"%I64d") == 0 || bvtext::CompareNoCase(format.c_str(), u"%I64u") == 0) {
        const uint64_t v = va_arg(args, uint64_t);
        out = bvtext::Format(format.c_str(), v);
        return true;
    }
    switch (format.back()) {
    case u'X':
    case u'x':
    case u'o':
    case u'u': {
        // Octal always goes to the general formatter, because FormatPlainInteger only writes bases
        // 10 and 16.
        const unsigned v = va_arg(args, unsigned);
        if (format.back() == u'o' || !FormatPlainInteger(format, v, false, out))
            out = bvtext::Format(format.c_str(), v);
        return true;
    }
    case u'd': {
        const int v = va_arg(args, int);
        if (!FormatPlainInteger(format, static_cast<uint32_t>(v), true, out))
            out = bvtext::Format(format.c_str(), v);
        return true;
    }
    case u's': {
        // A null string formats as empty. The pointer is read as char16_t, even when GetTextA is
        // the caller.
        const char16_t* text = va_arg(args, const char16_t*);
        out = bvtext::Format(format.c_str(), text ? text : u"");
        return true;
    }
    case u'c':
        out = bvtext::Format(format.c_str(), va_arg(args, int) & 0xFFFF);
        return true;
    case u'f':
        out = bvtext::Format(format.c_str(), va_arg(args, double));
        return true;
    default:
        return false;
    }
}

} // namespace

std::u16string CBVTextTable::GetTextV(const char16_t* id, const char16_t* defaultText, va_list args)
{
    const std::u16string fallback = defaultText ? defaultText : u"";
    // The replacer is created on first use. If allocation fails, the default text is returned with
    // its placeholders unfilled.
    if (!m_replacer) {
        m_replacer.reset(new (std::nothrow) CBVMultiReplaceW);
        if (!m_replacer)
            return fallback;
    }
    // Pairs from the previous call are dropped here. Because the replacer is a member, two calls
    // on the same table must not run at once.
    m_replacer->RemoveAll();
    va_list list;
    // Arguments are taken from a copy, in the order in which placeholders appear in the default
    // text; the table text only receives the results.
    va_copy(list, args);
    size_t pos = 0;
    for (;;) {
        const size_t first = fallback.find(u'%', pos);
        if (first == std::u16string::npos)
            break;
        const size_t second = fallback.find(u'%', first + 1);
        if (second == std::u16string::npos)
            break;
        if (second == first + 1) {
            m_replacer->AddReplacement(u"%%", u"%");
        } else {
            const std::u16string placeholder = fallback.substr(first, second - first + 1);
            const size_t underscore = placeholder.find(u'_');
            // The underscore must leave at least one format character after '%'. Placeholders
            // without one consume no argument and stay as typed.
            if (underscore != std::u16string::npos && underscore < 32 && underscore > 1) {
                std::u16string formatted;
                if (FormatArgument(placeholder.substr(0, underscore), list, formatted))
                    m_replacer->AddReplacement(placeholder.c_str(), formatted.c_str());
            }
        }
        pos = second + 1;
    }
    va_end(list);
    const auto found = id ? m_texts.find(id) : m_texts.end();
    const bool present = found != m_texts.end();
    // Once any placeholder was filled, a missing id always gets "#", whatever m_markMissing says.
    // For example, with a default of "Bad %04X_sum%" and 42 passed, "%04X_sum%" becomes "002A" in
    // whichever text is returned.
    if (m_replacer->Count() > 0)
        return present ? m_replacer->Replace(found->second) : u"#" + m_replacer->Replace(fallback);
    if (present)
        return found->second;
    return m_markMissing ? u"#" + fallback : fallback;
}

// Returns the table's text as stored: no formatting is applied and no "#" is added.
bool CBVTextTable::FindText(const char16_t* id, std::u16string& out) const
{
    const auto found = id ? m_texts.find(id) : m_texts.end();
    if (found == m_texts.end())
        return false;
    out = found->second;
    return true;
}

std::u16string CBVTextTable::GetText(const char16_t* id, const char16_t* defaultText, ...)
{
    va_list args;
    va_start(args, defaultText);
    std::u16string text = GetTextV(id, defaultText, args);
    va_end(args);
    return text;
}

std::u16string CBVTextTable::GetTextA(const char* id, const char* defaultText, ...)
{
    // Only the id and the default text are converted from ANSI; the variadic arguments are read
    // exactly as in GetText.
    const std::u16string wideId = bvtext::FromAnsi(id ? id : "");
    const std::u16string wideDefault = bvtext::FromAnsi(defaultText ? defaultText : "");
    va_list args;
    va_start(args, defaultText);
    std::u16string text = GetTextV(wideId.c_str(), wideDefault.c_str(), args);
    va_end(args);
    return text;
}

// ---- The library's decoder text table -----------------------------------------------

namespace pde {

namespace {

// g_textLock guards g_decoderTexts, including the replacer that every GetTextV call on it shares.
std::mutex g_textLock;
CBVTextTable g_decoderTexts;
// Starts at 1 and only grows, so a caller holding 0 always sees its cache as stale.
std::atomic<uint64_t> g_generation{1};

} // namespace

std::u16string GetDecoderText(const char16_t* id, const char16_t* defaultText, ...)
{
    std::lock_guard<std::mutex> lock(g_textLock);
    va_list args;
    va_start(args, defaultText);
    std::u16string text = g_decoderTexts.GetTextV(id, defaultText, args);
    va_end(args);
    return text;
}

void LoadDecoderLanguage(const std::u16string& language)
{
    std::lock_guard<std::mutex> lock(g_textLock);
    // Cleared before the name is checked. An unusable name or a failed load therefore leaves the
    // table empty, and GetDecoderText falls back to the default texts.
    g_decoderTexts.Clear();
    // A language names one folder: no separators, no way out of "decoders".
    const bool plainName = !language.empty() && language != u"." && language != u".." &&
                           language.find_first_of(u"/\\") == std::u16string::npos;
    if (plainName)
        g_decoderTexts.Load(ModuleFolder() + u"decoders/" + language + u"/BVPDE.cst");
    // Bumped after the table has changed, whatever the result of the load.
    g_generation.fetch_add(1, std::memory_order_release);
}

uint64_t DecoderTextGeneration() { return g_generation.load(std::memory_order_acquire); }

std::vector<std::u16string> DecoderTextPieces(const char16_t* id, const char16_t* defaultText,
                                              std::u16string_view key)
{
    // With its one placeholder filled, a text is the table's text, or "#"
    // and the default text, with every occurrence of the key replaced from
    // left to right (the replacer with a single key).
    std::u16string text;
    // The lock covers only the lookup; the split below works on a copy.
    bool found;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        found = g_decoderTexts.FindText(id, text);
    }
    if (!found)
        text = u"#" + std::u16string(defaultText ? defaultText : u"");
    std::vector<std::u16string> pieces(1);
    // With "Bad %x% here" and the key "%x%", the result is {"Bad ", " here"}. A key that occurs n
    // times gives n + 1 pieces, and an empty key gives the whole text as one piece.
    for (size_t pos = 0; pos < text.size();) {
        if (!key.empty() && text.compare(pos, key.size(), key) == 0) {
            pieces.emplace_back();
            pos += key.size();
        } else {
            pieces.back() += text[pos++];
        }
    }
    return pieces;
}

} // namespace pde
