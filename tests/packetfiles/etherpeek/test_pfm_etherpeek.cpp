// EtherPeek files: the sections and records we write (version 9), version
// 7 files made by hand from the format's layout, damaged files, probing,
// and tshark's reading of both.
#include "../peer_support.h"

#include <functional>

using namespace peertest;

namespace {

// These keys choose the version 7 or version 9 handling wherever a file is opened, written or read
// here.
constexpr const char16_t* kKey7 = u"etherpeek7/pkt";
constexpr const char16_t* kKey9 = u"etherpeek9/pkt";
constexpr uint64_t kMacEpoch = 2082844800ull;      // 1904-01-01 to 1970-01-01, seconds
// Used where version 9 record times are checked as nanoseconds counted from 1601.
constexpr uint64_t kFileTimeEpoch = 11644473600ull;  // 1601-01-01 to 1970-01-01, seconds

// A version 7 file made by hand: the 50-byte header, then records.
struct Peek7Maker {
    // The header starts as 50 zero bytes, so every field not set below is zero, including the
    // reserved word at offset 45.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(50);
    // Records added so far. It numbers each frame's content and becomes the header's record count
    // in Build.
    unsigned count = 0;

    // The big-endian header holds the version byte 7 at 0 and the capture date at 10 in seconds
    // since 1904. The start and stop values 5 and 65 come back from the info as 1700000005 and
    // 1700000065. The media type and physical medium at 22 and 26 default to 0.
    Peek7Maker(uint32_t mediaType = 0, uint32_t physical = 0)
    {
        bytes[0] = 7;
        PutBigEndian(bytes, 10, kMacEpoch + 1700000000, 4);  // capture date
        PutBigEndian(bytes, 14, 5, 4);                       // start
        PutBigEndian(bytes, 18, 65, 4);                      // stop
        PutBigEndian(bytes, 22, mediaType, 4);
        PutBigEndian(bytes, 26, physical, 4);
    }
    // A record of `slice` stored bytes (0: the length), padded to even.
    Peek7Maker& Record(uint64_t microseconds, uint16_t length, uint16_t slice, uint8_t status)
    {
        // Each record has a 16-byte header: length at +2, slice at +4, status byte at +7, and the
        // time at +8 as microseconds since 1904. Bytes +0, +1 and +6 stay zero.
        const size_t at = bytes.size();
        bytes.resize(at + 16);
        PutBigEndian(bytes, at + 2, length, 2);
        PutBigEndian(bytes, at + 4, slice, 2);
        bytes[at + 7] = status;
        PutBigEndian(bytes, at + 8, microseconds + kMacEpoch * kMicroseconds, 8);
        const unsigned stored = slice ? slice : length;
        const std::vector<unsigned char> frame = EthernetFrame(stored, ++count);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        // An odd stored size gets one pad byte, so the next header starts at an even offset. For
        // example, slice 61 takes 16 + 61 + 1 = 78 bytes.
        if (stored & 1)
            bytes.push_back(0xEE);
        return *this;
    }
    // Build fills the total length at offset 2 and the record count at 6 in a copy, so it can be
    // called more than once on one maker.
    std::vector<unsigned char> Build() const
    {
        std::vector<unsigned char> out = bytes;
        PutBigEndian(out, 2, out.size(), 4);
        PutBigEndian(out, 6, count, 4);
        return out;
    }
};

// Both XML sections begin with this 41-byte line, and the offsets below count it as 41.
const char kDeclaration[] = "<?xml nVersion=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// The version section's body, 180 bytes long, which is the length its section header gives.
std::string VersionText()
{
    return std::string(kDeclaration) +
           "\t\t<VersionInfo>\r\n<FileVersion>9</FileVersion>\r\n\t\t<AppVersion>5.1.1.2</AppVersion>\r\n"
           "\t\t<ProdVersion>2.0.1.0</ProdVersion>\r\n\t\t</VersionInfo>\r\n";
}

// With a 19-character time and an 8-character count, the session body is 329 bytes, the length its
// header gives.
std::string SessionText(const std::string& time, const std::string& count)
{
    return std::string(kDeclaration) + "\t\t<Session>\r\n\t\t<RawTime>1066871103</RawTime>\r\n\t\t<Time>" + time +
           "</Time>\r\n\t\t<TimeZoneBias>480</TimeZoneBias>\r\n\t\t<MediaType>0</MediaType>\r\n"
           "\t\t<MediaSubType>0</MediaSubType>\r\n\t\t<LinkSpeed>54000000</LinkSpeed>\r\n\t\t<PacketCount>" +
           count + "</PacketCount>\r\n\t\t<Domain>1</Domain>\r\n\t\t</Session>";
}

// A 12-byte section header: the 4-character tag, the little-endian body length at 4, and the word
// 0x200 at 8.
std::string SectionHeader(const char* tag, uint32_t length)
{
    std::vector<unsigned char> header(12);
    std::copy(tag, tag + 4, header.begin());
    PutLittleEndian(header, 4, length, 4);
    PutLittleEndian(header, 8, 0x200, 4);
    return std::string(header.begin(), header.end());
}

// The sections of a file we write, with the time of writing as found.
std::string ExpectedSections(const std::vector<unsigned char>& file, const std::string& count)
{
    // The time starts 299 bytes in: 12 header + 180 version body + 12 header + 41 declaration + 13
    // for the Session line + 33 for the RawTime line + 8 for "\t\t<Time>".
    const size_t timeAt = 12 + 180 + 12 + 41 + 13 + 33 + 8;
    const std::string time(file.begin() + timeAt, file.begin() + timeAt + 19);
    // Three 12-byte headers plus two bodies give 36 + 180 + 329 = 545 bytes, and the packet
    // section is empty.
    return SectionHeader("\x7Fver", 180) + VersionText() + SectionHeader("sess", 329) + SessionText(time, count) +
           SectionHeader("pkts", 0);
}

class EtherPeekTest : public ::testing::Test {
protected:
    std::string Made(const std::vector<unsigned char>& bytes, const std::string& name = "made.pkt")
    {
        const std::string path = dir.File(name);
        WriteFile(path, bytes);
        return path;
    }
    ScratchDir dir;
    ModuleEngine engine;
};

TEST_F(EtherPeekTest, CreatedFileWithoutPacketsIsItsSections)
{
    const std::string path = dir.File("empty.pkt");
    WriteWith(engine.Get(), path, kKey9, {});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // The size is checked first, so a length change is reported as such rather than as a long
    // string mismatch.
    ASSERT_EQ(545u, bytes.size());
    const std::string expected = ExpectedSections(bytes, "       0");
    ASSERT_EQ(545u, expected.size());
    EXPECT_EQ(expected, std::string(bytes.begin(), bytes.end()));
    const std::string time = expected.substr(12 + 180 + 12 + 41 + 13 + 33 + 8, 19);
    // The time is the time of writing, so only its shape is checked: a digit first, '/' at 2 and
    // 5, a space at 10, and ':' at 13 and 16.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[0])) && time[2] == '/' && time[5] == '/' &&
                time[10] == ' ' && time[13] == ':' && time[16] == ':')
        << time;

    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey9, 1, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0x13, info->GetFlags());
    EXPECT_EQ(0u, info->GetPacketCount());
    info->Release();
    BV_PACKET* packet = nullptr;
    // A file with no records has nothing to read.
    EXPECT_NE(BV_OK, file->ReadPacket(&packet, 0));
}

TEST_F(EtherPeekTest, WrittenRecordBytes)
{
    const std::string path = dir.File("one.pkt");
    // The fourth sample is cut to 64 stored bytes of a 164-byte packet, so the length and stored
    // size differ.
    std::vector<Sample> packets = SamplePackets(4);
    packets[3].frame.resize(64);
    packets[3].length = 164;
    WriteWith(engine.Get(), path, kKey9, {packets[3]});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // One record follows the 545 section bytes: six 6-byte tags, 64 frame bytes and 4 zero bytes.
    ASSERT_EQ(545u + 36 + 64 + 4, bytes.size());
    EXPECT_EQ(ExpectedSections(bytes, "       1"), std::string(bytes.begin(), bytes.begin() + 545));
    // Nanoseconds since 1601, the microseconds kept.
    const uint64_t time = (packets[3].timestamp + kFileTimeEpoch * kMicroseconds) * 1000;
    // Each tag is a little-endian 2-byte id and 4-byte value. Tag 0 holds the length plus 4 (164 +
    // 4 = 168), and 0xFFFF holds the stored bytes plus 4 (64 + 4 = 68), which covers the 4 zero
    // bytes after the frame. Tags 1 and 2 are the low and high halves of the time.
    const uint64_t tags[6][2] = {{0, 168}, {1, time & 0xFFFFFFFF}, {2, time >> 32}, {3, 0}, {10, 0}, {0xFFFF, 68}};
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(tags[i][0], LittleEndian(bytes, 545 + 6 * i, 2)) << "tag " << i;
        EXPECT_EQ(tags[i][1], LittleEndian(bytes, 547 + 6 * i, 4)) << "tag " << i;
    }
    EXPECT_EQ(Hex(packets[3].frame.data(), 64), Hex(bytes.data() + 581, 64));
    EXPECT_EQ("00000000", Hex(bytes.data() + 645, 4));
}

TEST_F(EtherPeekTest, Version9RoundTripKeepsEveryMicrosecond)
{
    const std::string path = dir.File("round.pkt");
    const std::vector<Sample> packets = SamplePackets(25);
    WriteWith(engine.Get(), path, kKey9, packets);
    std::vector<BV_PACKET> headers;
    const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), path, kKey9, &headers);
    ASSERT_EQ(packets.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(PeerPacketOf(packets[i]), read[i]) << "packet " << i + 1;
        EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, headers[i].medium);
        // Records read back with no flags and are numbered from 1.
        EXPECT_EQ(0u, headers[i].flags);
        EXPECT_EQ(i + 1, headers[i].packetNumber);
    }
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), kKey9, 1, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(25u, info->GetPacketCount());
    info->Release();
    // The lambda returns the result of writing to a version 7 file opened with mode 1. Such a file
    // refuses the write with DOM_E_NOTIMPL.
    EXPECT_EQ(DOM_E_NOTIMPL, [&] {
        FileRef v7;
        Peek7Maker maker;
        maker.Record(0, 60, 0, 0);
        EXPECT_EQ(BV_OK, engine->OpenFile(Wide(Made(maker.Build())).c_str(), kKey7, 1, v7.Out()));
        PacketRecord packet(PacketSpec{Frame(60)});
        return v7->WritePacket(packet.Get(), PFE_NO_LIMIT);
    }());
}

// Version 7 times count microseconds from 1904-01-01 00:00 UTC; the pad
// byte behind an odd slice is not part of the frame.
TEST_F(EtherPeekTest, Version7Records)
{
    // Status 0 gives PACKET_FLAG_HAS_FCS and status 1 gives no flags. A slice shorter than the
    // length gives 61 captured of 64 original. A slice longer than the length (50 over 40) reads
    // as 50 for both. Media type 1 reads as medium 3.
    struct Case {
        const char* name;
        uint32_t mediaType, physical;
        uint64_t microseconds;
        uint16_t length, slice;
        uint8_t status;
        unsigned captured, original, medium;
        uint32_t flags;
    } cases[] = {
        {"the epoch reads as 1970", 0, 0, 0, 60, 0, 0, 60, 60, 1, PACKET_FLAG_HAS_FCS},
        {"slice 61 of 64", 0, 0, 1700000000123456, 64, 61, 1, 61, 64, 1, 0},
        {"odd length, no slice", 0, 0, 5, 61, 0, 0, 61, 61, 1, PACKET_FLAG_HAS_FCS},
        {"Token Ring", 1, 0, 7, 100, 0, 1, 100, 100, 3, 0},
        {"slice longer than the length", 0, 0, 9, 40, 50, 1, 50, 50, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peek7Maker maker(c.mediaType, c.physical);
        // The second record, timed one microsecond later, proves the first record and its pad byte
        // were consumed exactly. Otherwise the next header would be misread.
        maker.Record(c.microseconds, c.length, c.slice, c.status).Record(c.microseconds + 1, 60, 0, 1);
        std::vector<BV_PACKET> headers;
        const std::vector<PeerPacket> read = ReadWithEngine(engine.Get(), Made(maker.Build()), kKey7, &headers);
        ASSERT_EQ(2u, read.size());
        EXPECT_EQ(c.microseconds, read[0].timestamp);
        EXPECT_EQ(c.captured, read[0].captured);
        EXPECT_EQ(c.original, read[0].original);
        EXPECT_EQ(c.captured * 2, read[0].bytes.size());
        EXPECT_EQ(c.medium, headers[0].medium);
        EXPECT_EQ(c.flags, headers[0].flags);
        EXPECT_EQ(c.microseconds + 1, read[1].timestamp);
        EXPECT_EQ(60u, read[1].captured);
    }

    // Two records with the same time are both counted.
    Peek7Maker maker;
    maker.Record(0, 60, 0, 0).Record(0, 60, 0, 0);
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(Made(maker.Build())).c_str(), kKey7, 1, file.Out()));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0x1F, info->GetFlags());
    // The start and end are the capture date, 1700000000 once the 1904 offset is taken off, plus
    // the header's start 5 and stop 65.
    EXPECT_EQ(1700000005u, info->GetStartTime());
    EXPECT_EQ(1700000065u, info->GetEndTime());
    EXPECT_EQ(2u, info->GetPacketCount());
    info->Release();
}

TEST_F(EtherPeekTest, DamagedFilesFailCleanly)
{
    // Two records, the second of 61 bytes so it carries a pad byte: 50 + 16 + 60 + 16 + 62 = 204
    // bytes.
    auto version7 = [] {
        Peek7Maker maker;
        maker.Record(0, 60, 0, 0).Record(1, 61, 0, 0);
        return maker.Build();
    };
    // A real version 9 file of two records, written again for each case before it is damaged.
    auto version9 = [this] {
        const std::string path = dir.File("source.pkt");
        WriteWith(engine.Get(), path, kKey9, SamplePackets(2));
        return ReadFile(path);
    };
    using Damage = std::function<void(std::vector<unsigned char>&)>;
    // Version 7 cases: b[25] and b[29] are the low bytes of the media type and the physical
    // medium. A version byte of 0x87 still reads both records. Cutting 10 bytes loses only the
    // second record. 50 + 16 + 60 + 8 keeps the first record and half the second header.
    struct Case {
        const char* name;
        bool version9;
        Damage damage;
        int packets;  // -1: the file does not open
    } cases[] = {
        {"7 intact", false, [](auto&) {}, 2},
        {"7 empty", false, [](auto& b) { b.clear(); }, -1},
        {"7 short header", false, [](auto& b) { b.resize(30); }, -1},
        {"7 version 6", false, [](auto& b) { b[0] = 6; }, -1},
        {"7 version with the high bit", false, [](auto& b) { b[0] = 0x87; }, 2},
        {"7 reserved word set", false, [](auto& b) { b[45] = 1; }, -1},
        {"7 media 1 on medium 1", false, [](auto& b) { b[25] = 1, b[29] = 1; }, -1},
        {"7 record cut short", false, [](auto& b) { b.resize(b.size() - 10); }, 1},
        {"7 header of a record cut short", false, [](auto& b) { b.resize(50 + 16 + 60 + 8); }, 1},
        {"9 intact", true, [](auto&) {}, 2},
        {"9 empty", true, [](auto& b) { b.clear(); }, -1},
        {"9 version tag", true, [](auto& b) { b[1] = 'V'; }, -1},
        {"9 version text longer than the file", true, [](auto& b) { PutLittleEndian(b, 4, 100000, 4); }, -1},
        {"9 file version 8", true, [](auto& b) { b[12 + 41 + 17 + 13] = '8'; }, -1},
        {"9 no FileVersion close", true, [](auto& b) { b[12 + 41 + 17 + 15] = 'X'; }, -1},
        {"9 session tag", true, [](auto& b) { b[192] = 'S'; }, -1},
        {"9 no PacketCount", true, [](auto& b) { b[12 + 180 + 12 + 41 + 13 + 33 + 36 + 36 + 28 + 34 + 35 + 3] = 'X'; }, -1},
        {"9 packets tag", true, [](auto& b) { b[533] = 'P'; }, -1},
        {"9 record length below the FCS", true, [](auto& b) { PutLittleEndian(b, 547, 3, 4); }, 0},
        {"9 slice longer than a record holds", true, [](auto& b) { PutLittleEndian(b, 577, 0x10004, 4); }, 0},
        {"9 two length tags", true, [](auto& b) { PutLittleEndian(b, 551 + 6 * 2, 0, 2); }, 0},
        {"9 record cut short", true, [](auto& b) { b.resize(b.size() - 70); }, 1},
        {"9 tags run to the end", true, [](auto& b) { b.resize(545 + 40 + 64 + 20); }, 1},
    };
    // Version 9 cases: 12 + 41 + 17 + 13 is the '9' inside FileVersion, and +15 is the '/' of its
    // closing tag. 192 and 533 are the first bytes of the "sess" and "pkts" tags. 547 is the first
    // record's length value and 577 its 0xFFFF value. 551 + 12 is the id of its fourth tag, turned
    // into a second length tag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = c.version9 ? version9() : version7();
        c.damage(bytes);
        EXPECT_EQ(c.packets,
                  CountPackets(engine.Get(), Made(bytes, "damaged.pkt"), c.version9 ? kKey9 : kKey7));
    }
}

TEST_F(EtherPeekTest, FileObjectLifecycle)
{
    ExpectMissingFileRefused(engine.Get(), dir.File("missing.pkt"), kKey9);
    ExpectMissingFileRefused(engine.Get(), dir.File("missing.pkt"), kKey7);
    FileRef file;

    const std::string first = dir.File("first.pkt");
    // Mode 0 creates the file for writing.
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(first).c_str(), kKey9, 0, file.Out()));
    PacketRecord packet(PacketSpec{Frame(60), 0, 1, 1700000000000000ull});
    ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), PFE_NO_LIMIT));
    // Opening another path completes the first file.
    const std::string second = dir.File("second.pkt");
    // Calling Open on an object that is already open finishes the first file before creating the
    // second. The second holds only its 545 section bytes once closed.
    ASSERT_EQ(BV_OK, file->Open(Wide(second).c_str(), PFE_MODE_CREATE));
    EXPECT_EQ(BV_OK, file->Close());
    EXPECT_EQ(1u, ReadWithEngine(engine.Get(), first, kKey9).size());
    EXPECT_EQ(545u, ReadFile(second).size());
    // A second Close finds nothing open and fails.
    EXPECT_EQ(BV_FAIL, file->Close());
    // Even on a closed object, a null packet is refused as an invalid argument.
    EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacket(nullptr, PFE_NO_LIMIT));
    // Version 7 files are only read: creating one truncates and fails.
    EXPECT_EQ(BV_FAIL, engine->OpenFile(Wide(second).c_str(), kKey7, 0, file.Out()));
}

TEST_F(EtherPeekTest, ProbingTellsTheVersionsApart)
{
    const std::string written = dir.File("written.pkt");
    WriteWith(engine.Get(), written, kKey9, SamplePackets(3));
    Peek7Maker maker;
    maker.Record(0, 60, 0, 0);
    const std::string made = Made(maker.Build());
    // Each file is accepted by the EtherPeek module alone, and probing picks the key of the
    // version it holds.
    for (const auto& [path, key] : {std::pair{written, kKey9}, std::pair{made, kKey7}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::vector<std::u16string>{u"CEtherPeekFileModule"}, engine.AcceptingModules(path));
        EXPECT_EQ(key, engine.ProbedKey(path));
    }
    // A version 7 header whose length disagrees with the file opens only by key.
    std::vector<unsigned char> longer = maker.Build();
    // One extra byte leaves the header's length field, set by Build, one short of the file.
    longer.push_back(0);
    const std::string misfit = Made(longer, "misfit.pkt");
    EXPECT_TRUE(engine.AcceptingModules(misfit).empty());
    EXPECT_EQ(1u, ReadWithEngine(engine.Get(), misfit, kKey7).size());
    engine.ExpectEmptyAndPcapNotTaken(dir, u"CEtherPeekFileModule");
}

using EtherPeekPeerTest = PeerTest<EtherPeekTest>;

TEST_F(EtherPeekPeerTest, OurVersion9FilesReadTheSameInTshark)
{
    const std::string path = dir.File("ours.pkt");
    const std::vector<Sample> packets = SamplePackets(30);
    WriteWith(engine.Get(), path, kKey9, packets);
    const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
    ASSERT_EQ(packets.size(), peer.size());
    for (size_t i = 0; i < peer.size(); ++i)
        EXPECT_EQ(PeerPacketOf(packets[i]), peer[i]) << "packet " << i + 1;
}

TEST_F(EtherPeekPeerTest, Version7FixtureReadsAsTsharkReadsIt)
{
    Peek7Maker maker;
    const std::vector<Sample> packets = SamplePackets(20);
    for (size_t i = 0; i < packets.size(); ++i) {
        const Sample& p = packets[i];
        // Every third packet is stored whole with no slice. The others set the slice to the stored
        // frame size and the length to the packet's original length. The status alternates 0 and
        // 1, so records both with and without the FCS flag appear.
        const uint16_t slice = i % 3 == 0 ? 0 : static_cast<uint16_t>(p.frame.size());
        maker.Record(p.timestamp, slice ? p.length : static_cast<uint16_t>(p.frame.size()), slice,
                     static_cast<uint8_t>(i & 1));
    }
    const std::string path = Made(maker.Build());
    const std::vector<PeerPacket> peer = PeerPacketsOf(ReadWithTshark(path));
    const std::vector<PeerPacket> ours = ReadWithEngine(engine.Get(), path);
    ASSERT_EQ(20u, peer.size());
    ASSERT_EQ(peer.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(peer[i], ours[i]) << "packet " << i + 1;
}

} // namespace
