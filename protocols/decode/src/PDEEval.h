// Integer expressions of decode scripts: a recursive-descent evaluator over
// signed 64-bit values that computes while it parses, the same parser
// turning a script's expression into a program once when the script is
// compiled, and the variable table the script runner keeps per run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cpp_eval {

class eval_exception : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace cpp_eval

// Narrow lower-case name -> value. Every name has a slot, numbered in the
// order names first came; a compiled expression reads its names by slot
// from the table it was compiled with and from copies of it (one line of
// tables: a copy that gives slots to names of its own starts a line of its
// own). Clear forgets the values but keeps the names and the memory, so
// that a run after the first allocates nothing.
class CBVVariableTable {
public:
    CBVVariableTable();
    CBVVariableTable(const CBVVariableTable& other);
    CBVVariableTable& operator=(const CBVVariableTable& other);

    const int64_t* Find(std::string_view name) const;
    void Set(std::string_view name, int64_t value);
    void Clear();
    size_t Size() const { return m_count; }

    // The slot of a name, given one when it has none.
    int Declare(std::string_view name);
    const int64_t* FindAt(int slot) const
    {
        if (static_cast<size_t>(slot) >= m_slots.size())
            return nullptr;
        const Slot& s = m_slots[static_cast<size_t>(slot)];
        return s.generation == m_generation ? &s.value : nullptr;
    }
    void SetAt(int slot, int64_t value)
    {
        Slot& s = m_slots[static_cast<size_t>(slot)];
        if (s.generation != m_generation) {
            s.generation = m_generation;
            ++m_count;
        }
        s.value = value;
    }

private:
    struct Slot {
        std::string name;
        int64_t value = 0;
        uint32_t generation = 0;  // the value is set when it equals m_generation
    };
    // The slot of a name, -1 when it has none.
    int SlotOf(std::string_view name, uint64_t hash) const;
    void Rehash();

    std::vector<Slot> m_slots;
    std::vector<int32_t> m_index;  // open addressing over slot numbers, -1 free
    size_t m_count = 0;
    uint32_t m_generation = 1;
    uint64_t m_line;       // tables of one line agree on the slots they share
    bool m_ownsLine = true;

public:
    uint64_t Line() const { return m_line; }
};

namespace cpp_eval {

// Evaluates a narrow text; throws eval_exception on malformed input, on a
// function call, and on a division by zero or of the most negative value by -1.
int64_t eval(std::string_view text, const CBVVariableTable* variables, const void* functions);

} // namespace cpp_eval

// The text lower-cased and evaluated; results of 0 or below give 0. An empty
// text gives 0 at once. Throws cpp_eval::eval_exception.
int64_t EvaluateExpression(std::u16string_view text, const CBVVariableTable& variables);

// An expression of a script parsed once: a postfix program over numbers and
// variable slots that computes what EvaluateExpression computes for its text,
// with the same errors. A text the parser refuses, or a table of another
// line, is evaluated as text, so that it gives what it always gave.
class CBVExpression {
public:
    CBVExpression() = default;
    // Names the text uses get slots in `names`.
    CBVExpression(std::u16string_view text, CBVVariableTable& names);
    int64_t Evaluate(const CBVVariableTable& variables) const
    {
        // Most expressions of a script are one number or one name.
        if (m_single != kNone && variables.Line() == m_line) {
            int64_t value = m_number;
            if (m_single == kVariable) {
                const int64_t* found = variables.FindAt(m_slot);
                value = found ? *found : 0;
            }
            return value > 0 ? value : 0;
        }
        return EvaluateProgram(variables);
    }
    bool IsCompiled() const { return m_compiled; }

    enum Op : uint8_t { kNumber, kVariable, kAdd, kSub, kMul, kDiv, kNeg, kNone };
    struct Step {
        Op op;
        int32_t slot;
        int64_t number;
    };

private:
    int64_t EvaluateProgram(const CBVVariableTable& variables) const;

    std::vector<Step> m_steps;
    std::u16string m_text;
    uint64_t m_line = 0;    // of the table the slots are in
    bool m_compiled = true;
    Op m_single = kNone;    // kNumber or kVariable when the program is that one step
    int32_t m_slot = 0;
    int64_t m_number = 0;
};
