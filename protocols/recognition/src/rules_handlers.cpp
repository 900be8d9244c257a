// Entry handlers of the EtherType, IP protocol and PPP protocol-field
// tables: each enters its own layer, then a message kind or the next
// dispatch for what the layer carries.
#include "rules_common.h"

#include <initializer_list>

namespace {

// The fixed IPv6 header length; ContinueIPv6 sets it as the pending header with no
// extension-header walk.
constexpr uint32_t kIpv6HeaderLength = 40;
// EtherType or length values up to 1500 are frame lengths, not types: 0x05DC (1500) counts as a
// length, while 0x05DD and higher count as EtherTypes.
constexpr uint32_t kMaxIeee8023Length = 1500;
// Destination and source MAC addresses (6 + 6) plus the two-byte type or length field.
constexpr uint32_t kEthernetHeaderLength = 14;

}  // namespace

int ContinueIPv4(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The IP protocol byte at header offset 9 goes into context->ipProtocol, which
    // DispatchIpProtocol masks to 8 bits to choose the table binding or a built-in rule.
    ScratchValueGuard ipProtocol(context->ipProtocol, ReadLayerU8(context, 9));
    // The version nibble is not looked at.
    SetPendingHeader(context, (ReadLayerU8(context, 0) & 0x0F) * 4);
    // The header length is the low nibble times four, so a first byte of 0x45 gives 5 * 4 = 20
    // bytes; when the pending header is not present, IP stays the innermost layer entered.
    if (!IsPendingHeaderPresent(context))
        return 1;
    // Only the fragment offset counts: a first fragment is dispatched whole.
    if (ReadLayerU16(context, 6) & 0x1FFF)
        EnterLayer(context, PROTO_IP_FRAGMENT);
    else
        DispatchIpProtocol(context);
    // The return is 1 whatever was found beneath IP; only reaching this handler counts.
    return 1;
}

int ContinueIPv6(BVPRE_RECOGNISING_CONTEXT* context)
{
    // Extension headers are not walked: the fixed header's next header is the key.
    ScratchValueGuard ipProtocol(context->ipProtocol, ReadLayerU8(context, 6));
    // The next header byte read at offset 6 is dispatched as if it were an IPv4 protocol number,
    // so both versions share DispatchIpProtocol.
    SetPendingHeader(context, kIpv6HeaderLength);
    if (IsPendingHeaderPresent(context))
        DispatchIpProtocol(context);
    return 1;
}

int ContinuePpp(BVPRE_RECOGNISING_CONTEXT* context)
{
    // DispatchPppProtocol reads this value masked to 16 bits as the key into the PPP protocol
    // table.
    ScratchValueGuard pppProtocol(context->pppProtocol, GetPppProtocol(context));
    // The header length comes from GetPppHeaderLength, so it may vary by frame.
    SetPendingHeader(context, static_cast<uint32_t>(GetPppHeaderLength(context)));
    if (IsPendingHeaderPresent(context))
        DispatchPppProtocol(context);
    return 1;
}

int RecogniseIPv4(BVPRE_RECOGNISING_CONTEXT* context)
{
    // EnterLayer comes first; ContinueIPv4 assumes the IP layer is already entered, which is why
    // MPLS and GRE enter PROTO_IP themselves before calling it.
    return EnterLayer(context, PROTO_IP) ? ContinueIPv4(context) : 1;
}

int RecogniseIPv6(BVPRE_RECOGNISING_CONTEXT* context)
{
    return EnterLayer(context, PROTO_IPV6) ? ContinueIPv6(context) : 1;
}

int RecogniseVlan(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_VLAN))
        return 1;
    // Tag bytes 2-3 hold the encapsulated type or length that follows the two-byte tag control
    // field.
    ScratchValueGuard etherType(context->etherType, ReadLayerU16(context, 2));
    SetPendingHeader(context, 4);
    if (!IsPendingHeaderPresent(context))
        return 1;
    // For example, 0x0800 (2048) is above 1500 and goes to the Ethernet II dispatch, while 0x002E
    // (46) is a length and leads to LLC.
    if (context->etherType > kMaxIeee8023Length) {
        if (EnterLayer(context, PROTO_VLAN_ETYPE2))
            DispatchEthernetIIType(context);
    } else if (EnterLayer(context, PROTO_ETHERNET_802_2)) {
        // A tagged 802.3 frame goes on into LLC and SNAP as an untagged one
        // does; its LLC header starts right behind the tag.
        RecogniseLlc(context);
    }
    return 1;
}

int RecogniseMpls(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_MPLS))
        return 1;
    // A negative result or a stack longer than the remaining bytes ends recognition with MPLS as
    // the innermost layer.
    const int stackLength = GetMplsStackLength(context);
    if (stackLength < 0 || static_cast<uint32_t>(stackLength) > context->remainingLength)
        return 1;
    SetPendingHeader(context, static_cast<uint32_t>(stackLength));
    // Tried in this order: an IPv4 packet whose source address begins with
    // two bytes worth 1500 or less is taken for an 802.3 frame.
    const uint32_t typeOrLength = ReadPayloadU16(context, 12);
    // The high nibble of the first payload byte: 0x45 gives 4 and 0x60 gives 6.
    const uint32_t version = ReadPayloadU8(context, 0) >> 4;
    // A payload shorter than an Ethernet header also takes the 802.3 path. For example, a source
    // address beginning 5.220 reads 0x05DC = 1500 at offset 12.
    if (PayloadLength(context) < kEthernetHeaderLength || typeOrLength <= kMaxIeee8023Length) {
        if (!EnterLayer(context, PROTO_MPLS_802_3))
            return 1;
        // Here etherType holds a frame length, not a type.
        ScratchValueGuard etherType(context->etherType, typeOrLength);
        SetPendingHeader(context, kEthernetHeaderLength);
        if (IsPendingHeaderPresent(context))
            RecogniseLlc(context);
        return 1;
    }
    if (version == 4)
        return EnterLayer(context, PROTO_IP) ? ContinueIPv4(context) : 1;
    if (version == 6)
        return EnterLayer(context, PROTO_IPV6) ? ContinueIPv6(context) : 1;
    // Anything else is taken as a full Ethernet II frame whose type word is typeOrLength.
    if (!EnterLayer(context, PROTO_MPLS_ETYPE2))
        return 1;
    ScratchValueGuard etherType(context->etherType, typeOrLength);
    SetPendingHeader(context, kEthernetHeaderLength);
    if (IsPendingHeaderPresent(context))
        DispatchEthernetIIType(context);
    return 1;
}

int RecogniseGre(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_GRE))
        return 1;
    // Bytes 2-3 hold the protocol type of the GRE payload.
    ScratchValueGuard etherType(context->etherType, ReadLayerU16(context, 2));
    const uint32_t flags = ReadLayerU16(context, 0);
    // Either of the two top flag bits adds one 4-byte word. Each of the three further bits adds
    // another word, so flags 0x3000 give 4 + 4 + 4 = 12 and 0xB080 give 8 + 4 + 4 = 16.
    uint32_t headerLength = (flags & 0xC000) ? 8 : 4;
    for (uint32_t optional : {0x2000u, 0x1000u, 0x0080u})
        if (flags & optional)
            headerLength += 4;
    SetPendingHeader(context, headerLength);
    if (!IsPendingHeaderPresent(context))
        return 1;
    // The word at bytes 4-5 must be nonzero before IPv4 or PPP is entered. A zero word leaves GRE
    // as the innermost layer.
    ScratchValueGuard thirdWord(context->greThirdWord, ReadLayerU16(context, 4));
    if (context->etherType == 0x0800 && context->greThirdWord != 0)
        return EnterLayer(context, PROTO_IP) ? ContinueIPv4(context) : 1;
    if (context->etherType == 0x880B && context->greThirdWord != 0)
        return EnterLayer(context, PROTO_PPP) ? ContinuePpp(context) : 1;
    // Protocol types other than 0x0800 and 0x880B get no further layer.
    return 1;
}

int RecognisePppoeSession(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_PPPOE_SESSION))
        return 1;
    // The fixed 6-byte PPPoE session header comes before the PPP protocol field.
    SetPendingHeader(context, 6);
    if (!IsPendingHeaderPresent(context))
        return 1;
    return EnterLayer(context, PROTO_PPP) ? ContinuePpp(context) : 1;
}

int RecogniseEapol(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kEapCodes[] = {
        {1, PROTO_EAP_REQUEST}, {2, PROTO_EAP_RESPONSE}, {3, PROTO_EAP_SUCCESS}, {4, PROTO_EAP_FAILURE},
    };
    static const PRECodeProtocol kPacketTypes[] = {
        {0x0101, PROTO_EAPOL_START}, {0x0102, PROTO_EAPOL_LOGOFF}, {0x0103, PROTO_EAPOL_KEY},
        {0x0104, PROTO_EAPOL_ENCAPSULATED_ASF_ALERT},
    };
    if (!EnterLayer(context, PROTO_EAPOL))
        return 1;
    // Version 1 and the packet type as one word.
    const uint32_t versionAndType = ReadLayerU16(context, 0);
    // 0x0100 is version 1 with packet type 0, an EAP packet. Any other word is matched whole
    // against kPacketTypes, so version 2's 0x0203 finds no entry.
    if (versionAndType != 0x0100) {
        EnterCodeKind(context, kPacketTypes, versionAndType);
        return 1;
    }
    if (!EnterLayer(context, PROTO_EAPOL_EAP_PACKET))
        return 1;
    // The EAP code is the first byte behind the 4-byte EAPOL header.
    SetPendingHeader(context, 4);
    if (IsPendingHeaderPresent(context)) {
        // FindCodeProtocol yields 0 for codes outside kEapCodes, such as 5, so only the EAP packet
        // layer stays entered.
        const uint16_t code = FindCodeProtocol(kEapCodes, ReadPayloadU8(context, 0));
        if (code)
            EnterLayer(context, code);
    }
    return 1;
}

int RecogniseAppleTalk(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_APPLETALK_PH1))
        return 1;
    // The DDP type is the third byte of this 3-byte header.
    SetPendingHeader(context, 3);
    if (!IsPendingHeaderPresent(context))
        return 1;
    const uint32_t ddpType = ReadLayerU8(context, 2);
    // Type 2 is long DDP with a 13-byte header; type 1 is short DDP with 5 bytes. Any other value
    // stops here.
    if (ddpType == 2) {
        if (EnterLayer(context, PROTO_LONG_DDP))
            SetPendingHeader(context, 13);
    } else if (ddpType == 1) {
        if (!EnterLayer(context, PROTO_SHORT_DDP))
            return 1;
        SetPendingHeader(context, 5);
        // The ports are those of an enclosing transport layer; straight over
        // Ethernet no step has set them and they read as the context's zeros.
        const uint32_t s = context->sourcePort;
        const uint32_t d = context->destinationPort;
        // For example, source 4662 with destination 1025 matches, but destination 1024 does not.
        // Both ports at zero never match.
        const bool emule = (s == 4662 && d > 1024) || (d == 4662 && s > 1024);
        if (IsPendingHeaderPresent(context) && emule)
            EnterLayer(context, PROTO_EMULE);
    }
    return 1;
}

int RecogniseRarp(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kOperations[] = {
        {3, PROTO_RARP_REQUEST}, {4, PROTO_RARP_RESPONSE},
    };
    // The operation word sits at bytes 6-7, so at least 8 bytes are required; only operations 3
    // and 4 have entries.
    if (EnterLayer(context, PROTO_RARP) && context->remainingLength >= 8)
        EnterCodeKind(context, kOperations, ReadLayerU16(context, 6));
    return 1;
}

int RecogniseSlowProtocol(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kSubtypes[] = {
        {1, PROTO_LACP}, {2, PROTO_MARKER}, {3, PROTO_OAM},
    };
    // The subtype is the first payload byte.
    return EnterWithKind(context, PROTO_SLOW_PROTOCOL, kSubtypes, ReadPayloadU8(context, 0));
}

int RecogniseIcmp(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kTypes[] = {
        {0, PROTO_ICMP_ECHO_REPLY}, {3, PROTO_ICMP_DESTUNREACH}, {5, PROTO_ICMP_REDIRECT},
        {8, PROTO_ICMP_ECHO_REQ},   {11, PROTO_ICMP_TIME_EX},
    };
    if (!EnterLayer(context, PROTO_ICMP))
        return 1;
    // The type byte goes into context->icmpType and serves as the lookup key.
    ScratchValueGuard icmpType(context->icmpType, ReadLayerU8(context, 0));
    EnterCodeKind(context, kTypes, context->icmpType);
    return 1;
}

int RecogniseIcmpv6(BVPRE_RECOGNISING_CONTEXT* context)
{
    // The ICMP records serve where the meaning is the same.
    static const PRECodeProtocol kTypes[] = {
        {1, PROTO_ICMP_DESTUNREACH}, {3, PROTO_ICMP_TIME_EX}, {128, PROTO_ICMP_ECHO_REQ},
        {129, PROTO_ICMP_ECHO_REPLY}, {133, PROTO_ICMP_RSOL},  {134, PROTO_ICMP_RADV},
        {135, PROTO_ICMP_NSOL},       {136, PROTO_ICMP_NADV},  {137, PROTO_ICMP_REDIRECT},
    };
    return EnterWithKind(context, PROTO_ICMPV6, kTypes, ReadPayloadU8(context, 0));
}

int RecogniseEigrp(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kOpcodes[] = {
        {1, PROTO_EIGRP_UPDATE}, {3, PROTO_EIGRP_QUERY}, {4, PROTO_EIGRP_REPLY}, {5, PROTO_EIGRP_HELLO},
    };
    // The opcode is the second payload byte; the first is not examined.
    return EnterWithKind(context, PROTO_EIGRP, kOpcodes, ReadPayloadU8(context, 1));
}

int RecogniseOspf(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kTypes[] = {
        {1, PROTO_OSPF_HELLO}, {2, PROTO_OSPF_DDS}, {3, PROTO_OSPF_LSR}, {4, PROTO_OSPF_LSU}, {5, PROTO_OSPF_LSA},
    };
    // The packet type is the second payload byte, behind the version byte.
    return EnterWithKind(context, PROTO_OSPF, kTypes, ReadPayloadU8(context, 1));
}

int RecognisePgm(BVPRE_RECOGNISING_CONTEXT* context)
{
    static const PRECodeProtocol kTypes[] = {
        {4, PROTO_ODATA}, {0, PROTO_SPM},
    };
    // Only the low nibble of byte 4 is kept, so 0x04 and 0xF4 both give ODATA.
    return EnterWithKind(context, PROTO_PGM, kTypes, ReadPayloadU8(context, 4) & 0x0F);
}

int RecogniseSctp(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_SCTP))
        return 1;
    // The ports are kept in the context while chunk recognition runs.
    ScratchValueGuard sourcePort(context->sourcePort, ReadLayerU16(context, 0));
    ScratchValueGuard destinationPort(context->destinationPort, ReadLayerU16(context, 2));
    // A chunk's type is read from the first byte behind the 12-byte common header.
    SetPendingHeader(context, 12);
    if (IsPendingHeaderPresent(context))
        RecogniseSctpChunk(context);
    return 1;
}

int RecogniseArp(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (EnterLayer(context, PROTO_ARP))
        RecogniseArpOpcode(context);
    return 1;
}

int RecogniseAarp(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (EnterLayer(context, PROTO_AARP))
        RecogniseAarpOpcode(context);
    return 1;
}

int RecogniseIpx(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!EnterLayer(context, PROTO_IPX))
        return 1;
    SetPendingHeader(context, 30);  // the IPX header
    if (IsPendingHeaderPresent(context))
        RecogniseIpxPayload(context);
    return 1;
}

int RecogniseXns(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (EnterLayer(context, PROTO_XNS))
        RecogniseXnsPayload(context);
    return 1;
}

int RecogniseVines(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (EnterLayer(context, PROTO_VINES_IP_2184))
        RecogniseVinesPayload(context);
    return 1;
}
