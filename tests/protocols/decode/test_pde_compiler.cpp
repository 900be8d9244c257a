// The compiler: scripts refused with their error code and line, scripts and
// statements accepted, what compiled items and tables hold, and conditions.
#include "pde_test_support.h"

#include <random>

#include <zlib.h>

using namespace pdetest;

namespace {

// Every case must fail to compile. Where code is 0, no error record may be left either. A line of
// -1 goes with codes whose records carry that value instead of a line number.
struct ErrorCase {
    const char* name;
    std::string text;  // the bytes of the script file
    int line;          // of the error record; 0 for none expected
    int code;
};

// A script: header at line 2, the body's first statement at line 3.
std::string Script(const std::string& body) { return Bom("// test\n[protocol: UDP]\n" + body); }

std::vector<ErrorCase> ErrorCases()
{
    return {
        {"no_byte_order_mark", "[protocol: UDP]\n#a, \"A\", 1\n", -1, 33},
        {"unknown_protocol", Bom("[protocol: NO_SUCH_PROTOCOL]\n#a, \"A\", 1\n"), -1, 35},
        {"header_without_colon", Bom("[protocol UDP]\n"), 1, 32},
        {"header_other_word", Bom("\n[protocols: UDP]\n"), 2, 32},
        {"statement_before_header", Bom("#a, \"A\", 1\n"), 1, 32},
        {"only_comments", Bom("// nothing\n\n// more\n"), 0, 0},
        {"unknown_statement", Script("#a, \"A\", 1\nfoo bar\n"), 4, 32},
        {"field_size_five_as_dec", Script("#a, \"A\", 5, dec\n"), 3, 32},
        {"field_bits_past_the_byte", Script("#a, \"A\", 1:3:6, hex\n"), 3, 32},
        {"field_name_unquoted", Script("#a, A, 1\n"), 3, 32},
        {"field_unknown_type", Script("#a, \"A\", 1, float\n"), 3, 32},
        {"field_mac_of_four_bytes", Script("#a, \"A\", 4, mac\n"), 3, 32},
        {"field_id_not_identifier", Script("#1a, \"A\", 1\n"), 3, 32},
        {"set_from_builtin_after_arithmetic", Script("set x = 1\nset x = &GetOffset()\n"), 4, 32},
        {"set_statement_builtin", Script("set x = &BlockEnd()\n"), 3, 32},
        {"set_of_undefined_name", Script("set x = y + 1\n"), 3, 32},
        {"text_value_on_numeric_name", Script("#a, \"A\", 1\nset a = \"text\"\n"), 4, 32},
        {"if_directly_followed_by_paren", Script("#a, \"A\", 1\nif(a > 1)\nendif\n"), 4, 32},
        {"upper_case_and", Script("#a, \"A\", 1\nif a > 1 AND a < 3\n#b, \"B\", 1\nendif\n"), 4, 32},
        {"condition_with_undefined_name", Script("if b > 1\n#a, \"A\", 1\nendif\n"), 3, 32},
        {"text_comparison_with_other_operator", Script("#s, \"S\", 2, string\nif s != \"x\"\n#a, \"A\", 1\nendif\n"), 4,
         32},
        {"condition_with_lead_byte", Script("#a, \"A\", 1\nif a > \u00c1\n#b, \"B\", 1\nendif\n"), 4, 32},
        {"invalid_utf8", Script("#a, \"A\xff\", 1\n"), 3, 32},
        {"function_in_summary", Script("#a, \"A\", 1\n[summary]\n#b, \"B\", 1\n&BlockEnd()\n"), 6, 39},
        {"function_unknown", Script("&NoSuch(1)\n"), 3, 32},
        {"function_wrong_argument_count", Script("&SetNextProtocol()\n"), 3, 32},
        {"get_offset_as_statement", Script("&GetOffset()\n"), 3, 32},
        {"decodenull_unknown_encoding", Script("&DecodeNull(n, EBCDIC, 0)\n"), 3, 32},
        {"move_of_text", Script("move abc\n"), 3, 32},
        {"empty_if_branch", Script("#a, \"A\", 1\nif a > 1\nendif\n"), -1, 36},
        {"stray_else", Script("#a, \"A\", 1\nelse\n"), -1, 36},
        {"if_without_endif", Script("#a, \"A\", 1\nif a > 1\n#b, \"B\", 1\n"), -1, 36},
        {"do_directly_followed_by_while", Script("#a, \"A\", 1\ndo\nwhile a > 1\n"), -1, 37},
        {"while_without_do", Script("#a, \"A\", 1\nwhile a > 1\n"), -1, 37},
        {"do_without_while", Script("#a, \"A\", 1\ndo\n#b, \"B\", 1\n"), -1, 37},
        {"break_outside_loop", Script("#a, \"A\", 1\nbreak\n"), 4, 38},
        {"continue_in_if_outside_loop", Script("#a, \"A\", 1\nif a > 1\ncontinue\nendif\n"), 5, 38},
        {"section_unknown", Script("#a, \"A\", 1\n[nosuchtable: en_us]\n"), 4, 32},
        {"section_language_unknown", Script("#a, \"A\", 1\n[displaynametable: fr_fr]\n"), 4, 32},
        {"section_language_twice",
         Script("#a, \"A\", 1\n[displaynametable: en_us]\na, \"A\"\n[displaynametable: en_us]\n"), 6, 32},
        {"comment_table_bad_expression", Script("#a, \"A\", 1\n[commentable: en_us]\nk, \"$b+1$\"\n"), 5, 32},
        {"string_table_key_not_number", Script("#a, \"A\", 1\n[stringtable: t, en_us]\nx, \"X\"\n"), 5, 32},
        {"table_entry_without_comma", Script("#a, \"A\", 1\n[summarytable: en_us]\nkey\n"), 5, 32},
        {"no_decode_statement", Script(""), 0, 0},
        {"literal_of_blanks_in_summary", Script("#a, \"A\", 1\n[summary]\nsummarystr = \"a\" + \" \"\n"), 5, 32},
    };
}

class CompileErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrorTest, RefusesWithOneRecordOfCodeAndLine)
{
    const ErrorCase& c = GetParam();
    // Error records are held by the library across compiles, so they are cleared first. Otherwise
    // an earlier case's record would be counted here.
    pde::ClearScriptErrors();
    int result = 0;
    auto decoder = CompileScript(c.text, &result);
    // Compile returns 1 for every refused script, including the two cases with only comments or an
    // empty body, which leave no record.
    EXPECT_EQ(result, 1);
    if (c.code == 0) {
        EXPECT_EQ(pde::ScriptErrorCount(), 0);
        return;
    }
    // ASSERT stops here, so GetScriptError is never asked for a record that was not made.
    ASSERT_EQ(pde::ScriptErrorCount(), 1);
    PDE_SCRIPT_ERROR record;
    ASSERT_TRUE(pde::GetScriptError(0, record));
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(record.line, c.line);
    // The record carries the name CompileScript passes, test.bvpds.
    EXPECT_EQ(U8(record.scriptName), "test.bvpds");
}

INSTANTIATE_TEST_SUITE_P(BadScripts, CompileErrorTest, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptCase {
    const char* name;
    std::string body;
};

class CompileAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CompileAcceptTest, Compiles)
{
    pde::ClearScriptErrors();
    int result = 1;
    auto decoder = CompileScript(Script(GetParam().body), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pde::ScriptErrorCount(), 0);
    // Every accepted body sits under the UDP header that Script writes, so each decoder is
    // expected to report the same Number, 700.
    EXPECT_EQ(decoder->Number(), 700);
}

// Several bodies mirror refused cases. elseif may be followed directly by a parenthesis although
// if may not. GetOffset is allowed as a value but not as a statement, and utf8 is accepted as an
// encoding where EBCDIC is not.
INSTANTIATE_TEST_SUITE_P(
    GoodScripts, CompileAcceptTest,
    ::testing::Values(AcceptCase{"dec_of_two_bytes", "#a, \"A\", 2, dec\n"},
                      AcceptCase{"hex_bits_three_five", "#a, \"A\", 1:3:5, hex\n"},
                      AcceptCase{"empty_display_name", "#a, \"\", 1\n"},
                      AcceptCase{"set_twice_from_arithmetic", "set x = 1\nset x = x + 1\n"},
                      AcceptCase{"elseif_directly_followed_by_paren",
                                 "#a, \"A\", 1\nif a > 1\n#b, \"B\", 1\nelseif(a < 1)\n#c, \"C\", 1\nendif\n"},
                      AcceptCase{"getoffset_as_value", "set x = &GetOffset()\n"},
                      AcceptCase{"decodenull_lower_case_encoding", "&DecodeNull(n, utf8, 0)\n"},
                      AcceptCase{"string_table_default_key", "#a, \"A\", 1, dec, @t\n[stringtable: t, en_us]\n-1, \"D\"\n"},
                      AcceptCase{"block_comment_opened_and_closed_on_one_line",
                                 "#a, \"A\", 1\n/* opens */\nnot a statement\nstill not */\n#b, \"B\", 1\n"},
                      AcceptCase{"joined_lines", "#a, \"A\", \\\n1\n"},
                      AcceptCase{"break_in_if_inside_loop",
                                 "#a, \"A\", 1\ndo\nif a > 1\nbreak\nendif\n#b, \"B\", 1\nwhile a > 1\n"},
                      AcceptCase{"insert_with_quoted_value_and_offset", "&Insert(k, \"v\", 0, 3)\n"},
                      AcceptCase{"text_comparison", "#s, \"S\", 2, string\nif s == \"ab\" or (s == \"x\")\nmove 1\nendif\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Compiler, HeaderIsReadWithoutRegardToCaseAndBlanks)
{
    int result = 1;
    // The header follows a blank line and a comment, with mixed case and blanks around the colon
    // and before the bracket.
    auto decoder = CompileScript(Bom("\n// header below\n[Protocol : udp ]\n#a, \"A\", 1\n"), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(decoder->Number(), 700);
    // m_mainFirst is expected to be 3 for this layout, with the header on the third line and the
    // field on the fourth.
    EXPECT_EQ(decoder->Script().m_mainFirst, 3);
}

TEST(Compiler, DecodeNullEncodingBecomesItsCode)
{
    auto decoder = CompileScript(Script("&DecodeNull(n, utf8, 0)\n"));
    const auto* item = dynamic_cast<const CBVFuncCodeItme*>(decoder->Script().GetItem(3));
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->m_call.arguments.size(), 3u);
    // The encoding name is replaced by a number stored as text, and for utf8 that text is 1.
    EXPECT_EQ(U8(item->m_call.arguments[1]), "1");
}

TEST(Compiler, FieldItemHoldsItsParts)
{
    // This field shows each part being split out. Flags is stored lower-cased, the quoted name is
    // split at the bar into long and short names, and 2:3:13 is size, bit offset and bit count.
    // @names makes the comment a string-table lookup.
    auto decoder = CompileScript(Script("#Flags, \"Flag Bits | FB\", 2:3:13, netdec, @names\n#e, \"\", 1\n"));
    const auto* field = dynamic_cast<const CBVFieldCodeItem*>(decoder->Script().GetItem(3));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(U8(field->m_id), "flags");
    EXPECT_EQ(U8(field->m_longName), "Flag Bits");
    EXPECT_EQ(U8(field->m_shortName), "FB");
    EXPECT_EQ(field->m_size, 2);
    EXPECT_EQ(field->m_bitOffset, 3);
    EXPECT_EQ(field->m_bitCount, 13);
    EXPECT_EQ(field->m_displayType, 0x37);
    ASSERT_TRUE(field->m_comment);
    EXPECT_EQ(field->m_comment->m_form, COMMENT_STRING_TABLE);
    EXPECT_EQ(U8(field->m_comment->m_tableName), "names");
    const auto* empty = dynamic_cast<const CBVFieldCodeItem*>(decoder->Script().GetItem(4));
    ASSERT_NE(empty, nullptr);
    // A field with an empty display name takes its id as the long name.
    EXPECT_EQ(U8(empty->m_longName), "e");
    // MainTable is keyed by the lower-cased id, and at() throws when the entry is missing, which
    // fails the test.
    const FIELD_TEXT_ENTRY& entry = decoder->MainTable().at(u"flags");
    EXPECT_EQ(entry.type, 0x37);
    EXPECT_EQ(entry.flags, 0x101);
}

TEST(Compiler, ItemsOutsideTheCurrentProgramAreNotHandedOut)
{
    auto decoder = CompileScript(Script("#a, \"A\", 1\n"));
    CBVCompiledScript& script = decoder->Script();
    EXPECT_NE(script.GetItem(3), nullptr);
    EXPECT_EQ(script.GetItem(4), nullptr);
    script.m_summaryMode = 1;
    // With m_summaryMode at 1, the summary program is the one handed out, and this script has
    // none, so the count is 0. The mode is then set back to 0.
    EXPECT_EQ(script.GetItemCount(), 0);
    script.m_summaryMode = 0;
}

TEST(Compiler, QuotedFunctionArgumentsKeepTheirCase)
{
    auto decoder = CompileScript(Script("set p = &FindStr(\"GET /\")\n"));
    const auto* set = dynamic_cast<const CBVSetCodeItem*>(decoder->Script().GetItem(3));
    ASSERT_TRUE(set && set->m_call);
    // The stored argument keeps both its quotes and its upper-case letters.
    EXPECT_EQ(U8(set->m_call->arguments[0]), "\"GET /\"");
}

// ---- Language tables -------------------------------------------------------------------

const char* kTables = "#a, \"A\", 1, dec, @t\n"
                      "[displaynametable: zh_cn]\na, \"\u6e90|\u6e90\u7aef\"\n"
                      "[displaynametable: en_us]\na, \"Source|Src\"\nb, \"OnlyEnglish\"\n"
                      "[commentable: en_us]\nnote, \"Value $a + 1$ seen\"\n"
                      "[stringtable: t, en_us]\n1, \"One\"\n-1, \"Default\"\n"
                      "[stringtable: t, zh_cn]\n1, \"\u4e00\"\n"
                      "[summarytable: en_us]\nq, \"Query\"\n";

// These are the texts expected for one m_languageBits value. They cover a's display name and short
// name, the note comment with a set to 4, and table t at key 1 and at key 9, which the table does
// not hold.
struct LanguageCase {
    const char* name;
    uint16_t bits;
    const char* displayName;
    const char* shortName;
    const char* comment;
    const char* stringOne;
    const char* stringMissing;
};

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, TextsFollowTheLanguageBits)
{
    const LanguageCase& c = GetParam();
    auto decoder = CompileScript(Script(kTables));
    CBVCompiledScript& script = decoder->Script();
    // The bits are set after compiling. The expected texts show 2 giving English, 4 giving
    // Chinese, and 6 or any unrecognised value giving Chinese first, with the English in brackets
    // and a trailing colon.
    script.m_languageBits = c.bits;
    CBVVariableTable variables;
    variables.Set("a", 4);
    std::u16string text;
    script.GetDisplayName(u"a", text);
    EXPECT_EQ(U8(text), c.displayName);
    script.GetDisplayShortName(u"a", text);
    EXPECT_EQ(U8(text), c.shortName);
    script.GetCommentText(u"note", variables, text);
    // The comment's $a + 1$ is worked out with a at 4, giving Value 5 seen. Only English has a
    // comment table, so the other rows expect empty text.
    EXPECT_EQ(U8(text), c.comment);
    script.GetStringTableText(u"t", 1, variables, text);
    EXPECT_EQ(U8(text), c.stringOne);
    script.GetStringTableText(u"t", 9, variables, text);
    // Key 9 is absent, so English falls back to its -1 entry, Default. The Chinese table has no -1
    // entry, so every row that uses it expects empty text.
    EXPECT_EQ(U8(text), c.stringMissing);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LanguageTest,
    ::testing::Values(
        LanguageCase{"english", 2, "Source", "Src", "Value 5 seen", "One", "Default"},
        LanguageCase{"chinese", 4, "\u6e90", "\u6e90\u7aef", "", "\u4e00", ""},
        LanguageCase{"both", 6, "\u6e90[Source]:", "\u6e90\u7aef[Src]:", "", "\u4e00", ""},
        LanguageCase{"unknown", 0xFFFF, "\u6e90[Source]:", "\u6e90\u7aef[Src]:", "", "\u4e00", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tables, SummaryTableIsReadWithoutExpressions)
{
    auto decoder = CompileScript(Script(kTables));
    CBVVariableTable variables;
    std::u16string text;
    // GetTableText finds keys in both summary and comment tables: q gives Query.
    decoder->Script().GetTableText(u"q", 1, variables, text);
    EXPECT_EQ(U8(text), "Query");
    decoder->Script().GetTableText(u"note", 0, variables, text);
    // With no variables set, a counts as 0 in $a + 1$, giving Value 1 seen. An empty key gives
    // empty text.
    EXPECT_EQ(U8(text), "Value 1 seen");
    decoder->Script().GetTableText(u"", 0, variables, text);
    EXPECT_EQ(U8(text), "");
}

// ---- Conditions --------------------------------------------------------------------------

struct ConditionCase {
    const char* name;
    const char16_t* condition;
    int expected;
};

class ConditionTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionTest, EvaluatesAsCompiled)
{
    CBVFieldTextTable table;
    // a, b and c get one kind of entry and s another that holds the text abc. The condition is
    // parsed against this table and then evaluated with a at 2 and b and c at 0.
    table[u"a"] = {64, 0x101, u""};
    table[u"b"] = {64, 0x101, u""};
    table[u"c"] = {64, 0x101, u""};
    table[u"s"] = {37, 0x001, u"abc"};
    std::vector<std::u16string> tokens;
    ASSERT_EQ(ParseCondition(GetParam().condition, &table, tokens), 0);
    CBVVariableTable variables;
    variables.Set("a", 2);
    variables.Set("b", 0);
    variables.Set("c", 0);
    EXPECT_EQ(EvaluateCondition(tokens, variables, &table), GetParam().expected);
}

// With a at 2 and b and c at 0, the first case groups from the left as (a > 1 or b > 1) and c > 1,
// giving 0, while the parentheses in the second give 1. The arithmetic case computes (2 + 1) * 2 =
// 6. A negative right side counts as 0, so b == 0 - 5 holds.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionTest,
    ::testing::Values(ConditionCase{"and_or_group_from_the_left", u"a > 1 or b > 1 and c > 1", 0},
                      ConditionCase{"parentheses_group_first", u"a > 1 or (b > 1 and c > 1)", 1},
                      ConditionCase{"arithmetic_in_parentheses", u"(a + 1) * 2 == 6", 1},
                      ConditionCase{"text_comparison_alone", u"s == \"abc\"", 1},
                      ConditionCase{"text_comparison_among_others", u"b > 1 or s == \"abc\"", 1},
                      ConditionCase{"text_comparison_is_case_sensitive", u"s == \"ABC\"", 0},
                      ConditionCase{"negative_right_side_is_zero", u"b == 0 - 5", 1},
                      ConditionCase{"not_equal", u"a != 2", 0},
                      ConditionCase{"less_or_equal", u"a <= 2 and a >= 2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conditions, TextComparisonWithoutTableIsFalse)
{
    CBVFieldTextTable table;
    table[u"s"] = {37, 0x001, u"abc"};
    std::vector<std::u16string> tokens;
    ASSERT_EQ(ParseCondition(u"s == \"abc\"", &table, tokens), 0);
    CBVVariableTable variables;
    // The condition parses against the table, but evaluating it without one makes the text
    // comparison give 0.
    EXPECT_EQ(EvaluateCondition(tokens, variables, nullptr), 0);
}

TEST(Conditions, DeepNestingIsRefused)
{
    CBVFieldTextTable table;
    table[u"a"] = {64, 0x101, u""};
    // This builds 100 nested parentheses, which ParseCondition refuses with 1.
    std::u16string deep = std::u16string(100, u'(') + u"a > 1" + std::u16string(100, u')');
    std::vector<std::u16string> tokens;
    EXPECT_EQ(ParseCondition(deep, &table, tokens), 1);
}

// Conditions are worked out once; the result, or the error, of the worked
// out form is that of evaluating the tokens, for well-formed token lists and
// for odd ones alike (stray operators, a lone parenthesis, no operands).
TEST(Conditions, WorkedOutOnceTheyGiveWhatTheTokensGive)
{
    CBVFieldTextTable table;
    table[u"s"] = {37, 0x001, u"abc"};
    // Each entry is a single token, so a list can hold whole comparisons, bare operators, the
    // upper-case AND, an unknown name, a lone parenthesis or junk.
    static const std::vector<std::u16string> kTokens = {
        u"a > 1", u"a == 2", u"b > 1", u"b < 1", u"c != 0", u"s == \"abc\"", u"s == \"x\"", u"nosuch == 0",
        u"a / b > 0", u"TRUE", u"FALSE", u"junk", u"and", u"or", u"AND", u"(", u")"};
    CBVVariableTable names;
    // The fixed seed 7 gives the same 3000 lists on every run. Each list has 0 to 7 tokens, so
    // empty lists are included.
    std::mt19937 random(7);
    std::vector<std::vector<std::u16string>> lists;
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::u16string> tokens;
        const int count = static_cast<int>(random() % 8);
        for (int k = 0; k < count; ++k)
            tokens.push_back(kTokens[random() % kTokens.size()]);
        lists.push_back(tokens);
    }
    std::vector<CBVConditionProgram> programs(lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        programs[i].Compile(lists[i], &table, names);
    CBVVariableTable variables = names;
    variables.Set("a", 2);
    variables.Set("b", 0);  // a / b raises an error
    // This turns either a value or an eval_exception into text, so equal results and equal error
    // messages compare equal.
    auto outcome = [](auto evaluation) {
        try {
            return std::to_string(evaluation());
        } catch (const cpp_eval::eval_exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        const CBVFieldTextTable* none = nullptr;
        // Each list is evaluated with the table and again with none, since text comparisons depend
        // on the table.
        for (const CBVFieldTextTable* t : {static_cast<const CBVFieldTextTable*>(&table), none}) {
            std::u16string joined;
            for (const auto& token : lists[i])
                joined += token + u" | ";
            // ASSERT stops at the first mismatch, and the failing list is printed with its tokens
            // separated by bars.
            ASSERT_EQ(outcome([&] { return programs[i].Evaluate(variables, t); }),
                      outcome([&] { return EvaluateCondition(lists[i], variables, t); }))
                << U8(joined);
        }
    }
}

TEST(Checksum, FrameCheckSequenceOfTheStandardCheckString)
{
    // The array ends in a NUL byte, which is left out because the length passed is 9.
    const unsigned char text[] = "123456789";
    // CRC-32 of "123456789" is 0xCBF43926; the check sequence reads it reversed.
    EXPECT_EQ(Crc32Fcs(9, text), 0x2639F4CBu);
}

// Frames of every length from empty to beyond the largest, at every
// alignment: the folded computation gives zlib's CRC-32, reversed.
TEST(Checksum, FrameCheckSequenceIsTheCrcOfZlibForEveryLength)
{
    // The fixed seed 802 gives the same bytes on every run. The 16 spare bytes let any offset from
    // 0 to 15 read the full length.
    std::mt19937 random(802);
    std::vector<unsigned char> bytes(70000 + 16);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    auto reference = [&](size_t offset, size_t length) {
        const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data() + offset, static_cast<uInt>(length)));
        // This reverses the byte order of zlib's CRC to match the check sequence, so for example
        // 0xCBF43926 becomes 0x2639F4CB.
        return (crc >> 24) | ((crc >> 8) & 0xFF00) | ((crc << 8) & 0xFF0000) | (crc << 24);
    };
    // Every length from 0 to 1600 is tried, and length % 16 moves the start through all sixteen
    // alignments. Length 0 checks empty input.
    for (size_t length = 0; length <= 1600; ++length) {
        const size_t offset = length % 16;
        ASSERT_EQ(Crc32Fcs(length, bytes.data() + offset), reference(offset, length)) << "length " << length;
    }
    // These larger lengths reach 65535 and go past it, and at offset 3 they still end inside the
    // buffer.
    for (size_t length : {9000u, 65535u, 70000u})
        EXPECT_EQ(Crc32Fcs(length, bytes.data() + 3), reference(3, length)) << "length " << length;
    // Bytes that are all 0xFF give a fixed pattern that the random bytes are unlikely to contain.
    std::fill(bytes.begin(), bytes.end(), 0xFF);
    EXPECT_EQ(Crc32Fcs(256, bytes.data()), reference(0, 256));
}

} // namespace
