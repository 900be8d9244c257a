#include "bvbcl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

uint32_t ThreadId()
{
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

// Busy for 5 ms, asleep for 5 ms, until told to stop: half of one core.
class HalfCoreBurner {
public:
    HalfCoreBurner()
        : m_thread([this] {
              m_tid = ThreadId();
              while (!m_stop) {
                  auto until = Clock::now() + std::chrono::milliseconds(5);
                  while (Clock::now() < until) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
        while (m_tid == 0)
            std::this_thread::yield();
    }
    ~HalfCoreBurner()
    {
        m_stop = true;
        m_thread.join();
    }
    uint32_t Tid() const { return m_tid; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_tid{0};
    std::thread m_thread;
};

TEST(CpuUsage, RecordsAreAddedAndRemovedOnce)
{
    CBVCpuUsage cpu;
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    EXPECT_EQ(cpu.GetProcessCpuUsage(pid), 0);
    EXPECT_EQ(cpu.AddProcess(pid), 1);
    EXPECT_EQ(cpu.AddProcess(pid), 0);
    EXPECT_EQ(cpu.GetProcessCpuUsage(pid), 0);  // no baseline yet
    EXPECT_EQ(cpu.RemoveProcess(pid), 1);
    EXPECT_EQ(cpu.RemoveProcess(pid), 0);
    EXPECT_EQ(cpu.AddProcess(0x7FFFFFF0u), 0);  // no such process

    EXPECT_EQ(cpu.AddThread(ThreadId(), 1), 1);
    EXPECT_EQ(cpu.AddThread(ThreadId(), 1), 0);
    EXPECT_EQ(cpu.RemoveThread(ThreadId()), 1);
    EXPECT_EQ(cpu.RemoveThread(ThreadId()), 0);
    EXPECT_EQ(cpu.GetThreadCpuUsage(12345678), 0);
}

TEST(CpuUsage, ThreadBurningHalfACoreReadsAboutFifty)
{
    HalfCoreBurner burner;
    CBVCpuUsage cpu;
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    ASSERT_EQ(cpu.AddThread(burner.Tid(), 7), 1);
    ASSERT_EQ(cpu.AddProcess(pid), 1);
    // A baseline and two samples of 500 ms each.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));

    int thread = cpu.GetThreadCpuUsage(burner.Tid());
    EXPECT_GE(thread, 25);
    EXPECT_LE(thread, 75);
    EXPECT_EQ(cpu.GetThreadClassCpuUsage(7), thread);
    EXPECT_EQ(cpu.GetThreadClassCpuUsage(8), 0);
    int process = cpu.GetProcessCpuUsage(pid);
    EXPECT_GE(process, 25);
    EXPECT_LE(process, 100);
    int system = cpu.GetSystemCpuUsage();
    EXPECT_GT(system, 0);
    EXPECT_LE(system, 100);
}

TEST(CpuUsage, SamplerStopsPromptlyAndStartsAgain)
{
    auto start = Clock::now();
    {
        CBVCpuUsage first;
        CBVCpuUsage second;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

    HalfCoreBurner burner;
    CBVCpuUsage again;
    ASSERT_EQ(again.AddThread(burner.Tid(), 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_GT(again.GetThreadCpuUsage(burner.Tid()), 0);
}

} // namespace
