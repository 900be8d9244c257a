// A lock for the short critical sections of the capture dispatch thread:
// taking it is one atomic exchange and releasing it a plain store, where a
// mutex costs two locked instructions and a library call. A waiter spins a
// little and then yields; no section under it may block.
#pragma once

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

class SpinLock {
public:
    void lock()
    {
        for (int tries = 0; m_locked.exchange(true, std::memory_order_acquire); ++tries) {
            while (m_locked.load(std::memory_order_relaxed)) {
                if (tries < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    _mm_pause();
#endif
                    ++tries;
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};
