// The engine object: construction, the two table sets and how a change of
// the pending set reaches recognition, reset, and the table-walk exports.
#include "PREEngine.h"

#include "PREProtocolTree.h"
#include "PRERules.h"
#include "bvtext.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Entry arrays live in static storage for the life of the library; the
// descriptors' entryArray pointers never change.
LOOKUP_TABLE_ENTRY s_activeEthernetType[65536];
LOOKUP_TABLE_ENTRY s_activeEthernetIIType[65536];
LOOKUP_TABLE_ENTRY s_activeIpProtocol[256];
LOOKUP_TABLE_ENTRY s_activePppProtocol[65536];
LOOKUP_TABLE_ENTRY s_activeTcpPort[65536];
LOOKUP_TABLE_ENTRY s_activeUdpPort[65536];

LOOKUP_TABLE_ENTRY s_pendingEthernetType[65536];
LOOKUP_TABLE_ENTRY s_pendingEthernetIIType[65536];
LOOKUP_TABLE_ENTRY s_pendingIpProtocol[256];
LOOKUP_TABLE_ENTRY s_pendingPppProtocol[65536];
LOOKUP_TABLE_ENTRY s_pendingTcpPort[65536];
LOOKUP_TABLE_ENTRY s_pendingUdpPort[65536];

LOOKUP_TABLE_ENTRY* const s_pendingEntryArrays[PRE_TABLE_ARRAY_COUNT] = {
    s_pendingEthernetType, s_pendingEthernetIIType, s_pendingIpProtocol,
    s_pendingPppProtocol,  s_pendingTcpPort,        s_pendingUdpPort,
};

struct PRETableDescription {
    const char16_t* tableName;
    const char16_t* childrenNodeName;
    uint32_t entryCount;
};

const PRETableDescription s_tableDescriptions[PRE_TABLE_DESCRIPTOR_COUNT] = {
    {u"EthernetTypeTable", u"Ethernet Children", 65536},
    {u"EthernetIITypeTable", u"Ethernet II Children", 65536},
    {u"IPProtocolTable", u"IP Children", 256},
    {u"ProtocolFieldTable", u"PPP Children", 65536},
    {u"TcpPortTable", u"TCP Children", 65536},
    {u"UdpPortTable", u"UDP Children", 65536},
    {u"TcpUdpPortTable", nullptr, 65536},
};

LOOKUP_TABLE_ENTRY MakeEntry(const PREDefaultBinding& binding)
{
    // A slot holds a number or a handler, never both.
    return binding.handler ? LOOKUP_TABLE_ENTRY{0, binding.handler} : LOOKUP_TABLE_ENTRY{binding.protocol, nullptr};
}

bool SameEntry(const LOOKUP_TABLE_ENTRY& a, const LOOKUP_TABLE_ENTRY& b)
{
    return a.protocol == b.protocol && a.handler == b.handler;
}

LOOKUP_TABLE_ENTRY LoadEntry(const LOOKUP_TABLE_ENTRY& entry)
{
    return {__atomic_load_n(&entry.protocol, __ATOMIC_ACQUIRE), __atomic_load_n(&entry.handler, __ATOMIC_ACQUIRE)};
}

// Release stores: a recognition that reads a new slot value also sees the
// odd generation stored before it.
void StoreEntry(LOOKUP_TABLE_ENTRY& entry, const LOOKUP_TABLE_ENTRY& value)
{
    __atomic_store_n(&entry.protocol, value.protocol, __ATOMIC_RELEASE);
    __atomic_store_n(&entry.handler, value.handler, __ATOMIC_RELEASE);
}

}  // namespace

uint64_t g_preActiveBoundPorts[2][kPreBoundPortWords];

namespace {

// Slots go from the pending to the active set a run at a time, a run being
// the slots of one bound-port word: runs that did not change are passed
// over with one comparison.
constexpr uint32_t kSlotRun = 64;

// Sets the bits of the ports of run `word` whose active slot holds something.
void StoreBoundPorts(unsigned table, const LOOKUP_TABLE_ENTRY* active, uint32_t word)
{
    uint64_t bits = 0;
    for (uint32_t bit = 0; bit < kSlotRun; ++bit)
        if (!SameEntry(active[word * kSlotRun + bit], LOOKUP_TABLE_ENTRY{0, nullptr}))
            bits |= uint64_t(1) << bit;
    __atomic_store_n(&g_preActiveBoundPorts[table - PRE_TABLE_TCP_PORT][word], bits, __ATOMIC_RELEASE);
}

// Whether a run holds a slot that differs; with `store`, such slots are
// copied to the active set. Only the thread that holds the engine lock
// writes active slots, so it may compare them plainly first; padding can
// make equal runs look different, never the other way round.
bool CopyRun(LOOKUP_TABLE_ENTRY* active, const LOOKUP_TABLE_ENTRY* pending, uint32_t count, bool store)
{
    if (std::memcmp(active, pending, sizeof(LOOKUP_TABLE_ENTRY) * count) == 0)
        return false;
    bool differs = false;
    for (uint32_t key = 0; key < count; ++key) {
        if (SameEntry(LoadEntry(active[key]), pending[key]))
            continue;
        differs = true;
        if (!store)
            return true;
        StoreEntry(active[key], pending[key]);
    }
    return differs;
}

}  // namespace

LOOKUP_TABLE_ENTRY* const g_preActiveEntryArrays[PRE_TABLE_ARRAY_COUNT] = {
    s_activeEthernetType, s_activeEthernetIIType, s_activeIpProtocol,
    s_activePppProtocol,  s_activeTcpPort,        s_activeUdpPort,
};

#define PRE_BINDING(table, key, protocol, handler) {table, key, protocol, handler},
const PREDefaultBinding g_preDefaultBindings[] = {
#include "PREDefaultBindings.inc"
};
#undef PRE_BINDING
const size_t g_preDefaultBindingCount = sizeof(g_preDefaultBindings) / sizeof(g_preDefaultBindings[0]);

namespace {
// Builds the engine when the library is loaded, before any export runs.
CPREEngine& s_engineAtLoad = PREEngine();
}  // namespace

CPREEngine::CPREEngine() : m_protocolsByNumber(new std::atomic<const BVPRE_PROTOCOL_INFO*>[65536]())
{
    BuildLookupTableList();
    BuildEntryHandlers();
    ResetEngine();
}

CPREEngine::~CPREEngine()
{
    ClearProtocols();
    for (const BVPRE_PROTOCOL_INFO* record : m_retiredProtocols) {
        FreeUserProtocolTexts(record);
        delete record;
    }
    CProtoNodeImpl::DestroyChain(m_rootNode);
    DestroyTreeItems(m_treeRoot);
    for (CProtoNodeImpl* nodes : m_retiredNodes)
        CProtoNodeImpl::DestroyChain(nodes);
    for (CProtoTreeItem* tree : m_retiredTrees)
        DestroyTreeItems(tree);
}

void CPREEngine::BuildLookupTableList()
{
    for (unsigned i = 0; i < PRE_TABLE_DESCRIPTOR_COUNT; ++i) {
        const PRETableDescription& d = s_tableDescriptions[i];
        const bool hasArray = i < PRE_TABLE_ARRAY_COUNT;
        m_activeTables.push_back(std::unique_ptr<CLookupTableInfo>(new CLookupTableInfo{
            hasArray ? g_preActiveEntryArrays[i] : nullptr, d.tableName, d.childrenNodeName, d.entryCount}));
        m_pendingTables.push_back(std::unique_ptr<CLookupTableInfo>(new CLookupTableInfo{
            hasArray ? s_pendingEntryArrays[i] : nullptr, d.tableName, d.childrenNodeName, d.entryCount}));
    }
}

// The handlers come only from the defaults, which never change, so the map
// is built once and read without a lock by the table walk.
void CPREEngine::BuildEntryHandlers()
{
    for (size_t i = 0; i < g_preDefaultBindingCount; ++i)
        if (g_preDefaultBindings[i].handler)
            m_entryHandlers[g_preDefaultBindings[i].protocol] = g_preDefaultBindings[i].handler;
}

PREEntryHandler CPREEngine::FindEntryHandler(uint16_t protocol) const
{
    const auto it = m_entryHandlers.find(protocol);
    return it == m_entryHandlers.end() ? nullptr : it->second;
}

CLookupTableInfo* CPREEngine::GetLookupTableAt(unsigned index)
{
    return index < m_activeTables.size() ? m_activeTables[index].get() : nullptr;
}

CLookupTableInfo* CPREEngine::GetPendingLookupTableAt(unsigned index)
{
    return index < m_pendingTables.size() ? m_pendingTables[index].get() : nullptr;
}

CLookupTableInfo* CPREEngine::FindLookupTableByName(const char16_t* name, bool pending)
{
    if (!name || !name[0])
        return nullptr;
    for (const auto& table : pending ? m_pendingTables : m_activeTables)
        if (bvtext::Compare(table->tableName, name) == 0)
            return table.get();
    return nullptr;
}

bool CPREEngine::IsOwnDescriptor(const CLookupTableInfo* table) const
{
    for (size_t i = 0; i < m_activeTables.size(); ++i)
        if (m_activeTables[i].get() == table || m_pendingTables[i].get() == table)
            return true;
    return false;
}

void CPREEngine::ResetPendingLookupTables()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (unsigned i = 0; i < PRE_TABLE_ARRAY_COUNT; ++i)
        std::memset(static_cast<void*>(s_pendingEntryArrays[i]), 0,
                    sizeof(LOOKUP_TABLE_ENTRY) * kPreTableEntryCounts[i]);
    for (size_t i = 0; i < g_preDefaultBindingCount; ++i) {
        const PREDefaultBinding& binding = g_preDefaultBindings[i];
        s_pendingEntryArrays[binding.table][binding.key] = MakeEntry(binding);
    }
}

// Recognition reads the active slots without a lock. The generation is odd
// while slots (and the port tables' bound-port bits) are rewritten; a recognition that saw it change runs again
// (RecogniseUnderTables), so no result ever rests on a half-copied set.
void CPREEngine::ApplyPendingLookupTables()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool differs = false;
    for (unsigned i = 0; i < PRE_TABLE_ARRAY_COUNT && !differs; ++i) {
        if (bvtext::CompareNoCase(m_activeTables[i]->tableName, m_pendingTables[i]->tableName) != 0)
            continue;
        LOOKUP_TABLE_ENTRY* active = m_activeTables[i]->entryArray;
        const LOOKUP_TABLE_ENTRY* pending = m_pendingTables[i]->entryArray;
        for (uint32_t key = 0; key < kPreTableEntryCounts[i] && !differs; key += kSlotRun)
            differs = CopyRun(active + key, pending + key, std::min(kSlotRun, kPreTableEntryCounts[i] - key), false);
    }
    if (differs) {
        const uint32_t generation = m_tableGeneration.load(std::memory_order_relaxed);
        m_tableGeneration.store(generation + 1, std::memory_order_relaxed);
        for (unsigned i = 0; i < PRE_TABLE_ARRAY_COUNT; ++i) {
            if (bvtext::CompareNoCase(m_activeTables[i]->tableName, m_pendingTables[i]->tableName) != 0)
                continue;
            LOOKUP_TABLE_ENTRY* active = m_activeTables[i]->entryArray;
            const LOOKUP_TABLE_ENTRY* pending = m_pendingTables[i]->entryArray;
            for (uint32_t key = 0; key < kPreTableEntryCounts[i]; key += kSlotRun)
                if (CopyRun(active + key, pending + key, std::min(kSlotRun, kPreTableEntryCounts[i] - key), true) &&
                    IsPortTable(i))
                    StoreBoundPorts(i, active, key / kSlotRun);
        }
        m_tableGeneration.store(generation + 2, std::memory_order_release);
    }
    m_tablesChanged.store(0, std::memory_order_release);
}

// Records the default key lists and makes the defaults the active set by
// way of the pending set, so that running recognitions never see the
// active tables cleared.
void CPREEngine::LoadDefaultLookupEntries()
{
    m_defaultKeyMap.clear();
    for (size_t i = 0; i < g_preDefaultBindingCount; ++i) {
        const PREDefaultBinding& binding = g_preDefaultBindings[i];
        m_defaultKeyMap[m_activeTables[binding.table]->tableName][binding.protocol].push_back(binding.key);
    }
    ResetPendingLookupTables();
    ApplyPendingLookupTables();
}

void CPREEngine::ResetEngine()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ClearProtocols();
    ClearProtocolTree();
    BuildProtocolCatalogue();
    BuildProtocolTree();
    LoadDefaultLookupEntries();
    m_currentKeyMap = m_defaultKeyMap;
}

void CPREEngine::RestoreCurrentKeyMap()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_currentKeyMap = m_defaultKeyMap;
}

void CPREEngine::RebuildProtocolsAndTree()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ClearProtocols();
    ClearProtocolTree();
    BuildProtocolCatalogue();
    BuildProtocolTree();
}

// ---- Display tree -------------------------------------------------------------

void CPREEngine::BuildProtocolTree()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_treeRoot)
        return;
    try {
        m_treeRoot = BuildBuiltInProtocolTree();
    } catch (...) {
        // Out of memory: no tree until the next reset; GetProtocolRoot gives null.
    }
}

// Nodes handed out may be walked on other threads after the reset, so a
// tree whose nodes exist is retired with them; one nobody saw is freed.
void CPREEngine::ClearProtocolTree()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_rootNode) {
        try {
            m_retiredNodes.reserve(m_retiredNodes.size() + 1);
            m_retiredTrees.reserve(m_retiredTrees.size() + 1);
            m_retiredNodes.push_back(m_rootNode);
            m_retiredTrees.push_back(m_treeRoot);
        } catch (...) {
            // No room to keep them: left allocated rather than freed under a walker.
        }
    } else {
        DestroyTreeItems(m_treeRoot);
    }
    m_rootNode = nullptr;
    m_treeRoot = nullptr;
}

CPREProtocolNode* CPREEngine::GetProtocolRoot()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_rootNode && m_treeRoot)
        m_rootNode = CProtoNodeImpl::BuildTopLevel(m_treeRoot);
    return m_rootNode;
}

bool CPREEngine::FindLookupTableEntry(uint16_t protocol, const CLookupTableInfo* table, uint32_t from, uint32_t* key)
{
    if (!table || !key || !IsOwnDescriptor(table) || !table->entryArray)
        return false;
    const BVPRE_PROTOCOL_INFO* record = GetProtocolInfo(protocol);
    if (!record)
        return false;
    // A protocol with a handler owns the slots holding that handler only.
    const PREEntryHandler handler = FindEntryHandler(record->number);
    for (uint32_t k = from; k < table->entryCount; ++k) {
        const LOOKUP_TABLE_ENTRY entry = LoadEntry(table->entryArray[k]);
        if (handler ? entry.handler == handler : entry.protocol == record->number) {
            *key = k;
            return true;
        }
    }
    return false;
}

// ---- Key-list texts -------------------------------------------------------

namespace {
// The standard string-to-long reading of a wide text, saturated to 32 bits.
long ParseNumber(const char16_t* text, int base)
{
    // Key texts are short ASCII; anything else ends the number as strtol would.
    std::string narrow;
    for (; *text; ++text)
        narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    const long long value = std::strtoll(narrow.c_str(), nullptr, base);
    // A 32-bit conversion: out-of-range texts saturate.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<long>(value);
}
}  // namespace

long ParseKeyNumber(const char16_t* text)
{
    if (!text || !*text)
        return 0;
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        return ParseNumber(text + 2, 16);
    return ParseNumber(text, 10);
}

long ParseDecimalNumber(const char16_t* text)
{
    return text ? ParseNumber(text, 10) : 0;
}

namespace {
uint16_t ParseKey(const std::u16string& text)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(ParseKeyNumber(text.c_str())) & 0xFFFF);
}
}  // namespace

int ParseKeyList(const char16_t* text, PREKeyList& keys)
{
    keys.clear();
    if (!text)
        return 0;
    const std::u16string all(text);
    if (all.find(u',') != std::u16string::npos) {
        size_t start = 0;
        for (;;) {
            const size_t comma = all.find(u',', start);
            const std::u16string piece = all.substr(start, comma == std::u16string::npos ? std::u16string::npos
                                                                                          : comma - start);
            if (!piece.empty())
                keys.push_back(ParseKey(piece));
            if (comma == std::u16string::npos)
                return 1;
            start = comma + 1;
        }
    }
    const size_t dash = all.find(u'-');
    if (dash != std::u16string::npos) {
        const uint32_t first = ParseKey(all.substr(0, dash));
        const uint32_t last = ParseKey(all.substr(dash + 1));
        if (last < first)
            return 0;
        for (uint32_t key = first; key <= last; ++key)
            keys.push_back(static_cast<uint16_t>(key));
        return 1;
    }
    keys.push_back(ParseKey(all));
    return 1;
}

bool FormatKeyList(const PREKeyList& keys, char16_t* buffer, size_t size)
{
    if (!buffer || size == 0)
        return false;
    std::u16string text;
    for (size_t i = 0; i < keys.size(); ++i)
        text += (i ? u"," : u"") + bvtext::Format(u"%u", static_cast<unsigned>(keys[i]));
    if (text.size() + 1 > size) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

// ---- Exports ----------------------------------------------------------------

BV_EXTERN_C BVPRE_API unsigned short BVPRE_GetLookupTableCount()
{
    return PREEngine().GetLookupTableCount();
}

BV_EXTERN_C BVPRE_API CLookupTableInfo* BVPRE_GetLookupTableAt(unsigned short index)
{
    return PREEngine().GetLookupTableAt(index);
}

BV_EXTERN_C BVPRE_API int BVPRE_GetFirstLookupTableEntry(unsigned short protocol, CLookupTableInfo* table,
                                                         unsigned int* key)
{
    if (!key)
        return 0;
    uint32_t found = 0;
    if (!PREEngine().FindLookupTableEntry(protocol, table, 0, &found))
        return 0;
    *key = found;
    return 1;
}

BV_EXTERN_C BVPRE_API int BVPRE_GetNextLookupTableEntry(unsigned short protocol, CLookupTableInfo* table,
                                                        unsigned int* key)
{
    if (!key || *key >= 0xFFFFFFFFu)
        return 0;
    uint32_t found = 0;
    if (!PREEngine().FindLookupTableEntry(protocol, table, *key + 1, &found))
        return 0;
    *key = found;
    return 1;
}

BV_EXTERN_C BVPRE_API void BVPRE_ResetProtoInfoAndLookupTable()
{
    try {
        PREEngine().ResetEngine();
    } catch (...) {
        // Out of memory while rebuilding: the engine keeps what it built.
    }
}
