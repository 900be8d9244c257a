// Format records of the engine's format list and the array that builds
// file-dialog filter texts from them.
#pragma once

#include "bvpfe.h"

#include <string>
#include <vector>

// Describes one format. `extensions` is a ';'-separated list without dots, `group` joins records
// into one filter entry when grouping, and `key` is compared with a selected key.
struct BVPFE_FILE_FORMAT_INFO {
    std::u16string key;
    std::u16string group;
    std::u16string name;
    std::u16string extensions;
    // A bit set tested with AND against a capability mask; a record that shares no bit with the
    // mask is left out of filter lists.
    uint32_t capability = 0;
    uint32_t medium = 0;
};

class CPFEFileFormatImpl : public CBVObjectImplT<CPFEFileFormat> {
public:
    explicit CPFEFileFormatImpl(BVPFE_FILE_FORMAT_INFO info) : m_info(std::move(info)) {}

    const char16_t* GetKey() override { return m_info.key.c_str(); }
    const char16_t* GetName() override { return m_info.name.c_str(); }
    const char16_t* GetExtensions() override { return m_info.extensions.c_str(); }
    const char16_t* GetDefaultExtension() override;
    const char16_t* GetFilterPattern() override;
    const char16_t* GetGroup() override { return m_info.group.c_str(); }
    unsigned GetCapability() override { return m_info.capability; }
    unsigned GetMedium() override { return m_info.medium; }

    const BVPFE_FILE_FORMAT_INFO& Info() const { return m_info; }

private:
    BVPFE_FILE_FORMAT_INFO m_info;
    // Filled on the first GetDefaultExtension or GetFilterPattern call and returned from then on,
    // so the returned pointers stay valid for the record's life.
    std::u16string m_defaultExtension;
    std::u16string m_filterPattern;
};

class CPFEFileFormatArrayImpl : public CBVObjectImplT<CPFEFileFormatArray> {
public:
    ~CPFEFileFormatArrayImpl() override;

    unsigned GetCount() override { return static_cast<unsigned>(m_formats.size()); }
    CPFEFileFormat* GetAt(unsigned index) override;
    const char16_t* BuildFilterString(unsigned capabilityMask, const char16_t* selectedKey, int addAllFiles,
                                      int addAllSupported, int grouped) override;
    CPFEFileFormat* GetFormatForFilterIndex(unsigned index, unsigned capabilityMask, const char16_t* selectedKey,
                                            int grouped) override;

    // Takes over the reference of `format`.
    void Append(CPFEFileFormatImpl* format) { m_formats.push_back(format); }

private:
    using FilterEntry = std::vector<CPFEFileFormatImpl*>;
    // Each FilterEntry holds the records of one filter line, in filter order; its first record
    // labels single-record lines and is what index lookups return.
    std::vector<FilterEntry> BuildFilterEntries(unsigned capabilityMask, const char16_t* selectedKey,
                                                int grouped) const;

    // Holds one reference per record, taken over by Append and released in the destructor. This
    // order sets the filter order unless a selection moves entries forward.
    std::vector<CPFEFileFormatImpl*> m_formats;
    // Owns the text returned by BuildFilterString; each call replaces it.
    std::u16string m_filter;
};

// Appends "*.ext" for each non-empty piece of `extensions` not yet in
// `seen`, ";" between pieces.
void PFE_AppendFilterPatterns(const std::u16string& extensions, std::vector<std::u16string>& seen,
                              std::u16string& patterns);
