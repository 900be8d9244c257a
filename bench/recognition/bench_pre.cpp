// Recognition cost per frame on fixed frames, on a replayed mix of random
// ports, and on the real-looking traffic mix both in cache (4,096 frames)
// and streaming from a buffer of one million frames, on 1, 2 and 4 threads,
// with the allocations per frame (which must be 0: recognition runs on the
// capture receive threads).
#include "bvpre.h"
#include "counting_new.h"
#include "frame_builder.h"
#include "traffic_mix.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace framebuilder;

struct Frame {
    Bytes bytes;
    BV_PACKET_MEDIUM medium;
};

Bytes TcpPayload() { return Text("GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n"); }

Frame TcpToPort80() { return {Ethernet(0x0800, Ipv4(6, Tcp(51000, 80, TcpPayload()))), BV_PACKET_MEDIUM_ETHERNET}; }
Frame TcpHighPorts() { return {Ethernet(0x0800, Ipv4(6, Tcp(51000, 52000, Zeros(64)))), BV_PACKET_MEDIUM_ETHERNET}; }
Frame UdpDns() { return {Ethernet(0x0800, Ipv4(17, Udp(51000, 53, Dns(0x0100)))), BV_PACKET_MEDIUM_ETHERNET}; }
Frame UdpHighPorts() { return {Ethernet(0x0800, Ipv4(17, Udp(51000, 52000, Zeros(64)))), BV_PACKET_MEDIUM_ETHERNET}; }
Frame Rtp()
{
    // Version 2, payload type 0 (G.711), sequence, timestamp, source.
    const Bytes rtp = Raw({0x80, 0x00, 0x12, 0x34}) + U32(160) + U32(0xCAFEBABE) + Zeros(160);
    return {Ethernet(0x0800, Ipv4(17, Udp(16384, 16386, rtp))), BV_PACKET_MEDIUM_ETHERNET};
}
Frame VlanIpv6Tcp()
{
    return {Ethernet(0x8100, VlanTag(10, 0x86DD, Ipv6(6, Tcp(51000, 443, Zeros(32))))), BV_PACKET_MEDIUM_ETHERNET};
}
Frame ArpRequest() { return {PadTo(Ethernet(0x0806, Arp(1)), 60), BV_PACKET_MEDIUM_ETHERNET}; }
Frame WlanQosData()
{
    // Frame control QoS data to the AP, duration, three addresses, sequence,
    // QoS control; then LLC/SNAP carrying IPv4.
    const Bytes header = Raw({0x88, 0x01, 0x2C, 0x00}) + kDestinationMac + kSourceMac + kDestinationMac +
                         Raw({0x10, 0x00, 0x00, 0x00});
    return {header + Snap(0, 0x0800, Ipv4(6, Tcp(51000, 80, TcpPayload()))), BV_PACKET_MEDIUM_WLAN};
}
Frame TokenRingLlc()
{
    // Access control, frame control (LLC frame), addresses, then LLC/SNAP.
    const Bytes header = Raw({0x10, 0x40}) + kDestinationMac + kSourceMac;
    return {header + Snap(0, 0x0800, Ipv4(17, Udp(51000, 53, Dns(0x0100)))), BV_PACKET_MEDIUM_TOKEN_RING};
}
Frame IpxNcp()
{
    // NCP request (0x2222) to the file server socket 0x0451.
    const Bytes ncp = Raw({0x22, 0x22, 0x01, 0x00, 0x01, 0x00, 0x48}) + Zeros(16);
    return {Ethernet(0x8137, Ipx(17, 0x0451, 0x4003, ncp)), BV_PACKET_MEDIUM_ETHERNET};
}

struct Context {
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    ~Context() { BVPRE_FreeRecognisingContext(context); }
};

// Recognises the frames in turn; reports allocations per frame.
void RunFrames(benchmark::State& state, const std::vector<Frame>& frames)
{
    Context holder;
    size_t next = 0;
    long frameCount = 0;
    const long allocationsBefore = t_allocations;
    for (auto _ : state) {
        const Frame& frame = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(BVPRE_RecognisePacket(frame.bytes.data(),
                                                       static_cast<unsigned short>(frame.bytes.size()),
                                                       frame.medium, holder.context));
        benchmark::DoNotOptimize(holder.context->itemCount);
        ++frameCount;
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(
        frameCount ? double(t_allocations - allocationsBefore) / double(frameCount) : 0.0,
        benchmark::Counter::kAvgThreads);
    // What the last frame came out as, to check the frames are what they claim.
    const unsigned count = holder.context->itemCount;
    state.counters["layers"] = benchmark::Counter(count, benchmark::Counter::kAvgThreads);
    state.counters["top"] =
        benchmark::Counter(count ? holder.context->items[count - 1].protocol : 0, benchmark::Counter::kAvgThreads);
}

template <Frame (*Make)()>
void BM_Frame(benchmark::State& state)
{
    static const std::vector<Frame> frames{Make()};
    RunFrames(state, frames);
}

// TCP and UDP frames with random ports, built once and replayed.
void BM_RandomPortMix(benchmark::State& state)
{
    static const std::vector<Frame> frames = [] {
        std::mt19937 random(20261212);
        std::uniform_int_distribution<unsigned> port(1, 65535);
        std::vector<Frame> out;
        for (int i = 0; i < 4096; ++i) {
            const unsigned s = port(random), d = port(random);
            const Bytes payload = Zeros(32 + i % 64);
            out.push_back({Ethernet(0x0800, i % 2 ? Ipv4(6, Tcp(s, d, payload)) : Ipv4(17, Udp(s, d, payload))),
                           BV_PACKET_MEDIUM_ETHERNET});
        }
        return out;
    }();
    RunFrames(state, frames);
}

// The real-looking mix, laid end to end as a capture buffer holds it; each
// thread starts at its own place.
void RunStore(benchmark::State& state, const benchmix::FrameStore& store)
{
    Context holder;
    const size_t count = store.Count();
    size_t next = count / 8 * static_cast<size_t>(state.thread_index());
    long frameCount = 0;
    const long allocationsBefore = t_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BVPRE_RecognisePacket(store.Frame(next), store.Length(next),
                                                       BV_PACKET_MEDIUM_ETHERNET, holder.context));
        benchmark::DoNotOptimize(holder.context->itemCount);
        next = next + 1 == count ? 0 : next + 1;
        ++frameCount;
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(
        frameCount ? double(t_allocations - allocationsBefore) / double(frameCount) : 0.0,
        benchmark::Counter::kAvgThreads);
}

void BM_MixInCache(benchmark::State& state)
{
    static const benchmix::FrameStore store = benchmix::MakeFrames(4096);
    RunStore(state, store);
}

void BM_MixStreaming(benchmark::State& state)
{
    static const benchmix::FrameStore store = benchmix::MakeFrames(1000000);
    RunStore(state, store);
}

// The per-protocol statistics look up the record of every layer by number.
void BM_ProtocolInfoByNumber(benchmark::State& state)
{
    static const unsigned short numbers[] = {3, 14, 600, 615, 700, 803, 699, 799};
    size_t next = 0;
    const long allocationsBefore = t_allocations;
    long lookups = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BVPRE_GetProtocolInfo(numbers[next]));
        next = (next + 1) % (sizeof(numbers) / sizeof(numbers[0]));
        ++lookups;
    }
    state.counters["allocs_per_lookup"] = benchmark::Counter(
        lookups ? double(t_allocations - allocationsBefore) / double(lookups) : 0.0, benchmark::Counter::kAvgThreads);
}

#define PRE_BENCH(name) BENCHMARK(name)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()
PRE_BENCH(BM_Frame<TcpToPort80>)->Name("TcpToPort80");
PRE_BENCH(BM_Frame<TcpHighPorts>)->Name("TcpUnboundHighPorts");
PRE_BENCH(BM_Frame<UdpDns>)->Name("UdpDns");
PRE_BENCH(BM_Frame<UdpHighPorts>)->Name("UdpHighPorts");
PRE_BENCH(BM_Frame<Rtp>)->Name("Rtp");
PRE_BENCH(BM_Frame<VlanIpv6Tcp>)->Name("VlanIpv6Tcp");
PRE_BENCH(BM_Frame<ArpRequest>)->Name("Arp");
PRE_BENCH(BM_Frame<WlanQosData>)->Name("Wlan80211QosData");
PRE_BENCH(BM_Frame<TokenRingLlc>)->Name("TokenRingLlc");
PRE_BENCH(BM_Frame<IpxNcp>)->Name("IpxNcp");
PRE_BENCH(BM_RandomPortMix)->Name("RandomPortMix");
PRE_BENCH(BM_MixInCache)->Name("MixInCache");
PRE_BENCH(BM_MixStreaming)->Name("MixStreaming");
PRE_BENCH(BM_ProtocolInfoByNumber)->Name("ProtocolInfoByNumber");

}  // namespace

BENCHMARK_MAIN();
