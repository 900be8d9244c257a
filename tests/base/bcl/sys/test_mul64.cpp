/*
 * Table tests for MulDiv64 (a × b / c) and MulShr64 (a × b >> shift), whose products may be wider
 * than 64 bits. The cases cover truncation toward zero for every sign mix, quotients that fit
 * although the product does not, results reduced modulo 2^64, a zero divisor returning 0, and
 * large shift counts returning 0.
 */
#include "bvbcl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// 2^62, so P62 × 4 = 2^64 already overflows int64_t.
constexpr int64_t P62 = int64_t{1} << 62;

struct MulDivCase {
    int64_t a, b, c, expected;
};

TEST(MulDiv64, Table)
{
    // Worked case: 2^40 × 2^40 = 2^80, and (2^40 − 1)(2^40 + 1) = 2^80 − 1 leaves remainder 1, so
    // the quotient is 2^40 − 1.
    const MulDivCase cases[] = {
        {7, 3, 2, 10},
        {-7, 3, 2, -10},             // towards zero
        {7, -3, 2, -10},
        {7, 3, -2, -10},
        {-7, -3, 2, 10},
        {-7, -3, -2, -10},
        {P62, 4, 8, P62 / 2},        // product beyond 64 bits, quotient fits
        {kMax, kMax, kMax, kMax},
        {kMin, kMin, kMin, kMin},
        {kMin, 1, -1, kMin},         // 2^63 reduced modulo 2^64
        {kMax, 2, 1, -2},            // 2^64 - 2 reduced modulo 2^64
        {123456789, 0, 5, 0},
        {0, 5, 7, 0},
        {5, 7, 0, 0},                // zero divisor: defined, no fault
        {int64_t{1} << 40, int64_t{1} << 40, (int64_t{1} << 40) + 1, (int64_t{1} << 40) - 1},
        {1000000007, 998244353, 4294967311LL, 232421876},  // divisor above 32 bits
    };
    for (const auto& t : cases)
        EXPECT_EQ(MulDiv64(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

struct MulShrCase {
    int64_t a, b;
    // uint8_t caps the shift at 255, the largest case in the table.
    uint8_t shift;
    int64_t expected;
};

TEST(MulShr64, Table)
{
    const MulShrCase cases[] = {
        {-5, 1, 1, -2},              // towards zero, not -3
        {5, 1, 1, 2},
        {5, -1, 1, -2},
        {-5, -1, 1, 2},
        {P62, P62, 64, P62 / 4},     // 2^124 >> 64 = 2^60
        {P62, P62, 79, int64_t{1} << 45},
        {P62, P62, 80, 0},           // 80 and above give 0 even with high bits set
        {kMax, kMax, 255, 0},
        {kMin, kMin, 66, P62 / 4},   // 2^126 >> 66 = 2^60
        {kMin, 1, 0, kMin},
        {7, 0, 0, 0},
        {3, 4, 0, 12},
    };
    for (const auto& t : cases)
        EXPECT_EQ(MulShr64(t.a, t.b, t.shift), t.expected) << t.a << " * " << t.b << " >> " << int{t.shift};
}

} // namespace
