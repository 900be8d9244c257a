// Plan arithmetic with a clock of the test's own: the time to a plan's
// next start for one-time, daily and weekly plans (whatever the locale's
// day names), where a run ends across midnight and across the clock
// changes of a zone with daylight saving, which plans may run together,
// the conflict check the plan dialog asks, and the countdown text.
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "scheduletesthelpers.h"

#include <QApplication>
#include <QLocale>
#include <QtTest>

namespace {

// Date and time as given, also a time that the local clock skips.
QDateTime at(const char* text)
{
    // The first ten characters are read as the date and everything from index 11 as the time, both
    // with fixed formats. The time format has no milliseconds, so runEnds parses its sub-second
    // "now" values itself.
    const QString moment = QLatin1String(text);
    return QDateTime(QDate::fromString(moment.left(10), QStringLiteral("yyyy-MM-dd")),
                     QTime::fromString(moment.mid(11), QStringLiteral("hh:mm:ss")));
}

// "once 2024-05-08 10:00:00 11:00:00", "once 2024-05-08 10:00:00
// 2024-05-09 11:00:00", "daily 10:00:00 11:00:00", "weekly 0,2 10:00:00
// 11:00:00", or "cycle7 10:00:00 11:00:00"; "... ran" for a plan whose
// run was counted.
CSchedulePlanItem plan(const QString& description, const QString& name = QStringLiteral("p"))
{
    // Builds the plan from a one-line description. The name defaults to "p" because only the
    // conflict test looks plans up by name.
    CSchedulePlanItem item;
    item.planName = name;
    // Splits on single spaces, so each row's description must use exactly one space between its
    // words.
    QStringList words = description.split(QLatin1Char(' '));
    // The "ran" marker is stripped first so that the last word is always the end time. For
    // example, "once 2024-05-08 10:00:00 11:00:00 ran" leaves "11:00:00" last and sets executeTime
    // to 1.
    if (words.last() == QLatin1String("ran")) {
        words.removeLast();
        item.executeTime = 1;
    }
    // Removing the kind leaves the date (one-time plans only), the day list (weekly plans only)
    // and then the times.
    const QString kind = words.takeFirst();
    // Recurring plans get this fixed date. For them, the rows vary only the times of day and the
    // week days.
    QString date = QStringLiteral("2024-05-01");
    if (kind == QLatin1String("once")) {
        item.cycle = CSchedulePlanItem::Once;
        // Only a one-time plan takes a date word here. In the two-day form its end date is left in
        // the list, as the middle of three words.
        date = words.takeFirst();
    } else if (kind == QLatin1String("daily")) {
        item.cycle = CSchedulePlanItem::EveryDay;
    } else if (kind == QLatin1String("weekly")) {
        item.cycle = CSchedulePlanItem::EveryWeek;
        // The day word is a comma list of indexes such as "0,2", where the rows count 0 as Monday.
        // With SkipEmptyParts, a lone "," gives an empty weekList.
        const QString days = words.takeFirst();
        for (const QString& day : days.split(QLatin1Char(','), Qt::SkipEmptyParts))
            item.weekList.append(day.toInt());
    } else {
        // Any other kind takes its number from the sixth character on, so "cycle7" gives cycle 7.
        // The rows expect such a plan never to start and to clash with every other plan.
        item.cycle = kind.mid(5).toInt();
    }
    // The first remaining word is the begin time on the plan's date.
    item.beginTime = at(qPrintable(date + QLatin1Char(' ') + words.value(0)));
    // Three remaining words mean begin time, end date and end time. For "once 2024-05-06 23:30:00
    // 2024-05-07 00:30:00" they are [23:30:00, 2024-05-07, 00:30:00], so the end date is
    // 2024-05-07. Otherwise the end uses the plan's own date.
    const QString endDate = words.size() > 2 ? words.value(1) : date;
    // For "daily 23:30:00 00:30:00" the stored end lies before the begin on the same date. The
    // rows expect such a run to cross midnight and end the next day.
    item.endTime = at(qPrintable(endDate + QLatin1Char(' ') + words.last()));
    return item;
}

// The lengths are in milliseconds, the unit that msecsToBegin and msecsToEnd return.
constexpr qint64 kMinute = 60000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

} // namespace

// QtTest runs these private slots as tests, calling initTestCase once before all of them and
// cleanup after each test.
class TestSchedulePlans : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void timeToStart_data();
    void timeToStart();
    void timeToEndWhileRunning();
    void runEnds_data();
    void runEnds();
    void weekdayIsTheDatesOwn();
    void compatibility_data();
    void compatibility();
    void conflictCheckSkipsTheEditedPlan();
    void earliestArmedPlan();
    void countdownText_data();
    void countdownText();
};

// Runs once before every other test.
void TestSchedulePlans::initTestCase()
{
    // Day names of this locale are not Chinese: the weekday must not come
    // from them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The manager is one shared instance for all tests. Its check timer is stopped before any test
    // sets its lists.
    CSchedulePlanManager::instance()->stopCheckTimer();
}

void TestSchedulePlans::cleanup()
{
    // The lists handed to the manager hold pointers to locals of the test that just ran. Clearing
    // them here, along with the fixed clock, keeps the next test from reading that test's state.
    setScheduleClock(nullptr);
    CSchedulePlanManager::instance()->setPlanList(nullptr);
    CSchedulePlanManager::instance()->setArmedPlans(nullptr);
}

void TestSchedulePlans::timeToStart_data()
{
    // Each row gives a plan description, the fixed "now" and the expected msecsToBegin result.
    QTest::addColumn<QString>("description");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("expected");
    // 2024-05-06 is a Monday.
    const QString once = QStringLiteral("once 2024-05-08 10:00:00 11:00:00");
    // Seen one minute before its start, the plan reports 60000 ms.
    QTest::newRow("once ahead") << once << at("2024-05-08 09:59:00") << qint64(60000);
    // From Monday 10:00 to Wednesday 10:00 is two whole days.
    QTest::newRow("once days ahead") << once << at("2024-05-06 10:00:00") << 2 * kDay;
    QTest::newRow("once at its moment") << once << at("2024-05-08 10:00:00") << qint64(0);
    // One second after its start, the run is under way, and a started run reports zero rather than
    // a negative time.
    QTest::newRow("once passed") << once << at("2024-05-08 10:00:01") << qint64(0);
    // A one-time plan that is over never comes again.
    QTest::newRow("once ended") << once << at("2024-05-08 11:00:00") << qint64(-1);
    // A counted run reports -1 even though its end is one second away.
    QTest::newRow("once counted a moment before its end") << once + QStringLiteral(" ran") << at("2024-05-08 10:59:59")
                                                           << qint64(-1);
    const QString daily = QStringLiteral("daily 10:00:00 11:00:00");
    // From 09:00 to 10:00 the same day is one hour.
    QTest::newRow("daily before") << daily << at("2024-05-08 09:00:00") << kHour;
    // At 10:30 today's start has passed, so the next is tomorrow at 10:00, which is 23.5 hours
    // away, written kDay - kHour / 2.
    QTest::newRow("daily after") << daily << at("2024-05-08 10:30:00") << kDay - kHour / 2;
    QTest::newRow("daily at its moment") << daily << at("2024-05-08 10:00:00") << qint64(0);
    // From 23:30 the next 00:30 is on the following date, one hour later.
    QTest::newRow("daily over midnight") << QStringLiteral("daily 00:30:00 01:00:00") << at("2024-05-08 23:30:00")
                                         << kHour;
    const QString monday = QStringLiteral("weekly 0 10:00:00 11:00:00");
    // Index 0 is Monday here; 2024-05-06 is that Monday.
    QTest::newRow("monday, seen monday before") << monday << at("2024-05-06 09:00:00") << kHour;
    QTest::newRow("monday, seen monday after") << monday << at("2024-05-06 10:30:00") << 7 * kDay - kHour / 2;
    // Sunday is index 6, and the search wraps to Monday, one day later.
    QTest::newRow("monday, seen sunday") << monday << at("2024-05-12 10:00:00") << kDay;
    // From Tuesday 12:00 the next listed day is Wednesday 10:00, 22 hours later.
    QTest::newRow("monday+wednesday, seen tuesday")
        << QStringLiteral("weekly 0,2 10:00:00 11:00:00") << at("2024-05-07 12:00:00") << kDay - 2 * kHour;
    // Wednesday's start has passed, so the next listed day is the following Monday: 5 days less 2
    // hours.
    QTest::newRow("monday+wednesday, seen wednesday after")
        << QStringLiteral("weekly 0,2 10:00:00 11:00:00") << at("2024-05-08 12:00:00") << 5 * kDay - 2 * kHour;
    // From Sunday 08:00 to Friday 10:00 is 5 days and 2 hours.
    QTest::newRow("friday, seen sunday") << QStringLiteral("weekly 4 10:00:00 11:00:00") << at("2024-05-12 08:00:00")
                                         << 5 * kDay + 2 * kHour;
    // From Saturday 23:00 the Sunday run starts two hours later, on the next date.
    QTest::newRow("sunday, seen saturday night")
        << QStringLiteral("weekly 6 01:00:00 02:00:00") << at("2024-05-11 23:00:00") << 2 * kHour;
    // The " - " here is turned into " , " by timeToStart, which gives an empty day list.
    QTest::newRow("weekly without days never comes")
        << QStringLiteral("weekly - 10:00:00 11:00:00") << at("2024-05-06 09:00:00") << qint64(-1);
    QTest::newRow("unknown cycle never comes")
        << QStringLiteral("cycle7 10:00:00 11:00:00") << at("2024-05-06 09:00:00") << qint64(-1);
}

void TestSchedulePlans::timeToStart()
{
    QFETCH(QString, description);
    QFETCH(QDateTime, now);
    QFETCH(qint64, expected);
    // The lambda captures the row's time by value, so every call within the test sees the same
    // "now".
    setScheduleClock([now] { return now; });
    // The replacement turns "weekly - ..." into "weekly , ...", whose day word splits into no days
    // at all.
    const CSchedulePlanItem item = plan(description.replace(QLatin1String(" - "), QLatin1String(" , ")));
    QCOMPARE(item.msecsToBegin(), expected);
}

// At 10:30, inside the 10:00 to 11:00 window, a daily plan and a one-time plan are compared.
void TestSchedulePlans::timeToEndWhileRunning()
{
    setScheduleClock([] { return at("2024-05-08 10:30:00"); });
    const CSchedulePlanItem daily = plan(QStringLiteral("daily 10:00:00 11:00:00"));
    // While its run goes on, a daily plan already reports tomorrow's start, whereas the one-time
    // plan below reports zero.
    QCOMPARE(daily.msecsToBegin(), kDay - kHour / 2);
    // The end of the current run is still half an hour away.
    QCOMPARE(daily.msecsToEnd(), kHour / 2);
    const CSchedulePlanItem once = plan(QStringLiteral("once 2024-05-08 10:00:00 11:00:00"));
    QCOMPARE(once.msecsToBegin(), qint64(0));
    QCOMPARE(once.msecsToEnd(), kHour / 2);
}

void TestSchedulePlans::runEnds_data()
{
    // Each row names a time zone, and its "now" is a text string carrying milliseconds.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("now");
    QTest::addColumn<qint64>("toBegin");
    QTest::addColumn<qint64>("toEnd");
    // Seen half a second before the start, or while the run goes on.
    // 2024-05-06 is a Monday; in Berlin 2024-03-31 02:00 is skipped and
    // 2024-10-27 02:00 to 03:00 comes twice.
    const QString monday = QStringLiteral("weekly 0 23:30:00 00:30:00");
    // None of these zones changes its clock in May, so every zone expects the same numbers.
    for (const char* zone : {"UTC", "Asia/Shanghai", "Europe/Berlin"}) {
        const QByteArray z(zone);
        // At 23:29:59.500 the start is 500 ms away, and the 00:30 end on Tuesday is one hour and
        // 500 ms away.
        QTest::newRow(z + " monday night into tuesday")
            << z << monday << "2024-05-06 23:29:59.500" << qint64(500) << kHour + 500;
        QTest::newRow(z + " monday and wednesday nights, from monday")
            << z << QStringLiteral("weekly 0,2 23:30:00 00:30:00") << "2024-05-06 23:29:59.500" << qint64(500)
            << kHour + 500;
        // The weekday that counts is the start's day, not today's, so Tuesday 00:10 is inside
        // Monday's run. That run ends in 20 minutes, and the next starts next Monday at 23:30, 7
        // days less 40 minutes away.
        QTest::newRow(z + " monday night, seen tuesday after midnight")
            << z << monday << "2024-05-07 00:10:00.000" << 7 * kDay - 40 * kMinute << 20 * kMinute;
        // 2024-05-13 is a Monday, and at 00:30 Sunday's run still has half an hour left. The next
        // Sunday 23:00 is 7 days less 90 minutes away.
        QTest::newRow(z + " sunday night into the next week")
            << z << QStringLiteral("weekly 6 23:00:00 01:00:00") << "2024-05-13 00:30:00.000"
            << 7 * kDay - 90 * kMinute << 30 * kMinute;
        QTest::newRow(z + " daily across midnight")
            << z << QStringLiteral("daily 23:30:00 00:30:00") << "2024-05-06 23:29:59.500" << qint64(500)
            << kHour + 500;
        QTest::newRow(z + " once across midnight")
            << z << QStringLiteral("once 2024-05-06 23:30:00 2024-05-07 00:30:00") << "2024-05-06 23:29:59.500"
            << qint64(500) << kHour + 500;
    }
    const QByteArray berlin("Europe/Berlin");
    // The clock goes from 01:59:59 to 03:00:00: half an hour of the plan
    // is skipped, the run ends as the clock reaches its end.
    QTest::newRow("spring: end in the skipped hour")
        << berlin << QStringLiteral("daily 01:30:00 02:30:00") << "2024-03-31 01:29:59.500" << qint64(500)
        << 30 * kMinute + 500;
    // At 01:45 the wall clock reaches 03:00 in 15 real minutes. The next start, tomorrow 01:30, is
    // one hour nearer than a full day because of the hour that was skipped: kDay - 15 minutes -
    // kHour.
    QTest::newRow("spring: end in the skipped hour, under way")
        << berlin << QStringLiteral("daily 01:30:00 02:30:00") << "2024-03-31 01:45:00.000"
        << kDay - 15 * kMinute - kHour << 15 * kMinute;
    // A start in the skipped hour happens as the clock reaches 03:00, 500 ms away. The run then
    // ends at 03:30, 30 minutes later.
    QTest::newRow("spring: start in the skipped hour")
        << berlin << QStringLiteral("daily 02:15:00 03:30:00") << "2024-03-31 01:59:59.500" << qint64(500)
        << 30 * kMinute + 500;
    // Index 6 is Sunday, and 2024-03-31 is a Sunday, so the weekly plan expects the same as the
    // daily one.
    QTest::newRow("spring: weekly start in the skipped hour")
        << berlin << QStringLiteral("weekly 6 02:15:00 03:30:00") << "2024-03-31 01:59:59.500" << qint64(500)
        << 30 * kMinute + 500;
    // A one-time plan is expected to be cut short by the skipped hour just as the daily plan is.
    QTest::newRow("spring: once with its end in the skipped hour")
        << berlin << QStringLiteral("once 2024-03-31 01:30:00 02:30:00") << "2024-03-31 01:29:59.500" << qint64(500)
        << 30 * kMinute + 500;
    // On 2024-04-01 there is no clock change, so the run lasts its full hour.
    QTest::newRow("spring: the day after is whole")
        << berlin << QStringLiteral("daily 01:30:00 02:30:00") << "2024-04-01 01:29:59.500" << qint64(500)
        << kHour + 500;
    // The clock goes from 02:59:59 back to 02:00:00: the run lasts its
    // planned hour, not two.
    QTest::newRow("autumn: end in the repeated hour")
        << berlin << QStringLiteral("daily 01:30:00 02:30:00") << "2024-10-27 01:29:59.500" << qint64(500)
        << kHour + 500;
    // The 02:30 end is expected at its first pass, one real hour after the start, not at its
    // second pass.
    QTest::newRow("autumn: once with its end in the repeated hour")
        << berlin << QStringLiteral("once 2024-10-27 01:30:00 02:30:00") << "2024-10-27 01:29:59.500" << qint64(500)
        << kHour + 500;
    // On the wall clock the window is 3 hours, but from 01:00 to the second 04:00 four real hours
    // pass. The row expects the end three real hours after the start, when the repeated hour's
    // clock shows 03:00.
    QTest::newRow("autumn: window over the repeated hour")
        << berlin << QStringLiteral("daily 01:00:00 04:00:00") << "2024-10-27 00:59:59.500" << qint64(500)
        << 3 * kHour + 500;
    // The same window in a zone without a change expects the same 3 hours and 500 ms.
    QTest::newRow("autumn: window over the repeated hour, no zone change")
        << QByteArray("Asia/Shanghai") << QStringLiteral("daily 01:00:00 04:00:00") << "2024-10-27 00:59:59.500"
        << qint64(500) << 3 * kHour + 500;
}

void TestSchedulePlans::runEnds()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, description);
    QFETCH(QString, now);
    QFETCH(qint64, toBegin);
    QFETCH(qint64, toEnd);
    // The ZoneScope lives until the function returns, so the parsing and both calls happen within
    // its lifetime.
    const ZoneScope scope(zone);
    // The text is parsed with milliseconds, which at() cannot read. The QVERIFY stops the row on a
    // string that fails to parse.
    const QDateTime clock = QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    QVERIFY(clock.isValid());
    // The parsed moment is captured by value and returned on every call.
    setScheduleClock([clock] { return clock; });
    const CSchedulePlanItem item = plan(description);
    QCOMPARE(item.msecsToBegin(), toBegin);
    QCOMPARE(item.msecsToEnd(), toEnd);
}

// The locale set in initTestCase has English day names, so these indexes cannot come from Chinese
// ones.
void TestSchedulePlans::weekdayIsTheDatesOwn()
{
    // Monday gives 0, Sunday gives 6 and an invalid date gives -1.
    QCOMPARE(weekdayIndex(QDate(2024, 5, 6)), 0);
    QCOMPARE(weekdayIndex(QDate(2024, 5, 12)), 6);
    QCOMPARE(weekdayIndex(QDate()), -1);
}

void TestSchedulePlans::compatibility_data()
{
    // Each row gives two plan descriptions and whether they may run together.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("compatible");
    // 2024-05-08 is a Wednesday (index 2).
    QTest::newRow("daily windows touching") << "daily 10:00:00 11:00:00"
                                            << "daily 11:00:00 12:00:00" << false;
    // A one-second gap is enough for the plans to run together.
    QTest::newRow("daily windows a second apart") << "daily 10:00:00 11:00:00"
                                                  << "daily 11:00:01 12:00:00" << true;
    QTest::newRow("daily inside daily") << "daily 09:00:00 18:00:00"
                                        << "daily 12:00:00 13:00:00" << false;
    QTest::newRow("once on other days") << "once 2024-05-08 10:00:00 11:00:00"
                                        << "once 2024-05-09 10:00:00 11:00:00" << true;
    QTest::newRow("once overlapping") << "once 2024-05-08 10:00:00 11:00:00"
                                      << "once 2024-05-08 10:30:00 11:30:00" << false;
    QTest::newRow("once and daily") << "once 2024-05-08 10:00:00 11:00:00"
                                    << "daily 10:30:00 11:30:00" << false;
    // Index 2, Wednesday, is the only day missing from the list, so the days never meet.
    QTest::newRow("once wednesday, weekly without wednesday") << "once 2024-05-08 10:00:00 11:00:00"
                                                              << "weekly 0,1,3,4,5,6 10:00:00 11:00:00" << true;
    QTest::newRow("once wednesday, weekly with wednesday") << "once 2024-05-08 10:00:00 11:00:00"
                                                           << "weekly 2 10:30:00 12:00:00" << false;
    // With the operands swapped, the result is the same.
    QTest::newRow("weekly with wednesday, once wednesday") << "weekly 2 10:30:00 12:00:00"
                                                           << "once 2024-05-08 10:00:00 11:00:00" << false;
    QTest::newRow("weekly without wednesday, once wednesday") << "weekly 0 10:00:00 11:00:00"
                                                              << "once 2024-05-08 10:00:00 11:00:00" << true;
    QTest::newRow("weekly days apart") << "weekly 0,1 10:00:00 11:00:00"
                                       << "weekly 2 10:00:00 11:00:00" << true;
    QTest::newRow("weekly sharing a day") << "weekly 0,1 10:00:00 11:00:00"
                                          << "weekly 1,3 10:30:00 11:30:00" << false;
    QTest::newRow("weekly sharing a day, other hours") << "weekly 0,1 10:00:00 11:00:00"
                                                       << "weekly 1 12:00:00 13:00:00" << true;
    QTest::newRow("weekly and daily") << "weekly 5 10:00:00 11:00:00"
                                      << "daily 10:59:00 12:00:00" << false;
    // An unknown cycle clashes with any plan.
    QTest::newRow("unknown cycle") << "cycle7 01:00:00 02:00:00"
                                   << "daily 10:00:00 11:00:00" << false;
    // Windows across midnight and one-time plans over several days: their
    // real intervals meet.
    QTest::newRow("daily across midnight, next morning") << "daily 23:00:00 01:00:00"
                                                         << "daily 00:30:00 02:00:00" << false;
    // Touching at 01:00 the next morning clashes, as it does within one day.
    QTest::newRow("daily across midnight, touching its end") << "daily 23:00:00 01:00:00"
                                                             << "daily 01:00:00 02:00:00" << false;
    // This window leaves one second free on each side of the night window.
    QTest::newRow("daily across midnight, a second apart") << "daily 23:00:00 01:00:00"
                                                           << "daily 01:00:01 22:59:59" << true;
    QTest::newRow("monday night, tuesday morning") << "weekly 0 23:00:00 01:00:00"
                                                   << "weekly 1 00:30:00 02:00:00" << false;
    QTest::newRow("tuesday morning, monday night") << "weekly 1 00:30:00 02:00:00"
                                                   << "weekly 0 23:00:00 01:00:00" << false;
    // The night of Sunday, index 6, runs into Monday, index 0, across the end of the week.
    QTest::newRow("sunday night, monday morning") << "weekly 6 23:00:00 01:00:00"
                                                  << "weekly 0 00:30:00 02:00:00" << false;
    // Monday's night ends on Tuesday at 01:00, a day before Wednesday's morning.
    QTest::newRow("monday night, wednesday morning") << "weekly 0 23:00:00 01:00:00"
                                                     << "weekly 2 00:30:00 02:00:00" << true;
    QTest::newRow("weekly night, daily morning") << "weekly 4 23:00:00 01:00:00"
                                                 << "daily 00:30:00 02:00:00" << false;
    // The run from Wednesday 10:00 to Thursday 11:00 covers Wednesday's 12:00 to 13:00.
    QTest::newRow("once over two days, daily") << "once 2024-05-08 10:00:00 2024-05-09 11:00:00"
                                               << "daily 12:00:00 13:00:00" << false;
    QTest::newRow("daily, once over two days") << "daily 12:00:00 13:00:00"
                                               << "once 2024-05-08 10:00:00 2024-05-09 11:00:00" << false;
    QTest::newRow("once wednesday night, weekly thursday morning")
        << "once 2024-05-08 23:00:00 2024-05-09 01:00:00"
        << "weekly 3 00:30:00 02:00:00" << false;
    QTest::newRow("weekly tuesday night, once wednesday morning") << "weekly 1 23:00:00 01:00:00"
                                                                  << "once 2024-05-08 00:30:00 02:00:00" << false;
    // The eight days from 2024-05-08 include a Saturday, index 5.
    QTest::newRow("once over a week, weekly") << "once 2024-05-08 10:00:00 2024-05-16 10:00:00"
                                              << "weekly 5 03:00:00 04:00:00" << false;
    // The run ends Thursday at 01:00, a day before Friday's morning window.
    QTest::newRow("once wednesday night, weekly friday") << "once 2024-05-08 23:00:00 2024-05-09 01:00:00"
                                                         << "weekly 4 00:30:00 02:00:00" << true;
    QTest::newRow("once across midnight, once next morning") << "once 2024-05-08 23:00:00 2024-05-09 01:00:00"
                                                             << "once 2024-05-09 00:30:00 02:00:00" << false;
    // Seen at 2024-05-06 08:00 (a Monday): a one-time plan that has ended
    // or whose run was counted blocks nothing; one under way still does.
    QTest::newRow("once over, daily around it") << "once 2024-05-06 07:14:00 07:16:00"
                                                << "daily 07:00:00 08:00:00" << true;
    QTest::newRow("daily, once over inside it") << "daily 07:00:00 08:00:00"
                                                << "once 2024-05-06 07:14:00 07:16:00" << true;
    QTest::newRow("once over, weekly on its day") << "once 2024-05-06 07:14:00 07:16:00"
                                                  << "weekly 0 07:00:00 08:00:00" << true;
    QTest::newRow("once over, once over it") << "once 2024-05-06 07:00:00 07:30:00"
                                             << "once 2024-05-06 07:10:00 07:20:00" << true;
    // The run ends at 08:00:01, after the fixed 08:00, but it was counted and so blocks nothing.
    QTest::newRow("once counted a moment before its end, daily") << "once 2024-05-06 07:30:00 08:00:01 ran"
                                                                 << "daily 07:45:00 09:00:00" << true;
    // This run is still under way at 08:00 and meets the daily window from 08:00.
    QTest::newRow("once under way, daily") << "once 2024-05-06 07:30:00 08:30:00"
                                           << "daily 08:00:00 09:00:00" << false;
}

void TestSchedulePlans::compatibility()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, compatible);
    // Every row is judged at Monday 2024-05-06 08:00, which decides which one-time plans are over.
    setScheduleClock([] { return at("2024-05-06 08:00:00"); });
    const CSchedulePlanItem a = plan(first);
    const CSchedulePlanItem b = plan(second);
    QCOMPARE(a.isCompatible(&b), compatible);
}

void TestSchedulePlans::conflictCheckSkipsTheEditedPlan()
{
    // Two non-overlapping daily plans whose names serve as the keys for the exclusion test.
    CSchedulePlanItem morning = plan(QStringLiteral("daily 09:00:00 10:00:00"), QStringLiteral("早班"));
    CSchedulePlanItem noon = plan(QStringLiteral("daily 12:00:00 13:00:00"), QStringLiteral("午间"));
    // The list holds pointers to these locals; cleanup detaches it from the manager afterwards.
    QList<CSchedulePlanItem*> plans{&morning, &noon};
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    // No list yet: nothing conflicts.
    QVERIFY(manager->checkConflict(&morning, QString()));
    manager->setPlanList(&plans);
    const CSchedulePlanItem later = plan(QStringLiteral("daily 09:30:00 10:30:00"), QStringLiteral("早班"));
    // The 09:30 to 10:30 window meets the morning plan, so the check fails and records that plan.
    QVERIFY(!manager->checkConflict(&later, QString()));
    QCOMPARE(manager->conflictingPlan(), &morning);
    // Editing "早班" compares with every plan but itself.
    QVERIFY(manager->checkConflict(&later, QStringLiteral("早班")));
    QCOMPARE(manager->conflictingPlan(), nullptr);
    // Excluding its own name still leaves the noon plan, which meets 12:30 to 14:00.
    const CSchedulePlanItem lunch = plan(QStringLiteral("daily 12:30:00 14:00:00"), QStringLiteral("早班"));
    QVERIFY(!manager->checkConflict(&lunch, QStringLiteral("早班")));
    QCOMPARE(manager->conflictingPlan(), &noon);
    // A name already in the list is taken; one not in it is free.
    QVERIFY(!manager->isNameFree(QStringLiteral("午间")));
    QVERIFY(manager->isNameFree(QStringLiteral("晚间")));
}

// The clock is fixed at Wednesday 09:00, and the armed list is changed between calls.
void TestSchedulePlans::earliestArmedPlan()
{
    setScheduleClock([] { return at("2024-05-08 09:00:00"); });
    CSchedulePlanItem later = plan(QStringLiteral("daily 12:00:00 13:00:00"));
    CSchedulePlanItem sooner = plan(QStringLiteral("daily 10:00:00 11:00:00"));
    // An empty day list, so this plan never starts.
    CSchedulePlanItem never = plan(QStringLiteral("weekly , 09:30:00 11:00:00"));
    // Over at 08:30, before the fixed 09:00.
    CSchedulePlanItem over = plan(QStringLiteral("once 2024-05-08 08:00:00 08:30:00"));
    // Its end is one second ahead, but the run was counted.
    CSchedulePlanItem counted = plan(QStringLiteral("once 2024-05-08 08:00:00 09:00:01 ran"));
    // Started at 08:30 and runs until 09:30, so msecsToBegin gives zero.
    CSchedulePlanItem underWay = plan(QStringLiteral("once 2024-05-08 08:30:00 09:30:00"));
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    QList<CSchedulePlanItem*> armed;
    manager->setArmedPlans(&armed);
    // An empty armed list yields no plan.
    QCOMPARE(manager->earliestPlan(), nullptr);
    armed = {&later, &never, &sooner};
    // Sooner starts in one hour and later in three; never is skipped.
    QCOMPARE(manager->earliestPlan(), &sooner);
    // One-time plans that are over never come: the countdown is another's.
    armed << &over << &counted;
    QCOMPARE(manager->earliestPlan(), &sooner);
    // A one-time plan whose start has passed, not its end, started when it
    // was armed or does not start: the countdown is another's.
    armed.append(&underWay);
    // The plan already under way is passed over, even though its time to start is zero.
    QCOMPARE(manager->earliestPlan(), &sooner);
    armed = {&underWay};
    // A list holding only a plan under way yields no plan.
    QCOMPARE(manager->earliestPlan(), nullptr);
    armed = {&over, &never};
    // A list of plans that never start yields no plan.
    QCOMPARE(manager->earliestPlan(), nullptr);
}

void TestSchedulePlans::countdownText_data()
{
    // Each row gives a count of seconds and the expected countdown text.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    QTest::newRow("an hour and a bit") << qint64(3725) << "01:02:05";
    QTest::newRow("a day less a second") << qint64(86399) << "23:59:59";
    // Hours do not wrap at 24: 360000 seconds show as 100 hours.
    QTest::newRow("hundred hours") << qint64(360000) << "100:00:00";
}

void TestSchedulePlans::countdownText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // formatCountdown takes seconds, not the milliseconds the plans return.
    QCOMPARE(formatCountdown(seconds), text);
}

int main(int argc, char** argv)
{
    // The application object is created before the test object and lives for the whole run.
    QApplication app(argc, argv);
    TestSchedulePlans test;
    // qExec runs the slots using the command-line arguments, which can pick single functions or
    // rows, and its result becomes the exit status.
    return QTest::qExec(&test, argc, argv);
}

#include "test_schedule_plans.moc"
