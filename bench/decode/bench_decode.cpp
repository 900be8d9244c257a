// Costs of the decode language: one evaluation of "a*4+b-(c/2)" with twenty
// variables, compiling a script of 300 lines, and one text-table look-up
// with a placeholder.
#include "PDEDecoders.h"
#include "PDEEval.h"
#include "PDEScriptErrors.h"
#include "PDETextTable.h"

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
    return text;
}

void BM_CompileScript300Lines(benchmark::State& state)
{
    const std::string text = Script300();
    for (auto _ : state) {
        pde::ClearScriptErrors();
        auto* decoder = new CPDEScriptProtocol;
        if (decoder->Compile(u"bench.bvpds", text) != 0)
            state.SkipWithError("script refused");
        decoder->Release();
    }
    state.SetLabel("ms per script = ns / 1e6");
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

} // namespace

BENCHMARK_MAIN();
