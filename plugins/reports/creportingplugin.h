// Root object of the reporting plug-in: the reports feature as other
// plug-ins reach it through ReportInterface, and its home-page button.
#pragma once

#include "ReportInterface.h"

#include <QObject>

class CReportManage;

class CReportingPlugin : public QObject, public ReportInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ReportInterface_iid FILE "ReportingPlugin.json")
    Q_INTERFACES(QbvPluginInterface ReportInterface)
public:
    explicit CReportingPlugin(QObject* parent = nullptr);
    ~CReportingPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;

    void addModelName(const QString& className) override;
    void showReport(const QString& path) override;
    void createAndShowReport(int kind) override;
    bool saveReportConfig() override;
    void createReportSilently() override;
    bool settleUnsavedReport() override;
    void connectBuildEnded(QObject* receiver, const char* member) override;

    CReportManage* reportManage() const { return m_manage; }

private:
    CReportManage* m_manage = nullptr;
};
