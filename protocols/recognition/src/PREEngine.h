// The one engine object of the library: lookup tables (active and pending),
// protocol catalogue, key maps and the library's lock.
#pragma once

#include "PRERecognise.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// Descriptor index of the name settings use for the TCP and UDP tables together.
constexpr unsigned PRE_TABLE_TCP_UDP_PORT = 6;
constexpr unsigned PRE_TABLE_DESCRIPTOR_COUNT = 7;

using PREKeyList = std::vector<uint16_t>;
// table name -> protocol number -> keys in the order they were bound
using PREKeyMap = std::map<std::u16string, std::map<uint16_t, PREKeyList>>;

class CProtoTreeItem;
class CProtoNodeImpl;

// One default binding of a lookup table.
struct PREDefaultBinding {
    PRELookupTable table;
    uint16_t key;
    uint16_t protocol;
    PREEntryHandler handler;  // null: the slot holds the number
};

class CPREEngine {
public:
    CPREEngine();
    ~CPREEngine();
    CPREEngine(const CPREEngine&) = delete;
    CPREEngine& operator=(const CPREEngine&) = delete;

    // ---- Tables ----
    unsigned short GetLookupTableCount() const { return static_cast<unsigned short>(m_activeTables.size()); }
    CLookupTableInfo* GetLookupTableAt(unsigned index);
    CLookupTableInfo* GetPendingLookupTableAt(unsigned index);
    // Active or pending descriptor whose name equals the whole text exactly;
    // null for a null or empty name or no match.
    CLookupTableInfo* FindLookupTableByName(const char16_t* name, bool pending);
    bool IsOwnDescriptor(const CLookupTableInfo* table) const;

    // Copies the pending set onto the active one so that no recognition sees
    // a mix of both (see RecogniseUnderTables).
    void ApplyPendingLookupTables();
    // Writes the defaults into the pending set; key maps and handlers untouched.
    void ResetPendingLookupTables();
    // Catalogue and tree rebuilt, defaults written to the pending set and applied,
    // currentKeyMap = defaultKeyMap.
    void ResetEngine();
    void RestoreCurrentKeyMap();
    // Catalogue emptied and rebuilt; the tables stay as they are.
    void RebuildProtocolsAndTree();

    // The handler bound to a protocol by the defaults; null when none.
    PREEntryHandler FindEntryHandler(uint16_t protocol) const;
    // Smallest key >= from in the table whose entry belongs to the protocol.
    bool FindLookupTableEntry(uint16_t protocol, const CLookupTableInfo* table, uint32_t from, uint32_t* key);

    // Runs one recognition with the active tables held still: a recognition
    // that overlaps a rewrite of the active set runs again afterwards.
    template <class Recognise>
    int RecogniseUnderTables(Recognise&& recognise);

    void MarkTablesChanged() { m_tablesChanged.store(1, std::memory_order_release); }
    bool TablesChanged() const { return m_tablesChanged.load(std::memory_order_acquire) != 0; }

    // ---- Catalogue ----
    const BVPRE_PROTOCOL_INFO* GetProtocolInfo(uint16_t number);
    const BVPRE_PROTOCOL_INFO* GetProtocolInfoById(const char16_t* id);
    unsigned short GetProtocolListCount();
    const BVPRE_PROTOCOL_INFO* GetProtocolListAt(unsigned index);
    // Appends a user-defined record; false (nothing changed) when its number
    // or id is taken. The record is owned from then on: it and its five
    // texts were allocated with new / new[] and are freed at unload.
    bool RegisterProtocol(const BVPRE_PROTOCOL_INFO* record);
    // Puts `fresh` in the place of the user-defined record of its number
    // (list position and both maps; `fresh` keeps the old record's id).
    // The old record is retired.
    bool ReplaceProtocol(const BVPRE_PROTOCOL_INFO* fresh);
    // Takes every record out of the catalogue. User-defined records are
    // retired, not freed: readers on other threads may still hold them.
    void ClearProtocols();
    void BuildProtocolCatalogue();

    // ---- Display tree ----
    // Builds the built-in hierarchy while no tree is held; on allocation
    // failure the engine holds no tree.
    void BuildProtocolTree();
    CProtoTreeItem* TreeRoot() { return m_treeRoot; }
    // The first top-level node, built on first request; null without a tree.
    CPREProtocolNode* GetProtocolRoot();

    // ---- Key maps ----
    const PREKeyMap& DefaultKeyMap() const { return m_defaultKeyMap; }
    PREKeyMap& CurrentKeyMap() { return m_currentKeyMap; }

    std::recursive_mutex& Lock() { return m_lock; }

    // Texts of the last accepted settings.
    std::u16string userProtocolsXml;
    std::u16string customTablesXml;
    // The records the last successful BVPRE_GetLookupTableProtocols handed out.
    std::unique_ptr<BVPRE_LOOKUPTABLE_PROTOCOL_INFO[]> settingsSnapshot;

private:
    void BuildLookupTableList();
    void BuildEntryHandlers();
    void LoadDefaultLookupEntries();
    static void FreeUserProtocolTexts(const BVPRE_PROTOCOL_INFO* record);
    void RetireProtocol(const BVPRE_PROTOCOL_INFO* record);
    void ClearProtocolTree();

    std::vector<std::unique_ptr<CLookupTableInfo>> m_activeTables;
    std::unordered_map<uint16_t, PREEntryHandler> m_entryHandlers;
    std::vector<std::unique_ptr<CLookupTableInfo>> m_pendingTables;

    std::vector<const BVPRE_PROTOCOL_INFO*> m_protocolList;
    // Indexed by number and read without the lock (the statistics look up
    // every layer of every packet): built-in slots keep their constant rows
    // across rebuilds, user-defined slots are cleared before their records go.
    std::unique_ptr<std::atomic<const BVPRE_PROTOCOL_INFO*>[]> m_protocolsByNumber;
    std::unordered_map<std::u16string_view, const BVPRE_PROTOCOL_INFO*> m_protocolsById;

    std::recursive_mutex m_lock;
    std::atomic<int> m_tablesChanged{0};
    // Odd while the active set is being rewritten.
    std::atomic<uint32_t> m_tableGeneration{0};

    PREKeyMap m_currentKeyMap;
    PREKeyMap m_defaultKeyMap;

    CProtoTreeItem* m_treeRoot = nullptr;
    CProtoNodeImpl* m_rootNode = nullptr;
    // What a reset took away while callers may still walk or read it; freed
    // when the library is unloaded.
    std::vector<CProtoTreeItem*> m_retiredTrees;
    std::vector<CProtoNodeImpl*> m_retiredNodes;
    std::vector<const BVPRE_PROTOCOL_INFO*> m_retiredProtocols;
};

// The engine, built when the library is loaded. Inline: every recognition
// starts here.
inline CPREEngine& PREEngine()
{
    static CPREEngine engine;
    return engine;
}

// The default bindings in the order they are written.
extern const PREDefaultBinding g_preDefaultBindings[];
extern const size_t g_preDefaultBindingCount;

// The built-in catalogue rows in ascending order of number.
extern const BVPRE_PROTOCOL_INFO g_preBuiltInProtocols[];
extern const size_t g_preBuiltInProtocolCount;

// Key-list texts: "80,8080", "1000-1003", "0x50".
long ParseKeyNumber(const char16_t* text);
// A decimal number as the settings texts write it: leading blanks and a
// sign accepted, reading stops at the first other character, no digit 0.
long ParseDecimalNumber(const char16_t* text);
int ParseKeyList(const char16_t* text, PREKeyList& keys);
// Prints the keys in decimal separated by ","; false when the buffer is too small.
bool FormatKeyList(const PREKeyList& keys, char16_t* buffer, size_t size);

template <class Recognise>
int CPREEngine::RecogniseUnderTables(Recognise&& recognise)
{
    for (;;) {
        if (TablesChanged())
            ApplyPendingLookupTables();
        const uint32_t before = m_tableGeneration.load(std::memory_order_acquire);
        if (before & 1) {
            // A rewrite is running on another thread (a few hundred microseconds).
            std::this_thread::yield();
            continue;
        }
        const int result = recognise();
        // The slots were read with acquire loads, so this load follows them.
        if (m_tableGeneration.load(std::memory_order_relaxed) == before)
            return result;
    }
}
