// pcap files cross-checked with an independent reader and writer: files
// that editcap writes in each pcap flavour read here as tshark reads them,
// and files written here read in tshark as they were written.
#include "../pfe_test_support.h"

#include <cstdio>
#include <sstream>

using namespace pfetest;

namespace {

// One packet as both sides see it; the frame's bytes behind the fixed
// Ethernet header in hex.
struct PeerPacket {
    uint64_t seconds = 0;
    uint64_t nanoseconds = 0;
    unsigned captured = 0;
    unsigned original = 0;
    std::string payload;

    bool operator==(const PeerPacket& o) const
    {
        return seconds == o.seconds && nanoseconds == o.nanoseconds && captured == o.captured &&
               original == o.original && payload == o.payload;
    }
};

std::ostream& operator<<(std::ostream& out, const PeerPacket& p)
{
    return out << p.seconds << "." << p.nanoseconds << " " << p.captured << "/" << p.original << " "
               << p.payload.substr(0, 16);
}

constexpr unsigned kEthernetHeader = 14;

std::string Hex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

bool HaveTools()
{
    return std::system("command -v tshark >/dev/null 2>&1 && command -v editcap >/dev/null 2>&1 && "
                       "command -v capinfos >/dev/null 2>&1") == 0;
}

std::string RunTool(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(("TZ=UTC " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    pclose(pipe);
    return output;
}

std::vector<PeerPacket> ReadWithTshark(const std::string& path)
{
    std::vector<PeerPacket> packets;
    std::istringstream lines(
        RunTool("tshark -r '" + path + "' -T fields -e frame.time_epoch -e frame.cap_len -e frame.len -e data"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string epoch;
        PeerPacket p;
        fields >> epoch >> p.captured >> p.original >> p.payload;
        const size_t dot = epoch.find('.');
        p.seconds = std::stoull(epoch.substr(0, dot));
        p.nanoseconds = dot == std::string::npos ? 0 : std::stoull((epoch.substr(dot + 1) + "000000000").substr(0, 9));
        packets.push_back(p);
    }
    return packets;
}

std::vector<PeerPacket> ReadWithEngine(DefaultEngine& engine, const std::string& path)
{
    std::vector<PeerPacket> packets;
    FileRef file;
    EXPECT_EQ(BV_OK, OpenFile(engine, path, u"", 1, file)) << path;
    if (!file)
        return packets;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 1) == BV_OK) {
        PeerPacket p;
        p.seconds = packet->timestamp / 1000000;
        p.nanoseconds = packet->timestamp % 1000000 * 1000;
        p.captured = packet->capturedLength;
        p.original = packet->originalLength;
        if (packet->capturedLength > kEthernetHeader)
            p.payload = Hex(packet->GetData() + kEthernetHeader, packet->capturedLength - kEthernetHeader);
        packets.push_back(p);
    }
    return packets;
}

// Mixed sizes and times; every frame carries a local experimental
// EtherType, so that tshark shows its payload as data.
std::vector<PeerPacket> WriteCapture(DefaultEngine& engine, const std::string& path, unsigned count)
{
    std::vector<PeerPacket> written;
    FileRef file;
    EXPECT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 0, file));
    const unsigned sizes[] = {60, 61, 128, 577, 1514, 9018, 64, 1500, 15, 4000};
    for (unsigned i = 0; i < count; ++i) {
        const unsigned length = sizes[i % std::size(sizes)];
        std::vector<unsigned char> frame = Frame(length, i);
        const unsigned char header[kEthernetHeader] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x88, 0xB5};
        std::copy(header, header + kEthernetHeader, frame.begin());
        const uint64_t timestamp = 1700000000000000ull + i * 1234567ull + (i % 3) * 999999ull;
        const uint16_t original = static_cast<uint16_t>(i % 4 == 3 ? length + 100 : length);
        PacketRecord packet(PacketSpec{frame, original, BV_PACKET_MEDIUM_ETHERNET, timestamp});
        EXPECT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
        written.push_back({timestamp / 1000000, timestamp % 1000000 * 1000, length, original,
                           Hex(frame.data() + kEthernetHeader, length - kEthernetHeader)});
    }
    EXPECT_EQ(BV_OK, file->Close());
    return written;
}

// The same file with every header field in the other byte order.
void WriteBigEndian(const std::string& from, const std::string& to)
{
    std::vector<unsigned char> bytes = ReadFile(from);
    auto swap = [&](size_t offset, unsigned size) {
        std::reverse(bytes.begin() + offset, bytes.begin() + offset + size);
    };
    for (size_t offset : {0, 8, 12, 16, 20})
        swap(offset, 4);
    swap(4, 2);
    swap(6, 2);
    for (size_t offset = 24; offset + 16 <= bytes.size();) {
        const size_t captured = LittleEndian(bytes, offset + 8, 4);
        for (unsigned field = 0; field < 4; ++field)
            swap(offset + 4 * field, 4);
        offset += 16 + captured;
    }
    WriteFile(to, bytes);
}

class PcapPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools())
            GTEST_SKIP() << "tshark, editcap and capinfos are not installed: no peer cross-check";
    }
    ScratchDir dir;
    DefaultEngine engine;
};

TEST_F(PcapPeerTest, OurFilesReadTheSameInTshark)
{
    const std::string path = dir.File("ours.pcap");
    const std::vector<PeerPacket> written = WriteCapture(engine, path, 50);
    const std::vector<PeerPacket> peer = ReadWithTshark(path);
    ASSERT_EQ(written.size(), peer.size());
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], peer[i]) << "packet " << i + 1;
    EXPECT_NE(std::string::npos, RunTool("capinfos -c '" + path + "'").find("50"));
}

// Each pcap flavour editcap writes, and the big-endian twin, packet for
// packet against tshark. Not "nokiapcap": its 20-byte record headers end in
// four zero bytes, which the layout test, trying 24-byte headers first,
// cannot tell from that layout.
TEST_F(PcapPeerTest, EditcapFlavoursReadAsTsharkReadsThem)
{
    const std::string base = dir.File("base.pcap");
    WriteCapture(engine, base, 40);
    const char* flavours[] = {"pcap", "nsecpcap", "modpcap", "rh6_1pcap", "suse6_3pcap", "bigendian"};
    for (const char* flavour : flavours) {
        SCOPED_TRACE(flavour);
        const std::string path = dir.File(std::string(flavour) + ".pcap");
        if (std::string(flavour) == "bigendian")
            WriteBigEndian(base, path);
        else
            ASSERT_EQ(0, std::system(("editcap -F " + std::string(flavour) + " '" + base + "' '" + path + "'")
                                         .c_str()));
        const std::vector<PeerPacket> peer = ReadWithTshark(path);
        const std::vector<PeerPacket> ours = ReadWithEngine(engine, path);
        ASSERT_EQ(40u, peer.size());
        ASSERT_EQ(peer.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(peer[i], ours[i]) << "packet " << i + 1;
    }
}

} // namespace
