// A plug-in that the program-end test lists after the shipped ones, in a
// copy of the runnable tree: inside the running program it works the pages
// as an operator does and writes what it did or found to the standard
// error ("driver: ..."), for the test to read. TORVA_DRIVER says what:
//   edit        adds the network segment 机房网段 (10.9.0.0/16) and sets the
//               broadcast-packet reference value to 4321 in the settings
//               area, adds the daily plan 夜间巡检 on the plan page and
//               stays there;
//   edit-twice  the same, and sends the program SIGTERM when its main window
//               closes (before the close saves) and SIGINT while the
//               plug-ins go;
//   edit-dialog the same, then opens the plan dialog for another plan and
//               leaves it open;
//   edit-notice the same, then shows a notice (a failed delivery's box,
//               which waits for nobody) and leaves it open;
//   edit-unwritable  the same, with a folder in the place of the segments'
//               file, so that their save at the close fails;
//   close       the same edits, then closes the main window as its close
//               button does;
//   report      tells the plans and the segments that the pages show and the
//               reference value that the program started with;
//   wait-start  its start-up waits in an event loop of its own (as one that
//               reads the secret store waits for a locked keyring) and tells
//               when it begins to wait;
//   analyse-<close>-<answer>  the edits, then an analysis on torva-end1
//               from the start page; once it counts, the main window is
//               closed as the window manager closes it (close "wm") or by
//               its title strip's × ("button"), and the question asked is
//               told and answered "是" or "否" (answer "yes", "no") or left
//               open ("open"); after a "否" it tells whether the analysis
//               goes on;
//   report-unsaved  the edits, then an analysis on torva-end1 ended by
//               "结束分析" ("是"); tells "report on show" once its report is
//               built and shown, unsaved;
//   held-start  no edits: the start page's analysis on an adapter of the
//               fake capture module that cannot open; tells "start held"
//               once the start returned; the adapter opens once the main
//               window went ("window went while held" if it was still held
//               then);
//   held-restart  the same, but the adapter is held only for "重新分析"
//               ("是") of a running analysis: "restart held";
//   hung-<end>  the edits, then the start page's analysis on torva-end1 and
//               an adapter of the fake capture module whose opening never
//               returns: "start hung" once that opening is under way; with
//               end "close" the main window's × is then clicked and the
//               question answered "是"; "window went while hung" as the
//               window goes;
//   held-list   no edits: the start page's adapter list while it opens the
//               captured end, which a capture of the driver's own keeps in a
//               callback until the main window went (the test sends the
//               frames): "list held" once the list opened the adapter before.
//   report-saved  no edits: an analysis on torva-end1 from the start page,
//               "counting" once it runs; once it counted TORVA_DRIVER_PACKETS
//               packets (the test sends them) "counted <packets> <unicast
//               bytes>", then "结束分析" ("是"), and once its report is
//               built, "保存" on the report page, whose box is told
//               ("report box <text>"), and "report handled";
//   report-opened  report-saved, then the saved report's folder opened from
//               the report list ("打开所在文件夹"): "folder opened" once the
//               launcher it started ended;
//   unregserver-no  answers the question of /unregserver "否" and tells
//               every box ("box <text>");
//   hung-list-own  the edits, then the start page's adapter list while an
//               opening of the captured end that never returns holds that
//               adapter, as one hung in the system: the list's own opening
//               of it hangs behind; "list hung" once the page shows;
//   hung-list   the same, but the opening comes beside the list once it
//               counts there (the test sends the frames);
//               "window went while hung" as the window goes.
//   list        no edits: the start page's adapter list, "list <state>"
//               with the captured end's state there once it is known, and
//               after it the lines that say why it cannot count;
//   launch      tells every box ("box <text>") and answers it by Return
//               once it takes keys,
//               and "main window shown" should the main window show.
//   delivery-password  no edits: the delivery page's mail group filled in
//               as the operator fills it, its password typed, and "确定":
//               "delivery confirmed" once clicked, then its box, told
//               ("box <text>") and answered.
// Whatever the mode, the threads of the program's own that still run when
// the program's teardown comes are told: "at the end, still running: ...".
#include "integration_support.h"
#include "modaldriver.h"

#include "AnalysisDataEntry.h"
#include "bvpce.h"
#include "capture_adapters.h"
#include "held_adapter.h"
#include "qbvdialogparts.h"
#include "thread_names.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QGroupBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace {

const char kSegment[] = "机房网段";
const char kPlan[] = "夜间巡检";
const char kReference[] = "Total.BroadPkt";
constexpr int kReferenceValue = 4321;
constexpr int kPageWaitMs = torvatest::kQtryHangGuardMs;
// Far longer than the test waits for the program to end.
constexpr int kStartUpWaitMs = 300000;
const char kCaptured[] = "torva-end1";

void tell(const QString& line)
{
    std::fprintf(stderr, "driver: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// A page of the program by its object name, wherever it lies.
QWidget* widgetNamed(const char* name)
{
    QWidget* found = nullptr;
    for (QWidget* each : QApplication::allWidgets()) {
        if (each->objectName() == QLatin1String(name))
            found = each;
    }
    return found;
}

// The threads of the program that use Qt and the libraries while they run,
// by the names they give themselves: none may be left when Qt and the
// libraries are torn down. Read without Qt, which may be going.
void tellThreadsAtTheEnd()
{
    std::string running;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* task = readdir(tasks)) {
            const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
            const int file = task->d_name[0] == '.' ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            char name[32] = {};
            const ssize_t length = read(file, name, sizeof name - 1);
            close(file);
            const std::string comm(name, length > 0 ? size_t(length) : 0);
            for (const char* ours : {"QbvAdapterJobs\n", "captureStart\n"}) {
                if (comm == ours)
                    running += " " + comm.substr(0, comm.size() - 1) + "#" + task->d_name;
            }
        }
        closedir(tasks);
    }
    std::fprintf(stderr, "driver: at the end, still running:%s\n", running.c_str());
    std::fflush(stderr);
}

// Calls went once, when the window hides (as it closes).
class WhenHidden : public QObject {
public:
    WhenHidden(QWidget* window, std::function<void()> went) : QObject(window), m_went(std::move(went))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_went)
            std::exchange(m_went, {})();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_went;
};

// The first widget of the class that an operator can see.
QWidget* shownWidget(QWidget* window, const char* className)
{
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->inherits(className) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

QWidget* waitForPage(QWidget* window, const char* className)
{
    QWidget* page = nullptr;
    const bool shown = QTest::qWaitFor([&] { return (page = shownWidget(window, className)) != nullptr; }, kPageWaitMs);
    return shown ? page : nullptr;
}

// Clicks the page's button; the dialog it opens is filled by fill and
// confirmed with its button confirmName.
bool addThroughDialog(QWidget* page, const char* dialogClass, std::function<void(QWidget*)> fill,
                      const char* confirmName)
{
    auto* add = page ? page->findChild<QPushButton*>(QStringLiteral("addPushButton")) : nullptr;
    if (!add)
        return false;
    bool filled = false;
    ModalDriver driver({[&](QWidget* modal) {
        if (!modal->inherits(dialogClass))
            return false;
        fill(modal);
        filled = true;
        QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QLatin1String(confirmName)), "click",
                                  Qt::QueuedConnection);
        return true;
    }});
    add->click();
    if (!driver.unexpected.isEmpty())
        tell(QStringLiteral("unexpected ") + driver.unexpected.join(QLatin1Char(',')));
    return filled && driver.unexpected.isEmpty();
}

void fillSegment(QWidget* dialog)
{
    dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QString::fromUtf8(kSegment));
    dialog->findChild<QLineEdit*>(QStringLiteral("positionLineEdit"))->setText(QStringLiteral("上海"));
    dialog->findChild<QTextEdit*>(QStringLiteral("netSegmentRuleTextEdit"))->setPlainText(QStringLiteral("10.9.0.0/16"));
}

void fillPlan(QWidget* dialog)
{
    dialog->findChild<QLineEdit*>(QStringLiteral("planNameLineEdit"))->setText(QString::fromUtf8(kPlan));
    dialog->findChild<QSpinBox*>(QStringLiteral("bandWidthSpinBox"))->setValue(100);
    auto* adapters = dialog->findChild<QListWidget*>(QStringLiteral("adapterListWidget"));
    if (adapters->count() > 0)
        adapters->item(0)->setCheckState(Qt::Checked);
    dialog->findChild<QRadioButton*>(QStringLiteral("everyDayRadioButton"))->setChecked(true);
    const QDate today = QDate::currentDate();
    dialog->findChild<QDateTimeEdit*>(QStringLiteral("beginDateTimeEdit"))->setDateTime(QDateTime(today, QTime(20, 0)));
    dialog->findChild<QDateTimeEdit*>(QStringLiteral("endDateTimeEdit"))->setDateTime(QDateTime(today, QTime(21, 0)));
}

// A plug-in's start action, as the home page's button triggers it, from
// wherever the operator is (the home page is not in the window then).
bool triggerStart(const char* name)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (auto* action = plugin->findChild<QAction*>(QLatin1String(name))) {
            action->trigger();
            auto* core = qbvFindPluginInterface<CoreGuiInterface>();
            return core && integration::settle(core->mainWindow());
        }
    }
    return false;
}

REFERENCE_VALUE_ITEM* referenceItem()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    ReferenceValueInterface* references = realTime ? realTime->referenceValueInterface() : nullptr;
    return references ? references->findItem(QLatin1String(kReference)) : nullptr;
}

// The names in the first column of the page's table.
QStringList tableNames(QWidget* page, const char* tableName, int column)
{
    QStringList names;
    auto* table = page ? page->findChild<QTableView*>(QLatin1String(tableName)) : nullptr;
    for (int row = 0; table && row < table->model()->rowCount(); ++row)
        names << table->model()->index(row, column).data().toString();
    return names;
}

bool makeEdits(QWidget* window)
{
    if (!triggerStart("systemSetting") || !integration::trigger(window, "netSegment") ||
        !addThroughDialog(waitForPage(window, "CNetSegmentSettingWidget"), "CNetSegmentSettingDialog", fillSegment,
                          "confirmPushButton")) {
        tell(QStringLiteral("no segment added"));
        return false;
    }
    REFERENCE_VALUE_ITEM* reference = referenceItem();
    if (!reference) {
        tell(QStringLiteral("no reference value"));
        return false;
    }
    reference->value = kReferenceValue;
    // From the settings area straight to the plan page: the way home would
    // save the settings.
    if (!triggerStart("timerAnalyse")) {
        tell(QStringLiteral("no plan page"));
        return false;
    }
    QWidget* plans = waitForPage(window, "CSchedulePlanWidget");
    if (!addThroughDialog(plans, "CSchedulePlanDialog", fillPlan, "confirmPushButton")) {
        tell(QStringLiteral("no plan added ") + (plans ? QString() : QStringLiteral("(page not shown)")));
        return false;
    }
    return true;
}

// The plan dialog for a plan 未确认计划, left open: the edits are made once
// it shows.
void leavePlanDialogOpen(QWidget* window)
{
    QWidget* page = shownWidget(window, "CSchedulePlanWidget");
    auto* add = page ? page->findChild<QPushButton*>(QStringLiteral("addPushButton")) : nullptr;
    if (!add) {
        tell(QStringLiteral("no plan page"));
        return;
    }
    ModalDriver driver({[](QWidget* modal) {
        if (!modal->inherits("CSchedulePlanDialog"))
            return false;
        fillPlan(modal);
        modal->findChild<QLineEdit*>(QStringLiteral("planNameLineEdit"))->setText(QStringLiteral("未确认计划"));
        tell(QStringLiteral("edits made"));
        return true;
    }});
    add->click();
}

void report(QWidget* window)
{
    QStringList plans;
    if (triggerStart("timerAnalyse"))
        plans = tableNames(waitForPage(window, "CSchedulePlanWidget"), "schedulePlanTableView", 1);
    tell(QStringLiteral("plans ") + plans.join(QLatin1Char('|')));
    QStringList segments;
    if (triggerStart("systemSetting") && integration::trigger(window, "netSegment"))
        segments = tableNames(waitForPage(window, "CNetSegmentSettingWidget"), "netSegmentTableView", 0);
    tell(QStringLiteral("segments ") + segments.join(QLatin1Char('|')));
    REFERENCE_VALUE_ITEM* reference = referenceItem();
    tell(QStringLiteral("reference ") + (reference ? QString::number(reference->value) : QString()));
    tell(QStringLiteral("report done"));
}

// As an operator starts one: the start page, the adapter, the bandwidth,
// "开始".
bool startAnalysis(QWidget* window)
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    // The home page's button.
    QMetaObject::invokeMethod(window, "showStartPage");
    if (!realTime || !integration::trigger(window, "realTimeAnalysis"))
        return false;
    QWidget* page = waitForPage(window, "CRealTimeStartPage");
    if (!page || !integration::checkOnlyAdapter(realTime, kCaptured))
        return false;
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    return true;
}

bool analysisRuns()
{
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>();
    NetworkConfigInterface* network = core ? core->networkConfigInterface() : nullptr;
    return network && network->captureStartTime() != 0 && network->captureStopTime() == 0;
}

qint64 packetsCounted()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    return realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("Total.Pkt");
}

// The analysis counts packets still, a while after the close was answered.
bool analysisGoesOn(QWidget* window)
{
    const qint64 counted = packetsCounted();
    return window->isVisible() && analysisRuns() &&
           QTest::qWaitFor([counted] { return packetsCounted() > counted; }, kPageWaitMs);
}

// Closes the window while the analysis counts: close "wm" or "button",
// answer "yes", "no" or "open".
void closeDuringAnalysis(QWidget* window, const QString& close, const QString& answer)
{
    if (!startAnalysis(window) || !QTest::qWaitFor(analysisRuns, kPageWaitMs)) {
        tell(QStringLiteral("no analysis"));
        return;
    }
    if (!QTest::qWaitFor([] { return packetsCounted() > 0; }, kPageWaitMs)) {
        tell(QStringLiteral("the analysis counts nothing"));
        return;
    }
    ModalDriver driver({[&answer](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        tell(QStringLiteral("asked %1 %2 over %3")
                 .arg(box->windowTitle(), box->text(), box->parentWidget() ? box->parentWidget()->objectName() : QString()));
        const QString button = answer == QLatin1String("yes") ? QStringLiteral("是") : QStringLiteral("否");
        for (QAbstractButton* each : box->buttons()) {
            if (each->text() == button && answer != QLatin1String("open"))
                QMetaObject::invokeMethod(each, "click", Qt::QueuedConnection);
        }
        return true;
    }});
    if (close == QLatin1String("wm"))
        window->windowHandle()->close();
    else
        window->findChild<QToolButton*>(QStringLiteral("toolButtonClose"))->click();
    if (answer == QLatin1String("no"))
        tell(analysisGoesOn(window) ? QStringLiteral("the analysis goes on") : QStringLiteral("the analysis ended"));
}

// Hears the viewer's web view finish a page, and whether that page was
// the report template's.
class ReportLoadWatch : public QObject {
    Q_OBJECT
public:
    explicit ReportLoadWatch(QObject* view) : m_view(view)
    {
        connect(view, SIGNAL(loadFinished(bool)), this, SLOT(finished(bool)));
    }
    bool built = false;

public slots:
    void finished(bool ok)
    {
        built = built || (ok && m_view->property("url").toUrl().fileName() == QLatin1String("report.htm"));
    }

private:
    QObject* m_view;
};

// Ends an analysis by "结束分析", answered "是", and waits for its report.
void showUnsavedReport(QWidget* window)
{
    if (!startAnalysis(window) || !QTest::qWaitFor(analysisRuns, kPageWaitMs) ||
        !QTest::qWaitFor([] { return packetsCounted() > 0; }, kPageWaitMs)) {
        tell(QStringLiteral("no analysis"));
        return;
    }
    // The report page's view, wherever it lies inside the page.
    QWidget* viewer = widgetNamed("CViewReportWidget");
    QObject* view = viewer ? viewer->findChild<QObject*>(QStringLiteral("webView")) : nullptr;
    if (!view) {
        tell(QStringLiteral("no report viewer"));
        return;
    }
    ReportLoadWatch watch(view);
    ModalDriver driver({[](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        for (QAbstractButton* each : box->buttons()) {
            if (each->text().startsWith(QStringLiteral("是")) || box->buttonRole(each) == QMessageBox::YesRole)
                QMetaObject::invokeMethod(each, "click", Qt::QueuedConnection);
        }
        return true;
    }});
    if (!integration::trigger(window, "closeAnalysis") || !QTest::qWaitFor([&watch] { return watch.built; }, kPageWaitMs)) {
        tell(QStringLiteral("no report built"));
        return;
    }
    tell(QStringLiteral("report on show"));
}

// The fake capture module, loaded into the capture engine; null without
// them.
void* fakeModule(CPCECaptureEngine** engine)
{
    BVPCE_GetDefaultCaptureEngine(engine);
    return *engine && (*engine)->LoadModule(TORVA_FAKE_MODULE) == 0
               ? dlopen(QString::fromUtf16(TORVA_FAKE_MODULE).toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD)
               : nullptr;
}

template <typename Function>
Function fakeModuleFunction(void* module, const char* name)
{
    return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

// The analysis' start ("开始" or "重新分析") while its adapter cannot open:
// an adapter of the fake capture module, not in the adapter list, holds
// its opening until the main window went. The adapter, and a thread that
// tells when it opens, are left to end with the process.
void startWhileHeld(QWidget* window, bool restart)
{
    using HoldStartFn = void (*)(CPCEAdapter*, int);
    using ReceivingSinceFn = int64_t (*)(CPCEAdapter*);
    CPCECaptureEngine* engine = nullptr;
    void* module = fakeModule(&engine);
    auto holdStart = fakeModuleFunction<HoldStartFn>(module, "FakePce_HoldStart");
    auto receivingSince = fakeModuleFunction<ReceivingSinceFn>(module, "FakePce_ReceivingSince");
    CPCEAdapter* adapter = holdStart && receivingSince ? engine->CreateAdapter(u"fake://61") : nullptr;
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    if (!adapter || !realTime) {
        tell(QStringLiteral("no fake adapter"));
        return;
    }
    AnalysisControlInterface* control = realTime->analysisControlInterface();
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters << QStringLiteral("fake://61");
    if (restart && (!control->startAnalysis(&param, 0) || !QTest::qWaitFor(analysisRuns, kPageWaitMs) ||
                    !integration::settle(window))) {
        tell(QStringLiteral("no analysis"));
        return;
    }
    const int64_t before = receivingSince(adapter);
    holdStart(adapter, 1);
    std::thread([adapter, receivingSince, before] {
        while (receivingSince(adapter) == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tell(QStringLiteral("hold let go"));
    }).detach();
    new WhenHidden(window, [adapter, holdStart, receivingSince, before] {
        if (receivingSince(adapter) == before)
            tell(QStringLiteral("window went while held"));
        holdStart(adapter, 0);
    });
    if (!restart) {
        if (!control->startAnalysis(&param, 0))
            tell(QStringLiteral("no start"));
        else if (receivingSince(adapter) == before)
            tell(QStringLiteral("start held"));
        return;
    }
    ModalDriver driver({[](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        for (QAbstractButton* each : box->buttons()) {
            if (box->buttonRole(each) == QMessageBox::YesRole || each->text() == QStringLiteral("是"))
                QMetaObject::invokeMethod(each, "click", Qt::QueuedConnection);
        }
        return true;
    }});
    if (!integration::trigger(window, "restartAnalysis")) {
        tell(QStringLiteral("no restart"));
        return;
    }
    if (receivingSince(adapter) == before)
        tell(QStringLiteral("restart held"));
}

// An analysis on the captured end and an adapter whose opening never
// returns, as one hung in the system; the main window's close then, by its
// × answered "是", or the test's signal.
void startWhileHung(QWidget* window, bool close)
{
    using HangStartFn = void (*)(CPCEAdapter*, int);
    using StartedOnFn = int (*)(CPCEAdapter*);
    CPCECaptureEngine* engine = nullptr;
    void* module = fakeModule(&engine);
    auto hangStart = fakeModuleFunction<HangStartFn>(module, "FakePce_HangStart");
    auto startedOn = fakeModuleFunction<StartedOnFn>(module, "FakePce_StartedOn");
    CPCEAdapter* adapter = hangStart && startedOn ? engine->CreateAdapter(u"fake://62") : nullptr;
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    const QString captured = engine ? captureAdapterId(engine, kCaptured) : QString();
    if (!adapter || !realTime || captured.isEmpty()) {
        tell(QStringLiteral("no fake adapter"));
        return;
    }
    hangStart(adapter, 1);
    AnalysisStartParam param;
    param.bandWidth = 100;
    param.adapters << captured << QStringLiteral("fake://62");
    new WhenHidden(window, [] { tell(QStringLiteral("window went while hung")); });
    if (!realTime->analysisControlInterface()->startAnalysis(&param, 0) ||
        !QTest::qWaitFor([adapter, startedOn] { return startedOn(adapter) != 0; }, kPageWaitMs)) {
        tell(QStringLiteral("no start"));
        return;
    }
    tell(QStringLiteral("start hung"));
    if (!close)
        return;
    ModalDriver driver({[](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        for (QAbstractButton* each : box->buttons()) {
            if (each->text() == QStringLiteral("是"))
                QMetaObject::invokeMethod(each, "click", Qt::QueuedConnection);
        }
        return true;
    }});
    window->findChild<QToolButton*>(QStringLiteral("toolButtonClose"))->click();
}

// The adapter list holds the captured end, and the capture that holds it.
struct ListHold {
    HeldAdapter held;
    CPCECaptureEngine* engine = nullptr;
    CPCECaptureDriver* holder = nullptr;
};

// The start page's adapter list while it opens the captured end: a capture
// of the driver's own keeps the adapter's receive thread in the first frame
// the test sends, so that no further capture can start there, until the
// main window went; the capture goes with the driver.
void listWhileHeld(QWidget* window, ListHold* hold)
{
    BVPCE_GetDefaultCaptureEngine(&hold->engine);
    const QString id = hold->engine ? captureAdapterId(hold->engine, kCaptured) : QString();
    if (!id.isEmpty()) {
        hold->holder = hold->engine->CreateCaptureDriver();
        hold->holder->SetDirectMode(1);
    }
    if (!hold->holder || hold->holder->AddAdapter(reinterpret_cast<const char16_t*>(id.utf16()), nullptr) != 0 ||
        hold->holder->Start(&hold->held, nullptr) != 0 || !QTest::qWaitFor([hold] { return hold->held.holding(); }, kPageWaitMs)) {
        tell(QStringLiteral("no hold"));
        return;
    }
    // The list opens its adapters in the order of their ids: once the
    // sending end receives, the list opens the held one.
    static constexpr char kReceiveThread[] = "CNdisAdapter::R";
    const int holders = threadsNamed(kReceiveThread);
    if (!integration::showStartPage(window) ||
        !QTest::qWaitFor([holders] { return threadsNamed(kReceiveThread) > holders; }, kPageWaitMs)) {
        tell(QStringLiteral("no list"));
        return;
    }
    new WhenHidden(window, [hold] {
        if (hold->held.holding())
            tell(QStringLiteral("window went while held"));
        hold->held.release();
    });
    tell(QStringLiteral("list held"));
}

// Tells each box after prefix and answers it: a question as answer, any
// other box by its "确定".
ModalDriver::Handler tellAndAnswer(const QString& prefix, QMessageBox::StandardButton answer)
{
    return [prefix, answer](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        tell(prefix + box->text());
        QAbstractButton* button = torvatest::answerButton(box, answer);
        if (!button)
            button = torvatest::answerButton(box, QMessageBox::Ok);
        if (button)
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        return true;
    };
}

// The analysis counts the packets the test sends, ends by "结束分析", and
// its report is saved by the report page's "保存"; the boxes on the way are
// told.
void saveCountedReport(QWidget* window)
{
    const qint64 wanted = qEnvironmentVariableIntValue("TORVA_DRIVER_PACKETS");
    if (!startAnalysis(window) || !QTest::qWaitFor(analysisRuns, kPageWaitMs)) {
        tell(QStringLiteral("no analysis"));
        return;
    }
    tell(QStringLiteral("counting"));
    // The test sends them once it read the line above.
    constexpr int kCountWaitMs = 120000;
    if (!QTest::qWaitFor([wanted] { return packetsCounted() >= wanted; }, kCountWaitMs))
        tell(QStringLiteral("fewer packets counted than sent"));
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    const qint64 unicast = realTime->statisticsGroupsInterface()->globalTrafficGroup()->value("IP.UniByte");
    tell(QStringLiteral("counted %1 %2").arg(packetsCounted()).arg(unicast));
    QWidget* viewer = widgetNamed("CViewReportWidget");
    QObject* view = viewer ? viewer->findChild<QObject*>(QStringLiteral("webView")) : nullptr;
    auto* save = viewer ? viewer->findChild<QAbstractButton*>(QStringLiteral("toolButtonSave")) : nullptr;
    if (!view || !save) {
        tell(QStringLiteral("no report viewer"));
        return;
    }
    ReportLoadWatch watch(view);
    ModalDriver driver({tellAndAnswer(QStringLiteral("report box "), QMessageBox::Yes)});
    if (!integration::trigger(window, "closeAnalysis") || !QTest::qWaitFor([&watch] { return watch.built; }, kPageWaitMs)) {
        tell(QStringLiteral("no report built"));
        return;
    }
    save->click();
    integration::settle(window);
    tell(QStringLiteral("report handled"));
}

// The saved report's folder opened from the report list, as the operator
// opens it; told once the launcher started for it ended.
void openSavedReportFolder()
{
    QWidget* list = widgetNamed("CReportManageWidget");
    auto* table = list ? list->findChild<QTableView*>(QStringLiteral("reportTableView")) : nullptr;
    auto* open = list ? list->findChild<QToolButton*>(QStringLiteral("toolButtonOpen")) : nullptr;
    if (!table || !open || !QTest::qWaitFor([table] { return table->model()->rowCount() > 0; }, kPageWaitMs)) {
        tell(QStringLiteral("no saved report listed"));
        return;
    }
    table->selectRow(0);
    open->click();
    const auto launched = [list] { return list->findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly); };
    if (launched().isEmpty() || !QTest::qWaitFor([&launched] { return launched().isEmpty(); }, kPageWaitMs)) {
        tell(QStringLiteral("no launcher ended"));
        return;
    }
    tell(QStringLiteral("folder opened"));
}

// The start page's adapter list while an opening of the captured end that
// never returns holds that adapter: made before the page shows, so that the
// list's own opening hangs behind it, or beside the list once it counts
// there. The opening is left to end with the process.
void listWhileHung(QWidget* window, bool own)
{
    CPCECaptureEngine* engine = nullptr;
    BVPCE_GetDefaultCaptureEngine(&engine);
    const QString captured = engine ? captureAdapterId(engine, kCaptured) : QString();
    CPCEAdapter* adapter =
        captured.isEmpty() ? nullptr : engine->CreateAdapter(reinterpret_cast<const char16_t*>(captured.utf16()));
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    if (!adapter || !realTime) {
        tell(QStringLiteral("no hold"));
        return;
    }
    HeldOpening* opening = own ? new HeldOpening(adapter) : nullptr;
    const auto counts = [realTime] {
        for (QTreeWidgetItem* row : realTime->adapterList()) {
            if (row->text(0) == QLatin1String(kCaptured))
                return row->text(5).toULongLong() > 0;
        }
        return false;
    };
    if (!integration::showStartPage(window) || (!own && !QTest::qWaitFor(counts, kPageWaitMs))) {
        tell(QStringLiteral("no list"));
        return;
    }
    if (!own)
        opening = new HeldOpening(adapter);
    if (!QTest::qWaitFor([opening] { return opening->holding(); }, kPageWaitMs)) {
        tell(QStringLiteral("no hold"));
        return;
    }
    new WhenHidden(window, [] { tell(QStringLiteral("window went while hung")); });
    tell(QStringLiteral("list hung"));
}

// The start page's adapter list: the captured end's state once the list
// has counted on it or found that it cannot ("list <state>|<why>...").
void tellCapturedRow(QWidget* window)
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QTreeWidgetItem* row = nullptr;
    const auto known = [realTime, &row] {
        row = nullptr;
        for (QTreeWidgetItem* each : realTime->adapterList()) {
            if (each->text(8).endsWith(QLatin1Char('/') + QLatin1String(kCaptured)))
                row = each;
        }
        return row && (row->text(3) == QStringLiteral("无法计数") || row->text(5).toULongLong() > 0);
    };
    if (!realTime || !integration::showStartPage(window) || !QTest::qWaitFor(known, kPageWaitMs)) {
        tell(QStringLiteral("no list"));
        return;
    }
    QStringList lines{row->text(3)};
    for (int i = 0; i < row->childCount(); ++i)
        lines << row->child(i)->text(0);
    tell(QStringLiteral("list ") + lines.join(QLatin1Char('|')));
}

// The delivery page's mail group as the operator fills it in, the
// password typed, and "确定", which gives the password to the secret store.
void confirmDelivery(QWidget* window)
{
    QWidget* page = triggerStart("timerAnalyse") && integration::trigger(window, "sendSetting")
                        ? waitForPage(window, "CSendSettingWidget")
                        : nullptr;
    auto* confirm = page ? page->findChild<QPushButton*>(QStringLiteral("confirmPushButton")) : nullptr;
    if (!confirm) {
        tell(QStringLiteral("no delivery page"));
        return;
    }
    page->findChild<QGroupBox*>(QStringLiteral("mailGroupBox"))->setChecked(true);
    const std::pair<const char*, const char*> fields[] = {{"mailServerLineEdit", "mail.torva.test"},
                                                          {"sendAddrLineEdit", "robot@torva.test"},
                                                          {"reserveAddrLineEdit", "noc@torva.test"}};
    for (const auto& field : fields)
        page->findChild<QLineEdit*>(QLatin1String(field.first))->setText(QLatin1String(field.second));
    QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("mailPasswordLineEdit")),
                     QStringLiteral("password of the delivery"));
    // It takes no click while a save is under way.
    if (!QTest::qWaitFor([confirm] { return confirm->isEnabled(); }, kPageWaitMs)) {
        tell(QStringLiteral("confirm stays off"));
        return;
    }
    confirm->click();
    tell(QStringLiteral("delivery confirmed"));
}

// Tells each box and answers it as the keyboard does, by Return.
ModalDriver::Handler tellAndAnswerByKey(const QString& prefix)
{
    return [prefix](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        tell(prefix + box->text());
        QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Return); });
        return true;
    };
}

// A start-up that waits for an answer the way the secret store's reading
// does; a request to end the program ends the wait.
void waitDuringStartUp()
{
    QEventLoop loop;
    QTimer::singleShot(kStartUpWaitMs, &loop, &QEventLoop::quit);
    tell(QStringLiteral("start-up waits"));
    loop.exec();
}

} // namespace

class CProgramDriver : public QObject, public QbvPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QbvPluginInterface_iid)
    Q_INTERFACES(QbvPluginInterface)
public:
    ~CProgramDriver() override
    {
        // Listed last, so gone first: the other plug-ins save after this.
        if (m_mode == QLatin1String("edit-twice"))
            ::raise(SIGINT);
        m_listHold.held.release();
        if (m_listHold.holder) {
            m_listHold.holder->Stop();
            m_listHold.holder->Release();
        }
        if (m_listHold.engine)
            m_listHold.engine->Release();
    }

    int initialize(QbvPluginManager*) override
    {
        std::atexit(tellThreadsAtTheEnd);
        m_mode = qEnvironmentVariable("TORVA_DRIVER");
        if (m_mode == QLatin1String("unregserver-no")) {
            // /unregserver asks before the event loop runs: the answer
            // comes from the loop of its question.
            m_answers.reset(new ModalDriver({tellAndAnswer(QStringLiteral("box "), QMessageBox::No)}));
            return 0;
        }
        if (m_mode == QLatin1String("launch")) {
            // A launch's box opens by itself and takes keys once it has
            // been on show a moment; its main window shows just before the
            // event loop runs.
            m_answers.reset(new ModalDriver({tellAndAnswerByKey(QStringLiteral("box "))}));
            auto* watch = new QTimer(this);
            connect(watch, &QTimer::timeout, this, [watch] {
                auto* core = qbvFindPluginInterface<CoreGuiInterface>();
                if (core && core->mainWindow() && core->mainWindow()->isVisible()) {
                    watch->stop();
                    tell(QStringLiteral("main window shown"));
                }
            });
            watch->start(20);
            return 0;
        }
        if (m_mode == QLatin1String("wait-start")) {
            waitDuringStartUp();
            return 0;
        }
        // Once the event loop runs, the main window is shown.
        QTimer::singleShot(0, this, &CProgramDriver::drive);
        return 0;
    }
    QString name() override { return QStringLiteral("ProgramDriver"); }
    void analysisStarting() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && m_mode == QLatin1String("edit-twice"))
            ::raise(SIGTERM);
        return QObject::eventFilter(watched, event);
    }

private:
    void drive()
    {
        auto* core = qbvFindPluginInterface<CoreGuiInterface>();
        QWidget* window = core ? core->mainWindow() : nullptr;
        if (!window || !QTest::qWaitFor([window] { return window->isVisible(); }, kPageWaitMs)) {
            tell(QStringLiteral("no main window"));
            return;
        }
        if (!integration::settle(window)) {
            tell(QStringLiteral("the pages did not settle"));
            return;
        }
        if (m_mode == QLatin1String("report")) {
            report(window);
            return;
        }
        if (m_mode == QLatin1String("held-start") || m_mode == QLatin1String("held-restart")) {
            startWhileHeld(window, m_mode == QLatin1String("held-restart"));
            return;
        }
        if (m_mode == QLatin1String("held-list")) {
            listWhileHeld(window, &m_listHold);
            return;
        }
        if (m_mode == QLatin1String("list")) {
            tellCapturedRow(window);
            return;
        }
        if (m_mode == QLatin1String("delivery-password")) {
            m_answers.reset(new ModalDriver({tellAndAnswer(QStringLiteral("box "), QMessageBox::Ok)}));
            confirmDelivery(window);
            return;
        }
        if (m_mode == QLatin1String("report-saved") || m_mode == QLatin1String("report-opened")) {
            saveCountedReport(window);
            if (m_mode == QLatin1String("report-opened"))
                openSavedReportFolder();
            return;
        }
        if (!makeEdits(window))
            return;
        window->installEventFilter(this);
        if (m_mode == QLatin1String("edit-unwritable"))
            QDir().mkpath(qbvFindPluginInterface<CoreGuiInterface>()->settingsPath("netSegment.ini"));
        if (m_mode == QLatin1String("edit-notice"))
            qbvShowUnaskedNotice(QStringLiteral("报表发送失败."));
        if (m_mode == QLatin1String("edit-dialog")) {
            leavePlanDialogOpen(window);
            return;
        }
        if (m_mode == QLatin1String("report-unsaved")) {
            showUnsavedReport(window);
            return;
        }
        if (m_mode.startsWith(QLatin1String("hung-list"))) {
            listWhileHung(window, m_mode == QLatin1String("hung-list-own"));
            return;
        }
        if (m_mode.startsWith(QLatin1String("hung-"))) {
            startWhileHung(window, m_mode == QLatin1String("hung-close"));
            return;
        }
        const QStringList analyse = m_mode.split(QLatin1Char('-'));
        if (analyse.size() == 3 && analyse.first() == QLatin1String("analyse")) {
            closeDuringAnalysis(window, analyse.at(1), analyse.at(2));
            return;
        }
        tell(QStringLiteral("edits made"));
        if (m_mode == QLatin1String("close"))
            window->close();
    }

    QString m_mode;
    ListHold m_listHold;
    QScopedPointer<ModalDriver> m_answers;
};

#include "driverplugin.moc"
