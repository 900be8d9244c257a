// Packets/s and MB/s writing and reading raw and pcap files of one million
// packets of mixed sizes through the default engine, with and without
// recognition, and capinfos -c on the same pcap file for comparison.
// Usage: bench_pfe [folder] [packets]; the folder defaults to /dev/shm,
// where files stay in memory.
#include "bvpfe.h"
#include "bvtext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    // A failed stat gives 0, so a missing file reports 0 MB instead of stopping the run.
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void Report(const char* what, unsigned packets, uint64_t bytes, double seconds)
{
    // MB is decimal (1e6 bytes), and `bytes` is the size of the whole file, including file and
    // record headers.
    std::printf("%-34s %9.0f packets/s %8.1f MB/s  (%u packets, %.1f MB, %.3f s)\n", what, packets / seconds,
                bytes / 1e6 / seconds, packets, bytes / 1e6, seconds);
}

// An Ethernet/IPv4/UDP frame of `length` bytes.
std::vector<unsigned char> MakeFrame(unsigned length, unsigned seed)
{
    std::vector<unsigned char> frame(length, static_cast<unsigned char>(seed));
    const unsigned char header[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x08, 0x00, 0x45, 0, 0, 0, 0, 0, 0,
                                    0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 0x30, 0x39, 0x00, 0x35};
    // The 38 header bytes overwrite the start of the frame, so `length` must be at least 38; the
    // smallest size used is 60.
    std::copy(header, header + sizeof(header), frame.begin());
    // Bytes 16 and 17 receive the IPv4 total length, big-endian: the frame length minus the
    // 14-byte Ethernet header, so 1514 gives 1500.
    frame[16] = static_cast<unsigned char>((length - 14) >> 8);
    frame[17] = static_cast<unsigned char>(length - 14);
    return frame;
}

bool Write(CPFEFileEngine* engine, const std::string& path, const char16_t* key, unsigned count,
           const std::vector<std::vector<unsigned char>>& frames)
{
    CPFEFile* file = nullptr;
    // The third argument is 0 here and 1 in Read, where the file is read.
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), key, 0, &file) != BV_OK)
        return false;
    // Timing leaves out Open but includes Close.
    const auto start = Clock::now();
    uint64_t timestamp = 1700000000000000ull;
    for (unsigned i = 0; i < count; ++i) {
        const std::vector<unsigned char>& frame = frames[i % frames.size()];
        const unsigned short length = static_cast<unsigned short>(frame.size());
        // Frames cycle through the 64 prepared frames, and each packet's timestamp is 37
        // microseconds after the previous one, starting from 1700000000000000.
        if (file->WritePacketData(frame.data(), length, length, 1, timestamp += 37, 0xFFFF) != BV_OK)
            return false;
    }
    const bool closed = file->Close() == BV_OK;
    file->Release();
    // Report runs after Close, so FileSize sees the finished file.
    Report((std::string("write ") + bvtext::ToUtf8(key)).c_str(), count, FileSize(path), Seconds(start));
    return closed;
}

bool Read(CPFEFileEngine* engine, const std::string& path, const char16_t* key, int recognise, unsigned expected)
{
    CPFEFile* file = nullptr;
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), key, 1, &file) != BV_OK)
        return false;
    const auto start = Clock::now();
    unsigned count = 0;
    BV_PACKET* packet = nullptr;
    uint64_t layers = 0;
    // Any result other than BV_OK ends the loop, so a read error looks the same as the end of the
    // file.
    while (file->ReadPacket(&packet, recognise) == BV_OK) {
        ++count;
        layers += packet->layerCount;
    }
    // Timing stops before Close here, unlike in Write.
    const double seconds = Seconds(start);
    file->Close();
    file->Release();
    Report((std::string("read ") + bvtext::ToUtf8(key) + (recognise ? " +recognition" : "")).c_str(), count,
           FileSize(path), seconds);
    // A read passes only if every packet comes back; with recognition each packet must also
    // average at least three layers, since every frame is Ethernet, IPv4 and UDP.
    return count == expected && (!recognise || layers >= 3ull * count);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const unsigned count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    const unsigned sizes[] = {60, 64, 128, 256, 590, 1514, 74, 1024};
    std::vector<std::vector<unsigned char>> frames;
    // 64 frames with fill bytes 0 to 63; the size repeats every eight frames.
    for (unsigned i = 0; i < 64; ++i)
        frames.push_back(MakeFrame(sizes[i % std::size(sizes)], i));

    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != BV_OK || engine->GetModuleCount() == 0) {
        std::fprintf(stderr, "no format modules\n");
        return 1;
    }
    const std::string raw = folder + "/bench_pfe.rawpkt";
    const std::string pcap = folder + "/bench_pfe.pcap";
    // The && chains run in order and stop at the first failure: raw write, pcap write, then raw
    // and pcap reads without recognition and then with it.
    bool ok = Write(engine, raw, u"merla5/raw", count, frames) && Write(engine, pcap, u"Libpcap/cap", count, frames);
    for (int recognise = 0; ok && recognise < 2; ++recognise)
        ok = Read(engine, raw, u"merla5/raw", recognise, count) && Read(engine, pcap, u"Libpcap/cap", recognise, count);

    // capinfos runs only when it is on the PATH, and its time includes starting the process.
    if (ok && std::system("command -v capinfos >/dev/null 2>&1") == 0) {
        const auto start = Clock::now();
        const int status = std::system(("capinfos -c '" + pcap + "' >/dev/null 2>&1").c_str());
        if (status == 0)
            Report("capinfos -c (peer, whole run)", count, FileSize(pcap), Seconds(start));
    }
    // Both files are removed whatever the outcome.
    std::remove(raw.c_str());
    std::remove(pcap.c_str());
    engine->Release();
    if (!ok)
        std::fprintf(stderr, "benchmark failed\n");
    return ok ? 0 : 1;
}
