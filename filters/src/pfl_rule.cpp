// The rule tree: reading and writing "Rule" elements, editing, matching.
#include "bvpflrules.h"
#include "pfl_util.h"

#include "BVXmlParser.h"
#include "bvbcl.h"
#include "bvtext.h"

#include <algorithm>

using namespace bvpfl;

namespace {

// Tables end with a null name, which is where NameOf and ValueOf stop.
const NameEntry kRuleTypeNames[] = {
    {BVPFL_RULE_ADDRESS, u"address"}, {BVPFL_RULE_PORT, u"port"},   {BVPFL_RULE_PROTOCOL, u"protocol"},
    {BVPFL_RULE_SIZE, u"size"},       {BVPFL_RULE_VALUE, u"value"}, {BVPFL_RULE_PATTERN, u"pattern"},
    {0, nullptr},
};

// GetRuleTypeMerla510 matches these names in any letter case.
const NameEntry kRuleTypeNames510[] = {
    {BVPFL_RULE_ADDRESS, u"ADDRESS_RULE"}, {BVPFL_RULE_PORT, u"PORT_RULE"},   {BVPFL_RULE_PROTOCOL, u"PROTOCOL_RULE"},
    {BVPFL_RULE_SIZE, u"SIZE_RULE"},       {BVPFL_RULE_VALUE, u"VALUE_RULE"}, {BVPFL_RULE_PATTERN, u"PATTERN_RULE"},
    {0, nullptr},
};

const NameEntry kDirectionNames[] = {
    {BVPFL_DIRECTION_RIGHT, u"right"},
    {BVPFL_DIRECTION_LEFT, u"left"},
    {BVPFL_DIRECTION_DOUBLE, u"double"},
    {0, nullptr},
};

// Deleting a rule runs its destructor, which deletes that rule's own children, so the whole
// subtree below the list goes.
void DeleteTree(CBVRuleArray& list)
{
    for (CBVBaseRule* rule : list)
        delete rule;
    list.clear();
}

} // namespace

CBVBaseRule::CBVBaseRule(BVPFL_RULE_TYPE type) : m_type(type) {}

CBVBaseRule::~CBVBaseRule() { DeleteTree(m_children); }

int CBVBaseRule::ImportData(const char16_t*) { return 0; }

void CBVBaseRule::ExportData(CBVXmlParser&) {}

// A null packet never matches. Otherwise the PacketView is built once here and shared by Match
// through the whole tree.
int CBVBaseRule::IsMatch(const BV_PACKET* packet) const { return packet ? Match(PacketView(packet)) : 0; }

int CBVBaseRule::Match(const PacketView& packet) const { return MatchChildren(packet); }

int CBVBaseRule::ImportMerla510(const char16_t*) { return 0; }

// Returns 1 at the first child that matches, in list order, and 0 for no children.
int CBVBaseRule::AnyChildMatches(const PacketView& packet) const
{
    for (const CBVBaseRule* child : m_children)
        if (child->Match(packet))
            return 1;
    return 0;
}

// Counts the rules that an import dropped on the owning filter. A rule without a filter counts
// nothing.
void CBVBaseRule::NoteDropped() const
{
    if (m_filter)
        ++m_filter->m_dropCount;
}

// A top-level rule has depth 0. Each parent link adds one.
int CBVBaseRule::Depth() const
{
    int depth = 0;
    for (const CBVBaseRule* r = m_parent; r; r = r->m_parent)
        ++depth;
    return depth;
}

// ---- Reading and writing ---------------------------------------------------

int CBVBaseRule::Import(const char16_t* text, int withChildren)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Rule"))
        return 0;
    return ReadRule(xml, withChildren);
}

// The Data element must exist and its kind's ImportData must accept it, or the rule fails. Each
// child reads from the same parser position and leaves through its own OutOfElem, so the loop
// continues at the next sibling. An unknown child type, or a depth reaching BVPFL_MAX_RULE_DEPTH,
// fails the whole rule. A child whose own read fails is removed with its subtree and counted as
// dropped, while the parent still succeeds.
int CBVBaseRule::ReadRule(CBVXmlParser& xml, int withChildren)
{
    m_not = IsTrue(xml.GetAttrib(u"not")) ? 1 : 0;
    if (!xml.IntoElem())
        return 0;
    int result = 1;
    if (!xml.FindElem(u"Data") || !ImportData(SubDoc(xml).c_str())) {
        result = 0;
    } else if (withChildren) {
        while (xml.FindElem(u"Rule")) {
            const BVPFL_RULE_TYPE type = GetRuleType(Attrib(xml, u"type").c_str());
            CBVBaseRule* child = Depth() + 1 < BVPFL_MAX_RULE_DEPTH ? CreateRule(type, nullptr) : nullptr;
            if (!child) {
                result = 0;
                break;
            }
            if (!child->ReadRule(xml, 1)) {
                RemoveChild(child, 1);
                NoteDropped();
            }
        }
    }
    // This runs on every path after IntoElem succeeded, so the caller's parser stays at this
    // rule's level.
    xml.OutOfElem();
    return result;
}

const char16_t* CBVBaseRule::Export(int withChildren)
{
    CBVXmlParser xml;
    WriteRule(xml, withChildren);
    const char16_t* doc = xml.GetDoc();
    // The text lives in m_exportText. The returned pointer stays valid until the next Export or
    // until the rule is destroyed.
    m_exportText = doc ? doc : u"";
    return m_exportText.c_str();
}

// Writes the type name and the not flag, then Data, then the children, in the layout that ReadRule
// reads.
void CBVBaseRule::WriteRule(CBVXmlParser& xml, int withChildren)
{
    xml.AddElem(u"Rule");
    xml.AddAttrib(u"type", FormatRuleType(m_type));
    xml.AddAttrib(u"not", m_not ? u"true" : u"false");
    xml.IntoElem();
    ExportData(xml);
    if (withChildren)
        for (CBVBaseRule* child : m_children)
            child->WriteRule(xml, 1);
    xml.OutOfElem();
}

// ---- Tree --------------------------------------------------------------------

CBVRuleArray* CBVBaseRule::SiblingList() const
{
    // A top-level rule's siblings are the filter's rule list. A rule with neither a parent nor a
    // filter has no list.
    if (m_parent)
        return &m_parent->m_children;
    return m_filter ? &m_filter->m_rules : nullptr;
}

// The rule leaves its current list and is appended at the end of the new one. With a null parent
// it goes to the filter's top-level list, or to no list when there is no filter.
void CBVBaseRule::SetParent(CBVBaseRule* parent)
{
    if (parent == m_parent)
        return;
    // A rule cannot move under itself or its own subtree.
    for (const CBVBaseRule* r = parent; r; r = r->m_parent)
        if (r == this)
            return;
    if (CBVRuleArray* from = SiblingList())
        from->erase(std::remove(from->begin(), from->end(), this), from->end());
    m_parent = parent;
    if (parent)
        parent->m_children.push_back(this);
    else if (m_filter)
        m_filter->m_rules.push_back(this);
}

CBVBaseRule* CBVBaseRule::GetChildRule(int index) const
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return m_children[static_cast<size_t>(index)];
}

// Fails when this rule has no filter or the type is unknown. The new rule shares this rule's
// filter.
CBVBaseRule* CBVBaseRule::CreateRule(BVPFL_RULE_TYPE type, CBVBaseRule* before)
{
    CBVBaseRule* rule = AllocNewRule(type, m_filter);
    if (!rule)
        return nullptr;
    rule->m_parent = this;
    InsertBefore(m_children, rule, before);
    return rule;
}

void CBVBaseRule::InsertBefore(CBVRuleArray& list, CBVBaseRule* rule, CBVBaseRule* before)
{
    // Appending, as every reader does, must not walk the list: a document
    // of many sibling rules would take quadratic time.
    if (!before) {
        list.push_back(rule);
        return;
    }
    // A before that is not in the list leaves find at end, so the rule is appended.
    list.insert(std::find(list.begin(), list.end(), before), rule);
}

int CBVBaseRule::RemoveChild(int index, int deleteChildren)
{
    CBVBaseRule* child = GetChildRule(index);
    return child ? RemoveChild(child, deleteChildren) : 0;
}

int CBVBaseRule::RemoveChild(CBVBaseRule* child, int deleteChildren)
{
    return RemoveFromList(m_children, child, this, deleteChildren);
}

// Returns 0 for null or for a rule the list does not hold. Without deleteChildren, the children
// are spliced into the rule's place: list A, R, C with R's children x, y becomes A, x, y, C, and
// listOwner becomes the parent of x and y.
int CBVBaseRule::RemoveFromList(CBVRuleArray& list, CBVBaseRule* rule, CBVBaseRule* listOwner, int deleteChildren)
{
    auto it = std::find(list.begin(), list.end(), rule);
    if (!rule || it == list.end())
        return 0;
    // erase returns the position after the removed rule, which is where the children go.
    it = list.erase(it);
    if (!deleteChildren) {
        // The children take the removed rule's place, in their order.
        for (CBVBaseRule* child : rule->m_children)
            child->m_parent = listOwner;
        list.insert(it, rule->m_children.begin(), rule->m_children.end());
        // Emptying the list first keeps the destructor from deleting the children that were just
        // moved.
        rule->m_children.clear();
    }
    delete rule;
    return 1;
}

void CBVBaseRule::RemoveAllChild() { DeleteTree(m_children); }

// The neighbour at step (-1 before, +1 after) in the rule's list; with swap,
// the two change places.
CBVBaseRule* CBVBaseRule::Sibling(int step, bool swap) const
{
    // Returns null when the rule is in no list, or when it is first and step is -1, or last and
    // step is +1. Otherwise it returns the neighbour as it was before any swap.
    CBVRuleArray* list = SiblingList();
    if (!list)
        return nullptr;
    auto it = std::find(list->begin(), list->end(), this);
    if (it == list->end() || (step < 0 && it == list->begin()) || (step > 0 && it + 1 == list->end()))
        return nullptr;
    CBVBaseRule* other = *(it + step);
    if (swap)
        std::iter_swap(it, it + step);
    return other;
}

CBVBaseRule* CBVBaseRule::GetPrevious() const { return Sibling(-1, false); }
CBVBaseRule* CBVBaseRule::GetNext() const { return Sibling(1, false); }
void CBVBaseRule::MoveUp() { Sibling(-1, true); }
void CBVBaseRule::MoveDown() { Sibling(1, true); }

// ---- Names -------------------------------------------------------------------

CBVBaseRule* CBVBaseRule::AllocNewRule(BVPFL_RULE_TYPE type, CBVPacketFilter* filter)
{
    // Returns null without a filter and for any type outside the six known kinds,
    // BVPFL_RULE_UNKNOWN included.
    if (!filter)
        return nullptr;
    CBVBaseRule* rule = nullptr;
    switch (type) {
    case BVPFL_RULE_ADDRESS: rule = new CBVAddressRule(); break;
    case BVPFL_RULE_PORT: rule = new CBVPortRule(); break;
    case BVPFL_RULE_PROTOCOL: rule = new CBVProtocolRule(); break;
    case BVPFL_RULE_SIZE: rule = new CBVSizeRule(); break;
    case BVPFL_RULE_VALUE: rule = new CBVValueRule(); break;
    case BVPFL_RULE_PATTERN: rule = new CBVPatternRule(); break;
    default: return nullptr;
    }
    rule->m_filter = filter;
    return rule;
}

// The match is case-sensitive. An unknown or empty name gives BVPFL_RULE_UNKNOWN, and so does
// "Unknown", which FormatRuleType writes for such a type.
BVPFL_RULE_TYPE CBVBaseRule::GetRuleType(const char16_t* name)
{
    return static_cast<BVPFL_RULE_TYPE>(ValueOf(kRuleTypeNames, name, true, BVPFL_RULE_UNKNOWN));
}

const char16_t* CBVBaseRule::FormatRuleType(BVPFL_RULE_TYPE type) { return NameOf(kRuleTypeNames, type, u"Unknown"); }

BVPFL_DIRECTION CBVBaseRule::GetRuleDirection(const char16_t* name)
{
    // An unknown or empty name reads as double.
    return static_cast<BVPFL_DIRECTION>(ValueOf(kDirectionNames, name, true, BVPFL_DIRECTION_DOUBLE));
}

const char16_t* CBVBaseRule::FormatRuleDirection(BVPFL_DIRECTION direction)
{
    return NameOf(kDirectionNames, direction, u"");
}

// Reduces any comparison result to -1, 0 or 1.
int CBVBaseRule::CompreString(const char16_t* a, const char16_t* b, int caseSensitive)
{
    const int c = caseSensitive ? bvtext::Compare(a, b) : bvtext::CompareNoCase(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

BVPFL_RULE_TYPE CBVBaseRule::GetRuleTypeMerla510(const char16_t* name)
{
    return static_cast<BVPFL_RULE_TYPE>(ValueOf(kRuleTypeNames510, name, false, BVPFL_RULE_UNKNOWN));
}

// ---- Version 510 -------------------------------------------------------------

namespace bvpfl {

BVPFL_RULE_TYPE RuleTypeMerla510(CBVXmlParser& xml)
{
    const std::u16string name = Attrib(xml, u"type");
    // A name outside the version-510 table gives BVPFL_RULE_UNKNOWN, and the name is logged so the
    // caller can skip the rule.
    const BVPFL_RULE_TYPE type = CBVBaseRule::GetRuleTypeMerla510(name.c_str());
    // Other versions of the format carry kinds of their own; the rules
    // around them still mean what they say.
    if (type == BVPFL_RULE_UNKNOWN)
        BVBCL_Trace(u"filter import: version-510 rule type \"%s\" is not known; the rule is skipped\n", name.c_str());
    return type;
}

} // namespace bvpfl

// The shared frame for every version-510 kind: it opens Rule, reads not, enters the element and
// lets readKind read the kind's own elements. Nested rules are read only when readKind succeeds.
// Their failures never change the result returned.
int CBVBaseRule::ReadMerla510Rule(const char16_t* text, const std::function<int(CBVXmlParser&)>& readKind)
{
    CBVXmlParser xml;
    if (!OpenElement(xml, text, u"Rule"))
        return 0;
    m_not = IsTrue(xml.GetAttrib(u"not")) ? 1 : 0;
    if (!xml.IntoElem())
        return 0;
    const int result = readKind(xml);
    if (result)
        ImportMerla510Children(xml);
    xml.OutOfElem();
    return result;
}

void CBVBaseRule::ImportMerla510Children(CBVXmlParser& xml)
{
    // An unknown type is skipped without being counted as dropped. Running out of depth or failing
    // to create a child counts one drop and abandons the remaining siblings. Each child parses its
    // own copy of its SubDoc, so this parser's position is untouched.
    if (!xml.FindElem(u"Rules") || !xml.IntoElem())
        return;
    while (xml.FindElem(u"Rule")) {
        const BVPFL_RULE_TYPE type = RuleTypeMerla510(xml);
        if (type == BVPFL_RULE_UNKNOWN)
            continue;
        CBVBaseRule* child = Depth() + 1 < BVPFL_MAX_RULE_DEPTH ? CreateRule(type, nullptr) : nullptr;
        if (!child) {
            NoteDropped();
            break;
        }
        if (!child->ImportMerla510(SubDoc(xml).c_str())) {
            RemoveChild(child, 1);
            NoteDropped();
        }
    }
    xml.OutOfElem();
}
