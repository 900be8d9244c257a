/*
 * The plug-in's root object creates the report manager, puts a "report management" button on the
 * core start page, and forwards every interface call to the manager unchanged.
 */
#include "creportingplugin.h"

#include "CoreInterfaces.h"
#include "creportmanage.h"
#include "cviewreportwidget.h"
#include "reportenvironment.h"

#include <QAction>
#include <QIcon>

CReportingPlugin::CReportingPlugin(QObject* parent) : QObject(parent)
{
    // Parented to the plug-in, so it is deleted together with it, and the default destructor is
    // enough.
    m_manage = new CReportManage(this);
    auto* start = new QAction(QIcon(QStringLiteral(":/report/startReport.png")), tr("报表管理"), this);
    start->setObjectName(QStringLiteral("reportManage"));
    connect(start, &QAction::triggered, m_manage, &CReportManage::into);
    // Without the core GUI plug-in or its start page, no button is added.
    if (CoreGuiInterface* core = reportFindPlugin<CoreGuiInterface>(Q_FUNC_INFO)) {
        if (StartPageInterface* home = core->startPageInterface())
            home->addStartAction(start, 3);
    }
}

CReportingPlugin::~CReportingPlugin() = default;

int CReportingPlugin::initialize(QbvPluginManager*)
{
    return 0;
}

QString CReportingPlugin::name()
{
    return QStringLiteral("ReportingPlugin");
}

void CReportingPlugin::analysisStarting()
{
    m_manage->analysisStarting();
}

void CReportingPlugin::addModelName(const QString& className)
{
    m_manage->addModelName(className);
}

void CReportingPlugin::showReport(const QString& path)
{
    m_manage->showReport(path);
}

void CReportingPlugin::createAndShowReport(int kind)
{
    m_manage->createAndShowReport(kind);
}

bool CReportingPlugin::saveReportConfig()
{
    return m_manage->saveReportConfig();
}

void CReportingPlugin::createReportSilently()
{
    m_manage->createReportSilently();
}

bool CReportingPlugin::settleUnsavedReport()
{
    return m_manage->settleUnsavedReport();
}

void CReportingPlugin::connectBuildEnded(QObject* receiver, const char* member)
{
    // UniqueConnection makes repeated calls with the same receiver and member connect only once.
    // member must be a SLOT or SIGNAL string.
    connect(m_manage->viewWidget(), SIGNAL(buildEnded()), receiver, member, Qt::UniqueConnection);
}
