// Packets/s converting a pcap file of one million packets of mixed sizes
// into every format that a loaded module writes and reading each result
// back, beside editcap converting the same pcap file into the same format
// where it writes that format.
// Usage: bench_pfm_formats1 [folder] [packets] [key…]; the folder defaults
// to /dev/shm, where files stay in memory; keys limit the run to those
// formats.
#include "bvpfe.h"
#include "bvtext.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Rate(unsigned packets, double seconds) { return seconds > 0 ? packets / seconds : 0; }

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

// How editcap writes the format of a key.
struct Peer {
    const char16_t* key;
    const char* name;    // editcap -F
    unsigned split;      // packets per output file (editcap -c), 0 for one file
};

// Null when editcap does not write the format. editcap refuses LANalyzer
// files over 32 MiB: it writes those in parts of 50,000 packets.
const Peer* EditcapPeer(const std::u16string& key)
{
    static const Peer peers[] = {
        {u"Libpcap/cap", "pcap", 0},         {u"Sniffer2.x/cap", "ngwsniffer_2_0", 0}, {u"netmon/cap", "netmon2", 0},
        {u"Novell_LANalyer", "lanalyzer", 50000}, {u"A5views/pkt", "5views", 0},     {u"Nettl/pkt", "nettl", 0},
        {u"SunSnoop", "snoop", 0},           {u"VNTC", "visual", 0},
    };
    for (const Peer& peer : peers)
        if (key == peer.key)
            return &peer;
    return nullptr;
}

// editcap's packets/s converting `pcap` as `peer` into files in `folder`
// (emptied afterwards); 0 when it fails.
double EditcapRate(const Peer& peer, const std::string& pcap, const std::string& folder, unsigned count)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string command = "editcap -F " + std::string(peer.name);
    if (peer.split)
        command += " -c " + std::to_string(peer.split);
    command += " '" + pcap + "' '" + folder + "/out'";
    const auto start = Clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    const double seconds = Seconds(start);
    std::filesystem::remove_all(folder, ignored);
    return ok ? Rate(count, seconds) : 0;
}

struct Format {
    std::u16string key;
    std::string name;
};

// The formats with write capability, in the engine's order; only `wanted`
// ones when that is not empty.
std::vector<Format> WritableFormats(CPFEFileEngine* engine, const std::vector<std::string>& wanted)
{
    std::vector<Format> formats;
    CPFEFileFormatArray* all = nullptr;
    if (engine->EnumFormats(&all) != BV_OK)
        return formats;
    for (unsigned i = 0; i < all->GetCount(); ++i) {
        CPFEFileFormat* format = all->GetAt(i);
        if (!format || !(format->GetCapability() & PFE_CAPABILITY_WRITE))
            continue;
        const std::string key = bvtext::ToUtf8(format->GetKey());
        bool listed = wanted.empty();
        for (const std::string& w : wanted)
            listed = listed || w == key;
        if (listed)
            formats.push_back({format->GetKey(), key});
    }
    all->Release();
    return formats;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/dev/shm";
    const unsigned count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    const std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
    CPFEFileEngine* engine = nullptr;
    if (BVPFE_GetDefaultFileEngine(&engine) != BV_OK)
        return 1;
    const std::string pcap = folder + "/bench_formats1.pcap";
    if (!WritePcap(pcap, count))
        return 1;
    const bool haveEditcap = std::system("command -v editcap >/dev/null 2>&1") == 0;

    std::printf("%u packets; rates in M packets/s\n", count);
    std::printf("%-24s %8s %8s %10s %8s %8s\n", "format", "convert", "read", "read+rec", "editcap", "x editcap");
    int status = 0;
    for (const Format& f : WritableFormats(engine, wanted)) {
        std::string file = f.name;
        for (char& c : file)
            if (c == '/' || c == ' ' || c == '.')
                c = '_';
        const std::string path = folder + "/bench_formats1_" + file;
        auto start = Clock::now();
        const unsigned written = Convert(engine, pcap, path, f.key.c_str());
        const double convert = Rate(written, Seconds(start));
        start = Clock::now();
        const unsigned read = ReadAll(engine, path, f.key.c_str(), 0);
        const double readBack = Rate(read, Seconds(start));
        start = Clock::now();
        const unsigned recognised = ReadAll(engine, path, f.key.c_str(), 1);
        const double readRecognising = Rate(recognised, Seconds(start));
        std::remove(path.c_str());

        const Peer* editcap = haveEditcap ? EditcapPeer(f.key) : nullptr;
        const double peer = editcap ? EditcapRate(*editcap, pcap, path + ".editcap", count) : 0;
        std::printf("%-24s %8.2f %8.2f %10.2f", f.name.c_str(), convert / 1e6, readBack / 1e6, readRecognising / 1e6);
        if (peer > 0)
            std::printf(" %8.2f %8.1fx", peer / 1e6, convert / peer);
        else
            std::printf(" %8s %9s", "-", "-");
        if (written != count || read != count || recognised != count) {
            std::printf("  (converted %u, read %u, recognised %u)", written, read, recognised);
            status = 1;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::remove(pcap.c_str());
    engine->Release();
    return status;
}
