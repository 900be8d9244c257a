// 5Views files: the layout byte for byte, round trips, the big-endian
// variant, damaged records, probing, and files that editcap writes and
// tshark reads.
#include "../peer_support.h"

#include <ctime>

using namespace peertest;

namespace {

constexpr const char16_t* kKey = u"A5views/pkt";
constexpr size_t kFileHeader = 56, kRecordHeader = 36;

// The format keeps no wire length: frames read back as captured whole.
std::vector<Seen> AsCaptured(std::vector<Seen> seen)
{
    for (Seen& s : seen)
        s.length = s.captured;
    return seen;
}

using A5ViewsTest = FormatTest;
using A5ViewsPeerTest = FormatPeerTest;

TEST_F(A5ViewsTest, OnePacketFileByteForByte)
{
    const std::string path = dir.File("one.5vw");
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    WriteWithEngine(engine, path, kKey, {{EthernetFrame(60, 1), 60, 1300000000500000ull}});
    const std::vector<unsigned char> bytes = ReadFile(path);
    ASSERT_EQ(kFileHeader + kRecordHeader + 60, bytes.size());
    ExpectFields(bytes, {
        {0, 0xAAAAAAAA, 4}, {4, 32, 4}, {8, 0x10000, 4}, {12, 24, 4}, {16, 0x18001000, 4}, {20, 0, 4},
        {32, 0x80000007, 4}, {36, 4, 2}, {38, 1, 2}, {44, 0x20000000, 4}, {48, 4, 2}, {50, 1, 2}, {52, 1, 4},
        {56, 0x3333EEEE, 4}, {60, 36, 2}, {62, 0x4000, 2}, {64, 0x80000000, 4}, {68, 0, 4}, {72, 60, 4},
        {76, 1, 4}, {80, 1300000000, 4}, {84, 500000000, 4}, {88, 0, 4},
    });
    const uint64_t closed = LittleEndian(bytes, 40, 4);
    EXPECT_GE(closed, before);
    EXPECT_LE(closed, static_cast<uint64_t>(std::time(nullptr)));

    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, kKey, 1, file));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(1u, info->GetPacketCount());
    EXPECT_TRUE(info->GetFlags() & PFE_INFO_PACKET_COUNT);
    info->Release();
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(64, packet->originalLength);
    EXPECT_EQ(PACKET_FLAG_HAS_FCS, packet->flags);
}

TEST_F(A5ViewsTest, WrittenPacketsReadBack) { ExpectWrittenPacketsReadBack(engine, dir, kKey, AsCaptured); }

// Every 32-bit and 16-bit field swapped: read with the key (the probe takes
// little-endian files only) to the same packets.
TEST_F(A5ViewsTest, BigEndianFileReadsTheSame)
{
    const std::string path = dir.File("little.5vw");
    const std::vector<Sample> samples = Samples(5);
    WriteWithEngine(engine, path, kKey, samples);
    std::vector<unsigned char> bytes = ReadFile(path);
    auto swap = [&](size_t at, unsigned size) { std::reverse(bytes.begin() + at, bytes.begin() + at + size); };
    for (size_t at : {0, 4, 8, 12, 16, 32, 40, 44, 52})
        swap(at, 4);
    for (size_t at : {36, 38, 48, 50})
        swap(at, 2);
    for (size_t at = kFileHeader; at < bytes.size();) {
        const size_t captured = LittleEndian(bytes, at + 16, 4);
        for (size_t field : {0, 8, 12, 16, 20, 24, 28})
            swap(at + field, 4);
        swap(at + 4, 2);
        swap(at + 6, 2);
        at += kRecordHeader + captured;
    }
    const std::string big = dir.File("big.5vw");
    WriteFile(big, bytes);
    EXPECT_EQ(AsCaptured(SeenOf(samples)), ReadWithEngine(engine, big, kKey));
    FileRef file;
    EXPECT_NE(BV_OK, OpenFile(engine, big, u"", 1, file));
}

TEST_F(A5ViewsTest, DamagedFilesEndReadingCleanly)
{
    const std::string good = dir.File("good.5vw");
    WriteWithEngine(engine, good, kKey, Samples(2));  // frames of 60 and 61 bytes
    const size_t first = kFileHeader, second = first + kRecordHeader + 60;
    const Damage cases[] = {
        {"signature", 0, 0xAB, 1, false, BV_FAIL, 0, 0},
        {"version", 8, 0x20000, 4, false, BV_FAIL, 0, 0},
        {"header cut short", 40, 0, 0, false, BV_FAIL, 0, 0},
        {"frame too long for a packet record", first + 16, 0xFFFC, 4, false, BV_OK, 0, BV_FAIL},
        {"frame beyond the end", first + 16, 0xFFFB, 4, false, BV_OK, 0, DOM_E_NOPACKET},
        {"second frame cut short", second + 50, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
        {"second header cut short", second + 10, 0, 0, false, BV_OK, 1, DOM_E_NOPACKET},
    };
    for (const Damage& d : cases)
        ExpectDamageHandled(engine, dir, good, kKey, d);
}

// The format keeps no wire length. editcap stores the wire length as the
// size of a frame cut short, which leaves its file damaged; its files are
// checked with whole frames.
TEST_F(A5ViewsPeerTest, EditcapFilesAndOursReadAsTsharkReadsThem)
{
    std::vector<Sample> whole = Samples(40);
    for (Sample& s : whole)
        s.length = static_cast<unsigned>(s.frame.size());
    ExpectEditcapFileReadsAsTshark(engine, dir, "5views", whole, SeenOf(whole));
    const std::vector<Sample> samples = Samples(40);
    ExpectOurFileReadsInTshark(engine, dir, kKey, samples, AsCaptured(SeenOf(samples)));
}

} // namespace
