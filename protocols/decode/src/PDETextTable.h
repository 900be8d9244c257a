// Localized texts by id with printf-style placeholders that a translation
// may move anywhere in its sentence ("Error, should be 0x%04X_CHKSUMERROR%"),
// read from ".cst" string tables, and the multi-key replacer behind them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <class Char>
class CBVMultiReplaceImplT {
public:
    virtual ~CBVMultiReplaceImplT() = default;
    virtual size_t StrLen(const Char* text) const
    {
        size_t n = 0;
        while (text && text[n])
            ++n;
        return n;
    }
    // 1 when equal; two nulls are equal, one null is not. length -1 compares
    // whole texts; caseSensitive 0 folds ASCII letters.
    virtual int StrCompare(const Char* a, const Char* b, int caseSensitive, long length) const
    {
        if (!a || !b)
            return a == b;
        for (long i = 0; length < 0 || i < length; ++i) {
            Char x = a[i], y = b[i];
            if (!caseSensitive) {
                if (x >= 'A' && x <= 'Z')
                    x = static_cast<Char>(x + 32);
                if (y >= 'A' && y <= 'Z')
                    y = static_cast<Char>(y + 32);
            }
            if (x != y)
                return 0;
            if (!x)
                return 1;
        }
        return 1;
    }
};

class CBVMultiReplaceW : public CBVMultiReplaceImplT<char16_t> {
public:
    // A null key, or one of length 0 or above 65,535, is ignored; an empty
    // replacement of an existing key makes the key map to nothing.
    void AddReplacement(const char16_t* key, const char16_t* replacement);
    // The replacement of the first key of exactly `length` characters that
    // equals the text's first `length` characters; null when none.
    bool FindReplacement(size_t length, const char16_t* text, const std::u16string** replacement) const;
    // Keys replaced, shortest match first, replaced text never scanned again.
    // The result is the replacer's own, valid until the next call.
    const std::u16string& Replace(const std::u16string& text);
    void RemoveAll() { m_pairs.clear(); }
    size_t Count() const { return m_pairs.size(); }

private:
    struct Pair {
        std::u16string key;
        std::u16string replacement;
        bool hasReplacement = false;
    };
    std::vector<Pair> m_pairs;
    size_t m_longest = 0;
    std::u16string m_output;
};

class CBVTextTable {
public:
    // 1 when the file was read and has a "StringTable" root. Not emptied first.
    int Load(const std::u16string& path);
    void Clear();
    // The text of `id` with its placeholders filled from the arguments.
    std::u16string GetText(const char16_t* id, const char16_t* defaultText, ...);
    std::u16string GetTextV(const char16_t* id, const char16_t* defaultText, va_list args);
    std::u16string GetTextA(const char* id, const char* defaultText, ...);
    // The table's own text of `id`, placeholders as they stand; false when
    // the table has none.
    bool FindText(const char16_t* id, std::u16string& out) const;
    // Changes with every Clear and Load, so that callers can keep copies.
    uint64_t Generation() const { return m_generation; }

    int m_markMissing = 0;

private:
    std::unique_ptr<CBVMultiReplaceW> m_replacer;
    std::map<std::u16string, std::u16string> m_texts;
    uint64_t m_generation = 1;
};

// The decoder text table of the library; guarded by its own lock.
namespace pde {
std::u16string GetDecoderText(const char16_t* id, const char16_t* defaultText, ...);
// Empties the table and loads "<library folder>/decoders/<language>/BVPDE.cst".
void LoadDecoderLanguage(const std::u16string& language);
uint64_t DecoderTextGeneration();
// What GetDecoderText gives for `id` with each placeholder `key` of the
// text filled with a value, as pieces: the text is piece 0, a value,
// piece 1, a value, and so on. `key` must be the default text's only
// placeholder (nothing else of it is replaced).
std::vector<std::u16string> DecoderTextPieces(const char16_t* id, const char16_t* defaultText,
                                              std::u16string_view key);
} // namespace pde
