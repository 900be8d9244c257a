// BVIPL as installed: a copy of the library with its range database, city
// edition and string table beside it, asked through the core library's
// formatting helpers in a process of its own (the names are read when the
// library is loaded).
#include "bvtext.h"
#include "ipl_fixture.h"
#include "torva_scratch.h"

#include <GeoIP.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Converts a UTF-8 literal to GBK bytes, the encoding in which the range records below are
// written.
std::string Gbk(const char* utf8)
{
    std::string out;
    bvtext::ToEncoding("GBK", bvtext::FromUtf8(utf8), out);
    return out;
}

// Runs the probe in a child shell with the config home and machine hive redirected into the
// temporary directory. The directory comes first in LD_LIBRARY_PATH, so the copied library and its
// Data files are loaded instead of the runtime tree's. Each output line becomes one element
// without its newline; if popen fails, the result is empty and the comparison fails.
std::vector<std::string> RunProbe(const torvatest::TempDir& dir, const std::string& addresses)
{
    const std::string command = "env XDG_CONFIG_HOME='" + dir.path() + "/config' BV_MACHINE_HIVE='" + dir.path() +
                                "/machine.hive' LD_LIBRARY_PATH='" + dir.path() + ":" + TORVA_RUNTIME_DIR + "' '" +
                                IPL_PROBE + "' " + addresses;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    // A line longer than 4095 bytes would come back as several elements.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

class InstalledLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copies the built library byte for byte; the empty check stops the test when
        // BVIPL_LIBRARY cannot be read.
        std::ifstream library(BVIPL_LIBRARY, std::ios::binary);
        std::stringstream bytes;
        bytes << library.rdbuf();
        const std::string copy = bytes.str();
        ASSERT_FALSE(copy.empty());
        m_dir.Write("libBVIPL.so", copy);
        using iplfixture::Layout;
        m_dir.Write("Data/BVIPL.dat",
                    iplfixture::RangeDbWriter().Build({
                        {0x0A000000, 0x0AFFFFFF, Gbk("北京市"), Gbk("联通"), Layout::BlockRef, true},
                        {0x0B000000, 0x0BFFFFFF, "IANA", Gbk("保留地址"), Layout::Direct},
                        {0x0C000000, 0xFFFFFFFF, Gbk("美国"), "", Layout::CountryRef},
                    }));
        // A city edition beside the range database: 10/8 and 12/8 have records, 11/8 has none.
        m_dir.Write("Data/Netprofc.dat", iplfixture::BuildCityDb({
                                             {0x0A000000, 8, GeoIP_id_by_code("CN"), "22", "Beijing"},
                                             {0x0C000000, 8, GeoIP_id_by_code("US"), "CA", "Mountain View"},
                                         }));
    }
    torvatest::TempDir m_dir;
};

// The string table maps the library's ids to Chinese names, which replace the English ones in the
// country and region fields. In the expected lines, the fields are separated by '|' and the
// diagnostic's lines end in ';'.
TEST_F(InstalledLocation, LocalizedNamesFromTheStringTable)
{
    m_dir.Write("mui/en_us/BVGEOIP.cst",
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StringTable>\n"
                            "<String id=\"IDS_GEO_CHN\">中国</String>\n"
                            "<String id=\"IDS_IPL_BEIJING\">北京</String>\n"
                            "<String id=\"IDS_GEO_USA\">美利坚合众国</String>\n</StringTable>\n"));
    const std::string cn = std::to_string(GeoIP_id_by_code("CN"));
    const std::string us = std::to_string(GeoIP_id_by_code("US"));
    const std::vector<std::string> expected = {
        "10.1.2.3|北京市 联通|中国|Geo country: ID = " + cn + " name = 中国;Geo region: ID = 22 name = 北京;"
        "QQ Local :北京市 联通;",
        "11.0.0.1|||Geo country: ID = 0 name = ;Geo region: ID = 0 name = ;QQ Local :;",
        "12.0.0.9|美国|美利坚合众国|Geo country: ID = " + us + " name = 美利坚合众国;Geo region: ID = 0 name = ;"
        "QQ Local :美国;",
    };
    EXPECT_EQ(RunProbe(m_dir, "10.1.2.3 11.0.0.1 12.0.0.9"), expected);
}

// Without the mui file, the names come from GeoIP's English table, while the range text stays the
// GBK database text shown in UTF-8.
TEST_F(InstalledLocation, EnglishNamesWithoutAStringTable)
{
    const std::string cn = std::to_string(GeoIP_id_by_code("CN"));
    const std::vector<std::string> expected = {
        "10.1.2.3|北京市 联通|China|Geo country: ID = " + cn + " name = China;Geo region: ID = 22 name = Beijing;"
        "QQ Local :北京市 联通;",
    };
    EXPECT_EQ(RunProbe(m_dir, "10.1.2.3"), expected);
}

} // namespace
