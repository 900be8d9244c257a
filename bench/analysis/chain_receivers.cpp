// The security receivers and the whole analysis chain of bench_analysis.
//
// --security [packets, default 2000000] [rounds, default 5]: every receiver
// of the chain (statistics, DoS, worm, DNS, IPv4 flows with the port-scan
// client, TCP flows, the diagnosis receiver) and the IPv4 flow table
// without its client, each timed over batches of packets after the
// receivers before it in the chain have seen the batch, over two traces: the shared real-looking mix, and a DNS-heavy one (half the
// packets DNS between 2,000 clients and 20 servers: queries, answers
// mostly within 50 ms and one in fifty after 300 ms or more, name errors,
// server failures, queries never answered). Prints
// the median ns per packet with min-max over the rounds.
//
// --chain [mix packets, default 1000000] [flood packets, default 10000000]
// [rounds, default 3]: every receiver of the real-time analysis and
// fault-watch plug-ins in their registration order (statistics, DoS, worm,
// DNS, IPv4 flows with the port-scan client, TCP flows, the diagnosis
// receiver), each packet handed over as the core's fan-out does it (layer
// references, then the receivers in turn) on one thread, the TCP flow
// workers beside, the per-second roll and the event deliveries of the GUI
// thread between batches (not timed). Traces: the real-looking mix, and a
// flood in which each packet opens a new flow from a new address. Each
// trace runs in a fresh process per round, the traces alternating; prints
// packets per second (median, min-max) and the resident and peak memory
// after each million packets.
#include "chain_receivers.h"
#include "traces.h"

#include "cdiagnosisanalysis.h"
#include "carpanalysis.h"
#include "cdnsanalysis.h"
#include "cdosattackanalysis.h"
#include "cicmpv4analysis.h"
#include "cipaddrtablestat.h"
#include "cipflowmgr.h"
#include "cmacaddrtablestat.h"
#include "cstatisticsgroups.h"
#include "ctcpflowmgr.h"
#include "ctcpportscananalysis.h"
#include "cwormanalysis.h"
#include "qbvnetsegmentmanager.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <numeric>

#include <unistd.h>

namespace {

using namespace benchtraces;
using Clock = std::chrono::steady_clock;

constexpr size_t kSegment = 1000000;

// Half DNS, half the shared mix.
class DnsTrace {
public:
    explicit DnsTrace(quint32 seed) : m_mix(benchmix::kDefaultSeed + seed), m_random(seed) {}

    void fill(Batch& batch, size_t slot, quint64 number)
    {
        uint64_t mixTime = 0;
        m_time += 5 + m_random() % 10;
        if (m_random() % 2) {
            m_mix.Next(m_frame, &mixTime);
            batch.set(slot, m_frame.data(), m_frame.size(), m_time, number);
            return;
        }
        // An answer that is due, else a new query.
        if (!m_waiting.empty() && m_waiting.front().due <= m_time) {
            const Query query = m_waiting.front();
            m_waiting.pop_front();
            const quint8 roll = quint8(m_random() % 100);
            const quint8 code = roll < 90 ? 0 : roll < 95 ? 3 : 2;
            message(query, true, code, batch, slot, number);
            return;
        }
        Query query;
        query.client = 0x0a000000u | (1 + m_random() % 2000);
        query.server = 0x0a640000u | (1 + m_random() % 20);
        query.port = quint16(1024 + m_random() % 60000);
        query.id = quint16(m_random());
        query.name = m_random() % kNames;
        // Most answers within 50 ms, one in fifty after 300 ms or more.
        query.due = m_time + 1000 * (m_random() % 50 ? 1 + m_random() % 50 : 300 + m_random() % 600);
        message(query, false, 0, batch, slot, number);
        // One query in twenty is never answered.
        if (m_random() % 20) {
            auto at = m_waiting.begin();
            while (at != m_waiting.end() && at->due <= query.due)
                ++at;
            if (m_waiting.size() < 4096)
                m_waiting.insert(at, query);
        }
    }

private:
    static constexpr quint32 kNames = 64;

    struct Query {
        quint32 client;
        quint32 server;
        quint16 port;
        quint16 id;
        quint32 name;
        quint64 due;
    };

    void message(const Query& query, bool response, quint8 code, Batch& batch, size_t slot, quint64 number)
    {
        unsigned char frame[256] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
        unsigned char* ip = frame + 14;
        unsigned char* udp = ip + 20;
        unsigned char* dns = udp + 8;
        put16(dns, query.id);
        dns[2] = response ? 0x81 : 0x01;
        dns[3] = code;
        put16(dns + 4, 1);
        put16(dns + 6, response && code == 0 ? 1 : 0);
        size_t at = 12;
        char label[16];
        std::snprintf(label, sizeof label, "host%u", query.name);
        const char* const parts[] = {label, "branch", "example", "com"};
        for (const char* part : parts) {
            const size_t size = std::strlen(part);
            dns[at++] = quint8(size);
            std::memcpy(dns + at, part, size);
            at += size;
        }
        dns[at++] = 0;
        put16(dns + at, 1);
        put16(dns + at + 2, 1);
        at += 4;
        if (response && code == 0) {
            const unsigned char answer[16] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0x0e, 0x10, 0, 4, 10, 0, 0, 9};
            std::memcpy(dns + at, answer, sizeof answer);
            at += sizeof answer;
        }
        put16(udp, response ? 53 : query.port);
        put16(udp + 2, response ? query.port : 53);
        put16(udp + 4, quint16(8 + at));
        ip[0] = 0x45;
        put16(ip + 2, quint16(28 + at));
        ip[8] = 64;
        ip[9] = 17;
        put32(ip + 12, response ? query.server : query.client);
        put32(ip + 16, response ? query.client : query.server);
        batch.set(slot, frame, 14 + 28 + at, m_time, number);
    }

    benchmix::TrafficMix m_mix;
    std::mt19937 m_random;
    std::vector<uint8_t> m_frame;
    std::deque<Query> m_waiting;
    quint64 m_time = 1700000000000000ull;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString range(const std::vector<double>& values, const char* format)
{
    char text[128];
    std::snprintf(text, sizeof text, format, median(values), *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return QString::fromLatin1(text);
}

// The GUI thread's share between batches: the roll of the per-second
// counters once a second of packet time, and the event deliveries.
struct GuiThread {
    CStatisticsGroups* statistics;
    quint64 second = 0;

    void between(quint64 packetTime)
    {
        const quint64 now = packetTime / 1000000;
        if (now != second) {
            second = now;
            statistics->reset(false);
        }
        QCoreApplication::processEvents();
    }
};

// ---- --security ----------------------------------------------------------

const char* const kStages[] = {"statistics + address table",
                               "DoS analysis",
                               "worm analysis",
                               "DNS analysis",
                               "IPv4 flows + port-scan client",
                               "TCP flows",
                               "diagnosis (ICMP/TTL, ARP)",
                               "IPv4 flows without client"};
constexpr int kStageCount = 8;

template <class Trace>
std::vector<double> securityRound(Trace trace, size_t packets)
{
    CStatisticsGroups statistics;
    CIPAddrTableStat* table = statistics.ipAddrTableStat();
    QbvNetSegmentManager segments;
    CIpFlowMgr flows;
    CIpFlowMgr bareFlows;
    CDosAttackAnalysis dos(table, nullptr, &segments);
    CWormAnalysis worm(table, nullptr, &flows);
    CDNSAnalysis dns(nullptr);
    CTCPPortScanAnalysis portScan(table, nullptr, &segments);
    flows.addClient(&portScan);
    CTcpFlowMgr tcpFlows(&statistics);
    CICMPv4Analysis icmp(&segments);
    CMacAddrTableStat macTable;
    CARPAnalysis arp(&macTable);
    CDiagnosisAnalysis diagnosis(&icmp, &arp);
    QbvPacketSinkPluginInterface* stages[kStageCount] = {&statistics, &dos,      &worm,      &dns,
                                                         &flows,      &tcpFlows, &diagnosis, &bareFlows};
    GuiThread gui{&statistics};
    Batch batch;
    std::vector<double> ns(kStageCount, 0);
    for (size_t done = 0; done < packets; done += kBatch) {
        for (size_t i = 0; i < kBatch; ++i)
            trace.fill(batch, i, done + i + 1);
        for (int stage = 0; stage < kStageCount; ++stage) {
            const auto start = Clock::now();
            for (size_t i = 0; i < kBatch; ++i)
                stages[stage]->onPacket(batch.handle(i), batch.refs(i));
            ns[size_t(stage)] += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        gui.between(batch.record(kBatch - 1)->timestamp);
    }
    for (double& total : ns)
        total /= double(packets);
    return ns;
}

int runSecurity(size_t packets, int rounds)
{
    std::map<std::string, std::vector<std::vector<double>>> results;
    for (int round = 0; round < rounds; ++round) {
        results["realistic mix"].push_back(securityRound(MixTrace(quint32(round + 1)), packets));
        results["DNS-heavy mix"].push_back(securityRound(DnsTrace(quint32(round + 1)), packets));
    }
    std::printf("ns per packet, median (min-max) of %d rounds of %zu packets\n", rounds, packets);
    for (const auto& [trace, perRound] : results) {
        std::printf("%s\n", trace.c_str());
        for (int stage = 0; stage < kStageCount; ++stage) {
            std::vector<double> values;
            for (const std::vector<double>& round : perRound)
                values.push_back(round[size_t(stage)]);
            std::printf("  %-32s %s\n", kStages[stage], qPrintable(range(values, "%6.1f (%.1f-%.1f)")));
        }
        std::vector<double> chain;
        for (const std::vector<double>& round : perRound)
            chain.push_back(std::accumulate(round.begin(), round.end() - 1, 0.0));
        std::printf("  %-32s %s\n", "sum of the chain", qPrintable(range(chain, "%6.1f (%.1f-%.1f)")));
    }
    return 0;
}

// ---- --chain -------------------------------------------------------------

struct Segment {
    double packetsPerSecond;
    long rssKb;
    long peakKb;
};

template <class Trace>
std::vector<Segment> chainRun(Trace trace, size_t packets)
{
    CStatisticsGroups statistics;
    CIPAddrTableStat* table = statistics.ipAddrTableStat();
    QbvNetSegmentManager segments;
    CDosAttackAnalysis dos(table, nullptr, &segments);
    CIpFlowMgr flows;
    CWormAnalysis worm(table, nullptr, &flows);
    CDNSAnalysis dns(nullptr);
    CTCPPortScanAnalysis portScan(table, nullptr, &segments);
    flows.addClient(&portScan);
    CTcpFlowMgr tcpFlows(&statistics);
    CICMPv4Analysis icmp(&segments);
    CMacAddrTableStat macTable;
    CARPAnalysis arp(&macTable);
    CDiagnosisAnalysis diagnosis(&icmp, &arp);
    // The registration order of the two plug-ins.
    QbvPacketSinkPluginInterface* const receivers[] = {&statistics, &dos, &worm, &dns, &flows, &tcpFlows, &diagnosis};
    GuiThread gui{&statistics};
    Batch batch;
    std::vector<Segment> segmentsOut;
    double seconds = 0;
    size_t inSegment = 0;
    for (size_t done = 0; done < packets;) {
        const size_t count = std::min(kBatch, packets - done);
        for (size_t i = 0; i < count; ++i)
            trace.fill(batch, i, done + i + 1);
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) {
            QbvPacket& handle = batch.handle(i);
            PacketLayerRefs refs;
            handle.layerRefs(&refs);
            for (QbvPacketSinkPluginInterface* receiver : receivers)
                receiver->onPacket(handle, &refs);
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        gui.between(batch.record(count - 1)->timestamp);
        done += count;
        inSegment += count;
        if (inSegment >= kSegment || done == packets) {
            segmentsOut.push_back({double(inSegment) / seconds, statusKilobytes("VmRSS:"), statusKilobytes("VmHWM:")});
            seconds = 0;
            inSegment = 0;
        }
    }
    return segmentsOut;
}

int chainOne(const std::string& trace, size_t packets, quint32 seed)
{
    const std::vector<Segment> result =
        trace == "mix" ? chainRun(MixTrace(seed), packets) : chainRun(FloodTrace(seed), packets);
    for (const Segment& segment : result)
        std::printf("%f %ld %ld\n", segment.packetsPerSecond, segment.rssKb, segment.peakKb);
    return 0;
}

std::vector<Segment> chainChild(const char* trace, size_t packets, quint32 seed)
{
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --chain --one " + trace + " " +
                                std::to_string(packets) + " " + std::to_string(seed);
    std::vector<Segment> out;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return out;
    char line[256];
    Segment segment{};
    while (std::fgets(line, sizeof line, child)) {
        if (std::sscanf(line, "%lf %ld %ld", &segment.packetsPerSecond, &segment.rssKb, &segment.peakKb) == 3)
            out.push_back(segment);
    }
    pclose(child);
    return out;
}

void chainReport(const char* name, const std::vector<std::vector<Segment>>& rounds)
{
    if (rounds.empty() || rounds.front().empty())
        return;
    std::vector<double> whole;
    for (const auto& round : rounds) {
        double time = 0;
        double packets = 0;
        for (const Segment& segment : round) {
            time += double(kSegment) / segment.packetsPerSecond;
            packets += double(kSegment);
        }
        whole.push_back(packets / time / 1e6);
    }
    std::printf("%s: %s M packets/s over the whole trace, median (min-max) of %zu rounds\n", name,
                qPrintable(range(whole, "%.2f (%.2f-%.2f)")), rounds.size());
    std::printf("  %-10s %-28s %-8s %-8s\n", "packets", "M packets/s median (min-max)", "RSS MB", "peak MB");
    for (size_t s = 0; s < rounds.front().size(); ++s) {
        std::vector<double> rate, rss, peak;
        for (const auto& round : rounds) {
            if (s >= round.size())
                continue;
            rate.push_back(round[s].packetsPerSecond / 1e6);
            rss.push_back(round[s].rssKb / 1024.0);
            peak.push_back(round[s].peakKb / 1024.0);
        }
        std::printf("  %-10zu %-28s %-8.0f %-8.0f\n", (s + 1) * kSegment, qPrintable(range(rate, "%.2f (%.2f-%.2f)")),
                    median(rss), median(peak));
    }
}

int runChain(size_t mixPackets, size_t floodPackets, int rounds)
{
    std::vector<std::vector<Segment>> mix;
    std::vector<std::vector<Segment>> flood;
    for (int round = 0; round < rounds; ++round) {
        mix.push_back(chainChild("mix", mixPackets, quint32(round + 1)));
        flood.push_back(chainChild("flood", floodPackets, quint32(round + 1)));
    }
    chainReport("realistic mix", mix);
    chainReport("new flow from a new address per packet", flood);
    return 0;
}

} // namespace

int RunSecurityReceivers(int argc, char** argv)
{
    const size_t packets = argc > 1 ? size_t(std::atoll(argv[1])) : 2000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    return runSecurity(packets, rounds);
}

int RunChain(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--one")
        return chainOne(argv[2], size_t(std::atoll(argv[3])), quint32(std::atoi(argv[4])));
    const size_t mixPackets = argc > 1 ? size_t(std::atoll(argv[1])) : 1000000;
    const size_t floodPackets = argc > 2 ? size_t(std::atoll(argv[2])) : 10000000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    return runChain(mixPackets, floodPackets, rounds);
}
