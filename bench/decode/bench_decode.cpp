// Costs of the decode language: one evaluation of "a*4+b-(c/2)" with twenty
// variables, compiling a script of 300 lines, and one text-table look-up
// with a placeholder; packets per second of Decode, DecodeUpTo and the XML
// export with the shipped scripts on an Ethernet/IPv4/TCP and a DNS frame and
// over the frames of the benchmark traffic mix; allocations per packet.
//
// With --compare it measures whole processes instead: this program replaying
// a capture file (decode only, summaries, XML export) against
// "tshark -r file -V" and "tshark -r file -T pdml" on the same file, the
// tools taking turns round by round, once on generated traffic and once on
// the traffic mix; it prints the median and the min-max of packets per
// second of each.
#include "PDEContext.h"
#include "PDEDecoders.h"
#include "PDEModuleFolder.h"
#include "PDEEval.h"
#include "PDEScriptErrors.h"
#include "PDETextTable.h"

#include "bvpde.h"
#include "bvtext.h"
#include "counting_new.h"
#include "frame_builder.h"
#include "traffic_mix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each benchmark runs in rounds and reports the median with the min and max.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
void Rounds(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
}

void BM_EvaluateExpression(benchmark::State& state)
{
    CBVVariableTable variables;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                           "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
    for (int i = 0; i < 20; ++i)
        variables.Set(names[i], 100 + i);
    const std::u16string expression = u"a*4+b-(c/2)";
    for (auto _ : state)
        benchmark::DoNotOptimize(EvaluateExpression(expression, variables));
}
BENCHMARK(BM_EvaluateExpression)->Apply(Rounds);

// A script of 300 lines mixing every statement kind and its tables.
std::string Script300()
{
    std::string text = "\xEF\xBB\xBF[protocol: UDP]\n";
    int lines = 1;
    int field = 0;
    while (lines < 280) {
        const std::string n = std::to_string(field++);
        text += "#f" + n + ", \"Field " + n + "|F" + n + "\", 2, dec, \"value $f" + n + " * 2$\"\n";
        text += "set v" + n + " = f" + n + " * 4 + 1\n";
        text += "if v" + n + " > 10 and f" + n + " < 1000\n";
        text += "move 1\n";
        text += "else\n";
        text += "move $v" + n + " - 1$\n";
        text += "endif\n";
        text += "do\nset w" + n + " = v" + n + " - 1\nwhile w" + n + " > 100\n";
        lines += 10;
    }
    text += "[displaynametable: en_us]\n";
    for (int i = 0; i < 10; ++i)
        text += "f" + std::to_string(i) + ", \"Name " + std::to_string(i) + "\"\n";
    text += "[summary]\n#s, \"S\", 2, port\nsummarystr = \"UDP \" + s\n";
    // Comment lines up to 300 lines in all.
    for (lines += 14; lines < 300; ++lines)
        text += "// line " + std::to_string(lines) + "\n";
    return text;
}

void BM_CompileScript300Lines(benchmark::State& state)
{
    const std::string text = Script300();
    if (std::count(text.begin(), text.end(), '\n') != 300)
        state.SkipWithError("the script is not 300 lines long");
    for (auto _ : state) {
        pde::ClearScriptErrors();
        auto* decoder = new CPDEScriptProtocol;
        if (decoder->Compile(u"bench.bvpds", text) != 0)
            state.SkipWithError("script refused");
        decoder->Release();
    }
}
BENCHMARK(BM_CompileScript300Lines)->Unit(benchmark::kMillisecond)->Apply(Rounds);

void BM_TextTableLookup(benchmark::State& state)
{
    CBVTextTable table;
    unsigned value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            table.GetText(u"BVPDECONTEXT_CHECKSUM_ERROR", u"Error, should be 0x%04X_CHKSUMERROR%", value++ & 0xFFFF));
}
BENCHMARK(BM_TextTableLookup)->Apply(Rounds);

// ---- Whole packets ----------------------------------------------------------------

using namespace framebuilder;

struct Record {
    std::vector<unsigned char> buffer;
    BV_PACKET* packet = nullptr;
};

Record Recognised(const Bytes& frame)
{
    Record r;
    r.buffer.assign(BV_PACKET::kHeaderLength + frame.size() + 64, 0);
    std::copy(frame.begin(), frame.end(), r.buffer.begin() + BV_PACKET::kHeaderLength);
    static BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    r.packet = BVPRE_RecognisePacketEx(r.buffer.data(), BV_PACKET::kHeaderLength,
                                       static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET, context);
    return r;
}

CPDEDecodeEngine* Engine()
{
    static CPDEDecodeEngine* engine = [] {
        pde::SetModuleFolder(bvtext::FromUtf8(PDE_SCRIPT_DIR));
        CPDEDecodeEngine* e = nullptr;
        BVPDE_CreateDecodeEngine(&e);
        e->LoadScripts();
        return e;
    }();
    return engine;
}

Bytes TcpFrame()
{
    return WithChecksums(Ethernet(0x0800, Ipv4(6, Tcp(51000, 443, Text("0123456789abcdef0123456789abcdef")))));
}
Bytes DnsFrame() { return WithChecksums(Ethernet(0x0800, Ipv4(17, Udp(53, 40000, Dns(0x8180))))); }

enum Operation { kDecode, kDecodeUpTo, kDecodeXml };

void RunOperation(CPDEDecodeEngine* engine, CPDEDecodeContext* context, BV_PACKET* packet, Operation operation)
{
    if (operation == kDecodeUpTo) {
        uint16_t protocol = 0;
        engine->DecodeUpTo(packet, context, &protocol);
        return;
    }
    engine->Decode(packet, context);
    if (operation == kDecodeXml) {
        const char16_t* xml = nullptr;
        context->ToXml(&xml);
        benchmark::DoNotOptimize(xml);
    }
}

// Runs `operation` over the packets in turn; reports allocations per packet.
void RunPackets(benchmark::State& state, const std::vector<BV_PACKET*>& packets, Operation operation)
{
    CPDEDecodeEngine* engine = Engine();
    CPDEDecodeContext* context = nullptr;
    BVPDE_CreateDecodeContext(&context);
    context->SetLanguage(u"en_us");
    // One unmeasured pass: the context keeps its nodes for the next packets.
    for (BV_PACKET* packet : packets)
        RunOperation(engine, context, packet, operation);
    const long allocationsBefore = t_allocations;
    size_t next = 0;
    for (auto _ : state) {
        RunOperation(engine, context, packets[next], operation);
        next = next + 1 == packets.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_packet"] = benchmark::Counter(
        state.iterations() ? double(t_allocations - allocationsBefore) / double(state.iterations()) : 0.0);
    context->Release();
}

void BM_Packet(benchmark::State& state, Bytes frame, Operation operation)
{
    Record record = Recognised(frame);
    RunPackets(state, {record.packet}, operation);
}

// The frames of the benchmark traffic mix, recognised once.
const std::vector<Record>& MixRecords()
{
    static const std::vector<Record> records = [] {
        const benchmix::FrameStore store = benchmix::MakeFrames(4096);
        std::vector<Record> out;
        out.reserve(store.Count());
        for (size_t i = 0; i < store.Count(); ++i) {
            Record r = Recognised(Bytes(store.Frame(i), store.Frame(i) + store.Length(i)));
            if (!r.packet)
                continue;
            r.packet->packetNumber = i + 1;
            r.packet->timestamp = store.timestamps[i];
            out.push_back(std::move(r));
        }
        return out;
    }();
    return records;
}

void BM_Mix(benchmark::State& state, Operation operation)
{
    std::vector<BV_PACKET*> packets;
    for (const Record& r : MixRecords())
        packets.push_back(r.packet);
    RunPackets(state, packets, operation);
}
BENCHMARK_CAPTURE(BM_Packet, Decode_Tcp, TcpFrame(), kDecode)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Packet, Decode_Dns, DnsFrame(), kDecode)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Packet, DecodeUpTo_Tcp, TcpFrame(), kDecodeUpTo)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Packet, DecodeUpTo_Dns, DnsFrame(), kDecodeUpTo)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Packet, DecodeXml_Tcp, TcpFrame(), kDecodeXml)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Packet, DecodeXml_Dns, DnsFrame(), kDecodeXml)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Mix, Decode, kDecode)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Mix, DecodeUpTo, kDecodeUpTo)->Apply(Rounds);
BENCHMARK_CAPTURE(BM_Mix, DecodeXml, kDecodeXml)->Apply(Rounds);

} // namespace

int RunComparison(int argc, char** argv);

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--compare" || std::string(argv[i]) == "--replay" ||
            std::string(argv[i]) == "--write")
            return RunComparison(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
