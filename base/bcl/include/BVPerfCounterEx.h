// CBVPerfCounterEx: a stopwatch on the monotonic clock (nanosecond ticks).
#pragma once

#include "bvbclapi.h"

#include <cstdint>

class BVBCL_API CBVPerfCounterEx {
public:
    void Start() { Measure_(m_start); }
    void Stop() { Measure_(m_stop); }

    uint64_t GetPeriod() const { return m_stop - m_start; }
    uint64_t GetSeconds() const;
    // Include the fraction of a second.
    uint64_t GetMilliSeconds() const;
    uint64_t GetMicroSeconds() const;

private:
    using MeasureFun = void (*)(uint64_t&);

    static uint64_t QueryFrequency_();
    static uint64_t Frequency_();
    static void Qpc_(uint64_t& ticks);
    static void Gtc_(uint64_t& ticks);
    static MeasureFun GetMeasureFun_();
    static void Measure_(uint64_t& ticks);

    uint64_t m_start = 0;
    uint64_t m_stop = 0;
};
