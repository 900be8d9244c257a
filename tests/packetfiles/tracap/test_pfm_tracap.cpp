// Visual Networks Traffic Capture files: the layout byte for byte, round
// trips, the 32-bit millisecond offset, damaged records, probing, and files
// that editcap writes and tshark reads.
#include "../peer_support.h"

using namespace peertest;

namespace {

constexpr const char16_t* kKey = u"VNTC";
constexpr uint64_t kStart = 1300000000123456ull;

// Offsets count milliseconds: what a time reads back as.
uint64_t Milliseconds(uint64_t timestamp) { return timestamp / 1000 * 1000; }

std::vector<Seen> InMilliseconds(std::vector<Seen> seen)
{
    for (Seen& s : seen)
        s.timestamp = Milliseconds(s.timestamp);
    return seen;
}

using TraCapTest = FormatTest;
using TraCapPeerTest = FormatPeerTest;

TEST_F(TraCapTest, TwoPacketFileByteForByte)
{
    const std::string path = dir.File("two.cap");
    WriteWithEngine(engine, path, kKey, {{EthernetFrame(60, 1), 60, kStart}, {EthernetFrame(61, 2), 70, kStart + 10000000}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    ASSERT_EQ(192u + 2 * 20 + 60 + 61, bytes.size());
    ExpectFields(bytes, {
        {0, 0x464E5605, 4}, {4, 2, 4}, {8, 1300000000, 4}, {12, 6, 2}, {14, 0xFFFF, 2}, {16, 1, 2}, {18, 1, 2},
        // first record: milliseconds past the start second, lengths with
        // the frame check sequence counted in the original one
        {192, 123, 4}, {196, 64, 2}, {198, 60, 2}, {200, 0, 4}, {204, 2, 1},
        {192 + 80, 10123, 4}, {196 + 80, 74, 2}, {198 + 80, 61, 2},
    });
    EXPECT_EQ("Brimvale File", std::string(reinterpret_cast<const char*>(&bytes[128])));
    EXPECT_EQ(0, bytes[128 + 13]);

    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME | PFE_INFO_PACKET_COUNT, info->GetFlags());
    EXPECT_EQ(2u, info->GetPacketCount());
    info->Release();
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(PACKET_FLAG_HAS_FCS, packet->flags);
    EXPECT_EQ(64, packet->originalLength);
    // A file that was only read closes like any other; closed, it fails.
    EXPECT_EQ(BV_OK, file->Close());
    EXPECT_EQ(BV_FAIL, file->Close());
}

TEST_F(TraCapTest, WrittenPacketsReadBackToTheMillisecond)
{
    ExpectWrittenPacketsReadBack(engine, dir, kKey, InMilliseconds);
}

// 2^32 ms (about 49.7 days) after the start second the offset would wrap
// and the packet read back weeks early: such packets are refused.
TEST_F(TraCapTest, PacketsBeyondTheOffsetRangeAreRefused)
{
    const uint64_t startSecond = kStart / 1000000 * 1000000;
    const uint64_t lastOffset = startSecond + 0xFFFFFFFFull * 1000;
    ExpectTimesReadBack(engine, dir.File("range.cap"), kKey, kStart,
                        {
                            {kStart + 72 * 60 * 1000000ull, BV_OK},  // beyond 2^32 microseconds
                            {lastOffset, BV_OK},
                            {lastOffset + 999, BV_OK},
                            {lastOffset + 1000, DOM_E_FILETOOLARGE},
                            {startSecond - 1, DOM_E_INVALIDARG},
                        },
                        Milliseconds);
}

// Files with a record count may carry an index of record offsets behind the
// records; it is not read as packets.
TEST_F(TraCapTest, RecordCountEndsReading)
{
    const std::string path = dir.File("indexed.cap");
    const std::vector<Sample> samples = Samples(3);
    WriteWithEngine(engine, path, kKey, samples);
    std::vector<unsigned char> bytes = ReadFile(path);
    for (uint32_t offset : {192u, 272u, 353u})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(offset >> (8 * i)));
    WriteFile(path, bytes);
    EXPECT_EQ(InMilliseconds(SeenOf(samples)), ReadWithEngine(engine, path, kKey));
}

TEST_F(TraCapTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = dir.File("good.cap");
    WriteWithEngine(engine, good, kKey, Samples(2));  // frames of 60 and 61 bytes
    const size_t second = 192 + 20 + 60;
    const Damage cases[] = {
        {"magic", 0, 0x06, 1, false, BV_FAIL, 0, 0},
        {"header cut short", 100, 0, 0, false, BV_FAIL, 0, 0},
        {"first frame beyond the end", 192 + 6, 0xFFFF, 2, false, BV_OK, 0, DOM_E_NOPACKET},
        {"second frame cut short", second + 30, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
        {"second header cut short", second + 10, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

// Offsets count milliseconds. editcap stores the wire length without the
// frame check sequence that its reader (and ours) takes as counted: tshark
// and this reader both show such lengths 4 bytes short.
TEST_F(TraCapPeerTest, EditcapFilesAndOursReadAsTsharkReadsThem)
{
    const std::vector<Sample> samples = Samples(40);
    std::vector<Seen> shortened = InMilliseconds(SeenOf(samples));
    for (Seen& s : shortened)
        s.length -= 4;
    ExpectEditcapFileReadsAsTshark(engine, dir, "visual", samples, shortened);
    ExpectOurFileReadsInTshark(engine, dir, kKey, samples, InMilliseconds(SeenOf(samples)));
}

} // namespace
