// Private helpers of the filter library: reading numbers, names and colours
// from document texts, and bounded access to packet records.
#pragma once

#include "bvpfl.h"
#include "bvtext.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CBVXmlParser;

namespace bvpfl {

// ---- Texts of the document -------------------------------------------------

// Decimal number after optional blanks and sign, up to the first non-digit;
// 0 when there is none. Values beyond the range saturate (the callers keep
// the low bits where the document says so).
int64_t ParseInt64(const char16_t* text);
// As ParseInt64, but the whole unsigned 64-bit range; a minus sign negates
// modulo 2^64.
uint64_t ParseUInt64(const char16_t* text);
// ParseInt64 clamped to the 32-bit int range.
int ParseInt(const char16_t* text);

// "true" in any letter case.
bool IsTrue(const char16_t* text);
// Exact (case-sensitive) equality; null counts as "".
bool IsText(const char16_t* text, const char16_t* expected);

// Colour text "RRGGBB" (optional "0x", padded at its end) to 0x00BBGGRR.
uint32_t ParseColor(const char16_t* text);
std::u16string FormatColor(uint32_t color);

// Reads a hexadecimal digit; any other character counts as 0.
inline int HexDigit(char16_t c)
{
    int value = bvtext::HexDigitValue(c);
    return value < 0 ? 0 : value;
}

// A (value, name) pair of an enumeration; tables end with a null name.
struct NameEntry {
    int value;
    const char16_t* name;
};
// The name of value, or fallback when the table has none.
const char16_t* NameOf(const NameEntry* table, int value, const char16_t* fallback);
// The value named by name, or fallback when the table has none.
int ValueOf(const NameEntry* table, const char16_t* name, bool caseSensitive, int fallback);

// Calls add(number) for each decimal number of a text cut at separator:
// every piece before a separator is read (empty gives 0) unless skipEmpty,
// and the last piece only when not empty; at most limit numbers.
template <class Add>
int ForEachNumber(const char16_t* text, char16_t separator, bool skipEmpty, int limit, Add add)
{
    int read = 0;
    if (!text)
        return 0;
    const char16_t* piece = text;
    while (read < limit) {
        const char16_t* end = piece;
        while (*end && *end != separator)
            ++end;
        const bool last = *end == 0;
        const bool empty = end == piece;
        if (!(empty && (skipEmpty || last))) {
            add(ParseInt64(std::u16string(piece, end).c_str()));
            ++read;
        }
        if (last)
            break;
        piece = end + 1;
    }
    return read;
}

// ---- Document reading ------------------------------------------------------

// Copies of the current element's texts (the parser's results live only
// until its next call).
std::u16string Attrib(CBVXmlParser& xml, const char16_t* name);
std::u16string Data(CBVXmlParser& xml);
std::u16string SubDoc(CBVXmlParser& xml);

// Parses text and makes its first top-level element named tag current;
// false when the text is not well-formed or has no such element.
bool OpenElement(CBVXmlParser& xml, const char16_t* text, const char16_t* tag);
// Inside the current element: the text of child tag (searched from the
// current child on), with found telling whether it exists.
std::u16string ChildData(CBVXmlParser& xml, const char16_t* tag, bool* found);

// The rule type of the current version-510 "Rule" element; 0 for a type
// this reader does not know, which is logged and skipped.
BVPFL_RULE_TYPE RuleTypeMerla510(CBVXmlParser& xml);

// The optional version-510 "Direction" element after the current one:
// "RIGHT" 1, "LEFT" 2, anything else (or none) 3.
BVPFL_DIRECTION ReadDirection510(CBVXmlParser& xml);

// ---- Packet records -------------------------------------------------------

// What the rules read of one packet, looked up once per packet: the frame,
// the layer list, and the offset of the first layer of each kind that rules
// look for by protocol (kAbsent when the list has none). A set of rules
// then reads the layer list once instead of once per rule.
struct PacketView {
    static constexpr int32_t kAbsent = -1;

    explicit PacketView(const BV_PACKET* record);

    // The first byte of the layer at `offset` when at least `need` bytes of
    // it were captured; null otherwise (also for kAbsent).
    const uint8_t* Bytes(int32_t offset, size_t need) const
    {
        return offset >= 0 && static_cast<size_t>(offset) + need <= captured ? data + offset : nullptr;
    }
    // Item of the first layer with this protocol; null when none.
    const BV_PACKET_LAYER* FindItem(uint16_t protocol) const;

    const BV_PACKET* packet;
    const uint8_t* data;
    size_t captured;
    const BV_PACKET_LAYER* layers;  // null without layers
    unsigned layerCount;
    int32_t link = kAbsent;  // protocols 1 to 4
    int32_t ipv4 = kAbsent;  // 14
    int32_t ipv6 = kAbsent;  // 15
    int32_t tcp = kAbsent;   // 600
    int32_t udp = kAbsent;   // 700
};

// Four address bytes as an integer with the first octet in the lowest byte.
inline uint32_t PacketOrder(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t ReadBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

} // namespace bvpfl
