// The shipped scripts decode fixture frames into the expected decode result:
// each frame's "PacketDecodeInfo" XML is compared with a file in golden/
// that was read and checked by hand. PDE_UPDATE_GOLDEN=1 rewrites them.
#include "pde_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <time.h>

using namespace framebuilder;
using namespace pdetest;

namespace {

// Decodes each fixture frame with the shipped engine and compares the resulting XML text with a
// stored file named after the case. Cases() builds the frames. The test fixes the packet number,
// the timestamp and the language, and the suite fixes the time zone once, so the XML depends only
// on the frame bytes. With PDE_UPDATE_GOLDEN set, each case writes its file instead of comparing
// and is then skipped.
struct GoldenCase {
    const char* name;
    Bytes frame;
};

// The 16 option bytes overwrite bytes 20 to 35 of the segment, so this relies on Tcp(..., 9)
// returning at least 36 bytes (9 × 4).
Bytes TcpSynWithOptions()
{
    // MSS 1460, NOP, window scale 7, NOP NOP, SACK permitted, end of list.
    Bytes options = Raw({2, 4, 0x05, 0xB4, 1, 3, 3, 7, 1, 1, 4, 2, 0, 0, 0, 0});
    Bytes tcp = Tcp(51000, 443, {}, 9);
    std::copy(options.begin(), options.end(), tcp.begin() + 20);
    // Byte 13 is the TCP flags byte; the assignment replaces any flags Tcp set rather than adding
    // to them.
    tcp[13] = 0x02;  // SYN
    return Ethernet(0x0800, Ipv4(6, tcp));
}

Bytes DnsResponseWithAnswer() { return Ethernet(0x0800, Ipv4(17, Udp(53, 40000, Dns(0x8180)))); }

std::vector<GoldenCase> Cases()
{
    // Six header words give a 24-byte IPv4 header, four bytes past the minimum; 0x4000 is the
    // don't-fragment bit alone.
    Ipv4Options withOptions;
    withOptions.headerWords = 6;
    withOptions.fragmentWord = 0x4000;  // don't fragment
    // Each name is both the test name and the golden file name, so it must be unique and use only
    // letters, digits and underscores. Frames not passed through WithChecksums keep whatever
    // checksums the builders leave. Cutting to 14 + 20 + 9 bytes stops nine bytes into the TCP
    // header. Cutting to 62 bytes leaves 42 bytes of Ethernet, IPv4 and UDP headers plus 20 of
    // DNS, which is eight past its 12-byte header.
    return {
        {"tcp_syn_options", WithChecksums(TcpSynWithOptions())},
        {"tcp_http_payload", WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("GET / HTTP/1.0\r\n\r\n")))))},
        {"udp_dns_query", WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100)))))},
        {"udp_dns_response", WithChecksums(DnsResponseWithAnswer())},
        {"udp_other_port_bad_checksums", Ethernet(0x0800, Ipv4(17, Udp(40000, 9999, Text("hello")), withOptions))},
        {"truncated_in_tcp_header", Cut(WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80)))), 14 + 20 + 9)},
        {"truncated_in_dns_question", Cut(WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100))))), 62)},
        {"arp_request", PadTo(Ethernet(0x0806, Arp(1)), 60)},
        {"icmp_echo_request", WithChecksums(Ethernet(0x0800, Ipv4(1, Icmp(8, 0, Text("abcdefgh")))))},
        {"vlan_ipv6_udp", Ethernet(0x8100, VlanTag(5, 0x86DD, Ipv6(17, Udp(40007, 40008, Zeros(4)))))},
        {"http_get_request_line",
         WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("GET /index.html?q=1 HTTP/1.1\r\nHost: a\r\n\r\n")))))},
    };
}

// A missing file reads as an empty string, so a case without a golden file fails the comparison
// instead of crashing.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {
protected:
    // Runs once before the suite's first test; tzset makes the new TZ apply to later local-time
    // conversions.
    static void SetUpTestSuite()
    {
        // The timestamp field shows local time.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_P(GoldenTest, DecodeResultMatchesTheReviewedFile)
{
    const GoldenCase& c = GetParam();
    Packet packet(c.frame);
    ASSERT_NE(packet.get(), nullptr);
    packet.get()->packetNumber = 7;
    packet.get()->timestamp = 1700000000123456ull;
    CPDEDecodeEngine* engine = ShippedEngine();  // points the library at the shipped folder
    auto context = NewContext();
    context->SetLanguage(u"en_us");
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    const char16_t* xml = nullptr;
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    const std::string actual = U8(xml);
    const std::string path = std::string(PDE_GOLDEN_DIR) + c.name + ".xml";
    // Only the variable's presence is checked, so even an empty value rewrites. The rewrite comes
    // before the comparison, so in this mode no case fails on a difference.
    if (std::getenv("PDE_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote " << path;
    }
    EXPECT_EQ(actual, ReadFile(path)) << "decode result of " << c.name << " differs from " << path;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
