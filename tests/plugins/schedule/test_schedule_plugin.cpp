// The scheduling plug-in as the program loads it, after the core plug-in
// and stand-ins of the real-time analysis and reporting plug-ins: its
// interfaces, the start button, tool bar and pages, a scheduled run in
// real time from the plan dialog to the report delivered to local mail and
// FTP servers and the plans armed again, and saving on the way home.
#include "CoreInterfaces.h"
#include "TimerAnalyseInterface.h"
#include "modaldriver.h"
#include "qbvpluginmanager.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>

namespace {

// Drives the loaded scheduling plug-in through Qt Test slots that run in declaration order and
// share state. initTestCase starts local mail and FTP servers, seeds a delivery settings file
// holding clear passwords, loads four plug-ins and shows the core's main window. Later slots reuse
// the core, window, servers and work folder, and each builds on pages opened or settings written
// before it. The plug-in under test is the fourth entry of the manager's list, and its actions are
// found by object name. g_config is passed by address to runWithOwnConfig in main, and
// initTestCase reads its path.
QTemporaryDir* g_config = nullptr;

// Seeded into the settings file and both servers; the checks later require it to be absent from
// sendReport.ini yet shown in the password fields.
const char kPassword[] = "plug-in pass";

// QList::value gives a null pointer if fewer than four plug-ins are loaded, and callers
// dereference it unchecked, so the count check in initTestCase guards every later use.
QObject* scheduleRoot()
{
    return QbvPluginManager::instance()->pluginList().value(3);
}

// findChild searches all descendants of the plug-in root recursively and returns null when no
// action has that name.
QAction* rootAction(const char* name)
{
    return scheduleRoot()->findChild<QAction*>(QLatin1String(name));
}

} // namespace

// Qt Test calls init before each test slot, so it checks the servers between slots.
class TestSchedulePlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void answersItsInterfaces();
    void startButtonOpensToolBarAndPages();
    void scheduledRunIsDeliveredAndArmedAgain();
    void returnHomeSaves();

private:
    QWidget* toolBar() const;
    // Paths come from the core, so every file check follows whatever configuration folder the core
    // actually uses.
    QString settingsFile(const char* name) const { return m_core->settingsPath(name); }

    CoreGuiInterface* m_core = nullptr;
    QWidget* m_window = nullptr;
    LocalServer m_smtp;
    LocalServer m_ftp;
    // Root for the mail, ftp, reports and certificates subfolders that the servers, report writer
    // and checks share.
    QString m_folder;
};

void TestSchedulePlugin::initTestCase()
{
    // Kept inside the temporary configuration folder, so it is removed with it.
    m_folder = g_config->path() + QStringLiteral("/work");
    QVERIFY(
        startDeliveryServers(m_folder, QStringLiteral("robot@torva.test"), QLatin1String(kPassword), m_smtp, m_ftp));
    // Written by an earlier version: group spelt as it was read, clear passwords.
    writeEarlierDeliverySettings(g_config->path() + QStringLiteral("/Brimvale/TORVA/sendReport.ini"),
                                 QStringLiteral("sendReport"), QStringLiteral("robot@torva.test"),
                                 QLatin1String(kPassword), m_folder + QStringLiteral("/certificates/ca.pem"),
                                 m_smtp.port(), m_ftp.port());
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(SCHEDULE_PLUGIN_DIR)));
    // Exactly four are required because scheduleRoot picks index 3.
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 4);
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    // startUp must succeed before mainWindow is asked for.
    QVERIFY(m_core && m_core->startUp());
    m_window = m_core->mainWindow();
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The report writer reads this application property, and the delivery check looks for the zip
    // package under this folder.
    qApp->setProperty("reportFolder", m_folder + QStringLiteral("/reports"));
}

void TestSchedulePlugin::cleanupTestCase()
{
    QbvPluginManager::release();
}

// The mail and FTP servers of the start are there still.
void TestSchedulePlugin::init()
{
    // Each server must report an empty lost() before every slot, so a failed delivery surfaces at
    // the start of the next slot too.
    QCOMPARE(m_smtp.lost(), QString());
    QCOMPARE(m_ftp.lost(), QString());
}

QWidget* TestSchedulePlugin::toolBar() const
{
    // The bar is taken as the parent of the tool button carrying the schedulePlan action; this
    // gives null until timerAnalyse has built the bar.
    QAction* plans = rootAction("schedulePlan");
    for (QToolButton* button : m_window->findChildren<QToolButton*>()) {
        if (button->defaultAction() == plans)
            return button->parentWidget();
    }
    return nullptr;
}

void TestSchedulePlugin::answersItsInterfaces()
{
    QObject* root = scheduleRoot();
    auto* timer = qobject_cast<TimerAnalyseInterface*>(root);
    QVERIFY(timer);
    // The manager's interface lookup must return the very pointer the cast gave.
    QCOMPARE(qbvFindPluginInterface<TimerAnalyseInterface>(), timer);
    // Asked by class name, qt_metacast returns the object itself; asked by interface ID it returns
    // the interface subobject, which can sit at another address.
    QCOMPARE(root->qt_metacast("CScheduledAnalysisPlugin"), static_cast<void*>(root));
    for (const char* name :
         {"TimerAnalyseInterface", "com.brimvale.qbv.TimerAnalyseInterface", "com.brimvale.qbv.QbvPluginInterface"})
        QCOMPARE(root->qt_metacast(name), static_cast<void*>(timer));
    QCOMPARE(timer->name(), QStringLiteral("TimeAnalysis"));
    // Initialising is what rereads and rewrites sendReport.ini, as the checks after it expect.
    QCOMPARE(timer->initialize(QbvPluginManager::instance()), 0);
    // Loading moved the clear passwords out of the settings file.
    const QByteArray settings = fileContent(settingsFile("sendReport.ini"));
    QVERIFY(settings.contains("[SendReport]"));
    QVERIFY(!settings.contains(kPassword));
    // Owner read and write only; the secrets folder also needs owner execute to be entered.
    QCOMPARE(fileMode(settingsFile("sendReport.ini")), 0600);
    QCOMPARE(fileMode(settingsFile("secrets")), 0700);
    QCOMPARE(fileMode(settingsFile("secrets/sendReport.secrets")), 0600);
}

void TestSchedulePlugin::startButtonOpensToolBarAndPages()
{
    QAction* start = rootAction("timerAnalyse");
    QVERIFY(start);
    QCOMPARE(start->text(), QStringLiteral("定时分析"));
    start->trigger();
    QWidget* bar = toolBar();
    QVERIFY(bar);
    QStringList order;
    QLayout* layout = bar->layout();
    // Spacer items carry no widget and are skipped; tool buttons are named by their action, other
    // widgets such as the separator by their own name.
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (!item)
            continue;
        auto* button = qobject_cast<QToolButton*>(item);
        order << (button ? button->defaultAction()->objectName() : item->objectName());
    }
    QCOMPARE(order, (QStringList{"returnHome", "toolBarSeparator", "schedulePlan", "sendSetting"}));
    QWidget* plans = m_window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(plans);
    // QTRY is needed because the page becomes visible only after queued events run.
    QTRY_VERIFY(plans->isVisible());
    QCOMPARE(rootAction("schedulePlan")->property("widgetName").toString(), QStringLiteral("CSchedulePlanWidget"));

    rootAction("sendSetting")->trigger();
    // The work area names what it makes by class name after the class.
    QWidget* sending = m_window->findChild<QWidget*>(QStringLiteral("CSendSettingWidget"));
    QVERIFY(sending);
    QTRY_VERIFY(sending->isVisible());
    // The page shows the settings read at initialise, the FTP password once
    // the secret store gave it; the mail's, which the earlier version bound
    // to the CA file's path alone, is asked for once more.
    QCOMPARE(sending->findChild<QLineEdit*>(QStringLiteral("mailPortLineEdit"))->text(),
             QString::number(m_smtp.port()));
    // The password arrives from the secret store later, so the field is polled.
    QTRY_COMPARE(sending->findChild<QLineEdit*>(QStringLiteral("ftpPasswordLineEdit"))->text(),
                 QLatin1String(kPassword));
    auto* mailPassword = sending->findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit"));
    QCOMPARE(mailPassword->text(), QString());
    QCOMPARE(mailPassword->placeholderText(), QStringLiteral("密码现与CA证书的内容绑定，请重新输入一次"));
    rootAction("schedulePlan")->trigger();
    QTRY_VERIFY(plans->isVisible());
}

void TestSchedulePlugin::scheduledRunIsDeliveredAndArmedAgain()
{
    // As the operator does once after the update.
    QVERIFY(giveMailPassword(m_window, rootAction("sendSetting"), QLatin1String(kPassword)));
    rootAction("timerAnalyse")->trigger();
    QWidget* page = m_window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page);
    // Empties the log so the comparison below sees only this run.
    takeScheduleLog();
    const QDateTime now = QDateTime::currentDateTime();
    // A three-second window starting four seconds ahead, e.g. 10:00:00 gives 10:00:04 to 10:00:07.
    const QDateTime begin = now.addSecs(4);
    const QDateTime end = now.addSecs(7);
    QStringList overlays;
    // The first handler fills only the plan dialog and answers true; any other modal gets false
    // and is left to overlayWatcher, which collects overlay texts.
    ModalDriver driver(
        {[&](QWidget* modal) {
             if (modal->objectName() != QLatin1String("schedulePlanDialog"))
                 return false;
             modal->findChild<QLineEdit*>(QStringLiteral("planNameLineEdit"))->setText(QStringLiteral("快速计划"));
             modal->findChild<QSpinBox*>(QStringLiteral("bandWidthSpinBox"))->setValue(100);
             // Checks the first adapter, so at least one adapter must be listed.
             modal->findChild<QListWidget*>(QStringLiteral("adapterListWidget"))->item(0)->setCheckState(Qt::Checked);
             modal->findChild<QRadioButton*>(QStringLiteral("everyDayRadioButton"))->setChecked(true);
             modal->findChild<QDateTimeEdit*>(QStringLiteral("beginDateTimeEdit"))->setDateTime(begin);
             modal->findChild<QDateTimeEdit*>(QStringLiteral("endDateTimeEdit"))->setDateTime(end);
             // Queued so the dialog is accepted after this handler returns, from inside its own
             // event loop.
             QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
             return true;
         },
         overlayWatcher(&overlays)});
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    auto* table = page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
    QTRY_COMPARE(table->model()->rowCount(), 1);
    table->selectRow(0);
    // The click is posted rather than made directly, so the test is already waiting in QTRY if the
    // click starts a nested loop.
    QTimer::singleShot(0, page->findChild<QPushButton*>(QStringLiteral("buttonStart")), &QPushButton::click);
    // Twenty seconds covers the four-second wait, the three-second run and the delivery that
    // follows.
    QTRY_COMPARE_WITH_TIMEOUT(overlays.size(), 3, 20000);
    // On failure the whole third overlay text is printed.
    QVERIFY2(overlays.at(2).startsWith(QStringLiteral("23:59:")), qPrintable(overlays.at(2)));
    // Events must come in this exact order; the 100 is the bandwidth set in the dialog.
    QCOMPARE(takeScheduleLog(),
             (QStringList{"start 1 100 bvnpd://test0", "stop action connected", "stop", "stop action given back",
                          "silent report"}));

    const QJsonObject mail = receivedMail(m_folder + QStringLiteral("/mail"), 1);
    const QString report = qApp->property("lastReport").toString();
    // completeBaseName drops only the last suffix, e.g. /r/run.a.html gives run.a.zip.
    const QString archive = QFileInfo(report).completeBaseName() + QStringLiteral(".zip");
    QCOMPARE(mail.value(QStringLiteral("attachments")).toArray(), QJsonArray{archive});
    const QByteArray attached = fileContent(m_folder + QStringLiteral("/mail/1.parts/") + archive);
    QVERIFY(!attached.isEmpty());
    // The FTP copy must match the mail attachment byte for byte; it is polled because the upload
    // may finish after the mail.
    QTRY_COMPARE(fileContent(m_folder + QStringLiteral("/ftp/") + archive), attached);
    // Delivered on both channels: the package is gone, the report stays.
    QTRY_VERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/reports/") + archive));
    QVERIFY(QFileInfo::exists(report));

    // The run was counted and written when it ended.
    QSettings plans(settingsFile("schedulePlan.ini"), QSettings::IniFormat);
    plans.beginReadArray(QStringLiteral("SchedulePlan"));
    plans.setArrayIndex(0);
    // One scheduled run gives a count of 1 in the first array entry.
    QCOMPARE(plans.value(QStringLiteral("executeTime")).toInt(), 1);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("planNameLabel"))->text(), QStringLiteral("快速计划"));
    // No modal went unhandled during the run.
    QCOMPARE(driver.unexpected, QStringList());
}

void TestSchedulePlugin::returnHomeSaves()
{
    // Removing both files first means any file found afterwards was written by returnHome.
    QFile::remove(settingsFile("schedulePlan.ini"));
    QFile::remove(settingsFile("sendReport.ini"));
    rootAction("timerAnalyse")->trigger();
    QToolButton* home = nullptr;
    // Buttons without a default action are skipped before their name is compared.
    for (QToolButton* button : toolBar()->findChildren<QToolButton*>()) {
        if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("returnHome"))
            home = button;
    }
    QVERIFY(home);
    home->defaultAction()->trigger();
    // Either the plan name or the array group proves the plans were saved.
    QVERIFY(fileContent(settingsFile("schedulePlan.ini")).contains("快速计划") ||
            fileContent(settingsFile("schedulePlan.ini")).contains("SchedulePlan"));
    const QByteArray settings = fileContent(settingsFile("sendReport.ini"));
    QVERIFY(settings.contains("ftpServer=127.0.0.1"));
    // Saving again keeps the password out of the settings file and its owner-only mode.
    QVERIFY(!settings.contains(kPassword));
    QCOMPARE(fileMode(settingsFile("sendReport.ini")), 0600);
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    // Sets g_config to a fresh configuration folder before the test object runs.
    return runWithOwnConfig<TestSchedulePlugin>(argc, argv, &g_config);
}

#include "test_schedule_plugin.moc"
