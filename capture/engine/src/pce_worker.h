// A thread that lives as long as its owner and runs one job at a time. The
// C library keeps what a thread frees in an arena of that thread's, and a
// thread started anew for each run may take another arena each time: work
// that comes back run after run (opening adapters, writing the pool,
// delivering) runs on the same threads, so that it reuses what it freed the
// run before.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class CPCEWorker {
public:
    // `stackBytes` 0 takes the system's size of a thread's stack. A smaller
    // one serves work that goes no deeper, and leaves the memory to the rest
    // where it is short.
    // `idleMs` above 0 lets the thread end after that long without a job;
    // the next job starts another.
    explicit CPCEWorker(const char* name, size_t stackBytes = 0, int idleMs = 0)
        : m_name(name), m_stackBytes(stackBytes), m_idleMs(idleMs)
    {
    }
    ~CPCEWorker();
    CPCEWorker(const CPCEWorker&) = delete;
    CPCEWorker& operator=(const CPCEWorker&) = delete;

    // Hands `job` to the thread, which starts with the first job. False when
    // no thread can be had (the system's errno in `error`), or the last job
    // was not waited for.
    bool Post(std::function<void()> job, int* error = nullptr);
    // Returns once the posted job has run; at once when there is none.
    void Wait();

private:
    static void* Run(void* worker);
    void Proc();

    const char* m_name;
    size_t m_stackBytes;
    int m_idleMs;
    bool m_started = false;
    bool m_ended = false; // the thread ended idle, still to be joined
    pthread_t m_thread{};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_busy = false;
    bool m_quit = false;
};
