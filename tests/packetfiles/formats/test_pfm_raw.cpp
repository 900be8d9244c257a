// "merla5/raw" and "merla5/rawv2" through the default engine: bytes on disk
// against the layouts, and what reads back.
#include "../pfe_test_support.h"

#include "bvnpl.h"

using namespace pfetest;

namespace {

// Both headers start with the same four bytes. In v2, RawV2Reading puts a 2-byte version at offset
// 4 (0x0201, or 513, here) and a 4-byte file medium at offset 6 (1 here).
const std::vector<unsigned char> kRawHeader = {0xE8, 0x03, 0xE0, 0x05, 0x00, 0x01};
const std::vector<unsigned char> kRawV2Header = {0xE8, 0x03, 0xE0, 0x05, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00};
// Bytes before a record's item list and frame. RecordLayoutOfOnePacketWithThreeLayers checks every
// field of the 38-byte raw header, and RawV2RecordLayoutAndFileMedium checks the 25-byte v2
// header.
constexpr size_t kRawRecordHeader = 38;
constexpr size_t kRawV2RecordHeader = 25;

class RawFileTest : public ::testing::Test {
protected:
    // Writes the packets into a new file of `key` and closes it.
    void WritePackets(const std::string& path, const char16_t* key, const std::vector<PacketSpec>& specs,
                      int limit = PFE_NO_LIMIT)
    {
        FileRef file;
        // A fatal ASSERT in this helper returns only from the helper. The calling test continues,
        // with the failure already recorded.
        ASSERT_EQ(BV_OK, OpenFile(engine, path, key, 0, file));
        for (const PacketSpec& spec : specs) {
            PacketRecord record(spec);
            ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), limit));
        }
        EXPECT_EQ(BV_OK, file->Close());
    }

    // Every packet up to the first failure, which is returned in `end`.
    std::vector<std::vector<unsigned char>> ReadFrames(const std::string& path, const char16_t* key,
                                                       BVRESULT* end = nullptr)
    {
        std::vector<std::vector<unsigned char>> frames;
        FileRef file;
        // When opening fails, *end is not written and keeps whatever the caller set.
        if (OpenFile(engine, path, key, 1, file) != BV_OK)
            return frames;
        BV_PACKET* packet = nullptr;
        BVRESULT result;
        while ((result = file->ReadPacket(&packet, 0)) == BV_OK)
            frames.emplace_back(packet->GetData(), packet->GetData() + packet->capturedLength);
        if (end)
            *end = result;
        return frames;
    }

    ScratchDir dir;
    DefaultEngine engine;
};

TEST_F(RawFileTest, NewFileHoldsOnlyTheHeader)
{
    struct Case {
        const char16_t* key;
        const std::vector<unsigned char>* bytes;
    } cases[] = {{u"merla5/raw", &kRawHeader}, {u"merla5/rawv2", &kRawV2Header}};
    for (const Case& c : cases) {
        const std::string path = dir.File("new.rawpkt");
        WritePackets(path, c.key, {});
        EXPECT_EQ(*c.bytes, ReadFile(path)) << bvtext::ToUtf8(c.key);
    }
}

TEST_F(RawFileTest, RecordLayoutOfOnePacketWithThreeLayers)
{
    const std::string path = dir.File("one.rawpkt");
    // The fields are frame, original length 64, medium, timestamp, two item counts (3 and 0), and
    // flags 0x1000. The counts appear as bytes 30 and 31 of the record header.
    PacketSpec spec{Frame(60), 64, BV_PACKET_MEDIUM_ETHERNET, 1300000000500000ull, 3, 0, 0x1000};
    WritePackets(path, u"merla5/raw", {spec});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // The record length adds 4 × (3 + 0 + 8) = 44 bytes beyond the frame, but only the 12 item
    // bytes for the 3 layers are stored.
    ASSERT_EQ(116u, bytes.size());  // 6 + 38 + 12 + 60
    const size_t r = kRawHeader.size();
    // The record magic is one more than the file magic that opens both headers.
    EXPECT_EQ(0x05E003E9u, LittleEndian(bytes, r + 0, 4));
    EXPECT_EQ(104u, LittleEndian(bytes, r + 4, 2));  // 60 + 4 x (3 + 0 + 8)
    EXPECT_EQ(0u, LittleEndian(bytes, r + 6, 8));    // the first record is number 0
    EXPECT_EQ(1300000000500000ull, LittleEndian(bytes, r + 14, 8));
    EXPECT_EQ(104u, LittleEndian(bytes, r + 22, 2));
    EXPECT_EQ(60u, LittleEndian(bytes, r + 24, 2));
    EXPECT_EQ(64u, LittleEndian(bytes, r + 26, 2));
    EXPECT_EQ(0u, LittleEndian(bytes, r + 28, 2));
    EXPECT_EQ(3u, bytes[r + 30]);
    EXPECT_EQ(0u, bytes[r + 31]);
    EXPECT_EQ(0x1000u, LittleEndian(bytes, r + 32, 2));
    EXPECT_EQ(0u, LittleEndian(bytes, r + 34, 4));
    // Three layer items of 4 bytes each sit between the record header and the frame. They are
    // numbered 0xA0 to 0xAB.
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(0xA0 + i, bytes[r + kRawRecordHeader + i]);
    const std::vector<unsigned char> frame = Frame(60);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + r + kRawRecordHeader + 12));
}

TEST_F(RawFileTest, EmptyPacketIsNotWrittenAndTakesNoNumber)
{
    const std::string path = dir.File("empty.rawpkt");
    WritePackets(path, u"merla5/raw", {PacketSpec{}, PacketSpec{Frame(10)}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // Only the 10-byte packet is written, and it takes number 0 at offset 6 + 6.
    ASSERT_EQ(6u + 38 + 10, bytes.size());
    EXPECT_EQ(0u, LittleEndian(bytes, 6 + 6, 8));
}

TEST_F(RawFileTest, LimitCutsTheDataButNotTheRecordLength)
{
    struct Case {
        int limit;
        size_t storedRaw;
        size_t storedRawV2;
    } cases[] = {
        {40, 40, 40},
        {60, 60, 60},
        {61, 60, 60},
        {0, 0, 60},         // rawv2 takes only a positive limit
        {0xFFFF, 60, 60},   // no limit
        {-1, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string raw = dir.File("limit.rawpkt");
        WritePackets(raw, u"merla5/raw", {PacketSpec{Frame(60)}}, c.limit);
        std::vector<unsigned char> bytes = ReadFile(raw);
        ASSERT_EQ(6 + kRawRecordHeader + c.storedRaw, bytes.size());
        // The record length ignores the limit: 60 + 4 × 8 = 92, at both of the places it is
        // stored.
        EXPECT_EQ(92u, LittleEndian(bytes, 6 + 4, 2));   // 60 + 4 x 8
        EXPECT_EQ(92u, LittleEndian(bytes, 6 + 22, 2));
        EXPECT_EQ(c.storedRaw, LittleEndian(bytes, 6 + 24, 2));
        // Even a record holding 0 stored bytes reads back as one packet.
        EXPECT_EQ(1u, ReadFrames(raw, u"merla5/raw").size());

        const std::string v2 = dir.File("limit2.rawpkt");
        WritePackets(v2, u"merla5/rawv2", {PacketSpec{Frame(60)}}, c.limit);
        bytes = ReadFile(v2);
        ASSERT_EQ(10 + kRawV2RecordHeader + c.storedRawV2, bytes.size());
        // In rawv2 the stored length is at offset 4 of the record, right after the record magic.
        EXPECT_EQ(c.storedRawV2, LittleEndian(bytes, 10 + 4, 2));
    }
}

// Frames of every length a writer can be handed, jumbo and offloaded ones
// included, read back whole and in order.
TEST_F(RawFileTest, EveryWritableLengthReadsBack)
{
    const size_t lengths[] = {1, 60, 1514, 9018, 10027, 65439, 65503, 65504, 65535};
    for (const char16_t* key : {u"merla5/raw", u"merla5/rawv2"}) {
        SCOPED_TRACE(bvtext::ToUtf8(key));
        const std::string path = dir.File("sizes.rawpkt");
        std::vector<PacketSpec> specs;
        for (size_t length : lengths)
            specs.push_back(PacketSpec{Frame(length, static_cast<unsigned>(length)), 0, 1, length, 15, 15, 0});
        WritePackets(path, key, specs);
        BVRESULT end = BV_OK;
        const std::vector<std::vector<unsigned char>> frames = ReadFrames(path, key, &end);
        ASSERT_EQ(std::size(lengths), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(specs[i].frame, frames[i]) << lengths[i];
        EXPECT_EQ(DOM_E_NOPACKET, end);
    }
}

TEST_F(RawFileTest, WrittenByPointerLikeInline)
{
    const std::string path = dir.File("pointer.rawpkt");
    const std::vector<unsigned char> frame = Frame(65535);
    {
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 0, file));
        // The arguments are data, stored length, original length, medium, a fifth value, and the
        // limit. A 65535-byte frame with its extra item bytes cannot fit a 16-bit record length.
        ASSERT_EQ(BV_OK, file->WritePacketData(frame.data(), 65535, 65535, 1, 7, PFE_NO_LIMIT));
        // Null data with length 0 succeeds but adds nothing; only one frame reads back.
        ASSERT_EQ(BV_OK, file->WritePacketData(nullptr, 0, 60, 1, 8, PFE_NO_LIMIT));
        // Null data with a non-zero length is refused.
        EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacketData(nullptr, 10, 60, 1, 8, PFE_NO_LIMIT));
        ASSERT_EQ(BV_OK, file->Close());
    }
    const std::vector<unsigned char> bytes = ReadFile(path);
    EXPECT_EQ(0xFFFFu, LittleEndian(bytes, 6 + 4, 2));  // saturated record length
    const auto frames = ReadFrames(path, u"merla5/raw");
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(frame, frames[0]);
}

TEST_F(RawFileTest, ReadBackFields)
{
    const std::string path = dir.File("fields.rawpkt");
    WritePackets(path, u"merla5/raw",
                 {PacketSpec{Frame(60), 0, BV_PACKET_MEDIUM_WLAN, 111, 2, 1, 0x101000},
                  PacketSpec{Frame(70), 80, BV_PACKET_MEDIUM_TOKEN_RING, 222, 0, 0, 0x2}});
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 1, file));
    struct Expected {
        uint64_t number;
        uint64_t timestamp;
        uint16_t captured;
        uint16_t original;
        uint32_t flags;
    } expected[] = {{0, 111, 60, 60, 0x1000}, {1, 222, 70, 80, 0x2}};
    for (const Expected& e : expected) {
        BV_PACKET* packet = nullptr;
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
        EXPECT_EQ(e.number, packet->packetNumber);
        EXPECT_EQ(e.timestamp, packet->timestamp);
        EXPECT_EQ(e.captured, packet->capturedLength);
        EXPECT_EQ(e.original, packet->originalLength);
        EXPECT_EQ(e.flags, packet->flags);
        // Both packets read as Ethernet, whatever medium was written.
        EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, packet->medium);
        // This holds with a second ReadPacket argument of 0. RecognitionRebuildsTheLayers passes 1
        // and gets layers.
        EXPECT_EQ(0u, packet->layerCount);  // stored items are not layers
    }
    BV_PACKET* packet = nullptr;
    EXPECT_EQ(DOM_E_NOPACKET, file->ReadPacket(&packet, 0));
    // The file stays usable from its first record.
    ASSERT_EQ(BV_OK, file->SeekFirstRecord());
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    // Reading starts over at record number 0 with timestamp 111.
    EXPECT_EQ(111u, packet->timestamp);
}

// Hand-made records: the record length field against what the record holds.
TEST_F(RawFileTest, RecordLengthChecks)
{
    struct Case {
        const char* name;
        unsigned recordLength;
        unsigned captured;
        unsigned layers;
        uint32_t magic;
        BVRESULT first;
    } cases[] = {
        {"largest of old", 10026, 9994, 0, 0x05E003E9, BV_OK},
        {"jumbo beyond old limit", 10027, 9995, 0, 0x05E003E9, BV_OK},
        {"saturated", 0xFFFF, 65535, 2, 0x05E003E9, BV_OK},
        {"limited record", 104, 40, 3, 0x05E003E9, BV_OK},
        {"data beyond its length", 100, 80, 0, 0x05E003E9, BV_FAIL},
        {"items beyond its length", 92, 60, 1, 0x05E003E9, BV_FAIL},
        {"bad magic", 92, 60, 0, 0x05E003EA, DOM_E_BADHEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = kRawHeader;
        // The whole file is filled with 0x5A, then header fields are laid over it. Each record
        // therefore ends in filler bytes that can be checked after reading.
        bytes.resize(6 + kRawRecordHeader + 4 * c.layers + c.captured, 0x5A);
        PutLittleEndian(bytes, 6, c.magic, 4);
        PutLittleEndian(bytes, 6 + 4, c.recordLength, 2);
        // Record number 5 sits at offset 6 of the record. Both lengths go at offsets 4 and 22, the
        // same places RecordLayoutOfOnePacketWithThreeLayers reads.
        PutLittleEndian(bytes, 6 + 6, 5, 8);
        PutLittleEndian(bytes, 6 + 22, c.recordLength, 2);
        PutLittleEndian(bytes, 6 + 24, c.captured, 2);
        PutLittleEndian(bytes, 6 + 26, c.captured, 2);
        bytes[6 + 30] = static_cast<unsigned char>(c.layers);
        bytes[6 + 31] = 0;
        const std::string path = dir.File("made.rawpkt");
        WriteFile(path, bytes);
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 1, file));
        BV_PACKET* packet = nullptr;
        EXPECT_EQ(c.first, file->ReadPacket(&packet, 0));
        if (c.first == BV_OK) {
            EXPECT_EQ(c.captured, packet->capturedLength);
            // The last captured byte is filler, which shows that all `captured` bytes were read.
            EXPECT_EQ(0x5A, packet->GetData()[c.captured - 1]);
            EXPECT_EQ(DOM_E_NOPACKET, file->ReadPacket(&packet, 0));
        }
    }
}

TEST_F(RawFileTest, TruncatedLastRecordEndsReading)
{
    const std::string path = dir.File("cut.rawpkt");
    WritePackets(path, u"merla5/raw", {PacketSpec{Frame(100)}, PacketSpec{Frame(100)}});
    std::vector<unsigned char> bytes = ReadFile(path);
    // Each record is 38 + 100 = 138 bytes, so cuts of 1 to 120 bytes all fall inside the second
    // record. The first record still reads.
    for (size_t cut : {size_t{1}, size_t{50}, size_t{100}, size_t{120}}) {
        SCOPED_TRACE(cut);
        WriteFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end() - static_cast<long>(cut)));
        BVRESULT end = BV_OK;
        EXPECT_EQ(1u, ReadFrames(path, u"merla5/raw", &end).size());
        EXPECT_NE(BV_OK, end);
    }
}

TEST_F(RawFileTest, RecognitionRebuildsTheLayers)
{
    // Ethernet, IPv4, UDP.
    std::vector<unsigned char> frame = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x08, 0x00, 0x45, 0, 0, 28, 0, 0,
                                        0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 0x30, 0x39, 0x30, 0x3A,
                                        0, 8, 0, 0};
    // A 14-byte Ethernet header, then a 20-byte IPv4 header (0x45), then an 8-byte UDP header,
    // padded with zeros to 60 bytes.
    frame.resize(60, 0);
    const std::string path = dir.File("layers.rawpkt");
    WritePackets(path, u"merla5/raw", {PacketSpec{frame}});
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/raw", 1, file));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1));
    ASSERT_GE(packet->layerCount, 3u);
    // IPv4 starts right after the Ethernet header, and UDP starts after the 20-byte IPv4 header,
    // at 14 + 20 = 34.
    EXPECT_EQ(14u, packet->FindLayerItem(14)->offset);   // IPv4
    EXPECT_EQ(34u, packet->FindLayerItem(700)->offset);  // UDP
    // The rebuilt item list, 4 bytes per layer from its offset, must end within the record.
    EXPECT_LE(packet->GetLayerListOffset() + 4u * packet->layerCount, packet->recordLength);
}

TEST_F(RawFileTest, OpeningForWritingEmptiesAnExistingFile)
{
    const std::string path = dir.File("again.rawpkt");
    WritePackets(path, u"merla5/raw", {PacketSpec{Frame(100)}});
    // Opening the same path for writing again leaves only the 6-byte header.
    WritePackets(path, u"merla5/raw", {});
    EXPECT_EQ(kRawHeader, ReadFile(path));
}

TEST_F(RawFileTest, MissingFileIsNotCreatedByReading)
{
    const std::string path = dir.File("missing.rawpkt");
    // The keys tried are both raw keys, the empty key that probes, and a null key. None of them
    // opens or creates the missing file.
    for (const char16_t* key : {u"merla5/raw", u"merla5/rawv2", u"", static_cast<const char16_t*>(nullptr)}) {
        FileRef file;
        EXPECT_EQ(BV_FAIL, OpenFile(engine, path, key, 1, file));
        EXPECT_FALSE(file);
        EXPECT_FALSE(FileExists(path));
    }
}

// Each raw layout is recognised as itself only.
TEST_F(RawFileTest, ProbingTellsTheLayoutsApart)
{
    struct Case {
        const char16_t* writtenAs;
        const char16_t* otherKey;
    } cases[] = {{u"merla5/raw", u"merla5/rawv2"}, {u"merla5/rawv2", u"merla5/raw"}};
    for (const Case& c : cases) {
        const std::string path = dir.File("probe.rawpkt");
        WritePackets(path, c.writtenAs, {PacketSpec{Frame(60)}});
        FileRef file;
        // An empty key makes the engine probe. The format name it finds must be the key the file
        // was written with.
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"", 1, file));
        CPFEFileInfo* info = nullptr;
        ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
        EXPECT_EQ(std::u16string(c.writtenAs), info->GetFormatName());
        info->Release();
        // `file` is reused; the failed open only has to return BV_FAIL.
        EXPECT_EQ(BV_FAIL, OpenFile(engine, path, c.otherKey, 1, file));
    }
}

TEST_F(RawFileTest, RawV2RecordLayoutAndFileMedium)
{
    const std::string path = dir.File("v2.rawpkt");
    WritePackets(path, u"merla5/rawv2",
                 {PacketSpec{Frame(60), 70, BV_PACKET_MEDIUM_WLAN, 0x1122334455667788ull, 0, 0, 0x100001}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    ASSERT_EQ(10u + 25 + 60, bytes.size());
    // The medium sits at offset 6 of the 10-byte header, after the 2-byte version.
    EXPECT_EQ(2u, LittleEndian(bytes, 6, 4));  // the file's medium, rewritten at close
    EXPECT_EQ(0x05E003E9u, LittleEndian(bytes, 10, 4));
    EXPECT_EQ(60u, LittleEndian(bytes, 14, 2));
    EXPECT_EQ(70u, LittleEndian(bytes, 16, 2));
    EXPECT_EQ(2u, bytes[18]);
    // The fields are captured length at 14 and original at 16, the record's medium byte at 18, the
    // 8-byte timestamp at 19, the record number at 27, and flags at 31. This totals 25 bytes from
    // offset 10.
    EXPECT_EQ(0x1122334455667788ull, LittleEndian(bytes, 19, 8));
    EXPECT_EQ(0u, LittleEndian(bytes, 27, 4));  // record number
    // 0x100001 keeps only 0x0001.
    EXPECT_EQ(1u, LittleEndian(bytes, 31, 4));  // low 16 flag bits
}

TEST_F(RawFileTest, RawV2RefusesASecondMedium)
{
    const std::string path = dir.File("mixed.rawpkt");
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"merla5/rawv2", 0, file));
    PacketRecord wlan(PacketSpec{Frame(60), 0, BV_PACKET_MEDIUM_WLAN});
    PacketRecord ethernet(PacketSpec{Frame(60), 0, BV_PACKET_MEDIUM_ETHERNET});
    EXPECT_EQ(BV_OK, file->WritePacket(wlan.Get(), PFE_NO_LIMIT));
    EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacket(ethernet.Get(), PFE_NO_LIMIT));
    // The refused Ethernet packet leaves the file writable, and a later WLAN packet is accepted,
    // so the file holds two records.
    EXPECT_EQ(BV_OK, file->WritePacket(wlan.Get(), PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
    EXPECT_EQ(10u + 2 * (25 + 60), ReadFile(path).size());
}

// Hand-made rawv2 files: the header's medium and version rule the records.
TEST_F(RawFileTest, RawV2Reading)
{
    struct Case {
        const char* name;
        uint16_t version;
        uint32_t fileMedium;
        uint8_t recordMedium;
        uint16_t captured;
        uint16_t original;
        size_t dataBytes;
        BVRESULT result;
        uint8_t medium;
    } cases[] = {
        {"513 captured data", 513, 1, 2, 60, 80, 60, BV_OK, 1},
        {"file medium wins", 513, 2, 1, 60, 60, 60, BV_OK, 2},
        {"token ring", 513, 3, 1, 60, 60, 60, BV_OK, 3},
        {"unknown medium", 513, 9, 2, 60, 60, 60, BV_OK, 1},
        {"512 whole frame", 512, 1, 1, 60, 80, 80, BV_OK, 1},
        {"512 captured beyond frame", 512, 1, 1, 80, 60, 60, BV_FAIL, 0},
        {"512 frame beyond slot margin", 512, 1, 1, 10, 1000, 1000, BV_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is pre-filled with 0x33, so the data bytes after the 35 bytes of headers are
        // filler.
        std::vector<unsigned char> bytes(10 + 25 + c.dataBytes, 0x33);
        PutLittleEndian(bytes, 0, 0x05E003E8, 4);
        PutLittleEndian(bytes, 4, c.version, 2);
        PutLittleEndian(bytes, 6, c.fileMedium, 4);
        PutLittleEndian(bytes, 10, 0x05E003E9, 4);
        PutLittleEndian(bytes, 14, c.captured, 2);
        PutLittleEndian(bytes, 16, c.original, 2);
        bytes[18] = c.recordMedium;
        PutLittleEndian(bytes, 19, 99, 8);
        PutLittleEndian(bytes, 27, 4, 4);
        // The stored record number 4 and flags 0xFFFFFFFF come back as packetNumber 4 and flags
        // 0xFFFF.
        PutLittleEndian(bytes, 31, 0xFFFFFFFF, 4);
        const std::string path = dir.File("made2.rawpkt");
        WriteFile(path, bytes);
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"", 1, file));
        BV_PACKET* packet = nullptr;
        ASSERT_EQ(c.result, file->ReadPacket(&packet, 1));
        if (c.result != BV_OK)
            continue;
        EXPECT_EQ(c.medium, packet->medium);
        EXPECT_EQ(c.captured, packet->capturedLength);
        EXPECT_EQ(4u, packet->packetNumber);
        EXPECT_EQ(0xFFFFu, packet->flags);  // never the record-layout flags
        EXPECT_EQ(DOM_E_NOPACKET, file->ReadPacket(&packet, 0));
    }
}

} // namespace
