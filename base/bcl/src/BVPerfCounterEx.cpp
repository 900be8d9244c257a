/*
 * Measures time in ticks of a monotonic clock. It uses nanoseconds from CLOCK_MONOTONIC when that
 * clock works, otherwise milliseconds from the coarse clock, and both the clock and its frequency
 * are probed once and cached in function statics. The getters convert the tick count from
 * GetPeriod into seconds, milliseconds or microseconds.
 */
#include "BVPerfCounterEx.h"

#include <ctime>

namespace {

// The 128-bit product keeps ticks times units from overflowing: 10^13 nanosecond ticks times 10^6
// already exceeds 2^64.
uint64_t ScaleTicks(uint64_t ticks, uint64_t unitsPerSecond, uint64_t frequency)
{
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * unitsPerSecond / frequency);
}

} // namespace

uint64_t CBVPerfCounterEx::QueryFrequency_()
{
    // Nanosecond ticks from the monotonic clock, else milliseconds.
    return GetMeasureFun_() == &Qpc_ ? 1000000000ull : 1000ull;
}

uint64_t CBVPerfCounterEx::Frequency_()
{
    static const uint64_t s_freq = QueryFrequency_();
    return s_freq;
}

void CBVPerfCounterEx::Qpc_(uint64_t& ticks)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void CBVPerfCounterEx::Gtc_(uint64_t& ticks)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    ticks = static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

CBVPerfCounterEx::MeasureFun CBVPerfCounterEx::GetMeasureFun_()
{
    timespec ts;
    return clock_gettime(CLOCK_MONOTONIC, &ts) == 0 ? &Qpc_ : &Gtc_;
}

void CBVPerfCounterEx::Measure_(uint64_t& ticks)
{
    static const MeasureFun s_fn = GetMeasureFun_();
    s_fn(ticks);
}

uint64_t CBVPerfCounterEx::GetSeconds() const
{
    // Integer division truncates: 1500000000 nanosecond ticks give 1 second, but 1500
    // milliseconds.
    return GetPeriod() / Frequency_();
}

uint64_t CBVPerfCounterEx::GetMilliSeconds() const
{
    return ScaleTicks(GetPeriod(), 1000, Frequency_());
}

uint64_t CBVPerfCounterEx::GetMicroSeconds() const
{
    return ScaleTicks(GetPeriod(), 1000000, Frequency_());
}
