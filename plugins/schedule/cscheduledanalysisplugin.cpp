/*
 * Sets up the scheduling plug-in's entry points and hands the work to the plan and delivery
 * singletons. The constructor registers the two pages by class name, puts the start button on the
 * core's start page and fills the tool bar. The plan page is made on first show and then reused.
 * The home action saves the plans and the delivery settings. When the plan manager asks to return
 * home after a run, the plug-in enters its tool bar again and calls startAgain on the plan widget.
 */
#include "cscheduledanalysisplugin.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "cscheduleplanmanager.h"
#include "cscheduleplanwidget.h"
#include "csendreportmanager.h"
#include "csendsettingwidget.h"
#include "qbvpluginmanager.h"
#include "qbvtoolbarwidget.h"

#include <QAction>
#include <QIcon>
#include <QDebug>

namespace {

// Callers test the result for null. The lookup itself logs a missing core, so they need not.
CoreGuiInterface* coreGui()
{
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core)
        qCWarning(scheduleLog) << "CScheduledAnalysisPlugin: the core plug-in is not loaded";
    return core;
}

} // namespace

CScheduledAnalysisPlugin::CScheduledAnalysisPlugin() : m_toolBar(new QbvToolBarWidget())
{
    qCDebug(scheduleLog) << Q_FUNC_INFO;
    QbvPluginManager* plugins = QbvPluginManager::instance();
    // Registered by class name so that a page can be asked for by the name held in an action's
    // widgetName property.
    plugins->registerObject("CSchedulePlanWidget", CSchedulePlanWidget::staticMetaObject);
    plugins->registerObject("CSendSettingWidget", CSendSettingWidget::staticMetaObject);

    CoreGuiInterface* core = coreGui();
    auto* start = new QAction(tr("定时分析"), this);
    start->setObjectName(QStringLiteral("timerAnalyse"));
    connect(start, &QAction::triggered, this, &CScheduledAnalysisPlugin::into);
    // Without the core, the start button is never placed and the home command is left out. The
    // tool bar still gets its separator and both page actions.
    if (core) {
        core->startPageInterface()->addStartAction(start, 2);
        QAction* home = core->navigationBarInterface()->returnHomeAction();
        // Leaving for home writes the plans and the delivery settings through saveConfig.
        connect(home, &QAction::triggered, this, &CScheduledAnalysisPlugin::saveConfig);
        m_toolBar->addCommand(home, 0);
    }
    m_toolBar->addSeparator(1);

    m_planAction = new QAction(QIcon(QStringLiteral(":/schedule/schedulePlan.png")), tr("调度计划"), this);
    m_planAction->setObjectName(QStringLiteral("schedulePlan"));
    m_planAction->setProperty("widgetName", QStringLiteral("CSchedulePlanWidget"));
    connect(m_planAction, &QAction::triggered, this, &CScheduledAnalysisPlugin::showTimerAnalyseWidget);
    m_toolBar->addAction(m_planAction, 2);

    auto* sendSetting = new QAction(QIcon(QStringLiteral(":/schedule/sendSetting.png")), tr("报表发送"), this);
    sendSetting->setObjectName(QStringLiteral("sendSetting"));
    sendSetting->setProperty("widgetName", QStringLiteral("CSendSettingWidget"));
    connect(sendSetting, &QAction::triggered, this, &CScheduledAnalysisPlugin::showSendSettingWidget);
    m_toolBar->addAction(sendSetting, 3);

    // Queued, so re-entry runs after the plan manager's signal has returned, not inside it.
    connect(CSchedulePlanManager::instance(), &CSchedulePlanManager::returnHomePage, this,
            &CScheduledAnalysisPlugin::getNextTimerAnalyse, Qt::QueuedConnection);
}

CScheduledAnalysisPlugin::~CScheduledAnalysisPlugin()
{
    // The plan widget is made without a parent, so it is deleted here. The QPointer reads null if
    // it was destroyed first.
    delete m_planWidget;
    delete m_toolBar;
}

int CScheduledAnalysisPlugin::initialize(QbvPluginManager*)
{
    CSendReportManager::instance()->loadSettings();
    return 0;
}

QString CScheduledAnalysisPlugin::name()
{
    return QStringLiteral("TimeAnalysis");
}

void CScheduledAnalysisPlugin::analysisStarting() {}

void CScheduledAnalysisPlugin::sendReport(QString reportPath)
{
    CSendReportManager::instance()->sendReport(reportPath);
}

bool CScheduledAnalysisPlugin::savePlans()
{
    return CSchedulePlanManager::instance()->savePlans();
}

CSchedulePlanWidget* CScheduledAnalysisPlugin::planWidget() const
{
    return m_planWidget;
}

void CScheduledAnalysisPlugin::into()
{
    if (CoreGuiInterface* core = coreGui())
        core->navigationBarInterface()->pushWidget(m_toolBar);
    // Triggering the plan action shows the plan page each time the plug-in is entered.
    m_planAction->trigger();
}

void CScheduledAnalysisPlugin::showTimerAnalyseWidget()
{
    // Made on the first request and kept, so the workspace gets the same widget on every later
    // call.
    if (!m_planWidget)
        m_planWidget = new CSchedulePlanWidget(nullptr);
    if (CoreGuiInterface* core = coreGui())
        core->workspaceInterface()->setWorkWidget(m_planWidget);
}

void CScheduledAnalysisPlugin::showSendSettingWidget()
{
    // Only an action sender carries a widgetName. A direct call has no sender and does nothing.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    if (CoreGuiInterface* core = coreGui())
        core->workspaceInterface()->setSourceWidgetName(action->property("widgetName").toString());
}

void CScheduledAnalysisPlugin::saveConfig()
{
    CSchedulePlanManager::instance()->savePlans();
    CSendReportManager::instance()->saveSettings();
}

void CScheduledAnalysisPlugin::getNextTimerAnalyse()
{
    into();
    // into() triggers the plan action, which makes the widget when it is missing, before
    // startAgain is called here.
    if (m_planWidget)
        m_planWidget->startAgain();
}
