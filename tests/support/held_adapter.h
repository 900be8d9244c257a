// A capture callback that keeps the receive thread of its adapter in the
// first packet's callback until released: an adapter held so cannot start
// a further receiver meanwhile, as one slow to open. A guard lets go by
// itself after ten seconds, so that a caller that waits still comes back;
// a hold without it lasts until released, as an opening that hangs.
#pragma once

#include "bvpce.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class HeldAdapter : public IPCECaptureCallback {
public:
    explicit HeldAdapter(bool guarded = true) : m_guarded(guarded) {}

    void OnPacketCaptured(BV_PACKET*, void*) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_released)
            return;
        m_holding = true;
        if (m_guarded)
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        else
            m_changed.wait(lock, [this] { return m_released; });
        m_holding = false;
        m_released = true;
    }
    void OnCaptureClock(uint64_t, void*) override {}

    bool holding()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const bool m_guarded;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};
