// Network Monitor files: the bytes we write, version 1.x and 2.x records
// made by hand, damaged files, probing, and the peer's reading and writing.
#include "../peer_support.h"

#include <ctime>
#include <functional>

using namespace peertest;

namespace {

constexpr const char16_t* kKey = u"netmon/cap";

// A Network Monitor file made by hand: header, records, frame table.
struct NetMonMaker {
    // The 1.x cases switch this to the other magic; a file with GMBU and major 1 is refused.
    const char* magic = "GMBU";
    uint8_t minor = 0;
    uint8_t major = 2;
    // Fields in order are year, month, weekday, day, hour, minute, second and millisecond, as the
    // written-file test spells out; the time is kHeaderStart.
    unsigned short date[8] = {2023, 11, 3, 14, 22, 13, 20, 123};  // UTC here
    // The first 64 bytes are left for the header Build fills in, so the first record lands at
    // offset 64.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(64);
    // Offset of each record in order; Build appends them after the records as the frame table.
    std::vector<uint32_t> table;

    // A record of `captured` frame bytes followed by `trailer` bytes.
    NetMonMaker& Record(uint64_t delta, uint32_t original, uint32_t captured,
                        std::vector<unsigned char> trailer = {})
    {
        // The start is taken before growing, so the table entry points at the record header.
        const size_t at = bytes.size();
        table.push_back(static_cast<uint32_t>(at));
        // 1.x headers are 8 bytes: a 4-byte millisecond delta and 2-byte lengths. 2.x headers are
        // 16 bytes: an 8-byte delta and 4-byte lengths.
        const unsigned header = major == 1 ? 8 : 16;
        bytes.resize(at + header);
        if (major == 1) {
            PutLittleEndian(bytes, at, delta, 4);
            PutLittleEndian(bytes, at + 4, original, 2);
            PutLittleEndian(bytes, at + 6, captured, 2);
        } else {
            PutLittleEndian(bytes, at, delta, 8);
            PutLittleEndian(bytes, at + 8, original, 4);
            PutLittleEndian(bytes, at + 12, captured, 4);
        }
        // The frame is seeded with the record's 1-based index, which is why the single-record
        // cases rebuild it with Frame(captured, 1).
        const std::vector<unsigned char> frame = Frame(captured, static_cast<unsigned>(table.size()));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        // The trailer lies after the frame and outside the captured length.
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        return *this;
    }
    std::vector<unsigned char> Build()
    {
        // Working on a copy leaves bytes and table untouched, so records can still be added and
        // Build called again.
        std::vector<unsigned char> out = bytes;
        std::copy(magic, magic + 4, out.begin());
        out[4] = minor;
        out[5] = major;
        PutLittleEndian(out, 6, 1, 2);
        for (unsigned i = 0; i < 8; ++i)
            PutLittleEndian(out, 8 + 2 * i, date[i], 2);
        // The table starts right after the last record. With two 60-byte 2.x records at 64 and
        // 140, it sits at 216 with length 8, and the file ends at 224.
        PutLittleEndian(out, 24, out.size(), 4);
        PutLittleEndian(out, 28, 4 * table.size(), 4);
        for (uint32_t offset : table) {
            out.resize(out.size() + 4);
            PutLittleEndian(out, out.size() - 4, offset, 4);
        }
        return out;
    }
};

// 2023-11-14 22:13:20.123 UTC
constexpr uint64_t kHeaderStart = 1700000000123000ull;

class NetMonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Header dates are local time, so each test starts in UTC; tzset makes the change reach
        // the time conversion calls.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    std::string Made(NetMonMaker& maker, const std::string& name = "made.cap")
    {
        const std::string path = dir.File(name);
        WriteFile(path, maker.Build());
        return path;
    }
    ScratchDir dir;
    ModuleEngine engine;
};

TEST_F(NetMonTest, WrittenFileHasHeaderRecordsAndFrameTable)
{
    const std::string path = dir.File("three.cap");
    std::vector<Sample> packets = SamplePackets(3);
    WriteWith(engine.Get(), path, kKey, packets);
    const std::vector<unsigned char> bytes = ReadFile(path);
    // Three records of 60, 61 and 128 bytes, each with a 16-byte header, follow the 64-byte
    // header, then a 12-byte table of three offsets.
    const size_t data = 60 + 61 + 128;
    ASSERT_EQ(64 + 3 * 16 + data + 12, bytes.size());
    EXPECT_EQ("GMBU", std::string(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ(0, bytes[4]);
    EXPECT_EQ(2, bytes[5]);
    EXPECT_EQ(1u, LittleEndian(bytes, 6, 2));
    // 2023-11-14 (a Tuesday) 22:13:20.123, the first packet cut to the millisecond.
    const uint64_t date[8] = {2023, 11, 2, 14, 22, 13, 20, 123};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(date[i], LittleEndian(bytes, 8 + 2 * i, 2)) << "date field " << i;
    // The table offset is everything before the 12 table bytes, and its first entry is the first
    // record at 64.
    EXPECT_EQ(bytes.size() - 12, LittleEndian(bytes, 24, 4));
    EXPECT_EQ(12u, LittleEndian(bytes, 28, 4));
    EXPECT_EQ(64u, LittleEndian(bytes, bytes.size() - 12, 4));
    // First record: the fraction below the millisecond, both lengths.
    EXPECT_EQ(456u, LittleEndian(bytes, 64, 8));
    EXPECT_EQ(60u, LittleEndian(bytes, 72, 4));
    EXPECT_EQ(60u, LittleEndian(bytes, 76, 4));
    // Bytes 32 to 63 of the header are written as zeros.
    for (size_t i = 32; i < 64; ++i)
        EXPECT_EQ(0, bytes[i]) << "header byte " << i;
}

TEST_F(NetMonTest, RoundTripKeepsEveryMicrosecond)
{
    const std::string path = dir.File("round.cap");
    const std::vector<Sample> packets = SamplePackets(25);
    WriteWith(engine.Get(), path, kKey, packets);
    std::vector<BV_PACKET> headers;
    const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey, &headers);
    ASSERT_EQ(packets.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(PeerPacketOf(packets[i]), read[i]) << "packet " << i + 1;
        // Packet numbers count from 1.
        EXPECT_EQ(i + 1, headers[i].packetNumber);
        EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, headers[i].medium);
    }

    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey, 1, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0x37, info->GetFlags());
    EXPECT_EQ(25u, info->GetPacketCount());
    // The start time comes from the header date, which holds only milliseconds: 1700000000123456
    // becomes 1700000000123000.
    EXPECT_EQ(packets[0].timestamp / 1000 * 1000, info->GetStartTime());
    info->Release();
}

// The header's local date and time follow the zone the files are written
// and read in, as the peer does.
TEST_F(NetMonTest, HeaderDateIsLocalTime)
{
    // UTC+8 moves 22:13 on the 14th to 06:13 on the 15th. Offsets 14 and 16 are the day and hour
    // fields (8 + 2 × 3 and 8 + 2 × 4).
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const std::string path = dir.File("local.cap");
    WriteWith(engine.Get(), path, kKey, SamplePackets(1));
    const std::vector<unsigned char> bytes = ReadFile(path);
    EXPECT_EQ(15u, LittleEndian(bytes, 14, 2));  // 2023-11-15 06:13 in UTC+8
    EXPECT_EQ(6u, LittleEndian(bytes, 16, 2));
    const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey);
    ASSERT_EQ(1u, read.size());
    // Reading in the same zone converts the local date back, so the timestamp matches the one
    // written.
    EXPECT_EQ(1700000000123456ull, read[0].timestamp);
}

TEST_F(NetMonTest, HandMadeRecords)
{
    // A delta of 1000 gives kHeaderStart + 1000000 in 1.x and + 1000 in 2.0. In the 802.11 cases a
    // leading 32 bytes is stripped, so 100 captured bytes read as 68 and 80 as 48, and an original
    // of 100 reads as 68. A 20-byte frame is too short to strip, so its medium reads as 0. The
    // same trailer bytes in a 2.0 file leave the frame Ethernet.
    struct Case {
        const char* name;
        uint8_t major, minor;
        uint64_t delta;
        uint32_t original, captured;
        std::vector<unsigned char> trailer;
        uint64_t timestamp;
        unsigned medium, capturedRead, originalRead, skipped;
    } cases[] = {
        // 1.x offsets are milliseconds.
        {"1.x delta 1000 ms", 1, 1, 1000, 64, 64, {}, kHeaderStart + 1000000, 1, 64, 64, 0},
        {"2.0 delta 1000 us", 2, 0, 1000, 64, 60, {}, kHeaderStart + 1000, 1, 60, 64, 0},
        {"2.1 trailer 8: 802.11", 2, 1, 0, 100, 100, {8, 0}, kHeaderStart, 2, 68, 68, 32},
        {"2.1 trailer 6: 802.11", 2, 1, 0, 100, 80, {6, 0}, kHeaderStart, 2, 48, 68, 32},
        {"2.1 trailer 1: Ethernet", 2, 1, 0, 100, 100, {1, 0}, kHeaderStart, 1, 100, 100, 0},
        {"2.0 next bytes 8 stay Ethernet", 2, 0, 0, 100, 100, {8, 0}, kHeaderStart, 1, 100, 100, 0},
        {"2.1 802.11 shorter than its pseudo-header", 2, 1, 0, 20, 20, {8, 0}, kHeaderStart, 0, 20, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetMonMaker maker;
        maker.major = c.major;
        maker.minor = c.minor;
        maker.magic = c.major == 1 ? "RTSS" : "GMBU";
        maker.Record(c.delta, c.original, c.captured, c.trailer);
        const std::string path = Made(maker);
        std::vector<BV_PACKET> headers;
        const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey, &headers);
        ASSERT_EQ(1u, read.size());
        EXPECT_EQ(c.timestamp, read[0].timestamp);
        EXPECT_EQ(c.medium, headers[0].medium);
        EXPECT_EQ(c.capturedRead, read[0].captured);
        EXPECT_EQ(c.originalRead, read[0].original);
        const std::vector<unsigned char> frame = Frame(c.captured, 1);
        // Comparing from `skipped` on checks that exactly the leading bytes were dropped and
        // nothing else.
        EXPECT_EQ(Hex(frame.data() + c.skipped, c.capturedRead), read[0].bytes);
    }
}

TEST_F(NetMonTest, DamagedFilesFailCleanly)
{
    // Two 60-byte 2.x records at 64 and 140, with the table at 216 holding 8 bytes, make 224 bytes
    // in all.
    auto valid = [] {
        NetMonMaker maker;
        maker.Record(0, 60, 60).Record(10, 60, 60);
        return maker.Build();
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> damage;
        int packets;  // -1: the file does not open
    } cases[] = {
        {"intact", [](auto&) {}, 2},
        {"empty", [](auto& b) { b.clear(); }, -1},
        {"short header", [](auto& b) { b.resize(40); }, -1},
        {"bad magic", [](auto& b) { b[0] = 'X'; }, -1},
        {"GMBU with major 1", [](auto& b) { b[5] = 1; }, -1},
        {"empty frame table", [](auto& b) { PutLittleEndian(b, 28, 0, 4); }, -1},
        {"table past the end", [](auto& b) { PutLittleEndian(b, 24, b.size() - 4, 4); }, -1},
        {"table offset wraps", [](auto& b) { PutLittleEndian(b, 24, 0xFFFFFFFC, 4); }, -1},
        {"huge table length", [](auto& b) { PutLittleEndian(b, 28, 0xFFFFFFF0, 4); }, -1},
        {"record offset past the end", [](auto& b) { PutLittleEndian(b, b.size() - 4, 0x7FFFFFFF, 4); }, 1},
        {"record longer than the file", [](auto& b) { PutLittleEndian(b, 64 + 76 + 12, 5000, 4); }, 1},
        {"record of more than 0xFFFF bytes", [](auto& b) { PutLittleEndian(b, 64 + 12, 0x10010, 4); }, 0},
    };
    // 220 plus 8 table bytes runs past 224, and 0xFFFFFFFC plus 8 wraps past 32 bits. 64 + 76 + 12
    // = 152 is the second record's captured length and 64 + 12 the first's, so those files still
    // open and reading stops at the damaged record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = valid();
        c.damage(bytes);
        const std::string path = dir.File("damaged.cap");
        WriteFile(path, bytes);
        EXPECT_EQ(c.packets, CountPackets(engine.Get(), path, kKey));
    }
}

TEST_F(NetMonTest, FileObjectLifecycle)
{
    ExpectMissingFileRefused(engine.Get(), dir.File("missing.cap"), kKey);
    FileRef file;

    // A created file without packets: no records, no byte total.
    const std::string first = dir.File("first.cap");
    // Mode 0 opens for writing, as WriteWith does; reading uses 1.
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(first).c_str(), kKey, 0, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0u, info->GetPacketCount());
    EXPECT_EQ(0u, info->GetDataLength());
    info->Release();
    PacketRecord packet(PacketSpec{Frame(60), 0, 1, kHeaderStart});
    ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
    // Opening another path completes the first file.
    const std::string second = dir.File("second.cap");
    ASSERT_EQ(BV_OK, file->Open(Wide(second).c_str(), PFE_MODE_CREATE));
    EXPECT_EQ(BV_OK, file->Close());
    // The first file, completed by the Open on the second path, reads back its one packet.
    EXPECT_EQ(1u, ReadWithEngine(engine.Get(), first, kKey).size());
    // The object was already closed, so a second Close fails.
    EXPECT_EQ(BV_FAIL, file->Close());
    EXPECT_EQ(BV_OK, file->WritePacket(PacketRecord(PacketSpec{}).Get(), PFE_NO_LIMIT));
    EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacket(nullptr, PFE_NO_LIMIT));
}

TEST_F(NetMonTest, ProbingTakesOnlyNetMonFiles)
{
    const std::string written = dir.File("written.cap");
    WriteWith(engine.Get(), written, kKey, SamplePackets(3));
    NetMonMaker one;
    one.major = 1;
    one.magic = "RTSS";
    one.Record(0, 60, 60);
    const std::string made = Made(one, "one.cap");
    for (const std::string& path : {written, made}) {
        SCOPED_TRACE(path);
        // Both a 2.x file we wrote and a hand-made 1.x file must be accepted by this module alone
        // and probe to kKey.
        EXPECT_EQ(std::vector<std::u16string>{u"CNetMonFileModule"}, engine.AcceptingModules(path));
        EXPECT_EQ(kKey, engine.ProbedKey(path));
    }
    engine.ExpectEmptyAndPcapNotTaken(dir, u"CNetMonFileModule");
}

using NetMonPeerTest = PeerTest<NetMonTest>;

TEST_F(NetMonPeerTest, PeerFilesReadAsTsharkReadsThem)
{
    const std::string pcap = dir.File("base.pcap");
    WritePcap(pcap, SamplePackets(30));
    // editcap turns one pcap of 30 samples into each Network Monitor version, and our module reads
    // each result by probing, with no key.
    for (const char* format : {"netmon1", "netmon2"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.File(std::string(format) + ".cap");
        ASSERT_TRUE(ConvertWithEditcap(pcap, format, path));
        const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
        const std::vector<PeerPacket> ours = ReadWithEngine(engine.Get(), path);
        ASSERT_EQ(30u, peer.size());
        ASSERT_EQ(peer.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(peer[i], ours[i]) << "packet " << i + 1;
    }
}

TEST_F(NetMonPeerTest, OurFilesReadTheSameInTshark)
{
    const std::string path = dir.File("ours.cap");
    const std::vector<Sample> packets = SamplePackets(30);
    // Our own file must read in tshark exactly as the samples were written, microseconds included.
    WriteWith(engine.Get(), path, kKey, packets);
    const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
    ASSERT_EQ(packets.size(), peer.size());
    for (size_t i = 0; i < peer.size(); ++i)
        EXPECT_EQ(PeerPacketOf(packets[i]), peer[i]) << "packet " << i + 1;
}

} // namespace
