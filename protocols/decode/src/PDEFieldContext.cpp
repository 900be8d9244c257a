/*
 * Records what a field extraction asks for and what it gets, and reads field values out of the
 * blocks of a decoded context. A field context holds a protocol, a path, and column names with one
 * width per column; setting the protocol or the path drops the names and widths.
 * ExtractFieldValues reads the path from the field context and picks the block named by its first
 * component. It then either adds every named field of that block as a row (path without a
 * backslash) or follows the rest of the path down through child fields to one value.
 */
#include "PDEFieldContext.h"

#include "PDEContext.h"

#include <new>
#include <string>
#include <vector>

namespace {

class CPDEFieldValueImpl final : public CBVObjectImplT<CPDEFieldValue> {
public:
    BVRESULT GetCount(int* out) override
    {
        if (out)
            *out = static_cast<int>(m_texts.size());
        return BV_OK;
    }
    BVRESULT GetAt(unsigned index, const char16_t** out) override
    {
        if (!out)
            return BV_FAIL;
        *out = index < m_texts.size() ? m_texts[index].c_str() : nullptr;
        return *out ? BV_OK : BV_FAIL;
    }
    BVRESULT Add(const char16_t* text) override
    {
        try {
            m_texts.emplace_back(text ? text : u"");
            return BV_OK;
        } catch (const std::exception&) {
            return BV_FAIL;
        }
    }

private:
    std::vector<std::u16string> m_texts;
};

class CPDEFieldContextImpl final : public CBVObjectImplT<CPDEFieldContext> {
public:
    BVRESULT SetProtocol(uint32_t value) override
    {
        m_protocol = value;
        m_names.clear();
        m_widths.clear();
        return BV_OK;
    }
    BVRESULT GetProtocol(uint32_t* out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = m_protocol;
        return BV_OK;
    }
    BVRESULT SetFieldPath(const char16_t* path) override
    {
        try {
            m_path = path ? path : u"";
        } catch (const std::exception&) {
            return BV_FAIL;
        }
        // Mode 0 when the path has a backslash, so it names a field under a block; mode 1
        // otherwise, so it names a whole block whose fields become columns. An empty path gives
        // mode 1.
        m_pathMode = !m_path.empty() && m_path.find(u'\\') != std::u16string::npos ? 0 : 1;
        m_names.clear();
        m_widths.clear();
        return BV_OK;
    }
    BVRESULT GetFieldPath(const char16_t** out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = m_path.c_str();
        return BV_OK;
    }
    BVRESULT GetNameCount(int* out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = static_cast<int>(m_names.size());
        return BV_OK;
    }
    BVRESULT GetName(unsigned index, const char16_t** out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = index < m_names.size() ? m_names[index].c_str() : nullptr;
        return *out ? BV_OK : BV_FAIL;
    }
    BVRESULT AddName(const char16_t* name) override
    {
        try {
            m_names.emplace_back(name ? name : u"");
            // Names and widths grow together, so a named column starts at width 0.
            m_widths.push_back(0);
            return BV_OK;
        } catch (const std::exception&) {
            return BV_FAIL;
        }
    }
    BVRESULT AddValue(CPDEFieldValue* value, const char16_t* text) override
    {
        if (!value)
            return DOM_E_INVALIDARG;
        int count = 0;
        value->GetCount(&count);
        try {
            // The column is the number of texts the value object held before this one. Example: a
            // value holding 2 texts puts the next into column 2, and m_widths grows to 3 entries
            // if it had fewer.
            const size_t column = static_cast<size_t>(count);
            if (m_widths.size() <= column)
                m_widths.resize(column + 1, 0);
            const int length = static_cast<int>(std::char_traits<char16_t>::length(text ? text : u""));
            // A column's width is the longest text length, in char16_t units, added to it.
            if (length > m_widths[column])
                m_widths[column] = length;
        } catch (const std::exception&) {
            return BV_FAIL;
        }
        return value->Add(text);
    }
    BVRESULT GetWidth(unsigned index, int* out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = index < m_widths.size() ? m_widths[index] : 0;
        // Past the last column the width is 0 and the result BV_FAIL.
        return index < m_widths.size() ? BV_OK : BV_FAIL;
    }
    BVRESULT GetPathMode(int* out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = m_pathMode;
        return BV_OK;
    }

private:
    uint32_t m_protocol = 0;
    std::u16string m_path;
    int m_pathMode = 1;
    std::vector<std::u16string> m_names;
    std::vector<int> m_widths;
};

// "name[k]": the name and k; false when the component is malformed.
bool SplitComponent(const std::u16string& component, std::u16string& name, long& occurrence)
{
    const size_t open = component.find(u'[');
    if (component.empty() || component.back() != u']' || open == std::u16string::npos)
        return false;
    name = component.substr(0, open);
    occurrence = 0;
    // Digits after the bracket are read up to the first non-digit, so "ip[12x]" gives 12 and
    // "ip[]" gives 0. Reading stops once the number passes 1000000, which keeps it far from
    // overflow.
    for (size_t i = open + 1; i < component.size() && component[i] >= u'0' && component[i] <= u'9'; ++i) {
        occurrence = occurrence * 10 + (component[i] - u'0');
        if (occurrence > 1000000)
            break;
    }
    return true;
}

// Resolves a backslash-separated path one component at a time. The head picks the k-th field with
// its id among `fields` (k below 1 counts as 1), and the rest is resolved among that field's
// children. Gives null when a component is malformed or has no match.
const PDE_TEXT* Resolve(const std::vector<PDE_FIELD*>& fields, const std::u16string& path)
{
    if (path.empty())
        return nullptr;
    const size_t slash = path.find(u'\\');
    const std::u16string head = path.substr(0, slash);
    const std::u16string rest = slash == std::u16string::npos ? std::u16string() : path.substr(slash + 1);
    std::u16string name;
    long occurrence = 0;
    if (!SplitComponent(head, name, occurrence))
        return nullptr;
    if (occurrence < 1)
        occurrence = 1;
    long seen = 0;
    for (const PDE_FIELD* field : fields) {
        // Because of the short-circuit, seen counts only fields whose id matches.
        if (field->id != name || ++seen != occurrence)
            continue;
        return rest.empty() ? &field->value : Resolve(field->children, rest);
    }
    return nullptr;
}

} // namespace

BVRESULT ExtractFieldValues(CPDEDecodeContextImpl& context, CPDEFieldContext* fields, CPDEFieldValue** values)
{
    if (!fields || !values || !*values || context.Blocks().empty())
        return BV_FAIL;
    const char16_t* pathText = nullptr;
    fields->GetFieldPath(&pathText);
    const std::u16string path = pathText ? pathText : u"";
    if (path.empty())
        return BV_FAIL;
    int pathMode = 1;
    fields->GetPathMode(&pathMode);
    const size_t slash = path.find(u'\\');
    std::u16string blockName;
    long occurrence = 0;
    // The block component is the text before the first backslash; when that is malformed, the
    // whole path is tried instead, which is the same text when there is no backslash.
    if (!SplitComponent(path.substr(0, slash), blockName, occurrence) && !SplitComponent(path, blockName, occurrence))
        return BV_FAIL;
    const auto& blocks = context.Blocks();
    if (occurrence < 1 || static_cast<size_t>(occurrence) > blocks.size())
        return BV_FAIL;
    const PDE_BLOCK* block = nullptr;
    // Every block up to the chosen one must have fields and carry the block name, or the search
    // ends with BV_FAIL. Example: for "tcp[2]", the first two blocks must both be tcp blocks.
    for (long counter = 1, i = 0; static_cast<size_t>(i) < blocks.size(); ++i, ++counter) {
        const PDE_BLOCK* candidate = blocks[static_cast<size_t>(i)];
        if (candidate->fields.empty() || candidate->id != blockName)
            return BV_FAIL;
        if (counter == occurrence) {
            block = candidate;
            break;
        }
    }
    if (!block)
        return BV_FAIL;
    // One row of every field with both a short name and a value. Column names are added only when
    // the context has none yet, so later extractions reuse the first one's names.
    if (pathMode == 1) {
        int names = 0;
        fields->GetNameCount(&names);
        for (const PDE_FIELD* field : block->fields) {
            if (field->shortName.empty() || field->value.empty())
                continue;
            if (names == 0) {
                std::u16string column = field->shortName.str();
                // A trailing colon of the short name is left out of the column name.
                if (column.back() == u':')
                    column.pop_back();
                fields->AddName(column.c_str());
            }
            fields->AddValue(*values, field->value.c_str());
        }
        return BV_OK;
    }
    // The rest of the path after the block component is resolved among the block's fields, giving
    // one text.
    const PDE_TEXT* value = Resolve(block->fields, path.substr(slash + 1));
    if (!value)
        return BV_FAIL;
    return (*values)->Add(value->c_str());
}

BVRESULT BVPDE_CreateFieldContext(CPDEFieldContext** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) CPDEFieldContextImpl;
    return BV_OK;
}

BVRESULT BVPDE_CreateFieldValue(CPDEFieldValue** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) CPDEFieldValueImpl;
    return BV_OK;
}
