// "bvra": the scrambled header, the record layout, limits and the reader's
// bounds, through the engine.
#include "brimvale_test_support.h"

#include "BVRAPktFile.h"

using namespace brimtest;

namespace {

// Length of the scrambled file header: a file with no packets is exactly this long.
constexpr size_t kHeader = 42;
// Bytes in front of each record's data: stored length 2, original length 2, medium 2, flags 4 and
// timestamp 8, as the offsets read in RecordsAndWhatReadsBack show.
constexpr size_t kRecordHeader = 18;

class BvraFileTest : public ::testing::Test {
protected:
    // Writes specs to path through the engine, replacing any earlier file there, with one limit
    // for every packet; a failed ASSERT returns from this helper only, so the calling test goes
    // on.
    void Write(const std::vector<PacketSpec>& specs, int limit = PFE_NO_LIMIT)
    {
        FileRef file;
        ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), u"bvra", 0, file.Out()));
        for (const PacketSpec& spec : specs) {
            PacketRecord record(spec);
            ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), limit));
        }
        ASSERT_EQ(BV_OK, file->Close());
    }

    ScratchDir dir;
    std::string path = dir.File("file.rapkt");
    BrimvaleEngine engine;
};

TEST_F(BvraFileTest, HeaderIsScrambledWithTheSignature)
{
    Write({});
    const Bytes bytes = ReadFile(path);
    ASSERT_EQ(kHeader, bytes.size());
    KeepSeed("bvra_header_only", bytes);
    const std::string key = BVRAPktFile::kSignature;
    ASSERT_EQ(37u, key.size());
    // The signature XOR-ed with itself: 37 zero bytes.
    for (size_t i = 0; i < 37; ++i)
        EXPECT_EQ(0u, bytes[i]) << i;
    // NUL, 1 and 0 against key bytes 0 to 4.
    const unsigned char plainTail[5] = {0, 1, 0, 0, 0};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(plainTail[i] ^ static_cast<unsigned char>(key[i]), bytes[37 + i]) << i;
    // Scrambling the stored bytes once more must give PlainHeader back byte for byte, so the one
    // call both scrambles and unscrambles.
    Bytes unscrambled = bytes;
    BVRAPktFile::Scramble(unscrambled.data(), static_cast<unsigned>(unscrambled.size()));
    BVRA_FILE_HEADER plain = BVRAPktFile::PlainHeader();
    EXPECT_EQ(0, std::memcmp(&plain, unscrambled.data(), kHeader));
}

TEST_F(BvraFileTest, RecordsAndWhatReadsBack)
{
    const std::vector<PacketSpec> specs = {
        {Frame(60), 64, BV_PACKET_MEDIUM_ETHERNET, 1700000000000001ull, 2, 0,
         0x1000 | PACKET_FLAG_NO_PROTOCOL_STATS},
        {Frame(100, 2), 0, BV_PACKET_MEDIUM_WLAN, 1700000000000002ull, 0, 0, PACKET_FLAG_TRAILER_BLOCK},
        {Frame(2048, 3), 0, BV_PACKET_MEDIUM_ETHERNET, 1700000000000003ull, 0, 0, 0},
    };
    Write(specs);
    const Bytes bytes = ReadFile(path);
    KeepSeed("bvra_three", bytes);
    // There is no padding anywhere: 42 + 3 × 18 + 60 + 100 + 2048 = 2304 bytes.
    ASSERT_EQ(kHeader + 3 * kRecordHeader + 60 + 100 + 2048, bytes.size());
    EXPECT_EQ(60u, LittleEndian(bytes, kHeader + 0, 2));
    EXPECT_EQ(64u, LittleEndian(bytes, kHeader + 2, 2));
    EXPECT_EQ(1u, LittleEndian(bytes, kHeader + 4, 2));
    // The first spec's flags are stored as the single word 0x101000.
    EXPECT_EQ(0x101000u, LittleEndian(bytes, kHeader + 6, 4));
    EXPECT_EQ(1700000000000001ull, LittleEndian(bytes, kHeader + 10, 8));

    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), u"bvra", 1, file.Out()));
    BV_PACKET* packet = nullptr;
    for (size_t i = 0; i < specs.size(); ++i) {
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
        EXPECT_EQ(i + 1, packet->packetNumber);
        EXPECT_EQ(specs[i].frame, Bytes(packet->GetData(), packet->GetData() + packet->capturedLength));
        EXPECT_EQ(specs[i].medium, packet->medium);
        EXPECT_EQ(specs[i].timestamp, packet->timestamp);
        // The trailer-block flag is dropped on the way back, and every other flag survives.
        EXPECT_EQ(specs[i].flags & ~PACKET_FLAG_TRAILER_BLOCK, packet->flags);
    }
    // Past the third record, reading stops with an error.
    EXPECT_NE(BV_OK, file->ReadPacket(&packet, 0));
}

TEST_F(BvraFileTest, LimitsAndLengths)
{
    // Any limit other than PFE_NO_LIMIT, even one above the frame or a negative one, makes the
    // stored original length equal the stored length; only PFE_NO_LIMIT keeps the spec's 120. For
    // example, limit 60 on a 100-byte frame stores 60 and 60.
    struct Case {
        const char* what;
        size_t frame;
        int limit;
        uint16_t stored;
        uint16_t original;
    } cases[] = {
        {"limit 60 of 100", 100, 60, 60, 60},
        {"limit above the frame", 100, 200, 100, 100},
        {"no limit", 100, PFE_NO_LIMIT, 100, 120},
        {"negative limit is a length, not a read past the frame", 100, -2, 100, 100},
        {"limit 0", 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case writes the same path again, so the bytes read hold that single record only.
        Write({{Frame(c.frame), 120, BV_PACKET_MEDIUM_ETHERNET, 5, 0, 0, 0}}, c.limit);
        const Bytes bytes = ReadFile(path);
        ASSERT_EQ(kHeader + kRecordHeader + c.stored, bytes.size()) << c.what;
        EXPECT_EQ(c.stored, LittleEndian(bytes, kHeader, 2)) << c.what;
        EXPECT_EQ(c.original, LittleEndian(bytes, kHeader + 2, 2)) << c.what;
    }
    // The reader takes at most 2048 data bytes, so the writer refuses more.
    FileRef file;
    // Mode 0 opens the path for writing, as in Write.
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), u"bvra", 0, file.Out()));
    PacketRecord jumbo(PacketSpec{Frame(2049), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0});
    EXPECT_EQ(DOM_E_FILETOOLARGE, file->WritePacket(jumbo.Get(), PFE_NO_LIMIT));
    // The same frame, cut to 2048 by the limit, is taken.
    EXPECT_EQ(BV_OK, file->WritePacket(jumbo.Get(), 2048));
}

TEST_F(BvraFileTest, ReaderBoundsAndDamage)
{
    // One 2048-byte record is patched to claim 2049 bytes, and a byte is appended so the data is
    // really there; the reader must still refuse it for being over its cap.
    Write({{Frame(2048), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0}});
    Bytes bytes = ReadFile(path);
    PutLittleEndian(bytes, kHeader, 2049, 2);
    bytes.push_back(0);
    WriteFile(path, bytes);
    FileRef file;
    ASSERT_EQ(BV_OK, engine->OpenFile(Wide(path).c_str(), u"bvra", 1, file.Out()));
    BV_PACKET* packet = nullptr;
    EXPECT_EQ(BV_FAIL, file->ReadPacket(&packet, 0));

    // Cut anywhere: a clean end, never a packet longer than what is there.
    Write({{Frame(60), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0}, {Frame(70), 0, BV_PACKET_MEDIUM_ETHERNET, 2, 0, 0, 0}});
    const Bytes good = ReadFile(path);
    // Every prefix shorter than the whole file is tried. Only prefixes holding the first record
    // entire, 42 + 18 + 60 = 120 bytes, give one packet, and the second record is never complete.
    for (size_t length = 0; length < good.size(); ++length) {
        WriteFile(path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        unsigned read = 0;
        // An Open refused for a short file counts as no packets read.
        if (engine->OpenFile(Wide(path).c_str(), u"bvra", 1, file.Out()) == BV_OK)
            while (file->ReadPacket(&packet, 1) == BV_OK)
                ++read;
        EXPECT_EQ(length >= kHeader + kRecordHeader + 60 ? 1u : 0u, read) << length;
    }
    // A header that does not unscramble to the signature.
    Bytes bad = good;
    // Flips one bit inside the scrambled signature.
    bad[5] ^= 0x20;
    WriteFile(path, bad);
    // The class is used directly, past the engine, to see its own error codes; the object is
    // released at the end.
    BVRAPktFile* raw = new BVRAPktFile;
    EXPECT_EQ(DOM_E_BADHEADER, raw->Open(Wide(path).c_str(), PFE_MODE_READ));
    EXPECT_EQ(DOM_E_EMPTYPATH, raw->Open(nullptr, PFE_MODE_READ));
    // A missing file opened for reading is refused and is not created.
    EXPECT_NE(BV_OK, raw->Open(Wide(dir.File("missing.rapkt")).c_str(), PFE_MODE_READ));
    EXPECT_FALSE(FileExists(dir.File("missing.rapkt")));
    raw->Release();
}

} // namespace
