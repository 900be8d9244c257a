// A bound the program promises, checked apart from the hang guard: the
// test waits for the state as long as the guard allows, then compares the
// time it took from the cause with the bound, allowing a margin that a
// loaded machine or the sanitizers keep within.
#pragma once

#include "qtry_hang_guard.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace torvatest {

constexpr int kBoundMargin = 3;

// Empty when tookMs is within the margin of the bound, else what to say.
inline QByteArray beyondBound(qint64 tookMs, int boundMs)
{
    if (tookMs <= qint64(kBoundMargin) * boundMs)
        return QByteArray();
    return QStringLiteral("took %1 ms, the program's bound is %2 ms (%3 ms allowed)")
        .arg(tookMs)
        .arg(boundMs)
        .arg(kBoundMargin * boundMs)
        .toUtf8();
}

// Notes when a process ends, whatever the test does meanwhile (a wait on
// another process, say): a thread of its own looks every few milliseconds
// whether it is gone or a zombie not reaped yet.
class ProcessEndWatch {
public:
    explicit ProcessEndWatch(qint64 pid)
        : m_thread([this, pid] {
              const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
              while (!m_leave.load()) {
                  std::ifstream file(stat);
                  std::string line;
                  // The state follows the name in parentheses.
                  const size_t name = std::getline(file, line) ? line.rfind(')') : std::string::npos;
                  if (name == std::string::npos || name + 2 >= line.size() || line[name + 2] == 'Z') {
                      m_endedAfterMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - m_since)
                                               .count());
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~ProcessEndWatch()
    {
        m_leave.store(true);
        m_thread.join();
    }
    // From the watch's start; -1 while the process runs.
    qint64 endedAfterMs() const { return m_endedAfterMs.load(); }

private:
    const std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
    std::atomic<qint64> m_endedAfterMs{-1};
    std::atomic<bool> m_leave{false};
    std::thread m_thread;
};

} // namespace torvatest

// The time in ms since the cause, within the bound's margin.
#define QVERIFY_WITHIN_BOUND(tookMs, boundMs)                                                                          \
    do {                                                                                                               \
        const QByteArray qt_bound_beyond = torvatest::beyondBound((tookMs), (boundMs));                               \
        QVERIFY2(qt_bound_beyond.isEmpty(), qt_bound_beyond.constData());                                             \
    } while (false)

// The state comes, within the bound's margin of the cause (a QElapsedTimer
// started at it).
#define QTRY_VERIFY_WITHIN_BOUND(expr, since, boundMs)                                                                 \
    do {                                                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT(expr, torvatest::kQtryHangGuardMs);                                                   \
        QVERIFY_WITHIN_BOUND((since).elapsed(), (boundMs));                                                            \
    } while (false)

#define QTRY_COMPARE_WITHIN_BOUND(expr, expected, since, boundMs)                                                      \
    do {                                                                                                               \
        QTRY_COMPARE_WITH_TIMEOUT(expr, expected, torvatest::kQtryHangGuardMs);                                        \
        QVERIFY_WITHIN_BOUND((since).elapsed(), (boundMs));                                                            \
    } while (false)
