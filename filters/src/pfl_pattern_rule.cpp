// Pattern rule: a byte pattern (ASCII, hex, UTF-8, UTF-16 text) anywhere in
// the frame or at a start offset, before an end offset.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <cstring>

using namespace bvpfl;

namespace {

// Names used by the current format; GetPatternTypeStr gives "unknown" for any value that is not
// listed.
const NameEntry kPatternTypeNames[] = {
    {BVPFL_PATTERN_ASCII, u"ascii"},
    {BVPFL_PATTERN_HEX, u"hex"},
    {BVPFL_PATTERN_UTF8, u"utf-8"},
    {BVPFL_PATTERN_UTF16, u"utf-16"},
    {0, nullptr},
};

// Names of the older format, used only by ImportMerla510.
const NameEntry kPatternTypeNames510[] = {
    {BVPFL_PATTERN_ASCII, u"ASCII"}, {BVPFL_PATTERN_HEX, u"HEX"},     {BVPFL_PATTERN_UTF8, u"UTF8"},
    {BVPFL_PATTERN_UTF16, u"UTF16"}, {BVPFL_PATTERN_UTF16, u"UTF32"}, {0, nullptr},
};

// Lowers only A to Z; every other byte, non-ASCII ones included, stays as it is.
inline uint8_t FoldLetter(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 0x20) : c; }

// Without the case flag only ASCII letters of either case are taken as
// equal: folding every pair of bytes 0x20 apart would match a space with a
// NUL byte and digits with control bytes.
inline bool BytesEqual(uint8_t a, uint8_t b, bool matchCase)
{
    return a == b || (!matchCase && FoldLetter(a) == FoldLetter(b));
}

// With matchCase this is a plain memcmp; otherwise each byte pair goes through BytesEqual.
bool EqualAt(const uint8_t* frame, const uint8_t* pattern, size_t length, bool matchCase)
{
    if (matchCase)
        return std::memcmp(frame, pattern, length) == 0;
    for (size_t i = 0; i < length; ++i)
        if (!BytesEqual(frame[i], pattern[i], false))
            return false;
    return true;
}

// Next position from `from` below `end` holding byte c (either letter case
// when not matchCase); end when there is none.
size_t FindByte(const uint8_t* d, size_t from, size_t end, uint8_t c, bool matchCase)
{
    // For a letter without matchCase both cases are searched. The lower case is searched over the
    // whole range, giving ia, and then the upper case only before ia, so the earlier hit wins.
    // Example: for bytes x y A a and c = a, the lower case is found at 3, the upper case is
    // searched in 0..2 and found at 2, so the result is 2.
    const uint8_t lower = FoldLetter(c);
    const uint8_t upper = lower >= 'a' && lower <= 'z' ? static_cast<uint8_t>(lower - 0x20) : lower;
    if (matchCase || lower == upper) {
        const void* hit = std::memchr(d + from, c, end - from);
        return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d) : end;
    }
    const void* a = std::memchr(d + from, lower, end - from);
    const size_t ia = a ? static_cast<size_t>(static_cast<const uint8_t*>(a) - d) : end;
    const void* b = std::memchr(d + from, upper, ia - from);
    return b ? static_cast<size_t>(static_cast<const uint8_t*>(b) - d) : ia;
}

} // namespace

CBVPatternRule::CBVPatternRule() : CBVBaseRule(BVPFL_RULE_PATTERN) {}

CBVPatternRule::~CBVPatternRule() = default;

const char16_t* CBVPatternRule::GetPatternTypeStr(int type) { return NameOf(kPatternTypeNames, type, u"unknown"); }

int CBVPatternRule::GetPatternTypeVal(const char16_t* name)
{
    return ValueOf(kPatternTypeNames, name, false, BVPFL_PATTERN_ASCII);
}

// Setting a pattern rebuilds m_bytes from the text through STR_HEX; a null or empty text leaves
// the rule without text.
void CBVPatternRule::SetPattern(int type, const char16_t* text, int matchCase)
{
    m_patternType = type;
    m_matchCase = matchCase ? 1 : 0;
    m_text.clear();
    m_hasText = false;
    if (!text || !*text)
        return;
    m_text = text;
    m_hasText = true;
    STR_HEX();
}

// Turns m_text into the bytes to search for, according to the pattern type; an unknown type leaves
// no bytes, so Match never succeeds.
void CBVPatternRule::STR_HEX()
{
    m_bytes.clear();
    switch (m_patternType) {
    case BVPFL_PATTERN_ASCII: {
        const std::string bytes = bvtext::ToAnsi(m_text);
        m_bytes.assign(bytes.begin(), bytes.end());
        break;
    }
    case BVPFL_PATTERN_HEX:
        // Each pair of hex digits makes one byte, so 0A1F gives two bytes; a lone last digit, as
        // in 0A1, is ignored.
        for (size_t i = 0; i + 1 < m_text.size(); i += 2)
            m_bytes.push_back(static_cast<uint8_t>(HexDigit(m_text[i]) << 4 | HexDigit(m_text[i + 1])));
        // Raw bytes are always compared exactly, because case folding would treat bytes such as
        // 0x41 and 0x61 as equal.
        m_matchCase = 1;
        break;
    case BVPFL_PATTERN_UTF8: {
        const std::string bytes = bvtext::ToUtf8(m_text);
        m_bytes.assign(bytes.begin(), bytes.end());
        break;
    }
    case BVPFL_PATTERN_UTF16:
        // Each UTF-16 unit is written low byte first, so A becomes 41 00.
        for (char16_t unit : m_text) {
            m_bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            m_bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        break;
    default: break;
    }
}

int CBVPatternRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    const int type = GetPatternTypeVal(xml.GetAttrib(u"type"));
    // Both offsets are narrowed to 16 bits, which is also the width ExportData writes back.
    m_offsetStart = static_cast<int16_t>(ParseInt64(xml.GetAttrib(u"offset_start")));
    m_offsetEnd = static_cast<int16_t>(ParseInt64(xml.GetAttrib(u"offset_end")));
    const int matchCase = IsTrue(xml.GetAttrib(u"match_case")) ? 1 : 0;
    SetPattern(type, Data(xml).c_str(), matchCase);
    return 1;
}

void CBVPatternRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data", m_text.c_str());
    xml.AddAttrib(u"type", GetPatternTypeStr(m_patternType));
    xml.AddAttrib(u"offset_start", static_cast<int>(m_offsetStart));
    xml.AddAttrib(u"offset_end", static_cast<int>(m_offsetEnd));
    xml.AddAttrib(u"match_case", m_matchCase ? u"true" : u"false");
}

int CBVPatternRule::Match(const PacketView& frame) const
{
    const size_t length = m_bytes.size();
    // The end limit is offset_end when it lies within the captured bytes, and the captured length
    // otherwise: with 60 bytes captured, 40 gives 40, while -1 or 100 give 60.
    const size_t end = m_offsetEnd >= 0 && static_cast<size_t>(m_offsetEnd) <= frame.captured
                           ? static_cast<size_t>(m_offsetEnd)
                           : frame.captured;
    const bool matchCase = m_matchCase != 0;
    bool condition = false;
    // An empty pattern has nothing to find.
    if (length > 0 && length <= end) {
        if (m_offsetStart >= 0) {
            const size_t start = static_cast<size_t>(m_offsetStart);
            // A fixed start needs the whole pattern to fit between start and the end limit: start
            // 10 with length 4 and end 12 fails.
            condition = start < frame.captured && start + length <= end &&
                        EqualAt(frame.data + start, m_bytes.data(), length, matchCase);
        } else {
            // Any start below 0 searches the whole frame up to the end limit.
            const size_t last = end - length;
            for (size_t p = 0; p <= last; ++p) {
                // FindByte jumps to the next place that holds the pattern's first byte. Its bound
                // of last + 1 keeps p within the starts that fit, and after a failed compare the
                // loop's ++p moves past that place.
                p = FindByte(frame.data, p, last + 1, m_bytes[0], matchCase);
                if (p > last)
                    break;
                if (EqualAt(frame.data + p, m_bytes.data(), length, matchCase)) {
                    condition = true;
                    break;
                }
            }
        }
    }
    return Decide(condition, frame);
}

int CBVPatternRule::ImportMerla510(const char16_t* text)
{
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        const char16_t* const names[] = {u"PatternType", u"PatternValue", u"Range", u"MatchedCase"};
        std::u16string texts[4];
        int16_t start = 0;
        int16_t end = 0;
        // The four elements are looked for in this order; if any one is missing, the rule is
        // rejected and its earlier settings stay unchanged.
        for (int i = 0; i < 4; ++i) {
            if (!xml.FindElem(names[i]))
                return 0;
            texts[i] = Data(xml);
            // StartPos and EndPos are attributes of the Range element, so they are read while that
            // element is current.
            if (i == 2) {
                start = static_cast<int16_t>(ParseInt64(xml.GetAttrib(u"StartPos")));
                end = static_cast<int16_t>(ParseInt64(xml.GetAttrib(u"EndPos")));
            }
        }
        const int type = ValueOf(kPatternTypeNames510, texts[0].c_str(), true, 0);
        // A type name that is not in the older table rejects the rule.
        if (type == 0)
            return 0;
        m_offsetStart = start;
        m_offsetEnd = end;
        SetPattern(type, texts[1].c_str(), IsTrue(texts[3].c_str()) ? 1 : 0);
        return 1;
    });
}
