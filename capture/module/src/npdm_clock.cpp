/*
 * Turns counter readings into wall-clock microseconds through one process-wide reference (counter,
 * rate, wall time) that InitClock starts once and that each caller copies into a ClockCopy of its
 * own. ConvertCounterSlow predicts from the caller's copy and swaps in the shared copy once the
 * counter passes the copy's end. When the shared calibration point, a day of counts ahead, is
 * reached, one thread at a time recalibrates: it compares the prediction with the real wall time
 * and re-estimates the rate.
 */
#include "npdm_clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace npdm {

// On a line of its own: read on every packet, written once a day.
alignas(64) std::atomic<uint64_t> g_nextCalibration{~0ull};

namespace {

constexpr uint64_t kSecondsPerDay = 86400;
constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kToleranceMs = 500;

struct ProcessClock {
    std::mutex lock;                 // guards the reference fields
    ClockCopy current;
    std::atomic<bool> busy{false};
    std::atomic<bool> valid{false};
    uint64_t initialFrequency = 0;   // F0
    uint64_t startCounter = 0;       // S
    uint64_t startWall = 0;          // V
    bool initialised = false;
};

ProcessClock g_clock;

uint64_t Predict(uint64_t counter, const ClockCopy& copy)
{
    // Adapter clocks count microseconds: no 128-bit division for them.
    if (copy.frequency == 1000000u)
        return copy.wall + (counter - copy.reference);
    // The counter delta times 1,000,000 can overflow 64 bits once the delta exceeds about 1.8e13
    // counts, which is about five hours at 1 GHz, so the product is taken in 128 bits.
    unsigned __int128 elapsed = static_cast<unsigned __int128>(counter - copy.reference) * 1000000u;
    return copy.wall + static_cast<uint64_t>(elapsed / copy.frequency);
}

void Recalibrate(uint64_t counter)
{
    uint64_t q = WallMicroseconds();
    std::lock_guard<std::mutex> guard(g_clock.lock);
    g_clock.valid = false;
    ClockCopy& c = g_clock.current;
    uint64_t seconds = q > g_clock.startWall ? (q - g_clock.startWall) / 1000000u : 0;
    uint64_t predicted = Predict(counter, c);
    // Positive when the wall clock is ahead of the prediction.
    int64_t deviationMs = static_cast<int64_t>(q / 1000u) - static_cast<int64_t>(predicted / 1000u);
    uint64_t frequency = c.frequency;
    // Within ±500 ms, the rate is averaged since the start: for example, 86,400,000,000 counts
    // over 86,400 seconds gives 1,000,000.
    if (deviationMs >= -kToleranceMs && deviationMs <= kToleranceMs) {
        // Less than a second of wall time since the start (the wall clock
        // went back): no estimate, the rate stays.
        if (seconds > 0 && counter > g_clock.startCounter)
            frequency = (counter - g_clock.startCounter) / seconds;
    } else {
        // Otherwise F0 is scaled by day/(day+deviation), which treats the deviation as a day's
        // drift: a wall clock 1000 ms ahead gives a slightly lower rate.
        frequency = static_cast<uint64_t>(static_cast<__int128>(g_clock.initialFrequency) * kMillisecondsPerDay /
                                          (kMillisecondsPerDay + deviationMs));
    }
    // A zero rate falls back to F0, so Predict never divides by zero.
    c.frequency = frequency > 0 ? frequency : g_clock.initialFrequency;
    c.reference = counter;
    // The new segment starts at the predicted time rather than the real one, so converted times do
    // not jump; only the rate changes.
    c.wall = predicted;
    c.next = counter + g_clock.initialFrequency * kSecondsPerDay;
    g_nextCalibration = c.next;
    g_clock.valid = true;
}

} // namespace

uint64_t WallMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Starts the clock at (counter, wall); called under the clock's lock.
static void StartClock(uint64_t counter, uint64_t frequency, uint64_t wall)
{
    g_clock.current = {counter, frequency, counter + frequency * kSecondsPerDay, wall};
    g_clock.initialFrequency = frequency;
    g_clock.startCounter = counter;
    g_clock.startWall = wall;
    g_nextCalibration = g_clock.current.next;
    g_clock.valid = true;
    g_clock.initialised = true;
}

void InitClock(uint64_t counter, uint64_t frequency, ClockCopy& copy)
{
    std::lock_guard<std::mutex> guard(g_clock.lock);
    // Only the first call with a nonzero frequency starts the clock; later calls just take a copy.
    if (!g_clock.initialised && frequency > 0)
        StartClock(counter, frequency, WallMicroseconds());
    copy = g_clock.current;
}

ClockCopy CurrentClock()
{
    std::lock_guard<std::mutex> guard(g_clock.lock);
    return g_clock.current;
}

void ResetClockForTest(uint64_t counter, uint64_t frequency, uint64_t wall)
{
    std::lock_guard<std::mutex> guard(g_clock.lock);
    StartClock(counter, frequency, wall);
}

uint64_t ConvertCounterSlow(uint64_t counter, ClockCopy& copy)
{
    if (counter >= g_nextCalibration.load(std::memory_order_relaxed) && !g_clock.busy.exchange(true)) {
        Recalibrate(counter);
        g_clock.busy = false;
    }
    // Counts before the copy's reference would wrap in the unsigned subtraction.
    if (counter < copy.reference)
        return 0;
    if (counter >= copy.next && g_clock.valid) {
        std::lock_guard<std::mutex> guard(g_clock.lock);
        const ClockCopy& c = g_clock.current;
        // A shared copy that does not cover this counter is not adopted; the old copy goes on
        // extrapolating.
        if (c.reference <= counter && counter < c.next)
            copy = c;
    }
    return Predict(counter, copy);
}

} // namespace npdm
