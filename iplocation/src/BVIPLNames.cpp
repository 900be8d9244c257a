/*
 * Builds localized country and Chinese region names from a string table. StringTable::Load maps
 * each "String" element's id attribute to its text, and GetText returns that text or the caller's
 * default. FillCountryNames writes one name per GeoIP country id into a fixed process-wide array,
 * which CountryName then serves. Until FillCountryNames runs, every slot is zero and reads as an
 * empty text. RegionName needs no setup: it maps a region code through a fixed table and falls
 * back to an "unknown" entry.
 */
#include "BVIPLNames.h"

#include "BVXmlParser.h"
#include "bvtext.h"

#include <GeoIP.h>

#include <algorithm>

namespace bvipl {
namespace {

// libGeoIP's table holds more codes than the table's 253 slots are filled from.
constexpr int kFilledCountries = 253;

// id is the GeoIP region code, textId the string-table key and name the English default.
struct RegionEntry {
    int id;
    const char16_t* textId;
    const char16_t* name;
};

// Codes 17 and 27 have no entry, so RegionName gives them the unknown entry's text.
const RegionEntry kChinaRegions[] = {
    {1, u"IDS_IPL_ANHUI", u"Anhui"},
    {2, u"IDS_IPL_ZHEJIANG", u"Zhejiang"},
    {3, u"IDS_IPL_JIANGXI", u"Jiangxi"},
    {4, u"IDS_IPL_JIANGSU", u"Jiangsu"},
    {5, u"IDS_IPL_JILIN", u"Jilin"},
    {6, u"IDS_IPL_QINGHAI", u"Qinghai"},
    {7, u"IDS_IPL_FUJIAN", u"Fujian"},
    {8, u"IDS_IPL_HEILONGJIANG", u"Heilongjiang"},
    {9, u"IDS_IPL_HENAN", u"Henan"},
    {10, u"IDS_IPL_HEBEI", u"Hebei"},
    {11, u"IDS_IPL_HUNAN", u"Hunan"},
    {12, u"IDS_IPL_HUBEI", u"Hubei"},
    {13, u"IDS_IPL_XINJIANG", u"Xinjiang"},
    {14, u"IDS_IPL_XIZANG", u"Xizang"},
    {15, u"IDS_IPL_GANSU", u"Gansu"},
    {16, u"IDS_IPL_GUANGXI", u"Guangxi"},
    {18, u"IDS_IPL_GUIZHOU", u"Guizhou"},
    {19, u"IDS_IPL_LIAONING", u"Liaoning"},
    {20, u"IDS_IPL_NEIMONGOL", u"Nei Mongol"},
    {21, u"IDS_IPL_NINGXIA", u"Ningxia"},
    {22, u"IDS_IPL_BEIJING", u"Beijing"},
    {23, u"IDS_IPL_SHANGHAI", u"Shanghai"},
    {24, u"IDS_IPL_SHANXI", u"Shanxi"},
    {25, u"IDS_IPL_SHANDONG", u"Shandong"},
    {26, u"IDS_IPL_SHAANXI", u"Shaanxi"},
    {28, u"IDS_IPL_TIANJIN", u"Tianjin"},
    {29, u"IDS_IPL_YUNAN", u"Yunnan"},
    {30, u"IDS_IPL_GUANGDONG", u"Guangdong"},
    {31, u"IDS_IPL_HAINAN", u"Hainan"},
    {32, u"IDS_IPL_SICHUAN", u"Sichuan"},
    {33, u"IDS_IPL_CHONGQING", u"Chongqing"},
};
const RegionEntry kUnknownRegion = {0, u"IDS_IPL_UNKOWN", u"Unknown"};

// As a namespace-scope array it starts zeroed. FillCountryNames fills at most slots 0 to 252, so
// slot 253 stays empty.
char16_t g_countryNames[kCountrySlots][kCountryNameChars];

} // namespace

std::u16string FromLatin1(const char* text)
{
    std::u16string out;
    // Each byte is widened as unsigned, so Latin-1 0xE9 becomes U+00E9 and not a negative value. A
    // null pointer ends the loop at once.
    for (const char* p = text; p && *p; ++p)
        out.push_back(char16_t(static_cast<unsigned char>(*p)));
    return out;
}

int StringTable::Load(const char16_t* path)
{
    CBVXmlParser xml;
    // On failure m_texts is left as it was, so texts from an earlier Load stay.
    if (!xml.Load(path) || !xml.FindElem(u"StringTable"))
        return 0;
    xml.IntoElem();
    while (xml.FindElem(u"String")) {
        std::u16string id = xml.GetAttrib(u"id");
        m_texts[id] = xml.GetData();
    }
    return 1;
}

std::u16string StringTable::GetText(const std::u16string& id, const std::u16string& fallback) const
{
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? fallback : found->second;
}

void FillCountryNames(const StringTable& table)
{
    // The bound is the smaller of the filled slots and the library's own count, so a shorter
    // library table is never read past its end.
    const int count = std::min<int>(kFilledCountries, int(GeoIP_num_countries()));
    for (int id = 0; id < count; ++id) {
        // Slot 0 gets "N/A" in place of the library's name.
        const std::u16string fallback = id == 0 ? std::u16string(u"N/A") : FromLatin1(GeoIP_country_name[id]);
        // The key is "IDS_GEO_" followed by the country's three-letter code.
        const std::u16string text = table.GetText(u"IDS_GEO_" + FromLatin1(GeoIP_country_code3[id]), fallback);
        // Longer texts are cut to 63 characters so the terminating zero always fits the
        // 64-character slot.
        const size_t length = std::min<size_t>(text.size(), kCountryNameChars - 1);
        std::copy_n(text.data(), length, g_countryNames[id]);
        g_countryNames[id][length] = 0;
    }
}

const char16_t* CountryName(int id)
{
    // Negative and too-large ids get a static empty text instead of indexing the array.
    return id >= 0 && id < kCountrySlots ? g_countryNames[id] : u"";
}

std::u16string RegionName(const StringTable& table, int regionId)
{
    const RegionEntry* entry = &kUnknownRegion;
    // Linear scan over the table. If no id matches, the entry stays kUnknownRegion.
    for (const RegionEntry& region : kChinaRegions)
        if (region.id == regionId)
            entry = &region;
    return table.GetText(entry->textId, entry->name);
}

} // namespace bvipl
