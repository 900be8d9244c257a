// Prints what the engines make of their inputs, one line per packet, so that
// two builds can be compared byte for byte: the layer list of every frame,
// the ten-rule filter verdict, and the bytes of each file converted into
// every writable format together with what reading it back gives.
// Usage: bench_digest [--frames] [--convert DIR] PATH...
//   PATH: capture files or folders of them (sorted by name);
//   --frames: the files hold one frame each, the first byte its medium;
//   --convert DIR: also convert each file into every writable format in DIR.
#include "cli_common.h"

#include "bvpfl.h"
#include "traffic_mix.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a: the default `h` is the standard offset basis and the multiplier the FNV prime.
// Passing an earlier result as `h` continues one hash across buffers, and Fnv("", 0) returns the
// basis unchanged.
uint64_t Fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Each layer becomes " protocol@offset"; for example, protocol 6 at offset 34 gives " 6@34". No
// layers give an empty string. Twenty-four bytes hold the space, two ten-digit unsigned values,
// the '@' and the terminator.
std::string Layers(const BV_PACKET_LAYER* items, unsigned count)
{
    std::string out;
    char item[24];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, " %u@%u", items[i].protocol, items[i].offset);
        out += item;
    }
    return out;
}

// In order: packet number, timestamp, captured/original length, medium after "m", flags in hex
// after "f", the FNV hash of the captured bytes after "d", and the filter verdict as v1 or v0. The
// layer list follows the colon, and snprintf cuts the head at 160 bytes.
std::string PacketLine(const BV_PACKET* p, CBVPacketFilters& filters)
{
    char head[160];
    std::snprintf(head, sizeof head, "%llu %llu %u/%u m%u f%x d%016llx v%d :",
                  static_cast<unsigned long long>(p->packetNumber), static_cast<unsigned long long>(p->timestamp),
                  p->capturedLength, p->originalLength, p->medium, p->flags,
                  static_cast<unsigned long long>(Fnv(p->GetData(), p->capturedLength)), filters.IsMatch(p) ? 1 : 0);
    return head + Layers(p->GetLayerList(), p->layerCount);
}

// Every packet of a file, recognised; the hash of the lines when `hashOnly`.
void DigestFile(CPFEFileEngine* engine, const std::string& path, const char16_t* key, CBVPacketFilters& filters,
                bool hashOnly)
{
    CPFEFile* file = nullptr;
    if (engine->OpenFile(bvtext::FromUtf8(path).c_str(), key, 1, &file) != BV_OK || !file) {
        std::printf("  not opened\n");
        return;
    }
    BV_PACKET* packet = nullptr;
    // The hash starts at the FNV basis. `count` stops reading after two million packets, so even a
    // very large file ends.
    uint64_t hash = Fnv("", 0), count = 0;
    while (count < 2000000 && file->ReadPacket(&packet, 1) == BV_OK) {
        const std::string line = PacketLine(packet, filters);
        ++count;
        if (hashOnly)
            hash = Fnv(line.data(), line.size() + 1, hash);
        else
            std::printf("  %s\n", line.c_str());
    }
    if (hashOnly)
        std::printf("  %llu packets, lines %016llx\n", static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(hash));
    file->Release();
}

// Keys of the formats whose capability includes writing, in EnumFormats order; empty when
// enumeration fails.
std::vector<std::string> Writable(CPFEFileEngine* engine)
{
    std::vector<std::string> keys;
    CPFEFileFormatArray* all = nullptr;
    if (engine->EnumFormats(&all) != BV_OK)
        return keys;
    for (unsigned i = 0; i < all->GetCount(); ++i)
        if (CPFEFileFormat* f = all->GetAt(i); f && (f->GetCapability() & PFE_CAPABILITY_WRITE))
            keys.push_back(bvtext::ToUtf8(f->GetKey()));
    all->Release();
    return keys;
}

void Convert(CPFEFileEngine* engine, const std::string& from, const std::string& folder, CBVPacketFilters& filters)
{
    for (const std::string& key : Writable(engine)) {
        std::string name = key;
        // Slashes, spaces and dots become underscores so the key is a single file name; for
        // example, "A5views/pkt" gives DIR/digest_A5views_pkt.
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == ' ' || c == '.'; }, '_');
        const std::string to = folder + "/digest_" + name;
        CPFEFile* in = nullptr;
        CPFEFile* out = nullptr;
        uint64_t written = 0, refused = 0;
        // If either open fails, nothing is written and both counts stay zero, but the path `to` is
        // still read, digested and removed below.
        if (engine->OpenFile(bvtext::FromUtf8(from).c_str(), nullptr, 1, &in) == BV_OK &&
            engine->OpenFile(bvtext::FromUtf8(to).c_str(), bvtext::FromUtf8(key).c_str(), 0, &out) == BV_OK) {
            BV_PACKET* packet = nullptr;
            while (in->ReadPacket(&packet, 0) == BV_OK)
                ++(out->WritePacket(packet, PFE_NO_LIMIT) == BV_OK ? written : refused);
            out->Close();
        }
        if (in)
            in->Release();
        if (out)
            out->Release();
        std::ifstream bytes(to, std::ios::binary);
        // A missing or unreadable output yields an empty vector, reported as 0 bytes.
        const std::vector<char> all((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
        // These headers carry the time of writing: their bytes differ from run to run.
        const bool stamped = key == "A5views/pkt" || key == "etherpeek9/pkt";
        std::printf(" as %s: %llu written, %llu refused, %zu bytes %016llx\n", key.c_str(),
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(refused), all.size(),
                    stamped ? 0ull : static_cast<unsigned long long>(Fnv(all.data(), all.size())));
        // Reading the converted file back with its own key gives the round-trip digest, printed as
        // count and hash only.
        DigestFile(engine, to, bvtext::FromUtf8(key).c_str(), filters, true);
        fs::remove(to);
    }
}

void DigestFrame(const std::string& path, BVPRE_RECOGNISING_CONTEXT* context)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Empty files and those over 65536 bytes are skipped, printing nothing after the name. The
    // frame length, size minus one, must fit the unsigned short below.
    if (data.empty() || data.size() > 65536)
        return;
    // The first byte modulo 5 picks the medium, so a first byte of 7 selects medium 2. The
    // remaining bytes are the frame.
    const auto medium = static_cast<BV_PACKET_MEDIUM>(data[0] % 5);
    const int result = BVPRE_RecognisePacket(data.data() + 1, static_cast<unsigned short>(data.size() - 1), medium,
                                             context);
    std::printf("  r%d%s\n", result, Layers(context->items, context->itemCount).c_str());
}

// Folders expand, one level deep, to their regular files sorted by path. Any other path is kept as
// given and in order.
std::vector<std::string> Expand(const std::vector<std::string>& paths)
{
    std::vector<std::string> files;
    for (const std::string& p : paths) {
        if (fs::is_directory(p)) {
            std::vector<std::string> inner;
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file())
                    inner.push_back(e.path().string());
            std::sort(inner.begin(), inner.end());
            files.insert(files.end(), inner.begin(), inner.end());
        } else {
            files.push_back(p);
        }
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    bool frames = false;
    std::string convertFolder;
    std::vector<std::string> paths;
    // A "--convert" with nothing after it is taken as a path.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = true;
        else if (!std::strcmp(argv[i], "--convert") && i + 1 < argc)
            convertFolder = argv[++i];
        else
            paths.push_back(argv[i]);
    }
    CBVPacketFilters filters;
    // If the filters fail to import, the program exits with status 1 before printing anything.
    if (!filters.Import(bvtext::FromUtf8(benchmix::kTenRuleFilters).c_str(), 0))
        return 1;
    // With --frames no file engine is made; the recognising context is created either way.
    CPFEFileEngine* engine = frames ? nullptr : benchcli::Engine();
    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    for (const std::string& path : Expand(paths)) {
        std::printf("%s\n", fs::path(path).filename().c_str());
        if (frames) {
            DigestFrame(path, context);
            continue;
        }
        // Files over 16 MiB print only their packet count and line hash instead of every line.
        DigestFile(engine, path, nullptr, filters, fs::file_size(path) > (16u << 20));
        if (!convertFolder.empty())
            Convert(engine, path, convertFolder, filters);
    }
    BVPRE_FreeRecognisingContext(context);
    if (engine)
        engine->Release();
    return 0;
}
