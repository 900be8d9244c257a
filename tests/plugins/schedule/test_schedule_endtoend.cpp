// One scheduled run end to end with the real plug-ins of the runnable tree
// on a veth pair in a network namespace of the test's own: the plan is
// armed, the analysis starts and captures, stops at the plan's end, the
// silent report is built and delivered to local mail and FTP servers, and
// the plan is armed again; an analysis the operator starts afterwards asks
// before it ends; after a one-time plan's run, with nothing left to count
// down to, the plan page is back with its tool bar; the real-time start
// page keeps what the operator left on it through the planned runs, and a
// new plan starts at the fastest adapter's speed; a report that the
// operator could not save, or that a plan's run could not save, outlives
// the next start, and a plan's is delivered once saved, its notice that it
// could not be saved closing then; the question that "×" asks during a
// plan's run goes once the run has ended and its report is built, and the
// operator's close goes on to the program's end, a daily plan's countdown
// not left alone. Needs root, and skips
// while the real-time analysis or the reporting plug-in is not built.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "modaldriver.h"
#include "qbvpluginmanager.h"
#include "qbvzip.h"
#include "scheduletesthelpers.h"
#include "settingstesthelpers.h"
#include "start_and_wait.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QWindow>

#include <algorithm>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QTemporaryDir* g_config = nullptr;

const char kSender[] = "torva-sch0";
const char kCaptured[] = "torva-sch1";
const char kPassword[] = "end to end";
const char kNothingComes[] = "所选调度计划都不会再执行：只执行一次的计划已执行过或已过结束时间.";
// Where the last plan the test made ends: a plan made before would clash.
QDateTime g_plansEnd;

bool run(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

// Ethernet broadcast, IPv4 UDP 203.0.113.1 -> 203.0.113.2, some payload.
void sendFrames(int count)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd < 0)
        return;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(kSender));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const QByteArray frame = QByteArray::fromHex("ffffffffffff0200000000010800"
                                                     "4500002c00004000401100 00cb007101cb007102"
                                                     "9c409c41001800 00") +
                                 QByteArray("TORVA-SCHED-TEST");
        for (int i = 0; i < count; ++i)
            send(fd, frame.constData(), static_cast<size_t>(frame.size()), 0);
    }
    close(fd);
}

// Frames on the pair while it lives, that a run has something to report.
struct Traffic {
    Traffic()
    {
        QObject::connect(&timer, &QTimer::timeout, [] { sendFrames(50); });
        timer.start(200);
    }
    void stop() { timer.stop(); }

    QTimer timer;
};

QObject* pluginAnswering(const char* iid)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (plugin->qt_metacast(iid))
            return plugin;
    }
    return nullptr;
}

// The widget that a click at the middle of widget reaches in its window:
// widget itself only while it is on show there.
QWidget* reachedAt(QWidget* widget)
{
    QWidget* window = widget->window();
    return window->childAt(widget->mapTo(window, widget->rect().center()));
}

// The tool button of the action named name in window, or null.
QToolButton* buttonOf(QWidget* window, const char* name)
{
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String(name))
            return button;
    }
    return nullptr;
}

// Fills the plan dialog with a one-time plan (or a daily one) on the
// captured end of the pair and confirms it.
ModalDriver::Handler addPlan(const QDateTime& begin, const QDateTime& end, const QString& name = QStringLiteral("一次"),
                             bool daily = false)
{
    return [begin, end, name, daily](QWidget* modal) {
        if (modal->objectName() != QLatin1String("schedulePlanDialog"))
            return false;
        modal->findChild<QLineEdit*>(QStringLiteral("planNameLineEdit"))->setText(name);
        if (daily)
            modal->findChild<QRadioButton*>(QStringLiteral("everyDayRadioButton"))->setChecked(true);
        modal->findChild<QSpinBox*>(QStringLiteral("bandWidthSpinBox"))->setValue(100);
        auto* adapters = modal->findChild<QListWidget*>(QStringLiteral("adapterListWidget"));
        const QList<QListWidgetItem*> captured = adapters->findItems(QLatin1String(kCaptured), Qt::MatchExactly);
        // A dialog it cannot fill is not left open for nobody.
        if (captured.isEmpty()) {
            qWarning("the plan dialog lists no %s", kCaptured);
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return true;
        }
        for (QListWidgetItem* item : captured)
            item->setCheckState(Qt::Checked);
        modal->findChild<QDateTimeEdit*>(QStringLiteral("beginDateTimeEdit"))->setDateTime(begin);
        modal->findChild<QDateTimeEdit*>(QStringLiteral("endDateTimeEdit"))->setDateTime(end);
        g_plansEnd = std::max(g_plansEnd, end);
        QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
        // Nor one that refused the plan (its box tells why).
        QMetaObject::invokeMethod(
            modal,
            [dialog = QPointer<QWidget>(modal)] {
                if (!dialog || !dialog->isVisible())
                    return;
                qWarning("the plan dialog refused the plan");
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return true;
    };
}

// The plan page, as "定时分析" on the home page shows it, or null.
QWidget* showPlanPage(QObject* root, QWidget* window)
{
    root->findChild<QAction*>(QStringLiteral("timerAnalyse"))->trigger();
    return window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
}

// Adds a plan on the plan page (the test's driver fills in the dialog),
// arms it alone and waits until its run has started; *stoppedBefore is the
// capture's stop time before.
bool startNewPlan(QWidget* page, NetworkConfigInterface* network, qint64* stoppedBefore)
{
    // The dialog lists the adapters that the real-time plug-in has found,
    // a while after the program started.
    auto* realTime = qobject_cast<RealTimeAnalysisInterface*>(pluginAnswering(RealTimeAnalysisInterface_iid));
    const auto listed = [realTime] {
        const QList<QTreeWidgetItem*> rows = realTime->adapterList();
        return std::any_of(rows.begin(), rows.end(), [](QTreeWidgetItem* row) {
            return row->text(8) == QStringLiteral("bvnpd://") + QLatin1String(kCaptured);
        });
    };
    if (!realTime || !QTest::qWaitFor(listed, torvatest::kQtryHangGuardMs)) {
        qWarning("the real-time plug-in lists no %s", kCaptured);
        return false;
    }
    auto* table = page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
    const int rows = table->model()->rowCount();
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    if (!QTest::qWaitFor([&] { return table->model()->rowCount() == rows + 1; }, torvatest::kQtryHangGuardMs))
        return false;
    table->selectRow(rows);
    QTimer::singleShot(0, page->findChild<QPushButton*>(QStringLiteral("buttonStart")), &QPushButton::click);
    *stoppedBefore = network->captureStopTime();
    const qint64 startedBefore = network->captureStartTime();
    return QTest::qWaitFor(
        [&] { return network->captureStartTime() != startedBefore && network->captureStopTime() == 0; },
        torvatest::kQtryHangGuardMs);
}

// The plug-ins that a plan's report meets: the scheduling plug-in's root,
// the reporting and real-time analysis plug-ins, and the capture.
struct ReportingParts {
    ReportingParts()
        : root(pluginAnswering("com.brimvale.qbv.TimerAnalyseInterface")),
          reports(qobject_cast<ReportInterface*>(pluginAnswering(ReportInterface_iid))),
          realTime(qobject_cast<RealTimeAnalysisInterface*>(pluginAnswering(RealTimeAnalysisInterface_iid)))
    {
        if (auto* analyse = qobject_cast<CoreAnalyseInterface*>(pluginAnswering(CoreAnalyseInterface_iid)))
            network = analyse->networkConfigInterface();
    }
    bool found() const { return root && reports && realTime && network; }

    QObject* root = nullptr;
    ReportInterface* reports = nullptr;
    RealTimeAnalysisInterface* realTime = nullptr;
    NetworkConfigInterface* network = nullptr;
};

// Sets the report settings page's folder, wherever the settings page keeps
// it, to a folder below a regular file made in folder: no report can be
// saved there. Its field, or null.
QLineEdit* refuseReports(ReportInterface* reports, const QString& folder, const QString& file, QString* refused)
{
    const QString blocker = folder + QLatin1Char('/') + file;
    if (!QFile(blocker).open(QIODevice::WriteOnly))
        return nullptr;
    *refused = blocker + QStringLiteral("/reports/");
    QLineEdit* savePath = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("CReportConfigWidget"))
            savePath = widget->findChild<QLineEdit*>(QStringLiteral("editPath"));
    }
    if (!savePath)
        return nullptr;
    savePath->setText(*refused);
    return reports->saveReportConfig() ? savePath : nullptr;
}

// The source that the report list in file stores for the report at path
// ("0" the operator's, "1" a plan's), or empty when it is not listed.
QString listedAs(const QString& file, const QString& path)
{
    QSettings list(file, QSettings::IniFormat);
    list.setIniCodec("UTF-8");
    const int size = list.beginReadArray(QStringLiteral("ReportList"));
    for (int i = 0; i < size; ++i) {
        list.setArrayIndex(i);
        if (list.value(QStringLiteral("reportFullPath")).toString() == path)
            return list.value(QStringLiteral("source")).toString();
    }
    return QString();
}

// The notice on show with that text, or null.
QMessageBox* shownNotice(const QString& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && !box->isModal() && box->text() == text)
            return box;
    }
    return nullptr;
}

// The one attachment of a received mail, or what shows there is not one.
QString attachedTo(const QJsonObject& mail)
{
    const QJsonArray attachments = mail.value(QStringLiteral("attachments")).toArray();
    if (attachments.size() != 1)
        return QStringLiteral("%1 attachments").arg(attachments.size());
    return attachments.first().toString();
}

} // namespace

class TestScheduleEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void scheduledRun();
    void oneTimeRunReturnsToThePlanPage();
    void startPageKeepsWhatTheOperatorLeft();
    void planDialogStartsAtTheFastestAdapter();
    void heldReportOutlivesPlannedStart();
    void plannedReportNotSavedIsHeld();
    void closeQuestionGoesWithTheEndedRun_data();
    void closeQuestionGoesWithTheEndedRun();

private:
    // The mails the test's mail server has received so far.
    int mailed() const;
    // Whether the plans made so far, the one the program started with
    // too, are behind (waiting for it): a plan added before would clash.
    bool plansAreBehind() const;

    LocalServer m_smtp;
    LocalServer m_ftp;
    QString m_folder;
    CoreGuiInterface* m_core = nullptr;
    bool m_loaded = false;
    QByteArray m_startPageSettings;
};

void TestScheduleEndToEnd::initTestCase()
{
    const QString plugins = QStringLiteral(TORVA_PLUGIN_DIR);
    for (const char* needed : {"LiveAnalysisPlugin.qbv", "ReportingPlugin.qbv"}) {
        if (!QFileInfo::exists(plugins + QLatin1Char('/') + QLatin1String(needed)))
            QSKIP(qPrintable(QStringLiteral("%1 is not in %2: the scheduled run end to end needs the real "
                                            "real-time analysis and reporting plug-ins")
                                 .arg(QLatin1String(needed), plugins)));
    }
    if (geteuid() != 0)
        QSKIP("needs root for a network namespace with a veth pair");
    // The report page takes its template from beside the running program.
    const QString report = QCoreApplication::applicationDirPath() + QStringLiteral("/mui/zh_cn/report/report.htm");
    QVERIFY2(QFileInfo::exists(report), qPrintable(report + QStringLiteral(" is missing")));
    QVERIFY(unshare(CLONE_NEWNET) == 0);
    QVERIFY(run(QStringLiteral("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                               "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && ip link set lo up && "
                               "ip link add %1 type veth peer name %2 && ip link set %1 up && ip link set %2 up")
                    .arg(QLatin1String(kSender), QLatin1String(kCaptured))));

    m_folder = g_config->path() + QStringLiteral("/work");
    QVERIFY(
        startDeliveryServers(m_folder, QStringLiteral("robot@torva.test"), QLatin1String(kPassword), m_smtp, m_ftp));
    const QString config = g_config->path() + QStringLiteral("/Brimvale/TORVA/");
    writeEarlierDeliverySettings(config + QStringLiteral("sendReport.ini"), QStringLiteral("SendReport"),
                                 QStringLiteral("robot@torva.test"), QLatin1String(kPassword),
                                 m_folder + QStringLiteral("/certificates/ca.pem"), m_smtp.port(), m_ftp.port());
    {
        // What the operator left on the real-time start page before the
        // program was last closed.
        QSettings page(config + QStringLiteral("realTimeStartPage.ini"), QSettings::IniFormat);
        page.setIniCodec("UTF-8");
        page.setValue(QStringLiteral("RealTimeStartPage/bandwidth"), 2500);
        page.setValue(QStringLiteral("RealTimeStartPage/adapterList"),
                      QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)});
    }
    m_startPageSettings = fileContent(config + QStringLiteral("realTimeStartPage.ini"));
    QVERIFY(QbvPluginManager::instance()->loadPlugins(plugins));
    m_loaded = true;
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core && m_core->startUp());
    m_core->showMainWindow();
    // The mail password, which the earlier version bound to the CA file's
    // path alone, given once more as the page asks.
    QObject* root = pluginAnswering("com.brimvale.qbv.TimerAnalyseInterface");
    QVERIFY(root);
    QVERIFY(giveMailPassword(m_core->mainWindow(), root->findChild<QAction*>(QStringLiteral("sendSetting")),
                             QLatin1String(kPassword)));
    QMetaObject::invokeMethod(m_core->mainWindow(), "showStartPage");
    {
        // A daily plan on the captured end of the pair, far enough ahead
        // for the plan page, which reads it when it first shows.
        const QDateTime now = QDateTime::currentDateTime();
        QSettings plans(config + QStringLiteral("schedulePlan.ini"), QSettings::IniFormat);
        plans.beginWriteArray(QStringLiteral("SchedulePlan"));
        plans.setArrayIndex(0);
        plans.setValue(QStringLiteral("bandWidth"), 100);
        plans.setValue(QStringLiteral("adapters"), QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)});
        plans.setValue(QStringLiteral("planName"), QStringLiteral("端到端"));
        plans.setValue(QStringLiteral("cycle"), 1);
        plans.setValue(QStringLiteral("beginTime"), now.addSecs(12));
        g_plansEnd = now.addSecs(20);
        plans.setValue(QStringLiteral("endTime"), g_plansEnd);
        plans.endArray();
    }
}

int TestScheduleEndToEnd::mailed() const
{
    return QDir(m_folder + QStringLiteral("/mail")).entryList({QStringLiteral("*.eml")}, QDir::Files).size();
}

bool TestScheduleEndToEnd::plansAreBehind() const
{
    return QTest::qWaitFor([] { return QDateTime::currentDateTime() > g_plansEnd; }, 60000);
}

// The mail and FTP servers of the start are there still.
void TestScheduleEndToEnd::init()
{
    QCOMPARE(m_smtp.lost(), QString());
    QCOMPARE(m_ftp.lost(), QString());
}

void TestScheduleEndToEnd::cleanupTestCase()
{
    if (m_loaded)
        QbvPluginManager::release();
}

void TestScheduleEndToEnd::scheduledRun()
{
    QObject* root = pluginAnswering("com.brimvale.qbv.TimerAnalyseInterface");
    QVERIFY(root);
    auto* analyse = qobject_cast<CoreAnalyseInterface*>(pluginAnswering(CoreAnalyseInterface_iid));
    QVERIFY(analyse);
    NetworkConfigInterface* network = analyse->networkConfigInterface();
    const qint64 startedBefore = network->captureStartTime();
    const int mailedBefore = mailed();

    QStringList overlays;
    QStringList messages;
    ModalDriver driver({overlayWatcher(&overlays), [&](QWidget* modal) {
                            auto* box = qobject_cast<QMessageBox*>(modal);
                            if (!box)
                                return false;
                            messages << box->text();
                            QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
                            return true;
                        }});
    QTimer traffic;
    connect(&traffic, &QTimer::timeout, this, [] { sendFrames(50); });
    traffic.start(200);

    root->findChild<QAction*>(QStringLiteral("timerAnalyse"))->trigger();
    QWidget* page = m_core->mainWindow()->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page);
    auto* table = page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
    QCOMPARE(table->model()->rowCount(), 1);
    table->selectRow(0);
    QTimer::singleShot(0, page->findChild<QPushButton*>(QStringLiteral("buttonStart")), &QPushButton::click);

    // Armed, then started on the pair.
    QTRY_VERIFY_WITH_TIMEOUT(network->captureStartTime() != startedBefore && network->captureStopTime() == 0, 30000);
    // Stopped at the end, reported, delivered, armed again.
    QTRY_VERIFY_WITH_TIMEOUT(network->captureStopTime() != 0, 30000);
    const int number = mailedBefore + 1;
    const QJsonObject mail = receivedMail(m_folder + QStringLiteral("/mail"), number, 60000);
    const QJsonArray attachments = mail.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    const QString archive = attachments.first().toString();
    QVERIFY2(archive.endsWith(QLatin1String(".zip")), qPrintable(archive));
    const QString parts = m_folder + QStringLiteral("/mail/%1.parts/").arg(number);
    const QByteArray attached = fileContent(parts + archive);
    QTRY_COMPARE_WITH_TIMEOUT(fileContent(m_folder + QStringLiteral("/ftp/") + archive), attached, 30000);
    // The archive holds the saved report page.
    const QString unpacked = m_folder + QStringLiteral("/unpacked");
    QCOMPARE(QbvZip().Zip_UnPackFiles(parts + archive, unpacked), 1);
    const QString html = unpacked + QLatin1Char('/') + QFileInfo(archive).completeBaseName() + QLatin1Char('/') +
                         QFileInfo(archive).completeBaseName() + QStringLiteral(".html");
    QVERIFY2(fileContent(html).contains("<html"), qPrintable(html));
    QTRY_COMPARE_WITH_TIMEOUT(overlays.size(), 3, 30000);
    QVERIFY2(overlays.at(2).startsWith(QStringLiteral("23:59:")), qPrintable(overlays.at(2)));
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    // The summary of the chosen row counts the run without being chosen again.
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("executeTimeLabel"))->text(), QStringLiteral("1"));

    // A later analysis of the operator's own asks before it ends, as any.
    auto* realTime = qobject_cast<RealTimeAnalysisInterface*>(pluginAnswering(RealTimeAnalysisInterface_iid));
    QVERIFY(realTime);
    AnalysisStartParam manual;
    manual.bandWidth = 100;
    manual.adapters = QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)};
    const qint64 stoppedBefore = network->captureStopTime();
    QCOMPARE(startAnalysisAndWait(realTime->analysisControlInterface(), &manual, 0), 1);
    QTRY_VERIFY_WITH_TIMEOUT(network->captureStopTime() == 0, 10000);
    auto* close = m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("closeAnalysis"));
    QVERIFY(close);
    close->defaultAction()->trigger();
    QCOMPARE(messages, QStringList{QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？")});
    QTRY_VERIFY_WITH_TIMEOUT(network->captureStopTime() != 0 && network->captureStopTime() != stoppedBefore, 10000);
    traffic.stop();
    QCOMPARE(driver.unexpected, QStringList());
}

// A one-time plan armed alone: once its run has ended and its report is
// delivered, nothing is left to count down to; the plan page is what the
// window shows, with the plan tool bar, and its buttons answer.
void TestScheduleEndToEnd::oneTimeRunReturnsToThePlanPage()
{
    QObject* root = pluginAnswering("com.brimvale.qbv.TimerAnalyseInterface");
    QVERIFY(root);
    NetworkConfigInterface* network =
        qobject_cast<CoreAnalyseInterface*>(pluginAnswering(CoreAnalyseInterface_iid))->networkConfigInterface();
    QWidget* window = m_core->mainWindow();
    root->findChild<QAction*>(QStringLiteral("timerAnalyse"))->trigger();
    QWidget* page = window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page);

    QVERIFY(plansAreBehind());
    const QDateTime now = QDateTime::currentDateTime();
    int overlays = 0;
    QStringList messages;
    ModalDriver driver({addPlan(now.addSecs(6), now.addSecs(12)),
                        [&](QWidget* modal) {
                            if (modal->objectName() != QLatin1String("transparenceWidget"))
                                return false;
                            // Left to close itself at the start.
                            ++overlays;
                            return true;
                        },
                        recordMessage(&messages)});
    QTimer traffic;
    connect(&traffic, &QTimer::timeout, this, [] { sendFrames(50); });
    traffic.start(200);

    const int mailedBefore = mailed();
    qint64 stoppedBefore = 0;
    QVERIFY(startNewPlan(page, network, &stoppedBefore));
    QTRY_VERIFY_WITH_TIMEOUT(network->captureStopTime() != 0 && network->captureStopTime() != stoppedBefore, 30000);
    // The report of this run reached the mail server.
    QVERIFY(!receivedMail(m_folder + QStringLiteral("/mail"), mailedBefore + 1, 60000).isEmpty());
    traffic.stop();
    QCOMPARE(overlays, 1);
    QCOMPARE(messages, QStringList());

    QToolButton* plans = buttonOf(window, "schedulePlan");
    QVERIFY(plans);
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QTRY_VERIFY_WITH_TIMEOUT(reachedAt(plans) == plans && reachedAt(start) == start, 5000);
    QToolButton* close = buttonOf(window, "closeAnalysis");
    QVERIFY(!close || reachedAt(close) != close);
    // "开始" pressed where the window shows it: the plan has run.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      start->mapTo(window, start->rect().center()));
    QTRY_COMPARE(messages, QStringList{QString::fromUtf8(kNothingComes)});
    QCOMPARE(driver.unexpected, QStringList());
}

// The planned runs since the program started, the start page never shown:
// its settings are as the operator left them, and the page shows them.
void TestScheduleEndToEnd::startPageKeepsWhatTheOperatorLeft()
{
    QCOMPARE(fileContent(m_core->settingsPath("realTimeStartPage.ini")), m_startPageSettings);
    // Home from the plan page, then to the start page.
    m_core->navigationBarInterface()->returnHomeAction()->trigger();
    auto* start = m_core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"));
    QVERIFY(start);
    start->defaultAction()->trigger();
    QWidget* page = m_core->mainWindow()->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    QCOMPARE(page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->value(), 2500);
    auto* realTime = qobject_cast<RealTimeAnalysisInterface*>(pluginAnswering(RealTimeAnalysisInterface_iid));
    QVERIFY(realTime);
    QStringList ticked;
    for (QTreeWidgetItem* row : realTime->adapterList()) {
        if (row->checkState(0) == Qt::Checked)
            ticked << row->text(8);
    }
    QCOMPARE(ticked, QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)});
}

// A new plan starts at the fastest adapter's speed, as the start page does:
// the veth pair's 10000 Mbps.
void TestScheduleEndToEnd::planDialogStartsAtTheFastestAdapter()
{
    QObject* root = pluginAnswering("com.brimvale.qbv.TimerAnalyseInterface");
    QVERIFY(root);
    root->findChild<QAction*>(QStringLiteral("timerAnalyse"))->trigger();
    QWidget* page = m_core->mainWindow()->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page);
    int bandwidth = -1;
    ModalDriver driver({[&bandwidth](QWidget* modal) {
        if (modal->objectName() != QLatin1String("schedulePlanDialog"))
            return false;
        bandwidth = modal->findChild<QSpinBox*>(QStringLiteral("bandWidthSpinBox"))->value();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return true;
    }});
    page->findChild<QPushButton*>(QStringLiteral("addPushButton"))->click();
    QCOMPARE(bandwidth, 10000);
    QCOMPARE(driver.unexpected, QStringList());
}

// The operator ended an analysis and pressed "保存", which failed (the
// report folder lies below a file), and again on the way home: the report
// is held, to be saved once another folder is set. A plan then starts,
// without a question: the report is saved into the working folder and
// listed, and a notice tells where.
void TestScheduleEndToEnd::heldReportOutlivesPlannedStart()
{
    const ReportingParts parts;
    QVERIFY(parts.found());
    QVERIFY(plansAreBehind());
    QWidget* window = m_core->mainWindow();
    QString refused;
    QLineEdit* savePath = refuseReports(parts.reports, m_folder, QStringLiteral("not a folder"), &refused);
    QVERIFY(savePath);

    QStringList messages;
    QDateTime now;
    ModalDriver driver({[&](QWidget* modal) {
                            return addPlan(now.addSecs(6), now.addSecs(12), QStringLiteral("留存"))(modal);
                        },
                        // The countdown is left to close itself at the start.
                        [](QWidget* modal) { return modal->objectName() == QLatin1String("transparenceWidget"); },
                        recordMessage(&messages)});
    QTimer traffic;
    connect(&traffic, &QTimer::timeout, this, [] { sendFrames(50); });
    traffic.start(200);

    AnalysisStartParam manual;
    manual.bandWidth = 100;
    manual.adapters = QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)};
    QCOMPARE(startAnalysisAndWait(parts.realTime->analysisControlInterface(), &manual, 0), 1);
    QTRY_VERIFY_WITH_TIMEOUT(parts.network->captureStopTime() == 0, 10000);
    // Some traffic to report.
    QTest::qWait(1000);
    buttonOf(window, "closeAnalysis")->defaultAction()->trigger();
    auto* viewer = window->findChild<QWidget*>(QStringLiteral("CViewReportWidget"));
    QVERIFY(viewer);
    QTRY_VERIFY(viewer->isVisible());
    // "保存" once the report is built.
    auto* save = viewer->findChild<QToolButton*>(QStringLiteral("toolButtonSave"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            save->click();
            return !messages.isEmpty() && !messages.last().startsWith(QStringLiteral("报表正在生成"));
        },
        torvatest::kQtryHangGuardMs));
    QVERIFY2(messages.last().startsWith(QStringLiteral("保存报表文件失败：\n") + refused + QStringLiteral("TORVA Report ")),
             qPrintable(messages.last()));
    QVERIFY2(messages.last().endsWith(QStringLiteral(".html\nNot a directory")), qPrintable(messages.last()));
    const QString page = messages.last().section(QLatin1Char('\n'), 1, 1);
    const QString name = QFileInfo(page).fileName();

    // Home, answering "保存", which fails again: the report stays held.
    messages.clear();
    QToolButton* reportList = buttonOf(window, "reportManagerButton");
    QVERIFY(reportList);
    reportList->parentWidget()->findChild<QToolButton*>(QStringLiteral("returnHome"))->click();
    QTRY_VERIFY(window->findChild<QWidget*>(QStringLiteral("HomePage"))->isVisible());
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.first(), QStringLiteral("分析报表尚未保存，不保存将被丢弃。是否保存报表？"));
    QVERIFY2(messages.last().startsWith(QStringLiteral("保存报表文件失败：\n") + page), qPrintable(messages.last()));
    const QString charts = m_core->settingsPath("report/") + QFileInfo(name).completeBaseName() + QStringLiteral(" img");
    QVERIFY(QFileInfo(charts).isDir());

    // A plan starts six seconds on.
    messages.clear();
    QWidget* planPage = showPlanPage(parts.root, window);
    QVERIFY(planPage);
    const int mailedBefore = mailed();
    now = QDateTime::currentDateTime();
    qint64 stoppedBefore = 0;
    QVERIFY(startNewPlan(planPage, parts.network, &stoppedBefore));

    const QString kept = m_core->settingsPath("report/") + name;
    const QString expected = QStringLiteral("尚未保存的分析报表无法保存到报表文件夹：\n%1\nNot a directory\n已改为保存到：\n%2")
                                 .arg(page, kept);
    QStringList notices;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible() && !box->isModal() && !notices.contains(box->text()))
                    notices << box->text();
            }
            return notices.contains(expected);
        }(),
        5000);
    QVERIFY(fileContent(kept).contains("<html"));
    QVERIFY(!QDir(charts).entryList({QStringLiteral("chart*.png")}, QDir::Files).isEmpty());
    QCOMPARE(listedAs(m_core->settingsPath("reportList.ini"), kept), QStringLiteral("0"));
    // The run's own report goes where reports go while no folder is set.
    savePath->clear();
    QVERIFY(parts.reports->saveReportConfig());
    // The run went on unattended to its end, and its report was delivered.
    QTRY_VERIFY_WITH_TIMEOUT(
        parts.network->captureStopTime() != 0 && parts.network->captureStopTime() != stoppedBefore, 30000);
    traffic.stop();
    QVERIFY(!receivedMail(m_folder + QStringLiteral("/mail"), mailedBefore + 1, 60000).isEmpty());
    QCOMPARE(messages, QStringList());
    QCOMPARE(driver.unexpected, QStringList());
}

// A plan's run could not save its report (the report folder lies below a
// file): it is held as the operator's is. The next plan's start saves it
// into the working folder, listed as a plan's report, and a notice tells
// where; the operator's own start asks about the next one, and "保存"
// saves it where the report settings say by then. Each is delivered once
// saved, as its run's would have been, and the notice that it could not be
// saved closes.
void TestScheduleEndToEnd::plannedReportNotSavedIsHeld()
{
    const ReportingParts parts;
    QVERIFY(parts.found());
    QVERIFY(plansAreBehind());
    QWidget* window = m_core->mainWindow();
    const int mailedBefore = mailed();
    QString refused;
    QLineEdit* savePath = refuseReports(parts.reports, m_folder, QStringLiteral("no folder either"), &refused);
    QVERIFY(savePath);

    QStringList messages;
    QDateTime now;
    QString planName;
    ModalDriver driver({[&](QWidget* modal) {
                            return addPlan(now.addSecs(6), now.addSecs(12), planName)(modal);
                        },
                        // The countdown is left to close itself at the start.
                        [](QWidget* modal) { return modal->objectName() == QLatin1String("transparenceWidget"); },
                        recordMessage(&messages)});
    // The notices as they come; nobody closes them.
    QStringList notices;
    QTimer noticeWatch;
    connect(&noticeWatch, &QTimer::timeout, this, [&notices] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && !box->isModal() && !notices.contains(box->text()))
                notices << box->text();
        }
    });
    noticeWatch.start(50);
    // The report of a plan's run that could not be saved, told since the
    // notice numbered from.
    const auto notSaved = [&notices, &refused](int from) {
        for (const QString& notice : notices.mid(from)) {
            if (notice.startsWith(QStringLiteral("定时分析的报表无法保存，未能发送：\n") + refused) &&
                notice.endsWith(QStringLiteral("\nNot a directory")))
                return notice.section(QLatin1Char('\n'), 1, 1);
        }
        return QString();
    };
    const auto notSavedText = [](const QString& page) {
        return QStringLiteral("定时分析的报表无法保存，未能发送：\n%1\nNot a directory").arg(page);
    };
    Traffic traffic;
    QWidget* planPage = showPlanPage(parts.root, window);
    QVERIFY(planPage);
    now = QDateTime::currentDateTime();
    planName = QStringLiteral("不存");
    qint64 stoppedBefore = 0;
    QVERIFY(startNewPlan(planPage, parts.network, &stoppedBefore));
    int told = notices.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        parts.network->captureStopTime() != 0 && parts.network->captureStopTime() != stoppedBefore, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!notSaved(told).isEmpty(), 30000);
    const QString page = notSaved(told);
    const QString name = QFileInfo(page).fileName();
    const QString charts = m_core->settingsPath("report/") + QFileInfo(name).completeBaseName() + QStringLiteral(" img");
    QVERIFY(QFileInfo(charts).isDir());
    const QPointer<QMessageBox> notSavedNotice = shownNotice(notSavedText(page));
    QVERIFY(notSavedNotice);

    // The next plan starts, unattended: the report goes where it can.
    now = QDateTime::currentDateTime();
    planName = QStringLiteral("再来");
    QVERIFY(startNewPlan(planPage, parts.network, &stoppedBefore));
    const QString kept = m_core->settingsPath("report/") + name;
    const QString expected = QStringLiteral("尚未保存的分析报表无法保存到报表文件夹：\n%1\nNot a directory\n已改为保存到：\n%2")
                                 .arg(page, kept);
    QTRY_VERIFY_WITH_TIMEOUT(notices.contains(expected), 5000);
    QVERIFY(fileContent(kept).contains("<html"));
    QVERIFY(!QDir(charts).entryList({QStringLiteral("chart*.png")}, QDir::Files).isEmpty());
    QCOMPARE(listedAs(m_core->settingsPath("reportList.ini"), kept), QStringLiteral("1"));
    QCOMPARE(attachedTo(receivedMail(m_folder + QStringLiteral("/mail"), mailedBefore + 1, 60000)),
             QFileInfo(name).completeBaseName() + QStringLiteral(".zip"));
    QVERIFY(!notSavedNotice || !notSavedNotice->isVisible());

    // That run's report cannot be saved either. The operator sets no
    // folder, so that reports go to the working folder, and starts.
    told = notices.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        parts.network->captureStopTime() != 0 && parts.network->captureStopTime() != stoppedBefore, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!notSaved(told).isEmpty(), 30000);
    const QString next = notSaved(told);
    const QPointer<QMessageBox> nextNotice = shownNotice(notSavedText(next));
    QVERIFY(nextNotice);
    savePath->clear();
    QVERIFY(parts.reports->saveReportConfig());
    QCOMPARE(messages, QStringList());
    AnalysisStartParam manual;
    manual.bandWidth = 100;
    manual.adapters = QStringList{QStringLiteral("bvnpd://") + QLatin1String(kCaptured)};
    stoppedBefore = parts.network->captureStopTime();
    QCOMPARE(startAnalysisAndWait(parts.realTime->analysisControlInterface(), &manual, 0), 1);
    QCOMPARE(messages, QStringList{QStringLiteral("分析报表尚未保存，不保存将被丢弃。是否保存报表？")});
    const QString nextKept = m_core->settingsPath("report/") + QFileInfo(next).fileName();
    QVERIFY(fileContent(nextKept).contains("<html"));
    QCOMPARE(listedAs(m_core->settingsPath("reportList.ini"), nextKept), QStringLiteral("1"));
    QVERIFY(!nextNotice || !nextNotice->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(parts.network->captureStopTime() == 0, 10000);
    QCOMPARE(attachedTo(receivedMail(m_folder + QStringLiteral("/mail"), mailedBefore + 2, 60000)),
             QFileInfo(next).completeBaseName() + QStringLiteral(".zip"));

    // Ended as any.
    messages.clear();
    buttonOf(window, "closeAnalysis")->defaultAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(
        parts.network->captureStopTime() != 0 && parts.network->captureStopTime() != stoppedBefore, 10000);
    traffic.stop();
    QCOMPARE(messages, QStringList{QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？")});
    QCOMPARE(driver.unexpected, QStringList());
}

void TestScheduleEndToEnd::closeQuestionGoesWithTheEndedRun_data()
{
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QString>("name");
    QTest::newRow("a one-time plan") << false << QStringLiteral("关闭");
    // Its countdown to tomorrow's run would come back as the run ends.
    QTest::newRow("a daily plan") << true << QStringLiteral("每天关闭");
}

// "×" during a plan's run asks before it throws the run away. Nobody
// answers, and the run ends meanwhile: once its report is built, saved and
// handed over for delivery, the question no longer holds. It goes, and the
// operator's close goes on as it does when nothing runs: the window closes
// and the program's event loop ends, nothing of the program left on the
// desktop (a daily plan's countdown to its next run does not come back
// alone). The plug-ins, still there, deliver the report. Each row ends
// with the window gone; the next shows it again.
void TestScheduleEndToEnd::closeQuestionGoesWithTheEndedRun()
{
    QFETCH(bool, daily);
    QFETCH(QString, name);
    const ReportingParts parts;
    QVERIFY(parts.found());
    QVERIFY(plansAreBehind());
    QWidget* window = m_core->mainWindow();
    if (!window->isVisible()) {
        m_core->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    const QString mail = m_folder + QStringLiteral("/mail");
    const int mailedBefore = mailed();
    const QString reports = m_core->settingsPath("report/");
    const auto savedReports = [&reports] {
        return QDir(reports).entryList({QStringLiteral("*.html")}, QDir::Files).size();
    };

    QDateTime now;
    QString asked;
    bool withdrawn = false;
    int savedWhenWithdrawn = -1;
    // Countdowns that came with the window gone.
    QStringList alone;
    ModalDriver driver({[&](QWidget* modal) {
                            return addPlan(now.addSecs(6), now.addSecs(12), name, daily)(modal);
                        },
                        [&](QWidget* modal) {
                            if (modal->objectName() != QLatin1String("transparenceWidget"))
                                return false;
                            // Over the window, it is left to close itself at
                            // the start; alone, it is told and ended.
                            if (!window->isVisible()) {
                                alone << modal->windowTitle();
                                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
                            }
                            return true;
                        },
                        [&](QWidget* modal) {
                            auto* box = qobject_cast<QMessageBox*>(modal);
                            if (!box || box->windowTitle() != QStringLiteral("确认"))
                                return false;
                            asked = box->text();
                            const QPointer<QMessageBox> question(box);
                            withdrawn = QTest::qWaitFor([&] { return !question || !question->isVisible(); }, 60000);
                            savedWhenWithdrawn = savedReports();
                            // Still open: "否" keeps the window.
                            for (QAbstractButton* button : question ? question->buttons() : QList<QAbstractButton*>()) {
                                if (button->text() == QStringLiteral("否"))
                                    button->click();
                            }
                            return true;
                        }});
    Traffic traffic;
    QWidget* planPage = showPlanPage(parts.root, window);
    QVERIFY(planPage);
    now = QDateTime::currentDateTime();
    qint64 stoppedBefore = 0;
    QVERIFY(startNewPlan(planPage, parts.network, &stoppedBefore));
    const int saved = savedReports();

    // The window manager's close, in the program's own event loop, which
    // ends as the last window goes; a guard against a hang only.
    QTimer::singleShot(0, window, [window] { window->windowHandle()->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(180000);
    const int ended = QApplication::exec();
    guard.stop();
    traffic.stop();
    QCOMPARE(asked, QStringLiteral("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？"));
    QVERIFY(withdrawn);
    QCOMPARE(savedWhenWithdrawn, saved + 1);
    QVERIFY(parts.network->captureStopTime() != 0 && parts.network->captureStopTime() != stoppedBefore);
    QVERIFY2(!window->isVisible(), "the operator's close was dropped with the question");
    QVERIFY2(alone.isEmpty(), qPrintable(QStringLiteral("a countdown alone on the desktop: ") + alone.join(QLatin1Char(' '))));
    QCOMPARE(ended, 0);
    QVERIFY(!receivedMail(mail, mailedBefore + 1, 60000).isEmpty());
    QCOMPARE(driver.unexpected, QStringList());
}

int main(int argc, char** argv)
{
    torvatest::withoutSessionBus();
    return runWithOwnConfig<TestScheduleEndToEnd>(argc, argv, &g_config);
}

#include "test_schedule_endtoend.moc"
