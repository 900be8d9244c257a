// "merla5/bvcproj": compound files laid out from the formats' tables, the
// version property, the ring of packet records and damaged buffers.
#include "brimvale_test_support.h"

#include "Merla5ProjectFile.h"

#include <memory>

using namespace brimtest;

namespace {

// Exercises CMerla5ProjectFile by building compound files from the test-support tables and saving
// them to a scratch folder. Each file holds a summary property set and a packet-buffer stream, and
// the tests open it read-only. ThreeRecordRing supplies three records whose read order differs
// from their storage order. The tests check that order over two passes, which version properties
// are accepted, that damaged ring offsets or record fields stop reading after a bounded number of
// packets, that damaged streams or truncated files are refused, and that a second Open replaces
// the first. ProjectFile ends each object through Release, not delete.
struct Releaser {
    void operator()(CBVObject* object) const { object->Release(); }
};
using ProjectFile = std::unique_ptr<CMerla5ProjectFile, Releaser>;

// Three records laid out as A (offset 0), B, C; the ring starts at B,
// continues with C and wraps to A, the last.
struct Ring {
    // The three encoded records back to back, followed by 40 zero bytes of free room.
    Bytes data;
    // Offsets into data: first points at B, wrap at C and last at A (offset 0), with count 3.
    PacketBufferLayout layout;
    // The order ReadPacket must return the records in: B, C, then A.
    std::vector<ProjectRecord> order;
};

Ring ThreeRecordRing()
{
    // A sets every field after the frame to a nonzero value, and B leaves them all zero, so each
    // decoded field is checked against both a real value and zero; C carries a 5000-byte frame.
    ProjectRecord a{3, 3000, Frame(60, 3), 64, 1, 1, 5, 2, 0x1000, 4};
    ProjectRecord b{1, 1000, Frame(100, 1), 0, 0, 0, 0, 0, 0, 0};
    ProjectRecord c{2, 2000, Frame(5000, 2), 0, 2, 0, 0, 7, 0, 0};
    Ring ring;
    const Bytes ra = ProjectRecordBytes(a), rb = ProjectRecordBytes(b), rc = ProjectRecordBytes(c);
    ring.data = ra;
    ring.data.insert(ring.data.end(), rb.begin(), rb.end());
    ring.data.insert(ring.data.end(), rc.begin(), rc.end());
    ring.data.resize(ring.data.size() + 40, 0);  // free room at the end of the ring
    // A occupies the bytes from 0 up to ra.size(), so that offset is where B starts; C starts
    // after B.
    ring.layout.first = static_cast<int32_t>(ra.size());
    ring.layout.wrap = static_cast<int32_t>(ra.size() + rb.size());
    ring.layout.last = 0;
    ring.layout.count = 3;
    ring.order = {b, c, a};
    return ring;
}

class ProjectFileTest : public ::testing::Test {
protected:
    // Writes the bytes under name and returns the path; the name parameter lets one test keep
    // several files side by side.
    std::string Save(const Bytes& bytes, const std::string& name = "file.bvcproj")
    {
        WriteFile(dir.File(name), bytes);
        return dir.File(name);
    }
    // Uses EXPECT rather than ASSERT so the object is still returned and can be used or released
    // when Open gives an unexpected result.
    ProjectFile Opened(const std::string& path, BVRESULT expected = BV_OK)
    {
        ProjectFile file(new CMerla5ProjectFile);
        EXPECT_EQ(expected, file->Open(Wide(path).c_str(), PFE_MODE_READ)) << path;
        return file;
    }

    ScratchDir dir;
};

TEST_F(ProjectFileTest, ReadsTheRingInOrder)
{
    const Ring ring = ThreeRecordRing();
    const Bytes bytes = CompoundFile(SummaryPropertySet(Version501()), PacketBufferStream(ring.data, ring.layout));
    KeepSeed("project_ring", bytes);
    ProjectFile file = Opened(Save(bytes));
    BV_PACKET* packet = nullptr;
    // The second pass runs after SeekFirstRecord and must return the same three records in the
    // same order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const ProjectRecord& r : ring.order) {
            ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 1)) << r.number;
            EXPECT_EQ(r.number, packet->packetNumber);
            EXPECT_EQ(r.timestamp, packet->timestamp);
            EXPECT_EQ(r.frame, Bytes(packet->GetData(), packet->GetData() + packet->capturedLength));
            // When a record's original length is 0, the reported length falls back to the frame
            // size. B therefore expects 100, while A expects its stored 64.
            EXPECT_EQ(r.original ? r.original : r.frame.size(), packet->originalLength);
            EXPECT_EQ(r.adapter, packet->adapterIndex);
            EXPECT_EQ(r.word30, packet->reserved);
            EXPECT_EQ(r.flags, packet->flags);
            EXPECT_EQ(BV_PACKET_MEDIUM_ETHERNET, packet->medium);
            // The record must be long enough to hold the layer list, which takes 4 bytes per layer
            // after its offset.
            EXPECT_GE(packet->recordLength, packet->GetLayerListOffset() + 4 * packet->layerCount);
        }
        // After the third record, the end of the ring is reported as DOM_E_BADINDEX rather than as
        // a packet.
        EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
        ASSERT_EQ(BV_OK, file->SeekFirstRecord());
    }
    CPFEFileInfo* info = nullptr;
    ASSERT_EQ(BV_OK, file->GetFileInfo(&info));
    EXPECT_EQ(3u, info->GetPacketCount());
    // The info carries exactly these three flags, no more.
    EXPECT_EQ(PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME | PFE_INFO_PACKET_COUNT, info->GetFlags());
    info->Release();
    int mode = 0;
    EXPECT_EQ(BV_OK, file->GetMode(&mode));
    EXPECT_EQ(1, mode);
    PacketRecord record(PacketSpec{Frame(60), 0, BV_PACKET_MEDIUM_ETHERNET, 1, 0, 0, 0});
    // The file was opened read-only, so writing a packet and Seek both fail.
    EXPECT_EQ(BV_FAIL, file->WritePacket(record.Get(), PFE_NO_LIMIT));
    EXPECT_EQ(BV_FAIL, file->Seek(0, 0));
}

TEST_F(ProjectFileTest, VersionProperty)
{
    // Version is a numeric property, while Project Version is a text property.
    const Property version501{"Version", false, 501, ""};
    const Property version500{"Version", false, 500, ""};
    const Property title{"Title", true, 0, "capture"};
    auto projectVersion = [](const char* text) { return Property{"Project Version", true, 0, text}; };
    struct Case {
        const char* what;
        std::vector<Property> properties;
        BVRESULT result;
    } cases[] = {
        {"two properties, Version 501", {version501, title}, BV_OK},
        {"two properties, Version 500", {version500, title}, DOM_E_BADHEADER},
        {"two properties, only Project Version", {projectVersion("5.0.1"), title}, DOM_E_BADHEADER},
        {"one property, Version 501", {version501}, DOM_E_BADHEADER},
        {"three properties, 5.0.1", {projectVersion("5.0.1"), title, version500}, BV_OK},
        {"one property, 6.0", {projectVersion("6.0")}, BV_OK},
        {"one property, 5.0", {projectVersion("5.0")}, DOM_E_BADHEADER},
        {"no properties", {}, DOM_E_BADHEADER},
    };
    // In the table, two properties with numeric Version 501 pass but 500 fails. Project Version
    // alone beside Title fails, and a lone numeric Version fails. Three properties led by text
    // "5.0.1" pass despite a Version 500. A lone "6.0" passes, "5.0" fails, and an empty set
    // fails.
    const Ring ring = ThreeRecordRing();
    for (const Case& c : cases) {
        const Bytes bytes = CompoundFile(SummaryPropertySet(c.properties), PacketBufferStream(ring.data, ring.layout));
        // The returned object is dropped at once, so only the Open result is checked here.
        Opened(Save(bytes), c.result);
    }
}

TEST_F(ProjectFileTest, DamagedBuffersNeverReadOutside)
{
    const Ring ring = ThreeRecordRing();
    // a, b and c are the record offsets; n counts the free room too, so an offset of n lies just
    // past the data.
    const int32_t a = 0, b = ring.layout.first, c = ring.layout.wrap;
    const int32_t n = static_cast<int32_t>(ring.data.size());
    struct Case {
        const char* what;
        int32_t first, last, wrap;
        size_t patchAt;      // offset in the data; SIZE_MAX for none
        uint64_t value;
        unsigned size;
        unsigned packets;    // packets read before the clean end
    } cases[] = {
        {"no first record", -1, a, c, SIZE_MAX, 0, 0, 0},
        {"first record past the data", n, a, c, SIZE_MAX, 0, 0, 0},
        {"first record header cut by the end", n - 31, a, c, SIZE_MAX, 0, 0, 0},
        {"last record never met: the ring circles", b, -1, b, SIZE_MAX, 0, 0, 2},
        {"record length 0 circles", b, -1, -1, static_cast<size_t>(b) + 16, 0, 2, 0},
        {"captured length past the record", b, a, c, static_cast<size_t>(b) + 18, 4000, 2, 0},
        {"items past the record", b, a, c, static_cast<size_t>(b) + 24, 0x0F, 1, 0},
        {"record length past the data", b, a, -1, static_cast<size_t>(c) + 16, 60000, 2, 2},
    };
    for (const Case& k : cases) {
        // Each case damages a fresh copy, so one case's damage never carries over into the next.
        Ring damaged = ring;
        damaged.layout.first = k.first;
        damaged.layout.last = k.last;
        damaged.layout.wrap = k.wrap;
        if (k.patchAt != SIZE_MAX)
            PutLittleEndian(damaged.data, k.patchAt, k.value, k.size);
        ProjectFile file = Opened(
            Save(CompoundFile(SummaryPropertySet(Version501()), PacketBufferStream(damaged.data, damaged.layout))));
        BV_PACKET* packet = nullptr;
        unsigned read = 0;
        // The cap of 100 keeps a ring that circles forever from hanging the test; counting stops
        // at the first read that is not BV_OK.
        while (read < 100 && file->ReadPacket(&packet, 1) == BV_OK)
            ++read;
        EXPECT_EQ(k.packets, read) << k.what;
    }
}

TEST_F(ProjectFileTest, DamagedStreamsAreRefused)
{
    const Ring ring = ThreeRecordRing();
    PacketBufferLayout wrongCheck = ring.layout;
    // Flipping one bit is enough to make the check value wrong.
    wrongCheck.checkConstant ^= 1;
    const Bytes good = PacketBufferStream(ring.data, ring.layout);
    Bytes noEnd = good;
    noEnd.resize(noEnd.size() - 4);
    Bytes badLength = good;
    // As the case name has it, the 4 bytes at offset 76 hold the data length; it is set one byte
    // past the data.
    PutLittleEndian(badLength, 76, ring.data.size() + 1, 4);
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"check value", PacketBufferStream(ring.data, wrongCheck)},
        {"no end marker", noEnd},
        {"data length past the stream", badLength},
        {"empty stream", {}},
    };
    // All four damaged streams are refused with the same result, DOM_E_BUFFERFULL.
    for (const Case& c : cases)
        Opened(Save(CompoundFile(SummaryPropertySet(Version501()), c.stream)), DOM_E_BUFFERFULL);

    // Not a compound file, or one cut short anywhere: refused.
    const Bytes whole = CompoundFile(SummaryPropertySet(Version501()), good);
    // 600 space bytes do not form a compound file, so Open reports DOM_E_NOTOPEN.
    Opened(Save(Bytes(600, 0x20)), DOM_E_NOTOPEN);
    // Every seventh prefix length from 0 is tried. The result of Open is ignored, and only the
    // rule that no packet can then be read is checked.
    for (size_t length = 0; length < whole.size(); length += 7) {
        ProjectFile file(new CMerla5ProjectFile);
        file->Open(Wide(Save(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)))).c_str(), 1);
        BV_PACKET* packet = nullptr;
        EXPECT_NE(BV_OK, file->ReadPacket(&packet, 0)) << length;
    }
}

TEST_F(ProjectFileTest, OpeningMissingAndOtherFiles)
{
    ProjectFile file(new CMerla5ProjectFile);
    // A missing file gives DOM_E_EMPTYPATH, and the read-only Open does not create it.
    EXPECT_EQ(DOM_E_EMPTYPATH, file->Open(Wide(dir.File("missing.bvcproj")).c_str(), PFE_MODE_READ));
    EXPECT_FALSE(FileExists(dir.File("missing.bvcproj")));

    // A second Open reads the second file, not what the first left loaded.
    Ring ring = ThreeRecordRing();
    const std::string first = Save(CompoundFile(SummaryPropertySet(Version501()), PacketBufferStream(ring.data, ring.layout)), "a.bvcproj");
    // The same data with first and last both at offset 0 and a count of 1 makes a ring that holds
    // only A, whose packet number is 3.
    ring.layout.first = 0;
    ring.layout.last = 0;
    ring.layout.count = 1;
    const std::string second = Save(CompoundFile(SummaryPropertySet(Version501()), PacketBufferStream(ring.data, ring.layout)), "b.bvcproj");
    ASSERT_EQ(BV_OK, file->Open(Wide(first).c_str(), PFE_MODE_READ));
    ASSERT_EQ(BV_OK, file->Open(Wide(second).c_str(), PFE_MODE_READ));
    BV_PACKET* packet = nullptr;
    ASSERT_EQ(BV_OK, file->ReadPacket(&packet, 0));
    EXPECT_EQ(3u, packet->packetNumber);
    // A is the only record in the second file, so the next read already reports the end.
    EXPECT_EQ(DOM_E_BADINDEX, file->ReadPacket(&packet, 0));
}

} // namespace
