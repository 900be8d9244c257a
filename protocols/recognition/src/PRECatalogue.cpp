// The protocol catalogue: registration of the built-in rows and the
// lookups by number, identifier and index.
#include "PREEngine.h"

#include <algorithm>

// Each row of PRECatalogue.inc becomes an initializer with builtIn set to 1, so every row included
// here is built-in.
#define PRE_PROTOCOL(number, id, name, packetsListName, shortName, longName, color, layer) \
    {number, 1, id, name, packetsListName, shortName, longName, color, layer},
// Constant data: the catalogue refers to these rows and never frees them.
const BVPRE_PROTOCOL_INFO g_preBuiltInProtocols[] = {
#include "PRECatalogue.inc"
};
#undef PRE_PROTOCOL
// The count comes from the array size, so a row added to the included list needs no other change
// here.
const size_t g_preBuiltInProtocolCount = sizeof(g_preBuiltInProtocols) / sizeof(g_preBuiltInProtocols[0]);

namespace {
bool IsBuiltInRow(const BVPRE_PROTOCOL_INFO* record)
{
    // Comparing the pointer with the array bounds tells a constant row from a user-defined record,
    // whatever the two hold in their fields.
    return record >= g_preBuiltInProtocols && record < g_preBuiltInProtocols + g_preBuiltInProtocolCount;
}
}  // namespace

// Runs on an emptied catalogue; the number slots of the built-in rows still
// hold the same constant rows.
void CPREEngine::BuildProtocolCatalogue()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (size_t i = 0; i < g_preBuiltInProtocolCount; ++i) {
        const BVPRE_PROTOCOL_INFO* row = &g_preBuiltInProtocols[i];
        m_protocolList.push_back(row);
        m_protocolsById.emplace(row->id, row);
        // The release store pairs with the acquire load in GetProtocolInfo, so a reader that finds
        // the pointer also sees the row's fields without taking the lock.
        m_protocolsByNumber[row->number].store(row, std::memory_order_release);
    }
}

bool CPREEngine::RegisterProtocol(const BVPRE_PROTOCOL_INFO* record)
{
    // Built-in rows enter only through BuildProtocolCatalogue; passing one here is refused.
    if (!record || IsBuiltInRow(record))
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A record with a null or empty id is registered by number only and stays out of the id map.
    const bool hasId = record->id && record->id[0];
    // A number already taken, or an id already present, refuses the record and nothing is stored;
    // a relaxed load suffices because every writer of the slots holds the lock.
    if (m_protocolsByNumber[record->number].load(std::memory_order_relaxed) ||
        (hasId && m_protocolsById.count(record->id)))
        return false;
    m_protocolList.push_back(record);
    if (hasId)
        m_protocolsById.emplace(record->id, record);
    // The number slot is published last, after the list and id map hold the record.
    m_protocolsByNumber[record->number].store(record, std::memory_order_release);
    return true;
}

// The texts are released with delete[], so they must come from new[]; the record itself is not
// freed here, and it is not meant for built-in rows, whose texts are constant.
void CPREEngine::FreeUserProtocolTexts(const BVPRE_PROTOCOL_INFO* record)
{
    delete[] record->id;
    delete[] record->name;
    delete[] record->packetsListName;
    delete[] record->shortName;
    delete[] record->longName;
}

// Keeps the number and the list position: a user protocol 50001 replaced stays at the same
// GetProtocolListAt index. Refused when `fresh` is built-in, when its number has no record or a
// built-in one, or when the old record is not in the list.
bool CPREEngine::ReplaceProtocol(const BVPRE_PROTOCOL_INFO* fresh)
{
    if (!fresh || IsBuiltInRow(fresh))
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const BVPRE_PROTOCOL_INFO* old = m_protocolsByNumber[fresh->number].load(std::memory_order_relaxed);
    if (!old || IsBuiltInRow(old))
        return false;
    const auto place = std::find(m_protocolList.begin(), m_protocolList.end(), old);
    if (place == m_protocolList.end())
        return false;
    // The old id leaves the map before the fresh one enters, so a fresh record with the same id
    // takes its place.
    if (old->id && old->id[0]) {
        m_protocolsById.erase(std::u16string_view(old->id));
        if (fresh->id && fresh->id[0])
            m_protocolsById.emplace(fresh->id, fresh);
    }
    *place = fresh;
    m_protocolsByNumber[fresh->number].store(fresh, std::memory_order_release);
    // The old record is retired, not freed, because pointers handed out before may still be read.
    RetireProtocol(old);
    return true;
}

void CPREEngine::RetireProtocol(const BVPRE_PROTOCOL_INFO* record)
{
    try {
        // push_back may throw; the exception is swallowed so that a caller that has already
        // swapped pointers finishes its change.
        m_retiredProtocols.push_back(record);
    } catch (...) {
        // No room to keep it: left allocated rather than freed under a reader.
    }
}

// Empties the catalogue. The built-in rows are constant data and only leave
// the containers; user-defined records may still be read through pointers
// handed out before, so they are retired with their texts.
void CPREEngine::ClearProtocols()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const BVPRE_PROTOCOL_INFO* record : m_protocolList) {
        if (IsBuiltInRow(record))
            continue;
        // The slot is emptied before the record is retired, so a reader without the lock gets null
        // rather than a retired record; built-in slots stay set.
        m_protocolsByNumber[record->number].store(nullptr, std::memory_order_release);
        RetireProtocol(record);
    }
    m_protocolList.clear();
    m_protocolsById.clear();
}

const BVPRE_PROTOCOL_INFO* CPREEngine::GetProtocolInfo(uint16_t number)
{
    // No lock: this lookup can run during recognition while the catalogue changes.
    return m_protocolsByNumber[number].load(std::memory_order_acquire);
}

const BVPRE_PROTOCOL_INFO* CPREEngine::GetProtocolInfoById(const char16_t* id)
{
    // A null or empty id answers null without taking the lock.
    if (!id || !id[0])
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = m_protocolsById.find(std::u16string_view(id));
    return it == m_protocolsById.end() ? nullptr : it->second;
}

unsigned short CPREEngine::GetProtocolListCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<unsigned short>(m_protocolList.size());
}

const BVPRE_PROTOCOL_INFO* CPREEngine::GetProtocolListAt(unsigned index)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An index past the end gives null.
    return index < m_protocolList.size() ? m_protocolList[index] : nullptr;
}

BV_EXTERN_C BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolInfo(unsigned short number)
{
    // These exports forward to the engine PREEngine() returns.
    return PREEngine().GetProtocolInfo(number);
}

BV_EXTERN_C BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolInfoById(const char16_t* id)
{
    return PREEngine().GetProtocolInfoById(id);
}

BV_EXTERN_C BVPRE_API unsigned short BVPRE_GetProtocolListCount()
{
    return PREEngine().GetProtocolListCount();
}

BV_EXTERN_C BVPRE_API const BVPRE_PROTOCOL_INFO* BVPRE_GetProtocolListAt(unsigned short index)
{
    return PREEngine().GetProtocolListAt(index);
}
