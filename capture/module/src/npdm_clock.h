// The process clock: turns adapter clock counters into microseconds since
// 1970 UTC. It is anchored to the wall clock once and then runs with the
// counter, re-anchored once a day by changing its rate, never by a step.
#pragma once

#include <atomic>
#include <cstdint>

namespace npdm {

// An adapter's copy of the clock's reference.
struct ClockCopy {
    uint64_t reference = 0;  // R: counter at the reference time
    uint64_t frequency = 1;  // F: counter units per second
    uint64_t next = 0;       // N: counter of the next calibration
    uint64_t wall = 0;       // W: time at R, microseconds since 1970 UTC
};

// Starts the process clock when it has not started (counter and frequency
// of an adapter clock) and copies it into `copy`.
void InitClock(uint64_t counter, uint64_t frequency, ClockCopy& copy);

// A copy of the process clock as it stands.
ClockCopy CurrentClock();

// Counter value of the process clock's next calibration.
extern std::atomic<uint64_t> g_nextCalibration;

// ConvertCounter for every case: calibrates, refreshes the copy.
uint64_t ConvertCounterSlow(uint64_t counter, ClockCopy& copy);

// Microseconds since 1970 UTC for a counter value; 0 for a counter older
// than the copy's reference. Inline for the packet path, where a
// microsecond counter within the copy's span is all there is to it.
inline uint64_t ConvertCounter(uint64_t counter, ClockCopy& copy)
{
    if (copy.frequency == 1000000u && counter >= copy.reference && counter < copy.next &&
        counter < g_nextCalibration.load(std::memory_order_relaxed))
        return copy.wall + (counter - copy.reference);
    return ConvertCounterSlow(counter, copy);
}

// Wall time in microseconds since 1970 UTC.
uint64_t WallMicroseconds();

// For tests: sets the process clock as if started at (counter, wall).
void ResetClockForTest(uint64_t counter, uint64_t frequency, uint64_t wall);

} // namespace npdm
