// Size rule: the frame's length on the wire against one or two bounds.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"

using namespace bvpfl;

namespace {

// GetFlagVal reads these names in any letter case. A missing or unknown name gives
// BVPFL_SIZE_EQUAL.
const NameEntry kFlagNames[] = {
    {BVPFL_SIZE_LESS, u"<"},           {BVPFL_SIZE_LESS_EQUAL, u"<="}, {BVPFL_SIZE_GREATER, u">"},
    {BVPFL_SIZE_GREATER_EQUAL, u">="}, {BVPFL_SIZE_EQUAL, u"="},       {BVPFL_SIZE_NOT_EQUAL, u"!="},
    {BVPFL_SIZE_RANGE, u"range"},      {0, nullptr},
};

// The version-510 "Flag" texts.
const NameEntry kFlagNames510[] = {
    {BVPFL_SIZE_LESS, u"1"},  {BVPFL_SIZE_LESS_EQUAL, u"2"}, {BVPFL_SIZE_GREATER, u"3"},
    {BVPFL_SIZE_GREATER_EQUAL, u"4"}, {BVPFL_SIZE_EQUAL, u"5"},      {BVPFL_SIZE_RANGE, u"6"},
    {0, nullptr},
};

} // namespace

CBVSizeRule::CBVSizeRule() : CBVBaseRule(BVPFL_RULE_SIZE) {}

CBVSizeRule::~CBVSizeRule() = default;

// A flag without a name is written as "unknown", which GetFlagVal reads back as BVPFL_SIZE_EQUAL.
const char16_t* CBVSizeRule::GetFlagStr(int flag) { return NameOf(kFlagNames, flag, u"unknown"); }

int CBVSizeRule::GetFlagVal(const char16_t* name) { return ValueOf(kFlagNames, name, false, BVPFL_SIZE_EQUAL); }

int CBVSizeRule::ImportData(const char16_t* text)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Data"))
        return 0;
    m_flag = GetFlagVal(xml.GetAttrib(u"flag"));
    // A missing attribute reads as 0. A larger value keeps its low 16 bits, so "70000" gives 4464.
    m_size1 = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"size1")));
    m_size2 = static_cast<uint16_t>(ParseInt64(xml.GetAttrib(u"size2")));
    return 1;
}

void CBVSizeRule::ExportData(CBVXmlParser& xml)
{
    xml.AddElem(u"Data");
    xml.AddAttrib(u"flag", GetFlagStr(m_flag));
    xml.AddAttrib(u"size1", static_cast<int>(m_size1));
    xml.AddAttrib(u"size2", static_cast<int>(m_size2));
}

// The comparison uses the frame's original length on the wire, not the captured length. Range is
// inclusive at both ends: with bounds 100 and 200, lengths 100 and 200 match and 201 does not. A
// range with size1 above size2 never matches. An unknown flag gives false, which still goes
// through Decide.
int CBVSizeRule::Match(const PacketView& packet) const
{
    const unsigned length = packet.packet->originalLength;
    bool condition;
    switch (m_flag) {
    case BVPFL_SIZE_LESS: condition = length < m_size1; break;
    case BVPFL_SIZE_LESS_EQUAL: condition = length <= m_size1; break;
    case BVPFL_SIZE_GREATER: condition = length > m_size1; break;
    case BVPFL_SIZE_GREATER_EQUAL: condition = length >= m_size1; break;
    case BVPFL_SIZE_EQUAL: condition = length == m_size1; break;
    case BVPFL_SIZE_NOT_EQUAL: condition = length != m_size1; break;
    case BVPFL_SIZE_RANGE: condition = m_size1 <= length && length <= m_size2; break;
    default: condition = false; break;
    }
    return Decide(condition, packet);
}

int CBVSizeRule::ImportMerla510(const char16_t* text)
{
    // The version-510 form: Flag text chosen from the table, then SizeRange with MinPacketSize and
    // MaxPacketSize for a range, or Sizes with PacketSize otherwise. Any missing element fails the
    // rule.
    return ReadMerla510Rule(text, [this](CBVXmlParser& xml) {
        if (!xml.FindElem(u"Flag"))
            return 0;
        // A text outside the table gives 0 and fails the rule. The table has no text for
        // not-equal.
        m_flag = ValueOf(kFlagNames510, Data(xml).c_str(), true, 0);
        if (m_flag == 0)
            return 0;
        const bool range = m_flag == BVPFL_SIZE_RANGE;
        if (!xml.FindElem(range ? u"SizeRange" : u"Sizes"))
            return 0;
        bool found = false;
        m_size1 = static_cast<uint16_t>(ParseInt64(ChildData(xml, range ? u"MinPacketSize" : u"PacketSize", &found).c_str()));
        if (!found)
            return 0;
        // size2 is reset so that a rule that is not a range keeps no bound from an earlier import.
        m_size2 = 0;
        if (range) {
            m_size2 = static_cast<uint16_t>(ParseInt64(ChildData(xml, u"MaxPacketSize", &found).c_str()));
            if (!found)
                return 0;
        }
        return 1;
    });
}
