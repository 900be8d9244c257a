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
// value moves the base. A per-second counter keeps a running total that
// only grows; its roll takes the difference to the total at the previous
// roll.
#pragma once

#include "RealTimeInterfaces.h"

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

// Accumulates during the current second; value() is the total of the last
// completed second, made by roll().
class CStatisticsPerSecondObj : public CStatisticsObject {
    Q_OBJECT
public:
    explicit CStatisticsPerSecondObj(const QString& caption);

    // Goes to the current second; no signal.
    void addValue(qint64 delta) override;
    // The same for the counter's only adding thread.
    void addOwned(qint64 delta)
    {
        m_total.store(m_total.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    }
    // Nothing when value is already shown; else both the shown value and
    // the running second become value.
    void setValue(qint64 value) override;
    // The shown value only.
    void setValueUnlocked(qint64 value) override;

    // The running second becomes the shown value and starts again from 0.
    // The total is read once, so an add racing with the roll lands in one
    // second or the next, never in neither. Rolls come from one thread.
    void roll();

private:
    std::atomic<qint64> m_total{0};
    // The total at the last roll, less what the running second started with.
    std::atomic<qint64> m_rolledAt{0};
};
