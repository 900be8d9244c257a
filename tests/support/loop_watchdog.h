// A test whose program may stop answering (a window that waits on itself
// holds the event loop for good) fails there instead of hanging until the
// test runner's time-out: a thread of its own sees the loop's beat stop and
// ends the process with a failure that says what was going on.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace torvatest {

class LoopWatchdog {
public:
    // Fails when the event loop of the thread that makes it is silent for
    // silentSeconds; doing: what the test was doing meanwhile.
    LoopWatchdog(int silentSeconds, const QString& doing)
        : m_doing(doing.toUtf8()), m_silent(std::chrono::seconds(silentSeconds))
    {
        m_clock.start();
        m_lastBeat = 0;
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_lastBeat = m_clock.elapsed(); });
        m_beat.start(100);
        m_thread = std::thread([this] { watch(); });
    }

    ~LoopWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

    // What the test does from now on, for the failure's message.
    void setDoing(const QString& doing)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_doing = doing.toUtf8();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stop; })) {
            const qint64 silentMs = m_clock.elapsed() - m_lastBeat;
            if (silentMs < std::chrono::duration_cast<std::chrono::milliseconds>(m_silent).count())
                continue;
            std::fprintf(stderr, "FAIL!  : the event loop has not answered for %lld ms while %s\n",
                         static_cast<long long>(silentMs), m_doing.constData());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }

    QByteArray m_doing;
    const std::chrono::seconds m_silent;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastBeat;
    QTimer m_beat;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace torvatest
