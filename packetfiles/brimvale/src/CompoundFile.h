// Read-only access to a compound file (the structured storage of the
// project files): its storages and streams by name, and the properties of
// a property set stream. Every sector number, chain and offset taken from
// the file is checked against the file before it is followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCompoundFile {
public:
    static constexpr int kNone = -1;
    static constexpr int kRoot = 0;
    enum EntryType : uint8_t { kStorage = 1, kStream = 2, kRootStorage = 5 };

    // Reads the header, the allocation tables and the directory of the file
    // open on `fd` (kept by the caller); false when it is not a compound file
    // or its tables are damaged.
    bool Open(int fd);
    static bool HasSignature(const unsigned char* bytes, size_t length);

    // The entry called `name` (compared without regard to ASCII case) among
    // the children of storage `parent` with type `type`; kNone when absent.
    int FindChild(int parent, const std::u16string& name, EntryType type) const;
    // The whole stream of entry `entry`; false when its chain is damaged or
    // it is longer than `maxLength`.
    bool ReadStream(int entry, std::vector<unsigned char>& out, uint64_t maxLength) const;

private:
    struct Entry {
        std::u16string name;
        uint8_t type = 0;
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    bool ReadAt(uint64_t offset, void* out, size_t length) const;
    bool LoadFat();
    bool ReadChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t length, bool mini,
                   std::vector<unsigned char>& out) const;
    bool LoadDirectory(uint32_t first);

    int m_fd = -1;
    uint64_t m_fileSize = 0;
    unsigned m_sectorSize = 512;
    unsigned m_miniSectorSize = 64;
    uint32_t m_miniCutoff = 4096;
    uint32_t m_firstMiniFat = 0;
    uint32_t m_miniFatSectors = 0;
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    std::vector<unsigned char> m_miniStream;
    std::vector<Entry> m_entries;
};

// One section of a property set stream.
class CPropertySet {
public:
    // The section with format id `formatId` (16 bytes as stored) of the
    // stream; false when it is absent or damaged.
    bool Load(const std::vector<unsigned char>& stream, const unsigned char* formatId);

    // Properties an enumeration lists: all but the dictionary, the code page
    // and the locale and behaviour entries.
    unsigned CountProperties() const;
    bool GetInteger(const std::u16string& name, int64_t* value) const;
    bool GetText(const std::u16string& name, std::u16string* value) const;

private:
    struct Property {
        uint32_t id;
        uint32_t offset;  // from the section start
    };
    const Property* Find(const std::u16string& name) const;
    bool ReadU32(size_t offset, uint32_t* value) const;
    bool LoadDictionary(uint32_t offset);

    std::vector<unsigned char> m_section;
    std::vector<Property> m_properties;
    std::vector<std::pair<uint32_t, std::u16string>> m_names;
    uint16_t m_codePage = 0;
};
