// Time to judge one packet against a realistic filter set: two reject
// filters and four accept filters holding ten rules of every kind, on a
// stream of recognised frames of mixed protocols and sizes. And time to
// import a large filter file: 100,000 (and 200,000) rules of every kind side
// by side, in the current document and in a version-510 one.
#include "bvpfl.h"
#include "bvtext.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kFilters = R"(<PacketFilter version="820">
<Filter name="netbios" type="2" enable="true">
 <Rule type="port" not="false"><Data direction="double"><Port1 type="multi" count="4" applyalias="false"><Port>137</Port><Port>138</Port><Port>139</Port><Port>445</Port></Port1><Port2 type="unknown"/></Data></Rule>
</Filter>
<Filter name="broadcast" type="2" enable="true">
 <Rule type="address" not="false"><Data direction="left"><Address1 type="physical" phyaddr="FF:FF:FF:FF:FF:FF"/><Address2 type="unknown"/></Data></Rule>
</Filter>
<Filter name="office web" type="1" enable="true">
 <Rule type="address" not="false"><Data direction="double"><Address1 type="ipmask" ipaddr="192.168.1.0" ipmask="255.255.255.0" mask_bit_count="-1"/><Address2 type="unknown"/></Data>
  <Rule type="port" not="false"><Data direction="double"><Port1 type="multi" count="3" applyalias="false"><Port>80</Port><Port>443</Port><Port>8080</Port></Port1><Port2 type="unknown"/></Data>
   <Rule type="protocol" not="false"><Data style="list"><Protocol numbers="14,600"/></Data></Rule>
  </Rule>
 </Rule>
</Filter>
<Filter name="lab v6" type="1" enable="true">
 <Rule type="address" not="false"><Data direction="double"><Address1 type="ipv6mask" ipaddr="fd00::" ipmask="8" mask_bit_count="-1"/><Address2 type="unknown"/></Data>
  <Rule type="size" not="false"><Data flag="range" size1="64" size2="1518"/></Rule>
 </Rule>
</Filter>
<Filter name="arp" type="1" enable="true">
 <Rule type="value" not="false"><Data mask="65535" length="2" formnum="0" type="hex" operator="=" offset="12" netbyteorder="true">2054</Data></Rule>
</Filter>
<Filter name="web hosts" type="1" enable="true">
 <Rule type="port" not="false"><Data direction="double"><Port1 type="single" count="1" applyalias="false"><Port>80</Port></Port1><Port2 type="unknown"/></Data>
  <Rule type="pattern" not="false"><Data type="ascii" offset_start="-1" offset_end="300" match_case="false">host: intranet</Data></Rule>
 </Rule>
</Filter>
</PacketFilter>)";

struct Stream {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> records;
};

void Put(std::vector<uint8_t>& f, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    f.insert(f.end(), b, b + n);
}

std::vector<uint8_t> Ethernet(const uint8_t dst[6], uint16_t type)
{
    const uint8_t src[6] = {2, 0, 0, 0, 0, 1};
    std::vector<uint8_t> f;
    Put(f, dst, 6);
    Put(f, src, 6);
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    return f;
}

const uint8_t kUnicast[6] = {2, 0, 0, 0, 0, 2};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<uint8_t> Ip4(const char* src, const char* dst, uint8_t proto, uint16_t sport, uint16_t dport,
                         const std::string& payload, size_t pad)
{
    std::vector<uint8_t> f = Ethernet(kUnicast, 0x0800);
    const size_t l4 = proto == 6 ? 20 : 8;
    const uint16_t total = static_cast<uint16_t>(20 + l4 + payload.size() + pad);
    const uint8_t ip[12] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 0, 0x40, 0, 64, proto, 0, 0};
    Put(f, ip, sizeof(ip));
    uint8_t a[4];
    inet_pton(AF_INET, src, a);
    Put(f, a, 4);
    inet_pton(AF_INET, dst, a);
    Put(f, a, 4);
    const uint8_t ports[4] = {uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8), uint8_t(dport)};
    Put(f, ports, 4);
    if (proto == 6) {
        const uint8_t rest[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
        Put(f, rest, sizeof(rest));
    } else {
        const uint8_t rest[4] = {uint8_t((8 + payload.size() + pad) >> 8), uint8_t(8 + payload.size() + pad), 0, 0};
        Put(f, rest, sizeof(rest));
    }
    Put(f, payload.data(), payload.size());
    f.resize(f.size() + pad, 0x20);
    return f;
}

std::vector<uint8_t> Ip6(const char* src, const char* dst, size_t pad)
{
    std::vector<uint8_t> f = Ethernet(kUnicast, 0x86DD);
    const uint8_t head[8] = {0x60, 0, 0, 0, uint8_t((20 + pad) >> 8), uint8_t(20 + pad), 6, 64};
    Put(f, head, 8);
    uint8_t a[16];
    inet_pton(AF_INET6, src, a);
    Put(f, a, 16);
    inet_pton(AF_INET6, dst, a);
    Put(f, a, 16);
    const uint8_t tcp[20] = {0x9C, 0x40, 0x01, 0xBB, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x10, 0x20, 0, 0, 0, 0, 0};
    Put(f, tcp, sizeof(tcp));
    f.resize(f.size() + pad, 0);
    return f;
}

std::vector<uint8_t> Arp()
{
    std::vector<uint8_t> f = Ethernet(kBroadcast, 0x0806);
    const uint8_t arp[28] = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 1, 192, 168, 1, 5, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1};
    Put(f, arp, sizeof(arp));
    f.resize(60, 0);
    return f;
}

// One record per frame, with the layers the recognition engine finds.
Stream MakeStream()
{
    const std::string get = "GET /index.html HTTP/1.1\r\nUser-Agent: probe/1.0\r\nAccept: */*\r\nHost: intranet\r\n\r\n";
    const std::string other = "GET /a HTTP/1.1\r\nHost: example\r\n\r\n";
    Stream s;
    for (int round = 0; round < 8; ++round) {
        s.frames.push_back(Ip4("192.168.1.20", "203.0.113.7", 6, 50000 + round, 443, "", 1200 + round * 20));
        s.frames.push_back(Ip4("203.0.113.7", "192.168.1.20", 6, 443, 50000 + round, "", 0));
        s.frames.push_back(Ip4("10.1.2.3", "10.1.2.4", 6, 40000, 80, round % 2 ? get : other, 300));
        s.frames.push_back(Ip4("192.168.1.30", "192.168.1.1", 17, 5353, 53, "dns query", 20));
        s.frames.push_back(Ip4("192.168.1.31", "192.168.1.255", 17, 138, 138, "netbios", 180));
        s.frames.push_back(Ip6("fd12::5", "fd12::1", round * 100));
        s.frames.push_back(Ip6("2001:db8::5", "2001:db8::1", 40));
        s.frames.push_back(Arp());
    }
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    for (const std::vector<uint8_t>& frame : s.frames) {
        unsigned layers = 0;
        if (context && BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                             BV_PACKET_MEDIUM_ETHERNET, context))
            layers = context->itemCount;
        std::vector<uint8_t> record(BV_PACKET::ComputeRecordLength(0, false, false, frame.size(), BV_PACKET::kMaxLayers));
        auto* p = reinterpret_cast<BV_PACKET*>(record.data());
        p->recordLength = static_cast<uint16_t>(record.size());
        p->capturedLength = p->originalLength = static_cast<uint16_t>(frame.size());
        p->medium = BV_PACKET_MEDIUM_ETHERNET;
        std::memcpy(p->GetData(), frame.data(), frame.size());
        if (layers)
            p->StoreLayers(context->items, layers);
        s.records.push_back(std::move(record));
    }
    BVPRE_FreeRecognisingContext(context);
    return s;
}

void BM_FilterSetPerPacket(benchmark::State& state)
{
    CBVPacketFilters set;
    if (!set.Import(bvtext::FromUtf8(kFilters).c_str(), 0)) {
        state.SkipWithError("the filter document did not import");
        return;
    }
    const Stream stream = MakeStream();
    std::vector<const BV_PACKET*> packets;
    for (const auto& r : stream.records)
        packets.push_back(reinterpret_cast<const BV_PACKET*>(r.data()));
    size_t i = 0;
    int passed = 0;
    for (auto _ : state) {
        passed += set.IsMatch(packets[i]);
        if (++i == packets.size())
            i = 0;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(state.iterations());
    state.counters["passed"] = benchmark::Counter(static_cast<double>(passed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FilterSetPerPacket);

std::string Address(int i) { return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255); }

// One rule of each kind in turn, each with data of its own.
std::string Rule820(int i)
{
    const std::string port = std::to_string(1024 + i % 60000);
    switch (i % 6) {
    case 0: return R"(<Rule type="address" not="false"><Data direction="double"><Address1 type="singleip" ipaddr=")" + Address(i) + R"("/><Address2 type="unknown"/></Data></Rule>)";
    case 1: return R"(<Rule type="port" not="false"><Data direction="double"><Port1 type="single" count="1" applyalias="false"><Port>)" + port + R"(</Port></Port1><Port2 type="unknown"/></Data></Rule>)";
    case 2: return R"(<Rule type="size" not="false"><Data flag="range" size1=")" + std::to_string(i % 1500) + R"(" size2="1518"/></Rule>)";
    case 3: return R"(<Rule type="protocol" not="false"><Data style="list"><Protocol numbers="14,)" + std::to_string(600 + i % 2 * 100) + R"("/></Data></Rule>)";
    case 4: return R"(<Rule type="value" not="false"><Data mask="65535" length="2" formnum="0" type="hex" operator="=" offset="12" netbyteorder="true">)" + std::to_string(i % 65536) + "</Data></Rule>";
    default: return R"(<Rule type="pattern" not="false"><Data type="ascii" offset_start="-1" offset_end="300" match_case="false">host )" + std::to_string(i) + "</Data></Rule>";
    }
}

std::string Rule510(int i)
{
    const std::string port = std::to_string(1024 + i % 60000);
    switch (i % 6) {
    case 0: return R"(<Rule type="ADDRESS_RULE" not="false"><Address1 AddressType="Single-Ip"><Parameter Ip=")" + Address(i) + R"("/></Address1><Address2 AddressType="Any"/></Rule>)";
    case 1: return R"(<Rule type="PORT_RULE" not="false"><Port1 nType="SINGLE"><SinglePort nPort=")" + port + R"("/></Port1><Port2 nType="ANY"/></Rule>)";
    case 2: return R"(<Rule type="SIZE_RULE" not="false"><Flag>6</Flag><SizeRange><MinPacketSize>)" + std::to_string(i % 1500) + "</MinPacketSize><MaxPacketSize>1518</MaxPacketSize></SizeRange></Rule>";
    case 3: return R"(<Rule type="PROTOCOL_RULE" not="false" attribute="list"><ProtocolGroupSize>1</ProtocolGroupSize><ProtocolGroup_0>14;)" + std::to_string(600 + i % 2 * 100) + "</ProtocolGroup_0></Rule>";
    case 4: return R"(<Rule type="VALUE_RULE" not="false"><Offset>12</Offset><Operator>1</Operator><DataOrder>NET</DataOrder><Mask>65535</Mask><Type>HEX</Type><Length>2</Length><Value>)" + std::to_string(i % 65536) + "</Value></Rule>";
    default: return R"(<Rule type="PATTERN_RULE" not="false"><PatternType>ASCII</PatternType><PatternValue>host )" + std::to_string(i) + R"(</PatternValue><Range StartPos="-1" EndPos="300"/><MatchedCase>false</MatchedCase></Rule>)";
    }
}

std::u16string ManyRules(bool version510, int count)
{
    std::string rules;
    for (int i = 0; i < count; ++i)
        rules += version510 ? Rule510(i) : Rule820(i);
    return bvtext::FromUtf8(version510 ? R"(<ProjectFilter version="510"><Accept><PacketFilter name="big" color="00FF00" comment="" enable="1"><Rules>)" + rules + "</Rules></PacketFilter></Accept></ProjectFilter>"
                                       : R"(<PacketFilter version="820"><Filter name="big" color="00FF00" desc="" type="1" enable="true">)" + rules + "</Filter></PacketFilter>");
}

// The whole import as the capture driver does it: one set, the text in memory.
void BM_ImportManyRules(benchmark::State& state)
{
    const bool version510 = state.range(0) != 0;
    const std::u16string text = ManyRules(version510, static_cast<int>(state.range(1)));
    int rules = 0;
    for (auto _ : state) {
        CBVPacketFilters set;
        if (!set.Import(text.c_str(), 0) || set.GetTotalPacketFilterArray()->size() != 1) {
            state.SkipWithError("the document did not import whole");
            return;
        }
        rules = (*set.GetTotalPacketFilterArray())[0]->GetRuleCount();
    }
    state.counters["rules"] = rules;
    state.SetLabel(version510 ? "version 510" : "version 820");
}
// Twice the rules take twice the time.
BENCHMARK(BM_ImportManyRules)
    ->ArgNames({"version510", "rules"})
    ->Args({0, 100000})
    ->Args({0, 200000})
    ->Args({1, 100000})
    ->Args({1, 200000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
