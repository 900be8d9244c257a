/*
 * Builds the real-time analysis screen and runs its restart and close. It has a tool bar of page
 * actions plus the restart and close commands, and a work widget that holds the title line above a
 * proxy area showing one page at a time. The setup methods create the traffic, Top, diagnosis and
 * security pages, and register each tab's model class with the plug-in manager under its class
 * name. A restart goes through the injected restarter: its stop callback marks a run due and
 * pauses a visible Top page, and its finished callback, or a start that never began, calls
 * endRestart. Closing either emits closeAgreed to a connected taker or stops capture itself and
 * shows the report.
 */
#include "canalysiswidgethelper.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "ReportInterface.h"
#include "analysissources.h"
#include "canalysiswidget.h"
#include "cdnsanalysis.h"
#include "cdosattackanalysis.h"
#include "csecuritymodels.h"
#include "ctcpportscananalysis.h"
#include "cwormanalysis.h"
#include "ctitlewidget.h"
#include "ctopmodels.h"
#include "ctrafficanalysiswidget.h"
#include "ctrafficmodels.h"
#include "pluginlookup.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"
#include "qbvtoolbarwidget.h"

#include <QAction>
#include <QIcon>
#include <QMetaMethod>
#include <QPointer>
#include <QDebug>
#include <QVBoxLayout>

#include <utility>

namespace {

// Tool bar positions of the four page actions; the restart and close commands follow them at
// kEndOfBarIndex, behind a separator.
constexpr int kPageActionIndexTraffic = 1;
constexpr int kPageActionIndexTop = 2;
constexpr int kPageActionIndexDiagnosis = 3;
constexpr int kPageActionIndexSecurity = 4;
// Tab positions handed to addTab; every tab of one page gets the same index, so their order is the
// order of the calls.
constexpr int kTopTabIndex = 5;
constexpr int kDnsTabIndex = 4;
constexpr int kSecurityTabIndex = 5;
constexpr int kEndOfBarIndex = 10;

// Makes Model creatable by className through the plug-in manager before its tab action is added to
// the Top page.
template <class Model>
void registerTopModel(AnalysisIntrtface* pages, const char* className)
{
    QbvPluginManager::instance()->registerObject(className, Model::staticMetaObject);
    pages->addTopAnalysisAction(Model::tabAction(), kTopTabIndex);
}

bool confirmed(const QString& question)
{
    return qbvAskQuestion(nullptr, question);
}

} // namespace

// The separator is added before the two commands at the same index, so it sits in front of them.
CAnalysisWidgetHelper::CAnalysisWidgetHelper(QObject* parent) : QObject(parent), m_toolBar(new QbvToolBarWidget)
{
    qCDebug(realtimeLog) << "CAnalysisWidgetHelper Create";
    m_toolBar->addSeparator(kEndOfBarIndex);

    m_restartAction = new QAction(QIcon(QStringLiteral(":/realtime/restartAnalysis.png")), tr("重新分析"), this);
    m_restartAction->setObjectName(QStringLiteral("restartAnalysis"));
    connect(m_restartAction, &QAction::triggered, this, &CAnalysisWidgetHelper::restartAnalysis);
    m_toolBar->addCommand(m_restartAction, kEndOfBarIndex);

    m_closeAction = new QAction(QIcon(QStringLiteral(":/realtime/closeAnalysis.png")), tr("结束分析"), this);
    m_closeAction->setObjectName(QStringLiteral("closeAnalysis"));
    m_toolBar->addCommand(m_closeAction, kEndOfBarIndex);
    connect(m_closeAction, &QAction::triggered, this, &CAnalysisWidgetHelper::closeAnalysis);

    m_workWidget = new QWidget;
    m_workWidget->setObjectName(QStringLiteral("realTimeWorkWidget"));
    // The title widget, the proxy area and the layout are children of m_workWidget and go with it.
    m_titleWidget = new CTitleWidget(m_workWidget, AnalysisSources::fromPlugins().network);
    m_workSpace = new QbvProxyWidget(m_workWidget);
    m_workSpace->setObjectName(QStringLiteral("realTimeWorkSpace"));
    m_workSpace->setAnimation(true);
    auto* layout = new QVBoxLayout(m_workWidget);
    layout->setMargin(0);
    // Replaces the zero margin just set, leaving 8 pixels on the right only.
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(m_titleWidget);
    layout->addWidget(m_workSpace);
}

// The pages, the tool bar and the work widget are created here without a parent, so they are freed
// here; the actions are children of this object.
CAnalysisWidgetHelper::~CAnalysisWidgetHelper()
{
    delete m_trafficPage;
    delete m_topPage;
    delete m_diagnosisPage;
    delete m_securityPage;
    delete m_toolBar;
    delete m_workWidget;
}

// Records which action belongs to which page, so showAnalysisWidget can tell them apart by sender;
// a page that is neither Top nor at the diagnosis index counts as security.
CAnalysisWidget* CAnalysisWidgetHelper::addPage(const QString& text, const char* objectName, int index, bool topTen)
{
    // The page's picture is named after its action.
    auto* action = new QAction(QIcon(QStringLiteral(":/realtime/%1.png").arg(QLatin1String(objectName))), text, this);
    action->setObjectName(QString::fromLatin1(objectName));
    // The page has no parent; the destructor frees it through the page member the caller stores it
    // in.
    auto* page = new CAnalysisWidget(nullptr, topTen);
    connect(action, &QAction::triggered, this, &CAnalysisWidgetHelper::showAnalysisWidget);
    m_toolBar->addAction(action, index);
    if (topTen) {
        m_topAction = action;
        page->setObjectName(QStringLiteral("topAnalysisWidget"));
    } else if (index == kPageActionIndexDiagnosis) {
        m_diagnosisAction = action;
    } else {
        m_securityAction = action;
    }
    return page;
}

// Traffic has its own slot rather than showAnalysisWidget, because its page's refresh must be
// switched on as it is shown.
void CAnalysisWidgetHelper::setupTrafficAnalysis()
{
    qCDebug(realtimeLog) << tr("流量分析");
    m_trafficPage = new CTrafficAnalysisWidget;
    auto* action = new QAction(QIcon(QStringLiteral(":/realtime/trafficAnalysis.png")), tr("流量分析"), this);
    action->setObjectName(QStringLiteral("trafficAnalysis"));
    action->setProperty("widgetName", QStringLiteral("CTrafficAnalysisWidget"));
    connect(action, &QAction::triggered, this, &CAnalysisWidgetHelper::showTrafficAnalysisWidget);
    m_toolBar->addAction(action, kPageActionIndexTraffic);
}

void CAnalysisWidgetHelper::setupTopAnalysis()
{
    // m_topPage must be set before the models are registered, since addTopAnalysisAction adds
    // their tabs to it.
    m_topPage = addPage(tr("Top分析"), "topAnalysis", kPageActionIndexTop, true);
    registerTopModel<CTopAppProtocolModel>(this, "CTopAppProtocolModel");
    registerTopModel<CTopIPAddrTrafficModel>(this, "CTopIPAddrTrafficModel");
    registerTopModel<CTopSendBroadModel>(this, "CTopSendBroadModel");
    registerTopModel<CTopSendMultModel>(this, "CTopSendMultModel");
    registerTopModel<CTopSendRecivPktModel>(this, "CTopSendRecivPktModel");
    registerTopModel<CTopSendRecivResetModel>(this, "CTopSendRecivResetModel");
    registerTopModel<CTopSendSynModel>(this, "CTopSendSynModel");
    registerTopModel<CTopSendSynRecivSynAckModel>(this, "CTopSendSynRecivSynAckModel");
}

void CAnalysisWidgetHelper::setupDiagnosis()
{
    // As with Top, the page must exist before addDiagnosisAction runs.
    m_diagnosisPage = addPage(tr("故障诊断"), "diagnosis", kPageActionIndexDiagnosis, false);
    // Making the tab action makes the DNS analysis.
    QbvPluginManager::instance()->registerObject("CDNSModel", CDNSModel::staticMetaObject);
    addDiagnosisAction(CDNSAnalysis::instance()->tabAction(), kDnsTabIndex);
}

void CAnalysisWidgetHelper::setupSecurityAnalysis()
{
    m_securityPage = addPage(tr("安全分析"), "securityAnalysis", kPageActionIndexSecurity, false);
    // Making the tab actions makes the worm, port-scan and DoS analyses, in
    // this order, and so their threshold items are registered in it.
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CWormModel", CWormModel::staticMetaObject);
    addSecurityAnalysisAction(CWormAnalysis::instance()->tabAction(), kSecurityTabIndex);
    manager->registerObject("CTCPPortScanModel", CTCPPortScanModel::staticMetaObject);
    addSecurityAnalysisAction(CTCPPortScanAnalysis::instance()->tabAction(), kSecurityTabIndex);
    manager->registerObject("CDosAttackModel", CDosAttackModel::staticMetaObject);
    // One DoS analysis gives two tabs: hosts that attack and hosts under attack.
    addSecurityAnalysisAction(CDosAttackAnalysis::instance()->attackTabAction(), kSecurityTabIndex);
    manager->registerObject("CDosByAttackModel", CDosByAttackModel::staticMetaObject);
    addSecurityAnalysisAction(CDosAttackAnalysis::instance()->byAttackTabAction(), kSecurityTabIndex);
}

void CAnalysisWidgetHelper::switchTo()
{
    // The restart command is hidden in start mode 1 and shown in any other.
    m_toolBar->hideButton(m_restartAction, m_startMode == 1);
    auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__);
    if (core) {
        core->navigationBarInterface()->pushWidget(m_toolBar);
        WorkspaceInterface* work = core->workspaceInterface();
        // Animation is off while the work widget is swapped, so the switch shows at once, and is
        // then turned back on.
        work->setAnimation(false);
        work->setWorkWidget(m_workWidget);
        work->setAnimation(true);
    }
    // Shows the tool bar's default page, then refreshes the figures of the current run.
    m_toolBar->triggerDefaultAction();
    showRunNow();
}

void CAnalysisWidgetHelper::showRunNow()
{
    // Pages on show across a start would keep the last run's figures
    // until their next tick, up to a second.
    m_titleWidget->refreshData();
    // A hidden traffic page is not refreshed here.
    if (m_trafficPage->isVisible())
        m_trafficPage->updateModel();
}

void CAnalysisWidgetHelper::setWorkWidget(QWidget* widget)
{
    // A null widget is ignored and the page on show stays.
    if (widget)
        m_workSpace->setWidget(widget);
}

void CAnalysisWidgetHelper::setSourceWidgetName(QString className)
{
    m_workSpace->setSourceWidgetName(className);
}

QRect CAnalysisWidgetHelper::workRect()
{
    return m_workSpace->rect();
}

void CAnalysisWidgetHelper::setAnimation(bool on)
{
    m_workSpace->setAnimation(on);
}

void CAnalysisWidgetHelper::addAction(QAction* action, int order)
{
    m_toolBar->addAction(action, order);
}

bool CAnalysisWidgetHelper::addWidget(QWidget* widget, int order)
{
    // False for a null widget, without calling the tool bar.
    return widget && m_toolBar->addWidget(widget, order);
}

// These three forward to the pages, so they must follow the matching setup; each page pointer is
// null until then.
void CAnalysisWidgetHelper::addTopAnalysisAction(QAction* action, int index)
{
    m_topPage->addTab(action, index);
}

void CAnalysisWidgetHelper::addDiagnosisAction(QAction* action, int index)
{
    m_diagnosisPage->addTab(action, index);
}

void CAnalysisWidgetHelper::addSecurityAnalysisAction(QAction* action, int index)
{
    m_securityPage->addTab(action, index);
}

void CAnalysisWidgetHelper::setAdapters(const QStringList& adapters)
{
    m_adapters = adapters;
}

QStringList CAnalysisWidgetHelper::adapters() const
{
    return m_adapters;
}

void CAnalysisWidgetHelper::setStartMode(int mode)
{
    m_startMode = mode;
}

void CAnalysisWidgetHelper::setRunDue(bool due)
{
    m_runDue = due;
}

bool CAnalysisWidgetHelper::runDue() const
{
    return m_runDue;
}

void CAnalysisWidgetHelper::setCloseTaker(QObject* receiver, const char* member)
{
    // Drops every existing connection of closeAgreed first, so at most one taker holds it. member
    // must be a SLOT() or SIGNAL() string, since the connection is made by name.
    disconnect(this, &CAnalysisWidgetHelper::closeAgreed, nullptr, nullptr);
    if (receiver)
        connect(this, SIGNAL(closeAgreed()), receiver, member);
}

QAction* CAnalysisWidgetHelper::closeAction() const
{
    return m_closeAction;
}

QAction* CAnalysisWidgetHelper::restartAction() const
{
    return m_restartAction;
}

QbvToolBarWidget* CAnalysisWidgetHelper::toolBar() const
{
    return m_toolBar;
}

QWidget* CAnalysisWidgetHelper::workWidget() const
{
    return m_workWidget;
}

CTrafficAnalysisWidget* CAnalysisWidgetHelper::trafficPage() const
{
    return m_trafficPage;
}

CAnalysisWidget* CAnalysisWidgetHelper::topPage() const
{
    return m_topPage;
}

CAnalysisWidget* CAnalysisWidgetHelper::diagnosisPage() const
{
    return m_diagnosisPage;
}

CAnalysisWidget* CAnalysisWidgetHelper::securityPage() const
{
    return m_securityPage;
}

void CAnalysisWidgetHelper::showTrafficAnalysisWidget()
{
    // Refresh goes on as the page is shown; endAnalysis turns it off.
    m_trafficPage->setRefreshing(true);
    m_workSpace->setWidget(m_trafficPage);
}

void CAnalysisWidgetHelper::showAnalysisWidget()
{
    // Only meaningful as a slot: called directly, sender() is null and nothing changes. Any sender
    // that is not the Top or diagnosis action shows the security page.
    const QObject* action = sender();
    if (!action)
        return;
    if (action == m_topAction)
        m_workSpace->setWidget(m_topPage);
    else if (action == m_diagnosisAction)
        m_workSpace->setWidget(m_diagnosisPage);
    else
        m_workSpace->setWidget(m_securityPage);
}

void CAnalysisWidgetHelper::restartAnalysis()
{
    // The question dialog serves window events, so a second click could arrive while the first
    // restart is still open.
    if (m_restarting)
        return;
    m_restarting = true;
    m_restartAction->setEnabled(false);
    // A declined question goes through endRestart too, which enables the command again.
    if (!confirmed(tr("重新开始分析会清空之前所有的数据，确认重新分析？"))) {
        endRestart();
        return;
    }
    // The callbacks may run after this helper is gone, so each one checks the guarded pointer
    // before touching it.
    QPointer<CAnalysisWidgetHelper> helper(this);
    const auto stopped = [helper] {
        if (!helper)
            return;
        // The pages hold a run to report still: the new one, or the one that
        // a restart which cannot capture ended.
        helper->m_runDue = true;
        // Only a Top page that is on show is paused, and endRestart resumes only what was paused
        // here.
        helper->m_topSuspended = helper->m_topPage && helper->m_topPage->isVisible();
        if (helper->m_topSuspended)
            helper->m_topPage->suspendRefresh(true);
    };
    // Reset only once the new capture runs: a restart that cannot capture
    // (the core tells why) keeps the figures of the run it ended.
    const bool underWay = m_restarter && m_restarter(m_adapters, stopped, [helper](bool) {
                              if (helper)
                                  helper->endRestart();
                          });
    if (!underWay)
        endRestart();
}

void CAnalysisWidgetHelper::setRestarter(Restarter restarter)
{
    m_restarter = std::move(restarter);
}

void CAnalysisWidgetHelper::showStarting(bool starting)
{
    m_starting = starting;
    m_titleWidget->setStarting(starting);
    // Restart is clickable only when no start and no restart is under way.
    m_restartAction->setEnabled(!starting && !m_restarting);
    // Shown now: a run's stop holds the window a moment before the
    // adapters open.
    if (starting && m_titleWidget->isVisible())
        m_titleWidget->repaint();
}

void CAnalysisWidgetHelper::endRestart()
{
    // The Top page resumes before showRunNow, so its next tick reads the new run.
    if (m_topSuspended)
        m_topPage->suspendRefresh(false);
    m_topSuspended = false;
    showRunNow();
    m_restarting = false;
    m_restartAction->setEnabled(!m_starting);
    // "结束分析" answered while the start was under way ends the run now.
    if (std::exchange(m_closeWhenStarted, false))
        endAnalysis();
}

void CAnalysisWidgetHelper::closeAnalysis()
{
    // Nothing happens unless the operator agrees.
    if (!confirmed(tr("结束分析后会自动生成报表并跳转到查看") + QStringLiteral("\r\n") + tr("报表界面，确认结束分析？")))
        return;
    // The answer applies to the run once it runs: the start under way
    // counts meanwhile.
    if (m_restarting) {
        m_closeWhenStarted = true;
        return;
    }
    endAnalysis();
}

// Two ways out: a connected taker gets closeAgreed and does the rest, or the helper stops capture,
// stops the traffic refresh and builds the report for the start mode.
void CAnalysisWidgetHelper::endAnalysis()
{
    // The run may have ended while the operator was asked: a plan's end
    // stops it and reports it itself.
    if (!m_runDue)
        return;
    // A planned run ends as its plan has it, once asked as any.
    if (isSignalConnected(QMetaMethod::fromSignal(&CAnalysisWidgetHelper::closeAgreed))) {
        emit closeAgreed();
        return;
    }
    auto* plugin = pluginlookup::find<RealTimeAnalysisInterface>(Q_FUNC_INFO, __LINE__);
    if (plugin && plugin->analysisControlInterface())
        plugin->analysisControlInterface()->stopAnalysis();
    m_trafficPage->setRefreshing(false);
    if (auto* reports = pluginlookup::find<ReportInterface>(Q_FUNC_INFO, __LINE__)) {
        reports->createAndShowReport(m_startMode);
        return;
    }
    // Without a report plug-in, the home action is triggered instead.
    if (auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__)) {
        QAction* home = core->navigationBarInterface()->returnHomeAction();
        home->trigger();
        delete home;
    }
}

// Creates a CGlobalPacketModel by class name and logs its data array when the object really is
// that type; the created object is deleted either way.
void CAnalysisWidgetHelper::test()
{
    QObject* model = QbvPluginManager::instance()->newObject("CGlobalPacketModel", nullptr);
    if (auto* packets = qobject_cast<CGlobalPacketModel*>(model))
        qCDebug(realtimeLog) << "CGlobalPacketModel" << packets->dataArray();
    delete model;
}
