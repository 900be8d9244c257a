// The real-time analysis receivers fed with recognised records of a
// realistic traffic mix on one thread, as the capture dispatch thread calls
// them: ns per packet and allocations per packet (the goal is none once
// every protocol of the mix has been seen); the address table on a mix of
// 100,000 hosts with the growth of the process while it runs (it must stay
// within the table's fixed arrays); and the Top lists of a full table.
//   bench_analysis --benchmark_repetitions=9 --benchmark_report_aggregates_only
// With "--flows" first it measures the IPv4 pair and TCP flow receivers
// instead (flow_receivers.cpp); with "--security" the security receivers,
// with "--chain" every receiver of both analysis plug-ins in a row
// (chain_receivers.cpp).
#include "counting_new.h"
#include "cipaddrtablestat.h"
#include "cstatisticsgroups.h"
#include "ctopdatathread.h"
#include "chain_receivers.h"
#include "flow_receivers.h"
#include "realtime_frames.h"
#include "traffic_mix.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace rtframes;

constexpr long kPacketsPerRound = 1000000;
constexpr size_t kBatch = 1024;

void reportPerPacket(benchmark::State& state, long packets, long allocations)
{
    state.SetItemsProcessed(packets);
    state.counters["ns_per_packet"] =
        benchmark::Counter(double(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_packet"] = benchmark::Counter(packets ? double(allocations) / double(packets) : 0.0);
}

// Resident memory of the process now, in kB.
long residentKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kb;
}

// Recognised records one after the other, as in a packet buffer of the
// capture driver.
struct Records {
    std::vector<unsigned char> bytes;
    std::vector<size_t> offsets;

    void add(const QByteArray& frame, quint64 time)
    {
        const std::vector<unsigned char> one = record(frame, time);
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
};

// The office mix: 2,000 hosts and 500 servers.
const Records& officeMix()
{
    static const Records records = [] {
        std::mt19937 random(20260417);
        Records out;
        quint64 time = 1700000000000000ULL;
        for (int i = 0; i < (1 << 16); ++i)
            out.add(mixFrame(random), time += 1 + random() % 50);
        return out;
    }();
    return records;
}

// 100,000 hosts, each sending to one of 500 servers now and then: far more
// hosts than the table keeps, so that it evicts all the time.
const Records& manyHosts()
{
    static const Records records = [] {
        constexpr quint32 kHosts = 100000;
        std::mt19937 random(20260418);
        std::vector<quint32> order(kHosts);
        for (quint32 i = 0; i < kHosts; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        Records out;
        quint64 time = 1700000000000000ULL;
        for (quint32 i = 0; i < 2 * kHosts; ++i) {
            const quint32 host = ip("10.0.0.0") + order[i % kHosts];
            const quint32 server = ip("198.51.100.0") + quint32(random() % 500);
            const QByteArray frame =
                i % 3 ? ethernet(kUnicastMac, 0x0800, ipv4(6, host, server, tcp(40000, 443, kAck, payload(random, 40))))
                      : ethernet(kUnicastMac, 0x0800, ipv4(17, host, server, udp(40000, 53, dnsQuery())));
            out.add(frame, time += 1 + random() % 50);
        }
        return out;
    }();
    return records;
}

// Packets reach the receivers in batches that the capture driver has just
// copied into its buffers, each with the borrowed handle and the layer
// references that the fan-out makes right before it calls the receivers.
// Copy, handles and references are the capture's and the fan-out's work and
// are not timed; the receiver calls are.
template <class Receiver>
void feedBatches(benchmark::State& state, const Records& records, Receiver& receiver, void (*roll)(Receiver&))
{
    std::vector<unsigned char> buffer;
    std::vector<QbvPacket> handles;
    std::vector<PacketLayerRefs> refs(kBatch);
    size_t next = 0;
    auto fill = [&] {
        buffer.clear();
        handles.clear();
        std::vector<size_t> offsets;
        for (size_t i = 0; i < kBatch; ++i, next = (next + 1) % records.offsets.size()) {
            const size_t from = records.offsets[next];
            const size_t to = next + 1 < records.offsets.size() ? records.offsets[next + 1] : records.bytes.size();
            offsets.push_back(buffer.size());
            buffer.insert(buffer.end(), records.bytes.begin() + long(from), records.bytes.begin() + long(to));
        }
        for (size_t i = 0; i < kBatch; ++i) {
            handles.emplace_back(reinterpret_cast<BV_PACKET*>(buffer.data() + offsets[i]), false);
            handles.back().layerRefs(&refs[i]);
        }
    };
    auto deliver = [&] {
        const long before = t_allocations;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kBatch; ++i)
            receiver.onPacket(handles[i], &refs[i]);
        const auto end = std::chrono::steady_clock::now();
        return std::make_pair(std::chrono::duration<double>(end - start).count(), t_allocations - before);
    };
    // Steady state: every record of the pool has been seen once.
    for (size_t seen = 0; seen < records.offsets.size(); seen += kBatch) {
        fill();
        deliver();
    }
    const long residentBefore = residentKb();
    long delivered = 0;
    long allocations = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (long done = 0; done < kPacketsPerRound; done += long(kBatch)) {
            fill();
            const auto [took, allocated] = deliver();
            seconds += took;
            allocations += allocated;
            delivered += long(kBatch);
            // The GUI thread rolls the per-second counters once a second.
            if (done % 100000 < long(kBatch))
                roll(receiver);
        }
        state.SetIterationTime(seconds);
    }
    reportPerPacket(state, delivered, allocations);
    state.counters["rss_growth_kb"] = benchmark::Counter(double(residentKb() - residentBefore));
}

// The statistics receiver: global counters, the address table and the
// per-protocol counters, on the office mix.
void BM_StatisticsReceiver(benchmark::State& state)
{
    CStatisticsGroups groups;
    feedBatches<CStatisticsGroups>(state, officeMix(), groups, [](CStatisticsGroups& g) { g.reset(false); });
}

// The address table alone on 100,000 hosts: its fixed arrays (records,
// current-second counters, index) are all it ever holds, and the process
// must not grow while hosts keep coming.
void BM_AddressTableManyHosts(benchmark::State& state)
{
    CIPAddrTableStat table;
    // The hosts' counts of the second start again by packet time: there is
    // nothing to roll.
    feedBatches<CIPAddrTableStat>(state, manyHosts(), table, [](CIPAddrTableStat&) {});
    const size_t arrays = size_t(CIPAddrTableStat::kCapacity) * (sizeof(IP_ADDR_STAT) + sizeof(IP_ADDR_SECOND_STAT)) +
                          (size_t(1) << 15) * sizeof(qint32);
    state.counters["table_kb"] = benchmark::Counter(double(arrays) / 1024.0);
    state.counters["records"] = benchmark::Counter(table.recordCount());
}

// One Top list of a full table as a visible Top page asks for it once a
// second: the copy of the records, then the build under the table lock.
void BM_TopListFullTable(benchmark::State& state)
{
    CIPAddrTableStat table;
    const Records& records = manyHosts();
    for (size_t offset : records.offsets) {
        QbvPacket handle(reinterpret_cast<BV_PACKET*>(const_cast<unsigned char*>(records.bytes.data()) + offset), false);
        PacketLayerRefs refs;
        handle.layerRefs(&refs);
        table.onPacket(handle, &refs);
    }
    const auto type = TOP_TYPE(state.range(0));
    CTopList list;
    for (auto _ : state) {
        const CIPAddrStatList copy = table.records();
        std::shared_lock<std::shared_mutex> locker(table.tableLock());
        buildTopList(type, copy, list);
        benchmark::DoNotOptimize(list.size());
    }
    state.counters["records"] = benchmark::Counter(table.recordCount());
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
double maximum(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

BENCHMARK(BM_StatisticsReceiver)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);
BENCHMARK(BM_AddressTableManyHosts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);
BENCHMARK(BM_TopListFullTable)
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--flows")
        return RunFlowReceivers(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "--security")
        return RunSecurityReceivers(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "--chain")
        return RunChain(argc - 1, argv + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
