// HP-UX nettl files: the layout byte for byte, round trips in both record
// byte orders, frames up to what a packet record holds, damaged records,
// probing, and files that editcap writes and tshark reads.
#include "../peer_support.h"

using namespace peertest;

namespace {

constexpr const char16_t* kKey = u"Nettl/pkt";
constexpr size_t kFileHeader = 128, kRecordHeader = 68;

using NettlTest = FormatTest;
using NettlPeerTest = FormatPeerTest;

TEST_F(NettlTest, OnePacketFileByteForByte)
{
    const std::string path = dir.File("one.TRC0");
    // One 60-byte frame stamped 1300000000500000 microseconds, which splits into the 1300000000
    // seconds and 500000 microseconds checked at offsets 168 and 172.
    WriteWithEngine(engine, path, kKey, {{EthernetFrame(60, 1), 60, 1300000000500000ull}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // 128 bytes of file header, one 68-byte record header and the 60 frame bytes make 256.
    ASSERT_EQ(kFileHeader + kRecordHeader + 60, bytes.size());
    const std::vector<unsigned char> magic = {0x54, 0x52, 0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(magic, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 12));
    EXPECT_EQ("UTC", std::string(reinterpret_cast<const char*>(&bytes[68])));
    EXPECT_EQ("B.11.11", std::string(reinterpret_cast<const char*>(&bytes[97]), 7));
    EXPECT_EQ('U', bytes[106]);
    EXPECT_EQ("9000/800", std::string(reinterpret_cast<const char*>(&bytes[115]), 8));
    // Offsets from 128 on fall in the first record header. The captured and original lengths sit
    // 32 and 36 bytes in, and the seconds and microseconds 40 and 44 bytes in. These are the
    // places the byte-swapping test below reverses.
    ExpectFields(bytes, {
        {126, 0x0406, 2}, {128, 68, 2}, {130, 210, 2}, {132, 0xFFFFFFFF, 4}, {140, 0x20000000, 4},
        {160, 60, 4}, {164, 60, 4}, {168, 1300000000, 4}, {172, 500000, 4}, {176, 0xFFFFFFFF, 4},
        {188, 0x0000FFFF, 4},
    }, true);
    // The frame follows its record header at 128 + 68 = 196 and runs to the end of the file.
    EXPECT_EQ(EthernetFrame(60, 1), std::vector<unsigned char>(bytes.begin() + 196, bytes.end()));
}

TEST_F(NettlTest, WrittenPacketsReadBackWithTheirWireLength) { ExpectWrittenPacketsReadBack(engine, dir, kKey); }

// Without the 04 06 mark the records are little-endian; the older magic
// opens too.
TEST_F(NettlTest, LittleEndianRecordsAndOlderMagic)
{
    const std::string path = dir.File("big.TRC0");
    const std::vector<Sample> samples = Samples(5);
    WriteWithEngine(engine, path, kKey, samples);
    std::vector<unsigned char> bytes = ReadFile(path);
    const unsigned char older[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0x07, 0xD0, 0};
    std::copy(older, older + 12, bytes.begin());
    // Zeroing bytes 126 and 127 removes the 04 06 mark, so the reader must take the records as
    // little-endian.
    bytes[126] = bytes[127] = 0;
    for (size_t at = kFileHeader; at < bytes.size();) {
        // The captured length is read before the fields are reversed, while it is still
        // big-endian, to find where the next record starts.
        const size_t captured = BigEndian(bytes, at + 32, 4);
        // Reversing each multi-byte header field in place turns it from big- to little-endian; the
        // frame bytes stay as written.
        for (auto [offset, size] : {std::pair<size_t, unsigned>{0, 2}, {2, 2}, {12, 4}, {32, 4}, {36, 4}, {40, 4}, {44, 4}})
            std::reverse(bytes.begin() + at + offset, bytes.begin() + at + offset + size);
        at += kRecordHeader + captured;
    }
    const std::string little = dir.File("little.TRC0");
    WriteFile(little, bytes);
    // The empty key makes the engine probe, so the older magic must be recognised as well as the
    // records decoded.
    EXPECT_EQ(SeenOf(samples), ReadWithEngine(engine, little, u""));
}

// Frames of every size a packet record holds, several above 16,384 bytes,
// some cut short of their wire length.
constexpr unsigned kLongSampleSizes[] = {60, 16384, 16385, 20000, 65535, 61, 1514, 30000, 15, 40000};

std::vector<Sample> LongSamples() { return Samples(10, 1300000000123456ull, kLongSampleSizes); }

TEST_F(NettlTest, LongFramesReadBackWhole)
{
    const std::string path = dir.File("long.TRC0");
    const std::vector<Sample> samples = LongSamples();
    WriteWithEngine(engine, path, kKey, samples);
    EXPECT_EQ(SeenOf(samples), ReadWithEngine(engine, path, kKey));
}

TEST_F(NettlTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = dir.File("good.TRC0");
    WriteWithEngine(engine, good, kKey, Samples(2));  // frames of 60 and 61 bytes
    // With frames of 60 and 61 bytes the records start at 128 and 256, and the file is 128 + 128 +
    // 129 = 385 bytes long.
    const size_t first = kFileHeader, second = first + kRecordHeader + 60;
    // first + 32 is the first record's captured length. 0x10000 is one above 65535, the largest
    // sample frame, and 385 is the whole file. 200 would run from 196 to 396, past the end. second
    // + 80 is 336, inside the second frame (324 to 385), and second + 10 lies inside its header,
    // so those two cases expect one packet first.
    const Damage cases[] = {
        {"magic", 0, 0x55, 1, true, BV_FAIL, 0, 0},
        {"header cut short", 100, 0, 0, true, BV_FAIL, 0, 0},
        {"frame above what a packet record holds", first + 32, 0x10000, 4, true, BV_OK, 0, BV_FAIL},
        {"frame as long as the file", first + 32, 385, 4, true, BV_OK, 0, BV_FAIL},
        {"frame beyond the end", first + 32, 200, 4, true, BV_OK, 0, DOM_E_NOPACKET},
        {"second frame cut short", second + 80, 0, 0, true, BV_OK, 1, DOM_E_NOPACKET},
        {"second header cut short", second + 10, 0, 0, true, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

TEST_F(NettlPeerTest, EditcapFilesAndOursReadAsTsharkReadsThem)
{
    // Each sample set is checked in both directions: files editcap writes in the nettl format, and
    // files our module writes.
    for (const std::vector<Sample>& samples : {Samples(40), LongSamples()}) {
        ExpectEditcapFileReadsAsTshark(engine, dir, "nettl", samples, SeenOf(samples));
        ExpectOurFileReadsInTshark(engine, dir, kKey, samples, SeenOf(samples));
    }
}

} // namespace
