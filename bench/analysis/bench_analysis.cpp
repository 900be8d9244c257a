// The real-time analysis receivers fed with recognised records of a
// realistic traffic mix on one thread, as the capture dispatch thread calls
// them: ns per packet and allocations per packet (the goal is none once
// every protocol of the mix has been seen).
//   bench_analysis --benchmark_repetitions=9
// With "--flows" first it measures the IPv4 pair and TCP flow receivers
// instead (flow_receivers.cpp).
#include "counting_new.h"
#include "cstatisticsgroups.h"
#include "flow_receivers.h"
#include "realtime_frames.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace rtframes;

constexpr int kDistinctPackets = 1 << 16;
constexpr long kPacketsPerRound = 1000000;

QByteArray payload(std::mt19937& random, int length)
{
    QByteArray bytes(length, 0);
    for (int i = 0; i < length; i += 97)
        bytes[i] = char(random());
    return bytes;
}

// Frame lengths of a mixed link: many small, some middle, many full.
int imixPayload(std::mt19937& random)
{
    const unsigned pick = random() % 12;
    if (pick < 5)
        return int(random() % 20);
    if (pick < 7)
        return 500 + int(random() % 100);
    return 1400 + int(random() % 60);
}

// A mix of hosts on a LAN talking to servers: web and TLS sessions with
// their handshakes and resets, DNS, media over UDP, NTP, SSDP multicast,
// DHCP and ARP broadcasts, and some IPv6.
QByteArray mixFrame(std::mt19937& random)
{
    const quint32 local = ip("10.0.0.0") + 1 + random() % 2000;
    const quint32 remote = ip("198.51.100.0") + random() % 500;
    const unsigned port = 32768 + random() % 28000;
    const unsigned server = (random() % 3) ? 443 : 80;
    const unsigned pick = random() % 100;
    auto tcpFrame = [&](bool outgoing, quint8 flags, int length) {
        const QByteArray segment = outgoing ? tcp(port, server, flags, payload(random, length))
                                            : tcp(server, port, flags, payload(random, length));
        return ethernet(kUnicastMac, 0x0800,
                        outgoing ? ipv4(6, local, remote, segment) : ipv4(6, remote, local, segment));
    };
    if (pick < 28)
        return tcpFrame(true, kAck, imixPayload(random));
    if (pick < 50)
        return tcpFrame(false, kAck, 1460);
    if (pick < 55)
        return tcpFrame(true, kSyn, 0);
    if (pick < 59)
        return tcpFrame(false, kSyn | kAck, 0);
    if (pick < 60)
        return tcpFrame(false, kRst | kAck, 0);
    if (pick < 62)
        return tcpFrame(true, kFin | kAck, 0);
    if (pick < 76)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("10.0.255.1"), udp(port, 53, dnsQuery())));
    if (pick < 81)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, remote, local, udp(16384, 16386, payload(random, 172))));
    if (pick < 85)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("10.0.255.2"), udp(123, 123, payload(random, 48))));
    if (pick < 88)
        return ethernet(kUnicastMac, 0x0800, ipv4(17, local, ip("239.255.255.250"), udp(port, 1900, payload(random, 120))));
    if (pick < 90)
        return padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, 0, 0xFFFFFFFF, udp(68, 67, payload(random, 300)))), 342);
    if (pick < 95)
        return padTo(ethernet(kBroadcastMac, 0x0806, arpRequest()), 60);
    return ethernet(kUnicastMac, 0x86DD,
                    QByteArray::fromHex("60000000") + be16(20 + 100) + char(6) + char(64) + payload(random, 32) +
                        tcp(port, 443, kAck, payload(random, 100)));
}

void reportPerPacket(benchmark::State& state, long packets, long allocations)
{
    state.SetItemsProcessed(packets);
    state.counters["ns_per_packet"] =
        benchmark::Counter(double(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_packet"] = benchmark::Counter(packets ? double(allocations) / double(packets) : 0.0);
}

// The recognised records of the mix, one after the other as in a packet
// buffer of the capture driver.
struct Records {
    std::vector<unsigned char> bytes;
    std::vector<size_t> offsets;
};

const Records& mix()
{
    static const Records records = [] {
        std::mt19937 random(20260417);
        Records out;
        quint64 time = 1700000000000000ULL;
        for (int i = 0; i < kDistinctPackets; ++i) {
            time += 1 + random() % 50;
            const std::vector<unsigned char> one = record(mixFrame(random), time);
            out.offsets.push_back(out.bytes.size());
            out.bytes.insert(out.bytes.end(), one.begin(), one.end());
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
void feedBatches(benchmark::State& state, Receiver& receiver, void (*roll)(Receiver&))
{
    constexpr size_t kBatch = 1024;
    const Records& records = mix();
    std::vector<unsigned char> buffer;
    std::vector<QbvPacket> handles;
    std::vector<PacketLayerRefs> refs(kBatch);
    auto deliver = [&](size_t count) {
        const long before = t_allocations;
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < count; ++i)
            receiver.onPacket(handles[i], &refs[i]);
        const auto end = std::chrono::steady_clock::now();
        return std::make_pair(std::chrono::duration<double>(end - start).count(), t_allocations - before);
    };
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
    // Steady state: every protocol of the mix has been seen once.
    for (size_t seen = 0; seen < records.offsets.size(); seen += kBatch) {
        fill();
        deliver(kBatch);
    }
    long delivered = 0;
    long allocations = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (long done = 0; done < kPacketsPerRound; done += long(kBatch)) {
            fill();
            const auto [took, allocated] = deliver(kBatch);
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
}

// The statistics receiver: global counters and per-protocol counters.
void BM_StatisticsReceiver(benchmark::State& state)
{
    CStatisticsGroups groups;
    feedBatches<CStatisticsGroups>(state, groups, [](CStatisticsGroups& g) { g.reset(false); });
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--flows")
        return RunFlowReceivers(argc - 1, argv + 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
