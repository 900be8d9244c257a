// A capture callback that keeps the receive thread of its adapter in the
// first packet's callback until released: an adapter held so cannot start
// a further receiver meanwhile, as one slow to open. A guard lets go by
// itself after ten seconds, so that a caller that waits still comes back;
// a hold without it lasts until released, as an opening that hangs.
// HeldOpening holds an adapter as an opening that hangs in the system does.
#pragma once

#include "bvpce.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Keeps the thread that comes first until released; a guarded hold lets go
// by itself after ten seconds. Any later thread passes.
class ThreadHold {
public:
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

protected:
    void hold(bool guarded)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_released)
            return;
        m_holding = true;
        if (guarded)
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        else
            m_changed.wait(lock, [this] { return m_released; });
        m_holding = false;
        m_released = true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};

class HeldAdapter : public IPCECaptureCallback, public ThreadHold {
public:
    explicit HeldAdapter(bool guarded = true) : m_guarded(guarded) {}

    void OnPacketCaptured(BV_PACKET*, void*) override { hold(m_guarded); }
    void OnCaptureClock(uint64_t, void*) override {}

private:
    const bool m_guarded;
};

// An opening of the adapter, on a thread of its own, whose start does not
// return until released: it holds the adapter as an opening that hangs in
// the system does, across the activation (the adapter's control and its
// receivers' lock), so that every further call that needs them waits. The
// hold lets go as it goes, and the adapter is stopped and closed again.
class HeldOpening : public IPCEAdapterCallback, public ThreadHold {
public:
    explicit HeldOpening(CPCEAdapter* adapter) : m_adapter(adapter)
    {
        m_adapter->AddRef();
        m_opened = m_adapter->Open() == 0;
        if (m_opened)
            m_thread = std::thread([this] { m_started = m_adapter->Start(this, nullptr) == 0; });
    }
    ~HeldOpening()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
        if (m_started)
            m_adapter->Stop(this);
        if (m_opened)
            m_adapter->Close();
        m_adapter->Release();
    }
    HeldOpening(const HeldOpening&) = delete;
    HeldOpening& operator=(const HeldOpening&) = delete;

    void OnAdapterPacket(BV_PACKET*, void*) override {}
    void OnReceiveBegin(void*) override {}
    void OnReceiveEnd(void*) override {}
    void OnReceiveFailed(void*) override {}
    void OnReceiveStarted(void*) override { hold(false); }
    int WantsRecognition() override { return 0; }
    int WantsWholeFrames() override { return 0; }

private:
    CPCEAdapter* m_adapter;
    bool m_opened = false;
    bool m_started = false;
    std::thread m_thread;
};
