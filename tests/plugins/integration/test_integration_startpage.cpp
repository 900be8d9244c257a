// The real-time start page as the program shows it, while the adapters are
// slow to open: the page slides in at once, a click on an adapter's check
// box acts, and "开始" leaves the window to its events until capture runs;
// the plan page shows a plan's start under way. An adapter that keeps its receive thread inside a capture
// callback cannot start a further receiver until the callback returns; a
// driver of the test holds one that way, in a network namespace of the
// test's own (needs root; skipped elsewhere).
#include "integration_netns.h"
#include "integration_support.h"
#include "netns_veth.h"

#include "RealTimeInterfaces.h"
#include "bvpce.h"
#include "capture_adapters.h"
#include "held_capture.h"
#include "modaldriver.h"
#include "start_and_wait.h"

#include <QDateTime>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QToolButton>
#include <QWindow>

#include <dlfcn.h>

#include <string>
#include <QLabel>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

const char kSending[] = "torva-sp0";
const char kCaptured[] = "torva-sp1";
bool g_namespaceReady = false;
QString g_config;

// The style's options of an item, as its delegate paints it.
class ItemOptions : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
};

// The middle of a row's check box, in the coordinates of the tree's window.
QPoint checkBoxCentre(QTreeWidget* tree, QTreeWidgetItem* row)
{
    const QModelIndex index = tree->model()->index(tree->indexOfTopLevelItem(row), 0);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualRect(index);
    ItemOptions().initStyleOption(&option, index);
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    return tree->viewport()->mapTo(tree->window(), box.center());
}

// The captured end held as one slow to open.
class HeldCapture : public HeldVethCapture {
public:
    explicit HeldCapture(bool guarded = true) : HeldVethCapture(kCaptured, kSending, guarded) {}
};

// An adapter of the fake capture module whose opening the test holds.
class FakeHeldStart {
public:
    using HoldStartFn = void (*)(CPCEAdapter*, int);
    using ReceivingSinceFn = int64_t (*)(CPCEAdapter*);
    using StartFailureFn = void (*)(CPCEAdapter*, int);
    using StartedOnFn = int (*)(CPCEAdapter*);

    // Whether the module and the adapter fake://<number> are there.
    bool load(const char16_t* number)
    {
        BVPCE_GetDefaultCaptureEngine(&m_engine);
        if (!m_engine || m_engine->LoadModule(TORVA_FAKE_MODULE) != 0)
            return false;
        void* module = dlopen(QString::fromUtf16(TORVA_FAKE_MODULE).toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!module)
            return false;
        m_holdStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HoldStart"));
        m_receivingSince = reinterpret_cast<ReceivingSinceFn>(dlsym(module, "FakePce_ReceivingSince"));
        m_startFailure = reinterpret_cast<StartFailureFn>(dlsym(module, "FakePce_SetStartFailure"));
        m_hangStart = reinterpret_cast<HoldStartFn>(dlsym(module, "FakePce_HangStart"));
        m_startedOn = reinterpret_cast<StartedOnFn>(dlsym(module, "FakePce_StartedOn"));
        dlclose(module);
        m_id = QStringLiteral("fake://") + QString::fromUtf16(number);
        m_adapter = m_engine->CreateAdapter(reinterpret_cast<const char16_t*>(m_id.utf16()));
        return m_holdStart && m_receivingSince && m_startFailure && m_hangStart && m_startedOn && m_adapter;
    }
    // An analysis of 100 Mbps on it.
    AnalysisStartParam analysis() const
    {
        AnalysisStartParam param;
        param.bandWidth = 100;
        param.adapters << m_id;
        return param;
    }
    ~FakeHeldStart()
    {
        if (m_adapter) {
            m_holdStart(m_adapter, 0);
            m_hangStart(m_adapter, 0);
            m_startFailure(m_adapter, 0);
            m_adapter->Release();
        }
        if (m_engine)
            m_engine->Release();
    }
    void hold(bool on) { m_holdStart(m_adapter, on ? 1 : 0); }
    // While on, its starts wait without end, as an opening hung in the system.
    void hang(bool on) { m_hangStart(m_adapter, on ? 1 : 0); }
    // The system's number of the thread that last began to start it, or 0.
    int startedOn() { return m_startedOn(m_adapter); }
    // Its next starts are refused, as an adapter that cannot capture.
    void refuse(bool on) { m_startFailure(m_adapter, on ? 1 : 0); }
    int64_t receivingSince() { return m_receivingSince(m_adapter); }

private:
    CPCECaptureEngine* m_engine = nullptr;
    QString m_id;
    CPCEAdapter* m_adapter = nullptr;
    HoldStartFn m_holdStart = nullptr;
    ReceivingSinceFn m_receivingSince = nullptr;
    StartFailureFn m_startFailure = nullptr;
    HoldStartFn m_hangStart = nullptr;
    StartedOnFn m_startedOn = nullptr;
};

// The real-time start page, shown or not.
QWidget* startPageWidget()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QLatin1String("CRealTimeStartPage"))
            return widget;
    }
    return nullptr;
}

// Answers every box that has a button of role (or text) with it,
// recording the question in asked, when given.
ModalDriver::Handler answerQuestions(QMessageBox::ButtonRole role, const QString& text, QStringList* asked)
{
    return [role, text, asked](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == role || button->text() == text) {
                if (asked)
                    *asked << box->text();
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    };
}

// A start during a run: its questions are answered "是" (recorded in
// asked), and the report of an earlier case's run is dropped.
QList<ModalDriver::Handler> answersToAStartDuringARun(QStringList* asked)
{
    return {answerQuestions(QMessageBox::YesRole, QStringLiteral("是"), asked),
            answerQuestions(QMessageBox::DestructiveRole, QStringLiteral("不保存"), nullptr)};
}

} // namespace

class TestIntegrationStartPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clickActsWhileAdaptersOpen();
    void startLeavesTheWindowToItsEvents();
    void startShowsItIsUnderWay();
    void returnHomeCallsOffTheStart();
    void startAfterACalledOffOneOnAHeldAdapterCaptures();
    void closeDuringStartAsksAndTheRunGoesOn();
    void endAgreedDuringRestartEndsTheNewRun();
    void restartShowsANewRunStartingAndKeepsItsStart();
    void plannedStartShowsOnThePlanPage();
    void everyStartGoesTheSameWay_data();
    void everyStartGoesTheSameWay();

private:
    // The start page with only the captured end chosen, or null.
    QWidget* readyStartPage();
    // The same, with its "开始" and the shown "返回首页"; null when one is not there.
    QWidget* readyStartPage(QPushButton** start, QToolButton** home);

    NetworkConfigInterface* m_network = nullptr;
    CoreGuiInterface* m_core = nullptr;
    RealTimeAnalysisInterface* m_realTime = nullptr;
};

void TestIntegrationStartPage::initTestCase()
{
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace");
    integration::ShownProgram shown;
    QVERIFY(integration::showProgram(&shown));
    m_core = shown.core;
    m_realTime = shown.realTime;
    m_network = shown.network;
}

void TestIntegrationStartPage::clickActsWhileAdaptersOpen()
{
    HeldCapture held;
    const QString id = held.hold();
    QVERIFY(!id.isEmpty());

    // The page comes while the adapter is still held.
    QWidget* window = m_core->mainWindow();
    QVERIFY(integration::trigger(window, "realTimeAnalysis"));
    const bool heldWhileShown = held.holding();
    auto* page = window->findChild<QWidget*>(QStringLiteral("CRealTimeStartPage"));
    QVERIFY(page && page->isVisible());
    auto* tree = page->findChild<QTreeWidget*>();
    QTreeWidgetItem* row = nullptr;
    for (QTreeWidgetItem* each : m_realTime->adapterList()) {
        if (each->text(8) == id)
            row = each;
    }
    QVERIFY(row);
    QCOMPARE(row->checkState(0), Qt::Unchecked);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, checkBoxCentre(tree, row));
    QCOMPARE(row->checkState(0), Qt::Checked);
    const bool heldAtClick = held.holding();

    held.end();
    QVERIFY2(heldWhileShown && heldAtClick, "the page waited for the adapters to open");
    // The adapter list counts once its adapters are open.
    for (int tick = 0; tick < 30 && row->text(5) == QLatin1String("0"); ++tick) {
        QVERIFY(netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')}));
        QTest::qWait(100);
    }
    QVERIFY(row->text(5).toInt() > 0);
}

void TestIntegrationStartPage::startLeavesTheWindowToItsEvents()
{
    HeldCapture held;
    QVERIFY(!held.hold().isEmpty());
    QWidget* page = readyStartPage();
    QVERIFY(page);
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QVERIFY(start);
    // While the adapter cannot open, the window serves a timer, and a
    // second click meanwhile starts nothing more.
    bool servedWhileHeld = false;
    QTimer::singleShot(0, page, [&] {
        servedWhileHeld = held.holding();
        start->click();
        held.end();
    });
    start->click();
    QVERIFY(QTest::qWaitFor([&] { return m_network->captureStartTime() != 0 && !page->isVisible(); }, 60000));
    held.end();
    QVERIFY2(servedWhileHeld, "the window waited for the adapter to open");
    QCOMPARE(integration::closeMessages(), QStringList());
    QCOMPARE(m_network->captureStopTime(), qint64(0));
    m_realTime->analysisControlInterface()->stopAnalysis();
}

QWidget* TestIntegrationStartPage::readyStartPage()
{
    QWidget* page = integration::showStartPage(m_core->mainWindow());
    if (!page || !integration::checkOnlyAdapter(m_realTime, kCaptured))
        return nullptr;
    page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"))->setValue(100);
    return page;
}

namespace {

// The shown button of the page's tool bar that carries the action.
QToolButton* shownButton(QWidget* window, const char* action)
{
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (button->isVisible() && button->defaultAction() &&
            button->defaultAction()->objectName() == QLatin1String(action))
            return button;
    }
    return nullptr;
}

} // namespace

QWidget* TestIntegrationStartPage::readyStartPage(QPushButton** start, QToolButton** home)
{
    QWidget* page = readyStartPage();
    *start = page ? page->findChild<QPushButton*>(QStringLiteral("buttonStart")) : nullptr;
    *home = shownButton(m_core->mainWindow(), "returnHome");
    return *start && *home ? page : nullptr;
}

// Until the analysis page shows, the page says that the start is under way,
// and none of its own controls takes a click; "返回首页" does, which calls
// the start off.
void TestIntegrationStartPage::startShowsItIsUnderWay()
{
    HeldCapture held;
    QVERIFY(!held.hold().isEmpty());
    QWidget* page = readyStartPage();
    QVERIFY(page);
    QWidget* window = m_core->mainWindow();
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QWidget* adapters = page->findChild<QWidget*>(QStringLiteral("qbvAdapterWidget"));
    QToolButton* home = shownButton(window, "returnHome");
    QVERIFY(start && adapters && home);
    QCOMPARE(start->text(), QStringLiteral("开始"));
    QStringList whileHeld;
    QTimer::singleShot(0, page, [&] {
        whileHeld << start->text() << QString::number(start->isEnabled()) << QString::number(home->isEnabled())
                  << QString::number(adapters->isEnabled()) << QString::number(held.holding());
        held.end();
    });
    start->click();
    QVERIFY(QTest::qWaitFor([&] { return !whileHeld.isEmpty(); }, 60000));
    held.end();
    QCOMPARE(whileHeld, (QStringList{QStringLiteral("正在启动…"), QStringLiteral("0"), QStringLiteral("1"),
                                     QStringLiteral("0"), QStringLiteral("1")}));
    QVERIFY(QTest::qWaitFor([&] { return !page->isVisible(); }, 60000));
    QCOMPARE(integration::closeMessages(), QStringList());
    QVERIFY(m_network->captureStartTime() != 0 && m_network->captureStopTime() == 0);
    m_realTime->analysisControlInterface()->stopAnalysis();
    // Back on the page, it starts as before.
    QVERIFY(readyStartPage());
    QCOMPARE(start->text(), QStringLiteral("开始"));
    QVERIFY(start->isEnabled() && adapters->isEnabled() && shownButton(window, "returnHome")->isEnabled());
}

// "返回首页" while an adapter's opening does not answer (one of the fake
// capture module, hung by the test throughout): the home page shows and the
// start is over at once, the start page usable again. Until the opening
// answers, a start on another adapter captures at once, and a start on both
// leaves the hung one out and names it.
void TestIntegrationStartPage::returnHomeCallsOffTheStart()
{
    FakeHeldStart fake;
    QVERIFY(fake.load(u"74"));
    fake.hang(true);
    const auto letGo = qScopeGuard([&fake] { fake.hang(false); });
    QPushButton* start = nullptr;
    QToolButton* home = nullptr;
    QWidget* page = readyStartPage(&start, &home);
    QVERIFY(page);
    const qint64 startedBefore = m_network->captureStartTime();
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    const AnalysisStartParam hung = fake.analysis();
    QCOMPARE(control->startAnalysis(&hung, 0), 1);
    QVERIFY(QTest::qWaitFor([&fake] { return fake.startedOn() != 0; }, 60000));
    home->click();
    const QStringList afterHome{QString::number(page->isVisible()), QString::number(control->isStarting()),
                                QString::number(m_network->isStartingCapture()), start->text(),
                                QString::number(start->isEnabled())};
    QCOMPARE(afterHome, (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                     QStringLiteral("开始"), QStringLiteral("1")}));
    QCOMPARE(m_network->captureStartTime(), startedBefore);

    // The page's start on the captured end alone, then one on both; each
    // as "notices|ran while the opening hangs".
    QStringList whileHung;
    QString captured;
    for (int both = 0; both < 2; ++both) {
        QVERIFY(readyStartPage());
        const qint64 before = m_network->captureStartTime();
        if (both == 0) {
            for (QTreeWidgetItem* row : m_realTime->adapterList()) {
                if (row->checkState(0) == Qt::Checked)
                    captured = row->text(8);
            }
            start->click();
        } else {
            AnalysisStartParam param = hung;
            param.adapters << captured;
            QCOMPARE(control->startAnalysis(&param, 0), 1);
        }
        QVERIFY(QTest::qWaitFor([&] { return !control->isStarting(); }, 60000));
        const bool ran = m_network->captureStartTime() != before && m_network->captureStopTime() == 0;
        whileHung << integration::closeMessages().join(QLatin1Char('|')) + QLatin1Char('|') +
                         QString::number(ran && fake.receivingSince() == 0);
        control->stopAnalysis();
    }
    QCOMPARE(whileHung, (QStringList{QStringLiteral("|1"),
                                     QStringLiteral("提示|以下网卡无法开始捕获，分析只在其余网卡上进行：\n"
                                                    "74：上次打开仍未返回|1")}));
    QCOMPARE(integration::closeMessages(), QStringList());
}

// An adapter whose opening hangs in the system keeps its shared adapter
// object busy: the start page's list waits on it, and so did a start that
// merely took the adapter in. "返回首页" during a start on it, and a start on
// the other end alone captures at once, while it still hangs.
void TestIntegrationStartPage::startAfterACalledOffOneOnAHeldAdapterCaptures()
{
    HeldCapture held(false);
    QVERIFY(!held.hold().isEmpty());
    QPushButton* start = nullptr;
    QToolButton* home = nullptr;
    QVERIFY(readyStartPage(&start, &home));
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    start->click();
    home->click();
    QVERIFY(!control->isStarting());
    QVERIFY(integration::showStartPage(m_core->mainWindow()) && integration::checkOnlyAdapter(m_realTime, kSending));
    const qint64 before = m_network->captureStartTime();
    start->click();
    QVERIFY(QTest::qWaitFor([&] { return !control->isStarting(); }, 60000));
    const bool ranWhileHeld = held.holding() && m_network->captureStartTime() != before &&
                              m_network->captureStopTime() == 0;
    control->stopAnalysis();
    held.end();
    QVERIFY2(ranWhileHeld, "the start waited for the adapter that hangs");
    QCOMPARE(integration::closeMessages(), QStringList());
}

// "×" while the adapters open asks as during a run; "否" lets the start go
// on, and its run counts.
void TestIntegrationStartPage::closeDuringStartAsksAndTheRunGoesOn()
{
    HeldCapture held;
    QVERIFY(!held.hold().isEmpty());
    QWidget* page = readyStartPage();
    QVERIFY(page);
    QWidget* window = m_core->mainWindow();
    QStringList asked;
    bool heldWhenAsked = false;
    ModalDriver driver({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        asked << box->text();
        heldWhenAsked = held.holding();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::NoRole || button->text() == QStringLiteral("否"))
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
        return true;
    }});
    bool closed = false;
    QTimer::singleShot(0, page, [&] {
        window->findChild<QToolButton*>(QStringLiteral("toolButtonClose"))->click();
        closed = true;
    });
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    QVERIFY(QTest::qWaitFor([&] { return closed; }, 60000));
    held.end();
    QCOMPARE(asked, QStringList{QStringLiteral("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？")});
    QVERIFY2(heldWhenAsked, "the question came once the start was over");
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return m_network->captureStartTime() != 0 && !page->isVisible(); }, 60000));
    auto* statistics = m_realTime->statisticsGroupsInterface()->globalTrafficGroup();
    QVERIFY(QTest::qWaitFor(
        [&] {
            netnsveth::sendRaw(QString::fromLatin1(kSending), {QByteArray(60, '\xff')});
            return statistics->value("Total.Pkt") > 0;
        },
        torvatest::kQtryHangGuardMs));
    QCOMPARE(driver.unexpected, QStringList());
    m_realTime->analysisControlInterface()->stopAnalysis();
}

// "结束分析" agreed while "重新分析" opens its adapter ends the new run once
// it runs, not the start: an adapter of the fake capture module holds its
// opening.
void TestIntegrationStartPage::endAgreedDuringRestartEndsTheNewRun()
{
    FakeHeldStart fake;
    QVERIFY(fake.load(u"71"));

    const AnalysisStartParam param = fake.analysis();
    QCOMPARE(startAnalysisAndWait(m_realTime->analysisControlInterface(), &param, 0), 1);
    QWidget* window = m_core->mainWindow();
    QVERIFY(integration::settle(window));
    const qint64 first = m_network->captureStartTime();
    const int64_t before = fake.receivingSince();
    fake.hold(true);
    QStringList asked;
    ModalDriver driver({answerQuestions(QMessageBox::YesRole, QStringLiteral("是"), &asked)});
    QVERIFY(integration::trigger(window, "restartAnalysis"));
    QVERIFY(integration::trigger(window, "closeAnalysis"));
    const bool heldWhenAgreed = fake.receivingSince() == before;
    fake.hold(false);
    // The restart is over, and whatever ran then ended.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !m_network->isStartingCapture() && m_network->captureStopTime() >= m_network->captureStartTime();
        },
        60000));
    QCOMPARE(asked, (QStringList{QStringLiteral("重新开始分析会清空之前所有的数据，确认重新分析？"),
                                 QStringLiteral("结束分析后会自动生成报表并跳转到查看\r\n报表界面，确认结束分析？")}));
    QVERIFY2(heldWhenAgreed, "the question came once the restart was over");
    QVERIFY2(m_network->captureStartTime() > first, "the restart's run never began");
    QVERIFY(m_network->captureStopTime() >= m_network->captureStartTime());
}

// While "重新分析" stops the run and opens its adapters, the analysis page
// says that a new run is starting, the start page's own controls (its
// bandwidth too, which the start would not use) take nothing, and a
// plan's start meanwhile ends nothing: the restart's run begins.
void TestIntegrationStartPage::restartShowsANewRunStartingAndKeepsItsStart()
{
    FakeHeldStart fake;
    QVERIFY(fake.load(u"72"));
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    const AnalysisStartParam param = fake.analysis();
    QStringList asked;
    ModalDriver driver(answersToAStartDuringARun(&asked));
    QCOMPARE(startAnalysisAndWait(control, &param, 0), 1);
    QWidget* window = m_core->mainWindow();
    QVERIFY(integration::settle(window));
    const qint64 first = m_network->captureStartTime();
    auto* title = window->findChild<QLabel*>(QStringLiteral("startTimeLabel"));
    auto* duration = window->findChild<QLabel*>(QStringLiteral("durationLabel"));
    QWidget* page = startPageWidget();
    QVERIFY(title && duration && page);
    auto* bandwidth = page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"));
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    QToolButton* restart = shownButton(window, "restartAnalysis");
    QVERIFY(bandwidth && start && restart);
    QVERIFY(title->text().startsWith(QStringLiteral("开始分析时间：")));

    fake.hold(true);
    QVERIFY(integration::trigger(window, "restartAnalysis"));
    // The restart's start is under way: its adapter is held.
    QVERIFY(QTest::qWaitFor([&] { return m_network->isStartingCapture(); }, 60000));
    const QStringList whileStarting{title->text(), duration->text(), QString::number(restart->isEnabled()),
                                    QString::number(bandwidth->isEnabled()), start->text(),
                                    QString::number(control->isStarting())};
    AnalysisStartParam plan;
    plan.bandWidth = 200;
    plan.adapters << QStringLiteral("fake://72");
    const int planStarted = control->startAnalysis(&plan, 1);
    const bool stillStarting = m_network->isStartingCapture();
    fake.hold(false);
    QVERIFY(QTest::qWaitFor([&] { return !control->isStarting(); }, 60000));
    QCOMPARE(whileStarting, (QStringList{QStringLiteral("正在启动…"), QString(), QStringLiteral("0"),
                                         QStringLiteral("0"), QStringLiteral("正在启动…"), QStringLiteral("1")}));
    QCOMPARE(planStarted, 0);
    QVERIFY2(stillStarting, "the plan's start ended the restart's");
    QVERIFY2(m_network->captureStartTime() > first && m_network->captureStopTime() == 0,
             "the restart's run never began");
    QVERIFY(title->text().startsWith(QStringLiteral("开始分析时间：")));
    QVERIFY(duration->text().startsWith(QStringLiteral("分析持续时间：")));
    QVERIFY(restart->isEnabled() && bandwidth->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("开始"));
    QCOMPARE(asked, QStringList{QStringLiteral("重新开始分析会清空之前所有的数据，确认重新分析？")});
    QCOMPARE(driver.unexpected, QStringList());
    control->stopAnalysis();
}

// A plan armed inside its window starts at once. While its adapter opens,
// the plan page, still shown, says so as the start page does, and none of
// its buttons takes a click; once capture runs they are as before.
void TestIntegrationStartPage::plannedStartShowsOnThePlanPage()
{
    FakeHeldStart fake;
    QVERIFY(fake.load(u"73"));
    const QDateTime now = QDateTime::currentDateTime();
    integration::writeSettingsArray(g_config, QStringLiteral("schedulePlan.ini"), QStringLiteral("SchedulePlan"),
                                    {{{QStringLiteral("planName"), QStringLiteral("启动中")},
                                      {QStringLiteral("bandWidth"), 100},
                                      {QStringLiteral("adapters"), QStringList{QStringLiteral("fake://73")}},
                                      {QStringLiteral("cycle"), 1},
                                      {QStringLiteral("beginTime"), now.addSecs(-60)},
                                      {QStringLiteral("endTime"), now.addSecs(1800)}}});
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    QWidget* window = m_core->mainWindow();
    QMetaObject::invokeMethod(window, "showStartPage");
    QVERIFY(integration::trigger(window, "timerAnalyse"));
    auto* page = window->findChild<QWidget*>(QStringLiteral("schedulePlanWidget"));
    QVERIFY(page && page->isVisible());
    auto* table = page->findChild<QTableView*>(QStringLiteral("schedulePlanTableView"));
    QVERIFY(table);
    QCOMPARE(table->model()->rowCount(), 1);
    table->selectRow(0);
    // Each button, "text" or "text off" when it takes no click.
    const auto buttons = [page] {
        QStringList shown;
        for (const char* name : {"addPushButton", "editPushButton", "deletePushButton", "buttonStart"}) {
            auto* button = page->findChild<QPushButton*>(QLatin1String(name));
            shown << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" off"));
        }
        return shown;
    };
    const QStringList idle = buttons();

    fake.hold(true);
    page->findChild<QPushButton*>(QStringLiteral("buttonStart"))->click();
    const QStringList whileHeld = buttons() << QString::number(page->isVisible())
                                            << QString::number(m_network->isStartingCapture());
    fake.hold(false);
    QVERIFY(QTest::qWaitFor([&] { return !control->isStarting(); }, 60000));
    const QStringList after = buttons();
    const bool ran = m_network->captureStartTime() != 0 && m_network->captureStopTime() == 0;
    // The operator ends the plan's run, as at any run.
    QStringList asked;
    ModalDriver driver({answerQuestions(QMessageBox::YesRole, QStringLiteral("是"), &asked)});
    QVERIFY(integration::trigger(window, "closeAnalysis"));
    QVERIFY(integration::startIsOver(m_network));

    QCOMPARE(idle, (QStringList{QStringLiteral("添加"), QStringLiteral("编辑"), QStringLiteral("删除"),
                                QStringLiteral("开始")}));
    QCOMPARE(whileHeld, (QStringList{QStringLiteral("添加 off"), QStringLiteral("编辑 off"),
                                     QStringLiteral("删除 off"), QStringLiteral("正在启动… off"),
                                     QStringLiteral("1"), QStringLiteral("1")}));
    QCOMPARE(after, idle);
    QVERIFY2(ran, "the plan's run never began");
    QVERIFY(m_network->captureStopTime() >= m_network->captureStartTime());
    QCOMPARE(driver.unexpected, QStringList());
}

void TestIntegrationStartPage::everyStartGoesTheSameWay_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("captures");
    QTest::newRow("开始, capture runs") << "start" << true;
    QTest::newRow("开始, capture cannot start") << "start" << false;
    QTest::newRow("a plan's start, capture runs") << "plan" << true;
    QTest::newRow("a plan's start, capture cannot start") << "plan" << false;
    QTest::newRow("重新分析, capture runs") << "restart" << true;
    QTest::newRow("重新分析, capture cannot start") << "restart" << false;
}

// A start during a run, whichever began it ("开始", a plan or "重新分析"),
// goes one way: the run ends, the pages say that a new run is starting and
// the start page's controls take nothing while the adapter opens; then a
// run begins, or, when capture cannot start, the operator is told why and
// the pages are as they were.
void TestIntegrationStartPage::everyStartGoesTheSameWay()
{
    QFETCH(QString, entry);
    QFETCH(bool, captures);
    FakeHeldStart fake;
    QVERIFY(fake.load(u"73"));
    AnalysisControlInterface* control = m_realTime->analysisControlInterface();
    const AnalysisStartParam param = fake.analysis();
    QStringList asked;
    // The notices, "title|text".
    QStringList told;
    ModalDriver driver(answersToAStartDuringARun(&asked) << [&told](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        told << box->windowTitle() + QLatin1Char('|') + box->text();
        QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
        return true;
    });
    QCOMPARE(startAnalysisAndWait(control, &param, 0), 1);
    QWidget* window = m_core->mainWindow();
    QVERIFY(integration::settle(window));
    const qint64 first = m_network->captureStartTime();
    QWidget* page = startPageWidget();
    QVERIFY(page);
    auto* start = page->findChild<QPushButton*>(QStringLiteral("buttonStart"));
    auto* bandwidth = page->findChild<QSpinBox*>(QStringLiteral("bandwidthSpinBox"));
    QWidget* adapters = page->findChild<QWidget*>(QStringLiteral("qbvAdapterWidget"));
    auto* title = window->findChild<QLabel*>(QStringLiteral("startTimeLabel"));
    QVERIFY(start && bandwidth && adapters && title);
    const auto shown = [&] {
        return QStringList{start->text(),
                           QString::number(start->isEnabled()),
                           QString::number(bandwidth->isEnabled()),
                           QString::number(adapters->isEnabled()),
                           QString::number(control->isStarting()),
                           // Its words, without the time.
                           title->text().section(QStringLiteral("："), 0, 0)};
    };

    fake.hold(true);
    fake.refuse(!captures);
    if (entry == QLatin1String("restart"))
        QVERIFY(integration::trigger(window, "restartAnalysis"));
    else
        QCOMPARE(control->startAnalysis(&param, entry == QLatin1String("plan") ? 1 : 0), 1);
    QVERIFY(QTest::qWaitFor([&] { return m_network->isStartingCapture(); }, 60000));
    const QStringList whileStarting = shown() << QString::number(m_network->captureStopTime() != 0);
    fake.hold(false);
    QVERIFY(QTest::qWaitFor([&] { return !control->isStarting(); }, 60000));
    QVERIFY(integration::settle(window));
    // The notice of a start that failed.
    if (!captures)
        QVERIFY(QTest::qWaitFor([&told] { return !told.isEmpty(); }, 60000));
    const bool newRun = m_network->captureStartTime() > first && m_network->captureStopTime() == 0;

    QCOMPARE(whileStarting, (QStringList{QStringLiteral("正在启动…"), QStringLiteral("0"), QStringLiteral("0"),
                                         QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("正在启动…"),
                                         QStringLiteral("1")}));
    QCOMPARE(shown(), (QStringList{QStringLiteral("开始"), QStringLiteral("1"), QStringLiteral("1"),
                                   QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("开始分析时间")}));
    QCOMPARE(newRun, captures);
    QCOMPARE(told, captures ? QStringList()
                            : QStringList{QStringLiteral("错误|网卡捕获启动失败，无法开始捕获。\n73：fake adapter refused to start")});
    QCOMPARE(driver.unexpected, QStringList());
    control->stopAnalysis();
}

int main(int argc, char** argv)
{
    return integration::runWithPair<TestIntegrationStartPage>(argc, argv, kSending, kCaptured, &g_namespaceReady,
                                                              &g_config);
}

#include "test_integration_startpage.moc"
