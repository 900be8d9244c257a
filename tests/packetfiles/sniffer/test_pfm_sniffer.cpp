// Sniffer (NetXRay 2.x) files: the bytes we write, tick rates and media of
// headers made by hand, ring files, damaged files, probing, and the peer's
// reading and writing.
#include "../peer_support.h"

#include <functional>

using namespace peertest;

namespace {

// Key passed to the engine's open and write calls to choose the Sniffer module.
constexpr const char16_t* kKey = u"Sniffer2.x/cap";
// Whole second that the maker stores at header offset 12. It is also the second expected for the
// first sample packet that is written.
constexpr uint32_t kStart = 1700000000;

// A Sniffer file made by hand: the 128-byte header, then records.
struct SnifferMaker {
    // Starts as the 128-byte header, all zero until the constructor fills it in.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(128);

    SnifferMaker()
    {
        // The two literals join into the 12 bytes "XCP", a zero, "002.001" and the terminating
        // zero, and all 12 are copied.
        const char magic[] = "XCP\0" "002.001";
        std::copy(magic, magic + 12, bytes.begin());
        PutLittleEndian(bytes, 12, kStart, 4);
        // Offset 24 holds where the first record starts, here right behind the header.
        PutLittleEndian(bytes, 24, 128, 4);
    }
    // Writes one byte unless told otherwise, and returns the maker so that calls can be chained.
    SnifferMaker& Set(size_t offset, uint64_t value, unsigned size = 1)
    {
        PutLittleEndian(bytes, offset, value, size);
        return *this;
    }
    // Appends a 40-byte record header (ticks at 0, wire length at 8, captured length at 10, the
    // rest zero) and then the frame, seeded with the record's offset. The end offset at 28 then
    // moves to the new file size. A first 60-byte record on a fresh maker starts at 128 and ends
    // at 228, so 228 is stored.
    SnifferMaker& Record(uint64_t ticks, uint16_t wire, uint16_t captured)
    {
        const size_t at = bytes.size();
        bytes.resize(at + 40);
        PutLittleEndian(bytes, at, ticks, 8);
        PutLittleEndian(bytes, at + 8, wire, 2);
        PutLittleEndian(bytes, at + 10, captured, 2);
        const std::vector<unsigned char> frame = Frame(captured, static_cast<unsigned>(at));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        PutLittleEndian(bytes, 28, bytes.size(), 4);
        return *this;
    }
};

class SnifferTest : public ::testing::Test {
protected:
    // The default name means each call overwrites the file made by the previous call.
    std::string Made(const SnifferMaker& maker, const std::string& name = "made.cap")
    {
        const std::string path = dir.File(name);
        WriteFile(path, maker.bytes);
        return path;
    }
    ScratchDir dir;
    ModuleEngine engine;
};

// An empty capture is exactly the header. Writing sets the version to 002.002 and the packet count
// at 16 to zero, and both the first-record and end offsets are 128. Reading it gives no packet.
TEST_F(SnifferTest, CreatedFileWithoutPacketsIsItsHeader)
{
    const std::string path = dir.File("empty.cap");
    WriteWith(engine.Get(), path, kKey, {});
    const std::vector<unsigned char> bytes = ReadFile(path);
    ASSERT_EQ(128u, bytes.size());
    EXPECT_EQ(std::string("XCP\0" "002.002\0", 12), std::string(bytes.begin(), bytes.begin() + 12));
    EXPECT_EQ(0u, LittleEndian(bytes, 16, 4));
    EXPECT_EQ(128u, LittleEndian(bytes, 24, 4));
    EXPECT_EQ(128u, LittleEndian(bytes, 28, 4));
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey, 1, file.Out()));
    BV_PACKET* packet = nullptr;
    EXPECT_NE(BV_OK, file->ReadPacket(&packet, 0));
}

TEST_F(SnifferTest, WrittenRecordBytes)
{
    const std::string path = dir.File("two.cap");
    std::vector<Sample> packets = SamplePackets(2);
    packets[1].flags = PACKET_FLAG_HAS_FCS;
    WriteWith(engine.Get(), path, kKey, packets);
    const std::vector<unsigned char> bytes = ReadFile(path);
    // Each record is a 40-byte header plus its frame, here 60 and 61 bytes.
    ASSERT_EQ(128u + 40 + 60 + 40 + 61, bytes.size());
    EXPECT_EQ(kStart, LittleEndian(bytes, 12, 4));  // whole second of the first packet
    EXPECT_EQ(2u, LittleEndian(bytes, 16, 4));
    EXPECT_EQ(bytes.size(), LittleEndian(bytes, 28, 4));
    // Ticks from that second keep each packet's fraction.
    EXPECT_EQ(123456u, LittleEndian(bytes, 128, 8));
    EXPECT_EQ(60u, LittleEndian(bytes, 136, 2));
    EXPECT_EQ(60u, LittleEndian(bytes, 138, 2));
    const size_t second = 128 + 40 + 60;
    // Ticks are microseconds in the default Ethernet case, as the first TickRatesAndMedia case
    // reads them.
    EXPECT_EQ(123456u + 1234567 + 999999, LittleEndian(bytes, second, 8));
    EXPECT_EQ(57u, LittleEndian(bytes, second + 8, 2));  // 61 on the wire less the frame check sequence
    EXPECT_EQ(61u, LittleEndian(bytes, second + 10, 2));
}

// The stored wire length leaves out the frame check sequence; reading
// counts it again and says so with the FCS flag.
TEST_F(SnifferTest, RoundTripKeepsTimesAndCountsTheFcs)
{
    const std::string path = dir.File("round.cap");
    std::vector<Sample> packets = SamplePackets(20);
    for (size_t i = 0; i < packets.size(); i += 2)
        packets[i].flags = PACKET_FLAG_HAS_FCS;
    WriteWith(engine.Get(), path, kKey, packets);
    std::vector<BV_PACKET> headers;
    const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey, &headers);
    ASSERT_EQ(packets.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        PeerPacket expected = PeerPacketOf(packets[i]);
        // Writing takes 4 off the wire length only for flagged packets, while reading always adds
        // 4 and sets the flag. A flagged 61 is stored as 57 and reads as 61; an unflagged 60 is
        // stored as 60 and reads as 64.
        if (!(packets[i].flags & PACKET_FLAG_HAS_FCS))
            expected.original += 4;
        EXPECT_EQ(expected, read[i]) << "packet " << i + 1;
        EXPECT_EQ(PACKET_FLAG_HAS_FCS, headers[i].flags);
        EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, headers[i].medium);
        EXPECT_EQ(i + 1, headers[i].packetNumber);
    }

    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey, 1, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0x37, info->GetFlags());
    // The start time is the header's whole second multiplied by kMicroseconds.
    EXPECT_EQ(uint64_t{kStart} * kMicroseconds, info->GetStartTime());
    EXPECT_EQ(20u, info->GetPacketCount());
    // The data length counts every byte behind the 128-byte header.
    EXPECT_EQ(ReadFile(path).size() - 128, info->GetDataLength());
    info->Release();
}

// Header bytes 44 network, 45 its variant, 48 time unit, 52 start ticks,
// 76 tick rate of capture type 0, 84 capture type.
TEST_F(SnifferTest, TickRatesAndMedia)
{
    // One record per case: the header fields to overwrite, that record's ticks, and the timestamp
    // and medium the record must read as.
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, uint64_t>> fields;  // offset, byte
        uint64_t ticks;
        uint64_t timestamp;
        unsigned medium;
    } cases[] = {
        {"Ethernet, microseconds", {}, 2500000, (kStart + 2) * kMicroseconds + 500000, 1},
        {"unit 1 of network 2: 1,193,000 per second", {{44, 2}, {48, 1}}, 1193000, (kStart + 1) * kMicroseconds, 0},
        {"unit 2 general table", {{44, 1}, {48, 2}}, 1193182, (kStart + 1) * kMicroseconds, 3},
        {"Token Ring through the variant 2", {{44, 2}, {45, 2}}, 1000000, (kStart + 1) * kMicroseconds, 3},
        {"802.11", {{44, 9}}, 0, kStart * kMicroseconds, 2},
        {"unknown variant: rate 1", {{45, 1}}, 3, (kStart + 3) * kMicroseconds, 0},
        {"capture type 0 unit 2 takes the header's rate", {{48, 2}, {76, 2000}}, 3000,
         (kStart + 1) * kMicroseconds + 500000, 1},
        {"capture type 2 unit 0: nanoseconds", {{84, 2}}, 1500000000, (kStart + 1) * kMicroseconds + 500000, 1},
        {"capture type 3 unit 2", {{84, 3}, {48, 2}}, 1250000, (kStart + 1) * kMicroseconds, 1},
        {"capture type 6 unit 1 has no rate", {{84, 6}, {48, 1}}, 7, (kStart + 7) * kMicroseconds, 1},
        {"unit 3: rate 1", {{48, 3}}, 2, (kStart + 2) * kMicroseconds, 1},
        {"start ticks count from the capture start", {{52, 1000000}}, 3000000, (kStart + 2) * kMicroseconds, 1},
        {"ticks before the start stay after 1970", {{52, 0xFFFFFFF}, {12, 0}}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnifferMaker maker;
        for (const auto& [offset, value] : c.fields)
            maker.Set(offset, value, offset == 52 || offset == 76 || offset == 12 ? 4 : 1);
        maker.Record(c.ticks, 60, 60);
        std::vector<BV_PACKET> headers;
        const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), Made(maker), kKey, &headers);
        ASSERT_EQ(1u, read.size());
        EXPECT_EQ(c.timestamp, read[0].timestamp);
        EXPECT_EQ(c.medium, headers[0].medium);
        // Every record here has a stored wire length of 60, so it always reads as 64 once the
        // frame check sequence is counted.
        EXPECT_EQ(64u, read[0].original);
    }
}

// A capture that wrapped round: its records run from the first-record
// offset to the end of the file and on from the header to the end offset.
TEST_F(SnifferTest, RingFilesReadInCaptureOrder)
{
    SnifferMaker maker;
    // These two records are written first but must be read last.
    maker.Record(3, 60, 60).Record(4, 61, 61);
    const size_t end = maker.bytes.size();
    // end is 329: the records at 128 and 228 end at 228 and 329. The next records sit at 329–431
    // and 431–534.
    maker.Record(1, 62, 62).Record(2, 63, 63);
    // With both offsets at 329, reading runs from 329 to the file's end at 534, then from 128 up
    // to 329.
    maker.Set(24, end, 4).Set(28, end, 4);
    std::vector<BV_PACKET> headers;
    const std::string path = Made(maker);
    const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey, &headers);
    ASSERT_EQ(4u, read.size());
    const unsigned expected[] = {62, 63, 60, 61};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i], read[i].captured) << i;
        EXPECT_EQ(i + 1, headers[i].packetNumber);
    }
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey, 1, file.Out()));
    BV_PACKET* packet = nullptr;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    // Once the ring is read through, reading does not wrap a second time, and a repeated read
    // fails the same way.
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
    // Rewinding returns to the first record in capture order, the 62-byte one, not to the one at
    // offset 128.
    ASSERT_EQ(BV_OK, file->SeekFirstRecord());
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(62, packet->capturedLength);
}

// The base file has 60-byte records at 128 and 228 and ends at 328, which is also the value at
// offset 28.
TEST_F(SnifferTest, DamagedFilesFailCleanly)
{
    struct Case {
        const char* name;
        std::function<void(SnifferMaker&)> damage;
        int packets;  // -1: the file does not open
    } cases[] = {
        {"intact", [](SnifferMaker&) {}, 2},
        {"version 001.000", [](SnifferMaker& m) { m.Set(4, '0').Set(5, '0').Set(6, '1'); }, -1},
        {"version 002.003", [](SnifferMaker& m) { m.Set(10, '3'); }, -1},
        {"magic", [](SnifferMaker& m) { m.Set(0, 'Y'); }, -1},
        {"short header", [](SnifferMaker& m) { m.bytes.resize(100); }, -1},
        {"first record past the end", [](SnifferMaker& m) { m.Set(24, 0x7FFFFFFF, 4); }, -1},
        {"last record cut short", [](SnifferMaker& m) { m.bytes.resize(m.bytes.size() - 1); }, 1},
        {"bytes behind the end offset", [](SnifferMaker& m) { m.bytes.resize(m.bytes.size() + 45, 0xEE); }, 2},
        {"ring from the second record", [](SnifferMaker& m) { m.Set(24, 228, 4).Set(28, 228, 4); }, 2},
        {"end offset past the file", [](SnifferMaker& m) { m.Set(28, 0xFFFFFF, 4); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnifferMaker maker;
        maker.Record(0, 60, 60).Record(1, 60, 60);
        c.damage(maker);
        EXPECT_EQ(c.packets, CountPackets(engine.Get(), Made(maker), kKey));
    }
}

TEST_F(SnifferTest, FileObjectLifecycle)
{
    ExpectMissingFileRefused(engine.Get(), dir.File("missing.cap"), kKey);
    FileRef file;

    const std::string first = dir.File("first.cap");
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(first).c_str(), kKey, 0, file.Out()));
    // The timestamp is kStart followed by six zeros; the spec's third field is the medium.
    PacketRecord packet(PacketSpec{Frame(60), 0, 1, 1700000000000000ull});
    ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
    // Opening another path completes the first file; the count starts anew.
    const std::string second = dir.File("second.cap");
    ASSERT_EQ(BV_OK, file->Open(Wide(second).c_str(), PFE_MODE_CREATE));
    ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
    EXPECT_EQ(BV_OK, file->Close());
    // The packet count at offset 16 shows each file was finished with its own count.
    EXPECT_EQ(1u, LittleEndian(ReadFile(first), 16, 4));
    EXPECT_EQ(2u, LittleEndian(ReadFile(second), 16, 4));
    EXPECT_EQ(1u, ReadWithEngine(engine.Get(), first, kKey).size());
    // Once the file is closed, a second Close fails. A null packet is refused as an invalid
    // argument even with no file open.
    EXPECT_EQ(BV_FAIL, file->Close());
    EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacket(nullptr, PFE_NO_LIMIT));
}

TEST_F(SnifferTest, ProbingTakesOnlySnifferFiles)
{
    const std::string written = dir.File("written.cap");
    WriteWith(engine.Get(), written, kKey, SamplePackets(3));
    // Only the Sniffer module accepts the written file, and probing reports kKey for it.
    EXPECT_EQ(std::vector<std::u16string>{u"CNetxrayFileModule"}, engine.AcceptingModules(written));
    EXPECT_EQ(kKey, engine.ProbedKey(written));
    engine.ExpectEmptyAndPcapNotTaken(dir, u"CNetxrayFileModule");
}

// The peer turns ticks into seconds through a double and may come out one
// microsecond early; we divide exactly.
bool SameWithinTickRounding(PeerPacket a, const PeerPacket& b)
{
    // A timestamp one microsecond off in either direction counts as equal. `a` is taken by value,
    // so the caller's packet stays as it was.
    if (a.timestamp == b.timestamp + 1 || a.timestamp + 1 == b.timestamp)
        a.timestamp = b.timestamp;
    return a == b;
}

using SnifferPeerTest = PeerTest<SnifferTest>;

// The peer takes the stored wire length as the frame's length; we count
// the frame check sequence that it leaves out (4 bytes more).
TEST_F(SnifferPeerTest, PeerFilesReadAsTsharkReadsThem)
{
    const std::string pcap = dir.File("base.pcap");
    WritePcap(pcap, SamplePackets(30));
    const std::string path = dir.File("peer.cap");
    // editcap writes the pcap samples in its "ngwsniffer_2_0" format.
    ASSERT_TRUE(ConvertWithEditcap(pcap, "ngwsniffer_2_0", path));
    const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
    const std::vector<PeerPacket> ours = ReadWithEngine(engine.Get(), path);
    ASSERT_EQ(30u, peer.size());
    ASSERT_EQ(peer.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        PeerPacket expected = peer[i];
        expected.original += 4;
        EXPECT_TRUE(SameWithinTickRounding(expected, ours[i])) << "packet " << i + 1 << ": " << expected << " / " << ours[i];
    }
}

TEST_F(SnifferPeerTest, OurFilesReadTheSameInTshark)
{
    const std::string path = dir.File("ours.cap");
    const std::vector<Sample> packets = SamplePackets(30);
    WriteWith(engine.Get(), path, kKey, packets);
    const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
    ASSERT_EQ(packets.size(), peer.size());
    // Our packets are compared as written, with no 4-byte length adjustment.
    for (size_t i = 0; i < peer.size(); ++i)
        EXPECT_TRUE(SameWithinTickRounding(PeerPacketOf(packets[i]), peer[i]))
            << "packet " << i + 1 << ": " << PeerPacketOf(packets[i]) << " / " << peer[i];
}

} // namespace
