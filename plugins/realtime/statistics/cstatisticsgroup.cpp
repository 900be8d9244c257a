/*
 * Holds a group's counters in a map under their ASCII key. It creates a plain or per-second object
 * on first request and deletes them all with the group. The name-based calls look the key up each
 * time. A missing key does nothing, or gives 0 or an empty caption. setClock and roll reach only
 * per-second objects, while reset(true) zeros every object.
 */
#include "cstatisticsgroup.h"

#include "cstatisticsobject.h"

CStatisticsGroup::CStatisticsGroup(QObject* parent) : QObject(parent), m_clock(CCaptureClock::wallClock()) {}

CStatisticsGroup::~CStatisticsGroup()
{
    qDeleteAll(m_objects);
    m_objects.clear();
}

bool CStatisticsGroup::isPerSecondKey(const QString& key)
{
    // A match anywhere in the key counts, e.g. "App.ProBPS".
    return key.contains(QLatin1String("PPS")) || key.contains(QLatin1String("BPS"));
}

CStatisticsObject* CStatisticsGroup::find(const char* name) const
{
    return m_objects.value(QString::fromLatin1(name));
}

CStatisticsObject* CStatisticsGroup::object(const char* name, const QString& text)
{
    const QString key = QString::fromLatin1(name);
    // A repeated request returns the existing object and ignores the new caption.
    if (CStatisticsObject* existing = m_objects.value(key))
        return existing;
    CStatisticsObject* created;
    if (isPerSecondKey(key)) {
        auto* perSecond = new CStatisticsPerSecondObj(text);
        // A new per-second object starts on the group's current clock.
        perSecond->setClock(m_clock);
        created = perSecond;
    } else {
        created = new CStatisticsObject(text);
    }
    m_objects.insert(key, created);
    // The key goes into text(), which roll checks; the caption stays the name().
    created->setText(key);
    return created;
}

StatisticsObjectInterface* CStatisticsGroup::statisticsObject(const char* name, const QString& text)
{
    return object(name, text);
}

void CStatisticsGroup::addValue(const char* name, qint64 delta)
{
    if (CStatisticsObject* found = find(name))
        found->addValue(delta);
}

void CStatisticsGroup::setValue(const char* name, qint64 value)
{
    if (CStatisticsObject* found = find(name))
        found->setValue(value);
}

StatisticsObjectInterface* CStatisticsGroup::findObject(const char* name)
{
    return find(name);
}

qint64 CStatisticsGroup::value(const char* name)
{
    CStatisticsObject* found = find(name);
    return found ? found->value() : 0;
}

void CStatisticsGroup::setValueUnlocked(const char* name, qint64 value)
{
    if (CStatisticsObject* found = find(name))
        found->setValueUnlocked(value);
}

qint64 CStatisticsGroup::valueUnlocked(const char* name)
{
    CStatisticsObject* found = find(name);
    return found ? found->valueUnlocked() : 0;
}

QString CStatisticsGroup::objectCaption(const char* name)
{
    CStatisticsObject* found = find(name);
    return found ? found->name() : QString();
}

void CStatisticsGroup::onPacket(QbvPacket&, const PacketLayerRefs*) {}

void CStatisticsGroup::setClock(const CCaptureClock* clock)
{
    m_clock = clock;
    for (CStatisticsObject* counter : qAsConst(m_objects)) {
        if (auto* perSecond = qobject_cast<CStatisticsPerSecondObj*>(counter))
            perSecond->setClock(clock);
    }
}

qint64 CStatisticsGroup::clockMs() const
{
    return m_clock->nowMs();
}

void CStatisticsGroup::reset(bool all)
{
    if (!all) {
        // E.g. at 10500 ms: (10500 - 250) / 1000 - 1 = 9, second 9, which ended 500 ms earlier.
        roll(CStatisticsPerSecondObj::secondShownAt(clockMs()));
        return;
    }
    const QMap<QString, CStatisticsObject*> objects = m_objects;
    // On a per-second object setValue also forgets the kept seconds and the busiest.
    for (CStatisticsObject* counter : objects)
        counter->setValue(0);
}

void CStatisticsGroup::roll(qint64 second)
{
    const QMap<QString, CStatisticsObject*> objects = m_objects;
    for (CStatisticsObject* counter : objects) {
        auto* perSecond = qobject_cast<CStatisticsPerSecondObj*>(counter);
        // Both must hold: a per-second type and a key that names one.
        if (perSecond && isPerSecondKey(counter->text()))
            perSecond->roll(second);
    }
}
