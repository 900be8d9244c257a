// Integer expressions of decode scripts: a recursive-descent evaluator over
// signed 64-bit values that computes while it parses, and the variable table
// the script runner keeps per run.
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

// Narrow lower-case name -> value. Clear keeps the memory, so that a run
// after the first allocates nothing.
class CBVVariableTable {
public:
    const int64_t* Find(std::string_view name) const;
    void Set(std::string_view name, int64_t value);
    void Clear();
    size_t Size() const { return m_count; }

private:
    struct Slot {
        std::string name;
        int64_t value = 0;
        uint32_t generation = 0;  // the slot is used when it equals m_generation
    };
    size_t Probe(std::string_view name, uint64_t hash) const;
    void Grow();

    std::vector<Slot> m_slots;
    size_t m_count = 0;
    uint32_t m_generation = 1;
};

namespace cpp_eval {

// Evaluates a narrow text; throws eval_exception on malformed input, on a
// function call, and on a division by zero or of the most negative value by -1.
int64_t eval(std::string_view text, const CBVVariableTable* variables, const void* functions);

} // namespace cpp_eval

// The text lower-cased and evaluated; results of 0 or below give 0. An empty
// text gives 0 at once. Throws cpp_eval::eval_exception.
int64_t EvaluateExpression(std::u16string_view text, const CBVVariableTable& variables);
