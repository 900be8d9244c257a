// LANalyzer files: the header block and records byte for byte, round trips,
// the time range, damaged records, probing, and files that editcap writes
// and tshark reads.
#include "../peer_support.h"

using namespace peertest;

namespace {

// The format key this module registers, spelled as the engine expects; it is used for writing,
// reading and the probe check.
constexpr const char16_t* kKey = u"Novell_LANalyer";
// Records start at byte 3018, after the header block, and each has a 36-byte header before its
// frame; the summary data begins at 750, four bytes past the summary record's type and length at
// 746.
constexpr size_t kBlock = 3018, kRecordHeader = 36, kSummary = 750;
constexpr uint64_t kFirst = 1300000000123456ull;      // 2011-03-13 07:06:40.123456 UTC
// kFirst is 25,600 s (7:06:40) past this midnight, so its record time is 2 × 25,600,123,456 half
// microseconds.
constexpr uint64_t kMidnight = 1299974400000000ull;   // 2011-03-13 00:00 UTC

using LanalyzerTest = FormatTest;
using LanalyzerPeerTest = FormatPeerTest;

TEST_F(LanalyzerTest, TwoPacketFileByteForByte)
{
    const std::string path = dir.File("two.tr1");
    // The second frame is cut short: 61 of its 70 wire bytes are captured.
    WriteWithEngine(engine, path, kKey, {{EthernetFrame(60, 1), 60, kFirst}, {EthernetFrame(61, 2), 70, kFirst + 1500000}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    // Expected size is 3018 + 2 × 36 + 60 + 61 = 3211 bytes.
    ASSERT_EQ(kBlock + 2 * kRecordHeader + 60 + 61, bytes.size());
    // Each string is read up to its terminating zero byte inside the image.
    auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(&bytes[at])); };
    EXPECT_EQ("Trace Display Trace File", text(6));
    EXPECT_EQ("Channel1", text(84));
    EXPECT_EQ("Channel8", text(84 + 63));
    EXPECT_EQ("Trans1", text(216));
    EXPECT_EQ("Trans6", text(216 + 45));
    // A record's length field leaves out its own four type and length bytes: 32 + 60 = 92 (0x5C)
    // and 32 + 61 = 93 (0x5D). The second record sits at 36 + 60 = 96 past the block. The closing
    // second is 41 because the second packet comes 1.5 s later and the time is truncated.
    ExpectFields(bytes, {
        // header records: type and length
        {0, 0x004C1001, 4}, {4, 0x0501, 2}, {80, 0x00801006, 4}, {212, 0x0036100B, 4}, {270, 0x00901035, 4},
        {418, 0x00361036, 4}, {476, 0x010A100A, 4}, {480, 0x00010000, 4}, {484, 0x0201, 2}, {746, 0x00D21002, 4},
        {960, 0x00061003, 4}, {964, 1, 2}, {966, 2, 4}, {970, 0x001A1009, 4}, {1000, 0x07DE1004, 4}, {1004, 500, 2},
        // summary: start and closing date, start and closing time
        {kSummary, 13, 1}, {kSummary + 1, 3, 1}, {kSummary + 2, 2011, 2},
        {kSummary + 4, 13, 1}, {kSummary + 5, 3, 1}, {kSummary + 6, 2011, 2},
        {kSummary + 8, 40, 1}, {kSummary + 9, 6, 1}, {kSummary + 10, 7, 1}, {kSummary + 11, 13, 1},
        {kSummary + 14, 41, 1}, {kSummary + 15, 6, 1}, {kSummary + 16, 7, 1}, {kSummary + 17, 13, 1},
        {kSummary + 26, 1, 2}, {kSummary + 30, 1514, 2}, {kSummary + 32, 2, 4}, {kSummary + 48, 2, 4},
        {kSummary + 188, 226, 2},
        // records: lengths with the frame check sequence, half microseconds
        // since midnight of the start date, number and previous length
        {kBlock, 0x005C1005, 4}, {kBlock + 4, 1, 2}, {kBlock + 6, 8, 2}, {kBlock + 8, 64, 2}, {kBlock + 10, 60, 2},
        {kBlock + 12, (kFirst - kMidnight) * 2, 6}, {kBlock + 18, 1, 4}, {kBlock + 22, 0, 2},
        {kBlock + 96, 0x005D1005, 4}, {kBlock + 96 + 8, 74, 2}, {kBlock + 96 + 10, 61, 2},
        {kBlock + 96 + 12, (kFirst + 1500000 - kMidnight) * 2, 6}, {kBlock + 96 + 18, 2, 4}, {kBlock + 96 + 22, 92, 2},
    });

    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME | PFE_INFO_START_TIME | PFE_INFO_PACKET_COUNT,
              info->GetFlags());
    EXPECT_EQ(2u, info->GetPacketCount());
    // The start time keeps whole seconds only: 1300000000123456 reads as 1300000000000000.
    EXPECT_EQ(kFirst / 1000000 * 1000000, info->GetStartTime());
    info->Release();
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(kFirst, packet->timestamp);
    // Wire lengths come back with the 4-byte frame check sequence and the flag that marks it;
    // SeenOf takes those bytes off again.
    EXPECT_EQ(64, packet->originalLength);
    EXPECT_EQ(PACKET_FLAG_HAS_FCS, packet->flags);
    EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, packet->medium);
}

// Covers 30 mixed samples, the probe across every module, and opening behaviour.
TEST_F(LanalyzerTest, WrittenPacketsReadBack) { ExpectWrittenPacketsReadBack(engine, dir, kKey); }

TEST_F(LanalyzerTest, TokenRingFilesReadAsTokenRing)
{
    const std::string path = dir.File("ring.tr1");
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 0, file));
    const std::vector<unsigned char> frame = EthernetFrame(60, 1);
    ASSERT_EQ(BV_OK, file->WritePacketData(frame.data(), 60, 60, BV_PACKET_MEDIUM_TOKEN_RING, kFirst, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
    // The summary's medium code is 227 here, against 226 for Ethernet in the first test.
    EXPECT_EQ(227u, LittleEndian(ReadFile(path), kSummary + 188, 2));
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(BV_PACKET_MEDIUM_TOKEN_RING, packet->medium);
}

// Times count in half microseconds from midnight of the first packet's
// date, in 48 bits (about 1,629 days).
TEST_F(LanalyzerTest, PacketsOutsideTheTimeRangeAreRefused)
{
    // The largest 48-bit count is 2^48 − 1 half microseconds, which gives 2^47 − 1 µs after
    // midnight. One microsecond more needs 2^48 half microseconds, which overflows.
    const uint64_t last = kMidnight + ((uint64_t(1) << 48) - 1) / 2;
    // A time before the first packet is still taken if it falls on or after that date's midnight.
    // A time before that midnight is an invalid argument. Taken times are read back unchanged.
    ExpectTimesReadBack(engine, dir.File("range.tr1"), kKey, kFirst,
                        {
                            {kFirst - 1, BV_OK},
                            {kMidnight, BV_OK},
                            {kMidnight - 1, DOM_E_INVALIDARG},
                            {last, BV_OK},
                            {last + 1, DOM_E_FILETOOLARGE},
                        },
                        [](uint64_t timestamp) { return timestamp; });
}

TEST_F(LanalyzerTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = dir.File("good.tr1");
    WriteWithEngine(engine, good, kKey, Samples(2));  // frames of 60 and 61 bytes
    // The second record starts at 3018 + 36 + 60 = 3114.
    const size_t second = kBlock + kRecordHeader + 60;
    // A record length of 31 is below the 32 bytes of its descriptor. A captured length of 61
    // exceeds the 60 bytes its record holds. A length of 0xFFFF runs past the end of the file and
    // is read as no more packets, as cut records are.
    const Damage cases[] = {
        {"first record type", 0, 0x1002, 2, false, BV_FAIL, 0, 0},
        {"version bytes", 4, 0x0502, 2, false, BV_FAIL, 0, 0},
        {"header block cut short", 2000, 0, 0, false, BV_FAIL, 0, 0},
        {"no start date", kSummary + 1, 13, 1, false, BV_OK, 0, BV_FAIL},
        {"record type", kBlock, 0x1004, 2, false, BV_OK, 0, BV_FAIL},
        {"record shorter than its descriptor", kBlock + 2, 31, 2, false, BV_OK, 0, BV_FAIL},
        {"frame longer than its record", kBlock + 10, 61, 2, false, BV_OK, 0, BV_FAIL},
        {"record beyond the end", kBlock + 2, 0xFFFF, 2, false, BV_OK, 0, DOM_E_NOPACKET},
        {"second frame cut short", second + 50, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
        {"second header cut short", second + 10, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

// Probes only read: empty, short and foreign files are taken by none of
// the modules.
TEST_F(LanalyzerTest, NoModuleTakesEmptyShortOrForeignFiles)
{
    const std::string good = dir.File("good.tr1");
    WriteWithEngine(engine, good, kKey, Samples(1));
    const std::vector<unsigned char> block = ReadFile(good);
    // Rejected inputs: nothing; six bytes that start like the first header record; a header block
    // cut at 3000 of its 3018 bytes; and blocks of zeros and of 0xAA.
    const std::vector<std::vector<unsigned char>> files = {
        {},
        {0x01, 0x10, 0x4C, 0x00, 0x01, 0x05},
        std::vector<unsigned char>(block.begin(), block.begin() + 3000),
        std::vector<unsigned char>(4096, 0),
        std::vector<unsigned char>(4096, 0xAA),
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = dir.File("foreign" + std::to_string(i));
        WriteFile(path, files[i]);
        ExpectNoModuleTakes(engine, path);
    }
}

// editcap counts record times from its first packet, while tshark (and this
// reader) count them from midnight of the start date: both read its file
// as starting at that midnight. Its header block is ours but for the
// summary's closing time.
TEST_F(LanalyzerPeerTest, EditcapFilesAndOursReadAsTsharkReadsThem)
{
    const std::vector<Sample> samples = Samples(40);
    std::vector<Seen> fromMidnight = SeenOf(samples);
    // Times are shifted so that the first sample falls on kMidnight and the gaps between samples
    // are kept.
    for (Seen& s : fromMidnight)
        s.timestamp = s.timestamp - samples[0].timestamp + kMidnight;
    ExpectEditcapFileReadsAsTshark(engine, dir, "lanalyzer", samples, fromMidnight);
    // A file from this writer reads in tshark with its true times.
    ExpectOurFileReadsInTshark(engine, dir, kKey, samples, SeenOf(samples));

    // These names are the fixed outputs of the two helpers just called.
    std::vector<unsigned char> theirs = ReadFile(dir.File("peer.lanalyzer")), mine = ReadFile(dir.File("ours.bin"));
    ASSERT_GE(mine.size(), kBlock);
    ASSERT_GE(theirs.size(), kBlock);
    // Summary bytes 4 to 17 (closing date, start time and closing time, as the first test lays
    // them out) are blanked in both files before the header blocks are compared.
    for (size_t at = kSummary + 4; at < kSummary + 18; ++at)
        theirs[at] = mine[at] = 0;
    EXPECT_TRUE(std::equal(mine.begin(), mine.begin() + kBlock, theirs.begin()));
}

} // namespace
