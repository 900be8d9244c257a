// Named 64-bit counters of the real-time statistics. The capture dispatch
// thread adds to them for every packet while the GUI thread reads, rolls and
// resets them, so values are atomics: a single add, store or read never
// needs the lock. The lock only makes a read-compare-write sequence
// (lockForWrite, valueUnlocked, setValueUnlocked, unlock) one step against
// other such sequences.
//
// Adds are released and reads acquired: a reader that sees an add also
// sees every add its thread made before it (onPacket counts a whole before
// its parts), so parts read before their whole never come out above it.
//
// The statistics' own per-packet counting goes through addOwned: each of
// those counters has the dispatch thread as its only adding thread, so a
// plain load and store does instead of a locked add. Nothing else writes
// what it adds to, so no reset can fall between its load and its store:
// a plain counter's value is its running sum less a base, and setting the
// value moves the base. A per-second counter counts each packet in the
// second of the clock its time falls in, whenever it is delivered and
// whenever the window rolls.
#pragma once

#include "RealTimeInterfaces.h"
#include "ccaptureclock.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <atomic>

class CStatisticsObject : public QObject, public StatisticsObjectInterface {
    Q_OBJECT
public:
    explicit CStatisticsObject(const QString& caption);
    ~CStatisticsObject() override;

    void connectValueChanged(QObject* receiver, const char* member) override;
    // value += delta, then valueChanged (only built when someone listens).
    void addValue(qint64 delta) override;
    // The same for the counter's only adding thread.
    void addOwned(qint64 delta)
    {
        m_value.store(m_value.load(std::memory_order_relaxed) + delta, std::memory_order_release);
        if (m_watched.load(std::memory_order_relaxed))
            notify();
    }
    // value() and setValue() of a plain counter without the virtual call,
    // for the statistics' own per-packet work.
    qint64 current() const
    {
        // The base first: a base moved by a setter comes with a sum at
        // least as new as the one it was made from.
        const qint64 base = m_base.load(std::memory_order_acquire);
        return m_value.load(std::memory_order_acquire) - base;
    }
    // An add racing with this lands after it: it counts on top of value.
    void setOwned(qint64 value)
    {
        m_base.store(m_value.load(std::memory_order_relaxed) - value, std::memory_order_release);
    }
    void setValue(qint64 value) override;
    void setValueUnlocked(qint64 value) override;
    qint64 value() override;
    qint64 valueUnlocked() override;
    QString name() override;
    QString text() override;
    void setText(const QString& key) override;
    void lockForWrite() override;
    void lockForRead() override;
    void unlock() override;

signals:
    void valueChanged(qint64 value);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void notify();

    QReadWriteLock m_lock;
    // Only adds write the sum; setters write the base. A per-second
    // counter keeps its shown value in m_value with the base at 0.
    std::atomic<qint64> m_value{0};
    std::atomic<qint64> m_base{0};

private:
    QString m_caption;
    QString m_key;
    std::atomic<bool> m_watched{false};
};

// Counts by second of the capture clock (seconds since 1970, as packet
// times run); value() is the count of the second the last roll showed.
// Whether the window rolls late or not at all, each second holds only what
// was received in it. Its adds come from one thread at a time.
class CStatisticsPerSecondObj : public CStatisticsObject {
    Q_OBJECT
public:
    // Seconds kept: packets of different adapters reach the dispatch thread
    // out of time order by up to a read wait (a tenth of a second), far
    // less than this. One older than the seconds kept is counted in none.
    static constexpr int kSecondsKept = 4;

    explicit CStatisticsPerSecondObj(const QString& caption);

    // The second a roll at nowMs (milliseconds since 1970 on the capture
    // clock) shows: the last one that ended at least kSettleMs before, so
    // that what capture received in it has been delivered.
    static qint64 secondShownAt(qint64 nowMs);
    static constexpr qint64 kSettleMs = 250;

    // The clock addValue counts by (the wall clock until one is given); it
    // outlives the object. Only while nothing is added.
    void setClock(const CCaptureClock* clock) { m_clock = clock; }
    // Counts in the second of the clock now.
    void addValue(qint64 delta) override;
    // Counts in the given second, on the counter's only adding thread.
    void addOwned(qint64 delta, qint64 second)
    {
        const qint64 newest = m_newest.load(std::memory_order_relaxed);
        if (second > newest)
            m_newest.store(second, std::memory_order_relaxed);
        else if (second <= newest - kSecondsKept)
            return;
        Second& slot = m_seconds[second & (kSecondsKept - 1)];
        if (slot.second.load(std::memory_order_relaxed) != second)
            startSecond(slot, second);
        slot.count.store(slot.count.load(std::memory_order_relaxed) + delta, std::memory_order_release);
    }
    // The shown value becomes value; the seconds counted are forgotten,
    // and the busiest with them. Only while nothing is added.
    void setValue(qint64 value) override;
    // The shown value only.
    void setValueUnlocked(qint64 value) override;

    // The count of the second becomes the shown value: 0 when nothing was
    // counted in it (or it is no longer kept). Rolls come from one thread.
    void roll(qint64 second);
    // The most counted in any one second since the counter was set: of the
    // seconds that ended and of those still counting, which hold at most
    // what their whole second will.
    qint64 busiest() const;

private:
    struct Second {
        std::atomic<qint64> second{-1};
        std::atomic<qint64> count{0};
    };
    static_assert((kSecondsKept & (kSecondsKept - 1)) == 0, "seconds kept by the low bits");

    // The slot's second is over for good: its count goes to the busiest
    // before the slot starts on the new second.
    void startSecond(Second& slot, qint64 second);

    const CCaptureClock* m_clock = CCaptureClock::wallClock();
    Second m_seconds[kSecondsKept];
    std::atomic<qint64> m_newest{-1};
    // The best of the seconds no longer kept.
    std::atomic<qint64> m_busiestGone{0};
};
