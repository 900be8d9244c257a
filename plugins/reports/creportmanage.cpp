#include "creportmanage.h"

#include "CoreInterfaces.h"
#include "SettingInterfaces.h"
#include "creportconfigwidget.h"
#include "creportmanagewidget.h"
#include "cviewreportwidget.h"
#include "qbvdialogparts.h"
#include "qbvtoolbarwidget.h"
#include "reportenvironment.h"

#include <QAction>
#include <QIcon>

namespace {

NavigationBarInterface* navigationBar(const char* caller)
{
    CoreGuiInterface* core = reportFindPlugin<CoreGuiInterface>(caller);
    return core ? core->navigationBarInterface() : nullptr;
}

WorkspaceInterface* workspace(const char* caller)
{
    CoreGuiInterface* core = reportFindPlugin<CoreGuiInterface>(caller);
    return core ? core->workspaceInterface() : nullptr;
}

} // namespace

CReportManage::CReportManage(QObject* parent) : QObject(parent)
{
    m_manageAction = new QAction(QIcon(QStringLiteral(":/report/reportManage.png")), tr("报表管理"), this);
    m_manageAction->setObjectName(QStringLiteral("reportManagerButton"));
    connect(m_manageAction, &QAction::triggered, this, &CReportManage::showReportManage);
    m_viewAction = new QAction(QIcon(QStringLiteral(":/report/viewReport.png")), tr("查看报表"), this);
    m_viewAction->setObjectName(QStringLiteral("viewReportButton"));
    connect(m_viewAction, &QAction::triggered, this, &CReportManage::showViewReport);

    m_toolBar = new QbvToolBarWidget();
    if (NavigationBarInterface* navigation = navigationBar(Q_FUNC_INFO)) {
        QAction* home = navigation->returnHomeAction();
        // Leaving the report pages may drop a report never saved: the way
        // home is taken only once the operator has settled it.
        disconnect(home, &QAction::triggered, nullptr, nullptr);
        connect(home, &QAction::triggered, this, &CReportManage::returnHome);
        m_toolBar->addCommand(home, 0);
    }
    m_toolBar->addSeparator(1);
    m_toolBar->addAction(m_manageAction, 1);
    m_toolBar->addAction(m_viewAction, 5);

    m_configWidget = new CReportConfigWidget();
    if (auto* settings = reportFindPlugin<SystemSettingInterface>(Q_FUNC_INFO)) {
        if (SettingInterface* page = settings->settingInterface())
            page->addSettingWidget(m_configWidget, 5);
    }

    m_manageWidget = new CReportManageWidget();
    m_viewWidget = new CViewReportWidget();
    connect(m_viewWidget, &CViewReportWidget::addReport, m_manageWidget, &CReportManageWidget::addReport);
}

CReportManage::~CReportManage()
{
    delete m_toolBar;
    delete m_manageWidget;
    delete m_viewWidget;
    // Without a settings page the page is still ours; its destruction
    // stores what it shows.
    if (m_configWidget && !m_configWidget->parent())
        delete m_configWidget;
}

void CReportManage::pushToolBar()
{
    if (NavigationBarInterface* navigation = navigationBar(Q_FUNC_INFO))
        navigation->pushWidget(m_toolBar);
}

void CReportManage::switchTo()
{
    pushToolBar();
    m_toolBar->triggerDefaultAction();
}

void CReportManage::into()
{
    switchTo();
}

void CReportManage::showReportManage()
{
    if (WorkspaceInterface* work = workspace(Q_FUNC_INFO))
        work->setWorkWidget(m_manageWidget);
}

void CReportManage::showViewReport()
{
    if (WorkspaceInterface* work = workspace(Q_FUNC_INFO))
        work->setWorkWidget(m_viewWidget);
    m_viewWidget->show();
}

void CReportManage::saveConfig()
{
    if (m_manageWidget)
        m_manageWidget->model()->saveList();
}

void CReportManage::returnHome()
{
    // The operator stays: the way home is a command, which leaves the
    // button of the page on show checked.
    if (!settleUnsavedReport(true))
        return;
    saveConfig();
    if (NavigationBarInterface* navigation = navigationBar(Q_FUNC_INFO)) {
        QAction* home = navigation->returnHomeAction();
        home->trigger();
        delete home;
    }
}

bool CReportManage::settleUnsavedReport(bool leaving)
{
    if (!m_viewWidget->holdsUnsavedReport())
        return true;
    switch (qbvAskToSave(m_viewWidget, tr("分析报表尚未保存，不保存将被丢弃。是否保存报表？"))) {
    case QbvSaveAnswer::Save:
        // Leaving the report pages drops nothing by itself: a report that
        // could not be saved (the operator was told why) stays held, to be
        // saved once the report settings name a folder that takes it.
        return m_viewWidget->saveByOperator(false) || leaving;
    case QbvSaveAnswer::Drop:
        m_viewWidget->dropUnsavedReport();
        return true;
    case QbvSaveAnswer::Stay:
        break;
    }
    return false;
}

void CReportManage::addModelName(const QString& className)
{
    if (!m_modelNames.contains(className))
        m_modelNames.append(className);
}

void CReportManage::showReport(const QString& path)
{
    pushToolBar();
    m_viewWidget->showReportFile(path);
    m_viewAction->trigger();
}

void CReportManage::buildReport(int kind)
{
    // Still with the kind of the report it replaces.
    m_viewWidget->saveHeldAgain();
    if (m_configWidget)
        m_configWidget->writeReportInfo(m_viewWidget);
    m_viewWidget->setReportKind(kind);
    m_viewWidget->createReport(m_modelNames);
}

void CReportManage::createAndShowReport(int kind)
{
    pushToolBar();
    m_viewAction->trigger();
    buildReport(kind);
}

void CReportManage::createReportSilently()
{
    buildReport(1);
}

bool CReportManage::saveReportConfig()
{
    return !m_configWidget || m_configWidget->saveReportData();
}

void CReportManage::analysisStarting()
{
    // The operator's start has settled the report never saved; a plan's
    // asks nobody and keeps it.
    if (m_viewWidget->saveUnasked())
        m_viewWidget->removeUnsavedCharts();
}
