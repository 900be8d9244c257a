// Custom lookup tables: lookupTables texts that bind keys of the pending
// tables to protocols, read and written through the XML document class.
#include "PRESettings.h"

#include "BVXmlParser.h"
#include "PREProtocolTree.h"
#include "bvtext.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Names of the text's parts, as in <lookupTables><lookupTable name="TcpUdpPortTable"><item
// entries="80,8080">50001</item></lookupTable></lookupTables>.
constexpr const char16_t* kLookupTablesTag = u"lookupTables";
constexpr const char16_t* kLookupTableTag = u"lookupTable";
constexpr const char16_t* kItemTag = u"item";
constexpr const char16_t* kNameAttribute = u"name";
constexpr const char16_t* kEntriesAttribute = u"entries";
constexpr const char16_t* kTcpUdpPortTable = u"TcpUdpPortTable";

bool TagIs(CBVXmlParser& document, const char16_t* tag)
{
    return bvtext::CompareNoCase(document.GetTagName(), tag) == 0;
}

void ReadGroupItems(CBVXmlParser& document, PRELookupTableGroup& group)
{
    // Other elements than item are skipped; OutOfElem returns to the group's level so that the
    // caller's FindElem goes on with the next group.
    document.IntoElem();
    while (document.FindElem()) {
        if (!TagIs(document, kItemTag))
            continue;
        PRELookupTableItem item;
        item.keys = document.GetAttrib(kEntriesAttribute);
        // Keys stay text until a group is applied; the number goes through uint32_t to uint16_t,
        // keeping its low 16 bits, so 65537 becomes 1.
        item.protocol = static_cast<uint16_t>(static_cast<uint32_t>(ParseDecimalNumber(document.GetData())));
        group.items.push_back(std::move(item));
    }
    document.OutOfElem();
}

}  // namespace

PRELookupTableGroupList::PRELookupTableGroupList() = default;
PRELookupTableGroupList::~PRELookupTableGroupList() = default;

int ReadLookupTablesXml(PRELookupTableGroupList& list, const char16_t* text)
{
    CBVXmlParser document;
    // The list is cleared only after the root is found, so a text that fails here leaves the list
    // as it was.
    if (!document.SetDoc(text) || !document.FindElem(kLookupTablesTag))
        return 0;
    // Groups replace those of an earlier read rather than being added to them.
    list.groups.clear();
    document.IntoElem();
    while (document.FindElem()) {
        if (!TagIs(document, kLookupTableTag))
            continue;
        PRELookupTableGroup group;
        group.name = document.GetAttrib(kNameAttribute);
        ReadGroupItems(document, group);
        list.groups.push_back(std::move(group));
    }
    return 1;
}

const char16_t* WriteLookupTablesXml(PRELookupTableGroupList& list)
{
    // The parser is kept in the list and reused on each call; the returned text is its GetDoc().
    if (!list.document)
        list.document.reset(new CBVXmlParser());
    CBVXmlParser& document = *list.document;
    document.SetDoc(nullptr);
    if (!document.AddElem(kLookupTablesTag) || !document.IntoElem())
        return nullptr;
    for (const PRELookupTableGroup& group : list.groups) {
        document.AddElem(kLookupTableTag);
        document.AddAttrib(kNameAttribute, group.name.c_str());
        document.IntoElem();
        for (const PRELookupTableItem& item : group.items) {
            document.AddElem(kItemTag);
            document.AddAttrib(kEntriesAttribute, item.keys.c_str());
            // Protocol numbers are written in decimal, the form ReadGroupItems reads back.
            document.SetData(bvtext::Format(u"%d", static_cast<int>(item.protocol)).c_str(), 0);
        }
        document.OutOfElem();
    }
    document.OutOfElem();
    return document.GetDoc();
}

namespace {

// The keys each protocol holds in one table, gathered in one scan so that a
// group of many items does not scan the table once per item. Lists may hold
// keys taken over since; Matches() tells.
class PREKeyIndex {
public:
    explicit PREKeyIndex(const CLookupTableInfo& table) : m_table(table)
    {
        // One pass over all entryCount slots: handler slots are listed by handler, numbered slots
        // by protocol, and empty slots in neither.
        for (uint32_t key = 0; key < table.entryCount; ++key) {
            const LOOKUP_TABLE_ENTRY& entry = table.entryArray[key];
            if (entry.handler)
                m_byHandler[entry.handler].push_back(key);
            else if (entry.protocol)
                m_byNumber[entry.protocol].push_back(key);
        }
    }

    // Empties every slot that belongs to the protocol; true when there was one.
    bool Unbind(uint16_t protocol, PREEntryHandler handler)
    {
        // A protocol with a handler is looked up by handler. The slot is checked again because
        // Bind may have given the key to another protocol since it was listed.
        std::vector<uint32_t>& keys = handler ? m_byHandler[handler] : m_byNumber[protocol];
        bool had = false;
        for (uint32_t key : keys) {
            LOOKUP_TABLE_ENTRY& entry = m_table.entryArray[key];
            if (handler ? entry.handler == handler : (!entry.handler && entry.protocol == protocol)) {
                entry = LOOKUP_TABLE_ENTRY{0, nullptr};
                had = true;
            }
        }
        // Every slot the list still named for this protocol is now empty.
        keys.clear();
        return had;
    }

    void Bind(uint16_t protocol, PREEntryHandler handler, const PREKeyList& keys)
    {
        // A handler binding stores protocol 0, keeping a slot to a number or a handler, never
        // both. The key stays in its former owner's list; Unbind's check handles that.
        const LOOKUP_TABLE_ENTRY bound = handler ? LOOKUP_TABLE_ENTRY{0, handler} : LOOKUP_TABLE_ENTRY{protocol, nullptr};
        std::vector<uint32_t>& owned = handler ? m_byHandler[handler] : m_byNumber[protocol];
        for (uint16_t key : keys) {
            m_table.entryArray[key] = bound;
            owned.push_back(key);
        }
    }

private:
    const CLookupTableInfo& m_table;
    std::unordered_map<uint32_t, std::vector<uint32_t>> m_byNumber;
    std::unordered_map<PREEntryHandler, std::vector<uint32_t>> m_byHandler;
};

}  // namespace

int ApplyLookupTable(CLookupTableInfo* table, const PRELookupTableGroup* group)
{
    // Null arguments, or a descriptor without entries such as TcpUdpPortTable's, return 0; an
    // empty group succeeds with nothing changed. Items apply in order, so a failing item returns 0
    // with the earlier items already written.
    if (!table || !group || !table->entryArray)
        return 0;
    if (group->items.empty())
        return 1;
    CPREEngine& engine = PREEngine();
    PREKeyIndex index(*table);
    for (const PRELookupTableItem& item : group->items) {
        // An item naming a protocol the catalogue lacks fails the group.
        if (!engine.GetProtocolInfo(item.protocol))
            return 0;
        PREKeyList keys;
        if (item.keys.empty() || !ParseKeyList(item.keys.c_str(), keys) || keys.empty())
            return 0;
        // A key beyond the table is refused before anything of the item is written.
        for (uint16_t key : keys)
            if (key >= table->entryCount)
                return 0;

        // The protocol's old keys in this table go first; a protocol new to
        // the table is shown under the table's children node.
        const PREEntryHandler handler = engine.FindEntryHandler(item.protocol);
        // Unbind answers false when the protocol held no slot here: binding 50001 to 80,8080 in
        // the TCP port table the first time adds a tree node, applying it again adds none.
        if (!index.Unbind(item.protocol, handler))
            if (CProtoTreeItem* children = FindNamedTableNode(table->childrenNodeName, nullptr))
                children->AddChild(PRE_TREE_PROTOCOL, item.protocol, u"");
        // The keys now bound are recorded per table name and protocol, replacing any earlier list.
        engine.CurrentKeyMap()[table->tableName][item.protocol] = keys;
        index.Bind(item.protocol, handler, keys);
    }
    return 1;
}

int SetCustomLookupTables(const char16_t* text)
{
    // Null or empty text fails before anything changes.
    if (!text || !text[0])
        return 0;
    CPREEngine& engine = PREEngine();
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    PRELookupTableGroupList list;
    if (!ReadLookupTablesXml(list, text))
        return 0;
    // The text is kept once it parses, even when applying a group fails later.
    engine.customTablesXml = text;
    for (const PRELookupTableGroup& group : list.groups) {
        if (group.name == kTcpUdpPortTable) {
            // A TcpUdpPortTable group applies to both the pending TCP and UDP port tables, each
            // checked on its own.
            if (!ApplyLookupTable(engine.GetPendingLookupTableAt(PRE_TABLE_TCP_PORT), &group) ||
                !ApplyLookupTable(engine.GetPendingLookupTableAt(PRE_TABLE_UDP_PORT), &group))
                return 0;
        } else if (!ApplyLookupTable(engine.FindLookupTableByName(group.name.c_str(), true), &group)) {
            return 0;
        }
    }
    return 1;
}

// Takes the engine lock, and marks the tables changed so that recognition
// sees what was applied at its next call.
BV_EXTERN_C BVPRE_API int BVPRE_SetCustomLookupTables(const char16_t* text)
{
    CPREEngine& engine = PREEngine();
    try {
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        const int result = SetCustomLookupTables(text);
        // The tables are marked changed also on failure and on an exception, because a failed
        // apply may already have written part of them.
        engine.MarkTablesChanged();
        return result;
    } catch (...) {
        engine.MarkTablesChanged();
        return 0;
    }
}

BV_EXTERN_C BVPRE_API const char16_t* BVPRE_GetCustomLookupTables()
{
    // Read without the lock; the text may change with the next BVPRE_SetCustomLookupTables.
    return PREEngine().customTablesXml.c_str();
}
