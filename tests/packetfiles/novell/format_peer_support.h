// Shared by the tests of the LANalyzer, 5Views, nettl, Observer, snoop and
// Traffic Capture modules: packets as both this system and tshark see them,
// a pcap writer to feed editcap, reading and writing through the engine and
// the probe check across every loaded module.
#pragma once

#include "../pfe_test_support.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace fmtpeer {

using namespace pfetest;

// Every test here reads and writes local times in UTC, as tshark is run.
inline const bool kUtc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

constexpr unsigned kEthernetHeader = 14;

// One packet: microseconds since 1970, lengths (wire length without a
// frame check sequence) and the bytes behind the Ethernet header in hex.
struct Seen {
    uint64_t timestamp = 0;
    unsigned captured = 0;
    unsigned length = 0;
    std::string payload;

    bool operator==(const Seen& o) const
    {
        return timestamp == o.timestamp && captured == o.captured && length == o.length && payload == o.payload;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << s.timestamp << " " << s.captured << "/" << s.length << " " << s.payload.substr(0, 16);
}

inline std::string Hex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Frames of a local experimental EtherType, so that tshark shows their
// payload as data.
inline std::vector<unsigned char> EthernetFrame(size_t length, unsigned seed)
{
    std::vector<unsigned char> frame = Frame(length, seed);
    const unsigned char header[kEthernetHeader] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x88, 0xB5};
    std::copy(header, header + std::min<size_t>(length, kEthernetHeader), frame.begin());
    return frame;
}

// A packet to write: frame, wire length and time.
struct Sample {
    std::vector<unsigned char> frame;
    unsigned length;
    uint64_t timestamp;
};

inline Seen SeenOf(const Sample& s)
{
    const size_t n = s.frame.size();
    return {s.timestamp, static_cast<unsigned>(n), s.length,
            n > kEthernetHeader ? Hex(s.frame.data() + kEthernetHeader, n - kEthernetHeader) : ""};
}

// Mixed sizes and times, some frames cut short of their wire length.
inline std::vector<Sample> Samples(unsigned count, uint64_t start = 1300000000123456ull)
{
    const unsigned sizes[] = {60, 61, 128, 577, 1514, 64, 1500, 15, 4000, 200};
    std::vector<Sample> samples;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned size = sizes[i % std::size(sizes)];
        samples.push_back({EthernetFrame(size, i), i % 4 == 3 ? size + 100 : size,
                           start + i * 1234567ull + (i % 3) * 999999ull});
    }
    return samples;
}

inline std::vector<Seen> SeenOf(const std::vector<Sample>& samples)
{
    std::vector<Seen> seen;
    for (const Sample& s : samples)
        seen.push_back(SeenOf(s));
    return seen;
}

// A microsecond pcap file of Ethernet frames.
inline void WritePcap(const std::string& path, const std::vector<Sample>& samples)
{
    std::vector<unsigned char> bytes(24);
    PutLittleEndian(bytes, 0, 0xA1B2C3D4, 4);
    PutLittleEndian(bytes, 4, 2, 2);
    PutLittleEndian(bytes, 6, 4, 2);
    PutLittleEndian(bytes, 16, 65535, 4);
    PutLittleEndian(bytes, 20, 1, 4);
    for (const Sample& s : samples) {
        const size_t at = bytes.size();
        bytes.resize(at + 16);
        PutLittleEndian(bytes, at, s.timestamp / 1000000, 4);
        PutLittleEndian(bytes, at + 4, s.timestamp % 1000000, 4);
        PutLittleEndian(bytes, at + 8, s.frame.size(), 4);
        PutLittleEndian(bytes, at + 12, s.length, 4);
        bytes.insert(bytes.end(), s.frame.begin(), s.frame.end());
    }
    WriteFile(path, bytes);
}

inline bool HavePeerTools()
{
    return std::system("command -v tshark >/dev/null 2>&1 && command -v editcap >/dev/null 2>&1") == 0;
}

inline std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(("TZ=UTC timeout 60 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

// editcap's conversion of `samples` into `format`; false when it fails.
inline bool ConvertWithEditcap(const std::string& pcap, const std::string& format, const std::string& out)
{
    return std::system(("TZ=UTC timeout 60 editcap -F " + format + " '" + pcap + "' '" + out + "' 2>/dev/null").c_str()) == 0;
}

inline std::vector<Seen> ReadWithTshark(const std::string& path)
{
    std::vector<Seen> packets;
    std::istringstream lines(
        RunTool("tshark -r '" + path + "' -T fields -e frame.time_epoch -e frame.cap_len -e frame.len -e data"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string epoch;
        Seen s;
        fields >> epoch >> s.captured >> s.length >> s.payload;
        const size_t dot = epoch.find('.');
        const std::string fraction = dot == std::string::npos ? "" : epoch.substr(dot + 1);
        s.timestamp = std::stoull(epoch.substr(0, dot)) * 1000000 + std::stoull((fraction + "000000").substr(0, 6));
        packets.push_back(s);
    }
    return packets;
}

inline Seen SeenOf(const BV_PACKET* packet)
{
    Seen s;
    s.timestamp = packet->timestamp;
    s.captured = packet->capturedLength;
    s.length = packet->originalLength - ((packet->flags & PACKET_FLAG_HAS_FCS) ? BV_PACKET::kFcsLength : 0);
    if (packet->capturedLength > kEthernetHeader)
        s.payload = Hex(packet->GetData() + kEthernetHeader, packet->capturedLength - kEthernetHeader);
    return s;
}

// Every packet of `path` read with the format `key` (empty: probed).
inline std::vector<Seen> ReadWithEngine(DefaultEngine& engine, const std::string& path, const char16_t* key)
{
    std::vector<Seen> packets;
    FileRef file;
    EXPECT_EQ(BV_OK, OpenFile(engine, path, key, 1, file)) << path;
    if (!file)
        return packets;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 1) == BV_OK)
        packets.push_back(SeenOf(packet));
    return packets;
}

inline void WriteWithEngine(DefaultEngine& engine, const std::string& path, const char16_t* key,
                            const std::vector<Sample>& samples)
{
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, key, 0, file)) << path;
    for (const Sample& s : samples)
        ASSERT_EQ(BV_OK, file->WritePacketData(s.frame.data(), static_cast<uint16_t>(s.frame.size()),
                                               static_cast<uint16_t>(s.length), BV_PACKET_MEDIUM_ETHERNET,
                                               s.timestamp, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
}

// The file is taken for format `key` by the engine's probing, and of all
// loaded modules only the one that owns `key` accepts it.
inline void ExpectProbedOnlyAs(DefaultEngine& engine, const std::string& path, const std::u16string& key)
{
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"", 1, file)) << path;
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(key, std::u16string(info->GetFormatName()));
    info->Release();
    file.Reset();
    unsigned accepted = 0;
    for (unsigned i = 0; i < engine->GetModuleCount(); ++i) {
        CPFEFile* opened = nullptr;
        if (engine->GetModule(i)->OpenFile(Wide(path).c_str(), u"", 1, &opened) == BV_OK) {
            ++accepted;
            opened->Release();
        }
    }
    EXPECT_EQ(1u, accepted) << "modules that take " << path;
}

// Reads `path` with format `key` until the first failure, which is returned;
// the packets read are counted in `count`.
inline BVRESULT ReadToEnd(DefaultEngine& engine, const std::string& path, const char16_t* key, unsigned* count)
{
    FileRef file;
    *count = 0;
    const BVRESULT opened = OpenFile(engine, path, key, 1, file);
    if (opened != BV_OK)
        return opened;
    BV_PACKET* packet = nullptr;
    BVRESULT result;
    while ((result = file->ReadPacket(&packet, 1)) == BV_OK)
        ++*count;
    return result;
}

} // namespace fmtpeer

namespace fmtpeer {

// Opening a missing file for reading creates nothing; opening a second
// path on a file object closes the first, which is then complete.
inline void ExpectOpenClosesAndCreatesNothing(DefaultEngine& engine, const ScratchDir& dir, const char16_t* key)
{
    const std::string missing = dir.File("missing.bin");
    FileRef file;
    EXPECT_NE(BV_OK, OpenFile(engine, missing, key, 1, file));
    EXPECT_FALSE(FileExists(missing));

    const std::string first = dir.File("first.bin");
    const std::string second = dir.File("second.bin");
    const std::vector<Sample> samples = Samples(2);
    ASSERT_EQ(BV_OK, OpenFile(engine, first, key, 0, file));
    for (const Sample& s : samples)
        ASSERT_EQ(BV_OK, file->WritePacketData(s.frame.data(), static_cast<uint16_t>(s.frame.size()),
                                               static_cast<uint16_t>(s.length), BV_PACKET_MEDIUM_ETHERNET,
                                               s.timestamp, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Open(Wide(second).c_str(), PFE_MODE_CREATE));
    EXPECT_EQ(BV_OK, file->Close());
    file.Reset();
    unsigned count = 0;
    ReadToEnd(engine, first, key, &count);
    EXPECT_EQ(2u, count);
    ReadToEnd(engine, second, key, &count);
    EXPECT_EQ(0u, count);
}

// Big-endian fields of a file image.
inline void PutBigEndian(std::vector<unsigned char>& bytes, size_t offset, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
}

inline uint64_t BigEndian(const std::vector<unsigned char>& bytes, size_t offset, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

// A damaged copy of a good file: what reading it gives.
struct Damage {
    const char* what;
    size_t offset;    // where the value goes
    uint64_t value;
    unsigned size;    // bytes of the value; 0: the file is cut at `offset`
    bool bigEndian;
    BVRESULT open;    // the open's result, then:
    unsigned packets; // packets read before
    BVRESULT end;     // the failing read's result
};

inline void ExpectDamageHandled(DefaultEngine& engine, const ScratchDir& dir, const std::string& good,
                                const char16_t* key, const Damage& d)
{
    SCOPED_TRACE(d.what);
    std::vector<unsigned char> bytes = ReadFile(good);
    if (d.size == 0)
        bytes.resize(d.offset);
    else if (d.bigEndian)
        PutBigEndian(bytes, d.offset, d.value, d.size);
    else
        PutLittleEndian(bytes, d.offset, d.value, d.size);
    const std::string path = dir.File("damaged.bin");
    WriteFile(path, bytes);
    FileRef file;
    const BVRESULT opened = OpenFile(engine, path, key, 1, file);
    EXPECT_EQ(d.open, opened == BV_OK ? BV_OK : BV_FAIL);
    if (opened != BV_OK)
        return;
    BV_PACKET* packet = nullptr;
    unsigned count = 0;
    BVRESULT result;
    while ((result = file->ReadPacket(&packet, 1)) == BV_OK)
        ++count;
    EXPECT_EQ(d.packets, count);
    EXPECT_EQ(d.end, result);
    // The failed read stays failed: no endless loop, no skipping ahead.
    EXPECT_EQ(d.end, file->ReadPacket(&packet, 1));
}

} // namespace fmtpeer

namespace fmtpeer {

// No loaded module takes the file.
inline void ExpectNoModuleTakes(DefaultEngine& engine, const std::string& path)
{
    for (unsigned i = 0; i < engine->GetModuleCount(); ++i) {
        CPFEFile* opened = nullptr;
        const char16_t* name = nullptr;
        engine->GetModule(i)->GetName(&name);
        EXPECT_NE(BV_OK, engine->GetModule(i)->OpenFile(Wide(path).c_str(), u"", 1, &opened))
            << bvtext::ToUtf8(name) << " takes " << path;
        if (opened)
            opened->Release();
    }
}

} // namespace fmtpeer

namespace fmtpeer {

// A scratch folder and the default engine; the peer variant is skipped
// without tshark and editcap.
class FormatTest : public ::testing::Test {
protected:
    ScratchDir dir;
    DefaultEngine engine;
};

class FormatPeerTest : public FormatTest {
protected:
    void SetUp() override
    {
        if (!HavePeerTools())
            GTEST_SKIP() << "tshark and editcap are not installed: no peer cross-check";
    }
};

// editcap converts `samples` into `format`; tshark reads that file as
// `expected` and this system reads it (probed) as tshark does.
inline void ExpectEditcapFileReadsAsTshark(DefaultEngine& engine, const ScratchDir& dir,
                                           const std::string& format, const std::vector<Sample>& samples,
                                           const std::vector<Seen>& expected)
{
    const std::string pcap = dir.File("in.pcap"), path = dir.File("peer." + format);
    WritePcap(pcap, samples);
    ASSERT_TRUE(ConvertWithEditcap(pcap, format, path));
    const std::vector<Seen> peer = ReadWithTshark(path);
    EXPECT_EQ(expected, peer);
    EXPECT_EQ(peer, ReadWithEngine(engine, path, u""));
}

// This system writes `samples` with format `key`; tshark reads them as
// `expected`.
inline void ExpectOurFileReadsInTshark(DefaultEngine& engine, const ScratchDir& dir,
                                       const char16_t* key, const std::vector<Sample>& samples,
                                       const std::vector<Seen>& expected)
{
    const std::string path = dir.File("ours.bin");
    WriteWithEngine(engine, path, key, samples);
    EXPECT_EQ(expected, ReadWithTshark(path));
}

} // namespace fmtpeer

namespace fmtpeer {

// One field of a file image as a golden table gives it.
struct Field {
    size_t offset;
    uint64_t value;
    unsigned size;
};

inline void ExpectFields(const std::vector<unsigned char>& bytes, std::initializer_list<Field> fields,
                         bool bigEndian = false)
{
    for (const Field& f : fields)
        EXPECT_EQ(f.value, bigEndian ? BigEndian(bytes, f.offset, f.size) : LittleEndian(bytes, f.offset, f.size))
            << "offset " << f.offset;
}

} // namespace fmtpeer

namespace fmtpeer {

// What a file keeps of the packets written: the same by default.
using Stored = std::vector<Seen> (*)(std::vector<Seen>);
inline std::vector<Seen> AsWritten(std::vector<Seen> seen) { return seen; }

// Packets written with format `key` read back as `stored` gives them; the
// file is probed as that format only; opening behaves.
inline void ExpectWrittenPacketsReadBack(DefaultEngine& engine, const ScratchDir& dir, const char16_t* key,
                                         Stored stored = AsWritten)
{
    const std::string path = dir.File("many.bin");
    const std::vector<Sample> samples = Samples(30);
    WriteWithEngine(engine, path, key, samples);
    EXPECT_EQ(stored(SeenOf(samples)), ReadWithEngine(engine, path, key));
    ExpectProbedOnlyAs(engine, path, key);
    ExpectOpenClosesAndCreatesNothing(engine, dir, key);
}

// A packet time that the writer takes or refuses.
struct TimeCase {
    uint64_t timestamp;
    BVRESULT result;
};

// Writes a 60-byte packet at `first`, then one per case, and reads back the
// times of those taken as `stored` gives them.
inline void ExpectTimesReadBack(DefaultEngine& engine, const std::string& path, const char16_t* key, uint64_t first,
                                std::initializer_list<TimeCase> cases, uint64_t (*stored)(uint64_t))
{
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, key, 0, file));
    const std::vector<unsigned char> frame = EthernetFrame(60, 1);
    std::vector<TimeCase> all = {{first, BV_OK}};
    all.insert(all.end(), cases);
    std::vector<uint64_t> expected;
    for (const TimeCase& c : all) {
        EXPECT_EQ(c.result, file->WritePacketData(frame.data(), 60, 60, BV_PACKET_MEDIUM_ETHERNET, c.timestamp,
                                                  PFE_NO_LIMIT)) << c.timestamp;
        if (c.result == BV_OK)
            expected.push_back(stored(c.timestamp));
    }
    ASSERT_EQ(BV_OK, file->Close());
    std::vector<uint64_t> read;
    for (const Seen& s : ReadWithEngine(engine, path, key))
        read.push_back(s.timestamp);
    EXPECT_EQ(expected, read);
}

} // namespace fmtpeer
