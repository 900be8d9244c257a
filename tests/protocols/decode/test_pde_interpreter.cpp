// The interpreter and the built-in functions: scripts run on one layer of a
// fixture packet, checked through the fields they leave.
#include "pde_test_support.h"

using namespace pdetest;
using framebuilder::Raw;

namespace {

// Compiles small scripts and runs them on fixture bytes, then checks the variables, fields,
// descriptions, blocks and summaries they leave. Script() adds a "[protocol: UDP]" header and
// wraps the body with Bom(). ScriptRun compiles it, gives the packet one layer of protocol 700 at
// offset 0, resets a new context on the packet, pushes and finds that layer, sets the language
// bits and runs DecodeLayer; RunOnce and the summary test use the same order. Table-driven suites
// cover statements, reuse of one decoder across packets and the built-in functions. The built-in
// cases instead decode whole Ethernet frames on layer 600 with a TCP-headed script.
std::string Script(const std::string& body) { return Bom("[protocol: UDP]\n" + body); }

// Runs a script on a packet whose only layer is UDP at offset 0.
struct ScriptRun {
    // result starts at 1, so a compile that never writes it counts as refused. The decode result
    // is stored rather than asserted, which leaves each test free to choose what it checks.
    ScriptRun(const std::string& body, const Bytes& data, int language = 2) : packet(data, false)
    {
        int result = 1;
        decoder = CompileScript(Script(body), &result);
        EXPECT_EQ(result, 0) << "script refused";
        packet.SetLayers({{700, 0}});
        context = NewContext();
        context->Reset(packet.get());
        context->PushRecognisedLayer(0);
        context->FindLayer(700);
        // The language bits pick the display-name tables. 2 gives the en_us names alone. 6 puts
        // the zh_cn long name first with the en_us one in brackets after it, as
        // DisplayNamesFollowTheLanguage checks.
        decoder->SetLanguageBits(static_cast<uint16_t>(language));
        decodeResult = decoder->DecodeLayer(context.get(), 700);
    }
    // "(none)" stands for no field with that id, and the cases compare against that exact text.
    std::string Value(const char16_t* id) const
    {
        const PDE_FIELD* f = FindField(*context, id);
        return f ? U8(f->value) : "(none)";
    }
    std::string Description(const char16_t* id) const
    {
        const PDE_FIELD* f = FindField(*context, id);
        return f ? U8(f->description) : "(none)";
    }
    // Reads the decoder's main table, where set stores its variables, not the context's fields; a
    // name that was never set gives "(none)".
    std::string Text(const char16_t* name) const
    {
        const auto it = decoder->MainTable().find(std::u16string(name));
        return it == decoder->MainTable().end() ? "(none)" : U8(it->second.Text());
    }
    Packet packet;
    Ref<CPDEScriptProtocol> decoder;
    Ref<CPDEDecodeContextImpl> context;
    BVRESULT decodeResult = 1;
};

// ---- Statements -------------------------------------------------------------------------

struct StatementCase {
    const char* name;
    std::string body;
    Bytes data;
    const char16_t* field;  // whose value (or, for a set name, whose text) is checked
    const char* expected;
};

// Worked values. In "failed_field_keeps_earlier_value", a reads 7, then the 4-byte a does not fit
// in the one byte left, so r takes 7. The eight bytes 00 00 00 01 00 00 00 02 are 2^32 + 2 =
// 4294967298. In the move case a = 2, so move $a + 1$ goes to offset 4 and move -1 goes back to 3,
// where b reads 7.
std::vector<StatementCase> StatementCases()
{
    // More traces. In the continue case n runs from 1 to 8 and odd grows only while n is at most
    // 4, giving 4. The inner loop stops at j = 2 on each of three outer passes, so t = 2 × 3 = 6.
    // 10 / a with a = 0 fails, so r keeps 7. n > 0 never turns false, and the loop is cut off
    // after 256 passes.
    return {
        {"if_true_branch_only", "#a, \"A\", 1\nif a == 1\nset r = 10\nelseif a == 1\nset r = 20\nelse\nset r = 30\nendif\n",
         Raw({1}), u"r", "10"},
        {"elseif_branch", "#a, \"A\", 1\nif a == 0\nset r = 10\nelseif a == 2\nset r = 20\nelse\nset r = 30\nendif\n",
         Raw({2}), u"r", "20"},
        {"else_when_nothing_held", "#a, \"A\", 1\nif a == 0\nset r = 10\nelse\nset r = 30\nendif\n", Raw({5}), u"r",
         "30"},
        {"loop_body_runs_once_on_false_condition", "set n = 0\ndo\nset n = n + 1\nwhile n > 5\n", Raw({0}), u"n", "1"},
        {"loop_counts", "set n = 0\ndo\nset n = n + 1\nwhile n < 5\n", Raw({0}), u"n", "5"},
        {"break_ends_the_loop", "set n = 0\ndo\nset n = n + 1\nif n == 3\nbreak\nendif\nwhile n < 10\n", Raw({0}),
         u"n", "3"},
        {"continue_goes_to_the_condition",
         "set n = 0\nset odd = 0\ndo\nset n = n + 1\nif n > 4\ncontinue\nendif\nset odd = odd + 1\nwhile n < 8\n",
         Raw({0}), u"odd", "4"},
        {"break_in_inner_loop_only",
         "set i = 0\nset t = 0\ndo\nset j = 0\ndo\nset j = j + 1\nset t = t + 1\nif j == 2\nbreak\nendif\nwhile j < 9\n"
         "set i = i + 1\nwhile i < 3\n",
         Raw({0}), u"t", "6"},
        {"negative_set_stores_zero", "set x = 3 - 5\n", Raw({0}), u"x", "0"},
        {"failed_field_keeps_earlier_value", "#a, \"A\", 1\n#a, \"A\", 4\nset r = a\n", Raw({7, 1}), u"r", "7"},
        {"eight_byte_field_whole_value", "#big, \"B\", 8, dec\nset r = big\n", Raw({0, 0, 0, 1, 0, 0, 0, 2}), u"r",
         "4294967298"},
        {"move_by_expression_and_count", "#a, \"A\", 1\nmove $a + 1$\nmove -1\n#b, \"B\", 1\n",
         Raw({2, 9, 8, 7, 6}), u"b", "7"},
        {"movetoend_then_nothing_fits", "movetoend\n#a, \"A\", 1\n", Raw({1, 2}), u"a", "(none)"},
        {"move_before_the_start_ends_the_reading", "#a, \"A\", 1\nmove -5\n#b, \"B\", 1\n", Raw({1, 2, 3}), u"b",
         "(none)"},
        {"text_set_from_parts", "#a, \"A\", 1\n#ip, \"IP\", 4, ipv4\nset t = \"n=\" + a + \" at \" + ip\n",
         Raw({3, 10, 0, 0, 1}), u"t", "n=3 at 10.0.0.1"},
        {"checksum_in_text_is_hex", "#c, \"C\", 2, chknum\nset t = \"sum \" + c\n", Raw({0x1A, 0x2B}), u"t",
         "sum 0x1A2B"},
        {"evaluation_error_leaves_item_without_effect", "#a, \"A\", 1\nset r = 7\nset r = 10 / a\n", Raw({0}), u"r",
         "7"},
        {"endless_loop_is_bounded", "set n = 0\ndo\nset n = n + 1\nwhile n > 0\n", Raw({0, 0, 0, 0}), u"n", "256"},
    };
}

class StatementTest : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTest, RunsAsWritten)
{
    const StatementCase& c = GetParam();
    ScriptRun run(c.body, c.data);
    EXPECT_EQ(run.decodeResult, BV_OK);
    const std::string text = run.Text(c.field);
    // A set name with non-empty text wins; otherwise the field value is checked, so an expected
    // "(none)" means neither was produced.
    EXPECT_EQ(text != "(none)" && text != "" ? text : run.Value(c.field), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementTest, ::testing::ValuesIn(StatementCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// hlen = 5, so $hlen*4$ gives 20. b takes its text from the commentable entry note, with b = 2. c
// = 9 has no row in table t and gets the -1 row. The comment line for e replaces its literal. The
// expected texts keep the spaces the substitution leaves around a value.
TEST(Interpreter, DescriptionsFromLiteralsCommentsAndStringTables)
{
    ScriptRun run("#hlen, \"H\", 1, dec, \"len $hlen*4$ bytes\"\n#b, \"B\", 1, dec, note\n#c, \"C\", 1, dec, @t\n"
            "#d, \"D\", 1, dec, \"$ hlen$\"\n#e, \"E\", 1, dec, \"cost $5\"\ncomment e, \"named $b$\"\n"
            "[commentable: en_us]\nnote, \"b is $b$ now\"\n[stringtable: t, en_us]\n1, \"one\"\n-1, \"many\"\n",
            Raw({5, 2, 9, 1, 1}));
    EXPECT_EQ(run.Description(u"hlen"), "len 20 bytes");
    EXPECT_EQ(run.Description(u"b"), "b is 2 now");
    EXPECT_EQ(run.Description(u"c"), "many");
    EXPECT_EQ(run.Description(u"d"), " 5 ");
    EXPECT_EQ(run.Description(u"e"), "named 2 ");
}

// wide starts at offset 1 and needs four bytes, but only one is left; its description must not
// land on the field before it.
TEST(Interpreter, AFieldThatDoesNotFitLeavesNoDescriptionBehind)
{
    ScriptRun run("#first, \"F\", 1\n#wide, \"W\", 4, dec, \"about wide\"\n", Raw({7, 1}));
    EXPECT_EQ(run.Value(u"wide"), "(none)");
    EXPECT_EQ(run.Description(u"first"), "");
}

// p holds c1 and c2, c1 holds g, and q is back at the top after the second out. The layer's fields
// sit in the last block.
TEST(Interpreter, FieldNodesNestWithIntoAndOut)
{
    ScriptRun run("#p, \"P\", 1\ninto\n#c1, \"C1\", 1\ninto\n#g, \"G\", 1\nout\n#c2, \"C2\", 1\nout\n#q, \"Q\", 1\n",
            Raw({1, 2, 3, 4, 5}));
    const auto& fields = run.context->Blocks().back()->fields;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(U8(fields[0]->id), "p");
    ASSERT_EQ(fields[0]->children.size(), 2u);
    EXPECT_EQ(U8(fields[0]->children[0]->children.at(0)->id), "g");
    EXPECT_EQ(U8(fields[1]->id), "q");
}

// b has no entry in either table, so it keeps the name from its own declaration.
TEST(Interpreter, DisplayNamesFollowTheLanguage)
{
    const std::string body = "#a, \"Own|O\", 1\n#b, \"Own B\", 1\n[displaynametable: zh_cn]\na, \"\u7532|\u7532\u7b80\"\n"
                             "[displaynametable: en_us]\na, \"Alpha|Al\"\n";
    ScriptRun english(body, Raw({1, 2}), 2);
    EXPECT_EQ(U8(FindField(*english.context, u"a")->longName), "Alpha");
    EXPECT_EQ(U8(FindField(*english.context, u"a")->shortName), "Al");
    EXPECT_EQ(U8(FindField(*english.context, u"b")->longName), "Own B");
    ScriptRun both(body, Raw({1, 2}), 6);
    EXPECT_EQ(U8(FindField(*both.context, u"a")->longName), "\u7532[Alpha]:");
}

TEST(Interpreter, SummaryRunsOnItsOwnAndLeavesNoBlocks)
{
    int result = 1;
    auto decoder = CompileScript(Script("#a, \"A\", 1\n[summary]\n#ip, \"IP\", 4, ipv4\n#a, \"A\", 1\n"
                                        "summarystr = \"from \" + ip + \", \" + <k> + a\n[summarytable: en_us]\nk, \"kind\"\n"),
                                 &result);
    ASSERT_EQ(result, 0);
    Packet packet(Raw({192, 168, 0, 1, 7}), false);
    packet.SetLayers({{700, 0}});
    auto context = NewContext();
    context->Reset(packet.get());
    context->PushRecognisedLayer(0);
    context->FindLayer(700);
    EXPECT_EQ(decoder->DecodeSummary(context.get(), 700), BV_OK);
    EXPECT_TRUE(context->Blocks().empty());
    const char16_t* summary = nullptr;
    context->GetSummaryText(&summary);
    EXPECT_EQ(U8(summary), "from 192.168.0.1, kind7");
}

// ---- Texts from one packet to the next -------------------------------------------------

// One decoder runs on the layer of one packet, then of another: what the
// second run leaves is what a decoder that never saw the first one leaves.
struct NextPacketCase {
    const char* name;
    std::string body;
    Bytes first, second;
    const char16_t* entry;  // the decode run's text of this name; null: the summary run's summary
    const char* expected;
};

// Each second packet is shorter than the first, so fields read in the first packet do not fit in
// the second. After move 4 the address finds only one byte, and a fresh decoder shows 0.0.0.0.
// With k = 2, summarystr is never set and the summary is empty.
std::vector<NextPacketCase> NextPacketCases()
{
    return {
        {"text_comparison_with_a_field_not_read", "#name, \"N\", 4, string\nif name == \"ABCD\"\nset seen = 1\n"
         "else\nset seen = 2\nendif\n", Raw({'A', 'B', 'C', 'D'}), Raw({'A'}), u"seen", "2"},
        {"text_built_from_a_field_not_read", "#a, \"A\", 2, dec\nset t = \"a=\" + a\n", Raw({0, 5}), Raw({1}), u"t",
         "a="},
        {"field_not_read_has_no_text", "#a, \"A\", 1\n#b, \"B\", 2, dec\n", Raw({1, 0, 9}), Raw({1}), u"b", ""},
        {"summary_with_an_address_not_read", "#x, \"X\", 1\n[summary]\nmove 4\n#ip, \"IP\", 4, ipv4\n"
         "summarystr = \"to \" + ip\n", Raw({0, 0, 0, 0, 192, 168, 1, 10}), Raw({0, 0, 0, 0, 172}), nullptr,
         "to 0.0.0.0"},
        {"summary_not_reached", "#x, \"X\", 1\n[summary]\n#k, \"K\", 1\nif k == 1\nsummarystr = \"one\"\nendif\n",
         Raw({1}), Raw({2}), nullptr, ""},
    };
}

// What one run on a layer of these bytes leaves: the entry's text or the summary.
std::string RunOnce(CPDEScriptProtocol& decoder, const Bytes& data, const char16_t* entry)
{
    // Each call builds a new packet and context, so only the decoder carries anything from one
    // call to the next.
    Packet packet(data, false);
    packet.SetLayers({{700, 0}});
    auto context = NewContext();
    context->Reset(packet.get());
    context->PushRecognisedLayer(0);
    context->FindLayer(700);
    // With an entry, the call returns that name's main-table text after the decode run; a null
    // entry runs DecodeSummary instead and returns the context's summary text.
    if (entry) {
        decoder.DecodeLayer(context.get(), 700);
        const auto it = decoder.MainTable().find(std::u16string(entry));
        return it == decoder.MainTable().end() ? "(none)" : U8(it->second.Text());
    }
    decoder.DecodeSummary(context.get(), 700);
    const char16_t* summary = nullptr;
    context->GetSummaryText(&summary);
    return U8(summary);
}

class NextPacketTest : public ::testing::TestWithParam<NextPacketCase> {};

TEST_P(NextPacketTest, NothingOfThePacketBeforeShowsThrough)
{
    const NextPacketCase& c = GetParam();
    int result = 1;
    auto fresh = CompileScript(Script(c.body), &result);
    ASSERT_EQ(result, 0);
    auto used = CompileScript(Script(c.body), &result);
    RunOnce(*used, c.first, c.entry);
    // The fresh decoder's result on the second packet is the reference. Pinning it to the expected
    // text as well means the two runs cannot both go wrong in the same way unnoticed.
    const std::string expected = RunOnce(*fresh, c.second, c.entry);
    EXPECT_EQ(expected, c.expected);
    EXPECT_EQ(RunOnce(*used, c.second, c.entry), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, NextPacketTest, ::testing::ValuesIn(NextPacketCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interpreter, ScriptWithoutSummaryGivesNone)
{
    ScriptRun run("#a, \"A\", 1\n", Raw({1}));
    // BV_FAIL when the script has no [summary] section.
    EXPECT_EQ(run.decoder->DecodeSummary(run.context.get(), 700), BV_FAIL);
}

// ---- Built-in functions -----------------------------------------------------------------

struct BuiltinCase {
    const char* name;
    std::string body;  // sets r, or adds field f
    Bytes frame;       // an Ethernet frame, recognised
    const char* expected;
};

using namespace framebuilder;

// Traces on the TCP frame. The payload "GET / HTTP/1.0\r\nHost: a\r\n" is 25 bytes, so the IPv4
// total length is 20 + 20 + 25 = 65 and the capture is 14 + 65 = 79. The TCP layer starts at 14 +
// 20 = 34, so move 3 makes the absolute offset 37. Bytes 0–1 hold source port 1000, and byte 9 of
// the IPv4 header, the protocol, is 6. The layer has 45 bytes, so 8 bytes at 40 do not fit and
// give 0.
std::vector<BuiltinCase> BuiltinCases()
{
    // FindStr counts from the current position. After move 20 the payload starts at 0, "\r\n" is
    // at 14 and "a\r\n" at 22. With limit 6, the "HTTP" at 6 is not found. FormatIP(16777226),
    // which is 0x0100000A, prints its lowest byte first as 10.0.0.1. 1000 in four hex digits is
    // 0x03E8. DecodeRemain after move 10 covers the 10 bytes left before the next layer.
    const Bytes tcp = Ethernet(0x0800, Ipv4(6, Tcp(1000, 80, Text("GET / HTTP/1.0\r\nHost: a\r\n"))));
    // The ARP frame has no IPv4 header, so the IP head length comes out 0.
    const Bytes arp = PadTo(Ethernet(0x0806, Arp(1)), 60);
    return {
        {"ip_head_length", "set r = &GetIPHeadLength()\n", tcp, "20"},
        {"ip_head_length_without_ipv4", "set r = &GetIPHeadLength()\n", arp, "0"},
        {"tcp_head_length", "set r = &GetTCPHeadLength()\n", tcp, "20"},
        {"total_length", "set r = &GetTotalLength()\n", tcp, "65"},
        {"payload_length", "set r = &GetPayloadLength()\n", tcp, "25"},
        {"capture_length", "set r = &GetCaptureLength()\n", tcp, "79"},
        {"decoder_offset", "set r = &GetDecoderOffset()\n", tcp, "34"},
        {"offsets_after_a_move", "move 3\nset r = &GetCurrOffset()\n", tcp, "3"},
        {"absolute_offset", "move 3\nset r = &GetOffset()\n", tcp, "37"},
        {"data_value", "set r = &GetDataValue(0, 2)\n", tcp, "1000"},
        {"data_value_of_no_bytes", "set r = &GetDataValue(0, 0)\n", tcp, "0"},
        {"data_value_past_the_end", "set r = &GetDataValue(40, 8)\n", tcp, "0"},
        {"parent_data", "set r = &GetParentData(9, 1)\n", tcp, "6"},
        {"upper_protocol", "set r = &GetUpperProtocol(1)\n", tcp, "14"},
        {"upper_offset", "set r = &GetUpperOffset(1)\n", tcp, "14"},
        {"find_text_with_upper_case", "move 20\nset r = &FindStr(\"GET\")\n", tcp, "0"},
        {"find_escaped_line_end", "move 20\nset r = &FindStr(\"\\r\\n\")\n", tcp, "14"},
        {"find_absent_text", "set r = &FindStr(\"POST\")\n", tcp, "-1"},
        {"find_beyond_the_limit", "move 20\nset r = &FindStr(\"HTTP\", 6)\n", tcp, "-1"},
        {"find_text_ending_past_data", "move 40\nset r = &FindStr(\"a\\r\\nX\")\n", tcp, "-1"},
        {"find_after_partial_matches", "move 20\nset r = &FindStr(\"HTTP/1.0\\r\\nHost\")\n", tcp, "6"},
        {"find_the_last_bytes", "move 20\nset r = &FindStr(\"a\\r\\n\")\n", tcp, "22"},
        {"find_a_character_no_byte_matches", "move 20\nset r = &FindStr(\"G\u4e2d\")\n", tcp, "-1"},
        {"format_ip", "set r = &FormatIP(16777226)\n", tcp, "10.0.0.1"},
        {"string_to_number", "set r = &StrToNum(6*7)\n", tcp, "42"},
        {"decode_null_ansi", "move 20\n&DecodeNull(f, ANSI, 0)\n", tcp,
         "GET / HTTP/1.0..Host: a.."},
        {"insert_a_quoted_value", "&Insert(f, \"Hello\", 4)\n", tcp, "Hello"},
        {"insert_a_port_value", "#src, \"S\", 2, port\n&Insert(f, src, 2, 0)\n", tcp, "1000"},
        {"decode_more", "&DecodeMore(f, 2)\n", tcp, "0x03E8"},
        {"decode_remain_up_to_the_next_layer", "move 10\n&DecodeRemain(f)\n", tcp, "10 bytes"},
    };
}

class BuiltinTest : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinTest, YieldsItsValue)
{
    const BuiltinCase& c = GetParam();
    int result = 1;
    auto decoder = CompileScript(Bom("[protocol: TCP]\n" + c.body), &result);
    ASSERT_EQ(result, 0);
    Packet packet(c.frame);
    auto context = NewContext();
    context->Reset(packet.get());
    // Every layer of the frame is pushed as recognised before layer 600 is looked up.
    for (unsigned i = 0; i < packet.get()->layerCount; ++i)
        context->PushRecognisedLayer(i);
    context->FindLayer(600);
    // A frame without a layer 600, such as the ARP one, is set up from its first layer instead,
    // but DecodeLayer is still called with 600.
    if (!packet.get()->FindLayer(600)) {
        context->Reset(packet.get());
        context->PushRecognisedLayer(0);
        context->FindLayer(packet.get()->GetLayerList()[0].protocol);
    }
    ASSERT_EQ(decoder->DecodeLayer(context.get(), 600), BV_OK);
    // Cases that set r are read from the main table; all others must have added a field f.
    const auto it = decoder->MainTable().find(std::u16string(u"r"));
    if (it != decoder->MainTable().end()) {
        EXPECT_EQ(U8(it->second.Text()), c.expected);
    } else {
        const PDE_FIELD* f = FindField(*context, u"f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(U8(f->value), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Builtins, BuiltinTest, ::testing::ValuesIn(BuiltinCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct NullCase {
    const char* name;
    const char* encoding;
    int order;
    Bytes data;
    const char* text;
    int length;
};

class DecodeNullTest : public ::testing::TestWithParam<NullCase> {};

// The expected length counts the terminator, even when the data ends first: "AB" plus 0 is 3
// bytes, two-byte text ending in two zero bytes is 6, and two three-byte UTF-8 characters plus 0
// make 7. Unprintable bytes show as dots. Order 1 reads UNICODE big-endian, 0 little-endian.
TEST_P(DecodeNullTest, ReadsUpToTheTerminator)
{
    const NullCase& c = GetParam();
    ScriptRun run(std::string("&DecodeNull(s, ") + c.encoding + ", " + std::to_string(c.order) + ")\n#after, \"A\", 1\n",
            c.data);
    const PDE_FIELD* f = FindField(*run.context, u"s");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(U8(f->value), c.text);
    EXPECT_EQ(f->length, c.length);
    EXPECT_EQ(f->offset, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, DecodeNullTest,
    ::testing::Values(NullCase{"ansi_terminated", "ANSI", 0, Raw({0x41, 0x42, 0, 0x43}), "AB", 3},
                      NullCase{"ansi_at_end_of_data", "ANSI", 0, Raw({0x41, 0x42}), "AB", 3},
                      NullCase{"ansi_unprintable", "ANSI", 0, Raw({0x41, 0x07, 0xC3, 0}), "A..", 4},
                      NullCase{"unicode_big_endian", "UNICODE", 1, Raw({0, 0x41, 0, 0x42, 0, 0}), "AB", 6},
                      NullCase{"unicode_little_endian", "UNICODE", 0, Raw({0x41, 0, 0x42, 0, 0, 0}), "AB", 6},
                      NullCase{"utf8", "UTF8", 0, Raw({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, 0, 1}),
                               "\u4e2d\u6587", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Builtins, BlockStartClosesTheProtocolNodeOnce)
{
    ScriptRun run("#a, \"A\", 1\n&BlockStart(first)\n#b, \"B\", 1\n&BlockStart(second)\n#c, \"C\", 1\n&BlockEnd()\n",
            Raw({1, 2, 3, 4}));
    const auto& blocks = run.context->Blocks();
    // There are three blocks: the protocol's own, closed after byte a at length 1, then first and
    // second.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->length, 1);
    EXPECT_EQ(U8(blocks[1]->id), "first");
    EXPECT_EQ(blocks[1]->length, 0);  // the second BlockStart opened a block without closing this one
    EXPECT_EQ(U8(blocks[2]->id), "second");
    EXPECT_EQ(blocks[2]->length, 3);  // measured from the layer start: no protocol was named
}

// Insert without an offset puts k at the current position 1 with length 3 but does not move that
// position, so b still reads byte 1, whose value is 2.
TEST(Builtins, InsertWithoutOffsetStaysAtThePosition)
{
    ScriptRun run("#a, \"A\", 1\n&Insert(k, \"v\", 3)\n#b, \"B\", 1\n", Raw({1, 2, 3}));
    const PDE_FIELD* k = FindField(*run.context, u"k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->offset, 1);
    EXPECT_EQ(k->length, 3);
    EXPECT_EQ(run.Value(u"b"), "2");
}

TEST(Builtins, SetNextProtocolAndSetLength)
{
    ScriptRun run("#a, \"A\", 1\n&SetLength(a, 300)\n&SetNextProtocol(803)\n", Raw({1, 2}));
    // 300 is 0x12C; its low byte 0x2C is 44.
    EXPECT_EQ(FindField(*run.context, u"a")->length, 44);  // 300 keeps its low 8 bits
    uint16_t current = 0;
    run.context->GetCurrentProtocol(&current);
    EXPECT_EQ(current, 803);
}

} // namespace
