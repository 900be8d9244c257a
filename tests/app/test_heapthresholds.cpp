// The program's heap thresholds, as its own start sets them: a thread that
// ends leaves nothing freed in its arena of the C library, also after a big
// block was freed, as a run's capture pool is at its stop; threads that
// live together share a few arenas. The program runs with a probe preloaded
// that measures this at its first thread.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr size_t kMiB = 1024 * 1024;
// As many arenas as the program lets the C library make, the main one among
// them.
constexpr unsigned long long kArenas = 4;

// Runs the program with the probe (its crowd of threads with crowd); what
// the probe wrote, or "" when it never ran.
std::string keptByTheProgram(const std::string& folder, bool crowd = false)
{
    const std::string report = folder + "/kept";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LD_PRELOAD", TORVA_HEAP_PROBE_LIBRARY, 1);
        setenv("TORVA_HEAP_PROBE", report.c_str(), 1);
        if (crowd)
            setenv("TORVA_HEAP_PROBE_CROWD", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        execl(TORVA_PROGRAM, TORVA_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream file(report);
    std::string kept;
    std::getline(file, kept);
    return kept;
}

TEST(HeapThresholds, EndedThreadLeavesItsArenaEmptyAfterABigBlockWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in an allocator of their own";
#endif
    char folder[] = "/tmp/torva-heap-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string kept = keptByTheProgram(folder);
    std::system((std::string("rm -rf ") + folder).c_str());
    ASSERT_FALSE(kept.empty()) << "the program made no thread";
    EXPECT_LT(std::stoull(kept), 1 * kMiB) << std::stoull(kept) / 1024 << " KiB kept after the thread ended";
}

// The adapter list opens every adapter at once, each on a thread that ends
// when the page goes: made anew each time, such threads took arenas other
// than the last time's, each kept at its peak, so that every visit of the
// start page left the program holding more.
TEST(HeapThresholds, ThreadsThatLiveTogetherShareAFewArenas)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in an allocator of their own";
#endif
    char folder[] = "/tmp/torva-heap-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string arenas = keptByTheProgram(folder, true);
    std::system((std::string("rm -rf ") + folder).c_str());
    ASSERT_FALSE(arenas.empty()) << "the program made no thread";
    ASSERT_GT(std::stoull(arenas), 0U) << "the crowd of threads did not start";
    EXPECT_LE(std::stoull(arenas), kArenas) << arenas << " arenas after 100 threads lived together";
}

} // namespace
