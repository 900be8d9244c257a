// snoop files: the layout byte for byte, round trips, damaged records,
// probing, and files that editcap writes and tshark reads.
#include "../peer_support.h"

using namespace peertest;

namespace {

// Key passed to the engine to choose the snoop module.
constexpr const char16_t* kKey = u"SunSnoop";

using SnoopTest = FormatTest;
using SnoopPeerTest = FormatPeerTest;

TEST_F(SnoopTest, OnePacketFileByteForByte)
{
    const std::string path = dir.File("one.snoop");
    // The timestamp 1300000000500000 is stored as the second 1300000000 and the microseconds
    // 500000.
    WriteWithEngine(engine, path, kKey, {{EthernetFrame(60, 1), 60, 1300000000500000ull}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    ASSERT_EQ(16u + 24 + 60, bytes.size());
    // The identification "snoop" is followed by zero bytes, then the 32-bit version 2 and a 32-bit
    // 4.
    const std::vector<unsigned char> header = {'s', 'n', 'o', 'o', 'p', 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4};
    EXPECT_EQ(header, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 16));
    // Record length 84 is the 24-byte record header plus the 60-byte frame; the field at 28 stays
    // zero.
    ExpectFields(bytes, {{16, 60, 4}, {20, 60, 4}, {24, 84, 4}, {28, 0, 4}, {32, 1300000000, 4}, {36, 500000, 4}}, true);
    EXPECT_EQ(EthernetFrame(60, 1), std::vector<unsigned char>(bytes.begin() + 40, bytes.end()));
}

TEST_F(SnoopTest, WrittenPacketsReadBack) { ExpectWrittenPacketsReadBack(engine, dir, kKey); }

// A record length that includes padding: the frame is the included
// length and the next record follows the padding.
TEST_F(SnoopTest, PaddedRecordsReadTheirFrameOnly)
{
    const std::string plain = dir.File("plain.snoop");
    const std::vector<Sample> samples = Samples(2);
    WriteWithEngine(engine, plain, kKey, samples);
    std::vector<unsigned char> bytes = ReadFile(plain);
    // With the first frame at 60 bytes, the first record's data ends at 100.
    const size_t first = 16, data = first + 24 + samples[0].frame.size();
    // The record length grows by two, to 86, and two 0xEE bytes are inserted after the first
    // frame. The reader must skip them to find the second record at 102.
    PutBigEndian(bytes, first + 8, 24 + samples[0].frame.size() + 2, 4);
    bytes.insert(bytes.begin() + data, {0xEE, 0xEE});
    const std::string padded = dir.File("padded.snoop");
    WriteFile(padded, bytes);
    EXPECT_EQ(SeenOf(samples), ReadWithEngine(engine, padded, kKey));
}

// Close gives 0 whether a file is open or not: after writing, a second
// time, and after an open that failed.
TEST_F(SnoopTest, CloseGivesZeroWithOrWithoutAFile)
{
    const std::string path = dir.File("close.snoop");
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 0, file));
    WriteSamples(file, Samples(3));
    EXPECT_EQ(BV_OK, file->Close());
    EXPECT_EQ(BV_OK, file->Close());
    EXPECT_NE(BV_OK, file->Open(Wide(dir.File("missing.snoop")).c_str(), PFE_MODE_READ));
    EXPECT_EQ(BV_OK, file->Close());
    unsigned count = 0;
    // Reading the file back after the Close calls shows that none of them damaged it.
    ReadToEnd(engine, path, kKey, &count);
    EXPECT_EQ(3u, count) << "the written file is whole";
}

TEST_F(SnoopTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = dir.File("good.snoop");
    WriteWithEngine(engine, good, kKey, Samples(2));  // frames of 60 and 61 bytes
    // The second record starts at 100: the 16-byte file header, the first 24-byte record header
    // and the 60-byte frame.
    const size_t second = 16 + 24 + 60;
    const Damage cases[] = {
        {"identification", 0, 'x', 1, true, BV_FAIL, 0, 0},
        {"header cut short", 10, 0, 0, true, BV_FAIL, 0, 0},
        {"record length below its header", 16 + 8, 23, 4, true, BV_OK, 0, BV_FAIL},
        {"frame longer than its record", 16 + 8, 24 + 59, 4, true, BV_OK, 0, BV_FAIL},
        {"frame longer than a packet record", 16 + 4, 0x10000, 4, true, BV_OK, 0, BV_FAIL},
        {"huge record length", second + 8, 0xFFFFFFF0, 4, true, BV_OK, 1, DOM_E_NOPACKET},
        {"second frame cut short", second + 30, 0, 0, true, BV_OK, 1, DOM_E_NOPACKET},
        {"second header cut short", second + 10, 0, 0, true, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

TEST_F(SnoopPeerTest, EditcapFilesAndOursReadAsTsharkReadsThem)
{
    const std::vector<Sample> samples = Samples(40);
    ExpectEditcapFileReadsAsTshark(engine, dir, "snoop", samples, SeenOf(samples));
    ExpectOurFileReadsInTshark(engine, dir, kKey, samples, SeenOf(samples));
}

} // namespace
