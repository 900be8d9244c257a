/*
 * Runs posted jobs one at a time on one pthread that the first Post starts; with an idle limit the
 * thread may end itself, and the next Post joins it and starts another. Post, Wait and the thread
 * share m_job, m_busy, m_ended and m_quit under m_lock and signal each change on m_changed. Post
 * refuses while a job is still busy, so each Post must be followed by Wait.
 */
#include "pce_worker.h"

#include "bvbcl.h"

#include <cerrno>
#include <chrono>
#include <utility>

CPCEWorker::~CPCEWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_started)
        pthread_join(m_thread, nullptr);
}

bool CPCEWorker::Post(std::function<void()> job, int* error)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_busy)
        return false;
    // The ended thread is joined before m_thread is reused by pthread_create.
    if (m_ended) {
        pthread_join(m_thread, nullptr);
        m_started = false;
        m_ended = false;
    }
    if (!m_started) {
        pthread_attr_t attributes;
        int rc = pthread_attr_init(&attributes);
        if (rc == 0 && m_stackBytes > 0)
            rc = pthread_attr_setstacksize(&attributes, m_stackBytes);
        if (rc == 0)
            rc = pthread_create(&m_thread, &attributes, &CPCEWorker::Run, this);
        pthread_attr_destroy(&attributes);
        if (rc != 0) {
            if (error != nullptr)
                *error = rc;
            return false;
        }
        m_started = true;
    }
    m_job = std::move(job);
    m_busy = true;
    guard.unlock();
    m_changed.notify_all();
    return true;
}

void CPCEWorker::Wait()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return !m_busy; });
}

void* CPCEWorker::Run(void* worker)
{
    static_cast<CPCEWorker*>(worker)->Proc();
    return nullptr;
}

void CPCEWorker::Proc()
{
    BVBCL_SetThreadName(m_name);
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        const auto called = [this] { return m_quit || m_busy; };
        if (m_idleMs <= 0)
            m_changed.wait(guard, called);
        else if (!m_changed.wait_for(guard, std::chrono::milliseconds(m_idleMs), called))
            m_ended = true;
        // A timed-out wait, or m_quit, with no job pending ends the thread; a quit that finds a
        // job still pending runs it first and ends on the next pass.
        if (!m_busy)
            return;
        std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
