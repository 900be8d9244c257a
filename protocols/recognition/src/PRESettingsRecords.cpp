// Lookup-table protocol settings: one record per protocol bound in a table,
// handed out with its current and default keys and taken back, checked for
// key conflicts, as a custom lookup-table text.
#include "PRESettings.h"

#include "bvtext.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

constexpr const char16_t* kEthernetIITypeTable = u"EthernetIITypeTable";

template <size_t N>
std::u16string FieldText(const char16_t (&field)[N])
{
    // Only within the field, whether or not it holds its terminating zero.
    return std::u16string(field, std::find(field, field + N, u'\0'));
}

// Copies as much of the text as fits before the field's terminating zero.
template <size_t N>
void SetField(char16_t (&field)[N], const std::u16string& text)
{
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    std::fill(field + n, field + N, u'\0');
}

// A key list that does not fit keeps its leading whole keys: a cut key
// would name another port.
template <size_t N>
void SetKeyListField(char16_t (&field)[N], const PREKeyList& keys)
{
    std::u16string text;
    for (uint16_t key : keys) {
        std::u16string next = text.empty() ? bvtext::Format(u"%u", static_cast<unsigned>(key))
                                           : bvtext::Format(u"%s,%u", text.c_str(), static_cast<unsigned>(key));
        if (next.size() > N - 1)
            break;
        text.swap(next);
    }
    SetField(field, text);
}

const PREKeyList* FindKeys(const PREKeyMap& map, const std::u16string& table, uint16_t protocol)
{
    const auto byTable = map.find(table);
    if (byTable == map.end())
        return nullptr;
    const auto byProtocol = byTable->second.find(protocol);
    return byProtocol == byTable->second.end() ? nullptr : &byProtocol->second;
}

bool DefaultBinds(const std::u16string& table, uint16_t protocol, uint16_t key)
{
    const PREKeyList* keys = FindKeys(PREEngine().DefaultKeyMap(), table, protocol);
    return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}

BVPRE_LOOKUPTABLE_PROTOCOL_INFO MakeSettingsRecord(const BVPRE_PROTOCOL_INFO& protocol, const PREKeyList& keys,
                                                   const PREKeyList& defaultKeys, const std::u16string& table)
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.number = protocol.number;
    record.builtIn = static_cast<uint32_t>(protocol.builtIn);
    SetField(record.longName, protocol.longName ? protocol.longName : u"");
    SetField(record.shortName, protocol.shortName ? protocol.shortName : u"");
    SetField(record.color, bvtext::Format(u"0x%08x", static_cast<unsigned>(protocol.color)));
    SetKeyListField(record.keyList, keys);
    SetKeyListField(record.defaultKeyList, defaultKeys);
    SetField(record.tableName, table);
    return record;
}

// A key that the defaults bind to two protocols of one table, both listed
// again: the defaults' own slot value is put back after the apply.
struct PREDoubleBinding {
    unsigned table;
    uint16_t key;
};

int TableIndexOf(const std::u16string& name)
{
    for (unsigned i = 0; i < PRE_TABLE_ARRAY_COUNT; ++i)
        if (name == PREEngine().GetPendingLookupTableAt(i)->tableName)
            return static_cast<int>(i);
    return -1;
}

// Within a group no two items may share a key, except a key the defaults
// themselves bind to both protocols.
bool ItemsShareNoKey(const PRELookupTableGroup& group, const std::vector<PREKeyList>& keys,
                     std::vector<PREDoubleBinding>& doubles)
{
    const int table = TableIndexOf(group.name);
    std::unordered_map<uint16_t, std::vector<size_t>> holders;
    for (size_t i = 0; i < group.items.size(); ++i) {
        const std::set<uint16_t> distinct(keys[i].begin(), keys[i].end());
        for (uint16_t key : distinct) {
            std::vector<size_t>& earlier = holders[key];
            for (size_t j : earlier) {
                const uint16_t a = group.items[j].protocol;
                const uint16_t b = group.items[i].protocol;
                if (table < 0 || a == b || !DefaultBinds(group.name, a, key) || !DefaultBinds(group.name, b, key))
                    return false;
                doubles.push_back({static_cast<unsigned>(table), key});
            }
            earlier.push_back(i);
        }
    }
    return true;
}

// A key bound in the pending set (the defaults) to another protocol may only
// move when that protocol is listed in the same group too.
bool KeysFreeInDefaults(const PRELookupTableGroup& group, const std::vector<PREKeyList>& keys)
{
    const int index = TableIndexOf(group.name);
    if (index < 0)
        return true;
    CPREEngine& engine = PREEngine();
    const CLookupTableInfo* table = engine.GetPendingLookupTableAt(static_cast<unsigned>(index));
    std::set<uint32_t> listed;
    for (const PRELookupTableItem& item : group.items)
        listed.insert(item.protocol);
    for (size_t i = 0; i < group.items.size(); ++i) {
        const uint16_t protocol = group.items[i].protocol;
        const PREEntryHandler own = engine.FindEntryHandler(protocol);
        for (uint16_t key : keys[i]) {
            if (key >= table->entryCount)
                continue;
            const LOOKUP_TABLE_ENTRY& entry = table->entryArray[key];
            const bool taken = (entry.protocol != 0 && entry.protocol != protocol) || (entry.handler && entry.handler != own);
            if (taken && !listed.count(entry.protocol))
                return false;
        }
    }
    return true;
}

bool CheckKeyConflicts(const PRELookupTableGroupList& list, std::vector<PREDoubleBinding>& doubles)
{
    for (const PRELookupTableGroup& group : list.groups) {
        std::vector<PREKeyList> keys(group.items.size());
        for (size_t i = 0; i < group.items.size(); ++i)
            ParseKeyList(group.items[i].keys.c_str(), keys[i]);
        if (!ItemsShareNoKey(group, keys, doubles) || !KeysFreeInDefaults(group, keys))
            return false;
    }
    return true;
}

void RestoreDoubleBindings(const std::vector<PREDoubleBinding>& doubles)
{
    for (const PREDoubleBinding& binding : doubles) {
        LOOKUP_TABLE_ENTRY value{0, nullptr};
        for (size_t i = 0; i < g_preDefaultBindingCount; ++i) {
            const PREDefaultBinding& d = g_preDefaultBindings[i];
            if (d.table == binding.table && d.key == binding.key)
                value = d.handler ? LOOKUP_TABLE_ENTRY{0, d.handler} : LOOKUP_TABLE_ENTRY{d.protocol, nullptr};
        }
        PREEngine().GetPendingLookupTableAt(binding.table)->entryArray[binding.key] = value;
    }
}

CUserProtocolItem FillUserProtocolFromSettings(const BVPRE_LOOKUPTABLE_PROTOCOL_INFO& record)
{
    CUserProtocolItem item;
    item.name = FieldText(record.shortName);
    item.packetsListName = item.name;
    item.shortName = item.name;
    item.longName = FieldText(record.longName);
    item.number = record.number;
    item.color = FieldText(record.color);
    item.layer = FieldText(record.tableName) == kEthernetIITypeTable ? BVPRE_LAYER_DATA_LINK : BVPRE_LAYER_APPLICATION;
    return item;
}

// Registers the user-defined protocols the records carry; a protocol bound
// in several tables comes in several records and is registered once.
bool RegisterSettingsProtocols(const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records, unsigned short count)
{
    std::set<uint16_t> registered;
    for (unsigned short i = 0; i < count; ++i) {
        if (records[i].number < BVPRE_FIRST_USER_PROTOCOL || !registered.insert(records[i].number).second)
            continue;
        if (!RegisterUserProtocol(FillUserProtocolFromSettings(records[i])))
            return false;
    }
    return true;
}

int SetSettingsRecords(const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records, unsigned short count)
{
    if (!records)
        return 0;
    CPREEngine& engine = PREEngine();
    engine.ResetPendingLookupTables();

    PRELookupTableGroupList list;
    for (unsigned short i = 0; i < count; ++i) {
        const std::u16string table = FieldText(records[i].tableName);
        auto group = std::find_if(list.groups.begin(), list.groups.end(),
                                  [&](const PRELookupTableGroup& g) { return g.name == table; });
        if (group == list.groups.end())
            group = list.groups.insert(list.groups.end(), PRELookupTableGroup{table, {}});
        group->items.push_back({FieldText(records[i].keyList), records[i].number});
    }
    std::vector<PREDoubleBinding> doubles;
    if (!CheckKeyConflicts(list, doubles))
        return 0;

    engine.RebuildProtocolsAndTree();
    if (!RegisterSettingsProtocols(records, count))
        return 0;

    engine.RestoreCurrentKeyMap();
    const char16_t* text = WriteLookupTablesXml(list);
    if (text && SetCustomLookupTables(text)) {
        RestoreDoubleBindings(doubles);
        return 1;
    }
    engine.RebuildProtocolsAndTree();
    engine.ResetPendingLookupTables();
    return 0;
}

}  // namespace

BV_EXTERN_C BVPRE_API int BVPRE_GetLookupTableProtocols(const char16_t* tableName,
                                                        BVPRE_LOOKUPTABLE_PROTOCOL_INFO** records,
                                                        unsigned short* count)
{
    if (!tableName || !records || !count)
        return 0;
    CPREEngine& engine = PREEngine();
    try {
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        const std::u16string table(tableName);
        const auto bound = engine.CurrentKeyMap().find(table);
        if (bound == engine.CurrentKeyMap().end())
            return 0;
        std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO> list;
        for (const auto& protocolKeys : bound->second) {
            // A user-defined protocol whose registration failed has no record
            // to describe it; it is left out.
            const BVPRE_PROTOCOL_INFO* protocol = engine.GetProtocolInfo(protocolKeys.first);
            if (!protocol || list.size() == 0xFFFF)
                continue;
            const PREKeyList* defaults = FindKeys(engine.DefaultKeyMap(), table, protocolKeys.first);
            const PREKeyList& defaultKeys =
                protocol->builtIn ? (defaults ? *defaults : PREKeyList()) : protocolKeys.second;
            list.push_back(MakeSettingsRecord(*protocol, protocolKeys.second, defaultKeys, table));
        }
        std::unique_ptr<BVPRE_LOOKUPTABLE_PROTOCOL_INFO[]> snapshot(new BVPRE_LOOKUPTABLE_PROTOCOL_INFO[list.size()]);
        std::copy(list.begin(), list.end(), snapshot.get());
        engine.settingsSnapshot = std::move(snapshot);
        *records = engine.settingsSnapshot.get();
        *count = static_cast<unsigned short>(list.size());
        return 1;
    } catch (...) {
        return 0;
    }
}

BV_EXTERN_C BVPRE_API int BVPRE_SetLookupTableProtocols(const BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records,
                                                        unsigned short count)
{
    CPREEngine& engine = PREEngine();
    int result = 0;
    try {
        std::lock_guard<std::recursive_mutex> guard(engine.Lock());
        if (count == 0) {
            engine.RebuildProtocolsAndTree();
            engine.ResetPendingLookupTables();
            engine.RestoreCurrentKeyMap();
            result = 1;
        } else {
            result = SetSettingsRecords(records, count);
        }
    } catch (...) {
        // Out of memory part way: nothing half-applied reaches recognition.
        engine.ResetPendingLookupTables();
        result = 0;
    }
    // On every path: the next recognition copies the pending set, which
    // holds the defaults whenever the records were refused.
    engine.MarkTablesChanged();
    return result;
}
