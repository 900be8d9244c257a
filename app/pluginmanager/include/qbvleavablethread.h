// A thread that its owner may leave to end by itself when the owner goes:
// an adapter can take long to open, and the window's thread waits for none
// while the program runs. What a left thread still does uses Qt and the
// libraries, so the program's end waits for every left thread before it
// tears them down (qbvJoinLeftThreads, which the plug-ins' release calls);
// a call that never returns (an opening hung in the system) holds it for a
// bounded time only, after which the program leaves without tearing down.
#pragma once

#include "qbvpluginmanager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QBV_PLUGINMANAGER_API QbvLeavableThread {
public:
    QbvLeavableThread() = default;
    // Runs work on a thread of its own; throws std::system_error, as
    // std::thread does, when none can be had. A name (at most 15 bytes) is
    // the thread's from the moment it is made: one that named itself as it
    // began went by its maker's name until it first ran.
    explicit QbvLeavableThread(std::function<void()> work, const char* name = nullptr);
    QbvLeavableThread(QbvLeavableThread&&) = default;
    QbvLeavableThread& operator=(QbvLeavableThread&&) = default;
    // As std::thread's: one still joinable ends the process.
    ~QbvLeavableThread() = default;

    bool joinable() const { return m_thread.joinable(); }
    void join() { m_thread.join(); }
    // The owner goes without waiting: the thread is joined once it ended,
    // at the latest by the program's end; then, on the thread that joins
    // it (the window's), afterEnd runs (it frees what the thread used);
    // at once when there is no thread.
    void leave(std::function<void()> afterEnd = {});

private:
    std::shared_ptr<std::atomic<bool>> m_ended;
    std::thread m_thread;
};

// Joins every thread left so far, waiting for those still running, and
// runs what each leaves to be done after it. On the window's thread, once
// nothing leaves threads any more: at the program's end. With waitMs not
// negative, false when one was still running that long after the call: it
// stays left.
QBV_PLUGINMANAGER_API bool qbvJoinLeftThreads(int waitMs = -1);
