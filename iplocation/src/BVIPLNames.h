// Localized place names: the process-wide country-name table indexed by
// the GeoIP country id, and the Chinese region names, both looked up in the
// library's string table ("String" elements with an "id" under a
// "StringTable" root) with the English name as default.
#pragma once

#include <map>
#include <string>

namespace bvipl {

constexpr int kCountrySlots = 254;
constexpr int kCountryNameChars = 64;  // 63 characters and the NUL

class StringTable {
public:
    // 1 when the file was read with a "StringTable" root; texts of repeated
    // ids replace earlier ones.
    int Load(const char16_t* path);
    // The table's text for the id, else the default.
    std::u16string GetText(const std::u16string& id, const std::u16string& fallback) const;

private:
    std::map<std::u16string, std::u16string> m_texts;
};

// libGeoIP's texts are ISO-8859-1; null gives an empty text.
std::u16string FromLatin1(const char* text);

// Fills the country-name table from the table and libGeoIP's names.
void FillCountryNames(const StringTable& table);
// Slot id (0 to 253) or an empty text.
const char16_t* CountryName(int id);
// The localized region name of a GeoIP region code of China.
std::u16string RegionName(const StringTable& table, int regionId);

} // namespace bvipl
