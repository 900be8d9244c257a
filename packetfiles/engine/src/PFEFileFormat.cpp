/*
 * Turns the engine's list of format records into file-dialog filter text and maps a filter index
 * back to a record. Each record computes its default extension and its "*.ext" pattern on first
 * request and keeps them. The array owns one reference per record and sorts the records into
 * entries: one per record, or one per group when grouping is on, with the selected record moved
 * forward. BuildFilterString and GetFormatForFilterIndex each rebuild those entries from their own
 * arguments. GetFormatForFilterIndex returns the first record of the entry at the given index.
 */
#include "PFEFileFormat.h"

#include "bvtext.h"

#include <algorithm>

void PFE_AppendFilterPatterns(const std::u16string& extensions, std::vector<std::u16string>& seen,
                              std::u16string& patterns)
{
    size_t start = 0;
    // The `<=` also handles the last piece, after the final ';', or the whole string when there is
    // no ';'. For "pcap;cap;" the pieces are "pcap", "cap" and an empty one, giving
    // "*.pcap;*.cap". An empty string yields one empty piece and appends nothing.
    while (start <= extensions.size()) {
        size_t end = extensions.find(u';', start);
        if (end == std::u16string::npos)
            end = extensions.size();
        std::u16string piece = extensions.substr(start, end - start);
        // Empty pieces and pieces already in `seen` are skipped, so a caller sharing `seen` across
        // several records gets each extension once.
        if (!piece.empty() && std::find(seen.begin(), seen.end(), piece) == seen.end()) {
            if (!patterns.empty())
                patterns += u';';
            patterns += u"*.";
            patterns += piece;
            seen.push_back(std::move(piece));
        }
        start = end + 1;
    }
}

const char16_t* CPFEFileFormatImpl::GetDefaultExtension()
{
    // The result is the text before the first ';', or the whole list when it has none. With an
    // empty list the cache stays empty and is recomputed on each call.
    if (m_defaultExtension.empty())
        m_defaultExtension = m_info.extensions.substr(0, m_info.extensions.find(u';'));
    return m_defaultExtension.c_str();
}

const char16_t* CPFEFileFormatImpl::GetFilterPattern()
{
    if (m_filterPattern.empty()) {
        std::vector<std::u16string> seen;
        PFE_AppendFilterPatterns(m_info.extensions, seen, m_filterPattern);
    }
    return m_filterPattern.c_str();
}

// Releases the reference each record handed over through Append.
CPFEFileFormatArrayImpl::~CPFEFileFormatArrayImpl()
{
    for (CPFEFileFormatImpl* format : m_formats)
        format->Release();
}

CPFEFileFormat* CPFEFileFormatArrayImpl::GetAt(unsigned index)
{
    return index < m_formats.size() ? m_formats[index] : nullptr;
}

std::vector<CPFEFileFormatArrayImpl::FilterEntry>
CPFEFileFormatArrayImpl::BuildFilterEntries(unsigned capabilityMask, const char16_t* selectedKey, int grouped) const
{
    const std::u16string selected = selectedKey ? selectedKey : u"";
    // This is the group of the first record whose key equals `selectedKey`, looked up whatever its
    // capability. It stays null when no key matches, including for a null `selectedKey`, which is
    // compared as "".
    const std::u16string* selectedGroup = nullptr;
    for (const CPFEFileFormatImpl* format : m_formats) {
        if (format->Info().key == selected) {
            selectedGroup = &format->Info().group;
            break;
        }
    }

    std::vector<FilterEntry> entries;
    for (CPFEFileFormatImpl* format : m_formats) {
        const BVPFE_FILE_FORMAT_INFO& info = format->Info();
        if (!(info.capability & capabilityMask))
            continue;
        const bool isSelected = info.key == selected;
        auto entry = entries.end();
        // With grouping, a record joins the entry whose first record has the same group. The
        // selected record goes to that entry's front, so it becomes the entry's first record.
        if (grouped) {
            entry = std::find_if(entries.begin(), entries.end(), [&](const FilterEntry& e) {
                return e.front()->Info().group == info.group;
            });
        }
        if (entry != entries.end()) {
            entry->insert(isSelected ? entry->begin() : entry->end(), format);
            continue;
        }
        // A record that starts a new entry goes to the front when it is selected or, with
        // grouping, shares the selected group. Example: A (group G), B (group H, selected) and C
        // (group H) give [B, C] and then [A].
        const bool toFront = isSelected || (grouped && selectedGroup && info.group == *selectedGroup);
        entries.insert(toFront ? entries.begin() : entries.end(), FilterEntry{format});
    }
    return entries;
}

const char16_t* CPFEFileFormatArrayImpl::BuildFilterString(unsigned capabilityMask, const char16_t* selectedKey,
                                                           int addAllFiles, int addAllSupported, int grouped)
{
    // An empty array gives null, not even the "All Files" text.
    if (m_formats.empty())
        return nullptr;
    std::u16string result;
    std::u16string allSupported;
    for (const FilterEntry& entry : BuildFilterEntries(capabilityMask, selectedKey, grouped)) {
        std::u16string patterns;
        std::vector<std::u16string> seen;
        for (const CPFEFileFormatImpl* format : entry)
            PFE_AppendFilterPatterns(format->Info().extensions, seen, patterns);
        // A one-record entry is labeled by its name, a larger one by its group. Each entry becomes
        // "label(patterns)|patterns", e.g. "G(*.a;*.b)|*.a;*.b".
        const std::u16string& label = entry.size() == 1 ? entry.front()->Info().name : entry.front()->Info().group;
        if (!result.empty())
            result += u'|';
        result += label + u"(" + patterns + u")|" + patterns;
        if (addAllSupported && !patterns.empty()) {
            if (!allSupported.empty())
                allSupported += u';';
            allSupported += patterns;
        }
    }
    // The combined entry is put first only when `selectedKey` compares equal to "allsupported".
    // Its patterns are joined entry by entry, so an extension found in two entries appears twice.
    if (addAllSupported && !allSupported.empty() && selectedKey && bvtext::Compare(selectedKey, u"allsupported") == 0 &&
        !result.empty())
        result = u"All Supported Format(" + allSupported + u")|" + allSupported + u"|" + result;
    if (addAllFiles) {
        if (!result.empty())
            result += u'|';
        result += u"All Files(*.*)|*.*";
    }
    // The text always ends in "||". It is kept in m_filter, so the returned pointer stays valid
    // until the next call.
    result += u"||";
    m_filter = std::move(result);
    return m_filter.c_str();
}

CPFEFileFormat* CPFEFileFormatArrayImpl::GetFormatForFilterIndex(unsigned index, unsigned capabilityMask,
                                                                 const char16_t* selectedKey, int grouped)
{
    // Index n names the n-th entry of a fresh BuildFilterEntries with these arguments. The entry's
    // first record is returned, which is the selected record when it belongs to that entry.
    const std::vector<FilterEntry> entries = BuildFilterEntries(capabilityMask, selectedKey, grouped);
    return index < entries.size() ? entries[index].front() : nullptr;
}
