/*
 * Parses a compound file in place. Open reads the header, gathers the allocation table from the
 * header's sector list and any chained list sectors, and loads every directory entry. When a mini
 * table exists, Open also loads it and the root entry's mini stream. FindChild then walks a
 * storage's child tree to an entry id, and ReadStream follows that entry's chain through the
 * regular or the mini table. CPropertySet copies one section out of a property set stream, reads
 * its code page and dictionary, and answers name lookups by mapping a dictionary name to a
 * property id and decoding the typed value at that property's offset.
 */
#include "CompoundFile.h"

#include "BrimvaleOsFile.h"
#include "bvtext.h"

#include <algorithm>
#include <cstring>

namespace {

const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Values above this are not sector positions; each is refused wherever a sector is about to be
// read.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr size_t kHeaderLength = 512;
// The header lists up to this many allocation table sectors, from offset 76; a table with more
// sectors needs chained list sectors.
constexpr unsigned kHeaderDifatEntries = 109;
constexpr size_t kEntryLength = 128;
// A directory name keeps at most this many characters; the stored terminator is dropped.
constexpr unsigned kMaxNameUnits = 31;

// Little-endian 16-bit read built from single bytes, so the pointer needs no alignment.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

} // namespace

bool CCompoundFile::HasSignature(const unsigned char* bytes, size_t length)
{
    return length >= sizeof(kSignature) && std::memcmp(bytes, kSignature, sizeof(kSignature)) == 0;
}

bool CCompoundFile::ReadAt(uint64_t offset, void* out, size_t length) const
{
    // Ordered so no sum can overflow: offset is checked first, then length against what remains. A
    // 1000-byte file allows offset 990 with length 10 but not 11.
    return offset <= m_fileSize && length <= m_fileSize - offset && brimvale::ReadAt(m_fd, offset, out, length);
}

bool CCompoundFile::Open(int fd)
{
    // The descriptor is used by every later read but not closed here, so it must stay open while
    // this object is in use.
    m_fd = fd;
    m_fileSize = brimvale::FileSizeOf(fd);
    unsigned char header[kHeaderLength];
    if (!ReadAt(0, header, sizeof(header)) || !HasSignature(header, sizeof(header)) || U16(header + 28) != 0xFFFE)
        return false;
    const unsigned sectorShift = U16(header + 30);
    const unsigned miniShift = U16(header + 32);
    // Only 512- and 4096-byte sectors with 64-byte mini sectors are accepted; any other shift
    // fails the open.
    if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6)
        return false;
    m_sectorSize = 1u << sectorShift;
    m_miniSectorSize = 1u << miniShift;
    m_miniCutoff = U32(header + 56);
    m_firstMiniFat = U32(header + 60);
    m_miniFatSectors = U32(header + 64);

    // The allocation table: sector numbers from the header, then the chain
    // of further table sectors.
    const uint64_t maxSectors = m_fileSize / m_sectorSize;
    const uint32_t fatSectors = U32(header + 44);
    // A table claiming more sectors than the file can hold is refused before any list is built.
    if (fatSectors > maxSectors)
        return false;
    std::vector<uint32_t> fatList;
    for (unsigned i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
        fatList.push_back(U32(header + 76 + 4 * i));
    uint32_t difat = U32(header + 68);
    std::vector<unsigned char> sector(m_sectorSize);
    const unsigned perSector = m_sectorSize / 4;
    // Each list sector holds perSector - 1 sector numbers and ends with the number of the next
    // list sector: with 512-byte sectors, 127 entries and a link. Counting steps against the
    // file's sector count stops a looping list.
    for (uint64_t steps = 0; fatList.size() < fatSectors; ++steps) {
        // Sector n starts at (n + 1) * sector size, because the first sector-length holds the
        // header; sector 3 of a 512-byte-sector file starts at 2048.
        if (difat > kMaxRegularSector || steps > maxSectors ||
            !ReadAt((uint64_t{difat} + 1) * m_sectorSize, sector.data(), sector.size()))
            return false;
        for (unsigned i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(U32(&sector[4 * i]));
        difat = U32(&sector[4 * (perSector - 1)]);
    }
    m_fat.clear();
    // Each table sector adds perSector entries, so two 512-byte table sectors give 256 entries;
    // m_fat is indexed by sector number.
    for (uint32_t s : fatList) {
        if (s > kMaxRegularSector || !ReadAt((uint64_t{s} + 1) * m_sectorSize, sector.data(), sector.size()))
            return false;
        for (unsigned i = 0; i < perSector; ++i)
            m_fat.push_back(U32(&sector[4 * i]));
    }
    // Entry 0 must be the root storage, since kRoot and the mini stream below both rely on it.
    if (!LoadDirectory(U32(header + 48)) || m_entries.empty() || m_entries[0].type != kRootStorage)
        return false;

    // The mini stream and its table serve the streams below the cutoff.
    m_miniFat.clear();
    m_miniStream.clear();
    // The mini table and then the root entry's chain are both read through the regular table, and
    // the second read becomes m_miniStream. Mini reads in ReadChain copy from that buffer, so this
    // order is required. Without a mini table, m_miniFat stays empty and any mini read fails its
    // size check.
    if (m_miniFatSectors && m_firstMiniFat != kEndOfChain) {
        std::vector<unsigned char> bytes;
        if (uint64_t{m_miniFatSectors} > maxSectors ||
            !ReadChain(m_fat, m_firstMiniFat, uint64_t{m_miniFatSectors} * m_sectorSize, false, bytes))
            return false;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            m_miniFat.push_back(U32(&bytes[i]));
        if (m_entries[0].size > m_fileSize || !ReadChain(m_fat, m_entries[0].start, m_entries[0].size, false, m_miniStream))
            return false;
    }
    return true;
}

// A chain of `length` bytes from sector `first` of `table`; a chain that
// ends early, loops or leaves the file is damaged.
bool CCompoundFile::ReadChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t length, bool mini,
                              std::vector<unsigned char>& out) const
{
    const unsigned unit = mini ? m_miniSectorSize : m_sectorSize;
    // Length rounds up to whole units: 1000 bytes in 512-byte sectors take 2 units; the buffer is
    // sized to 1024 and trimmed back to 1000 at the end.
    const uint64_t units = (length + unit - 1) / unit;
    // No chain is read as longer than its table, so the walk makes at most table.size() steps even
    // when a chain loops.
    if (units > table.size())
        return false;
    out.assign(static_cast<size_t>(units * unit), 0);
    uint32_t sector = first;
    for (uint64_t i = 0; i < units; ++i) {
        // A next-sector value outside the table, such as the end marker, fails the read while
        // units are still needed.
        if (sector >= table.size())
            return false;
        unsigned char* into = &out[static_cast<size_t>(i * unit)];
        if (mini) {
            // Mini sector n sits at n * 64 within the mini stream, not in the file.
            const uint64_t offset = uint64_t{sector} * unit;
            if (offset + unit > m_miniStream.size())
                return false;
            std::memcpy(into, &m_miniStream[static_cast<size_t>(offset)], unit);
        } else if (!ReadAt((uint64_t{sector} + 1) * unit, into, unit)) {
            return false;
        }
        sector = table[sector];
    }
    out.resize(static_cast<size_t>(length));
    return true;
}

bool CCompoundFile::LoadDirectory(uint32_t first)
{
    m_entries.clear();
    std::vector<unsigned char> sector(m_sectorSize);
    uint32_t s = first;
    // The chain runs through m_fat to the end marker; counting steps against the table size stops
    // a looping chain.
    for (size_t steps = 0; s != kEndOfChain; ++steps) {
        if (s >= m_fat.size() || steps >= m_fat.size() ||
            !ReadAt((uint64_t{s} + 1) * m_sectorSize, sector.data(), sector.size()))
            return false;
        // Each sector holds sectorSize / 128 entries: 4 for 512-byte sectors, 32 for 4096. Entries
        // are pushed in order, so an entry's index in m_entries is its directory id.
        for (size_t at = 0; at + kEntryLength <= sector.size(); at += kEntryLength) {
            const unsigned char* e = &sector[at];
            Entry entry;
            // The stored length is in bytes and includes the terminator: 10 bytes gives 5 units
            // and 4 characters. A length of 0 or 2 gives an empty name.
            const unsigned units = std::min<unsigned>(U16(e + 64) / 2, kMaxNameUnits + 1);
            for (unsigned i = 0; i + 1 < units; ++i)
                entry.name.push_back(static_cast<char16_t>(U16(e + 2 * i)));
            entry.type = e[66];
            entry.left = U32(e + 68);
            entry.right = U32(e + 72);
            entry.child = U32(e + 76);
            entry.start = U32(e + 116);
            // With 512-byte sectors only the low 32 bits of the size are taken; 4096-byte sectors
            // add the high word.
            entry.size = m_sectorSize == 512 ? U32(e + 120) : (uint64_t{U32(e + 124)} << 32 | U32(e + 120));
            m_entries.push_back(entry);
        }
        s = m_fat[s];
    }
    return true;
}

int CCompoundFile::FindChild(int parent, const std::u16string& name, EntryType type) const
{
    if (parent < 0 || static_cast<size_t>(parent) >= m_entries.size())
        return kNone;
    // The children form a tree through left and right; visiting each entry
    // at most once ends a damaged tree.
    std::vector<uint32_t> pending{m_entries[static_cast<size_t>(parent)].child};
    std::vector<bool> seen(m_entries.size(), false);
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        if (id >= m_entries.size() || seen[id])
            continue;
        seen[id] = true;
        const Entry& entry = m_entries[id];
        // Type must match as well as the name, so a storage and a stream with the same name are
        // told apart; lengths are compared before characters.
        if (entry.type == type && entry.name.size() == name.size() &&
            bvtext::CompareNoCase(entry.name.c_str(), name.c_str()) == 0)
            return static_cast<int>(id);
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return kNone;
}

bool CCompoundFile::ReadStream(int id, std::vector<unsigned char>& out, uint64_t maxLength) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_entries.size())
        return false;
    const Entry& entry = m_entries[static_cast<size_t>(id)];
    // The size is bounded by the caller's limit and the file size before anything is allocated.
    if (entry.type != kStream || entry.size > maxLength || entry.size > m_fileSize)
        return false;
    if (entry.size == 0) {
        out.clear();
        return true;
    }
    // Streams below the cutoff live in the mini stream: a 100-byte stream takes two 64-byte mini
    // sectors.
    if (entry.size < m_miniCutoff)
        return ReadChain(m_miniFat, entry.start, entry.size, true, out);
    return ReadChain(m_fat, entry.start, entry.size, false, out);
}

// ---- Property sets --------------------------------------------------------------

namespace {

constexpr uint32_t kDictionaryId = 0;
constexpr uint32_t kCodePageId = 1;
constexpr uint32_t kLocaleId = 0x80000000;
constexpr uint32_t kBehaviourId = 0x80000003;
constexpr uint16_t kUnicodeCodePage = 1200;

enum : uint16_t {
    VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_UI2 = 18, VT_UI4 = 19, VT_INT = 22, VT_UINT = 23, VT_LPSTR = 30,
    VT_LPWSTR = 31,
};

} // namespace

bool CPropertySet::ReadU32(size_t offset, uint32_t* value) const
{
    // Overflow-free bounds check: the offset must lie within the section and leave four bytes
    // after it.
    if (offset > m_section.size() || m_section.size() - offset < 4)
        return false;
    *value = U32(&m_section[offset]);
    return true;
}

bool CPropertySet::Load(const std::vector<unsigned char>& stream, const unsigned char* formatId)
{
    m_section.clear();
    m_properties.clear();
    m_names.clear();
    m_codePage = 0;
    constexpr size_t kSetsAt = 24;
    constexpr size_t kFirstSetAt = 28;
    constexpr size_t kSetEntry = 20;
    // Stream layout read here: a 16-bit 0xFFFE value, the set count at 24, and 20-byte set entries
    // from 28, each a 16-byte format id and a 4-byte section offset.
    if (stream.size() < kFirstSetAt || U16(&stream[0]) != 0xFFFE)
        return false;
    const uint32_t sets = U32(&stream[kSetsAt]);
    for (uint32_t i = 0; i < sets; ++i) {
        const size_t at = kFirstSetAt + kSetEntry * i;
        if (at + kSetEntry > stream.size())
            return false;
        // Only the first set entry with a matching format id is loaded.
        if (std::memcmp(&stream[at], formatId, 16) != 0)
            continue;
        const uint32_t offset = U32(&stream[at + 16]);
        if (offset > stream.size() || stream.size() - offset < 8)
            return false;
        const uint32_t size = U32(&stream[offset]);
        // The section's first word is its size; it must cover the 8-byte head and fit in the
        // stream. The copy makes every later offset relative to the section start.
        if (size < 8 || size > stream.size() - offset)
            return false;
        m_section.assign(stream.begin() + offset, stream.begin() + offset + size);
        const uint32_t count = U32(&m_section[4]);
        // Each property takes an 8-byte id/offset pair after the head, so a 48-byte section allows
        // at most 5.
        if (count > (size - 8) / 8)
            return false;
        for (uint32_t p = 0; p < count; ++p)
            m_properties.push_back({U32(&m_section[8 + 8 * p]), U32(&m_section[12 + 8 * p])});
        // The code page is found before the dictionary is read, because the dictionary's character
        // width depends on it; a later code page entry overrides an earlier one.
        for (const Property& p : m_properties) {
            uint32_t type = 0;
            if (p.id == kCodePageId && ReadU32(p.offset, &type) && (type & 0xFFFF) == VT_I2 && p.offset + 6 <= size)
                m_codePage = U16(&m_section[p.offset + 4]);
        }
        for (const Property& p : m_properties)
            if (p.id == kDictionaryId && !LoadDictionary(p.offset))
                return false;
        return true;
    }
    return false;
}

bool CPropertySet::LoadDictionary(uint32_t offset)
{
    uint32_t count = 0;
    if (!ReadU32(offset, &count))
        return false;
    size_t at = size_t{offset} + 4;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint32_t length = 0;
        if (!ReadU32(at, &id) || !ReadU32(at + 4, &length))
            return false;
        at += 8;
        // Names are 16-bit units under the Unicode code page and bytes otherwise; the length
        // counts units, terminator included.
        const size_t unit = m_codePage == kUnicodeCodePage ? 2 : 1;
        // Dividing keeps the check overflow-free; `at` lies within the section because the length
        // word was just read.
        if (length > (m_section.size() - at) / unit)
            return false;
        std::u16string name;
        for (uint32_t c = 0; c < length; ++c) {
            const char16_t ch = unit == 2 ? static_cast<char16_t>(U16(&m_section[at + 2 * c]))
                                          : static_cast<char16_t>(m_section[at + c]);
            // Reading stops at the first zero unit, but `at` still moves past the full stored
            // length.
            if (ch == 0)
                break;
            name.push_back(ch);
        }
        at += unit * length;
        // Wide entries are padded to a multiple of four: an entry ending at 26 makes the next one
        // start at 28.
        if (unit == 2)
            at = (at + 3) & ~size_t{3};
        m_names.emplace_back(id, std::move(name));
    }
    return true;
}

unsigned CPropertySet::CountProperties() const
{
    unsigned count = 0;
    for (const Property& p : m_properties)
        if (p.id != kDictionaryId && p.id != kCodePageId && p.id != kLocaleId && p.id != kBehaviourId)
            ++count;
    return count;
}

const CPropertySet::Property* CPropertySet::Find(const std::u16string& name) const
{
    // The first matching name that has a property with its id wins; a name without such a property
    // lets the search go on.
    for (const auto& entry : m_names) {
        if (entry.second.size() != name.size() || bvtext::CompareNoCase(entry.second.c_str(), name.c_str()) != 0)
            continue;
        for (const Property& p : m_properties)
            if (p.id == entry.first)
                return &p;
    }
    return nullptr;
}

bool CPropertySet::GetInteger(const std::u16string& name, int64_t* value) const
{
    const Property* p = Find(name);
    uint32_t type = 0;
    uint32_t raw = 0;
    if (!p || !ReadU32(p->offset, &type) || !ReadU32(size_t{p->offset} + 4, &raw))
        return false;
    // Only the low 16 bits of the type word name the type, and the value is the word after it.
    // VT_I2 sign-extends its low half, so raw 0x0000FFFF gives -1 while VT_UI2 gives 65535.
    switch (type & 0xFFFF) {
    case VT_I2: *value = static_cast<int16_t>(raw); return true;
    case VT_UI2: *value = static_cast<uint16_t>(raw); return true;
    case VT_I4: case VT_INT: *value = static_cast<int32_t>(raw); return true;
    case VT_UI4: case VT_UINT: *value = raw; return true;
    default: return false;
    }
}

bool CPropertySet::GetText(const std::u16string& name, std::u16string* value) const
{
    const Property* p = Find(name);
    uint32_t type = 0;
    uint32_t length = 0;
    if (!p || !ReadU32(p->offset, &type) || !ReadU32(size_t{p->offset} + 4, &length))
        return false;
    // ReadU32 at offset + 4 succeeded, so `at` is at most the section size and the subtraction
    // below cannot wrap.
    const size_t at = size_t{p->offset} + 8;
    type &= 0xFFFF;
    // VT_BSTR is wide only under the Unicode code page; VT_LPWSTR always is.
    const bool wide = type == VT_LPWSTR || (type == VT_BSTR && m_codePage == kUnicodeCodePage);
    if (type != VT_LPSTR && type != VT_LPWSTR && type != VT_BSTR)
        return false;
    // Wide texts count characters, the others bytes.
    const size_t bytes = wide && type == VT_LPWSTR ? size_t{length} * 2 : length;
    if (bytes > m_section.size() - at)
        return false;
    value->clear();
    // Wide text steps two bytes and stops before a lone last byte; any text stops at its first
    // zero character, so a terminator is not kept.
    for (size_t i = 0; i + (wide ? 1 : 0) < bytes; i += wide ? 2 : 1) {
        const char16_t ch = wide ? static_cast<char16_t>(U16(&m_section[at + i])) : static_cast<char16_t>(m_section[at + i]);
        if (ch == 0)
            break;
        value->push_back(ch);
    }
    return true;
}
