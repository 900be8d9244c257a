// The fault-diagnosis receiver (ICMP/TTL detector, then ARP detector) as
// the capture dispatch thread calls it, over two replayed mixes of
// recognised packet records with many hosts and increasing times:
//  - realistic: TCP and UDP between a few thousand hosts, DNS, IPv6, some
//    ICMP echo and errors, ARP from a few hundred hosts (about 3 %);
//  - ARP-heavy: 60 % ARP requests and replies from 20,000 hosts (table
//    growth, windows, conflicts, reports), the rest IPv4.
// Each packet is handed over as the core's fan-out does it (layer
// references computed, then the receiver called), so the record is as warm
// as on the dispatch thread. The same loop with a receiver that does
// nothing is the baseline: the receiver's own cost is the difference.
// Reported: ns per packet (and packets per second). Not run by CI.
#include "carpanalysis.h"
#include "cdiagnosisanalysis.h"
#include "cicmpv4analysis.h"
#include "cmacaddrtablestat.h"
#include "diagnosis_frames.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using diagframes::Bytes;

constexpr size_t kPackets = 200000;

uint32_t hostAddress(std::mt19937& random, uint32_t base, uint32_t hosts)
{
    return base + random() % hosts;
}

Bytes tcpFrame(uint32_t source, uint32_t destination, size_t payload)
{
    Bytes tcp(20 + payload, 0);
    tcp[0] = 0xC3;
    tcp[2] = 0x01;
    tcp[3] = 0xBB; // 443
    tcp[12] = 0x50;
    tcp[13] = 0x18;
    return diagframes::append(diagframes::append(diagframes::ethernet(0x020000000002ull, 0x020000000001ull, 0x0800),
                                                 diagframes::ipv4Header(source, destination, 64, 6, tcp.size())),
                              tcp);
}

Bytes ipv6Frame(size_t payload)
{
    Bytes out = diagframes::ethernet(0x333300000001ull, 0x020000000001ull, 0x86DD);
    const uint8_t header[8] = {0x60, 0, 0, 0, uint8_t((8 + payload) >> 8), uint8_t(8 + payload), 17, 64};
    out.insert(out.end(), header, header + 8);
    out.resize(out.size() + 32 + 8 + payload, 1);
    return out;
}

Bytes arpOf(std::mt19937& random, uint32_t hosts)
{
    const uint32_t sender = random() % hosts;
    const uint32_t target = random() % hosts;
    const bool reply = random() % 3 == 0;
    return diagframes::arpFrame(reply ? 2 : 1, 0x020000000000ull + sender, 0x0A400000u + sender,
                                reply ? 0x020000000000ull + target : 0, 0x0A400000u + target);
}

std::vector<diagframes::Packet> makeMix(bool arpHeavy)
{
    std::mt19937 random(arpHeavy ? 7 : 11);
    std::vector<diagframes::Packet> packets;
    packets.reserve(kPackets);
    uint64_t time = 1700000000ull * 1000000ull;
    for (size_t i = 0; i < kPackets; ++i) {
        time += 2 + random() % 40; // about 50,000 packets a second
        const unsigned pick = random() % 100;
        const uint32_t a = hostAddress(random, 0x0A000000u, 4000);
        const uint32_t b = hostAddress(random, 0xC6336400u, 3000);
        Bytes frame;
        if (arpHeavy) {
            frame = pick < 60 ? arpOf(random, 20000) : tcpFrame(a, b, 100 + random() % 1300);
        } else if (pick < 55) {
            frame = tcpFrame(a, b, random() % 4 == 0 ? 0 : 100 + random() % 1300);
        } else if (pick < 78) {
            frame = diagframes::udpFrame(a, b, 64, 40 + random() % 400);
        } else if (pick < 88) {
            frame = ipv6Frame(60 + random() % 200);
        } else if (pick < 93) {
            frame = diagframes::icmpErrorFrame(b, a, 64, random() % 8 == 0 ? 3 : 0, random() % 4, b + 1);
        } else if (pick < 96) {
            frame = arpOf(random, 300);
        } else if (pick < 98) {
            frame = diagframes::udpFrame(a, 0xEFFFFFFAu, 1, 100); // multicast discovery, TTL 1
        } else {
            frame = diagframes::udpFrame(a, b, 1 + random() % 3, 40); // traceroute-like
        }
        packets.emplace_back(frame, time);
    }
    return packets;
}

struct NoReceiver final : QbvPacketSinkPluginInterface {
    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override
    {
        benchmark::DoNotOptimize(packet.packet());
        benchmark::DoNotOptimize(refs);
    }
};

void runMix(benchmark::State& state, bool arpHeavy, bool baseline)
{
    static std::vector<diagframes::Packet> mixes[2] = {makeMix(false), makeMix(true)};
    std::vector<diagframes::Packet>& packets = mixes[arpHeavy ? 1 : 0];
    // Fresh detectors for every run, as after a program start.
    CMacAddrTableStat macTable;
    CICMPv4Analysis icmp(nullptr);
    CARPAnalysis arp(&macTable);
    CDiagnosisAnalysis diagnosis(&icmp, &arp);
    NoReceiver nothing;
    QbvPacketSinkPluginInterface* receiver = baseline ? static_cast<QbvPacketSinkPluginInterface*>(&nothing)
                                                      : static_cast<QbvPacketSinkPluginInterface*>(&diagnosis);
    for (auto _ : state) {
        for (diagframes::Packet& packet : packets)
            packet.deliver(receiver);
    }
    const double total = double(state.iterations()) * double(packets.size());
    state.counters["ns_per_packet"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["mac_entries"] = double(macTable.size());
}

void BM_RealisticMix(benchmark::State& state)
{
    runMix(state, false, state.range(0) == 0);
}
void BM_ArpHeavyMix(benchmark::State& state)
{
    runMix(state, true, state.range(0) == 0);
}

// Argument 0: the baseline; 1: the diagnosis receiver. Alternating runs.
BENCHMARK(BM_RealisticMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArpHeavyMix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Detectors post their announcements to the application's loop, which
    // this benchmark never runs: one delivery stays pending.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
