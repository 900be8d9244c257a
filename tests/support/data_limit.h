// Lowers the process' limit of private writable memory (RLIMIT_DATA) to what
// it holds now plus a margin, for tests of what a start says when memory
// cannot be had; the limit before comes back when it goes out of scope.
// StacksInUse makes a new thread need memory for its stack under it;
// SystemStacksTooLarge makes one of the system's size never fit.
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvatest {

class DataLimit {
public:
    explicit DataLimit(size_t marginBytes)
    {
        m_set = getrlimit(RLIMIT_DATA, &m_before) == 0;
        if (m_set)
            m_set = setMargin(marginBytes);
    }
    ~DataLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_DATA, &m_before);
    }
    DataLimit(const DataLimit&) = delete;
    DataLimit& operator=(const DataLimit&) = delete;
    bool isSet() const { return m_set; }
    // The limit anew: what the process holds now plus `marginBytes`.
    bool setMargin(size_t marginBytes)
    {
        rlimit lowered = m_before;
        lowered.rlim_cur = dataInUse() + marginBytes;
        return setrlimit(RLIMIT_DATA, &lowered) == 0;
    }

    static size_t dataInUse()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 7, "VmData:") == 0)
                return size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
        return 0;
    }

private:
    rlimit m_before{};
    bool m_set = false;
};

// The C library keeps the stacks of ended threads (up to 40 MiB) for the
// next ones, which then need no memory under a lowered limit. While this
// lives, threads of its own hold every such stack.
class StacksInUse {
public:
    StacksInUse()
    {
        size_t stack = 8u << 20;
        pthread_attr_t attributes;
        if (pthread_getattr_default_np(&attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        const size_t count = (40u << 20) / (stack > 0 ? stack : 1) + 1;
        for (size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [this] { return m_released; });
            });
    }
    ~StacksInUse()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    StacksInUse(const StacksInUse&) = delete;
    StacksInUse& operator=(const StacksInUse&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    std::vector<std::thread> m_threads;
};

// While this lives, a thread made with the system's stack size (a
// std::thread's, a QThread's) needs a stack of 1 GiB, which no margin
// under a DataLimit holds whatever stacks other threads free meanwhile
// or the C library keeps: a test sees such a thread refused every time,
// while threads of a size of their own (and the heap) have the margin.
class SystemStacksTooLarge {
public:
    SystemStacksTooLarge()
    {
        pthread_attr_t attributes;
        if (pthread_getattr_default_np(&attributes) != 0)
            return;
        if (pthread_attr_getstacksize(&attributes, &m_before) == 0 &&
            pthread_attr_setstacksize(&attributes, size_t(1) << 30) == 0)
            m_set = pthread_setattr_default_np(&attributes) == 0;
        pthread_attr_destroy(&attributes);
    }
    ~SystemStacksTooLarge()
    {
        pthread_attr_t attributes;
        if (!m_set || pthread_getattr_default_np(&attributes) != 0)
            return;
        if (pthread_attr_setstacksize(&attributes, m_before) == 0)
            pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    SystemStacksTooLarge(const SystemStacksTooLarge&) = delete;
    SystemStacksTooLarge& operator=(const SystemStacksTooLarge&) = delete;
    bool isSet() const { return m_set; }

private:
    size_t m_before = 0;
    bool m_set = false;
};

} // namespace torvatest
