// The IPv4 pair and TCP flow receivers of the real-time analysis, fed as
// the capture fan-out feeds them (IPv4 table first, then TCP table, on one
// thread, the TCP workers and time-out thread running beside), on two
// traces:
//   mix   - the shared real-looking traffic of bench/mix (sessions between
//           200 clients and 60 servers with their handshakes, data and
//           closes, DNS, QUIC-like UDP, RTP, ARP, IPv6 ...);
//   flood - every packet a SYN between addresses and ports never seen
//           before, so every packet opens a new flow in both tables;
//           1,000,000 packets per second of packet time.
// Packets are built and recognised in batches outside the timed part; the
// timed part is the two receiver calls. Per million packets it prints the
// median ns per packet with min-max over alternating rounds, each trace run
// in a fresh process, and the resident and peak memory at that point.
//   bench_analysis --flows [packets per trace, default 10000000] [rounds, default 3] [mix|flood]
#include "flow_receivers.h"

#include "cipflowmgr.h"
#include "countingstatistics.h"
// The benchmark mix of bench/mix, not the test mix of the same name that
// this target also sees.
#include "../mix/traffic_mix.h"
#include "ctcpflowmgr.h"

#include "RealTimeInterfaces.h"
#include "bvpre.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t kBatch = 4096;
constexpr size_t kSegment = 1000000;
constexpr size_t kCaptured = 128; // bytes of each frame kept, as with a snap length

void put16(unsigned char* p, quint16 v)
{
    p[0] = quint8(v >> 8);
    p[1] = quint8(v);
}

void put32(unsigned char* p, quint32 v)
{
    put16(p, quint16(v >> 16));
    put16(p + 2, quint16(v));
}

// A batch of recognised records with their layer references.
class Batch {
public:
    Batch() : m_context(BVPRE_CreateRecognisingContext())
    {
        m_stride = BV_PACKET::ComputeRecordLength(0, false, false, kCaptured, BV_PACKET::kMaxLayers);
        m_bytes.resize(m_stride * kBatch);
        m_refs.resize(kBatch);
        m_handles.reserve(kBatch);
        for (size_t i = 0; i < kBatch; ++i)
            m_handles.emplace_back(record(i), false);
    }
    ~Batch() { BVPRE_FreeRecognisingContext(m_context); }

    void set(size_t slot, const unsigned char* frame, size_t wire, quint64 time, quint64 number)
    {
        const size_t captured = std::min(wire, kCaptured);
        auto* record = reinterpret_cast<BV_PACKET*>(&m_bytes[slot * m_stride]);
        std::memset(record, 0, m_stride);
        record->recordLength = quint16(m_stride);
        record->capturedLength = quint16(captured);
        record->originalLength = quint16(wire);
        record->medium = BV_PACKET_MEDIUM_ETHERNET;
        record->packetNumber = number;
        record->timestamp = time;
        std::memcpy(record->GetData(), frame, captured);
        if (BVPRE_RecognisePacket(record->GetData(), quint16(captured), BV_PACKET_MEDIUM_ETHERNET, m_context))
            record->StoreLayers(m_context->items, m_context->itemCount);
        m_handles[slot].layerRefs(&m_refs[slot]);
    }

    BV_PACKET* record(size_t slot) { return reinterpret_cast<BV_PACKET*>(&m_bytes[slot * m_stride]); }
    QbvPacket& handle(size_t slot) { return m_handles[slot]; }
    const PacketLayerRefs* refs(size_t slot) const { return &m_refs[slot]; }

private:
    BVPRE_RECOGNISING_CONTEXT* m_context;
    size_t m_stride;
    std::vector<unsigned char> m_bytes;
    std::vector<PacketLayerRefs> m_refs;
    std::vector<QbvPacket> m_handles;
};

// The shared real-looking traffic.
class MixTrace {
public:
    explicit MixTrace(quint32 seed) : m_mix(benchmix::kDefaultSeed + seed) {}

    void fill(Batch& batch, size_t slot, quint64 number)
    {
        uint64_t time = 0;
        m_mix.Next(m_frame, &time);
        batch.set(slot, m_frame.data(), m_frame.size(), time, number);
    }

private:
    benchmix::TrafficMix m_mix;
    std::vector<uint8_t> m_frame;
};

// Every packet a SYN of a pair never seen before.
class FloodTrace {
public:
    explicit FloodTrace(quint32 seed) : m_random(seed) {}

    void fill(Batch& batch, size_t slot, quint64 number)
    {
        m_time += 1;
        // The counter walks a bijection of 32-bit values: no pair repeats.
        const quint32 n = ++m_counter * 2654435761u;
        unsigned char frame[54] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
        unsigned char* ip = frame + 14;
        ip[0] = 0x45;
        put16(ip + 2, 40);
        ip[8] = 64;
        ip[9] = 6;
        put32(ip + 12, 0x0a000000u | (n >> 8));
        put32(ip + 16, 0xc0a80000u | (m_random() & 0xffff));
        unsigned char* tcp = ip + 20;
        put16(tcp, quint16(1024 + (n & 0xff) * 200 + m_random() % 200));
        put16(tcp + 2, 80);
        put32(tcp + 4, m_random());
        tcp[12] = 0x50;
        tcp[13] = 0x02;
        put16(tcp + 14, 0xffff);
        batch.set(slot, frame, sizeof(frame), m_time, number);
    }

private:
    std::mt19937 m_random;
    quint32 m_counter = 0;
    quint64 m_time = 1700000000000000ull;
};

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

struct SegmentResult {
    double nsPerPacket;
    long rssKb;
    long peakKb;
};

template <class Trace>
std::vector<SegmentResult> run(Trace trace, size_t packets, int* ipFlows, int* tcpFlows)
{
    CountingStatistics statistics;
    std::vector<SegmentResult> results;
    {
        CIpFlowMgr ipTable(CIpFlowMgr::kMaxFlows);
        CTcpFlowMgr tcpTable(&statistics);
        Batch batch;
        double segmentNs = 0;
        size_t inSegment = 0;
        for (size_t done = 0; done < packets;) {
            const size_t count = std::min(kBatch, packets - done);
            for (size_t i = 0; i < count; ++i)
                trace.fill(batch, i, done + i + 1);
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < count; ++i) {
                ipTable.onPacket(batch.handle(i), batch.refs(i));
                tcpTable.onPacket(batch.handle(i), batch.refs(i));
            }
            segmentNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            done += count;
            inSegment += count;
            if (inSegment >= kSegment || done == packets) {
                results.push_back({segmentNs / double(inSegment), statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:")});

                segmentNs = 0;
                inSegment = 0;
            }
        }
        *ipFlows = ipTable.flowCount();
        *tcpFlows = tcpTable.flowCount();
    }
    return results;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* name, const std::vector<std::vector<SegmentResult>>& rounds, int ipFlows, int tcpFlows)
{
    std::printf("%s: %d IPv4 pairs and %d TCP flows in the tables at the end\n", name, ipFlows, tcpFlows);
    std::printf("  %-12s %-28s %-10s %-10s\n", "packets", "ns/packet median (min-max)", "RSS MB", "peak MB");
    for (size_t s = 0; s < rounds.front().size(); ++s) {
        std::vector<double> ns;
        std::vector<double> rss;
        std::vector<double> peak;
        for (const auto& round : rounds) {
            ns.push_back(round[s].nsPerPacket);
            rss.push_back(round[s].rssKb / 1024.0);
            peak.push_back(round[s].peakKb / 1024.0);
        }
        std::printf("  %-12zu %7.1f (%.1f-%.1f)%*s %-10.0f %-10.0f\n", (s + 1) * kSegment, median(ns),
                    *std::min_element(ns.begin(), ns.end()), *std::max_element(ns.begin(), ns.end()), 8, "",
                    median(rss), median(peak));
    }
}

// One trace in this process: prints "flows <ip> <tcp>" and then one line
// "<ns per packet> <RSS kB> <peak kB>" per million packets.
int runOne(const std::string& trace, size_t packets, quint32 seed)
{
    int ipFlows = 0;
    int tcpFlows = 0;
    const std::vector<SegmentResult> results = trace == "mix" ? run(MixTrace(seed), packets, &ipFlows, &tcpFlows)
                                                              : run(FloodTrace(seed), packets, &ipFlows, &tcpFlows);
    std::printf("flows %d %d\n", ipFlows, tcpFlows);
    for (const SegmentResult& result : results)
        std::printf("%f %ld %ld\n", result.nsPerPacket, result.rssKb, result.peakKb);
    return 0;
}

// Runs one trace in a process of its own, so that each starts with the
// memory of a fresh program.
std::vector<SegmentResult> runChild(const char* trace, size_t packets, quint32 seed, int* ipFlows, int* tcpFlows)
{
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --flows --one " + trace + " " +
                                std::to_string(packets) + " " + std::to_string(seed);
    std::vector<SegmentResult> results;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return results;
    char line[256];
    while (std::fgets(line, sizeof(line), child)) {
        SegmentResult result{};
        if (std::sscanf(line, "flows %d %d", ipFlows, tcpFlows) == 2)
            continue;
        if (std::sscanf(line, "%lf %ld %ld", &result.nsPerPacket, &result.rssKb, &result.peakKb) == 3)
            results.push_back(result);
    }
    pclose(child);
    return results;
}

} // namespace

int RunFlowReceivers(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--one")
        return runOne(argv[2], size_t(std::atoll(argv[3])), quint32(std::atoi(argv[4])));
    const size_t packets = argc > 1 ? size_t(std::atoll(argv[1])) : 10000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<std::vector<SegmentResult>> mix;
    std::vector<std::vector<SegmentResult>> flood;
    int mixIp = 0, mixTcp = 0, floodIp = 0, floodTcp = 0;
    for (int round = 0; round < rounds; ++round) {
        if (only != "flood")
            mix.push_back(runChild("mix", packets, quint32(round + 1), &mixIp, &mixTcp));
        if (only != "mix")
            flood.push_back(runChild("flood", packets, quint32(round + 1), &floodIp, &floodTcp));
    }
    if (!mix.empty() && !mix.front().empty())
        report("mix", mix, mixIp, mixTcp);
    if (!flood.empty() && !flood.front().empty())
        report("flood", flood, floodIp, floodTcp);
    return 0;
}
