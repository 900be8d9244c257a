// Numbered frames for counting what a capture got of a flood: a flood from
// the peer end of the test's veth pair, the numbers a capture callback read
// from the frames, and what of them came once, twice or not at all.
#pragma once

#include "netns_fixture.h"

#include "bvpce.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pcetest {

// Keeps the payload's number of every frame of the flood to `port`, read
// where the frame holds it (a direct-mode capture has no layers to find it
// by), and how many came whole.
class SequenceLog : public IPCECaptureCallback {
public:
    explicit SequenceLog(uint16_t port) : m_port(port) { m_numbers.reserve(1u << 20); }

    void OnPacketCaptured(BV_PACKET* packet, void*) override
    {
        const unsigned char* f = packet->GetData();
        if (packet->capturedLength < 46 || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45 || f[23] != 17 ||
            ((f[36] << 8) | f[37]) != m_port)
            return;
        const uint32_t number = (uint32_t(f[42]) << 24) | (uint32_t(f[43]) << 16) | (uint32_t(f[44]) << 8) | f[45];
        std::lock_guard<std::mutex> guard(m_lock);
        m_numbers.push_back(number);
        // The frame check sequence counts on the wire, not in the data.
        if (packet->capturedLength + 4u == packet->originalLength)
            ++m_whole;
    }
    void OnCaptureClock(uint64_t, void*) override {}

    std::vector<uint32_t> Numbers()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers.size();
    }
    size_t Whole()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_whole;
    }

private:
    const uint16_t m_port;
    std::mutex m_lock;
    std::vector<uint32_t> m_numbers;
    size_t m_whole = 0;
};

// Numbered frames from the peer end, in bursts of 16, `perSecond` a second,
// on a thread of its own until it ends.
class Flood {
public:
    Flood(uint16_t port, size_t payload, int perSecond = 80000)
        : m_thread([this, port, payload, perSecond] {
              FrameSender frames(port, payload);
              constexpr int kBurst = 16;
              const auto pace = std::chrono::microseconds(1000000 * kBurst / perSecond);
              auto due = std::chrono::steady_clock::now();
              while (m_sending.load()) {
                  m_next += static_cast<uint32_t>(frames.Send(kBurst, m_next));
                  // Behind (a loaded machine): no catching up in one go.
                  due = std::max(due + pace, std::chrono::steady_clock::now() - pace);
                  std::this_thread::sleep_until(due);
              }
          })
    {
    }
    ~Flood() { End(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    // Ends the flood; the last number sent.
    uint32_t End()
    {
        m_sending.store(false);
        if (m_thread.joinable())
            m_thread.join();
        return m_next - 1;
    }

private:
    std::atomic<bool> m_sending{true};
    std::atomic<uint32_t> m_next{1};
    std::thread m_thread;
};

// Of the numbers a capture got, from its first to its last (or to `last`
// when later): how many it got, how many it missed, and how many it got
// more than once.
struct Tally {
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t counted = 0;
    uint64_t missing = 0;
    uint64_t twice = 0;
};

inline Tally TallyNumbers(std::vector<uint32_t> numbers, uint32_t last = 0)
{
    Tally t;
    if (numbers.empty())
        return t;
    std::sort(numbers.begin(), numbers.end());
    const uint64_t distinct = static_cast<uint64_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
    t.first = numbers.front();
    t.last = std::max(last, numbers[distinct - 1]);
    t.counted = numbers.size();
    t.missing = uint64_t(t.last - t.first) + 1 - distinct;
    t.twice = numbers.size() - distinct;
    return t;
}

// What a driver counted as lost, for whatever reason.
inline uint64_t CountedLost(CPCECaptureDriver* driver)
{
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    driver->GetStatisticsBrief(&brief);
    return brief.adapterLost + brief.noBufferDrops + brief.outOfOrderDrops + brief.driverDrops;
}

} // namespace pcetest
