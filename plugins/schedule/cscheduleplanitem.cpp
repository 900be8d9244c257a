#include "cscheduleplanitem.h"

#include "qbvsettingsfile.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

const char* const kPlanTimeFormat = "yyyy-MM-dd hh:mm:ss";

namespace {

constexpr qint64 kSecondMsecs = 1000;
constexpr qint64 kDayMsecs = 86400 * kSecondMsecs;
constexpr qint64 kWeekMsecs = 7 * kDayMsecs;
// Zone offsets from UTC stay well within this.
constexpr qint64 kLargestOffsetMsecs = 18 * 3600 * kSecondMsecs;

std::function<QDateTime()>& clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QTime toSecond(const QTime& time)
{
    return QTime(time.hour(), time.minute(), time.second());
}

// A date and time as the clock shows them, in milliseconds, whatever the
// zone.
qint64 clockMsecs(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

// What the local clock shows at an instant, both in milliseconds.
qint64 clockReading(qint64 instant)
{
    return instant + qint64(QDateTime::fromMSecsSinceEpoch(instant).offsetFromUtc()) * kSecondMsecs;
}

// The first moment the local clock shows date and time: the earlier of two
// when the clock is put back over it; when the clock skips it (put
// forward), the first moment after the skip.
QDateTime firstMomentAt(const QDate& date, const QTime& time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime(date, time);
    const qint64 wanted = clockMsecs(date, time);
    // The offsets in force a day before and a day after.
    qint64 first = 0;
    bool found = false;
    for (qint64 probe : {wanted - kDayMsecs, wanted + kDayMsecs}) {
        const qint64 instant = wanted - (clockReading(probe) - probe);
        if (clockReading(instant) == wanted && (!found || instant < first)) {
            first = instant;
            found = true;
        }
    }
    if (found)
        return QDateTime::fromMSecsSinceEpoch(first);
    // Skipped: the clock reads earlier than wanted at low and later at high.
    qint64 low = wanted - kLargestOffsetMsecs;
    qint64 high = wanted + kLargestOffsetMsecs;
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        if (clockReading(middle) >= wanted)
            high = middle;
        else
            low = middle;
    }
    return QDateTime::fromMSecsSinceEpoch(high);
}

// From a begin to the first end after it: a day when the times are the same.
qint64 windowMsecs(const QTime& begin, const QTime& end)
{
    const qint64 length = begin.msecsTo(end);
    return length > 0 ? length : length + kDayMsecs;
}

// A run from begin to the first end after it, no longer than planned.
CSchedulePlanItem::Run runFrom(const QDate& beginDay, const QTime& begin, const QDate& endDay, const QTime& end,
                               qint64 length)
{
    CSchedulePlanItem::Run run;
    run.begin = firstMomentAt(beginDay, begin);
    run.end = qMin(firstMomentAt(endDay, end), run.begin.addMSecs(length));
    return run;
}

bool isRepeating(int cycle)
{
    return cycle == CSchedulePlanItem::EveryDay || cycle == CSchedulePlanItem::EveryWeek;
}

// A stretch of a week in milliseconds from Monday 00:00, both ends
// counted; it may run into the next week.
struct WeekSpan {
    qint64 from;
    qint64 to;
};

bool spansMeet(const WeekSpan& a, const WeekSpan& b)
{
    return !(a.from > b.to || a.to < b.from);
}

// Where a plan runs in the week as the clock shows it: a one-time plan
// where its start falls (a week at most), a daily or weekly one on each of
// its days.
QList<WeekSpan> weekSpans(const CSchedulePlanItem& plan)
{
    QList<WeekSpan> spans;
    if (plan.cycle == CSchedulePlanItem::Once) {
        const QDate day = plan.beginTime.date();
        if (!day.isValid() || !plan.endTime.date().isValid())
            return spans;
        const qint64 from = weekdayIndex(day) * kDayMsecs + plan.beginTime.time().msecsSinceStartOfDay();
        const qint64 length = clockMsecs(plan.endTime.date(), plan.endTime.time()) -
                              clockMsecs(day, plan.beginTime.time());
        spans.append({from, from + qMin(length, kWeekMsecs)});
        return spans;
    }
    const QTime begin = toSecond(plan.beginTime.time());
    const qint64 length = windowMsecs(begin, toSecond(plan.endTime.time()));
    for (int day = 0; day < 7; ++day) {
        if (plan.cycle == CSchedulePlanItem::EveryDay || plan.weekList.contains(day)) {
            const qint64 from = day * kDayMsecs + begin.msecsSinceStartOfDay();
            spans.append({from, from + length});
        }
    }
    return spans;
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

bool CSchedulePlanItem::runOn(const QDate& day, Run* run) const
{
    if (!isRepeating(cycle) || (cycle == EveryWeek && !weekList.contains(weekdayIndex(day))))
        return false;
    const QTime begin = toSecond(beginTime.time());
    const QTime end = toSecond(endTime.time());
    if (!day.isValid() || !begin.isValid() || !end.isValid())
        return false;
    *run = runFrom(day, begin, day.addDays(end > begin ? 0 : 1), end, windowMsecs(begin, end));
    return true;
}

bool CSchedulePlanItem::onceRun(Run* run) const
{
    if (cycle != Once || !beginTime.date().isValid() || !beginTime.time().isValid() || !endTime.date().isValid() ||
        !endTime.time().isValid())
        return false;
    const qint64 length =
        clockMsecs(endTime.date(), endTime.time()) - clockMsecs(beginTime.date(), beginTime.time());
    *run = runFrom(beginTime.date(), beginTime.time(), endTime.date(), endTime.time(), length);
    return true;
}

bool CSchedulePlanItem::nextRun(const QDateTime& from, Run* run) const
{
    Run found;
    if (cycle == Once) {
        if (!onceRun(&found) || found.begin < from)
            return false;
        *run = found;
        return true;
    }
    // Every day that counts comes within a week; a start a skip moves
    // past midnight may belong to the day before.
    for (qint64 offset = -1; offset <= 8; ++offset) {
        if (runOn(from.date().addDays(offset), &found) && found.begin >= from) {
            *run = found;
            return true;
        }
    }
    return false;
}

bool CSchedulePlanItem::runUnderWay(const QDateTime& at, Run* run) const
{
    Run found;
    if (cycle == Once) {
        if (!onceRun(&found) || found.begin > at || found.end <= at)
            return false;
        *run = found;
        return true;
    }
    // A run lasts a day at most: it began today or yesterday.
    for (qint64 offset = -1; offset <= 0; ++offset) {
        if (runOn(at.date().addDays(offset), &found) && found.begin <= at && at < found.end) {
            *run = found;
            return true;
        }
    }
    return false;
}

bool CSchedulePlanItem::isOver() const
{
    if (cycle != Once)
        return false;
    // Counted at the tick before its end, which may still be a moment ahead.
    if (executeTime > 0)
        return true;
    Run run;
    return onceRun(&run) && run.end <= scheduleNow();
}

bool CSchedulePlanItem::isOpen() const
{
    Run run;
    if (isOver() || !runUnderWay(scheduleNow(), &run))
        return false;
    // A run is counted at the tick before its end: armed again then, the
    // window it ran in is still open for a moment. Starts are on whole
    // seconds, as the time of the last run is.
    const QDateTime last = QDateTime::fromString(lastExecuteTime, QLatin1String(kPlanTimeFormat));
    return !last.isValid() || last < run.begin;
}

qint64 CSchedulePlanItem::msecsToBegin() const
{
    if (isOver())
        return -1;
    const QDateTime now = scheduleNow();
    Run run;
    if (cycle == Once)
        return onceRun(&run) && run.begin > now ? now.msecsTo(run.begin) : 0;
    return nextRun(now, &run) ? now.msecsTo(run.begin) : -1;
}

qint64 CSchedulePlanItem::msecsToEnd() const
{
    const QDateTime now = scheduleNow();
    Run run;
    if (cycle == Once)
        return onceRun(&run) && run.end > now ? now.msecsTo(run.end) : 0;
    return runUnderWay(now, &run) || nextRun(now, &run) ? now.msecsTo(run.end) : -1;
}

bool CSchedulePlanItem::isCompatible(const CSchedulePlanItem* other) const
{
    if (!other || cycle < Once || cycle > EveryWeek || other->cycle < Once || other->cycle > EveryWeek)
        return false;
    if (isOver() || other->isOver())
        return true;
    if (cycle == Once && other->cycle == Once)
        return beginTime > other->endTime || endTime < other->beginTime;
    // The week repeats: a span that runs into the next week meets the
    // start of this one.
    const QList<WeekSpan> theirs = weekSpans(*other);
    for (const WeekSpan& mine : weekSpans(*this)) {
        for (const WeekSpan& their : theirs) {
            for (qint64 shift : {-kWeekMsecs, qint64(0), kWeekMsecs}) {
                if (spansMeet(mine, {their.from + shift, their.to + shift}))
                    return false;
            }
        }
    }
    return true;
}
