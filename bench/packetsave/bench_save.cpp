// Speed of packet saving on a mix of traffic like a busy link's (TCP and
// UDP flows, ACK-sized to full-sized frames, every frame its own bytes):
//  1. the receiver (ns per packet): the copy into the pending batch and the
//     hand-over of full batches, on the calling thread as on the capture
//     dispatch thread, for 64, 576 and 1514-byte frames, with a save thread
//     that only recycles the batches;
//  2. the save thread (packets/s): receiver and save thread writing the
//     ring of raw files to the folder, rotation-heavy (1 MiB files, 3 kept)
//     and with the default sizes (50 MiB files, 2 kept); the clock runs
//     from the first packet handed over until the last file is closed, the
//     receiver waits while more than 64 MiB are queued, and nothing may be
//     dropped;
//     the packet file engine alone writing the same packets into one file on
//     the calling thread is the yardstick of what the folder takes;
//  3. whole process against whole process: this program reading the mix
//     from a pcap file, recognising each frame and saving the ring, against
//     dumpcap reading the same file on its standard input into a pcap ring
//     of the same file size and count; alternating runs, median (min-max).
// Not run by CI.
//   bench_save [folder] [packets]       (folder /dev/shm, 2000000 packets)
//   bench_save --ring <pcap> <folder> <file MiB> <files>   one run of 3.
//   bench_save --save <folder> <file MiB> <files> <packets> [--digest]
//        one run of 2 (for a profiler); --digest prints a digest of each
//        file kept, to compare the bytes saved by two builds.
//   bench_save --engine <folder> <packets>    the engine alone, one run.
#include "csavepacketthread.h"

#include "bvpfe.h"
#include "bvpre.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Frame sizes of the mix and their weights.
struct SizeWeight {
    unsigned size;
    unsigned weight;
};
constexpr SizeWeight kMix[] = {{60, 22}, {66, 12}, {74, 4},    {90, 5},    {150, 5},  {342, 5},   {576, 7},
                               {590, 4}, {800, 3}, {1078, 3}, {1300, 5}, {1460, 5}, {1514, 20}};

// Ethernet, IPv4 and TCP (four in five) or UDP of one of 4096 flows, with
// a payload of its own.
std::vector<unsigned char> MakeFrame(unsigned size, unsigned flow, unsigned sequence, std::mt19937& random)
{
    std::vector<unsigned char> frame(size);
    const bool tcp = flow % 5 != 0 && size >= 54;
    const auto high = static_cast<unsigned char>(flow >> 8);
    const auto low = static_cast<unsigned char>(flow);
    const unsigned char header[] = {0x02, 0, 0, 1, high, low, 0x02, 0, 0, 2, static_cast<unsigned char>(flow >> 4),
                                    1, 0x08, 0x00, 0x45, 0};
    std::memcpy(frame.data(), header, sizeof(header));
    frame[16] = static_cast<unsigned char>((size - 14) >> 8);
    frame[17] = static_cast<unsigned char>(size - 14);
    frame[18] = static_cast<unsigned char>(sequence >> 8);
    frame[19] = static_cast<unsigned char>(sequence);
    frame[22] = 64;
    frame[23] = tcp ? 6 : 17;
    const unsigned char addresses[] = {10, 1, static_cast<unsigned char>(flow >> 8), static_cast<unsigned char>(flow),
                                       192, 0, 2, static_cast<unsigned char>(flow % 200 + 1)};
    std::memcpy(frame.data() + 26, addresses, sizeof(addresses));
    frame[34] = static_cast<unsigned char>((1024 + flow) >> 8);
    frame[35] = static_cast<unsigned char>(1024 + flow);
    frame[36] = 0;
    frame[37] = tcp ? 80 : 53;
    size_t payload = 42;
    if (tcp) {
        std::memcpy(frame.data() + 38, &sequence, sizeof(sequence));
        frame[46] = 0x50;
        frame[47] = 0x10;
        payload = 54;
    }
    for (size_t i = payload; i < size; ++i)
        frame[i] = static_cast<unsigned char>(random());
    return frame;
}

// Distinct frames of the mix (or of one size), recognised into packet
// records back to back as a capture buffer holds them.
class Records {
public:
    Records(unsigned count, unsigned fixedSize)
    {
        std::mt19937 random(12345 + fixedSize);
        unsigned total = 0;
        for (const SizeWeight& entry : kMix)
            total += entry.weight;
        BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
        std::vector<unsigned char> buffer(32 + 65536 + 64);
        for (unsigned i = 0; i < count; ++i) {
            unsigned size = fixedSize;
            if (!size) {
                unsigned pick = random() % total;
                for (const SizeWeight& entry : kMix) {
                    if (pick < entry.weight) {
                        size = entry.size;
                        break;
                    }
                    pick -= entry.weight;
                }
            }
            const std::vector<unsigned char> frame = MakeFrame(size, random() % 4096, i, random);
            m_frames.push_back(frame);
            std::memcpy(buffer.data() + 32, frame.data(), frame.size());
            BV_PACKET* packet = BVPRE_RecognisePacketEx(buffer.data(), 32, static_cast<unsigned short>(frame.size()),
                                                        BV_PACKET_MEDIUM_ETHERNET, context);
            m_offsets.push_back(m_arena.size());
            m_arena.insert(m_arena.end(), buffer.data(), buffer.data() + packet->recordLength);
            m_arena.resize((m_arena.size() + 7) & ~size_t(7));
        }
        BVPRE_FreeRecognisingContext(context);
    }

    size_t count() const { return m_offsets.size(); }
    // The record of packet `number`, numbered and timed as capture does.
    BV_PACKET* at(uint64_t number)
    {
        auto* packet = reinterpret_cast<BV_PACKET*>(m_arena.data() + m_offsets[number % m_offsets.size()]);
        packet->packetNumber = number;
        packet->timestamp = 1700000000000000ull + number;
        return packet;
    }
    const std::vector<std::vector<unsigned char>>& frames() const { return m_frames; }

private:
    std::vector<unsigned char> m_arena;
    std::vector<size_t> m_offsets;
    std::vector<std::vector<unsigned char>> m_frames;
};

// A save thread that writes nothing: the batches go straight back to the
// pool, so the receiver is measured alone.
class CRecyclingThread : public CSavePacketThread {
protected:
    void customEvent(QEvent*) override {}
};

SavePacketConfig Config(const std::string& folder, unsigned fileMiB, int files)
{
    SavePacketConfig config;
    config.enabled = true;
    config.packetFolder = QString::fromStdString(folder) + QStringLiteral("/packet");
    config.maxFileBytes = static_cast<quint64>(fileMiB) << 20;
    config.reelCount = files;
    return config;
}

void Stop(CSavePacketThread& thread)
{
    thread.flushPending();
    thread.quit();
    thread.wait();
}

void RemoveTree(const std::string& folder)
{
    QDir(QString::fromStdString(folder)).removeRecursively();
}

constexpr qint64 kQueueHigh = qint64(64) << 20;

// Hands packets 0..count-1 of the source to the receiver, or until the
// source has none; waits while the save thread is more than 64 MiB behind,
// so that nothing is dropped.
template <class Source>
void Feed(CSavePacketThread& thread, Source&& source, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        BV_PACKET* packet = source(i);
        if (!packet)
            return;
        thread.addPacket(packet);
        if ((i & 0x3FF) == 0)
            while (thread.queuedBytes() > kQueueHigh)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void ReceiverCost(const std::string& folder, unsigned frameSize, uint64_t packets)
{
    Records records(4096, frameSize);
    CRecyclingThread thread;
    thread.setConfig(Config(folder + "/bench_save_receiver", 50, 2));
    thread.startSave();
    auto source = [&records](uint64_t i) { return records.at(i); };
    Feed(thread, source, 100000); // the pool fills
    const auto start = Clock::now();
    Feed(thread, source, packets);
    const double seconds = Seconds(start);
    Stop(thread);
    RemoveTree(folder + "/bench_save_receiver");
    std::printf("receiver, %4u-byte frames: %6.1f ns/packet\n", frameSize, seconds * 1e9 / double(packets));
}

struct SaveRun {
    double seconds = 0;
    uint64_t saved = 0;
    uint64_t dropped = 0;
    // FNV-1a of each file kept, oldest first (when asked for).
    std::vector<uint64_t> digests;
};

uint64_t FileDigest(const QString& path)
{
    QFile file(path);
    uint64_t hash = 14695981039346656037ull;
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray chunk = file.read(1 << 20); !chunk.isEmpty(); chunk = file.read(1 << 20))
        for (const char byte : chunk)
            hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    return hash;
}

SaveRun SaveThroughput(Records& records, const std::string& folder, unsigned fileMiB, int files, uint64_t packets,
                       bool digest = false)
{
    const std::string runFolder = folder + "/bench_save_thread";
    CSavePacketThread thread;
    thread.setConfig(Config(runFolder, fileMiB, files));
    thread.startSave();
    const auto start = Clock::now();
    Feed(thread, [&records](uint64_t i) { return records.at(i); }, packets);
    Stop(thread);
    SaveRun run{Seconds(start), thread.savedPackets(), thread.droppedPackets(), {}};
    // File names tell the time: in name order they are oldest first.
    const QDir ring(thread.runFolder());
    if (digest)
        for (const QString& name : ring.entryList({QStringLiteral("*.rawpkt")}, QDir::Files, QDir::Name))
            run.digests.push_back(FileDigest(ring.filePath(name)));
    RemoveTree(runFolder);
    return run;
}

// The same packets written straight through the engine into one file.
double EngineAlone(Records& records, const std::string& folder, uint64_t packets)
{
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != BV_OK)
        return 0;
    const std::string path = folder + "/bench_save_engine.rawpkt";
    const std::u16string wide(path.begin(), path.end());
    CPFEFile* file = nullptr;
    engine->OpenFile(wide.c_str(), u"merla5/raw", 0, &file);
    double rate = 0;
    if (file) {
        const auto start = Clock::now();
        bool ok = true;
        for (uint64_t i = 0; i < packets && ok; ++i) {
            unsigned long long size = 0;
            ok = file->WritePacket(records.at(i), -1) == BV_OK && file->GetSize(&size) == BV_OK;
        }
        ok = file->Close() == BV_OK && ok;
        rate = ok ? double(packets) / Seconds(start) : 0;
        file->Release();
    }
    std::remove(path.c_str());
    engine->Release();
    return rate;
}

// ---- pcap file of the mix --------------------------------------------------

void Put32(std::vector<unsigned char>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool WritePcap(const std::string& path, const Records& records, uint64_t packets)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> bytes;
    Put32(bytes, 0xA1B2C3D4);
    bytes.push_back(2), bytes.push_back(0), bytes.push_back(4), bytes.push_back(0);
    Put32(bytes, 0);
    Put32(bytes, 0);
    Put32(bytes, 65535);
    Put32(bytes, 1);
    for (uint64_t i = 0; i < packets; ++i) {
        const std::vector<unsigned char>& frame = records.frames()[i % records.frames().size()];
        Put32(bytes, static_cast<uint32_t>(1700000000 + i / 1000000));
        Put32(bytes, static_cast<uint32_t>(i % 1000000));
        Put32(bytes, static_cast<uint32_t>(frame.size()));
        Put32(bytes, static_cast<uint32_t>(frame.size()));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        if (bytes.size() > (4u << 20)) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Reads a pcap file as a stream of frames; null at its end.
class PcapReader {
public:
    explicit PcapReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")), m_buffer(8u << 20)
    {
        unsigned char header[24];
        m_ok = m_file && std::fread(header, 1, sizeof(header), m_file) == sizeof(header);
    }
    ~PcapReader()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool ok() const { return m_ok; }

    const unsigned char* next(uint32_t* length, uint64_t* timestamp)
    {
        if (!ensure(16))
            return nullptr;
        const unsigned char* header = m_buffer.data() + m_position;
        uint32_t fields[4];
        std::memcpy(fields, header, sizeof(fields));
        if (fields[2] > 65535 || !ensure(16 + fields[2]))
            return nullptr;
        header = m_buffer.data() + m_position;
        *length = fields[2];
        *timestamp = uint64_t(fields[0]) * 1000000 + fields[1];
        m_position += 16 + fields[2];
        return header + 16;
    }

private:
    bool ensure(size_t bytes)
    {
        if (m_end - m_position >= bytes)
            return true;
        std::memmove(m_buffer.data(), m_buffer.data() + m_position, m_end - m_position);
        m_end -= m_position;
        m_position = 0;
        m_end += std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_file);
        return m_end >= bytes;
    }

    std::FILE* m_file;
    std::vector<unsigned char> m_buffer;
    size_t m_position = 0;
    size_t m_end = 0;
    bool m_ok = false;
};

// One whole-process run: the pcap file read, every frame recognised into a
// packet record as capture does, handed to the receiver and saved.
int RingRun(const std::string& pcap, const std::string& folder, unsigned fileMiB, int files)
{
    PcapReader reader(pcap);
    if (!reader.ok())
        return 2;
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    std::vector<unsigned char> buffer(32 + 65536 + 64);
    CSavePacketThread thread;
    thread.setConfig(Config(folder, fileMiB, files));
    thread.startSave();
    uint64_t count = 0;
    uint32_t length = 0;
    uint64_t timestamp = 0;
    Feed(thread,
         [&](uint64_t) -> BV_PACKET* {
             const unsigned char* frame = reader.next(&length, &timestamp);
             if (!frame)
                 return nullptr;
             std::memcpy(buffer.data() + 32, frame, length);
             BV_PACKET* packet = BVPRE_RecognisePacketEx(buffer.data(), 32, static_cast<unsigned short>(length),
                                                         BV_PACKET_MEDIUM_ETHERNET, context);
             packet->packetNumber = ++count;
             packet->timestamp = timestamp;
             return packet;
         },
         UINT64_MAX);
    Stop(thread);
    BVPRE_FreeRecognisingContext(context);
    return thread.savedPackets() == count && thread.droppedPackets() == 0 ? 0 : 1;
}

// Wall time of a child process from its start to its end; negative when it
// failed.
double TimeProcess(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string Summary(std::vector<double> rates)
{
    std::sort(rates.begin(), rates.end());
    char text[128];
    std::snprintf(text, sizeof(text), "%6.2f M packets/s (%.2f-%.2f)", rates[rates.size() / 2] / 1e6,
                  rates.front() / 1e6, rates.back() / 1e6);
    return text;
}

void SideBySide(const std::string& self, const std::string& folder, const Records& records, uint64_t packets,
                unsigned fileMiB, int files, int rounds)
{
    const std::string pcap = folder + "/bench_save_mix.pcap";
    if (!WritePcap(pcap, records, packets)) {
        std::printf("cannot write %s\n", pcap.c_str());
        return;
    }
    const bool haveDumpcap = std::system("command -v dumpcap >/dev/null 2>&1") == 0;
    const std::string ours = folder + "/bench_save_ours";
    const std::string theirs = folder + "/bench_save_dumpcap";
    const std::string dumpcapLog = folder + "/bench_save_dumpcap.log";
    // dumpcap counts 1000 bytes to a kB.
    const std::string fileKB = std::to_string((uint64_t(fileMiB) << 20) / 1000);
    const std::string dumpcap = "mkdir -p '" + theirs + "' && exec dumpcap -i - -P -w '" + theirs +
                                "/ring.pcap' -b filesize:" + fileKB + " -b files:" + std::to_string(files) + " < '" +
                                pcap + "' 2>'" + dumpcapLog + "'";
    std::vector<double> ourRates;
    std::vector<double> theirRates;
    bool theyKept = true;
    for (int round = 0; round < rounds; ++round) {
        const double ourSeconds =
            TimeProcess({self, "--ring", pcap, ours, std::to_string(fileMiB), std::to_string(files)});
        RemoveTree(ours);
        if (ourSeconds > 0)
            ourRates.push_back(double(packets) / ourSeconds);
        if (!haveDumpcap)
            continue;
        const double theirSeconds = TimeProcess({"sh", "-c", dumpcap});
        RemoveTree(theirs);
        std::ifstream log(dumpcapLog);
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        theyKept = theyKept && text.find("Packets captured: " + std::to_string(packets)) != std::string::npos;
        if (theirSeconds > 0)
            theirRates.push_back(double(packets) / theirSeconds);
    }
    std::remove(pcap.c_str());
    std::remove(dumpcapLog.c_str());
    std::printf("whole process, %4u MiB x %d files: ours %s%s", fileMiB, files,
                ourRates.size() == size_t(rounds) ? Summary(ourRates).c_str() : "FAILED",
                haveDumpcap ? "" : "\n");
    if (haveDumpcap)
        std::printf(", dumpcap %s%s\n", theirRates.size() == size_t(rounds) ? Summary(theirRates).c_str() : "FAILED",
                    theyKept ? "" : " (dumpcap lost packets)");
}

} // namespace

// The save thread's debug lines and queue reports stay out of the figures.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(Quiet);
    QCoreApplication app(argc, argv);
    if (argc == 6 && std::strcmp(argv[1], "--ring") == 0)
        return RingRun(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])), std::atoi(argv[5]));
    if (argc == 4 && std::strcmp(argv[1], "--engine") == 0) {
        Records mix(200000, 0);
        std::printf("engine alone: %.2f M packets/s\n", EngineAlone(mix, argv[2], std::strtoull(argv[3], nullptr, 10)) / 1e6);
        return 0;
    }
    if ((argc == 6 || (argc == 7 && std::strcmp(argv[6], "--digest") == 0)) && std::strcmp(argv[1], "--save") == 0) {
        Records mix(200000, 0);
        const uint64_t packets = std::strtoull(argv[5], nullptr, 10);
        const SaveRun run = SaveThroughput(mix, argv[2], static_cast<unsigned>(std::atoi(argv[3])), std::atoi(argv[4]),
                                           packets, argc == 7);
        std::printf("receiver + save thread: %.2f M packets/s, %llu saved, %llu dropped\n",
                    double(packets) / run.seconds / 1e6, static_cast<unsigned long long>(run.saved),
                    static_cast<unsigned long long>(run.dropped));
        for (const uint64_t digest : run.digests)
            std::printf("file %016llx\n", static_cast<unsigned long long>(digest));
        return run.saved == packets && run.dropped == 0 ? 0 : 1;
    }

    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const uint64_t packets = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
    const int rounds = 5;

    for (unsigned size : {64u, 576u, 1514u})
        ReceiverCost(folder, size, packets * 2);

    Records mix(200000, 0);
    uint64_t mixBytes = 0;
    for (const std::vector<unsigned char>& frame : mix.frames())
        mixBytes += frame.size();
    std::printf("mix: %zu distinct frames, %.0f bytes on average\n", mix.count(), double(mixBytes) / mix.count());
    struct Ring {
        unsigned fileMiB;
        int files;
    };
    const Ring rings[] = {{1, 3}, {50, 2}};
    // Rounds alternate between the engine alone and the two rings.
    std::vector<double> engineRates;
    std::vector<double> ringRates[2];
    bool lossless = true;
    for (int round = 0; round < rounds; ++round) {
        engineRates.push_back(EngineAlone(mix, folder, packets));
        for (int i = 0; i < 2; ++i) {
            const SaveRun run = SaveThroughput(mix, folder, rings[i].fileMiB, rings[i].files, packets);
            lossless = lossless && run.saved == packets && run.dropped == 0;
            ringRates[i].push_back(double(packets) / run.seconds);
        }
    }
    std::printf("engine alone, one file:                   %s\n", Summary(engineRates).c_str());
    for (int i = 0; i < 2; ++i)
        std::printf("receiver + save thread, %2u MiB x %d files: %s%s\n", rings[i].fileMiB, rings[i].files,
                    Summary(ringRates[i]).c_str(), lossless ? ", nothing lost" : ", PACKETS LOST");
    for (const Ring& ring : rings)
        SideBySide(argv[0], folder, mix, packets, ring.fileMiB, ring.files, rounds);
    return 0;
}
