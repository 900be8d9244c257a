// The integer expression evaluator: precedence, signs, wrap-around, names,
// and the four error messages plus the division errors.
#include "PDEEval.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

// With a null text, the test builds deeply nested parentheses instead; raw is checked only when
// error is null.
struct EvalCase {
    const char* name;
    const char16_t* text;
    int64_t raw;           // what the evaluator computes
    const char* error;     // message of the expected error, or null
};

// len is 4 and a_1 is 21; big and min are the int64 extremes for wrap-around. v0..v19 equal their
// index, so v1+...+v19 = 19*20/2 = 190.
CBVVariableTable Variables()
{
    CBVVariableTable table;
    table.Set("len", 4);
    table.Set("a_1", 21);
    table.Set("big", INT64_MAX);
    table.Set("min", INT64_MIN);
    for (int i = 0; i < 20; ++i)
        table.Set("v" + std::to_string(i), i);
    return table;
}

// raw is the evaluator's own result, negatives and wrap-around included. "0x10" reads 0 and then
// the name x10 straight after a number, which is a format error.
const std::vector<EvalCase> kCases = {
    {"precedence", u"2+3*4", 14, nullptr},
    {"parentheses", u"(2+3)*4", 20, nullptr},
    {"subtraction groups from the left", u"10-4-3", 3, nullptr},
    {"division groups from the left", u"8/2*2", 8, nullptr},
    {"division truncates", u"7/2", 3, nullptr},
    {"negative division truncates toward zero", u"-7/2", -3, nullptr},
    {"negative difference", u"5-8", -3, nullptr},
    {"sign runs multiply", u"--5", 5, nullptr},
    {"mixed sign run", u"+-+5", -5, nullptr},
    {"minus minus between operands", u"3--2", 5, nullptr},
    {"sign after a product operator", u"2*-3", -6, nullptr},
    {"white space between tokens", u"  1 +\t2 ", 3, nullptr},
    {"names are lower-cased first", u"Len+1", 5, nullptr},
    {"missing name counts as zero", u"nosuch+2", 2, nullptr},
    {"name with digit and underscore", u"a_1*2", 42, nullptr},
    {"twenty variables", u"v1+v2+v3+v4+v5+v6+v7+v8+v9+v10+v11+v12+v13+v14+v15+v16+v17+v18+v19", 190, nullptr},
    {"addition wraps", u"big+1", INT64_MIN, nullptr},
    {"multiplication wraps", u"big*2", -2, nullptr},
    {"negation of the most negative value wraps", u"-min", INT64_MIN, nullptr},
    {"largest number", u"9223372036854775807", INT64_MAX, nullptr},
    {"hex is a number then a name", u"0x10", 0, "unexpect expression format"},
    {"trailing operand", u"1 2", 0, "unexpect expression format"},
    {"stray closing parenthesis", u"3)", 0, "unexpect expression format"},
    {"number then name", u"1a", 0, "unexpect expression format"},
    {"spaces only", u"   ", 0, "unmatched token"},
    {"missing right operand", u"5+", 0, "unmatched token"},
    {"missing left operand", u"*3", 0, "unmatched token"},
    {"empty parentheses", u"()", 0, "unmatched token"},
    {"unclosed parenthesis", u"(1+2", 0, "unmatched token"},
    {"number too large", u"9223372036854775808", 0, "error in number format"},
    {"full stop", u"1.5", 0, "error in number format"},
    {"number sign", u"#", 0, "error in number format"},
    {"non-ASCII character", u"\u4E2D", 0, "error in number format"},
    {"function call", u"max(1,2)", 0, "unexisting function called"},
    {"argument error comes first", u"max(1,(2)", 0, "unmatched token"},
    {"empty argument", u"max(1,)", 0, "unmatched token"},
    {"division by zero", u"1/0", 0, "division by zero"},
    {"most negative value divided by minus one", u"min/-1", 0, "division overflow"},
    {"deep nesting is refused", nullptr, 0, "expression nested too deeply"},
};

class EvalTest : public ::testing::TestWithParam<EvalCase> {};

TEST_P(EvalTest, ComputesOrRaisesTheEvaluatorError)
{
    const EvalCase& c = GetParam();
    const CBVVariableTable variables = Variables();
    std::string narrow;
    if (c.text) {
        // A–Z are lower-cased and each non-ASCII character becomes byte 0x80, which the evaluator
        // rejects. For example, "Len+1" becomes "len+1" and gives 5.
        for (const char16_t* p = c.text; *p; ++p)
            narrow += *p < 0x80 ? static_cast<char>(*p >= u'A' && *p <= u'Z' ? *p + 32 : *p) : '\x80';
    } else {
        // 1000 nested pairs, deep enough to raise the nesting error.
        narrow = std::string(1000, '(') + "1" + std::string(1000, ')');
    }
    if (c.error) {
        try {
            // Only the message is compared, so every error must arrive as eval_exception.
            cpp_eval::eval(narrow, &variables, nullptr);
            ADD_FAILURE() << "no error for " << narrow;
        } catch (const cpp_eval::eval_exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    // For example, "5-8" gives -3 here but 0 from EvaluateExpression, and "big+1" wraps to
    // INT64_MIN here and so gives 0 there.
    EXPECT_EQ(cpp_eval::eval(narrow, &variables, nullptr), c.raw);
    // The entry gives no negative value.
    EXPECT_EQ(EvaluateExpression(c.text, variables), c.raw > 0 ? c.raw : 0);
}

// The outcome of an evaluation: its value, or the message of its error.
template <class Evaluation>
std::string Outcome(Evaluation evaluation)
{
    // Catches only evaluator errors, so a value and an error compare as one string, such as "14"
    // or "error: division by zero".
    try {
        return std::to_string(evaluation());
    } catch (const cpp_eval::eval_exception& e) {
        return std::string("error: ") + e.what();
    }
}

// A script's expression is parsed once; evaluating what it became gives what
// evaluating its text gives, value or error, also against a table of
// another line (whose slots are not those of the script's names).
TEST_P(EvalTest, ParsedOnceItGivesWhatItsTextGives)
{
    const EvalCase& c = GetParam();
    // A null text builds 300 nested pairs here; only agreement between the parsed form and the
    // text is checked.
    const std::u16string text = c.text ? std::u16string(c.text) : std::u16string(300, u'(') + u"1" + std::u16string(300, u')');
    CBVVariableTable names;
    // Parsed against a table declaring only "unrelated", so the expression's own names have no
    // slot in it.
    names.Declare("unrelated");
    const CBVExpression expression(text, names);
    // sameLine copies names and shares their slots. Names left unset, like v2, count as zero on
    // both sides.
    CBVVariableTable sameLine = names;
    // otherLine is built on its own, so its slots differ from those the expression was parsed
    // against.
    const CBVVariableTable otherLine = Variables();
    for (const auto& [name, value] : {std::pair{"len", 4}, {"a_1", 21}, {"v1", 1}, {"v19", 19}})
        sameLine.Set(name, value);
    sameLine.Set("big", INT64_MAX);
    sameLine.Set("min", INT64_MIN);
    for (const CBVVariableTable* table : {static_cast<const CBVVariableTable*>(&sameLine), &otherLine})
        EXPECT_EQ(Outcome([&] { return expression.Evaluate(*table); }),
                  Outcome([&] { return EvaluateExpression(text, *table); }));
}

// Random texts over the evaluator's alphabet: the parsed form and the text
// agree on every one, well-formed or not.
TEST(CompiledExpression, AgreesWithTheTextOnRandomTexts)
{
    static const std::vector<std::u16string> kPieces = {
        u"1", u"0", u"7", u"42", u"9223372036854775807", u"a", u"B", u"len", u"x_2", u"nosuch", u"+", u"-", u"*",
        u"/", u"(", u")", u",", u" ", u"\t", u".", u"#", u"\u4E2D", u"f(", u"0x1"};
    // A fixed seed gives the same 4000 texts on every run, so a failing index can be reproduced.
    std::mt19937 random(20261213);
    CBVVariableTable names;
    for (const char* name : {"a", "b", "len", "x_2"})
        names.Declare(name);
    std::vector<std::u16string> texts;
    for (int i = 0; i < 4000; ++i) {
        std::u16string text;
        // Each text joins 1 to 9 random pieces.
        const int pieces = 1 + static_cast<int>(random() % 9);
        for (int k = 0; k < pieces; ++k)
            text += kPieces[random() % kPieces.size()];
        texts.push_back(text);
    }
    std::vector<CBVExpression> parsed;
    for (const std::u16string& text : texts)
        parsed.emplace_back(text, names);
    CBVVariableTable variables = names;
    variables.Set("a", 6);
    variables.Set("b", -3);
    // len 0 lets texts such as "1/len" reach division by zero.
    variables.Set("len", 0);
    int compiled = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Every text is compared, compiled or not, and ASSERT stops at the first disagreement with
        // its index.
        compiled += parsed[i].IsCompiled();
        ASSERT_EQ(Outcome([&] { return parsed[i].Evaluate(variables); }),
                  Outcome([&] { return EvaluateExpression(texts[i], variables); }))
            << "text #" << i;
    }
    EXPECT_GT(compiled, 100);  // the table holds well-formed texts too
}

TEST(VariableTable, CopiesShareSlotsUntilTheyNameOthers)
{
    CBVVariableTable names;
    const int a = names.Declare("a");
    CBVVariableTable copy = names;
    // A copy shares its source's line until it declares a name of its own.
    EXPECT_EQ(copy.Line(), names.Line());
    copy.SetAt(a, 5);
    EXPECT_EQ(*copy.Find("a"), 5);
    EXPECT_EQ(names.Find("a"), nullptr);  // values are the copy's own
    copy.Declare("b");
    EXPECT_NE(copy.Line(), names.Line());
    // A fresh table has a line of its own.
    EXPECT_NE(CBVVariableTable().Line(), names.Line());
    // A slot index never declared gives null.
    EXPECT_EQ(copy.FindAt(1000), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Expressions, EvalTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    // Test names allow only letters, digits and underscores, so each other character becomes '_'.
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(EvaluateExpression, EmptyTextIsZeroWithoutParsing)
{
    // Empty text gives 0 with no parsing.
    CBVVariableTable variables;
    EXPECT_EQ(EvaluateExpression(u"", variables), 0);
}

TEST(VariableTable, ClearKeepsNothingAndGrowsAcrossManyNames)
{
    CBVVariableTable table;
    // 1000 names, so the table must grow well past its start.
    for (int i = 0; i < 1000; ++i)
        table.Set("n" + std::to_string(i), i);
    ASSERT_NE(table.Find("n999"), nullptr);
    EXPECT_EQ(*table.Find("n500"), 500);
    table.Set("n500", -1);
    EXPECT_EQ(*table.Find("n500"), -1);
    // Clear drops every name and value; setting a name afterwards works as on a new table.
    table.Clear();
    EXPECT_EQ(table.Find("n500"), nullptr);
    EXPECT_EQ(table.Size(), 0u);
    table.Set("n500", 7);
    EXPECT_EQ(*table.Find("n500"), 7);
}

} // namespace
