/*
 * Builds the real-time plug-in in two stages. The constructor makes the reference values, the
 * event-threshold registry, their toolbar actions and the start page. initialize then creates the
 * statistics, registers the model classes by name, has the helper set up its analyses, starts the
 * TCP flow manager and chains the packet receivers before loading saved values. The interface
 * getters hand out the helper, the start page or these owned objects. analysisStarting clears
 * per-run state, and the destructor deletes the parts in a fixed order rather than leaving them
 * all to QObject cleanup.
 */
#include "crealtimeanalysisplugin.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "ReportInterface.h"
#include "SettingInterfaces.h"
#include "canalysiswidget.h"
#include "canalysiswidgethelper.h"
#include "ceventthresholdwidget.h"
#include "cdnsanalysis.h"
#include "cdosattackanalysis.h"
#include "cipflowmgr.h"
#include "crealtimestartpage.h"
#include "csecuritymodels.h"
#include "ctcpportscananalysis.h"
#include "cwormanalysis.h"
#include "creferencevalue.h"
#include "creferencevaluewidget.h"
#include "cregstereventthreshold.h"
#include "cstatisticsgroups.h"
#include "ctcpflowmgr.h"
#include "ctopmodels.h"
#include "ctrafficanalysiswidget.h"
#include "ctrafficmodels.h"
#include "pluginlookup.h"
#include "qbvadapterwidget.h"

#include <QAction>
#include <QIcon>
#include <QDebug>
#include <QVariant>

namespace {

// The models that report pages may create by name, in the order offered.
const char* const kReportModels[] = {
    "CGlobalTrafficModel",     "CGlobalPacketModel",         "CIPAddrTrafficModel",    "CTcpTrafficModel",
    "CTopAppProtocolModel",    "CTopIPAddrTrafficModel",     "CTopSendBroadModel",     "CTopSendMultModel",
    "CTopSendRecivPktModel",   "CTopSendRecivResetModel",    "CTopSendSynModel",       "CTopSendSynRecivSynAckModel",
    "CDNSModel",               "CWormModel",                 "CTCPPortScanModel",      "CDosAttackModel",
    "CDosByAttackModel",
};

} // namespace

CRealTimeAnalysisPlugin::CRealTimeAnalysisPlugin()
{
    qCDebug(realtimeLog) << Q_FUNC_INFO << __LINE__ << "初始化参考值";
    // Parented to the plug-in but also deleted in the destructor. Deleting a child QObject removes
    // it from its parent, so the later cleanup of children does not delete it again.
    m_referenceValue = new CReferenceValue(this);
    auto* referenceAction = new QAction(QIcon(QStringLiteral(":/realtime/referenceValue.png")), tr("参考值"), this);
    referenceAction->setObjectName(QStringLiteral("referenceValue"));
    connect(referenceAction, &QAction::triggered, this, &CRealTimeAnalysisPlugin::showReferenceWidget);
    // The action is placed only when the system-settings plug-in and its toolbar are found.
    // Otherwise it reaches no toolbar, though it stays connected.
    addSettingsAction(referenceAction, 2);

    qCDebug(realtimeLog) << Q_FUNC_INFO << __LINE__ << "初始化事件阈值";
    // Before the fault-watch plug-in is built: its detectors register here.
    m_eventThreshold = new CRegsterEventThreshold;
    auto* thresholdAction = new QAction(QIcon(QStringLiteral(":/realtime/eventThreshold.png")), tr("事件阈值"), this);
    thresholdAction->setObjectName(QStringLiteral("eventThreshold"));
    // showEventThresholdWidget reads this property through sender() and passes it to the
    // workspace. The name matches the class registered in registerClasses.
    thresholdAction->setProperty("widgetName", QStringLiteral("CEventThresholdWidget"));
    addSettingsAction(thresholdAction, 3);
    connect(thresholdAction, &QAction::triggered, this, &CRealTimeAnalysisPlugin::showEventThresholdWidget);

    // The helper goes to the start page at once, which installs its restarter on it. initialize
    // later relies on the helper for the analysis setup.
    m_helper = new CAnalysisWidgetHelper(this);
    // The start page has no QObject parent, so the destructor's delete is its only cleanup.
    m_startPage = new CRealTimeStartPage;
    m_startPage->setAnalysisWidgetHelper(m_helper);
}

CRealTimeAnalysisPlugin::~CRealTimeAnalysisPlugin()
{
    // The page writes its edits into the reference items when it goes: it
    // must go before them, whoever holds it now.
    delete m_referenceWidget.data();
    // The start page's destructor stops its roll timer and deletes its toolbar.
    delete m_startPage;
    m_startPage = nullptr;
    delete m_referenceValue;
    m_referenceValue = nullptr;
    // Made without a parent, so this explicit delete is its only cleanup.
    delete m_eventThreshold;
    m_eventThreshold = nullptr;
    // Stops and joins the flow threads before the statistics they count
    // into go with the QObject children.
    delete m_tcpFlows;
    m_tcpFlows = nullptr;
}

void CRealTimeAnalysisPlugin::addSettingsAction(QAction* action, int index)
{
    auto* settings = pluginlookup::find<SystemSettingInterface>(Q_FUNC_INFO, __LINE__);
    ToolBarInterface* toolBar = settings ? settings->toolBarInterface() : nullptr;
    if (toolBar)
        toolBar->addAction(action, index);
}

int CRealTimeAnalysisPlugin::initialize(QbvPluginManager*)
{
    // Created here and not in the constructor. analysisStarting and statisticsGroupsInterface
    // therefore see null until initialize has run.
    m_statisticsGroups = new CStatisticsGroups(this);
    registerClasses();
    m_helper->setupTrafficAnalysis();
    m_helper->setupTopAnalysis();
    m_helper->setupDiagnosis();
    m_helper->setupSecurityAnalysis();
    // Takes the statistics, so it must follow their creation.
    m_tcpFlows = new CTcpFlowMgr(m_statisticsGroups);
    // Comes after the flow manager exists, because m_tcpFlows is added as the last receiver.
    registerReceivers();
    m_referenceValue->load();
    // Last: every analysis of both plug-ins has registered its items.
    m_eventThreshold->load();
    // Always 0: no step here reports a failure.
    return 0;
}

void CRealTimeAnalysisPlugin::offerReportModels()
{
    auto* reports = pluginlookup::find<ReportInterface>(Q_FUNC_INFO, __LINE__);
    // Without the report plug-in no names are offered, but registerClasses still registers every
    // class.
    if (!reports)
        return;
    // Every name offered here is also registered in registerClasses, so a report asking for it can
    // have the manager build it.
    for (const char* model : kReportModels)
        reports->addModelName(QString::fromLatin1(model));
}

void CRealTimeAnalysisPlugin::registerClasses()
{
    offerReportModels();
    // Each class is registered with its meta-object under a string, and name-based creation uses
    // that string. The string must equal the class name that other code asks for.
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CGlobalPacketModel", CGlobalPacketModel::staticMetaObject);
    manager->registerObject("CGlobalTrafficModel", CGlobalTrafficModel::staticMetaObject);
    manager->registerObject("CIPAddrTrafficModel", CIPAddrTrafficModel::staticMetaObject);
    manager->registerObject("CTcpTrafficModel", CTcpTrafficModel::staticMetaObject);
    manager->registerObject("CTrafficAnalysisWidget", CTrafficAnalysisWidget::staticMetaObject);
    manager->registerObject("CReferenceValueWidget", CReferenceValueWidget::staticMetaObject);
    manager->registerObject("CAnalysisWidget", CAnalysisWidget::staticMetaObject);
    manager->registerObject("CTopAppProtocolModel", CTopAppProtocolModel::staticMetaObject);
    manager->registerObject("CTopIPAddrTrafficModel", CTopIPAddrTrafficModel::staticMetaObject);
    manager->registerObject("CTopSendBroadModel", CTopSendBroadModel::staticMetaObject);
    manager->registerObject("CTopSendMultModel", CTopSendMultModel::staticMetaObject);
    manager->registerObject("CTopSendRecivPktModel", CTopSendRecivPktModel::staticMetaObject);
    manager->registerObject("CTopSendRecivResetModel", CTopSendRecivResetModel::staticMetaObject);
    manager->registerObject("CTopSendSynModel", CTopSendSynModel::staticMetaObject);
    manager->registerObject("CTopSendSynRecivSynAckModel", CTopSendSynRecivSynAckModel::staticMetaObject);
    // Registered twice: the factory keeps the first.
    manager->registerObject("CReferenceValueWidget", CReferenceValueWidget::staticMetaObject);
    manager->registerObject("CEventThresholdWidget", CEventThresholdWidget::staticMetaObject);
    manager->registerObject("CDNSModel", CDNSModel::staticMetaObject);
    manager->registerObject("CWormModel", CWormModel::staticMetaObject);
    manager->registerObject("CTCPPortScanModel", CTCPPortScanModel::staticMetaObject);
    manager->registerObject("CDosAttackModel", CDosAttackModel::staticMetaObject);
    manager->registerObject("CDosByAttackModel", CDosByAttackModel::staticMetaObject);
}

void CRealTimeAnalysisPlugin::registerReceivers()
{
    auto* core = pluginlookup::find<CoreAnalyseInterface>(Q_FUNC_INFO, __LINE__);
    PacketInterface* packets = core ? core->packetInterface() : nullptr;
    // Without the core plug-in or its packet interface, no receiver is added and no analysis sees
    // packets.
    if (!packets)
        return;
    // Every packet reaches the receivers in this order: the analyses judge
    // hosts by counters that already include the packet.
    packets->addPacketReceiver(m_statisticsGroups);
    packets->addPacketReceiver(CDosAttackAnalysis::instance());
    packets->addPacketReceiver(CWormAnalysis::instance());
    packets->addPacketReceiver(CDNSAnalysis::instance());
    // This singleton is added only when it exists; the other instance() results are added
    // unchecked.
    if (CIpFlowMgr* ipFlows = CIpFlowMgr::instance())
        packets->addPacketReceiver(ipFlows);
    // Last in the chain, after the statistics and the security analyses.
    packets->addPacketReceiver(m_tcpFlows);
}

QString CRealTimeAnalysisPlugin::name()
{
    return QStringLiteral("RealTimeAnalysis");
}

void CRealTimeAnalysisPlugin::analysisStarting()
{
    // Before initialise nothing has run yet.
    if (!m_statisticsGroups)
        return;
    // Clears the address table, and with it the hosts' report marks.
    m_statisticsGroups->reset(true);
    CDosAttackAnalysis::instance()->reset();
    // The start page hands the run's adapters to the helper in getReady before it calls
    // analysisStarting on every plug-in. The DoS analysis therefore receives this run's adapter
    // addresses here.
    CDosAttackAnalysis::instance()->setAdapterAddresses(CDosAttackAnalysis::addressesOf(m_helper->adapters()));
    CWormAnalysis::instance()->reset();
    CDNSAnalysis::instance()->reset();
    CTCPPortScanAnalysis::instance()->reset();
}

ToolBarInterface* CRealTimeAnalysisPlugin::toolBarInterface()
{
    // The helper serves as the toolbar, workspace and analysis interface at once.
    return m_helper;
}

WorkspaceInterface* CRealTimeAnalysisPlugin::workspaceInterface()
{
    return m_helper;
}

AnalysisIntrtface* CRealTimeAnalysisPlugin::analysisInterface()
{
    return m_helper;
}

ReferenceValueInterface* CRealTimeAnalysisPlugin::referenceValueInterface()
{
    return m_referenceValue;
}

EventThresholdInterface* CRealTimeAnalysisPlugin::eventThresholdInterface()
{
    return m_eventThreshold;
}

StatisticsGroupsInterface* CRealTimeAnalysisPlugin::statisticsGroupsInterface()
{
    return m_statisticsGroups;
}

QList<QTreeWidgetItem*> CRealTimeAnalysisPlugin::adapterList()
{
    // Reads the start page's adapter widget, which exists from the constructor on.
    return m_startPage->adapterWidget()->getAdapterList();
}

void CRealTimeAnalysisPlugin::setAdapterListShown(bool shown)
{
    // Counted, not set: the page raises or lowers a count floored at 0, so each true call needs a
    // matching false.
    m_startPage->setAdapterListShownElsewhere(shown);
}

AnalysisControlInterface* CRealTimeAnalysisPlugin::analysisControlInterface()
{
    return m_startPage;
}

void CRealTimeAnalysisPlugin::reloadReferenceValueWidget()
{
    // The QPointer is null once the page has been deleted, by the destructor or elsewhere, so
    // refresh reaches only a live page.
    if (m_referenceWidget)
        m_referenceWidget->refresh();
}

quint32 CRealTimeAnalysisPlugin::gatewayAddress()
{
    return m_startPage->adapterWidget()->gateWayAddr();
}

quint64 CRealTimeAnalysisPlugin::fastestAdapterMbps()
{
    // toULongLong yields 0 when the value does not convert.
    return m_startPage->adapterWidget()->getMaxAdapterBandwidth().toULongLong();
}

void CRealTimeAnalysisPlugin::showReferenceWidget()
{
    // Built once, without a parent, and reused. If it is deleted, the QPointer goes null and the
    // next call builds a new one.
    if (!m_referenceWidget)
        m_referenceWidget = new CReferenceValueWidget(m_referenceValue, nullptr);
    if (auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__))
        core->workspaceInterface()->setWorkWidget(m_referenceWidget);
}

void CRealTimeAnalysisPlugin::showEventThresholdWidget()
{
    const QObject* action = sender();
    // sender() is null when the slot is called directly rather than through a signal, and then
    // nothing is shown.
    if (!action)
        return;
    if (auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__))
        core->workspaceInterface()->setSourceWidgetName(action->property("widgetName").toString());
}
