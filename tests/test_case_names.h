// Readable names for table-driven GoogleTest cases, so CTest lines say which
// row they run instead of showing the row's bytes.
#pragma once

#include "bvtext.h"

#include <cctype>
#include <string>

namespace testcasenames {

// A label fit for a test name: each run of characters other than ASCII
// letters and digits becomes one underscore, none at either end. An empty
// result falls back to the row's position.
inline std::string CaseName(const std::string& label, size_t index)
{
    std::string name;
    bool gap = false;
    for (const char ch : label) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            if (gap && !name.empty())
                name += '_';
            name += ch;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "case" + std::to_string(index) : name;
}

inline std::string CaseName(const char16_t* label, size_t index)
{
    return CaseName(label ? bvtext::ToUtf8(label) : std::string(), index);
}

// A text for a failure line; null prints as "(null)".
inline std::string Printable(const char16_t* text)
{
    return text ? bvtext::ToUtf8(text) : std::string("(null)");
}

}  // namespace testcasenames
