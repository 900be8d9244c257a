// The shipped decode scripts: every one compiles into its decoder, names
// follow the language, checksums get a verdict only where one can be given,
// and a frame decodes the same whatever was decoded before it.
#include "pde_test_support.h"

#include <cstdio>
#include <dirent.h>

using namespace pdetest;

namespace {

TEST(ShippedScripts, EveryScriptCompilesIntoItsDecoder)
{
    CPDEDecodeEngine* engine = ShippedEngine();
    for (int i = 0; i < engine->GetErrorCount(); ++i)
        ADD_FAILURE() << U8(engine->GetError(i));
    size_t scripts = 0;
    if (DIR* dir = opendir(PDE_SCRIPT_DIR "decoders")) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).size() > 6 &&
                std::string(entry->d_name).substr(std::string(entry->d_name).size() - 6) == ".bvpds")
                ++scripts;
        closedir(dir);
    }
    CPDEDecodeProtocolArray* array = nullptr;
    engine->GetProtocolArray(&array);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(static_cast<size_t>(array->GetCount()), scripts);
    for (uint16_t number : {3, 303, 308, 14, 15, 580, 570, 600, 700, 803, 615})
        EXPECT_NE(array->Find(number), nullptr) << "no decoder for protocol " << number;
    array->Release();
}

} // namespace

namespace {

struct LanguageCase {
    const char* name;
    const char16_t* language;
    const char* headerName;
    const char* typeName;
};

class ShippedLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

// The engine's own texts come from "decoders/<language>/BVPDE.cst"; a
// language that is no plain folder name loads nothing (and, being no known
// language, shows script names in both languages).
TEST_P(ShippedLanguageTest, EngineTextsAndScriptNamesFollowTheLanguage)
{
    using namespace framebuilder;
    const LanguageCase& c = GetParam();
    CPDEDecodeEngine* engine = ShippedEngine();
    Packet packet(WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(1, 2, Text("x"))))));
    auto context = NewContext();
    context->SetLanguage(c.language);
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    EXPECT_EQ(U8(context->Blocks().front()->longName), c.headerName);
    EXPECT_EQ(U8(FindField(*context, u"type")->longName), c.typeName);
    context->SetLanguage(u"en_us");  // back to what the other tests read
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShippedLanguageTest,
    ::testing::Values(LanguageCase{"english", u"en_us", "Packet Info:", "Type"},
                      LanguageCase{"chinese", u"zh_cn", "\u6570\u636e\u5305\u4fe1\u606f:", "\u7c7b\u578b"},
                      LanguageCase{"path_outside_the_folder", u"../en_us", "Packet Info:", "\u7c7b\u578b[Type]:"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace framebuilder;

// ---- Checksum verdicts ----------------------------------------------------------------

// The description of the first "checksum" field of the block; "(none)" when
// the block or the field is missing.
std::string Verdict(const CPDEDecodeContextImpl& context, const char16_t* block)
{
    for (const PDE_BLOCK* b : context.Blocks())
        if (b->id == block) {
            const PDE_FIELD* f = FindField(b->fields, u"checksum");
            return f ? U8(f->description) : "(none)";
        }
    return "(none)";
}

// The checksum at `offset` with its low byte spoilt, and the error text
// naming the value it had.
struct Spoilt {
    Bytes frame;
    std::string verdict;
};
Spoilt Spoil(Bytes frame, size_t offset)
{
    char text[40];
    std::snprintf(text, sizeof text, "Error, should be 0x%02X%02X", frame[offset], frame[offset + 1]);
    frame[offset + 1] ^= 0x5A;
    return {frame, text};
}

Bytes WithoutUdpChecksum(Bytes frame)
{
    frame[14 + 20 + 6] = frame[14 + 20 + 7] = 0;
    return frame;
}

struct VerdictCase {
    const char* name;
    Bytes frame;
    const char16_t* transport;  // block of the checksum after the IP header's
    std::string ip, other;      // the verdicts; empty: none could be given
};

std::vector<VerdictCase> VerdictCases()
{
    const Bytes tcp = WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("abcdefgh")))));
    const Bytes udp = WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 9999, Text("hello")))));
    Ipv4Options firstFragment;
    firstFragment.fragmentWord = 0x2000;  // more fragments, offset 0
    const Bytes fragment = WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 9999, Text("hello")), firstFragment)));
    const Spoilt badTcp = Spoil(tcp, 14 + 20 + 16);
    const Spoilt badIp = Spoil(udp, 14 + 10);
    return {
        {"tcp_whole", tcp, u"TCP", "Correct", "Correct"},
        {"tcp_spoilt", badTcp.frame, u"TCP", "Correct", badTcp.verdict},
        {"ip_header_spoilt", badIp.frame, u"UDP", badIp.verdict, "Correct"},
        {"tcp_segment_cut_short", Cut(tcp, tcp.size() - 3), u"TCP", "Correct", ""},
        {"ip_header_cut_short", Cut(tcp, 14 + 19), u"TCP", "", "(none)"},
        {"udp_whole", udp, u"UDP", "Correct", "Correct"},
        {"udp_sent_without_checksum", WithoutUdpChecksum(udp), u"UDP", "Correct", ""},
        {"udp_in_a_first_fragment", fragment, u"UDP", "Correct", ""},
        {"icmp_cut_short", Cut(WithChecksums(Ethernet(0x0800, Ipv4(1, Icmp(8, 0, Text("abcdefgh"))))), 14 + 20 + 6),
         u"ICMP", "Correct", ""},
    };
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

// A checksum that cannot be verified gets no verdict, never "Correct".
TEST_P(VerdictTest, OnlyVerifiedChecksumsGetAVerdict)
{
    const VerdictCase& c = GetParam();
    CPDEDecodeEngine* engine = ShippedEngine();  // points the library at the shipped folder
    Packet packet(c.frame);
    auto context = NewContext();
    context->SetLanguage(u"en_us");
    ASSERT_EQ(engine->Decode(packet.get(), context.get()), BV_OK);
    EXPECT_EQ(Verdict(*context, u"IP"), c.ip);
    EXPECT_EQ(Verdict(*context, c.transport), c.other);
}

INSTANTIATE_TEST_SUITE_P(Checksums, VerdictTest, ::testing::ValuesIn(VerdictCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One packet after another ---------------------------------------------------------

// What the engine makes of a frame: its decode result and its summary.
std::string DecodeAndSummary(CPDEDecodeEngine& engine, const Bytes& frame)
{
    Packet packet(frame);
    auto context = NewContext();
    context->SetLanguage(u"en_us");
    engine.Decode(packet.get(), context.get());
    const char16_t* xml = nullptr;
    context->ToXml(&xml);
    std::string result = U8(xml);
    uint16_t protocol = 0;
    engine.DecodeUpTo(packet.get(), context.get(), &protocol);
    const char16_t* summary = nullptr;
    context->GetSummaryText(&summary);
    return result + "\nsummary: " + U8(summary);
}

struct FollowingCase {
    const char* name;
    Bytes before;
    Bytes frame;
    const char* notShown;  // a text of the packet before
};

Bytes TcpBetween(uint32_t source, uint32_t destination, const Bytes& payload = {})
{
    Ipv4Options o;
    o.source = source;
    o.destination = destination;
    return WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, payload), o)));
}

std::vector<FollowingCase> FollowingCases()
{
    const Bytes query = WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(40000, 53, Dns(0x0100)))));
    return {
        {"ip_cut_at_24_bytes", TcpBetween(0xC0A8010A, 0x0A000001), Cut(TcpBetween(0xAC100909, 0xAC10090A), 24),
         "192.168.1.10"},
        {"ip_cut_in_its_addresses", TcpBetween(0xC0A8010A, 0x0A000001), Cut(TcpBetween(0xAC100909, 0xAC10090A), 30),
         "10.0.0.1"},
        {"tcp_cut_in_its_header", TcpBetween(0xC0A8010A, 0x0A000001, Text("GET / HTTP/1.0\r\n\r\n")),
         Cut(TcpBetween(0xC0A8010A, 0x0A000001), 14 + 20 + 9), "HTTP GET"},
        {"dns_cut_in_its_question", WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(53, 40000, Dns(0x8180))))),
         Cut(query, 62), "10.0.0.3"},
    };
}

class FollowingTest : public ::testing::TestWithParam<FollowingCase> {};

// A frame decodes and summarises the same whatever was decoded before it.
TEST_P(FollowingTest, NothingOfThePacketBeforeShows)
{
    const FollowingCase& c = GetParam();
    CPDEDecodeEngine& shared = *ShippedEngine();
    Ref<CPDEDecodeEngine> fresh(NewShippedEngine());
    const std::string expected = DecodeAndSummary(*fresh, c.frame);
    EXPECT_EQ(expected.find(c.notShown), std::string::npos);
    DecodeAndSummary(shared, c.before);
    EXPECT_EQ(DecodeAndSummary(shared, c.frame), expected);
}

INSTANTIATE_TEST_SUITE_P(Packets, FollowingTest, ::testing::ValuesIn(FollowingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
