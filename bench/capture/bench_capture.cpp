// Capture throughput on a veth pair in a namespace of its own: 64-byte
// frames blasted for a bounded time and count, counted once through the
// whole capture path (recognition, filter, buffers, dispatch) and once by a
// bare pcap_dispatch loop. Not run by CI.
#include "netns_fixture.h"

#include "bvpce.h"

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kSeconds = 3;
constexpr int kMaxFramesPerSender = 10000000;
constexpr int kBurst = 1024;
constexpr int kSenders = 4;

// Sends bursts from the peer end on several threads until the time or the
// count runs out.
int Blast()
{
    std::atomic<int> sent{0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&sent, end] {
            pcetest::FrameSender sender(5555);
            int mine = 0;
            while (std::chrono::steady_clock::now() < end && mine < kMaxFramesPerSender)
                mine += sender.Send(kBurst, static_cast<uint32_t>(mine));
            sent += mine;
        });
    }
    for (std::thread& t : senders)
        t.join();
    return sent;
}

class Counter : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override { count.fetch_add(1, std::memory_order_relaxed); }
    void OnCaptureClock(uint64_t, void*) override {}
    std::atomic<uint64_t> count{0};
};

std::string ThroughEngine()
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine == nullptr)
        return "no engine";
    CPCECaptureDriver* driver = engine->CreateCaptureDriver();
    Counter counter;
    if (driver->AddAdapter(u"bvnpd://pcecap0", nullptr) != 0 || driver->Start(&counter, nullptr) != 0) {
        driver->Release();
        engine->Release();
        return "capture did not start";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    int sent = Blast();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    driver->Stop();
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    driver->GetStatisticsBrief(&brief);
    std::printf("engine: sent %d in %.2f s (%.0f/s), delivered %llu (%.0f/s), lost %llu, no buffer %llu, "
                "out of order %llu\n",
                sent, seconds, sent / seconds, static_cast<unsigned long long>(counter.count.load()),
                counter.count.load() / seconds, static_cast<unsigned long long>(brief.adapterLost),
                static_cast<unsigned long long>(brief.noBufferDrops),
                static_cast<unsigned long long>(brief.outOfOrderDrops));
    driver->Release();
    engine->Release();
    return {};
}

std::string BarePcap()
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_create("pcecap0", error);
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
    uint64_t count = 0;
    std::thread reader([&] {
        while (!done)
            pcap_dispatch(p, -1, [](u_char* user, const pcap_pkthdr*, const u_char*) { ++*reinterpret_cast<uint64_t*>(user); },
                          reinterpret_cast<u_char*>(&count));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    int sent = Blast();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    done = true;
    pcap_breakloop(p);
    reader.join();
    pcap_stat stats{};
    pcap_stats(p, &stats);
    std::printf("bare pcap: sent %d in %.2f s (%.0f/s), counted %llu (%.0f/s), kernel drops %u\n", sent, seconds,
                sent / seconds, static_cast<unsigned long long>(count), count / seconds, stats.ps_drop);
    pcap_close(p);
    return {};
}

} // namespace

int main()
{
    std::string why = pcetest::CaptureUnavailable();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    pcetest::VethNamespace ns;
    if (!ns.Ready()) {
        std::printf("namespace setup failed\n");
        return 1;
    }
    std::string a = ns.RunInside([] { std::fflush(stdout); auto r = ThroughEngine(); std::fflush(stdout); return r; }, 60);
    std::string b = ns.RunInside([] { auto r = BarePcap(); std::fflush(stdout); return r; }, 60);
    if (!a.empty() || !b.empty()) {
        std::printf("failed: %s %s\n", a.c_str(), b.c_str());
        return 1;
    }
    return 0;
}
