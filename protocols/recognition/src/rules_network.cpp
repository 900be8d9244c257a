// From a network-layer header to what it carries: the IP protocol dispatch
// with its built-in IGMP family and IGRP rules, the PPP protocol dispatch,
// and the first SCTP chunk with the protocol a DATA chunk carries.
#include "rules_common.h"

namespace {

constexpr uint32_t kRgmpGroup = 0xE0000019;  // 224.0.0.25
constexpr uint32_t kSctpDataChunkHeaderLength = 16;
constexpr uint32_t kSctpSackLength = 16;  // a SACK without gap blocks or duplicates

// IP protocol 2 with no table binding: DVMRP, or IGMP with IGAP or RGMP.
void RecogniseIgmpFamily(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Still on the IP header: its bytes 16-19 (the IPv4 destination).
    const uint32_t ipBytes16To19 = ReadLayerU32(context, 16);
    if (ReadPayloadU8(context, 0) == 0x13) {
        EnterLayer(context, PROTO_DVMRP);
        return;
    }
    if (!EnterLayer(context, PROTO_IGMP))
        return;
    if (ReadLayerU8(context, 8) == 0x10)
        EnterLayer(context, PROTO_IGAP);
    else if (ipBytes16To19 == kRgmpGroup)
        EnterLayer(context, PROTO_RGMP);
}

const PRECodeProtocol kSctpChunkTypes[] = {
    {0, PROTO_SCTP_DATA},
    {1, PROTO_SCTP_INIT_CHUNK},
    {2, PROTO_SCTP_INIT_ACK_CHUNK},
    {3, PROTO_SCTP_SACK_CHUNK},
    {4, PROTO_SCTP_HEARTBEAT_CHUNK},
    {5, PROTO_SCTP_HEARTBEAT_ACK_CHUNK},
    {6, PROTO_SCTP_ABORT_CHUNK},
    {7, PROTO_SCTP_SHUTDOWN_CHUNK},
    {8, PROTO_SCTP_SHUTDOWN_ACK_CHUNK},
    {9, PROTO_SCTP_ERROR_CHUNK},
    {10, PROTO_SCTP_COOKIE_ECHO_CHUNK},
    {11, PROTO_SCTP_COOKIE_ECHO_ACK_CHUNK},
    {12, PROTO_SCTP_ECNE_CHUNK},
    {13, PROTO_SCTP_CWR_CHUNK},
    {14, PROTO_SCTP_SHUTDOWN_COMPLETE_CHUNK},
    {192, PROTO_SCTP_FORWARD_CUMNLATIVE_TSN_CHUNK},
};

// Payload protocol identifiers of a DATA chunk (26 and 32 up are unknown).
const PRECodeProtocol kSctpPayloadProtocols[] = {
    {0, PROTO_RES_BY_SCTP}, {1, PROTO_IUA},           {2, PROTO_M2UA},      {3, PROTO_M3UA},
    {4, PROTO_SUA},         {5, PROTO_M2PA},          {6, PROTO_V5UA},      {7, PROTO_H_248},
    {8, PROTO_BICC_Q_2150_3}, {9, PROTO_TALI},        {10, PROTO_DUA},      {11, PROTO_ASAP},
    {12, PROTO_ENRP},       {13, PROTO_H_323},        {14, PROTO_Q_IPC_Q_2150_3}, {15, PROTO_SIMCO},
    {16, PROTO_DDPSC},      {17, PROTO_DDPSSC},       {18, PROTO_S1AP},     {19, PROTO_RUA},
    {20, PROTO_HNBAP},      {21, PROTO_FORCES_HP},    {22, PROTO_FORCES_MP}, {23, PROTO_FORCES_LP},
    {24, PROTO_SBC_AP},     {25, PROTO_NBAP},         {27, PROTO_X2AP},     {28, PROTO_IRCP},
    {29, PROTO_LCS_AP},     {30, PROTO_MPICH2},       {31, PROTO_SABP},
};

// M3UA parameter tags (Network Appearance, Protocol Data, Routing Context).
constexpr uint32_t kM3uaNetworkAppearance = 0x0200;
constexpr uint32_t kM3uaProtocolData = 0x0210;
constexpr uint32_t kM3uaRoutingContext = 0x0006;

// After M3UA was entered at the user data: the parameter at a distance that
// the message header gives.
void RecogniseM3uaParameter(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t remaining = context->remainingLength;
    uint32_t distance;
    if (remaining >= 20 && ReadLayerU8(context, 18) == 1 && ReadLayerU8(context, 19) == 1)
        distance = 12;
    else
        distance = ReadLayerU32(context, 20) & 0xFFFF;
    if (distance >= 0x8000 || remaining < distance)
        return;
    const uint32_t tag = ReadLayerU16(context, distance);
    if (tag != kM3uaNetworkAppearance && tag != kM3uaProtocolData && tag != kM3uaRoutingContext)
        return;
    SetPendingHeader(context, distance);
    if (tag == kM3uaNetworkAppearance) {
        EnterLayer(context, PROTO_M3UA_NA);
    } else if (tag == kM3uaProtocolData) {
        EnterLayer(context, PROTO_M3UA_PD);
    } else if (EnterLayer(context, PROTO_M3UA_RC) && context->remainingLength >= 8 &&
               ReadLayerU16(context, 8) == kM3uaProtocolData) {
        SetPendingHeader(context, 8);
        EnterLayer(context, PROTO_M3UA_PD);
    }
}

// Enters SCTP_DATA on the chunk at lookAhead and, when its header is whole,
// the protocol it carries.
int EnterSctpData(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_SCTP_DATA))
        return 1;
    if (context->remainingLength >= kSctpDataChunkHeaderLength) {
        SetPendingHeader(context, kSctpDataChunkHeaderLength);
        RecogniseSctpPayload(context);
    }
    return 1;
}

}  // namespace

int DispatchIpProtocol(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t protocol = context->ipProtocol & 0xFF;
    const int bound = EnterTableBinding(context, PRE_TABLE_IP_PROTOCOL, protocol);
    if (bound >= 0)
        return bound;
    if (protocol == 2)
        RecogniseIgmpFamily(context);
    else if (protocol == 9)
        EnterLayer(context, PROTO_IGRP);
    else
        EnterLayer(context, PROTO_IP_OTHER);
    return 1;
}

int DispatchPppProtocol(BVPRE_RECOGNISING_CONTEXT* context)
{
    const int bound = EnterTableBinding(context, PRE_TABLE_PPP_PROTOCOL, context->pppProtocol & 0xFFFF);
    return bound >= 0 ? bound : 0;
}

int RecogniseSctpChunk(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t type = ReadPayloadU8(context, 0);
    if (type == 0)
        return EnterSctpData(context);
    const uint16_t chunk = FindCodeProtocol(kSctpChunkTypes, type);
    if (!chunk)
        return 0;
    if (!EnterLayer(context, chunk))
        return 1;
    // A DATA chunk right behind a SACK of 16 bytes; the SACK's own length
    // field is not consulted.
    if (type == 3 && context->remainingLength >= kSctpSackLength && ReadLayerU8(context, kSctpSackLength) == 0) {
        SetPendingHeader(context, kSctpSackLength);
        EnterSctpData(context);
    }
    return 1;
}

int RecogniseSctpPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t identifier = ReadLayerU32(context, 12);
    uint16_t protocol = FindCodeProtocol(kSctpPayloadProtocols, identifier);
    if (!protocol)
        return 0;
    if (protocol == PROTO_H_248 && ReadPayloadU32(context) == 0x4D454741)  // "MEGA": a text Megaco message
        protocol = PROTO_MEGACO;
    if (EnterLayer(context, protocol) && protocol == PROTO_M3UA)
        RecogniseM3uaParameter(context);
    return 1;
}
