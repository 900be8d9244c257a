// Shared by the pfm_brimvale tests: an engine holding this module and the
// libpcap module, and builders that lay out files byte by byte from the
// formats' tables (compound files with property sets, project packet
// buffers, native packet files), independently of the module's writers.
#pragma once

#include "../pfe_test_support.h"

#include <zlib.h>

#include <cstdlib>
#include <map>

namespace brimtest {

using namespace pfetest;
using Bytes = std::vector<unsigned char>;

// Appends little-endian. Bytes past the eighth are written as zero, so Put(x, 0, 16) gives 16
// zeros without shifting a 64-bit value by 64.
inline void Put(Bytes& bytes, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        bytes.push_back(i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
}

// zlib CRC-32 with seed 0 over the first `length` bytes.
inline uint32_t Crc32(const Bytes& bytes, size_t length)
{
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(length)));
}

// An engine with pfm_brimvale and pfm_libpcap.
class BrimvaleEngine {
public:
    // EXPECT rather than ASSERT, because a constructor cannot return early from the test. If
    // creation fails, no module is loaded and m_engine stays null.
    BrimvaleEngine()
    {
        EXPECT_EQ(BV_OK, BVPFE_CreateFileEngine(&m_engine));
        if (!m_engine)
            return;
        EXPECT_EQ(BV_OK, m_engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_brimvale.pfm"));
        EXPECT_EQ(BV_OK, m_engine->LoadModule(u"" PFE_MODULE_DIR "/pfm_libpcap.pfm"));
    }
    ~BrimvaleEngine()
    {
        if (m_engine)
            m_engine->Release();
    }
    CPFEFileEngine* operator->() const { return m_engine; }

    // The key of the format that probing picks for `path`; empty for none.
    std::u16string ProbedKey(const std::string& path) const
    {
        // An empty key makes the engine probe; "?" marks a file that opened but gave no info.
        FileRef file;
        if (m_engine->OpenFile(Wide(path).c_str(), u"", 1, file.Out()) != BV_OK)
            return u"";
        CPFEFileInfo* info = nullptr;
        if (file->GetFileInfo(&info) != BV_OK)
            return u"?";
        std::u16string key = info->GetFormatName();
        info->Release();
        return key;
    }

private:
    CPFEFileEngine* m_engine = nullptr;
};

// When BRIMVALE_SEED_DIR is set, golden files are also copied there as fuzz
// seeds.
inline void KeepSeed(const std::string& name, const Bytes& bytes)
{
    // An unset or empty variable writes nothing.
    const char* dir = std::getenv("BRIMVALE_SEED_DIR");
    if (dir && *dir)
        WriteFile(std::string(dir) + "/" + name, bytes);
}

// ---- Compound files -----------------------------------------------------------

// A property of the user-defined section of a summary property set.
struct Property {
    // isText selects text over number when the value is written.
    std::string name;
    bool isText = false;
    int32_t number = 0;
    std::string text;
};

// A document summary property set stream: an empty first section and the
// user-defined section (code page 1252, a dictionary, the properties).
inline Bytes SummaryPropertySet(const std::vector<Property>& properties)
{
    // The first id heads the empty first section, the second the user-defined section.
    static const unsigned char kSummaryId[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
    static const unsigned char kUserId[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                              0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
    // Values first, then the table that points at them.
    std::vector<std::pair<uint32_t, Bytes>> values;
    // Property 1, the code page: type 2 (16-bit integer) in a 4-byte slot, value 1252.
    Bytes codePage;
    Put(codePage, 2, 4);
    Put(codePage, 1252, 4);
    values.push_back({1, codePage});
    Bytes dictionary;
    // Dictionary, property 0: a count, then for each property its id (2 + index), its name length
    // counting the terminator, and the name; the whole is padded to a multiple of 4.
    Put(dictionary, properties.size(), 4);
    for (size_t i = 0; i < properties.size(); ++i) {
        Put(dictionary, 2 + i, 4);
        Put(dictionary, properties[i].name.size() + 1, 4);
        dictionary.insert(dictionary.end(), properties[i].name.begin(), properties[i].name.end());
        dictionary.push_back(0);
    }
    while (dictionary.size() % 4)
        dictionary.push_back(0);
    values.push_back({0, dictionary});
    // Texts are type 30 with a length counting the terminator, padded to 4; numbers are type 3,
    // four bytes.
    for (size_t i = 0; i < properties.size(); ++i) {
        Bytes value;
        if (properties[i].isText) {
            Put(value, 30, 4);
            Put(value, properties[i].text.size() + 1, 4);
            value.insert(value.end(), properties[i].text.begin(), properties[i].text.end());
            value.push_back(0);
            while (value.size() % 4)
                value.push_back(0);
        } else {
            Put(value, 3, 4);
            Put(value, static_cast<uint32_t>(properties[i].number), 4);
        }
        values.push_back({static_cast<uint32_t>(2 + i), value});
    }
    Bytes section;
    // Values start after the section's size and count words plus 8 bytes per table entry. Two
    // properties give 4 values, so they start at 8 + 32 = 40.
    size_t offset = 8 + 8 * values.size();
    Bytes table;
    Bytes body;
    for (const auto& v : values) {
        Put(table, v.first, 4);
        Put(table, offset + body.size(), 4);
        body.insert(body.end(), v.second.begin(), v.second.end());
    }
    // The section size covers its header, table and values.
    Put(section, offset + body.size(), 4);
    Put(section, values.size(), 4);
    section.insert(section.end(), table.begin(), table.end());
    section.insert(section.end(), body.begin(), body.end());

    // The header takes 28 bytes: byte order, version, system id, class id and section count. Each
    // section entry takes 20 bytes, an id and an offset, so the first section starts at 68. The
    // empty first section is 8 bytes, putting the second at 76.
    Bytes stream;
    Put(stream, 0xFFFE, 2);
    Put(stream, 0, 2);
    Put(stream, 0x00020006, 4);
    Put(stream, 0, 16);
    Put(stream, 2, 4);
    const size_t firstSection = 28 + 2 * 20;
    stream.insert(stream.end(), kSummaryId, kSummaryId + 16);
    Put(stream, firstSection, 4);
    stream.insert(stream.end(), kUserId, kUserId + 16);
    Put(stream, firstSection + 8, 4);
    Put(stream, 8, 4);  // empty first section
    Put(stream, 0, 4);
    stream.insert(stream.end(), section.begin(), section.end());
    return stream;
}

// A version 3 compound file (512-byte sectors) with the root entry, the
// summary stream, and the storage "Project Data" holding the stream
// "Packet Buffer". Streams under 4096 bytes go to the mini stream.
inline Bytes CompoundFile(const Bytes& summary, const Bytes& packetBuffer)
{
    // The sector index in the FAT equals the position in `sectors`, because the sectors follow the
    // 512-byte header in that order.
    constexpr size_t kSector = 512;
    constexpr size_t kMini = 64;
    constexpr uint32_t kEnd = 0xFFFFFFFE;
    constexpr uint32_t kFree = 0xFFFFFFFF;
    const Bytes* streams[2] = {&summary, &packetBuffer};
    auto sectorsFor = [](size_t bytes, size_t unit) { return (bytes + unit - 1) / unit; };

    Bytes mini;
    std::vector<uint32_t> miniFat;
    uint32_t start[2] = {kEnd, kEnd};
    size_t bigSectors = 0;
    for (int i = 0; i < 2; ++i) {
        // Streams under 4096 bytes go to 64-byte mini sectors chained in the mini FAT. An empty
        // stream adds no sectors and keeps start kEnd.
        if (streams[i]->size() < 4096 && !streams[i]->empty()) {
            const size_t first = mini.size() / kMini;
            const size_t n = sectorsFor(streams[i]->size(), kMini);
            for (size_t s = 0; s < n; ++s)
                miniFat.push_back(s + 1 < n ? static_cast<uint32_t>(first + s + 1) : kEnd);
            start[i] = static_cast<uint32_t>(first);
            mini.insert(mini.end(), streams[i]->begin(), streams[i]->end());
            // Pads to a mini sector so the next stream starts on its own.
            mini.resize(sectorsFor(mini.size(), kMini) * kMini, 0);
        } else {
            bigSectors += sectorsFor(streams[i]->size(), kSector);
        }
    }
    const size_t miniFatSectors = sectorsFor(miniFat.size() * 4, kSector);
    const size_t miniStreamSectors = sectorsFor(mini.size(), kSector);
    // Counts one directory sector plus the mini FAT, mini stream and large stream sectors.
    const size_t others = 1 + miniFatSectors + miniStreamSectors + bigSectors;
    // Each FAT sector holds 128 entries and must also map the FAT sectors themselves. With 3 other
    // sectors, one FAT sector covers 128 >= 4.
    size_t fatSectors = 1;
    while (fatSectors * (kSector / 4) < others + fatSectors)
        ++fatSectors;

    std::vector<uint32_t> fat(fatSectors * (kSector / 4), kFree);
    std::vector<Bytes> sectors;
    // Appends the bytes as padded sectors, links each FAT entry to the next, and ends the chain
    // with the marker; returns the first sector, or kEnd for no bytes.
    auto chain = [&](const Bytes& bytes, uint32_t marker) {
        const size_t n = sectorsFor(bytes.size(), kSector);
        const uint32_t first = static_cast<uint32_t>(sectors.size());
        for (size_t s = 0; s < n; ++s) {
            Bytes sector(bytes.begin() + s * kSector,
                         bytes.begin() + std::min(bytes.size(), (s + 1) * kSector));
            sector.resize(kSector, 0);
            fat[first + s] = s + 1 < n ? static_cast<uint32_t>(first + s + 1) : marker;
            sectors.push_back(sector);
        }
        return n ? first : kEnd;
    };
    // FAT sectors take indices 0 upward and are marked 0xFFFFFFFD, the compound file marker for
    // FAT sectors.
    for (size_t s = 0; s < fatSectors; ++s) {
        sectors.emplace_back(kSector, 0);
        fat[s] = 0xFFFFFFFD;
    }
    // Directory: root, summary, storage, stream.
    auto entry = [](const std::u16string& name, uint8_t type, uint32_t left, uint32_t right, uint32_t child,
                    uint32_t first, uint64_t size) {
        // A 128-byte entry: the UTF-16LE name, its byte length with terminator at 64, type at 66
        // (5 root, 1 storage, 2 stream), colour 1 at 67, sibling and child ids, start sector at
        // 116 and the size's low 4 bytes at 120.
        Bytes e(128, 0);
        for (size_t i = 0; i < name.size(); ++i) {
            e[2 * i] = static_cast<unsigned char>(name[i]);
            e[2 * i + 1] = static_cast<unsigned char>(name[i] >> 8);
        }
        const size_t nameBytes = 2 * (name.size() + 1);
        e[64] = static_cast<unsigned char>(nameBytes);
        e[66] = type;
        e[67] = 1;
        for (int i = 0; i < 4; ++i) {
            e[68 + i] = static_cast<unsigned char>(left >> (8 * i));
            e[72 + i] = static_cast<unsigned char>(right >> (8 * i));
            e[76 + i] = static_cast<unsigned char>(child >> (8 * i));
            e[116 + i] = static_cast<unsigned char>(first >> (8 * i));
            e[120 + i] = static_cast<unsigned char>(size >> (8 * i));
        }
        return e;
    };
    // All four 128-byte entries fit in this one 512-byte sector.
    const size_t dirSector = sectors.size();
    sectors.emplace_back(kSector, 0);
    fat[dirSector] = kEnd;
    Bytes miniFatBytes;
    for (uint32_t v : miniFat)
        Put(miniFatBytes, v, 4);
    // Chains are laid out only after the FAT and directory sectors, so their indices follow them.
    const uint32_t miniFatStart = chain(miniFatBytes, kEnd);
    const uint32_t miniStreamStart = chain(mini, kEnd);
    for (int i = 0; i < 2; ++i)
        if (streams[i]->size() >= 4096)
            start[i] = chain(*streams[i], kEnd);
    const uint32_t none = kFree;
    Bytes dir;
    // Root's child is the summary, whose right sibling is the storage, whose child is the packet
    // stream; the root holds the mini stream's start and size.
    for (const Bytes& e : {entry(u"Root Entry", 5, none, none, 1, miniStreamStart, mini.size()),
                           entry(u"\x05" u"DocumentSummaryInformation", 2, none, 2, none, start[0], summary.size()),
                           entry(u"Project Data", 1, none, none, 3, 0, 0),
                           entry(u"Packet Buffer", 2, none, none, none, start[1], packetBuffer.size())})
        dir.insert(dir.end(), e.begin(), e.end());
    std::copy(dir.begin(), dir.end(), sectors[dirSector].begin());
    // The FAT is written into its sectors only now, after every chain has filled its entries.
    for (size_t s = 0; s < fatSectors; ++s)
        for (size_t i = 0; i < kSector / 4; ++i)
            for (int b = 0; b < 4; ++b)
                sectors[s][4 * i + b] = static_cast<unsigned char>(fat[s * (kSector / 4) + i] >> (8 * b));

    // The header is 76 bytes of fields plus 109 FAT locations of 4 bytes, 512 bytes in all. It
    // gives 512-byte sectors (shift 9), 64-byte mini sectors (shift 6), a cutoff of 4096 and no
    // extra FAT locations, so at most 109 FAT sectors are addressable.
    Bytes file = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    Put(file, 0, 16);
    Put(file, 0x3E, 2);
    Put(file, 3, 2);
    Put(file, 0xFFFE, 2);
    Put(file, 9, 2);
    Put(file, 6, 2);
    Put(file, 0, 6);
    Put(file, 0, 4);
    Put(file, fatSectors, 4);
    Put(file, dirSector, 4);
    Put(file, 0, 4);
    Put(file, 4096, 4);
    // Without mini streams there is no mini FAT chain to point to.
    Put(file, miniFat.empty() ? kEnd : miniFatStart, 4);
    Put(file, miniFatSectors, 4);
    Put(file, kEnd, 4);
    Put(file, 0, 4);
    for (size_t i = 0; i < 109; ++i)
        Put(file, i < fatSectors ? i : kFree, 4);
    for (const Bytes& s : sectors)
        file.insert(file.end(), s.begin(), s.end());
    return file;
}

// ---- Project packet buffers ---------------------------------------------------------

struct ProjectRecord {
    uint64_t number = 0;
    uint64_t timestamp = 0;
    Bytes frame;
    uint16_t original = 0;
    unsigned items = 0;       // before the data, low nibble of byte 24
    unsigned moreItems = 0;   // low nibble of byte 25
    unsigned word30 = 0;      // high nibble of byte 24
    unsigned adapter = 0;     // high nibble of byte 25
    uint16_t flags = 0;
    uint16_t further = 0;
    int recordLength = -1;    // -1: the record's own size
};

// The size is the 32-byte header, 4 bytes per item, the frame and the further bytes. Items 2 and 1
// with a 60-byte frame give 32 + 12 + 60 = 104. Item and further bytes are filled with 0xCC; a
// recordLength of 0 or more writes a wrong length on purpose, and an original of 0 writes the
// frame size.
inline Bytes ProjectRecordBytes(const ProjectRecord& r)
{
    const size_t size = 32 + 4 * (r.items + r.moreItems) + r.frame.size() + r.further;
    Bytes b;
    Put(b, r.number, 8);
    Put(b, r.timestamp, 8);
    Put(b, r.recordLength < 0 ? size : static_cast<size_t>(r.recordLength), 2);
    Put(b, r.frame.size(), 2);
    Put(b, r.original ? r.original : r.frame.size(), 2);
    Put(b, r.further, 2);
    b.push_back(static_cast<unsigned char>(r.items | (r.word30 << 4)));
    b.push_back(static_cast<unsigned char>(r.moreItems | (r.adapter << 4)));
    Put(b, r.flags, 2);
    Put(b, 0, 4);
    b.resize(size, 0xCC);
    std::copy(r.frame.begin(), r.frame.end(), b.begin() + 32 + 4 * (r.items + r.moreItems));
    return b;
}

// wrap -1 and the constant are the defaults; a test changes checkConstant to spoil the check word.
struct PacketBufferLayout {
    int32_t first = 0;
    int32_t last = 0;
    int32_t wrap = -1;
    uint32_t hasPackets = 1;
    uint64_t count = 0;
    uint32_t checkConstant = 0x5A3C96E1;
};

// The fifth word is 0x12345678 XOR the constant. The data size appears twice, and the magic word
// also ends the stream. The data begins at byte 80, after 15 words, the 8-byte count and 3 more
// words.
inline Bytes PacketBufferStream(const Bytes& data, const PacketBufferLayout& layout)
{
    Bytes s;
    Put(s, 0x23764921, 4);
    Put(s, 0x500, 4);
    Put(s, 7, 4);
    Put(s, 0x12345678, 4);
    Put(s, 0x12345678u ^ layout.checkConstant, 4);
    Put(s, 0x500, 4);
    Put(s, data.size(), 4);
    Put(s, 0, 4);
    Put(s, 0, 4);
    Put(s, static_cast<uint32_t>(layout.first), 4);
    Put(s, static_cast<uint32_t>(layout.last), 4);
    Put(s, static_cast<uint32_t>(layout.wrap), 4);
    Put(s, layout.hasPackets, 4);
    Put(s, 0, 4);
    Put(s, 0, 4);
    Put(s, layout.count, 8);
    Put(s, 0, 4);
    Put(s, 0, 4);
    Put(s, data.size(), 4);
    s.insert(s.end(), data.begin(), data.end());
    Put(s, 0x23764921, 4);
    return s;
}

// Version 501 as a number and a text title, the properties that go into the summary stream.
inline std::vector<Property> Version501() { return {{"Version", false, 501, ""}, {"Title", true, 0, "capture"}}; }

// ---- Native packet files --------------------------------------------------------------

// A native file with one group of one uncompressed block holding `records`
// (already in the version's record layout), laid out from the tables: header,
// index of G entries and its CRC, group table and its CRC, block image, and
// the trailer (0 leaves the check out).
inline Bytes NativeFile(uint16_t version, uint16_t groups, uint16_t blocks, uint16_t packets,
                        const std::vector<Bytes>& records, bool trailer = true)
{
    // The block image is a 0xFE marker, 4-byte offsets for `packets` slots and a CRC; the first
    // record follows at 5 + 4 * packets. With 2 slots, records start at 13. The CRC covers the
    // marker and only the offsets filled by records.
    const size_t firstRecord = 5 + 4 * size_t{packets};
    Bytes image(firstRecord - 4, 0);
    image[0] = 0xFE;
    Bytes body;
    uint32_t recordBytes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(firstRecord + recordBytes);
        std::memcpy(&image[1 + 4 * i], &at, 4);
        recordBytes += static_cast<uint32_t>(records[i].size());
        body.insert(body.end(), records[i].begin(), records[i].end());
    }
    Put(image, crc32(0, image.data(), static_cast<uInt>(1 + 4 * records.size())), 4);
    image.insert(image.end(), body.begin(), body.end());

    // The header is 38 bytes; with the index of 14 bytes per group and its 4-byte CRC, the group
    // starts at 42 + 14 * groups.
    const uint64_t groupStart = 14ull * groups + 42;
    // The table is a marker and 12 bytes per block. Only the first entry is filled: the group's
    // length (table, its CRC, image), the record bytes and the record count.
    const size_t tableLength = 1 + 12 * size_t{blocks};
    Bytes table = {0xFF};
    Put(table, tableLength + 4 + image.size(), 4);
    Put(table, recordBytes, 4);
    Put(table, records.size(), 2);
    Put(table, 0, 2);
    table.resize(tableLength, 0);

    // Only the first index entry is filled: the group offset, the record bytes and a count of 1.
    Bytes index;
    Put(index, groupStart, 8);
    Put(index, recordBytes, 4);
    Put(index, 1, 2);
    index.resize(14 * size_t{groups}, 0);

    Bytes file;
    Put(file, 0x656C726D, 4);
    Put(file, version, 2);
    Put(file, groups, 2);
    Put(file, 1, 2);
    Put(file, 1, 2);
    // The file length written here ends before the trailer.
    Put(file, groupStart + tableLength + 4 + image.size(), 8);
    Put(file, records.size(), 4);
    Put(file, recordBytes, 8);
    Put(file, blocks, 2);
    Put(file, packets, 2);
    Put(file, 0, 2);
    file.insert(file.end(), index.begin(), index.end());
    Put(file, Crc32(index, index.size()), 4);
    file.insert(file.end(), table.begin(), table.end());
    Put(file, Crc32(table, table.size()), 4);
    file.insert(file.end(), image.begin(), image.end());
    // The trailer is a CRC of every byte before it; without one, 0 is written.
    Put(file, trailer ? Crc32(file, file.size()) : 0, 4);
    return file;
}

// A version 2 record: the packet record as a writer hands it over.
inline Bytes PacketRecordBytes(const PacketSpec& spec, uint64_t number)
{
    // The packet number is set before copying, so it is part of the recordLength bytes returned.
    PacketRecord record(spec);
    BV_PACKET* packet = record.Get();
    packet->packetNumber = number;
    return Bytes(packet->RecordBytes(), packet->RecordBytes() + packet->recordLength);
}

} // namespace brimtest
