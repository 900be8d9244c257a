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

    // One run of the plan as the clock reaches it: a start whose time of
    // day the clock skips (put forward) falls on the first moment after
    // the skip; the end is the first end after the start, and never later
    // than the start plus the planned length.
    struct Run {
        QDateTime begin;
        QDateTime end;
    };
    // The first run that begins at or after from; false when none comes.
    bool nextRun(const QDateTime& from, Run* run) const;
    // The run that has begun at or before at and not yet ended.
    bool runUnderWay(const QDateTime& at, Run* run) const;

    // Milliseconds from now to the next start: 0 once a one-time plan's
    // start has passed. -1 for a one-time plan that is over, a weekly plan
    // without weekdays or a cycle outside 0 to 2: it never comes.
    qint64 msecsToBegin() const;
    // Milliseconds from now to the end of the run under way, or else of
    // the next run; 0 once a one-time plan has ended, -1 as above.
    qint64 msecsToEnd() const;

    // The first weekday of weekList that is at least day (inclusive) or
    // after day; the first of the list when there is none; -1 for an
    // empty list.
    int nextWeekday(int day, bool inclusive) const;

    // A one-time plan whose run was counted or whose end has passed: it is
    // never due again.
    bool isOver() const;
    // A plan whose window is open now (a one-time plan's start has passed
    // and its end has not; a daily or weekly plan's run of today, or of
    // last night, goes on) and whose run in it was not counted: armed now,
    // it starts at once.
    bool isOpen() const;

    // True when this plan and other can never run at the same time: their
    // runs, across midnight too, never meet; a one-time plan that is over
    // meets none.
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

private:
    // The run of a daily or weekly plan that starts on day, when day counts.
    bool runOn(const QDate& day, Run* run) const;
    // The one run of a one-time plan.
    bool onceRun(Run* run) const;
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
