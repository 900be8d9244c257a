// libpcap files through the default engine: the bytes written and every
// header and record layout read.
#include "../pfe_test_support.h"

using namespace pfetest;

namespace {

// A pcap file made by hand, in either byte order.
struct PcapMaker {
    // The magic is written first, in the maker's byte order; Layouts and FilesThatDoNotOpen
    // replace it to build the modified, nanosecond and unknown variants.
    uint32_t magic = 0xA1B2C3D4;
    uint16_t major = 2;
    uint16_t minor = 4;
    uint32_t linkType = 1;
    // Bytes in each record header. Past the four 4-byte fields, Record fills the rest with 0xEE.
    // So 24 gives eight filler bytes per record.
    unsigned recordHeader = 16;
    bool bigEndian = false;
    std::vector<unsigned char> bytes;

    // Appends the low `size` bytes of `value`, least significant first unless bigEndian is set.
    // For example, Put(0x0102, 2) appends 02 01 in little-endian order and 01 02 in big-endian
    // order.
    void Put(uint64_t value, unsigned size)
    {
        for (unsigned i = 0; i < size; ++i) {
            const unsigned shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
    }
    // Clears any earlier bytes, so it must come before the first Record. It writes the 24-byte
    // global header: magic, major, minor, two zero 4-byte fields, the 65535 snapshot length and
    // the link type. It returns *this so records can be chained.
    PcapMaker& Header()
    {
        bytes.clear();
        Put(magic, 4);
        Put(major, 2);
        Put(minor, 2);
        Put(0, 4);
        Put(0, 4);
        Put(65535, 4);
        Put(linkType, 4);
        return *this;
    }
    // The default `data` of ~size_t{0} means "as many frame bytes as `captured`". Passing a value
    // lets the length field disagree with the bytes that follow, as "no layout fits" and
    // RecordLengths do. The frame is seeded with the record's seconds, which Layouts relies on
    // when it compares against Frame(60, 1000000000).
    PcapMaker& Record(uint32_t seconds, uint32_t fraction, uint32_t captured, uint32_t original,
                      size_t data = ~size_t{0})
    {
        Put(seconds, 4);
        Put(fraction, 4);
        Put(captured, 4);
        Put(original, 4);
        for (unsigned i = 16; i < recordHeader; ++i)
            bytes.push_back(0xEE);
        const std::vector<unsigned char> frame = Frame(data == ~size_t{0} ? captured : data, seconds);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return *this;
    }
};

class LibpcapTest : public ::testing::Test {
protected:
    // Each packet's fields and captured bytes, copied while that packet is the current one.
    struct Read {
        uint64_t timestamp;
        uint16_t captured;
        uint16_t original;
        uint8_t medium;
        std::vector<unsigned char> data;
    };

    // Opens `path` for reading (mode 1) under the Libpcap key and collects packets until
    // ReadPacket returns anything but BV_OK. That result goes to *end. If opening fails, *end
    // becomes BV_FAIL and the vector comes back empty.
    std::vector<Read> ReadAll(const std::string& path, BVRESULT* end = nullptr)
    {
        std::vector<Read> packets;
        FileRef file;
        if (OpenFile(engine, path, u"Libpcap/cap", 1, file) != BV_OK) {
            if (end)
                *end = BV_FAIL;
            return packets;
        }
        BV_PACKET* packet = nullptr;
        BVRESULT result;
        while ((result = file->ReadPacket(&packet, 0)) == BV_OK)
            packets.push_back({packet->timestamp, packet->capturedLength, packet->originalLength, packet->medium,
                               std::vector<unsigned char>(packet->GetData(),
                                                          packet->GetData() + packet->capturedLength)});
        if (end)
            *end = result;
        return packets;
    }

    // Every call writes the same made.pcap, so each case overwrites the file of the case before
    // it.
    std::string Save(const PcapMaker& maker)
    {
        const std::string path = dir.File("made.pcap");
        WriteFile(path, maker.bytes);
        return path;
    }

    ScratchDir dir;
    DefaultEngine engine;
};

TEST_F(LibpcapTest, NewFileIsTheHeaderOnly)
{
    const std::string path = dir.File("new.pcap");
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 0, file));
    ASSERT_EQ(BV_OK, file->Close());
    // The 24-byte global header in little-endian order: magic, version 2.4, two zero fields,
    // snapshot length 0xFFFF, and link type 1.
    const std::vector<unsigned char> expected = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0,
                                                 0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(expected, ReadFile(path));
}

TEST_F(LibpcapTest, RecordBytesOfOnePacket)
{
    const std::string path = dir.File("one.pcap");
    {
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 0, file));
        // The 1300000000500000 µs timestamp splits into 1300000000 seconds and 500000
        // microseconds, which are checked at offsets 24 and 28.
        PacketRecord packet(PacketSpec{Frame(60), 60, BV_PACKET_MEDIUM_ETHERNET, 1300000000500000ull});
        ASSERT_EQ(BV_OK, file->WritePacket(packet.Get(), 10));  // the limit is not a pcap notion
        // Null data of length zero is accepted but adds no record; the size check below leaves
        // room for only one.
        ASSERT_EQ(BV_OK, file->WritePacketData(nullptr, 0, 60, 1, 0, PFE_NO_LIMIT));
        ASSERT_EQ(BV_OK, file->Close());
    }
    const std::vector<unsigned char> bytes = ReadFile(path);
    // The 24-byte header, one 16-byte record header, and the 60 frame bytes.
    ASSERT_EQ(24u + 16 + 60, bytes.size());
    EXPECT_EQ(1300000000u, LittleEndian(bytes, 24, 4));
    EXPECT_EQ(500000u, LittleEndian(bytes, 28, 4));
    EXPECT_EQ(60u, LittleEndian(bytes, 32, 4));
    EXPECT_EQ(60u, LittleEndian(bytes, 36, 4));
    EXPECT_EQ(1u, LittleEndian(bytes, 20, 4));
}

// The file's link type is the medium of its packets: the first packet
// decides, a packet of another medium is refused.
TEST_F(LibpcapTest, OneMediumPerFile)
{
    struct Case {
        unsigned first;
        unsigned second;
        BVRESULT secondResult;
        uint32_t linkType;
    } cases[] = {
        {BV_PACKET_MEDIUM_WLAN, BV_PACKET_MEDIUM_WLAN, BV_OK, 105},
        {BV_PACKET_MEDIUM_WLAN, BV_PACKET_MEDIUM_ETHERNET, DOM_E_INVALIDARG, 105},
        {BV_PACKET_MEDIUM_ETHERNET, BV_PACKET_MEDIUM_WLAN, DOM_E_INVALIDARG, 1},
        {BV_PACKET_MEDIUM_TOKEN_RING, BV_PACKET_MEDIUM_ETHERNET, BV_OK, 1},  // no link type reads back as Token Ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first * 10 + c.second);
        const std::string path = dir.File("media.pcap");
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 0, file));
        // The second PacketSpec field is the original length. It is 0 here, and the test never
        // looks at it.
        PacketRecord first(PacketSpec{Frame(30), 0, c.first});
        PacketRecord second(PacketSpec{Frame(40), 0, c.second});
        const BVRESULT firstResult = file->WritePacket(first.Get(), PFE_NO_LIMIT);
        // A Token Ring first packet is refused, so the Ethernet second packet sets the file's
        // medium. That gives link type 1 in that case.
        EXPECT_EQ(c.first == BV_PACKET_MEDIUM_TOKEN_RING ? DOM_E_INVALIDARG : BV_OK, firstResult);
        EXPECT_EQ(c.secondResult, file->WritePacket(second.Get(), PFE_NO_LIMIT));
        ASSERT_EQ(BV_OK, file->Close());
        const std::vector<unsigned char> bytes = ReadFile(path);
        EXPECT_EQ(c.linkType, LittleEndian(bytes, 20, 4));
        std::vector<Read> packets = ReadAll(path);
        // Each accepted write adds one. For example, WLAN then Ethernet gives 1 + 0 = 1 packet
        // read back.
        const size_t written = (firstResult == BV_OK) + (c.secondResult == BV_OK);
        ASSERT_EQ(written, packets.size());
        for (const Read& p : packets)
            EXPECT_EQ(c.linkType == 105 ? BV_PACKET_MEDIUM_WLAN : BV_PACKET_MEDIUM_ETHERNET, p.medium);
    }
}

TEST_F(LibpcapTest, RecordHeaderForACaller)
{
    const std::string path = dir.File("header.pcap");
    FileRef file;
    ASSERT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 0, file));
    PacketRecord packet(PacketSpec{Frame(60), 64, BV_PACKET_MEDIUM_ETHERNET, 2000001});
    unsigned char header[16];
    int length = 0;
    // The 2000001 µs timestamp becomes 2 seconds and 1 microsecond. The captured field holds the
    // limit 40, not the frame's 60, while the original field keeps 64.
    ASSERT_EQ(BV_OK, file->GetRecordHeader(packet.Get(), header, &length, 40));
    EXPECT_EQ(16, length);
    const std::vector<unsigned char> bytes(header, header + 16);
    EXPECT_EQ(2u, LittleEndian(bytes, 0, 4));
    EXPECT_EQ(1u, LittleEndian(bytes, 4, 4));
    EXPECT_EQ(40u, LittleEndian(bytes, 8, 4));
    EXPECT_EQ(64u, LittleEndian(bytes, 12, 4));
    PacketRecord empty(PacketSpec{});
    // A packet with no data gives BV_FAIL, while a null packet gives DOM_E_INVALIDARG.
    EXPECT_EQ(BV_FAIL, file->GetRecordHeader(empty.Get(), header, &length, 40));
    EXPECT_EQ(DOM_E_INVALIDARG, file->GetRecordHeader(nullptr, header, &length, 40));
}

// Header and record layouts: how many packets read and what the first is.
TEST_F(LibpcapTest, Layouts)
{
    struct Case {
        const char* name;
        uint32_t magic;
        bool bigEndian;
        uint16_t major, minor;
        uint32_t linkType;
        unsigned recordHeader;
        unsigned records;
        size_t packets;        // packets read before the end
        uint64_t timestamp;    // of the first packet
        uint8_t medium;
    } cases[] = {
        {"standard", 0xA1B2C3D4, false, 2, 4, 1, 16, 3, 3, 1000000000999999, 1},
        {"big-endian", 0xA1B2C3D4, true, 2, 4, 1, 16, 3, 3, 1000000000999999, 1},
        {"standard one record", 0xA1B2C3D4, false, 2, 4, 1, 16, 1, 1, 1000000000999999, 1},
        {"24-byte records", 0xA1B2C3D4, false, 2, 4, 1, 24, 3, 3, 1000000000999999, 1},
        {"20-byte records", 0xA1B2C3D4, false, 2, 4, 1, 20, 3, 3, 1000000000999999, 1},
        {"modified", 0xA1B2CD34, false, 2, 4, 1, 24, 3, 3, 1000000000999999, 1},
        {"modified big-endian", 0xA1B2CD34, true, 2, 4, 1, 24, 3, 3, 1000000000999999, 1},
        {"modified 28-byte", 0xA1B2CD34, false, 2, 4, 1, 28, 3, 3, 1000000000999999, 1},
        {"nanosecond", 0xA1B23C4D, false, 2, 4, 1, 16, 2, 2, 1000000000000000, 1},
        {"nanosecond big-endian", 0xA1B23C4D, true, 2, 4, 1, 16, 2, 2, 1000000000000000, 1},
        {"radiotap", 0xA1B2C3D4, false, 2, 4, 127, 16, 2, 2, 1000000000999999, 2},
        {"802.11", 0xA1B2C3D4, false, 2, 4, 105, 16, 2, 2, 1000000000999999, 2},
        {"null", 0xA1B2C3D4, false, 2, 4, 0, 16, 2, 2, 1000000000999999, 0},
        {"AIX Ethernet", 0xA1B2C3D4, false, 2, 4, 6, 16, 2, 2, 1000000000999999, 1},
        {"AIX Token Ring", 0xA1B2C3D4, false, 2, 4, 9, 16, 2, 2, 1000000000999999, 3},
        {"modified Token Ring", 0xA1B2CD34, false, 2, 4, 6, 24, 2, 2, 1000000000999999, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcapMaker maker;
        maker.magic = c.magic;
        maker.bigEndian = c.bigEndian;
        maker.linkType = c.linkType;
        maker.recordHeader = c.recordHeader;
        maker.Header();
        for (unsigned i = 0; i < c.records; ++i)
            // Microseconds that no length could be, so that one layout fits.
            maker.Record(1000000000 + i, c.magic == 0xA1B23C4D ? 999 : 999999, 60 + i, 70 + i);
        BVRESULT end = BV_OK;
        std::vector<Read> packets = ReadAll(Save(maker), &end);
        ASSERT_EQ(c.packets, packets.size());
        // The first record's time is 1000000000 s plus 999999 µs, which gives 1000000000999999.
        // For the nanosecond magic, 999 ns truncates to 0 µs, which gives 1000000000000000.
        EXPECT_EQ(c.timestamp, packets[0].timestamp);
        EXPECT_EQ(60u, packets[0].captured);
        EXPECT_EQ(70u, packets[0].original);
        EXPECT_EQ(c.medium, packets[0].medium);
        EXPECT_EQ(Frame(60, 1000000000), packets[0].data);
        // Record i has a frame of 60 + i bytes seeded with 1000000000 + i seconds. With three
        // packets, the last one is Frame(62, 1000000002).
        EXPECT_EQ(Frame(60 + c.packets - 1, 1000000000 + c.packets - 1), packets.back().data);
        // A file that ends cleanly after its last record reports DOM_E_NOPACKET, not BV_FAIL.
        EXPECT_EQ(DOM_E_NOPACKET, end);
    }
}

TEST_F(LibpcapTest, NanosecondsAreTruncatedToMicroseconds)
{
    PcapMaker maker;
    maker.magic = 0xA1B23C4D;
    maker.Header().Record(7, 999999999, 60, 60);
    std::vector<Read> packets = ReadAll(Save(maker));
    ASSERT_EQ(1u, packets.size());
    // 999999999 ns drops to 999999 µs rather than rounding up, so 7 s reads as 7999999 and not
    // 8000000.
    EXPECT_EQ(7999999u, packets[0].timestamp);
}

TEST_F(LibpcapTest, FilesThatDoNotOpen)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", std::vector<unsigned char>{0xD4, 0xC3, 0xB2, 0xA1, 2, 0}},
        {"unknown magic", [] {
             PcapMaker m;
             m.magic = 0xA1B2C3D5;
             return m.Header().Record(1, 0, 60, 60).bytes;
         }()},
        {"modified with one record", [] {
             PcapMaker m;
             m.magic = 0xA1B2CD34;
             m.recordHeader = 24;
             return m.Header().Record(1, 0, 60, 60).bytes;
         }()},
        {"no layout fits", PcapMaker{}.Header().Record(1, 0, 10, 10).Record(2, 0, 70000, 70000, 40).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("bad.pcap");
        WriteFile(path, c.bytes);
        FileRef file;
        EXPECT_EQ(BV_FAIL, OpenFile(engine, path, u"Libpcap/cap", 1, file));
    }
}

TEST_F(LibpcapTest, FileObjectReportsBadHeader)
{
    const std::string good = dir.File("good.pcap");
    WriteFile(good, PcapMaker{}.Header().Record(1, 0, 60, 60).bytes);
    PcapMaker modified;
    modified.magic = 0xA1B2CD34;
    modified.recordHeader = 24;
    const std::string bad = dir.File("bad.pcap");
    WriteFile(bad, modified.Header().Record(1, 0, 60, 60).bytes);
    FileRef file;
    // The empty key probes the format. The later Open calls reuse this file object with a mode
    // constant instead of OpenFile.
    ASSERT_EQ(BV_OK, OpenFile(engine, good, u"", 1, file));
    // Through the file object, the modified one-record file reports DOM_E_BADHEADER, where
    // OpenFile only gives BV_FAIL.
    EXPECT_EQ(DOM_E_BADHEADER, file->Open(Wide(bad).c_str(), PFE_MODE_READ));
    EXPECT_EQ(DOM_E_EMPTYPATH, file->Open(u"", PFE_MODE_READ));
}

// Records a packet record cannot hold, and records without data.
TEST_F(LibpcapTest, RecordLengths)
{
    struct Case {
        const char* name;
        uint32_t captured;
        uint32_t original;
        size_t data;
        BVRESULT result;
        uint16_t readCaptured;
        uint16_t readOriginal;
    } cases[] = {
        {"no data", 0, 60, 0, BV_OK, 0, 60},
        {"largest", 65535, 65535, 65535, BV_OK, 65535, 65535},
        {"beyond a record", 65536, 65536, 65536, BV_FAIL, 0, 0},
        {"cut in the 16-bit range", 65400, 65400, 65400, BV_OK, 65400, 65400},
        {"long on the wire", 1514, 70000, 1514, BV_OK, 1514, 65535},
        {"original shorter", 100, 60, 100, BV_OK, 60, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Good records around it show that the file stays in step; the
        // layout is judged on the first two.
        PcapMaker maker;
        maker.Header().Record(1, 0, 60, 60).Record(1, 0, 60, 60);
        // The case record is third. The fourth record, 61 bytes at 3 s, shows that reading picks
        // up correctly after it.
        maker.Record(2, 0, c.captured, c.original, c.data).Record(3, 0, 61, 61);
        const std::string path = Save(maker);
        FileRef file;
        ASSERT_EQ(BV_OK, OpenFile(engine, path, u"Libpcap/cap", 1, file));
        BV_PACKET* packet = nullptr;
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1));
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1));
        ASSERT_EQ(c.result, file->ReadPacket(&packet, 1));
        if (c.result != BV_OK)
            continue;
        EXPECT_EQ(c.readCaptured, packet->capturedLength);
        EXPECT_EQ(c.readOriginal, packet->originalLength);
        // Packet numbers here count from 1, so the third record is number 3.
        EXPECT_EQ(3u, packet->packetNumber);
        ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1));
        // A record at 3 seconds and 0 microseconds reads as 3000000 µs.
        EXPECT_EQ(3000000u, packet->timestamp);
        EXPECT_EQ(Frame(61, 3), std::vector<unsigned char>(packet->GetData(), packet->GetData() + 61));
    }
}

TEST_F(LibpcapTest, MissingFileIsNotCreatedByReading)
{
    const std::string path = dir.File("missing.pcap");
    FileRef file;
    // Opening a missing path for reading fails and leaves no file behind.
    EXPECT_EQ(BV_FAIL, OpenFile(engine, path, u"Libpcap/cap", 1, file));
    EXPECT_FALSE(FileExists(path));
}

} // namespace
