// GeoIP look-ups: the distribution's country edition, a city edition that
// the test writes, editions opened as the wrong kind, the country-name table
// and the diagnostic text.
#include "bvipl.h"
#include "bvtext.h"
#include "ipl_fixture.h"
#include "torva_scratch.h"

#include <GeoIP.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// The distribution's country edition; every test that needs it checks this path with access()
// first and skips when it cannot be read.
const char kCountryData[] = "/usr/share/GeoIP/GeoIP.dat";

// Makes the library's protected loaders and GeoIP fields reachable, so tests can open a chosen
// file as a chosen kind and inspect what InitDefaultFile picked.
class GeoLib : public CBVIPLLib {
public:
    using CBVIPLLib::LoadFile;
    // Sets the path and kind fields, then lets GeoIPOpen act on them. The tests expect 1 when the
    // file opens and 0 for a missing one. They pass kind 1 for the country edition and 2 for the
    // city edition.
    int Open(const std::string& path, int kind)
    {
        geoIpFilePath = bvtext::FromUtf8(path);
        geoIpKind = kind;
        return GeoIPOpen();
    }
    const std::u16string& RangePath() const { return rangeFilePath; }
    const std::u16string& GeoPath() const { return geoIpFilePath; }
    int Kind() const { return geoIpKind; }
};

uint32_t Packet(const char* dotted)
{
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a | b << 8 | c << 16 | d << 24;
}

// Converts the library's UTF-16 answers to UTF-8 so they compare directly with the literals in the
// tables.
std::string U8(const char16_t* text)
{
    return bvtext::ToUtf8(text);
}

struct CountryCase {
    const char* address;
    const char* code;
    const char* name;
};

// Answers of the distribution's country data for well-known networks.
const CountryCase kCountries[] = {
    {"8.8.8.8", "US", "United States"},
    {"1.1.1.1", "AU", "Australia"},
    {"114.114.114.114", "CN", "China"},
    {"202.96.128.86", "CN", "China"},
    {"193.0.6.139", "NL", "Netherlands"},
    {"0.0.0.0", "--", "N/A"},
    {"127.0.0.1", "--", "N/A"},
};

// For each address it checks the code, the name and an id equal to GeoIP's own id for the code. A
// country edition has no region or city, so the region id is 0 and the city is empty.
TEST(GeoCountry, DistributionCountryData)
{
    if (access(kCountryData, R_OK) != 0)
        GTEST_SKIP() << "no country data at " << kCountryData;
    GeoLib lib;
    ASSERT_EQ(lib.Open(kCountryData, 1), 1);
    for (const CountryCase& c : kCountries) {
        // The second argument is the same with-region switch that the city cases vary.
        const _BVIPL_IP_LOCAL* local = lib.QueryGeoIPInfo(Packet(c.address), 1);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(U8(local->countryCode), c.code) << c.address;
        EXPECT_EQ(U8(local->countryName), c.name) << c.address;
        EXPECT_EQ(local->countryId, GeoIP_id_by_code(c.code)) << c.address;
        EXPECT_EQ(local->regionId, 0);
        EXPECT_EQ(U8(local->cityName), "");
    }
}

// Before any open and after a failed open, the GeoIP query returns null, while the diagnostic text
// still has its range-data line with nothing after the colon.
TEST(GeoCountry, NothingOpenGivesNull)
{
    GeoLib lib;
    EXPECT_EQ(lib.QueryGeoIPInfo(Packet("8.8.8.8"), 1), nullptr);
    EXPECT_EQ(lib.Open("/nonexistent/Netprofe.dat", 1), 0);
    EXPECT_EQ(lib.QueryGeoIPInfo(Packet("8.8.8.8"), 1), nullptr);
    EXPECT_EQ(U8(lib.QueryAutoIpInfo(Packet("8.8.8.8"))), "QQ Local :\r\n");
}

// The id 0 reads "N/A", and 252 matches the GeoIP library's own table. Ids above 252 or below 0
// give an empty name rather than an out-of-table read.
TEST(GeoCountry, CountryNameTable)
{
    GeoLib lib;
    EXPECT_EQ(U8(lib.GetCountryNamebyId(0)), "N/A");
    EXPECT_EQ(U8(lib.GetCountryNamebyId(GeoIP_id_by_code("US"))), "United States");
    EXPECT_EQ(U8(lib.GetCountryNamebyId(GeoIP_id_by_code("CN"))), "China");
    EXPECT_EQ(U8(lib.GetCountryNamebyId(252)), GeoIP_country_name[252]);
    for (int id : {253, 254, -1, 1000})
        EXPECT_EQ(U8(lib.GetCountryNamebyId(id)), "") << id;
}

// Each test gets a fresh city database in its own temporary directory. A row gives a network
// start, its prefix length, a country id, a region code and a city name.
class GeoCity : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_dir.Write("Netprofc.dat",
                             iplfixture::BuildCityDb({
                                 {0x0A000000, 8, GeoIP_id_by_code("CN"), "22", "Beijing"},
                                 {0x0B000000, 8, GeoIP_id_by_code("CN"), "17", "Somewhere"},
                                 {0x0C010000, 16, GeoIP_id_by_code("CH"), "25", "Z\xFCrich"},
                                 {0x0D000000, 8, GeoIP_id_by_code("US"), "CA", ""},
                                 {0x0E000000, 8, GeoIP_id_by_code("CN"), "", "NoRegion"},
                             }));
    }
    torvatest::TempDir m_dir;
    std::string m_path;
};

struct CityCase {
    const char* address;
    int withRegion;
    const char* code;
    const char* name;
    int regionId;
    const char* region;
    const char* city;
};

// With the switch at 0, region id and name stay empty while the city is still filled. Region code
// "17" gives its id with the name "Unknown". The CH and US rows give region id 0, and an empty
// region code gives 0 too.
const CityCase kCities[] = {
    {"10.1.2.3", 1, "CN", "China", 22, "Beijing", "Beijing"},
    {"10.1.2.3", 0, "CN", "China", 0, "", "Beijing"},
    {"11.0.0.1", 1, "CN", "China", 17, "Unknown", "Somewhere"},
    {"12.1.255.255", 1, "CH", "Switzerland", 0, "", "Z\xC3\xBCrich"},
    {"13.9.9.9", 1, "US", "United States", 0, "", ""},
    {"14.0.0.1", 1, "CN", "China", 0, "", "NoRegion"},
};

TEST_F(GeoCity, RecordsOfTheCityEdition)
{
    GeoLib lib;
    ASSERT_EQ(lib.Open(m_path, 2), 1);
    for (const CityCase& c : kCities) {
        const _BVIPL_IP_LOCAL* local = lib.QueryGeoIPInfo(Packet(c.address), c.withRegion);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(U8(local->countryCode), c.code) << c.address;
        EXPECT_EQ(U8(local->countryName), c.name) << c.address;
        EXPECT_EQ(local->countryId, GeoIP_id_by_code(c.code)) << c.address;
        EXPECT_EQ(local->regionId, c.regionId) << c.address;
        EXPECT_EQ(U8(local->regionName), c.region) << c.address;
        EXPECT_EQ(U8(local->cityName), c.city) << c.address;
    }
    // No record: the names are cleared, the code keeps its last value.
    const _BVIPL_IP_LOCAL* none = lib.QueryGeoIPInfo(Packet("12.2.0.1"), 1);
    // A lookup that misses still returns the record object, not null.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->countryId, 0);
    EXPECT_EQ(U8(none->countryName), "");
    EXPECT_EQ(U8(none->cityName), "");
}

// The lines are joined with CRLF: country, region, then the range-data line, which is empty here
// because no range database was loaded.
TEST_F(GeoCity, DiagnosticTextOfBothDatabases)
{
    GeoLib lib;
    ASSERT_EQ(lib.Open(m_path, 2), 1);
    EXPECT_EQ(U8(lib.QueryAutoIpInfo(Packet("10.0.0.1"))),
              "Geo country: ID = " + std::to_string(GeoIP_id_by_code("CN")) +
                  " name = China\r\nGeo region: ID = 22 name = Beijing\r\nQQ Local :\r\n");
}

// An edition opened as the other kind answers id 0 and no names.
TEST_F(GeoCity, WrongEditionGivesNoNames)
{
    // This half runs even without the distribution's data: the city file opened as a country
    // edition still opens, but answers id 0.
    GeoLib asCountry;
    ASSERT_EQ(asCountry.Open(m_path, 1), 1);
    const _BVIPL_IP_LOCAL* local = asCountry.QueryGeoIPInfo(Packet("10.1.2.3"), 1);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->countryId, 0);

    // The skip comes only after the half that needs no distribution data, so that half always
    // runs.
    if (access(kCountryData, R_OK) != 0)
        GTEST_SKIP() << "no country data at " << kCountryData;
    GeoLib asCity;
    ASSERT_EQ(asCity.Open(kCountryData, 2), 1);
    local = asCity.QueryGeoIPInfo(Packet("8.8.8.8"), 1);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->countryId, 0);
    EXPECT_EQ(U8(local->countryName), "");
}

// The files beside the library of the runnable tree: the distribution's
// country data is linked there, the range database is not delivered.
TEST(GeoDefaultFiles, CountryEditionWithoutTheDetailFlag)
{
    // 18 below is the length of "/Data/Netprofe.dat", so the rfind checks that the chosen path
    // ends with it.
    if (access(kCountryData, R_OK) != 0)
        GTEST_SKIP() << "no country data at " << kCountryData;
    // The flag is process-wide and never cleared: the case without it runs
    // in a child of its own.
    EXPECT_EXIT(
        {
            GeoLib lib;
            const bool chosen = lib.InitDefaultFile() == 1 && lib.RangePath().empty() && lib.Kind() == 1 &&
                                U8(lib.GeoPath().c_str()).size() > 18 &&
                                U8(lib.GeoPath().c_str()).rfind("/Data/Netprofe.dat") ==
                                    U8(lib.GeoPath().c_str()).size() - 18;
            // The GeoIP file opens, but without range data AutoLoad says 0.
            const bool loaded = lib.AutoLoad() == 0 && lib.QueryGeoIPInfo(Packet("8.8.8.8"), 0) != nullptr;
            std::_Exit(chosen && loaded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // The flag must be set only after the EXPECT_EXIT child has run, because the child has to
    // start in a process without it.
    BVIPL_EnabledLoadDetailGeoIPLib();
    GeoLib lib;
    EXPECT_EQ(lib.InitDefaultFile(), 1);
    const std::string range = U8(lib.RangePath().c_str());
    // Guards the substr below, which would throw for a path shorter than the 15 characters of
    // "/Data/BVIPL.dat".
    ASSERT_GE(range.size(), 15u);
    EXPECT_EQ(range.substr(range.size() - 15), "/Data/BVIPL.dat");
    EXPECT_EQ(lib.Kind(), 1);  // no city edition in the tree
    // The range path is chosen, but no range file exists there, so both loaders answer 0.
    EXPECT_EQ(lib.AutoLoad(), 0);
    EXPECT_EQ(lib.LoadChinaFile(), 0);
}

} // namespace
