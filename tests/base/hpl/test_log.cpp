/*
 * Checks the ring of log files that BVHPL_LogInit, BVHPL_Log and BVHPL_LogUnInit write into a
 * scratch folder. Each file starts with a UTF-8 BOM, and each line carries a bracketed timestamp
 * and ends in CRLF. Lines above the maximum level are dropped, and a file that reaches 1 MiB
 * passes logging to the next file of the ring, wrapping back to a restarted first file. A later
 * Init only adds to a count that must be undone by UnInit before logging stops, and folder and
 * name texts are trimmed and checked before any file is made.
 */
#include "bvhpl.h"

#include "bvtest_hive.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
// 1 MiB, the size at which the tests expect a file to count as full.
constexpr size_t kMiB = 1048576;
// 16 lines of this size fill 1 MiB; the 17th goes to the next file.
const std::string kBig(65536, 'x');

class LogRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = hives.Dir() + "/logs/";
        ::mkdir(dir.c_str(), 0755);
    }
    // Repeated UnInit calls undo any Inits that a failing test left behind.
    void TearDown() override
    {
        // Leave no logger behind for the next test.
        for (int i = 0; i < 8; ++i)
            BVHPL_LogUnInit();
    }
    // Copies each byte as one code unit, which is right only for ASCII paths.
    std::u16string Dir16() const { return std::u16string(dir.begin(), dir.end()); }
    std::string Read(const std::string& file) const { return ScratchHives::ReadAll(dir + file); }
    bool Exists(const std::string& file) const
    {
        struct stat st;
        return ::stat((dir + file).c_str(), &st) == 0;
    }
    // Each line is just over 64 KiB, so 16 of them fill one file.
    void LogBig(int marker) { BVHPL_Log(0, "L%02d %s", marker, kBig.c_str()); }

    ScratchHives hives;
    std::string dir;
};

// The regex allows exactly three lines: the level-3 line, the empty format and the null format
// must write nothing, UTF-16 text is stored as UTF-8, and stray bytes are copied as they are.
TEST_F(LogRing, FirstFileStartsWithBomAndTimestampedLines)
{
    BVHPL_LogInit(Dir16().c_str(), u"app", 1, 3, 2);
    BVHPL_Log(1, "hello %d", 42);
    BVHPL_Log(0, u"wide %s", u"\u4E2D\u6587");
    BVHPL_Log(2, "raw \xFF\xFE bytes");
    BVHPL_Log(3, "dropped: above the maximum level");
    const char* empty = "";
    BVHPL_Log(0, empty);
    BVHPL_Log(0, static_cast<const char*>(nullptr));
    BVHPL_LogUnInit();

    const std::string text = Read("app00.log");
    ASSERT_EQ(text.compare(0, 3, kBom), 0);
    const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";
    EXPECT_TRUE(std::regex_match(text.substr(3), std::regex(stamp + "hello 42\r\n" + stamp +
                                                             "wide \xE4\xB8\xAD\xE6\x96\x87\r\n" + stamp +
                                                             "raw \xFF\xFE bytes\r\n")))
        << text;
    EXPECT_FALSE(Exists("app01.log"));
}

// Three files hold 16 big lines each, so L48 is the 49th line and wraps to the first file, which
// must restart.
TEST_F(LogRing, RotatesThroughTheRingAndRestartsTheFirstFile)
{
    BVHPL_LogInit(Dir16().c_str(), u"app", 1, 3, 0);
    for (int i = 0; i < 16; ++i)
        LogBig(i);
    EXPECT_FALSE(Exists("app01.log"));
    LogBig(16);
    ASSERT_TRUE(Exists("app01.log"));
    for (int i = 17; i < 48; ++i)
        LogBig(i);
    EXPECT_NE(Read("app02.log").find("L47 "), std::string::npos);
    EXPECT_GE(Read("app00.log").size(), kMiB);

    LogBig(48);
    BVHPL_LogUnInit();
    const std::string first = Read("app00.log");
    EXPECT_EQ(first.compare(0, 3, kBom), 0);
    EXPECT_EQ(first.find("L00 "), std::string::npos);
    EXPECT_NE(first.find("L48 "), std::string::npos);
    // A size below one big line plus 64 shows the wrapped file was emptied, not appended to.
    EXPECT_LT(first.size(), kBig.size() + 64);
    for (const char* file : {"app00.log", "app01.log", "app02.log"})
        EXPECT_LT(Read(file).size(), kMiB + kBig.size() + 64) << file;
}

TEST_F(LogRing, SingleFileRestartsAtTheLimit)
{
    // With a single file the name carries no number.
    BVHPL_LogInit(Dir16().c_str(), u"app", 0, 0, 0);  // 0 stands for 1
    for (int i = 0; i < 17; ++i)
        LogBig(i);
    BVHPL_LogUnInit();
    const std::string text = Read("app.log");
    EXPECT_EQ(text.compare(0, 3, kBom), 0);
    EXPECT_EQ(text.find("L00 "), std::string::npos);
    EXPECT_NE(text.find("L16 "), std::string::npos);
    EXPECT_FALSE(Exists("app00.log"));
}

// Init must skip the full files and continue in the first one that is not full.
TEST_F(LogRing, StartContinuesWithTheFirstFileThatIsNotFull)
{
    const std::string full(kMiB, 'f');
    ScratchHives::WriteAll(dir + "app00.log", full);
    ScratchHives::WriteAll(dir + "app01.log", full);
    BVHPL_LogInit(Dir16().c_str(), u"app", 1, 3, 0);
    BVHPL_Log(0, "next");
    BVHPL_LogUnInit();
    EXPECT_NE(Read("app02.log").find("next"), std::string::npos);
    // Skipped files are left unchanged.
    EXPECT_EQ(Read("app00.log"), full);

    // All three full: the first is deleted and starts again.
    ScratchHives::WriteAll(dir + "app02.log", full);
    BVHPL_LogInit(Dir16().c_str(), u"app", 1, 3, 0);
    BVHPL_Log(0, "again");
    BVHPL_LogUnInit();
    const std::string first = Read("app00.log");
    EXPECT_EQ(first.compare(0, 3, kBom), 0);
    EXPECT_NE(first.find("again"), std::string::npos);
    // Below 64 bytes, the restarted file holds only the BOM and the new line.
    EXPECT_LT(first.size(), 64u);
}

// The second Init's name and level are ignored: the level-1 line is dropped under the first
// maximum of 0, and other.log never appears.
TEST_F(LogRing, LaterInitsOnlyCountUntilTheLastUnInit)
{
    BVHPL_LogInit(Dir16().c_str(), u"app", 1, 1, 0);
    BVHPL_LogInit(Dir16().c_str(), u"other", 1, 1, 5);
    BVHPL_Log(1, "level 1 is above the first maximum");
    BVHPL_LogUnInit();
    BVHPL_Log(0, "still logging");
    BVHPL_LogUnInit();
    BVHPL_Log(0, "no logger any more");
    const std::string text = Read("app.log");
    EXPECT_NE(text.find("still logging"), std::string::npos);
    EXPECT_EQ(text.find("level 1"), std::string::npos);
    EXPECT_EQ(text.find("no logger"), std::string::npos);
    EXPECT_FALSE(Exists("other.log"));
}

// Folder and name lose surrounding whitespace, and a relative folder is expected to resolve under
// config/Brimvale/TORVA in the scratch folder; an empty name, a blank folder, a name with a path
// part or a missing folder must create nothing.
TEST_F(LogRing, FolderAndNameRules)
{
    struct Case {
        std::u16string directory, name;
        std::string file;  // relative to the scratch folder; empty when nothing may appear
    };
    const std::string torva = "config/Brimvale/TORVA/";
    // mkdir -p creates every level of the relative folder in one call.
    std::system(("mkdir -p '" + hives.Dir() + "/" + torva + "rel'").c_str());
    const Case cases[] = {
        {u"  " + Dir16() + u"  ", u"\tpadded ", "logs/padded.log"},
        {u"rel", u"relative", torva + "rel/relative.log"},
        {Dir16(), u"", ""},
        {u"   ", u"app", ""},
        {Dir16(), u"../escape", ""},
        {Dir16() + u"missing/", u"app", ""},
    };
    for (const Case& c : cases) {
        BVHPL_LogInit(c.directory.c_str(), c.name.c_str(), 1, 1, 0);
        BVHPL_Log(0, "line");
        BVHPL_LogUnInit();
        if (!c.file.empty()) {
            EXPECT_NE(ScratchHives::ReadAll(hives.Dir() + "/" + c.file).find("line"), std::string::npos) << c.file;
        }
    }
    EXPECT_FALSE(Exists("../escape.log"));
    EXPECT_FALSE(Exists(".log"));
}

} // namespace
