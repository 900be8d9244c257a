#include "PDEEval.h"

#include <cstring>

// Character classes are our own (ASCII), never the process locale: the
// engine may run beside threads that format with their own locale.
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

uint64_t HashName(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

// ---- Variable table -----------------------------------------------------------

size_t CBVVariableTable::Probe(std::string_view name, uint64_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (m_slots[i].generation == m_generation && m_slots[i].name != name)
        i = (i + 1) & mask;
    return i;
}

const int64_t* CBVVariableTable::Find(std::string_view name) const
{
    if (m_count == 0)
        return nullptr;
    const Slot& slot = m_slots[Probe(name, HashName(name))];
    return slot.generation == m_generation ? &slot.value : nullptr;
}

void CBVVariableTable::Set(std::string_view name, int64_t value)
{
    if ((m_count + 1) * 2 > m_slots.size())
        Grow();
    Slot& slot = m_slots[Probe(name, HashName(name))];
    if (slot.generation != m_generation) {
        slot.name.assign(name.data(), name.size());
        slot.generation = m_generation;
        ++m_count;
    }
    slot.value = value;
}

void CBVVariableTable::Clear()
{
    m_count = 0;
    if (++m_generation == 0) {
        for (Slot& slot : m_slots)
            slot.generation = 0;
        m_generation = 1;
    }
}

void CBVVariableTable::Grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(old.empty() ? 16 : old.size() * 2);
    const uint32_t generation = m_generation;
    for (Slot& s : old) {
        if (s.generation != generation)
            continue;
        Slot& slot = m_slots[Probe(s.name, HashName(s.name))];
        slot.name = std::move(s.name);
        slot.value = s.value;
        slot.generation = generation;
    }
}

// ---- Evaluator ------------------------------------------------------------------

namespace cpp_eval {

namespace {

// Deep enough for any expression a person writes; stops a hostile text from
// exhausting the stack.
constexpr int kMaxDepth = 200;

enum class Token { Plus, Minus, Star, Slash, Open, Close, Comma, Name, Number, End };

class evaluator {
public:
    evaluator(std::string_view text, const CBVVariableTable* variables) : m_text(text), m_variables(variables) {}

    int64_t run()
    {
        next_token();
        int64_t value = expression();
        if (m_token != Token::End)
            throw eval_exception("unexpect expression format");
        return value;
    }

private:
    [[noreturn]] static void fail(const char* message) { throw eval_exception(message); }

    void next_token()
    {
        while (m_pos < m_text.size() && IsSpace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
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
            m_name = m_text.substr(start, m_pos - start);
            m_token = Token::Name;
            return;
        }
        // Anything else must be a decimal number.
        uint64_t value = 0;
        size_t digits = 0;
        while (m_pos < m_text.size() && IsDigit(static_cast<unsigned char>(m_text[m_pos]))) {
            const unsigned d = static_cast<unsigned>(m_text[m_pos] - '0');
            if (value > (static_cast<uint64_t>(INT64_MAX) - d) / 10)
                fail("error in number format");
            value = value * 10 + d;
            ++m_pos;
            ++digits;
        }
        if (digits == 0)
            fail("error in number format");
        m_number = static_cast<int64_t>(value);
        m_token = Token::Number;
    }

    // Wrapping arithmetic: signed overflow must not be undefined.
    static int64_t Add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
    static int64_t Sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
    static int64_t Mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
    static int64_t Neg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
    static int64_t Div(int64_t a, int64_t b)
    {
        if (b == 0)
            fail("division by zero");
        if (b == -1 && a == INT64_MIN)
            fail("division overflow");
        return a / b;
    }

    int64_t expression()
    {
        if (++m_depth > kMaxDepth)
            fail("expression nested too deeply");
        int64_t left = term();
        while (m_token == Token::Plus || m_token == Token::Minus) {
            const bool add = m_token == Token::Plus;
            next_token();
            const int64_t right = term();
            left = add ? Add(left, right) : Sub(left, right);
        }
        --m_depth;
        return left;
    }

    int64_t term()
    {
        int64_t left = factor();
        while (m_token == Token::Star || m_token == Token::Slash) {
            const bool mul = m_token == Token::Star;
            next_token();
            const int64_t right = factor();
            left = mul ? Mul(left, right) : Div(left, right);
        }
        return left;
    }

    // Any run of signs before an operand works as their product.
    int64_t factor()
    {
        bool negative = false;
        while (m_token == Token::Plus || m_token == Token::Minus) {
            if (m_token == Token::Minus)
                negative = !negative;
            next_token();
        }
        const int64_t value = primary();
        return negative ? Neg(value) : value;
    }

    int64_t primary()
    {
        switch (m_token) {
        case Token::Number: {
            const int64_t value = m_number;
            next_token();
            return value;
        }
        case Token::Open: {
            next_token();
            const int64_t value = expression();
            if (m_token != Token::Close)
                fail("unmatched token");
            next_token();
            return value;
        }
        case Token::Name: {
            const std::string_view name = m_name;
            next_token();
            if (m_token == Token::Open) {
                argument_list();
                fail("unexisting function called");
            }
            const int64_t* value = m_variables ? m_variables->Find(name) : nullptr;
            return value ? *value : 0;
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
    const CBVVariableTable* m_variables;
    size_t m_pos = 0;
    Token m_token = Token::End;
    std::string_view m_name;
    int64_t m_number = 0;
    int m_depth = 0;
};

} // namespace

int64_t eval(std::string_view text, const CBVVariableTable* variables, const void*)
{
    return evaluator(text, variables).run();
}

} // namespace cpp_eval

int64_t EvaluateExpression(std::u16string_view text, const CBVVariableTable& variables)
{
    if (text.empty())
        return 0;
    // Lower-cased narrow copy; characters outside ASCII start no token, so a
    // byte that starts none stands for each of them.
    char stackBuffer[256];
    std::string heapBuffer;
    char* narrow = stackBuffer;
    if (text.size() > sizeof(stackBuffer)) {
        heapBuffer.resize(text.size());
        narrow = heapBuffer.data();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        narrow[i] = c < 0x80 ? static_cast<char>(c) : '\x80';
    }
    const int64_t value = cpp_eval::eval(std::string_view(narrow, text.size()), &variables, nullptr);
    return value > 0 ? value : 0;
}
