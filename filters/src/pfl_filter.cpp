// One filter: its attributes, its top-level rules, its "Filter" element.
#include "bvpfl.h"
#include "pfl_util.h"

#include "BVXmlParser.h"

#include <algorithm>

using namespace bvpfl;

CBVPacketFilter::CBVPacketFilter(CBVPacketFilters* owner) : m_owner(owner) {}

CBVPacketFilter::~CBVPacketFilter() { RemoveAll(); }

void CBVPacketFilter::SetName(const char16_t* name) { m_name = name ? name : u""; }

void CBVPacketFilter::SetDes(const char16_t* description) { m_description = description ? description : u""; }

// Keeps the owner's typed lists in step with m_type: the filter leaves the list of its old type
// and joins the list of the new one. A type with no list is simply skipped on either side.
void CBVPacketFilter::SetType(BVPFL_FILTER_TYPE type)
{
    // Returning on an unchanged type keeps the filter from being pushed twice onto one list.
    if (type == m_type)
        return;
    if (m_owner) {
        if (CBVPacketFilterArray* from = m_owner->TypedList(m_type))
            from->erase(std::remove(from->begin(), from->end(), this), from->end());
        if (CBVPacketFilterArray* to = m_owner->TypedList(type))
            to->push_back(this);
    }
    m_type = type;
}

// Deletes the filter once the count falls to zero or below; the caller still gets the count back
// but must not touch the object afterwards.
int CBVPacketFilter::Release()
{
    const int count = --m_refCount;
    if (count <= 0)
        delete this;
    return count;
}

// ---- Rules -------------------------------------------------------------------

CBVBaseRule* CBVPacketFilter::GetRule(int index) const
{
    // Any index outside the vector, negative ones included, gives nullptr.
    if (index < 0 || index >= GetRuleCount())
        return nullptr;
    return m_rules[static_cast<size_t>(index)];
}

CBVBaseRule* CBVPacketFilter::CreateRule(BVPFL_RULE_TYPE type, CBVBaseRule* before)
{
    CBVBaseRule* rule = CBVBaseRule::AllocNewRule(type, this);
    if (!rule)
        return nullptr;
    CBVBaseRule::InsertBefore(m_rules, rule, before);
    return rule;
}

int CBVPacketFilter::RemoveRule(int index, int deleteChildren)
{
    CBVBaseRule* rule = GetRule(index);
    return rule ? RemoveRule(rule, deleteChildren) : 0;
}

int CBVPacketFilter::RemoveRule(CBVBaseRule* rule, int deleteChildren)
{
    return CBVBaseRule::RemoveFromList(m_rules, rule, nullptr, deleteChildren);
}

void CBVPacketFilter::RemoveAll()
{
    for (CBVBaseRule* rule : m_rules)
        delete rule;
    m_rules.clear();
}

int CBVPacketFilter::IsMatch(const BV_PACKET* packet) const
{
    // A filter with no rules accepts every packet, even a null one; once it has rules, a null
    // packet never matches.
    if (m_rules.empty())
        return 1;
    return packet ? Match(PacketView(packet)) : 0;
}

// ---- Version 820 -------------------------------------------------------------

int CBVPacketFilter::Import(const char16_t* text) { return ReadText(text, false); }

// The root element's name picks the format, and m_dropCount restarts at zero so it counts only
// what this read loses.
int CBVPacketFilter::ReadText(const char16_t* text, bool merla510)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, merla510 ? u"PacketFilter" : u"Filter"))
        return 0;
    m_dropCount = 0;
    return merla510 ? ReadFilterMerla510(xml) : ReadFilter(xml);
}

void CBVPacketFilter::ReadNames(CBVXmlParser& xml, const char16_t* descriptionName)
{
    SetName(xml.GetAttrib(u"name"));
    m_color = ParseColor(xml.GetAttrib(u"color"));
    SetDes(xml.GetAttrib(descriptionName));
}

int CBVPacketFilter::ReadFilter(CBVXmlParser& xml)
{
    ReadNames(xml, u"desc");
    // m_type is set directly, not through SetType, so the owner's typed lists are left untouched;
    // ImportDocument rebuilds them after all filters are read.
    m_type = static_cast<BVPFL_FILTER_TYPE>(ParseInt(xml.GetAttrib(u"type")));
    m_enabled = IsTrue(xml.GetAttrib(u"enable")) ? 1 : 0;
    // No child elements means a filter without rules, which is how WriteFilter writes one.
    if (!xml.IntoElem())
        return 1;
    while (xml.FindElem(u"Rule")) {
        CBVBaseRule* rule = CreateRule(CBVBaseRule::GetRuleType(Attrib(xml, u"type").c_str()), nullptr);
        if (!rule) {
            // An unknown kind ends the filter's rules: the rest is not read.
            ++m_dropCount;
            break;
        }
        // A rule whose data does not read is removed with its children and counted, and reading
        // goes on with the next Rule.
        if (!rule->ReadRule(xml, 1)) {
            RemoveRule(rule, 1);
            ++m_dropCount;
        }
    }
    xml.OutOfElem();
    return 1;
}

const char16_t* CBVPacketFilter::Export()
{
    CBVXmlParser xml;
    WriteFilter(xml);
    const char16_t* doc = xml.GetDoc();
    // The text is kept in m_exportText, so the returned pointer stays valid until the next Export
    // or until the filter is destroyed.
    m_exportText = doc ? doc : u"";
    return m_exportText.c_str();
}

void CBVPacketFilter::WriteFilter(CBVXmlParser& xml)
{
    xml.AddElem(u"Filter");
    xml.AddAttrib(u"name", GetName());
    xml.AddAttrib(u"color", FormatColor(m_color).c_str());
    xml.AddAttrib(u"desc", GetDes());
    xml.AddAttrib(u"type", static_cast<int>(m_type));
    xml.AddAttrib(u"enable", m_enabled ? u"true" : u"false");
    if (m_rules.empty())
        return;
    xml.IntoElem();
    for (CBVBaseRule* rule : m_rules)
        rule->WriteRule(xml, 1);
    xml.OutOfElem();
}

// ---- Version 510 -------------------------------------------------------------

int CBVPacketFilter::ImportMerla510(const char16_t* text) { return ReadText(text, true); }

int CBVPacketFilter::ReadFilterMerla510(CBVXmlParser& xml)
{
    ReadNames(xml, u"comment");
    m_enabled = ParseInt(xml.GetAttrib(u"enable"));
    if (!xml.IntoElem())
        return 0;
    // Without a Rules element that has children, the step into the filter is undone and the filter
    // is rejected.
    if (!xml.FindElem(u"Rules") || !xml.IntoElem()) {
        xml.OutOfElem();
        return 0;
    }
    // Existing rules are dropped only once a Rules element has been found.
    RemoveAll();
    while (xml.FindElem(u"Rule")) {
        const BVPFL_RULE_TYPE type = RuleTypeMerla510(xml);
        // Rules of a kind this format cannot map are skipped and are not counted as dropped.
        if (type == BVPFL_RULE_UNKNOWN)
            continue;
        CBVBaseRule* rule = CreateRule(type, nullptr);
        if (!rule)
            break;
        if (!rule->ImportMerla510(SubDoc(xml).c_str())) {
            RemoveRule(rule, 1);
            ++m_dropCount;
        }
    }
    xml.OutOfElem();
    xml.OutOfElem();
    // A filter left without a readable rule counts as failed.
    return m_rules.empty() ? 0 : 1;
}
