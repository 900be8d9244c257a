#include "bvbcl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <time.h>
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

// CPU time of a thread in milliseconds.
double ThreadCpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Burns 5 ms of its own CPU time, then sleeps 5 ms, until told to stop: half
// of one core on an idle machine, less when other work competes for it.
class HalfCoreBurner {
public:
    HalfCoreBurner()
        : m_thread([this] {
              m_tid = ThreadId();
              const pthread_t self = pthread_self();
              while (!m_stop) {
                  const double until = ThreadCpuMs(self) + 5;
                  while (ThreadCpuMs(self) < until) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
        while (m_tid == 0)
            std::this_thread::yield();
    }
    // Share of one core, in percent, that the thread used over `window`.
    double MeasureShare(std::chrono::milliseconds window)
    {
        const double cpu0 = ThreadCpuMs(m_thread.native_handle());
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(window);
        const double cpu = ThreadCpuMs(m_thread.native_handle()) - cpu0;
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
        return 100.0 * cpu / wall;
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

TEST(CpuUsage, ThreadBurningHalfACoreReadsWhatItBurned)
{
    HalfCoreBurner burner;
    CBVCpuUsage cpu;
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    ASSERT_EQ(cpu.AddThread(burner.Tid(), 7), 1);
    ASSERT_EQ(cpu.AddProcess(pid), 1);
    // A baseline and two samples of 500 ms each; the second sample is the
    // one read, and the burner's own clock measures the same stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double burned = burner.MeasureShare(std::chrono::milliseconds(800));

    // About fifty on an idle machine; under load the burner gets less, and
    // the reading must follow what it really used.
    int thread = cpu.GetThreadCpuUsage(burner.Tid());
    EXPECT_GT(burned, 10.0);
    EXPECT_NEAR(thread, burned, 15.0);
    EXPECT_LE(thread, 75);
    EXPECT_EQ(cpu.GetThreadClassCpuUsage(7), thread);
    EXPECT_EQ(cpu.GetThreadClassCpuUsage(8), 0);
    int process = cpu.GetProcessCpuUsage(pid);
    EXPECT_GE(process, thread - 15);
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
