// Cross-check of layer offsets against an independent dissector: the test
// writes a capture file of varied frames, has tshark decode it to PDML and
// compares where each side puts the Ethernet, VLAN, LLC, IPv4, IPv6, ARP,
// ICMP, ICMPv6, TCP, UDP and DNS headers.
#include "bvpre.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace framebuilder;

namespace {

struct PeerFrame {
    const char* name;
    Bytes frame;
};

using LayerNames = std::vector<std::pair<std::string, unsigned>>;

// The protocols both sides name, by our catalogue number.
const std::map<unsigned, std::string> kComparedProtocols = {
    {2, "eth"}, {3, "eth"}, {308, "vlan"}, {2027, "llc"}, {14, "ip"},     {15, "ipv6"},   {303, "arp"},
    {580, "icmp"}, {570, "icmpv6"}, {600, "tcp"}, {700, "udp"}, {803, "dns"},
};

// An 802.1Q tag whose inner field is the length of what follows it.
Bytes Tagged8023(unsigned vlanId, const Bytes& payload)
{
    // The tag's inner type field carries the payload size, which makes it an 802.3 length rather
    // than an EtherType.
    return Ethernet(0x8100, VlanTag(vlanId, static_cast<unsigned>(payload.size()), payload));
}

std::vector<PeerFrame> PeerFrames()
{
    Bytes http = Text("GET / HTTP/1.0\r\nHost: a\r\n\r\n");
    Ipv4Options withOptions;
    // Six header words are 24 bytes instead of the plain 20. Both sides must honour the header
    // length to place TCP.
    withOptions.headerWords = 6;
    // The order matters: frame i of the capture is compared with entry i of tshark's output. The
    // ARP frames are padded to 60 bytes, the Ethernet minimum without FCS.
    return {
        {"IPv4 TCP to port 80", Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, http)))},
        {"IPv4 TCP with options", Ethernet(0x0800, Ipv4(6, Tcp(50001, 8081, Text("hello"), 8), withOptions))},
        {"IPv4 UDP DNS query", Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100))))},
        {"IPv4 UDP DNS response", Ethernet(0x0800, Ipv4(17, Udp(53, 40000, Dns(0x8180))))},
        {"IPv4 TCP DNS", Ethernet(0x0800, Ipv4(6, Tcp(40002, 53, U16(static_cast<unsigned>(Dns(0x0100).size())) +
                                                                    Dns(0x0100))))},
        {"VLAN IPv4 UDP DNS", Ethernet(0x8100, VlanTag(5, 0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100)))))},
        {"VLAN IPv4 TCP", Ethernet(0x8100, VlanTag(7, 0x0800, Ipv4(6, Tcp(40003, 22, Text("SSH-2.0-x\r\n")))))},
        {"IPv6 TCP", Ethernet(0x86DD, Ipv6(6, Tcp(40004, 443, Zeros(8))))},
        {"IPv6 UDP DNS", Ethernet(0x86DD, Ipv6(17, Udp(40005, 53, Dns(0x0100))))},
        {"IPv6 ICMPv6 echo", Ethernet(0x86DD, Ipv6(58, Icmp(128, 0, Zeros(8))))},
        {"ARP request", PadTo(Ethernet(0x0806, Arp(1)), 60)},
        {"ARP reply", PadTo(Ethernet(0x0806, Arp(2)), 60)},
        {"ICMP echo request", Ethernet(0x0800, Ipv4(1, Icmp(8, 0, Zeros(16))))},
        {"ICMP echo reply", Ethernet(0x0800, Ipv4(1, Icmp(0, 0, Zeros(16))))},
        {"ICMP unreachable", Ethernet(0x0800, Ipv4(1, Icmp(3, 3, Ipv4(17, Udp(40006, 9999)))))},
        {"VLAN IPv6 UDP", Ethernet(0x8100, VlanTag(9, 0x86DD, Ipv6(17, Udp(40007, 40008, Zeros(4)))))},
        {"IPv6 in IPv4", Ethernet(0x0800, Ipv4(41, Ipv6(17, Udp(40009, 53, Dns(0x0100)))))},
        {"802.3 SNAP IPv4 UDP DNS", Ieee8023(Snap(0, 0x0800, Ipv4(17, Udp(40010, 53, Dns(0x0100)))))},
        {"VLAN 802.3 SNAP IPv4 UDP DNS", Tagged8023(11, Snap(0, 0x0800, Ipv4(17, Udp(40011, 53, Dns(0x0100)))))},
        {"VLAN 802.3 SNAP IPv4 TCP", Tagged8023(12, Snap(0, 0x0800, Ipv4(6, Tcp(40012, 80))))},
    };
}

std::string RunTshark(const std::string& path)
{
    // The -n flag turns off name resolution, and -T pdml asks for XML with a pos attribute per
    // protocol. If tshark decodes fewer packets, the count assertion in the test reports it.
    return ReadCommand("timeout 120 tshark -n -r '" + path + "' -T pdml 2>/dev/null");
}

// Top-level protocols of each packet (nested ones, such as the IP header
// quoted inside an ICMP error, stand deeper and are left out).
std::vector<LayerNames> ParsePdml(const std::string& pdml)
{
    std::vector<LayerNames> packets;
    // Exactly two spaces of indentation match only protocols directly under a packet element.
    // Deeper ones have a third space where '<' must stand.
    static const std::regex proto(R"re(^  <proto name="([^"]+)".*\bpos="(\d+)")re");
    size_t start = 0;
    while (start < pdml.size()) {
        size_t end = pdml.find('\n', start);
        // A last line without a newline still ends at the text's end, and start then moves past
        // it, ending the loop.
        if (end == std::string::npos)
            end = pdml.size();
        std::string line = pdml.substr(start, end - start);
        start = end + 1;
        // Protocol lines before the first packet element are skipped by the !packets.empty() check
        // below.
        if (line == "<packet>") {
            packets.emplace_back();
            continue;
        }
        std::smatch m;
        if (!packets.empty() && std::regex_search(line, m, proto)) {
            // Both Ethernet framings are "eth" there: one entry per header.
            for (const auto& compared : kComparedProtocols)
                if (compared.second == m[1].str()) {
                    // The break adds one entry even though "eth" appears under two catalogue
                    // numbers.
                    packets.back().emplace_back(m[1].str(), static_cast<unsigned>(std::stoul(m[2].str())));
                    break;
                }
        }
    }
    return packets;
}

LayerNames OurLayers(BVPRE_RECOGNISING_CONTEXT* context, const Bytes& frame)
{
    LayerNames layers;
    BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET,
                          context);
    // Catalogue numbers 2 and 3 both map to "eth", so either Ethernet framing matches tshark's
    // single name. Numbers outside the table are dropped.
    for (unsigned i = 0; i < context->itemCount; ++i) {
        auto it = kComparedProtocols.find(context->items[i].protocol);
        if (it != kComparedProtocols.end())
            layers.emplace_back(it->second, context->items[i].offset);
    }
    return layers;
}

// Joins the pairs as name@offset separated by spaces; for example, {eth,0},{ip,14} gives "eth@0
// ip@14".
std::string Show(const LayerNames& layers)
{
    std::string out;
    for (const auto& layer : layers)
        out += (out.empty() ? "" : " ") + layer.first + "@" + std::to_string(layer.second);
    return out;
}

TEST(RecognitionPeer, LayerOffsetsAgreeWithTshark)
{
    // Skips only when tshark is neither executable at /usr/bin nor found on the PATH.
    if (access("/usr/bin/tshark", X_OK) != 0 && system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed; the peer cross-check needs it";

    const std::vector<PeerFrame> frames = PeerFrames();
    // The process id keeps concurrent runs of the test program from writing the same file.
    const std::string path = testing::TempDir() + "pre_peer_" + std::to_string(getpid()) + ".pcap";
    std::vector<Bytes> bytes;
    for (const PeerFrame& frame : frames)
        bytes.push_back(frame.frame);
    ASSERT_TRUE(WritePcap(path, bytes)) << path;
    const std::vector<LayerNames> peer = ParsePdml(RunTshark(path));
    // The capture is deleted right after tshark has read it, before any assertion below could
    // return early.
    std::remove(path.c_str());
    // An ASSERT rather than an EXPECT, because peer is indexed by frame below and a short list
    // would run past its end.
    ASSERT_EQ(peer.size(), frames.size()) << "tshark decoded a different number of packets";

    // One context serves every frame; OurLayers reads its items after each recognition.
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    ASSERT_NE(context, nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].name);
        // An empty tshark list would make two empty strings agree, so each frame must yield at
        // least one compared protocol.
        EXPECT_FALSE(peer[i].empty());
        // Comparing the strings shows both layer lists side by side when they differ.
        EXPECT_EQ(Show(OurLayers(context, frames[i].frame)), Show(peer[i]));
    }
    BVPRE_FreeRecognisingContext(context);
}

}  // namespace
