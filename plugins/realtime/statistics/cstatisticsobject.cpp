#include "cstatisticsobject.h"

#include <QMetaMethod>

CStatisticsObject::CStatisticsObject(const QString& caption) : m_caption(caption) {}

CStatisticsObject::~CStatisticsObject() = default;

void CStatisticsObject::connectValueChanged(QObject* receiver, const char* member)
{
    connect(this, SIGNAL(valueChanged(qint64)), receiver, member, Qt::AutoConnection);
}

void CStatisticsObject::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&CStatisticsObject::valueChanged))
        m_watched.store(true, std::memory_order_relaxed);
}

void CStatisticsObject::addValue(qint64 delta)
{
    m_value.fetch_add(delta, std::memory_order_release);
    // Per packet: the signal is only built when a receiver is connected.
    if (m_watched.load(std::memory_order_relaxed))
        notify();
}

void CStatisticsObject::notify()
{
    emit valueChanged(current());
}

void CStatisticsObject::setValue(qint64 value)
{
    setValueUnlocked(value);
}

void CStatisticsObject::setValueUnlocked(qint64 value)
{
    setOwned(value);
}

qint64 CStatisticsObject::value()
{
    return current();
}

qint64 CStatisticsObject::valueUnlocked()
{
    return current();
}

QString CStatisticsObject::name()
{
    return m_caption;
}

QString CStatisticsObject::text()
{
    return m_key;
}

void CStatisticsObject::setText(const QString& key)
{
    m_key = key;
}

void CStatisticsObject::lockForWrite()
{
    m_lock.lockForWrite();
}

void CStatisticsObject::lockForRead()
{
    m_lock.lockForRead();
}

void CStatisticsObject::unlock()
{
    m_lock.unlock();
}

CStatisticsPerSecondObj::CStatisticsPerSecondObj(const QString& caption) : CStatisticsObject(caption) {}

qint64 CStatisticsPerSecondObj::secondShownAt(qint64 nowMs)
{
    return (nowMs - kSettleMs) / 1000 - 1;
}

void CStatisticsPerSecondObj::addValue(qint64 delta)
{
    addOwned(delta, m_clock->nowMs() / 1000);
}

void CStatisticsPerSecondObj::startSecond(Second& slot, qint64 second)
{
    const qint64 ended = slot.count.load(std::memory_order_relaxed);
    if (ended > m_busiestGone.load(std::memory_order_relaxed))
        m_busiestGone.store(ended, std::memory_order_relaxed);
    // Released with the count: a reader that sees the count gone also sees
    // it among the seconds gone.
    slot.count.store(0, std::memory_order_release);
    slot.second.store(second, std::memory_order_release);
}

void CStatisticsPerSecondObj::setValue(qint64 value)
{
    QWriteLocker locker(&m_lock);
    m_value.store(value, std::memory_order_relaxed);
    for (Second& slot : m_seconds) {
        slot.second.store(-1, std::memory_order_relaxed);
        slot.count.store(0, std::memory_order_relaxed);
    }
    m_newest.store(-1, std::memory_order_relaxed);
    m_busiestGone.store(0, std::memory_order_relaxed);
}

void CStatisticsPerSecondObj::setValueUnlocked(qint64 value)
{
    m_value.store(value, std::memory_order_relaxed);
}

// A slot taken over by a later second between the two reads of its second
// is not this second's: the roll shows 0 then. Its count may have been set
// back to 0 for the later second by then, which shows 0 too.
void CStatisticsPerSecondObj::roll(qint64 second)
{
    const Second& slot = m_seconds[second & (kSecondsKept - 1)];
    qint64 count = 0;
    if (slot.second.load(std::memory_order_acquire) == second) {
        count = slot.count.load(std::memory_order_acquire);
        if (slot.second.load(std::memory_order_relaxed) != second)
            count = 0;
    }
    m_value.store(count, std::memory_order_relaxed);
}

qint64 CStatisticsPerSecondObj::busiest() const
{
    // The counts first: one set back for a new second has gone to the
    // seconds gone before.
    qint64 best = 0;
    for (const Second& slot : m_seconds)
        best = qMax(best, slot.count.load(std::memory_order_acquire));
    return qMax(best, m_busiestGone.load(std::memory_order_acquire));
}
