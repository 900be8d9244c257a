// Writers of the location databases that the tests and the benchmark read:
// the range database in all four location layouts, and a GeoIP city edition
// (revision 1) with a record per network.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace iplfixture {

// How a range's location part is laid out.
enum class Layout {
    Direct,  // country and area in the record
    CountryRef,  // mode 2: the country by offset, the area in the record
    Block,  // mode 1: a block holding country and area
    BlockRef,  // mode 1 to a block that gives the country by offset (mode 2)
};

struct Range {
    uint32_t begin;  // first octet most significant
    uint32_t end;
    std::string country;  // GBK bytes
    std::string area;
    Layout layout = Layout::Direct;
    bool areaRef = false;  // the area by offset
};

class RangeDbWriter {
public:
    // Ranges in any order; the index is sorted by start address.
    std::vector<uint8_t> Build(std::vector<Range> ranges)
    {
        m_bytes.assign(8, 0);
        m_pool.clear();
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::vector<uint32_t> records;
        for (const Range& range : ranges)
            records.push_back(WriteRecord(range));
        const uint32_t first = uint32_t(m_bytes.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            U32(ranges[i].begin);
            U24(records[i]);
        }
        const uint32_t last = ranges.empty() ? first : first + uint32_t(7 * (ranges.size() - 1));
        for (int i = 0; i < 4; ++i) {
            m_bytes[i] = uint8_t(first >> (8 * i));
            m_bytes[4 + i] = uint8_t(last >> (8 * i));
        }
        return m_bytes;
    }

private:
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U24(uint32_t v)
    {
        for (int i = 0; i < 3; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void Text(const std::string& text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_bytes.push_back(0);
    }
    // Offset of a shared copy of the text.
    uint32_t Pooled(const std::string& text)
    {
        auto found = m_pool.find(text);
        if (found != m_pool.end())
            return found->second;
        const uint32_t at = uint32_t(m_bytes.size());
        Text(text);
        m_pool[text] = at;
        return at;
    }
    void Area(const Range& range, uint32_t areaAt)
    {
        if (range.areaRef) {
            m_bytes.push_back(2);
            U24(areaAt);
        } else {
            Text(range.area);
        }
    }
    uint32_t WriteRecord(const Range& range)
    {
        const uint32_t areaAt = range.areaRef ? Pooled(range.area) : 0;
        const uint32_t countryAt =
            range.layout == Layout::CountryRef || range.layout == Layout::BlockRef ? Pooled(range.country) : 0;
        uint32_t block = 0;
        if (range.layout == Layout::Block || range.layout == Layout::BlockRef) {
            block = uint32_t(m_bytes.size());
            if (range.layout == Layout::BlockRef) {
                m_bytes.push_back(2);
                U24(countryAt);
            } else {
                Text(range.country);
            }
            Area(range, areaAt);
        }
        const uint32_t record = uint32_t(m_bytes.size());
        U32(range.end);
        switch (range.layout) {
        case Layout::Direct:
            Text(range.country);
            Area(range, areaAt);
            break;
        case Layout::CountryRef:
            m_bytes.push_back(2);
            U24(countryAt);
            Area(range, areaAt);
            break;
        case Layout::Block:
        case Layout::BlockRef:
            m_bytes.push_back(1);
            U24(block);
            break;
        }
        return record;
    }

    std::vector<uint8_t> m_bytes;
    std::map<std::string, uint32_t> m_pool;
};

// One network of the city edition and its record.
struct CityNetwork {
    uint32_t network;  // first octet most significant
    int prefix;  // 1 to 32
    int countryId;  // libGeoIP's country id
    std::string region;
    std::string city;  // ISO-8859-1
};

// A GeoIP city edition, revision 1: a binary tree of 3-byte record pairs, the
// records after it, then the structure info (delimiter, edition, segments).
inline std::vector<uint8_t> BuildCityDb(const std::vector<CityNetwork>& networks)
{
    struct Node {
        uint32_t child[2];
    };
    constexpr uint32_t kEmpty = 0xFFFFFFFF;
    std::vector<Node> nodes{{{kEmpty, kEmpty}}};
    std::vector<uint8_t> records{0};  // offset 0 stands for "no record"
    std::vector<std::pair<size_t, int>> leaves;  // (node * 2 + side, record offset)
    for (const CityNetwork& net : networks) {
        const uint32_t at = uint32_t(records.size());
        records.push_back(uint8_t(net.countryId));
        for (const std::string* text : {&net.region, &net.city, static_cast<const std::string*>(nullptr)}) {
            if (text)
                records.insert(records.end(), text->begin(), text->end());
            records.push_back(0);  // region, city and an empty postal code
        }
        for (int i = 0; i < 6; ++i)
            records.push_back(0x40);  // latitude and longitude
        size_t node = 0;
        for (int depth = 31; depth > 32 - net.prefix; --depth) {
            const int side = (net.network >> depth) & 1;
            if (nodes[node].child[side] == kEmpty) {
                nodes[node].child[side] = uint32_t(nodes.size());
                nodes.push_back({{kEmpty, kEmpty}});
            }
            node = nodes[node].child[side];
        }
        leaves.push_back({node * 2 + ((net.network >> (32 - net.prefix)) & 1), int(at)});
    }
    const uint32_t segments = uint32_t(nodes.size());
    std::vector<uint32_t> values(nodes.size() * 2);
    for (size_t i = 0; i < nodes.size(); ++i)
        for (int side = 0; side < 2; ++side)
            values[i * 2 + side] = nodes[i].child[side] == kEmpty ? segments : nodes[i].child[side];
    for (const auto& leaf : leaves)
        values[leaf.first] = segments + uint32_t(leaf.second);
    std::vector<uint8_t> bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 3; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    bytes.insert(bytes.end(), records.begin(), records.end());
    bytes.insert(bytes.end(), 64, 0);  // the reader takes a full record's bytes
    const uint8_t tail[] = {0xFF, 0xFF, 0xFF, 2, uint8_t(segments), uint8_t(segments >> 8), uint8_t(segments >> 16)};
    bytes.insert(bytes.end(), tail, tail + sizeof tail);
    return bytes;
}

} // namespace iplfixture
