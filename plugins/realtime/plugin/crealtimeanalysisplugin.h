// plugin/: the plug-in object, its start page and the sources the analysis models read.
//
// Root object of the real-time analysis plug-in: builds the start page and
// the reference values when it is loaded, the statistics when it is
// initialised, registers its packet receivers and classes, and hands out
// every part of the analysis through RealTimeAnalysisInterface.
#pragma once

#include "RealTimeInterfaces.h"

#include <QObject>
#include <QPointer>

class CAnalysisWidgetHelper;
class CReferenceValue;
class CReferenceValueWidget;
class CRealTimeStartPage;
class CRegsterEventThreshold;
class CStatisticsGroups;
class CTcpFlowMgr;

class CRealTimeAnalysisPlugin : public QObject, public RealTimeAnalysisInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID RealTimeAnalysisInterface_iid FILE "LiveAnalysisPlugin.json")
    Q_INTERFACES(QbvPluginInterface RealTimeAnalysisInterface)
public:
    CRealTimeAnalysisPlugin();
    ~CRealTimeAnalysisPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    // Resets the statistics and the security analyses before capture
    // starts; the flow tables go on.
    void analysisStarting() override;

    ToolBarInterface* toolBarInterface() override;
    WorkspaceInterface* workspaceInterface() override;
    AnalysisIntrtface* analysisInterface() override;
    ReferenceValueInterface* referenceValueInterface() override;
    EventThresholdInterface* eventThresholdInterface() override;
    StatisticsGroupsInterface* statisticsGroupsInterface() override;
    QList<QTreeWidgetItem*> adapterList() override;
    void setAdapterListShown(bool shown) override;
    AnalysisControlInterface* analysisControlInterface() override;
    void reloadReferenceValueWidget() override;
    quint32 gatewayAddress() override;
    quint64 fastestAdapterMbps() override;

public slots:
    void showReferenceWidget();
    void showEventThresholdWidget();

private:
    void addSettingsAction(QAction* action, int index);
    void offerReportModels();
    void registerClasses();
    void registerReceivers();

    CAnalysisWidgetHelper* m_helper = nullptr;
    CRealTimeStartPage* m_startPage = nullptr;
    CReferenceValue* m_referenceValue = nullptr;
    CRegsterEventThreshold* m_eventThreshold = nullptr;
    CStatisticsGroups* m_statisticsGroups = nullptr;
    // Its worker and time-out threads run from initialise to destruction.
    CTcpFlowMgr* m_tcpFlows = nullptr;
    QPointer<CReferenceValueWidget> m_referenceWidget;
};
