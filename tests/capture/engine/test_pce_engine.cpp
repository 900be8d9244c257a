// The engine without traffic: the default engine's life, an engine without
// modules, and the registration of the capture driver name.
#include "bvpce.h"
#include "bvnpdl.h"
#include "bvprivilege.h"
#include "bvregistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PceEngine, DefaultEngineIsSharedAndMadeAgainAfterTheLastRelease)
{
    CPCECaptureEngine* first = nullptr;
    CPCECaptureEngine* second = nullptr;
    ASSERT_EQ(BVPCE_GetDefaultCaptureEngine(&first), 0);
    ASSERT_NE(first, nullptr);
    const int32_t count = first->GetRefCount();
    ASSERT_EQ(BVPCE_GetDefaultCaptureEngine(&second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), count + 1);
    second->Release();
    first->Release();
    CPCECaptureEngine* third = nullptr;
    ASSERT_EQ(BVPCE_GetDefaultCaptureEngine(&third), 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetRefCount(), 1);
    third->Release();
    EXPECT_NE(BVPCE_GetDefaultCaptureEngine(nullptr), 0);
}

TEST(PceEngine, EngineWithoutModulesHasNoAdapters)
{
    CPCECaptureEngine* engine = nullptr;
    ASSERT_EQ(BVPCE_CreateCaptureEngine(&engine), 0);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->LoadModules(u"/nonexistent-folder/*.pcm"), 0);
    std::vector<ADAPTER_INFO*> adapters;
    engine->EnumAdapters(adapters);
    EXPECT_TRUE(adapters.empty());
    EXPECT_EQ(engine->CreateAdapter(u"bvnpd://lo"), nullptr);
    CPCECaptureDriver* driver = engine->CreateCaptureDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->AddAdapter(u"bvnpd://lo", nullptr), 1);
    EXPECT_EQ(driver->SetOrderWindow(2000), 0);
    driver->Release();
    engine->Release();
}

TEST(PceEngine, DefaultEngineCreatesOneAdapterObjectPerId)
{
    CPCECaptureEngine* engine = nullptr;
    ASSERT_EQ(BVPCE_GetDefaultCaptureEngine(&engine), 0);
    CPCEAdapter* a = engine->CreateAdapter(u"bvnpd://lo");
    ASSERT_NE(a, nullptr) << "the adapter module was not loaded beside the engine";
    CPCEAdapter* b = engine->CreateAdapter(u"bvnpd://lo");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(engine->CreateAdapter(u"lo"), nullptr);
    EXPECT_EQ(engine->CreateAdapter(u""), nullptr);
    b->Release();
    a->Release();
    engine->Release();
}

// An adapter is shared by everyone who asks for its id, and goes with its
// last reference. Threads that ask and let go of one adapter all the time
// (the adapter list's lanes, its listing, an analysis) are never handed the
// object while its last reference goes: run in a child, so that a handed
// out adapter that is then freed twice ends only that.
TEST(PceEngine, AdapterWhoseLastReferenceGoesIsNeverHandedOut)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CPCECaptureEngine* engine = nullptr;
        if (BVPCE_GetDefaultCaptureEngine(&engine) != 0)
            _exit(2);
        std::atomic<bool> wrong{false};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i) {
            askers.emplace_back([&] {
                while (std::chrono::steady_clock::now() < until) {
                    CPCEAdapter* adapter = engine->CreateAdapter(u"bvnpd://lo");
                    if (adapter == nullptr || adapter->GetRefCount() < 1)
                        wrong = true;
                    if (adapter != nullptr)
                        adapter->Release();
                }
            });
        }
        for (std::thread& asker : askers)
            asker.join();
        engine->Release();
        _exit(wrong ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the askers' process ended by signal " << WTERMSIG(status)
                                      << ": an adapter was handed out as its last reference went";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an adapter was handed out with no reference left";
}

// Registration writes the name where the driver access library reads it,
// and answers whether this process may capture.
TEST(PceEngine, RegistrationRecordsTheNameAndTellsTheTruth)
{
    const std::string hive = "/tmp/pce-registry-" + std::to_string(getpid()) + ".ini";
    setenv("BV_MACHINE_HIVE", hive.c_str(), 1);
    const int expected = BVNPD_CanCapture() ? 0 : 1;
    EXPECT_EQ(BVPCE_RegisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS60", u"TESTPD"), expected);
    EXPECT_EQ(BVPCE_RegisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS60", u"TESTPD"), expected);
    EXPECT_EQ(BVPCE_RegisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS51", u"SIXTEEN-CHARS-XX"), 1);
    EXPECT_STREQ(MPR_GetServiceNameA(), "TESTPD");
    EXPECT_EQ(BVPCE_UnregisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS60"), 0);
    EXPECT_FALSE(bvreg::KeyExists(bvreg::Hive::Machine, u"Software\\Brimvale\\BVNDIS\\test_bvpce_engine"));
    EXPECT_EQ(BVPCE_UnregisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS60"), 1);
    unlink(hive.c_str());
    unlink((hive + ".lock").c_str());
    unsetenv("BV_MACHINE_HIVE");
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "missing";
}

// Started through sudo, the program runs as the operator with the right to
// capture: the machine hive, root's, takes no name from them. A name it
// holds already is not written again; one it lacks is answered 2, which
// the program logs, and the hive stays as it was.
TEST(PceEngine, RegistrationAsTheOperatorWritesNothingOfRoots)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the program's drop to the operator";
    struct Case {
        const char* name;
        const char* held;  // the hive root left, empty for none
        int answer;
    };
    const Case cases[] = {
        {"the name recorded already, as root left it", "[Software\\Brimvale\\BVNDIS\\test_bvpce_engine\\Drivers\\amd64]\n"
                                                        "\"NDIS60\"=\"TESTPD\"\n",
         0},
        {"no name recorded: told, not written", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/pce-machine.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        ASSERT_EQ(chmod(pattern, 0755), 0);
        const std::string hive = std::string(pattern) + "/registry.ini";
        if (*c.held)
            std::ofstream(hive) << c.held;
        const std::string before = Contents(hive);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // nobody, of the machine's own user database.
            setenv("BV_MACHINE_HIVE", hive.c_str(), 1);
            setenv("SUDO_UID", "65534", 1);
            setenv("SUDO_GID", "65534", 1);
            std::string why;
            if (bvprivilege::BecomeOperator(why) != bvprivilege::Outcome::Became)
                _exit(100);
            _exit(BVPCE_RegisterCustomNdisProtocolPktDriver(u"amd64", u"NDIS60", u"TESTPD"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.answer);
        EXPECT_EQ(Contents(hive), before);
        EXPECT_EQ(Contents(hive + ".lock"), "missing");
        std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    }
}

} // namespace
