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

void CStatisticsPerSecondObj::addValue(qint64 delta)
{
    m_total.fetch_add(delta, std::memory_order_relaxed);
}

void CStatisticsPerSecondObj::setValue(qint64 value)
{
    if (value == m_value.load(std::memory_order_relaxed))
        return;
    QWriteLocker locker(&m_lock);
    m_value.store(value, std::memory_order_relaxed);
    m_rolledAt.store(m_total.load(std::memory_order_relaxed) - value, std::memory_order_relaxed);
}

void CStatisticsPerSecondObj::setValueUnlocked(qint64 value)
{
    m_value.store(value, std::memory_order_relaxed);
}

void CStatisticsPerSecondObj::roll()
{
    const qint64 total = m_total.load(std::memory_order_relaxed);
    m_value.store(total - m_rolledAt.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_rolledAt.store(total, std::memory_order_relaxed);
}
