// Observer version 9 packet buffers (read only): files built here from the
// format's layout, read against what tshark reads from them, with their
// information elements, damaged headers and records, and probing.
#include "../peer_support.h"

using namespace peertest;

namespace {

constexpr const char16_t* kKey = u"Network Instruments/pkt";
constexpr uint64_t kEpoch2000 = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr size_t kFileHeader = 36, kPacketHeader = 48;

struct ObserverPacket {
    std::vector<unsigned char> frame;  // with its frame check sequence
    unsigned networkSize;
    uint64_t nanoseconds;              // since 2000-01-01 UTC
    unsigned networkType = 0;
    unsigned elements = 0;             // 8-byte information elements before the frame
};

void Append(std::vector<unsigned char>& bytes, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AppendElement(std::vector<unsigned char>& bytes, unsigned type, const std::string& data)
{
    Append(bytes, type, 2);
    Append(bytes, 4 + data.size(), 2);
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// A packet buffer with a comment element behind the file header.
std::vector<unsigned char> BuildObserverFile(const std::vector<ObserverPacket>& packets)
{
    static const char version[31] = "ObserverPktBufferVersion=09.00";
    std::vector<unsigned char> bytes(version, version + sizeof(version));
    std::vector<unsigned char> elements;
    AppendElement(elements, 2, std::string("saved here", 11));
    bytes.push_back(0);
    Append(bytes, kFileHeader + elements.size(), 2);
    bytes.push_back(0);
    bytes.push_back(1);
    bytes.insert(bytes.end(), elements.begin(), elements.end());
    unsigned number = 0;
    for (const ObserverPacket& p : packets) {
        const size_t toFrame = kPacketHeader + 8 * p.elements;
        Append(bytes, 0x88888888, 4);
        Append(bytes, 100000000, 4);
        Append(bytes, p.frame.size(), 2);
        Append(bytes, p.networkSize, 2);
        Append(bytes, toFrame, 2);
        Append(bytes, toFrame + p.frame.size(), 2);
        bytes.push_back(static_cast<unsigned char>(p.networkType));
        bytes.push_back(0);
        bytes.push_back(static_cast<unsigned char>(p.elements));
        bytes.push_back(0);
        Append(bytes, 0, 4);
        Append(bytes, ++number, 8);
        Append(bytes, number, 8);
        Append(bytes, p.nanoseconds, 8);
        for (unsigned i = 0; i < p.elements; ++i)
            AppendElement(bytes, 7, std::string(4, '\0'));
        bytes.insert(bytes.end(), p.frame.begin(), p.frame.end());
    }
    return bytes;
}

// Frames stored with their frame check sequence, one cut short of its
// network size, and the last stored without its sequence, as editcap
// writes frames.
std::vector<ObserverPacket> Packets()
{
    return {
        {EthernetFrame(64, 1), 64, 0},
        {EthernetFrame(104, 2), 104, 1234567891, 0, 1},
        {EthernetFrame(65, 3), 200, 400000000000000000ull, 0, 2},
        {EthernetFrame(1518, 4), 1518, 400000000999999999ull},
        {EthernetFrame(60, 5), 64, 400000001000000000ull},
    };
}

uint64_t Microseconds(const ObserverPacket& p)
{
    return (p.nanoseconds / 1000000000 + kEpoch2000) * 1000000 + p.nanoseconds % 1000000000 / 1000;
}

bool FcsNotCaptured(const ObserverPacket& p) { return p.networkSize >= p.frame.size() + 4; }

// What this reader gives: the frame as stored, the network size as the
// wire length, without the frame check sequence where it is not stored.
std::vector<Seen> Expected(const std::vector<ObserverPacket>& packets)
{
    std::vector<Seen> seen;
    for (const ObserverPacket& p : packets)
        seen.push_back({Microseconds(p), static_cast<unsigned>(p.frame.size()),
                        p.networkSize - (FcsNotCaptured(p) ? 4u : 0u),
                        Hex(p.frame.data() + kEthernetHeader, p.frame.size() - kEthernetHeader)});
    return seen;
}

template <class Base>
class ObserverFixture : public Base {
protected:
    std::string WriteFixture(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        const std::string path = this->dir.File(name);
        WriteFile(path, bytes);
        return path;
    }
};
using ObserverTest = ObserverFixture<FormatTest>;
using ObserverPeerTest = ObserverFixture<FormatPeerTest>;

TEST_F(ObserverTest, PacketsReadWithTheirElementsSkipped)
{
    const std::string path = WriteFixture("fixture.bfr", BuildObserverFile(Packets()));
    EXPECT_EQ(Expected(Packets()), ReadWithEngine(engine, path, kKey));
    ExpectProbedOnlyAs(engine, path, kKey);

    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->SkipPackets(1, 3));
    ASSERT_EQ(BV_OK, file->SeekFirstRecord());
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(kEpoch2000 * 1000000, packet->timestamp);
    EXPECT_EQ(1u, packet->packetNumber);
}

// The network size counts a frame check sequence: a packet whose captured
// bytes stop four or more bytes short of it carries the flag that says so,
// so that it does not look cut short by the sequence.
TEST_F(ObserverTest, NetworkSizeCountsTheFrameCheckSequence)
{
    struct Case {
        unsigned captured, networkSize;
        unsigned original;
        uint32_t flags;
    } cases[] = {
        {64, 64, 64, 0},                       // sequence stored with the frame
        {60, 64, 64, PACKET_FLAG_HAS_FCS},     // sequence not stored
        {65, 200, 200, PACKET_FLAG_HAS_FCS},   // cut short, sequence counted
        {62, 64, 64, 0},                       // cut inside the sequence
        {70, 64, 70, 0},                       // network size below the frame
    };
    std::vector<ObserverPacket> packets;
    for (const Case& c : cases)
        packets.push_back({EthernetFrame(c.captured, c.captured), c.networkSize, 1000000000ull * packets.size()});
    const std::string path = WriteFixture("fcs.bfr", BuildObserverFile(packets));
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    for (const Case& c : cases) {
        BV_PACKET* packet = nullptr;
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0)) << c.captured << "/" << c.networkSize;
        EXPECT_EQ(c.captured, packet->capturedLength) << c.captured << "/" << c.networkSize;
        EXPECT_EQ(c.original, packet->originalLength) << c.captured << "/" << c.networkSize;
        EXPECT_EQ(c.flags, packet->flags) << c.captured << "/" << c.networkSize;
    }
}

TEST_F(ObserverTest, TokenRingPacketsReadAsTokenRing)
{
    std::vector<ObserverPacket> packets = Packets();
    packets[1].networkType = 1;
    const std::string path = WriteFixture("ring.bfr", BuildObserverFile(packets));
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    const unsigned expected[] = {BV_PACKET_MEDIUM_ETHERNET, BV_PACKET_MEDIUM_TOKEN_RING, BV_PACKET_MEDIUM_ETHERNET};
    BV_PACKET* packet = nullptr;
    for (unsigned medium : expected) {
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
        EXPECT_EQ(medium, packet->medium);
    }
}

// The module only reads: asked to create, it leaves the file as it was;
// a missing file is not created; a second open closes the first file.
TEST_F(ObserverTest, FilesAreNeverWritten)
{
    const std::vector<unsigned char> bytes = BuildObserverFile(Packets());
    const std::string path = WriteFixture("keep.bfr", bytes);
    FileRef file;
    EXPECT_NE(BV_OK, OpenFile(engine, path, kKey, 0, file));
    EXPECT_EQ(bytes, ReadFile(path));
    const std::string missing = dir.File("missing.bfr");
    EXPECT_NE(BV_OK, OpenFile(engine, missing, kKey, 1, file));
    EXPECT_FALSE(FileExists(missing));

    const std::string other = WriteFixture("other.bfr", BuildObserverFile({Packets()[3]}));
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    ASSERT_EQ(BV_OK, file->Open(Wide(other).c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(1518, packet->capturedLength);
    EXPECT_NE(BV_OK, file->ReadPacket(&packet, 0));
}

TEST_F(ObserverTest, AnyOtherVersionTextIsRefused)
{
    const std::vector<unsigned char> good = BuildObserverFile(Packets());
    struct Case {
        size_t offset;
        unsigned char value;
    } cases[] = {{0, 'o'}, {24, ':'}, {25, '1'}, {29, '1'}, {30, '0'}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good;
        bytes[c.offset] = c.value;
        const std::string path = WriteFixture("version.bfr", bytes);
        FileRef file;
        EXPECT_NE(BV_OK, OpenFile(engine, path, kKey, 1, file)) << "offset " << c.offset;
        EXPECT_NE(BV_OK, OpenFile(engine, path, u"", 1, file)) << "offset " << c.offset;
    }
}

TEST_F(ObserverTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = WriteFixture("good.bfr", BuildObserverFile(Packets()));
    const size_t first = kFileHeader + 15, second = first + kPacketHeader + 64;
    const Damage cases[] = {
        {"header element shorter than itself", kFileHeader + 2, 3, 2, false, BV_FAIL, 0, 0},
        {"header element beyond the end", kFileHeader + 2, 0xFFFF, 2, false, BV_FAIL, 0, 0},
        {"more header elements than the file holds", 35, 255, 1, false, BV_FAIL, 0, 0},
        {"first packet magic", first, 0x88888887, 4, false, BV_FAIL, 0, 0},
        {"file cut in its header", 20, 0, 0, false, BV_FAIL, 0, 0},
        {"second packet magic", second, 0, 4, false, BV_OK, 1, BV_FAIL},
        {"packet element shorter than itself", second + kPacketHeader + 2, 2, 2, false, BV_OK, 1, BV_FAIL},
        {"packet element beyond the end", second + kPacketHeader + 2, 0xFFFF, 2, false, BV_OK, 1, BV_FAIL},
        {"frame beyond the end", second + 8, 0xFFFF, 2, false, BV_OK, 1, DOM_E_NOPACKET},
        {"second packet cut in its frame", second + 60, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
        {"second packet cut in its element", second + 52, 0, 0, false, BV_OK, 1, BV_FAIL},
        {"second header cut short", second + 10, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

// tshark reads the same times (nanoseconds since 2000-01-01 00:00 UTC) and
// wire lengths without the frame check sequence; it also leaves the
// sequence out of a whole frame stored with it, which this reader keeps.
TEST_F(ObserverPeerTest, FixturesReadAsTsharkReadsThem)
{
    const std::string path = WriteFixture("peer.bfr", BuildObserverFile(Packets()));
    const std::vector<ObserverPacket> packets = Packets();
    std::vector<Seen> expected = Expected(packets);
    EXPECT_EQ(expected, ReadWithEngine(engine, path, kKey));
    for (size_t i = 0; i < packets.size(); ++i) {
        Seen& s = expected[i];
        if (packets[i].frame.size() == packets[i].networkSize) {
            s.captured -= 4;
            s.payload.resize(s.payload.size() - 8);
        }
        s.length = packets[i].networkSize - 4;
    }
    EXPECT_EQ(expected, SeenOf(ReadWithTshark(path)));
}

} // namespace
