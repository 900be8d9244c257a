/*
 * Runs posted jobs one at a time, in posting order, on a single thread that the first post starts.
 * The worker and the thread share one Shared block through a shared_ptr, guarded by its mutex. The
 * destructor sets ending and joins the thread. leave also sets ending but hands the thread off, so
 * the block lives on in serve until the queued jobs are done.
 */
#include "ccaptureworker.h"

#include "qbvleavablethread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

struct CCaptureWorker::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool ending = false;
    QbvLeavableThread thread;

    // The thread holds the shared part: it outlives a worker that left it.
    static void serve(std::shared_ptr<Shared> shared)
    {
        // Names the thread for debuggers and process listings.
        pthread_setname_np(pthread_self(), "captureStart");
        std::unique_lock<std::mutex> lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->ending || !shared->jobs.empty(); });
            // When woken by ending with jobs still queued, the loop keeps serving them; it returns
            // only once the queue is empty.
            if (shared->jobs.empty())
                return;
            std::function<void()> job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            // Set before the lock drops, so idle() stays false while the job runs.
            shared->running = true;
            lock.unlock();
            job();
            // The job, and whatever it captured, is destroyed before the lock is taken again.
            job = nullptr;
            lock.lock();
            shared->running = false;
        }
    }
};

CCaptureWorker::CCaptureWorker() : m_shared(std::make_shared<Shared>()) {}

CCaptureWorker::~CCaptureWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->ending = true;
    }
    m_shared->changed.notify_all();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
}

bool CCaptureWorker::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Started by the first post. After a failed start the job is not queued.
    if (!m_shared->thread.joinable()) {
        try {
            // The lambda holds its own reference to the shared block.
            m_shared->thread = QbvLeavableThread([shared = m_shared] { Shared::serve(shared); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_shared->jobs.push_back(std::move(job));
    m_shared->changed.notify_all();
    return true;
}

bool CCaptureWorker::idle() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return !m_shared->running && m_shared->jobs.empty();
}

void CCaptureWorker::leave(std::function<void()> afterEnd)
{
    QbvLeavableThread thread;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->ending = true;
        m_shared->changed.notify_all();
        // Moved out, so the destructor finds no joinable thread and does not wait.
        thread = std::move(m_shared->thread);
    }
    // afterEnd may free this worker.
    thread.leave(std::move(afterEnd));
}
