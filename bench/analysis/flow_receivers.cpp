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
#include "traces.h"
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

using namespace benchtraces;

constexpr size_t kSegment = 1000000;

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
