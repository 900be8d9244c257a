// pcap files cross-checked with an independent reader and writer: files
// that editcap writes in each pcap flavour read here as tshark reads them,
// and files written here read in tshark as they were written.
#include "../peer_support.h"

using namespace peertest;

namespace {

// One packet as both sides see it, to the nanosecond; the frame's bytes
// behind the fixed Ethernet header in hex.
struct PcapPacket {
    uint64_t seconds = 0;
    uint64_t nanoseconds = 0;
    unsigned captured = 0;
    unsigned original = 0;
    std::string payload;

    bool operator==(const PcapPacket& o) const
    {
        return seconds == o.seconds && nanoseconds == o.nanoseconds && captured == o.captured &&
               original == o.original && payload == o.payload;
    }
};

std::ostream& operator<<(std::ostream& out, const PcapPacket& p)
{
    return out << p.seconds << "." << p.nanoseconds << " " << p.captured << "/" << p.original << " "
               << p.payload.substr(0, 16);
}

std::vector<PcapPacket> PcapPacketsOf(const std::vector<TsharkPacket>& read)
{
    std::vector<PcapPacket> packets;
    for (const TsharkPacket& p : read)
        packets.push_back({p.seconds, p.nanoseconds, p.captured, p.length, p.data});
    return packets;
}

std::vector<PcapPacket> ReadWithEngine(DefaultEngine& engine, const std::string& path)
{
    std::vector<PcapPacket> packets;
    ReadEachPacket(engine.Get(), path, u"", [&](const BV_PACKET& packet) {
        const Seen seen = SeenOf(packet);
        packets.push_back({packet.timestamp / kMicroseconds, packet.timestamp % kMicroseconds * 1000,
                           seen.captured, packet.originalLength, seen.payload});
    });
    return packets;
}

// Mixed sizes and times; every frame carries a local experimental
// EtherType, so that tshark shows its payload as data.
std::vector<PcapPacket> WriteCapture(DefaultEngine& engine, const std::string& path, unsigned count)
{
    const std::vector<Sample> samples = Samples(count, 1700000000000000ull, kJumboSampleSizes);
    WriteWith(engine.Get(), path, u"Libpcap/cap", samples);
    std::vector<PcapPacket> written;
    for (const Sample& s : samples) {
        const Seen seen = SeenOf(s);
        written.push_back({s.timestamp / kMicroseconds, s.timestamp % kMicroseconds * 1000, seen.captured, s.length,
                           seen.payload});
    }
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
        if (!HavePeerTools("capinfos"))
            GTEST_SKIP() << "tshark, editcap and capinfos are not installed: no peer cross-check";
    }
    ScratchDir dir;
    DefaultEngine engine;
};

TEST_F(PcapPeerTest, OurFilesReadTheSameInTshark)
{
    const std::string path = dir.File("ours.pcap");
    const std::vector<PcapPacket> written = WriteCapture(engine, path, 50);
    const std::vector<PcapPacket> peer = PcapPacketsOf(ReadWithTshark(path));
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
            ASSERT_TRUE(ConvertWithEditcap(base, flavour, path));
        const std::vector<PcapPacket> peer = PcapPacketsOf(ReadWithTshark(path));
        const std::vector<PcapPacket> ours = ReadWithEngine(engine, path);
        ASSERT_EQ(40u, peer.size());
        ASSERT_EQ(peer.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(peer[i], ours[i]) << "packet " << i + 1;
    }
}

} // namespace
