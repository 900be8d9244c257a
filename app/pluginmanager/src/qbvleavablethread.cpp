#include "qbvleavablethread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct LeftThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
    std::function<void()> afterEnd;
};

struct LeftThreads {
    std::mutex lock;
    // A thread of this kind ended (left or not yet).
    std::condition_variable ended;
    std::vector<LeftThread> threads;
};

// Never freed: a thread may be left while the program ends.
LeftThreads& leftThreads()
{
    static auto* left = new LeftThreads;
    return *left;
}

// Joins the left threads that ended, or all of them, and runs what comes
// after each, outside the lock (it may leave a thread too).
void joinLeft(bool waitForAll)
{
    std::vector<LeftThread> done;
    {
        LeftThreads& left = leftThreads();
        std::lock_guard<std::mutex> lock(left.lock);
        for (auto it = left.threads.begin(); it != left.threads.end();) {
            if (waitForAll || it->ended->load()) {
                done.push_back(std::move(*it));
                it = left.threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (LeftThread& each : done) {
        each.thread.join();
        if (each.afterEnd)
            each.afterEnd();
    }
}

} // namespace

QbvLeavableThread::QbvLeavableThread(std::function<void()> work, const char* name)
    : m_ended(std::make_shared<std::atomic<bool>>(false)),
      m_thread([work = std::move(work), ended = m_ended] {
          work();
          LeftThreads& left = leftThreads();
          {
              std::lock_guard<std::mutex> lock(left.lock);
              ended->store(true);
          }
          left.ended.notify_all();
      })
{
    if (name)
        pthread_setname_np(m_thread.native_handle(), name);
}

void QbvLeavableThread::leave(std::function<void()> afterEnd)
{
    // Those left before that have ended since: no thread piles up.
    joinLeft(false);
    if (!m_thread.joinable()) {
        if (afterEnd)
            afterEnd();
        return;
    }
    LeftThreads& left = leftThreads();
    std::lock_guard<std::mutex> lock(left.lock);
    left.threads.push_back({std::move(m_thread), std::move(m_ended), std::move(afterEnd)});
}

bool qbvJoinLeftThreads(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // What runs after one may leave another.
    for (;;) {
        {
            LeftThreads& left = leftThreads();
            std::unique_lock<std::mutex> lock(left.lock);
            const auto oneEnded = [&left] {
                for (const LeftThread& each : left.threads) {
                    if (each.ended->load())
                        return true;
                }
                return left.threads.empty();
            };
            if (waitMs >= 0 && !left.ended.wait_until(lock, deadline, oneEnded))
                return false;
            if (left.threads.empty())
                return true;
        }
        joinLeft(waitMs < 0);
    }
}
