// The IPv4 pair and TCP flow receivers of the real-time analysis, fed as
// the capture fan-out feeds them (IPv4 table first, then TCP table, on one
// thread, the TCP workers and time-out thread running beside), on two
// traces built in memory:
//   mix   - connections between 3,000 local clients and 300 servers, with
//           handshakes, requests, multi-segment answers, acknowledgements,
//           1 % retransmissions and closes, plus DNS over UDP and ICMP
//           echo; 200,000 packets per second of packet time;
//   flood - every packet a SYN between addresses and ports never seen
//           before, so every packet opens a new flow in both tables;
//           1,000,000 packets per second of packet time.
// Packets are built and recognised in batches outside the timed part; the
// timed part is the two receiver calls. Per million packets it prints the
// median ns per packet with min-max over alternating rounds, each trace
// run in a fresh process, and the resident and peak memory at that point.
//   bench_analysis_flows [packets per trace, default 10000000] [rounds, default 3] [mix|flood]
#include "cipflowmgr.h"
#include "countingstatistics.h"
#include "ctcpflowmgr.h"

#include "RealTimeInterfaces.h"
#include "bvpre.h"

#include <QCoreApplication>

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

// Packets are built and recognised this many at a time before each timed loop, so one slot array
// of 4096 records is reused for the whole run.
constexpr size_t kBatch = 4096;
// One result line per this many packets; because segments close only on whole batches, the first
// segment holds 245 batches, that is 1,003,520 packets, and the average divides by that actual
// count.
constexpr size_t kSegment = 1000000;
// A full data segment of 1460 bytes is 14 + 20 + 20 + 1460 = 1514 bytes on the wire, of which 128
// are captured while originalLength keeps 1514.
constexpr size_t kCaptured = 128; // bytes of each frame kept, as with a snap length

// One packet of a trace, before it becomes a frame.
struct Packet {
    // Addresses and ports are held in host order; put16 and put32 write them big-endian into the
    // frame.
    quint32 source; // host order
    quint32 destination;
    quint16 sourcePort;
    quint16 destinationPort;
    // Batch::set builds a TCP header for 6, a UDP header for 17 and an ICMP echo request for
    // anything else.
    quint8 protocol; // 6, 17 or 1
    quint8 tcpFlags;
    quint32 sequence;
    quint32 acknowledgement;
    // Bytes after the transport header; they count in the IP total length, but only what fits in
    // the 128 captured bytes is ever written, and it is left zero.
    int payload;
    quint64 time; // microseconds
};

// Writes v most significant byte first, as network order needs.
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
    // The stride is one record with room for 128 captured bytes and the most layers, so every slot
    // has the same size; reserve keeps the vector from reallocating while each handle is bound to
    // its slot's record.
    Batch() : m_context(BVPRE_CreateRecognisingContext())
    {
        m_stride = BV_PACKET::ComputeRecordLength(0, false, false, kCaptured, BV_PACKET::kMaxLayers);
        m_bytes.resize(m_stride * kBatch);
        m_refs.resize(kBatch);
        m_handles.reserve(kBatch);
        for (size_t i = 0; i < kBatch; ++i)
            m_handles.emplace_back(record(i), false);
    }
    // The recognising context is created once per batch and reused by every set call.
    ~Batch() { BVPRE_FreeRecognisingContext(m_context); }

    // Turns one Packet into an Ethernet frame, copies it into the slot's record, runs recognition
    // on it and stores the found layers before the slot's layer references are taken.
    void set(size_t slot, const Packet& p, quint64 number)
    {
        // Zeroed so that header fields not set below, such as checksums, identification and
        // padding, are all zero.
        unsigned char frame[kCaptured] = {};
        static const unsigned char ethernet[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
        std::memcpy(frame, ethernet, sizeof(ethernet));
        unsigned char* ip = frame + 14;
        // TCP headers here are 20 bytes without options; UDP and ICMP headers are 8.
        const int transport = p.protocol == 6 ? 20 : 8;
        // For a DNS answer this is 20 + 8 + 120 = 148, so wire is 162 and only 128 bytes are
        // captured.
        const int total = 20 + transport + p.payload;
        // IPv4 with a header of 5 words, no options.
        ip[0] = 0x45;
        put16(ip + 2, quint16(total));
        ip[8] = 64;
        ip[9] = p.protocol;
        put32(ip + 12, p.source);
        put32(ip + 16, p.destination);
        unsigned char* l4 = ip + 20;
        if (p.protocol == 6) {
            put16(l4, p.sourcePort);
            put16(l4 + 2, p.destinationPort);
            put32(l4 + 4, p.sequence);
            put32(l4 + 8, p.acknowledgement);
            // Data offset of 5 words, matching the 20-byte header.
            l4[12] = 0x50;
            l4[13] = p.tcpFlags;
            put16(l4 + 14, 0xffff);
        } else if (p.protocol == 17) {
            put16(l4, p.sourcePort);
            put16(l4 + 2, p.destinationPort);
            put16(l4 + 4, quint16(8 + p.payload));
        } else {
            // ICMP type 8 is an echo request; its identifier at offset 4 carries sourcePort.
            l4[0] = 8;
            put16(l4 + 4, p.sourcePort);
        }
        // A bare SYN is 14 + 20 + 20 = 54 bytes, captured whole.
        const size_t wire = size_t(14 + total);
        const size_t captured = std::min(wire, kCaptured);
        auto* record = reinterpret_cast<BV_PACKET*>(&m_bytes[slot * m_stride]);
        // The slot is cleared first so that no layers or bytes of the packet that used it before
        // remain.
        std::memset(record, 0, m_stride);
        record->recordLength = quint16(m_stride);
        record->capturedLength = quint16(captured);
        record->originalLength = quint16(wire);
        record->medium = BV_PACKET_MEDIUM_ETHERNET;
        record->packetNumber = number;
        record->timestamp = p.time;
        std::memcpy(record->GetData(), frame, captured);
        // If recognition fails, no layers are stored and the record keeps the cleared layer area.
        if (BVPRE_RecognisePacket(record->GetData(), quint16(captured), BV_PACKET_MEDIUM_ETHERNET, m_context))
            record->StoreLayers(m_context->items, m_context->itemCount);
        m_handles[slot].layerRefs(&m_refs[slot]);
    }

    // slot must be below kBatch; no check is made.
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

// Connections that open, talk and close, with DNS and ICMP beside them.
class MixTrace {
public:
    // All 4000 connection slots start at stage 0, so the first visit to each sends its SYN.
    explicit MixTrace(quint32 seed) : m_random(seed)
    {
        m_connections.resize(4000);
        for (Connection& connection : m_connections)
            open(connection);
    }

    // Packet time advances 5 µs per packet, 200,000 per second; rolls 0 to 89 give DNS (9 %), 90
    // to 99 ICMP (1 %), the rest a step of a randomly chosen connection.
    Packet next()
    {
        m_time += 5;
        const quint32 roll = m_random() % 1000;
        if (roll < 90)
            return dns(roll & 1);
        if (roll < 100)
            return icmp();
        Connection& connection = m_connections[m_random() % m_connections.size()];
        return step(connection);
    }

private:
    // stage drives step's state machine, answerSegments counts server segments still to send for
    // the current request, exchanges the requests left, and last is the segment a retransmission
    // repeats.
    struct Connection {
        quint32 client;
        quint32 server;
        quint16 clientPort;
        quint16 serverPort;
        quint32 clientSequence;
        quint32 serverSequence;
        int stage;
        int answerSegments;
        int exchanges;
        Packet last;
    };

    // One of 3000 client addresses under a fixed prefix, never offset 0.
    quint32 client() { return 0x0a000000u | (1 + m_random() % 3000); }
    quint32 server()
    {
        // Few servers take most connections.
        const quint32 rank = quint32(std::pow(double(m_random() % 10000) / 10000.0, 3.0) * 300);
        // Ranks 0 to 255 vary the last byte; ranks 256 to 299 move up one in the second byte and
        // reuse last bytes 0 to 43.
        return 0xcb007100u + (rank & 0xff) + (rank >> 8) * 0x10000;
    }

    // Client ports fall in 32768 to 60767, port 443 is picked 3 times in 7, and each connection
    // makes 1 to 4 requests.
    void open(Connection& c)
    {
        c.client = client();
        c.server = server();
        c.clientPort = quint16(32768 + m_random() % 28000);
        static const quint16 ports[] = {80, 443, 443, 443, 22, 25, 8080};
        c.serverPort = ports[m_random() % 7];
        c.clientSequence = m_random();
        c.serverSequence = m_random();
        c.stage = 0;
        c.exchanges = 1 + int(m_random() % 4);
        c.answerSegments = 0;
    }

    // Builds one TCP segment in the given direction, sets the acknowledgement to the peer's next
    // sequence only when ACK (0x10) is set, and remembers the segment for retransmission.
    Packet segment(Connection& c, bool fromClient, quint8 flags, int payload)
    {
        Packet p{};
        p.protocol = 6;
        p.source = fromClient ? c.client : c.server;
        p.destination = fromClient ? c.server : c.client;
        p.sourcePort = fromClient ? c.clientPort : c.serverPort;
        p.destinationPort = fromClient ? c.serverPort : c.clientPort;
        p.tcpFlags = flags;
        quint32& own = fromClient ? c.clientSequence : c.serverSequence;
        p.sequence = own;
        p.acknowledgement = (flags & 0x10) ? (fromClient ? c.serverSequence : c.clientSequence) : 0;
        p.payload = payload;
        p.time = m_time;
        // SYN and FIN (0x02, 0x01) each take one sequence number, so a SYN advances by 1 and a
        // 500-byte request by 500.
        own += quint32(payload) + ((flags & 0x03) ? 1 : 0);
        c.last = p;
        return p;
    }

    Packet step(Connection& c)
    {
        // After the first request, 1 visit in 100 resends the last segment with a new time and
        // changes no state.
        if (c.stage >= 4 && m_random() % 100 == 0) {
            Packet again = c.last;
            again.time = m_time;
            return again;
        }
        // Stages 0 to 3 are SYN, SYN-ACK, ACK and the request (PSH-ACK, 200 to 799 bytes), which
        // also picks 1 to 20 answer segments.
        switch (c.stage++) {
        case 0:
            return segment(c, true, 0x02, 0);
        case 1:
            return segment(c, false, 0x12, 0);
        case 2:
            return segment(c, true, 0x10, 0);
        case 3:
            c.answerSegments = 1 + int(m_random() % 20);
            return segment(c, true, 0x18, 200 + int(m_random() % 600));
        default:
            break;
        }
        // Undoing the increment holds the stage while answers flow; with 3 answers the order is
        // server segment, client ACK, server segment, server PSH-ACK, since the client
        // acknowledges only on an even count after a server segment.
        if (c.answerSegments > 0) {
            --c.stage;
            const bool ack = c.answerSegments % 2 == 0 && c.last.source == c.server;
            if (ack)
                return segment(c, true, 0x10, 0);
            --c.answerSegments;
            return segment(c, false, c.answerSegments == 0 ? 0x18 : 0x10, 1460);
        }
        // Further requests go back to stage 3 and send at once through the recursive call.
        if (--c.exchanges > 0) {
            c.stage = 3;
            return step(c);
        }
        // Stage 5 sends the client's FIN-ACK, stage 6 the server's, and any later stage reopens
        // the slot with fresh addresses and sends a new SYN.
        switch (c.stage) {
        case 5:
            return segment(c, true, 0x11, 0);
        case 6:
            return segment(c, false, 0x11, 0);
        default:
            open(c);
            return segment(c, true, 0x02, 0);
        }
    }

    // Each query or answer draws its own host and port, so answers do not match earlier queries.
    Packet dns(bool answer)
    {
        Packet p{};
        p.protocol = 17;
        const quint32 host = client();
        const quint32 resolver = 0xc6336401u + (m_random() & 1);
        const quint16 port = quint16(32768 + m_random() % 28000);
        p.source = answer ? resolver : host;
        p.destination = answer ? host : resolver;
        p.sourcePort = answer ? 53 : port;
        p.destinationPort = answer ? port : 53;
        p.payload = answer ? 120 : 40;
        p.time = m_time;
        return p;
    }

    Packet icmp()
    {
        Packet p{};
        p.protocol = 1;
        p.source = client();
        p.destination = server();
        p.sourcePort = quint16(m_random());
        p.payload = 56;
        p.time = m_time;
        return p;
    }

    std::mt19937 m_random;
    std::vector<Connection> m_connections;
    quint64 m_time = 1700000000000000ull;
};

// Every packet a SYN of a pair never seen before.
class FloodTrace {
public:
    explicit FloodTrace(quint32 seed) : m_random(seed) {}

    // Packet time advances 1 µs per packet, 1,000,000 per second.
    Packet next()
    {
        m_time += 1;
        Packet p{};
        p.protocol = 6;
        // The counter walks a bijection of 32-bit values: no pair repeats.
        const quint32 n = ++m_counter * 2654435761u;
        // The top 24 bits of n pick the source and the low 8 bits pick a band of 200 ports, so
        // each n gives its own source and port pair; ports span 1024 to 52223.
        p.source = 0x0a000000u | (n >> 8);
        p.destination = 0xc0a80000u | (m_random() & 0xffff);
        p.sourcePort = quint16(1024 + (n & 0xff) * 200 + m_random() % 200);
        p.destinationPort = 80;
        p.tcpFlags = 0x02;
        p.sequence = m_random();
        p.time = m_time;
        return p;
    }

private:
    std::mt19937 m_random;
    quint32 m_counter = 0;
    quint64 m_time = 1700000000000000ull;
};

// A line such as "VmRSS:   1234 kB" yields 1234, as atol skips the blanks and stops at " kB"; -1
// means the field was not found.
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

// statistics is declared outside the inner scope so it outlives tcpTable, which holds its address;
// the tables are destroyed at the scope's end, after their flow counts are read.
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
            // The last batch may be short: 10,000,000 packets are 2441 full batches and one of
            // 1664.
            const size_t count = std::min(kBatch, packets - done);
            for (size_t i = 0; i < count; ++i)
                batch.set(i, trace.next(), done + i + 1);
            // Only the receiver calls are timed, IPv4 table before TCP table for each packet, as
            // the capture fan-out orders them.
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < count; ++i) {
                ipTable.onPacket(batch.handle(i), batch.refs(i));
                tcpTable.onPacket(batch.handle(i), batch.refs(i));
            }
            segmentNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            done += count;
            inSegment += count;
            if (inSegment >= kSegment || done == packets) {
                // Memory is read after the clock stops, so the status file read is not timed.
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

// Takes a copy so sorting leaves the caller's values in round order.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rows are indexed by the first round's segment count and labelled by the nominal million count;
// RSS and peak are converted from kB to MB and given as medians over rounds.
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
        // The 8-wide empty field pads the ns column before the memory columns.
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
    // The running binary is reached through /proc/<pid>/exe and started in child mode with the
    // trace, packet count and seed.
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --one " + trace + " " +
                                std::to_string(packets) + " " + std::to_string(seed);
    std::vector<SegmentResult> results;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return results;
    char line[256];
    while (std::fgets(line, sizeof(line), child)) {
        SegmentResult result{};
        // The flows line writes straight into the caller's counters, so the last round's counts
        // are the ones reported.
        if (std::sscanf(line, "flows %d %d", ipFlows, tcpFlows) == 2)
            continue;
        if (std::sscanf(line, "%lf %ld %ld", &result.nsPerPacket, &result.rssKb, &result.peakKb) == 3)
            results.push_back(result);
    }
    pclose(child);
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before any table, in the child run as in the parent.
    QCoreApplication app(argc, argv);
    // Exactly four arguments after the program name, starting with --one, select child mode.
    if (argc == 5 && std::string(argv[1]) == "--one")
        return runOne(argv[2], size_t(std::atoll(argv[3])), quint32(std::atoi(argv[4])));
    // A packet count that does not parse becomes 0, which yields no segments, and then no table is
    // reported.
    const size_t packets = argc > 1 ? size_t(std::atoll(argv[1])) : 10000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<std::vector<SegmentResult>> mix;
    std::vector<std::vector<SegmentResult>> flood;
    int mixIp = 0, mixTcp = 0, floodIp = 0, floodTcp = 0;
    // Mix and flood runs alternate within each round, and both use seed round + 1.
    for (int round = 0; round < rounds; ++round) {
        if (only != "flood")
            mix.push_back(runChild("mix", packets, quint32(round + 1), &mixIp, &mixTcp));
        if (only != "mix")
            flood.push_back(runChild("flood", packets, quint32(round + 1), &floodIp, &floodTcp));
    }
    // A trace is reported only if its first round produced segments.
    if (!mix.empty() && !mix.front().empty())
        report("mix", mix, mixIp, mixTcp);
    if (!flood.empty() && !flood.front().empty())
        report("flood", flood, floodIp, floodTcp);
    return 0;
}
