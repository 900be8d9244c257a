// Ethernet framings, the two EtherType dispatches, the 802.2 LLC step (SNAP,
// NetBEUI frames, OSI network layer and the other service access points)
// and the small header helpers of the link- and network-layer handlers.
#include "rules_common.h"

namespace {

constexpr uint32_t kMaxIeee8023Length = 1500;  // a type field above this is an EtherType
constexpr uint32_t kTtEthernetType = 0x891D;
constexpr uint32_t kEthernetHeaderLength = 14;
// ISL comes before the encapsulated frame; SNAP is a 3-byte OUI and a 2-byte protocol id; a VLAN
// tag is 4 bytes.
constexpr uint32_t kIslHeaderLength = 26;
constexpr uint32_t kSnapHeaderLength = 5;
constexpr uint32_t kVlanTagLength = 4;

// Cisco ISL: destination 01 00 0C 00 00, then the LLC bytes AA AA 03 at 14.
bool IsIslFrame(const BVPRE_RECOGNISING_CONTEXT* context)
{
    // 17 bytes are needed because the LLC check reads up to offset 16.
    static const unsigned char kIslDestination[5] = {0x01, 0x00, 0x0C, 0x00, 0x00};
    if (context->remainingLength < 17)
        return false;
    for (uint32_t i = 0; i < 5; ++i)
        if (ReadLayerU8(context, i) != kIslDestination[i])
            return false;
    return ReadLayerU16(context, 14) == 0xAAAA && ReadLayerU8(context, 16) == 0x03;
}

// Searched for an equal code, so row order does not matter; each command byte appears once.
const PRECodeProtocol kNetbeuiCommands[] = {
    {0x00, PROTO_NB_AGNQ},          {0x01, PROTO_NB_ADNQ},          {0x0D, PROTO_NB_ADD_NAME_RSP},
    {0x15, PROTO_NB_DATA_1ST_MIDDLE}, {0x14, PROTO_NB_DATA_ACK},    {0x16, PROTO_NB_DATA_ONLY_LAST},
    {0x08, PROTO_NB_DATAGRAM},      {0x09, PROTO_NB_DGRAM_BCAST},   {0x02, PROTO_NB_NAMIC},
    {0x0A, PROTO_NB_NAME_QUERY},    {0x0E, PROTO_NB_NAME_RECOG},    {0x1A, PROTO_NB_NO_RCV},
    {0x1C, PROTO_NB_RCV_CONT},      {0x1B, PROTO_NB_RCV_OUT},       {0x1F, PROTO_NB_SESS_ALIVE},
    {0x17, PROTO_NB_SESS_CONF},     {0x18, PROTO_NB_SESS_END},      {0x19, PROTO_NB_SESS_INIT},
    {0x03, PROTO_NB_STATQ},         {0x0F, PROTO_NB_STATUS_RSP},    {0x13, PROTO_NB_TTLR},
    {0x07, PROTO_NB_TTRO},
};

// NetBEUI frame behind LLC SAPs F0 F0: delimiter 0xEFFF (little-endian) and
// the command; Data Only Last and Datagram frames may carry SMB.
int RecogniseNetbeuiFrame(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_NETBEUI))
        return 1;
    // The top 16 bits of the 24-bit read hold the delimiter and the low 8 bits the command: a read
    // of 0xFFEF08 names Datagram.
    const uint32_t delimiterAndCommand = ReadLayerU24(context);
    if ((delimiterAndCommand >> 8) != 0xFFEF)
        return 1;
    const uint16_t command = FindCodeProtocol(kNetbeuiCommands, delimiterAndCommand & 0xFF);
    if (!command || !EnterLayer(context, command))
        return 1;
    uint32_t headerLength = 0;
    // Only these two commands carry SMB, behind a 14- or 44-byte header; SMB is tried only when
    // that whole header was captured.
    if (command == PROTO_NB_DATA_ONLY_LAST)
        headerLength = 14;
    else if (command == PROTO_NB_DATAGRAM)
        headerLength = 44;
    if (headerLength) {
        SetPendingHeader(context, headerLength);
        if (IsPendingHeaderPresent(context))
            RecogniseSmb(context);
    }
    return 1;
}

// Codes are high nibbles, matching the 0xF0 mask on byte 61.
const PRECodeProtocol kClnpConnectionTypes[] = {
    {0xD0, PROTO_CLNP_CONN_CONF},   {0xE0, PROTO_CLNP_CONN_REQ},     {0xF0, PROTO_CLNP_DATA},
    {0x60, PROTO_CLNP_DATA_ACK},    {0xC0, PROTO_CLNP_DISCONN_CONF}, {0x80, PROTO_CLNP_DISCONN_REQ},
    {0x10, PROTO_CLNP_EXPDATA},     {0x20, PROTO_CLNP_EXPDATAACK},   {0x50, PROTO_CLNP_REJECT},
};

const PRECodeProtocol kTarpTypes[] = {
    {4, PROTO_CLNP_TARP_ADDRCH}, {1, PROTO_CLNP_TARP_L1REQ}, {2, PROTO_CLNP_TARP_L2REQ},
    {5, PROTO_CLNP_TARP_REQTID}, {3, PROTO_CLNP_TARP_RSP},
};

const PRECodeProtocol kEsisTypes[] = {
    {2, PROTO_ESIS_ES_HELLO}, {4, PROTO_ESIS_IS_HELLO}, {6, PROTO_ESIS_REDIRECT},
};

const PRECodeProtocol kIsisTypes[] = {
    {0x18, PROTO_ISIS_L1_CSNP}, {0x12, PROTO_ISIS_L1_LSP},    {0x1A, PROTO_ISIS_L1_PSNP},
    {0x0F, PROTO_ISIS_L1_RHELLO}, {0x19, PROTO_ISIS_L2_CSNP}, {0x14, PROTO_ISIS_L2_LSP},
    {0x1B, PROTO_ISIS_L2_PSNP}, {0x10, PROTO_ISIS_L2_RHELLO}, {0x11, PROTO_ISIS_PP_HELLO},
    {0x17, PROTO_ISIS_XID},
};

// CLNP of the connection-oriented transport kind (PDU type 0x1C): the kind
// is told by byte 61 (TPDU code) or, for TARP, by bytes 50 and 65.
void RecogniseClnpKind(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Byte 61 of 0xE3 masks to 0xE0, a connection request; the TPDU code is tried before the TARP
    // test, so a packet whose code has a row is never taken as TARP.
    const uint32_t tpduCode = ReadLayerU8(context, 61) & 0xF0;
    if (EnterCodeKind(context, kClnpConnectionTypes, tpduCode))
        return;
    if (ReadLayerU8(context, 50) == 0xAF) {
        // A TARP type with no row leaves the packet at TARP.
        if (EnterLayer(context, PROTO_CLNP_TARP))
            EnterCodeKind(context, kTarpTypes, ReadLayerU8(context, 65));
        return;
    }
    if (tpduCode == 0x70)
        EnterLayer(context, PROTO_CLNP_TPDU_ERR);
}

// OSI network layer behind SAP 0xFE: every item shares the OSI offset.
int RecogniseOsi(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_OSI))
        return 1;
    // The low 5 bits of byte 4 select the CLNP and IS-IS kinds; ES-IS looks up the whole byte 4.
    const uint32_t pduType = ReadLayerU8(context, 4) & 0x1F;
    // Byte 0 chooses the protocol; any other value leaves the packet at OSI.
    switch (ReadLayerU8(context, 0)) {
    case 0x81:
        if (EnterLayer(context, PROTO_CLNP) && pduType == 0x1C)
            RecogniseClnpKind(context);
        break;
    case 0x82:
        if (EnterLayer(context, PROTO_ESIS))
            EnterCodeKind(context, kEsisTypes, ReadLayerU8(context, 4));
        break;
    case 0x83:
        if (EnterLayer(context, PROTO_ISIS))
            EnterCodeKind(context, kIsisTypes, pduType);
        break;
    default:
        break;
    }
    return 1;
}

// SNAP behind LLC SAPs AA AA: OUI and protocol id.
int RecogniseSnap(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_IEEE_802_2_SNAP))
        return 1;
    // etherType holds the protocol id while the SNAP payload is dispatched, since
    // DispatchEthernetIIType reads it from there.
    const uint32_t protocolId = ReadLayerU16(context, 3);
    ScratchValueGuard etherType(context->etherType, protocolId);
    SetPendingHeader(context, kSnapHeaderLength);
    if (!IsPendingHeaderPresent(context))
        return 1;
    // CDP needs the last OUI byte 0x0C as well as id 0x2000; CGMP is told by the id alone.
    if (ReadLayerU8(context, 2) == 0x0C && protocolId == 0x2000) {
        EnterLayer(context, PROTO_CDP);
    } else if (protocolId == 0x2001) {
        EnterLayer(context, PROTO_CGMP);
    } else if (protocolId == 0x8100) {
        // The tag is recognised; what it carries is not looked at here.
        if (EnterLayer(context, PROTO_VLAN)) {
            // etherType now holds the type inside the tag, and the 4-byte tag becomes the pending
            // header.
            context->etherType = ReadLayerU16(context, 2);
            SetPendingHeader(context, kVlanTagLength);
        }
    } else {
        DispatchEthernetIIType(context);
    }
    return 1;
}

// What an LLC header with these SAPs carries, behind the LLC header.
int RecogniseLlcPayload(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The destination SAP is the high byte and the source SAP the low byte; tests on either byte
    // match a SAP on either side.
    const uint32_t saps = context->llcSaps;
    const uint32_t dsap = saps >> 8;
    const uint32_t ssap = saps & 0xFF;
    if (saps == 0x8282) {
        EnterLayer(context, PROTO_BACNET);
    } else if (ReadPayloadU16(context, 0) == 0x0001) {
        EnterLayer(context, PROTO_GMRP);
    } else if (saps == 0xAAAA) {
        RecogniseSnap(context);
    } else if (saps == 0xE0E0) {
        RecogniseIpx(context);
    } else if (saps == 0xF0F0) {
        RecogniseNetbeuiFrame(context);
    } else if (dsap == 0xFE || ssap == 0xFE) {
        RecogniseOsi(context);
    } else if (dsap == 0x04 || ssap == 0x04 || dsap == 0x05 || ssap == 0x05) {
        EnterLayer(context, PROTO_SNA);
    } else if (saps == 0x4242) {
        EnterLayer(context, PROTO_STP);
    } else if (dsap == 0xBC || ssap == 0xBC) {
        if (EnterLayer(context, PROTO_VINES_IP))
            RecogniseVinesPayload(context);
    } else if (saps == 0x8080) {
        if (EnterLayer(context, PROTO_XNS))
            RecogniseXnsPayload(context);
    }
    return 1;
}

}  // namespace

int RecogniseEthernetFrame(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!IsIslFrame(context)) {
        RecogniseEthernetHeader(context);
        return 1;
    }
    if (!EnterLayer(context, PROTO_CISCO_ISL))
        return 1;
    // The encapsulated frame type is the high nibble of byte 5; only 0 is followed, and only when
    // the 26-byte ISL header was captured whole.
    const uint32_t encapsulatedType = ReadLayerU8(context, 5) >> 4;
    SetPendingHeader(context, kIslHeaderLength);
    if (IsPendingHeaderPresent(context) && encapsulatedType == 0)
        RecogniseEthernetHeader(context);
    return 1;
}

int RecogniseEthernetHeader(BVPRE_RECOGNISING_CONTEXT* context)
{
    // A capture shorter than 14 bytes reads no type and is taken as 802.3.
    const bool wholeHeader = PayloadLength(context) >= kEthernetHeaderLength;
    const uint32_t type = wholeHeader ? ReadPayloadU16(context, 12) : 0;
    // A type above 1500 is an EtherType: 0x0800 (2048) takes the Ethernet II branch, while 0x05DC
    // (1500) is a length and takes 802.3.
    if (wholeHeader && type > kMaxIeee8023Length) {
        if (type == kTtEthernetType) {
            EnterLayer(context, PROTO_TTETHERNET);
            return 1;
        }
        if (!EnterLayer(context, PROTO_ETHERNET_II))
            return 1;
        ScratchValueGuard etherType(context->etherType, ReadLayerU16(context, 12));
        SetPendingHeader(context, kEthernetHeaderLength);
        DispatchEthernetIIType(context);
        return 1;
    }
    if (!EnterLayer(context, PROTO_IEEE_802_3))
        return 1;
    SetPendingHeader(context, kEthernetHeaderLength);
    if (IsPendingHeaderPresent(context))
        RecogniseLlc(context);
    return 1;
}

int DispatchEthernetIIType(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t type = context->etherType & 0xFFFF;
    // A binding in the Ethernet II type table goes before the two built-in types below, so it can
    // override them.
    const int bound = EnterTableBinding(context, PRE_TABLE_ETHERNET_II_TYPE, type);
    if (bound >= 0)
        return bound;
    if (type == 0x3E3F) {
        EnterLayer(context, PROTO_EPL_V1);
        return 1;
    }
    if (type == 0x88F7) {
        EnterLayer(context, PROTO_IEEE_1588);
        return 1;
    }
    // Any nonzero result becomes 1; the result is 0 only when a handler bound in the general table
    // returned 0.
    return DispatchEthernetType(context) ? 1 : 0;
}

int DispatchEthernetType(BVPRE_RECOGNISING_CONTEXT* context)
{
    const int bound = EnterTableBinding(context, PRE_TABLE_ETHERNET_TYPE, context->etherType & 0xFFFF);
    if (bound >= 0)
        return bound;
    EnterLayer(context, PROTO_ETHERNET_OTHER);
    return 1;
}

int RecogniseLlc(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Raw 802.3 NetWare: the IPX checksum FF FF where the LLC header would be.
    if (ReadPayloadU16(context, 0) == 0xFFFF)
        return RecogniseIpx(context);
    if (!EnterLayer(context, PROTO_IEEE_802_2_LLC))
        return 1;
    // llcSaps holds both SAP bytes for RecogniseLlcPayload.
    ScratchValueGuard llcSaps(context->llcSaps, ReadLayerU16(context, 0));
    // Control low bits 11 mark an unnumbered frame with a 1-byte control, giving a 3-byte header:
    // control 0x03 gives 3 and 0x00 gives 4.
    const bool unnumbered = (ReadLayerU8(context, 2) & 0x03) == 0x03;
    SetPendingHeader(context, unnumbered ? 3 : 4);
    if (!IsPendingHeaderPresent(context))
        return 1;
    return RecogniseLlcPayload(context);
}

// ---- Helpers of the entry handlers -------------------------------------------------

int GetMplsStackLength(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t available = PayloadLength(context);
    // With 4 bytes or fewer, one entry is assumed without reading.
    if (available <= 4)
        return 4;
    // The walk ends at the bottom-of-stack entry or at the end of the data;
    // a stack cut short yields a length beyond the data, which ends MPLS.
    uint32_t length = 4;
    // Each entry is 4 bytes, with the bottom-of-stack bit as the low bit of its third byte; with 8
    // bytes, byte 2 clear and byte 6 set, length goes 4, then 8, and stops at 8. With 6 bytes and
    // byte 2 clear, the result is 8.
    while (length <= available && !(ReadPayloadU8(context, length - 2) & 0x01))
        length += 4;
    return static_cast<int>(length);
}

int GetPppHeaderLength(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Byte 0 of 0xFF is taken as an address and control pair and skipped; an odd first protocol
    // byte means a 1-byte field. FF 03 00 21 gives 2 + 2 = 4, and a leading 21 gives 1.
    const uint32_t address = ReadPayloadU8(context, 0) == 0xFF ? 2 : 0;
    return static_cast<int>((ReadPayloadU8(context, address) & 0x01) ? address + 1 : address + 2);
}

uint32_t GetPppProtocol(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t address = ReadPayloadU8(context, 0) == 0xFF ? 2 : 0;
    const uint32_t first = ReadPayloadU8(context, address);
    // A compressed field is returned as its one byte; otherwise the two bytes at the same offset
    // are read.
    return (first & 0x01) ? first : ReadPayloadU16(context, address);
}

int GetGtpHeaderLength(BVPRE_RECOGNISING_CONTEXT* context)
{
    const uint32_t flags = ReadPayloadU8(context, 0);
    // Version is the top 3 bits: with a known type, flags 0x32 give version 1 and low bits 0x02,
    // so 12; 0x30 gives 8.
    const uint32_t version = flags >> 5;
    if (version != 1 && version != 2)
        return -1;
    const uint32_t type = ReadPayloadU8(context, 1);
    // Message types outside these ranges refuse the header with -1, as a version other than 1 or 2
    // does.
    const bool knownType = (type >= 1 && type <= 7) || (type >= 16 && type <= 21) || (type >= 26 && type <= 37) ||
                           (type >= 48 && type <= 60) || type >= 240;
    if (!knownType)
        return -1;
    return (flags & 0x03) ? 12 : 8;
}

namespace {

// ARP and AARP operation at bytes 6-7 of the layer just entered.
template <size_t N>
int EnterOperation(BVPRE_RECOGNISING_CONTEXT* context, const PRECodeProtocol (&operations)[N])
{
    // Bytes 6-7 need 8 bytes of the layer; a shorter layer or an operation with no row returns 0
    // and enters nothing.
    if (context->remainingLength < 8)
        return 0;
    return EnterCodeKind(context, operations, ReadLayerU16(context, 6));
}

const PRECodeProtocol kAarpOperations[] = {
    {3, PROTO_AARP_PROBE}, {1, PROTO_AARP_REQUEST}, {2, PROTO_AARP_RESPONSE},
};
const PRECodeProtocol kArpOperations[] = {
    {1, PROTO_ARP_REQUEST}, {2, PROTO_ARP_RESPONSE},
};

}  // namespace

int RecogniseAarpOpcode(BVPRE_RECOGNISING_CONTEXT* context)
{
    return EnterOperation(context, kAarpOperations);
}

int RecogniseArpOpcode(BVPRE_RECOGNISING_CONTEXT* context)
{
    return EnterOperation(context, kArpOperations);
}
