// Entry steps of IEEE 802.11 and Token Ring frames.
#include "rules_common.h"

namespace {

// ---- IEEE 802.11 --------------------------------------------------------------

constexpr uint32_t kWlanTypeMask = 0x0C;
// The type bits of frame-control byte 0, after masking with kWlanTypeMask; the remaining value
// 0x0C is reserved and RecogniseWlanFrame returns 0 for it.
constexpr uint32_t kWlanManagement = 0x00;
constexpr uint32_t kWlanControl = 0x04;
constexpr uint32_t kWlanData = 0x08;
constexpr uint32_t kWlanProtectedFlag = 0x40;  // frame-control byte 1
constexpr uint32_t kWlanExtendedIv = 0x20;     // security header byte 3

// Keys are the full frame-control byte with the flag bits cleared (frameControl & 0xFC), so type
// and sub-type match together; for example, 0xD4 is an ACK.
const PRECodeProtocol kWlanControlFrames[] = {
    {0xD4, PROTO_802_11_ACK},  {0xF4, PROTO_802_11_CFE_CFA}, {0xC4, PROTO_802_11_CTS}, {0xE4, PROTO_802_11_CF_END},
    {0xA4, PROTO_802_11_PS_POLL}, {0xB4, PROTO_802_11_RTS},  {0x94, PROTO_802_11_BA},  {0x84, PROTO_802_11_BAR},
};

const PRECodeProtocol kWlanManagementFrames[] = {
    {0xD0, PROTO_802_11_ACTION},      {0x00, PROTO_802_11_ASSOC_REQ},   {0x10, PROTO_802_11_ASSOC_RSP},
    {0x90, PROTO_802_11_ATIM},        {0xB0, PROTO_802_11_AUTH},        {0x80, PROTO_802_11_BEACON},
    {0xC0, PROTO_802_11_DEAUTH},      {0xA0, PROTO_802_11_DISASSOC},    {0x40, PROTO_802_11_PROBE_REQ},
    {0x50, PROTO_802_11_PROBE_RSP},   {0x20, PROTO_802_11_REASSOC_REQ}, {0x30, PROTO_802_11_REASSOC_RSP},
};

// Data frames without a payload of their own, by sub-type.
const PRECodeProtocol kWlanDatalessFrames[] = {
    {0x48, PROTO_802_11_NULL_DATA}, {0xF8, PROTO_802_11_QOS_CF_ACK_CF_POLL}, {0xE8, PROTO_802_11_QOS_CF_POLL},
};

// Each listed sub-type adds the 2-byte QoS control field to the header length; 0xD8 is not among
// them.
bool IsQosSubtype(uint32_t subtype)
{
    return subtype == 0x88 || subtype == 0x98 || subtype == 0xA8 || subtype == 0xB8 || subtype == 0xC8 ||
           subtype == 0xE8 || subtype == 0xF8;
}

// QoS sub-types that carry data (and so may carry an A-MSDU).
bool IsQosDataSubtype(uint32_t subtype)
{
    // Only these four are candidates for A-MSDU or the QoS-data path to LLC.
    return subtype == 0x88 || subtype == 0x98 || subtype == 0xA8 || subtype == 0xB8;
}

int RecogniseWlanData(BVPRE_RECOGNISING_CONTEXT* context, uint32_t subtype, uint32_t flags)
{
    if (!EnterLayer(context, PROTO_802_11_DATA))
        return 1;
    // Example: a QoS data frame (0x88) with both DS bits set gives 24 + 6 + 2 = 32.
    uint32_t headerLength = 24;
    if ((flags & 0x03) == 0x03)  // both distribution-system bits: four addresses
        headerLength += 6;
    if (IsQosSubtype(subtype))
        headerLength += 2;
    SetPendingHeader(context, headerLength);
    if (!IsPendingHeaderPresent(context))
        return 1;

    const bool isProtected = flags & kWlanProtectedFlag;
    // After the header is set, the first payload bytes are the security header when the frame is
    // protected; p2 and p3 feed the CCMP, TKIP and WEP tests.
    const uint32_t p0 = ReadPayloadU8(context, 0);
    const uint32_t p1 = ReadPayloadU8(context, 1);
    const uint32_t p2 = ReadPayloadU8(context, 2);
    const uint32_t p3 = ReadPayloadU8(context, 3);
    const bool extendedIv = p3 & kWlanExtendedIv;
    const uint16_t dataless = FindCodeProtocol(kWlanDatalessFrames, subtype);

    uint16_t protocol = 0;
    // The byte at headerLength − 2 is the first QoS control byte, whose bit 0x80 marks an A-MSDU.
    // Because the chain's first match wins, A-MSDU is tested before CCMP, fragments and the
    // dataless types.
    if (IsQosDataSubtype(subtype) && (ReadLayerU8(context, headerLength - 2) & 0x80)) {
        protocol = PROTO_802_11_A_MSDU;
    } else if (isProtected && extendedIv && (p3 & 0x1F) == 0 && p2 == 0) {
        protocol = PROTO_802_11_CCMP_DATA;
    } else if (context->wlanFragmentNumber != 0) {
        protocol = PROTO_802_11_FRAG;
    } else if (dataless) {
        protocol = dataless;
    } else if (IsQosDataSubtype(subtype)) {
        // Also a protected QoS frame that is not CCMP goes to the LLC step.
        if (EnterLayer(context, PROTO_802_11_QOS_DATA))
            RecogniseLlc(context);
        return 1;
    } else if (subtype == 0xC8) {
        protocol = PROTO_802_11_QOS_NULL_DATA;
    } else if (isProtected && extendedIv && p1 == ((p0 & 0x5F) | 0x20)) {  // the TKIP WEP-seed pattern
        protocol = PROTO_802_11_TKIP_DATA;
    } else if (isProtected && !extendedIv) {
        protocol = PROTO_802_11_WEP_DATA;
    }
    // A frame that matches nothing, such as a plain unprotected data frame (0x08), goes to the LLC
    // step.
    if (protocol)
        EnterLayer(context, protocol);
    else
        RecogniseLlc(context);
    return 1;
}

// ---- Token Ring -------------------------------------------------------------------

constexpr uint32_t kTokenRingMacHeaderLength = 14;
constexpr uint32_t kTokenRingFrameBit = 0x10;      // access control: a frame, not a token
constexpr uint32_t kRoutingInformationBit = 0x80;  // first source-address byte

const PRECodeProtocol kTokenRingMacCommands[] = {
    {0x05, PROTO_MAC_ACT_MON_PRES},     {0x02, PROTO_MAC_BEACON},        {0x0C, PROTO_MAC_CHANGE_PARAMS},
    {0x03, PROTO_MAC_CLAIM_TOKEN},      {0x07, PROTO_MAC_DUP_ADDR_TEST}, {0x0D, PROTO_MAC_INIT_RING_STA},
    {0x08, PROTO_MAC_LOBE_TEST},        {0x0B, PROTO_MAC_RMVE_RING_STA}, {0x28, PROTO_MAC_RPT_MON_ERR},
    {0x26, PROTO_MAC_RPT_NAUN_CHANGE},  {0x27, PROTO_MAC_RPT_NGHBR_NTFY_INC}, {0x25, PROTO_MAC_RPT_NEW_MON},
    {0x29, PROTO_MAC_RPT_SOFT_ERR},     {0x22, PROTO_MAC_RPT_STA_ADDRS}, {0x24, PROTO_MAC_RPT_STA_ATTMNT},
    {0x23, PROTO_MAC_RPT_STA_STATE},    {0x2A, PROTO_MAC_RPT_XMIT_FWD},  {0x0E, PROTO_MAC_REQ_STA_ADDR},
    {0x10, PROTO_MAC_REQ_STN_ATTMNT},   {0x0F, PROTO_MAC_REQ_STA_STATE}, {0x20, PROTO_MAC_REQEST_INIT},
    {0x00, PROTO_MAC_RESPONSE},         {0x04, PROTO_MAC_RING_PURGE},    {0x06, PROTO_MAC_STBY_MON_PRES},
    {0x09, PROTO_MAC_XMIT_FWD},
};

int RecogniseTokenRingLlc(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Byte 8 of the layer is the first source-address byte, after access control, frame control
    // and the 6-byte destination. Both reads happen before EnterLayer.
    const bool hasRouting = ReadLayerU8(context, 8) & kRoutingInformationBit;
    // With routing, the low 5 bits of the first payload byte give the routing field length;
    // without routing it is 0, and the pending header below adds nothing.
    const uint32_t routingLength = hasRouting ? ReadPayloadU8(context, 0) & 0x1F : 0;
    if (!EnterLayer(context, PROTO_TR_LLC))
        return 1;
    SetPendingHeader(context, routingLength);
    if (!IsPendingHeaderPresent(context))
        return 1;
    // DSAP and SSAP are the first two bytes after the routing field.
    const uint32_t dsap = ReadPayloadU8(context, 0);
    const uint32_t ssap = ReadPayloadU8(context, 1);
    // 0xF4 or 0xF5 on either side is LAN management; RPL needs 0xFC on both. Other pairs stay at
    // TR_LLC.
    if (dsap == 0xF4 || ssap == 0xF4 || dsap == 0xF5 || ssap == 0xF5)
        EnterLayer(context, PROTO_LAN_MANAGEMENT);
    else if (dsap == 0xFC && ssap == 0xFC)
        EnterLayer(context, PROTO_RPL);
    return 1;
}

}  // namespace

int RecogniseWlanFrame(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t frameControl = ReadLayerU8(context, 0);
    const uint32_t flags = ReadLayerU8(context, 1);
    const uint32_t subtype = frameControl & 0xFC;
    // The low nibble of byte 22 is the fragment number. It is held in the context so that
    // RecogniseWlanData can read it.
    ScratchValueGuard fragmentNumber(context->wlanFragmentNumber, ReadLayerU8(context, 22) & 0x0F);
    switch (frameControl & kWlanTypeMask) {
    case kWlanControl:
        return EnterWithKind(context, PROTO_802_11_CONTROL, kWlanControlFrames, subtype);
    case kWlanManagement:
        // The frame body is not examined.
        return EnterWithKind(context, PROTO_802_11_MANAGEMENT, kWlanManagementFrames, subtype);
    case kWlanData:
        return RecogniseWlanData(context, subtype, flags);
    default:
        return 0;  // reserved type
    }
}

int RecogniseTokenRingFrame(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The access-control byte is kept both locally and in the context; its frame bit decides token
    // or MAC frame below.
    const uint32_t accessControl = ReadLayerU8(context, 0);
    ScratchValueGuard accessControlValue(context->tokenRingAccessControl, accessControl);
    // The top two bits of frame-control byte 1 select MAC (0x00) or LLC (0x40). 0x80 and 0xC0
    // return 0.
    ScratchValueGuard frameType(context->tokenRingFrameType, ReadLayerU8(context, 1) & 0xC0);
    // 14 bytes: access control, frame control and two 6-byte addresses.
    SetPendingHeader(context, kTokenRingMacHeaderLength);
    if (!IsPendingHeaderPresent(context))
        return 1;
    switch (context->tokenRingFrameType) {
    case 0x00:
        // With the frame bit set, the MAC command is the byte at payload offset 3; unlisted
        // commands get no sub-layer. Without the frame bit, the frame is a token.
        if (accessControl & kTokenRingFrameBit)
            return EnterWithKind(context, PROTO_MAC, kTokenRingMacCommands, ReadPayloadU8(context, 3));
        EnterLayer(context, PROTO_TOKEN);
        return 1;
    case 0x40:
        return RecogniseTokenRingLlc(context);
    default:
        return 0;  // reserved frame types
    }
}
