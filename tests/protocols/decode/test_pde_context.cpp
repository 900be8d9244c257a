// The decode context: field adders over fixture bytes (value, text, mask,
// node type, position), positions and layers, node placement, bounds, XML.
#include "BVXmlParser.h"
#include "pde_test_support.h"

#include "PDENumberText.h"
#include "bvfmt.h"

#include <cstring>
#include <functional>
#include <random>

using namespace pdetest;
using framebuilder::Raw;

namespace {

// One row of the adder table: the captured bytes, the adder call to make, and what the open block
// must hold afterwards. A null text means no field may be added, and then only the result and
// position are checked.
struct AdderCase {
    const char* name;
    // Bytes the packet captures; every adder reads them from position 0.
    Bytes data;
    // Adds one field at position 0 into an open block.
    std::function<BVRESULT(CPDEDecodeContextImpl&, uint64_t&)> add;
    // Expected return value: 0 in every row that adds a field and 1 in every row where the adder
    // must refuse.
    BVRESULT result;
    uint64_t value;
    const char* text;
    // Expected field mask: -1 for whole-byte fields, or the selected bits for bit fields. For
    // example, three bits starting at bit 2 of one byte give 0x38.
    int mask;
    // Expected node type of the added field. This can differ from the type passed in: one_bit_set
    // passes 54 and expects 52, and one_bit_clear passes 50 and expects 53.
    int nodeType;
    int length;
    // Read position after the call. Whole-byte adders advance by their length, while bit adders
    // and refused calls leave it at 0.
    uint32_t positionAfter;
};

// Wraps an adder call into the std::function type. Rows that report no value ignore v through the
// void cast. Rows that do report one use an immediately invoked lambda that captures c and v by
// reference, so the typed out-parameter can be widened into v.
#define ADD(expr) [](CPDEDecodeContextImpl& c, uint64_t& v) -> BVRESULT { (void)v; return expr; }

// Worked rows: bytes 00 50 read as 0x0050 = 80 with type 54 but as 0x5000 = 20480 with type 55, so
// these types read in opposite byte orders. Byte 0x34 is 0011 0100; the three bits from bit 2
// (counted from the top) are 110 = 6, shown as "..11 0...". Bytes 40 05 with bits 3..15 give 5
// read as 0x4005, and 0x540 = 1344 read as 0x0540.
std::vector<AdderCase> AdderCases()
{
    return {
        {"uint16_dec_big_endian", Raw({0x00, 0x50}),
         ADD([&] { uint16_t x = 0; auto r = c.AddUInt16Field(u"f", u"F", u"", 54, &x); v = x; return r; }()),
         0, 80, "80", -1, 54, 2, 2},
        {"uint16_netdec_little_endian", Raw({0x00, 0x50}),
         ADD([&] { uint16_t x = 0; auto r = c.AddUInt16Field(u"f", u"F", u"", 55, &x); v = x; return r; }()),
         0, 20480, "20480", -1, 55, 2, 2},
        {"uint8_hex_two_digits", Raw({0x0A}),
         ADD([&] { uint8_t x = 0; auto r = c.AddUInt8Field(u"f", u"F", u"", 56, &x); v = x; return r; }()),
         0, 10, "0x0A", -1, 56, 1, 1},
        {"uint24_bin_without_leading_zeros", Raw({0x00, 0x00, 0x05}),
         ADD([&] { uint32_t x = 0; auto r = c.AddUInt24Field(u"f", u"F", u"", 50, &x); v = x; return r; }()),
         0, 5, "101", -1, 50, 3, 3},
        {"uint32_bin_of_zero", Raw({0, 0, 0, 0}),
         ADD([&] { uint32_t x = 0; auto r = c.AddUInt32Field(u"f", u"F", u"", 50, &x); v = x; return r; }()),
         0, 0, "0", -1, 50, 4, 4},
        {"uint32_octal", Raw({0, 0, 0, 8}),
         ADD([&] { uint32_t x = 0; auto r = c.AddUInt32Field(u"f", u"F", u"", 58, &x); v = x; return r; }()),
         0, 8, "10", -1, 58, 4, 4},
        {"uint48_hex_without_prefix", Raw({0, 0, 0, 0, 0x01, 0xAB}),
         ADD([&] { uint64_t x = 0; auto r = c.AddUInt48Field(u"f", u"F", u"", 56, &x); v = x; return r; }()),
         0, 0x1AB, "1AB", -1, 56, 6, 6},
        {"uint64_above_32_bits", Raw({0, 0, 0, 1, 0, 0, 0, 2}),
         ADD([&] { uint64_t x = 0; auto r = c.AddUInt64Field(u"f", u"F", u"", 54, &x); v = x; return r; }()),
         0, 0x100000002ull, "4294967298", -1, 54, 8, 8},
        {"uint32_past_captured_bytes", Raw({1, 2, 3}),
         ADD([&] { uint32_t x = 0; return c.AddUInt32Field(u"f", u"F", u"", 54, &x); }()), 1, 0, nullptr, 0, 0, 0,
         0},
        {"bits_pattern", Raw({0x34}),
         ADD([&] { uint32_t x = 0; auto r = c.AddBitsField(u"f", u"F", u"", 1, 2, 3, 50, &x); v = x; return r; }()),
         0, 6, "..11 0...", 0x38, 50, 1, 0},
        {"one_bit_set", Raw({0x80}),
         ADD([&] { uint32_t x = 0; auto r = c.AddBitsField(u"f", u"F", u"", 1, 0, 1, 54, &x); v = x; return r; }()),
         0, 1, "1", 0x80, 52, 1, 0},
        {"one_bit_clear_pattern", Raw({0x7F}),
         ADD([&] { uint32_t x = 0; auto r = c.AddBitsField(u"f", u"F", u"", 1, 0, 1, 50, &x); v = x; return r; }()),
         0, 0, "0... ....", 0x80, 53, 1, 0},
        {"bits_two_bytes_netdec_big_endian", Raw({0x40, 0x05}),
         ADD([&] { uint32_t x = 0; auto r = c.AddBitsField(u"f", u"F", u"", 2, 3, 13, 55, &x); v = x; return r; }()),
         0, 5, "5", 0x1FFF, 55, 2, 0},
        {"bits_two_bytes_dec_little_endian", Raw({0x40, 0x05}),
         ADD([&] { uint32_t x = 0; auto r = c.AddBitsField(u"f", u"F", u"", 2, 3, 13, 54, &x); v = x; return r; }()),
         0, 0x0540, "1344", 0x1FFF, 54, 2, 0},
        {"bits_beyond_unit", Raw({0xFF}),
         ADD([&] { uint32_t x = 0; return c.AddBitsField(u"f", u"F", u"", 1, 4, 5, 50, &x); }()), 1, 0, nullptr, 0,
         0, 0, 0},
        {"bits_five_bytes", Raw({1, 2, 3, 4, 5}),
         ADD([&] { uint32_t x = 0; return c.AddBitsField(u"f", u"F", u"", 5, 0, 1, 50, &x); }()), 1, 0, nullptr, 0,
         0, 0, 0},
        {"mac", Raw({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
         ADD(c.AddMacField(u"f", u"F", u"", nullptr)), 0, 0, "00:1A:2B:3C:4D:5E", -1, 32, 6, 6},
        {"ipv4", Raw({192, 168, 1, 10}),
         ADD([&] { uint32_t x = 0; auto r = c.AddIPv4Field(u"f", u"F", u"", &x); v = x; return r; }()), 0,
         0x0A01A8C0, "192.168.1.10", -1, 33, 4, 4},
        {"ipv6_groups_and_dotted_tail", Raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}),
         ADD(c.AddIPv6Field(u"f", u"F", u"", nullptr)), 0, 0, "2001:0DB8:0000:0000:0000:0000:10.0.0.1", -1, 34, 16,
         16},
        {"port", Raw({0x1F, 0x90}),
         ADD([&] { uint16_t x = 0; auto r = c.AddPortField(u"f", u"F", u"", &x); v = x; return r; }()), 0, 8080,
         "8080", -1, 49, 2, 2},
        {"hex_bytes", Raw({0x01, 0xAB, 0x00}), ADD(c.AddHexBytesField(u"f", u"F", u"", 3)), 0, 0, "0x01AB00", -1, 56,
         3, 3},
        {"hex_bytes_past_captured", Raw({0x01}), ADD(c.AddHexBytesField(u"f", u"F", u"", 3)), 1, 0, nullptr, 0, 0, 0,
         0},
        {"string_stops_at_zero", Raw({'A', 'B', 0, 'C', 0, 0, 0, 0}), ADD(c.AddStringField(u"f", u"F", u"", 8, nullptr)),
         0, 0, "AB", -1, 37, 8, 8},
        {"remain_to_end", Raw({1, 2, 3, 4, 5}), ADD(c.AddRemainField(u"f", u"F", u"", -1)), 0, 0, "5 bytes", -1, 36, 5,
         5},
        {"remain_of_nothing", Raw({}), ADD(c.AddRemainField(u"f", u"F", u"", -1)), 1, 0, nullptr, 0, 0, 0, 0},
        {"time_past_captured_with_long_length", Raw({1, 2, 3, 4, 5}),
         ADD(c.AddTimeField(u"f", u"F", u"", 8, nullptr)), 1, 0, nullptr, 0, 0, 0, 0},
    };
}

class AdderTest : public ::testing::TestWithParam<AdderCase> {};

TEST_P(AdderTest, AddsTheFieldAsDescribed)
{
    const AdderCase& c = GetParam();
    // Packet holding the row's bytes as captured data.
    Packet packet(c.data, false);
    auto context = NewContext();
    // Reset comes first: PushProtocol refuses with no packet, and adders refuse with no open
    // block.
    context->Reset(packet.get());
    context->PushProtocol(700);
    context->BeginNode(u"B", u"Block", u"B", 2);
    uint64_t value = 0;
    EXPECT_EQ(c.add(*context, value), c.result);
    // Seeded with 99 so that a GetCurrentData that wrote nothing would fail the check.
    uint32_t position = 99;
    context->GetCurrentData(&position);
    EXPECT_EQ(position, c.positionAfter);
    const auto& fields = context->Blocks().back()->fields;
    // A refused adder must leave no partial field behind.
    if (!c.text) {
        EXPECT_TRUE(fields.empty());
        return;
    }
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(U8(fields[0]->value), c.text);
    EXPECT_EQ(fields[0]->mask, c.mask);
    EXPECT_EQ(fields[0]->nodeType, c.nodeType);
    EXPECT_EQ(fields[0]->length, c.length);
    EXPECT_EQ(fields[0]->offset, 0);
    if (c.value) {
        EXPECT_EQ(value, c.value);
    }
}

// Each test is named after its row, so row names must stay unique and made only of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Adders, AdderTest, ::testing::ValuesIn(AdderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the MAC and IPv4 texts against CBVDataFormat over 2000 inputs. The first 256 fill every
// byte with i, so each byte value is tried in each place. The rest are random, with a fixed seed
// so that failures repeat.
TEST(Context, AddressTextsAreThoseOfTheFormattingLibrary)
{
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        unsigned char bytes[6];
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(i < 256 ? i : random());
        std::u16string ours;
        CBVDataFormat format;
        pdenum::SetMac(ours, bytes);
        ASSERT_EQ(ours, std::u16string(format.FormatMacAddress(bytes, 6)));
        pdenum::SetIpv4(ours, bytes);
        uint32_t address;
        // The first four bytes are copied in memory order, which is the form FormatIpAddress is
        // given here.
        std::memcpy(&address, bytes, 4);
        ASSERT_EQ(ours, std::u16string(format.FormatIpAddress(address)));
    }
}

// Timestamps are microseconds. For example, 1700000000000001 splits into second 1700000000 and
// fraction 000001, and 86400000000 is exactly one day after the epoch. The first two stamps differ
// only in their fraction; the third crosses into the next second.
TEST(Context, TimestampsOfOneSecondShareTheirDateText)
{
    // Fixes the zone so the date texts do not depend on the machine's local time.
    setenv("TZ", "UTC", 1);
    tzset();
    Packet packet(Bytes(20, 0), false);
    auto context = NewContext();
    struct Stamp {
        uint64_t micros;
        const char* text;
    };
    for (const Stamp& s : {Stamp{1700000000000001ull, "2023-11-14 22:13:20.000001"},
                           Stamp{1700000000999999ull, "2023-11-14 22:13:20.999999"},
                           Stamp{1700000001000000ull, "2023-11-14 22:13:21.000000"},
                           Stamp{86400000000ull, "1970-01-02 00:00:00.000000"}}) {
        // The stamp is put on the packet before Reset, and AddPacketHeaderBlock then adds the
        // PACKET_TIMESTAMP field.
        packet.get()->timestamp = s.micros;
        context->Reset(packet.get());
        context->AddPacketHeaderBlock();
        EXPECT_EQ(U8(FindField(*context, u"PACKET_TIMESTAMP")->value), s.text);
    }
}

TEST(Context, MovesStayWithinTheCapturedBytes)
{
    Packet packet(Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false);
    auto context = NewContext();
    context->Reset(packet.get());
    uint32_t position = 0;
    struct Move {
        int delta;
        uint32_t expected;
    };
    // A move before the start counts as unsigned and stops at the end, as
    // one past the end does: the reading ends instead of starting over.
    for (const Move& m : {Move{4, 4}, Move{-1, 3}, Move{-100, 10}, Move{100, 10}, Move{0x1FFFFFFF, 0},
                          Move{-1, 10}, Move{0x2FFFFFFF, 10}, Move{-3, 7}}) {
        // Moves are applied in turn from position 0. For example, 4 then -1 give 3; -100 from 3 is
        // taken as unsigned and ends at 10; -1 from 0 gives 10; -3 from 10 gives 7.
        context->MoveData(m.delta);
        context->GetCurrentData(&position);
        EXPECT_EQ(position, m.expected) << "after a move by " << m.delta;
    }
}

TEST(Context, EndNodeMeasuresFromTheLayerOrTheBlockStart)
{
    Packet packet(Bytes(40, 0), false);
    // Layers are pairs of protocol and offset, here protocol 3 at 0 and protocol 14 at 14.
    packet.SetLayers({{3, 0}, {14, 14}});
    auto context = NewContext();
    context->Reset(packet.get());
    context->PushRecognisedLayer(0);
    context->PushRecognisedLayer(1);
    // Puts the read position at the offset of layer 14, so the IP block begins at 14.
    context->FindLayer(14);
    context->BeginNode(u"IP", u"IP", u"IP", 2);
    context->MoveData(6);
    context->EndNode(-1);
    EXPECT_EQ(context->Blocks().back()->length, 6);  // from the layer offset 14
    EXPECT_EQ(context->Blocks().back()->protocol, 14u);
    // A protocol pushed without a recognised layer; its block begins where the read position
    // stands after the IP block, at 20.
    context->PushProtocol(600);
    context->BeginNode(u"TCP", u"TCP", u"TCP", 2);
    context->MoveData(4);
    context->EndNode(-1);
    EXPECT_EQ(context->Blocks().back()->length, 4);  // from where the last block ended
    EXPECT_EQ(context->Blocks().back()->protocol, 600u);
}

// Protocol 14 appears twice, at offsets 14 and 34, and the search must pick the top one, at 34.
TEST(Context, LayersAreFoundFromTheTopAndMissingOnesChangeNothing)
{
    Packet packet(Bytes(60, 0), false);
    packet.SetLayers({{3, 0}, {14, 14}, {14, 34}});
    auto context = NewContext();
    // No packet has been given yet, so the search fails.
    EXPECT_EQ(context->FindLayer(14), BV_FAIL);
    context->Reset(packet.get());
    for (unsigned i = 0; i < 3; ++i)
        context->PushRecognisedLayer(i);
    EXPECT_EQ(context->FindLayer(14), BV_OK);
    uint32_t offset = 0, position = 0;
    // Index 0 counts from the top layer, so it gives 34.
    context->GetLayerOffset(0, &offset);
    context->GetCurrentData(&position);
    EXPECT_EQ(offset, 34u);
    EXPECT_EQ(position, 34u);
    // A protocol with no layer still returns BV_OK and leaves the position at 34.
    EXPECT_EQ(context->FindLayer(600), BV_OK);
    context->GetCurrentData(&position);
    EXPECT_EQ(position, 34u);
    uint16_t protocol = 0;
    // Index 1 is the middle layer, at offset 14 with protocol 14.
    context->GetLayerProtocol(1, &protocol);
    EXPECT_EQ(protocol, 14);
    context->GetLayerProtocol(5, &protocol);
    EXPECT_EQ(protocol, 0);
    context->GetLayerOffset(5, &offset);
    EXPECT_EQ(offset, 0u);  // out of range: the bottom layer's offset
}

// The order of checks matters: a missing packet is reported before anything else, and a zero
// protocol is rejected as DOM_E_POINTER.
TEST(Context, PushProtocolNeedsAPacketAndANumber)
{
    auto context = NewContext();
    EXPECT_EQ(context->PushProtocol(14), DOM_E_NOPACKET);
    Packet packet(Bytes(20, 0), false);
    context->Reset(packet.get());
    EXPECT_EQ(context->PushProtocol(0), DOM_E_POINTER);
    // Exactly kMaxLayers pushes succeed.
    for (size_t i = 0; i < CPDEDecodeContextImpl::kMaxLayers; ++i)
        EXPECT_EQ(context->PushProtocol(14), BV_OK);
    EXPECT_EQ(context->PushProtocol(14), BV_FAIL);  // bounded
}

// Each loop pass adds a field under the field last entered and then tries to enter it, so entering
// stops succeeding at the depth bound. The XML export must still succeed for the deepest tree
// allowed.
TEST(Context, FieldsNestUnderTheOpenFieldWithinADepthBound)
{
    Packet packet(Bytes(200, 0), false);
    auto context = NewContext();
    context->Reset(packet.get());
    EXPECT_EQ(context->AddValueField(u"x", u"X", u"", u"v", 0), BV_FAIL);  // no block yet
    context->BeginNode(u"B", u"B", u"", 2);
    EXPECT_EQ(context->EnterField(), BV_FAIL);  // no current field
    EXPECT_EQ(context->LeaveField(), BV_FAIL);
    size_t entered = 0;
    for (int i = 0; i < 100; ++i) {
        context->AddValueField(u"n", u"N", u"", u"v", 0);
        if (context->EnterField() == BV_OK)
            ++entered;
    }
    EXPECT_EQ(entered, CPDEDecodeContextImpl::kMaxFieldDepth);
    const char16_t* xml = nullptr;
    EXPECT_EQ(context->ToXml(&xml), BV_OK);
    ASSERT_NE(xml, nullptr);
}

TEST(Context, NodesPerPacketAreBounded)
{
    Packet packet(Bytes(4, 0), false);
    auto context = NewContext();
    context->Reset(packet.get());
    context->BeginNode(u"B", u"B", u"", 2);
    size_t added = 1;
    for (size_t i = 0; i < CPDEDecodeContextImpl::kMaxNodes + 10; ++i)
        if (context->AddValueField(u"n", u"N", u"", u"", 0) == BV_OK)
            ++added;
    EXPECT_EQ(added, CPDEDecodeContextImpl::kMaxNodes);
    // Reset clears the node count.
    context->Reset(packet.get());
    context->BeginNode(u"B", u"B", u"", 2);
    EXPECT_EQ(context->AddValueField(u"n", u"N", u"", u"", 0), BV_OK);  // a new packet starts afresh
}

// Builds a three-level chain top, child, grandchild, with grandchild the last field added.
TEST(Context, TextsByNameAndLengths)
{
    Packet packet(Bytes(8, 0), false);
    auto context = NewContext();
    context->Reset(packet.get());
    context->BeginNode(u"B", u"B", u"", 2);
    context->AddValueField(u"top", u"T", u"", u"1", 1);
    context->EnterField();
    context->AddValueField(u"child", u"C", u"", u"2", 1);
    context->EnterField();
    context->AddValueField(u"grandchild", u"G", u"", u"3", 1);
    // The by-name text setter reaches the third level, where grandchild sits, and sets its
    // description.
    EXPECT_EQ(context->SetFieldTextByName(u"deep", u"grandchild"), BV_OK);
    EXPECT_EQ(context->SetFieldLength(u"child", 7), BV_OK);
    EXPECT_EQ(context->SetFieldLength(u"grandchild", 9), BV_FAIL);  // only two levels are searched
    EXPECT_EQ(U8(FindField(*context, u"grandchild")->description), "deep");
    EXPECT_EQ(FindField(*context, u"child")->length, 7);
    // SetCurrentText acts on the last field added, so it overwrites the text set by name.
    context->SetCurrentText(u"current");
    EXPECT_EQ(U8(FindField(*context, u"grandchild")->description), "current");
}

TEST(Context, EmptyContextExportsOnlyTheRoot)
{
    auto context = NewContext();
    // A null packet is accepted, and the export then holds just the root element.
    context->Reset(nullptr);
    const char16_t* xml = nullptr;
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    EXPECT_EQ(U8(xml).find("<Block"), std::string::npos);
    EXPECT_NE(U8(xml).find("PacketDecodeInfo"), std::string::npos);
    EXPECT_EQ(context->ToXml(nullptr), DOM_E_INVALIDARG);
}

// The export as the XML document class writes the same tree.
void ReferenceField(CBVXmlParser& xml, const PDE_FIELD& f)
{
    // Writes one Field element with its attributes in a fixed order. Only fields that have
    // children get a nested level, entered with IntoElem and left with OutOfElem, recursing once
    // per child.
    xml.AddElem(u"Field");
    for (auto [name, text] : {std::pair{u"id", &f.id}, {u"shortname", &f.shortName}, {u"longname", &f.longName},
                              {u"description", &f.description}, {u"value", &f.value}})
        xml.AddAttrib(name, text->c_str());
    xml.AddAttrib(u"offset", f.offset);
    xml.AddAttrib(u"length", f.length);
    xml.AddAttrib(u"nodetype", f.nodeType);
    xml.AddAttrib(u"mask", f.mask);
    if (f.children.empty())
        return;
    xml.IntoElem();
    for (const PDE_FIELD* c : f.children)
        ReferenceField(xml, *c);
    xml.OutOfElem();
}

// Rebuilds the whole export with CBVXmlParser: one PacketDecodeInfo root, one Block per block in
// order, and the fields beneath each block. This lets the test compare element order, attribute
// order and escaping text for text.
std::string ReferenceXml(const CPDEDecodeContextImpl& context)
{
    CBVXmlParser xml;
    // Starts an empty document before the root is added.
    xml.SetDoc(nullptr);
    xml.AddElem(u"PacketDecodeInfo");
    xml.IntoElem();
    for (const PDE_BLOCK* b : context.Blocks()) {
        xml.AddElem(u"Block");
        for (auto [name, text] : {std::pair{u"id", &b->id}, {u"shortname", &b->shortName},
                                  {u"longname", &b->longName}, {u"description", &b->description}})
            xml.AddAttrib(name, text->c_str());
        xml.AddAttrib(u"protocol", static_cast<int>(b->protocol));
        xml.AddAttrib(u"offset", b->offset);
        xml.AddAttrib(u"length", b->length);
        xml.AddAttrib(u"nodetype", b->nodeType);
        if (b->fields.empty())
            continue;
        xml.IntoElem();
        for (const PDE_FIELD* f : b->fields)
            ReferenceField(xml, *f);
        xml.OutOfElem();
    }
    xml.OutOfElem();
    return U8(xml.GetDoc());
}

// Compares the export with the reference both with no blocks and with a varied tree. The varied
// tree holds an empty block, markup characters and quotes in names and values, non-ASCII text,
// three nesting levels, a tab, and the packet header block.
TEST(Context, XmlIsWhatTheDocumentClassWrites)
{
    Packet packet(Bytes(8, 0), false);
    auto context = NewContext();
    context->Reset(nullptr);
    const char16_t* xml = nullptr;
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    EXPECT_EQ(U8(xml), ReferenceXml(*context));  // no blocks
    context->Reset(packet.get());
    context->BeginNode(u"empty", u"", u"", 2);
    context->BeginNode(u"B<1>&'\"", u"\u4e2d\u6587 \"long\"", u"s", 2);
    context->AddValueField(u"f", u"F", u"", u"a < b & c > 'd'", 1);
    context->EnterField();
    context->AddValueField(u"child", u"C", u"", u"", 1);
    context->EnterField();
    context->AddValueField(u"grandchild", u"G", u"", u"\u00e9", 1);
    context->LeaveField();
    context->LeaveField();
    context->AddValueField(u"g", u"G", u"", u"x", 1);
    // Puts a tab into the description of g, the last field added.
    context->SetCurrentText(u"tab\there");
    context->AddPacketHeaderBlock();
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    EXPECT_EQ(U8(xml), ReferenceXml(*context));
}

TEST(Context, XmlEscapesAttributeTexts)
{
    Packet packet(Bytes(8, 0), false);
    auto context = NewContext();
    context->Reset(packet.get());
    // The id and long name carry <, >, " and &, which must appear as entities in the attribute
    // texts.
    context->BeginNode(u"B<1>", u"a \"b\" & c", u"", 2);
    const char16_t* xml = nullptr;
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    const std::string text = U8(xml);
    EXPECT_NE(text.find("B&lt;1&gt;"), std::string::npos) << text;
    EXPECT_NE(text.find("&amp; c"), std::string::npos) << text;
}

TEST(Context, LanguagesAreHandedOutAsCopies)
{
    auto context = NewContext();
    context->SetAltLanguage(u"zh_cn");
    // The out-parameter is a BSTR that the caller owns and releases with SysFreeString.
    BSTR text = nullptr;
    ASSERT_EQ(context->GetAltLanguage(&text), BV_OK);
    EXPECT_EQ(U8(text), "zh_cn");
    // Checks the string's stored length as well as its text.
    EXPECT_EQ(SysStringLen(text), 5u);
    SysFreeString(text);
    EXPECT_EQ(context->GetLanguage(nullptr), DOM_E_INVALIDARG);
}

// ---- Texts of the result ---------------------------------------------------------------------

// One step on a text that starts as "abc" referring to outside storage.
struct TextCase {
    const char* name;
    // Acts on a text that starts out borrowing "abc" from storage outside it.
    std::function<void(PDE_TEXT&)> step;
    const char* expected;
    // Whether the text must still refer to the outside storage after the step. Only the step that
    // changes nothing keeps it borrowed.
    bool borrowed;
};

// Worked rows: 0x2A over 2 bytes as hex gives "0x002A", four digits; ~0ull over 8 bytes as decimal
// gives the largest 64-bit value; display type 0 gives empty text; 9 in binary is 1001. Rows that
// assign or append parts of the text's own buffer check that the source is read before the storage
// is replaced.
std::vector<TextCase> TextCases()
{
    return {
        {"KeptAsItIs", [](PDE_TEXT&) {}, "abc", true},
        {"Assigned", [](PDE_TEXT& t) { t = std::u16string(u"xyz"); }, "xyz", false},
        {"AppendedTo", [](PDE_TEXT& t) { t += u"de"; }, "abcde", false},
        {"Cleared", [](PDE_TEXT& t) { t.clear(); }, "", false},
        {"APartOfItselfAssigned", [](PDE_TEXT& t) { t.assign(t.data() + 1, 2); }, "bc", false},
        {"Copied", [](PDE_TEXT& t) { t = PDE_TEXT(t); }, "abc", false},
        {"GrownPastItsRoomThenShrunk",
         [](PDE_TEXT& t) {
             // Moves the text into storage of its own, larger than "abc".
             t = std::u16string(100, u'x');
             // Assigns from the text's own buffer, so the source points inside the storage being
             // rewritten.
             t.assign(t.data() + 98, 2);
         },
         "xx", false},
        {"APartOfItsOwnCopyAppended",
         [](PDE_TEXT& t) {
             t = std::u16string(u"abc");
             // Appends a view into the text's own storage, which the append may reallocate.
             t += std::u16string_view(t.data(), 2);
         },
         "abcab", false},
        // Numbers are written when first read.
        {"NumberReadAsItsDisplayTypeShowsIt", [](PDE_TEXT& t) { t.SetNumber(0x2A, 2, PDE_TYPE_HEX); }, "0x002A", false},
        {"EightByteNumber", [](PDE_TEXT& t) { t.SetNumber(~0ull, 8, PDE_TYPE_DEC); }, "18446744073709551615", false},
        {"NumberOfNoDisplayType", [](PDE_TEXT& t) { t.SetNumber(5, 1, 0); }, "", false},
        {"BitPattern", [](PDE_TEXT& t) { t.SetBitPattern(0x34, 1, 2, 3); }, "..11 0...", false},
        {"NumberAppendedTo",
         [](PDE_TEXT& t) {
             t.SetNumber(7, 1, PDE_TYPE_DEC);
             t += u"!";
         },
         "7!", false},
        {"NumberCopied",
         [](PDE_TEXT& t) {
             t.SetNumber(5, 1, PDE_TYPE_OCT);
             // The copy is taken while the number has not been read yet, so it must carry the
             // number over.
             const PDE_TEXT copy(t);
             t = u"other";
             t = copy;
         },
         "5", false},
        {"NumberMovedAway",
         [](PDE_TEXT& t) {
             t.SetNumber(9, 4, PDE_TYPE_BIN);
             // Moves the unread number out, then back into the moved-from text.
             PDE_TEXT moved(std::move(t));
             t = std::move(moved);
         },
         "1001", false},
        {"NumberReplaced",
         [](PDE_TEXT& t) {
             t.SetNumber(1, 1, PDE_TYPE_DEC);
             // Replacing the number before it is read must leave no number text behind.
             t = u"x";
         },
         "x", false},
    };
}

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, StepGivesTheTextAndItsOwnership)
{
    const std::u16string outside = u"abc";
    PDE_TEXT text;
    // Refers to the outside text without taking ownership of it.
    text.Borrow(outside.c_str(), outside.size());
    GetParam().step(text);
    EXPECT_EQ(U8(text), GetParam().expected);
    EXPECT_EQ(text.IsBorrowed(), GetParam().borrowed);
    // The text must end in a zero at size(), whether it is borrowed, owned, or a number written on
    // first read.
    EXPECT_EQ(text.c_str()[text.size()], u'\0');
    EXPECT_EQ(outside, u"abc");  // storage referred to is never written
}

INSTANTIATE_TEST_SUITE_P(Texts, TextTest, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Nodes refer to a script's names: the script stays alive while a context
// may show them, so a result outlives the decoder that wrote it.
TEST(Context, ResultOutlivesTheScriptThatNamedItsNodes)
{
    // A script with one two-byte port field, and a display-name table giving that field a long
    // name.
    auto decoder = CompileScript(Bom("[protocol: UDP]\n#port, \"Port\", 2, port, \"the port\"\n"
                                     "[displaynametable: en_us]\nport, \"Long port name|Port:\"\n"));
    Packet packet(Raw({0x00, 0x35}), false);
    // A single layer of protocol 700 at offset 0, the layer that DecodeLayer is asked to decode.
    packet.SetLayers({{700, 0}});
    auto context = NewContext();
    context->Reset(packet.get());
    context->PushRecognisedLayer(0);
    context->FindLayer(700);
    ASSERT_EQ(decoder->DecodeLayer(context.get(), 700), BV_OK);
    const char16_t* xml = nullptr;
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    const std::string before = U8(xml);
    EXPECT_NE(before.find("Long port name"), std::string::npos) << before;
    CPDEScriptProtocol* raw = decoder.get();
    EXPECT_EQ(raw->GetRefCount(), 2);  // the caller's and the context's
    // Drops the caller's reference, leaving only the context's.
    decoder.reset();
    // Compiles other scripts so that, if the first script's storage had been released, new data
    // could take its place and change the export.
    for (int i = 0; i < 8; ++i)
        CompileScript(Bom("[protocol: UDP]\n#other, \"Something else entirely\", 2, port\n"));
    ASSERT_EQ(context->ToXml(&xml), BV_OK);
    // The second export must match the first exactly.
    EXPECT_EQ(U8(xml), before);
}

TEST(Context, PayloadLengthReadsOnlyCapturedHeaders)
{
    using namespace framebuilder;
    // A full Ethernet, IPv4 and TCP frame whose payload is the 4 bytes "abcd".
    Packet whole(Ethernet(0x0800, Ipv4(6, Tcp(1, 2, Text("abcd")))));
    auto context = NewContext();
    context->Reset(whole.get());
    // Seeded with -1 so that a result that was never written would show.
    int payload = -1;
    EXPECT_EQ(context->GetPayloadLength(&payload), BV_OK);
    EXPECT_EQ(payload, 4);
    // The same frame cut down to 40 captured bytes.
    Packet cut(Cut(Ethernet(0x0800, Ipv4(6, Tcp(1, 2, Text("abcd")))), 40));
    context->Reset(cut.get());
    context->GetPayloadLength(&payload);
    EXPECT_EQ(payload, 0);  // the TCP header length lies past the captured bytes
}

} // namespace
