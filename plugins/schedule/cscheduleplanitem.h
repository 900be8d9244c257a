// A schedule plan: when a real-time analysis is to run (once in a
// date-time window, every day or on chosen weekdays in a time-of-day
// window) and on which adapters. The plan begins with the analysis start
// record, so the plan itself is handed to the analysis control.
#pragma once

#include "RealTimeInterfaces.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QSettings;
class QbvSettingsFile;

class CSchedulePlanItem : public AnalysisStartParam {
public:
    enum Cycle { Once = 0, EveryDay = 1, EveryWeek = 2 };

    // At the settings object's current array index. Loading keeps a
    // member whose stored value does not parse as it was (a problem of the
    // file); a weekday that is no number is left out.
    void save(QSettings& settings) const;
    void load(QbvSettingsFile& file);

    // Milliseconds from now to the plan's next occurrence of t's moment
    // (once: t itself, 0 once it has passed; daily and weekly: t's time of
    // day on the next day that counts). -1 for a weekly plan without
    // weekdays or a cycle outside 0 to 2: it never comes.
    qint64 msecsTo(const QDateTime& t) const;
    qint64 msecsToBegin() const { return msecsTo(beginTime); }
    qint64 msecsToEnd() const { return msecsTo(endTime); }

    // The first weekday of weekList that is at least day (inclusive) or
    // after day; the first of the list when there is none; -1 for an
    // empty list.
    int nextWeekday(int day, bool inclusive) const;

    // True when this plan and other can never run at the same time.
    bool isCompatible(const CSchedulePlanItem* other) const;

    QString planName;
    QString createTime;
    QString lastExecuteTime;
    QString nextExecuteTime;
    quint32 executeTime = 0;
    int cycle = Once;
    QDateTime beginTime;
    QDateTime endTime;
    QList<int> weekList; // 0 Monday .. 6 Sunday
};

// 0 for Monday .. 6 for Sunday; from the date itself, whatever the locale.
int weekdayIndex(const QDate& date);

// "hh:mm:ss" with hours not capped at 99.
QString formatCountdown(qint64 seconds);

// The clock every plan reads; tests put their own in place (an empty
// function restores the system clock).
QDateTime scheduleNow();
void setScheduleClock(std::function<QDateTime()> clock);

// "yyyy-MM-dd hh:mm:ss", the form of the plan's time texts.
extern const char* const kPlanTimeFormat;
