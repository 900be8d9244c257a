// BVPFL, the packet filter library: filter sets of named filters, each a
// tree of rules, read from and written to the filter document, and matched
// against recognised packet records.
//
// Matching (IsMatch) reads the record in place: it allocates nothing, takes
// no lock and never reads a byte beyond the captured data.
#pragma once

#include "bvdefs.h"
#include "bvpre.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifdef BVPFL_BUILD
#define BVPFL_API BV_EXPORT
#else
#define BVPFL_API
#endif

class CBVXmlParser;
class CBVBaseRule;
namespace bvpfl {
struct PacketView;
}
class CBVPacketFilter;
class CBVPacketFilters;

enum BVPFL_RULE_TYPE : int32_t {
    BVPFL_RULE_UNKNOWN = 0,
    BVPFL_RULE_ADDRESS = 1,
    BVPFL_RULE_PORT = 2,
    BVPFL_RULE_PROTOCOL = 3,
    BVPFL_RULE_SIZE = 4,
    BVPFL_RULE_VALUE = 5,
    BVPFL_RULE_PATTERN = 6,
    BVPFL_RULE_IPV4ADDR = 7,
    BVPFL_RULE_CONVERSATION = 9,
};

enum BVPFL_FILTER_TYPE : int32_t {
    BVPFL_FILTER_DISABLE = 0,
    BVPFL_FILTER_ACCEPT = 1,
    BVPFL_FILTER_REJECT = 2,
};

// For operands (first, second): right is first -> second, left second -> first.
enum BVPFL_DIRECTION : int32_t {
    BVPFL_DIRECTION_RIGHT = 1,
    BVPFL_DIRECTION_LEFT = 2,
    BVPFL_DIRECTION_DOUBLE = 3,
};

typedef std::vector<CBVBaseRule*> CBVRuleArray;
typedef std::vector<CBVPacketFilter*> CBVPacketFilterArray;

// Deepest nesting of rules that a document may carry; a deeper rule is not
// read (the import then reports failure).
constexpr int BVPFL_MAX_RULE_DEPTH = 64;

// ---- Rule -----------------------------------------------------------------

// A node of a rule tree. A rule passes when its own condition, inverted by
// the not flag, holds; a passing rule answers with its children (none: 1,
// else any child). Siblings are alternatives, a rule and its children a
// conjunction.
class BVPFL_API CBVBaseRule {
public:
    explicit CBVBaseRule(BVPFL_RULE_TYPE type);
    virtual ~CBVBaseRule();
    CBVBaseRule(const CBVBaseRule&) = delete;
    CBVBaseRule& operator=(const CBVBaseRule&) = delete;

    // Reads the rule's own data from the text of its "Data" element.
    virtual int ImportData(const char16_t* text);
    // Writes the rule's "Data" element at the parser's current position.
    virtual void ExportData(CBVXmlParser& xml);
    // Looks the packet's layers up once and answers Match; 0 for no packet.
    virtual int IsMatch(const BV_PACKET* packet) const;
    // Reads the rule from the text of a version-510 "Rule" element.
    virtual int ImportMerla510(const char16_t* text);

    // One "Rule" element; the exported text belongs to this rule and stays
    // valid until its next Export or its destruction.
    int Import(const char16_t* text, int withChildren);
    const char16_t* Export(int withChildren);

    BVPFL_RULE_TYPE GetType() const { return m_type; }
    void SetNot(int isNot) { m_not = isNot ? 1 : 0; }
    int IsNot() const { return m_not; }
    void SetItemData(uint32_t data) { m_itemData = data; }
    uint32_t GetItemData() const { return m_itemData; }

    CBVBaseRule* GetParent() const { return m_parent; }
    void SetParent(CBVBaseRule* parent);
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    CBVBaseRule* GetChildRule(int index) const;
    CBVBaseRule* CreateRule(BVPFL_RULE_TYPE type, CBVBaseRule* before);
    int RemoveChild(int index, int deleteChildren);
    int RemoveChild(CBVBaseRule* child, int deleteChildren);
    void RemoveAllChild();

    CBVBaseRule* GetPrevious() const;
    CBVBaseRule* GetNext() const;
    void MoveUp();
    void MoveDown();

    static CBVBaseRule* AllocNewRule(BVPFL_RULE_TYPE type, CBVPacketFilter* filter);
    static BVPFL_RULE_TYPE GetRuleType(const char16_t* name);
    static const char16_t* FormatRuleType(BVPFL_RULE_TYPE type);
    static BVPFL_DIRECTION GetRuleDirection(const char16_t* name);
    static const char16_t* FormatRuleDirection(BVPFL_DIRECTION direction);
    static int CompreString(const char16_t* a, const char16_t* b, int caseSensitive);
    static BVPFL_RULE_TYPE GetRuleTypeMerla510(const char16_t* name);

protected:
    // The rule's answer for a packet whose layers were looked up (each kind
    // of rule has its own); the base rule answers with its children.
    virtual int Match(const bvpfl::PacketView& packet) const;
    // The base answer: 1 without children, else 1 when any child matches.
    // Most rules have none: that answer takes no call.
    int MatchChildren(const bvpfl::PacketView& packet) const
    {
        return m_children.empty() ? 1 : AnyChildMatches(packet);
    }
    // The answer of a rule whose own condition was evaluated.
    int Decide(int condition, const bvpfl::PacketView& packet) const
    {
        return (condition ? 1 : 0) != m_not ? MatchChildren(packet) : 0;
    }
    // Reads a version-510 "Rule" element: the not flag, the kind's elements
    // through readKind (xml inside the element, 0 fails the rule), then the
    // nested rules.
    int ReadMerla510Rule(const char16_t* text, const std::function<int(CBVXmlParser&)>& readKind);

private:
    friend class CBVPacketFilter;

    int AnyChildMatches(const bvpfl::PacketView& packet) const;
    // Reads the "Rule" element that is current in xml.
    int ReadRule(CBVXmlParser& xml, int withChildren);
    // Reads the nested rules of the "Rules" element after the current one.
    void ImportMerla510Children(CBVXmlParser& xml);
    // Counts a rule of the document being read that was not taken.
    void NoteDropped() const;
    // Appends the "Rule" element after the current element of xml.
    void WriteRule(CBVXmlParser& xml, int withChildren);
    // The list the rule stands in: the parent's children or the filter's
    // top-level rules; null for a rule attached nowhere.
    CBVRuleArray* SiblingList() const;
    CBVBaseRule* Sibling(int step, bool swap) const;
    static int RemoveFromList(CBVRuleArray& list, CBVBaseRule* rule, CBVBaseRule* listOwner, int deleteChildren);
    // Before `before` when the list holds it, else at the end.
    static void InsertBefore(CBVRuleArray& list, CBVBaseRule* rule, CBVBaseRule* before);
    int Depth() const;

    CBVPacketFilter* m_filter = nullptr;
    BVPFL_RULE_TYPE m_type;
    int m_not = 0;
    CBVBaseRule* m_parent = nullptr;
    CBVRuleArray m_children;
    uint32_t m_itemData = 0;
    std::u16string m_exportText;
};

// ---- Filter ---------------------------------------------------------------

class BVPFL_API CBVPacketFilter {
public:
    explicit CBVPacketFilter(CBVPacketFilters* owner);
    ~CBVPacketFilter();
    CBVPacketFilter(const CBVPacketFilter&) = delete;
    CBVPacketFilter& operator=(const CBVPacketFilter&) = delete;

    void SetName(const char16_t* name);
    const char16_t* GetName() const { return m_name.c_str(); }
    void SetDes(const char16_t* description);
    const char16_t* GetDes() const { return m_description.c_str(); }
    void SetColor(uint32_t color) { m_color = color; }
    uint32_t GetColor() const { return m_color; }
    void SetEnable(int enable) { m_enabled = enable; }
    int IsEnable() const { return m_enabled; }
    void SetItemData(uint32_t data) { m_itemData = data; }
    uint32_t GetItemData() const { return m_itemData; }
    BVPFL_FILTER_TYPE GetType() const { return m_type; }
    // Moves the filter between its owner's typed lists.
    void SetType(BVPFL_FILTER_TYPE type);
    CBVPacketFilters* GetPacketFilters() const { return m_owner; }

    int AddRef() { return ++m_refCount; }
    // At 0 or below the filter is deleted (it is not taken out of its
    // owner's lists: this only balances AddRef and AddFilter).
    int Release();
    int GetRefCount() const { return m_refCount; }

    // One "Filter" element; the exported text belongs to this filter and
    // stays valid until its next Export or its destruction.
    int Import(const char16_t* text);
    const char16_t* Export();

    // 1 without rules, else 1 when any top-level rule matches. The enabled
    // flag is the set's business.
    int IsMatch(const BV_PACKET* packet) const;

    int GetRuleCount() const { return static_cast<int>(m_rules.size()); }
    CBVBaseRule* GetRule(int index) const;
    CBVBaseRule* CreateRule(BVPFL_RULE_TYPE type, CBVBaseRule* before);
    int RemoveRule(int index, int deleteChildren);
    int RemoveRule(CBVBaseRule* rule, int deleteChildren);
    void RemoveAll();

protected:
    int ImportMerla510(const char16_t* text);

private:
    friend class CBVBaseRule;
    friend class CBVPacketFilters;

    int ReadText(const char16_t* text, bool merla510);
    // Name, colour and description (from the attribute descriptionName).
    void ReadNames(CBVXmlParser& xml, const char16_t* descriptionName);
    int ReadFilter(CBVXmlParser& xml);
    int ReadFilterMerla510(CBVXmlParser& xml);
    void WriteFilter(CBVXmlParser& xml);
    // IsMatch for a looked-up packet; inline in the set's loops.
    int Match(const bvpfl::PacketView& packet) const
    {
        for (const CBVBaseRule* rule : m_rules)
            if (rule->Match(packet))
                return 1;
        return m_rules.empty() ? 1 : 0;
    }

    CBVPacketFilters* m_owner;
    CBVRuleArray m_rules;
    std::u16string m_name;
    uint32_t m_color = 0;
    BVPFL_FILTER_TYPE m_type = BVPFL_FILTER_DISABLE;
    std::u16string m_description;
    int m_enabled = 1;
    int m_refCount = 1;
    uint32_t m_itemData = 0;
    int m_dropCount = 0;  // rules of the last import that were not taken
    std::u16string m_exportText;
};

// ---- Filter set -----------------------------------------------------------

// A packet passes the set when no enabled reject filter matches it and,
// if the set has accept filters, an enabled accept filter matches it.
//
// A document that is not read whole (not parsable, wrong root or version,
// or any filter or rule of it dropped) makes Import return 0 and leaves the
// set marked as failed: IsImportFailed is then 1 and IsMatch passes no
// packet, so a broken filter never turns into "accept everything" unseen.
// The mark goes with the next Import or RemoveAll. Rules of a type that the
// version-510 reader does not know are skipped (and traced), not dropped.
class BVPFL_API CBVPacketFilters {
public:
    CBVPacketFilters();
    ~CBVPacketFilters();
    CBVPacketFilters(const CBVPacketFilters&) = delete;
    CBVPacketFilters& operator=(const CBVPacketFilters&) = delete;

    // text: the document, or a file path when isFile is non-zero.
    int Import(const char16_t* text, int isFile);
    int IsImportFailed() const { return m_importFailed; }
    // The document of the given filters (all when null); the text belongs
    // to this set and stays valid until its next Export or destruction.
    const char16_t* Export(const CBVPacketFilterArray* filters);
    int ExportToFile(const char16_t* path, const CBVPacketFilterArray* filters);

    int IsMatch(const BV_PACKET* packet) const;
    int IsEmpty() const { return m_all.empty() ? 1 : 0; }

    CBVPacketFilterArray* GetPacketFilterArray(BVPFL_FILTER_TYPE type);
    CBVPacketFilterArray* GetTotalPacketFilterArray() { return &m_all; }
    CBVPacketFilterArray* GetAcceptPacketFilterArray() { return &m_accept; }
    CBVPacketFilterArray* GetRejectPacketFilterArray() { return &m_reject; }
    CBVPacketFilterArray* GetDisablePacketFilterArray() { return &m_disabled; }

    CBVPacketFilter* CreateNewFilter(const char16_t* name, int autoName, int listByType);
    void AddFilter(CBVPacketFilter* filter);
    int RemoveFilter(CBVPacketFilter* filter);
    void RemoveAll();
    int IsFilterExist(const char16_t* name) const;

private:
    friend class CBVPacketFilter;

    // Both return the number of filters and rules not taken, -1 when the
    // document itself is refused.
    int ImportDocument(CBVXmlParser& xml);
    int ImportMerla510(CBVXmlParser& xml);
    void WriteSet(CBVXmlParser& xml, const CBVPacketFilterArray& filters);
    CBVPacketFilterArray* TypedList(int type);
    void RebuildTypedLists();

    CBVPacketFilterArray m_all;
    CBVPacketFilterArray m_accept;
    CBVPacketFilterArray m_reject;
    CBVPacketFilterArray m_disabled;
    int m_importFailed = 0;
    std::u16string m_exportText;
};
