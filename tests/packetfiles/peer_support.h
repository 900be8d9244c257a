// Shared by the format module tests: sample packets, a pcap writer for the
// peer's input, the peer's tools (tshark, editcap) run in UTC and bounded in
// time, and packets as tshark and as our modules read them. Two views of a
// packet are compared: `PeerPacket` holds the whole frame, `Seen` the bytes
// behind the Ethernet header and the wire length without a frame check
// sequence.
#pragma once

#include "pfe_test_support.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <sstream>

namespace peertest {

using namespace pfetest;

constexpr uint64_t kMicroseconds = 1000000;
constexpr unsigned kEthernetHeader = 14;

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

// A packet to write: frame, wire length, time and packet flags.
struct Sample {
    std::vector<unsigned char> frame;
    unsigned length;
    uint64_t timestamp;
    uint32_t flags = 0;
};

constexpr unsigned kSampleSizes[] = {60, 61, 128, 577, 1514, 64, 1500, 15, 4000, 200};
// For formats that hold a jumbo frame.
constexpr unsigned kJumboSampleSizes[] = {60, 61, 128, 577, 1514, 9018, 64, 1500, 15, 4000};

// Mixed sizes and times with fractions of a second, some frames cut short
// of their wire length.
inline std::vector<Sample> Samples(unsigned count, uint64_t start = 1300000000123456ull,
                                   const unsigned (&sizes)[std::size(kSampleSizes)] = kSampleSizes)
{
    std::vector<Sample> samples;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned size = sizes[i % std::size(sizes)];
        samples.push_back({EthernetFrame(size, i), i % 4 == 3 ? size + 100 : size,
                           start + i * 1234567ull + (i % 3) * 999999ull});
    }
    return samples;
}

// The samples of the EtherPeek, Sniffer and Network Monitor tests.
inline std::vector<Sample> SamplePackets(unsigned count)
{
    return Samples(count, 1700000000123456ull, kJumboSampleSizes);
}

// A microsecond pcap file of Ethernet frames, the peer's input.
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
        PutLittleEndian(bytes, at, s.timestamp / kMicroseconds, 4);
        PutLittleEndian(bytes, at + 4, s.timestamp % kMicroseconds, 4);
        PutLittleEndian(bytes, at + 8, s.frame.size(), 4);
        PutLittleEndian(bytes, at + 12, s.length, 4);
        bytes.insert(bytes.end(), s.frame.begin(), s.frame.end());
    }
    WriteFile(path, bytes);
}

// tshark and editcap (and the tools named in `more`) are installed.
inline bool HavePeerTools(const std::string& more = "")
{
    std::string command = "true";
    for (const std::string& tool : {std::string("tshark"), std::string("editcap"), std::string("timeout"), more})
        if (!tool.empty())
            command += " && command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A test of `Fixture` that is skipped without the peer's tools.
template <class Fixture>
class PeerTest : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (!HavePeerTools())
            GTEST_SKIP() << "tshark and editcap are not installed: no peer cross-check";
    }
};

constexpr const char* kToolPrefix = "TZ=UTC timeout 120 ";

// Runs a peer tool in UTC, bounded in time; its standard output.
inline std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((kToolPrefix + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

// editcap's conversion of `from` into `format`; false when it fails.
inline bool ConvertWithEditcap(const std::string& from, const std::string& format, const std::string& to)
{
    return std::system((kToolPrefix + std::string("editcap -F ") + format + " '" + from + "' '" + to +
                        "' 2>/dev/null").c_str()) == 0;
}

inline std::string JsonField(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// One packet as tshark reads it; bytes in hex: the whole frame, and the
// data that no dissector took (behind the Ethernet header of our samples,
// without a frame check sequence).
struct TsharkPacket {
    uint64_t seconds = 0;
    uint64_t nanoseconds = 0;
    unsigned captured = 0;
    unsigned length = 0;
    std::string frame;
    std::string data;

    uint64_t Microseconds() const { return seconds * kMicroseconds + nanoseconds / 1000; }
};

inline std::vector<TsharkPacket> ReadWithTshark(const std::string& path)
{
    std::vector<TsharkPacket> packets;
    std::istringstream lines(RunTool("tshark -r '" + path + "' -T ek -x"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"frame_raw\"") == std::string::npos)
            continue;
        TsharkPacket p;
        const std::string epoch = JsonField(line, "frame_frame_time_epoch");
        const size_t dot = epoch.find('.');
        p.seconds = std::stoull(epoch.substr(0, dot));
        p.nanoseconds = dot == std::string::npos ? 0 : std::stoull((epoch.substr(dot + 1) + "000000000").substr(0, 9));
        p.captured = std::stoul(JsonField(line, "frame_frame_cap_len"));
        p.length = std::stoul(JsonField(line, "frame_frame_len"));
        p.frame = JsonField(line, "frame_raw");
        p.data = JsonField(line, "data_raw");
        packets.push_back(p);
    }
    return packets;
}

// Reads every packet of `path` with the format `key` (empty: probed).
inline void ReadEachPacket(CPFEFileEngine* engine, const std::string& path, const char16_t* key,
                           const std::function<void(const BV_PACKET&)>& visit)
{
    FileRef file;
    EXPECT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), key, 1, file.Out())) << path;
    if (!file)
        return;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 1) == BV_OK)
        visit(*packet);
}

// Writes `samples` through the data entry of an open file.
inline void WriteSamples(FileRef& file, const std::vector<Sample>& samples)
{
    for (const Sample& s : samples)
        ASSERT_EQ(BV_OK, file->WritePacketData(s.frame.data(), static_cast<uint16_t>(s.frame.size()),
                                               static_cast<uint16_t>(s.length), BV_PACKET_MEDIUM_ETHERNET,
                                               s.timestamp, PFE_NO_LIMIT));
}

// ---- Whole frames: the EtherPeek, Sniffer and Network Monitor tests.

// One packet as a reader sees it; the whole frame in hex.
struct PeerPacket {
    uint64_t timestamp = 0;  // microseconds since 1970
    unsigned captured = 0;
    unsigned original = 0;
    std::string bytes;

    bool operator==(const PeerPacket& o) const
    {
        return timestamp == o.timestamp && captured == o.captured && original == o.original && bytes == o.bytes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const PeerPacket& p)
{
    return out << p.timestamp << " " << p.captured << "/" << p.original << " " << p.bytes.substr(0, 40);
}

inline PeerPacket PeerPacketOf(const Sample& s)
{
    return {s.timestamp, static_cast<unsigned>(s.frame.size()), s.length, Hex(s.frame.data(), s.frame.size())};
}

inline std::vector<PeerPacket> PeerPacketsOf(const std::vector<TsharkPacket>& read)
{
    std::vector<PeerPacket> packets;
    for (const TsharkPacket& p : read)
        packets.push_back({p.Microseconds(), p.captured, p.length, p.frame});
    return packets;
}

// An engine of its own holding every module built beside the tests.
class ModuleEngine {
public:
    ModuleEngine()
    {
        EXPECT_EQ(BV_OK, BVPFE_CreateFileEngine(&m_engine));
        if (m_engine) {
            EXPECT_EQ(BV_OK, m_engine->LoadModules(u"" PFE_MODULE_DIR "/*.pfm"));
        }
    }
    ~ModuleEngine()
    {
        if (m_engine)
            m_engine->Release();
    }
    CPFEFileEngine* operator->() const { return m_engine; }
    CPFEFileEngine* Get() const { return m_engine; }

    // Names of the modules whose probing accepts `path`.
    std::vector<std::u16string> AcceptingModules(const std::string& path) const
    {
        std::vector<std::u16string> names;
        for (unsigned i = 0; i < m_engine->GetModuleCount(); ++i) {
            CPFEFileModule* module = m_engine->GetModule(i);
            FileRef file;
            if (module->OpenFile(Wide(path).c_str(), u"", 1, file.Out()) == BV_OK) {
                const char16_t* name = nullptr;
                module->GetName(&name);
                names.push_back(name);
            }
        }
        return names;
    }

    // No module takes an empty file, and `module` does not take a pcap file.
    void ExpectEmptyAndPcapNotTaken(const ScratchDir& dir, const std::u16string& module) const
    {
        const std::string empty = dir.File("empty.bin");
        WriteFile(empty, {});
        EXPECT_TRUE(AcceptingModules(empty).empty());
        const std::string pcap = dir.File("other.pcap");
        WritePcap(pcap, SamplePackets(3));
        for (const std::u16string& name : AcceptingModules(pcap))
            EXPECT_NE(module, name);
    }

    // The format key the engine's probing picks for `path`; empty when none.
    std::u16string ProbedKey(const std::string& path) const
    {
        FileRef file;
        if (m_engine->OpenFile(Wide(path).c_str(), u"", 1, file.Out()) != BV_OK)
            return u"";
        CPFEFileInfo* info = nullptr;
        if (file->GetFileInfo(&info) != BV_OK)
            return u"?";
        std::u16string key = info->GetFormatName();
        info->Release();
        return key;
    }

private:
    CPFEFileEngine* m_engine = nullptr;
};

// Writes `packets` as packet records with the module of `key` and closes
// the file.
inline void WriteWith(CPFEFileEngine* engine, const std::string& path, const char16_t* key,
                      const std::vector<Sample>& packets)
{
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), key, 0, file.Out()));
    for (const Sample& p : packets) {
        PacketRecord record(PacketSpec{p.frame, static_cast<uint16_t>(p.length), BV_PACKET_MEDIUM_ETHERNET,
                                       p.timestamp, 0, 0, p.flags});
        ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT));
    }
    ASSERT_EQ(BV_OK, file->Close());
}

// Opening a missing file for reading fails and leaves no file behind.
inline void ExpectMissingFileRefused(CPFEFileEngine* engine, const std::string& path, const char16_t* key)
{
    FileRef file;
    EXPECT_EQ(BV_FAIL, engine->OpenFile(Wide(path).c_str(), key, 1, file.Out()));
    EXPECT_FALSE(FileExists(path));
}

// How many packets (at most 10) a file of `key` yields; -1 when it does
// not open.
inline int CountPackets(CPFEFileEngine* engine, const std::string& path, const char16_t* key)
{
    FileRef file;
    if (engine->OpenFile(Wide(path).c_str(), key, 1, file.Out()) != BV_OK)
        return -1;
    int count = 0;
    BV_PACKET* packet = nullptr;
    while (count < 10 && file->ReadPacket(&packet, 1) == BV_OK)
        ++count;
    return count;
}

// Packets as our module of `key` reads them (probing when `key` is empty).
inline std::vector<PeerPacket> ReadWithEngine(CPFEFileEngine* engine, const std::string& path,
                                              const char16_t* key = u"", std::vector<BV_PACKET>* headers = nullptr)
{
    std::vector<PeerPacket> packets;
    ReadEachPacket(engine, path, key, [&](const BV_PACKET& packet) {
        packets.push_back({packet.timestamp, packet.capturedLength, packet.originalLength,
                           Hex(packet.GetData(), packet.capturedLength)});
        if (headers)
            headers->push_back(packet);
    });
    return packets;
}

// ---- Payloads: the LANalyzer, 5Views, nettl, Observer, snoop and Traffic
// Capture tests.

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

inline Seen SeenOf(const Sample& s)
{
    const size_t n = s.frame.size();
    return {s.timestamp, static_cast<unsigned>(n), s.length,
            n > kEthernetHeader ? Hex(s.frame.data() + kEthernetHeader, n - kEthernetHeader) : ""};
}

inline std::vector<Seen> SeenOf(const std::vector<Sample>& samples)
{
    std::vector<Seen> seen;
    for (const Sample& s : samples)
        seen.push_back(SeenOf(s));
    return seen;
}

inline std::vector<Seen> SeenOf(const std::vector<TsharkPacket>& read)
{
    std::vector<Seen> seen;
    for (const TsharkPacket& p : read)
        seen.push_back({p.Microseconds(), p.captured, p.length, p.data});
    return seen;
}

inline Seen SeenOf(const BV_PACKET& packet)
{
    Seen s;
    s.timestamp = packet.timestamp;
    s.captured = packet.capturedLength;
    s.length = packet.originalLength - ((packet.flags & PACKET_FLAG_HAS_FCS) ? BV_PACKET::kFcsLength : 0);
    if (packet.capturedLength > kEthernetHeader)
        s.payload = Hex(packet.GetData() + kEthernetHeader, packet.capturedLength - kEthernetHeader);
    return s;
}

// Every packet of `path` read with the format `key` (empty: probed).
inline std::vector<Seen> ReadWithEngine(DefaultEngine& engine, const std::string& path, const char16_t* key)
{
    std::vector<Seen> packets;
    ReadEachPacket(engine.Get(), path, key, [&](const BV_PACKET& packet) { packets.push_back(SeenOf(packet)); });
    return packets;
}

inline void WriteWithEngine(DefaultEngine& engine, const std::string& path, const char16_t* key,
                            const std::vector<Sample>& samples)
{
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, key, 0, file)) << path;
    WriteSamples(file, samples);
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
    WriteSamples(file, samples);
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

// A scratch folder and the default engine; the peer variant is skipped
// without tshark and editcap. Local times are read and written in UTC, as
// tshark is run.
class FormatTest : public ::testing::Test {
protected:
    FormatTest()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ScratchDir dir;
    DefaultEngine engine;
};

using FormatPeerTest = PeerTest<FormatTest>;

// editcap converts `samples` into `format`; tshark reads that file as
// `expected` and this system reads it (probed) as tshark does.
inline void ExpectEditcapFileReadsAsTshark(DefaultEngine& engine, const ScratchDir& dir,
                                           const std::string& format, const std::vector<Sample>& samples,
                                           const std::vector<Seen>& expected)
{
    const std::string pcap = dir.File("in.pcap"), path = dir.File("peer." + format);
    WritePcap(pcap, samples);
    ASSERT_TRUE(ConvertWithEditcap(pcap, format, path));
    const std::vector<Seen> peer = SeenOf(ReadWithTshark(path));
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
    EXPECT_EQ(expected, SeenOf(ReadWithTshark(path)));
}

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

} // namespace peertest
