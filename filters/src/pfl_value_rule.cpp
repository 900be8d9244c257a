// Value rule: 1, 2 or 4 bytes at an offset from a layer, masked and compared.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvtext.h"

using namespace bvpfl;

namespace {

// Operator codes and their texts, ended by a {0, nullptr} entry. A code missing from the table
// makes GetOprStr return "", and ImportMerla510 refuses a rule on that.
const NameEntry kOperatorNames[] = {
    {BVPFL_VALUE_EQUAL, u"="},      {BVPFL_VALUE_NOT_EQUAL, u"!="},    {BVPFL_VALUE_LESS, u"<"},
    {BVPFL_VALUE_LESS_EQUAL, u"<="}, {BVPFL_VALUE_GREATER, u">"}, {BVPFL_VALUE_GREATER_EQUAL, u">="},
    {0, nullptr},
};

// Lower-case type names, used by both ImportData and ExportData for the "type" attribute, so an
// exported type reads back to the same code.
const NameEntry kValueTypeNames[] = {
    {BVPFL_VALUE_BINARY, u"binary"},     {BVPFL_VALUE_OCTAL, u"octal"}, {BVPFL_VALUE_UDECIMAL, u"udecimal"},
    {BVPFL_VALUE_DECIMAL, u"decimal"},   {BVPFL_VALUE_HEX, u"hex"},     {0, nullptr},
};

// Upper-case type names, used only by ImportMerla510. It looks them up with fallback 0, which it
// treats as refusal.
const NameEntry kValueTypeNames510[] = {
    {BVPFL_VALUE_BINARY, u"BINARY"},
    {BVPFL_VALUE_OCTAL, u"OCTAL"},
    {BVPFL_VALUE_UDECIMAL, u"UNSIGNED_DECIMAL"},
    {BVPFL_VALUE_DECIMAL, u"SIGNED_DECIMAL"},
    {BVPFL_VALUE_HEX, u"HEX"},
    {0, nullptr},
};

// Value and mask are kept to 32 bits because Match reads at most 4 bytes into a uint32_t.
constexpr uint64_t kLow32 = 0xFFFFFFFFull;

} // namespace

CBVValueRule::CBVValueRule() : CBVBaseRule(BVPFL_RULE_VALUE) {}

CBVValueRule::~CBVValueRule() = default;

const char16_t* CBVValueRule::GetValTypeStr(int type) { return NameOf(kValueTypeNames, type, u"unknown"); }

// A missing or unknown name falls back to BVPFL_VALUE_UDECIMAL rather than failing.
int CBVValueRule::GetValTypeVal(const char16_t* name)
{
    return ValueOf(kValueTypeNames, name, false, BVPFL_VALUE_UDECIMAL);
}

const char16_t* CBVValueRule::GetOprStr(int op) { return NameOf(kOperatorNames, op, u""); }

// A missing or unknown operator falls back to BVPFL_VALUE_EQUAL.
int CBVValueRule::GetOprVal(const char16_t* name) { return ValueOf(kOperatorNames, name, false, BVPFL_VALUE_EQUAL); }

// Returns 0 only when no "Data" element opens; otherwise 1, however odd the attributes are.
int CBVValueRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    // Only the low 32 bits survive: a value of 4294967296 (2^32) is stored as 0.
    m_value = ParseUInt64(Data(xml).c_str()) & kLow32;
    m_mask = ParseUInt64(xml.GetAttrib(u"mask")) & kLow32;
    // The length is cut to 8 bits. Match reads only lengths 1, 2 and 4.
    m_length = static_cast<uint8_t>(ParseInt64(xml.GetAttrib(u"length")));
    m_baseLayer = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"formnum")));
    m_valueType = GetValTypeVal(xml.GetAttrib(u"type"));
    m_operator = GetOprVal(xml.GetAttrib(u"operator"));
    m_offset = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"offset")));
    m_networkOrder = IsTrue(xml.GetAttrib(u"netbyteorder")) ? 1 : 0;
    return 1;
}

// Writes the same element and attribute names that ImportData reads, so an exported rule imports
// back to the same fields.
void CBVValueRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data", bvtext::Format(u"%u", static_cast<unsigned>(m_value & kLow32)).c_str());
    xml.AddAttrib(u"mask", static_cast<uint64_t>(m_mask));
    xml.AddAttrib(u"length", static_cast<int>(m_length));
    xml.AddAttrib(u"formnum", static_cast<int>(m_baseLayer));
    xml.AddAttrib(u"type", GetValTypeStr(m_valueType));
    xml.AddAttrib(u"operator", GetOprStr(m_operator));
    xml.AddAttrib(u"offset", static_cast<int>(m_offset));
    xml.AddAttrib(u"netbyteorder", m_networkOrder ? u"true" : u"false");
}

// A length of 0 matches every packet. Base layer 0 counts the offset from the start of the frame;
// any other layer must be found in the packet, or the rule fails.
int CBVValueRule::Match(const PacketView& packet) const
{
    if (m_length == 0)
        return Decide(1, packet);
    size_t base = 0;
    if (m_baseLayer != 0) {
        const BV_PACKET_LAYER* item = packet.FindItem(m_baseLayer);
        if (!item)
            return Decide(0, packet);
        base = item->offset;
    }
    const size_t at = base + m_offset;
    // The whole field must lie in the captured bytes: an offset of 12 with length 2 needs at least
    // 14 captured.
    if (at + m_length > packet.captured)
        return Decide(0, packet);

    const uint8_t* p = packet.data + at;
    uint32_t read = 0;
    switch (m_length) {
    case 1: read = p[0]; break;
    // Bytes 0x08 0x00 read as 0x0800 in network order and as 0x0008 otherwise.
    case 2: read = m_networkOrder ? ReadBig16(p) : static_cast<uint32_t>(p[0] | p[1] << 8); break;
    case 4:
        read = m_networkOrder ? static_cast<uint32_t>(ReadBig16(p)) << 16 | ReadBig16(p + 2) : PacketOrder(p);
        break;
    // Other lengths (3, 5 and so on) still pass the bounds check, but leave read at 0.
    default: break;
    }
    // The mask is cut to 32 bits here; a mask of 0 makes v 0 for any packet.
    const uint64_t v = read & static_cast<uint32_t>(m_mask);
    bool condition;
    switch (m_operator) {
    case BVPFL_VALUE_EQUAL: condition = v == m_value; break;
    case BVPFL_VALUE_NOT_EQUAL: condition = v != m_value; break;
    case BVPFL_VALUE_LESS: condition = v < m_value; break;
    case BVPFL_VALUE_LESS_EQUAL: condition = v <= m_value; break;
    case BVPFL_VALUE_GREATER: condition = v > m_value; break;
    case BVPFL_VALUE_GREATER_EQUAL: condition = v >= m_value; break;
    // An operator outside the six known codes never matches.
    default: condition = false; break;
    }
    return Decide(condition, packet);
}

// Returns 0 when any element is missing, the type is unknown or the operator cannot be named;
// otherwise fills every field.
int CBVValueRule::ImportMerla510(const char16_t* text)
{
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        // Every element is required, in this order.
        const char16_t* const names[] = {u"Offset", u"Operator", u"DataOrder", u"Mask", u"Type", u"Length", u"Value"};
        std::u16string texts[7];
        for (int i = 0; i < 7; ++i) {
            if (!xml.FindElem(names[i]))
                return 0;
            // texts follows the order of names: texts[1] is Operator, texts[4] is Type, and so on.
            texts[i] = Data(xml);
        }
        m_valueType = ValueOf(kValueTypeNames510, texts[4].c_str(), true, 0);
        if (m_valueType == 0)
            return 0;
        // An operator the version-820 document cannot name would be
        // written as "" and read back as "=": such a rule is refused.
        m_operator = ParseInt(texts[1].c_str());
        if (!GetOprStr(m_operator)[0])
            return 0;
        m_offset = static_cast<uint16_t>(ParseInt64(texts[0].c_str()));
        // A DataOrder other than HOST or NET leaves m_networkOrder as it was.
        if (texts[2] == u"HOST")
            m_networkOrder = 0;
        else if (texts[2] == u"NET")
            m_networkOrder = 1;
        // Only the low 32 bits take part in matching; keeping them alone,
        // as the version-820 reader does, makes the written set mean the
        // same as the one read.
        m_mask = ParseUInt64(texts[3].c_str()) & kLow32;
        m_length = static_cast<uint8_t>(ParseInt64(texts[5].c_str()));
        m_value = ParseUInt64(texts[6].c_str()) & kLow32;
        // This format has no base layer, so offsets count from the frame start.
        m_baseLayer = 0;
        return 1;
    });
}
