// The engine without traffic: the default engine's life, an engine without
// modules, and the registration of the capture driver name.
#include "bvpce.h"
#include "bvnpdl.h"
#include "bvregistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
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

} // namespace
