// The process clock of the adapter module: counters to wall time, and the
// daily re-anchoring that changes the rate instead of stepping.
#include "npdm_clock.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kFrequency = 1000000;  // counter units per second
constexpr uint64_t kDay = 86400;
constexpr uint64_t kStart = 5000000;      // counter at the clock's start

TEST(NpdmClock, CountersTurnIntoWallTimeFromTheStart)
{
    const uint64_t wall = npdm::WallMicroseconds();
    npdm::ResetClockForTest(kStart, kFrequency, wall);
    npdm::ClockCopy copy;
    npdm::InitClock(kStart, kFrequency, copy);  // already started: only copies
    EXPECT_EQ(npdm::ConvertCounter(kStart, copy), wall);
    EXPECT_EQ(npdm::ConvertCounter(kStart + 1500000, copy), wall + 1500000);
    EXPECT_EQ(npdm::ConvertCounter(kStart - 1, copy), 0u) << "older than the reference";
}

// One day of counter time on, the wall clock reads `ahead` ms more than the
// clock predicts.
struct DriftCase {
    const char* name;
    int64_t aheadMs;
    bool rateFromDeviation;  // else the measured average rate
};

void PrintTo(const DriftCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string DriftName(const ::testing::TestParamInfo<DriftCase>& info)
{
    return testcasenames::CaseName(info.param.name, info.index);
}

const DriftCase kDriftCases[] = {
    {"2 s ahead: the deviation is absorbed over the next day", 2000, true},
    {"3 s behind: the same the other way", -3000, true},
    {"within half a second: the measured rate", 0, false},
};

class NpdmClockDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(NpdmClockDrift, RecalibrationChangesTheRateWithoutAStep)
{
    const DriftCase& c = GetParam();
    // Started a day ago (less the deviation), so that the day's end is now.
    const uint64_t now = npdm::WallMicroseconds();
    const uint64_t wall = now - kDay * 1000000 - static_cast<uint64_t>(c.aheadMs * 1000);
    npdm::ResetClockForTest(kStart, kFrequency, wall);
    npdm::ClockCopy copy;
    npdm::InitClock(kStart, kFrequency, copy);
    const uint64_t dayLater = kStart + kFrequency * kDay;
    const uint64_t predicted = wall + kDay * 1000000;
    EXPECT_EQ(npdm::ConvertCounter(dayLater, copy), predicted) << "no step at the recalibration";
    const uint64_t oneSecond = npdm::ConvertCounter(dayLater + kFrequency, copy) - predicted;
    if (c.rateFromDeviation) {
        const double frequency = double(kFrequency) * 86400000.0 / (86400000.0 + double(c.aheadMs));
        EXPECT_NEAR(double(oneSecond), 1e12 / frequency, 1.0);
    } else {
        EXPECT_NEAR(double(oneSecond), 1000000.0, 20.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NpdmClockDrift, ::testing::ValuesIn(kDriftCases), DriftName);

} // namespace
