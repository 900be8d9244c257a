// Packets/s converting a pcap file of one million packets of mixed sizes
// into the EtherPeek 9, Sniffer 2.x and Network Monitor 2.x formats and
// reading each result back, beside editcap converting the same pcap file.
// Usage: bench_pfm_formats1 [folder] [packets]; the folder defaults to
// /dev/shm, where files stay in memory.
#include "bvpfe.h"
#include "bvtext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Report(const char* format, const char* what, unsigned packets, double seconds)
{
    std::printf("%-16s %-28s %10.0f packets/s  (%u packets, %.3f s)\n", format, what, packets / seconds, packets,
                seconds);
}

void Put(std::vector<unsigned char>& out, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A microsecond pcap of Ethernet frames of 60 to 1514 bytes.
bool WritePcap(const std::string& path, unsigned count)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::vector<unsigned char> bytes;
    Put(bytes, 0xA1B2C3D4);
    Put(bytes, 0x00040002);
    Put(bytes, 0);
    Put(bytes, 0);
    Put(bytes, 65535);
    Put(bytes, 1);
    const unsigned sizes[] = {60, 64, 128, 590, 1514, 70, 1024, 342};
    uint64_t timestamp = 1700000000000000ull;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = sizes[i % 8];
        timestamp += 37 + i % 1000;
        Put(bytes, static_cast<uint32_t>(timestamp / 1000000));
        Put(bytes, static_cast<uint32_t>(timestamp % 1000000));
        Put(bytes, length);
        Put(bytes, length);
        bytes.resize(bytes.size() + length, static_cast<unsigned char>(i));
        if (bytes.size() > (1 << 22)) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            bytes.clear();
        }
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0;
}

// Reads every packet of `from` and writes it into a new file of `key`.
unsigned Convert(CPFEFileEngine* engine, const std::string& from, const std::string& to, const char16_t* key)
{
    CPFEFile* in = nullptr;
    CPFEFile* out = nullptr;
    unsigned count = 0;
    if (engine->OpenFile(bvtext::FromUtf8(from).c_str(), u"Libpcap/cap", 1, &in) == BV_OK &&
        engine->OpenFile(bvtext::FromUtf8(to).c_str(), key, 0, &out) == BV_OK) {
        BV_PACKET* packet = nullptr;
        while (in->ReadPacket(&packet, 0) == BV_OK && out->WritePacket(packet, 0xFFFF) == BV_OK)
            ++count;
        if (out->Close() != BV_OK)
            count = 0;
    }
    if (in)
        in->Release();
    if (out)
        out->Release();
    return count;
}

unsigned ReadAll(CPFEFileEngine* engine, const std::string& path, const char16_t* key, int recognise)
{
    CPFEFile* file = nullptr;
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), key, 1, &file) != BV_OK)
        return 0;
    unsigned count = 0;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, recognise) == BV_OK)
        ++count;
    file->Release();
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const unsigned count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != BV_OK)
        return 1;
    const std::string pcap = folder + "/bench_formats1.pcap";
    if (!WritePcap(pcap, count))
        return 1;
    const bool haveEditcap = std::system("command -v editcap >/dev/null 2>&1") == 0;

    struct Format {
        const char* name;
        const char16_t* key;
        const char* peer;  // editcap's name, null when it does not write the format
        const char* file;
    } formats[] = {
        {"EtherPeek 9", u"etherpeek9/pkt", nullptr, "bench_formats1.pkt"},
        {"Sniffer 2.x", u"Sniffer2.x/cap", "ngwsniffer_2_0", "bench_formats1_sniffer.cap"},
        {"NetMon 2.x", u"netmon/cap", "netmon2", "bench_formats1_netmon.cap"},
    };
    int status = 0;
    for (const Format& f : formats) {
        const std::string path = folder + "/" + f.file;
        auto start = Clock::now();
        const unsigned written = Convert(engine, pcap, path, f.key);
        Report(f.name, "convert from pcap", written, Seconds(start));
        start = Clock::now();
        const unsigned read = ReadAll(engine, path, f.key, 0);
        Report(f.name, "read back", read, Seconds(start));
        start = Clock::now();
        const unsigned recognised = ReadAll(engine, path, f.key, 1);
        Report(f.name, "read back, recognising", recognised, Seconds(start));
        if (written != count || read != count || recognised != count)
            status = 1;
        if (f.peer && haveEditcap) {
            const std::string peer = folder + "/peer_" + f.file;
            start = Clock::now();
            const std::string command = "editcap -F " + std::string(f.peer) + " '" + pcap + "' '" + peer + "'";
            if (std::system(command.c_str()) == 0)
                Report(f.name, "editcap convert from pcap", count, Seconds(start));
            std::remove(peer.c_str());
        }
        std::remove(path.c_str());
    }
    std::remove(pcap.c_str());
    engine->Release();
    return status;
}
