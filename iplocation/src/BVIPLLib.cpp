/*
 * Finds where an IPv4 address lies, using a range database read whole into memory and a GeoIP file
 * opened with its memory cache. InitDefaultFile picks the files beside the library; the range
 * database and the city edition are picked only after BVIPL_EnabledLoadDetailGeoIPLib. AutoLoad,
 * or GeoIPOpen followed by LoadChinaFile, loads them in that order, because GeoIPOpen releases any
 * range data. Queries write into the object's resultText or location record, so each returned
 * pointer is replaced by the object's next query. Country and region names come from a
 * process-wide string table filled when the library loads, and GBK range texts go through an iconv
 * handle that each object opens lazily.
 */
#include "bvipl.h"

#include "BVIPLNames.h"
#include "BVIPLRange.h"
#include "bvhpl.h"
#include "bvtext.h"

#include <GeoIP.h>
#include <GeoIPCity.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>
#include <new>
#include <sys/stat.h>

namespace {

// Atomic, so a set from one thread and the read in InitDefaultFile on another are well defined; it
// affects only InitDefaultFile calls made after it is set.
std::atomic<bool> g_detail{false};

// A function-local static, so the table is built on first use, even when LoadNames runs during
// library load.
bvipl::StringTable& Table()
{
    static bvipl::StringTable table;
    return table;
}

// Folder of this library's file; empty when the path has no folder.
std::u16string LibraryFolder()
{
    // dladdr on a function of this library yields the path of the shared object that holds it; on
    // failure the empty result makes InitDefaultFile return 0 and LoadNames skip the string table.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
        return {};
    std::u16string path = bvtext::FromUtf8(info.dli_fname);
    while (!path.empty() && path.back() == u' ')
        path.pop_back();
    // For example "/opt/bv/libbvipl.so" gives "/opt/bv", while a bare "libbvipl.so" gives an empty
    // folder.
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool FileExists(const std::u16string& path)
{
    struct stat st{};
    return stat(bvtext::ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Library load: the string table of the UI language, then the country names.
__attribute__((constructor)) void LoadNames()
{
    // Exceptions are swallowed because a load-time constructor has no caller to take them; country
    // names are filled even when no string table was loaded.
    try {
        const std::u16string folder = LibraryFolder();
        const char16_t* language = BVMUI_GetUserLanguage(u"en_us");
        const std::u16string path = folder + u"/mui/" + (language ? language : u"en_us") + u"/BVGEOIP.cst";
        if (!folder.empty() && FileExists(path))
            Table().Load(path.c_str());
        bvipl::FillCountryNames(Table());
    } catch (...) {
    }
}

// Copies a UTF-16 text into a fixed field, cut to fit with its NUL.
template <size_t N>
void CopyField(char16_t (&field)[N], const std::u16string& text)
{
    // For example countryCode has N = 3, so "USA" is cut to "US" plus its NUL.
    const size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.data(), length, field);
    field[length] = 0;
}

void FormatDotted(uint32_t number, char (&out)[16])
{
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", number >> 24, (number >> 16) & 0xFF, (number >> 8) & 0xFF,
                  number & 0xFF);
}

void CopyText(const bvipl::RangeText& text, char (&out)[256])
{
    // text.length must be below 256 so that the NUL lands inside out.
    std::memcpy(out, text.bytes, text.length);
    out[text.length] = 0;
}

const iconv_t kNoDecoder = reinterpret_cast<iconv_t>(-1);

// GBK (through its superset GB18030) to UTF-16 with one converter per object;
// ASCII needs none.
void AppendGbk(void*& decoder, const char* text, std::u16string& out)
{
    const size_t length = std::strlen(text);
    if (std::all_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.append(text, text + length);
        return;
    }
    // Opened once and kept on the object; when GB18030 is unavailable this call falls back to
    // FromAnsi and the next call tries to open it again.
    if (!decoder) {
        iconv_t cd = iconv_open("UTF-16LE", "GB18030");
        if (cd == kNoDecoder) {
            out += bvtext::FromAnsi(text);
            return;
        }
        decoder = cd;
    }
    iconv_t cd = static_cast<iconv_t>(decoder);
    // Resets the shift state so nothing left by an earlier text carries into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char16_t buffer[2 * 256 + 2];
    char* in = const_cast<char*>(text);
    size_t left = length;
    while (left > 0) {
        char* dst = reinterpret_cast<char*>(buffer);
        size_t room = sizeof buffer;
        const size_t r = iconv(cd, &in, &left, &dst, &room);
        out.append(buffer, reinterpret_cast<char16_t*>(dst) - buffer);
        // E2BIG only means the buffer filled; its output was already appended and the loop
        // continues. Any other error skips one byte, so a lone "\xB0" yields a single U+FFFD.
        if (r == size_t(-1) && errno != E2BIG && left > 0) {
            // An invalid or cut sequence: one replacement character per byte.
            out.push_back(u'\uFFFD');
            ++in;
            --left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

} // namespace

void BVIPL_EnabledLoadDetailGeoIPLib()
{
    g_detail = true;
}

CBVIPLLib::CBVIPLLib()
    : rangeData(nullptr), geoIp(nullptr), location(), geoIpKind(0), rangeSize(0), gbkDecoder(nullptr)
{
}

CBVIPLLib::~CBVIPLLib()
{
    Clear();
    if (geoIp)
        GeoIP_delete(geoIp);
    if (gbkDecoder)
        iconv_close(static_cast<iconv_t>(gbkDecoder));
}

// rangeFilePath is cleared on every call, but geoIpFilePath and geoIpKind keep their earlier
// values when no GeoIP file exists; the result is still 1. With detail enabled but no city file,
// the country edition is chosen and the range path stays set.
int CBVIPLLib::InitDefaultFile()
{
    try {
        const std::u16string folder = LibraryFolder();
        rangeFilePath.clear();
        if (folder.empty())
            return 0;
        if (g_detail) {
            rangeFilePath = folder + u"/Data/BVIPL.dat";
            const std::u16string city = folder + u"/Data/Netprofc.dat";
            if (FileExists(city)) {
                geoIpFilePath = city;
                geoIpKind = 2;
                return 1;
            }
        }
        const std::u16string country = folder + u"/Data/Netprofe.dat";
        if (FileExists(country)) {
            geoIpFilePath = country;
            geoIpKind = 1;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// The GeoIP file stays open even when the range load fails and 0 is returned.
int CBVIPLLib::AutoLoad()
{
    try {
        if (!GeoIPOpen())
            return 0;
        return !rangeFilePath.empty() && LoadFile(rangeFilePath.c_str()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CBVIPLLib::LoadChinaFile()
{
    return rangeFilePath.empty() ? 0 : LoadFile(rangeFilePath.c_str());
}

int CBVIPLLib::GeoIPOpen()
{
    try {
        Clear();
        if (geoIp) {
            GeoIP_delete(geoIp);
            geoIp = nullptr;
        }
        if (geoIpFilePath.empty())
            return 0;
        geoIp = GeoIP_open(bvtext::ToUtf8(geoIpFilePath).c_str(), GEOIP_MEMORY_CACHE);
        return geoIp ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Clear runs only after the file opened, so a missing file keeps the old data, but a failed read
// or a refused header leaves none. One extra byte is allocated so the data ends in a zero.
int CBVIPLLib::LoadFile(const char16_t* path)
{
    try {
        if (!path)
            return 0;
        FILE* file = std::fopen(bvtext::ToUtf8(path).c_str(), "rb");
        if (!file)
            return 0;
        Clear();
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0)
            size = std::ftell(file);
        unsigned char* data = nullptr;
        if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0)
            data = new (std::nothrow) unsigned char[size_t(size) + 1];
        const bool read = data && std::fread(data, 1, size_t(size), file) == size_t(size);
        std::fclose(file);
        // A database whose index does not lie inside the file is refused whole.
        if (!read || !bvipl::RangeHeaderValid(data, size_t(size))) {
            delete[] data;
            return 0;
        }
        data[size] = 0;
        rangeData = data;
        rangeSize = size_t(size);
        return 1;
    } catch (...) {
        return 0;
    }
}

int CBVIPLLib::IsFileOpen()
{
    return rangeData ? 1 : 0;
}

void CBVIPLLib::Clear()
{
    delete[] rangeData;
    rangeData = nullptr;
    rangeSize = 0;
}

int CBVIPLLib::IsIPAddress(const char* text)
{
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    if (length < 7 || length > 15)
        return 0;
    int groups = 0;
    for (const char* p = text;; ++p) {
        int digits = 0;
        int value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3)
                return 0;
            ++p;
        }
        if (digits == 0 || value > 255)
            return 0;
        ++groups;
        if (*p == 0)
            return groups == 4 ? 1 : 0;
        if (*p != '.' || groups == 4)
            return 0;
    }
}

// Returns 1 when no range holds the number; otherwise it returns 0 after filling the texts, bounds
// and mode of info.
long CBVIPLLib::LookupNumber(uint32_t number, _BVIPL_IP_INFO* info)
{
    bvipl::RangeHit hit;
    if (!bvipl::RangeLookup(rangeData, rangeSize, number, hit))
        return 1;
    bvipl::RangeCleanTexts(hit);
    CopyText(hit.country, info->country);
    CopyText(hit.area, info->area);
    FormatDotted(hit.begin, info->beginIp);
    FormatDotted(hit.end, info->endIp);
    std::snprintf(info->mode, sizeof info->mode, "%s", hit.mode);
    return 0;
}

long CBVIPLLib::GetIPInfo(_BVIPL_IP_INFO* info)
{
    if (!info || !rangeData)
        return 3;
    // Forces termination, because ipText arrives from the caller.
    info->ipText[sizeof info->ipText - 1] = 0;
    if (!IsIPAddress(info->ipText))
        return 2;
    uint32_t number = 0;
    const char* p = info->ipText;
    for (int group = 0; group < 4; ++group) {
        number = number << 8 | uint32_t(std::strtoul(p, const_cast<char**>(&p), 10));
        if (*p == '.')
            ++p;
    }
    return LookupNumber(number, info);
}

// Returns country, then a space and the area; when only the area is present the text starts with a
// space.
const char16_t* CBVIPLLib::ChinaText(long found, const _BVIPL_IP_INFO& info)
{
    resultText.clear();
    if (found != 0)
        return resultText.c_str();
    if (info.country[0])
        AppendGbk(gbkDecoder, info.country, resultText);
    if (info.area[0]) {
        resultText.push_back(u' ');
        AppendGbk(gbkDecoder, info.area, resultText);
    }
    return resultText.c_str();
}

const char16_t* CBVIPLLib::QueryIPChinaInfo(uint32_t address)
{
    try {
        resultText.clear();
        if (!rangeData)
            return resultText.c_str();
        const uint32_t number = __builtin_bswap32(address);
        _BVIPL_IP_INFO info;
        info.ipText[0] = 0;
        return ChinaText(LookupNumber(number, &info), info);
    } catch (...) {
        resultText.clear();
        return resultText.c_str();
    }
}

const char16_t* CBVIPLLib::QueryIPChinaInfo(const char16_t* text, int)
{
    try {
        resultText.clear();
        // Only texts shorter than ipText's 16 bytes are taken, so the snprintf below never cuts a
        // valid address.
        if (!text || bvtext::Length(text) >= sizeof(_BVIPL_IP_INFO::ipText))
            return resultText.c_str();
        _BVIPL_IP_INFO info;
        std::snprintf(info.ipText, sizeof info.ipText, "%s", bvtext::ToUtf8(text).c_str());
        return ChinaText(GetIPInfo(&info), info);
    } catch (...) {
        resultText.clear();
        return resultText.c_str();
    }
}

void CBVIPLLib::MulLanguageByCNRegion(int regionId, char16_t* out)
{
    if (!out)
        return;
    // out is a region-name field of the location record.
    constexpr size_t kChars = sizeof(_BVIPL_IP_LOCAL::regionName) / sizeof(char16_t);
    try {
        const std::u16string name = bvipl::RegionName(Table(), regionId);
        // Cut to 43 units plus the NUL, the size of the regionName field.
        const size_t length = std::min(name.size(), kChars - 1);
        std::copy_n(name.data(), length, out);
        out[length] = 0;
    } catch (...) {
        out[0] = 0;
    }
}

_BVIPL_IP_LOCAL* CBVIPLLib::QueryGeoIPInfo(uint32_t address, int withRegion)
{
    location.countryId = 0;
    location.regionId = 0;
    location.countryName[0] = 0;
    location.regionName[0] = 0;
    location.cityName[0] = 0;
    // Clearing resultText here also replaces any text returned by an earlier query.
    resultText.clear();
    if (!geoIp)
        return nullptr;
    try {
        const uint32_t ipnum = __builtin_bswap32(address);
        // The country edition needs no record: the id alone gives the code and the localized name.
        if (geoIpKind == 1) {
            const int id = GeoIP_id_by_ipnum(geoIp, ipnum);
            location.countryId = id;
            CopyField(location.countryCode, bvipl::FromLatin1(GeoIP_code_by_id(id)));
            CopyField(location.countryName, GetCountryNamebyId(id));
            return &location;
        }
        const unsigned char edition = GeoIP_database_edition(geoIp);
        // Any other edition prints a notice and returns the record with a zero id and empty names.
        if (edition != GEOIP_CITY_EDITION_REV0 && edition != GEOIP_CITY_EDITION_REV1) {
            const char* name = edition < NUM_DB_TYPES ? GeoIPDBDescription[edition] : nullptr;
            std::printf("Invalid database type %s, expected %s\n", name ? name : "Unknown",
                        GeoIPDBDescription[GEOIP_CITY_EDITION_REV1]);
            return &location;
        }
        GeoIPRecord* record = GeoIP_record_by_ipnum(geoIp, ipnum);
        if (!record)
            return &location;
        // A record without a country code gets id 0.
        const int id = record->country_code ? GeoIP_id_by_code(record->country_code) : 0;
        location.countryId = id;
        CopyField(location.countryCode, bvipl::FromLatin1(record->country_code));
        CopyField(location.countryName, GetCountryNamebyId(id));
        // Region names are only localized for China, and only when the caller asked for them.
        if (record->country_code && std::strcmp(record->country_code, "CN") == 0 && withRegion &&
            record->region) {
            location.regionId = std::atoi(record->region);
            MulLanguageByCNRegion(location.regionId, location.regionName);
        }
        // City names of the GeoIP data are ISO-8859-1.
        if (record->city)
            CopyField(location.cityName, bvipl::FromLatin1(record->city));
        // The record is freed after its texts have been copied into location.
        GeoIPRecord_delete(record);
        return &location;
    } catch (...) {
        return &location;
    }
}

const char16_t* CBVIPLLib::QueryAutoIpInfo(uint32_t address)
{
    try {
        // Built in a local string because both queries below clear resultText; the China text is
        // appended before the move replaces it.
        std::u16string text;
        if (geoIp) {
            if (const _BVIPL_IP_LOCAL* local = QueryGeoIPInfo(address, 1)) {
                text += bvtext::Format(u"Geo country: ID = %d name = %s\r\n", local->countryId, local->countryName);
                text += bvtext::Format(u"Geo region: ID = %d name = %s\r\n", local->regionId, local->regionName);
            }
        }
        text += u"QQ Local :";
        text += QueryIPChinaInfo(address);
        text += u"\r\n";
        resultText = std::move(text);
    } catch (...) {
        resultText.clear();
    }
    return resultText.c_str();
}

const char16_t* CBVIPLLib::GetCountryNamebyId(int id)
{
    // Names come from the table filled by FillCountryNames at library load.
    return bvipl::CountryName(id);
}
