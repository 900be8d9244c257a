// Recognition primitives and lookup-table access for the recognition steps.
// Shared with the rules files (rules_*.cpp): only add to this header, never
// change what is here, or the rules stop building.
#pragma once

#include "bvpre.h"

#include <cstdint>

// Entry handler: the function a table slot holds in place of a number.
using PREEntryHandler = BVPRE_ENTRY_HANDLER;

// ---- Entering layers ------------------------------------------------------

// Passes over the pending header and records {protocol, offset} when the
// item array has room. Returns false when the array is full: the caller then
// stops at once and reports 1. A pending header longer than the captured
// bytes leaves nothing to read behind it (remainingLength 0).
inline bool EnterLayer(BVPRE_RECOGNISING_CONTEXT* context, uint16_t protocol)
{
    const uint32_t pending = context->pendingLength;
    const uint32_t offset = context->layerOffset + pending;
    context->layerOffset = static_cast<uint16_t>(offset > 0xFFFF ? 0xFFFF : offset);
    context->layerStart += pending;
    context->remainingLength =
        static_cast<uint16_t>(pending < context->remainingLength ? context->remainingLength - pending : 0);
    context->pendingLength = 0;
    context->lookAhead = context->layerStart;
    if (context->itemCount >= context->itemCapacity)
        return false;
    context->items[context->itemCount].protocol = protocol;
    context->items[context->itemCount].offset = context->layerOffset;
    ++context->itemCount;
    return true;
}

// Makes the first n bytes of the current layer its header: the next header
// is then addressed through lookAhead (= layerStart + n).
inline void SetPendingHeader(BVPRE_RECOGNISING_CONTEXT* context, uint32_t n)
{
    const uint16_t length = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    context->pendingLength = length;
    context->lookAhead = context->layerStart + length;
}

// True when the whole pending header lies inside the captured bytes; a step
// hands over to the next step only then.
inline bool IsPendingHeaderPresent(const BVPRE_RECOGNISING_CONTEXT* context)
{
    return context->pendingLength <= context->remainingLength;
}

// Captured bytes from lookAhead to the end of the data (0 when the pending
// header already runs past the end).
inline uint32_t PayloadLength(const BVPRE_RECOGNISING_CONTEXT* context)
{
    return context->pendingLength < context->remainingLength ? context->remainingLength - context->pendingLength : 0u;
}

// ---- Bounds-checked big-endian readers --------------------------------------
// Each yields 0 when the value does not lie wholly inside the captured data.

inline uint32_t ReadPayloadU8(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(context->pendingLength) + i + 1 > context->remainingLength)
        return 0;
    return context->lookAhead[i];
}

inline uint32_t ReadPayloadU16(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(context->pendingLength) + i + 2 > context->remainingLength)
        return 0;
    const unsigned char* p = context->lookAhead + i;
    return (uint32_t(p[0]) << 8) | p[1];
}

// Needs four bytes of room though it reads three.
inline uint32_t ReadPayloadU24(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(context->pendingLength) + i + 4 > context->remainingLength)
        return 0;
    const unsigned char* p = context->lookAhead + i;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

inline uint32_t ReadPayloadU32(const BVPRE_RECOGNISING_CONTEXT* context)
{
    if (uint64_t(context->pendingLength) + 4 > context->remainingLength)
        return 0;
    const unsigned char* p = context->lookAhead;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline uint32_t ReadLayerU8(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(i) + 1 > context->remainingLength)
        return 0;
    return context->layerStart[i];
}

inline uint32_t ReadLayerU16(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(i) + 2 > context->remainingLength)
        return 0;
    const unsigned char* p = context->layerStart + i;
    return (uint32_t(p[0]) << 8) | p[1];
}

// The 24-bit value at layer bytes 2-4 (an LLC header's SNAP OUI position).
inline uint32_t ReadLayerU24(const BVPRE_RECOGNISING_CONTEXT* context)
{
    if (context->remainingLength < 6)
        return 0;
    const unsigned char* p = context->layerStart + 2;
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

inline uint32_t ReadLayerU32(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t i)
{
    if (uint64_t(i) + 4 > context->remainingLength)
        return 0;
    const unsigned char* p = context->layerStart + i;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// ---- Scratch values ---------------------------------------------------------

// Saves one scratch value and puts it back when the step leaves by any way,
// so that an outer step finds its own values again after a nested run.
class ScratchValueGuard {
public:
    explicit ScratchValueGuard(uint32_t& value) : m_value(&value), m_saved(value) {}
    ScratchValueGuard(uint32_t& value, uint32_t newValue) : m_value(&value), m_saved(value) { value = newValue; }
    ~ScratchValueGuard() { *m_value = m_saved; }
    ScratchValueGuard(const ScratchValueGuard&) = delete;
    ScratchValueGuard& operator=(const ScratchValueGuard&) = delete;

private:
    uint32_t* m_value;
    uint32_t m_saved;
};

// ---- Active lookup tables ---------------------------------------------------

// The six tables recognition reads, by their index in the engine's list.
enum PRELookupTable : unsigned {
    PRE_TABLE_ETHERNET_TYPE = 0,     // "EthernetTypeTable", EtherType
    PRE_TABLE_ETHERNET_II_TYPE = 1,  // "EthernetIITypeTable", consulted first
    PRE_TABLE_IP_PROTOCOL = 2,       // "IPProtocolTable"
    PRE_TABLE_PPP_PROTOCOL = 3,      // "ProtocolFieldTable"
    PRE_TABLE_TCP_PORT = 4,          // "TcpPortTable"
    PRE_TABLE_UDP_PORT = 5,          // "UdpPortTable"
    PRE_TABLE_ARRAY_COUNT = 6,
};

constexpr uint32_t kPreTableEntryCounts[PRE_TABLE_ARRAY_COUNT] = {65536, 65536, 256, 65536, 65536, 65536};

// The active entry arrays (static storage of the engine, never moved).
extern LOOKUP_TABLE_ENTRY* const g_preActiveEntryArrays[PRE_TABLE_ARRAY_COUNT];

// One bit per port of the active TCP and UDP port tables, set while the slot
// holds a number or a handler. Ports are looked up at random, one flow after
// another, and are mostly unbound; their bits answer from 8 KB where the
// slots span 1 MB. (The other tables see few distinct keys, whose slots stay
// cached.) Rewritten by the engine with the slots, under the same generation.
constexpr uint32_t kPreBoundPortWords = 65536 / 64;
extern uint64_t g_preActiveBoundPorts[2][kPreBoundPortWords];  // TCP, UDP

// Well-known ports are mostly bound and their slots (16 KB) stay cached: the
// bits are consulted from here on.
constexpr uint32_t kPreFirstHighPort = 1024;

constexpr bool IsPortTable(unsigned table)
{
    return table == PRE_TABLE_TCP_PORT || table == PRE_TABLE_UDP_PORT;
}

inline bool IsPortBound(PRELookupTable table, uint32_t port)
{
    const uint64_t& word = g_preActiveBoundPorts[table - PRE_TABLE_TCP_PORT][port >> 6];
    return (__atomic_load_n(&word, __ATOMIC_ACQUIRE) >> (port & 63)) & 1;
}

// What a key is bound to: a protocol number, an entry handler, or nothing.
struct PREBinding {
    uint32_t protocol;         // 0: none
    PREEntryHandler handler;   // null: none; takes precedence over protocol
};

// The binding of one key in an active table; empty for a key beyond the
// table. Slots are read one word at a time without a lock: a change of the
// tables during a recognition makes that recognition start again, so a slot
// read while it was being rewritten never decides a result. (Acquire loads
// order the engine's closing check of the table generation after them; on
// x86 they cost what plain loads do.)
inline PREBinding LookupBinding(PRELookupTable table, uint32_t key)
{
    if (table >= PRE_TABLE_ARRAY_COUNT || key >= kPreTableEntryCounts[table] ||
        (IsPortTable(table) && key >= kPreFirstHighPort && !IsPortBound(table, key)))
        return {0, nullptr};
    const LOOKUP_TABLE_ENTRY& entry = g_preActiveEntryArrays[table][key];
    return {__atomic_load_n(&entry.protocol, __ATOMIC_ACQUIRE), __atomic_load_n(&entry.handler, __ATOMIC_ACQUIRE)};
}
