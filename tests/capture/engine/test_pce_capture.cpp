// Capture from a real veth pair in a namespace of the test's own: frames
// sent into one end arrive at the capture callback of the other end.
#include "capture_rights.h"
#include "data_limit.h"
#include "held_activation.h"
#include "held_adapter.h"
#include "netns_fixture.h"
#include "numbered_frames.h"
#include "pfl_test_docs.h"

#include "bvpce.h"
#include "bvtext.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace pcetest;

constexpr uint16_t kFirstLinkProtocol = 1;
constexpr uint16_t kLastLinkProtocol = 4;
constexpr uint16_t kProtocolIPv4 = 14;
constexpr uint16_t kProtocolUdp = 700;
constexpr uint16_t kPort = 5555;
constexpr uint16_t kOtherPort = 6666;

const std::u16string kCaptureId = u"bvnpd://pcecap0";

// Frames of 1,400 bytes, far longer than the slice the adapter list's
// reception keeps of each (the frame check sequence is counted on the wire).
constexpr uint16_t kLongFrameLength = 1400;
constexpr size_t kLongPayload = kLongFrameLength - 14 - 20 - 8;
constexpr uint16_t kFcsLength = 4;
constexpr uint16_t kSliceLength = 128;

uint64_t WallMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Captured {
    uint64_t number;
    uint64_t timestamp;
    uint16_t capturedLength;
    uint16_t originalLength;
    uint32_t sequence;  // from the payload
    uint16_t port;
    std::vector<uint16_t> layers;
    std::thread::id thread;
};

// Records what it is handed; optionally slow.
class Recorder : public IPCECaptureCallback {
public:
    explicit Recorder(int delayMicroseconds = 0) : m_delay(delayMicroseconds) {}

    void OnPacketCaptured(BV_PACKET* packet, void*) override
    {
        Captured c{packet->packetNumber, packet->timestamp, packet->capturedLength, packet->originalLength, 0, 0, {},
                   std::this_thread::get_id()};
        const unsigned char* udp = packet->FindLayer(kProtocolUdp);
        if (udp != nullptr && udp + 12 <= packet->GetData() + packet->capturedLength) {
            c.port = static_cast<uint16_t>((udp[2] << 8) | udp[3]);
            c.sequence = (uint32_t(udp[8]) << 24) | (uint32_t(udp[9]) << 16) | (uint32_t(udp[10]) << 8) | udp[11];
        }
        for (unsigned i = 0; i < packet->layerCount; ++i)
            c.layers.push_back(packet->GetLayerList()[i].protocol);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_packets.push_back(c);
        }
        if (m_delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_delay));
    }
    void OnCaptureClock(uint64_t, void*) override { ++m_clocks; }

    std::vector<Captured> Packets()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets.size();
    }
    // Waits until at least `expected` came (a hang guard of 30 s: a loaded
    // machine can hold delivery longer than any quiet), then until the
    // count stops growing for `quietMs`.
    size_t WaitQuiet(int quietMs, int limitMs, size_t expected = 0)
    {
        for (int waited = 0; waited < 30000 && Count() < expected; waited += 10)
            SleepMs(10);
        size_t last = Count();
        int quiet = 0;
        for (int waited = 0; waited < limitMs && quiet < quietMs; waited += 50) {
            SleepMs(50);
            size_t now = Count();
            quiet = now == last ? quiet + 50 : 0;
            last = now;
        }
        return last;
    }

private:
    int m_delay;
    std::mutex m_lock;
    std::vector<Captured> m_packets;
    std::atomic<int> m_clocks{0};
};

// Also keeps every adapter whose capture ended by an error, with its reason.
class FailureLog : public Recorder {
public:
    struct Failure {
        std::string adapterId;
        std::string reason;
    };

    void OnAdapterFailed(CPCEAdapter* adapter, void*) override
    {
        PCE_ADAPTER_FAILURE failure;
        Failure f{bvtext::ToUtf8(adapter->GetId()),
                  adapter->GetFailure(&failure) == 0 ? bvtext::ToUtf8(failure.text) : std::string()};
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures.push_back(f);
    }

    std::vector<Failure> Failures()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failures;
    }
    // Waits (a hang guard of 30 s) for the first failure, then a little
    // longer for any further one.
    std::vector<Failure> WaitForFailure()
    {
        for (int waited = 0; waited < 30000 && Failures().empty(); waited += 50)
            SleepMs(50);
        SleepMs(500);
        return Failures();
    }

private:
    std::mutex m_lock;
    std::vector<Failure> m_failures;
};

// Packets of the test's frames to `port`, by their payload's sequence number.
std::vector<uint32_t> Sequences(const std::vector<Captured>& packets, uint16_t port)
{
    std::vector<uint32_t> sequences;
    for (const Captured& c : packets) {
        if (c.port == port)
            sequences.push_back(c.sequence);
    }
    return sequences;
}

bool IsWholeLongFrame(const Captured& c)
{
    return c.capturedLength == kLongFrameLength && c.originalLength == kLongFrameLength + kFcsLength;
}

bool HasLongFrameWireLength(const Captured& c) { return c.originalLength == kLongFrameLength + kFcsLength; }

std::vector<uint32_t> Range(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> range;
    for (uint32_t i = 0; i < count; ++i)
        range.push_back(first + i);
    return range;
}

// Frames of the floods across a hand-over: short enough for tens of
// thousands a second, longer than a slice.
constexpr uint16_t kFloodFrameLength = 200;
constexpr size_t kFloodPayload = kFloodFrameLength - 14 - 20 - 8;

// A log whose capture can be held in the packet it is handed: a direct-mode
// driver's holds its adapter's receive thread, so that the ring fills and
// the system drops what does not fit.
class GatedLog : public SequenceLog {
public:
    using SequenceLog::SequenceLog;

    void OnPacketCaptured(BV_PACKET* packet, void* context) override
    {
        {
            std::unique_lock<std::mutex> lock(m_gate);
            m_holding = m_closed;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_closed; });
            m_holding = false;
        }
        SequenceLog::OnPacketCaptured(packet, context);
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_gate);
        m_closed = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_gate);
        m_closed = false;
        m_changed.notify_all();
    }
    // Whether a packet is held within `guardMs`.
    bool Holding(int guardMs)
    {
        std::unique_lock<std::mutex> lock(m_gate);
        return m_changed.wait_for(lock, std::chrono::milliseconds(guardMs), [this] { return m_holding; });
    }

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_holding = false;
};

// Collects failures of a check run in the child.
class Report {
public:
    template <class T>
    Report& operator<<(const T& value)
    {
        m_text << value;
        return *this;
    }
    Report& Fail() { m_text << "\n"; return *this; }
    std::string Text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

// Each number from the first the capture got to its last came once, or was
// counted lost (exactly as many as it missed when `exactly`); a failure in
// `r`, said of `who`, otherwise.
void CheckOnceOrCountedLost(Report& r, SequenceLog& log, CPCECaptureDriver* driver, const std::string& who,
                            bool exactly = false)
{
    const Tally got = TallyNumbers(log.Numbers());
    const uint64_t lost = CountedLost(driver);
    if (got.twice != 0)
        r.Fail() << who << ": " << got.twice << " frames came twice";
    if (exactly ? got.missing != lost : got.missing > lost)
        r.Fail() << who << ": " << got.missing << " of numbers " << got.first << ".." << got.last << " missing, "
                 << lost << " counted lost";
}

// Whether `done` came to hold within `guardMs`, a hang guard.
template <class Condition>
bool Within(int guardMs, Condition done)
{
    // Timed, not counted: a condition that sends and sleeps takes its own time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        SleepMs(10);
    }
    return true;
}

// Whether the log stopped growing within a hang guard of 20 s.
bool CountingEnded(SequenceLog& log)
{
    size_t seen = 0;
    return Within(20000, [&] {
        SleepMs(300);
        return std::exchange(seen, log.Count()) == log.Count();
    });
}

// What the system says of the interface's state ("up", "down", ...).
std::string OperState(const char* interface)
{
    std::ifstream file(std::string("/sys/class/net/") + interface + "/operstate");
    std::string state;
    std::getline(file, state);
    return state;
}

#define CHECK_THAT(report, condition) \
    if (!(condition))                 \
    (report).Fail() << __LINE__ << ": " #condition " "

// Engine, driver and adapter for the capture end; released in order.
struct Capture {
    CPCECaptureEngine* engine = nullptr;
    CPCECaptureDriver* driver = nullptr;
    CPCEAdapter* adapter = nullptr;

    bool Open(bool direct)
    {
        if (BVPCE_GetDefaultCaptureEngine(&engine) != 0 || engine == nullptr)
            return false;
        driver = engine->CreateCaptureDriver();
        if (driver == nullptr)
            return false;
        driver->SetDirectMode(direct ? 1 : 0);
        return driver->AddAdapter(kCaptureId.c_str(), &adapter) == 0;
    }
    // Starts, then lets the capture settle: traffic comes well after.
    bool Start(IPCECaptureCallback& callback)
    {
        bool started = driver->Start(&callback, nullptr) == 0;
        SleepMs(300);
        return started;
    }
    // As the adapter list's driver, which reads the frames' lengths only;
    // false, with the failure in `r`, when the check cannot go on.
    bool OpenAsList(Report& r)
    {
        CHECK_THAT(r, BVPCE_GetDefaultCaptureEngine(&engine) == 0 && engine != nullptr);
        if (engine == nullptr)
            return false;
        driver = engine->CreateCaptureDriver();
        driver->SetDirectMode(1);
        driver->SetLengthsOnly(1);
        CHECK_THAT(r, driver->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
        return true;
    }
    // OpenAsList and Start at once; false, with the failure in `r`, when the
    // check cannot go on.
    bool BeginAsList(Report& r, IPCECaptureCallback& callback)
    {
        if (!OpenAsList(r))
            return false;
        CHECK_THAT(r, driver->Start(&callback, nullptr) == 0);
        return true;
    }
    // Open and Start; false, with the failure in `r`, when the check cannot go on.
    bool Begin(Report& r, bool direct, IPCECaptureCallback& callback)
    {
        CHECK_THAT(r, Open(direct));
        if (adapter == nullptr)
            return false;
        CHECK_THAT(r, Start(callback));
        return true;
    }
    ~Capture()
    {
        if (driver != nullptr) {
            driver->Stop();
            driver->Release();
        }
        if (engine != nullptr)
            engine->Release();
    }
};

class PceCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = CaptureUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "capture test skipped: " << why;
        ASSERT_TRUE(m_namespace.Ready()) << "could not set up namespace " << m_namespace.Name();
    }
    // Runs the check inside the namespace; its report must be empty.
    void ExpectInside(const std::function<std::string()>& check, int seconds = 60)
    {
        EXPECT_EQ(m_namespace.RunInside(check, seconds), "");
    }

    VethNamespace m_namespace;
};

TEST_F(PceCapture, EnumerationListsTheVethWithAddressAndMac)
{
    ExpectInside([] {
        Report r;
        CPCECaptureEngine* engine = nullptr;
        BVPCE_GetDefaultCaptureEngine(&engine);
        CHECK_THAT(r, engine != nullptr);
        if (engine == nullptr)
            return r.Text();
        std::vector<ADAPTER_INFO*> adapters;
        engine->EnumAdapters(adapters);
        const ADAPTER_INFO* found = nullptr;
        for (const ADAPTER_INFO* info : adapters) {
            if (std::u16string(info->id) == kCaptureId)
                found = info;
        }
        CHECK_THAT(r, found != nullptr) << "adapters listed: " << adapters.size();
        if (found != nullptr) {
            ifreq ifr{};
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            std::strncpy(ifr.ifr_name, kCaptureInterface, IF_NAMESIZE - 1);
            ioctl(fd, SIOCGIFHWADDR, &ifr);
            close(fd);
            uint32_t address = 0;
            inet_pton(AF_INET, kCaptureAddress, &address);
            CHECK_THAT(r, std::memcmp(found->macAddress, ifr.ifr_hwaddr.sa_data, 6) == 0);
            CHECK_THAT(r, found->ipAddress == address) << std::hex << found->ipAddress;
            CHECK_THAT(r, found->netMask == 0x00FFFFFFu) << std::hex << found->netMask;
            CHECK_THAT(r, found->addressCount == 1) << found->addressCount;
            CHECK_THAT(r, found->kind == 1u);
            CHECK_THAT(r, std::u16string(found->mediumName) == u"802.3");
            CHECK_THAT(r, std::u16string(found->connectionName) == u"pcecap0");
            CHECK_THAT(r, std::u16string(found->name) == u"pcecap0");
        }
        for (ADAPTER_INFO* info : adapters)
            delete info;
        engine->Release();
        return r.Text();
    });
}

// A listing waits for no adapter: one whose opening hangs (in the system,
// holding the adapter across its activation) is listed as it was, with the
// others.
TEST_F(PceCapture, ListingWaitsForNoAdapterWhoseOpeningHangs)
{
    ExpectInside([] {
        Report r;
        CPCECaptureEngine* engine = nullptr;
        BVPCE_GetDefaultCaptureEngine(&engine);
        CHECK_THAT(r, engine != nullptr);
        CPCEAdapter* adapter = engine != nullptr ? engine->CreateAdapter(kCaptureId.c_str()) : nullptr;
        CHECK_THAT(r, adapter != nullptr);
        if (adapter == nullptr)
            return r.Text();
        {
            HeldOpening opening(adapter);
            for (int waited = 0; waited < 60000 && !opening.holding(); waited += 10)
                SleepMs(10);
            CHECK_THAT(r, opening.holding());
            std::vector<ADAPTER_INFO*> adapters;
            engine->EnumAdapters(adapters);
            std::vector<std::u16string> names;
            for (ADAPTER_INFO* info : adapters) {
                if (std::u16string(info->id) == kCaptureId) {
                    uint32_t address = 0;
                    inet_pton(AF_INET, kCaptureAddress, &address);
                    CHECK_THAT(r, info->ipAddress == address) << std::hex << info->ipAddress;
                    CHECK_THAT(r, std::u16string(info->mediumName) == u"802.3");
                }
                names.emplace_back(info->name);
                delete info;
            }
            for (const char* name : {kCaptureInterface, kPeerInterface})
                CHECK_THAT(r, std::count(names.begin(), names.end(), bvtext::FromUtf8(name)) == 1) << name;
        }
        adapter->Release();
        engine->Release();
        return r.Text();
    });
}

TEST_F(PceCapture, BufferedCaptureDeliversInOrderNumberedAndStamped)
{
    ExpectInside([] {
        Report r;
        Recorder recorder;
        {
            Capture capture;
            if (!capture.Begin(r, false, recorder))
                return r.Text();
            CHECK_THAT(r, CaptureThreadCount() == 2) << "dispatch and receive threads: " << CaptureThreadCount();
            const uint64_t before = WallMicroseconds();
            const int sent = SendUdpFrames(200, 1, kPort);
            const uint64_t after = WallMicroseconds();
            recorder.WaitQuiet(500, 5000, static_cast<size_t>(sent));
            capture.driver->Stop();
            const size_t atStop = recorder.Count();
            SleepMs(200);
            CHECK_THAT(r, recorder.Count() == atStop) << "callbacks after Stop";

            std::vector<Captured> packets;
            for (const Captured& c : recorder.Packets()) {
                if (c.port == kPort)
                    packets.push_back(c);
            }
            CHECK_THAT(r, sent == 200);
            CHECK_THAT(r, packets.size() == 200u) << packets.size();
            for (size_t i = 0; i < packets.size(); ++i) {
                const Captured& c = packets[i];
                CHECK_THAT(r, c.sequence == i + 1) << "at " << i << ": " << c.sequence;
                CHECK_THAT(r, c.capturedLength == 60) << c.capturedLength;
                CHECK_THAT(r, c.originalLength == 64) << c.originalLength;
                CHECK_THAT(r, c.timestamp + 2000 >= before && c.timestamp <= after + 2000)
                    << c.timestamp << " not in " << before << ".." << after;
                CHECK_THAT(r, i == 0 || c.timestamp >= packets[i - 1].timestamp);
                // A link layer (Ethernet II here), then IPv4 and UDP.
                CHECK_THAT(r, c.layers.size() >= 3 && c.layers[0] >= kFirstLinkProtocol &&
                                  c.layers[0] <= kLastLinkProtocol && c.layers[1] == kProtocolIPv4 &&
                                  c.layers[2] == kProtocolUdp)
                    << "layers " << c.layers.size();
                if (!r.Text().empty())
                    break;
            }
            // Numbers run from 1 over everything delivered.
            std::vector<Captured> all = recorder.Packets();
            for (size_t i = 0; i < all.size(); ++i)
                CHECK_THAT(r, all[i].number == i + 1) << all[i].number;
            PCE_CAPTURE_STATISTICS stats{};
            capture.driver->GetStatistics(&stats);
            CHECK_THAT(r, stats.acceptedPackets == all.size()) << stats.acceptedPackets;
        }
        CHECK_THAT(r, CaptureThreadCount() == 0) << CaptureThreadCount() << " capture threads left";
        return r.Text();
    });
}

// A read gathers packets until its time-out; the last of a burst must not
// wait in it for traffic that never comes.
TEST_F(PceCapture, BurstFollowedBySilenceIsDeliveredWhole)
{
    ExpectInside([] {
        Report r;
        Recorder recorder;
        Capture capture;
        if (!capture.Begin(r, false, recorder))
            return r.Text();
        const int sent = SendUdpFrames(6000, 1, kPort);
        const size_t delivered = recorder.WaitQuiet(1000, 5000, static_cast<size_t>(sent));
        CHECK_THAT(r, sent == 6000) << sent;
        CHECK_THAT(r, delivered == static_cast<size_t>(sent)) << delivered << " of " << sent << " before Stop";
        return r.Text();
    });
}

TEST_F(PceCapture, FilterDropsWhatItShouldAndBadFilterIsRefused)
{
    ExpectInside([] {
        using namespace pfltest;
        Report r;
        Recorder recorder;
        Capture capture;
        CHECK_THAT(r, capture.Open(false));
        if (capture.adapter == nullptr)
            return r.Text();
        const std::u16string onlyPort = Document(
            Accept(Rule("port", Ports("double", PortOperand("Port1", "single", "1", {kPort}),
                                      PortOperand("Port2", "unknown", "", {})))));
        CHECK_THAT(r, capture.driver->SetFilter(onlyPort.c_str()) == 0);
        CHECK_THAT(r, capture.driver->SetFilter(u"<PacketFilter version=\"820\"><Filter") == 1);
        CHECK_THAT(r, capture.Start(recorder));
        SendUdpFrames(50, 1, kPort);
        SendUdpFrames(30, 1000, kOtherPort);
        recorder.WaitQuiet(500, 5000, 50);
        capture.driver->Stop();
        size_t wanted = 0;
        size_t other = 0;
        for (const Captured& c : recorder.Packets()) {
            wanted += c.port == kPort;
            other += c.port == kOtherPort;
        }
        CHECK_THAT(r, wanted == 50u) << wanted;
        CHECK_THAT(r, other == 0u) << other;
        PCE_CAPTURE_STATISTICS stats{};
        capture.driver->GetStatistics(&stats);
        CHECK_THAT(r, stats.filteredPackets >= 30u) << stats.filteredPackets;
        return r.Text();
    });
}

TEST_F(PceCapture, DirectModeCallsBackOnTheReceiveThread)
{
    ExpectInside([] {
        Report r;
        Recorder recorder;
        Capture capture;
        if (!capture.Begin(r, true, recorder))
            return r.Text();
        SendUdpFrames(20, 1, kPort);
        recorder.WaitQuiet(300, 3000, 20);
        capture.driver->Stop();
        std::vector<Captured> packets = recorder.Packets();
        CHECK_THAT(r, packets.size() >= 20u) << packets.size();
        for (size_t i = 0; i < packets.size(); ++i) {
            CHECK_THAT(r, packets[i].thread != std::this_thread::get_id());
            CHECK_THAT(r, packets[i].thread == packets[0].thread);
            // The adapter's own sequence numbers, no renumbering.
            CHECK_THAT(r, i == 0 || packets[i].number == packets[i - 1].number + 1);
            // Recognition is off for direct mode.
            CHECK_THAT(r, packets[i].layers.empty());
        }
        return r.Text();
    });
}

// Eight stacked VLAN tags recognise as sixteen layers; a record's 4-bit
// count holds fifteen, and that is what it keeps.
TEST_F(PceCapture, DeepFrameKeepsAtMostFifteenLayers)
{
    ExpectInside([] {
        Report r;
        Recorder recorder;
        Capture capture;
        if (!capture.Begin(r, false, recorder))
            return r.Text();
        FrameSender sender(kPort);
        CHECK_THAT(r, sender.SendWithVlanTags(8) == 1);
        CHECK_THAT(r, sender.SendWithVlanTags(1) == 1);
        recorder.WaitQuiet(300, 3000, 2);
        capture.driver->Stop();
        std::vector<Captured> packets = recorder.Packets();
        CHECK_THAT(r, packets.size() == 2u) << packets.size();
        if (packets.size() == 2u) {
            CHECK_THAT(r, packets[0].capturedLength == 60 + 8 * 4) << packets[0].capturedLength;
            CHECK_THAT(r, packets[0].layers.size() == 15u) << packets[0].layers.size();
            // The shallow frame after it carries its own layers, no leftovers.
            const std::vector<uint16_t>& shallow = packets[1].layers;
            CHECK_THAT(r, shallow.size() < 15u && std::count(shallow.begin(), shallow.end(), kProtocolUdp) == 1)
                << shallow.size();
        }
        return r.Text();
    });
}

// A slow consumer: every packet the callback misses is counted somewhere.
TEST_F(PceCapture, SlowCallbackLosesOnlyCountedPackets)
{
    struct Case {
        const char* name;
        bool direct;
    };
    for (const Case& c : {Case{"buffered: no free buffer", false}, Case{"direct: kernel ring full", true}}) {
        SCOPED_TRACE(c.name);
        ExpectInside([&c] {
            Report r;
            Recorder recorder(c.direct ? 200 : 1000);
            Capture capture;
            CHECK_THAT(r, capture.Open(c.direct));
            if (capture.adapter == nullptr)
                return r.Text();
            if (c.direct)
                capture.adapter->SetReadBuffers(262144, 1);
            CHECK_THAT(r, capture.Start(recorder));
            int sent = 0;
            if (c.direct) {
                sent += SendUdpFrames(20000, 1, kPort);
            } else {
                for (int burst = 0; burst < 30; ++burst) {
                    sent += SendUdpFrames(100, static_cast<uint32_t>(burst * 100 + 1), kPort);
                    SleepMs(50);
                }
            }
            recorder.WaitQuiet(1000, 30000);
            // A few late packets carry any gap left at the end.
            for (int i = 0; i < 5; ++i) {
                sent += SendUdpFrames(1, static_cast<uint32_t>(900000 + i), kPort);
                SleepMs(100);
            }
            recorder.WaitQuiet(1000, 10000);
            capture.driver->Stop();
            // Only the test's frames travel here; direct mode has no layers to tell them by.
            const size_t delivered = recorder.Count();
            PCE_CAPTURE_STATISTICS_BRIEF brief{};
            capture.driver->GetStatisticsBrief(&brief);
            const uint64_t counted = brief.adapterLost + brief.noBufferDrops + brief.outOfOrderDrops;
            CHECK_THAT(r, counted > 0u) << "nothing was lost; the test did not load the path";
            CHECK_THAT(r, delivered + counted == static_cast<uint64_t>(sent))
                << "delivered " << delivered << " + lost " << brief.adapterLost << " + no buffer "
                << brief.noBufferDrops << " + out of order " << brief.outOfOrderDrops << " != sent " << sent;
            return r.Text();
        }, 120);
    }
}

// An adapter that goes away ends its own capture only: the capture user
// is told once, with the reason, and the other adapter goes on; a later
// start on it fails and says why.
TEST_F(PceCapture, VanishedAdapterIsToldOnceAndTheOtherGoesOn)
{
    ExpectInside([] {
        Report r;
        CHECK_THAT(r, std::system("ip link add pcecap1 type veth peer name pcepeer1 && ip link set pcecap1 up && "
                                  "ip link set pcepeer1 up") == 0);
        FailureLog log;
        Capture capture;
        CHECK_THAT(r, capture.Open(false));
        CHECK_THAT(r, capture.driver->AddAdapter(u"bvnpd://pcecap1", nullptr) == 0);
        CHECK_THAT(r, capture.Start(log));
        CHECK_THAT(r, std::system("ip link del pcecap1") == 0);
        const std::vector<FailureLog::Failure> failures = log.WaitForFailure();
        CHECK_THAT(r, failures.size() == 1u) << failures.size();
        if (!failures.empty()) {
            CHECK_THAT(r, failures[0].adapterId == "bvnpd://pcecap1") << failures[0].adapterId;
            CHECK_THAT(r, !failures[0].reason.empty());
        }

        CHECK_THAT(r, SendUdpFrames(20, 1, kPort) == 20);
        log.WaitQuiet(300, 3000, 20);
        CHECK_THAT(r, Sequences(log.Packets(), kPort) == Range(1, 20)) << log.Count();

        CPCECaptureDriver* again = capture.engine->CreateCaptureDriver();
        CPCEAdapter* gone = nullptr;
        CHECK_THAT(r, again->AddAdapter(u"bvnpd://pcecap1", &gone) == 0 && gone != nullptr);
        Recorder nothing;
        CHECK_THAT(r, again->Start(&nothing, nullptr) == 1);
        PCE_ADAPTER_FAILURE failure;
        CHECK_THAT(r, gone != nullptr && gone->GetFailure(&failure) == 0 && failure.text[0] != 0 &&
                          failure.accessDenied == 0);
        again->Release();
        return r.Text();
    });
}

// Adapters are shared. One that went away and came again under its name
// receives for the driver that starts it anew (as the adapter list does)
// only: the capture told of its end neither counts it nor keeps its
// reception going once that driver lets it go. Until the end the analysis
// got whole frames beside the list; afterwards the list alone gets a slice
// of each, and every frame's length on the wire.
TEST_F(PceCapture, AdapterThatCameAgainReceivesOnlyForTheDriverThatStartedIt)
{
    ExpectInside([] {
        Report r;
        FailureLog analysis;
        Capture capture;
        if (!capture.Begin(r, false, analysis))
            return r.Text();
        CPCECaptureDriver* list = capture.engine->CreateCaptureDriver();
        list->SetDirectMode(1);
        list->SetLengthsOnly(1);
        FailureLog listed;
        CHECK_THAT(r, list->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
        CHECK_THAT(r, list->Start(&listed, nullptr) == 0);
        CHECK_THAT(r, SendUdpFrames(20, 1, kPort, kLongPayload) == 20);
        analysis.WaitQuiet(300, 3000, 20);
        for (int waited = 0; waited < 30000 && listed.Count() < 20; waited += 20)
            SleepMs(20);
        const std::vector<Captured> whole = analysis.Packets();
        CHECK_THAT(r, Sequences(whole, kPort) == Range(1, 20)) << whole.size();
        CHECK_THAT(r, std::all_of(whole.begin(), whole.end(), IsWholeLongFrame)) << "the analysis got slices";
        const std::vector<Captured> beside = listed.Packets();
        CHECK_THAT(r, beside.size() == 20u) << beside.size();
        CHECK_THAT(r, std::all_of(beside.begin(), beside.end(), HasLongFrameWireLength));

        CHECK_THAT(r, std::system("ip link del pcecap0") == 0);
        CHECK_THAT(r, analysis.WaitForFailure().size() == 1u);
        CHECK_THAT(r, listed.WaitForFailure().size() == 1u);
        PCE_CAPTURE_STATISTICS ended{};
        capture.driver->GetStatistics(&ended);

        CHECK_THAT(r, std::system("ip link add pcecap0 type veth peer name pcepeer0 && ip link set pcecap0 up && "
                                  "ip link set pcepeer0 up") == 0);
        list->Stop();
        CHECK_THAT(r, list->Start(&listed, nullptr) == 0);
        const size_t before = listed.Count();
        CHECK_THAT(r, SendUdpFrames(20, 1, kPort, kLongPayload) == 20);
        for (int waited = 0; waited < 5000 && listed.Count() < before + 20; waited += 20)
            SleepMs(20);
        const std::vector<Captured> all = listed.Packets();
        const std::vector<Captured> revived(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        CHECK_THAT(r, revived.size() == 20u) << revived.size();
        // Nobody that reads layers is served: the adapter recognises nothing.
        CHECK_THAT(r, std::all_of(revived.begin(), revived.end(), [](const Captured& c) { return c.layers.empty(); }));
        // Only the list reads it: a slice of each frame, and its whole length.
        CHECK_THAT(r, std::all_of(revived.begin(), revived.end(), [](const Captured& c) {
            return c.capturedLength == kSliceLength && c.originalLength == kLongFrameLength + kFcsLength;
        })) << "first: captured " << (revived.empty() ? 0 : revived[0].capturedLength) << ", on the wire "
            << (revived.empty() ? 0 : revived[0].originalLength);
        PCE_CAPTURE_STATISTICS now{};
        capture.driver->GetStatistics(&now);
        CHECK_THAT(r, now.acceptedPackets == ended.acceptedPackets)
            << ended.acceptedPackets << " accepted at the end, " << now.acceptedPackets << " now";
        CHECK_THAT(r, analysis.Failures().size() == 1u) << analysis.Failures().size();

        list->Stop();
        list->Release();
        CHECK_THAT(r, CaptureThreadCount() == 1) << "the dispatch thread and " << CaptureThreadCount() - 1 << " more";
        return r.Text();
    });
}

// The list counts its adapter in slices; an analysis started beside it
// gets whole frames while it runs, and the list every frame's wire length
// throughout.
TEST_F(PceCapture, AnalysisBesideTheListGetsWholeFramesAndTheListWireLengths)
{
    ExpectInside([] {
        Report r;
        Capture list;
        if (!list.OpenAsList(r))
            return r.Text();
        Recorder listed;
        CHECK_THAT(r, list.Start(listed));

        struct Phase {
            const char* name;
            bool analysing;
            uint16_t listCaptured;
        };
        for (const Phase& phase : {Phase{"alone", false, kSliceLength}, Phase{"beside", true, kLongFrameLength},
                                   Phase{"alone again", false, kSliceLength}}) {
            Recorder analysed;
            CPCECaptureDriver* analysis = nullptr;
            if (phase.analysing) {
                analysis = list.engine->CreateCaptureDriver();
                CHECK_THAT(r, analysis->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
                CHECK_THAT(r, analysis->Start(&analysed, nullptr) == 0);
                SleepMs(300);
            }
            const size_t before = listed.Count();
            CHECK_THAT(r, SendUdpFrames(20, 1, kPort, kLongPayload) == 20) << phase.name;
            for (int waited = 0; waited < 30000 && listed.Count() < before + 20; waited += 20)
                SleepMs(20);
            analysed.WaitQuiet(300, 3000);
            const std::vector<Captured> all = listed.Packets();
            const std::vector<Captured> counted(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            CHECK_THAT(r, counted.size() == 20u) << phase.name << ": " << counted.size();
            CHECK_THAT(r, std::all_of(counted.begin(), counted.end(), HasLongFrameWireLength)) << phase.name;
            CHECK_THAT(r, std::all_of(counted.begin(), counted.end(),
                                      [&phase](const Captured& c) { return c.capturedLength == phase.listCaptured; }))
                << phase.name << ": the list's first record holds "
                << (counted.empty() ? 0 : counted[0].capturedLength) << " bytes";
            if (analysis != nullptr) {
                const std::vector<Captured> whole = analysed.Packets();
                CHECK_THAT(r, Sequences(whole, kPort) == Range(1, 20)) << phase.name << ": " << whole.size();
                CHECK_THAT(r, std::all_of(whole.begin(), whole.end(), IsWholeLongFrame)) << phase.name;
                analysis->Stop();
                analysis->Release();
                // The ring goes back to slices before the next phase's frames.
                SleepMs(300);
            }
        }
        return r.Text();
    });
}

// A flood of numbered frames runs while the list counts the adapter in
// slices; an analysis starts there and stops again, round after round, so
// that the reception is handed to whole frames and back under traffic.
// Each capture gets every number from its first to its last once, or counts
// it lost: a frame the rings held at a hand-over is neither left out nor
// handed on twice, however many share its time stamp.
TEST_F(PceCapture, HandOverUnderAFloodCountsEveryFrameOnce)
{
    ExpectInside([] {
        Report r;
        Capture list;
        SequenceLog listed(kPort);
        if (!list.BeginAsList(r, listed))
            return r.Text();
        Flood flood(kPort, kFloodPayload);
        CHECK_THAT(r, Within(20000, [&] { return listed.Count() > 1000; })) << "the list counted no flood";
        constexpr int kRounds = 6;
        for (int round = 0; round < kRounds; ++round) {
            CPCECaptureDriver* analysis = list.engine->CreateCaptureDriver();
            SequenceLog analysed(kPort);
            CHECK_THAT(r, analysis->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
            CHECK_THAT(r, analysis->Start(&analysed, nullptr) == 0) << "round " << round;
            CHECK_THAT(r, Within(20000, [&] { return analysed.Whole() > 1000; }))
                << "round " << round << ": the analysis got no whole frames";
            SleepMs(100);
            analysis->Stop();
            CheckOnceOrCountedLost(r, analysed, analysis, "round " + std::to_string(round));
            analysis->Release();
            // The list's reception goes back to slices under the flood.
            SleepMs(200);
        }
        flood.End();
        CHECK_THAT(r, CountingEnded(listed)) << "the list still counts";
        CheckOnceOrCountedLost(r, listed, list.driver, "the list");
        return r.Text();
    }, 180);
}

// The system drops frames of the list's ring (its receive thread is held
// while a burst comes), before an analysis starts on the adapter or while
// it counts with the list's slices, its whole frames still opening; then
// whole frames take over. The analysis counts as lost exactly the frames
// it missed: those the system dropped while it counted, however the
// reception changed since, and none from before it began.
TEST_F(PceCapture, KernelDropsStayCountedAcrossAHandOver)
{
    struct Case {
        const char* name;
        bool whileAnalysing;
    };
    for (const Case& c : {Case{"dropped before the analysis began", false},
                          Case{"dropped while the analysis counted with slices", true}}) {
        SCOPED_TRACE(c.name);
        ExpectInside([&c] {
            Report r;
            Capture list;
            GatedLog listed(kPort);
            if (!list.BeginAsList(r, listed))
                return r.Text();
            FrameSender frames(kPort, kFloodPayload);
            uint32_t next = 1;
            const auto send = [&frames, &next](int count) { next += static_cast<uint32_t>(frames.Send(count, next)); };
            // Until `counted` is fully accounted: a frame that comes after a
            // drop carries its gap.
            const auto settled = [&](SequenceLog& log, CPCECaptureDriver* driver) {
                return Within(20000, [&] {
                    send(1);
                    SleepMs(50);
                    const Tally got = TallyNumbers(log.Numbers());
                    return got.last == next - 1 && got.missing == CountedLost(driver);
                });
            };
            const auto overflow = [&] {
                listed.Close();
                send(1);
                CHECK_THAT(r, listed.Holding(20000)) << "the list's reception was not held";
                send(40000);
                listed.Open();
            };
            CHECK_THAT(r, Within(20000, [&] {
                send(1);
                SleepMs(20);
                return listed.Count() > 0;
            })) << "the list counted nothing";

            heldactivation::Hold(kCaptureInterface);
            CPCECaptureDriver* analysis = list.engine->CreateCaptureDriver();
            SequenceLog analysed(kPort);
            CHECK_THAT(r, analysis->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
            std::thread starting;
            const auto startAnalysis = [&] {
                starting = std::thread([&] { CHECK_THAT(r, analysis->Start(&analysed, nullptr) == 0); });
                CHECK_THAT(r, Within(20000, [&] {
                    send(1);
                    SleepMs(20);
                    return analysed.Count() > 0;
                })) << "the analysis counted nothing";
            };
            if (c.whileAnalysing) {
                startAnalysis();
                overflow();
                CHECK_THAT(r, settled(analysed, analysis)) << "the analysis' count of the drops did not settle";
            } else {
                overflow();
                CHECK_THAT(r, settled(listed, list.driver)) << "the list's count of the drops did not settle";
                startAnalysis();
            }
            CHECK_THAT(r, CountedLost(list.driver) > 0) << "the system dropped nothing";

            heldactivation::LetAllGo();
            CHECK_THAT(r, Within(20000, [&] {
                send(1);
                SleepMs(20);
                return analysed.Whole() > 0;
            })) << "whole frames never took over";
            send(100);
            CHECK_THAT(r, settled(analysed, analysis));
            starting.join();
            analysis->Stop();
            CheckOnceOrCountedLost(r, analysed, analysis, "the analysis", true);
            analysis->Release();
            return r.Text();
        }, 120);
    }
}

// A held start (its user gets ready before delivery) of an adapter the list
// receives, its whole frames held in their opening, a flood running: the
// adapter counts with the list's slices at once, which is open enough for
// the start, which returns; what the flood brings meanwhile finds buffers
// once delivery goes (a start's first buffers hold about a second and a
// half of this flood's slices).
TEST_F(PceCapture, HeldStartReturnsWhileItsWholeFramesStillOpen)
{
    ExpectInside([] {
        Report r;
        Capture list;
        SequenceLog listed(kPort);
        if (!list.BeginAsList(r, listed))
            return r.Text();
        heldactivation::Hold(kCaptureInterface);
        Flood flood(kPort, kFloodPayload);
        CHECK_THAT(r, Within(20000, [&] { return listed.Count() > 0; })) << "the list counted no flood";

        CPCECaptureDriver* analysis = list.engine->CreateCaptureDriver();
        SequenceLog analysed(kPort);
        CHECK_THAT(r, analysis->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
        CHECK_THAT(r, analysis->HoldDelivery(1) == 0);
        std::atomic<int> started{-1};
        std::thread starting([&] { started = analysis->Start(&analysed, nullptr); });
        // Twice the hold's own bound on waiting for slower adapters.
        CHECK_THAT(r, Within(2 * 3000, [&] { return started.load() != -1; }) && started.load() == 0)
            << "the start waited for its whole frames";
        // They cannot open but where the test holds them.
        CHECK_THAT(r, heldactivation::WaitForWaiting(1)) << "no whole frames began to open";
        analysis->HoldDelivery(0);
        SleepMs(1000);
        heldactivation::LetAllGo();
        starting.join();
        CHECK_THAT(r, Within(20000, [&] { return analysed.Whole() > 0; })) << "whole frames never took over";
        SleepMs(500);
        flood.End();
        CHECK_THAT(r, CountingEnded(analysed)) << "the analysis still counts";
        analysis->Stop();
        PCE_CAPTURE_STATISTICS_BRIEF brief{};
        analysis->GetStatisticsBrief(&brief);
        CHECK_THAT(r, brief.noBufferDrops == 0) << brief.noBufferDrops << " frames found no buffer";
        CheckOnceOrCountedLost(r, analysed, analysis, "the analysis");
        analysis->Release();
        return r.Text();
    }, 120);
}

// The list's opening of an adapter is slow (its ring takes long to
// activate), and an analysis starts on the adapter meanwhile: its own whole
// frames open at once, beside the list's opening; it counts from the moment
// the list's opening answers, with the slices that reception brings, and its
// start returns then, not after a second full opening. Once whole frames
// opened it gets them, and no frame comes twice.
TEST_F(PceCapture, AnalysisCountsFromTheListsOpeningOnNotAfterASecondOne)
{
    ExpectInside([] {
        Report r;
        heldactivation::Hold(kCaptureInterface);
        Capture list;
        if (!list.OpenAsList(r))
            return r.Text();
        Recorder listed;
        std::thread listing([&] { CHECK_THAT(r, list.driver->Start(&listed, nullptr) == 0); });
        CHECK_THAT(r, heldactivation::WaitForWaiting(1)) << "the list's opening never activated";

        CPCECaptureDriver* analysis = list.engine->CreateCaptureDriver();
        Recorder analysed;
        CHECK_THAT(r, analysis->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
        std::atomic<int> started{-1};
        std::thread starting([&] { started = analysis->Start(&analysed, nullptr); });
        CHECK_THAT(r, heldactivation::WaitForWaiting(2)) << "the analysis' whole frames waited for the list's opening";
        heldactivation::LetOneGo();
        listing.join();
        // The list receives: its opening answered. (The guards here, added
        // up, stay inside the child's limit.)
        uint32_t sent = 0;
        CHECK_THAT(r, Within(10000, [&] {
            SendUdpFrames(1, ++sent, kOtherPort, kLongPayload);
            SleepMs(20);
            return listed.Count() > 0;
        }));
        CHECK_THAT(r, SendUdpFrames(20, 1, kPort, kLongPayload) == 20);
        CHECK_THAT(r, Within(10000, [&] { return Sequences(analysed.Packets(), kPort).size() >= 20; }))
            << "the analysis counted " << Sequences(analysed.Packets(), kPort).size()
            << " of 20 frames sent once the list's opening answered";
        CHECK_THAT(r, Within(10000, [&] { return started.load() != -1; }) && started.load() == 0)
            << "the analysis' start did not return as it counted";
        CHECK_THAT(r, heldactivation::Waiting() == 1) << "the analysis' whole frames answered first";

        heldactivation::LetAllGo();
        starting.join();
        CHECK_THAT(r, Within(10000, [&] {
            SendUdpFrames(1, ++sent, kOtherPort, kLongPayload);
            SleepMs(20);
            const std::vector<Captured> got = analysed.Packets();
            return std::any_of(got.begin(), got.end(),
                               [](const Captured& c) { return c.port == kOtherPort && IsWholeLongFrame(c); });
        })) << "whole frames never took over";
        CHECK_THAT(r, SendUdpFrames(20, 21, kPort, kLongPayload) == 20);
        analysed.WaitQuiet(300, 3000, 40);
        const std::vector<Captured> all = analysed.Packets();
        CHECK_THAT(r, Sequences(all, kPort) == Range(1, 40)) << Sequences(all, kPort).size() << " frames";
        std::vector<Captured> later;
        std::copy_if(all.begin(), all.end(), std::back_inserter(later),
                     [](const Captured& c) { return c.port == kPort && c.sequence > 20; });
        CHECK_THAT(r, std::all_of(later.begin(), later.end(), IsWholeLongFrame)) << "slices once whole frames opened";
        analysis->Stop();
        analysis->Release();
        return r.Text();
    }, 120);
}

// Counts the test's frames that an adapter hands it.
class AdapterCounter : public IPCEAdapterCallback {
public:
    explicit AdapterCounter(bool wholeFrames) : m_wholeFrames(wholeFrames) {}

    void OnAdapterPacket(BV_PACKET* packet, void*) override
    {
        const unsigned char* udp = packet->FindLayer(kProtocolUdp);
        if (udp != nullptr && udp + 4 <= packet->GetData() + packet->capturedLength && ((udp[2] << 8) | udp[3]) == kPort)
            ++m_frames;
    }
    void OnReceiveBegin(void*) override {}
    void OnReceiveEnd(void*) override {}
    void OnReceiveFailed(void*) override {}
    void OnReceiveStarted(void*) override {}
    int WantsRecognition() override { return 1; }
    int WantsWholeFrames() override { return m_wholeFrames ? 1 : 0; }
    int Frames() const { return m_frames.load(); }

private:
    const bool m_wholeFrames;
    std::atomic<int> m_frames{0};
};

// The adapter list stops and closes its adapters as an analysis begins,
// whose opening of the adapter came while the list's was slow: the
// reception the list had goes on for the analysis, which counts with it at
// once, rather than ending and being opened anew for the analysis, which
// takes as long again.
TEST_F(PceCapture, ReceptionOutlivesItsLastUserForAnotherWhoHoldsTheAdapterOpen)
{
    ExpectInside([] {
        Report r;
        CPCECaptureEngine* engine = nullptr;
        CHECK_THAT(r, BVPCE_GetDefaultCaptureEngine(&engine) == 0 && engine != nullptr);
        CPCEAdapter* list = engine ? engine->CreateAdapter(kCaptureId.c_str()) : nullptr;
        CPCEAdapter* analysis = engine ? engine->CreateAdapter(kCaptureId.c_str()) : nullptr;
        CHECK_THAT(r, list != nullptr && analysis != nullptr);
        if (list == nullptr || analysis == nullptr)
            return r.Text();
        AdapterCounter listed(false);
        AdapterCounter analysed(true);
        CHECK_THAT(r, list->Open() == 0 && list->Start(&listed, nullptr) == 0);
        uint32_t sent = 0;
        CHECK_THAT(r, Within(30000, [&] {
            SendUdpFrames(1, ++sent, kPort);
            SleepMs(20);
            return listed.Frames() > 0;
        })) << "the list's reception counted nothing";
        CHECK_THAT(r, analysis->Open() == 0);
        CHECK_THAT(r, list->Stop(&listed) == 0 && list->Close() == 0);

        heldactivation::Hold(kCaptureInterface);
        std::atomic<int> started{-1};
        std::thread starting([&] { started = analysis->Start(&analysed, nullptr); });
        CHECK_THAT(r, heldactivation::WaitForWaiting(1)) << "the analysis opened no whole frames of its own";
        CHECK_THAT(r, SendUdpFrames(20, 1000, kPort) == 20);
        CHECK_THAT(r, Within(30000, [&] { return analysed.Frames() >= 20; }))
            << "the analysis counted " << analysed.Frames() << " of 20 frames sent while its own opening was held";
        heldactivation::LetAllGo();
        starting.join();
        CHECK_THAT(r, started.load() == 0);
        analysis->Stop(&analysed);
        analysis->Close();
        analysis->Release();
        list->Release();
        return r.Text();
    }, 120);
}

// A driver begins to count when its adapter begins to receive for it: a
// frame its adapter's ring held from before (here the ring of another
// driver, whose reads gather 40 ms) is not its own, so that the time it
// began never comes after its first frame.
TEST_F(PceCapture, DriverCountsNoFrameFromBeforeItBegan)
{
    ExpectInside([] {
        Report r;
        Recorder first;
        Capture capture;
        if (!capture.Begin(r, false, first))
            return r.Text();
        std::atomic<bool> sending{true};
        std::thread sender([&sending] {
            FrameSender frames(kPort);
            for (uint32_t sequence = 1; sending.load(); ++sequence) {
                frames.Send(1, sequence);
                SleepMs(1);
            }
        });
        for (int round = 0; round < 10; ++round) {
            CPCECaptureDriver* later = capture.engine->CreateCaptureDriver();
            Recorder recorder;
            CHECK_THAT(r, later->AddAdapter(kCaptureId.c_str(), nullptr) == 0);
            CHECK_THAT(r, later->Start(&recorder, nullptr) == 0);
            SleepMs(200);
            later->Stop();
            uint64_t since = 0;
            CHECK_THAT(r, later->GetCountingSince(&since) == 0);
            const std::vector<Captured> got = recorder.Packets();
            CHECK_THAT(r, !got.empty()) << "round " << round;
            uint64_t earliest = UINT64_MAX;
            for (const Captured& c : got)
                earliest = std::min(earliest, c.timestamp);
            // Packet times and the wall clock agree within a millisecond.
            CHECK_THAT(r, got.empty() || earliest + 1000 >= since)
                << "round " << round << ": began at " << since << ", a frame of " << earliest;
            later->Release();
        }
        sending.store(false);
        sender.join();
        return r.Text();
    });
}

TEST_F(PceCapture, AdapterSetDownAndUpKeepsBeingCaptured)
{
    ExpectInside([] {
        Report r;
        FailureLog log;
        Capture capture;
        if (!capture.Begin(r, false, log))
            return r.Text();
        CHECK_THAT(r, SendUdpFrames(10, 1, kPort) == 10);
        log.WaitQuiet(300, 3000, 10);
        CHECK_THAT(r, std::system("ip link set pcecap0 down && ip link set pcecap0 up") == 0);
        // Until the system says both ends carry again, the peer drops what
        // it is given to send: on a loaded machine that took over 500 ms.
        CHECK_THAT(r, Within(30000, [] { return OperState(kCaptureInterface) == "up" && OperState(kPeerInterface) == "up"; }));
        CHECK_THAT(r, SendUdpFrames(10, 11, kPort) == 10);
        log.WaitQuiet(300, 3000, 20);
        CHECK_THAT(r, Sequences(log.Packets(), kPort) == Range(1, 20)) << log.Count();
        CHECK_THAT(r, log.Failures().empty()) << log.Failures().size();
        return r.Text();
    });
}

// As a user without the right to capture: the start fails, and the adapter
// tells the capture library's own reason and that the right was missing.
TEST_F(PceCapture, StartWithoutTheRightToCaptureFailsAndSaysWhy)
{
    ExpectInside([] {
        Report r;
        CHECK_THAT(r, dropCaptureRights());
        Recorder recorder;
        Capture capture;
        CHECK_THAT(r, capture.Open(false));
        if (capture.adapter == nullptr)
            return r.Text();
        CHECK_THAT(r, capture.driver->Start(&recorder, nullptr) == 1);
        PCE_ADAPTER_FAILURE failure;
        CHECK_THAT(r, capture.adapter->GetFailure(&failure) == 0);
        CHECK_THAT(r, failure.accessDenied == 1);
        const std::string reason = bvtext::ToUtf8(failure.text);
        CHECK_THAT(r, reason.find("permission") != std::string::npos) << reason;
        return r.Text();
    });
}

// Under a limit of memory that leaves no room for a thread's stack: the
// adapter opens, its receive thread cannot start, and it says that memory
// was wanting, in the system's words.
TEST_F(PceCapture, ReceiveThreadWithoutMemorySaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers map memory of their own for each thread";
#endif
    ExpectInside([] {
        Report r;
        Recorder recorder;
        Capture capture;
        CHECK_THAT(r, capture.Open(true));
        if (capture.adapter == nullptr)
            return r.Text();
        {
            torvatest::SystemStacksTooLarge stacks;
            CHECK_THAT(r, stacks.isSet());
            torvatest::DataLimit limit(2u << 20);
            CHECK_THAT(r, limit.isSet());
            CHECK_THAT(r, capture.driver->Start(&recorder, nullptr) == 1);
        }
        PCE_ADAPTER_FAILURE failure;
        CHECK_THAT(r, capture.driver->GetAdapterFailure(0, &failure) == 0);
        CHECK_THAT(r, failure.noMemory == PCE_NO_MEMORY_FOR_THREAD) << failure.noMemory;
        const std::string reason = bvtext::ToUtf8(failure.text);
        CHECK_THAT(r, reason == std::string("the receive thread cannot start: ") + std::strerror(EAGAIN)) << reason;
        CHECK_THAT(r, capture.driver->Start(&recorder, nullptr) == 0);
        return r.Text();
    });
}

} // namespace
