/*
 * Gives capture time in microseconds. A nonzero reading is used as it is. Between readings, time
 * runs on from the last reading by the boot-time clock, and with no reading yet the wall clock is
 * used. A mutex guards the remembered reading.
 */
#include "ccaptureclock.h"

#include <time.h>

namespace {

quint64 microseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return quint64(now.tv_sec) * 1000000u + quint64(now.tv_nsec) / 1000u;
}

} // namespace

CCaptureClock::CCaptureClock(Reading reading) : m_reading(std::move(reading)) {}

void CCaptureClock::setReading(Reading reading)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_reading = std::move(reading);
    // A new source drops the old anchor.
    m_lastReading = 0;
}

quint64 CCaptureClock::nowUs() const
{
    const quint64 read = m_reading ? m_reading() : 0;
    // That of the adapters: it goes on while the machine is suspended.
    const quint64 boot = microseconds(CLOCK_BOOTTIME);
    std::lock_guard<std::mutex> locker(m_lock);
    if (read != 0) {
        m_lastReading = read;
        m_lastReadingBoot = boot;
        return read;
    }
    if (m_lastReading != 0)
        return m_lastReading + (boot - m_lastReadingBoot);
    return microseconds(CLOCK_REALTIME);
}

const CCaptureClock* CCaptureClock::wallClock()
{
    static const CCaptureClock wall;
    return &wall;
}
