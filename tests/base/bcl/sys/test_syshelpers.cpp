/*
 * Tests BVBCL system helpers. Path creation runs through a table of paths inside a scratch
 * directory, and the thread name is set in a separate thread and read back. Trace output is
 * captured from stderr with the switch variable unset and set, the version helpers are checked for
 * what they leave in their outputs, and CBVPerfCounterEx is checked in nanosecond ticks.
 */
#include "bvbcl.h"

#include "bvtext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp fills in the XXXXXX in place; on failure the path is left empty.
        char tmpl[] = "/tmp/bvbcl.XXXXXX";
        m_path = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~ScratchDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool IsDir(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Converts the UTF-8 test path to the UTF-16 string that BVBCL_CreateLocalPath takes.
int CreatePath(const std::string& utf8)
{
    return BVBCL_CreateLocalPath(bvtext::FromUtf8(utf8).c_str());
}

TEST(CreateLocalPath, Cases)
{
    ScratchDir dir;
    const std::string base = dir.Path();
    // A regular file, so the cases can check that a file is neither accepted as a directory nor
    // used as a parent.
    std::ofstream(base + "/file") << "x";

    struct Case {
        std::string path;
        int expected;
        const char* why;
    };
    // Cases run in order: "exists already" depends on the first case having created outer/inner,
    // and the function returns 1 for a directory that already exists.
    const Case cases[] = {
        {base + "/outer/inner", 1, "two missing levels"},
        {base + "/outer/inner", 1, "exists already"},
        {base + "/slash/end/", 1, "trailing slash"},
        {"  " + base + "/trimmed\t", 1, "surrounding white space"},
        {base + "/file", 0, "an existing file is not a directory"},
        {base + "/file/below", 0, "below a file"},
        {"relative/path", 0, "relative"},
        {"", 0, "empty"},
        {"   ", 0, "white space only"},
        {base + "/" + std::string(5000, 'a'), 0, "longer than a path may be"},
        {"/proc/bvbcl-no-such", 0, "cannot be created"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreatePath(c.path), c.expected) << c.why << ": " << c.path;
    EXPECT_TRUE(IsDir(base + "/outer/inner"));
    EXPECT_TRUE(IsDir(base + "/trimmed"));
    EXPECT_EQ(BVBCL_CreateLocalPath(nullptr), 0);
}

std::string NameAfterSetting(const char* name)
{
    std::string result;
    // The name is set in a new thread so the test thread keeps its name; join finishes before
    // result is returned.
    std::thread([&] {
        BVBCL_SetThreadName(name);
        char buf[64] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        result = buf;
    }).join();
    return result;
}

TEST(SetThreadName, CutsToFifteenBytes)
{
    EXPECT_EQ(NameAfterSetting("TcpFlowProc"), "TcpFlowProc");
    // The name read back holds at most 15 bytes, so longer names keep their first 15.
    EXPECT_EQ(NameAfterSetting("CNdisAdapter::ReceiveProc"), "CNdisAdapter::R");
    EXPECT_EQ(NameAfterSetting("PCE-DispatchProc"), "PCE-DispatchPro");
    // A cut never leaves half of a UTF-8 sequence.
    EXPECT_EQ(NameAfterSetting("abcdefghijklmn\xC3\xA9"), "abcdefghijklmn");
}

TEST(Trace, WritesToStderrOnlyWhenSwitchedOn)
{
    ::unsetenv("BVBCL_TRACE");
    // With BVBCL_TRACE unset, nothing reaches stderr.
    testing::internal::CaptureStderr();
    BVBCL_Trace("off %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ::setenv("BVBCL_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    BVBCL_Trace("n=%d s=%s", 42, "x");
    // The UTF-16 format takes %I64u for a 64-bit value (2^40 = 1099511627776) and comes out as
    // UTF-8; no separator or newline is added between calls, and an empty string adds nothing.
    BVBCL_Trace(u"|%s %I64u", u"\u4E2D", uint64_t{1} << 40);
    BVBCL_Trace("%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "n=42 s=x|\xE4\xB8\xAD 1099511627776");
    ::unsetenv("BVBCL_TRACE");
}

TEST(VersionHelpers, ReportNothingToRead)
{
    uint32_t high = 7, low = 8;
    // GetFileVersion returns 0 and leaves its outputs untouched, while GetBrowserVersion returns 0
    // and sets both to zero.
    EXPECT_EQ(BVBCL_GetFileVersion(u"/bin/sh", high, low), 0);
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(low, 8u);
    uint32_t major = 5, minor = 6;
    EXPECT_EQ(BVBCL_GetBrowserVersion(major, minor), 0);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
}

TEST(PerfCounterEx, MeasuresNanosecondTicks)
{
    CBVPerfCounterEx watch;
    watch.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    watch.Stop();
    // 30 ms is 30,000,000 ns; each getter is the period divided by a power of ten, with the
    // remainder dropped.
    EXPECT_GE(watch.GetPeriod(), 30000000u);
    EXPECT_EQ(watch.GetSeconds(), watch.GetPeriod() / 1000000000u);
    EXPECT_EQ(watch.GetMilliSeconds(), watch.GetPeriod() / 1000000u);
    EXPECT_EQ(watch.GetMicroSeconds(), watch.GetPeriod() / 1000u);
    EXPECT_GE(watch.GetMilliSeconds(), 30u);
}

} // namespace
