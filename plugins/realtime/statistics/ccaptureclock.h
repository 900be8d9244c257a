// The clock the packets are stamped on, as the statistics read it. Capture
// stamps on the boot clock anchored to wall time once, so a step of the
// wall clock leaves the two apart: the rolls choose the second they show by
// this clock, and a packet counts in a second of it.
#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>

class CCaptureClock {
public:
    // Microseconds since 1970 on the capture clock; 0 while it cannot be
    // read (no run captures).
    using Reading = std::function<quint64()>;

    // Without a reading: the wall clock.
    explicit CCaptureClock(Reading reading = {});

    // Only while nothing reads the clock.
    void setReading(Reading reading);

    // Any thread. Between readings the capture clock runs on from the last
    // one with the boot clock, which it follows; before the first it is the
    // wall clock.
    quint64 nowUs() const;
    qint64 nowMs() const { return qint64(nowUs() / 1000u); }

    // The clock of whoever is given none.
    static const CCaptureClock* wallClock();

private:
    Reading m_reading;
    mutable std::mutex m_lock;
    mutable quint64 m_lastReading = 0;
    mutable quint64 m_lastReadingBoot = 0;
};

// The second a packet counts in, kept by its counting thread (the dispatch
// thread): the second of its stamp, or the clock's current second for a
// stamp ahead of the clock (the wall clock stepped back while the packet
// waited to be read), so that no second is counted before it has begun.
// The clock is read only when a stamp passes the latest second it was seen
// to reach, about once a second.
class CPacketSecond {
public:
    explicit CPacketSecond(const CCaptureClock* clock = CCaptureClock::wallClock()) : m_clock(clock) {}

    // Only while no packet is counted.
    void setClock(const CCaptureClock* clock)
    {
        m_clock = clock;
        m_reached = -1;
    }

    qint64 of(quint64 timestamp)
    {
        const qint64 second = qint64(timestamp / 1000000u);
        if (second <= m_reached)
            return second;
        m_reached = qMax(m_reached, qint64(m_clock->nowUs() / 1000000u));
        return qMin(second, m_reached);
    }

private:
    const CCaptureClock* m_clock;
    qint64 m_reached = -1;
};
