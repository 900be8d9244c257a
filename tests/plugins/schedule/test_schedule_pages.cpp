// The plan dialog's checks in their order, the plan table, the plan page
// (add, edit, delete, Start with the countdown overlay) with a clock of the
// test's own, what the page may write to the plan file, and the delivery
// settings page.
#include "CoreInterfaces.h"
#include "cscheduleplandialog.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanwidget.h"
#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "ctransparencewidget.h"
#include "modaldriver.h"
#include "plantestpage.h"
#include "qbvadapterwidget.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "deliverytesthelpers.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "../../support/dialog_keyboard.h"
#include "../../support/escaped_text.h"
#include "../../support/loop_watchdog.h"
#include "../../support/notices.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

#include <sys/stat.h>

namespace {

QTemporaryDir* g_config = nullptr;

const char kNothingComes[] = "所选调度计划都不会再执行：只执行一次的计划已执行过或已过结束时间.";

QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

CSchedulePlanItem* newPlan(const QString& name, int cycle, const char* begin, const char* end, QList<int> days = {})
{
    auto* plan = new CSchedulePlanItem();
    plan->planName = name;
    plan->cycle = cycle;
    plan->beginTime = at(begin);
    plan->endTime = at(end);
    plan->weekList = days;
    plan->bandWidth = 100;
    plan->adapters = QStringList{QStringLiteral("bvnpd://test1")};
    return plan;
}

template <class T>
T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// Complete mail and FTP settings for the delivery settings page.
const QStringList kMailFields{"mailServerLineEdit=mail.torva.test", "sendAddrLineEdit=a@torva.test",
                              "mailPasswordLineEdit=secret", "reserveAddrLineEdit=b@torva.test;c@torva.test;"};
const QStringList kFtpFields{"ftpServerLineEdit=ftp.torva.test", "ftpUserNameLineEdit=up", "ftpPasswordLineEdit=pw"};

// The box after "确定" where no keyring service runs: the passwords given
// went to the file.
QString confirmedText(const char* passwords)
{
    return QStringLiteral("发送配置信息设置成功.\n") + QString::fromUtf8(passwords) +
           QStringLiteral("保存在仅本用户可读的文件中（没有密钥环服务）。");
}

bool confirmed(const QString& message)
{
    return message.startsWith(QStringLiteral("发送配置信息设置成功."));
}

// A CA file that exists, made once.
QString testCaFile()
{
    const QString folder = g_config->path() + QStringLiteral("/ca");
    if (!QFileInfo::exists(folder + QStringLiteral("/ca.pem")) &&
        !(QDir().mkpath(folder) && makeCertificates(folder, QStringLiteral("DNS:mail.torva.test"))))
        return QString();
    return folder + QStringLiteral("/ca.pem");
}

// Fills the delivery settings page from "name=value" entries: line edits
// by object name; "mail" and "ftp" switch their group on.
void fillSendPage(QWidget* page, const QStringList& fields)
{
    for (const QString& field : fields) {
        const QString name = field.section(QLatin1Char('='), 0, 0);
        const QString value = field.section(QLatin1Char('='), 1);
        if (name == QLatin1String("mail"))
            child<QGroupBox>(page, "mailGroupBox")->setChecked(true);
        else if (name == QLatin1String("ftp"))
            child<QGroupBox>(page, "ftpGroupBox")->setChecked(true);
        else
            page->findChild<QLineEdit*>(name)->setText(value);
    }
}

// The test's clock stands at time, "2024-05-08 19:59:59.500".
void setClock(const char* time)
{
    const QDateTime now = QDateTime::fromString(QLatin1String(time), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    setScheduleClock([now] { return now; });
}

// The plans on the page, the first count rows selected.
void choosePlans(CSchedulePlanWidget* page, const QList<CSchedulePlanItem*>& plans, int count)
{
    for (CSchedulePlanItem* plan : plans)
        page->model()->addDataItem(plan);
    child<QTableView>(page, "schedulePlanTableView")
        ->selectionModel()
        ->select(QItemSelection(page->model()->index(0, 0), page->model()->index(count - 1, 5)),
                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A daily plan from 20:00 to end on the page, its row chosen.
void chooseEveningPlan(CSchedulePlanWidget* page, const char* end)
{
    page->model()->addDataItem(
        newPlan(QStringLiteral("晚"), CSchedulePlanItem::EveryDay, "2024-05-01 20:00:00", end));
    child<QTableView>(page, "schedulePlanTableView")->selectRow(0);
}

// Fills the plan dialog from "key=value" entries: name, bandwidth,
// adapters (indexes), cycle (once, daily, weekly), begin, end, days.
void fillDialog(QWidget* dialog, const QStringList& entries)
{
    for (const QString& entry : entries) {
        const QString key = entry.section(QLatin1Char('='), 0, 0);
        const QString value = entry.section(QLatin1Char('='), 1);
        if (key == QLatin1String("name")) {
            child<QLineEdit>(dialog, "planNameLineEdit")->setText(value);
        } else if (key == QLatin1String("bandwidth")) {
            child<QSpinBox>(dialog, "bandWidthSpinBox")->setValue(value.toInt());
        } else if (key == QLatin1String("adapters")) {
            auto* list = child<QListWidget>(dialog, "adapterListWidget");
            for (const QString& row : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                list->item(row.toInt())->setCheckState(Qt::Checked);
        } else if (key == QLatin1String("cycle")) {
            const char* radio = value == QLatin1String("daily")    ? "everyDayRadioButton"
                                : value == QLatin1String("weekly") ? "everyWeekRadioButton"
                                                                   : "onceRadioButton";
            child<QRadioButton>(dialog, radio)->setChecked(true);
        } else if (key == QLatin1String("begin")) {
            child<QDateTimeEdit>(dialog, "beginDateTimeEdit")->setDateTime(at(qPrintable(value)));
        } else if (key == QLatin1String("end")) {
            child<QDateTimeEdit>(dialog, "endDateTimeEdit")->setDateTime(at(qPrintable(value)));
        } else if (key == QLatin1String("days")) {
            const char* const boxes[] = {"mondayCheckBox", "tuesdayCheckBox",  "wednesdayCheckBox", "thursdayCheckBox",
                                         "fridayCheckBox", "saturdayCheckBox", "sundayCheckBox"};
            for (const QString& day : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                child<QCheckBox>(dialog, boxes[day.toInt()])->setChecked(true);
        }
    }
}

// The plan dialog takes a daily plan from 20:00 to 21:00 named 新计划, or
// 改名 when it edits a plan, and is confirmed.
bool confirmPlanDialog(QWidget* modal)
{
    if (!qobject_cast<CSchedulePlanDialog*>(modal))
        return false;
    const bool editing =
        modal->findChild<QLabel*>(QStringLiteral("titleLabel"))->text() == QStringLiteral("修改调度计划");
    fillDialog(modal, {editing ? "name=改名" : "name=新计划", "bandwidth=10", "adapters=1", "cycle=daily",
                       "begin=2024-05-08 20:00:00", "end=2024-05-08 21:00:00"});
    QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
    return true;
}

// Records each box's text ("title|text" when titled) and answers "是"
// where it is offered, else with the first button.
ModalDriver::Handler answerYes(QStringList* messages, bool titled = false)
{
    return [messages, titled](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        *messages << (titled ? box->windowTitle() + QLatin1Char('|') : QString()) + box->text();
        QAbstractButton* yes = box->buttons().first();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("是"))
                yes = button;
        }
        QMetaObject::invokeMethod(yes, "click", Qt::QueuedConnection);
        return true;
    };
}

// Takes the countdown overlay: refreshes the page and records the
// countdown, or "closed" when the overlay closed itself; while it is still
// there, next (by default "取消调度计划").
ModalDriver::Handler readCountdown(CSchedulePlanWidget* page, QStringList* seen,
                                   std::function<void(QWidget*)> next = cancelCountdown)
{
    return [page, seen, next](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        page->refreshPlanInfo();
        *seen << (page->overlay() ? overlay->countdownText() : QStringLiteral("closed"));
        if (page->overlay())
            next(overlay);
        return true;
    };
}

// The page's buttons, left to right: "text", or "text off" when it takes
// no click.
QStringList buttonsOf(CSchedulePlanWidget* page)
{
    QStringList shown;
    for (const char* name : {"addPushButton", "editPushButton", "deletePushButton", "buttonStart"}) {
        auto* button = child<QPushButton>(page, name);
        shown << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" off"));
    }
    return shown;
}

// The analysis stand-in's action that ends its held start.
void triggerStandIn(const char* action)
{
    QObject* live = QbvPluginManager::instance()->pluginList().value(1);
    QAction* found = live ? live->findChild<QAction*>(QLatin1String(action)) : nullptr;
    QVERIFY(found);
    found->trigger();
}

} // namespace

class TestSchedulePages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void dialogChecks_data();
    void dialogChecks();
    void dialogBuildsThePlan();
    void planAcrossMidnightRunsItsHours();
    void dialogShowsAnEditedPlan();
    void dialogKeepsAdaptersInPlace();
    void dialogKeepsThePlansAbsentAdapters_data();
    void dialogKeepsThePlansAbsentAdapters();
    void newPlanStartsAtTheListsFastestAdapter();
    void cycleSwitchesTheEdits();
    void timeOfDayTheClockSkipsToday_data();
    void timeOfDayTheClockSkipsToday();
    void dialogOpensOverItsPage();
    void tableShowsThePlans();
    void tableRemovesAndReplaces();
    void pageAddsEditsAndDeletes();
    void planNamesShowWhole();
    void longNamesLeaveTheColumnsInView();
    void longNameShowsWholeInTheSummary();
    void planChangesAreWrittenAtOnce_data();
    void planChangesAreWrittenAtOnce();
    void planChangeThatCannotBeWrittenIsTold_data();
    void planChangeThatCannotBeWrittenIsTold();
    void planDialogKeepsThePlanFileWhole_data();
    void planDialogKeepsThePlanFileWhole();
    void countedRunsKeepThePlanFileWhole_data();
    void countedRunsKeepThePlanFileWhole();
    void startArmsAndOverlayCountsDown();
    void overlayCancelDisarmsEverything();
    void countdownWaitsForAnOpenQuestion();
    void countdownStaysAwayOnceTheWindowClosed();
    void overlayEndsOnlyByItsButton_data();
    void overlayEndsOnlyByItsButton();
    void overlayKeysDisarmOnlyOnItsButton_data();
    void overlayKeysDisarmOnlyOnItsButton();
    void summaryShowsTheNextStartOnlyWhileArmed_data();
    void summaryShowsTheNextStartOnlyWhileArmed();
    void countdownIsLargeUnderTheStyleSheet();
    void startWithoutSelectionOrWhileRunning();
    void oneTimePlanThatRanLeavesTheCountdown();
    void planArmedInsideItsWindowStartsAtOnce_data();
    void planArmedInsideItsWindowStartsAtOnce();
    void refusedPlannedStartCountsDownToItsNextRun_data();
    void refusedPlannedStartCountsDownToItsNextRun();
    void startTellsWhyNothingIsArmed_data();
    void startTellsWhyNothingIsArmed();
    void summaryFollowsThePlan();
    void startUnderWayShowsOnThePage_data();
    void startUnderWayShowsOnThePage();
    void countdownLastsUntilItsStart_data();
    void countdownLastsUntilItsStart();
    void sendPageWithoutSettings();
    void sendPagePortFollowsEncryption();
    void sendPageChecksAndApplies_data();
    void sendPageChecksAndApplies();
    void sendPageChecksTheCaFile_data();
    void sendPageChecksTheCaFile();
    void sendPageTakesOnlyPorts_data();
    void sendPageTakesOnlyPorts();
    void fillInBoxPutsTheFocusOnItsField_data();
    void fillInBoxPutsTheFocusOnItsField();
    void sendPageShowsStoredSettings();
    void sendPageShowsOneSetOfValues_data();
    void sendPageShowsOneSetOfValues();
    void sendPageConfirmWrites();
    void sendPageConfirmTellsWriteFailures_data();
    void sendPageConfirmTellsWriteFailures();
    void sendPageGroupsLineUp_data();
    void sendPageGroupsLineUp();
    void sendPageTestShowsItRuns_data();
    void sendPageTestShowsItRuns();
    void sendPagePasswordFollowsItsDestination_data();
    void sendPagePasswordFollowsItsDestination();

private:
    // The plan file holds plans, which the test keeps.
    void writePlanFile(const QList<CSchedulePlanItem*>& plans);
    // The plans the file holds; a file that is not read whole is kept
    // aside as "schedulePlan.ini.damaged".
    QList<CSchedulePlanItem*> readPlanFile();
    // The names of the plans the file holds.
    QStringList planNamesInFile();
    // On a plan page that loaded the plans 早班 and 周检 from the file, the
    // operator adds (新计划), edits the first plan (改名) or deletes it,
    // answering every question with "是"; the messages shown, as
    // "title|text".
    // inFileWhileShown: the plans in the file once the change is made, the
    // page still shown. beforeChange runs with the first row selected.
    QStringList changePlanOnPage(const QString& change, QStringList* inFileWhileShown,
                                 const std::function<void()>& beforeChange = nullptr);
    // On a plan page of its own, the operator adds a plan (editRow -1) or
    // edits one with the dialog entries and confirms; a refused plan is
    // given up. The messages shown; keptInput: the dialog stayed open with
    // its entries while each was shown. The page then closes and writes
    // the plans.
    QStringList planOnPage(int editRow, const QStringList& entries, bool* keptInput = nullptr);

    QList<CSchedulePlanItem*> m_plans;
    CSchedulePlanManager* m_manager = nullptr;
    CoreGuiInterface* m_core = nullptr;
};

void TestSchedulePages::initTestCase()
{
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_STANDIN_DIR)));
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core && m_core->startUp());
    m_manager = CSchedulePlanManager::instance();
    m_manager->stopCheckTimer();
}

void TestSchedulePages::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestSchedulePages::init()
{
    setScheduleClock([] { return at("2024-05-08 08:00:00"); });
    m_plans = {
        newPlan(QStringLiteral("早班"), CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"),
        newPlan(QStringLiteral("周检"), CSchedulePlanItem::EveryWeek, "2024-05-01 12:00:00", "2024-05-01 13:00:00",
                {0, 2}),
        newPlan(QStringLiteral("已执行"), CSchedulePlanItem::Once, "2024-05-08 07:14:00", "2024-05-08 07:16:00"),
        newPlan(QStringLiteral("下午"), CSchedulePlanItem::Once, "2024-05-08 15:14:00", "2024-05-08 15:16:00")};
    m_manager->setPlanList(&m_plans);
}

void TestSchedulePages::cleanup()
{
    m_manager->setPlanList(nullptr);
    m_manager->setArmedPlans(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    QFile::remove(m_core->settingsPath("savePacket.ini"));
    QFile::remove(m_core->settingsPath("schedulePlan.ini"));
    setScheduleClock(nullptr);
}

void TestSchedulePages::dialogChecks_data()
{
    QTest::addColumn<QString>("editing");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("filterWanted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");

    const QStringList good{"name=夜间",
                           "bandwidth=1000",
                           "adapters=0",
                           "cycle=daily",
                           "begin=2024-05-08 22:00:00",
                           "end=2024-05-08 23:00:00"};
    auto with = [&good](const QString& entry) {
        QStringList entries = good;
        const QString key = entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        for (QString& existing : entries) {
            if (existing.startsWith(key))
                existing = entry;
        }
        if (!entries.contains(entry))
            entries << entry;
        return entries;
    };
    QTest::newRow("accepted") << "" << good << false << ""
                              << "";
    QTest::newRow("1 no name") << "" << with("name=") << false << "请设置任务名称."
                               << "提示";
    QTest::newRow("2 name taken") << "" << with("name=早班") << false << "该调度计划已设置."
                                  << "提示";
    QTest::newRow("2 name of another plan when editing") << "早班" << with("name=周检") << false << "该调度计划已设置."
                                                         << "提示";
    QTest::newRow("2 own name when editing") << "早班" << with("name=早班") << false << ""
                                             << "";
    QTest::newRow("3 no bandwidth") << "" << with("bandwidth=0") << false << "请设置网络带宽."
                                    << "提示";
    QTest::newRow("3 comes after 2") << "" << (with("name=早班") + QStringList{"bandwidth=0"}) << false
                                     << "该调度计划已设置."
                                     << "提示";
    QTest::newRow("4 no adapter") << "" << with("adapters=") << false << "请选择网络适配器."
                                  << "提示";
    QTest::newRow("5 filter wanted, none set") << "" << good << true << "请设置过滤器."
                                               << "错误";
    QTest::newRow("5 comes before the times") << "" << with("end=2024-05-08 21:00:00") << true << "请设置过滤器."
                                              << "错误";
    QTest::newRow("6 begin equals end") << "" << with("end=2024-05-08 22:00:00") << false << "开始时间应小于结束时间."
                                        << "提示";
    QTest::newRow("6 once: begin after end") << "" << (with("cycle=once") + QStringList{"end=2024-05-08 21:00:00"})
                                             << false << "开始时间应小于结束时间."
                                             << "提示";
    QTest::newRow("6 once: begin equals end") << "" << (with("cycle=once") + QStringList{"end=2024-05-08 22:00:00"})
                                              << false << "开始时间应小于结束时间."
                                              << "提示";
    // Daily and weekly plans show only the time of day: an earlier end is
    // on the next day, only the begin's own time is refused.
    QTest::newRow("6 daily: across midnight")
        << "" << (with("begin=2024-05-08 23:00:00") + QStringList{"end=2024-05-08 01:00:00"}) << false << ""
        << "";
    QTest::newRow("6 weekly: across midnight")
        << ""
        << (with("cycle=weekly") + QStringList{"days=4", "begin=2024-05-08 23:00:00", "end=2024-05-08 01:00:00"})
        << false << ""
        << "";
    QTest::newRow("6 daily: the begin's time a day later")
        << "" << with("end=2024-05-09 22:00:00") << false << "开始时间应小于结束时间."
        << "提示";
    QTest::newRow("7 weekly without days") << "" << with("cycle=weekly") << false << "请先设置星期."
                                           << "提示";
    QTest::newRow("7 comes after 6") << "" << (with("cycle=weekly") + QStringList{"end=2024-05-08 22:00:00"}) << false
                                     << "开始时间应小于结束时间."
                                     << "提示";
    QTest::newRow("8 conflict") << "" << (with("begin=2024-05-08 09:30:00") + QStringList{"end=2024-05-08 11:00:00"})
                                << false << "与调度计划【早班】时间设置冲突."
                                << "提示";
    QTest::newRow("8 touching windows conflict")
        << "" << (with("begin=2024-05-08 10:00:00") + QStringList{"end=2024-05-08 11:00:00"}) << false
        << "与调度计划【早班】时间设置冲突."
        << "提示";
    QTest::newRow("8 weekly on other days")
        << ""
        << (with("cycle=weekly") + QStringList{"days=1,3", "begin=2024-05-08 12:30:00", "end=2024-05-08 12:40:00"})
        << false << ""
        << "";
    QTest::newRow("8 weekly on a shared day")
        << ""
        << (with("cycle=weekly") + QStringList{"days=1,2", "begin=2024-05-08 12:30:00", "end=2024-05-08 12:40:00"})
        << false << "与调度计划【周检】时间设置冲突."
        << "提示";
    // The dates stay hidden for daily plans: an end before the begin's
    // time of day is on the next day.
    QTest::newRow("8 across midnight into the next morning")
        << "" << (with("begin=2024-05-08 23:30:00") + QStringList{"end=2024-05-08 09:15:00"}) << false
        << "与调度计划【早班】时间设置冲突."
        << "提示";
    // At 08:00 the one-time plan of 07:14 has run: it blocks nothing.
    QTest::newRow("8 a one-time plan that has run")
        << "" << (with("begin=2024-05-08 07:00:00") + QStringList{"end=2024-05-08 08:00:00"}) << false << ""
        << "";
    QTest::newRow("8 a one-time plan still to come")
        << "" << (with("begin=2024-05-08 15:00:00") + QStringList{"end=2024-05-08 16:00:00"}) << false
        << "与调度计划【下午】时间设置冲突."
        << "提示";
    QTest::newRow("8 editing is not compared with its old self")
        << "早班" << (with("name=早班") + QStringList{"begin=2024-05-08 09:30:00", "end=2024-05-08 10:30:00"}) << false
        << ""
        << "";
}

void TestSchedulePages::dialogChecks()
{
    QFETCH(QString, editing);
    QFETCH(QStringList, entries);
    QFETCH(bool, filterWanted);
    QFETCH(QString, message);
    QFETCH(QString, title);
    if (filterWanted) {
        QSettings savePacket(m_core->settingsPath("savePacket.ini"), QSettings::IniFormat);
        savePacket.beginWriteArray(QStringLiteral("SavePacket"));
        savePacket.setValue(QStringLiteral("SetFilter"), true);
        savePacket.endArray();
    }
    CSchedulePlanItem* old = editing.isEmpty() ? nullptr : m_plans.first();
    std::unique_ptr<CSchedulePlanDialog> dialog(old ? new CSchedulePlanDialog(old, nullptr)
                                                    : new CSchedulePlanDialog(nullptr));
    fillDialog(dialog.get(), entries);
    MessageBoxAnswerer answerer;
    dialog->accept();
    if (message.isEmpty()) {
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        std::unique_ptr<CSchedulePlanItem> plan(dialog->plan());
        QVERIFY(plan);
        QVERIFY(!dialog->plan());
    } else {
        QCOMPARE(answerer.texts, QStringList{message});
        QCOMPARE(answerer.titles, QStringList{title});
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!dialog->plan());
    }
}

void TestSchedulePages::dialogBuildsThePlan()
{
    CSchedulePlanDialog dialog(nullptr);
    QCOMPARE(child<QLabel>(&dialog, "titleLabel")->text(), QStringLiteral("添加调度计划"));
    QCOMPARE(child<QDateTimeEdit>(&dialog, "beginDateTimeEdit")->dateTime(), at("2024-05-08 08:00:00"));
    QCOMPARE(child<QDateTimeEdit>(&dialog, "endDateTimeEdit")->dateTime(), at("2024-05-08 09:00:00"));
    auto* adapters = child<QListWidget>(&dialog, "adapterListWidget");
    QCOMPARE(adapters->count(), 2);
    QCOMPARE(adapters->item(0)->text(), QStringLiteral("测试网卡一"));
    QCOMPARE(adapters->item(0)->checkState(), Qt::Unchecked);
    fillDialog(&dialog, {"name=周末 巡检", "bandwidth=999999999", "adapters=1,0", "cycle=weekly", "days=6,5",
                         "begin=2024-05-08 14:00:00", "end=2024-05-08 15:30:45"});
    dialog.accept();
    std::unique_ptr<CSchedulePlanItem> plan(dialog.plan());
    QVERIFY(plan);
    QCOMPARE(plan->planName, QStringLiteral("周末 巡检"));
    QCOMPARE(plan->bandWidth, qint64(999999999));
    QCOMPARE(plan->adapters, (QStringList{"bvnpd://test0", "bvnpd://test1"}));
    QCOMPARE(plan->cycle, int(CSchedulePlanItem::EveryWeek));
    QCOMPARE(plan->weekList, (QList<int>{5, 6}));
    QCOMPARE(plan->beginTime.time(), QTime(14, 0));
    QCOMPARE(plan->endTime.time(), QTime(15, 30, 45));
    QCOMPARE(plan->createTime, QStringLiteral("2024-05-08 08:00:00"));
    QCOMPARE(plan->executeTime, 0u);
    QVERIFY(plan->lastExecuteTime.isEmpty());
}

// Entered as the operator sees a daily plan, times of day only: it runs
// from 23:00 to 01:00 the next day.
void TestSchedulePages::planAcrossMidnightRunsItsHours()
{
    CSchedulePlanDialog dialog(nullptr);
    fillDialog(&dialog, {"name=夜班", "bandwidth=100", "adapters=0", "cycle=daily", "begin=2024-05-08 23:00:00",
                         "end=2024-05-08 01:00:00"});
    MessageBoxAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.texts, QStringList());
    std::unique_ptr<CSchedulePlanItem> plan(dialog.plan());
    QVERIFY(plan);
    QList<CSchedulePlanItem*> armed{plan.get()};
    m_manager->setArmedPlans(&armed);
    QStringList seen;
    for (const char* time : {"2024-05-08 22:59:59.500", "2024-05-08 23:00:00.000", "2024-05-09 00:59:58.500",
                             "2024-05-09 00:59:59.500"}) {
        setClock(time);
        m_manager->statusCheck();
        QCoreApplication::processEvents();
        seen << takeScheduleLog().join(QStringLiteral(", "));
    }
    m_manager->setArmedPlans(nullptr);
    QCOMPARE(seen, (QStringList{"", "start 1 100 bvnpd://test0, stop action connected", "",
                                "stop, stop action given back, silent report"}));
    QCOMPARE(plan->executeTime, 1u);
}

void TestSchedulePages::dialogShowsAnEditedPlan()
{
    CSchedulePlanItem* weekly = m_plans.at(1);
    weekly->adapters = QStringList{QStringLiteral("bvnpd://gone"), QStringLiteral("bvnpd://test1")};
    CSchedulePlanDialog dialog(weekly, nullptr);
    QCOMPARE(child<QLabel>(&dialog, "titleLabel")->text(), QStringLiteral("修改调度计划"));
    QCOMPARE(child<QLineEdit>(&dialog, "planNameLineEdit")->text(), QStringLiteral("周检"));
    QCOMPARE(child<QSpinBox>(&dialog, "bandWidthSpinBox")->value(), 100);
    auto* adapters = child<QListWidget>(&dialog, "adapterListWidget");
    // An adapter that is no longer there has a line of its own, ticked.
    QCOMPARE(adapters->count(), 3);
    QCOMPARE(adapters->item(0)->text(), QStringLiteral("gone（不存在）"));
    QCOMPARE(adapters->item(0)->checkState(), Qt::Checked);
    QCOMPARE(adapters->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(adapters->item(2)->checkState(), Qt::Checked);
    QVERIFY(child<QRadioButton>(&dialog, "everyWeekRadioButton")->isChecked());
    QVERIFY(child<QCheckBox>(&dialog, "mondayCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>(&dialog, "tuesdayCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>(&dialog, "wednesdayCheckBox")->isChecked());
    QVERIFY(child<QCheckBox>(&dialog, "wednesdayCheckBox")->isEnabled());
    QCOMPARE(child<QDateTimeEdit>(&dialog, "beginDateTimeEdit")->dateTime(), weekly->beginTime);
}

// Adapters come and go while the dialog is open: every line stays under the
// pointer, one that goes is greyed in its place and says so, its tick kept,
// and is itself again when it comes back, a new one comes in at the list's
// end. The dialog has the list follow the adapters while it is open.
void TestSchedulePages::dialogKeepsAdaptersInPlace()
{
    QObject* app = QCoreApplication::instance();
    auto rows = [](std::initializer_list<int> numbers) {
        QStringList all;
        for (int number : numbers)
            all << QStringLiteral("网卡%1|bvnpd://n%1").arg(number);
        return all;
    };
    auto shown = [](QListWidget* adapters) {
        QStringList lines;
        const QColor grey = QbvAdapterWidget::mutedText(adapters->palette());
        for (int row = 0; row < adapters->count(); ++row) {
            QListWidgetItem* item = adapters->item(row);
            lines << QStringLiteral("%1%2%3")
                         .arg(item->text(), item->foreground().color() == grey ? QStringLiteral(" grey") : QString(),
                              item->checkState() == Qt::Checked ? QStringLiteral(" ticked") : QString());
        }
        return lines;
    };
    app->setProperty("adapterRows", rows({0, 1, 2, 3}));
    {
        CSchedulePlanDialog dialog(nullptr);
        QCOMPARE(app->property("adapterListShown").toInt(), 1);
        auto* adapters = child<QListWidget>(&dialog, "adapterListWidget");
        adapters->item(1)->setCheckState(Qt::Checked);
        adapters->item(3)->setCheckState(Qt::Checked);
        // One goes ticked, and a new one comes.
        app->setProperty("adapterRows", rows({0, 2, 3, 4}));
        QTRY_COMPARE(shown(adapters), (QStringList{QStringLiteral("网卡0"), QStringLiteral("网卡1（不存在） grey ticked"),
                                                    QStringLiteral("网卡2"), QStringLiteral("网卡3 ticked"),
                                                    QStringLiteral("网卡4")}));
        // The ticked one comes back; the list shows it in its old place.
        app->setProperty("adapterRows", rows({0, 1, 2, 3, 4}));
        QTRY_COMPARE(shown(adapters), (QStringList{QStringLiteral("网卡0"), QStringLiteral("网卡1 ticked"),
                                                    QStringLiteral("网卡2"), QStringLiteral("网卡3 ticked"),
                                                    QStringLiteral("网卡4")}));
        fillDialog(&dialog, {"name=跟随", "bandwidth=100", "begin=2024-05-08 14:00:00", "end=2024-05-08 15:00:00"});
        dialog.accept();
        std::unique_ptr<CSchedulePlanItem> plan(dialog.plan());
        QVERIFY(plan);
        QCOMPARE(plan->adapters, (QStringList{QStringLiteral("bvnpd://n1"), QStringLiteral("bvnpd://n3")}));
    }
    QCOMPARE(app->property("adapterListShown").toInt(), 0);
    app->setProperty("adapterRows", QVariant());
}

void TestSchedulePages::dialogKeepsThePlansAbsentAdapters_data()
{
    // The plan's adapters; the lines shown; which lines the operator then
    // unticks; what the plan names once confirmed (empty: refused).
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("unticked");
    QTest::addColumn<QStringList>("kept");
    const QStringList beside{"bvnpd://test1", "bvnpd://vpn0"};
    const QStringList besideLines{"测试网卡一", "测试网卡二 ticked", "vpn0（不存在） grey ticked"};
    QTest::newRow("beside one that is there") << beside << besideLines << QList<int>() << beside;
    QTest::newRow("unticked by the operator") << beside << besideLines << QList<int>{2}
                                              << QStringList{"bvnpd://test1"};
    QTest::newRow("all away") << QStringList{"bvnpd://vpn1", "bvnpd://eth0"}
                              << QStringList{"eth0（不存在） grey ticked", "测试网卡一", "测试网卡二",
                                             "vpn1（不存在） grey ticked"}
                              << QList<int>() << QStringList{"bvnpd://eth0", "bvnpd://vpn1"};
}

// A plan's adapter that is not there (one that comes later, a VPN's or a
// USB adapter) is shown in its place, greyed, ticked and said to be
// missing, and stays in the plan confirmed unchanged, also alone; the
// operator can untick it.
void TestSchedulePages::dialogKeepsThePlansAbsentAdapters()
{
    QFETCH(QStringList, named);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, unticked);
    QFETCH(QStringList, kept);
    CSchedulePlanItem* weekly = m_plans.at(1);
    weekly->adapters = named;
    CSchedulePlanDialog dialog(weekly, nullptr);
    auto* adapters = child<QListWidget>(&dialog, "adapterListWidget");
    const QColor grey = QbvAdapterWidget::mutedText(adapters->palette());
    QStringList shown;
    for (int row = 0; row < adapters->count(); ++row) {
        QListWidgetItem* item = adapters->item(row);
        QVERIFY(item->flags() & Qt::ItemIsUserCheckable);
        QVERIFY(item->flags() & Qt::ItemIsEnabled);
        shown << item->text() + (item->foreground().color() == grey ? QStringLiteral(" grey") : QString()) +
                     (item->checkState() == Qt::Checked ? QStringLiteral(" ticked") : QString());
    }
    QCOMPARE(shown, lines);
    for (int row : unticked)
        adapters->item(row)->setCheckState(Qt::Unchecked);
    MessageBoxAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.texts, QStringList());
    std::unique_ptr<CSchedulePlanItem> plan(dialog.plan());
    QVERIFY(plan);
    QCOMPARE(plan->adapters, kept);
}

// The dialog's adapters are the start page's list: a new plan takes its
// bandwidth from there too, as the start page does, listing nothing again.
void TestSchedulePages::newPlanStartsAtTheListsFastestAdapter()
{
    QObject* app = QCoreApplication::instance();
    app->setProperty("fastestAdapterMbps", 2500);
    {
        CSchedulePlanDialog dialog(nullptr);
        QCOMPARE(child<QSpinBox>(&dialog, "bandWidthSpinBox")->value(), 2500);
    }
    app->setProperty("fastestAdapterMbps", QVariant());
}

void TestSchedulePages::cycleSwitchesTheEdits()
{
    CSchedulePlanDialog dialog(nullptr);
    auto* begin = child<QDateTimeEdit>(&dialog, "beginDateTimeEdit");
    auto* monday = child<QCheckBox>(&dialog, "mondayCheckBox");
    QCOMPARE(begin->displayFormat(), QStringLiteral("yyyy/M/d H:mm:ss"));
    QVERIFY(!monday->isEnabled());
    child<QRadioButton>(&dialog, "everyWeekRadioButton")->setChecked(true);
    QCOMPARE(begin->displayFormat(), QStringLiteral("H:mm:ss"));
    QVERIFY(monday->isEnabled());
    child<QRadioButton>(&dialog, "everyDayRadioButton")->setChecked(true);
    QCOMPARE(begin->displayFormat(), QStringLiteral("H:mm:ss"));
    QVERIFY(!monday->isEnabled());
    // The date stays behind a time-only display.
    QCOMPARE(begin->dateTime(), at("2024-05-08 08:00:00"));
    child<QRadioButton>(&dialog, "onceRadioButton")->setChecked(true);
    QCOMPARE(begin->displayFormat(), QStringLiteral("yyyy/M/d H:mm:ss"));
}

void TestSchedulePages::timeOfDayTheClockSkipsToday_data()
{
    QTest::addColumn<QStringList>("cycle");
    QTest::addColumn<QString>("how");
    QTest::newRow("daily, the end's hour stepped up") << QStringList{"cycle=daily"} << "arrow";
    QTest::newRow("daily, the end's hour typed") << QStringList{"cycle=daily"} << "typed";
    QTest::newRow("weekly, the end's hour stepped up") << QStringList{"cycle=weekly", "days=6"} << "arrow";
}

// On the day the clock skips 02:00 to 03:00 a daily or weekly plan still
// takes 02:30 as its end: only the time of day counts for it.
void TestSchedulePages::timeOfDayTheClockSkipsToday()
{
    QFETCH(QStringList, cycle);
    QFETCH(QString, how);
    ZoneScope berlin("Europe/Berlin");
    setScheduleClock([] { return QDateTime(QDate(2027, 3, 28), QTime(1, 10)); });
    CSchedulePlanDialog dialog(nullptr);
    fillDialog(&dialog, QStringList{"name=夜间", "bandwidth=100", "adapters=0"} + cycle);
    auto* begin = child<QDateTimeEdit>(&dialog, "beginDateTimeEdit");
    auto* end = child<QDateTimeEdit>(&dialog, "endDateTimeEdit");
    begin->setTime(QTime(1, 30));
    end->setTime(QTime(1, 30));
    end->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClick(end, how == QLatin1String("arrow") ? Qt::Key_Up : Qt::Key_2);
    QCOMPARE(end->time(), QTime(2, 30));
    MessageBoxAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.texts, QStringList());
    std::unique_ptr<CSchedulePlanItem> plan(dialog.plan());
    QVERIFY(plan);
    QCOMPARE(plan->beginTime.time(), QTime(1, 30));
    QCOMPARE(plan->endTime.time(), QTime(2, 30));
}

// Placed over the page it was opened from, then 75 pixels lower; not in
// the corner of the screen.
void TestSchedulePages::dialogOpensOverItsPage()
{
    QWidget page;
    CSchedulePlanDialog dialog(&page);
    // The page at the screen's top, a little higher than the dialog: the
    // screen has room for the dialog 75 pixels lower.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const int pageHeight = qMax(dialog.height(), dialog.minimumSizeHint().height()) + 20;
    QVERIFY(pageHeight + 75 <= screen.height());
    page.setGeometry(screen.left(), screen.top(), screen.width(), pageHeight);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Within the window frames that the platform may add.
    constexpr int kFrame = 4;
    const QPoint offset = dialog.geometry().center() - page.geometry().center();
    const QString where = QStringLiteral("dialog at %1,%2").arg(dialog.x()).arg(dialog.y());
    QVERIFY2(qAbs(offset.x()) <= kFrame, qPrintable(where));
    QVERIFY2(qAbs(offset.y() - 75) <= kFrame, qPrintable(where));
}

void TestSchedulePages::tableShowsThePlans()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanModel model;
    model.addDataItem(
        newPlan(QStringLiteral("一次"), CSchedulePlanItem::Once, "2024-05-09 07:05:00", "2024-05-09 08:10:00"));
    model.addDataItem(
        newPlan(QStringLiteral("每日"), CSchedulePlanItem::EveryDay, "2024-05-01 21:00:00", "2024-05-01 22:00:00"));
    model.getDataItem(0)->createTime = QStringLiteral("2024-05-08 08:00:00");
    QCOMPARE(model.columnCount(), 6);
    QCOMPARE(model.rowCount(), 2);
    const QStringList headers{"", "任务名称", "创建时间", "执行周期", "开始时间", "结束时间"};
    for (int column = 0; column < 6; ++column)
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), headers.at(column));
    QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("一次"));
    QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("2024-05-08 08:00:00"));
    QCOMPARE(model.data(model.index(1, 3)).toString(), QStringLiteral("每天"));
    QCOMPARE(model.data(model.index(0, 4)).toString(), QStringLiteral("07:05"));
    QCOMPARE(model.data(model.index(0, 5)).toString(), QStringLiteral("08:10"));
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), 0);
    QCOMPARE(int(model.flags(model.index(0, 0))), 49);
    QCOMPARE(int(model.flags(model.index(0, 3))), 33);
    QCOMPARE(int(model.flags(QModelIndex())), 0);
    QVERIFY(!model.data(model.index(5, 1)).isValid());
    QVERIFY(!model.getDataItem(2));

    int selected = -1;
    model.setSelectedRowPointer(&selected);
    QSignalSpy spy(&model, &CSchedulePlanModel::selectedItem);
    QVERIFY(model.setData(model.index(1, 0), 2, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(1, 0), 2, Qt::CheckStateRole));
    QCOMPARE(selected, 1);
    QCOMPARE(model.checkedCount(), 1);
    QVERIFY(model.setData(model.index(1, 0), 0, Qt::CheckStateRole));
    QCOMPARE(model.checkedCount(), 0);
    QCOMPARE(spy.count(), 3);
    QVERIFY(model.setData(model.index(1, 2), 2, Qt::CheckStateRole));
    QVERIFY(!model.setData(QModelIndex(), 2, Qt::CheckStateRole));
    QCOMPARE(spy.count(), 3);
}

void TestSchedulePages::tableRemovesAndReplaces()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanModel model;
    for (int i = 0; i < 5; ++i)
        model.addDataItem(newPlan(QStringLiteral("计划%1").arg(i), CSchedulePlanItem::EveryDay, "2024-05-01 01:00:00",
                                  "2024-05-01 02:00:00"));
    model.armPlans({model.index(0, 0), model.index(1, 0), model.index(3, 0)});
    QCOMPARE(model.armedPlans().size(), 3);
    QCOMPARE(model.armedPlans().first()->planName, QStringLiteral("计划3"));
    model.syncCheckStates({model.index(4, 0), model.index(1, 0)});
    QCOMPARE(model.checkedCount(), 2);

    QStringList removed;
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&](const QModelIndex&, int first, int) { removed << model.getDataItem(first)->planName; });
    model.removeData({model.index(1, 0), model.index(3, 2), model.index(1, 4)});
    QCOMPARE(removed, (QStringList{"计划3", "计划1"}));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.armedPlans().size(), 1);
    QCOMPARE(model.armedPlans().first()->planName, QStringLiteral("计划0"));
    // The checked row 4 is row 2 now.
    QCOMPARE(model.checkedCount(), 1);
    QCOMPARE(model.data(model.index(2, 0), Qt::CheckStateRole).toInt(), 2);

    // An edited armed plan stays armed; an edited unarmed one is not armed.
    model.updateDataItem(
        0, newPlan(QStringLiteral("新0"), CSchedulePlanItem::Once, "2024-05-09 01:00:00", "2024-05-09 02:00:00"));
    model.updateDataItem(
        1, newPlan(QStringLiteral("新2"), CSchedulePlanItem::Once, "2024-05-10 01:00:00", "2024-05-10 02:00:00"));
    QCOMPARE(model.armedPlans().size(), 1);
    QCOMPARE(model.armedPlans().first()->planName, QStringLiteral("新0"));
    QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("新2"));
    model.updateDataItem(7, nullptr);
    QCOMPARE(model.rowCount(), 3);
}

void TestSchedulePages::pageAddsEditsAndDeletes()
{
    m_manager->setPlanList(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    CSchedulePlanWidget page;
    auto* table = child<QTableView>(&page, "schedulePlanTableView");
    QCOMPARE(page.model()->rowCount(), 0);
    QStringList messages;
    ModalDriver driver({confirmPlanDialog, answerYes(&messages)});
    // Edit and delete do nothing on an empty table.
    child<QPushButton>(&page, "editPushButton")->click();
    child<QPushButton>(&page, "deletePushButton")->click();
    QCOMPARE(messages, QStringList());
    child<QPushButton>(&page, "addPushButton")->click();
    QCOMPARE(page.model()->rowCount(), 1);
    QCOMPARE(page.model()->getDataItem(0)->planName, QStringLiteral("新计划"));
    child<QPushButton>(&page, "editPushButton")->click();
    QCOMPARE(messages, QStringList{"请先选择调度计划."});
    table->selectRow(0);
    QCOMPARE(child<QLabel>(&page, "planNameLabel")->text(), QStringLiteral("新计划"));
    QCOMPARE(child<QLabel>(&page, "executeTimeLabel")->text(), QStringLiteral("0"));
    // Not armed: no next start.
    QCOMPARE(child<QLabel>(&page, "nextTimeLabel")->text(), QString());
    child<QPushButton>(&page, "editPushButton")->click();
    QCOMPARE(page.model()->getDataItem(0)->planName, QStringLiteral("改名"));
    // Both timers run again after the edit.
    child<QPushButton>(&page, "deletePushButton")->click();
    QCOMPARE(messages, (QStringList{"请先选择调度计划.", "确定移除该调度计划?"}));
    QCOMPARE(page.model()->rowCount(), 0);
    QCOMPARE(driver.unexpected, QStringList());
}

// The name column widens to a long plan name, added or edited.
void TestSchedulePages::planNamesShowWhole()
{
    m_manager->setPlanList(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    CSchedulePlanWidget page;
    auto* table = child<QTableView>(&page, "schedulePlanTableView");
    const QString added = QStringLiteral("华东区域骨干网络夜间全网分析");
    page.model()->addDataItem(
        newPlan(added, CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"));
    QVERIFY(table->columnWidth(1) > table->fontMetrics().horizontalAdvance(added));
    const QString edited = QStringLiteral("华东区域骨干网络夜间全网分析及出口链路巡检");
    page.model()->updateDataItem(
        0, newPlan(edited, CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"));
    QVERIFY(table->columnWidth(1) > table->fontMetrics().horizontalAdvance(edited));
}

// A name too long for the table is shortened in its column, the whole of
// it on hover, and the other columns stay in view; with room enough it
// shows whole again.
void TestSchedulePages::longNamesLeaveTheColumnsInView()
{
    m_manager->setPlanList(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    CSchedulePlanWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* table = child<QTableView>(&page, "schedulePlanTableView");
    const QString name = QStringLiteral("华东区域骨干网络夜间全网分析及出口链路巡检").repeated(3).left(60);
    QCOMPARE(name.size(), 60);
    page.model()->addDataItem(newPlan(name, CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"));
    QCoreApplication::processEvents();
    const int nameWidth = table->fontMetrics().horizontalAdvance(name);
    // Also after a run was counted while another page was shown.
    for (const char* when : {"added", "counted while away"}) {
        if (qstrcmp(when, "counted while away") == 0) {
            page.hide();
            page.model()->planChanged(page.model()->getDataItem(0));
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
        }
        for (int column = 0; column < page.model()->columnCount(); ++column) {
            const int right = table->columnViewportPosition(column) + table->columnWidth(column);
            QVERIFY2(right <= table->viewport()->width(),
                     qPrintable(QStringLiteral("%1: column %2 ends at %3 of %4")
                                    .arg(QLatin1String(when))
                                    .arg(column)
                                    .arg(right)
                                    .arg(table->viewport()->width())));
        }
        QVERIFY(table->columnWidth(1) < nameWidth);
    }
    QCOMPARE(table->textElideMode(), Qt::ElideRight);
    QCOMPARE(page.model()->data(page.model()->index(0, 1), Qt::ToolTipRole).toString(), name);

    page.resize(nameWidth + 1000, page.height());
    QCoreApplication::processEvents();
    QVERIFY(table->columnWidth(1) > nameWidth);
}

// In the main window, which keeps its size: the summary shows a long name
// whole, on as many lines as it takes.
void TestSchedulePages::longNameShowsWholeInTheSummary()
{
    m_manager->setPlanList(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    QWidget window;
    window.setFixedSize(898, 486);
    auto* page = new CSchedulePlanWidget();
    (new QVBoxLayout(&window))->addWidget(page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString name = QStringLiteral("华东区域骨干网络夜间全网分析及出口链路巡检").repeated(3).left(60);
    page->model()->addDataItem(
        newPlan(name, CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"));
    child<QTableView>(page, "schedulePlanTableView")->selectRow(0);
    QCoreApplication::processEvents();
    auto* label = child<QLabel>(page, "planNameLabel");
    QCOMPARE(label->text(), name);
    const QRect box = child<QGroupBox>(page, "groupBox")->contentsRect();
    const QRect shown = label->geometry();
    QVERIFY2(box.contains(shown), qPrintable(QStringLiteral("label %1,%2 %3x%4 in %5x%6")
                                                 .arg(shown.x())
                                                 .arg(shown.y())
                                                 .arg(shown.width())
                                                 .arg(shown.height())
                                                 .arg(box.width())
                                                 .arg(box.height())));
    const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 10000), Qt::TextWordWrap, name);
    QVERIFY(needed.height() <= shown.height());
}

QStringList TestSchedulePages::planNamesInFile()
{
    QStringList names;
    const QList<CSchedulePlanItem*> plans = readPlanFile();
    for (const CSchedulePlanItem* plan : plans)
        names << plan->planName;
    qDeleteAll(plans);
    return names;
}

QStringList TestSchedulePages::changePlanOnPage(const QString& change, QStringList* inFileWhileShown,
                                                const std::function<void()>& beforeChange)
{
    writePlanFile(
        {newPlan(QStringLiteral("早班"), CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 10:00:00"),
         newPlan(QStringLiteral("周检"), CSchedulePlanItem::EveryWeek, "2024-05-01 12:00:00", "2024-05-01 13:00:00",
                 {0, 2})});
    QStringList messages;
    CSchedulePlanWidget page;
    if (page.model()->rowCount() != 2)
        return {QStringLiteral("the page did not load the file")};
    ModalDriver driver({confirmPlanDialog, answerYes(&messages, true)});
    child<QTableView>(&page, "schedulePlanTableView")->selectRow(0);
    if (beforeChange)
        beforeChange();
    const char* button = change == QLatin1String("add")    ? "addPushButton"
                         : change == QLatin1String("edit") ? "editPushButton"
                                                           : "deletePushButton";
    child<QPushButton>(&page, button)->click();
    if (inFileWhileShown)
        *inFileWhileShown = planNamesInFile();
    return messages + driver.unexpected;
}

void TestSchedulePages::planChangesAreWrittenAtOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("inFile");
    QTest::newRow("added") << "add" << QStringList{"早班", "周检", "新计划"};
    QTest::newRow("edited") << "edit" << QStringList{"改名", "周检"};
    QTest::newRow("deleted") << "delete" << QStringList{"周检"};
}

// A confirmed change is in the plan file at once, while the page lives on:
// a program that the system ends keeps it.
void TestSchedulePages::planChangesAreWrittenAtOnce()
{
    QFETCH(QString, change);
    QFETCH(QStringList, inFile);
    QStringList inFileWhileShown;
    const QStringList messages = changePlanOnPage(change, &inFileWhileShown);
    QCOMPARE(messages, change == QLatin1String("delete") ? QStringList{"确认|确定移除该调度计划?"} : QStringList());
    QCOMPARE(inFileWhileShown, inFile);
}

void TestSchedulePages::planChangeThatCannotBeWrittenIsTold_data()
{
    QTest::addColumn<QString>("inPlace");
    QTest::addColumn<QString>("blocked");
    QTest::newRow("a folder") << "folder" << "schedulePlan.ini";
    QTest::newRow("a named pipe") << "pipe" << "schedulePlan.ini";
    QTest::newRow("a named pipe as its lock") << "pipe" << "schedulePlan.ini.lock";
}

// A folder in the place of the file makes its writing fail, also for root;
// a named pipe there, or where the settings class locks the file, holds
// nothing: the page answers, and the operator is told where and why.
void TestSchedulePages::planChangeThatCannotBeWrittenIsTold()
{
    QFETCH(QString, inPlace);
    QFETCH(QString, blocked);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    const QString path = m_core->settingsPath(blocked.toLatin1().constData());
    QStringList messages;
    {
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("saving the plans with %1 as %2").arg(inPlace, blocked));
        messages = changePlanOnPage(QStringLiteral("add"), nullptr, [&] {
            QFile::remove(path);
            if (inPlace == QLatin1String("pipe"))
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else
                QVERIFY(QDir().mkpath(path));
        });
    }
    const bool pipeLeft = QFileInfo(path).exists() && !QFileInfo(path).isDir() && !QFileInfo(path).isFile();
    QFile::remove(path);
    QDir(path).removeRecursively();
    QCOMPARE(pipeLeft, inPlace == QLatin1String("pipe"));
    const QString why = blocked.endsWith(QLatin1String(".lock"))
                            ? QStringLiteral("其锁文件“schedulePlan.ini.lock”无法使用：在该位置上的不是文件")
                            : QStringLiteral("在该位置上的不是文件");
    QCOMPARE(messages, QStringList{QStringLiteral("错误|调度计划保存失败：无法写入%1：%2").arg(file, why)});
}

void TestSchedulePages::writePlanFile(const QList<CSchedulePlanItem*>& plans)
{
    qDeleteAll(m_plans);
    m_plans = plans;
    m_manager->setPlanList(&m_plans);
    m_manager->savePlans();
}

QList<CSchedulePlanItem*> TestSchedulePages::readPlanFile()
{
    QList<CSchedulePlanItem*> plans;
    m_manager->loadPlans(&plans);
    return plans;
}

QStringList TestSchedulePages::planOnPage(int editRow, const QStringList& entries, bool* keptInput)
{
    const QString name = entries.first().section(QLatin1Char('='), 1);
    QStringList messages;
    QPointer<QWidget> dialog;
    bool kept = true;
    CSchedulePlanWidget page;
    ModalDriver driver({[&dialog, &entries](QWidget* modal) {
                            if (!qobject_cast<CSchedulePlanDialog*>(modal))
                                return false;
                            dialog = modal;
                            fillDialog(modal, entries);
                            QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
                            return true;
                        },
                        [&](QWidget* modal) {
                            auto* box = qobject_cast<QMessageBox*>(modal);
                            if (!box)
                                return false;
                            messages << box->text();
                            kept = kept && dialog && dialog->isVisible() &&
                                   child<QLineEdit>(dialog, "planNameLineEdit")->text() == name;
                            QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
                            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                            return true;
                        }});
    if (editRow < 0)
        child<QPushButton>(&page, "addPushButton")->click();
    else
        page.rowDoubleClicked(page.model()->index(editRow, 1));
    if (keptInput)
        *keptInput = kept;
    if (!driver.unexpected.isEmpty())
        messages << driver.unexpected;
    return messages;
}

void TestSchedulePages::planDialogKeepsThePlanFileWhole_data()
{
    QTest::addColumn<int>("plans");
    QTest::addColumn<int>("longNames");
    QTest::addColumn<int>("editRow");
    QTest::addColumn<bool>("longName");
    QTest::addColumn<QString>("message");

    // The file holds `plans` one-time plans that have run (they block no
    // other), the first `longNames` of them named as long as the name's
    // edit allows, every other character Chinese; the dialog adds a plan
    // (editRow -1) or edits one, named so too when longName.
    const QString tooMany = QStringLiteral("调度计划过多：最多 1000 个调度计划.");
    const QString tooLarge = QStringLiteral("调度计划过大：调度计划文件最多 1024 KB，这些调度计划将达 %1 KB，"
                                            "请缩短任务名称或减少调度计划.");
    QTest::newRow("the 1001st plan") << 1000 << 0 << -1 << false << tooMany;
    QTest::newRow("the 1000th plan") << 999 << 0 << -1 << false << "";
    QTest::newRow("an edit of the 1000th plan") << 1000 << 0 << 999 << false << "";
    // A Chinese character takes six bytes in the file.
    QTest::newRow("a tenth long name") << 9 << 9 << -1 << true << tooLarge.arg(1124);
    QTest::newRow("an edit to a tenth long name") << 10 << 9 << 9 << true << tooLarge.arg(1124);
    QTest::newRow("a ninth long name") << 8 << 8 << -1 << true << "";
}

// What the dialog takes, the page writes and reads back whole: a plan that
// would pass the bounds of the plan file is refused before it is taken,
// and the file stays as it was.
void TestSchedulePages::planDialogKeepsThePlanFileWhole()
{
    QFETCH(int, plans);
    QFETCH(int, longNames);
    QFETCH(int, editRow);
    QFETCH(bool, longName);
    QFETCH(QString, message);
    const int nameChars = QLineEdit().maxLength();
    QList<CSchedulePlanItem*> inFile;
    for (int i = 0; i < plans; ++i) {
        const QString name = i < longNames ? halfEscapedText(nameChars, QChar(0x4e00 + i)) : QStringLiteral("p%1").arg(i);
        inFile << newPlan(name, CSchedulePlanItem::Once, "2024-05-01 07:00:00", "2024-05-01 07:01:00");
    }
    writePlanFile(inFile);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    const QByteArray before = fileBytes(file);
    const QString name = longName ? halfEscapedText(nameChars, QChar(0x5de1)) : QStringLiteral("新计划");
    bool keptInput = false;
    const QStringList messages =
        planOnPage(editRow, {"name=" + name, "bandwidth=10", "adapters=1", "cycle=daily", "begin=2024-05-08 20:00:00",
                             "end=2024-05-08 21:00:00"},
                   &keptInput);
    if (!message.isEmpty()) {
        QCOMPARE(messages, QStringList{message});
        QVERIFY(keptInput);
        QVERIFY(fileBytes(file) == before);
        return;
    }
    QCOMPARE(messages, QStringList());
    const QList<CSchedulePlanItem*> read = readPlanFile();
    QCOMPARE(read.size(), editRow < 0 ? plans + 1 : plans);
    QCOMPARE(read.value(editRow < 0 ? plans : editRow)->planName, name);
    qDeleteAll(read);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".damaged")));
}

void TestSchedulePages::countedRunsKeepThePlanFileWhole_data()
{
    QTest::addColumn<int>("past");
    QTest::newRow("counted, exactly the file's bytes") << 0;
    QTest::newRow("counted, a byte past the file's bytes") << 1;
}

// A run counts its plan in the file: the dialog leaves room for every
// run's count and time, since no operator is there to be told when a run
// ends.
void TestSchedulePages::countedRunsKeepThePlanFileWhole()
{
    QFETCH(int, past);
    const QString file = m_core->settingsPath("schedulePlan.ini");
    const QStringList entries{"name=新计划",          "bandwidth=10", "adapters=1", "cycle=daily",
                              "begin=2024-05-08 20:00:00", "end=2024-05-08 21:00:00"};
    // The counted runs of both plans: the widest count, the time of the
    // last run.
    auto count = [this](const QList<CSchedulePlanItem*>& plans) {
        for (CSchedulePlanItem* plan : plans) {
            plan->executeTime = std::numeric_limits<quint32>::max();
            plan->lastExecuteTime = QStringLiteral("2024-05-08 21:00:00");
        }
        writePlanFile(plans);
        return QFileInfo(m_core->settingsPath("schedulePlan.ini")).size();
    };
    // A plan of one byte a character in its name (ASCII, no hex digit
    // that an escape before it would take in), and the dialog's.
    auto morning = [](int nameChars) {
        return newPlan(QString(nameChars, QLatin1Char('z')), CSchedulePlanItem::EveryDay, "2024-05-01 01:00:00",
                       "2024-05-01 02:00:00");
    };
    writePlanFile({morning(1)});
    QCOMPARE(planOnPage(-1, entries), QStringList());
    const qint64 uncounted = QFileInfo(file).size();
    const qint64 counted = count(readPlanFile());
    QVERIFY(counted > uncounted);

    writePlanFile({morning(1 + int(QbvSettingsFile::kMostBytes - counted) + past)});
    const QByteArray before = fileBytes(file);
    const QStringList messages = planOnPage(-1, entries);
    if (past > 0) {
        QCOMPARE(messages, QStringList{"调度计划过大：调度计划文件最多 1024 KB，这些调度计划将达 1025 KB，"
                                       "请缩短任务名称或减少调度计划."});
        QVERIFY(fileBytes(file) == before);
        return;
    }
    QCOMPARE(messages, QStringList());
    QCOMPARE(QFileInfo(file).size(), QbvSettingsFile::kMostBytes - (counted - uncounted));
    // Both have run: the file is at its bound and reads back whole.
    QCOMPARE(count(readPlanFile()), QbvSettingsFile::kMostBytes);
    const QList<CSchedulePlanItem*> read = readPlanFile();
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.last()->planName, QStringLiteral("新计划"));
    QCOMPARE(read.last()->executeTime, std::numeric_limits<quint32>::max());
    qDeleteAll(read);
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".damaged")));
}

void TestSchedulePages::startArmsAndOverlayCountsDown()
{
    m_manager->setPlanList(nullptr);
    qDeleteAll(m_plans);
    m_plans.clear();
    CSchedulePlanWidget page;
    choosePlans(
        &page,
        {newPlan(QStringLiteral("晚"), CSchedulePlanItem::EveryDay, "2024-05-01 20:00:00", "2024-05-01 21:00:00"),
         newPlan(QStringLiteral("早"), CSchedulePlanItem::EveryDay, "2024-05-01 09:00:00", "2024-05-01 09:30:00"),
         newPlan(QStringLiteral("不选"), CSchedulePlanItem::EveryDay, "2024-05-01 08:30:00", "2024-05-01 08:40:00")},
        2);
    QStringList countdowns;
    QString earliest;
    ModalDriver driver({[&](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        earliest = m_manager->earliestPlan()->planName;
        countdowns << QString::number(overlay->windowOpacity(), 'f', 1)
                   << overlay->findChild<QPushButton*>(QStringLiteral("closePushButton"))->text();
        for (const char* time : {"2024-05-08 08:00:00.000", "2024-05-08 08:59:58.000", "2024-05-08 08:59:59.000"}) {
            setClock(time);
            m_manager->statusCheck();
            page.refreshPlanInfo();
            countdowns << overlay->countdownText();
        }
        // It closes as its start comes.
        setClock("2024-05-08 09:00:00.000");
        m_manager->statusCheck();
        return true;
    }});
    child<QPushButton>(&page, "buttonStart")->click();
    const QStringList armed{QString::number(page.model()->armedPlans().size()), QString::number(m_manager->isRunning())};
    QCoreApplication::processEvents();
    m_manager->closeAnalysis();
    takeScheduleLog();
    // The earlier of the two selected plans counts down; the third is not armed.
    QCOMPARE(countdowns, (QStringList{"0.5", "取消调度计划", "01:00:00", "00:00:02", "00:00:01"}));
    QCOMPARE(earliest, QStringLiteral("早"));
    QCOMPARE(armed, (QStringList{"2", "1"}));
    QVERIFY(!page.overlay());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::overlayCancelDisarmsEverything()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    ModalDriver driver({[](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        QMetaObject::invokeMethod(overlay->findChild<QPushButton*>(QStringLiteral("closePushButton")), "click",
                                  Qt::QueuedConnection);
        return true;
    }});
    child<QPushButton>(&page, "buttonStart")->click();
    QVERIFY(page.model()->armedPlans().isEmpty());
    QVERIFY(!page.overlay());
    QVERIFY(!m_manager->earliestPlan());
}

// The operator deletes the plan while its run goes on, and the run ends
// with the question still open: the countdown does not come over it, where
// its loop would hold the answer; "是" deletes the plan, and no countdown
// comes for a plan that is gone.
void TestSchedulePages::countdownWaitsForAnOpenQuestion()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    QStringList seen;
    ModalDriver driver({[&](QWidget* modal) {
        auto* question = qobject_cast<QMessageBox*>(modal);
        if (!question || question->text() != QStringLiteral("确定移除该调度计划?"))
            return false;
        // A countdown that opens here runs its loop inside the question's:
        // it is told and closed.
        QTimer::singleShot(0, &page, [&] {
            if (page.overlay() && page.overlay()->isVisible()) {
                seen << QStringLiteral("countdown over the question");
                page.overlay()->reject();
            }
        });
        // The run ends: the countdown would come back.
        page.startAgain();
        seen << (page.overlay() ? QStringLiteral("countdown left") : QStringLiteral("question alone"));
        QMetaObject::invokeMethod(torvatest::answerButton(question, QMessageBox::Yes), "click", Qt::QueuedConnection);
        return true;
    }});
    child<QPushButton>(&page, "deletePushButton")->click();
    QCoreApplication::processEvents();
    seen << QStringLiteral("%1 plans, %2").arg(page.model()->rowCount()).arg(page.overlay() ? "countdown" : "no countdown");
    QCOMPARE(seen.join(QLatin1String(" | ")), QStringLiteral("question alone | 0 plans, no countdown"));
    QCOMPARE(driver.unexpected, QStringList());
}

// The run ends while the operator's question whether to close the program
// is open (the countdown waits for it), and the close goes on: the window
// is gone, the program ends, and the countdown does not come back alone on
// the desktop.
void TestSchedulePages::countdownStaysAwayOnceTheWindowClosed()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    page.show();
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    QStringList countdowns;
    ModalDriver driver({[&](QWidget* modal) {
                            auto* question = qobject_cast<QMessageBox*>(modal);
                            if (!question)
                                return false;
                            // The run ends: the countdown would come back.
                            page.startAgain();
                            QMetaObject::invokeMethod(torvatest::answerButton(question, QMessageBox::Yes), "click",
                                                      Qt::QueuedConnection);
                            return true;
                        },
                        [&](QWidget* modal) {
                            auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
                            if (!overlay)
                                return false;
                            countdowns << (page.isVisible() ? QStringLiteral("over the page")
                                                             : QStringLiteral("alone"));
                            QMetaObject::invokeMethod(overlay, "reject", Qt::QueuedConnection);
                            return true;
                        }});
    QVERIFY(qbvAskQuestion(&page, QStringLiteral("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？")));
    page.close();
    QCoreApplication::processEvents();
    QCOMPARE(countdowns.join(QLatin1String(" | ")), QString());
    QVERIFY(!page.overlay());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::overlayEndsOnlyByItsButton_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("closed by the window system") << "close";
}

// Only "取消调度计划" ends the countdown by the operator's hand: Esc, or a
// close from the window system, leaves it counting with the plans armed.
void TestSchedulePages::overlayEndsOnlyByItsButton()
{
    QFETCH(QString, how);
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    QStringList seen;
    ModalDriver driver({[&](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        if (how == QLatin1String("Esc"))
            QTest::keyClick(overlay->windowHandle(), Qt::Key_Escape);
        else
            overlay->windowHandle()->close();
        QCoreApplication::processEvents();
        page.refreshPlanInfo();
        seen << (page.overlay() == overlay && overlay->isVisible() ? QStringLiteral("counting")
                                                                   : QStringLiteral("closed"))
             << overlay->countdownText() << QString::number(page.model()->armedPlans().size());
        QMetaObject::invokeMethod(overlay->findChild<QPushButton*>(QStringLiteral("closePushButton")), "click",
                                  Qt::QueuedConnection);
        return true;
    }});
    child<QPushButton>(&page, "buttonStart")->click();
    QCOMPARE(seen, (QStringList{"counting", "12:00:00", "1"}));
    QVERIFY(!page.overlay());
    QVERIFY(page.model()->armedPlans().isEmpty());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::overlayKeysDisarmOnlyOnItsButton_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("disarms");
    QTest::newRow("Enter on the cancel button") << "none" << "cancel" << QStringList{"Return"} << true;
    QTest::newRow("Space on the cancel button") << "none" << "cancel" << QStringList{"Space"} << true;
    QTest::newRow("Enter on the minimise button") << "none" << "minimise" << QStringList{"Return"} << false;
    QTest::newRow("Enter as the countdown opens") << "none" << "as it opens" << QStringList{"Return"} << true;
    QTest::newRow("Enter as the countdown comes back after a run")
        << "none" << "as it comes back" << QStringList{"Return"} << false;
    QTest::newRow("Enter for a notice shown over the countdown") << "during" << "cancel" << QStringList{"Return"}
                                                                 << false;
    QTest::newRow("Space for a notice shown over the countdown") << "during" << "cancel" << QStringList{"Space"}
                                                                 << false;
    QTest::newRow("Enter for a notice shown before the countdown") << "before" << "as it opens"
                                                                   << QStringList{"Return"} << false;
    QTest::newRow("Tab to the cancel button past a notice, Enter")
        << "during" << "cancel" << QStringList{"Tab", "Return"} << true;
}

// A key ends the countdown and disarms the plans only on "取消调度计划"
// with the focus the operator sees there, where "开始" leaves it: never a
// key meant for a notice over the countdown (a notice takes no keyboard of
// its own, the keys come to the countdown), nor an Enter elsewhere on it
// or on the countdown back by itself after a run. Disarmed, by a key or by
// a click, the plan's summary shows no next start.
void TestSchedulePages::overlayKeysDisarmOnlyOnItsButton()
{
    QFETCH(QString, notice);
    QFETCH(QString, focus);
    QFETCH(QStringList, keys);
    QFETCH(bool, disarms);
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    const QString failed = QStringLiteral("报表发送失败.\n邮件发送报表失败：连接失败。");
    if (notice == QLatin1String("before"))
        qbvShowUnaskedNotice(failed);
    auto* summary = child<QLabel>(&page, "nextTimeLabel");
    QStringList seen;
    ModalDriver driver({[&](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        // As the window system gives it the keyboard.
        overlay->activateWindow();
        if (!QTest::qWaitForWindowActive(overlay))
            seen << QStringLiteral("no keyboard");
        if (focus == QLatin1String("minimise"))
            child<QToolButton>(overlay, "minimizeToolButton")->setFocus(Qt::OtherFocusReason);
        else if (focus == QLatin1String("cancel"))
            child<QPushButton>(overlay, "closePushButton")->setFocus(Qt::OtherFocusReason);
        if (notice == QLatin1String("during")) {
            qbvShowUnaskedNotice(failed);
            // Shown, with whatever the window system made of it.
            QCoreApplication::processEvents();
        }
        seen << summary->text();
        // It takes no key in its first moment: one meant for the main window
        // as it came back would cancel it.
        if (!QTest::qWaitFor([overlay] { return torvatest::answersNow(overlay); }, torvatest::kQtryHangGuardMs))
            seen << QStringLiteral("never answers");
        for (const QString& key : qAsConst(keys))
            QTest::keyClick(overlay->windowHandle(), key == QLatin1String("Return") ? Qt::Key_Return
                                                     : key == QLatin1String("Space")  ? Qt::Key_Space
                                                                                      : Qt::Key_Tab);
        QCoreApplication::processEvents();
        seen << (overlay->isVisible() ? QStringLiteral("counting") : QStringLiteral("disarmed"));
        if (overlay->isVisible())
            cancelCountdown(overlay);
        return true;
    }});
    if (focus == QLatin1String("as it comes back"))
        page.startAgain();
    else
        child<QPushButton>(&page, "buttonStart")->click();
    torvatest::takeNotices();
    seen << QString::number(page.model()->armedPlans().size()) << summary->text();
    QCOMPARE(seen, (QStringList{"12:00:00", disarms ? "disarmed" : "counting", "0", ""}));
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::summaryShowsTheNextStartOnlyWhileArmed_data()
{
    QTest::addColumn<QString>("armed");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("never armed") << "never" << QStringList{""};
    QTest::newRow("cancelled on the countdown") << "cancelled" << QStringList{"12:00:00", ""};
    QTest::newRow("its run stopped by the operator") << "stopped" << QStringList{"12:00:00", ""};
}

// "离下次执行任务时间" in the summary counts down while the selected plan is
// armed, and is empty once it is not, whatever disarmed it.
void TestSchedulePages::summaryShowsTheNextStartOnlyWhileArmed()
{
    QFETCH(QString, armed);
    QFETCH(QStringList, shown);
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    auto* summary = child<QLabel>(&page, "nextTimeLabel");
    QStringList seen;
    if (armed != QLatin1String("never")) {
        ModalDriver driver({[&](QWidget* modal) {
            auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
            if (!overlay)
                return false;
            seen << summary->text();
            if (armed == QLatin1String("cancelled")) {
                cancelCountdown(overlay);
                return true;
            }
            // The run starts, and the countdown goes with it.
            setClock("2024-05-08 20:00:00.000");
            m_manager->statusCheck();
            page.refreshPlanInfo();
            return true;
        }});
        child<QPushButton>(&page, "buttonStart")->click();
        if (armed == QLatin1String("stopped")) {
            QVERIFY(m_manager->isRunning());
            m_manager->closeAnalysis();
        }
        QCOMPARE(driver.unexpected, QStringList());
    }
    page.refreshPlanInfo();
    seen << summary->text();
    takeScheduleLog();
    QCOMPARE(seen, shown);
}

// The installation's style sheet gives every widget its text size; the
// countdown keeps its own.
void TestSchedulePages::countdownIsLargeUnderTheStyleSheet()
{
    QFile sheet(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    CTransparenceWidget overlay;
    overlay.setCountdownText(QStringLiteral("11:59:50"));
    overlay.ensurePolished();
    auto* label = child<QLabel>(&overlay, "leftTimeLabel");
    const int points = label->font().pointSize();
    const QColor colour = label->palette().color(label->foregroundRole());
    qApp->setStyleSheet(QString());
    QCOMPARE(points, 72);
    QCOMPARE(colour, QColor(Qt::red));
}

void TestSchedulePages::startWithoutSelectionOrWhileRunning()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    page.model()->addDataItem(
        newPlan(QStringLiteral("晚"), CSchedulePlanItem::EveryDay, "2024-05-01 20:00:00", "2024-05-01 20:00:05"));
    MessageBoxAnswerer answerer;
    child<QPushButton>(&page, "buttonStart")->click();
    QCOMPARE(answerer.texts, QStringList{"请先选择调度计划."});
    QVERIFY(page.model()->armedPlans().isEmpty());

    // A scheduled run going on: Start does nothing, and an overlay left
    // open by a late tick closes.
    child<QTableView>(&page, "schedulePlanTableView")->selectRow(0);
    bool running = false;
    ModalDriver driver({[&](QWidget* modal) {
        if (!qobject_cast<CTransparenceWidget*>(modal))
            return false;
        setClock("2024-05-08 19:59:59.500");
        m_manager->statusCheck();
        setClock("2024-05-08 20:00:00.000");
        m_manager->statusCheck();
        running = m_manager->isRunning();
        setScheduleClock([] { return at("2024-05-08 20:00:01"); });
        page.refreshPlanInfo();
        return true;
    }});
    child<QPushButton>(&page, "buttonStart")->click();
    QVERIFY(running);
    QVERIFY(!page.overlay());
    const QStringList started = takeScheduleLog();
    QVERIFY2(started.contains(QStringLiteral("start 1 100 bvnpd://test1")), qPrintable(started.join(QLatin1Char('|'))));
    page.model()->syncCheckStates({});
    child<QPushButton>(&page, "buttonStart")->click();
    QCOMPARE(answerer.texts.size(), 1);
    m_manager->closeAnalysis();
    QVERIFY(!m_manager->isRunning());
    takeScheduleLog();
}

// A one-time plan armed with a daily one has run: Start, pressed again
// after the run as after every scheduled run, counts down to the daily
// plan, and the one-time plan shows no next start and arms nothing alone.
void TestSchedulePages::oneTimePlanThatRanLeavesTheCountdown()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    choosePlans(
        &page,
        {newPlan(QStringLiteral("一次"), CSchedulePlanItem::Once, "2024-05-08 09:00:00", "2024-05-08 09:00:05"),
         newPlan(QStringLiteral("晚"), CSchedulePlanItem::EveryDay, "2024-05-01 20:00:00", "2024-05-01 21:00:00")},
        2);
    connect(m_manager, &CSchedulePlanManager::returnHomePage, &page, &CSchedulePlanWidget::startAgain);
    QStringList overlays;
    QStringList messages;
    ModalDriver driver({recordMessage(&messages), readCountdown(&page, &overlays, [&](QWidget* overlay) {
                            if (overlays.size() > 1)
                                return cancelCountdown(overlay);
                            // The one-time plan starts at its time.
                            for (const char* time : {"2024-05-08 08:59:59.500", "2024-05-08 09:00:00.000"}) {
                                setClock(time);
                                m_manager->statusCheck();
                            }
                        })});
    child<QPushButton>(&page, "buttonStart")->click();
    // The analysis tells its outcome from the event loop.
    QCoreApplication::processEvents();
    // Ended and counted at the tick half a second before its end; Start
    // again.
    setClock("2024-05-08 09:00:04.500");
    m_manager->statusCheck();
    QCoreApplication::processEvents();
    QCOMPARE(takeScheduleLog(),
             (QStringList{"start 1 100 bvnpd://test1", "stop action connected", "stop", "stop action given back",
                          "silent report"}));
    QCOMPARE(overlays, (QStringList{"01:00:00", "10:59:55"}));

    child<QTableView>(&page, "schedulePlanTableView")->selectRow(0);
    page.refreshPlanInfo();
    QCOMPARE(child<QLabel>(&page, "executeTimeLabel")->text(), QStringLiteral("1"));
    QCOMPARE(child<QLabel>(&page, "nextTimeLabel")->text(), QString());
    QCOMPARE(messages, QStringList());
    child<QPushButton>(&page, "buttonStart")->click();
    QCoreApplication::processEvents();
    QVERIFY(page.model()->armedPlans().isEmpty());
    QCOMPARE(overlays.size(), 2);
    QCOMPARE(messages, QStringList{kNothingComes});
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::planArmedInsideItsWindowStartsAtOnce_data()
{
    QTest::addColumn<int>("cycle");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("withDaily");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("overlays");
    const QStringList run{"start 1 100 bvnpd://test1", "stop action connected", "stop", "stop action given back",
                          "silent report"};
    const QStringList refused{"start 1 100 bvnpd://test1 refused"};
    const int once = CSchedulePlanItem::Once;
    const int daily = CSchedulePlanItem::EveryDay;
    // Started at 09:00:02, ended at 09:00:04.5; the daily plan 晚 at 20:00.
    QTest::newRow("alone") << once << false << false << run << QStringList();
    QTest::newRow("then the countdown to the daily plan") << once << false << true << run << QStringList{"10:59:55"};
    QTest::newRow("refused alone") << once << true << false << refused << QStringList();
    // Refused, it is over as a run of it would be: the countdown goes to
    // the next plan.
    QTest::newRow("refused: then the countdown to the daily plan")
        << once << true << true << refused << QStringList{"10:59:58"};
    // Counted, it waits for tomorrow's window.
    QTest::newRow("daily: then the countdown to tomorrow") << daily << false << false << run
                                                          << QStringList{"23:59:55"};
    QTest::newRow("daily refused: then the countdown to tomorrow")
        << daily << true << false << refused << QStringList{"23:59:58"};
}

// "开始" while a plan's window is open (a one-time plan's, or today's of a
// daily plan) starts it at once and ends it at the window's end, as if it
// had been armed before its start; the countdown then goes to the next
// start, also after a refused start. A refused start is told by the
// analysis, not by a message that the plan will not run.
void TestSchedulePages::planArmedInsideItsWindowStartsAtOnce()
{
    QFETCH(int, cycle);
    QFETCH(bool, refuse);
    QFETCH(bool, withDaily);
    QFETCH(QStringList, log);
    QFETCH(QStringList, overlays);
    m_manager->setPlanList(nullptr);
    qApp->setProperty("refuseStart", refuse);
    setClock("2024-05-08 09:00:02.000");
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    // A daily plan's day does not count.
    const bool once = cycle == CSchedulePlanItem::Once;
    QList<CSchedulePlanItem*> plans{newPlan(QStringLiteral("一次"), cycle,
                                            once ? "2024-05-08 09:00:00" : "2024-05-01 09:00:00",
                                            once ? "2024-05-08 09:00:05" : "2024-05-01 09:00:05")};
    if (withDaily)
        plans << newPlan(QStringLiteral("晚"), CSchedulePlanItem::EveryDay, "2024-05-01 20:00:00",
                         "2024-05-01 21:00:00");
    choosePlans(&page, plans, plans.size());
    connect(m_manager, &CSchedulePlanManager::returnHomePage, &page, &CSchedulePlanWidget::startAgain);
    QStringList counted;
    QStringList messages;
    ModalDriver driver({recordMessage(&messages), readCountdown(&page, &counted)});
    child<QPushButton>(&page, "buttonStart")->click();
    // Started by the press itself, not at a later tick.
    const bool runningAfterPress = m_manager->isRunning();
    // The analysis tells its outcome from the event loop.
    QCoreApplication::processEvents();
    setClock("2024-05-08 09:00:04.500");
    m_manager->statusCheck();
    QCoreApplication::processEvents();
    qApp->setProperty("refuseStart", false);
    QCOMPARE(runningAfterPress, !refuse);
    QCOMPARE(takeScheduleLog(), log);
    QCOMPARE(counted, overlays);
    QCOMPARE(messages, QStringList());
    QVERIFY(!m_manager->isRunning());
    QVERIFY(!page.overlay());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::refusedPlannedStartCountsDownToItsNextRun_data()
{
    // The analysis refuses at once ("now") or once its capture could not
    // start ("later"). Armed before 09:00, the countdown shows until then;
    // the start is tried at the tick of 09:00:03, or, armed inside the
    // window, at 09:00:02 by Start itself.
    QTest::addColumn<QString>("armedAt");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("overlays");
    for (const char* refusal : {"now", "later"}) {
        QTest::addRow("armed before its start, refused %s", refusal)
            << "2024-05-08 08:59:50.000" << refusal << QStringList{"00:00:10", "23:59:57"};
        QTest::addRow("armed inside its window, refused %s", refusal)
            << "2024-05-08 09:00:02.000" << refusal << QStringList{"23:59:58"};
    }
}

// A daily plan whose start is refused, whenever it was armed, is neither
// counted nor ended, and counts down to its next run as after a run: the
// rest of its window starts nothing.
void TestSchedulePages::refusedPlannedStartCountsDownToItsNextRun()
{
    QFETCH(QString, armedAt);
    QFETCH(QString, refusal);
    QFETCH(QStringList, overlays);
    takeScheduleLog();
    m_manager->setPlanList(nullptr);
    qApp->setProperty("refuseStart", refusal);
    setClock(armedAt.toLatin1().constData());
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    QList<CSchedulePlanItem*> plans{newPlan(QStringLiteral("每日"), CSchedulePlanItem::EveryDay,
                                            "2024-05-01 09:00:00", "2024-05-01 09:00:05")};
    choosePlans(&page, plans, 1);
    connect(m_manager, &CSchedulePlanManager::returnHomePage, &page, &CSchedulePlanWidget::startAgain);
    QStringList counted;
    QStringList messages;
    QStringList whileCounting;
    ModalDriver driver({recordMessage(&messages), readCountdown(&page, &counted, [&](QWidget* overlay) {
                            if (overlays.size() == 2 && counted.size() == 1) {
                                // Tried at the tick of 09:00:03, the start
                                // ends the countdown.
                                for (const char* time : {"2024-05-08 08:59:59.500", "2024-05-08 09:00:03.000"}) {
                                    setClock(time);
                                    m_manager->statusCheck();
                                }
                                return;
                            }
                            // Counting down to tomorrow, armed: the ticks of
                            // the rest of today's window start nothing.
                            for (const char* time : {"2024-05-08 09:00:04.500", "2024-05-08 09:00:06.000"}) {
                                setClock(time);
                                m_manager->statusCheck();
                            }
                            page.refreshPlanInfo();
                            whileCounting << QString::number(page.model()->armedPlans().size())
                                          << QString::number(m_manager->isRunning())
                                          << child<QLabel>(&page, "nextTimeLabel")->text();
                            cancelCountdown(overlay);
                        })});
    child<QPushButton>(&page, "buttonStart")->click();
    m_manager->statusCheck();
    // A refusal told later comes from the event loop, and the countdown
    // after it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    setClock("2024-05-08 09:00:03.000");
    m_manager->statusCheck();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    qApp->setProperty("refuseStart", false);
    QCOMPARE(counted, overlays);
    // The summary gives tomorrow's start, seen at 09:00:06.
    QCOMPARE(whileCounting, (QStringList{"1", "0", "23:59:54"}));
    QCOMPARE(takeScheduleLog(), QStringList{"start 1 100 bvnpd://test1 refused"});
    QVERIFY(!page.overlay());
    QVERIFY(!m_manager->isRunning());
    QCOMPARE(plans.first()->executeTime, 0u);
    QVERIFY(plans.first()->lastExecuteTime.isEmpty());
    QCOMPARE(messages, QStringList());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::startTellsWhyNothingIsArmed_data()
{
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<uint>("runs");
    // At 08:00.
    QTest::newRow("a one-time plan that has run") << "2024-05-08 09:00:00"
                                                  << "2024-05-08 09:00:05" << 1u;
    QTest::newRow("a one-time plan whose end has passed") << "2024-05-08 07:14:00"
                                                          << "2024-05-08 07:16:00" << 0u;
}

// The operator's Start with only plans that will not run again says why
// nothing was armed; Start again after a scheduled run stays quiet.
void TestSchedulePages::startTellsWhyNothingIsArmed()
{
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(uint, runs);
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    // On show, as the page is when a run ends.
    page.show();
    CSchedulePlanItem* plan =
        newPlan(QStringLiteral("一次"), CSchedulePlanItem::Once, qPrintable(begin), qPrintable(end));
    plan->executeTime = runs;
    choosePlans(&page, {plan}, 1);
    QStringList messages;
    ModalDriver driver({recordMessage(&messages)});
    child<QPushButton>(&page, "buttonStart")->click();
    QCOMPARE(messages, QStringList{kNothingComes});
    QVERIFY(page.model()->armedPlans().isEmpty());
    QVERIFY(!page.overlay());
    page.startAgain();
    QCoreApplication::processEvents();
    QCOMPARE(messages.size(), 1);
    QVERIFY(page.model()->armedPlans().isEmpty());
    QCOMPARE(driver.unexpected, QStringList());
}

// A run counted, the plan edited: the summary of the selected row shows
// it without the row being chosen again.
void TestSchedulePages::summaryFollowsThePlan()
{
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 20:00:05");
    auto* runs = child<QLabel>(&page, "executeTimeLabel");
    auto* last = child<QLabel>(&page, "lastTimeLabel");
    QCOMPARE(runs->text(), QStringLiteral("0"));
    page.model()->armPlans({page.model()->index(0, 0)});
    for (const char* time : {"2024-05-08 19:59:59.500", "2024-05-08 20:00:00.000", "2024-05-08 20:00:04.500"}) {
        const QDateTime now = QDateTime::fromString(QLatin1String(time), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        setScheduleClock([now] { return now; });
        m_manager->statusCheck();
        // The start's outcome comes from the event loop.
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    takeScheduleLog();
    QCOMPARE(runs->text(), QStringLiteral("1"));
    QCOMPARE(last->text(), QStringLiteral("2024-05-08 20:00:04"));

    page.model()->updateDataItem(
        0, newPlan(QStringLiteral("晚二"), CSchedulePlanItem::EveryDay, "2024-05-01 21:00:00", "2024-05-01 21:30:00"));
    QCOMPARE(child<QLabel>(&page, "planNameLabel")->text(), QStringLiteral("晚二"));
    QCOMPARE(runs->text(), QStringLiteral("0"));
    QCOMPARE(last->text(), QString());
}

void TestSchedulePages::startUnderWayShowsOnThePage_data()
{
    // begin: the evening plan's start at 20:00 opens its adapters ("plan"),
    // or the operator's own start is under way ("other"); end: how that
    // start is over.
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("the plan's capture runs") << "plan" << "finishStart" << QStringList();
    QTest::newRow("the plan's capture cannot start") << "plan" << "failStart" << QStringList();
    QTest::newRow("the plan's window ends while its adapters open")
        << "plan" << "window end"
        << QStringList{"调度计划“晚”未执行：网卡仍在启动时，计划的执行时间已结束，本次不生成报表。"};
    QTest::newRow("the operator's start") << "other" << "other over" << QStringList();
}

// While a start opens its adapters the plan page says so as the start page
// does: "开始" and the time to the next start read "正在启动…", and
// neither a button nor a double click on a plan takes it; once the start
// is over, however it ended, the page is as before.
void TestSchedulePages::startUnderWayShowsOnThePage()
{
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(QStringList, notices);
    m_manager->setPlanList(nullptr);
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    const QStringList idle{"添加", "编辑", "删除", "开始"};
    QCOMPARE(buttonsOf(&page), idle);

    if (begin == QLatin1String("plan")) {
        qApp->setProperty("refuseStart", QStringLiteral("held"));
        page.model()->armPlans({page.model()->index(0, 0)});
        for (const char* time : {"2024-05-08 19:59:59.500", "2024-05-08 20:00:00.000"}) {
            setClock(time);
            m_manager->statusCheck();
        }
    } else {
        qApp->setProperty("otherStart", true);
    }
    const QStringList during = buttonsOf(&page) << child<QLabel>(&page, "nextTimeLabel")->text();
    ModalDriver driver({});
    page.rowDoubleClicked(page.model()->index(0, 1));
    const QStringList opened = driver.unexpected;

    if (end == QLatin1String("window end")) {
        setClock("2024-05-08 20:59:59.500");
        m_manager->statusCheck();
    } else if (end == QLatin1String("other over")) {
        qApp->setProperty("otherStart", false);
    } else {
        triggerStandIn(qPrintable(end));
    }
    // The outcome comes from the event loop.
    QCoreApplication::processEvents();
    const QStringList after = buttonsOf(&page);
    if (m_manager->isRunning())
        m_manager->closeAnalysis();
    qApp->setProperty("refuseStart", false);
    takeScheduleLog();

    QCOMPARE(during, (QStringList{"添加 off", "编辑 off", "删除 off", "正在启动… off", "正在启动…"}));
    QCOMPARE(opened, QStringList());
    QCOMPARE(after, idle);
    QCOMPARE(torvatest::takeNotices(), notices);
}

void TestSchedulePages::countdownLastsUntilItsStart_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("atClose");
    QTest::newRow("the start opens its adapters")
        << "held" << QStringList{"添加 off", "编辑 off", "删除 off", "正在启动… off", "正在启动…"};
    // Refused at once: the page is as before, counting to tomorrow's start.
    QTest::newRow("the start is refused") << "now" << QStringList{"添加", "编辑", "删除", "开始", "23:59:59"};
}

// The countdown stays until the plan timer tries its start, however little
// is left: the page it uncovers reads "正在启动…" there is one, and no
// button takes a click, from the moment it closes.
void TestSchedulePages::countdownLastsUntilItsStart()
{
    QFETCH(QString, refusal);
    QFETCH(QStringList, atClose);
    m_manager->setPlanList(nullptr);
    qApp->setProperty("refuseStart", refusal);
    setClock("2024-05-08 19:59:58.000");
    CSchedulePlanWidget page;
    chooseEveningPlan(&page, "2024-05-01 21:00:00");
    auto* summary = child<QLabel>(&page, "nextTimeLabel");
    QStringList lastSecond;
    QStringList closed;
    ModalDriver driver({[&](QWidget* modal) {
        auto* overlay = qobject_cast<CTransparenceWidget*>(modal);
        if (!overlay)
            return false;
        connect(overlay, &QDialog::finished, &page, [&] { closed = buttonsOf(&page) << summary->text(); });
        m_manager->statusCheck();
        setClock("2024-05-08 19:59:59.500");
        m_manager->statusCheck();
        page.refreshPlanInfo();
        lastSecond << (page.overlay() ? overlay->countdownText() : QStringLiteral("closed")) << buttonsOf(&page);
        setClock("2024-05-08 20:00:00.200");
        m_manager->statusCheck();
        return true;
    }});
    child<QPushButton>(&page, "buttonStart")->click();
    const bool countdownGone = !page.overlay();
    if (refusal == QLatin1String("held"))
        triggerStandIn("failStart");
    QCoreApplication::processEvents();
    qApp->setProperty("refuseStart", false);
    m_manager->clearArmedPlans();
    takeScheduleLog();

    QCOMPARE(closed, atClose);
    QCOMPARE(lastSecond, (QStringList{"00:00:00", "添加", "编辑", "删除", "开始"}));
    QVERIFY(countdownGone);
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePages::sendPageWithoutSettings()
{
    CSendReportManager::instance()->settings() = SendReportSettings();
    CSendSettingWidget page;
    QVERIFY(!child<QGroupBox>(&page, "mailGroupBox")->isChecked());
    QVERIFY(!child<QGroupBox>(&page, "ftpGroupBox")->isChecked());
    QCOMPARE(child<QLineEdit>(&page, "mailPortLineEdit")->text(), QStringLiteral("25"));
    QCOMPARE(child<QLineEdit>(&page, "ftpPortLineEdit")->text(), QStringLiteral("21"));
    QCOMPARE(child<QComboBox>(&page, "encryptComboBox")->currentText(), QStringLiteral("TLS"));
    QCOMPARE(child<QLineEdit>(&page, "mailPasswordLineEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(&page, "ftpPasswordLineEdit")->echoMode(), QLineEdit::Password);
    // Confirming with both off stores both off, without a message.
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings.sendMailEnabled = true;
    settings.sendFtpEnabled = true;
    MessageBoxAnswerer answerer;
    child<QPushButton>(&page, "confirmPushButton")->click();
    // Its answer comes before that of a later write.
    QCOMPARE(writeDeliverySettings(CSendReportManager::instance()), QString());
    QCOMPARE(answerer.texts, QStringList());
    QVERIFY(!settings.sendMailEnabled);
    QVERIFY(!settings.sendFtpEnabled);
}

void TestSchedulePages::sendPagePortFollowsEncryption()
{
    CSendSettingWidget page;
    auto* encryption = child<QComboBox>(&page, "encryptComboBox");
    auto* port = child<QLineEdit>(&page, "mailPortLineEdit");
    encryption->setCurrentIndex(1);
    QCOMPARE(port->text(), QStringLiteral("465"));
    encryption->setCurrentIndex(2);
    QCOMPARE(port->text(), QStringLiteral("25"));
    encryption->setCurrentIndex(1);
    encryption->setCurrentIndex(0);
    QCOMPARE(port->text(), QStringLiteral("25"));
}

void TestSchedulePages::sendPageChecksAndApplies_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    const QStringList mail = kMailFields;
    const QStringList ftp = kFtpFields;
    QTest::newRow("both complete") << (mail + ftp + QStringList{"mail=1", "ftp=1"}) << "confirmPushButton"
                                   << confirmedText("邮件密码和FTP密码");
    QTest::newRow("mail server missing") << (QStringList{"mail=1", "mailServerLineEdit="} + mail.mid(1))
                                         << "confirmPushButton"
                                         << "邮件服务器不能为空.";
    QTest::newRow("sender missing") << (mail + QStringList{"mail=1", "sendAddrLineEdit="}) << "mailTestPushButton"
                                    << "发信人地址不能为空.";
    QTest::newRow("mail password missing")
        << (mail + QStringList{"mail=1", "mailPasswordLineEdit="}) << "confirmPushButton"
        << "密码不能为空.";
    QTest::newRow("receivers missing") << (mail + QStringList{"mail=1", "reserveAddrLineEdit="}) << "confirmPushButton"
                                       << "收信人地址不能为空.";
    QTest::newRow("mail checked first") << (QStringList{"mail=1", "ftp=1", "sendAddrLineEdit=", "ftpServerLineEdit="})
                                        << "confirmPushButton"
                                        << "邮件服务器不能为空.";
    QTest::newRow("FTP server missing") << (ftp + QStringList{"ftp=1", "ftpServerLineEdit="}) << "ftpTestPushButton"
                                        << "FTP服务器不能为空.";
    QTest::newRow("FTP user missing") << (ftp + QStringList{"ftp=1", "ftpUserNameLineEdit="}) << "confirmPushButton"
                                      << "用户名不能为空.";
    QTest::newRow("FTP password missing") << (ftp + QStringList{"ftp=1", "ftpPasswordLineEdit="}) << "confirmPushButton"
                                          << "密码不能为空.";
}

void TestSchedulePages::sendPageChecksAndApplies()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, button);
    QFETCH(QString, message);
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings = SendReportSettings();
    CSendSettingWidget page;
    fillSendPage(&page, fields);
    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(button)->click();
    QTRY_COMPARE(answerer.texts, QStringList{message});
    const bool applied = confirmed(message);
    QCOMPARE(settings.sendMailEnabled, applied);
    if (applied) {
        QCOMPARE(settings.mailServer, QStringLiteral("mail.torva.test"));
        QCOMPARE(settings.securityType, 1);
        QCOMPARE(settings.mailPort, 25);
        QCOMPARE(settings.mailPassword, QStringLiteral("secret"));
        QCOMPARE(settings.reserveAddrList, (QStringList{"b@torva.test", "c@torva.test", ""}));
        QCOMPARE(settings.ftpServer, QStringLiteral("ftp.torva.test"));
        QCOMPARE(settings.ftpPort, 21);
        QCOMPARE(settings.ftpPassword, QStringLiteral("pw"));
    }
}

void TestSchedulePages::sendPageChecksTheCaFile_data()
{
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("message");
    const QString missing = QStringLiteral("CA证书文件“%1/nowhere/ca.pem”：文件不存在。").arg(g_config->path());
    const QString taken = confirmedText("邮件密码");
    QTest::newRow("TLS, CA file missing") << 0 << "nowhere/ca.pem" << missing;
    QTest::newRow("SSL, CA file missing") << 1 << "nowhere/ca.pem" << missing;
    QTest::newRow("no encryption, CA file missing") << 2 << "nowhere/ca.pem" << taken;
    QTest::newRow("TLS, CA file present") << 0 << "ca/ca.pem" << taken;
    QTest::newRow("TLS, no CA file") << 0 << "" << taken;
}

// "确定" takes a CA file that an encrypted connection cannot use only
// with no encryption, where nothing reads it; else it names the file and
// why, and applies nothing.
void TestSchedulePages::sendPageChecksTheCaFile()
{
    QFETCH(int, encryption);
    QFETCH(QString, caFile);
    QFETCH(QString, message);
    QVERIFY(!testCaFile().isEmpty());
    const QString path = caFile.isEmpty() ? QString() : g_config->path() + QLatin1Char('/') + caFile;
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings = SendReportSettings();
    CSendSettingWidget page;
    child<QComboBox>(&page, "encryptComboBox")->setCurrentIndex(encryption);
    fillSendPage(&page, kMailFields + QStringList{"mail=1", "caFileLineEdit=" + path});
    MessageBoxAnswerer answerer;
    child<QPushButton>(&page, "confirmPushButton")->click();
    QTRY_COMPARE(answerer.texts, QStringList{message});
    const bool applied = confirmed(message);
    QCOMPARE(settings.sendMailEnabled, applied);
    QCOMPARE(settings.caFile, applied ? path : QString());
}

void TestSchedulePages::sendPageTakesOnlyPorts_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    const QString empty = QStringLiteral("端口不能为空.");
    const QString none = QStringLiteral("端口应为 1 到 65535 之间的数字.");
    QTest::newRow("mail empty at 确定") << "mailPortLineEdit=" << "confirmPushButton" << empty;
    QTest::newRow("mail empty at 测试") << "mailPortLineEdit=" << "mailTestPushButton" << empty;
    QTest::newRow("mail 0 at 确定") << "mailPortLineEdit=0" << "confirmPushButton" << none;
    QTest::newRow("mail 65536 at 测试") << "mailPortLineEdit=65536" << "mailTestPushButton" << none;
    QTest::newRow("mail 1 at 确定") << "mailPortLineEdit=1" << "confirmPushButton" << confirmedText("邮件密码");
    QTest::newRow("FTP 99999 at 确定") << "ftpPortLineEdit=99999" << "confirmPushButton" << none;
    QTest::newRow("FTP 99999 at 测试") << "ftpPortLineEdit=99999" << "ftpTestPushButton" << none;
    QTest::newRow("FTP 00000 at 测试") << "ftpPortLineEdit=00000" << "ftpTestPushButton" << none;
    QTest::newRow("FTP empty at 确定") << "ftpPortLineEdit=" << "confirmPushButton" << empty;
    QTest::newRow("FTP 65535 at 确定") << "ftpPortLineEdit=65535" << "confirmPushButton" << confirmedText("FTP密码");
}

// A port is 1 to 65535: anything else is refused in words, nothing is
// applied and no test runs; a port taken is stored as shown.
void TestSchedulePages::sendPageTakesOnlyPorts()
{
    QFETCH(QString, port);
    QFETCH(QString, button);
    QFETCH(QString, message);
    CSendReportManager* manager = CSendReportManager::instance();
    SendReportSettings& settings = manager->settings();
    settings = SendReportSettings();
    const bool mail = port.startsWith(QLatin1String("mail"));
    CSendSettingWidget page;
    fillSendPage(&page, (mail ? kMailFields + QStringList{"mail=1"} : kFtpFields + QStringList{"ftp=1"}) << port);
    MessageBoxAnswerer answerer;
    page.findChild<QPushButton*>(button)->click();
    QTRY_COMPARE(answerer.texts, QStringList{message});
    QVERIFY(!manager->isTestRunning(QStringLiteral("MailTest")));
    QVERIFY(!manager->isTestRunning(QStringLiteral("FtpTest")));
    const bool taken = confirmed(message);
    QCOMPARE(mail ? settings.sendMailEnabled : settings.sendFtpEnabled, taken);
    if (!taken)
        return;
    const QString shown = port.section(QLatin1Char('='), 1);
    QCOMPARE(QString::number(mail ? settings.mailPort : settings.ftpPort), shown);
    CSendSettingWidget again;
    QCOMPARE(again.findChild<QLineEdit*>(port.section(QLatin1Char('='), 0, 0))->text(), shown);
}

void TestSchedulePages::fillInBoxPutsTheFocusOnItsField_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    const QStringList plan{"name=巡检", "bandwidth=100", "adapters=0", "begin=2024-05-08 14:00:00",
                           "end=2024-05-08 15:00:00"};
    QTest::newRow("plan without a name") << "plan" << (plan + QStringList{"name="}) << "confirmPushButton"
                                         << "请设置任务名称." << "planNameLineEdit" << "night" << "night";
    // The bandwidth typed replaces the 0, not "1000Mbps".
    QTest::newRow("plan without bandwidth") << "plan" << (plan + QStringList{"bandwidth=0"}) << "confirmPushButton"
                                            << "请设置网络带宽." << "bandWidthSpinBox" << "100" << "100Mbps";
    QTest::newRow("mail server missing")
        << "send" << (kMailFields + QStringList{"mail=1", "mailServerLineEdit="}) << "mailTestPushButton"
        << "邮件服务器不能为空." << "mailServerLineEdit" << "mail.torva.test" << "mail.torva.test";
    QTest::newRow("FTP password missing")
        << "send" << (kFtpFields + QStringList{"ftp=1", "ftpPasswordLineEdit="}) << "ftpTestPushButton"
        << "密码不能为空." << "ftpPasswordLineEdit" << "pw" << "pw";
    QTest::newRow("FTP port no port") << "send" << (kFtpFields + QStringList{"ftp=1", "ftpPortLineEdit=99999"})
                                      << "confirmPushButton"
                                      << "端口应为 1 到 65535 之间的数字." << "ftpPortLineEdit" << "2121" << "2121";
    QTest::newRow("mail port empty") << "send" << (kMailFields + QStringList{"mail=1", "mailPortLineEdit="})
                                     << "mailTestPushButton"
                                     << "端口不能为空." << "mailPortLineEdit" << "587" << "587";
}

// After the box the operator types into the field it names, over what it held.
void TestSchedulePages::fillInBoxPutsTheFocusOnItsField()
{
    QFETCH(QString, page);
    QFETCH(QStringList, entries);
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    CSendReportManager::instance()->settings() = SendReportSettings();
    std::unique_ptr<QWidget> window;
    if (page == QLatin1String("plan"))
        window.reset(new CSchedulePlanDialog(nullptr));
    else
        window.reset(new CSendSettingWidget);
    // The delivery page shows the stored settings when shown: filled after.
    window->show();
    QTRY_COMPARE(QApplication::activeWindow(), window.get());
    if (page == QLatin1String("plan"))
        fillDialog(window.get(), entries);
    else
        fillSendPage(window.get(), entries);
    auto* pressed = window->findChild<QPushButton*>(button);
    pressed->setFocus();
    QCOMPARE(torvatest::typeAfterFillInBox(pressed, typed), message);
    QWidget* named = window->findChild<QWidget*>(field);
    QCOMPARE(QApplication::focusWidget(), named);
    QCOMPARE(torvatest::fieldText(named), shown);
}

void TestSchedulePages::sendPageShowsStoredSettings()
{
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings = SendReportSettings();
    settings.sendMailEnabled = true;
    settings.mailServer = QStringLiteral("mail.torva.test");
    settings.securityType = 2;
    settings.mailPort = 2525;
    settings.sendAddr = QStringLiteral("a@torva.test");
    settings.mailPassword = QStringLiteral("secret");
    settings.reserveAddrList = QStringList{"b@torva.test", "c@torva.test", ""};
    const QString caFile = testCaFile();
    QVERIFY(!caFile.isEmpty());
    settings.caFile = caFile;
    settings.sendFtpEnabled = true;
    settings.ftpServer = QStringLiteral("ftp.torva.test");
    settings.ftpPort = 2121;
    settings.ftpUserName = QStringLiteral("up");
    settings.ftpPassword = QStringLiteral("pw");
    settings.uploadPosition = QStringLiteral("/incoming");
    CSendSettingWidget page;
    QCOMPARE(child<QComboBox>(&page, "encryptComboBox")->currentText(), QStringLiteral("SSL"));
    // The stored port, not the one of the encryption.
    QCOMPARE(child<QLineEdit>(&page, "mailPortLineEdit")->text(), QStringLiteral("2525"));
    QCOMPARE(child<QLineEdit>(&page, "reserveAddrLineEdit")->text(), QStringLiteral("b@torva.test; c@torva.test; "));
    QCOMPARE(child<QLineEdit>(&page, "caFileLineEdit")->text(), caFile);
    QCOMPARE(child<QLineEdit>(&page, "ftpPortLineEdit")->text(), QStringLiteral("2121"));
    QCOMPARE(child<QLineEdit>(&page, "uploadAddrLineEdit")->text(), QStringLiteral("/incoming"));
    // Shown again, the page takes what changed meanwhile.
    settings.mailServer = QStringLiteral("relay.torva.test");
    page.show();
    QCOMPARE(child<QLineEdit>(&page, "mailServerLineEdit")->text(), QStringLiteral("relay.torva.test"));
    // Applied again, the blank after each semicolon stays with the entry.
    MessageBoxAnswerer answerer;
    child<QPushButton>(&page, "confirmPushButton")->click();
    QTRY_COMPARE(answerer.texts, QStringList{confirmedText("邮件密码和FTP密码")});
    QCOMPARE(settings.reserveAddrList, (QStringList{"b@torva.test", " c@torva.test", " "}));
    QCOMPARE(settings.securityType, 2);
}

namespace {

// Every value the delivery settings page shows, by object name.
QStringList sendPageValues(QWidget* page)
{
    QStringList values;
    for (const char* box : {"mailGroupBox", "ftpGroupBox"})
        values << QLatin1String(box) + QLatin1Char('=') + QString::number(child<QGroupBox>(page, box)->isChecked());
    values << QStringLiteral("encryptComboBox=") + child<QComboBox>(page, "encryptComboBox")->currentText();
    for (QLineEdit* edit : page->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly) +
                               child<QGroupBox>(page, "mailGroupBox")->findChildren<QLineEdit*>() +
                               child<QGroupBox>(page, "ftpGroupBox")->findChildren<QLineEdit*>())
        values << edit->objectName() + QLatin1Char('=') + edit->text();
    return values;
}

} // namespace

void TestSchedulePages::sendPageShowsOneSetOfValues_data()
{
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("away");
    QTest::newRow("nothing stored, another page") << false << false << false << "page";
    QTest::newRow("both off but stored, another page") << false << false << true << "page";
    QTest::newRow("mail on, FTP off, another page") << true << false << true << "page";
    QTest::newRow("mail off, FTP on, another page") << false << true << true << "page";
    QTest::newRow("both on, another page") << true << true << true << "page";
    QTest::newRow("mail off, FTP on, window minimised") << false << true << true << "minimised";
    QTest::newRow("both on, window minimised") << true << true << true << "minimised";
}

// Every field edited, nothing confirmed: back from another page, the page
// shows the settings in force in every field, as it did before the edits;
// back from a minimised window, the edits as they were left.
void TestSchedulePages::sendPageShowsOneSetOfValues()
{
    QFETCH(bool, mail);
    QFETCH(bool, ftp);
    QFETCH(bool, stored);
    QFETCH(QString, away);
    SendReportSettings& settings = CSendReportManager::instance()->settings();
    settings = SendReportSettings();
    if (stored) {
        settings.mailServer = QStringLiteral("mail.torva.test");
        settings.securityType = 2;
        settings.mailPort = 2525;
        settings.mailUserName = QStringLiteral("报表");
        settings.sendAddr = QStringLiteral("a@torva.test");
        settings.mailPassword = QStringLiteral("secret");
        settings.reserveAddrList = QStringList{"b@torva.test", "c@torva.test"};
        settings.caFile = QStringLiteral("/etc/torva/ca.pem");
        settings.ftpServer = QStringLiteral("ftp.torva.test");
        settings.ftpPort = 2121;
        settings.ftpUserName = QStringLiteral("up");
        settings.ftpPassword = QStringLiteral("pw");
        settings.uploadPosition = QStringLiteral("/incoming");
    }
    settings.sendMailEnabled = mail;
    settings.sendFtpEnabled = ftp;
    const SendReportSettings inForce = settings;

    // The workspace: the plan page and the delivery page, one at a time.
    QStackedWidget window;
    auto* plans = new QWidget(&window);
    auto* page = new CSendSettingWidget(&window);
    window.addWidget(plans);
    window.addWidget(page);
    window.setCurrentWidget(page);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList shown = sendPageValues(page);

    child<QGroupBox>(page, "mailGroupBox")->setChecked(!mail);
    child<QGroupBox>(page, "ftpGroupBox")->setChecked(!ftp);
    child<QComboBox>(page, "encryptComboBox")->setCurrentIndex(stored ? 2 : 1);
    for (QLineEdit* edit : page->findChildren<QLineEdit*>())
        edit->setText(edit->inputMask().isEmpty() ? QStringLiteral("edited") : QStringLiteral("2626"));
    const QStringList edited = sendPageValues(page);
    QVERIFY(edited != shown);

    if (away == QLatin1String("page")) {
        window.setCurrentWidget(plans);
        window.setCurrentWidget(page);
    } else {
        window.showMinimized();
        window.showNormal();
    }
    QCOMPARE(sendPageValues(page), away == QLatin1String("page") ? shown : edited);
    // Nothing was applied meanwhile.
    QCOMPARE(settings.sendMailEnabled, mail);
    QCOMPARE(settings.sendFtpEnabled, ftp);
    QCOMPARE(settings.mailServer, inForce.mailServer);
    QCOMPARE(settings.securityType, inForce.securityType);
    QCOMPARE(settings.mailPassword, inForce.mailPassword);
    QCOMPARE(settings.ftpPassword, inForce.ftpPassword);
    if (stored) {
        // The settings in force of a channel that is off are shown too.
        QVERIFY(shown.contains(QStringLiteral("mailServerLineEdit=mail.torva.test")));
        QVERIFY(shown.contains(QStringLiteral("mailPasswordLineEdit=secret")));
        QVERIFY(shown.contains(QStringLiteral("encryptComboBox=SSL")));
        QVERIFY(shown.contains(QStringLiteral("ftpPasswordLineEdit=pw")));
        QVERIFY(shown.contains(QStringLiteral("uploadAddrLineEdit=/incoming")));
    } else {
        QVERIFY(shown.contains(QStringLiteral("mailPortLineEdit=25")));
        QVERIFY(shown.contains(QStringLiteral("ftpPortLineEdit=21")));
        QVERIFY(shown.contains(QStringLiteral("encryptComboBox=TLS")));
    }
}

// "确定" writes the file and the secret store: a manager that reads them
// again, as after a restart, shows the same page.
void TestSchedulePages::sendPageConfirmWrites()
{
    CSendReportManager* manager = CSendReportManager::instance();
    manager->settings() = SendReportSettings();
    QFile::remove(manager->settingsFile());
    QFile::remove(manager->secretsFile());
    {
        CSendSettingWidget page;
        child<QComboBox>(&page, "encryptComboBox")->setCurrentIndex(1);
        fillSendPage(&page, QStringList{"mail=1", "ftp=1"} + kMailFields + kFtpFields);
        MessageBoxAnswerer answerer;
        child<QPushButton>(&page, "confirmPushButton")->click();
        QTRY_COMPARE(answerer.texts, QStringList{confirmedText("邮件密码和FTP密码")});
    }
    manager->settings() = SendReportSettings();
    manager->loadSettings();
    CSendSettingWidget again;
    QVERIFY(child<QGroupBox>(&again, "mailGroupBox")->isChecked());
    QCOMPARE(child<QLineEdit>(&again, "mailServerLineEdit")->text(), QStringLiteral("mail.torva.test"));
    QCOMPARE(child<QComboBox>(&again, "encryptComboBox")->currentText(), QStringLiteral("SSL"));
    QCOMPARE(child<QLineEdit>(&again, "mailPortLineEdit")->text(), QStringLiteral("465"));
    QTRY_COMPARE(child<QLineEdit>(&again, "mailPasswordLineEdit")->text(), QStringLiteral("secret"));
    QVERIFY(child<QGroupBox>(&again, "ftpGroupBox")->isChecked());
    QTRY_COMPARE(child<QLineEdit>(&again, "ftpPasswordLineEdit")->text(), QStringLiteral("pw"));
    // The passwords are not in the settings file.
    QVERIFY(!fileContent(manager->settingsFile()).contains("secret"));
}

void TestSchedulePages::sendPageConfirmTellsWriteFailures_data()
{
    QTest::addColumn<bool>("settingsBlocked");
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("kept"); // what was kept and what was not
    const QString settingsNotKept = QStringLiteral("\n服务器、端口、用户名等发送设置未保存。\n"
                                                   "FTP密码保存在仅本用户可读的文件中（没有密钥环服务）。");
    QTest::newRow("settings file") << true << false << "无法写入" << settingsNotKept;
    QTest::newRow("pipe as the settings file") << true << true << "：在该位置上的不是文件" << settingsNotKept;
    QTest::newRow("secret store") << false << false << "无法保存发送密码：无法写入“" << "\n其他发送设置已保存。";
}

// A folder in the place of a file makes its writing fail, also for root;
// a named pipe there holds nothing: the page answers and says why.
void TestSchedulePages::sendPageConfirmTellsWriteFailures()
{
    QFETCH(bool, settingsBlocked);
    QFETCH(bool, pipe);
    QFETCH(QString, reason);
    QFETCH(QString, kept);
    CSendReportManager* manager = CSendReportManager::instance();
    manager->settings() = SendReportSettings();
    const QString blocked = settingsBlocked ? manager->settingsFile() : manager->secretsFile();
    QFile::remove(blocked);
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(blocked).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(blocked));
    CSendSettingWidget page;
    fillSendPage(&page, QStringList{"ftp=1"} + kFtpFields);
    MessageBoxAnswerer answerer;
    {
        torvatest::LoopWatchdog watchdog(10, QStringLiteral("confirming the delivery page over ") + blocked);
        child<QPushButton>(&page, "confirmPushButton")->click();
        QTRY_COMPARE(answerer.texts.size(), 1);
    }
    if (pipe)
        QFile::remove(blocked);
    else
        QDir(blocked).removeRecursively();
    const QString told = answerer.texts.first();
    QVERIFY2(told.startsWith(QStringLiteral("发送配置信息保存失败：")), qPrintable(told));
    QVERIFY2(told.contains(reason), qPrintable(told));
    QVERIFY2(told.endsWith(kept), qPrintable(told));
    QCOMPARE(answerer.titles, QStringList{"错误"});
}

void TestSchedulePages::sendPagePasswordFollowsItsDestination_data()
{
    QTest::addColumn<QString>("field");
    // What the field held when the password was saved (empty: as the page
    // was filled), and what is typed over it.
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("password");
    // The same destination written another way: the password stays.
    QTest::addColumn<bool>("same");
    QTest::newRow("FTP port") << "ftpPortLineEdit" << "" << "2121" << "ftpPasswordLineEdit" << false;
    QTest::newRow("FTP server") << "ftpServerLineEdit" << "" << "ftp.other.test" << "ftpPasswordLineEdit" << false;
    QTest::newRow("FTP user") << "ftpUserNameLineEdit" << "" << "other" << "ftpPasswordLineEdit" << false;
    QTest::newRow("mail server") << "mailServerLineEdit" << "" << "mail.other.test" << "mailPasswordLineEdit" << false;
    QTest::newRow("mail login") << "sendAddrLineEdit" << "" << "x@other.test" << "mailPasswordLineEdit" << false;
    QTest::newRow("mail encryption") << "encryptComboBox" << "" << "" << "mailPasswordLineEdit" << false;
    QTest::newRow("mail CA file") << "caFileLineEdit" << "" << "/tmp/other-ca.pem" << "mailPasswordLineEdit" << false;
    QTest::newRow("mail CA file taken away") << "caFileLineEdit" << testCaFile() << "" << "mailPasswordLineEdit"
                                             << false;
    QTest::newRow("FTP server in capitals") << "ftpServerLineEdit" << "" << "FTP.Torva.TEST" << "ftpPasswordLineEdit"
                                            << true;
    QTest::newRow("mail server in capitals") << "mailServerLineEdit" << "LocalHost" << "localhost"
                                             << "mailPasswordLineEdit" << true;
    QTest::newRow("IPv6 address given brackets") << "ftpServerLineEdit" << "::1" << "[::1]" << "ftpPasswordLineEdit"
                                                 << true;
    QTest::newRow("IPv6 address without its brackets") << "mailServerLineEdit" << "[::1]" << "::1"
                                                       << "mailPasswordLineEdit" << true;
    QTest::newRow("IPv6 address written out") << "ftpServerLineEdit" << "::1" << "0:0:0:0:0:0:0:1"
                                              << "ftpPasswordLineEdit" << true;
    QTest::newRow("another IPv6 address") << "ftpServerLineEdit" << "::1" << "[::2]" << "ftpPasswordLineEdit"
                                          << false;
    QTest::newRow("IPv4 and IPv6 loopback") << "mailServerLineEdit" << "127.0.0.1" << "::1"
                                            << "mailPasswordLineEdit" << false;
    QTest::newRow("host name in brackets") << "ftpServerLineEdit" << "" << "[ftp.torva.test]"
                                           << "ftpPasswordLineEdit" << false;
}

// The operator changes the page's destination: the kept password leaves
// its field, which asks for one; changed back, the field has it again.
// The same destination written another way keeps it.
void TestSchedulePages::sendPagePasswordFollowsItsDestination()
{
    QFETCH(QString, field);
    QFETCH(QString, saved);
    QFETCH(QString, typed);
    QFETCH(QString, password);
    QFETCH(bool, same);
    CSendReportManager* manager = CSendReportManager::instance();
    manager->settings() = SendReportSettings();
    {
        CSendSettingWidget page;
        fillSendPage(&page, QStringList{"mail=1", "ftp=1"} + kMailFields + kFtpFields);
        if (!saved.isEmpty())
            fillSendPage(&page, QStringList{field + QLatin1Char('=') + saved});
        MessageBoxAnswerer answerer;
        child<QPushButton>(&page, "confirmPushButton")->click();
        QTRY_COMPARE(answerer.texts.size(), 1);
    }
    CSendSettingWidget page;
    page.show();
    auto* kept = child<QLineEdit>(&page, qPrintable(password));
    const QString given = kept->text();
    QVERIFY(!given.isEmpty());
    auto* combo = page.findChild<QComboBox*>(field);
    auto* edit = page.findChild<QLineEdit*>(field);
    const QString before = edit ? edit->text() : QString();
    // As the operator does: an item chosen, or a field typed over.
    const auto change = [combo, edit](int item, const QString& text) {
        if (combo) {
            combo->setCurrentIndex(item);
            return;
        }
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    };
    change(2, typed);
    if (same) {
        QCOMPARE(kept->text(), given);
        QCOMPARE(kept->placeholderText(), QString());
        return;
    }
    QCOMPARE(kept->text(), QString());
    QCOMPARE(kept->placeholderText(), QStringLiteral("请输入该服务器、端口和用户名的密码"));
    MessageBoxAnswerer answerer;
    child<QPushButton>(&page, "confirmPushButton")->click();
    QTRY_COMPARE(answerer.texts, QStringList{QStringLiteral("密码不能为空.")});
    change(0, before);
    QCOMPARE(kept->text(), given);
    QCOMPARE(kept->placeholderText(), QString());
}

void TestSchedulePages::sendPageGroupsLineUp_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("ftp");
    QTest::newRow("servers") << "mailServerLineEdit" << "ftpServerLineEdit";
    QTest::newRow("user names") << "mailUserNameLineEdit" << "ftpUserNameLineEdit";
    QTest::newRow("passwords") << "mailPasswordLineEdit" << "ftpPasswordLineEdit";
    QTest::newRow("test buttons") << "mailTestPushButton" << "ftpTestPushButton";
}

// The mail and FTP groups are two forms one above the other: their fields
// start and end at the same places, in the program's font too.
void TestSchedulePages::sendPageGroupsLineUp()
{
    QFETCH(QString, mail);
    QFETCH(QString, ftp);
    CSendReportManager::instance()->settings() = SendReportSettings();
    QWidget window;
    window.setStyleSheet(QStringLiteral("* { font-size: 12px; }"));
    auto* page = new CSendSettingWidget(&window);
    window.resize(805, 430);
    page->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* upper = page->findChild<QWidget*>(mail);
    QWidget* lower = page->findChild<QWidget*>(ftp);
    QVERIFY(upper && lower);
    const QRect a(upper->mapTo(page, QPoint()), upper->size());
    const QRect b(lower->mapTo(page, QPoint()), lower->size());
    QCOMPARE(b.left(), a.left());
    QCOMPARE(b.right(), a.right());
    // Between the encryption box and the port's field only the port's label.
    auto* encryption = page->findChild<QWidget*>(QStringLiteral("encryptComboBox"));
    auto* port = page->findChild<QWidget*>(QStringLiteral("mailPortLineEdit"));
    const int gap = port->mapTo(page, QPoint()).x() - (encryption->mapTo(page, QPoint()).x() + encryption->width());
    QVERIFY2(gap < port->fontMetrics().horizontalAdvance(QStringLiteral("端口：")) + 30,
             qPrintable(QString::number(gap)));
}

void TestSchedulePages::sendPageTestShowsItRuns_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("switchedOff");
    const QStringList mail{"mail=1",
                           "mailServerLineEdit=127.0.0.1",
                           "mailPortLineEdit=%port",
                           "sendAddrLineEdit=a@torva.test",
                           "mailPasswordLineEdit=secret",
                           "reserveAddrLineEdit=b@torva.test"};
    const QStringList ftp{"ftp=1", "ftpServerLineEdit=127.0.0.1", "ftpPortLineEdit=%port", "ftpUserNameLineEdit=up",
                          "ftpPasswordLineEdit=pw"};
    QTest::newRow("mail") << mail << "mailTestPushButton"
                          << "mailGroupBox" << false;
    QTest::newRow("FTP") << ftp << "ftpTestPushButton"
                         << "ftpGroupBox" << false;
    // The button ends as its group leaves it, and comes back with it.
    QTest::newRow("mail, its group switched off meanwhile") << mail << "mailTestPushButton"
                                                            << "mailGroupBox" << true;
}

// Against a server that takes the connection and never answers, a test
// runs until its time-out: meanwhile its button says so, in its place, and
// takes no further click, on this page and on one opened meanwhile; one
// test, one answer, and the button is as before.
void TestSchedulePages::sendPageTestShowsItRuns()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, button);
    QFETCH(QString, group);
    QFETCH(bool, switchedOff);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    CSendReportManager* manager = CSendReportManager::instance();
    manager->settings() = SendReportSettings();
    manager->sendThread()->worker()->setTimeouts(2, 2);
    CSendSettingWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    child<QComboBox>(&page, "encryptComboBox")->setCurrentIndex(2);
    fillSendPage(&page, fields.replaceInStrings(QStringLiteral("%port"), QString::number(silent.serverPort())));
    auto* test = page.findChild<QPushButton*>(button);
    const QRect place = test->geometry();
    MessageBoxAnswerer answerer;
    QTest::mouseClick(test, Qt::LeftButton);
    const QString runningText = test->text();
    const bool runningEnabled = test->isEnabled();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect runningPlace = test->geometry();
    QTest::mouseClick(test, Qt::LeftButton);
    bool otherEnabled = true;
    {
        CSendSettingWidget other;
        otherEnabled = other.findChild<QPushButton*>(button)->isEnabled();
    }
    auto* box = page.findChild<QGroupBox*>(group);
    if (switchedOff)
        box->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 20000);
    // Jobs are done in order: once a later one is through, every test has
    // shown what it would.
    QSignalSpy delivered(manager, &CSendReportManager::reportDelivered);
    manager->sendThread()->post(new CSendReportEvent(QStringList{QStringLiteral("after")}, SendReportSettings()));
    QVERIFY(delivered.wait(torvatest::kQtryHangGuardMs));
    QTest::qWait(200);
    manager->sendThread()->worker()->setTimeouts(30, 60);
    int connections = 0;
    while (QTcpSocket* connection = silent.nextPendingConnection()) {
        delete connection;
        ++connections;
    }
    QCOMPARE(answerer.texts.size(), 1);
    QCOMPARE(connections, 1);
    QCOMPARE(runningText, QStringLiteral("测试中…"));
    QVERIFY(!runningEnabled);
    // The longer text moves nothing.
    QCOMPARE(runningPlace, place);
    QVERIFY(!otherEnabled);
    QCOMPARE(test->text(), QStringLiteral("测试"));
    QCOMPARE(test->isEnabled(), !switchedOff);
    box->setChecked(true);
    QVERIFY(test->isEnabled());
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    return runWithOwnConfig<TestSchedulePages>(argc, argv, &g_config);
}

#include "test_schedule_pages.moc"
