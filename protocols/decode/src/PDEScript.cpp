/*
 * Checks, evaluates and prepares the text of decode scripts. Small UTF-16 helpers feed the
 * validators for identifiers, integers, numeric and text expressions, and comparison atoms.
 * Conditions can run straight from their tokens through EvaluateCondition. They can also be
 * compiled once by CBVConditionProgram into indexed comparisons and ordered and/or steps.
 * CBVCompiledScript::ResolveEntries walks the main and summary item ranges and binds table
 * entries, variable slots, display names, string tables and compiled expressions onto each item.
 * It also registers every $-embedded text by its address, so WriteText can render that text
 * without parsing it again. The script's language bits decide which Chinese or English map each
 * text lookup reads.
 */
#include "PDEScript.h"

#include "PDENumberText.h"

#include <array>

// ---- Text helpers -----------------------------------------------------------------

namespace pdetext {

// Space plus the ASCII control range from tab through carriage return; no other UTF-16 spaces
// count.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
// ASCII letters only, so identifiers and field names are ASCII; accented or other UTF-16 letters
// fail.
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Returns a view into the caller's text, so it must not outlive that text; Trim copies the result
// instead.
std::u16string_view TrimView(std::u16string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::u16string Trim(std::u16string_view text) { return std::u16string(TrimView(text)); }

// ASCII-only case folding by an offset of 32; every other code unit is kept as it is.
std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return out;
}

std::u16string Upper(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return out;
}

// One char per code unit: ASCII is kept, and every other unit, including each half of a surrogate
// pair, becomes '?', so the length never changes.
std::string Narrow(std::u16string_view text)
{
    std::string out(text.size(), '?');
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] < 0x80)
            out[i] = static_cast<char>(text[i]);
    return out;
}

static char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Compares ASCII letters without case through Fold. A prefix longer than the text fails at once,
// and an empty prefix always matches.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Fold(text[i]) != Fold(prefix[i]))
            return false;
    return true;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// True when the keyword starts the line and is followed by the end or by whitespace: "if" matches
// "IF x" and "if" but not "ifx".
bool MatchKeyword(std::u16string_view line, std::u16string_view keyword)
{
    return StartsWithNoCase(line, keyword) && (line.size() == keyword.size() || IsSpace(line[keyword.size()]));
}

// Strips whole runs, not one character from each end: stripping quotes from "\"\"a\"" gives a.
std::u16string StripEnds(std::u16string_view text, char16_t leading, char16_t trailing)
{
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == leading)
        ++begin;
    while (end > begin && text[end - 1] == trailing)
        --end;
    return std::u16string(text.substr(begin, end - begin));
}

// Validates with IsIntegerText, reads an optional sign, and accumulates the digits as unsigned
// before applying the sign; value is written only on success. A lone sign passes the check and
// yields 0, which is why ResolveCall screens out "+" and "-" itself.
bool ParseInteger(std::u16string_view raw, int64_t& value)
{
    const std::u16string text = Trim(raw);
    if (!IsIntegerText(text))
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        v = v * 10 + static_cast<unsigned>(text[i] - u'0');
        if (v > static_cast<uint64_t>(INT64_MAX))
            return false;
    }
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

} // namespace pdetext

using namespace pdetext;

// ---- Shared checks -------------------------------------------------------------------

int IsIdentifier(std::u16string_view raw)
{
    // Accepts 1 to 255 characters after trimming: a letter first, then letters, digits or
    // underscores. Returns 1 or 0 rather than bool.
    const std::u16string text = Trim(raw);
    if (text.empty() || text.size() > 255 || !IsLetter(text[0]))
        return 0;
    for (char16_t c : text)
        if (!IsLetter(c) && !IsDigit(c) && c != u'_')
            return 0;
    return 1;
}

// Takes an optional leading sign, then digits. The loop starts after the sign, so "+" or "-" alone
// has no digit to fail on and returns 1.
int IsIntegerText(std::u16string_view raw)
{
    const std::u16string text = Trim(raw);
    if (text.empty())
        return 0;
    size_t i = text[0] == u'+' || text[0] == u'-' ? 1 : 0;
    for (; i < text.size(); ++i)
        if (!IsDigit(text[i]))
            return 0;
    return 1;
}

// Checks that the trimmed text starts with prefix and ends with suffix; note that suffix comes
// first in the argument list. A null prefix means none, and a null suffix reuses the prefix, so
// (nullptr, t, u"\"") asks for quotes at both ends. The size check stops one shared character from
// counting twice, so a lone quote is not enclosed.
int IsEnclosedText(const char16_t* suffix, std::u16string_view raw, const char16_t* prefix)
{
    const std::u16string text = Trim(raw);
    const std::u16string_view p(prefix ? prefix : u"");
    const std::u16string_view s(suffix ? suffix : p);
    if (text.size() < p.size() + s.size())
        return 0;
    return text.compare(0, p.size(), p) == 0 && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// Tracks nesting depth and fails as soon as a ')' has no open match, so ")(" fails even though the
// counts agree; only a final depth of zero passes.
int IsBalancedText(std::u16string_view text)
{
    long depth = 0;
    for (char16_t c : text) {
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth < 0)
            return 0;
    }
    return depth == 0;
}

namespace {

// The caller has already seen a letter at pos; returns the index just past the last letter, digit
// or underscore that follows it.
size_t ReadName(std::u16string_view text, size_t pos)
{
    size_t end = pos + 1;
    while (end < text.size() && (IsLetter(text[end]) || IsDigit(text[end]) || text[end] == u'_'))
        ++end;
    return end;
}

// A null table finds nothing, so name checks fail instead of dereferencing null when no table is
// given.
const FIELD_TEXT_ENTRY* FindEntry(const CBVFieldTextTable* table, std::u16string_view name)
{
    if (!table)
        return nullptr;
    const auto it = table->find(name);
    return it == table->end() ? nullptr : &it->second;
}

} // namespace

// Checks infix arithmetic over decimal numbers, numeric table fields, + - * / and parentheses,
// remembering only the kind of the previous token.
int IsNumericExpression(std::u16string_view raw, const CBVFieldTextTable* table)
{
    const std::u16string text = Trim(raw);
    enum Kind { Start, Operand, Open, Close, Operator } previous = Start;
    for (size_t pos = 0; pos < text.size();) {
        const char16_t c = text[pos];
        if (IsSpace(c)) {
            ++pos;
            continue;
        }
        // Operand or '(': rejected right after an operand or ')', so "2 3" and "2(" fail.
        if (IsDigit(c) || IsLetter(c) || c == u'(') {
            if (previous == Operand || previous == Close)
                return 0;
            if (IsDigit(c)) {
                while (pos < text.size() && IsDigit(text[pos]))
                    ++pos;
                previous = Operand;
            } else if (IsLetter(c)) {
                const size_t end = ReadName(text, pos);
                // Names are looked up lowercased, so "LEN" and "len" find the same entry, and that
                // entry must carry kFieldFlagNumeric.
                const FIELD_TEXT_ENTRY* entry = FindEntry(table, Lower(text.substr(pos, end - pos)));
                if (!entry || !(entry->flags & kFieldFlagNumeric))
                    return 0;
                pos = end;
                previous = Operand;
            } else {
                ++pos;
                previous = Open;
            }
            continue;
        }
        // ')' or an operator needs an operand or ')' before it, so there is no unary minus: "(-1)"
        // and "()" both fail.
        if (c == u')' || c == u'+' || c == u'-' || c == u'*' || c == u'/') {
            if (previous == Open || previous == Operator || previous == Start)
                return 0;
            previous = c == u')' ? Close : Operator;
            ++pos;
            continue;
        }
        // Any other character, such as '%' or a quote, rejects the whole text.
        return 0;
    }
    // A trailing operator fails; blank text never leaves Start and so passes.
    return previous != Operator;
}

// Parses a '+'-joined list of parts. A part is a quoted literal, a digit-run literal, a field name
// (lowercased, must exist in the table) or a <key> table key (trimmed, lowercased, non-empty).
// expectPart alternates between part and '+', so a leading, trailing or doubled '+' fails.
// Example: "\"Len: \" + Len" yields the literal "Len: " and then the name "len".
int ParseTextExpression(std::u16string_view raw, const CBVFieldTextTable* table, CBVTextParts& parts)
{
    const std::u16string text = Trim(raw);
    if (text.empty())
        return 0;
    // Parts collect locally and reach the caller only when the whole text parses; the caller's
    // list is appended to, never cleared.
    CBVTextParts found;
    bool expectPart = true;
    for (size_t pos = 0; pos < text.size();) {
        const char16_t c = text[pos];
        if (IsSpace(c)) {
            ++pos;
            continue;
        }
        if (c == u'+') {
            if (expectPart)
                return 0;
            expectPart = true;
            ++pos;
            continue;
        }
        if (!expectPart)
            return 0;
        SCRIPT_TEXT_PART part;
        if (c == u'"') {
            // Quotes have no escape, so the literal ends at the next quote. A literal holding only
            // spaces is refused.
            const size_t close = text.find(u'"', pos + 1);
            if (close == std::u16string::npos)
                return 0;
            part.text = text.substr(pos + 1, close - pos - 1);
            if (Trim(part.text).empty())
                return 0;
            part.kind = PART_LITERAL;
            pos = close + 1;
        } else if (IsDigit(c)) {
            size_t end = pos;
            while (end < text.size() && IsDigit(text[end]))
                ++end;
            part.text = text.substr(pos, end - pos);
            part.kind = PART_LITERAL;
            pos = end;
        } else if (IsLetter(c)) {
            const size_t end = ReadName(text, pos);
            part.text = Lower(text.substr(pos, end - pos));
            if (!FindEntry(table, part.text))
                return 0;
            part.kind = PART_NAME;
            pos = end;
        } else if (c == u'<') {
            const size_t close = text.find(u'>', pos + 1);
            if (close == std::u16string::npos)
                return 0;
            part.text = Lower(Trim(text.substr(pos + 1, close - pos - 1)));
            if (part.text.empty())
                return 0;
            part.kind = PART_TABLE_KEY;
            pos = close + 1;
        } else {
            return 0;
        }
        found.push_back(std::move(part));
        expectPart = false;
    }
    if (expectPart)
        return 0;
    for (SCRIPT_TEXT_PART& part : found)
        parts.push_back(std::move(part));
    return 1;
}

// Splits the atom around a comparison operator; returns 0 on success and 1 when no operator is
// found or either side is empty. Operators are tried in table order, not by position. The
// two-character ones come first, so "x >= 5" splits into x and 5 rather than x and "= 5". The
// first listed operator present anywhere wins, so in "a<b!=c" it is "!=". left and right are views
// into atom.
int SplitComparisonView(std::u16string_view atom, std::u16string_view& left, std::u16string_view& right, int& op)
{
    static const std::array<std::pair<std::u16string_view, int>, 6> kOperators = {{
        {u"!=", OP_NOT_EQUAL}, {u"==", OP_EQUAL}, {u">=", OP_GREATER_EQUAL},
        {u"<=", OP_LESS_EQUAL}, {u">", OP_GREATER}, {u"<", OP_LESS},
    }};
    for (const auto& [text, code] : kOperators) {
        const size_t at = atom.find(text);
        if (at == std::u16string_view::npos)
            continue;
        left = TrimView(atom.substr(0, at));
        right = TrimView(atom.substr(at + text.size()));
        op = code;
        return left.empty() || right.empty() ? 1 : 0;
    }
    return 1;
}

// Owning-string form of SplitComparisonView. left and right are assigned only on success; on
// failure they keep their old contents.
int SplitComparison(std::u16string_view atom, std::u16string& left, std::u16string& right, int& op)
{
    std::u16string_view l, r;
    const int result = SplitComparisonView(atom, l, r, op);
    if (result == 0) {
        left.assign(l);
        right.assign(r);
    }
    return result;
}

// Looks up the trimmed type name without case and returns its code; unknown names give -1.
int GetDisplayType(std::u16string_view raw)
{
    static const std::array<std::pair<std::u16string_view, int>, 12> kTypes = {{
        {u"mac", 0x20}, {u"ipv4", 0x21}, {u"ipv6", 0x22}, {u"chknum", 0x23}, {u"string", 0x25}, {u"time", 0x30},
        {u"port", 0x31}, {u"bin", 0x32}, {u"dec", 0x36}, {u"netdec", 0x37}, {u"hex", 0x38}, {u"nethex", 0x39},
    }};
    const std::u16string name = Trim(raw);
    for (const auto& [text, code] : kTypes)
        if (EqualsNoCase(name, text))
            return code;
    return -1;
}

// Only the two locale names are known, in any case; anything else gives -1.
int GetLanguageBits(std::u16string_view raw)
{
    const std::u16string key = Trim(raw);
    if (EqualsNoCase(key, u"zh_cn"))
        return kLanguageChinese;
    if (EqualsNoCase(key, u"en_us"))
        return kLanguageEnglish;
    return -1;
}

// Builds a script's language bits. They default to English when no language is given. Otherwise
// they are the bits of language, or 0xFFFF when it is unknown, with the alternate language's bits
// ORed in. Example: "zh_cn" with "en_us" gives kLanguageChinese | kLanguageEnglish, and an unknown
// alternate sets every bit.
uint16_t ScriptLanguageBits(const std::u16string& language, const std::u16string& altLanguage)
{
    auto code = [](const std::u16string& text) -> uint16_t {
        const int bits = GetLanguageBits(text);
        return bits < 0 ? 0xFFFF : static_cast<uint16_t>(bits);
    };
    uint16_t bits = kLanguageEnglish;
    if (!language.empty())
        bits = code(language);
    if (!altLanguage.empty())
        bits |= code(altLanguage);
    return bits;
}

// ---- Conditions -------------------------------------------------------------------------

static int Compare(int op, int64_t a, int64_t b)
{
    // Unknown operator codes compare false.
    switch (op) {
    case OP_GREATER: return a > b;
    case OP_LESS: return a < b;
    case OP_EQUAL: return a == b;
    case OP_NOT_EQUAL: return a != b;
    case OP_GREATER_EQUAL: return a >= b;
    case OP_LESS_EQUAL: return a <= b;
    default: return 0;
    }
}

// Evaluates one atom. TRUE and FALSE are matched case-sensitively, and the reducers below feed
// these two literals back in. A quoted right side is compared exactly with the text of the field
// named on the left. Anything else is two numeric expressions compared with op, and a failed split
// gives 0.
int EvaluateComparison(std::u16string_view atom, const CBVVariableTable& variables, const CBVFieldTextTable* table)
{
    if (atom == u"TRUE")
        return 1;
    if (atom == u"FALSE")
        return 0;
    std::u16string_view left, right;
    int op = 0;
    if (SplitComparisonView(atom, left, right, op) != 0)
        return 0;
    // The quoted form needs a table. All leading and trailing quotes are dropped first, and the
    // left name is looked up as written, not lowercased.
    if (right.size() >= 2 && right.front() == u'"' && right.back() == u'"') {
        if (!table)
            return 0;
        size_t begin = 0, end = right.size();
        while (begin < end && right[begin] == u'"')
            ++begin;
        while (end > begin && right[end - 1] == u'"')
            --end;
        const FIELD_TEXT_ENTRY* entry = FindEntry(table, left);
        return entry && std::u16string_view(entry->Text()) == right.substr(begin, end - begin) ? 1 : 0;
    }
    const int64_t a = EvaluateExpression(left, variables);
    return Compare(op, a, EvaluateExpression(right, variables));
}

namespace {

// The operator stack of a condition: "and" and "or" of equal precedence,
// grouping from the left, parentheses first. Each operand token becomes
// leaf(token); each reduction combine(op, left, right), taken in the order
// the stack takes them; a reduction short of operands leaves `none` alone.
// Returns what is left on the operand stack.
template <class Operand, class Leaf, class Combine>
std::vector<Operand> ReduceCondition(const std::vector<std::u16string>& tokens, Leaf leaf, Combine combine,
                                     Operand none)
{
    // -1 marks the stack bottom, so the scan never looks below it.
    std::vector<int> operators{-1};
    std::vector<Operand> operands;
    // Pops one operator; a popped '(' or ')' is simply dropped. With fewer than two operands the
    // stack is cleared down to `none`.
    auto reduce = [&] {
        const int op = operators.back();
        operators.pop_back();
        if (op != OP_AND && op != OP_OR)
            return;
        if (operands.size() < 2) {
            operands.clear();
            operands.push_back(none);
            return;
        }
        const Operand right = operands.back();
        operands.pop_back();
        const Operand left = operands.back();
        operands.pop_back();
        operands.push_back(combine(op, left, right));
    };
    // One extra pass at i == tokens.size() drains every operator left above the bottom marker.
    for (size_t i = 0; i <= tokens.size(); ++i) {
        if (i == tokens.size()) {
            while (operators.back() != -1)
                reduce();
            break;
        }
        const std::u16string& token = tokens[i];
        int code;
        if (token == u"(")
            code = OP_OPEN;
        else if (token == u")")
            code = OP_CLOSE;
        else if (EqualsNoCase(token, u"and"))
            code = OP_AND;
        else if (EqualsNoCase(token, u"or"))
            code = OP_OR;
        else {
            operands.push_back(leaf(token));
            continue;
        }
        // Any pending and/or is reduced before a new operator is pushed. For "a and b or c",
        // combine(and, a, b) comes first, then combine(or, that, c). A ')' keeps reducing until it
        // meets its '(' and then drops both.
        for (;;) {
            const int top = operators.back();
            if (top == -1) {
                operators.push_back(code);
                break;
            }
            if (top == OP_OPEN) {
                if (code == OP_CLOSE)
                    operators.pop_back();  // drop the pair
                else
                    operators.push_back(code);
                break;
            }
            if (code == OP_OPEN) {
                operators.push_back(code);
                break;
            }
            reduce();
        }
    }
    return operands;
}

} // namespace

// Evaluates an infix token list directly. Each reduction evaluates its operands with
// EvaluateComparison and hands back the literal TRUE or FALSE, which the next reduction recognises
// as an atom. && and || stop early, so a right operand may never be evaluated. Only the last
// operand left counts.
int EvaluateCondition(const std::vector<std::u16string>& tokens, const CBVVariableTable& variables,
                      const CBVFieldTextTable* table)
{
    // A single token needs no operator stack.
    if (tokens.size() == 1)
        return EvaluateComparison(tokens[0], variables, table);
    static const std::u16string_view kTrue = u"TRUE", kFalse = u"FALSE";
    auto value = [&](std::u16string_view operand) { return EvaluateComparison(operand, variables, table); };
    const std::vector<std::u16string_view> operands = ReduceCondition<std::u16string_view>(
        tokens, [](const std::u16string& token) { return std::u16string_view(token); },
        [&](int op, std::u16string_view left, std::u16string_view right) {
            const bool result = op == OP_AND ? value(left) && value(right) : value(left) || value(right);
            return result ? kTrue : kFalse;
        },
        kFalse);
    return operands.empty() ? 0 : value(operands.back());
}

// ---- Conditions worked out once --------------------------------------------------------

namespace {

// Parses an atom once. It keeps the unquoted text together with the field entry found for the left
// name, or compiles both sides to CBVExpression with their variables declared through names. A
// failed split returns c in its default kind, which Comparison treats as false.
CBVComparison MakeComparison(std::u16string_view atom, const CBVFieldTextTable* table, CBVVariableTable& names)
{
    CBVComparison c;
    if (atom == u"TRUE" || atom == u"FALSE") {
        c.kind = atom == u"TRUE" ? CBVComparison::kTrue : CBVComparison::kFalse;
        return c;
    }
    std::u16string_view left, right;
    if (SplitComparisonView(atom, left, right, c.op) != 0)
        return c;
    if (right.size() >= 2 && right.front() == u'"' && right.back() == u'"') {
        size_t begin = 0, end = right.size();
        while (begin < end && right[begin] == u'"')
            ++begin;
        while (end > begin && right[end - 1] == u'"')
            --end;
        c.kind = CBVComparison::kText;
        c.text.assign(right.substr(begin, end - begin));
        c.entry = FindEntry(table, left);
        return c;
    }
    c.kind = CBVComparison::kNumbers;
    c.left = CBVExpression(left, names);
    c.right = CBVExpression(right, names);
    return c;
}

} // namespace

// Compiles a token list once so Evaluate need not parse it again. Leaves become indices into
// m_comparisons, and each reduction becomes a Step whose result is encoded as -2 minus its index,
// so the first step is -2 and the second -3. A step can only name comparisons or earlier steps, so
// running m_steps in order fills each result before it is read. More than kMaxSteps steps keep the
// tokens in m_long, because Evaluate's result array has only kMaxSteps slots.
void CBVConditionProgram::Compile(const std::vector<std::u16string>& tokens, const CBVFieldTextTable* table,
                                  CBVVariableTable& names)
{
    m_comparisons.clear();
    m_steps.clear();
    m_long.clear();
    m_result = kFalseOperand;
    m_any = false;
    if (tokens.size() == 1) {
        m_comparisons.push_back(MakeComparison(tokens[0], table, names));
        // A single comparison is operand 0, that is m_comparisons[0].
        m_result = 0;
        m_any = true;
        return;
    }
    // The operator stack run on the token kinds alone: which operands each
    // reduction takes never depends on their values.
    const std::vector<int> operands = ReduceCondition<int>(
        tokens,
        [&](const std::u16string& token) {
            m_comparisons.push_back(MakeComparison(token, table, names));
            return static_cast<int>(m_comparisons.size() - 1);
        },
        [&](int op, int left, int right) {
            m_steps.push_back({op, left, right});
            return -2 - static_cast<int>(m_steps.size() - 1);
        },
        kFalseOperand);
    m_any = !operands.empty();
    if (m_any)
        m_result = operands.back();
    if (m_steps.size() > kMaxSteps)
        m_long = tokens;
}

// The text case uses the entry bound at compile time and still needs a table. kTrue gives 1, while
// kFalse and a failed split fall to the default 0.
int CBVConditionProgram::Comparison(const CBVComparison& c, const CBVVariableTable& variables,
                                    const CBVFieldTextTable* table) const
{
    switch (c.kind) {
    case CBVComparison::kTrue:
        return 1;
    case CBVComparison::kText:
        return table && c.entry && c.entry->Text() == c.text ? 1 : 0;
    case CBVComparison::kNumbers:
        break;
    default:
        return 0;
    }
    const int64_t a = c.left.Evaluate(variables);
    return Compare(c.op, a, c.right.Evaluate(variables));
}

// Runs the compiled steps, or the stored tokens through EvaluateCondition when there were too many
// steps to hold. value decodes an operand: 0 or more is a comparison, kFalseOperand is false, and
// any other negative reads the result of an earlier step. and/or stop early here too.
int CBVConditionProgram::Evaluate(const CBVVariableTable& variables, const CBVFieldTextTable* table) const
{
    if (!m_long.empty())
        return EvaluateCondition(m_long, variables, table);
    if (!m_any)
        return 0;
    bool results[kMaxSteps];
    auto value = [&](int operand) -> bool {
        if (operand >= 0)
            return Comparison(m_comparisons[static_cast<size_t>(operand)], variables, table) != 0;
        return operand != kFalseOperand && results[-2 - operand];
    };
    for (size_t k = 0; k < m_steps.size(); ++k) {
        const Step& step = m_steps[k];
        results[k] = step.op == OP_AND ? value(step.left) && value(step.right) : value(step.left) || value(step.right);
    }
    return value(m_result) ? 1 : 0;
}

// ---- Embedded expressions ----------------------------------------------------------------

void CBVEmbeddedText::Write(const CBVVariableTable& variables, std::u16string& out) const
{
    // Writes before, the value and after, with one space on each side; the value is cast to
    // unsigned for printing. Example: before "Len", expression a+1 with a at 4, and after "bytes"
    // give "Len 5 bytes".
    const uint64_t value = static_cast<uint64_t>(expression.Evaluate(variables));
    out.assign(before);
    out += u' ';
    pdenum::AppendUnsigned(out, value);
    out += u' ';
    out += after;
}

// True only when the text holds at least two '$', which bound the expression.
bool HasEmbeddedExpression(std::u16string_view text)
{
    const size_t first = text.find(u'$');
    return first != std::u16string_view::npos && text.find(u'$', first + 1) != std::u16string_view::npos;
}

// Evaluates the text between the first two '$' and writes the result between the trimmed text
// around it, with single spaces. Without a pair the text is copied unchanged, and any later '$'
// stay in the after part.
void ReplaceEmbeddedExpression(const std::u16string& text, const CBVVariableTable& variables, std::u16string& out)
{
    const size_t first = text.find(u'$');
    const size_t second = first == std::u16string::npos ? first : text.find(u'$', first + 1);
    if (second == std::u16string::npos) {
        out = text;
        return;
    }
    const std::u16string_view view(text);
    const uint64_t value =
        static_cast<uint64_t>(EvaluateExpression(TrimView(view.substr(first + 1, second - first - 1)), variables));
    out.assign(TrimView(view.substr(0, first)));
    out += u' ';
    pdenum::AppendUnsigned(out, value);
    out += u' ';
    out += TrimView(view.substr(second + 1));
}

// ---- Field text entries -------------------------------------------------------------------

const std::u16string& FIELD_TEXT_ENTRY::NoText()
{
    // A shared empty string, returned by reference when an entry has no text.
    static const std::u16string none;
    return none;
}

// Renders the stored number into the cached text and clears the pending mark. When the entry is
// marked signed and the number is negative, the magnitude is taken as 0 - m_number in unsigned
// arithmetic, so even the most negative value prints correctly: the bits of -12 give "-12".
// Otherwise the bits print as unsigned.
void FIELD_TEXT_ENTRY::Write() const
{
    m_text.clear();
    if (m_pending == kSigned && static_cast<int64_t>(m_number) < 0) {
        m_text += u'-';
        pdenum::AppendUnsigned(m_text, 0 - m_number);
    } else {
        pdenum::AppendUnsigned(m_text, m_number);
    }
    m_pending = kNone;
}

// ---- Compiled script ---------------------------------------------------------------------

CBVCompiledScript::CBVCompiledScript() = default;
CBVCompiledScript::~CBVCompiledScript() = default;

// Bounds slot by the last slot of the range in use (summary or main) and by the item count. A slot
// out of range gives null, as does an empty slot.
CBVCodeItem* CBVCompiledScript::GetItem(size_t slot) const
{
    const uint16_t last = m_summaryMode ? m_summaryLast : m_mainLast;
    if (slot > last || slot >= m_items.size())
        return nullptr;
    return m_items[slot].get();
}

namespace {

// Returns a pointer to the mapped value, or null when the key is absent.
template <class Map>
const typename Map::mapped_type* FindIn(const Map& map, const typename Map::key_type& key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The map that comment and string texts read: Chinese with bit 4, else
// English only when the bits are exactly 2.
template <class Table>
const auto* TextMap(const Table& table, uint16_t bits)
{
    using Map = std::remove_reference_t<decltype(table.chinese)>;
    // Any bits that include Chinese pick Chinese, so the 0xFFFF of an unknown language reads the
    // Chinese map.
    if (bits & kLanguageChinese)
        return static_cast<const Map*>(&table.chinese);
    return bits == kLanguageEnglish ? static_cast<const Map*>(&table.english) : nullptr;
}

} // namespace

// Gives Chinese[English]: when both names are non-empty, otherwise whichever one exists, and
// clears out when neither does.
static void JoinNames(const std::u16string* chinese, const std::u16string* english, std::u16string& out)
{
    const bool hasChinese = chinese && !chinese->empty();
    const bool hasEnglish = english && !english->empty();
    if (hasChinese && hasEnglish) {
        out.assign(*chinese);
        out += u'[';
        out += *english;
        out += u"]:";
    } else if (hasChinese) {
        out.assign(*chinese);
    } else if (hasEnglish) {
        out.assign(*english);
    } else {
        out.clear();
    }
}

// Each display-name entry holds a long name (first) and a short name (second). Only the languages
// whose bits are set are looked up, and out stays empty without display names.
void CBVCompiledScript::DisplayName(const std::u16string& key, bool shortName, uint16_t languageBits,
                                    std::u16string& out) const
{
    out.clear();
    if (!m_displayNames)
        return;
    const auto* zh = languageBits & kLanguageChinese ? FindIn(m_displayNames->chinese, key) : nullptr;
    const auto* en = languageBits & kLanguageEnglish ? FindIn(m_displayNames->english, key) : nullptr;
    auto pick = [shortName](const auto* names) { return names ? (shortName ? &names->second : &names->first) : nullptr; };
    JoinNames(pick(zh), pick(en), out);
}

// Looks the key up in the comment map picked by the script's language bits.
const std::u16string* CBVCompiledScript::FindCommentText(const std::u16string& key) const
{
    const auto* map = m_comments ? TextMap(*m_comments, m_languageBits) : nullptr;
    return map ? FindIn(*map, key) : nullptr;
}

const std::u16string* CBVCompiledScript::FindStringTableText(const std::u16string& table, int32_t number) const
{
    const auto it = m_stringTables.find(table);
    return it == m_stringTables.end() ? nullptr : FindStringTableText(it->second.get(), number);
}

// A number missing from the table falls back to the entry under -1, which acts as the table's
// default.
const std::u16string* CBVCompiledScript::FindStringTableText(const CBVStringTable* table, int32_t number) const
{
    if (!table)
        return nullptr;
    const auto* map = TextMap(*table, m_languageBits);
    if (!map)
        return nullptr;
    const std::u16string* text = FindIn(*map, number);
    return text ? text : FindIn(*map, -1);
}

// Texts registered by ResolveEntries are rendered from their precompiled form, found by the text's
// address. Any other text is parsed now by ReplaceEmbeddedExpression.
void CBVCompiledScript::WriteText(const std::u16string& text, const CBVVariableTable& variables,
                                  std::u16string& out) const
{
    if (const CBVEmbeddedText* embedded = Embedded(text))
        embedded->Write(variables, out);
    else
        ReplaceEmbeddedExpression(text, variables, out);
}

void CBVCompiledScript::GetCommentText(const std::u16string& key, const CBVVariableTable& variables,
                                       std::u16string& out) const
{
    out.clear();
    if (const std::u16string* text = FindCommentText(key))
        WriteText(*text, variables, out);
}

void CBVCompiledScript::GetStringTableText(const std::u16string& table, int32_t number,
                                           const CBVVariableTable& variables, std::u16string& out) const
{
    out.clear();
    if (const std::u16string* text = FindStringTableText(table, number))
        WriteText(*text, variables, out);
}

// An empty key gives empty text. Non-summary keys read comments with their embedded expressions
// filled in; summary texts are copied as they stand, without evaluating any expression.
void CBVCompiledScript::GetTableText(const std::u16string& key, int summary, const CBVVariableTable& variables,
                                     std::u16string& out) const
{
    out.clear();
    if (key.empty())
        return;
    if (!summary) {
        GetCommentText(key, variables, out);
        return;
    }
    const auto* map = m_summaries ? TextMap(*m_summaries, m_languageBits) : nullptr;
    const std::u16string* text = map ? FindIn(*map, key) : nullptr;
    if (text)
        out = *text;
}

namespace {

// Non-const form of FindEntry, used to bind entries onto items.
FIELD_TEXT_ENTRY* EntryOf(CBVFieldTextTable* table, const std::u16string& name)
{
    if (!table)
        return nullptr;
    const auto it = table->find(name);
    return it == table->end() ? nullptr : &it->second;
}

// Binds each name part to its table entry; a missing name leaves the entry null, and literals and
// table keys are left alone.
void ResolveParts(CBVTextParts& parts, CBVFieldTextTable* table)
{
    for (SCRIPT_TEXT_PART& part : parts)
        if (part.kind == PART_NAME)
            part.entry = EntryOf(table, part.text);
}

// The language bits that select a name class.
uint16_t ClassBits(int nameClass) { return static_cast<uint16_t>(nameClass << 1); }

// A field's names: the display names, else its own.
void ResolveFieldNames(const CBVCompiledScript& script, CBVFieldCodeItem& field)
{
    // For each name class, takes the display names seen through that class's bits (class 1 gives
    // bits 2), falling back on the field's own long and short names.
    for (int c = 0; c < kNameClasses; ++c) {
        std::u16string& l = field.m_names.longName[c];
        std::u16string& s = field.m_names.shortName[c];
        script.DisplayName(field.m_id, false, ClassBits(c), l);
        script.DisplayName(field.m_id, true, ClassBits(c), s);
        if (l.empty())
            l = field.m_longName;
        if (s.empty())
            s = field.m_shortName;
    }
}

// The names of a node that a statement names by its key: the display names,
// the long one falling back on the short one and then on the key.
void ResolveKeyNames(const CBVCompiledScript& script, SCRIPT_FUNC_CALL& call, CBVFieldTextTable* table)
{
    // A call with no arguments has no key, so its key entry and names are left untouched.
    if (call.arguments.empty())
        return;
    const std::u16string& key = call.arguments[0];
    call.keyEntry = EntryOf(table, key);
    for (int c = 0; c < kNameClasses; ++c) {
        std::u16string& l = call.keyNames.longName[c];
        std::u16string& s = call.keyNames.shortName[c];
        script.DisplayName(key, false, ClassBits(c), l);
        script.DisplayName(key, true, ClassBits(c), s);
        if (l.empty())
            l = s.empty() ? key : s;
    }
}

// Precompiles every argument as trimmed text and as an expression. It is marked integer only when
// ParseInteger accepts the whole text; a bare sign is excluded because IsIntegerText lets it
// through. A FINDSTR call also gets its search text decoded once here.
void ResolveCall(SCRIPT_FUNC_CALL& call, CBVVariableTable& names)
{
    call.compiled.clear();
    for (const std::u16string& argument : call.arguments) {
        CBVArgument a;
        a.text = Trim(argument);
        a.expression = CBVExpression(a.text, names);
        a.isInteger = IsIntegerText(a.text) && a.text != u"+" && a.text != u"-" && ParseInteger(a.text, a.integer);
        call.compiled.push_back(std::move(a));
    }
    if (call.id == FN_FINDSTR && !call.arguments.empty())
        call.needle = FindStrNeedle(call.arguments[0]);
}

// Compiles the first $...$ expression of a text once and stores it keyed by the text's address, so
// the text must not move while the script uses it. A text already registered is skipped.
void AddEmbedded(CBVCompiledScript& script, const std::u16string& text)
{
    if (!HasEmbeddedExpression(text) || script.m_embedded.count(&text))
        return;
    const std::u16string_view view(text);
    const size_t first = view.find(u'$');
    const size_t second = view.find(u'$', first + 1);
    CBVEmbeddedText& e = script.m_embedded[&text];
    e.before.assign(TrimView(view.substr(0, first)));
    e.after.assign(TrimView(view.substr(second + 1)));
    e.expression = CBVExpression(TrimView(view.substr(first + 1, second - first - 1)), script.m_variableNames);
}

// Declares the comment's target variable, binds its string table by name (null when absent), and
// precompiles any embedded expression in its literal.
void ResolveComment(CBVCompiledScript& script, CBVCommentCodeItem& comment)
{
    comment.m_targetSlot = script.m_variableNames.Declare(comment.m_narrowTarget);
    const auto table = script.m_stringTables.find(comment.m_tableName);
    comment.m_table = table == script.m_stringTables.end() ? nullptr : table->second.get();
    AddEmbedded(script, comment.m_literal);
}

// Binds the slots from first to last inclusive, within the item count. Each kind gets what running
// it will read: table entries, variable slots declared in m_variableNames, display names, compiled
// calls and expressions, or compiled conditions. Null slots and other kinds are skipped.
void ResolveRange(CBVCompiledScript& script, uint16_t first, uint16_t last, CBVFieldTextTable* table)
{
    CBVVariableTable& names = script.m_variableNames;
    for (size_t slot = first; slot <= last && slot < script.m_items.size(); ++slot) {
        CBVCodeItem* item = script.m_items[slot].get();
        if (!item)
            continue;
        switch (item->m_kind) {
        case ITEM_FIELD: {
            auto* field = static_cast<CBVFieldCodeItem*>(item);
            field->m_entry = EntryOf(table, field->m_id);
            field->m_slot = names.Declare(field->m_narrowId);
            ResolveFieldNames(script, *field);
            // A field may carry its own comment item, which is resolved like a standalone one.
            if (field->m_comment)
                ResolveComment(script, *field->m_comment);
            break;
        }
        case ITEM_COMMENT:
            ResolveComment(script, *static_cast<CBVCommentCodeItem*>(item));
            break;
        case ITEM_FUNCTION: {
            SCRIPT_FUNC_CALL& call = static_cast<CBVFuncCodeItme*>(item)->m_call;
            ResolveKeyNames(script, call, table);
            ResolveCall(call, names);
            break;
        }
        case ITEM_SET: {
            auto* set = static_cast<CBVSetCodeItem*>(item);
            set->m_entry = EntryOf(table, set->m_name);
            set->m_slot = names.Declare(set->m_narrowName);
            // A set item may hold text parts, a call and a numeric value, and each one present is
            // resolved.
            if (set->m_parts)
                ResolveParts(*set->m_parts, table);
            if (set->m_call)
                ResolveCall(*set->m_call, names);
            if (set->m_numeric)
                set->m_compiled = CBVExpression(set->m_value, names);
            break;
        }
        case ITEM_MOVE:
        case ITEM_MOVETOEND: {
            auto* move = static_cast<CBVMoveCodeItem*>(item);
            move->m_compiled = CBVExpression(move->m_expression, names);
            break;
        }
        case ITEM_IF:
        case ITEM_ELSEIF:
        case ITEM_ELSE:
        case ITEM_ENDIF: {
            CBVCondition& condition = static_cast<CBVIfCodeItem*>(item)->m_condition;
            condition.program.Compile(condition.tokens, table, names);
            break;
        }
        case ITEM_DO:
        case ITEM_WHILE: {
            CBVCondition& condition = static_cast<CBVWhileCodeItem*>(item)->m_condition;
            condition.program.Compile(condition.tokens, table, names);
            break;
        }
        case ITEM_SUMMARY:
            ResolveParts(static_cast<CBVSumryStrCodeItem*>(item)->m_parts, table);
            break;
        default:
            break;
        }
    }
}

template <class Map>
void AddEmbeddedTexts(CBVCompiledScript& script, const Map& map)
{
    for (const auto& entry : map)
        AddEmbedded(script, entry.second);
}

} // namespace

// Decodes a FINDSTR search argument: trims it, strips surrounding quotes, trims again, then turns
// backslash r, t and n into return, tab and newline. Any other backslash is kept, so a\tb becomes
// a, tab, b while a\x stays as written.
std::u16string FindStrNeedle(const std::u16string& argument)
{
    const std::u16string raw = Trim(StripEnds(Trim(argument), u'"', u'"'));
    std::u16string needle;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'\\' && i + 1 < raw.size() &&
            (raw[i + 1] == u'r' || raw[i + 1] == u't' || raw[i + 1] == u'n')) {
            needle += raw[i + 1] == u'r' ? u'\r' : raw[i + 1] == u't' ? u'\t' : u'\n';
            ++i;
        } else {
            needle += raw[i];
        }
    }
    return needle;
}

// Binds the whole script in one pass. Both field tables are dereferenced here, so they must be
// set, and each entry counts runs in the counter of its own range. The summary range is resolved
// only when m_summaryFirst is nonzero. Comment and string-table texts are registered last, so
// WriteText finds their compiled form.
void CBVCompiledScript::ResolveEntries()
{
    for (auto& entry : *m_mainTable)
        entry.second.SetRunCounter(&m_mainRuns);
    for (auto& entry : *m_summaryTable)
        entry.second.SetRunCounter(&m_summaryRuns);
    ResolveRange(*this, m_mainFirst, m_mainLast, m_mainTable);
    if (m_summaryFirst)
        ResolveRange(*this, m_summaryFirst, m_summaryLast, m_summaryTable);
    // Texts of the tables that the runner reads with an expression evaluated.
    if (m_comments) {
        AddEmbeddedTexts(*this, m_comments->chinese);
        AddEmbeddedTexts(*this, m_comments->english);
    }
    for (const auto& table : m_stringTables) {
        AddEmbeddedTexts(*this, table.second->chinese);
        AddEmbeddedTexts(*this, table.second->english);
    }
}
