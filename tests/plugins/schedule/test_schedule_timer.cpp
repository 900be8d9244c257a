// The plan timer with a clock of the test's own, beside stand-ins of the
// real-time analysis and reporting plug-ins: when armed plans start and
// end, what a refused or missed start does, that a stalled tick still sees
// a start or an end pass, that the run is counted and written before the
// page is told, that the operator's stop ends a scheduled analysis, and
// the plan file.
#include "CoreInterfaces.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/notices.h"
#include "../../support/settings_damage.h"
#include "../../support/temp_folder.h"

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QSettings>
#include <QSignalSpy>

#include <optional>

namespace {

// Starts null; main passes its address to runWithOwnConfig.
QTemporaryDir* g_config = nullptr;

// "10:00:00.000" on 2024-05-08, "2024-05-09 00:30:00.000" local, or
// "2024-10-27 00:30:00.000Z" in UTC (for an hour the local clock repeats).
QDateTime at(const QString& time)
{
    // Turns a short or full local time, or a UTC time ending in 'Z', into a local QDateTime. A
    // string with no time spec is read as local time.
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    // The 'Z' form lets a tick name one exact pass of a local hour that repeats. In Berlin,
    // 2024-10-27 00:29:59.500Z is 02:29:59.500 on the first pass of the repeated 02:00 hour,
    // because summer time lasts until 01:00 UTC.
    if (time.endsWith(QLatin1Char('Z'))) {
        QDateTime utc = QDateTime::fromString(time.chopped(1), format);
        utc.setTimeSpec(Qt::UTC);
        return utc.toLocalTime();
    }
    // A string with no '-' is a time of day on 2024-05-08. For example, "10:00:00.000" becomes
    // 2024-05-08 10:00:00.000 local.
    return QDateTime::fromString(time.contains(QLatin1Char('-')) ? time : QStringLiteral("2024-05-08 ") + time, format);
}

// "daily 10:00:00 10:00:05", "once 10:00:00 10:00:05" (on 2024-05-08),
// "weekly 2 10:00:00 10:00:05"; 2024-05-08 is a Wednesday (index 2).
CSchedulePlanItem* newPlan(const QString& description, int number)
{
    // The caller owns the new plan; the test cases keep plans in m_plans, and cleanup deletes
    // them.
    auto* plan = new CSchedulePlanItem();
    QStringList words = description.split(QLatin1Char(' '));
    // The first word picks the cycle, and any word other than "daily" or "weekly" gives a one-time
    // plan.
    const QString kind = words.takeFirst();
    plan->cycle = kind == QLatin1String("daily")    ? CSchedulePlanItem::EveryDay
                  : kind == QLatin1String("weekly") ? CSchedulePlanItem::EveryWeek
                                                    : CSchedulePlanItem::Once;
    // Only a weekly plan has a weekday word, so the times follow it. For example, "weekly 0,3 …"
    // gives weekList {0, 3} and leaves the two times in words.
    if (plan->cycle == CSchedulePlanItem::EveryWeek) {
        for (const QString& day : words.takeFirst().split(QLatin1Char(',')))
            plan->weekList.append(day.toInt());
    }
    // Both times fall on 2024-05-08. An end before its begin, as in "23:30:00 00:30:00", is kept
    // as given, so any crossing of midnight is left to the plan's own logic.
    plan->beginTime = at(words.value(0) + QStringLiteral(".000"));
    plan->endTime = at(words.value(1) + QStringLiteral(".000"));
    plan->planName = QStringLiteral("计划%1").arg(number);
    plan->bandWidth = 100 * number;
    plan->adapters = QStringList{QStringLiteral("bvnpd://test%1").arg(number - 1)};
    return plan;
}

} // namespace

// Each slot drives the plan manager singleton through its own clock. tick() pins the clock to an
// instant and calls statusCheck once, and the manager's own timer stays stopped except in
// timerStartsAPlanAtItsTime.
class TestScheduleTimer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void runs_data();
    void runs();
    void runsAcrossMidnightAndClockChanges_data();
    void runsAcrossMidnightAndClockChanges();
    void timerStartsAPlanAtItsTime_data();
    void timerStartsAPlanAtItsTime();
    void endIsCountedAndWrittenBeforeThePageIsTold();
    void startUnderWayAtItsEndIsNoRun_data();
    void startUnderWayAtItsEndIsNoRun();
    void planDueDuringAnotherStartWaitsForIt_data();
    void planDueDuringAnotherStartWaitsForIt();
    void operatorStopEndsTheRunAndDisarms();
    void stopActionIsTheSchedulersForItsRunOnly();
    void editedRunningPlanStillEnds();
    void armedAgainAfterItsRunWaitsForItsNext();
    void planFileRoundTrip();
    void damagedPlanFileKeepsWhatItHeld_data();
    void damagedPlanFileKeepsWhatItHeld();
    void morePlansThanAnOperatorKeeps();
    void planFileWrittenOnlyWhenItReadsBackWhole_data();
    void planFileWrittenOnlyWhenItReadsBackWhole();

private:
    // Appends plans built from descriptions, then hands both lists to the manager with every plan
    // armed.
    void arm(const QStringList& descriptions);
    // running: a run still goes on after the last tick.
    void checkRuns(const QStringList& plans, bool refuse, const QStringList& ticks, const QStringList& expected,
                   int runs, bool running);
    // Runs one check of the manager at a fixed instant, then delivers the events it queued.
    void tick(const QString& time);

    // The manager singleton, found once in initTestCase.
    CSchedulePlanManager* m_manager = nullptr;
    CoreGuiInterface* m_core = nullptr;
    // Owns the plans. The manager gets this list by pointer, so changes made here, such as
    // swapping in an edited plan, reach it without another call.
    QList<CSchedulePlanItem*> m_plans;
    // The armed plans, handed to the manager by pointer. The operator's stop empties this list,
    // which operatorStopEndsTheRunAndDisarms reads here.
    QList<CSchedulePlanItem*> m_armed;
};

// Loads the plug-ins and starts the core once for all cases. A failed QVERIFY here ends the whole
// run, because every case needs m_core and m_manager.
void TestScheduleTimer::initTestCase()
{
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core);
    QVERIFY(m_core->startUp());
    // The manager is the one instance shared by every case, so cleanup must undo each case's lists
    // and properties.
    m_manager = CSchedulePlanManager::instance();
    // The test's clock moves only when the test ticks.
    m_manager->stopCheckTimer();
}

void TestScheduleTimer::cleanupTestCase()
{
    // Clears the test clock before the plug-ins are released.
    setScheduleClock(nullptr);
    QbvPluginManager::release();
}

// Puts the manager back to idle between cases. Order matters: the run is closed while its plan
// still exists, then both lists are detached, and the manager is told of each plan's removal
// before the plans are deleted.
void TestScheduleTimer::cleanup()
{
    // A case that failed may leave its run going.
    if (m_manager->isRunning())
        m_manager->closeAnalysis();
    // Detaching the lists first means that nothing handed to the manager still lists plans that
    // are about to be deleted.
    m_manager->setArmedPlans(nullptr);
    m_manager->setPlanList(nullptr);
    for (CSchedulePlanItem* plan : qAsConst(m_plans))
        m_manager->planReplaced(plan, nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    m_armed.clear();
    // Both properties are read by the plug-ins, so a value left set would refuse or hold the next
    // case's start.
    qApp->setProperty("refuseStart", false);
    qApp->setProperty("otherStart", false);
    // Delivers anything the last steps queued, so that its log lines and notices are discarded
    // here rather than landing in the next case.
    QCoreApplication::processEvents();
    takeScheduleLog();
    torvatest::takeNotices();
}

// New plans are numbered after those already held. A second call therefore continues at plan n+1
// and keeps the bandwidth and adapter pattern.
void TestScheduleTimer::arm(const QStringList& descriptions)
{
    for (const QString& description : descriptions)
        m_plans.append(newPlan(description, m_plans.size() + 1));
    // Every plan is armed, including those from earlier calls in the same case.
    m_armed = m_plans;
    // The plan list is set before the armed list.
    m_manager->setPlanList(&m_plans);
    m_manager->setArmedPlans(&m_armed);
}

// The clock captures `now` by value, so it stays at this instant until the next tick or
// setScheduleClock call.
void TestScheduleTimer::tick(const QString& time)
{
    const QDateTime now = at(time);
    setScheduleClock([now] { return now; });
    m_manager->statusCheck();
    // A start's outcome arrives through the event loop, so without this a start would show in the
    // log only after the following tick.
    QCoreApplication::processEvents();
}

// Each row lists the plans, whether the analysis refuses its start, the ticks, the expected log
// and the count of runs of the first plan.
void TestScheduleTimer::runs_data()
{
    QTest::addColumn<QStringList>("plans");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("runs");

    const QStringList daily{"daily 10:00:00 10:00:05"};
    // These are the log lines of a run's start and of its end, joined in wholeRun.
    const QStringList started{"start 1 100 bvnpd://test0", "stop action connected"};
    const QStringList ended{"stop", "stop action given back", "silent report"};
    const QStringList wholeRun = started + ended;
    // Seen less than a tick ahead, a start waits for its moment.
    QTest::newRow("daily: nothing starts a tick before its start")
        << daily << false << QStringList{"09:59:58.500", "09:59:59.500", "09:59:59.999"} << QStringList() << 0;
    QTest::newRow("weekly: nothing starts a tick before its start")
        << QStringList{"weekly 2 10:00:00 10:00:05"} << false << QStringList{"09:59:59.500", "09:59:59.999"}
        << QStringList() << 0;
    QTest::newRow("one-time: nothing starts a tick before its start")
        << QStringList{"once 10:00:00 10:00:05"} << false << QStringList{"09:59:59.200", "09:59:59.999"}
        << QStringList() << 0;
    QTest::newRow("daily on time") << daily << false
                                   << QStringList{"09:59:58.500", "09:59:59.500", "10:00:00.000", "10:00:03.500",
                                                  "10:00:04.500", "10:00:05.500"}
                                   << wholeRun << 1;
    // A tick exactly 1000 ms before the start does not start it; the tick at 10:00:00 does.
    QTest::newRow("a tick at 1000 ms starts at the next")
        << daily << false << QStringList{"09:59:59.000", "10:00:00.000", "10:00:04.000", "10:00:05.000"} << wholeRun
        << 1;
    // Armed at its start: its window is open.
    QTest::newRow("a tick at 0 ms of a start it never saw ahead")
        << daily << false << QStringList{"10:00:00.000", "10:00:04.500"} << wholeRun << 1;
    // The clock jumps from 09:59:58 to 10:00:03, past the start but still inside the window, so
    // the plan starts at once.
    QTest::newRow("a stall over the start still starts")
        << daily << false << QStringList{"09:59:58.000", "10:00:03.000", "10:00:04.500"} << wholeRun << 1;
    // The run starts by 10:00:02, and the jump to 10:00:09 passes its end, so that tick ends it.
    QTest::newRow("a stall over the end still ends")
        << daily << false << QStringList{"09:59:59.500", "10:00:02.000", "10:00:09.000", "10:00:10.000"} << wholeRun
        << 1;
    // The jump from 09:59:58 to 10:00:07 covers the whole window, so nothing starts and nothing is
    // counted.
    QTest::newRow("a stall over the whole window starts nothing")
        << daily << false << QStringList{"09:59:58.000", "10:00:07.000", "10:00:08.000"} << QStringList() << 0;
    // With refuseStart true the only log line is the refused start. There is no stop, no report, a
    // count of 0 and lastExecuteTime left empty.
    QTest::newRow("a refused start is neither counted nor ended")
        << daily << true << QStringList{"09:59:59.500", "10:00:00.500", "10:00:04.500", "10:00:05.500"}
        << QStringList{"start 1 100 bvnpd://test0 refused"} << 0;
    // Armed inside today's window: it starts at once and ends at today's end.
    QTest::newRow("daily armed inside its window starts at once")
        << daily << false << QStringList{"10:00:01.000", "10:00:04.500", "10:00:05.500"} << wholeRun << 1;
    QTest::newRow("daily armed inside its window, refused: neither counted nor ended")
        << daily << true << QStringList{"10:00:02.000", "10:00:03.000", "10:00:04.500", "10:00:05.500"}
        << QStringList{"start 1 100 bvnpd://test0 refused"} << 0;
    // Armed at exactly 10:00:05, today's window is already closed, so the plan waits for
    // tomorrow's start.
    QTest::newRow("daily armed after today's end waits for tomorrow")
        << daily << false << QStringList{"10:00:05.000", "10:00:06.000"} << QStringList() << 0;
    QTest::newRow("weekly armed inside its window on its day starts at once")
        << QStringList{"weekly 2 10:00:00 10:00:05"} << false << QStringList{"10:00:02.000", "10:00:04.500"}
        << wholeRun << 1;
    // 2024-05-08 is index 2, and days 0 and 3 exclude it, so being inside the hours alone does not
    // start the plan.
    QTest::newRow("weekly armed inside its hours on another day waits")
        << QStringList{"weekly 0,3 10:00:00 10:00:05"} << false << QStringList{"10:00:02.000", "10:00:04.500"}
        << QStringList() << 0;
    QTest::newRow("one-time on time") << QStringList{"once 10:00:00 10:00:05"} << false
                                      << QStringList{"09:59:59.200", "10:00:00.000", "10:00:04.200"} << wholeRun << 1;
    // Armed inside its window: as if armed before its start.
    const QStringList once{"once 10:00:00 10:00:05"};
    QTest::newRow("one-time armed inside its window starts at once")
        << once << false << QStringList{"10:00:02.000", "10:00:03.000", "10:00:04.500"} << wholeRun << 1;
    QTest::newRow("one-time armed at its start starts at once")
        << once << false << QStringList{"10:00:00.000", "10:00:04.500"} << wholeRun << 1;
    QTest::newRow("one-time armed inside its window, refused: once")
        << once << true << QStringList{"10:00:02.000", "10:00:03.000", "10:00:04.500"}
        << QStringList{"start 1 100 bvnpd://test0 refused"} << 0;
    QTest::newRow("one-time armed after its end") << once << false << QStringList{"10:00:05.000", "10:00:06.000"}
                                                  << QStringList() << 0;
    // The first plan's one run is counted. The second plan then starts at 10:00:06 and ends before
    // 10:00:08, so both runs appear in the log.
    QTest::newRow("one-time armed inside its window, then the next plan")
        << QStringList{"once 10:00:00 10:00:05", "daily 10:00:06 10:00:08"} << false
        << QStringList{"10:00:01.000", "10:00:04.500", "10:00:05.500", "10:00:06.000", "10:00:07.500"}
        << wholeRun + QStringList{"start 1 200 bvnpd://test1", "stop action connected"} + ended << 1;
    QTest::newRow("weekly on its day") << QStringList{"weekly 0,2 10:00:00 10:00:05"} << false
                                       << QStringList{"09:59:59.500", "10:00:00.000", "10:00:04.500"} << wholeRun << 1;
    QTest::newRow("weekly on another day") << QStringList{"weekly 0,3 10:00:00 10:00:05"} << false
                                           << QStringList{"09:59:59.500", "10:00:04.500"} << QStringList() << 0;
    // The second plan is due at 10:00:02 while the first runs. It never starts, and its window has
    // closed by 10:00:07.500.
    QTest::newRow("no second start while a run goes on")
        << QStringList{"daily 10:00:00 10:00:05", "daily 10:00:02 10:00:08"} << false
        << QStringList{"09:59:59.500", "10:00:00.000", "10:00:01.500", "10:00:02.500", "10:00:04.500",
                       "10:00:07.500"}
        << wholeRun << 1;
    QTest::newRow("the second plan runs after the first")
        << QStringList{"daily 10:00:00 10:00:05", "daily 10:00:06 10:00:08"} << false
        << QStringList{"09:59:59.500", "10:00:00.000", "10:00:04.500", "10:00:05.500", "10:00:06.000",
                       "10:00:07.500"}
        << wholeRun + QStringList{"start 1 200 bvnpd://test1", "stop action connected"} + ended << 1;
}

// Every row ends with no run going, so running is false.
void TestScheduleTimer::runs()
{
    QFETCH(QStringList, plans);
    QFETCH(bool, refuse);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, expected);
    QFETCH(int, runs);
    checkRuns(plans, refuse, ticks, expected, runs, false);
}

void TestScheduleTimer::runsAcrossMidnightAndClockChanges_data()
{
    // This is the time zone that ZoneScope holds for the case; ticks and plan times are read in
    // it.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("plans");
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("expected");
    const QStringList started{"start 1 100 bvnpd://test0", "stop action connected"};
    const QStringList wholeRun = started + QStringList{"stop", "stop action given back", "silent report"};
    // 2024-05-06 is a Monday.
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        const QByteArray z(zone);
        // Monday's window runs from 23:30 Monday to 00:30 Tuesday. The tick at 00:29:59.500 on
        // Tuesday ends it.
        QTest::newRow(z + " monday night ends tuesday")
            << z << QStringList{"weekly 0 23:30:00 00:30:00"}
            << QStringList{"2024-05-06 23:29:59.500", "2024-05-06 23:30:00.000", "2024-05-07 00:29:59.500"} << wholeRun;
        // Monday and Wednesday both listed: Monday's run still ends on Tuesday, and Wednesday's
        // window plays no part.
        QTest::newRow(z + " monday and wednesday nights: monday's ends tuesday")
            << z << QStringList{"weekly 0,2 23:30:00 00:30:00"}
            << QStringList{"2024-05-06 23:29:59.500", "2024-05-06 23:30:00.000", "2024-05-07 00:29:59.500"} << wholeRun;
        // Tuesday 00:10 lies inside the window that began on Monday, so a plan for Monday starts
        // at once.
        QTest::newRow(z + " monday night armed after midnight starts at once, ends tuesday")
            << z << QStringList{"weekly 0 23:30:00 00:30:00"}
            << QStringList{"2024-05-07 00:10:00.000", "2024-05-07 00:29:59.500"} << wholeRun;
        // Tuesday 00:10 lies in Monday night's window, and Monday is not in this plan's days.
        // Tuesday's own window opens only at 23:30.
        QTest::newRow(z + " tuesday night armed after midnight waits: it is monday's window")
            << z << QStringList{"weekly 1 23:30:00 00:30:00"}
            << QStringList{"2024-05-07 00:10:00.000", "2024-05-07 00:29:59.500"} << QStringList();
        // At 00:28:59.500 the end is a minute away, so the run is still going and only its start
        // is logged.
        QTest::newRow(z + " monday night goes on until its end")
            << z << QStringList{"weekly 0 23:30:00 00:30:00"}
            << QStringList{"2024-05-06 23:29:59.500", "2024-05-06 23:30:00.000", "2024-05-07 00:28:59.500"} << started;
    }
    // In Berlin 2024-03-31 02:00 to 03:00 is skipped, 2024-10-27 02:00 to
    // 03:00 comes twice (from 00:00 to 02:00 UTC).
    const QByteArray berlin("Europe/Berlin");
    const QStringList night{"daily 01:30:00 02:30:00"};
    // In Berlin the clock jumps from 01:59:59.500 to 03:00, which is past the 02:30 end. That tick
    // therefore ends the run, after half an hour of real time.
    QTest::newRow("spring: ends as the clock passes the end")
        << berlin << night
        << QStringList{"2024-03-31 01:29:59.500", "2024-03-31 01:30:00.000", "2024-03-31 01:59:59.500"} << wholeRun;
    // 02:15 never occurs on that day. The tick at 03:00 is the first past it and starts the plan,
    // and 03:29:59.500 ends it.
    QTest::newRow("spring: a start in the skipped hour comes as the clock goes on")
        << berlin << QStringList{"daily 02:15:00 03:30:00"}
        << QStringList{"2024-03-31 01:59:59.500", "2024-03-31 03:00:00.000", "2024-03-31 03:29:59.500"} << wholeRun;
    // 00:29:59.500Z is 02:29:59.500 on the first pass of the repeated hour, just before the 02:30
    // end, so the run ends there.
    QTest::newRow("autumn: ends after its planned hour")
        << berlin << night
        << QStringList{"2024-10-27 01:29:59.500", "2024-10-27 01:30:00.000", "2024-10-27 00:29:59.500Z"} << wholeRun;
    // 00:28:59.500Z is 02:28:59.500 on the first pass, a minute before the end, so the run still
    // goes on.
    QTest::newRow("autumn: not before its planned hour")
        << berlin << night
        << QStringList{"2024-10-27 01:29:59.500", "2024-10-27 01:30:00.000", "2024-10-27 00:28:59.500Z"} << started;
    const QByteArray shanghai("Asia/Shanghai");
    // Shanghai has no clock change, so the same ticks give an ordinary run that ends at
    // 02:29:59.500.
    QTest::newRow("no clock change: the same hour")
        << shanghai << night
        << QStringList{"2024-03-31 01:29:59.500", "2024-03-31 01:30:00.000", "2024-03-31 02:29:59.500"} << wholeRun;
}

// Runs the same ticks in the row's zone.
void TestScheduleTimer::runsAcrossMidnightAndClockChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, plans);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, expected);
    const ZoneScope scope(zone);
    // The run count and the running state follow from the log. A "silent report" means one
    // finished run, and a start without it means a run still going.
    const bool ended = expected.contains(QStringLiteral("silent report"));
    const bool started = expected.contains(QStringLiteral("stop action connected"));
    checkRuns(plans, false, ticks, expected, ended ? 1 : 0, started && !ended);
    // A run that goes on is ended by the operator before the next case.
    if (m_manager->isRunning())
        m_manager->closeAnalysis();
}

namespace {

// The clock the plans read when the analysis is asked to start.
class StartWatcher : public QObject {
public:
    // Filters events sent to the application object, so it sees each change of the "scheduleLog"
    // dynamic property.
    StartWatcher() { qApp->installEventFilter(this); }

    // The schedule clock at the first start entry. It stays invalid until then and is set only
    // once.
    QDateTime startedAt;

    // Records scheduleNow() when the log's first entry begins with "start ". It returns false, so
    // the event still reaches qApp.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "scheduleLog" &&
            qApp->property("scheduleLog").toStringList().value(0).startsWith(QLatin1String("start ")) &&
            !startedAt.isValid())
            startedAt = scheduleNow();
        return false;
    }
};

} // namespace

// One row for each cycle, all with the same 10:00:00 to 10:00:05 window on 2024-05-08, a
// Wednesday.
void TestScheduleTimer::timerStartsAPlanAtItsTime_data()
{
    QTest::addColumn<QString>("plan");
    QTest::newRow("daily") << "daily 10:00:00 10:00:05";
    QTest::newRow("weekly") << "weekly 2 10:00:00 10:00:05";
    QTest::newRow("one-time") << "once 10:00:00 10:00:05";
}

// The plan timer itself, ticking: its first tick comes half a second
// before the start, and the clock goes on from there. The run starts when
// the clock has reached the start, not at that tick.
void TestScheduleTimer::timerStartsAPlanAtItsTime()
{
    // The real timer drives the checks here, and the clock follows elapsed wall time.
    QFETCH(QString, plan);
    arm({plan});
    // This takes the first QTimer child of the manager, which is the timer that startCheckTimer
    // runs.
    auto* ticker = m_manager->findChild<QTimer*>();
    QVERIFY(ticker);
    // Until the first timeout the clock stays at 09:59:59.500. After it, the clock advances with
    // real elapsed time, so 10:00:00 comes about 500 ms later.
    const QDateTime firstTick = at(QStringLiteral("09:59:59.500"));
    QElapsedTimer sinceFirstTick;
    setScheduleClock([&] { return sinceFirstTick.isValid() ? firstTick.addMSecs(sinceFirstTick.elapsed()) : firstTick; });
    // After the timer's own handler of the tick.
    const QMetaObject::Connection ticked = connect(ticker, &QTimer::timeout, this, [&] {
        if (!sinceFirstTick.isValid())
            sinceFirstTick.start();
    });
    StartWatcher watcher;
    m_manager->startCheckTimer();
    // Waits for the first start entry, bounded by the hang guard so that a plan which never starts
    // fails instead of hanging.
    const bool started = QTest::qWaitFor([&] { return watcher.startedAt.isValid(); }, torvatest::kQtryHangGuardMs);
    // The timer is stopped and the slot disconnected before the locals they reference go out of
    // scope.
    m_manager->stopCheckTimer();
    disconnect(ticked);
    const QDateTime startedAt = watcher.startedAt;
    // Replaces the clock that captured local objects by reference with one that holds a copied
    // instant.
    setScheduleClock([startedAt] { return startedAt; });
    // Closes any run before the checks, so a failing QVERIFY does not leave it going.
    if (m_manager->isRunning())
        m_manager->closeAnalysis();
    QVERIFY2(started, "the run did not start");
    // The start must come at or after 10:00:00, not at the 09:59:59.500 tick.
    QVERIFY2(startedAt >= at(QStringLiteral("10:00:00.000")),
             qPrintable(QStringLiteral("started at ") + startedAt.toString(QStringLiteral("hh:mm:ss.zzz"))));
}

void TestScheduleTimer::checkRuns(const QStringList& plans, bool refuse, const QStringList& ticks,
                                  const QStringList& expected, int runs, bool running)
{
    // Set before arm, so any start that the first tick makes already reads the refusal.
    qApp->setProperty("refuseStart", refuse);
    arm(plans);
    for (const QString& time : ticks)
        tick(time);
    QCOMPARE(takeScheduleLog(), expected);
    // Only the first plan's count and last run time are checked, even in rows with two plans.
    QCOMPARE(int(m_plans.first()->executeTime), runs);
    // lastExecuteTime is set exactly when a run was counted.
    QCOMPARE(m_plans.first()->lastExecuteTime.isEmpty(), runs == 0);
    QCOMPARE(m_manager->isRunning(), running);
}

// Shows that the returnHomePage signal comes after statusCheck has returned and after the run
// count is in both memory and the plan file.
void TestScheduleTimer::endIsCountedAndWrittenBeforeThePageIsTold()
{
    arm({"daily 10:00:00 10:00:05"});
    bool insideTick = false;
    QStringList told;
    const QString file = m_core->settingsPath("schedulePlan.ini");
    // For each signal, records whether it came inside statusCheck, the count in memory and the
    // count read back from the file.
    QMetaObject::Connection connection = connect(m_manager, &CSchedulePlanManager::returnHomePage, this, [&] {
        QSettings written(file, QSettings::IniFormat);
        written.beginReadArray(QStringLiteral("SchedulePlan"));
        written.setArrayIndex(0);
        told << QStringLiteral("%1 %2 %3")
                    .arg(insideTick ? "inside" : "outside")
                    .arg(m_plans.first()->executeTime)
                    .arg(written.value(QStringLiteral("executeTime")).toUInt());
    });
    // Each lambda copies its own `time`, and at() reads it whenever the manager asks for the time.
    for (const QString time : {"09:59:59.500", "10:00:00.000", "10:00:04.500"}) {
        setScheduleClock([time] { return at(time); });
        insideTick = true;
        // insideTick is true only for the span of this call, so a signal emitted synchronously
        // would record "inside".
        m_manager->statusCheck();
        insideTick = false;
        // The start's outcome comes from the event loop; the end is told
        // from there too.
        if (time != QLatin1String("10:00:04.500"))
            QCoreApplication::processEvents();
    }
    // No events have been delivered since the end at 10:00:04.500, so an empty list shows the
    // signal was not sent during that check.
    QVERIFY(told.isEmpty());
    QCoreApplication::processEvents();
    disconnect(connection);
    // "outside 1 1" means the signal arrived from the event loop, with the count already 1 in
    // memory and in the written file.
    QCOMPARE(told, QStringList{"outside 1 1"});
    // The end tick at 10:00:04.500 is kept to the second, as "2024-05-08 10:00:04".
    QCOMPARE(m_plans.first()->lastExecuteTime, QStringLiteral("2024-05-08 10:00:04"));
}

namespace {

// A tick, or "finish": the held start of the analysis stand-in runs.
void stepOrFinish(const QString& step, const std::function<void(const QString&)>& tick)
{
    // Any step other than "finish" is a tick time.
    if (step != QLatin1String("finish")) {
        tick(step);
        return;
    }
    // This takes the second plug-in in load order; its "finishStart" action lets the held start
    // complete.
    QAction* finish =
        QbvPluginManager::instance()->pluginList().value(1)->findChild<QAction*>(QStringLiteral("finishStart"));
    // A QVERIFY failure here returns from this helper only. The calling case goes on and fails at
    // its own comparisons.
    QVERIFY(finish);
    finish->trigger();
    QCoreApplication::processEvents();
}

} // namespace

// The plug-in holds the start until a "finish" step, which tests a plan whose end comes while its
// start is still under way.
void TestScheduleTimer::startUnderWayAtItsEndIsNoRun_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("runs");
    // refuseStart "held" marks the start line as "held" and keeps it going until "finish".
    const QStringList held{"start 1 100 bvnpd://test0 held"};
    const QStringList missed{"调度计划“计划1”未执行：网卡仍在启动时，计划的执行时间已结束，本次不生成报表。"};
    // The start completes before 10:00:05, so the stop action is connected and the run is counted.
    QTest::newRow("its adapters open before its end: a run")
        << QStringList{"09:59:59.500", "10:00:00.000", "finish", "10:00:04.500"}
        << held + QStringList{"stop action connected", "stop", "stop action given back", "silent report"}
        << QStringList() << 1;
    // There is no "finish" before 10:00:04.500, so the start is stopped with no report. The
    // operator gets a notice, and nothing is counted.
    QTest::newRow("still opening at its end: stopped, no run")
        << QStringList{"09:59:59.500", "10:00:00.000", "10:00:04.500"}
        << held + QStringList{"stop", "stop action given back"} << missed << 0;
    // What the start did once stopped is nothing to the plan.
    QTest::newRow("still opening at its end, running later: no run")
        << QStringList{"09:59:59.500", "10:00:00.000", "10:00:04.500", "finish", "10:00:06.000"}
        << held + QStringList{"stop", "stop action given back"} << missed << 0;
    // The jump from 10:00:00 to 10:00:09 passes the end while the start is held, which has the
    // same result as a tick before the end.
    QTest::newRow("a stall over its end: no run")
        << QStringList{"09:59:59.500", "10:00:00.000", "10:00:09.000", "10:00:10.000"}
        << held + QStringList{"stop", "stop action given back"} << missed << 0;
}

// A plan whose end comes while its own start still opens the adapters
// (slow adapters, a window of seconds) ran no analysis: the start is
// stopped, nothing is reported or counted, and the operator reads why;
// the page arms the plan again for its next run.
void TestScheduleTimer::startUnderWayAtItsEndIsNoRun()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, log);
    QFETCH(QStringList, notices);
    QFETCH(int, runs);
    // Here the property is a string, not a bool, which puts the plug-in into its held mode.
    qApp->setProperty("refuseStart", QStringLiteral("held"));
    arm({"daily 10:00:00 10:00:05"});
    // returnHomePage is sent once whether the plan ran or missed its run, so the page arms it
    // again in both cases.
    QSignalSpy armAgain(m_manager, &CSchedulePlanManager::returnHomePage);
    for (const QString& step : steps)
        stepOrFinish(step, [this](const QString& time) { tick(time); });
    QCOMPARE(takeScheduleLog(), log);
    QCOMPARE(torvatest::takeNotices(), notices);
    QCOMPARE(int(m_plans.first()->executeTime), runs);
    QCOMPARE(m_plans.first()->lastExecuteTime.isEmpty(), runs == 0);
    QCOMPARE(armAgain.count(), 1);
    QVERIFY(!m_manager->isRunning());
}

void TestScheduleTimer::planDueDuringAnotherStartWaitsForIt_data()
{
    // "other": the operator's start (or "重新分析") under way from the
    // first tick; "over": it ends (ran or failed alike for the plan).
    QTest::addColumn<QString>("plan");
    // "other" and "over" set or clear the otherStart property; every other step is a tick time.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("runs");
    const QString daily = QStringLiteral("daily 10:00:00 10:00:05");
    const QStringList run{"start 1 100 bvnpd://test0", "stop action connected", "stop", "stop action given back",
                          "silent report"};
    // The plan is due at 10:00:00 but waits while the other start is under way. The first tick
    // after "over", at 10:00:02, starts it, and 10:00:04.500 ends it.
    QTest::newRow("daily: starts once the other start is over")
        << daily << QStringList{"09:59:59.500", "other", "10:00:00.000", "10:00:01.000", "over", "10:00:02.000", "10:00:04.500"}
        << run << QStringList() << 1;
    QTest::newRow("one-time: starts once the other start is over")
        << QStringLiteral("once 10:00:00 10:00:05")
        << QStringList{"09:59:59.500", "other", "10:00:00.000", "over", "10:00:01.000", "10:00:04.500"} << run
        << QStringList() << 1;
    // The plan is armed at 10:00:01, inside its window, while the other start goes on. It starts
    // at 10:00:03, after "over".
    QTest::newRow("armed inside its window during another start")
        << daily << QStringList{"other", "10:00:01.000", "10:00:02.000", "over", "10:00:03.000", "10:00:04.500"}
        << run << QStringList() << 1;
    // The other start lasts past 10:00:05, so the plan never starts. The operator gets a notice,
    // and the log is empty.
    QTest::newRow("the other start lasts the whole window: told, not started")
        << daily << QStringList{"09:59:59.500", "other", "10:00:00.000", "10:00:03.000", "10:00:05.500", "over",
                                "10:00:06.000"}
        << QStringList()
        << QStringList{"调度计划“计划1”未执行：其执行时间内另一分析一直在启动。"} << 0;
}

// A plan due while the operator's own start, or "重新分析", opens its
// adapters neither ends that start half-way nor is refused for it: it
// waits for the start's outcome and then starts as it does during a run
// (or from idle), while its window lasts.
void TestScheduleTimer::planDueDuringAnotherStartWaitsForIt()
{
    QFETCH(QString, plan);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, log);
    QFETCH(QStringList, notices);
    QFETCH(int, runs);
    arm({plan});
    // Toggling the property changes nothing by itself; the next tick reads it.
    for (const QString& step : steps) {
        if (step == QLatin1String("other") || step == QLatin1String("over"))
            qApp->setProperty("otherStart", step == QLatin1String("other"));
        else
            tick(step);
    }
    // Cleared here as well as in cleanup, so a row that stops early does not leave it set.
    qApp->setProperty("otherStart", false);
    QCOMPARE(takeScheduleLog(), log);
    QCOMPARE(torvatest::takeNotices(), notices);
    QCOMPARE(int(m_plans.first()->executeTime), runs);
    QVERIFY(!m_manager->isRunning());
}

// Two plans are armed, so the check shows that the stop disarms every plan and not just the
// running one.
void TestScheduleTimer::operatorStopEndsTheRunAndDisarms()
{
    arm({"daily 10:00:00 10:00:05", "daily 12:00:00 12:00:05"});
    tick(QStringLiteral("09:59:59.500"));
    tick(QStringLiteral("10:00:00.000"));
    QVERIFY(m_manager->isRunning());
    takeScheduleLog();
    QAction* stop =
        QbvPluginManager::instance()->pluginList().value(1)->findChild<QAction*>(QStringLiteral("stopAnalysis"));
    QVERIFY(stop);
    stop->trigger();
    // The stop triggered by the operator ends with "show report 0" rather than the "silent report"
    // of a scheduled end.
    QCOMPARE(takeScheduleLog(), (QStringList{"stop", "stop action given back", "show report 0"}));
    QVERIFY(!m_manager->isRunning());
    // The armed list the manager got by pointer is now empty, so the second plan due at 12:00 will
    // not run.
    QVERIFY(m_armed.isEmpty());
    // Nothing is left to end.
    tick(QStringLiteral("10:00:04.500"));
    QCOMPARE(takeScheduleLog(), QStringList());
    // A run the operator stopped is not counted, and the later end tick finds nothing to stop.
    QCOMPARE(int(m_plans.first()->executeTime), 0);
}

// After a scheduled run the operator's stop of a later analysis is not
// the scheduler's: no report of its own, no plan disarmed.
void TestScheduleTimer::stopActionIsTheSchedulersForItsRunOnly()
{
    // Both plans are armed, but only the first runs, from 10:00:00 to 10:00:05.
    arm({"daily 10:00:00 10:00:05", "daily 12:00:00 12:00:05"});
    tick(QStringLiteral("09:59:59.500"));
    tick(QStringLiteral("10:00:00.000"));
    tick(QStringLiteral("10:00:04.500"));
    QCOMPARE(takeScheduleLog(), (QStringList{"start 1 100 bvnpd://test0", "stop action connected", "stop",
                                             "stop action given back", "silent report"}));
    QAction* stop =
        QbvPluginManager::instance()->pluginList().value(1)->findChild<QAction*>(QStringLiteral("stopAnalysis"));
    QVERIFY(stop);
    stop->trigger();
    // The scheduled run gave back the stop action when it ended, so the later trigger adds nothing
    // to the log.
    QCOMPARE(takeScheduleLog(), QStringList());
    // Both plans are still armed; only the operator's stop during a scheduled run clears the list.
    QCOMPARE(m_armed.size(), 2);
}

void TestScheduleTimer::editedRunningPlanStillEnds()
{
    arm({"daily 10:00:00 10:00:05"});
    tick(QStringLiteral("09:59:59.500"));
    tick(QStringLiteral("10:00:00.000"));
    takeScheduleLog();
    // The plan page replaces a plan by its edited copy.
    CSchedulePlanItem* edited = newPlan(QStringLiteral("daily 10:00:00 10:00:08"), 1);
    CSchedulePlanItem* old = m_plans.first();
    m_plans[0] = edited;
    m_armed = {edited};
    // The manager is told of the replacement before the old plan is deleted and while both
    // pointers are valid.
    m_manager->planReplaced(old, edited);
    delete old;
    // The old end of 10:00:05 passes unseen, because the run now follows the edited end.
    tick(QStringLiteral("10:00:04.500"));
    QCOMPARE(takeScheduleLog(), QStringList());
    tick(QStringLiteral("10:00:07.500"));
    QCOMPARE(takeScheduleLog(), (QStringList{"stop", "stop action given back", "silent report"}));
    // The run is counted on the edited copy that replaced it.
    QCOMPARE(int(edited->executeTime), 1);
}

// Counted at the tick before its end, the run leaves its window open for a
// moment: armed again then, as the plan page does after every run, the
// plan waits for its next start.
void TestScheduleTimer::armedAgainAfterItsRunWaitsForItsNext()
{
    // Armed at 10:00:01, inside the window, so the plan starts at once.
    arm({"daily 10:00:00 10:00:05"});
    tick(QStringLiteral("10:00:01.000"));
    tick(QStringLiteral("10:00:04.500"));
    QCOMPARE(takeScheduleLog(), (QStringList{"start 1 100 bvnpd://test0", "stop action connected", "stop",
                                             "stop action given back", "silent report"}));
    // The list is armed again with the same plan while its window is still open at 10:00:04.700,
    // as the page does after a run.
    m_manager->setArmedPlans(&m_armed);
    tick(QStringLiteral("10:00:04.700"));
    QCOMPARE(takeScheduleLog(), QStringList());
    QVERIFY(!m_manager->isRunning());
    QCOMPARE(int(m_plans.first()->executeTime), 1);
    // The next start is tomorrow at 10:00:00.000. From 10:00:04.700 that is 86 400 000 − 4 700 =
    // 86 395 300 ms.
    QCOMPARE(m_plans.first()->msecsToBegin(), qint64(86395300));
}

namespace {

// Each plan as "name cycle begin end weekdays bandwidth runs".
QStringList plansText(const QList<CSchedulePlanItem*>& plans)
{
    QStringList texts;
    for (const CSchedulePlanItem* plan : plans) {
        QStringList days;
        for (int day : plan->weekList)
            days << QString::number(day);
        // The cycle is written as its number and the times in ISO form. For example, "weekly 0,4
        // 08:30:00 17:45:10" gives "2024-05-08T08:30:00" and weekdays "0,4".
        texts << QStringList{plan->planName, QString::number(plan->cycle), plan->beginTime.toString(Qt::ISODate),
                             plan->endTime.toString(Qt::ISODate), days.join(QLatin1Char(',')),
                             QString::number(plan->bandWidth), QString::number(plan->executeTime)}
                     .join(QLatin1Char(' '));
    }
    return texts;
}

} // namespace

void TestScheduleTimer::damagedPlanFileKeepsWhatItHeld_data()
{
    // The rows come from settingsdamage: a kind of damage, what the file still holds, and whether
    // a damaged copy is kept.
    settingsdamage::addRows();
}

void TestScheduleTimer::damagedPlanFileKeepsWhatItHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    m_plans = {newPlan(QStringLiteral("weekly 0,4 08:30:00 17:45:10"), 1),
               newPlan(QStringLiteral("once 23:00:00 23:30:00"), 2)};
    // A count of 7 on the first plan shows that the run count survives when another value in the
    // file is damaged.
    m_plans.first()->executeTime = 7;
    m_manager->setPlanList(&m_plans);
    m_manager->savePlans();
    // This is the expected text of a whole read; rows that lose the weekday value edit it below.
    const QStringList saved = plansText(m_plans);
    // Another type: a weekday of the first plan that is no number (no
    // Monday).
    write(file, bytesOf(file), Damage(damage), "weekList", "0, 4x");

    // Posted notices are counted, so a damaged file tells the operator once and a clean reread
    // does not.
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QList<CSchedulePlanItem*> loaded;
    QElapsedTimer clock;
    clock.start();
    m_manager->loadPlans(&loaded);
    // A damaged file must not slow the load beyond kPromptMs.
    QVERIFY(clock.elapsed() < kPromptMs);
    QStringList expected = Holds(holds) == Holds::Nothing ? QStringList() : saved;
    // When only the damaged weekday value is lost, the first plan keeps just day 0. So " 0,4 "
    // becomes " 0 ", and every other field is unchanged.
    if (Holds(holds) == Holds::AllButThatValue)
        expected[0].replace(QStringLiteral(" 0,4 "), QStringLiteral(" 0 "));
    QCOMPARE(plansText(loaded), expected);
    qDeleteAll(loaded);
    loaded.clear();
    QCOMPARE(told.count(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(file + QStringLiteral(".damaged")), kept);

    // Read again: the file holds what could be read, nothing more is kept.
    m_manager->loadPlans(&loaded);
    QCOMPARE(plansText(loaded), expected);
    qDeleteAll(loaded);
    QCOMPARE(told.count(), kept ? 1 : 0);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".2.damaged")));
    removeKept(file);
}

// The loader keeps at most 1000 plans and treats a longer file as damaged.
void TestScheduleTimer::morePlansThanAnOperatorKeeps()
{
    const QString file = m_core->settingsPath("schedulePlan.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.clear();
        settings.beginWriteArray(QStringLiteral("SchedulePlan"));
        // Entries 0 to 1000 carry only a name, which gives 1001 plans, one past the limit.
        for (int i = 0; i < 1001; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("planName"), QStringLiteral("p%1").arg(i));
        }
        settings.endArray();
    }
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QList<CSchedulePlanItem*> loaded;
    m_manager->loadPlans(&loaded);
    // The first 1000 entries are kept, so the last one is p999 and p1000 is dropped.
    QCOMPARE(loaded.size(), 1000);
    QCOMPARE(loaded.last()->planName, QStringLiteral("p999"));
    qDeleteAll(loaded);
    QCOMPARE(told.count(), 1);
    // The cut file is kept beside the original as ".damaged", then removed so later cases do not
    // find it.
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".damaged")));
    QFile::remove(file + QStringLiteral(".damaged"));
}

void TestScheduleTimer::planFileWrittenOnlyWhenItReadsBackWhole_data()
{
    // The number of plans to save, including the first.
    QTest::addColumn<int>("plans");
    // The first plan's name grows until the file ends this many bytes
    // past its bound (none: the name stays).
    QTest::addColumn<QVariant>("past");
    QTest::addColumn<bool>("written");
    // The file is measured while the temporary folder cannot be written.
    QTest::addColumn<bool>("noTempFolder");

    // The save must stop at the reader's limit of 1000 plans: 1000 is written, 1001 is not.
    QTest::newRow("1000 plans") << 1000 << QVariant() << true << false;
    QTest::newRow("1001 plans") << 1001 << QVariant() << false << false;
    // The file is then exactly QbvSettingsFile::kMostBytes long, which is the largest size that is
    // written.
    QTest::newRow("exactly the file's bytes") << 2 << QVariant(0) << true << false;
    QTest::newRow("a byte past the file's bytes") << 2 << QVariant(1) << false << false;
    QTest::newRow("a byte past the file's bytes, the temporary folder not writable")
        << 2 << QVariant(1) << false << true;
}

// A set that the reader would cut is not written: the old file stays.
void TestScheduleTimer::planFileWrittenOnlyWhenItReadsBackWhole()
{
    QFETCH(int, plans);
    QFETCH(QVariant, past);
    QFETCH(bool, written);
    QFETCH(bool, noTempFolder);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    // The old file holds one daily plan; a save that is refused must leave these bytes in place.
    m_plans = {newPlan(QStringLiteral("daily 09:00:00 10:00:00"), 1)};
    m_manager->setPlanList(&m_plans);
    m_manager->savePlans();
    const QByteArray old = fileBytes(file);
    QVERIFY(!old.isEmpty());
    // The added one-time plans are numbered 2, 3 and so on after the first.
    while (m_plans.size() < plans)
        m_plans.append(newPlan(QStringLiteral("once 07:00:00 07:01:00"), m_plans.size() + 1));
    // The size is measured with a one-letter name. The name then grows so the next save ends
    // `past` bytes beyond kMostBytes: with a measured size b it gains kMostBytes − b + past
    // letters.
    if (past.isValid()) {
        // One byte a character: ASCII, and no hex digit that an escape
        // before it would take in.
        CSchedulePlanItem* first = m_plans.first();
        first->planName = QStringLiteral("z");
        m_manager->savePlans();
        const qint64 bytes = QFileInfo(file).size();
        first->planName += QString(int(QbvSettingsFile::kMostBytes - bytes) + past.toInt(), QLatin1Char('z'));
        // Puts the old bytes back, so that the measuring save is not taken for the save under
        // test.
        QFile restore(file);
        QVERIFY(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(restore.write(old), qint64(old.size()));
    }
    // A refused save must warn with the file's path; QTest fails the case if the expected warning
    // never comes.
    if (!written)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not written:.*schedulePlan\\.ini")));
    {
        // The temporary folder stays unwritable only for the span of this save.
        std::optional<torvatest::UnwritableTempFolder> nowhere;
        if (noTempFolder)
            nowhere.emplace();
        m_manager->savePlans();
    }
    if (!written) {
        // The save was refused, so the file must be byte for byte the one saved at the start.
        QCOMPARE(fileBytes(file), old);
        return;
    }
    if (past.isValid())
        QCOMPARE(QFileInfo(file).size(), QbvSettingsFile::kMostBytes);
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QList<CSchedulePlanItem*> loaded;
    m_manager->loadPlans(&loaded);
    // A file that was written must read back whole, with no notice and no damaged copy.
    QCOMPARE(plansText(loaded), plansText(m_plans));
    qDeleteAll(loaded);
    QCOMPARE(told.count(), 0);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".damaged")));
}

void TestScheduleTimer::planFileRoundTrip()
{
    CSchedulePlanItem* weekly = newPlan(QStringLiteral("weekly 0,4,6 08:30:00 17:45:10"), 1);
    // The name mixes CJK text and a non-Latin-1 symbol, to test how text is escaped and read back.
    weekly->planName = QStringLiteral("每周巡检 ☆");
    // The bandwidth and a count above the int maximum (2 147 483 647) check that the wider types
    // survive the file.
    weekly->bandWidth = 999999999;
    weekly->adapters = QStringList{QStringLiteral("bvnpd://eth0"), QStringLiteral("bvnpd://网卡")};
    weekly->createTime = QStringLiteral("2024-05-01 08:00:00");
    weekly->lastExecuteTime = QStringLiteral("2024-05-06 17:45:10");
    weekly->nextExecuteTime = QStringLiteral("留作备注");
    weekly->executeTime = 4000000000u;
    m_plans = {weekly, newPlan(QStringLiteral("once 23:00:00 23:30:00"), 2)};
    m_manager->setPlanList(&m_plans);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    {
        // A key left from an earlier file; a save replaces the whole file, so it must be gone.
        QSettings stale(file, QSettings::IniFormat);
        stale.setValue(QStringLiteral("stale/key"), 1);
    }
    m_manager->savePlans();
    const QByteArray written = fileContent(file);
    QVERIFY(!written.contains("stale"));
    // Written without a codec: no raw UTF-8 in the file.
    QVERIFY(!written.contains(QStringLiteral("每周").toUtf8()));

    QList<CSchedulePlanItem*> loaded;
    m_manager->loadPlans(&loaded);
    QCOMPARE(loaded.size(), 2);
    const CSchedulePlanItem* back = loaded.first();
    QCOMPARE(back->planName, weekly->planName);
    QCOMPARE(back->bandWidth, qint64(999999999));
    QCOMPARE(back->adapters, weekly->adapters);
    QCOMPARE(back->createTime, weekly->createTime);
    QCOMPARE(back->lastExecuteTime, weekly->lastExecuteTime);
    QCOMPARE(back->nextExecuteTime, weekly->nextExecuteTime);
    QCOMPARE(back->executeTime, 4000000000u);
    // The cycle, times and weekdays read back as set, with one-time plans holding an empty weekday
    // list.
    QCOMPARE(back->cycle, int(CSchedulePlanItem::EveryWeek));
    QCOMPARE(back->beginTime, weekly->beginTime);
    QCOMPARE(back->endTime, weekly->endTime);
    QCOMPARE(back->weekList, (QList<int>{0, 4, 6}));
    QCOMPARE(loaded.at(1)->cycle, int(CSchedulePlanItem::Once));
    QVERIFY(loaded.at(1)->weekList.isEmpty());
    qDeleteAll(loaded);
    loaded.clear();

    // A file that is missing gives no plans.
    QFile::remove(file);
    m_manager->loadPlans(&loaded);
    QVERIFY(loaded.isEmpty());
}

int main(int argc, char** argv)
{
    // The test runs through runWithOwnConfig, which is given g_config's address.
    return runWithOwnConfig<TestScheduleTimer>(argc, argv, &g_config);
}

#include "test_schedule_timer.moc"
