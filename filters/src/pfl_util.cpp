/*
 * Turns texts of the filter document into numbers, enumeration values and colours, and builds the
 * PacketView that every rule reads a packet through. The three integer parsers share one reader of
 * sign and magnitude, whose magnitude saturates. Each parser then clamps or wraps that magnitude
 * its own way. The name tables pair values with texts and end at a null name. The parser helpers
 * copy its transient texts into owned strings, with null read as empty.
 */
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <climits>

namespace bvpfl {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// Reads sign and magnitude; the magnitude saturates at UINT64_MAX.
const char16_t* ReadMagnitude(const char16_t* text, bool& negative, uint64_t& magnitude, bool& overflow)
{
    negative = false;
    magnitude = 0;
    overflow = false;
    if (!text)
        return text;
    while (IsBlank(*text))
        ++text;
    if (*text == u'+' || *text == u'-')
        negative = *text++ == u'-';
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - u'0');
        // This guards magnitude * 10 + digit against wrapping. For 1844674407370955161 followed by
        // 5 the limit is 1844674407370955161, which fits; followed by 6 the limit is
        // 1844674407370955160, which overflows.
        if (magnitude > (UINT64_MAX - digit) / 10) {
            overflow = true;
            magnitude = UINT64_MAX;
        } else if (!overflow) {
            magnitude = magnitude * 10 + digit;
        }
    }
    return text;
}

} // namespace

int64_t ParseInt64(const char16_t* text)
{
    bool negative, overflow;
    uint64_t magnitude;
    ReadMagnitude(text, negative, magnitude, overflow);
    if (negative)
        return magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(magnitude);
}

uint64_t ParseUInt64(const char16_t* text)
{
    bool negative, overflow;
    uint64_t magnitude;
    ReadMagnitude(text, negative, magnitude, overflow);
    if (overflow)
        return UINT64_MAX;
    // A minus sign wraps modulo 2^64, so "-1" gives UINT64_MAX. An overflow gives UINT64_MAX
    // whatever the sign.
    return negative ? 0 - magnitude : magnitude;
}

int ParseInt(const char16_t* text)
{
    const int64_t v = ParseInt64(text);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

bool IsTrue(const char16_t* text) { return text && bvtext::CompareNoCase(text, u"true") == 0; }

bool IsText(const char16_t* text, const char16_t* expected) { return bvtext::Compare(text ? text : u"", expected) == 0; }


uint32_t ParseColor(const char16_t* text)
{
    // Red comes from the first two characters, green from the next two and blue from the last two,
    // after "0x" is stripped and the text is padded with '0' to six characters. "FF8" becomes
    // "FF8000": red 0xFF, green 0x80, blue 0, giving 0x0080FF.
    if (!text || !*text)
        return 0;
    std::u16string s(text);
    if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X'))
        s.erase(0, 2);
    while (s.size() < 6)
        s.push_back(u'0');
    auto pair = [](char16_t high, char16_t low) { return static_cast<uint32_t>(HexDigit(high) << 4 | HexDigit(low)); };
    const size_t n = s.size();
    const uint32_t r = pair(s[0], s[1]);
    const uint32_t g = pair(s[2], s[3]);
    const uint32_t b = pair(s[n - 2], s[n - 1]);
    return r | g << 8 | b << 16;
}

std::u16string FormatColor(uint32_t color)
{
    // The inverse of ParseColor in upper case: 0x0080FF gives "FF8000".
    return bvtext::Format(u"%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

const char16_t* NameOf(const NameEntry* table, int value, const char16_t* fallback)
{
    // The first entry with the value wins.
    for (; table->name; ++table)
        if (table->value == value)
            return table->name;
    return fallback;
}

int ValueOf(const NameEntry* table, const char16_t* name, bool caseSensitive, int fallback)
{
    // A null or empty name returns fallback without scanning the table.
    if (!name || !*name)
        return fallback;
    for (; table->name; ++table)
        if ((caseSensitive ? bvtext::Compare(name, table->name) : bvtext::CompareNoCase(name, table->name)) == 0)
            return table->value;
    return fallback;
}

std::u16string Attrib(CBVXmlParser& xml, const char16_t* name)
{
    const char16_t* value = xml.GetAttrib(name);
    return value ? std::u16string(value) : std::u16string();
}

std::u16string Data(CBVXmlParser& xml)
{
    const char16_t* value = xml.GetData();
    return value ? std::u16string(value) : std::u16string();
}

std::u16string SubDoc(CBVXmlParser& xml)
{
    const char16_t* value = xml.GetSubDoc();
    return value ? std::u16string(value) : std::u16string();
}

bool OpenElement(CBVXmlParser& xml, const char16_t* text, const char16_t* tag)
{
    // A null text fails before the parser sees it.
    if (!text || !xml.SetDoc(text))
        return false;
    return xml.FindElem(tag) != 0;
}

std::u16string ChildData(CBVXmlParser& xml, const char16_t* tag, bool* found)
{
    *found = xml.FindChildElem(tag) != 0;
    if (!*found)
        return std::u16string();
    const char16_t* value = xml.GetChildData();
    return value ? std::u16string(value) : std::u16string();
}

BVPFL_DIRECTION ReadDirection510(CBVXmlParser& xml)
{
    if (!xml.FindElem(u"Direction"))
        return BVPFL_DIRECTION_DOUBLE;
    const std::u16string text = Data(xml);
    // The comparison is exact and in upper case. A missing Direction element also gives double.
    if (text == u"RIGHT")
        return BVPFL_DIRECTION_RIGHT;
    return text == u"LEFT" ? BVPFL_DIRECTION_LEFT : BVPFL_DIRECTION_DOUBLE;
}

// record must not be null. layerCount is forced to 0 without a layer list, so every loop over
// layers stays empty.
PacketView::PacketView(const BV_PACKET* record)
    : packet(record), data(record->GetData()), captured(record->capturedLength), layers(record->GetLayerList()),
      layerCount(layers ? record->layerCount : 0)
{
    // In a buffer of records the layer list stands behind the frame, on
    // another cache line than the header and the frame's first bytes: ask
    // for all of them before waiting on any (a prefetch never faults).
    __builtin_prefetch(layers);
    __builtin_prefetch(data);
    // With 64-byte lines, data and data + 63 together cover the first 64 bytes of the frame
    // however data is aligned.
    __builtin_prefetch(data + 63);
    // Backwards, so that the first layer of a kind is the one kept; by
    // selection rather than branches, since the lists differ packet by packet.
    for (unsigned i = layerCount; i-- > 0;) {
        const int32_t offset = layers[i].offset;
        const unsigned protocol = layers[i].protocol;
        // The unsigned subtraction maps protocols 1 to 4 onto 0 to 3. Protocol 0 wraps to the
        // largest unsigned value and fails the test.
        link = protocol - 1u < 4u ? offset : link;
        // Walking backwards writes the earliest offset last, so with IPv4 layers at offsets 14 and
        // 34, ipv4 ends as 14.
        ipv4 = protocol == 14 ? offset : ipv4;
        ipv6 = protocol == 15 ? offset : ipv6;
        tcp = protocol == 600 ? offset : tcp;
        udp = protocol == 700 ? offset : udp;
    }
}

const BV_PACKET_LAYER* PacketView::FindItem(uint16_t protocol) const
{
    // A linear scan in list order, so the first layer with the protocol is returned.
    for (unsigned i = 0; i < layerCount; ++i)
        if (layers[i].protocol == protocol)
            return &layers[i];
    return nullptr;
}

} // namespace bvpfl
