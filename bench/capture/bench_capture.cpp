// CPU per delivered frame of the capture path, on a veth pair in a namespace
// of its own: the real-looking mix (addresses moved into the namespace's
// documentation range) sent from the peer end for a bounded time, counted
// once through the whole capture path with the ten-rule filter set
// (receive thread: read, recognition, filter, buffering; dispatch thread:
// delivery) and once by a bare pcap_dispatch loop. Each side reports the
// CPU time of its threads divided by the frames it delivered. Not run by CI.
// Usage: bench_capture [seconds] [rounds]
//
// With --beside IDLE FRAMES RATE it asks instead whether an analysis counts
// a replay whole while the adapter list counts every adapter: the list's
// drivers (lengths only, one per adapter) on the capture end and on IDLE
// more idle veth ends, an analysis driver on the capture end, and FRAMES
// frames of the mix sent at RATE frames a second; it reports what was sent,
// delivered and lost.
//
// With --start ADAPTERS ROUNDS it times instead how long an analysis's start
// on ADAPTERS veth ends holds its caller (the window, in the program): cold,
// with nothing else receiving there, and beside the adapter list (a
// lengths-only driver counting on each end), in alternating rounds while
// pings of 100 frames a second travel on every link; it reports the median
// and range of each.
//
// With --handover ROUNDS it hands an adapter over under traffic instead:
// the adapter list's slice reception counts the capture end while numbered
// frames flood it (80,000 a second in bursts of 16), and an analysis (whole
// frames) joins and leaves ROUNDS times; it reports how long each start
// held its caller and how long until whole frames came (the hand-over),
// and for each capture the frames it counted against the numbers sent, with
// those missing, those counted twice and those counted lost.
#include "netns_fixture.h"
#include "numbered_frames.h"
#include "traffic_mix.h"

#include "bvpce.h"

#include <dirent.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_seconds = 3;
constexpr int kSenders = 3;
constexpr size_t kFrames = 200000;

// ---- Frames ---------------------------------------------------------------------

uint16_t HeaderChecksum(const uint8_t* p)
{
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Every IPv4 address into 203.0.113.0/24, every IPv6 one into 2001:db8::/32:
// the frames name no host outside the namespace.
void MoveIntoTestRange(uint8_t* f, size_t n)
{
    size_t at = 12;
    if (n >= 18 && f[12] == 0x81 && f[13] == 0x00)
        at = 16;
    if (n < at + 2)
        return;
    const unsigned type = f[at] << 8 | f[at + 1];
    uint8_t* l3 = f + at + 2;
    const size_t left = n - at - 2;
    const uint8_t v4[3] = {203, 0, 113};
    const uint8_t v6[4] = {0x20, 0x01, 0x0d, 0xb8};
    if (type == 0x0800 && left >= 20) {
        std::memcpy(l3 + 12, v4, 3);
        std::memcpy(l3 + 16, v4, 3);
        l3[10] = l3[11] = 0;
        const uint16_t sum = HeaderChecksum(l3);
        l3[10] = static_cast<uint8_t>(sum >> 8);
        l3[11] = static_cast<uint8_t>(sum);
    } else if (type == 0x86DD && left >= 40) {
        std::memcpy(l3 + 8, v6, 4);
        std::memcpy(l3 + 24, v6, 4);
    } else if (type == 0x0806 && left >= 28) {
        std::memcpy(l3 + 14, v4, 3);
        std::memcpy(l3 + 24, v4, 3);
    }
}

// The ten rules with their office network moved as the addresses were.
std::u16string Filters()
{
    std::string text = benchmix::kTenRuleFilters;
    const std::string from = "192.168.1.0", to = "203.0.113.0";
    text.replace(text.find(from), from.size(), to);
    std::u16string wide(text.begin(), text.end());
    return wide;
}

// ---- Sending ----------------------------------------------------------------------

struct Sent {
    uint64_t frames = 0;
    double seconds = 0;
};

// The peer end, to which the frames are sent.
sockaddr_ll PeerEnd()
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(pcetest::kPeerInterface));
    to.sll_halen = ETH_ALEN;
    return to;
}

// Sends the next `count` frames of the store (round and round from `next`)
// in one call; the number sent, or a negative number.
int SendBatch(int fd, const benchmix::FrameStore& store, sockaddr_ll& to, size_t& next, int count)
{
    constexpr int kMostInBatch = 64;
    mmsghdr messages[kMostInBatch];
    iovec vectors[kMostInBatch];
    count = std::min(count, kMostInBatch);
    for (int i = 0; i < count; ++i) {
        vectors[i] = {const_cast<uint8_t*>(store.Frame(next)), store.Length(next)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        next = next + 1 == store.Count() ? 0 : next + 1;
    }
    return sendmmsg(fd, messages, static_cast<unsigned>(count), 0);
}

// Sends the frames round and round from the peer end on several threads
// until the time runs out.
Sent Blast(const benchmix::FrameStore& store)
{
    std::atomic<uint64_t> sent{0};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(g_seconds);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            const int fd = socket(AF_PACKET, SOCK_RAW, 0);
            if (fd < 0)
                return;
            sockaddr_ll to = PeerEnd();
            size_t next = store.Count() / kSenders * static_cast<size_t>(s);
            uint64_t mine = 0;
            while (std::chrono::steady_clock::now() < end) {
                const int n = SendBatch(fd, store, to, next, 64);
                if (n > 0)
                    mine += static_cast<uint64_t>(n);
            }
            close(fd);
            sent += mine;
        });
    }
    for (std::thread& t : senders)
        t.join();
    return {sent.load(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// ---- CPU time -------------------------------------------------------------------

// Nanoseconds on a CPU of the threads of this process whose name starts with `prefix`.
uint64_t ThreadCpu(const char* prefix)
{
    uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(base + "/comm"), name);
        if (name.rfind(prefix, 0) != 0)
            continue;
        uint64_t ns = 0;
        std::ifstream(base + "/schedstat") >> ns;
        total += ns;
    }
    closedir(tasks);
    return total;
}

class Counter : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override { count.fetch_add(1, std::memory_order_relaxed); }
    void OnCaptureClock(uint64_t, void*) override {}
    std::atomic<uint64_t> count{0};
};

std::string ThroughEngine(const benchmix::FrameStore& store)
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine == nullptr)
        return "no engine";
    CPCECaptureDriver* driver = engine->CreateCaptureDriver();
    Counter counter;
    const std::u16string filters = Filters();
    if (driver->SetFilter(filters.c_str()) != 0 || driver->AddAdapter(u"bvnpd://pcecap0", nullptr) != 0 ||
        driver->Start(&counter, nullptr) != 0) {
        driver->Release();
        engine->Release();
        return "capture did not start";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t receiveBefore = ThreadCpu("CNdisAdapter");
    const uint64_t dispatchBefore = ThreadCpu("PCE-Dispatch");
    const uint64_t countBefore = counter.count.load();
    const Sent sent = Blast(store);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const uint64_t receive = ThreadCpu("CNdisAdapter") - receiveBefore;
    const uint64_t dispatch = ThreadCpu("PCE-Dispatch") - dispatchBefore;
    const uint64_t delivered = counter.count.load() - countBefore;
    driver->Stop();
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    driver->GetStatisticsBrief(&brief);
    PCE_CAPTURE_STATISTICS statistics{};
    driver->GetStatistics(&statistics);
    const double per = delivered ? 1.0 / static_cast<double>(delivered) : 0;
    const uint64_t offered = statistics.acceptedPackets;
    std::printf("engine: sent %llu (%.0f/s), received %llu, delivered %llu, lost %llu, no buffer %llu; "
                "CPU per delivered frame: receive %.0f ns, dispatch %.0f ns, total %.0f ns; "
                "per offered frame: %.0f ns\n",
                static_cast<unsigned long long>(sent.frames), static_cast<double>(sent.frames) / sent.seconds,
                static_cast<unsigned long long>(offered), static_cast<unsigned long long>(delivered),
                static_cast<unsigned long long>(brief.adapterLost), static_cast<unsigned long long>(brief.noBufferDrops),
                static_cast<double>(receive) * per, static_cast<double>(dispatch) * per,
                static_cast<double>(receive + dispatch) * per,
                offered ? static_cast<double>(receive + dispatch) / static_cast<double>(offered) : 0.0);
    std::printf("RESULT engine %.1f %.1f %.1f %llu %llu\n", static_cast<double>(receive) * per,
                static_cast<double>(dispatch) * per,
                offered ? static_cast<double>(receive + dispatch) / static_cast<double>(offered) : 0.0,
                static_cast<unsigned long long>(offered), static_cast<unsigned long long>(sent.frames));
    driver->Release();
    engine->Release();
    return {};
}

std::string BarePcap(const benchmix::FrameStore& store)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_create(pcetest::kCaptureInterface, error);
    if (p == nullptr)
        return error;
    pcap_set_snaplen(p, 65535);
    pcap_set_promisc(p, 1);
    pcap_set_timeout(p, 40);
    pcap_set_buffer_size(p, 8 << 20);
    if (pcap_activate(p) < 0) {
        pcap_close(p);
        return "pcap_activate failed";
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> cpu{0};
    uint64_t count = 0;
    std::atomic<uint64_t> countAtStart{0};
    std::atomic<bool> measuring{false};
    std::thread reader([&] {
        uint64_t started = 0;
        bool was = false;
        while (!done) {
            if (measuring && !was) {
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                started = static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
                countAtStart = count;
                was = true;
            }
            pcap_dispatch(p, -1, [](u_char* user, const pcap_pkthdr*, const u_char*) { ++*reinterpret_cast<uint64_t*>(user); },
                          reinterpret_cast<u_char*>(&count));
        }
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        cpu = static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec) - started;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    measuring = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Sent sent = Blast(store);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    done = true;
    pcap_breakloop(p);
    reader.join();
    pcap_stat stats{};
    pcap_stats(p, &stats);
    const uint64_t counted = count - countAtStart;
    const double per = counted ? static_cast<double>(cpu) / static_cast<double>(counted) : 0;
    std::printf("bare pcap_dispatch: sent %llu (%.0f/s), counted %llu, kernel drops %u; CPU per frame %.0f ns\n",
                static_cast<unsigned long long>(sent.frames), static_cast<double>(sent.frames) / sent.seconds,
                static_cast<unsigned long long>(counted), stats.ps_drop, per);
    std::printf("RESULT bare %.1f %llu\n", per, static_cast<unsigned long long>(counted));
    pcap_close(p);
    return {};
}

// Sends `frames` frames of the store once, at `rate` frames a second.
Sent Paced(const benchmix::FrameStore& store, uint64_t frames, uint64_t rate)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0)
        return {};
    sockaddr_ll to = PeerEnd();
    Sent sent;
    size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sent.frames < frames) {
        const auto due = start + std::chrono::nanoseconds(sent.frames * 1000000000ull / rate);
        while (std::chrono::steady_clock::now() < due) {
        }
        const int n = SendBatch(fd, store, to, next, static_cast<int>(std::min<uint64_t>(32, frames - sent.frames)));
        if (n > 0)
            sent.frames += static_cast<uint64_t>(n);
    }
    sent.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return sent;
}

// The adapter list's drivers: one counting each adapter, lengths only.
bool StartList(CPCECaptureEngine* engine, const std::vector<std::u16string>& ids, IPCECaptureCallback& counter,
               std::vector<CPCECaptureDriver*>& list)
{
    for (const std::u16string& id : ids) {
        CPCECaptureDriver* driver = engine->CreateCaptureDriver();
        list.push_back(driver);
        driver->SetDirectMode(1);
        driver->SetLengthsOnly(1);
        if (driver->AddAdapter(id.c_str(), nullptr) != 0 || driver->Start(&counter, nullptr) != 0)
            return false;
    }
    return true;
}

std::string BesideTheList(const benchmix::FrameStore& store, int idle, uint64_t frames, uint64_t rate)
{
    for (int i = 0; i < idle; ++i) {
        const std::string pair = "ip link add pceidle" + std::to_string(i) + " type veth peer name pceidlep" +
                                 std::to_string(i) + " && ip link set pceidle" + std::to_string(i) + " up";
        if (std::system(pair.c_str()) != 0)
            return "could not add the idle pairs";
    }
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine == nullptr)
        return "no engine";
    Counter listed;
    std::vector<CPCECaptureDriver*> list;
    std::vector<std::u16string> ids{u"bvnpd://pcecap0"};
    for (int i = 0; i < idle; ++i) {
        const std::string name = "bvnpd://pceidle" + std::to_string(i);
        ids.emplace_back(name.begin(), name.end());
    }
    if (!StartList(engine, ids, listed, list))
        return "the list's capture did not start";
    CPCECaptureDriver* analysis = engine->CreateCaptureDriver();
    Counter counted;
    if (analysis->AddAdapter(u"bvnpd://pcecap0", nullptr) != 0 || analysis->Start(&counted, nullptr) != 0)
        return "the analysis did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Sent sent = Paced(store, frames, rate);
    for (int i = 0; i < 30 && counted.count.load() < sent.frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    analysis->Stop();
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    analysis->GetStatisticsBrief(&brief);
    std::printf("beside the list on %d adapters: sent %llu in %.2f s (%.0f/s), analysis delivered %llu, "
                "lost by the adapter %llu, no buffer %llu, out of order %llu; the list counted %llu\n",
                idle + 1, static_cast<unsigned long long>(sent.frames), sent.seconds,
                static_cast<double>(sent.frames) / sent.seconds, static_cast<unsigned long long>(counted.count.load()),
                static_cast<unsigned long long>(brief.adapterLost), static_cast<unsigned long long>(brief.noBufferDrops),
                static_cast<unsigned long long>(brief.outOfOrderDrops), static_cast<unsigned long long>(listed.count.load()));
    analysis->Release();
    for (CPCECaptureDriver* driver : list)
        driver->Release();
    engine->Release();
    return {};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A small broadcast frame every `intervalMs` on each of the links, sent
// from their peer ends, until `running` goes false.
void Chatter(const std::vector<int>& peers, int intervalMs, const std::atomic<bool>& running)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0)
        return;
    uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
    while (running.load()) {
        for (int index : peers) {
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = index;
            to.sll_halen = ETH_ALEN;
            std::memset(to.sll_addr, 0xff, ETH_ALEN);
            sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    close(fd);
}

std::string StartTimes(int adapters, int rounds)
{
    std::vector<std::u16string> ids;
    std::vector<int> peers;
    for (int i = 0; i < adapters; ++i) {
        const std::string n = std::to_string(i);
        const std::string pair = "ip link add pcestart" + n + " type veth peer name pcestartp" + n +
                                 " && ip link set pcestart" + n + " up && ip link set pcestartp" + n + " up";
        if (std::system(pair.c_str()) != 0)
            return "could not add the pairs";
        const std::string name = "bvnpd://pcestart" + n;
        ids.emplace_back(name.begin(), name.end());
        peers.push_back(static_cast<int>(if_nametoindex(("pcestartp" + n).c_str())));
    }
    // Frames on every link, as an operator's adapters carry traffic.
    std::atomic<bool> chatting{true};
    std::thread chatter(Chatter, std::cref(peers), 10, std::cref(chatting));
    struct Ender {
        std::atomic<bool>& running;
        std::thread& thread;
        ~Ender()
        {
            running.store(false);
            thread.join();
        }
    } ender{chatting, chatter};
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine == nullptr)
        return "no engine";
    Counter listed;
    Counter counted;
    // One analysis driver for every start, as the program keeps one.
    CPCECaptureDriver* analysis = engine->CreateCaptureDriver();
    std::vector<double> times[2];
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool beside = (side == 0) == (round % 2 == 0);
            std::vector<CPCECaptureDriver*> list;
            if (beside && !StartList(engine, ids, listed, list))
                return "the list's capture did not start";
            // Both sides wait alike after the side before: memory that side
            // gave back serves the next only for so long.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto begun = std::chrono::steady_clock::now();
            analysis->RemoveAllAdapters();
            for (const std::u16string& id : ids)
                analysis->AddAdapter(id.c_str(), nullptr);
            const bool started = analysis->Start(&counted, nullptr) == 0;
            times[beside ? 1 : 0].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
            if (!started)
                return "the analysis did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            analysis->Stop();
            for (CPCECaptureDriver* driver : list)
                driver->Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    for (int beside = 0; beside < 2; ++beside) {
        const std::vector<double>& t = times[beside];
        std::printf("start on %d adapters %s: median %.0f ms (%.0f-%.0f) over %zu starts\n", adapters,
                    beside ? "beside the list" : "cold", Median(t), *std::min_element(t.begin(), t.end()),
                    *std::max_element(t.begin(), t.end()), t.size());
        std::printf("RESULT %s", beside ? "beside" : "cold");
        for (double each : t)
            std::printf(" %.1f", each);
        std::printf("\n");
    }
    analysis->Release();
    engine->Release();
    return {};
}

// ---- Hand-over under traffic ---------------------------------------------------------

constexpr uint16_t kHandOverPort = 5999;
constexpr size_t kHandOverPayload = 200 - 14 - 20 - 8;

std::string HandOvers(int rounds)
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine == nullptr)
        return "no engine";
    pcetest::SequenceLog listed(kHandOverPort);
    std::vector<CPCECaptureDriver*> list;
    if (!StartList(engine, {u"bvnpd://pcecap0"}, listed, list))
        return "the list's capture did not start";
    auto flood = std::make_unique<pcetest::Flood>(kHandOverPort, kHandOverPayload);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> starts;
    std::vector<double> handOvers;
    std::string failure;
    for (int round = 0; round < rounds && failure.empty(); ++round) {
        CPCECaptureDriver* analysis = engine->CreateCaptureDriver();
        pcetest::SequenceLog counted(kHandOverPort);
        const auto begun = std::chrono::steady_clock::now();
        if (analysis->AddAdapter(u"bvnpd://pcecap0", nullptr) != 0 || analysis->Start(&counted, nullptr) != 0) {
            failure = "the analysis did not start";
        } else {
            const auto returned = std::chrono::steady_clock::now();
            while (counted.Whole() == 0 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto whole = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            analysis->Stop();
            starts.push_back(std::chrono::duration<double, std::milli>(returned - begun).count());
            handOvers.push_back(std::chrono::duration<double, std::milli>(whole - begun).count());
            const pcetest::Tally t = pcetest::TallyNumbers(counted.Numbers());
            std::printf("round %d: start returned in %.1f ms, whole frames after %.1f ms; the analysis counted %llu of "
                        "numbers %u..%u: %llu missing, %llu twice, %llu counted lost\n",
                        round + 1, starts.back(), handOvers.back(), static_cast<unsigned long long>(t.counted), t.first,
                        t.last, static_cast<unsigned long long>(t.missing), static_cast<unsigned long long>(t.twice),
                        static_cast<unsigned long long>(pcetest::CountedLost(analysis)));
        }
        analysis->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const uint32_t sent = flood->End();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    list[0]->Stop();
    const pcetest::Tally t = pcetest::TallyNumbers(listed.Numbers(), sent);
    const uint64_t lost = pcetest::CountedLost(list[0]);
    std::printf("the list counted %llu of numbers %u..%u sent: %llu missing, %llu twice, %llu counted lost\n",
                static_cast<unsigned long long>(t.counted), t.first, t.last, static_cast<unsigned long long>(t.missing),
                static_cast<unsigned long long>(t.twice), static_cast<unsigned long long>(lost));
    if (!handOvers.empty()) {
        const auto range = [](const std::vector<double>& v) {
            return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        };
        std::printf("hand-over (start to first whole frame): median %.1f ms (%.1f-%.1f); start returned: median %.1f ms "
                    "(%.1f-%.1f) over %zu rounds\n",
                    Median(handOvers), range(handOvers).first, range(handOvers).second, Median(starts),
                    range(starts).first, range(starts).second, handOvers.size());
        std::printf("RESULT handover %.1f %.1f %llu %llu %llu %llu\n", Median(handOvers), Median(starts),
                    static_cast<unsigned long long>(sent), static_cast<unsigned long long>(t.counted),
                    static_cast<unsigned long long>(t.missing), static_cast<unsigned long long>(lost));
    }
    for (CPCECaptureDriver* driver : list)
        driver->Release();
    engine->Release();
    return failure;
}

// Runs `mode` in a child within a namespace of its own, with `seconds` to
// live; what it printed stays, and why it failed is printed too. The exit
// status.
int InNamespace(const std::function<std::string()>& mode, int seconds)
{
    const std::string why = pcetest::CaptureUnavailable();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    pcetest::VethNamespace ns;
    if (!ns.Ready())
        return 1;
    const std::string failure = ns.RunInside(
        [&] {
            std::string r = mode();
            std::fflush(stdout);
            return r;
        },
        seconds);
    std::fflush(stdout);
    if (!failure.empty())
        std::printf("failed: %s\n", failure.c_str());
    return failure.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--start") {
        const int adapters = std::max(1, std::min(std::atoi(argv[2]), PCE_MAX_ADAPTERS));
        const int rounds = std::max(1, std::atoi(argv[3]));
        return InNamespace([&] { return StartTimes(adapters, rounds); }, rounds * 30 + 60);
    }
    if (argc > 2 && std::string(argv[1]) == "--handover") {
        const int rounds = std::max(1, std::atoi(argv[2]));
        return InNamespace([&] { return HandOvers(rounds); }, rounds * 15 + 60);
    }
    if (argc > 4 && std::string(argv[1]) == "--beside") {
        const int idle = std::atoi(argv[2]);
        const uint64_t frames = std::strtoull(argv[3], nullptr, 10);
        const uint64_t rate = std::max<uint64_t>(1, std::strtoull(argv[4], nullptr, 10));
        benchmix::FrameStore store = benchmix::MakeFrames(std::min<uint64_t>(frames, kFrames));
        for (size_t i = 0; i < store.Count(); ++i)
            MoveIntoTestRange(store.bytes.data() + store.offsets[i], store.Length(i));
        return InNamespace([&] { return BesideTheList(store, idle, frames, rate); }, static_cast<int>(frames / rate) + 120);
    }
    if (argc > 1)
        g_seconds = std::max(1, std::atoi(argv[1]));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::string why = pcetest::CaptureUnavailable();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    benchmix::FrameStore store = benchmix::MakeFrames(kFrames);
    for (size_t i = 0; i < store.Count(); ++i)
        MoveIntoTestRange(store.bytes.data() + store.offsets[i], store.Length(i));
    pcetest::VethNamespace ns;
    if (!ns.Ready()) {
        std::printf("namespace setup failed\n");
        return 1;
    }
    // Alternating rounds; each side runs in a child of its own.
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool engineFirst = round % 2 == 0;
            const bool engine = (side == 0) == engineFirst;
            std::fflush(stdout);
            const std::string failure = ns.RunInside(
                [&] {
                    std::string r = engine ? ThroughEngine(store) : BarePcap(store);
                    std::fflush(stdout);
                    return r;
                },
                g_seconds + 60);
            if (!failure.empty()) {
                std::printf("failed: %s\n", failure.c_str());
                return 1;
            }
        }
    }
    return 0;
}
