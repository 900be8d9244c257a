// Recognising contexts, the recognition entry, the record-building entry
// and the primitives the recognition steps are built on.
#include "PRERecognise.h"
#include "frame_builder.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using framebuilder::Bytes;

// Lets a unique_ptr free contexts through the library's own call, so each test releases its
// context on every way out, including failed ASSERTs.
struct ContextDeleter {
    void operator()(BVPRE_RECOGNISING_CONTEXT* context) const { BVPRE_FreeRecognisingContext(context); }
};
using Context = std::unique_ptr<BVPRE_RECOGNISING_CONTEXT, ContextDeleter>;

Context NewContext()
{
    return Context(BVPRE_CreateRecognisingContext());
}

// Treats the context's uint32_t fields from destinationPort onward as an array of kScratchCount
// values. This depends on those eleven fields lying next to each other.
uint32_t* ScratchValues(BVPRE_RECOGNISING_CONTEXT* context)
{
    return &context->destinationPort;
}
constexpr int kScratchCount = 11;

// A new context carries marker 112, room for 16 items, no items, nothing pending and all eleven
// scratch values zero.
TEST(RecognisingContext, CreatedWithMarkerCapacityAndZeroedScratchValues)
{
    Context context = NewContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->sizeMarker, 112u);
    EXPECT_EQ(context->itemCapacity, 16);
    EXPECT_EQ(context->itemCount, 0);
    EXPECT_EQ(context->pendingLength, 0);
    ASSERT_NE(context->items, nullptr);
    for (int i = 0; i < kScratchCount; ++i)
        EXPECT_EQ(ScratchValues(context.get())[i], 0u) << "scratch value " << i;
}

// Free returns 1 only for a live context the library made. Null, a wrong marker (72), the right
// marker on a stack object and a second free all return 0.
TEST(RecognisingContext, FreeRefusesNullAndForeignContexts)
{
    EXPECT_EQ(BVPRE_FreeRecognisingContext(nullptr), 0);
    BVPRE_RECOGNISING_CONTEXT foreign{};
    foreign.sizeMarker = 72;
    EXPECT_EQ(BVPRE_FreeRecognisingContext(&foreign), 0);
    foreign.sizeMarker = 112;
    EXPECT_EQ(BVPRE_FreeRecognisingContext(&foreign), 0) << "right marker, but not made by the library";

    BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    BVPRE_RECOGNISING_CONTEXT* other = BVPRE_CreateRecognisingContext();
    EXPECT_EQ(BVPRE_FreeRecognisingContext(context), 1);
    EXPECT_EQ(BVPRE_FreeRecognisingContext(context), 0) << "freed twice";
    EXPECT_EQ(BVPRE_FreeRecognisingContext(other), 1);
}

// With marker 113 every entry refuses the context: recognition returns 0 and leaves itemCount at
// 5, the record builder returns null and free returns 0. Restoring 112 lets the Context deleter
// free it at scope end.
TEST(RecognisingContext, WrongMarkerIsRefusedAndLeftUntouched)
{
    Context context = NewContext();
    context->sizeMarker = 113;
    context->itemCount = 5;
    const unsigned char frame[60] = {};
    EXPECT_EQ(BVPRE_RecognisePacket(frame, 60, BV_PACKET_MEDIUM_ETHERNET, context.get()), 0);
    EXPECT_EQ(context->itemCount, 5);
    unsigned char buffer[128] = {};
    EXPECT_EQ(BVPRE_RecognisePacketEx(buffer, 32, 60, BV_PACKET_MEDIUM_ETHERNET, context.get()), nullptr);
    EXPECT_EQ(BVPRE_FreeRecognisingContext(context.get()), 0);
    context->sizeMarker = 112;
}

// Media 0, 4 and 0xFFFFFFFF are not recognised. The call returns 0 and clears the count, and
// items[0], seeded with {7,7}, becomes a zero terminator.
TEST(RecognisePacket, UnknownMediumRecordsNothing)
{
    Context context = NewContext();
    const unsigned char frame[60] = {};
    for (uint32_t medium : {0u, 4u, 0xFFFFFFFFu}) {
        context->items[0] = BV_PACKET_LAYER{7, 7};
        EXPECT_EQ(BVPRE_RecognisePacket(frame, 60, static_cast<BV_PACKET_MEDIUM>(medium), context.get()), 0);
        EXPECT_EQ(context->itemCount, 0);
        EXPECT_EQ(context->items[0].protocol, 0) << "terminator";
        EXPECT_EQ(context->items[0].offset, 0);
    }
}

// A zero-length Ethernet frame still yields one item, protocol 2 at offset 0, followed by a
// terminator.
TEST(RecognisePacket, EmptyEthernetFrameIsIeee8023)
{
    Context context = NewContext();
    const unsigned char frame[1] = {0xAA};
    EXPECT_EQ(BVPRE_RecognisePacket(frame, 0, BV_PACKET_MEDIUM_ETHERNET, context.get()), 1);
    ASSERT_EQ(context->itemCount, 1);
    EXPECT_EQ(context->items[0].protocol, 2);
    EXPECT_EQ(context->items[0].offset, 0);
    EXPECT_EQ(context->items[1].protocol, 0) << "terminator";
}

// Ethernet carrying IPv4 with protocol 6, carrying TCP between the given ports with an HTTP
// request as payload.
Bytes TcpFrame(unsigned sourcePort, unsigned destinationPort)
{
    using namespace framebuilder;
    return Ethernet(0x0800, Ipv4(6, Tcp(sourcePort, destinationPort, Text("GET / HTTP/1.0\r\n\r\n"))));
}

// Scratch values are preset to 1000 through 1010, and recognition must put them back. Offsets 14
// and 34 follow a 14-byte Ethernet header and a 20-byte IPv4 header.
TEST(RecognisePacket, SameFrameTwiceGivesTheSameItemsAndRestoresScratchValues)
{
    Context context = NewContext();
    for (int i = 0; i < kScratchCount; ++i)
        ScratchValues(context.get())[i] = 1000 + i;
    const Bytes frame = TcpFrame(50000, 80);
    ASSERT_EQ(BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                    BV_PACKET_MEDIUM_ETHERNET, context.get()),
              1);
    const std::vector<BV_PACKET_LAYER> first(context->items, context->items + context->itemCount);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].protocol, 3);
    EXPECT_EQ(first[1].protocol, 14);
    EXPECT_EQ(first[1].offset, 14);
    EXPECT_EQ(first[2].protocol, 600);
    EXPECT_EQ(first[2].offset, 34);

    // A second run on the same context must overwrite the items, not append to them, so count and
    // bytes match the first run.
    ASSERT_EQ(BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()),
                                    BV_PACKET_MEDIUM_ETHERNET, context.get()),
              1);
    ASSERT_EQ(context->itemCount, first.size());
    EXPECT_EQ(std::memcmp(context->items, first.data(), first.size() * sizeof(BV_PACKET_LAYER)), 0);
    for (int i = 0; i < kScratchCount; ++i)
        EXPECT_EQ(ScratchValues(context.get())[i], 1000u + i) << "scratch value " << i;
}

// Nested VLAN tags fill the item array: no terminator, a record keeps 15.
TEST(RecognisePacket, FullItemArrayStandsWithoutTerminator)
{
    using namespace framebuilder;
    // Wraps from the inside out. The innermost tag carries type 0x0800 and each outer tag 0x8100,
    // giving 20 tags and more layers than the 16 item slots.
    Bytes inner = Ipv4(6, Tcp(50000, 80));
    for (int i = 0; i < 20; ++i)
        inner = VlanTag(10 + i, i == 0 ? 0x0800 : 0x8100, inner);
    const Bytes frame = Ethernet(0x8100, inner);

    Context context = NewContext();
    // The buffer holds 32 bytes of header room, the frame, and 4 bytes per item for 16 items. It
    // is filled with 0xCC so untouched bytes can be detected.
    std::vector<unsigned char> buffer(32 + frame.size() + 4 * 16, 0xCC);
    std::memcpy(buffer.data() + 32, frame.data(), frame.size());
    BV_PACKET* packet = BVPRE_RecognisePacketEx(buffer.data(), 32, static_cast<unsigned short>(frame.size()),
                                                BV_PACKET_MEDIUM_ETHERNET, context.get());
    ASSERT_NE(packet, nullptr);
    // The context holds all 16 items but the record keeps 15, so recordLength is 32 + frame size +
    // 60 and the next byte still reads 0xCC.
    EXPECT_EQ(context->itemCount, 16);
    EXPECT_EQ(packet->layerCount, 15);
    EXPECT_EQ(packet->recordLength, 32 + frame.size() + 4 * 15);
    EXPECT_EQ(buffer[32 + frame.size() + 4 * 15], 0xCC) << "the 16th item is not copied";
}

// With 31 bytes of room instead of 32 no record is built, yet recognition has already run, so the
// context holds the frame's items. A null buffer also gives null.
TEST(RecognisePacketEx, NeedsRoomForTheHeader)
{
    const Bytes frame = TcpFrame(50000, 80);
    std::vector<unsigned char> buffer(32 + frame.size() + 64, 0xCC);
    std::memcpy(buffer.data() + 31, frame.data(), frame.size());
    Context context = NewContext();
    EXPECT_EQ(BVPRE_RecognisePacketEx(buffer.data(), 31, static_cast<unsigned short>(frame.size()),
                                      BV_PACKET_MEDIUM_ETHERNET, context.get()),
              nullptr);
    EXPECT_GE(context->itemCount, 3) << "the context keeps the frame's items";
    EXPECT_EQ(BVPRE_RecognisePacketEx(nullptr, 32, 10, BV_PACKET_MEDIUM_ETHERNET, context.get()), nullptr);
}

// The record header occupies the 32 bytes in front of the frame, starting at the buffer's first
// byte. The item list follows the frame, so FindLayer(600) returns the frame start plus TCP's
// offset 34.
TEST(RecognisePacketEx, BuildsTheHeaderInFrontOfTheFrame)
{
    const Bytes frame = TcpFrame(50000, 80);
    std::vector<unsigned char> buffer(32 + frame.size() + 64, 0xCC);
    std::memcpy(buffer.data() + 32, frame.data(), frame.size());
    Context context = NewContext();
    BV_PACKET* packet = BVPRE_RecognisePacketEx(buffer.data(), 32, static_cast<unsigned short>(frame.size()),
                                                BV_PACKET_MEDIUM_ETHERNET, context.get());
    ASSERT_EQ(reinterpret_cast<unsigned char*>(packet), buffer.data());
    EXPECT_EQ(packet->capturedLength, frame.size());
    EXPECT_EQ(packet->originalLength, frame.size() + 4);
    EXPECT_EQ(packet->flags, 0x1000u);
    EXPECT_EQ(packet->medium, 1);
    EXPECT_EQ(packet->adapterIndex, 0);
    EXPECT_EQ(packet->packetNumber, 0u);
    EXPECT_EQ(packet->timestamp, 0u);
    EXPECT_EQ(packet->extraHeaderLength, 0);
    EXPECT_EQ(packet->layerCount, context->itemCount);
    EXPECT_EQ(packet->recordLength, 32 + frame.size() + 4 * context->itemCount);
    EXPECT_EQ(packet->GetData(), buffer.data() + 32);
    EXPECT_EQ(std::memcmp(packet->GetLayerList(), context->items, 4 * context->itemCount), 0);
    EXPECT_EQ(packet->FindLayer(600), buffer.data() + 32 + 34);
}

// ---- Primitives ----------------------------------------------------------

struct PrimitiveFixture : ::testing::Test {
    // 0x00 0x01 ... 0x09
    unsigned char frame[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Builds the context by hand over a 10-byte frame whose byte at each index equals that index,
    // so a read's result shows where it read.
    BV_PACKET_LAYER items[16] = {};
    BVPRE_RECOGNISING_CONTEXT context{};

    void SetUp() override
    {
        // The marker makes the primitives accept the context; lookAhead and layerStart both begin
        // at byte 0.
        context.sizeMarker = BVPRE_CONTEXT_MARKER;
        context.items = items;
        context.itemCapacity = 16;
        context.lookAhead = context.layerStart = frame;
        context.remainingLength = sizeof(frame);
    }
};

// Entering 3 records offset 0, and a pending length of 4 moves lookAhead to byte 4. Entering 14
// moves layerStart there, leaves 6 bytes and clears the pending length. With nothing pending,
// entering 331 records offset 4 again.
TEST_F(PrimitiveFixture, EnterLayerPassesOverThePendingHeader)
{
    ASSERT_TRUE(EnterLayer(&context, 3));
    SetPendingHeader(&context, 4);
    EXPECT_EQ(context.lookAhead, frame + 4);
    ASSERT_TRUE(EnterLayer(&context, 14));
    EXPECT_EQ(context.layerStart, frame + 4);
    EXPECT_EQ(context.layerOffset, 4);
    EXPECT_EQ(context.remainingLength, 6);
    EXPECT_EQ(context.pendingLength, 0);
    ASSERT_TRUE(EnterLayer(&context, 331)) << "nothing pending: a sub-kind at the same offset";
    EXPECT_EQ(context.items[2].offset, 4);
    EXPECT_EQ(context.itemCount, 3);
}

// A pending length of 40 on a 10-byte frame is not "present", yet entering still succeeds at
// offset 40 with 0 bytes left, and every read then gives 0.
TEST_F(PrimitiveFixture, EnterLayerBeyondTheDataLeavesNothingToRead)
{
    SetPendingHeader(&context, 40);
    EXPECT_FALSE(IsPendingHeaderPresent(&context));
    ASSERT_TRUE(EnterLayer(&context, 870));
    EXPECT_EQ(context.layerOffset, 40);
    EXPECT_EQ(context.remainingLength, 0);
    EXPECT_EQ(ReadLayerU16(&context, 0), 0u);
    EXPECT_EQ(ReadPayloadU8(&context, 0), 0u);
}

// A full item array makes EnterLayer fail and leaves the count at 16.
TEST_F(PrimitiveFixture, EnterLayerOnAFullArrayRecordsNothing)
{
    context.itemCount = 16;
    EXPECT_FALSE(EnterLayer(&context, 3));
    EXPECT_EQ(context.itemCount, 16);
}

// One read: the pending header length set first, the reader to call, and the value it must return.
struct ReaderCase {
    const char* what;
    uint16_t pending;
    uint32_t (*read)(const BVPRE_RECOGNISING_CONTEXT*);
    uint32_t expected;
};

void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.what << ", " << c.pending << " pending";
}

std::string ReaderName(const ::testing::TestParamInfo<ReaderCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class Readers : public PrimitiveFixture, public ::testing::WithParamInterface<ReaderCase> {};

// Payload reads count from the end of the pending header, and layer reads count from the layer
// start. Any read that would pass byte 9 gives 0. For example, with 2 pending, ReadPayloadU16 at 1
// reads bytes 3 and 4, giving 0x0304.
TEST_P(Readers, ReadBigEndianInsideTheDataOnly)
{
    SetPendingHeader(&context, GetParam().pending);
    EXPECT_EQ(GetParam().read(&context), GetParam().expected) << GetParam().what;
}

// The payload u24 cases show it needs four bytes: with 6 pending it reads 0x060708, but with 7
// pending it gives 0 although bytes 7 to 9 exist. In "layer u16" the 5 pending bytes do not shift
// a layer read.
INSTANTIATE_TEST_SUITE_P(
    Cases, Readers,
    ::testing::Values(
        ReaderCase{"payload u8 last byte", 9, [](auto c) { return ReadPayloadU8(c, 0); }, 9},
        ReaderCase{"payload u8 past the end", 9, [](auto c) { return ReadPayloadU8(c, 1); }, 0},
        ReaderCase{"payload u16", 2, [](auto c) { return ReadPayloadU16(c, 1); }, 0x0304},
        ReaderCase{"payload u16 last two", 8, [](auto c) { return ReadPayloadU16(c, 0); }, 0x0809},
        ReaderCase{"payload u16 one short", 9, [](auto c) { return ReadPayloadU16(c, 0); }, 0},
        ReaderCase{"payload u24 needs four bytes", 7, [](auto c) { return ReadPayloadU24(c, 0); }, 0},
        ReaderCase{"payload u24", 6, [](auto c) { return ReadPayloadU24(c, 0); }, 0x060708},
        ReaderCase{"payload u32", 6, [](auto c) { return ReadPayloadU32(c); }, 0x06070809},
        ReaderCase{"payload u32 one short", 7, [](auto c) { return ReadPayloadU32(c); }, 0},
        ReaderCase{"huge index", 0, [](auto c) { return ReadPayloadU8(c, 0xFFFFFFFFu); }, 0},
        ReaderCase{"layer u16", 5, [](auto c) { return ReadLayerU16(c, 8); }, 0x0809},
        ReaderCase{"layer u16 past the end", 0, [](auto c) { return ReadLayerU16(c, 9); }, 0},
        ReaderCase{"layer u24 at byte 2", 0, [](auto c) { return ReadLayerU24(c); }, 0x020304},
        ReaderCase{"layer u32", 0, [](auto c) { return ReadLayerU32(c, 6); }, 0x06070809},
        ReaderCase{"layer u32 one short", 0, [](auto c) { return ReadLayerU32(c, 7); }, 0},
        ReaderCase{"layer u8", 0, [](auto c) { return ReadLayerU8(c, 9); }, 9}),
    ReaderName);

// ReadLayerU24 reads bytes 2 to 4 but gives 0 unless at least six bytes remain, as remaining
// lengths 5 and 6 show.
TEST_F(PrimitiveFixture, LayerU24NeedsSixBytes)
{
    context.remainingLength = 5;
    EXPECT_EQ(ReadLayerU24(&context), 0u);
    context.remainingLength = 6;
    EXPECT_EQ(ReadLayerU24(&context), 0x020304u);
}

// The guard saves the value and optionally assigns a new one (80). On scope exit, including
// unwinding from a throw, it restores the saved value, discarding changes made meanwhile (9).
TEST(ScratchValueGuard, RestoresOnEveryWayOut)
{
    uint32_t value = 7;
    {
        ScratchValueGuard guard(value, 80);
        EXPECT_EQ(value, 80u);
    }
    EXPECT_EQ(value, 7u);
    try {
        ScratchValueGuard guard(value);
        value = 9;
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(value, 7u);
}

}  // namespace
