#include "cscheduleplanitem.h"

#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

const char* const kPlanTimeFormat = "yyyy-MM-dd hh:mm:ss";

namespace {

std::function<QDateTime()>& clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Today (of now) at the time of day of t, to the second.
QDateTime todayAt(const QDateTime& now, const QDateTime& t)
{
    const QTime time = t.time();
    return QDateTime(now.date(), QTime(time.hour(), time.minute(), time.second()));
}

// Time-of-day windows [a1, a2] and [b1, b2] meet; touching counts.
bool windowsMeet(const QDateTime& now, const CSchedulePlanItem& a, const CSchedulePlanItem& b)
{
    const QDateTime a1 = todayAt(now, a.beginTime);
    const QDateTime a2 = todayAt(now, a.endTime);
    const QDateTime b1 = todayAt(now, b.beginTime);
    const QDateTime b2 = todayAt(now, b.endTime);
    return !(a1 > b2 || a2 < b1);
}

// A one-time plan and a weekly one meet only on the one-time plan's weekday.
bool onceAndWeeklyCompatible(const QDateTime& now, const CSchedulePlanItem& once, const CSchedulePlanItem& weekly)
{
    if (!weekly.weekList.contains(weekdayIndex(once.beginTime.date())))
        return true;
    return !windowsMeet(now, once, weekly);
}

} // namespace

QDateTime scheduleNow()
{
    const std::function<QDateTime()>& clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setScheduleClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

int weekdayIndex(const QDate& date)
{
    return date.isValid() ? date.dayOfWeek() - 1 : -1;
}

QString formatCountdown(qint64 seconds)
{
    const int hours = int(seconds / 3600);
    const int minutes = int((seconds % 3600) / 60);
    const int rest = int(seconds % 60);
    return QString::asprintf("%02d:%02d:%02d", hours, minutes, rest);
}

void CSchedulePlanItem::save(QSettings& settings) const
{
    settings.setValue(QStringLiteral("bandWidth"), bandWidth);
    settings.setValue(QStringLiteral("adapters"), adapters);
    settings.setValue(QStringLiteral("planName"), planName);
    settings.setValue(QStringLiteral("createTime"), createTime);
    settings.setValue(QStringLiteral("lastExecuteTime"), lastExecuteTime);
    settings.setValue(QStringLiteral("nextExecuteTime"), nextExecuteTime);
    settings.setValue(QStringLiteral("executeTime"), executeTime);
    settings.setValue(QStringLiteral("cycle"), cycle);
    settings.setValue(QStringLiteral("beginTime"), beginTime);
    settings.setValue(QStringLiteral("endTime"), endTime);
    QStringList days;
    for (int day : weekList)
        days << QString::number(day);
    settings.setValue(QStringLiteral("weekList"), days);
}

void CSchedulePlanItem::load(QbvSettingsFile& file)
{
    // Stored as a 32-bit number: the dialog never allows more.
    int bandwidth = int(bandWidth);
    if (file.read(QStringLiteral("bandWidth"), &bandwidth))
        bandWidth = bandwidth;
    file.read(QStringLiteral("adapters"), &adapters);
    file.read(QStringLiteral("planName"), &planName);
    file.read(QStringLiteral("createTime"), &createTime);
    file.read(QStringLiteral("lastExecuteTime"), &lastExecuteTime);
    file.read(QStringLiteral("nextExecuteTime"), &nextExecuteTime);
    file.read(QStringLiteral("executeTime"), &executeTime);
    file.read(QStringLiteral("cycle"), &cycle);
    file.read(QStringLiteral("beginTime"), &beginTime);
    file.read(QStringLiteral("endTime"), &endTime);
    QStringList days;
    file.read(QStringLiteral("weekList"), &days);
    for (const QString& day : qAsConst(days)) {
        bool ok = false;
        const int index = day.toInt(&ok, 10);
        if (ok)
            weekList.append(index);
        else
            file.addProblem(QCoreApplication::translate("CSchedulePlanItem", "调度计划“%1”的星期“%2”无法识别，未采用")
                                .arg(planName, day));
    }
}

int CSchedulePlanItem::nextWeekday(int day, bool inclusive) const
{
    for (int listed : weekList) {
        if (inclusive ? listed >= day : listed > day)
            return listed;
    }
    return weekList.isEmpty() ? -1 : weekList.first();
}

qint64 CSchedulePlanItem::msecsTo(const QDateTime& t) const
{
    const QDateTime now = scheduleNow();
    switch (cycle) {
    case Once:
        return t < now ? 0 : now.msecsTo(t);
    case EveryDay: {
        QDateTime next = todayAt(now, t);
        if (next < now)
            next = next.addDays(1);
        return now.msecsTo(next);
    }
    case EveryWeek: {
        if (weekList.isEmpty())
            return -1;
        const QDateTime today = todayAt(now, t);
        const int day = weekdayIndex(now.date());
        int days = 0;
        if (today > now) {
            const int next = nextWeekday(day, true);
            days = next - day + (next < day ? 7 : 0);
        } else {
            const int next = nextWeekday(day, false);
            days = next - day + (next <= day ? 7 : 0);
        }
        return now.msecsTo(today.addDays(days));
    }
    default:
        return -1;
    }
}

bool CSchedulePlanItem::isCompatible(const CSchedulePlanItem* other) const
{
    if (!other || cycle < Once || cycle > EveryWeek || other->cycle < Once || other->cycle > EveryWeek)
        return false;
    const QDateTime now = scheduleNow();
    if (cycle == Once && other->cycle == Once)
        return beginTime > other->endTime || endTime < other->beginTime;
    if (cycle == Once && other->cycle == EveryWeek)
        return onceAndWeeklyCompatible(now, *this, *other);
    if (cycle == EveryWeek && other->cycle == Once)
        return onceAndWeeklyCompatible(now, *other, *this);
    if (cycle == EveryWeek && other->cycle == EveryWeek) {
        bool shareDay = false;
        for (int day : weekList)
            shareDay = shareDay || other->weekList.contains(day);
        if (!shareDay)
            return true;
    }
    return !windowsMeet(now, *this, *other);
}
