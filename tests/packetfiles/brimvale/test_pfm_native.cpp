// "merla5/pkt": the layout on disk against the tables, what reads back, the
// trailer check, the ring past its last group, and damaged files.
#include "brimvale_test_support.h"

#include "CompressLZ77.h"
#include "Merla5PktFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <thread>

using namespace brimtest;

namespace {

// Deleter that ends a file object's life with Release instead of delete, for use in PktFile.
struct Releaser {
    void operator()(CBVObject* object) const { object->Release(); }
};
using PktFile = std::unique_ptr<CMerla5PktFile, Releaser>;

// A fresh, unopened file object with the given layout, owned through Release.
PktFile NewPktFile(CMerla5PktFile::Layout layout = {}) { return PktFile(new CMerla5PktFile(layout)); }

// Small rings: a group holds four packets.
const CMerla5PktFile::Layout kSmall = {3, 2, 2};

// Fixed contents for packet index i, so a packet read back as number n can be checked against
// SamplePacket(n - 1). Lengths cycle through 60 to 66, timestamps step by 1000 from
// 1700000000000000, and odd i carry flag 0x1000.
PacketSpec SamplePacket(unsigned i)
{
    PacketSpec spec;
    spec.frame = Frame(60 + i % 7, i);
    spec.timestamp = 1700000000000000ull + 1000ull * i;
    spec.flags = 0x1000 * (i & 1);
    return spec;
}

// Writes samples first to first + count - 1 with no limit; a failed ASSERT only leaves this
// helper.
void WritePackets(CMerla5PktFile* file, unsigned first, unsigned count)
{
    for (unsigned i = first; i < first + count; ++i) {
        PacketRecord record(SamplePacket(i));
        ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT));
    }
}

using Frames = std::vector<std::pair<uint64_t, Bytes>>;

// Packet numbers and frames from the read position to the end.
Frames ReadAll(CMerla5PktFile* file, BVRESULT* end = nullptr)
{
    // Reads until ReadPacket fails and hands that failing result back through end, so a caller can
    // tell a plain end, DOM_E_BADINDEX in these tests, from other stops.
    Frames frames;
    BV_PACKET* packet = nullptr;
    BVRESULT result;
    while ((result = file->ReadPacket(&packet, 0)) == BV_OK)
        frames.emplace_back(packet->packetNumber, Bytes(packet->GetData(), packet->GetData() + packet->capturedLength));
    if (end)
        *end = result;
    return frames;
}

class NativeFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name = "file.bvcpkt") const { return dir.File(name); }
    std::u16string WidePath(const std::string& name = "file.bvcpkt") const { return Wide(Path(name)); }

    ScratchDir dir;
};

TEST_F(NativeFileTest, NewFileIsItsHeader)
{
    // Creating writes the 38-byte header at once; no packet can be read yet, and the mode stays
    // PFE_MODE_CREATE.
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    const Bytes expected = {0x6D, 0x72, 0x6C, 0x65, 0x02, 0x00, 0xE8, 0x03, 0x01, 0x00, 0x01, 0x00, 0xEF,
                            0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0xC8, 0x00, 0x00, 0x00};
    EXPECT_EQ(expected, ReadFile(Path()));
    BV_PACKET* packet = nullptr;
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
    int mode = 0;
    EXPECT_EQ(BV_OK, file->GetMode(&mode));
    EXPECT_EQ(PFE_MODE_CREATE, mode);
}

TEST_F(NativeFileTest, FirstBlockAndTablesWhereTheLayoutPutsThem)
{
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    // 200 packets fill exactly one block of the default layout, which holds 200 packets per block,
    // as its block image header of 805 = 1 + 200 × 4 + 4 bytes shows.
    WritePackets(file.get(), 0, 200);
    size_t recordBytes = 0;
    for (unsigned i = 0; i < 200; ++i)
        recordBytes += PacketRecordBytes(SamplePacket(i), 0).size();
    ASSERT_EQ(BV_OK, file->Close());
    const Bytes bytes = ReadFile(Path());
    KeepSeed("native_default_one_block", bytes);

    // Index entry of group 1 at 38, its CRC at 14038.
    EXPECT_EQ(14042u, LittleEndian(bytes, 38, 8));
    EXPECT_EQ(2u, LittleEndian(bytes, 38 + 12, 2));  // the full block and the empty one of Close
    EXPECT_EQ(LittleEndian(bytes, 14038, 4), crc32(0, &bytes[38], 14000));
    // Group table: marker, first entry at 14043, CRC behind 300 entries.
    EXPECT_EQ(0xFFu, bytes[14042]);
    // Offsets in the group table count from the group start. Its table is 1 marker + 300 entries ×
    // 12 + 4 CRC = 3605 bytes and the block image header is 1 + 200 × 4 + 4 = 805, so the first
    // block ends at 3605 + 805 + recordBytes.
    const uint64_t blockEnd = 3605 + 805 + recordBytes;
    EXPECT_EQ(blockEnd, LittleEndian(bytes, 14043, 4));
    // After the end come the entry's other fields: bytes of records only, the packet count, and at
    // +10 the compressed flag, which is 0 here.
    EXPECT_EQ(recordBytes, LittleEndian(bytes, 14043 + 4, 4));
    EXPECT_EQ(200u, LittleEndian(bytes, 14043 + 8, 2));
    EXPECT_EQ(0u, bytes[14043 + 10]);
    EXPECT_EQ(LittleEndian(bytes, 14042 + 3601, 4), crc32(0, &bytes[14042], 3601));
    // Block image at 17647: marker, offsets from 805, their CRC.
    EXPECT_EQ(0xFEu, bytes[17647]);
    // The first offset, 805, counts from the image start and points right behind the offset table.
    EXPECT_EQ(805u, LittleEndian(bytes, 17648, 4));
    EXPECT_EQ(LittleEndian(bytes, 17647 + 801, 4), crc32(0, &bytes[17647], 801));
    // Header: packets, bytes; the trailer is the CRC of everything before it.
    EXPECT_EQ(200u, LittleEndian(bytes, 20, 4));
    EXPECT_EQ(recordBytes, LittleEndian(bytes, 24, 8));
    EXPECT_EQ(LittleEndian(bytes, bytes.size() - 4, 4), Crc32(bytes, bytes.size() - 4));
}

TEST_F(NativeFileTest, RecordsReadBackAsWritten)
{
    // A record is 32 header bytes plus its frame, so the largest case, a 19456 - 32 byte frame,
    // fills a 19456-byte record, the most the writer takes.
    struct Case {
        const char* what;
        PacketSpec spec;
    } cases[] = {
        {"plain", {Frame(60), 0, BV_PACKET_MEDIUM_ETHERNET, 1000, 0, 0, 0}},
        {"layers and items", {Frame(1514, 2), 1600, BV_PACKET_MEDIUM_ETHERNET, 2000, 3, 2, 0x1000}},
        {"802.11 medium", {Frame(100, 3), 0, BV_PACKET_MEDIUM_WLAN, 3000, 0, 0, 0}},
        {"empty frame", {{}, 64, BV_PACKET_MEDIUM_ETHERNET, 4000, 0, 0, 0}},
        {"largest record", {Frame(19456 - 32, 4), 0, BV_PACKET_MEDIUM_ETHERNET, 5000, 0, 0, 0}},
    };
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    for (const Case& c : cases) {
        PacketRecord record(c.spec);
        ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT)) << c.what;
    }
    // A frame held by pointer is stored inline.
    const Bytes pointed = Frame(77, 9);
    // Captured 77 of an original 80, with timestamp 6000; it is read back as the sixth packet.
    ASSERT_EQ(BV_OK, file->WritePacketData(pointed.data(), 77, 80, BV_PACKET_MEDIUM_ETHERNET, 6000, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());

    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PacketSpec& spec = cases[i].spec;
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0)) << cases[i].what;
        EXPECT_EQ(i + 1, packet->packetNumber) << cases[i].what;
        EXPECT_EQ(spec.timestamp, packet->timestamp) << cases[i].what;
        EXPECT_EQ(spec.frame, Bytes(packet->GetData(), packet->GetData() + packet->capturedLength)) << cases[i].what;
        // A spec with original length 0 comes back with the frame size as its original length.
        EXPECT_EQ(spec.originalLength ? spec.originalLength : spec.frame.size(), packet->originalLength);
        EXPECT_EQ(spec.medium, packet->medium) << cases[i].what;
        EXPECT_EQ(spec.flags, packet->flags) << cases[i].what;
        // Layers and items given in the spec are not read back: every record reads with no layers.
        EXPECT_EQ(0u, packet->layerCount) << cases[i].what;
    }
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1));
    EXPECT_EQ(pointed, Bytes(packet->GetData(), packet->GetData() + 77));
    EXPECT_EQ(80u, packet->originalLength);
    // The pointer flag is gone on reading, because the data now lies inline in the record.
    EXPECT_EQ(0u, packet->flags & PACKET_FLAG_DATA_BY_POINTER);
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));

    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0x3F, info->GetFlags());
    EXPECT_EQ(6u, info->GetPacketCount());
    // Start and end times are the first and last timestamps written, 1000 and 6000.
    EXPECT_EQ(1000u, info->GetStartTime());
    EXPECT_EQ(6000u, info->GetEndTime());
    EXPECT_EQ(u"merla5/pkt", std::u16string(info->GetFormatName()));
    info->Release();
}

// The free room behind a record's used bytes holds whatever its buffer held
// before: the file stores zeros there, whatever that was.
TEST_F(NativeFileTest, FreeRoomIsStoredAsZeros)
{
    Bytes written[2];
    const unsigned char stale[2] = {0xEE, 0x11};
    for (unsigned i = 0; i < 2; ++i) {
        PacketRecord used(SamplePacket(1));
        const BV_PACKET* packet = used.Get();
        Bytes record(packet->RecordBytes(), packet->RecordBytes() + packet->recordLength);
        // The 32 bytes of room behind the used record are filled with 0xEE in one file and 0x11 in
        // the other.
        record.resize(record.size() + 32, stale[i]);
        // recordLength grows by 32, so the writer sees the room as part of the record.
        reinterpret_cast<BV_PACKET*>(record.data())->recordLength = static_cast<uint16_t>(record.size());
        const std::string name = "room" + std::to_string(i) + ".bvcpkt";
        PktFile file = NewPktFile();
        ASSERT_EQ(BV_OK, file->Open(WidePath(name).c_str(), PFE_MODE_CREATE));
        ASSERT_EQ(BV_OK, file->WritePacket(reinterpret_cast<const BV_PACKET*>(record.data()), PFE_NO_LIMIT));
        ASSERT_EQ(BV_OK, file->Close());
        written[i] = ReadFile(Path(name));
    }
    EXPECT_FALSE(written[0].empty());
    // The files are byte-identical, so neither filler reached the disk.
    EXPECT_EQ(written[0], written[1]);
}

TEST_F(NativeFileTest, WriterRefusesWhatItsReaderWouldRefuse)
{
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    // One byte more than the largest record of 19456 bytes.
    PacketRecord tooLong(PacketSpec{Frame(19456 - 31), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0});
    EXPECT_EQ(DOM_E_FILETOOLARGE, file->WritePacket(tooLong.Get(), PFE_NO_LIMIT));
    PacketRecord noLength(PacketSpec{Frame(60), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0});
    // A record whose original length field is 0 is refused.
    noLength.Get()->originalLength = 0;
    EXPECT_EQ(DOM_E_INVALIDARG, file->WritePacket(noLength.Get(), PFE_NO_LIMIT));
    EXPECT_EQ(DOM_E_NOPACKET, file->WritePacket(nullptr, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    // Reopened after the refused writes, the file holds no packet, so the refusals left nothing
    // behind.
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
    PacketRecord one(SamplePacket(1));
    // Writes on a file opened for reading fail: a packet with DOM_E_WRITEFAILED and a buffer with
    // DOM_E_ACCESSMODE.
    EXPECT_EQ(DOM_E_WRITEFAILED, file->WritePacket(one.Get(), PFE_NO_LIMIT));
    CBVPacketBuffer buffer;
    EXPECT_EQ(DOM_E_ACCESSMODE, file->WriteBuffer(&buffer, PFE_NO_LIMIT));
}

TEST_F(NativeFileTest, TrailerGuardsEveryByte)
{
    {
        // Three packets in the small layout, written and closed in a scope of their own so that
        // this object is released before reading.
        PktFile file = NewPktFile(kSmall);
        ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
        WritePackets(file.get(), 0, 3);
        ASSERT_EQ(BV_OK, file->Close());
    }
    const Bytes good = ReadFile(Path());
    KeepSeed("native_small_three", good);
    // A default-layout object still reads the three packets of the small-layout file.
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    EXPECT_EQ(3u, ReadAll(file.get()).size());
    // Each byte gets its low bit flipped, and Open must refuse the result. The only skip is a flip
    // in the trailer that makes it zero, since a zero trailer turns the check off.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        if (i >= good.size() - 4 && LittleEndian(bad, good.size() - 4, 4) == 0)
            continue;
        WriteFile(Path(), bad);
        EXPECT_NE(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ)) << "byte " << i;
    }
    // A zero trailer turns the check off.
    Bytes unchecked = good;
    PutLittleEndian(unchecked, good.size() - 4, 0, 4);
    unchecked[good.size() - 5] ^= 0xFF;  // last data byte
    WriteFile(Path(), unchecked);
    EXPECT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
}

// A file that cannot shrink keeps the bytes that lay behind its last block
// before it was written again; Close still ends it with a trailer that its
// next Open accepts. The file lives in memory sealed against shrinking.
TEST_F(NativeFileTest, FileThatCannotBeCutStillPassesItsCheck)
{
    // An in-memory file that can take seals, reached by path through /proc/self/fd so Open can use
    // it.
    const int fd = memfd_create("native", MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    const std::u16string path = Wide("/proc/self/fd/" + std::to_string(fd));
    {
        PktFile file = NewPktFile();
        ASSERT_EQ(BV_OK, file->Open(path.c_str(), PFE_MODE_CREATE));
        WritePackets(file.get(), 0, 3);
        ASSERT_EQ(BV_OK, file->Close());
    }
    // Stale bytes behind the last block, under a trailer that covers them.
    Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pread(fd, bytes.data(), bytes.size(), 0));
    // The old trailer is replaced by 1000 bytes of 0xEE and a new CRC over everything, so the file
    // passes its check while carrying a tail.
    bytes.resize(bytes.size() - 4);
    bytes.insert(bytes.end(), 1000, 0xEE);
    Put(bytes, Crc32(bytes, bytes.size()), 4);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
    // From here on the file can no longer shrink, so the next writer cannot cut off the 0xEE tail.
    ASSERT_EQ(0, fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK));
    {
        PktFile file = NewPktFile();
        ASSERT_EQ(BV_OK, file->Open(path.c_str(), PFE_MODE_CREATE | 4));  // keep the contents
        WritePackets(file.get(), 3, 1);
        ASSERT_EQ(BV_OK, file->Close());
    }
    PktFile file = NewPktFile();
    EXPECT_EQ(BV_OK, file->Open(path.c_str(), PFE_MODE_READ));
    // The three old packets and the one added must read back: the trailer Close wrote has to cover
    // whatever bytes remain past the last block.
    EXPECT_EQ(4u, ReadAll(file.get()).size());
    file->Close();
    close(fd);
}

TEST_F(NativeFileTest, RingWrapsPastTheLastGroupAndStaysReadable)
{
    // 47 packets go into a ring of 3 groups × 4 packets, so at most 12 are kept and the ring wraps
    // many times.
    constexpr unsigned kWritten = 47;
    PktFile file = NewPktFile(kSmall);
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    for (unsigned i = 0; i < kWritten; ++i) {
        WritePackets(file.get(), i, 1);
        // Readable at every step, oldest first, numbers without gaps.
        ASSERT_EQ(BV_OK, file->Rewind(3, 1));
        const Frames frames = ReadAll(file.get());
        ASSERT_FALSE(frames.empty()) << i;
        EXPECT_EQ(i + 1, frames.back().first);
        EXPECT_EQ(frames.size(), frames.back().first - frames.front().first + 1) << i;
    }
    ASSERT_EQ(BV_OK, file->Close());
    const Bytes bytes = ReadFile(Path());
    KeepSeed("native_small_wrapped", bytes);
    // After the wrap group 1 starts again right behind the index.
    EXPECT_EQ(14u * 3 + 42, LittleEndian(bytes, 38, 8));

    // Two passes run over the same wrapped bytes. The first also appends three packets in keep
    // mode and then writes the saved bytes back, so the second reads the wrapped file again.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
        BVRESULT end = BV_OK;
        const Frames frames = ReadAll(file.get(), &end);
        // Reading ends on DOM_E_BADINDEX, the same result as reading past the last packet of a
        // file that has not wrapped.
        EXPECT_EQ(DOM_E_BADINDEX, end);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(kWritten, frames.back().first);
        EXPECT_EQ(frames.size(), frames.back().first - frames.front().first + 1);
        // At most 3 groups × 4 packets survive.
        EXPECT_LE(frames.size(), 12u);
        for (const auto& f : frames)
            EXPECT_EQ(SamplePacket(static_cast<unsigned>(f.first - 1)).frame, f.second) << f.first;
        // Writing on where it stopped keeps the ring consistent.
        if (pass == 0) {
            // Mode bit 4 keeps the contents, so the three new packets go on after packet 47.
            ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE | 4));
            WritePackets(file.get(), kWritten, 3);
            ASSERT_EQ(BV_OK, file->Close());
            ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
            const Frames more = ReadAll(file.get());
            ASSERT_FALSE(more.empty());
            // Numbering starts over in a reopened file; the frames follow on.
            EXPECT_EQ(SamplePacket(kWritten + 2).frame, more.back().second);
            EXPECT_EQ(3u, more.back().first);
            ASSERT_EQ(BV_OK, file->Close());
            // Puts the wrapped file back for the second pass.
            WriteFile(Path(), bytes);
        }
    }
}

TEST_F(NativeFileTest, PacketNumbersFindTheirGroupAndBlock)
{
    PktFile file = NewPktFile(kSmall);
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    WritePackets(file.get(), 0, 10);
    BV_PACKET* packet = nullptr;
    // Index 4 is the first packet of the second group.
    for (uint64_t number : {1u, 4u, 5u, 7u, 10u}) {
        ASSERT_EQ(BV_OK, file->Rewind(3, number));
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0)) << number;
        EXPECT_EQ(number, packet->packetNumber);
    }
    // Numbers 0 and 11 lie outside 1 to 10, and 7 is not a mode Rewind accepts.
    EXPECT_EQ(DOM_E_BADINDEX, file->Rewind(3, 0));
    EXPECT_EQ(DOM_E_BADINDEX, file->Rewind(3, 11));
    EXPECT_EQ(DOM_E_BADINDEX, file->Rewind(7, 1));

    // By time: the first packet not before it.
    struct Case {
        uint64_t timestamp;
        BVRESULT result;
        uint64_t number;
    } cases[] = {
        {0, BV_OK, 1},
        {1700000000000000ull, BV_OK, 1},
        {1700000000003000ull, BV_OK, 4},
        {1700000000003500ull, BV_OK, 5},
        {1700000000008001ull, BV_OK, 10},
        {1700000000009000ull, BV_OK, 10},
        {1700000000009001ull, DOM_E_BADINDEX, 0},
    };
    // Timestamps step by 1000 from packet 1. So 3000 is packet 4 exactly, 3500 falls between 4 and
    // 5 and gives 5, 8001 gives packet 10 at 9000, and 9001 is past the last packet.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, file->Rewind(2, c.timestamp)) << c.timestamp;
        if (c.result == BV_OK) {
            ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
            EXPECT_EQ(c.number, packet->packetNumber) << c.timestamp;
        }
    }

    // A mark brings reading back to where it was.
    ASSERT_EQ(BV_OK, file->Rewind(3, 3));
    file->MarkReadPosition();
    unsigned long long position = 0;
    ASSERT_EQ(BV_OK, file->GetPosition(&position));
    ASSERT_EQ(BV_OK, file->SkipPackets(1, 4));
    // ReturnToMark undoes the skip, so the next read is packet 3 again.
    file->ReturnToMark();
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(3u, packet->packetNumber);
}

TEST_F(NativeFileTest, VersionOneRecordsFromTheTables)
{
    // Two version 1 records: 1 layer item and 1 more item before the data,
    // 4 further bytes behind it.
    std::vector<Bytes> records;
    // Each record is laid out by hand: 8-byte number, 8-byte timestamp, a zero word, captured 20,
    // original 64, then 4, the count of bytes behind the frame.
    for (unsigned i = 0; i < 2; ++i) {
        Bytes r;
        Put(r, 500 + i, 8);
        Put(r, 9000 + i, 8);
        Put(r, 0, 2);
        Put(r, 20, 2);
        Put(r, 64, 2);
        Put(r, 4, 2);
        r.push_back(0x51);  // word 30 = 5, one item
        r.push_back(0x31);  // adapter 3, one item
        // Six zero bytes come next, then the two 4-byte items the item bytes announce, then the
        // 20-byte frame and its 4 trailing bytes.
        Put(r, 0, 6);
        Put(r, 0xDDDDDDDD, 4);
        Put(r, 0xEEEEEEEE, 4);
        const Bytes frame = Frame(20, i);
        r.insert(r.end(), frame.begin(), frame.end());
        Put(r, 0xFFFFFFFF, 4);
        records.push_back(r);
    }
    const Bytes bytes = NativeFile(1, 2, 2, 2, records);
    KeepSeed("native_v1", bytes);
    WriteFile(Path(), bytes);
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    for (unsigned i = 0; i < 2; ++i) {
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
        // Number and timestamp are the stored ones, 500 and 9000 onward, not counted by the
        // reader.
        EXPECT_EQ(500u + i, packet->packetNumber);
        EXPECT_EQ(9000u + i, packet->timestamp);
        EXPECT_EQ(20u, packet->capturedLength);
        EXPECT_EQ(64u, packet->originalLength);
        EXPECT_EQ(3u, packet->adapterIndex);
        EXPECT_EQ(5u, packet->reserved);
        EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, packet->medium);
        EXPECT_EQ(Frame(20, i), Bytes(packet->GetData(), packet->GetData() + 20));
    }
    unsigned long long position = 0;
    ASSERT_EQ(BV_OK, file->GetPosition(&position));
    // Position counts stored record bytes: after two records of one size it is twice that size.
    EXPECT_EQ(records[0].size() * 2, position);
    // An older file is read, never written on.
    EXPECT_EQ(DOM_E_BADHEADER, file->Open(WidePath().c_str(), PFE_MODE_CREATE | 4));
}

TEST_F(NativeFileTest, DamagedTablesFailCleanly)
{
    std::vector<Bytes> records = {PacketRecordBytes(SamplePacket(0), 1), PacketRecordBytes(SamplePacket(1), 2)};
    const Bytes good = NativeFile(2, 2, 2, 2, records, false);
    KeepSeed("native_golden_v2", NativeFile(2, 2, 2, 2, records));
    // Offsets in the golden file: header 0, index 38, group 70, its table
    // 71..94, block image 99, its offsets (from the image start) at 100 and
    // 104, records from 112 (image offset 13). Every
    // case reads fewer than the two packets unless it says otherwise.
    struct Case {
        const char* what;
        size_t offset;
        uint64_t value;
        unsigned size;
        unsigned packets = 1;
    } cases[] = {
        {"no group slots", 6, 0, 2},
        {"current group beyond G", 8, 3, 2},
        {"oldest group 0", 10, 0, 2},
        {"huge packet count", 20, 0xFFFFFFFF, 4, 2},
        {"no packets per block", 34, 0, 2},
        {"one packet per block", 34, 1, 2},
        {"group start past the file", 38, 1u << 30, 8},
        {"more blocks than B", 38 + 12, 7, 2},
        {"block end before its start", 71, 2, 4},
        {"block end past the file", 71, 100000, 4},
        {"block bytes beyond image", 75, 60000, 4},
        {"more packets than P", 79, 3, 2},
        {"compressed flag on a raw block", 81, 1, 1},
        {"first offset inside the table", 100, 4, 4},
        {"second offset past the image", 104, 5000, 4},
        {"offsets backwards", 104, 12, 4},
        {"record header cut", 104, 13 + 20, 4},
        {"captured length past the record", 112 + 2, 5000, 2},
        {"extra header past the record", 112 + 28, 4000, 2},
        {"no original length", 112 + 4, 0, 2},
    };
    PktFile file = NewPktFile();
    for (const Case& c : cases) {
        Bytes bad = good;
        // Each case writes one little-endian field of size bytes over good.
        PutLittleEndian(bad, c.offset, c.value, c.size);
        WriteFile(Path(), bad);
        // A refused Open passes the case. An accepted one must read at most c.packets, and file
        // info, a time rewind and Close must still be callable on the damaged tables.
        if (file->Open(WidePath().c_str(), PFE_MODE_READ) != BV_OK)
            continue;
        BV_PACKET* packet = nullptr;
        unsigned read = 0;
        // Reading stops after ten reads, so a damaged table cannot make the loop endless.
        for (unsigned i = 0; i < 10 && file->ReadPacket(&packet, 1) == BV_OK; ++i)
            ++read;
        EXPECT_LE(read, c.packets) << c.what;
        CPFEFileInfo* info = nullptr;
        if (file->GetFileInfo(&info) == BV_OK)
            info->Release();
        file->Rewind(2, 5);
        file->Close();
    }
    // Cut short anywhere: refused or read to a clean end.
    for (size_t length = 0; length < good.size(); ++length) {
        WriteFile(Path(), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        if (file->Open(WidePath().c_str(), PFE_MODE_READ) == BV_OK)
            ReadAll(file.get());
    }
}

TEST_F(NativeFileTest, CompressedBlocksReadBack)
{
    std::mt19937 random(3);
    Bytes noise(600);
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>(random());
    // Blocks of two: runs of one byte, then noise that does not shrink.
    const std::vector<Bytes> written = {Bytes(300, 1), Bytes(300, 2), Bytes(noise.begin(), noise.begin() + 300),
                                        Bytes(noise.begin() + 300, noise.end())};
    // kSmall gives blocks of two packets, so the runs fill the first block and the noise fills the
    // second.
    PktFile file = NewPktFile(kSmall);
    file->SetCompression(true);
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    for (size_t i = 0; i < written.size(); ++i) {
        PacketRecord record(PacketSpec{written[i], 0, BV_PACKET_MEDIUM_ETHERNET, i, 0, 0, 0});
        ASSERT_EQ(BV_OK, file->WritePacket(record.Get(), PFE_NO_LIMIT));
    }
    ASSERT_EQ(BV_OK, file->Close());
    const Bytes bytes = ReadFile(Path());
    KeepSeed("native_compressed", bytes);
    // Group 1 sits at 84 as in the ring test; its table is 1 marker + 2 entries × 12 + 4 CRC, so
    // the first block image follows at group + 29.
    const size_t group = 14 * 3 + 42;
    const size_t firstBlock = group + 1 + 12 * 2 + 4;
    EXPECT_EQ(1u, bytes.at(group + 1 + 10));  // the first block entry's flag
    // The unpacked image is 13 = 1 marker + 2 offsets × 4 + 4 CRC, then two records of 32 + 300
    // bytes, 677 in all. A block begins with this length and then its stored length, which is
    // smaller when packed.
    const uint64_t imageLength = 13 + 2 * (32 + 300);
    EXPECT_EQ(imageLength, LittleEndian(bytes, firstBlock, 4));
    EXPECT_GT(imageLength, LittleEndian(bytes, firstBlock + 4, 4));
    // The first entry's first field is the block end relative to the group, which is where the
    // second block begins.
    const size_t secondBlock = group + LittleEndian(bytes, group + 1, 4);
    EXPECT_EQ(imageLength, LittleEndian(bytes, secondBlock, 4));
    EXPECT_EQ(imageLength, LittleEndian(bytes, secondBlock + 4, 4));  // stored raw
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    const Frames frames = ReadAll(file.get());
    ASSERT_EQ(written.size(), frames.size());
    for (const auto& f : frames)
        EXPECT_EQ(written.at(f.first - 1), f.second);
}

TEST_F(NativeFileTest, SecondGroupOfTheDefaultLayout)
{
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    const Bytes frame = Frame(60);
    // 60001 packets of 60 bytes: 300 blocks of 200 fill group 1 with 60000, and the last one opens
    // group 2.
    for (unsigned i = 0; i < 60001; ++i)
        ASSERT_EQ(BV_OK, file->WritePacketData(frame.data(), 60, 60, BV_PACKET_MEDIUM_ETHERNET, i, PFE_NO_LIMIT));
    ASSERT_EQ(BV_OK, file->Close());
    const Bytes bytes = ReadFile(Path());
    // Group 2 follows the 300 blocks of group 1 and holds the last packet.
    const uint64_t record = 32 + 60;
    EXPECT_EQ(300u, LittleEndian(bytes, 38 + 12, 2));
    // Group 2 starts after group 1's start at 14042, its 3605-byte table and 300 blocks of 805 +
    // 200 × 92 bytes.
    EXPECT_EQ(14042 + 3605 + 300 * (805 + 200 * record), LittleEndian(bytes, 38 + 14, 8));
    // The second index entry sits at 38 + 14: the byte count of its one 92-byte record, then 1
    // block.
    EXPECT_EQ(record, LittleEndian(bytes, 38 + 14 + 8, 4));
    EXPECT_EQ(1u, LittleEndian(bytes, 38 + 14 + 12, 2));
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->Rewind(3, 60001));
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(60001u, packet->packetNumber);
    // Timestamps ran from 0 to 60000, so packet 60001 carries 60000.
    EXPECT_EQ(60000u, packet->timestamp);
}

TEST(CompressLZ77Test, ChunksDecodeToWhatWasCoded)
{
    std::mt19937 random(7);
    Bytes noise(4000);
    for (unsigned char& b : noise)
        b = static_cast<unsigned char>(random());
    Bytes text;
    while (text.size() < 30000)
        for (char c : std::string("the packet record of the native packet file "))
            text.push_back(static_cast<unsigned char>(c));
    struct Case {
        const char* what;
        Bytes input;
        bool shrinks;
    } cases[] = {
        {"64 KiB of one byte", Bytes(65536, 0x41), true},
        {"repeated text", text, true},
        {"noise", noise, false},
        {"one byte", Bytes(1, 9), false},
        {"two bytes", Bytes(2, 9), false},
    };
    CCompressLZ77 lz;
    // Compress returns the packed length when the input shrinks and 0 or less when it does not;
    // only packed cases are decoded.
    for (const Case& c : cases) {
        Bytes packed;
        const int n = lz.Compress(c.input.data(), c.input.size(), packed);
        EXPECT_EQ(c.shrinks, n > 0) << c.what;
        if (n <= 0)
            continue;
        Bytes out(c.input.size());
        // The output buffer is exactly the input size.
        ASSERT_TRUE(lz.Decompress(packed.data(), static_cast<size_t>(n), out.data(), out.size())) << c.what;
        EXPECT_EQ(c.input, out) << c.what;
        // Cut short, the stream is refused rather than over-read.
        EXPECT_FALSE(lz.Decompress(packed.data(), static_cast<size_t>(n) / 2, out.data(), out.size())) << c.what;
    }
    Bytes big(65537, 0);
    Bytes packed;
    // 65537 bytes, one past the 64 KiB case, is refused with -1.
    EXPECT_EQ(-1, lz.Compress(big.data(), big.size(), packed));
    // A match that points ahead of the output is damage.
    const Bytes forward = {0x20, 0x80, 0x00};  // literal 0x40, then a match from offset 1 at position 1
    Bytes out(4);
    EXPECT_FALSE(lz.Decompress(forward.data(), forward.size(), out.data(), out.size()));
}

TEST_F(NativeFileTest, OneThreadWritesWhileAnotherReads)
{
    constexpr unsigned kPackets = 3000;
    // A layout of 5 groups, 4 blocks and 20 packets gives 80 packets to a group and 400 in the
    // ring, while 3000 are written.
    PktFile file = NewPktFile(CMerla5PktFile::Layout{5, 4, 20});
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_CREATE));
    std::thread writer([&] { WritePackets(file.get(), 0, kPackets); });
    uint64_t lastSeen = 0;
    while (lastSeen < kPackets) {
        // A refused Rewind is simply tried again.
        if (file->Rewind(3, 1) != BV_OK)
            continue;
        // Reading runs by index from the oldest group: when the writer drops
        // a group between two reads, the numbers skip ahead by a group.
        const Frames frames = ReadAll(file.get());
        for (size_t i = 0; i < frames.size(); ++i) {
            if (i > 0) {
                // Gaps between consecutive numbers must be whole groups of 80: 0, 80, 160 and so
                // on missing packets.
                ASSERT_EQ(0u, (frames[i].first - frames[i - 1].first - 1) % 80) << frames[i].first;
            }
            ASSERT_EQ(SamplePacket(static_cast<unsigned>(frames[i].first - 1)).frame, frames[i].second);
        }
        // The loop ends once packet 3000 has been seen, and then the writer thread is joined.
        if (!frames.empty())
            lastSeen = frames.back().first;
    }
    writer.join();
    EXPECT_EQ(BV_OK, file->Close());
}

// An existing empty file read is a file without packets; it stays empty.
TEST_F(NativeFileTest, EmptyFileReadsAsNoPackets)
{
    // A zero-byte file opened for reading.
    WriteFile(Path(), {});
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath().c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
    EXPECT_EQ(DOM_E_BADINDEX, file->Rewind(3, 1));
    EXPECT_EQ(DOM_E_BADINDEX, file->Rewind(2, 1000));
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(0u, info->GetFileSize());
    // Neither a packet count nor a start time is reported for it.
    EXPECT_EQ(0u, info->GetFlags() & (PFE_INFO_PACKET_COUNT | PFE_INFO_START_TIME));
    info->Release();
    EXPECT_EQ(BV_OK, file->Close());
    // Close writes no header into it.
    EXPECT_TRUE(ReadFile(Path()).empty());
}

TEST_F(NativeFileTest, OpeningWithoutTheFile)
{
    PktFile file = NewPktFile();
    // A missing file opened for reading gives DOM_E_EMPTYPATH, the same code as an empty path, and
    // is not created.
    EXPECT_EQ(DOM_E_EMPTYPATH, file->Open(WidePath("missing.bvcpkt").c_str(), PFE_MODE_READ));
    EXPECT_FALSE(FileExists(Path("missing.bvcpkt")));
    // Mode 0 is not an access mode Open takes.
    EXPECT_EQ(DOM_E_ACCESSMODE, file->Open(WidePath().c_str(), 0));
    EXPECT_EQ(DOM_E_EMPTYPATH, file->Open(u"", PFE_MODE_READ));
}

TEST_F(NativeFileTest, OpeningAnotherPathClosesTheFirst)
{
    PktFile file = NewPktFile();
    ASSERT_EQ(BV_OK, file->Open(WidePath("a.bvcpkt").c_str(), PFE_MODE_CREATE));
    WritePackets(file.get(), 0, 5);
    // Opening b while a is still being written closes a first, and a's five packets read back.
    ASSERT_EQ(BV_OK, file->Open(WidePath("b.bvcpkt").c_str(), PFE_MODE_CREATE));
    ASSERT_EQ(BV_OK, file->Close());
    ASSERT_EQ(BV_OK, file->Open(WidePath("a.bvcpkt").c_str(), PFE_MODE_READ));
    EXPECT_EQ(5u, ReadAll(file.get()).size());
}

} // namespace
