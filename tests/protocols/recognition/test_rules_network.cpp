// Network layer: IPv4 and IPv6 headers, the IP protocol dispatch with its
// built-in IGMP family, ICMP, ICMPv6, EIGRP, OSPF, PGM and SCTP.
#include "frame_builder.h"

#include <gtest/gtest.h>

using namespace framebuilder;

namespace {

// With a 20-byte IPv4 header the IP payload starts at 34; the IGMP cases replace the default
// destination with group addresses such as 0xE0000016, which is 224.0.0.22.
Bytes OverIpv4(int protocol, const Bytes& payload, uint32_t destination = 0x0A000002)
{
    Ipv4Options options;
    options.destination = destination;
    return Ethernet(0x0800, Ipv4(protocol, payload, options));
}

// Only the fragment word varies: 0x2000 is the more-fragments flag with offset 0, so the first
// fragment's UDP and DNS are still walked, while 185 is a nonzero offset (185 × 8 = 1480 bytes)
// and stops after one entry at 34.
Bytes Fragment(unsigned fragmentWord)
{
    Ipv4Options options;
    options.fragmentWord = fragmentWord;
    return Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100)), options));
}

// IGMP message: type, max response, checksum, group, then byte 8 on.
Bytes Igmp(int type, int byte8 = 0)
{
    // Nine set bytes and seven zeros make 16; byte 8 is the first byte past the 8-byte base
    // message.
    return Raw({type, 0, 0, 0, 224, 0, 0, 22, byte8}) + Zeros(7);
}

// Offsets chain through the headers: IP in IP puts TCP at 34 + 20 = 54, and IPv6's 40-byte header
// puts its payload at 14 + 40 = 54 or, inside IPv4, at 34 + 40 = 74. Next header 0 is not followed
// and gives the same entry as unbound protocol 200.
TEST(RecognitionNetwork, IpHeaders)
{
    // A header length of zero places the payload at the header start, which is why that case
    // reports its protocol entry at 14 instead of 34.
    Ipv4Options noHeaderLength;
    noHeaderLength.headerWords = 0;
    ExpectLayers({
        {"IPv4 UDP DNS", OverIpv4(17, Udp(40000, 53, Dns(0x0100))), "3@0 14@14 700@34 803@42 828@42"},
        {"first fragment with more-fragments set", Fragment(0x2000), "3@0 14@14 700@34 803@42 828@42"},
        {"fragment offset 185", Fragment(185), "3@0 14@14 500@34"},
        {"IPv4 header cut", Cut(OverIpv4(17, Udp(40000, 53)), 30), "3@0 14@14"},
        {"header length 0: dispatch at the IP header", Ethernet(0x0800, Ipv4(200, Zeros(20), noHeaderLength)),
         "3@0 14@14 599@14"},
        {"IP in IP", OverIpv4(4, Ipv4(6, Tcp(50000, 80))), "3@0 14@14 14@34 600@54 615@74"},
        {"IPv6 in IPv4", OverIpv4(41, Ipv6(17, Udp(40000, 53, Dns(0x0100)))), "3@0 14@14 15@34 700@74 803@82 828@82"},
        {"IPv6 TCP", Ethernet(0x86DD, Ipv6(6, Tcp(50000, 443))), "3@0 15@14 600@54 808@74"},
        {"IPv6 hop-by-hop not walked", Ethernet(0x86DD, Ipv6(0, Zeros(8))), "3@0 15@14 599@54"},
        {"IPv6 header cut", Cut(Ethernet(0x86DD, Ipv6(6, Tcp(50000, 443))), 50), "3@0 15@14"},
        {"IGRP", OverIpv4(9, Zeros(20)), "3@0 14@14 509@34"},
        {"unbound protocol 200", OverIpv4(200, Zeros(20)), "3@0 14@14 599@34"},
        {"ESP by number", OverIpv4(50, Zeros(20)), "3@0 14@14 504@34"},
    });
}

TEST(RecognitionNetwork, IgmpFamily)
{
    ExpectLayers({
        {"DVMRP", OverIpv4(2, Raw({0x13}) + Zeros(7)), "3@0 14@14 1512@34"},
        {"membership report", PadTo(OverIpv4(2, Igmp(0x16), 0xE0000016), 60), "3@0 14@14 560@34"},
        {"IGAP", OverIpv4(2, Igmp(0x40, 0x10)), "3@0 14@14 560@34 561@34"},
        {"RGMP", OverIpv4(2, Igmp(0xFF), 0xE0000019), "3@0 14@14 560@34 562@34"},
        {"IGAP wins over RGMP", OverIpv4(2, Igmp(0x40, 0x10), 0xE0000019), "3@0 14@14 560@34 561@34"},
        {"IGMP of 8 bytes", OverIpv4(2, Cut(Igmp(0x11, 0x10), 8)), "3@0 14@14 560@34"},
        {"empty IGMP payload", OverIpv4(2, {}), "3@0 14@14 560@34"},
        {"IGMP over IPv6", Ethernet(0x86DD, Ipv6(2, Igmp(0x11))), "3@0 15@14 560@54"},
    });
}

// An empty ICMP payload reads as type 0, and type 13 and ICMPv6 type 200 get no sub-entry; EIGRP
// and OSPF are told apart by the second byte and PGM by the fifth.
TEST(RecognitionNetwork, ControlProtocols)
{
    ExpectLayers({
        {"ICMP echo request", OverIpv4(1, Icmp(8)), "3@0 14@14 580@34 583@34"},
        {"ICMP echo reply", OverIpv4(1, Icmp(0)), "3@0 14@14 580@34 582@34"},
        {"ICMP unreachable", OverIpv4(1, Icmp(3, 1, Ipv4(17, Udp(1, 2)))), "3@0 14@14 580@34 581@34"},
        {"ICMP redirect", OverIpv4(1, Icmp(5)), "3@0 14@14 580@34 584@34"},
        {"ICMP time exceeded", OverIpv4(1, Icmp(11)), "3@0 14@14 580@34 585@34"},
        {"ICMP timestamp", OverIpv4(1, Icmp(13)), "3@0 14@14 580@34"},
        {"empty ICMP reads as echo reply", OverIpv4(1, {}), "3@0 14@14 580@34 582@34"},
        {"ICMPv6 echo request", Ethernet(0x86DD, Ipv6(58, Icmp(128))), "3@0 15@14 570@54 583@54"},
        {"ICMPv6 neighbour solicitation", Ethernet(0x86DD, Ipv6(58, Icmp(135))), "3@0 15@14 570@54 2186@54"},
        {"ICMPv6 router advertisement", Ethernet(0x86DD, Ipv6(58, Icmp(134))), "3@0 15@14 570@54 2187@54"},
        {"ICMPv6 unknown type", Ethernet(0x86DD, Ipv6(58, Icmp(200))), "3@0 15@14 570@54"},
        {"EIGRP hello", OverIpv4(88, Raw({2, 5}) + Zeros(18)), "3@0 14@14 590@34 591@34"},
        {"EIGRP update", OverIpv4(88, Raw({2, 1}) + Zeros(18)), "3@0 14@14 590@34 594@34"},
        {"OSPF hello", OverIpv4(89, Raw({2, 1}) + Zeros(22)), "3@0 14@14 550@34 552@34"},
        {"OSPF LSA", OverIpv4(89, Raw({2, 5}) + Zeros(22)), "3@0 14@14 550@34 553@34"},
        {"PGM SPM", OverIpv4(113, Raw({0, 1, 0, 2, 0x00}) + Zeros(11)), "3@0 14@14 1508@34 1509@34"},
        {"PGM ODATA", OverIpv4(113, Raw({0, 1, 0, 2, 0x04}) + Zeros(11)), "3@0 14@14 1508@34 1510@34"},
        {"PGM NAK", OverIpv4(113, Raw({0, 1, 0, 2, 0x08}) + Zeros(11)), "3@0 14@14 1508@34"},
    });
}

// M3UA message (version 1, transfer class) whose bytes at the given offsets
// are set, 48 bytes long.
Bytes M3ua(std::initializer_list<std::pair<int, int>> bytes)
{
    // Eight header bytes, with 48 as the length, plus 40 zeros give the 48 bytes, and each pair
    // then overwrites one byte by index.
    Bytes message = Raw({1, 0, 1, 1}) + U32(48) + Zeros(40);
    for (const auto& b : bytes)
        message[b.first] = static_cast<uint8_t>(b.second);
    return message;
}

// The 12-byte common header puts the first chunk at 46 and DATA user data 16 bytes later at 62;
// M3UA sub-entries follow at 62 + 8 = 70, 62 + 12 = 74 and 62 + 16 = 78.
TEST(RecognitionNetwork, Sctp)
{
    // The 12-byte SACK body plus the chunk header makes 16, so the DATA chunk behind it starts at
    // 46 + 16 = 62 and its user data at 78; one gap block adds 4 more bytes, and that case ends
    // after the SACK entry.
    const Bytes sack16 = SctpChunk(3, U32(1) + U32(0x10000) + U16(0) + U16(0));
    const Bytes sackWithGap = SctpChunk(3, U32(1) + U32(0x10000) + U16(1) + U16(0) + U16(0x0102) + U16(0x0103));
    ExpectLayers({
        {"INIT", OverIpv4(132, Sctp(5000, 5001, SctpChunk(1, Zeros(16)))), "3@0 14@14 514@34 1547@46"},
        {"forward TSN", OverIpv4(132, Sctp(5000, 5001, SctpChunk(192, Zeros(4)))), "3@0 14@14 514@34 1561@46"},
        {"unknown chunk 0x80", OverIpv4(132, Sctp(5000, 5001, SctpChunk(0x80, Zeros(4)))), "3@0 14@14 514@34"},
        {"common header only", OverIpv4(132, Sctp(5000, 5001)), "3@0 14@14 514@34 1546@46"},
        {"S1AP data", OverIpv4(132, Sctp(36412, 36412, SctpData(18, Zeros(8)))), "3@0 14@14 514@34 1546@46 1583@62"},
        {"identifier 26 unknown", OverIpv4(132, Sctp(1, 2, SctpData(26, Zeros(8)))), "3@0 14@14 514@34 1546@46"},
        {"DATA chunk header cut", Cut(OverIpv4(132, Sctp(1, 2, SctpData(18, Zeros(8)))), 60),
         "3@0 14@14 514@34 1546@46"},
        {"H.248 binary", OverIpv4(132, Sctp(1, 2, SctpData(7, Text("!/1 ")))), "3@0 14@14 514@34 1546@46 1572@62"},
        {"Megaco text", OverIpv4(132, Sctp(1, 2, SctpData(7, Text("MEGACO/1 ")))), "3@0 14@14 514@34 1546@46 2311@62"},
        {"M3UA network appearance at 12", OverIpv4(132, Sctp(1, 2, SctpData(3, M3ua({{12, 2}, {18, 1}, {19, 1}})))),
         "3@0 14@14 514@34 1546@46 1565@62 1566@74"},
        {"M3UA routing context then data", OverIpv4(132, Sctp(1, 2, SctpData(3, M3ua({{23, 8}, {8, 0}, {9, 6}, {16, 2}, {17, 0x10}})))),
         "3@0 14@14 514@34 1546@46 1565@62 1567@70 1568@78"},
        {"M3UA distance beyond the data", OverIpv4(132, Sctp(1, 2, SctpData(3, M3ua({{22, 0x10}})))),
         "3@0 14@14 514@34 1546@46 1565@62"},
        {"M3UA distance 0x8000", OverIpv4(132, Sctp(1, 2, SctpData(3, M3ua({{22, 0x80}})))),
         "3@0 14@14 514@34 1546@46 1565@62"},
        {"SACK then DATA", OverIpv4(132, Sctp(1, 2, sack16 + SctpData(18, Zeros(8)))),
         "3@0 14@14 514@34 1549@46 1546@62 1583@78"},
        {"SACK with gap blocks", OverIpv4(132, Sctp(1, 2, sackWithGap + SctpData(18, Zeros(8)))),
         "3@0 14@14 514@34 1549@46"},
    });
}

}  // namespace
