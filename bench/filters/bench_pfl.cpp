// Time to judge one packet against a realistic filter set: two reject
// filters and four accept filters holding ten rules of every kind, on the
// recognised frames of the real-looking traffic mix (records in L3, in L2
// and streaming). And time to
// import a large filter file: 100,000 (and 200,000) rules of every kind side
// by side, in the current document and in a version-510 one.
#include "bvpfl.h"
#include "bvtext.h"
#include "traffic_mix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Records of the real-looking mix laid end to end, as a capture buffer
// holds them, with the layers the recognition engine finds.
struct Records {
    std::vector<uint8_t> bytes;
    std::vector<const BV_PACKET*> packets;
};

Records MakeRecords(size_t count)
{
    const benchmix::FrameStore store = benchmix::MakeFrames(count);
    Records r;
    std::vector<size_t> offsets;
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    for (size_t i = 0; i < store.Count(); ++i) {
        const unsigned length = store.Length(i);
        unsigned layers = 0;
        if (context && BVPRE_RecognisePacket(store.Frame(i), static_cast<unsigned short>(length),
                                             BV_PACKET_MEDIUM_ETHERNET, context))
            layers = context->itemCount;
        const size_t recordLength = BV_PACKET::ComputeRecordLength(0, false, false, length, BV_PACKET::kMaxLayers);
        offsets.push_back(r.bytes.size());
        r.bytes.resize(r.bytes.size() + recordLength);
        auto* p = reinterpret_cast<BV_PACKET*>(r.bytes.data() + offsets.back());
        p->recordLength = static_cast<uint16_t>(recordLength);
        p->capturedLength = p->originalLength = static_cast<uint16_t>(length);
        p->medium = BV_PACKET_MEDIUM_ETHERNET;
        p->timestamp = store.timestamps[i];
        std::memcpy(p->GetData(), store.Frame(i), length);
        if (layers)
            p->StoreLayers(context->items, layers);
    }
    BVPRE_FreeRecognisingContext(context);
    for (size_t offset : offsets)
        r.packets.push_back(reinterpret_cast<const BV_PACKET*>(r.bytes.data() + offset));
    return r;
}

void RunFilterSet(benchmark::State& state, const Records& records)
{
    CBVPacketFilters set;
    if (!set.Import(bvtext::FromUtf8(benchmix::kTenRuleFilters).c_str(), 0)) {
        state.SkipWithError("the filter document did not import");
        return;
    }
    const std::vector<const BV_PACKET*>& packets = records.packets;
    size_t i = 0;
    long passed = 0;
    for (auto _ : state) {
        passed += set.IsMatch(packets[i]);
        if (++i == packets.size())
            i = 0;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(state.iterations());
    state.counters["passed"] = benchmark::Counter(static_cast<double>(passed) / static_cast<double>(state.iterations()));
}

// The ten rules of six filters, on the mix in cache and streaming.
void BM_FilterSetPerPacket(benchmark::State& state)
{
    static const Records records = MakeRecords(4096);
    RunFilterSet(state, records);
}
BENCHMARK(BM_FilterSetPerPacket)->Name("FilterSetPerPacket/MixInCache");

// 256 records (about 200 KB) stay in L2, as in the capture path, where the
// receive thread filters each record right after writing it: this row is
// the matching alone, without the wait for the record lines of the row
// above (4,096 records, 3.4 MB, more than L2 holds).
void BM_FilterSetHot(benchmark::State& state)
{
    static const Records records = MakeRecords(256);
    RunFilterSet(state, records);
}
BENCHMARK(BM_FilterSetHot)->Name("FilterSetPerPacket/MixHot");

void BM_FilterSetStreaming(benchmark::State& state)
{
    static const Records records = MakeRecords(1000000);
    RunFilterSet(state, records);
}
BENCHMARK(BM_FilterSetStreaming)->Name("FilterSetPerPacket/MixStreaming");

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
