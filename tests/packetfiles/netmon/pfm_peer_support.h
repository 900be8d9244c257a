// Shared by the tests of the EtherPeek, Sniffer and Network Monitor
// modules: an engine holding every built module, sample packets, a pcap
// writer for the peer's input, and packets as tshark and as our modules
// read them.
#pragma once

#include "../pfe_test_support.h"

#include <cstdio>
#include <sstream>

namespace pfmpeer {

using namespace pfetest;

constexpr uint64_t kMicroseconds = 1000000;

// One packet as a reader sees it; bytes in hex.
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

// A packet to write: frame, original length, flags, time.
struct SamplePacket {
    std::vector<unsigned char> frame;
    uint16_t original = 0;
    uint64_t timestamp = 0;
    uint32_t flags = 0;

    PeerPacket Expected() const
    {
        return {timestamp, static_cast<unsigned>(frame.size()), original, Hex(frame.data(), frame.size())};
    }
};

// Mixed sizes and times with fractions of a second; every frame carries a
// local experimental EtherType.
inline std::vector<SamplePacket> SamplePackets(unsigned count)
{
    const unsigned sizes[] = {60, 61, 128, 577, 1514, 9018, 64, 1500, 15, 4000};
    std::vector<SamplePacket> packets;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = sizes[i % std::size(sizes)];
        SamplePacket p;
        p.frame = Frame(length, i);
        const unsigned char header[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x88, 0xB5};
        std::copy(header, header + std::min<size_t>(14, length), p.frame.begin());
        p.original = static_cast<uint16_t>(i % 4 == 3 ? length + 100 : length);
        p.timestamp = 1700000000123456ull + i * 1234567ull + (i % 3) * 999999ull;
        packets.push_back(p);
    }
    return packets;
}

// Writes `packets` with the module of `key` and closes the file.
inline void WriteWith(CPFEFileEngine* engine, const std::string& path, const char16_t* key,
                      const std::vector<SamplePacket>& packets)
{
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), key, 0, file.Out()));
    for (const SamplePacket& p : packets) {
        PacketRecord record(PacketSpec{p.frame, p.original, BV_PACKET_MEDIUM_ETHERNET, p.timestamp, 0, 0, p.flags});
        ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT));
    }
    ASSERT_EQ(BV_OK, file->Close());
}

// A microsecond pcap of Ethernet frames, the peer's input.
inline void WritePcap(const std::string& path, const std::vector<SamplePacket>& packets)
{
    std::vector<unsigned char> bytes(24);
    PutLittleEndian(bytes, 0, 0xA1B2C3D4, 4);
    PutLittleEndian(bytes, 4, 2, 2);
    PutLittleEndian(bytes, 6, 4, 2);
    PutLittleEndian(bytes, 16, 65535, 4);
    PutLittleEndian(bytes, 20, 1, 4);
    for (const SamplePacket& p : packets) {
        const size_t at = bytes.size();
        bytes.resize(at + 16);
        PutLittleEndian(bytes, at, p.timestamp / kMicroseconds, 4);
        PutLittleEndian(bytes, at + 4, p.timestamp % kMicroseconds, 4);
        PutLittleEndian(bytes, at + 8, p.frame.size(), 4);
        PutLittleEndian(bytes, at + 12, p.original, 4);
        bytes.insert(bytes.end(), p.frame.begin(), p.frame.end());
    }
    WriteFile(path, bytes);
}

inline bool HaveTools()
{
    return std::system("command -v tshark >/dev/null 2>&1 && command -v editcap >/dev/null 2>&1 && "
                       "command -v timeout >/dev/null 2>&1") == 0;
}

// A module's fixture for the cross-checks with the peer's tools.
template <class Fixture>
class PeerTest : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (!HaveTools())
            GTEST_SKIP() << "tshark and editcap are not installed: no peer cross-check";
    }
};

// Runs a peer tool in UTC, bounded in time; its standard output.
inline std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(("TZ=UTC timeout 120 " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

inline bool Convert(const std::string& format, const std::string& from, const std::string& to)
{
    return std::system(("TZ=UTC timeout 120 editcap -F " + format + " '" + from + "' '" + to + "'").c_str()) == 0;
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

// Packets as tshark reads them, times cut to the microsecond.
inline std::vector<PeerPacket> ReadWithTshark(const std::string& path)
{
    std::vector<PeerPacket> packets;
    std::istringstream lines(RunTool("tshark -r '" + path + "' -T ek -x"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"frame_raw\"") == std::string::npos)
            continue;
        PeerPacket p;
        const std::string epoch = JsonField(line, "frame_frame_time_epoch");
        const size_t dot = epoch.find('.');
        p.timestamp = std::stoull(epoch.substr(0, dot)) * kMicroseconds +
                      (dot == std::string::npos ? 0 : std::stoull((epoch.substr(dot + 1) + "000000").substr(0, 6)));
        p.captured = std::stoul(JsonField(line, "frame_frame_cap_len"));
        p.original = std::stoul(JsonField(line, "frame_frame_len"));
        p.bytes = JsonField(line, "frame_raw");
        packets.push_back(p);
    }
    return packets;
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
    FileRef file;
    EXPECT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), key, 1, file.Out())) << path;
    if (!file)
        return packets;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 1) == BV_OK) {
        packets.push_back({packet->timestamp, packet->capturedLength, packet->originalLength,
                           Hex(packet->GetData(), packet->capturedLength)});
        if (headers)
            headers->push_back(*packet);
    }
    return packets;
}

} // namespace pfmpeer
