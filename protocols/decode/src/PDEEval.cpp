/*
 * Evaluates the decode language's integer expressions, either at once against a variable table or
 * by compiling them into stack steps run later. One recursive-descent parser, templated on a sink,
 * drives both: Computing returns values as it reads, and Programming appends steps in the same
 * order while tracking the deepest stack they need. CBVVariableTable gives each name a fixed slot
 * through an open-addressed index and carries a line number; a compiled expression runs its steps
 * only against a table of its own line and otherwise evaluates its text again. Arithmetic wraps on
 * overflow, and results below 1 come back as 0.
 */
#include "PDEEval.h"

#include <atomic>
#include <cstring>

// Character classes are our own (ASCII), never the process locale: the
// engine may run beside threads that format with their own locale.
namespace {

// Whitespace here is space plus tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A multiply-xor hash over each byte. Its low bits choose where probing starts in the index.
uint64_t HashName(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

// ---- Variable table -----------------------------------------------------------

namespace {

// Each call gives a process-wide number not given before until the counter wraps. The counter is
// atomic, so threads can share it.
uint64_t NewLine()
{
    static std::atomic<uint64_t> lines{0};
    return ++lines;
}

} // namespace

// A new table starts a line of its own.
CBVVariableTable::CBVVariableTable() : m_line(NewLine()) {}

// A copy shares its source's line without owning it, so steps compiled against the source still
// run on the copy until the copy declares a new name.
CBVVariableTable::CBVVariableTable(const CBVVariableTable& other)
    : m_slots(other.m_slots), m_index(other.m_index), m_count(other.m_count), m_generation(other.m_generation),
      m_line(other.m_line), m_ownsLine(false)
{
}

CBVVariableTable& CBVVariableTable::operator=(const CBVVariableTable& other)
{
    if (this != &other) {
        m_slots = other.m_slots;
        m_index = other.m_index;
        m_count = other.m_count;
        m_generation = other.m_generation;
        m_line = other.m_line;
        m_ownsLine = false;
    }
    return *this;
}

// Probing is linear from hash & mask until it reaches a free entry (-1) or the slot with this
// name, and returns that slot or -1. Declare keeps the index at least twice the slot count and a
// power of two, so the mask works and a free entry always ends the probe.
int CBVVariableTable::SlotOf(std::string_view name, uint64_t hash) const
{
    if (m_index.empty())
        return -1;
    const size_t mask = m_index.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const int32_t slot = m_index[i];
        if (slot < 0 || m_slots[static_cast<size_t>(slot)].name == name)
            return slot;
    }
}

// A known name returns its slot. A new name gets the next slot number, so slots count up from 0 in
// declaration order.
int CBVVariableTable::Declare(std::string_view name)
{
    const uint64_t hash = HashName(name);
    const int found = SlotOf(name, hash);
    if (found >= 0)
        return found;
    if (!m_ownsLine) {
        // Its own slots from here on may differ from those of its line.
        m_line = NewLine();
        m_ownsLine = true;
    }
    m_slots.push_back({std::string(name), 0, 0});
    // For example, the first slot, with an empty index, builds an index of 16, and the ninth slot
    // makes 18 > 16, which rebuilds the index at 32.
    if (m_slots.size() * 2 > m_index.size()) {
        Rehash();
    } else {
        const size_t mask = m_index.size() - 1;
        size_t i = static_cast<size_t>(hash) & mask;
        while (m_index[i] >= 0)
            i = (i + 1) & mask;
        m_index[i] = static_cast<int32_t>(m_slots.size() - 1);
    }
    return static_cast<int>(m_slots.size() - 1);
}

void CBVVariableTable::Rehash()
{
    size_t size = 16;
    while (size < m_slots.size() * 2)
        size *= 2;
    m_index.assign(size, -1);
    for (size_t slot = 0; slot < m_slots.size(); ++slot) {
        size_t i = static_cast<size_t>(HashName(m_slots[slot].name)) & (size - 1);
        while (m_index[i] >= 0)
            i = (i + 1) & (size - 1);
        m_index[i] = static_cast<int32_t>(slot);
    }
}

// An undeclared name gives null. For a declared name, FindAt gives the answer.
const int64_t* CBVVariableTable::Find(std::string_view name) const
{
    const int slot = SlotOf(name, HashName(name));
    return slot < 0 ? nullptr : FindAt(slot);
}

// Set declares the name when needed, which can move the table onto a line of its own.
void CBVVariableTable::Set(std::string_view name, int64_t value) { SetAt(Declare(name), value); }

// Clearing bumps a counter instead of passing over the slots, and the names stay declared. Only
// when the counter wraps to 0 are all slot generations zeroed and the counter set to 1.
void CBVVariableTable::Clear()
{
    m_count = 0;
    if (++m_generation == 0) {
        for (Slot& slot : m_slots)
            slot.generation = 0;
        m_generation = 1;
    }
}

// ---- Evaluator ------------------------------------------------------------------

namespace cpp_eval {

namespace {

// Deep enough for any expression a person writes; stops a hostile text from
// exhausting the stack.
constexpr int kMaxDepth = 200;

enum class Token { Plus, Minus, Star, Slash, Open, Close, Comma, Name, Number, End };

[[noreturn]] void fail(const char* message) { throw eval_exception(message); }

// Wrapping arithmetic: signed overflow must not be undefined.
int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t Mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
int64_t Neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// Both trapping cases of signed division become evaluation errors. Division truncates toward zero,
// so -7 / 2 is -3.
int64_t Div(int64_t a, int64_t b)
{
    if (b == 0)
        fail("division by zero");
    if (b == -1 && a == INT64_MIN)
        fail("division overflow");
    return a / b;
}

// What the parser does with what it reads: computes at once...
class Computing {
public:
    using Value = int64_t;
    explicit Computing(const CBVVariableTable* variables) : m_variables(variables) {}
    Value Number(int64_t n) { return n; }
    Value Variable(std::string_view name)
    {
        // An unknown variable, or no table at all, reads as 0.
        const int64_t* value = m_variables ? m_variables->Find(name) : nullptr;
        return value ? *value : 0;
    }
    Value Binary(Token op, Value a, Value b)
    {
        switch (op) {
        case Token::Plus: return Add(a, b);
        case Token::Minus: return Sub(a, b);
        case Token::Star: return Mul(a, b);
        // Slash is the only other operator that reaches here.
        default: return Div(a, b);
        }
    }
    Value Negate(Value a) { return Neg(a); }

private:
    const CBVVariableTable* m_variables;
};

// ...or writes the steps that compute it later, in the same order.
class Programming {
public:
    // Programming yields no values. Value is empty, and only the order of the calls matters.
    struct Value {};
    Programming(std::vector<CBVExpression::Step>& steps, CBVVariableTable& names) : m_steps(steps), m_names(names) {}
    Value Number(int64_t n) { return Push({CBVExpression::kNumber, 0, n}, 1); }
    Value Variable(std::string_view name)
    {
        // Names are declared while compiling, so a step stores a slot index instead of a name.
        return Push({CBVExpression::kVariable, m_names.Declare(name), 0}, 1);
    }
    Value Binary(Token op, Value, Value)
    {
        const CBVExpression::Op code = op == Token::Plus    ? CBVExpression::kAdd
                                       : op == Token::Minus ? CBVExpression::kSub
                                       : op == Token::Star  ? CBVExpression::kMul
                                                            : CBVExpression::kDiv;
        return Push({code, 0, 0}, -1);
    }
    Value Negate(Value) { return Push({CBVExpression::kNeg, 0, 0}, 0); }
    int MaxHeld() const { return m_maxHeld; }

private:
    // held counts the operands on the stack: a number or variable adds one, a binary step takes
    // two and leaves one, and negation leaves the count unchanged. For example, a*(b+c) pushes a,
    // b and c (3 held), then add (2) and mul (1), so MaxHeld is 3.
    Value Push(CBVExpression::Step step, int held)
    {
        m_steps.push_back(step);
        m_held += held;
        if (m_held > m_maxHeld)
            m_maxHeld = m_held;
        return {};
    }

    std::vector<CBVExpression::Step>& m_steps;
    CBVVariableTable& m_names;
    int m_held = 0;
    int m_maxHeld = 0;
};

template <class Sink>
class evaluator {
public:
    using Value = typename Sink::Value;
    evaluator(std::string_view text, Sink& sink) : m_text(text), m_sink(sink) {}

    Value run()
    {
        next_token();
        Value value = expression();
        // The whole text must be one expression, and a trailing token fails.
        if (m_token != Token::End)
            fail("unexpect expression format");
        return value;
    }

private:
    void next_token()
    {
        while (m_pos < m_text.size() && IsSpace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        // An embedded NUL ends the text just as its end does.
        if (m_pos >= m_text.size() || m_text[m_pos] == '\0') {
            m_token = Token::End;
            return;
        }
        const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        switch (c) {
        case '+': m_token = Token::Plus; ++m_pos; return;
        case '-': m_token = Token::Minus; ++m_pos; return;
        case '*': m_token = Token::Star; ++m_pos; return;
        case '/': m_token = Token::Slash; ++m_pos; return;
        case '(': m_token = Token::Open; ++m_pos; return;
        case ')': m_token = Token::Close; ++m_pos; return;
        case ',': m_token = Token::Comma; ++m_pos; return;
        default: break;
        }
        if (IsLetter(c) || c == '_') {
            const size_t start = m_pos++;
            while (m_pos < m_text.size()) {
                const unsigned char d = static_cast<unsigned char>(m_text[m_pos]);
                if (!IsLetter(d) && !IsDigit(d) && d != '_')
                    break;
                ++m_pos;
            }
            // The name is a view into the text, so the text must outlive the parse.
            m_name = m_text.substr(start, m_pos - start);
            m_token = Token::Name;
            return;
        }
        // Anything else must be a decimal number.
        uint64_t value = 0;
        size_t digits = 0;
        while (m_pos < m_text.size() && IsDigit(static_cast<unsigned char>(m_text[m_pos]))) {
            const unsigned d = static_cast<unsigned>(m_text[m_pos] - '0');
            // This check keeps value*10+d within INT64_MAX. For example, 9223372036854775807 is
            // accepted and 9223372036854775808 fails. A minus sign is applied later by factor, so
            // INT64_MIN cannot be written as a literal.
            if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
                fail("error in number format");
            value = value * 10 + d;
            ++m_pos;
            ++digits;
        }
        // Any other character, including the \x80 that NarrowLower writes for non-ASCII, reaches
        // here with no digit and fails.
        if (digits == 0)
            fail("error in number format");
        m_number = static_cast<int64_t>(value);
        m_token = Token::Number;
    }

    Value expression()
    {
        // Only expression counts depth, and each parenthesis or argument enters it again. The top
        // level plus 199 nested levels pass, and one more fails.
        if (++m_depth > kMaxDepth)
            fail("expression nested too deeply");
        Value left = term();
        // Operators are left-associative, so 10-3-2 is (10-3)-2 = 5. Because operands come from
        // term, * and / bind tighter.
        while (m_token == Token::Plus || m_token == Token::Minus) {
            const Token op = m_token;
            next_token();
            const Value right = term();
            left = m_sink.Binary(op, left, right);
        }
        --m_depth;
        return left;
    }

    Value term()
    {
        Value left = factor();
        while (m_token == Token::Star || m_token == Token::Slash) {
            const Token op = m_token;
            next_token();
            const Value right = factor();
            left = m_sink.Binary(op, left, right);
        }
        return left;
    }

    // Any run of signs before an operand works as their product.
    Value factor()
    {
        bool negative = false;
        // Signs bind tighter than * and /, so -a*b negates a before the multiply. For example,
        // -+-5 is 5 and ---5 is -5.
        while (m_token == Token::Plus || m_token == Token::Minus) {
            if (m_token == Token::Minus)
                negative = !negative;
            next_token();
        }
        const Value value = primary();
        return negative ? m_sink.Negate(value) : value;
    }

    Value primary()
    {
        switch (m_token) {
        case Token::Number: {
            const Value value = m_sink.Number(m_number);
            next_token();
            return value;
        }
        case Token::Open: {
            next_token();
            const Value value = expression();
            if (m_token != Token::Close)
                fail("unmatched token");
            next_token();
            return value;
        }
        case Token::Name: {
            const std::string_view name = m_name;
            next_token();
            // A name followed by "(" is a call. Its arguments are still parsed, and then the call
            // always fails.
            if (m_token == Token::Open) {
                argument_list();
                fail("unexisting function called");
            }
            return m_sink.Variable(name);
        }
        default:
            fail("unmatched token");
        }
    }

    // Arguments are read (so that their errors come first) and dropped: the
    // evaluator knows no functions.
    void argument_list()
    {
        next_token();
        if (m_token == Token::Close) {
            next_token();
            return;
        }
        // An argument followed by another operand is parsed as one more argument, and the call
        // fails afterwards either way.
        for (;;) {
            expression();
            if (m_token == Token::Comma) {
                next_token();
                continue;
            }
            if (m_token == Token::Close) {
                next_token();
                return;
            }
            if (m_token == Token::End)
                fail("unmatched token");
        }
    }

    std::string_view m_text;
    Sink& m_sink;
    size_t m_pos = 0;
    Token m_token = Token::End;
    std::string_view m_name;
    int64_t m_number = 0;
    int m_depth = 0;
};

} // namespace

// The third parameter is unused, and eval_exception is not caught here.
int64_t eval(std::string_view text, const CBVVariableTable* variables, const void*)
{
    Computing sink(variables);
    return evaluator<Computing>(text, sink).run();
}

} // namespace cpp_eval

namespace {

// The text as the evaluator reads it: lower-cased and narrow; characters
// outside ASCII start no token, so a byte that starts none stands for each
// of them. Returns the narrow text (in `stackBuffer` when it fits).
std::string_view NarrowLower(std::u16string_view text, char (&stackBuffer)[256], std::string& heapBuffer)
{
    // Texts of up to 256 characters use the caller's stack buffer, and longer ones use the heap
    // string. The view points into whichever was used, so it is valid only while both live.
    char* narrow = stackBuffer;
    if (text.size() > sizeof(stackBuffer)) {
        heapBuffer.resize(text.size());
        narrow = heapBuffer.data();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Only ASCII upper case is lowered, so "X1" becomes "x1", and variables are always looked
        // up in lower case.
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        narrow[i] = c < 0x80 ? static_cast<char>(c) : '\x80';
    }
    return std::string_view(narrow, text.size());
}

// Operands a compiled program may hold at once; deeper ones stay text.
constexpr int kMaxHeld = 64;

} // namespace

int64_t EvaluateExpression(std::u16string_view text, const CBVVariableTable& variables)
{
    // Empty text is 0, and evaluator errors pass on to the caller.
    if (text.empty())
        return 0;
    char stackBuffer[256];
    std::string heapBuffer;
    const int64_t value = cpp_eval::eval(NarrowLower(text, stackBuffer, heapBuffer), &variables, nullptr);
    // Results below 1 come back as 0, so "3-5" gives 0.
    return value > 0 ? value : 0;
}

// If the text fails to parse, or needs more than kMaxHeld operands at once, no steps are kept, and
// the text is evaluated again on each run.
CBVExpression::CBVExpression(std::u16string_view text, CBVVariableTable& names) : m_text(text)
{
    if (text.empty())
        return;
    char stackBuffer[256];
    std::string heapBuffer;
    const std::string_view narrow = NarrowLower(text, stackBuffer, heapBuffer);
    try {
        cpp_eval::Programming sink(m_steps, names);
        cpp_eval::evaluator<cpp_eval::Programming>(narrow, sink).run();
        m_compiled = sink.MaxHeld() <= kMaxHeld;
    } catch (const cpp_eval::eval_exception&) {
        m_compiled = false;
    }
    // The line is read after compiling, because declaring new names may have moved the table onto
    // a new line.
    m_line = names.Line();
    if (!m_compiled)
        m_steps.clear();
    if (m_steps.size() == 1 && (m_steps[0].op == kNumber || m_steps[0].op == kVariable)) {
        m_single = m_steps[0].op;
        m_slot = m_steps[0].slot;
        m_number = m_steps[0].number;
    }
}

int64_t CBVExpression::EvaluateProgram(const CBVVariableTable& variables) const
{
    // Steps run only against a table of the line they were compiled with. Any other line, or an
    // uncompiled expression, goes back to the text.
    if (!m_compiled || (!m_steps.empty() && variables.Line() != m_line))
        return EvaluateExpression(m_text, variables);
    if (m_steps.empty())
        return 0;
    // held has kMaxHeld entries, and the constructor's check keeps every compiled program within
    // that many.
    int64_t held[kMaxHeld];
    int n = 0;
    for (const Step& step : m_steps) {
        switch (step.op) {
        case kNumber:
            held[n++] = step.number;
            break;
        case kVariable: {
            const int64_t* value = variables.FindAt(step.slot);
            held[n++] = value ? *value : 0;
            break;
        }
        case kNeg:
            held[n - 1] = cpp_eval::Neg(held[n - 1]);
            break;
        default: {
            // b was pushed last, so popping it first keeps the written order: a-b stays a minus b.
            const int64_t b = held[--n];
            const int64_t a = held[n - 1];
            held[n - 1] = step.op == kAdd   ? cpp_eval::Add(a, b)
                          : step.op == kSub ? cpp_eval::Sub(a, b)
                          : step.op == kMul ? cpp_eval::Mul(a, b)
                                            : cpp_eval::Div(a, b);
            break;
        }
        }
    }
    // As in EvaluateExpression, results below 1 are 0, while a division by zero still throws.
    return held[0] > 0 ? held[0] : 0;
}
