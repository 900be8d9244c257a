// Ethernet framings, LLC and SNAP, the EtherType dispatch and the link-layer
// entry handlers (VLAN, MPLS, PPPoE, EAPOL, ARP family, slow protocols).
#include "frame_builder.h"

#include <gtest/gtest.h>

using namespace framebuilder;

namespace {

// UDP 40000→53 carrying DNS over IPv4 protocol 17. Its layers show up as 700, 803 and 828, with
// 803 and 828 at the same offset, shifted by whatever header precedes them.
const Bytes kDnsOverUdp = Ipv4(17, Udp(40000, 53, Dns(0x0100)));

// ISL header of 26 bytes: destination 01 00 0C 00 00, frame type in byte 5.
Bytes Isl(int frameType, const Bytes& payload)
{
    // The frame type is shifted into the high nibble of byte 5, so type 1 writes 0x10. Bytes 12-13
    // hold a zero length and bytes 14-16 hold AA AA 03. This is why a copy cut to 16 bytes reads
    // as 802.3 with LLC rather than ISL.
    return Raw({0x01, 0x00, 0x0C, 0x00, 0x00, frameType << 4}) + kSourceMac + U16(0) + Raw({0xAA, 0xAA, 0x03}) +
           Zeros(3) + U16(10) + U16(0) + U16(0) + payload;
}

// NetBEUI header: length, delimiter FF EF, command, then zeros.
Bytes Netbeui(int command, size_t headerLength)
{
    // headerLength is also written into byte 0 and must be at least 5, or the size_t subtraction
    // wraps. For example, Netbeui(0x08, 44) gives 44 bytes, so SMB behind an LLC at 17 lands at 17
    // + 44 = 61.
    return Raw({int(headerLength), 0, 0xFF, 0xEF, command}) + Zeros(headerLength - 5);
}

// OSI header with NLPID, PDU type byte 4, and selected bytes set.
Bytes Osi(int nlpid, int pduType, std::initializer_list<std::pair<int, int>> bytes = {})
{
    // The header is 75 bytes, and the index in each pair counts from the NLPID byte.
    Bytes header = Raw({nlpid, 27, 1, 0, pduType}) + Zeros(70);
    for (const auto& b : bytes)
        header[b.first] = static_cast<uint8_t>(b.second);
    return header;
}

Bytes Ipv4From(uint32_t source, const Bytes& payload)
{
    // Only the source address differs from plain Ipv4, so a test can choose what its first bytes
    // read as.
    Ipv4Options options;
    options.source = source;
    return Ipv4(17, payload, options);
}

// IPv6 whose source bytes 4-5 (header bytes 12-13) read above 1500.
Bytes Ipv6WithHighSource(const Bytes& payload)
{
    // 0x1234 is 4660, above 1500, so the 802.3 length test behind MPLS does not claim the packet
    // the way it does for IPv4 source 1.2.x.x.
    Bytes packet = Ipv6(17, payload);
    packet[12] = 0x12;
    packet[13] = 0x34;
    return packet;
}

Bytes Gre(unsigned flags, unsigned protocolType, const Bytes& optional, const Bytes& payload)
{
    // The caller supplies optional fields to match the flags. For flags 0x3081 the 12 optional
    // bytes make a 16-byte header, so the payload after IPv4 at 34 starts at 50.
    return U16(flags) + U16(protocolType) + optional + payload;
}

TEST(RecognitionEthernet, FramingsAndTypes)
{
    // Each expectation lists protocol@offset items in order. Less than a 14-byte MAC header yields
    // only 2@0. A type of 0x05DC (1500) reads as a length, giving 2, while 0x05DD (1501) reads as
    // a type, giving 3, even when nothing is bound to it. TTEthernet replaces the Ethernet item at
    // offset 0 instead of adding one.
    ExpectLayers({
        {"empty frame", {}, "2@0"},
        {"13 bytes", Zeros(13), "2@0"},
        {"Ethernet II IPv4 TCP to port 80", Ethernet(0x0800, Ipv4(6, Tcp(50000, 80))), "3@0 14@14 600@34 615@54"},
        {"Ethernet II UDP DNS query", Ethernet(0x0800, kDnsOverUdp), "3@0 14@14 700@34 803@42 828@42"},
        {"type 1500 is a length", Ethernet(0x05DC, Llc(0x42, 0x42, 0x03, Zeros(40))), "2@0 2027@14 101@17"},
        {"type 1501 unbound", Ethernet(0x05DD, Zeros(40)), "3@0 399@14"},
        {"TTEthernet", Ethernet(0x891D, Zeros(40)), "3062@0"},
        {"IEEE 1588", Ethernet(0x88F7, Zeros(40)), "3@0 4016@14"},
        {"EPL v1", Ethernet(0x3E3F, Zeros(40)), "3@0 3042@14"},
        {"LLDP by number", Ethernet(0x88CC, Zeros(40)), "3@0 1507@14"},
        {"PPPoE discovery", Ethernet(0x8863, Zeros(40)), "3@0 321@14"},
        {"ISL carrying IPv4", Isl(0, Ethernet(0x0800, Ipv4(6, Tcp(50000, 80)))),
         "5@0 3@26 14@40 600@60 615@80"},
        {"ISL carrying Token Ring", Isl(1, Zeros(40)), "5@0"},
        {"ISL cut before 26 bytes", Cut(Isl(0, Zeros(40)), 20), "5@0"},
        {"ISL-like but 16 bytes", Cut(Isl(0, Zeros(40)), 16), "2@0 2027@14"},
    });
}

TEST(RecognitionEthernet, LlcAndSnap)
{
    // The IPX header takes 30 bytes, so the NCP layers sit 30 bytes past wherever IPX starts: 14 +
    // 30 = 44 raw, or 17 + 30 = 47 behind LLC.
    const Bytes ncpRequest = Ipx(17, 0x0451, 0x4003, U16(0x2222) + Zeros(10));
    // LLC takes 3 bytes, or 4 bytes when the control byte is I-format (0x00), which is why the
    // next item sits at 17 or 18. SNAP adds 5 bytes, putting its payload at 22. The GMRP and
    // BACnet cases show that order matters: a 0001 payload moves SAP 42 from STP (101) to 24,
    // while SAP 82 still gives BACnet.
    ExpectLayers({
        {"raw 802.3 IPX", Ieee8023(ncpRequest), "2@0 13@14 132@44 2194@44"},
        {"LLC E0 IPX", Ieee8023(Llc(0xE0, 0xE0, 0x03, ncpRequest)), "2@0 2027@14 13@17 132@47 2194@47"},
        {"STP", Ieee8023(Llc(0x42, 0x42, 0x03, Zeros(35))), "2@0 2027@14 101@17"},
        {"GMRP before the SAP tests", Ieee8023(Llc(0x42, 0x42, 0x03, U16(1) + Zeros(10))), "2@0 2027@14 24@17"},
        {"BACnet wins over GMRP", Ieee8023(Llc(0x82, 0x82, 0x03, U16(1) + Zeros(10))), "2@0 2027@14 2310@17"},
        {"I-format control: 4-byte LLC", Ieee8023(Llc(0x04, 0x04, 0x00, Zeros(20))), "2@0 2027@14 103@18"},
        {"SNA by SSAP 05", Ieee8023(Llc(0x10, 0x05, 0x03, Zeros(20))), "2@0 2027@14 103@17"},
        {"unknown SAPs", Ieee8023(Llc(0x10, 0x10, 0x03, Zeros(20))), "2@0 2027@14"},
        {"LLC header cut", Cut(Ieee8023(Llc(0x10, 0x10, 0x00, Zeros(20))), 17), "2@0 2027@14"},
        {"VINES over LLC", Ieee8023(Llc(0xBC, 0xBC, 0x03, Raw({0, 0, 0, 0, 0, 4}) + Zeros(20))),
         "2@0 2027@14 104@17 2313@17"},
        {"XNS over LLC", Ieee8023(Llc(0x80, 0x80, 0x03, Raw({0, 0, 0, 0, 0, 5}) + Zeros(20))),
         "2@0 2027@14 309@17 2322@17"},
        {"SNAP IPv4", Ieee8023(Snap(0, 0x0800, kDnsOverUdp)), "2@0 2027@14 2028@17 14@22 700@42 803@50 828@50"},
        {"SNAP IEEE 1588", Ieee8023(Snap(0, 0x88F7, Zeros(20))), "2@0 2027@14 2028@17 4016@22"},
        {"SNAP CDP", Ieee8023(Snap(0x00000C, 0x2000, Zeros(20))), "2@0 2027@14 2028@17 401@22"},
        {"SNAP CGMP", Ieee8023(Snap(0x00000C, 0x2001, Zeros(20))), "2@0 2027@14 2028@17 402@22"},
        {"SNAP VLAN ends at the tag", Ieee8023(Snap(0, 0x8100, VlanTag(1, 0x0800, kDnsOverUdp))),
         "2@0 2027@14 2028@17 308@22"},
        {"SNAP header cut", Cut(Ieee8023(Snap(0, 0x0800, kDnsOverUdp)), 20), "2@0 2027@14 2028@17"},
    });
}

// A tagged 802.3 frame goes on behind its tag as an untagged one goes on
// behind its MAC header: the same layers, four bytes further on.
TEST(RecognitionEthernet, TaggedIeee8023AsUntagged)
{
    const Bytes ncpRequest = Ipx(17, 0x0451, 0x4003, U16(0x2222) + Zeros(10));
    // The tag's type field is given the payload length, always at most 1500 in these cases, so it
    // reads as 802.3 and adds item 1 at 18 before the same layers seen untagged at 14.
    auto tagged = [](const Bytes& payload) {
        return Ethernet(0x8100, VlanTag(7, static_cast<unsigned>(payload.size()), payload));
    };
    // "tag cut" keeps 3 of the 4 tag bytes, so only 308 remains. An empty payload still yields 1
    // and 2027 at 18.
    ExpectLayers({
        {"raw 802.3 IPX", tagged(ncpRequest), "3@0 308@14 1@18 13@18 132@48 2194@48"},
        {"LLC E0 IPX", tagged(Llc(0xE0, 0xE0, 0x03, ncpRequest)), "3@0 308@14 1@18 2027@18 13@21 132@51 2194@51"},
        {"STP", tagged(Llc(0x42, 0x42, 0x03, Zeros(35))), "3@0 308@14 1@18 2027@18 101@21"},
        {"I-format control: 4-byte LLC", tagged(Llc(0x04, 0x04, 0x00, Zeros(20))), "3@0 308@14 1@18 2027@18 103@22"},
        {"unknown SAPs", tagged(Llc(0x10, 0x10, 0x03, Zeros(20))), "3@0 308@14 1@18 2027@18"},
        {"SNAP IPv4", tagged(Snap(0, 0x0800, kDnsOverUdp)),
         "3@0 308@14 1@18 2027@18 2028@21 14@26 700@46 803@54 828@54"},
        {"SNAP CDP", tagged(Snap(0x00000C, 0x2000, Zeros(20))), "3@0 308@14 1@18 2027@18 2028@21 401@26"},
        {"SNAP unbound type", tagged(Snap(0, 0x05DD, Zeros(20))), "3@0 308@14 1@18 2027@18 2028@21 399@26"},
        {"NetBEUI name query", tagged(Llc(0xF0, 0xF0, 0x03, Raw({44, 0, 0xFF, 0xEF, 0x0A}) + Zeros(39))),
         "3@0 308@14 1@18 2027@18 12@21 2038@21"},
        {"VINES over LLC", tagged(Llc(0xBC, 0xBC, 0x03, Raw({0, 0, 0, 0, 0, 4}) + Zeros(20))),
         "3@0 308@14 1@18 2027@18 104@21 2313@21"},
        {"nothing behind the tag", tagged({}), "3@0 308@14 1@18 2027@18"},
        {"LLC header cut", Cut(tagged(Llc(0x10, 0x10, 0x00, Zeros(20))), 21), "3@0 308@14 1@18 2027@18"},
        {"SNAP header cut", Cut(tagged(Snap(0, 0x0800, kDnsOverUdp)), 24), "3@0 308@14 1@18 2027@18 2028@21"},
        {"tag cut", Cut(tagged(Snap(0, 0x0800, kDnsOverUdp)), 17), "3@0 308@14"},
    });
}

TEST(RecognitionEthernet, NetbeuiAndOsi)
{
    // Only commands 0x0A, 0x08 and 0x16 here add a NetBEUI command item, and that needs the FF EF
    // delimiter. For OSI, NLPID 0x84 stops at 2051. CLNP without a known byte at 61 or 50/65 stops
    // at 2052.
    ExpectLayers({
        {"NetBEUI name query", Ieee8023(Llc(0xF0, 0xF0, 0x03, Netbeui(0x0A, 44))),
         "2@0 2027@14 12@17 2038@17"},
        {"NetBEUI datagram with SMB", Ieee8023(Llc(0xF0, 0xF0, 0x03, Netbeui(0x08, 44) + Smb(0x72))),
         "2@0 2027@14 12@17 2035@17 870@61 2228@61"},
        {"NetBEUI data only last with SMB", Ieee8023(Llc(0xF0, 0xF0, 0x03, Netbeui(0x16, 14) + Smb(0x73))),
         "2@0 2027@14 12@17 2034@17 870@31 2250@31"},
        {"NetBEUI unknown command", Ieee8023(Llc(0xF0, 0xF0, 0x03, Netbeui(0x40, 44))), "2@0 2027@14 12@17"},
        {"NetBEUI without delimiter", Ieee8023(Llc(0xF0, 0xF0, 0x03, Zeros(44))), "2@0 2027@14 12@17"},
        {"IS-IS L1 hello", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x83, 0x0F))), "2@0 2027@14 2051@17 2072@17 2076@17"},
        {"ES-IS ES hello", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x82, 2))), "2@0 2027@14 2051@17 2068@17 2069@17"},
        {"CLNP connect request", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x81, 0x1C, {{61, 0xE0}}))),
         "2@0 2027@14 2051@17 2052@17 2053@17"},
        {"CLNP TARP L1 request", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x81, 0x1C, {{50, 0xAF}, {65, 1}}))),
         "2@0 2027@14 2051@17 2052@17 2061@17 2063@17"},
        {"CLNP TPDU error", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x81, 0x1C, {{61, 0x70}}))),
         "2@0 2027@14 2051@17 2052@17 2067@17"},
        {"CLNP other PDU type", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x81, 0x01, {{61, 0xE0}}))),
         "2@0 2027@14 2051@17 2052@17"},
        {"OSI other NLPID", Ieee8023(Llc(0xFE, 0xFE, 0x03, Osi(0x84, 0x0F))), "2@0 2027@14 2051@17"},
    });
}

TEST(RecognitionEthernet, TagsAndTunnels)
{
    const Bytes arp = Arp(1);
    // Each VLAN tag adds 308 at the tag and 311 at the tag's end, where the next layer also
    // starts. MPLS labels are 4 bytes each, and only a label with its bottom bit set lets the walk
    // go on, so two labels put IPv4 at 22. PPPoE's 6-byte header puts PPP at 20 and the protocol
    // field moves the payload to 22, or to 24 behind FF 03. GRE's basic 4-byte header puts the
    // inner IPv4 at 38. Flags 0x3000 announce more optional bytes than the 4 supplied, so the walk
    // stops at 505.
    ExpectLayers({
        {"VLAN IPv4 DNS", Ethernet(0x8100, VlanTag(5, 0x0800, kDnsOverUdp)),
         "3@0 308@14 311@18 14@18 700@38 803@46 828@46"},
        {"VLAN 802.3 length", Ethernet(0x8100, VlanTag(5, 46, Zeros(46))), "3@0 308@14 1@18 2027@18"},
        {"VLAN in VLAN", Ethernet(0x8100, VlanTag(5, 0x8100, VlanTag(6, 0x0806, arp))),
         "3@0 308@14 311@18 308@18 311@22 303@22 331@22"},
        {"VLAN tag cut", Cut(Ethernet(0x8100, VlanTag(5, 0x0800, kDnsOverUdp)), 16), "3@0 308@14"},
        {"MPLS IPv4 from 10.1.2.3", Ethernet(0x8847, MplsLabel(100, true) + Ipv4From(0x0A010203, Udp(40000, 53, Dns(0x0100)))),
         "3@0 305@14 14@18 700@38 803@46 828@46"},
        {"MPLS two labels", Ethernet(0x8848, MplsLabel(100, false) + MplsLabel(200, true) + kDnsOverUdp),
         "3@0 305@14 14@22 700@42 803@50 828@50"},
        // The 802.3 test comes first: source 1.2.x.x reads as a length.
        {"MPLS IPv4 from 1.2.3.4", Ethernet(0x8847, MplsLabel(100, true) + Ipv4From(0x01020304, Zeros(20))),
         "3@0 305@14 2181@18 2027@32 103@36"},
        {"MPLS IPv6", Ethernet(0x8847, MplsLabel(100, true) + Ipv6WithHighSource(Udp(40000, 53, Dns(0x0100)))),
         "3@0 305@14 15@18 700@58 803@66 828@66"},
        {"MPLS Ethernet", Ethernet(0x8847, MplsLabel(100, true) + Ethernet(0x0806, arp)),
         "3@0 305@14 312@18 303@32 331@32"},
        {"MPLS short payload", Ethernet(0x8847, MplsLabel(100, true) + Zeros(10)), "3@0 305@14 2181@18"},
        {"MPLS stack cut before its bottom", Ethernet(0x8847, MplsLabel(1, false) + MplsLabel(2, false)),
         "3@0 305@14"},
        {"MPLS stack cut inside an entry", Ethernet(0x8847, MplsLabel(1, false) + Raw({0, 0, 1})), "3@0 305@14"},
        {"PPPoE IPv4", Ethernet(0x8864, PppoeSession(0x0021, kDnsOverUdp)),
         "3@0 322@14 19@20 14@22 700@42 803@50 828@50"},
        {"PPPoE LCP", Ethernet(0x8864, PppoeSession(0xC021, Zeros(10))), "3@0 322@14 19@20 326@22"},
        {"PPPoE unbound field", Ethernet(0x8864, PppoeSession(0x0057, Zeros(10))), "3@0 322@14 19@20"},
        {"PPPoE address and control", Ethernet(0x8864, PppoeSession(0xFF03, U16(0x0021) + kDnsOverUdp)),
         "3@0 322@14 19@20 14@24 700@44 803@52 828@52"},
        {"GRE IPv4", Ethernet(0x0800, Ipv4(47, Gre(0, 0x0800, {}, kDnsOverUdp))),
         "3@0 14@14 505@34 14@38 700@58 803@66 828@66"},
        {"GRE 0x3081 PPP", Ethernet(0x0800, Ipv4(47, Gre(0x3081, 0x880B, U16(60) + U16(1) + U32(1) + U32(1),
                                                        Raw({0xFF, 0x03}) + U16(0x0021) + kDnsOverUdp))),
         "3@0 14@14 505@34 19@50 14@54 700@74 803@82 828@82"},
        {"GRE bridged Ethernet", Ethernet(0x0800, Ipv4(47, Gre(0, 0x6558, {}, Zeros(20)))), "3@0 14@14 505@34"},
        {"GRE header cut", Ethernet(0x0800, Ipv4(47, Gre(0x3000, 0x0800, U32(1), {}))), "3@0 14@14 505@34"},
    });
}

TEST(RecognitionEthernet, LinkLayerHandlers)
{
    // Padding to 60 bytes does not hide ARP, but a 7-byte cut loses the operation field. EAPOL
    // takes 4 bytes and carries EAP at 18, and only version 1 is followed here. For slow protocols
    // the first byte chooses between LACP (1) and OAM (3). Byte 2 of the 3-byte AppleTalk link
    // header chooses long (2) or short (1) DDP.
    ExpectLayers({
        {"ARP request", PadTo(Ethernet(0x0806, Arp(1)), 60), "3@0 303@14 331@14"},
        {"ARP reply", Ethernet(0x0806, Arp(2)), "3@0 303@14 332@14"},
        {"ARP other operation", Ethernet(0x0806, Arp(8)), "3@0 303@14"},
        {"ARP cut to 7 bytes", Ethernet(0x0806, Cut(Arp(1), 7)), "3@0 303@14"},
        {"RARP request", Ethernet(0x8035, Arp(3)), "3@0 306@14 361@14"},
        {"RARP response", Ethernet(0x8035, Arp(4)), "3@0 306@14 362@14"},
        {"AARP probe", Ethernet(0x80F3, Arp(3)), "3@0 302@14 244@14"},
        {"AARP request", Ethernet(0x80F3, Arp(1)), "3@0 302@14 245@14"},
        {"EAPOL EAP request", Ethernet(0x888E, Raw({1, 0, 0, 5, 1, 1, 0, 5, 1})), "3@0 301@14 2143@14 2145@18"},
        {"EAPOL EAP failure", Ethernet(0x888E, Raw({1, 0, 0, 4, 4, 1, 0, 4})), "3@0 301@14 2143@14 2144@18"},
        {"EAPOL start", Ethernet(0x888E, Raw({1, 1, 0, 0})), "3@0 301@14 2151@14"},
        {"EAPOL key", Ethernet(0x888E, Raw({1, 3, 0, 0})), "3@0 301@14 2149@14"},
        {"EAPOL version 2 start", Ethernet(0x888E, Raw({2, 1, 0, 0})), "3@0 301@14"},
        {"LACP", Ethernet(0x8809, Raw({1, 1}) + Zeros(40)), "3@0 1500@14 1501@14"},
        {"OAM", Ethernet(0x8809, Raw({3})), "3@0 1500@14 1503@14"},
        {"AppleTalk long DDP", Ethernet(0x809B, Raw({0, 0, 2}) + Zeros(20)), "3@0 16@14 2083@17"},
        {"AppleTalk short DDP", Ethernet(0x809B, Raw({0, 0, 1}) + Zeros(20)), "3@0 16@14 2084@17"},
        {"AppleTalk link header cut", Ethernet(0x809B, Raw({0, 0})), "3@0 16@14"},
        {"XNS echo", Ethernet(0x0600, Raw({0, 0, 0, 0, 0, 2}) + Zeros(24)), "3@0 309@14 2318@14"},
        {"VINES ICP", Ethernet(0x0BAD, Raw({0, 0, 0, 0, 0, 6}) + Zeros(12)), "3@0 2184@14 2314@14"},
        {"VINES cut to 5 bytes", Ethernet(0x0BAD, Zeros(5)), "3@0 2184@14"},
    });
}

TEST(RecognitionEthernet, ResultsAndTerminator)
{
    // One context is reused across the calls below, so every field the checks read must be
    // rewritten by each call.
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    ASSERT_NE(context, nullptr);
    const Bytes frame = Ethernet(0x0800, Ipv4(6, Tcp(50000, 80)));
    for (unsigned medium : {0u, 4u}) {
        SCOPED_TRACE(medium);
        // Item 0 is dirtied first to show that the call itself writes the zero terminator.
        context->items[0] = {7, 7};
        // Media values 0 and 4 return 0 and leave no items.
        EXPECT_EQ(BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                        static_cast<BV_PACKET_MEDIUM>(medium), context),
                  0);
        EXPECT_EQ(context->itemCount, 0);
        EXPECT_EQ(context->items[0].protocol, 0);
        EXPECT_EQ(context->items[0].offset, 0);
    }

    // A real byte address is passed with length 0, so the pointer is never null.
    const unsigned char empty = 0;
    // A frame too short for Ethernet still returns 1, with the single item 2 and a zero terminator
    // in item 1.
    EXPECT_EQ(BVPRE_RecognisePacket(&empty, 0, BV_PACKET_MEDIUM_ETHERNET, context), 1);
    ASSERT_EQ(context->itemCount, 1);
    EXPECT_EQ(context->items[0].protocol, 2);
    EXPECT_EQ(context->items[1].protocol, 0);
    BVPRE_FreeRecognisingContext(context);
}

// Nested IPv4 headers fill the item array: 16 items, no terminator, and the
// step that finds it full ends the walk.
TEST(RecognitionEthernet, SixteenItemsAtMost)
{
    // Protocol 4 nests IPv4 in IPv4 20 times, and each header adds 20 bytes of offset.
    Bytes nested = Tcp(50000, 80, Text("GET /"));
    for (int i = 0; i < 20; ++i)
        nested = Ipv4(4, nested);
    // The 16 items are Ethernet plus the first 15 IPv4 headers, at 14 through 294 in steps of 20.
    const std::string sixteen =
        "3@0 14@14 14@34 14@54 14@74 14@94 14@114 14@134 14@154 14@174 14@194 14@214 14@234 14@254 14@274 14@294";
    // Fourteen IPv4 headers, one of them protocol 6, plus Ethernet make 15 items, so TCP at 294 is
    // the 16th and anything after it is dropped.
    Bytes fifteenBeforeTcp = Ipv4(6, Tcp(50000, 80, Text("GET /")));
    for (int i = 0; i < 13; ++i)
        fifteenBeforeTcp = Ipv4(4, fifteenBeforeTcp);
    // Eight tags give 1 + 2 × 7 + 1 = 16 items, so the eighth tag's 311 and the ARP never appear.
    ExpectLayers({
        {"twenty nested IPv4 headers", Ethernet(0x0800, nested), sixteen.c_str()},
        {"TCP as the sixteenth item",
         Ethernet(0x0800, fifteenBeforeTcp),
         "3@0 14@14 14@34 14@54 14@74 14@94 14@114 14@134 14@154 14@174 14@194 14@214 14@234 14@254 14@274 600@294"},
        {"eight VLAN tags", Ethernet(0x8100, VlanTag(1, 0x8100, VlanTag(2, 0x8100, VlanTag(3, 0x8100, VlanTag(4, 0x8100,
                               VlanTag(5, 0x8100, VlanTag(6, 0x8100, VlanTag(7, 0x8100, VlanTag(8, 0x0806, Arp(1)))))))))),
         "3@0 308@14 311@18 308@18 311@22 308@22 311@26 308@26 311@30 308@30 311@34 308@34 311@38 308@38 311@42 308@42"},
    });

    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    const Bytes frame = Ethernet(0x0800, nested);
    // A full array still returns 1, with itemCount at 16.
    EXPECT_EQ(BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                    BV_PACKET_MEDIUM_ETHERNET, context),
              1);
    EXPECT_EQ(context->itemCount, 16);
    BVPRE_FreeRecognisingContext(context);
}

// Every step puts back the scratch values it set, also after nested runs.
TEST(RecognitionEthernet, ScratchValuesRestored)
{
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    uint32_t* first = &context->destinationPort;
    uint32_t* last = &context->tokenRingFrameType;
    // Each scratch field from destinationPort to tokenRingFrameType gets a distinct marker,
    // 0xABCD0000 plus its position, so a value restored to the wrong field would show.
    for (uint32_t* value = first; value <= last; ++value)
        *value = 0xABCD0000u + static_cast<uint32_t>(value - first);
    // The frames nest tunnels inside tunnels: IP in IP with GRE, VLAN with MPLS and UDP 2152,
    // PPPoE with SCTP, and SNAP over LLC. Each step that sets a scratch value runs inside another
    // one.
    const std::vector<Bytes> frames = {
        Ethernet(0x0800, Ipv4(4, Ipv4(47, Gre(0, 0x0800, {}, Ipv4(6, Tcp(50000, 80)))))),
        Ethernet(0x8100, VlanTag(5, 0x8847, MplsLabel(1, true) + Ipv4From(0x0A000001, Udp(40000, 2152, Zeros(4))))),
        Ethernet(0x8864, PppoeSession(0x0021, Ipv4(132, Sctp(1, 2, SctpChunk(1, Zeros(16)))))),
        Ieee8023(Llc(0xAA, 0xAA, 0x03, Raw({0, 0, 0, 8, 0}) + kDnsOverUdp)),
    };
    // Return values are ignored, since only the scratch fields matter here.
    for (const Bytes& frame : frames)
        BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET,
                              context);
    // The WLAN and Token Ring frames exercise the steps for the other media on the same context.
    const Bytes wlan = Raw({0x08, 0x01}) + Zeros(20) + Raw({0x01, 0x00}) + Zeros(20);
    const Bytes tokenRing = Raw({0x10, 0x40}) + Zeros(30);
    BVPRE_RecognisePacket(wlan.data(), static_cast<unsigned short>(wlan.size()), BV_PACKET_MEDIUM_WLAN, context);
    BVPRE_RecognisePacket(tokenRing.data(), static_cast<unsigned short>(tokenRing.size()),
                          BV_PACKET_MEDIUM_TOKEN_RING, context);
    for (uint32_t* value = first; value <= last; ++value)
        EXPECT_EQ(*value, 0xABCD0000u + static_cast<uint32_t>(value - first)) << "scratch value " << value - first;
    BVPRE_FreeRecognisingContext(context);
}

}  // namespace
