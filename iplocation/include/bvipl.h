// BVIPL: the place of an IPv4 address, from a range database and from a
// GeoIP database (country or city edition), with country and region names
// localized through the string table of the UI language. Data files lie
// beside the library:
//   Data/BVIPL.dat              range database
//   Data/Netprofc.dat           GeoIP city edition
//   Data/Netprofe.dat           GeoIP country edition
//   mui/<language>/BVGEOIP.cst  string table
#pragma once

#include "bvdefs.h"

#include <cstdint>
#include <string>

#ifndef BVIPL_API
#ifdef BVIPL_BUILD
#define BVIPL_API BV_EXPORT
#else
#define BVIPL_API
#endif
#endif

// One GeoIP answer. Every text is cut to fit its field with its NUL.
struct _BVIPL_IP_LOCAL {
    int32_t countryId;
    int32_t regionId;  // China only, else 0
    char16_t countryCode[3];
    char16_t countryName[50];
    char16_t regionName[44];
    char16_t cityName[46];
};

// One range-database answer, 8-bit texts.
struct _BVIPL_IP_INFO {
    char ipText[16];  // input: dotted IPv4 text
    char country[256];  // GBK
    char area[256];  // GBK
    char beginIp[16];
    char endIp[16];
    char mode[20];  // "D + D", "2 + D", "1 + D" or "1 + 2"
};

struct GeoIPTag;

// Makes InitDefaultFile choose the range database and the city edition.
// Set once for the process, never cleared.
BV_EXTERN_C BVIPL_API void BVIPL_EnabledLoadDetailGeoIPLib();

// One object serves one thread at a time: every returned text and the
// location record belong to the object and change with its next query.
// Addresses are in packet order (first octet in the lowest byte).
class BVIPL_API CBVIPLLib {
public:
    CBVIPLLib();
    ~CBVIPLLib();
    CBVIPLLib(const CBVIPLLib&) = delete;
    CBVIPLLib& operator=(const CBVIPLLib&) = delete;

    // Chooses the data files beside the library; 0 only when the library's
    // own path has no folder.
    int InitDefaultFile();
    // Opens the GeoIP file and reads the range database; 1 only when both
    // worked.
    int AutoLoad();
    int LoadChinaFile();
    // Releases both databases, then opens the GeoIP file; 1 when it opened.
    int GeoIPOpen();

    // The range database's country and area, or an empty text.
    const char16_t* QueryIPChinaInfo(uint32_t address);
    // Null when no GeoIP file is open.
    _BVIPL_IP_LOCAL* QueryGeoIPInfo(uint32_t address, int withRegion);
    // Both databases' answers as lines ended by CR LF.
    const char16_t* QueryAutoIpInfo(uint32_t address);
    // Slot id of the country-name table (0 to 253), else an empty text.
    const char16_t* GetCountryNamebyId(int id);

protected:
    int LoadFile(const char16_t* path);
    // 0 found, 1 not found, 2 not an IPv4 text, 3 no record or no range data.
    long GetIPInfo(_BVIPL_IP_INFO* info);
    int IsFileOpen();
    void Clear();
    int IsIPAddress(const char* text);
    void MulLanguageByCNRegion(int regionId, char16_t* out);
    const char16_t* QueryIPChinaInfo(const char16_t* text, int);

    std::u16string rangeFilePath;
    std::u16string geoIpFilePath;
    std::u16string resultText;
    unsigned char* rangeData;
    GeoIPTag* geoIp;
    _BVIPL_IP_LOCAL location;
    int geoIpKind;  // 0 none, 1 country edition, 2 city edition

private:
    long LookupNumber(uint32_t number, _BVIPL_IP_INFO* info);
    const char16_t* ChinaText(long found, const _BVIPL_IP_INFO& info);

    size_t rangeSize;
    void* gbkDecoder;  // iconv handle, opened on first use
};
