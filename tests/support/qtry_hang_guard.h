// Included before every Qt test's own code (cmake/Torva.cmake): QTRY_*
// waits for a state, and the bound it is given is a hang guard, never a
// measure. Qt's default of five seconds, and the few seconds some checks
// name, are outlasted by a loaded machine or the sanitizers where nothing
// is wrong, so that every wait lasts at least a minute before it fails.
#pragma once

#include <QtTest/qtestcase.h>

namespace torvatest {
constexpr int kQtryHangGuardMs = 60000;
constexpr int qtryBound(int named)
{
    return named < kQtryHangGuardMs ? kQtryHangGuardMs : named;
}
} // namespace torvatest

// As Qt's own, but with the bound at least the guard, and without its
// second wait that only says how much longer the bound should have been.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                  \
    const int qt_test_step = 50;                                                  \
    const int qt_test_timeoutValue = torvatest::qtryBound(timeout);               \
    {                                                                             \
        QTRY_LOOP_IMPL((expr), qt_test_timeoutValue, qt_test_step);               \
    }
