/*
 * Tests CBVPacketBuffer, which stores packet records one after another and hands back pointers
 * into its own memory. MakeSource lays out a source record byte by byte with the BV_PACKET offset
 * helpers. AddPacket either copies such a record or reserves a blank record with a given room, and
 * the tests read results back through the same helpers and through GetFirst, GetNext and GetLast.
 * A buffer must get a successful Init before AddPacket. When full, a recycling buffer starts over
 * or grows, while a buffer on caller memory refuses until Empty is called.
 */
#include "bvnpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A source record assembled byte by byte: header, extra header, optional
// extension, frame bytes or a pointer to them, layer items, extra items,
// optional trailer block.
struct SourceRecord {
    // Frame bytes. A by-pointer record points into this vector, so it must outlive any use of the
    // source record.
    std::vector<unsigned char> frame;
    // The record itself, 16 bytes longer than its recordLength. packet() views its start as a
    // BV_PACKET, so the vector must not be resized after building.
    std::vector<unsigned char> bytes;
    BV_PACKET* packet() { return reinterpret_cast<BV_PACKET*>(bytes.data()); }
};

// Layout of one source record: extra header size, extension, inline or by-pointer data, frame
// length, and counts of 4-byte layer and extra items.
struct Shape {
    uint16_t extraHeader;
    bool extension;
    bool byPointer;
    uint16_t captured;
    unsigned layers;
    unsigned extraItems;
    uint16_t trailerBody; // bytes of trailer beyond its 4-byte lead; 0xFFFF: none
};

// Fills every region with a distinct pattern so copies can be compared byte for byte. Bytes
// between header and data are 0xA0 based, frame bytes are i*7+3, layer items are {100+i, 14*i},
// extra items start at 0x50 and trailer bytes at 0x30.
SourceRecord MakeSource(const Shape& s)
{
    SourceRecord r;
    for (unsigned i = 0; i < s.captured; ++i)
        r.frame.push_back(static_cast<unsigned char>(i * 7 + 3));
    // 0xFFFF in trailerBody means no trailer block, so neither the trailer flag nor trailer bytes
    // are written.
    const bool trailer = s.trailerBody != 0xFFFF;
    size_t length = BV_PACKET::ComputeRecordLength(s.extraHeader, s.extension, s.byPointer, s.captured, s.layers,
                                                   s.extraItems);
    // The trailer adds its body plus the bias. For example, body 5 with its 4-byte lead is the 9
    // at the end of the third copy case's expected length.
    length += trailer ? s.trailerBody + BV_PACKET::kTrailerLengthBias : 0;
    r.bytes.assign(length + 16, 0xEE); // trailing bytes that must not be copied
    BV_PACKET* p = r.packet();
    // Only the fixed header is cleared. Every field below is set explicitly, and reserved gets a
    // non-zero value so a copy that dropped it would be seen.
    std::memset(p, 0, BV_PACKET::kHeaderLength);
    p->recordLength = static_cast<uint16_t>(length);
    p->capturedLength = s.captured;
    // Kept apart from capturedLength, so a copy that swapped the two would fail the field check.
    p->originalLength = static_cast<uint16_t>(s.captured + 4);
    p->medium = BV_PACKET_MEDIUM_ETHERNET;
    p->adapterIndex = 5;
    p->layerCount = static_cast<uint8_t>(s.layers);
    p->extraItemCount = static_cast<uint8_t>(s.extraItems);
    p->packetNumber = 0x1122334455667788ull;
    p->timestamp = 1700000000123456ull;
    p->flags = PACKET_FLAG_HAS_FCS | (s.extension ? PACKET_FLAG_EXTENSION : 0) |
               (trailer ? PACKET_FLAG_TRAILER_BLOCK : 0);
    p->extraHeaderLength = s.extraHeader;
    p->reserved = 0xBEEF;
    // Fills the extra header and extension region with position-dependent bytes, which wrap at
    // 256. The copy test compares this same range.
    for (size_t i = BV_PACKET::kHeaderLength; i < p->GetDataOffset(); ++i)
        r.bytes[i] = static_cast<unsigned char>(0xA0 + i);
    // A by-pointer record stores only the address of frame, while an inline one gets the bytes at
    // GetData. Zero captured bytes leaves inline data empty.
    if (s.byPointer)
        p->SetDataPointer(r.frame.data());
    else if (s.captured)
        std::memcpy(p->GetData(), r.frame.data(), s.captured);
    // Layer items and then extra items follow each other from the layer list offset, 4 bytes each.
    unsigned char* tail = r.bytes.data() + p->GetLayerListOffset();
    for (unsigned i = 0; i < s.layers; ++i) {
        const BV_PACKET_LAYER item{static_cast<uint16_t>(100 + i), static_cast<uint16_t>(i * 14)};
        std::memcpy(tail + 4 * i, &item, 4);
    }
    for (unsigned i = 0; i < 4 * s.extraItems; ++i)
        tail[4 * s.layers + i] = static_cast<unsigned char>(0x50 + i);
    if (trailer) {
        unsigned char* block = r.bytes.data() + p->GetTrailerBlockOffset();
        // The trailer's first two bytes hold trailerBody low byte first. The rest of the block, up
        // to body plus bias, gets 0x30-based bytes.
        block[0] = static_cast<unsigned char>(s.trailerBody);
        block[1] = static_cast<unsigned char>(s.trailerBody >> 8);
        for (unsigned i = 2; i < s.trailerBody + BV_PACKET::kTrailerLengthBias; ++i)
            block[i] = static_cast<unsigned char>(0x30 + i);
    }
    return r;
}

// Everything behind the copy's data must equal the source's tail.
std::vector<unsigned char> Tail(const BV_PACKET* p)
{
    // Runs from the layer list offset to the used length, covering layer items, extra items and
    // any trailer block, but none of the reserve AddPacket may leave behind.
    const unsigned char* start = p->RecordBytes() + p->GetLayerListOffset();
    return std::vector<unsigned char>(start, p->RecordBytes() + p->GetUsedLength());
}

} // namespace

// Each case copies a source into a fresh recycling buffer and checks length, header fields,
// extras, inline data and tail. It then clobbers the source to show the copy does not depend on
// it.
TEST(CBVPacketBuffer, CopiesAreSelfContainedWithDataInline)
{
    struct Case {
        const char* name;
        Shape shape;
        uint16_t dataReserve, layerReserve;
        // Expected copy recordLength: 32 header bytes, extra header, extension, captured bytes
        // inline, 4 per layer and extra item, trailer, and both reserves. For example, the reserve
        // case is 32 + 100 + 4 + (10 + 64).
        size_t expectedLength;
    } cases[] = {
        {"data inline, three layers", {0, false, false, 60, 3, 0, 0xFFFF}, 0, 0, 32 + 60 + 12},
        {"data by pointer", {0, false, true, 60, 3, 0, 0xFFFF}, 0, 0, 32 + 60 + 12},
        {"extension, extra header, extra items, trailer", {6, true, true, 61, 2, 3, 5}, 0, 0,
         32 + 6 + 24 + 61 + 8 + 12 + 9},
        {"no data, no layers", {0, false, false, 0, 0, 0, 0xFFFF}, 0, 0, 32},
        {"reserves behind the record", {0, false, true, 100, 1, 0, 0xFFFF}, 10, 64, 32 + 100 + 4 + 74},
        {"largest frame", {0, false, true, 65000, 15, 0, 0xFFFF}, 0, 0, 32 + 65000 + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceRecord source = MakeSource(c.shape);
        CBVPacketBuffer buffer;
        ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr), 1);
        BV_PACKET* copy = buffer.AddPacket(source.packet(), c.dataReserve, c.layerReserve);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(size_t(copy->recordLength), c.expectedLength);
        // The copy holds its data inline even when the source pointed to it, and keeps every other
        // flag.
        EXPECT_EQ(+copy->flags & PACKET_FLAG_DATA_BY_POINTER, 0u);
        EXPECT_EQ(+copy->flags, +source.packet()->flags & ~PACKET_FLAG_DATA_BY_POINTER);
        // Reserves lie past the used length but inside recordLength. In the reserve case, 136 used
        // plus 74 reserved gives 210.
        EXPECT_EQ(copy->GetUsedLength() + c.dataReserve + c.layerReserve, c.expectedLength);
        // Unary + turns each member into a plain value before comparison, as in the checks below.
        for (auto field : {&BV_PACKET::capturedLength, &BV_PACKET::originalLength, &BV_PACKET::extraHeaderLength,
                           &BV_PACKET::reserved})
            EXPECT_EQ(+(copy->*field), +(source.packet()->*field));
        EXPECT_EQ(+copy->packetNumber, +source.packet()->packetNumber);
        EXPECT_EQ(+copy->timestamp, +source.packet()->timestamp);
        EXPECT_EQ(+copy->medium, +source.packet()->medium);
        EXPECT_EQ(+copy->adapterIndex, 5);
        EXPECT_EQ(+copy->layerCount, int(c.shape.layers));
        EXPECT_EQ(+copy->extraItemCount, int(c.shape.extraItems));
        // Bytes between the header and the data, that is the extra header and extension, must be
        // copied unchanged.
        EXPECT_EQ(std::memcmp(copy->RecordBytes() + 32, source.bytes.data() + 32, copy->GetDataOffset() - 32), 0);
        // Equal data offsets let the inline data and the tail be compared at matching positions.
        ASSERT_EQ(copy->GetDataOffset(), source.packet()->GetDataOffset());
        EXPECT_EQ(copy->GetData(), copy->RecordBytes() + copy->GetDataOffset()) << "data inline";
        EXPECT_TRUE(std::equal(source.frame.begin(), source.frame.end(), copy->GetData()));
        EXPECT_TRUE(Tail(copy) == Tail(source.packet()));

        // The copy owns its bytes.
        std::fill(source.frame.begin(), source.frame.end(), 0);
        // Zeroing the source frame and its captured length after the copy must leave the copy's
        // last data byte and capturedLength as they were.
        source.packet()->capturedLength = 0;
        if (c.shape.captured) {
            EXPECT_NE(+copy->GetData()[c.shape.captured - 1], 0);
        }
        EXPECT_EQ(+copy->capturedLength, +c.shape.captured);
    }
}

// AddPacket returns null and adds nothing in four cases: an uninitialised buffer, a null source, a
// copy too long for a 16-bit recordLength (32 + 65460 + 60 = 65552), and a by-pointer source whose
// pointer is null.
TEST(CBVPacketBuffer, CopyRefusals)
{
    CBVPacketBuffer unset;
    SourceRecord small = MakeSource({0, false, false, 10, 0, 0, 0xFFFF});
    EXPECT_EQ(unset.AddPacket(small.packet(), 0, 0), nullptr) << "not initialised";

    CBVPacketBuffer buffer;
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr), 1);
    EXPECT_EQ(buffer.AddPacket(nullptr, 0, 0), nullptr);
    SourceRecord large = MakeSource({0, false, true, 65460, 15, 0, 0xFFFF});
    EXPECT_EQ(buffer.AddPacket(large.packet(), 0, 0), nullptr) << "32 + 65460 + 60 bytes do not fit a record";
    SourceRecord dangling = MakeSource({0, false, true, 10, 0, 0, 0xFFFF});
    dangling.packet()->SetDataPointer(nullptr);
    EXPECT_EQ(buffer.AddPacket(dangling.packet(), 0, 0), nullptr);
    EXPECT_EQ(buffer.GetCount(), 0u);
}

// Four-argument AddPacket reserves a blank record. Its header is zeroed, its data starts right
// after the 32-byte header, and recordLength is 32 + capacity + reserve, capped at 0xFFFF.
TEST(CBVPacketBuffer, ReservedRecordsHaveAZeroHeaderAndTheirRoom)
{
    struct Case {
        uint16_t capacity, reserve;
        uint16_t recordLength;
    } cases[] = {
        {0, 0, 32},
        {60 + 192, 64, 32 + 252 + 64},
        {1514 + 192, 64, 32 + 1706 + 64},
        {65343 + 192, 64, 0xFFFF}, // the length field tops out; the room is there in full
        {0xFFFF, 0xFFFF, 0xFFFF},
    };
    CBVPacketBuffer buffer;
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        BV_PACKET* p = buffer.AddPacket(0, 0, c.capacity, c.reserve);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(+p->recordLength, +c.recordLength);
        EXPECT_EQ(+p->flags, 0u);
        EXPECT_EQ(+p->extraHeaderLength, 0);
        EXPECT_EQ(+p->layerCount, 0);
        EXPECT_EQ(+p->capturedLength, 0);
        EXPECT_EQ(+p->packetNumber, 0u);
        EXPECT_EQ(p->GetData(), p->RecordBytes() + 32);
        // Writing every byte of capacity plus reserve checks that the room exists even when
        // recordLength is capped, e.g. 32 + 65535 + 64 in the fourth case.
        std::memset(p->GetData(), 0x5A, size_t(c.capacity) + c.reserve); // all of it is ours
        EXPECT_EQ(buffer.GetLast(), p);
    }
}

TEST(CBVPacketBuffer, CallerMemoryFillsUpUntilEmptied)
{
    std::vector<unsigned char> memory(4096, 0xCC);
    CBVPacketBuffer buffer;
    // Init fails for caller memory without a block and for an unknown type, and after a failed
    // Init AddPacket still refuses.
    EXPECT_EQ(buffer.Init(BVNPL_PACKET_BUF_CALLER_MEMORY, 4096, nullptr), 0);
    EXPECT_EQ(buffer.AddPacket(0, 0, 10, 0), nullptr);
    EXPECT_EQ(buffer.Init(static_cast<BVNPL_PACKET_BUF_TYPE>(7), 4096, memory.data()), 0);
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_CALLER_MEMORY, 4096, memory.data()), 1);

    std::vector<BV_PACKET*> added;
    // Blank records of 32 + 200 + 64 = 296 bytes are added until the buffer refuses. Each must lie
    // wholly inside the caller's vector.
    while (BV_PACKET* p = buffer.AddPacket(0, 0, 200, 64)) {
        ASSERT_GE(p->RecordBytes(), memory.data());
        ASSERT_LE(p->RecordBytes() + 296, memory.data() + memory.size()) << "inside the caller's memory";
        p->packetNumber = added.size();
        added.push_back(p);
    }
    // 13 records take 13 × 304 = 3952 bytes, leaving 144.
    EXPECT_EQ(added.size(), 13u) << "4096 / (8 + 296) records";
    EXPECT_EQ(buffer.GetCount(), 13u);
    SourceRecord frame = MakeSource({0, false, true, 200, 0, 0, 0xFFFF}); // 240 bytes, 144 left
    // A 240-byte copy does not fit the 144 bytes left, and unlike a recycling buffer this one does
    // not start over.
    EXPECT_EQ(buffer.AddPacket(frame.packet(), 0, 0), nullptr) << "full stays full";
    EXPECT_EQ(buffer.GetFirst(), added.front()) << "the refusals dropped nothing";

    // Empty makes the whole block usable again, so the next record starts where the first one was.
    buffer.Empty(1);
    EXPECT_EQ(buffer.GetCount(), 0u);
    EXPECT_EQ(buffer.GetFirst(), nullptr);
    EXPECT_EQ(buffer.GetLast(), nullptr);
    EXPECT_EQ(buffer.AddPacket(frame.packet(), 0, 0), added.front()) << "the same memory again";
}

// GetFirst starts a walk and GetNext advances it, both returning null on an empty buffer. The walk
// yields records in the order they were added.
TEST(CBVPacketBuffer, RecordsComeBackInInsertionOrder)
{
    CBVPacketBuffer buffer;
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr), 1);
    EXPECT_EQ(buffer.GetFirst(), nullptr);
    EXPECT_EQ(buffer.GetNext(), nullptr);
    EXPECT_EQ(buffer.GetLast(), nullptr);

    const uint16_t sizes[] = {60, 1, 1514, 0, 333};
    for (unsigned i = 0; i < 5; ++i) {
        // Sizes include 0 and 1, layer counts run from 0 to 4, and inline and by-pointer sources
        // alternate.
        SourceRecord source = MakeSource({0, false, i % 2 == 0, sizes[i], i, 0, 0xFFFF});
        source.packet()->packetNumber = i + 1;
        BV_PACKET* copy = buffer.AddPacket(source.packet(), 0, 0);
        ASSERT_NE(copy, nullptr);
        // The walk must not rely on the recordLength stored inside a record, since users may
        // overwrite it.
        copy->recordLength = 7; // what a user writes into a record does not disturb the walk
        EXPECT_EQ(+buffer.GetLast()->packetNumber, i + 1);
    }
    std::vector<uint64_t> order;
    for (BV_PACKET* p = buffer.GetFirst(); p; p = buffer.GetNext())
        order.push_back(p->packetNumber);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(buffer.GetNext(), nullptr) << "stays at the end";
    EXPECT_EQ(+buffer.GetFirst()->packetNumber, 1u) << "a new walk";
    EXPECT_EQ(+buffer.GetNext()->packetNumber, 2u);
}

// The largest request, 65343 + 192 = 65535 bytes plus 64 of reserve and the header, exceeds the
// 0x10000 buffer. The buffer has to grow or start over rather than refuse, over 20 rounds of mixed
// sizes.
TEST(CBVPacketBuffer, RecyclingBufferNeverRefusesAndKeepsTheLastRecord)
{
    CBVPacketBuffer buffer;
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr), 1);
    // As the format modules read: captured length + 192 with 64 bytes of
    // layer room, for records of every size up to the largest.
    const uint16_t captured[] = {60, 1514, 9000, 65343, 42, 65343, 65343, 30000, 30000, 30000, 0};
    uint64_t number = 0;
    for (int round = 0; round < 20; ++round) {
        for (uint16_t length : captured) {
            BV_PACKET* p = buffer.AddPacket(0, 0, static_cast<uint16_t>(length + 192), 64);
            ASSERT_NE(p, nullptr) << "round " << round << " length " << length;
            p->capturedLength = length;
            p->packetNumber = ++number;
            // Filling the full capacity and reserve checks that the record owns that room without
            // damaging any record the walk still visits.
            std::memset(p->GetData(), static_cast<int>(number & 0xFF), length + 192u + 64u);
            ASSERT_EQ(buffer.GetLast(), p);
            // Walking what is there ends at the record just added.
            BV_PACKET* walked = nullptr;
            uint64_t previous = 0;
            // packetNumber must rise strictly along the walk, so only records added earlier, in
            // their order, come before the newest.
            for (BV_PACKET* q = buffer.GetFirst(); q; q = buffer.GetNext()) {
                EXPECT_GT(+q->packetNumber, previous);
                previous = q->packetNumber;
                walked = q;
            }
            ASSERT_EQ(walked, p);
            EXPECT_EQ(p->GetData()[length], static_cast<unsigned char>(number & 0xFF)) << "intact";
        }
    }
}

// A 4096-byte buffer holds three 1032-byte records but not a fourth. The fourth starts over at the
// beginning, drops the others and keeps the size, while a record larger than the whole buffer
// makes it grow to at least 32 + 9000 bytes.
TEST(CBVPacketBuffer, RecyclingStartsOverFromTheBeginning)
{
    CBVPacketBuffer buffer;
    ASSERT_EQ(buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 4096, nullptr), 1);
    BV_PACKET* first = buffer.AddPacket(0, 0, 1000, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(buffer.AddPacket(0, 0, 1000, 0), nullptr);
    ASSERT_NE(buffer.AddPacket(0, 0, 1000, 0), nullptr);
    EXPECT_EQ(buffer.GetCount(), 3u);
    BV_PACKET* again = buffer.AddPacket(0, 0, 1000, 0);
    EXPECT_EQ(again, first) << "no room behind: the buffer starts over";
    EXPECT_EQ(buffer.GetCount(), 1u);
    EXPECT_EQ(buffer.GetFirst(), again);
    EXPECT_EQ(buffer.GetNext(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 4096u);

    BV_PACKET* big = buffer.AddPacket(0, 0, 9000, 0);
    ASSERT_NE(big, nullptr) << "grows for a record larger than the buffer";
    EXPECT_GE(buffer.GetSize(), 9032u);
    EXPECT_EQ(buffer.GetFirst(), big);
}
