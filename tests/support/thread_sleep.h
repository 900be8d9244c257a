// Whether a thread of this process sleeps (a pause such as the capture
// stop's settle) or waits for another thread, as the kernel tells the
// system call it waits in.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace threadsleep {

inline pid_t currentThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The number of the system call the thread waits in; -1 while it runs or
// when it cannot be read.
inline long systemCall(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[64] = {};
    const ssize_t read = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (read <= 0)
        return -1;
    // "running" while on a processor, else the call's number first.
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    return end != text ? number : -1;
}

inline bool sleeping(pid_t thread)
{
    const long number = systemCall(thread);
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// Waits for another thread of the process: to end (a join), or to let go
// of a lock.
inline bool waitingForAnother(pid_t thread)
{
    return systemCall(thread) == SYS_futex;
}

// Looks at the thread every millisecond from its construction until seen().
class Watch {
public:
    explicit Watch(pid_t thread)
        : m_looking([this, thread] {
              while (!m_done.load()) {
                  if (sleeping(thread))
                      m_seen.store(true);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Watch() { seen(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether the thread was seen asleep meanwhile; it is no longer watched.
    bool seen()
    {
        m_done.store(true);
        if (m_looking.joinable())
            m_looking.join();
        return m_seen.load();
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_seen{false};
    std::thread m_looking;
};

// Calls letGo once the thread waits for another one (say, the program's
// end joins a thread held by what letGo lets go of), or at the latest when
// it goes itself.
class LetGoWhenWaiting {
public:
    LetGoWhenWaiting(pid_t thread, std::function<void()> letGo)
        : m_letGo(std::move(letGo)), m_looking([this, thread] {
              while (!m_done.load() && !waitingForAnother(thread))
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              m_letGo();
          })
    {
    }
    ~LetGoWhenWaiting()
    {
        m_done.store(true);
        m_looking.join();
    }
    LetGoWhenWaiting(const LetGoWhenWaiting&) = delete;
    LetGoWhenWaiting& operator=(const LetGoWhenWaiting&) = delete;

private:
    std::function<void()> m_letGo;
    std::atomic<bool> m_done{false};
    std::thread m_looking;
};

} // namespace threadsleep
