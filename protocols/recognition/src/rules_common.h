// Helpers shared by the recognition rules (rules_*.cpp): small code tables
// that name a message kind, and the continuations that several handlers
// share once they have entered their layer.
#pragma once

#include "PRERules.h"
#include "rules_protocols.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// One row of a code table: a header field's value and the protocol it names.
struct PRECodeProtocol {
    uint32_t code;
    uint16_t protocol;
};

// Protocol named by the code; 0 when the table has no row for it.
template <size_t N>
uint16_t FindCodeProtocol(const PRECodeProtocol (&table)[N], uint32_t code)
{
    for (const PRECodeProtocol& row : table)
        if (row.code == code)
            return row.protocol;
    return 0;
}

// Enters the kind that the code names at the current layer's offset (nothing
// pending); 0 and nothing entered when the table has no row for the code.
template <size_t N>
int EnterCodeKind(BVPRE_RECOGNISING_CONTEXT* context, const PRECodeProtocol (&table)[N], uint32_t code)
{
    const uint16_t protocol = FindCodeProtocol(table, code);
    if (!protocol)
        return 0;
    EnterLayer(context, protocol);
    return 1;
}

// Enters the protocol, then at the same offset the kind that the code names
// (or otherKind when the table has no row for it and otherKind is given).
// Returns 1.
template <size_t N>
int EnterWithKind(BVPRE_RECOGNISING_CONTEXT* context, uint16_t protocol, const PRECodeProtocol (&kinds)[N],
                  uint32_t code, uint16_t otherKind = 0)
{
    if (!EnterLayer(context, protocol))
        return 1;
    const uint16_t kind = FindCodeProtocol(kinds, code);
    if (kind || otherKind)
        EnterLayer(context, kind ? kind : otherKind);
    return 1;
}

// True when either transport port has the value.
inline bool IsPort(const BVPRE_RECOGNISING_CONTEXT* context, uint32_t port)
{
    return context->sourcePort == port || context->destinationPort == port;
}

// Enters what a key of an active table is bound to: the protocol number, or
// whatever its entry handler recognises (the handler's result is returned).
// -1 and nothing changed when the key is unbound.
inline int EnterTableBinding(BVPRE_RECOGNISING_CONTEXT* context, PRELookupTable table, uint32_t key)
{
    const PREBinding binding = LookupBinding(table, key);
    if (binding.handler)
        return binding.handler(context);
    if (binding.protocol) {
        EnterLayer(context, static_cast<uint16_t>(binding.protocol));
        return 1;
    }
    return -1;
}

// True when the captured bytes at lookAhead begin with the n given bytes.
// Inline so that a literal signature becomes a single compare.
inline bool PayloadBeginsWith(const BVPRE_RECOGNISING_CONTEXT* context, const char* bytes, uint32_t n)
{
    return PayloadLength(context) >= n && std::memcmp(context->lookAhead, bytes, n) == 0;
}

// After IP (14) was entered on an IPv4 header: its protocol, header length,
// fragment test and IP protocol dispatch. Returns 1.
int ContinueIPv4(BVPRE_RECOGNISING_CONTEXT* context);
// After IPV6 (15) was entered on an IPv6 header. Returns 1.
int ContinueIPv6(BVPRE_RECOGNISING_CONTEXT* context);
// After PPP (19) was entered on a PPP header: protocol field, header length
// and PPP protocol dispatch. Returns 1.
int ContinuePpp(BVPRE_RECOGNISING_CONTEXT* context);
