// The capture driver with adapters of a fake module: the test is the
// receive thread and hands the driver batches of records it made.
#include "pfl_test_docs.h"
#include "../../support/data_limit.h"
#include "../../support/process_memory.h"
#include "../../support/process_threads.h"

#include "bvpce.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef PCE_FAKE_MODULE
#error "PCE_FAKE_MODULE names the fake capture module"
#endif

namespace {

constexpr uint16_t kProtocolEthernet2 = 3;
constexpr uint16_t kProtocolIPv4 = 14;
constexpr uint16_t kProtocolUdp = 700;
constexpr uint64_t kSecond = 1000000;

using DeliverFn = void (*)(CPCEAdapter*, BV_PACKET* const*, int);
using SetFailureFn = void (*)(CPCEAdapter*, int);
using FailReceptionFn = void (*)(CPCEAdapter*, const char16_t*);
using HoldStartFn = void (*)(CPCEAdapter*, int);
using ReceivingSinceFn = int64_t (*)(CPCEAdapter*);
using StartedOnFn = int (*)(CPCEAdapter*);
using OpenCountFn = int (*)(CPCEAdapter*);

// An Ethernet/IPv4/UDP frame and its record, data by pointer.
struct TestPacket {
    std::vector<unsigned char> frame;
    alignas(8) unsigned char record[128] = {};

    TestPacket(uint64_t timestamp, uint16_t port, size_t length = 60, uint32_t source = 0x0200710Cu,
               uint32_t destination = 0x0300710Cu)
        : frame(length, 0)
    {
        frame[12] = 0x08;
        if (length >= 42) {
            frame[14] = 0x45;
            std::memcpy(&frame[26], &source, 4);
            std::memcpy(&frame[30], &destination, 4);
            frame[36] = static_cast<unsigned char>(port >> 8);
            frame[37] = static_cast<unsigned char>(port);
        }
        BV_PACKET* p = Packet();
        p->recordLength = sizeof record;
        p->capturedLength = static_cast<uint16_t>(length);
        p->originalLength = static_cast<uint16_t>(std::min<size_t>(length + 4, 0xFFFF));
        p->medium = BV_PACKET_MEDIUM_ETHERNET;
        p->timestamp = timestamp;
        p->flags = PACKET_FLAG_HAS_FCS;
        p->SetDataPointer(frame.data());
        const BV_PACKET_LAYER layers[3] = {{kProtocolEthernet2, 0}, {kProtocolIPv4, 14}, {kProtocolUdp, 34}};
        p->StoreLayers(layers, length >= 42 ? 3 : 1);
    }
    BV_PACKET* Packet() { return reinterpret_cast<BV_PACKET*>(record); }
};

struct PoolShort {
    uint32_t buffers;
    uint32_t wanted;
    std::string why;
};

struct Delivered {
    uint64_t number;
    uint64_t timestamp;
    uint16_t capturedLength;
    uint32_t source;
    uint32_t destination;
    uint8_t adapterIndex;
    int thread;  // the system's number of the delivering thread
};

class Recorder : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET* packet, void*) override
    {
        Delivered d{packet->packetNumber, packet->timestamp, packet->capturedLength, 0, 0, packet->adapterIndex, gettid()};
        if (packet->capturedLength >= 34) {
            std::memcpy(&d.source, packet->GetData() + 26, 4);
            std::memcpy(&d.destination, packet->GetData() + 30, 4);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_packets.push_back(d);
    }
    void OnCaptureClock(uint64_t, void*) override {}
    void OnAdapterFailed(CPCEAdapter*, void*) override { ++m_failures; }
    int Failures() const { return m_failures; }
    void OnPoolShort(uint32_t buffers, uint32_t wanted, const char16_t* why, void*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_poolShort.push_back({buffers, wanted, bvtext::ToUtf8(why)});
    }
    std::vector<PoolShort> PoolShortTold()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_poolShort;
    }
    void OnAdapterNotStarted(CPCEAdapter*, const PCE_ADAPTER_FAILURE* failure, void*) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notStarted.push_back(bvtext::ToUtf8(failure->text));
    }
    std::vector<std::string> NotStarted()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notStarted;
    }
    // Waits (at most ten seconds) until a short pool was told.
    std::vector<PoolShort> WaitForPoolShort()
    {
        for (int waited = 0; waited < 1000 && PoolShortTold().empty(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return PoolShortTold();
    }

    // Waits for at least `count` packets (at most two seconds).
    std::vector<Delivered> Wait(size_t count)
    {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_packets.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets.size();
    }
    // Gives the dispatch thread time to show anything beyond what came.
    std::vector<Delivered> Settle(size_t count)
    {
        Wait(count);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::vector<Delivered> m_packets;
    std::vector<PoolShort> m_poolShort;
    std::vector<std::string> m_notStarted;
    std::atomic<int> m_failures{0};
};

class PceDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(BVPCE_CreateCaptureEngine(&m_engine), 0);
        ASSERT_EQ(m_engine->LoadModule(PCE_FAKE_MODULE), 0);
        void* module = dlopen(bvtext::ToUtf8(PCE_FAKE_MODULE).c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        m_deliver = reinterpret_cast<DeliverFn>(dlsym(module, "FakePce_Deliver"));
        m_setFailure = reinterpret_cast<SetFailureFn>(dlsym(module, "FakePce_SetStartFailure"));
        m_failReception = reinterpret_cast<FailReceptionFn>(dlsym(module, "FakePce_FailReception"));
        m_holdStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HoldStart"));
        m_receivingSince = reinterpret_cast<ReceivingSinceFn>(dlsym(module, "FakePce_ReceivingSince"));
        m_startedOn = reinterpret_cast<StartedOnFn>(dlsym(module, "FakePce_StartedOn"));
        m_hangStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HangStart"));
        m_openCount = reinterpret_cast<OpenCountFn>(dlsym(module, "FakePce_OpenCount"));
        m_holdAnswer = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HoldAnswer"));
        m_answerHeld = reinterpret_cast<OpenCountFn>(dlsym(module, "FakePce_AnswerHeld"));
        dlclose(module);
        ASSERT_TRUE(m_deliver && m_setFailure && m_failReception && m_holdStart && m_receivingSince && m_startedOn &&
                    m_hangStart && m_openCount && m_holdAnswer && m_answerHeld);
        m_driver = m_engine->CreateCaptureDriver();
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override
    {
        for (CPCECaptureDriver* driver : {m_other, m_driver}) {
            if (driver != nullptr)
                driver->Release();
        }
        if (m_engine != nullptr)
            m_engine->Release();
    }

    CPCEAdapter* Add(const char16_t* id, CPCECaptureDriver* driver = nullptr)
    {
        CPCEAdapter* adapter = nullptr;
        EXPECT_EQ((driver ? driver : m_driver)->AddAdapter(id, &adapter), 0);
        return adapter;
    }
    void Deliver(CPCEAdapter* adapter, std::vector<TestPacket>& packets)
    {
        std::vector<BV_PACKET*> records;
        for (TestPacket& p : packets)
            records.push_back(p.Packet());
        m_deliver(adapter, records.data(), static_cast<int>(records.size()));
    }

    CPCECaptureEngine* m_engine = nullptr;
    CPCECaptureDriver* m_driver = nullptr;
    CPCECaptureDriver* m_other = nullptr;
    DeliverFn m_deliver = nullptr;
    SetFailureFn m_setFailure = nullptr;
    FailReceptionFn m_failReception = nullptr;
    HoldStartFn m_holdStart = nullptr;
    ReceivingSinceFn m_receivingSince = nullptr;
    StartedOnFn m_startedOn = nullptr;
    HoldStartFn m_hangStart = nullptr;
    OpenCountFn m_openCount = nullptr;
    HoldStartFn m_holdAnswer = nullptr;
    OpenCountFn m_answerHeld = nullptr;
};

// The pool grows while capture runs: waits until it holds `buffers` (a
// hang guard of 30 s) and answers what it holds.
uint32_t WaitForPool(CPCECaptureDriver* driver, uint32_t buffers)
{
    uint32_t total = 0;
    for (int waited = 0; waited < 3000; ++waited) {
        driver->GetBufferInfo(&total, nullptr);
        if (total >= buffers)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return total;
}

// Waits (at most ten seconds) until `done` holds; whether it does.
template <class Condition>
bool WaitFor(Condition done)
{
    for (int waited = 0; waited < 1000 && !done(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A case's words as a test's name.
std::string CaseName(const char* words)
{
    std::string name;
    for (const char* p = words; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// ---- Order window ----------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::vector<uint64_t> timestamps;  // one batch, in arrival order
    size_t delivered;
    uint64_t outOfOrder;
    uint64_t clockSteps;
};

const OrderCase kOrderCases[] = {
    {"0.3 s older is accepted", {100 * kSecond, 100 * kSecond - 300000}, 2, 0, 0},
    {"0.5 s older is dropped", {100 * kSecond, 100 * kSecond - 500000}, 1, 1, 0},
    {"one stamp an hour ahead does not wedge", {100 * kSecond, 3700 * kSecond, 100 * kSecond + 1, 100 * kSecond + 2}, 4, 0, 1},
    {"wall clock stepped back a day", {86500 * kSecond, 100 * kSecond, 100 * kSecond + 1}, 3, 0, 1},
    {"1.5 s older is still reordering", {100 * kSecond, 98500000}, 1, 1, 0},
};

class PceDriverOrder : public PceDriver, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PceDriverOrder, WindowDropsOnlyLateReorderedPackets)
{
    const OrderCase& c = GetParam();
    CPCEAdapter* adapter = Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<TestPacket> packets;
    for (uint64_t t : c.timestamps)
        packets.emplace_back(t, 53);
    Deliver(adapter, packets);
    std::vector<Delivered> delivered = recorder.Settle(c.delivered);
    m_driver->Stop();
    EXPECT_EQ(delivered.size(), c.delivered);
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    m_driver->GetStatisticsBrief(&brief);
    EXPECT_EQ(brief.outOfOrderDrops, c.outOfOrder);
    PCE_CAPTURE_STATISTICS full{};
    m_driver->GetStatistics(&full);
    EXPECT_EQ(full.clockSteps, c.clockSteps);
}

INSTANTIATE_TEST_SUITE_P(Cases, PceDriverOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// ---- Delivery -----------------------------------------------------------------------

TEST_F(PceDriver, NumbersRestartAtOneAfterEveryStart)
{
    CPCEAdapter* adapter = Add(u"fake://5");
    for (int round = 0; round < 2; ++round) {
        Recorder recorder;
        ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
        std::vector<TestPacket> packets;
        for (int i = 0; i < 3; ++i)
            packets.emplace_back((10 + i) * kSecond, 53, 60 + i);
        Deliver(adapter, packets);
        std::vector<Delivered> delivered = recorder.Settle(3);
        m_driver->Stop();
        PCE_CAPTURE_STATISTICS stats{};
        m_driver->GetStatistics(&stats);
        ASSERT_EQ(delivered.size(), 3u) << stats.acceptedPackets << " accepted, " << stats.droppedPackets << " dropped";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(delivered[i].number, static_cast<uint64_t>(i + 1));
            EXPECT_EQ(delivered[i].capturedLength, 60 + i);
            EXPECT_EQ(delivered[i].timestamp, static_cast<uint64_t>(10 + i) * kSecond);
        }
    }
}

TEST_F(PceDriver, TwoAdaptersDeliverTheBufferWithTheEarliestFirstPacketFirst)
{
    CPCEAdapter* late = Add(u"fake://0");
    CPCEAdapter* early = Add(u"fake://1");
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    // Both batches are queued before the dispatch thread can choose.
    std::vector<TestPacket> latePackets;
    latePackets.emplace_back(20 * kSecond, 53);
    std::vector<TestPacket> earlyPackets;
    earlyPackets.emplace_back(10 * kSecond, 53);
    m_driver->SetRepeatCount(0);
    Deliver(late, latePackets);
    Deliver(early, earlyPackets);
    std::vector<Delivered> delivered = recorder.Settle(2);
    // Each delivered buffer goes back once its last packet was handed on.
    uint32_t total = 0, free = 0;
    // The pool grows on a thread of the driver's: a hang guard, as long as
    // a loaded machine may make it.
    for (int waited = 0; waited < 30000; waited += 10) {
        m_driver->GetBufferInfo(&total, &free);
        if (free == total && total == 40u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(free, total) << "every buffer is back in the pool";
    m_driver->Stop();
    ASSERT_EQ(delivered.size(), 2u);
    // The first batch may already be on its way; both arrive, each once,
    // with their own adapter index.
    std::array<int, 2> seen{};
    for (const Delivered& d : delivered)
        ++seen.at(d.adapterIndex);
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 1);
}

TEST_F(PceDriver, PoolHasEightBuffersForOneAdapterAndTwentyEachForMore)
{
    struct Case {
        std::vector<const char16_t*> ids;
        uint32_t buffers;
    };
    for (const Case& c : {Case{{u"fake://0"}, 8}, Case{{u"fake://0", u"fake://1", u"fake://2"}, 60}}) {
        CPCECaptureDriver* driver = m_engine->CreateCaptureDriver();
        for (const char16_t* id : c.ids)
            ASSERT_EQ(driver->AddAdapter(id, nullptr), 0);
        Recorder recorder;
        ASSERT_EQ(driver->Start(&recorder, nullptr), 0);
        EXPECT_EQ(WaitForPool(driver, c.buffers), c.buffers);
        // Nothing beyond: a start's own growth and nobody else's.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint32_t total = 0;
        driver->GetBufferInfo(&total, nullptr);
        EXPECT_EQ(total, c.buffers);
        driver->Release();
    }
}

// What the process holds resident, in KiB.
long ResidentKiB()
{
    return long(torvatest::memoryInUse(torvatest::Memory::Resident) / 1024);
}

// The pool of a run is the size of its adapters; a stopped driver gives it
// back to the system, so that the largest run does not stay resident for
// the rest of the process, and the next start takes it again.
TEST_F(PceDriver, StoppedDriverGivesItsPoolBack)
{
    struct Case {
        std::vector<const char16_t*> ids;
        uint32_t buffers;
    };
    constexpr long kBufferKiB = 3072;
    for (const Case& c : {Case{{u"fake://0"}, 8}, Case{{u"fake://0", u"fake://1", u"fake://2"}, 60}}) {
        SCOPED_TRACE(c.ids.size());
        for (const char16_t* id : c.ids)
            Add(id);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const long before = ResidentKiB();
            Recorder recorder;
            ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
            uint32_t total = WaitForPool(m_driver, c.buffers);
            EXPECT_EQ(total, c.buffers);
            const long running = ResidentKiB();
            m_driver->Stop();
            uint32_t free = 0;
            m_driver->GetBufferInfo(&total, &free);
            EXPECT_EQ(total, 0u);
            EXPECT_EQ(free, 0u);
            const long after = ResidentKiB();
            const long pool = long(c.buffers) * kBufferKiB;
            EXPECT_GE(running - before, pool * 9 / 10) << "the pool was not resident";
            // What the address sanitizer keeps of it (an eighth) may stay.
            EXPECT_LT(after - before, pool / 4) << before << " KiB before the run, " << running << " running, "
                                                << after << " after it";
        }
        m_driver->RemoveAllAdapters();
    }
}

TEST_F(PceDriver, AdapterListRules)
{
    CPCEAdapter* first = Add(u"fake://0");
    CPCEAdapter* again = nullptr;
    EXPECT_EQ(m_driver->AddAdapter(u"fake://0", &again), 0);
    EXPECT_EQ(again, first);
    int count = 0;
    m_driver->GetAdapterCount(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m_driver->AddAdapter(u"nothing://0", nullptr), 1);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(m_driver->AddAdapter((u"fake://" + std::u16string(1, char16_t(u'0' + i))).c_str(), nullptr), 0);
    CPCEAdapter* ninth = nullptr;
    m_engine->CreateAdapter(u"fake://7")->Release();
    EXPECT_EQ(m_driver->AddAdapter(u"fake://10", &ninth), 1) << "a ninth adapter";
    EXPECT_EQ(m_driver->RemoveAdapter(u"fake://3"), 0);
    EXPECT_EQ(m_driver->RemoveAdapter(u"fake://3"), 1);
    EXPECT_EQ(m_driver->FindAdapter(u"fake://3", nullptr), 1);
    EXPECT_EQ(m_driver->GetAdapterAt(7, nullptr), 1);
}

// A machine with bridges and containers has far more adapters than one
// driver holds; a driver takes any eight of them, and each packet says
// which of its own adapters it came from.
struct NumberCase {
    const char* name;
    bool directMode;
};

class PceDriverNumbers : public PceDriver, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(PceDriverNumbers, AdaptersOfAnyModuleNumberAreTakenAndNumberedByTheDriver)
{
    ASSERT_EQ(m_driver->SetDirectMode(GetParam().directMode ? 1 : 0), 0);
    // The module's numbers of the adapters, and the driver's for them.
    const std::vector<std::pair<const char16_t*, uint8_t>> adapters = {
        {u"fake://12", 0}, {u"fake://3", 1}, {u"fake://30", 2}, {u"fake://200", 3}};
    for (const auto& adapter : adapters)
        ASSERT_NE(Add(adapter.first), nullptr) << bvtext::ToUtf8(adapter.first);
    // A number given up is given again.
    ASSERT_EQ(m_driver->RemoveAdapter(u"fake://3"), 0);
    CPCEAdapter* replacing = Add(u"fake://9");
    ASSERT_NE(replacing, nullptr);

    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<std::pair<CPCEAdapter*, uint8_t>> expected = {{replacing, 1}};
    for (const auto& adapter : adapters) {
        CPCEAdapter* found = nullptr;
        if (m_driver->FindAdapter(adapter.first, &found) == 0)
            expected.emplace_back(found, adapter.second);
    }
    ASSERT_EQ(expected.size(), 4u);
    uint64_t second = 10;
    for (const auto& adapter : expected) {
        std::vector<TestPacket> packets;
        packets.emplace_back(second++ * kSecond, 53);
        Deliver(adapter.first, packets);
        const std::vector<Delivered> delivered = recorder.Wait(second - 10);
        ASSERT_EQ(delivered.size(), second - 10);
        EXPECT_EQ(delivered.back().adapterIndex, adapter.second) << bvtext::ToUtf8(adapter.first->GetId());
    }
    m_driver->Stop();
}

INSTANTIATE_TEST_SUITE_P(Modes, PceDriverNumbers,
                         ::testing::Values(NumberCase{"buffered", false}, NumberCase{"direct", true}),
                         [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST_F(PceDriver, SettersThatShapeBufferingRefuseWhileRunning)
{
    Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    EXPECT_EQ(m_driver->SetOrderWindow(100), 1);
    EXPECT_EQ(m_driver->SetDirectMode(1), 1);
    EXPECT_EQ(m_driver->SetPacketReserve(4, 4), 1);
    EXPECT_EQ(m_driver->SetRepeatCount(1), 0);
    m_driver->Stop();
    EXPECT_EQ(m_driver->SetOrderWindow(2000), 0);
}

// A capture user gets ready after the start: what arrives meanwhile waits
// and comes, in order, once the hold ends.
TEST_F(PceDriver, HeldDeliveryWaitsUntilReleased)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->HoldDelivery(1), 0);
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<TestPacket> packets;
    for (int i = 0; i < 3; ++i)
        packets.emplace_back((10 + i) * kSecond, 53);
    Deliver(adapter, packets);
    EXPECT_TRUE(recorder.Settle(1).empty());
    ASSERT_EQ(m_driver->HoldDelivery(0), 0);
    const std::vector<Delivered> delivered = recorder.Settle(3);
    m_driver->Stop();
    ASSERT_EQ(delivered.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(delivered[i].timestamp, static_cast<uint64_t>(10 + i) * kSecond);

    // Direct mode delivers on the receive threads: there is nothing to hold.
    ASSERT_EQ(m_driver->SetDirectMode(1), 0);
    EXPECT_EQ(m_driver->HoldDelivery(1), 1);
}

// A hold lasts as long as the start's slowest adapter opens and its user
// gets ready, while the adapters open first receive a batch every read:
// more batches than the start's pool has buffers are all the run's, and
// all come once the hold ends (one adapter's pool is 8 buffers, and no more
// grows).
TEST_F(PceDriver, HeldDeliveryKeepsMoreBatchesThanBuffers)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->HoldDelivery(1), 0);
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    uint32_t buffers = 0;
    m_driver->GetBufferInfo(&buffers, nullptr);
    const int batches = static_cast<int>(buffers) * 3;
    for (int i = 0; i < batches; ++i) {
        std::vector<TestPacket> batch;
        batch.emplace_back((10 + i) * kSecond, 53);
        Deliver(adapter, batch);
    }
    ASSERT_EQ(m_driver->HoldDelivery(0), 0);
    const std::vector<Delivered> delivered = recorder.Settle(static_cast<size_t>(batches));
    PCE_CAPTURE_STATISTICS statistics{};
    m_driver->GetStatistics(&statistics);
    m_driver->Stop();
    EXPECT_EQ(buffers, 8u);
    EXPECT_EQ(statistics.droppedPackets, 0u);
    ASSERT_EQ(delivered.size(), static_cast<size_t>(batches));
    for (int i = 0; i < batches; ++i)
        EXPECT_EQ(delivered[i].timestamp, static_cast<uint64_t>(10 + i) * kSecond);
}

// A held start waits for a slow adapter only while that costs nothing: once
// another has received a moment, or has taken half the start's buffers, it
// returns, its user lets delivery go, and the slow one joins the run when
// it opens. Nothing is dropped meanwhile, also under a flood heavier than the
// start's buffers; one that then cannot start is told, one that never
// answers is left to its thread at the stop. An adapter that cannot start
// at once (gone since the adapters were listed) holds the start for nobody:
// it is told as soon as another opened, named as the start returns, and
// goes while the slow one opens.
enum class SlowOpening { Opens, Refuses, NeverAnswers };

struct HeldStartCase {
    const char* name;
    bool flood;
    SlowOpening slow;
    bool oneFailsAtOnce;
};

const HeldStartCase kHeldStartCases[] = {
    {"flood while it opens", true, SlowOpening::Opens, false},
    {"quiet while it opens", false, SlowOpening::Opens, false},
    {"flood and it cannot start", true, SlowOpening::Refuses, false},
    {"quiet and it never answers", false, SlowOpening::NeverAnswers, false},
    {"flood while it opens and one fails at once", true, SlowOpening::Opens, true},
    {"quiet while it opens and one fails at once", false, SlowOpening::Opens, true},
    {"quiet and it never answers and one fails at once", false, SlowOpening::NeverAnswers, true},
};

// The held start returns this long after its first adapter opened, at most.
constexpr std::chrono::seconds kHeldStartMoment(3);

class PceDriverHeldStart : public PceDriver, public ::testing::WithParamInterface<HeldStartCase> {};

TEST_P(PceDriverHeldStart, SlowAdapterJoinsTheRunAndNothingIsLost)
{
    const HeldStartCase& c = GetParam();
    CPCEAdapter* quick = Add(u"fake://0");
    CPCEAdapter* slow = Add(u"fake://1");
    m_hangStart(slow, 1);
    if (c.slow == SlowOpening::Refuses)
        m_setFailure(slow, 1);
    CPCEAdapter* failing = c.oneFailsAtOnce ? Add(u"fake://2") : nullptr;
    if (failing != nullptr)
        m_setFailure(failing, 1);
    Recorder recorder;
    ASSERT_EQ(m_driver->HoldDelivery(1), 0);
    std::future<int> started = std::async(std::launch::async, [&] { return m_driver->Start(&recorder, nullptr); });
    // Declared after the start: whatever happens, the opening answers
    // before the test waits for the start's end.
    const std::shared_ptr<void> letGoAtEnd(nullptr, [this, slow](void*) { m_hangStart(slow, 0); });
    ASSERT_TRUE(WaitFor([&] { return m_receivingSince(quick) != 0; }));
    const auto quickOpened = std::chrono::steady_clock::now();
    const auto freeBuffers = [this] {
        uint32_t total = 0;
        uint32_t free = 0;
        m_driver->GetBufferInfo(&total, &free);
        return std::make_pair(free, total);
    };
    // A batch of 2,000 frames of 1,400 bytes takes a buffer; once delivery
    // goes on, each comes as one is free.
    uint64_t time = 10 * kSecond;
    size_t sent = 0;
    bool delivering = false;
    const auto flood = [&](CPCEAdapter* adapter) {
        if (delivering) {
            EXPECT_TRUE(WaitFor([&] { return freeBuffers().first > 0; }));
        }
        std::vector<TestPacket> packets;
        for (int i = 0; i < 2000; ++i)
            packets.emplace_back(time += 10, 53, 1400);
        Deliver(adapter, packets);
        sent += packets.size();
    };
    while (c.flood && freeBuffers().first * 2 > freeBuffers().second)
        flood(quick);
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the held start waits for its slow adapter with " << freeBuffers().first << " of "
        << freeBuffers().second << " buffers free";
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_EQ(started.get(), 0);
    if (!c.flood) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(returned - quickOpened);
        EXPECT_LE(took, kHeldStartMoment * 3) << "the held start returned " << took.count()
                                              << " ms after its first adapter opened";
    }
    int opening = 0;
    ASSERT_EQ(m_driver->GetAdapterOpening(1, &opening), 0);
    EXPECT_EQ(opening, 1);
    if (failing != nullptr) {
        // Named at once, closed, and taken out by the caller while the
        // slow one still opens.
        PCE_ADAPTER_FAILURE said;
        ASSERT_EQ(m_driver->GetAdapterFailure(2, &said), 0);
        EXPECT_EQ(bvtext::ToUtf8(said.text), "fake adapter refused to start");
        // Told before the start returned, which waited a moment after the
        // quick one opened.
        EXPECT_EQ(recorder.NotStarted(), std::vector<std::string>{"fake adapter refused to start"});
        EXPECT_EQ(m_driver->GetAdapterFailure(0, &said), 1);
        EXPECT_EQ(m_openCount(failing), 0);
        ASSERT_EQ(m_driver->RemoveAdapter(u"fake://2"), 0);
        ASSERT_EQ(m_driver->GetAdapterOpening(1, &opening), 0);
        EXPECT_EQ(opening, 1) << "taking the failed one out called the slow one's opening off";
    }
    ASSERT_EQ(m_driver->HoldDelivery(0), 0);
    delivering = true;
    // Three times the start's buffers.
    for (int batch = 0; c.flood && batch < 24; ++batch)
        flood(quick);
    switch (c.slow) {
    case SlowOpening::Opens:
        m_hangStart(slow, 0);
        ASSERT_TRUE(WaitFor([&] { return m_driver->GetAdapterOpening(1, &opening) == 0 && opening == 0; }));
        flood(slow);
        break;
    case SlowOpening::Refuses:
        m_hangStart(slow, 0);
        ASSERT_TRUE(WaitFor([&] { return !recorder.NotStarted().empty(); }));
        EXPECT_EQ(recorder.NotStarted(), std::vector<std::string>{"fake adapter refused to start"});
        EXPECT_EQ(m_openCount(slow), 0);
        flood(quick);
        break;
    case SlowOpening::NeverAnswers:
        flood(quick);
        break;
    }
    EXPECT_TRUE(WaitFor([&] { return recorder.Count() >= sent; }));
    PCE_CAPTURE_STATISTICS statistics{};
    m_driver->GetStatistics(&statistics);
    m_driver->Stop();
    EXPECT_EQ(statistics.droppedPackets, 0u);
    EXPECT_EQ(recorder.Count(), sent);
    int left = 0;
    m_driver->GetOpeningsLeft(&left);
    EXPECT_EQ(left, c.slow == SlowOpening::NeverAnswers ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PceDriverHeldStart, ::testing::ValuesIn(kHeldStartCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// What a hold kept comes in time order across adapters, as the per-second
// figures and the flows read it, however the adapters' batches and buffers
// fell (a buffer takes some 2,000 frames of 1,400 bytes).
struct HeldBatch {
    int adapter;
    uint64_t first;  // time of its first packet; the others follow `step` apart
    int count;
    uint64_t step;
};

struct HeldOrderCase {
    const char* name;
    size_t length;
    std::vector<HeldBatch> batches;  // in the order the adapters hand them over
};

const HeldOrderCase kHeldOrderCases[] = {
    {"one batch each", 60, {{0, 10 * kSecond, 3, 2 * kSecond}, {1, 11 * kSecond, 3, 2 * kSecond}}},
    {"a batch per packet", 60,
     {{0, 10 * kSecond, 1, 0}, {1, 11 * kSecond, 1, 0}, {0, 12 * kSecond, 1, 0}, {1, 13 * kSecond, 1, 0},
      {0, 14 * kSecond, 1, 0}, {1, 15 * kSecond, 1, 0}}},
    {"one adapter's seconds after the other's", 60, {{1, 20 * kSecond, 2, kSecond}, {0, 10 * kSecond, 2, kSecond}}},
    {"several buffers each", 1400,
     {{0, 10 * kSecond, 3000, 2000}, {1, 10 * kSecond + 1000, 3000, 2000}, {0, 16 * kSecond, 3000, 2000},
      {1, 16 * kSecond + 1000, 3000, 2000}}},
};

class PceDriverHeldOrder : public PceDriver, public ::testing::WithParamInterface<HeldOrderCase> {};

TEST_P(PceDriverHeldOrder, WhatAHoldKeptComesInTimeOrder)
{
    const HeldOrderCase& c = GetParam();
    CPCEAdapter* adapters[2] = {Add(u"fake://0"), Add(u"fake://1")};
    Recorder recorder;
    ASSERT_EQ(m_driver->HoldDelivery(1), 0);
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    size_t sent = 0;
    for (const HeldBatch& batch : c.batches) {
        std::vector<TestPacket> packets;
        for (int i = 0; i < batch.count; ++i)
            packets.emplace_back(batch.first + static_cast<uint64_t>(i) * batch.step, 53, c.length);
        Deliver(adapters[batch.adapter], packets);
        sent += packets.size();
    }
    ASSERT_EQ(recorder.Count(), 0u) << "delivered while held";
    ASSERT_EQ(m_driver->HoldDelivery(0), 0);
    EXPECT_TRUE(WaitFor([&] { return recorder.Count() >= sent; }));
    const std::vector<Delivered> delivered = recorder.Wait(sent);
    PCE_CAPTURE_STATISTICS statistics{};
    m_driver->GetStatistics(&statistics);
    m_driver->Stop();
    EXPECT_EQ(statistics.droppedPackets, 0u);
    ASSERT_EQ(delivered.size(), sent);
    std::string order;
    for (size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].number, i + 1);
        if (i > 0 && delivered[i].timestamp <= delivered[i - 1].timestamp)
            order += " " + std::to_string(i);
    }
    std::string first;
    for (size_t i = 0; i < delivered.size() && i < 6; ++i)
        first += " " + std::to_string(delivered[i].timestamp / kSecond) + "@" + std::to_string(delivered[i].adapterIndex);
    EXPECT_EQ(order, "") << "out of time order at these places; the first (s@adapter):" << first;
}

INSTANTIATE_TEST_SUITE_P(Cases, PceDriverHeldOrder, ::testing::ValuesIn(kHeldOrderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// ---- Adapters that end -----------------------------------------------------------

uint64_t Accepted(CPCECaptureDriver* driver)
{
    PCE_CAPTURE_STATISTICS statistics{};
    driver->GetStatistics(&statistics);
    return statistics.acceptedPackets;
}

// Adapters are shared: one whose reception ended receives again when
// another driver (the adapter list's) starts it anew. The capture told of
// its end counts it no more and hears of no further end until it starts
// again; its other adapter goes on.
TEST_F(PceDriver, AdapterWhoseEndWasToldStaysOutUntilTheNextStart)
{
    CPCEAdapter* kept = Add(u"fake://0");
    CPCEAdapter* ending = Add(u"fake://1");
    Recorder analysis;
    ASSERT_EQ(m_driver->Start(&analysis, nullptr), 0);
    std::vector<TestPacket> before;
    before.emplace_back(10 * kSecond, 53);
    Deliver(ending, before);
    m_failReception(ending, u"fake reception failed");
    EXPECT_EQ(analysis.Failures(), 1);

    m_other = m_engine->CreateCaptureDriver();
    ASSERT_EQ(m_other->SetDirectMode(1), 0);
    Add(u"fake://1", m_other);
    Recorder list;
    ASSERT_EQ(m_other->Start(&list, nullptr), 0);
    std::vector<TestPacket> revived;
    for (int i = 0; i < 3; ++i)
        revived.emplace_back(11 * kSecond + i, 53);
    Deliver(ending, revived);
    EXPECT_EQ(list.Wait(3).size(), 3u);
    m_failReception(ending, u"fake reception failed again");
    EXPECT_EQ(list.Failures(), 1);
    EXPECT_EQ(analysis.Failures(), 1) << "an end told twice";
    EXPECT_EQ(Accepted(m_driver), 1u);

    // Any revived packet would come before this later one.
    std::vector<TestPacket> after;
    after.emplace_back(12 * kSecond, 53);
    Deliver(kept, after);
    const std::vector<Delivered> delivered = analysis.Wait(2);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].timestamp, 10 * kSecond);
    EXPECT_EQ(delivered[0].adapterIndex, 1);
    EXPECT_EQ(delivered[1].timestamp, 12 * kSecond);
    EXPECT_EQ(delivered[1].adapterIndex, 0);

    // The next start counts it again.
    m_driver->Stop();
    Recorder again;
    ASSERT_EQ(m_driver->Start(&again, nullptr), 0);
    std::vector<TestPacket> restarted;
    restarted.emplace_back(13 * kSecond, 53);
    Deliver(ending, restarted);
    EXPECT_EQ(again.Wait(1).size(), 1u);
    m_failReception(ending, u"fake reception failed at last");
    EXPECT_EQ(again.Failures(), 1);
    m_driver->Stop();
    m_other->Stop();
}

// ---- Faults that must not come back ------------------------------------------------

TEST_F(PceDriver, StartThatCannotStartAnAdapterFails)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    m_setFailure(adapter, 1);
    Recorder recorder;
    EXPECT_EQ(m_driver->Start(&recorder, nullptr), 1);
    EXPECT_EQ(adapter->IsOpen(), 0) << "a failed start leaves nothing open";
    m_setFailure(adapter, 0);
    EXPECT_EQ(m_driver->Start(&recorder, nullptr), 0);
    m_driver->Stop();
}

// One adapter slow to open does not keep the others from capturing: the
// start opens them together.
TEST_F(PceDriver, StartOpensItsAdaptersTogether)
{
    CPCEAdapter* slow = Add(u"fake://0");
    CPCEAdapter* quick = Add(u"fake://1");
    m_holdStart(slow, 1);
    Recorder recorder;
    std::atomic<int> started{-1};
    std::thread starting([&] { started = m_driver->Start(&recorder, nullptr); });
    bool quickWhileSlowHeld = false;
    for (int waited = 0; waited < 1000 && !quickWhileSlowHeld; ++waited) {
        quickWhileSlowHeld = m_receivingSince(quick) != 0 && m_receivingSince(slow) == 0;
        if (!quickWhileSlowHeld)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_holdStart(slow, 0);
    starting.join();
    EXPECT_TRUE(quickWhileSlowHeld) << "the second adapter waited for the first to open";
    EXPECT_EQ(started.load(), 0);
    m_driver->Stop();
}

// The system's numbers of this process' threads named `name`.
std::vector<int> ThreadsNamed(const std::string& name)
{
    std::vector<int> found;
    for (const auto& thread : torvatest::processThreads())
        if (thread.second == name)
            found.push_back(thread.first);
    return found;
}

// The threads that open adapters are kept for the next start, up to as many
// as a start opens: those made beyond, while more openings ran at once (the
// adapter list opens all its adapters together), end once idle. A host of a
// hundred adapters kept a hundred such threads for its life.
TEST_F(PceDriver, ThreadsThatOpenedAdaptersBeyondAStartsEndOnceIdle)
{
    std::vector<CPCEAdapter*> hung;
    for (int i = 0; i < 8; ++i) {
        hung.push_back(Add(bvtext::FromUtf8("fake://" + std::to_string(i)).c_str()));
        m_hangStart(hung.back(), 1);
    }
    const std::function<void()> letGo = [this, &hung] {
        for (CPCEAdapter* adapter : hung)
            m_hangStart(adapter, 0);
    };
    const std::shared_ptr<void> letGoAtEnd(nullptr, [&letGo](void*) { letGo(); });
    Recorder first;
    std::future<int> started = std::async(std::launch::async, [&] { return m_driver->Start(&first, nullptr); });
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(hung.begin(), hung.end(), [&](CPCEAdapter* adapter) { return m_startedOn(adapter) != 0; });
    }));
    m_other = m_engine->CreateCaptureDriver();
    ASSERT_NE(m_other, nullptr);
    for (int i = 10; i < 18; ++i)
        Add(bvtext::FromUtf8("fake://" + std::to_string(i)).c_str(), m_other);
    Recorder second;
    ASSERT_EQ(m_other->Start(&second, nullptr), 0);
    EXPECT_EQ(ThreadsNamed("PCE-AdapterOpen").size(), 16u) << "each opening under way on its own thread";
    letGo();
    EXPECT_EQ(started.get(), 0);
    m_driver->Stop();
    m_other->Stop();
    bool fewer = false;
    for (int waited = 0; waited < 6000 && !fewer; ++waited) {
        fewer = ThreadsNamed("PCE-AdapterOpen").size() <= 8;
        if (!fewer)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fewer) << ThreadsNamed("PCE-AdapterOpen").size() << " threads that open adapters stay idle";
}

// A start called off while an adapter's opening does not answer is over at
// once, as called off, not as a failure of any adapter: the adapter that
// opened closes, the one that hangs is left to its thread, which closes it
// once it answers. Meanwhile the next starts capture at once on the others,
// and one that names it leaves it out and says why, on no further thread.
TEST_F(PceDriver, CalledOffStartLeavesAnOpeningThatHangsToItsThread)
{
    CPCEAdapter* quick = Add(u"fake://0");
    CPCEAdapter* hung = Add(u"fake://1");
    m_hangStart(hung, 1);
    Recorder recorder;
    std::future<int> started = std::async(std::launch::async, [&] { return m_driver->Start(&recorder, nullptr); });
    // Declared after the start: whatever happens, the opening answers
    // before the test waits for the start's end.
    const std::function<void()> letGo = [this, hung] { m_hangStart(hung, 0); };
    const std::shared_ptr<void> letGoAtEnd(nullptr, [&letGo](void*) { letGo(); });
    ASSERT_TRUE(WaitFor([&] { return m_receivingSince(quick) != 0 && m_startedOn(hung) != 0; }));
    m_driver->CallOffStart();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the start waited for the opening that hangs";
    EXPECT_EQ(started.get(), 1);
    PCE_ADAPTER_FAILURE said;
    ASSERT_EQ(m_driver->GetStartFailure(&said), 0);
    EXPECT_EQ(said.calledOff, 1);
    EXPECT_EQ(bvtext::ToUtf8(said.text), "the start was called off");
    int count = 0;
    m_driver->GetAdapterCount(&count);
    ASSERT_EQ(count, 1) << "the adapter whose opening hangs is its thread's";
    EXPECT_EQ(m_driver->GetAdapterFailure(0, &said), 1) << "a call-off is no failure of the adapter";
    int left = 0;
    m_driver->GetOpeningsLeft(&left);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(m_openCount(quick), 0);
    m_driver->Stop();

    const size_t openers = ThreadsNamed("PCE-AdapterOpen").size();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        m_driver->RemoveAllAdapters();
        Add(u"fake://0");
        Recorder alone;
        ASSERT_EQ(m_driver->Start(&alone, nullptr), 0);
        std::vector<TestPacket> packets;
        packets.emplace_back((20 + run) * kSecond, 53);
        Deliver(quick, packets);
        EXPECT_EQ(alone.Wait(1).size(), 1u);
        m_driver->Stop();

        Add(u"fake://1");
        Recorder both;
        ASSERT_EQ(m_driver->Start(&both, nullptr), 1);
        ASSERT_EQ(m_driver->GetAdapterFailure(1, &said), 0);
        EXPECT_EQ(said.stillOpening, 1);
        EXPECT_EQ(bvtext::ToUtf8(said.text), "an earlier opening has not answered yet");
        EXPECT_EQ(m_driver->GetAdapterFailure(0, &said), 1);
        ASSERT_EQ(m_driver->RemoveAdapter(u"fake://1"), 0);
        ASSERT_EQ(m_driver->Start(&both, nullptr), 0);
        m_driver->Stop();
    }
    // One more at most: a loaded machine may still be ending the last
    // opening's job on its thread as the next start comes, which then
    // takes another.
    EXPECT_LE(ThreadsNamed("PCE-AdapterOpen").size(), openers + 1) << "a start made a thread beside the one that hangs";
    EXPECT_EQ(m_openCount(hung), 1) << "the opening still hangs";
    letGo();
    EXPECT_TRUE(WaitFor([&] {
        m_driver->GetOpeningsLeft(&left);
        return left == 0 && m_openCount(hung) == 0;
    })) << "the adapter stays open once its opening answered";
}

// A start called off just as an opening answers: the adapter receives for
// the driver already, and what it received took a buffer of the pool, when
// the start leaves it to its thread. The pool goes only once that adapter
// stopped, and then goes: a stopped driver keeps no buffers, and the next
// run's are its own.
TEST_F(PceDriver, CallOffAsAnOpeningAnswersGivesThePoolBackOnceItStopped)
{
    CPCEAdapter* quick = Add(u"fake://0");
    CPCEAdapter* answering = Add(u"fake://1");
    m_holdAnswer(answering, 1);
    Recorder recorder;
    ASSERT_EQ(m_driver->HoldDelivery(1), 0);
    std::future<int> started = std::async(std::launch::async, [&] { return m_driver->Start(&recorder, nullptr); });
    const std::shared_ptr<void> letGoAtEnd(nullptr, [this, answering](void*) { m_holdAnswer(answering, 0); });
    ASSERT_TRUE(WaitFor([&] { return m_receivingSince(quick) != 0 && m_answerHeld(answering) != 0; }));
    std::vector<TestPacket> packets;
    packets.emplace_back(10 * kSecond, 53);
    Deliver(answering, packets);
    uint32_t total = 0;
    uint32_t free = 0;
    m_driver->GetBufferInfo(&total, &free);
    ASSERT_EQ(free + 1, total) << "the answering adapter's packet took no buffer";

    m_driver->CallOffStart();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(started.get(), 1);
    m_driver->Stop();
    ASSERT_EQ(m_driver->HoldDelivery(0), 0);
    int left = 0;
    m_driver->GetOpeningsLeft(&left);
    ASSERT_EQ(left, 1);
    m_holdAnswer(answering, 0);
    ASSERT_TRUE(WaitFor([&] {
        m_driver->GetOpeningsLeft(&left);
        return left == 0;
    }));
    m_driver->GetBufferInfo(&total, &free);
    EXPECT_EQ(total, 0u) << "the stopped driver keeps " << total << " buffers";
    EXPECT_EQ(m_openCount(answering), 0);

    m_driver->RemoveAllAdapters();
    Add(u"fake://0");
    Add(u"fake://1");
    Recorder next;
    ASSERT_EQ(m_driver->Start(&next, nullptr), 0);
    std::vector<TestPacket> both;
    both.emplace_back(20 * kSecond, 53);
    Deliver(quick, both);
    Deliver(answering, both);
    EXPECT_EQ(next.Wait(2).size(), 2u);
    m_driver->Stop();
    EXPECT_TRUE(recorder.Wait(0).empty()) << "the called-off start delivered";
}

// A pool that cannot be had fails the start, and the driver says why in the
// system's words; the next start with memory enough runs.
TEST_F(PceDriver, StartWithoutMemoryForItsPoolSaysWhy)
{
    Add(u"fake://0");
    Recorder recorder;
    PCE_ADAPTER_FAILURE failure;
    {
        torvatest::DataLimit limit(2u << 20);
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(m_driver->Start(&recorder, nullptr), 1);
    }
    ASSERT_EQ(m_driver->GetStartFailure(&failure), 0);
    EXPECT_EQ(bvtext::ToUtf8(failure.text), std::string(std::strerror(ENOMEM)));
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    EXPECT_EQ(m_driver->GetStartFailure(&failure), 1) << "a start that ran keeps no failure";
    m_driver->Stop();
}

// A start that memory fails says what the memory was for, in the system's
// words: the first part of the pool, or the stack of a thread of the driver.
struct NoMemoryCase {
    const char* name;
    size_t margin;  // room under the limit
    int noMemory;
    int error;
};

const NoMemoryCase kNoMemoryCases[] = {
    {"buffers", 2u << 20, PCE_NO_MEMORY_FOR_BUFFERS, ENOMEM},
    // Room for the first eight buffers (24 MiB); a thread of the system's
    // stack size never fits.
    {"thread", 64u << 20, PCE_NO_MEMORY_FOR_THREAD, EAGAIN},
};

class PceDriverNoMemory : public PceDriver, public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(PceDriverNoMemory, StartSaysWhatItHadNoMemoryFor)
{
    const NoMemoryCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // Also in the buffers' case: a thread of the driver's made under the
    // limit may be the first to need memory.
    GTEST_SKIP() << "the sanitizers map memory of their own for each thread";
#endif
    Add(u"fake://0");
    Recorder recorder;
    {
        torvatest::SystemStacksTooLarge stacks;
        ASSERT_TRUE(stacks.isSet());
        torvatest::DataLimit limit(c.margin);
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(m_driver->Start(&recorder, nullptr), 1);
    }
    PCE_ADAPTER_FAILURE failure;
    ASSERT_EQ(m_driver->GetStartFailure(&failure), 0);
    EXPECT_EQ(failure.noMemory, c.noMemory);
    EXPECT_EQ(bvtext::ToUtf8(failure.text), std::string(std::strerror(c.error)));
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    m_driver->Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, PceDriverNoMemory, ::testing::ValuesIn(kNoMemoryCases),
                         [](const ::testing::TestParamInfo<NoMemoryCase>& info) { return std::string(info.param.name); });

// A pool that memory lets grow only in part: capture goes on with what there
// is, its user hears of it once, and the rest comes when memory frees.
TEST_F(PceDriver, PoolShortOfMemoryIsToldOnceAndGrowsWhenMemoryFrees)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers map memory of their own for each thread";
#endif
    Add(u"fake://0");
    Add(u"fake://1");
    constexpr uint32_t kWanted = 40;
    Recorder recorder;
    {
        // Room for the start's buffers and threads, not for the whole pool.
        torvatest::DataLimit limit(64u << 20);
        ASSERT_TRUE(limit.isSet());
        ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
        const std::vector<PoolShort> told = recorder.WaitForPoolShort();
        ASSERT_EQ(told.size(), 1u) << "the pool's want of memory was not told";
        uint32_t total = 0;
        m_driver->GetBufferInfo(&total, nullptr);
        EXPECT_EQ(told[0].buffers, total);
        EXPECT_LT(told[0].buffers, kWanted);
        EXPECT_EQ(told[0].wanted, kWanted);
        EXPECT_EQ(told[0].why, std::string(std::strerror(ENOMEM)));
        // Room for one step more: the pool takes it and is short again.
        ASSERT_TRUE(limit.setMargin(18u << 20));
        EXPECT_EQ(WaitForPool(m_driver, total + 4), total + 4);
    }
    EXPECT_EQ(WaitForPool(m_driver, kWanted), kWanted);
    EXPECT_EQ(recorder.PoolShortTold().size(), 1u) << "told again while short, or once whole";
    m_driver->Stop();
}

// Adapters are shared: the adapter list's driver may start one again right
// after it failed here, which clears what the adapter says; the driver still
// says why it could not start.
TEST_F(PceDriver, AdapterStartedElsewhereAfterItFailedStillSaysWhy)
{
    Add(u"fake://0");
    CPCEAdapter* refusing = Add(u"fake://1");
    m_setFailure(refusing, 1);
    Recorder recorder;
    EXPECT_EQ(m_driver->Start(&recorder, nullptr), 1);
    m_setFailure(refusing, 0);
    m_other = m_engine->CreateCaptureDriver();
    ASSERT_EQ(m_other->SetDirectMode(1), 0);
    Add(u"fake://1", m_other);
    Recorder list;
    ASSERT_EQ(m_other->Start(&list, nullptr), 0);
    PCE_ADAPTER_FAILURE failure;
    ASSERT_EQ(refusing->GetFailure(&failure), 1) << "the adapter still says why";
    EXPECT_EQ(m_driver->GetAdapterFailure(0, &failure), 1) << "the adapter that started";
    ASSERT_EQ(m_driver->GetAdapterFailure(1, &failure), 0);
    EXPECT_EQ(bvtext::ToUtf8(failure.text), "fake adapter refused to start");
    EXPECT_EQ(failure.noMemory, 0);
    m_other->Stop();
}

// The C library keeps what a thread frees in an arena of that thread's, and
// a thread started anew for each run may take another arena each time, so
// that every run left the process holding a little more. A run's work that
// comes back every run (opening the adapters, writing the
// rest of the pool, delivering) runs on the same threads run after run.
TEST_F(PceDriver, RunsWorkRunsOnTheSameThreadsEveryRun)
{
    std::vector<CPCEAdapter*> adapters;
    for (const char16_t* id : {u"fake://0", u"fake://1", u"fake://2"})
        adapters.push_back(Add(id));
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 2; ++run) {
        Recorder recorder;
        ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
        std::vector<TestPacket> packets;
        packets.emplace_back((10 + run) * kSecond, 53);
        Deliver(adapters.front(), packets);
        const std::vector<Delivered> delivered = recorder.Wait(1);
        ASSERT_EQ(delivered.size(), 1u);
        ASSERT_EQ(WaitForPool(m_driver, 60), 60u);
        std::vector<int> threads;
        for (CPCEAdapter* adapter : adapters)
            threads.push_back(m_startedOn(adapter));
        threads.push_back(delivered.front().thread);
        const std::vector<int> growth = ThreadsNamed("PCE-PoolGrowth");
        threads.push_back(growth.size() == 1 ? growth.front() : 0);
        m_driver->Stop();
        runs.push_back(threads);
    }
    // The starting thread opens none of several: it closes those open when
    // the start is called off.
    EXPECT_NE(runs[0][0], gettid());
    EXPECT_NE(runs[0][1], gettid());
    EXPECT_NE(runs[0][0], runs[0][1]) << "the adapters open together";
    EXPECT_NE(runs[0][1], runs[0][2]) << "the adapters open together";
    EXPECT_NE(runs[0][4], 0) << "no growth thread once the pool was whole";
    EXPECT_EQ(runs[1], runs[0]) << "adapters opened, delivery, growth";
}

TEST_F(PceDriver, FilterThatDoesNotImportIsRefusedAndTheOldOneStays)
{
    using namespace pfltest;
    CPCEAdapter* adapter = Add(u"fake://0");
    const std::u16string only53 = Document(Accept(Rule(
        "port", Ports("double", PortOperand("Port1", "single", "1", {53}), PortOperand("Port2", "unknown", "", {})))));
    ASSERT_EQ(m_driver->SetFilter(only53.c_str()), 0);
    EXPECT_EQ(m_driver->SetFilter(u"<PacketFilter version=\"820\"><Filter><Rule type=\"nonsense\"/></Filter></PacketFilter>"), 1);
    EXPECT_EQ(m_driver->SetFilter(u"not a document"), 1);
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<TestPacket> packets;
    packets.emplace_back(kSecond, 53);
    packets.emplace_back(kSecond + 1, 80);
    Deliver(adapter, packets);
    std::vector<Delivered> delivered = recorder.Settle(1);
    EXPECT_EQ(delivered.size(), 1u);
    // An empty text takes filtering away at the next batch.
    EXPECT_EQ(m_driver->SetFilter(u"  "), 0);
    Deliver(adapter, packets);
    delivered = recorder.Settle(3);
    m_driver->Stop();
    EXPECT_EQ(delivered.size(), 3u);
    PCE_CAPTURE_STATISTICS stats{};
    m_driver->GetStatistics(&stats);
    EXPECT_EQ(stats.filteredPackets, 1u);
}

// Callers size the brief record as four 64-bit values.
TEST_F(PceDriver, BriefStatisticsFillFourValuesAndNothingBeyond)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<TestPacket> packets;
    packets.emplace_back(100 * kSecond, 53);
    packets.emplace_back(100 * kSecond - 500000, 53);  // out of order
    Deliver(adapter, packets);
    recorder.Settle(1);
    m_driver->Stop();
    struct {
        uint64_t values[4];
        uint64_t guard;
    } caller;
    std::fill(std::begin(caller.values), std::end(caller.values), ~0ull);
    caller.guard = 0x5AFE5AFE5AFE5AFEull;
    ASSERT_EQ(m_driver->GetStatisticsBrief(reinterpret_cast<PCE_CAPTURE_STATISTICS_BRIEF*>(&caller)), 0);
    EXPECT_EQ(caller.guard, 0x5AFE5AFE5AFE5AFEull) << "written beyond the record";
    EXPECT_EQ(caller.values[0], 0u);
    EXPECT_EQ(caller.values[1], 0u);
    EXPECT_EQ(caller.values[2], 1u);
    EXPECT_EQ(caller.values[3], 0u);
}

TEST_F(PceDriver, PacketThatFitsNoBufferIsCountedAsLost)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    Recorder recorder;
    ASSERT_EQ(m_driver->Start(&recorder, nullptr), 0);
    std::vector<TestPacket> packets;
    packets.emplace_back(kSecond, 53, 65535);
    packets.emplace_back(kSecond + 1, 53, 60);
    Deliver(adapter, packets);
    std::vector<Delivered> delivered = recorder.Settle(1);
    m_driver->Stop();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].capturedLength, 60);
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    m_driver->GetStatisticsBrief(&brief);
    EXPECT_EQ(brief.noBufferDrops, 1u);
}

TEST_F(PceDriver, RepeatCountNeverChangesTheFrameOtherDriversRead)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    m_other = m_engine->CreateCaptureDriver();
    Add(u"fake://0", m_other);
    m_driver->SetRepeatCount(2);
    Recorder repeating;
    Recorder plain;
    ASSERT_EQ(m_driver->Start(&repeating, nullptr), 0);
    ASSERT_EQ(m_other->Start(&plain, nullptr), 0);
    std::vector<TestPacket> packets;
    packets.emplace_back(kSecond, 53, 60, 0x0A000001u, 0x0A000005u);
    const std::vector<unsigned char> original = packets[0].frame;
    Deliver(adapter, packets);
    std::vector<Delivered> withRepeats = repeating.Settle(3);
    std::vector<Delivered> without = plain.Settle(1);
    m_driver->Stop();
    m_other->Stop();
    EXPECT_EQ(packets[0].frame, original) << "the adapter's frame was changed";
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0].source, 0x0A000001u);
    EXPECT_EQ(without[0].destination, 0x0A000005u);
    ASSERT_EQ(withRepeats.size(), 3u);
    EXPECT_EQ(withRepeats[0].source, 0x0A000001u);
    EXPECT_EQ(withRepeats[1].source, 0x0A000002u);
    EXPECT_EQ(withRepeats[2].source, 0x0A000003u);
    EXPECT_EQ(withRepeats[2].destination, 0x0A000005u);
}

// A direct-mode callback that reads statistics while the owner stops the
// driver: Stop waits for the batch, the batch does not wait for Stop.
class StatisticsReader : public IPCECaptureCallback {
public:
    explicit StatisticsReader(CPCECaptureDriver* driver) : m_driver(driver) {}
    void OnPacketCaptured(BV_PACKET*, void*) override
    {
        m_inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PCE_CAPTURE_STATISTICS_BRIEF brief{};
        m_driver->GetStatisticsBrief(&brief);
        ++m_calls;
    }
    void OnCaptureClock(uint64_t, void*) override {}
    std::atomic<bool> m_inside{false};
    std::atomic<int> m_calls{0};

private:
    CPCECaptureDriver* m_driver;
};

TEST_F(PceDriver, StopDuringADirectCallbackWaitsForItWithoutDeadlock)
{
    CPCEAdapter* adapter = Add(u"fake://0");
    ASSERT_EQ(m_driver->SetDirectMode(1), 0);
    StatisticsReader reader(m_driver);
    ASSERT_EQ(m_driver->Start(&reader, nullptr), 0);
    std::vector<TestPacket> packets;
    packets.emplace_back(kSecond, 53);
    std::thread receive([&] { Deliver(adapter, packets); });
    while (!reader.m_inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_driver->Stop();
    EXPECT_EQ(reader.m_calls, 1) << "Stop returned before the callback ended";
    receive.join();
    Deliver(adapter, packets);
    EXPECT_EQ(reader.m_calls, 1) << "a callback after Stop";
}

// The default engine's last reference dropped on one thread while another
// asks for the engine: its modules go first, and meanwhile it must not be
// handed out again (its user would use, and free again, an engine going).
TEST(PceDefaultEngine, EngineGoingIsNotHandedOutAgain)
{
    CPCECaptureEngine* going = nullptr;
    ASSERT_EQ(BVPCE_GetDefaultCaptureEngine(&going), 0);
    ASSERT_NE(going, nullptr);
    ASSERT_EQ(going->GetRefCount(), 1) << "another user holds the default engine";
    ASSERT_EQ(going->LoadModule(PCE_FAKE_MODULE), 0);
    void* module = dlopen(bvtext::ToUtf8(PCE_FAKE_MODULE).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    const auto hold = reinterpret_cast<void (*)(int)>(dlsym(module, "FakePce_HoldModuleGoing"));
    const auto waitGoing = reinterpret_cast<int (*)()>(dlsym(module, "FakePce_WaitModuleGoing"));
    ASSERT_TRUE(hold && waitGoing);

    hold(1);
    std::thread last([going] { going->Release(); });
    ASSERT_EQ(waitGoing(), 1);
    CPCECaptureEngine* next = nullptr;
    EXPECT_EQ(BVPCE_GetDefaultCaptureEngine(&next), 0);
    EXPECT_NE(next, going);
    hold(0);
    last.join();
    dlclose(module);
    // One handed the engine that went holds nothing to release.
    if (next != nullptr && next != going)
        next->Release();
}

} // namespace
