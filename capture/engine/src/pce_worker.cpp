#include "pce_worker.h"

#include "bvbcl.h"

#include <cerrno>
#include <system_error>
#include <utility>

CPCEWorker::~CPCEWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CPCEWorker::Post(std::function<void()> job, int* error)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_busy)
        return false;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&CPCEWorker::Proc, this);
        } catch (const std::system_error& e) {
            if (error != nullptr)
                *error = e.code().value();
            return false;
        } catch (...) {
            if (error != nullptr)
                *error = ENOMEM;
            return false;
        }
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

void CPCEWorker::Proc()
{
    BVBCL_SetThreadName(m_name);
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_quit || m_busy; });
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
