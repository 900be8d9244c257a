// Whole process against whole process: this program replaying a capture file
// through the decode engine, and tshark on the same file.
#include "PDEModuleFolder.h"
#include "bvpde.h"
#include "bvpre.h"
#include "bvtext.h"
#include "frame_builder.h"
#include "traffic_mix.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the whole-process comparison, with RunComparison choosing one of three roles from the
// arguments: writing a pcap of generated or mix traffic, replaying a pcap through the decode
// engine, or comparing. Compare writes a temporary pcap for each input, and CompareOn starts this
// same program with --replay in each mode, plus tshark when it is on the path, timing every run
// and turning its duration into packets per second. Replay parses the classic little-endian pcap
// layout itself, recognises each record in one reused buffer and decodes it, writing summaries or
// XML to standard output as UTF-8. Traffic draws every frame from a fixed-seed generator, so a
// given packet count always yields the same frames.
extern char** environ;

using namespace framebuilder;

namespace {

// Returns the word after the first argument equal to `name`; an absent name, or one given as the
// last argument with no word after it, yields `fallback`.
std::string Argument(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

// ---- Replay ----------------------------------------------------------------------

// UTF-16 to UTF-8 into a reused buffer; ASCII goes straight through.
void AppendUtf8(std::string& out, const char16_t* text)
{
    // `text` must be a non-null, zero-terminated string; its length is counted here.
    size_t length = 0;
    while (text[length])
        ++length;
    const size_t start = out.size();
    // OR-ing every unit gives a value below 0x80 only when every unit is ASCII, and then each unit
    // is copied as one byte.
    char16_t any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= text[i];
    if (any < 0x80) {
        out.resize(start + length);
        char* q = out.data() + start;
        for (size_t i = 0; i < length; ++i)
            q[i] = static_cast<char>(text[i]);
        return;
    }
    // Three bytes per unit is the most any non-surrogate unit needs; the surrogate branch enlarges
    // the string again, and the final resize trims it.
    out.resize(start + length * 3);
    char* p = out.data() + start;
    for (size_t i = 0; i < length; ++i) {
        // Copies a run of ASCII units; `i` is left on the first non-ASCII unit, or at the end.
        while (i < length && text[i] < 0x80)
            *p++ = static_cast<char>(text[i++]);
        if (i == length)
            break;
        const char16_t c = text[i];
        // Two-byte form, e.g. U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | c >> 6);
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Pairs and strays through the library's converter.
            size_t end = i;
            // Takes the whole run of surrogate units at once, paired or not, and converts it with
            // bvtext::ToUtf8.
            while (end < length && text[end] >= 0xD800 && text[end] <= 0xDFFF)
                ++end;
            const std::string tail = bvtext::ToUtf8(std::u16string_view(text + i, end - i));
            // The write offset is saved before the resize, because resizing may move the buffer,
            // and room for the remaining units is reserved again at three bytes each.
            const size_t written = static_cast<size_t>(p - out.data());
            out.resize(written + tail.size() + (length - end) * 3);
            p = out.data() + written;
            p = std::copy(tail.begin(), tail.end(), p);
            // The loop's ++i then lands on `end`, the first unit after the run.
            i = end - 1;
        } else {
            *p++ = static_cast<char>(0xE0 | c >> 12);
            *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Cuts the string down to the bytes actually written.
    out.resize(static_cast<size_t>(p - out.data()));
}

// Little-endian read; the top byte is cast first so shifting it by 24 cannot overflow a signed
// int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int Replay(const std::string& path, const std::string& mode, const std::string& language,
           const std::string& altLanguage)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 2;
    unsigned char header[24];
    // Only a 24-byte global header whose magic reads 0xA1B2C3D4 in little-endian order is
    // accepted; any other file returns 2.
    if (std::fread(header, 1, sizeof header, file) != sizeof header || Le32(header) != 0xA1B2C3D4)
        return 2;
    pde::SetModuleFolder(bvtext::FromUtf8(PDE_SCRIPT_DIR));
    CPDEDecodeEngine* engine = nullptr;
    BVPDE_CreateDecodeEngine(&engine);
    engine->LoadScripts();
    CPDEDecodeContext* context = nullptr;
    BVPDE_CreateDecodeContext(&context);
    context->SetLanguage(bvtext::FromUtf8(language).c_str());
    context->SetAltLanguage(bvtext::FromUtf8(altLanguage).c_str());
    BVPRE_RECOGNISING_CONTEXT* recogniser = BVPRE_CreateRecognisingContext();
    // One buffer serves every record: the packet header, then up to 65536 frame bytes and 64 bytes
    // of slack.
    std::vector<unsigned char> buffer(BV_PACKET::kHeaderLength + 65536 + 64);
    std::string out;
    unsigned char record[16];
    uint64_t number = 0;
    // Each 16-byte record header holds seconds, microseconds, captured length and original length.
    while (std::fread(record, 1, sizeof record, file) == sizeof record) {
        // The captured length is capped so that it fits the unsigned short passed to the
        // recogniser.
        const uint32_t length = std::min<uint32_t>(Le32(record + 8), 65000);
        if (std::fread(buffer.data() + BV_PACKET::kHeaderLength, 1, length, file) != length)
            break;
        BV_PACKET* packet = BVPRE_RecognisePacketEx(buffer.data(), BV_PACKET::kHeaderLength,
                                                    static_cast<unsigned short>(length), BV_PACKET_MEDIUM_ETHERNET,
                                                    recogniser);
        // Unrecognised records are skipped before numbering, so packet numbers count only
        // recognised packets.
        if (!packet)
            continue;
        packet->packetNumber = ++number;
        // Microseconds since the epoch, e.g. 1700000000 s and 20 µs give 1700000000000020.
        packet->timestamp = Le32(record) * 1000000ull + Le32(record + 4);
        // "upto" prints one summary line per packet, "xml" prints the export with no separator,
        // and any other mode decodes without printing anything.
        if (mode == "upto") {
            uint16_t protocol = 0;
            engine->DecodeUpTo(packet, context, &protocol);
            const char16_t* summary = nullptr;
            context->GetSummaryText(&summary);
            out.clear();
            AppendUtf8(out, summary);
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), stdout);
        } else {
            engine->Decode(packet, context);
            if (mode == "xml") {
                const char16_t* xml = nullptr;
                context->ToXml(&xml);
                out.clear();
                AppendUtf8(out, xml);
                std::fwrite(out.data(), 1, out.size(), stdout);
            }
        }
    }
    std::fclose(file);
    BVPRE_FreeRecognisingContext(recogniser);
    context->Release();
    engine->Release();
    return 0;
}

// ---- Traffic ---------------------------------------------------------------------------

Bytes DnsMessage(std::mt19937& random, bool response)
{
    static const char* kNames[] = {"www", "mail", "api", "cdn", "login", "static", "img", "ftp", "news", "shop"};
    static const char* kDomains[] = {"example", "corp", "intranet", "media", "vendor", "cloud"};
    Bytes name;
    // Each label is stored as its length and then its bytes, e.g. "www" becomes 3 'w' 'w' 'w'; a
    // zero byte ends the name.
    for (const char* label : {kNames[random() % 10], kDomains[random() % 6], random() % 2 ? "com" : "net"}) {
        name.push_back(static_cast<uint8_t>(std::strlen(label)));
        name = name + Text(label);
    }
    name.push_back(0);
    // Type 1 three times in four, otherwise 28, always with class 1.
    Bytes question = name + U16(random() % 4 ? 1 : 28) + U16(1);
    // The answer points back to the question name at offset 12, just after the 12-byte header,
    // then gives type, class, TTL, a 4-byte length and a random address.
    Bytes answer = response ? Raw({0xC0, 12}) + U16(1) + U16(1) + U32(random() % 3600) + U16(4) + U32(random())
                            : Bytes{};
    // Header fields: random ID, flags 0x8180 for a response or 0x0100 for a query, one question,
    // one answer only in responses, and no other records.
    return U16(random() & 0xFFFF) + U16(response ? 0x8180 : 0x0100) + U16(1) + U16(response ? 1 : 0) + U16(0) +
           U16(0) + question + answer;
}

std::vector<Bytes> Traffic(size_t count)
{
    std::mt19937 random(20261212);
    std::vector<Bytes> frames;
    frames.reserve(count);
    const Bytes http = Text("GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n\r\n");
    while (frames.size() < count) {
        Ipv4Options o;
        o.source = 0x0A000000 | (random() & 0xFFFF);
        o.destination = 0xC0A80000 | (random() & 0xFFFF);
        // Out of 100: 0–54 TCP, 55–84 DNS, 85–92 UDP to ports 5000–5099, 93–96 ICMP, 97–99 ARP.
        const unsigned kind = random() % 100;
        if (kind < 55) {
            // One TCP frame in three goes to port 80, and half of those carry the HTTP request
            // instead of zero bytes.
            const unsigned port = random() % 3 == 0 ? 80 : 443;
            Bytes payload = port == 80 && random() % 2 ? http : Zeros(random() % 1200);
            Bytes tcp = Tcp(1024 + random() % 60000, port, payload);
            // Byte 13 of the TCP header holds the flags: 0x10 alone when there is no payload,
            // otherwise 0x18.
            tcp[13] = static_cast<uint8_t>(payload.empty() ? 0x10 : 0x18);
            frames.push_back(Ethernet(0x0800, Ipv4(6, tcp, o)));
        } else if (kind < 85) {
            const bool response = random() % 2;
            const unsigned client = 1024 + random() % 60000;
            frames.push_back(Ethernet(0x0800, Ipv4(17, response ? Udp(53, client, DnsMessage(random, true))
                                                                : Udp(client, 53, DnsMessage(random, false)),
                                                   o)));
        } else if (kind < 93) {
            frames.push_back(Ethernet(0x0800, Ipv4(17, Udp(1024 + random() % 60000, 5000 + random() % 100,
                                                           Zeros(20 + random() % 400)),
                                                   o)));
        } else if (kind < 97) {
            frames.push_back(Ethernet(0x0800, Ipv4(1, Icmp(random() % 2 ? 8 : 0, 0, Zeros(32)), o)));
        } else {
            // ARP frames are padded to 60 bytes.
            frames.push_back(PadTo(Ethernet(0x0806, Arp(1 + random() % 2)), 60));
        }
        // As captured on a receiving host: checksums right, a few frames
        // sent with checksum offload left as they were.
        if (random() % 20)
            frames.back() = WithChecksums(frames.back());
    }
    return frames;
}

// A busy link: a packet every 20 microseconds.
bool WriteTraffic(const std::string& path, size_t packets)
{
    return WritePcap(path, Traffic(packets), 1700000000, 20);
}

// ---- Comparison --------------------------------------------------------------------------

double RunSeconds(const std::vector<std::string>& command)
{
    // posix_spawnp needs a null-terminated argument array; the strings stay owned by `command`.
    std::vector<char*> args;
    for (const std::string& a : command)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error both go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so each time includes process start-up and script
    // loading.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // A failed start, a non-zero exit or a signal gives -1, and CompareOn keeps only positive
    // times.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds.count() : -1;
}

// One input: every tool on the same file, the tools taking turns.
int CompareOn(const std::string& self, const std::string& path, const char* input, size_t packets, int rounds)
{
    struct Tool {
        const char* name;
        std::vector<std::string> command;
        std::vector<double> rates;
    };
    std::vector<Tool> tools = {
        {"ours Decode", {self, "--replay", path, "--mode", "decode"}, {}},
        {"ours DecodeUpTo + summary line", {self, "--replay", path, "--mode", "upto"}, {}},
        {"ours Decode + XML export", {self, "--replay", path, "--mode", "xml"}, {}},
    };
    // tshark is looked up through the shell, and its two rows are added only when it is found.
    const bool peer = std::system("command -v tshark >/dev/null 2>&1") == 0;
    if (peer) {
        tools.push_back({"tshark -V", {"tshark", "-n", "-r", path, "-V"}, {}});
        tools.push_back({"tshark -T pdml", {"tshark", "-n", "-r", path, "-T", "pdml"}, {}});
    }
    // The tools take turns, starting one later each round.
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < tools.size(); ++k) {
            // Each round shifts the order by one, e.g. with five tools round 2 runs tools 2, 3, 4,
            // 0, 1.
            Tool& tool = tools[(k + static_cast<size_t>(round)) % tools.size()];
            const double seconds = RunSeconds(tool.command);
            if (seconds > 0)
                tool.rates.push_back(static_cast<double>(packets) / seconds);
        }
    }
    std::printf("%zu packets of %s, %d alternating rounds, whole processes, output to /dev/null\n", packets,
                input, rounds);
    std::printf("%-34s %14s %14s %14s\n", "tool", "median pkt/s", "min pkt/s", "max pkt/s");
    double tsharkV = 0;
    for (Tool& tool : tools) {
        if (tool.rates.empty()) {
            std::printf("%-34s failed\n", tool.name);
            continue;
        }
        std::sort(tool.rates.begin(), tool.rates.end());
        // For an even count this takes the upper middle value, e.g. index 2 of four rates.
        const double median = tool.rates[tool.rates.size() / 2];
        if (std::string(tool.name) == "tshark -V")
            tsharkV = median;
        std::printf("%-34s %14.0f %14.0f %14.0f\n", tool.name, median, tool.rates.front(), tool.rates.back());
    }
    // Ratios are printed only when tshark -V produced a rate; each row whose name begins with
    // "ours" is divided by that median.
    if (tsharkV > 0) {
        for (const Tool& tool : tools)
            if (!tool.rates.empty() && std::string(tool.name).rfind("ours", 0) == 0)
                std::printf("%-34s %.1fx tshark -V (medians)\n", tool.name, tool.rates[tool.rates.size() / 2] / tsharkV);
    } else if (!peer) {
        std::printf("tshark is not installed: no peer figures\n");
    }
    std::printf("\n");
    return 0;
}

// --input generated, mix or both (the default): the generated traffic
// above, the benchmark traffic mix, or each in turn.
int Compare(int argc, char** argv)
{
    // std::stoul and std::stoi throw on a value that is not a number.
    const size_t packets = std::stoul(Argument(argc, argv, "--packets", "50000"));
    const int rounds = std::stoi(Argument(argc, argv, "--rounds", "5"));
    const std::string input = Argument(argc, argv, "--input", "both");
    // One path per process, written again for each input and removed at the end.
    const std::string path = "/tmp/bench_decode_" + std::to_string(getpid()) + ".pcap";
    int result = 0;
    if (input == "generated" || input == "both") {
        if (!WriteTraffic(path, packets)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        result |= CompareOn(argv[0], path, "generated traffic", packets, rounds);
    }
    if (input == "mix" || input == "both") {
        if (!benchmix::WritePcap(path, packets)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        result |= CompareOn(argv[0], path, "the traffic mix", packets, rounds);
    }
    std::remove(path.c_str());
    return result;
}

} // namespace

int RunComparison(int argc, char** argv)
{
    // --write is checked before --replay; here --input defaults to "generated", while Compare
    // defaults to "both".
    const std::string write = Argument(argc, argv, "--write", "");
    if (!write.empty()) {
        const size_t packets = std::stoul(Argument(argc, argv, "--packets", "50000"));
        const bool mix = Argument(argc, argv, "--input", "generated") == "mix";
        return (mix ? benchmix::WritePcap(write, packets) : WriteTraffic(write, packets)) ? 0 : 1;
    }
    const std::string replay = Argument(argc, argv, "--replay", "");
    // This is the role the comparison starts in its child processes.
    if (!replay.empty())
        return Replay(replay, Argument(argc, argv, "--mode", "decode"), Argument(argc, argv, "--language", "en_us"),
                      Argument(argc, argv, "--alt-language", ""));
    return Compare(argc, argv);
}
