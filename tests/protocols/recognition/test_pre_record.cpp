// The packet record: byte layout and the accessors every producer and
// reader goes through.
#include "bvpre.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// The header is 32 bytes little-endian; four fields share nibbles, so byte 6, 0x73, holds
// adapterIndex 7 high and medium 3 low, and byte 7, 0x2F, holds extraItemCount 2 high and
// layerCount 15 low, limiting each to 0–15.
TEST(PacketRecord, HeaderFieldsStandAtTheirByteOffsets)
{
    std::vector<unsigned char> bytes(BV_PACKET::kHeaderLength, 0);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
    packet->recordLength = 0x0102;
    packet->capturedLength = 0x0304;
    packet->originalLength = 0x0506;
    packet->medium = 3;
    packet->adapterIndex = 7;
    packet->layerCount = 15;
    packet->extraItemCount = 2;
    packet->packetNumber = 0x1122334455667788ull;
    packet->timestamp = 0x99AABBCCDDEEFF00ull;
    packet->flags = 0x00420000;
    packet->extraHeaderLength = 0x0A0B;

    const std::vector<unsigned char> expected = {
        0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x73, 0x2F,             // lengths, medium|adapter, layers|extra
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,             // packetNumber
        0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99,             // timestamp
        0x00, 0x00, 0x42, 0x00, 0x0B, 0x0A, 0x00, 0x00};            // flags, extraHeaderLength, reserved
    // Comparing every byte checks the field order, the byte order and the nibble packing at once.
    EXPECT_EQ(bytes, expected);
}

// A record built in a buffer of its own: header, extra header, optional
// extension, then the frame bytes or the pointer slot.
struct RecordCase {
    const char* what;
    uint16_t extraHeaderLength;
    uint32_t flags;
    uint16_t capturedLength;
    size_t dataOffset;       // frame bytes (or pointer slot) from the record start
    size_t layerListOffset;  // from the record start
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.what;
}

std::string RecordName(const ::testing::TestParamInfo<RecordCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class PacketRecordLayout : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PacketRecordLayout, AccessorsFindDataAndLayerList)
{
    const RecordCase& c = GetParam();
    std::vector<unsigned char> bytes(512, 0);
    // Offset 1 makes the record odd-aligned, so the accessors must work on unaligned records.
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(bytes.data() + 1);  // records need no alignment
    packet->extraHeaderLength = c.extraHeaderLength;
    packet->flags = c.flags;
    packet->capturedLength = c.capturedLength;
    unsigned char frame[8] = {0xEE};
    if (c.flags & PACKET_FLAG_DATA_BY_POINTER)
        packet->SetDataPointer(frame);

    // The data offset is 32, plus extraHeaderLength, plus 24 when the extension flag is set; for
    // example, 32 + 4 + 24 = 60.
    EXPECT_EQ(packet->GetDataOffset(), c.dataOffset) << c.what;
    EXPECT_EQ(packet->GetLayerListOffset(), c.layerListOffset) << c.what;
    // With layerCount 0 the list is absent even though its offset is defined.
    EXPECT_EQ(packet->GetLayerList(), nullptr) << c.what << ": no layers, no list";
    if (c.flags & PACKET_FLAG_DATA_BY_POINTER)
        EXPECT_EQ(packet->GetData(), frame) << c.what;
    else
        EXPECT_EQ(packet->GetData(), packet->RecordBytes() + c.dataOffset) << c.what;

    // The list follows capturedLength frame bytes or, when the data is held by pointer, only the
    // pointer slot; in that case capturedLength is ignored.
    packet->layerCount = 2;
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(packet->GetLayerList()),
              packet->RecordBytes() + c.layerListOffset)
        << c.what;
}

// The width of the pointer slot follows the build.
const size_t kPointer = sizeof(void*);

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketRecordLayout,
    ::testing::Values(
        RecordCase{"inline frame", 0, 0, 60, 32, 32 + 60},
        RecordCase{"extra header", 6, 0, 60, 38, 38 + 60},
        RecordCase{"extension", 0, PACKET_FLAG_EXTENSION, 60, 56, 56 + 60},
        RecordCase{"extra header and extension", 4, PACKET_FLAG_EXTENSION, 10, 60, 60 + 10},
        RecordCase{"by pointer, length ignored", 0, PACKET_FLAG_DATA_BY_POINTER, 1514, 32, 32 + kPointer},
        RecordCase{"by pointer with extra header", 2, PACKET_FLAG_DATA_BY_POINTER, 60, 34, 34 + kPointer},
        RecordCase{"by pointer with extension", 0, PACKET_FLAG_DATA_BY_POINTER | PACKET_FLAG_EXTENSION, 0, 56,
                   56 + kPointer}),
    RecordName);

TEST(PacketRecord, TrailerBlockAndUsedLength)
{
    std::vector<unsigned char> bytes(256, 0);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
    packet->capturedLength = 20;
    packet->layerCount = 3;
    packet->extraItemCount = 2;
    EXPECT_EQ(packet->GetTrailerBlock(), nullptr);
    // The used length sums the header, the captured bytes and 4 bytes for each layer item and each
    // extra item: 32 + 20 + 12 + 8 = 72.
    EXPECT_EQ(packet->GetUsedLength(), 32u + 20 + 4 * 3 + 4 * 2);

    packet->flags = PACKET_FLAG_TRAILER_BLOCK;
    const size_t trailer = 32 + 20 + 4 * 3 + 4 * 2;
    // The block's first byte gives its length less 4, so 6 means a 10-byte block and a used length
    // of 82.
    bytes[trailer] = 6;  // block length less 4
    EXPECT_EQ(packet->GetTrailerBlock(), bytes.data() + trailer);
    EXPECT_EQ(packet->GetUsedLength(), trailer + 6 + 4);
}

TEST(PacketRecord, StoreLayersKeepsAtMostFifteen)
{
    std::vector<unsigned char> bytes(256, 0);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
    // The list starts at 32 + 3 = 35, so layer items are read and written unaligned.
    packet->capturedLength = 3;  // list at an odd offset
    BV_PACKET_LAYER items[16];
    for (uint16_t i = 0; i < 16; ++i)
        items[i] = BV_PACKET_LAYER{static_cast<uint16_t>(100 + i), static_cast<uint16_t>(i)};

    // layerCount has 4 bits, so only the first 15 items are stored and the return value reports
    // 15.
    EXPECT_EQ(packet->StoreLayers(items, 16), 15u);
    EXPECT_EQ(packet->layerCount, 15);
    const BV_PACKET_LAYER* list = packet->GetLayerList();
    ASSERT_NE(list, nullptr);
    // uint16_t{...} copies the field, so EXPECT_EQ never binds a reference to an unaligned member.
    EXPECT_EQ(uint16_t{list[14].protocol}, 114);  // a copy: the list is unaligned
    EXPECT_EQ(bytes[32 + 3 + 4 * 15], 0) << "nothing written past 15 items";

    EXPECT_EQ(packet->StoreLayers(items, 0), 0u);
    EXPECT_EQ(packet->GetLayerList(), nullptr);
}

TEST(PacketRecord, FindLayerLastLayerAndMediaLayer)
{
    std::vector<unsigned char> bytes(256, 0);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(bytes.data());
    packet->capturedLength = 60;
    // Each item is a protocol and an offset into the frame data; 600 appears twice, at 38 and 50.
    const BV_PACKET_LAYER items[] = {{308, 0}, {3, 4}, {14, 18}, {600, 38}, {600, 50}};
    packet->StoreLayers(items, 5);
    const unsigned char* data = packet->GetData();

    EXPECT_EQ(packet->FindLayer(14), data + 18);
    EXPECT_EQ(packet->FindLayer(600), data + 38) << "first match in list order";
    EXPECT_EQ(packet->FindLastLayer(600), data + 50) << "last match in list order";
    EXPECT_EQ(packet->FindLastLayer(308), data + 0) << "the first item is also the last of its protocol";
    EXPECT_EQ(packet->FindLastLayer(700), nullptr);
    EXPECT_EQ(packet->FindLayer(700), nullptr);
    EXPECT_EQ(packet->FindMediaLayer(), data + 4) << "the first of protocols 1 to 4";
    // FindLayerItem points into the list itself: the first 600 is item 3.
    EXPECT_EQ(packet->FindLayerItem(600), packet->GetLayerList() + 3);

    packet->layerCount = 0;
    EXPECT_EQ(packet->FindLayer(14), nullptr) << "no list, though items follow the data";
    EXPECT_EQ(packet->FindLastLayer(600), nullptr);
    EXPECT_EQ(packet->FindMediaLayer(), nullptr);
}

TEST(PacketRecord, ComputeRecordLength)
{
    // Four layer items add 16 bytes; in the second call, the two set flags add the 24-byte
    // extension and replace the 1514 frame bytes with a pointer slot, and one layer item and one
    // extra item add 4 bytes each.
    EXPECT_EQ(BV_PACKET::ComputeRecordLength(0, false, false, 60, 4), 32u + 60 + 16);
    EXPECT_EQ(BV_PACKET::ComputeRecordLength(2, true, true, 1514, 1, 1), 32u + 2 + 24 + sizeof(void*) + 4 + 4);
}

}  // namespace
