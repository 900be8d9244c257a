// Stands in for the reporting plug-in in the diagnosis tests: it keeps the
// model names offered to it in its property "modelNames".
#include "ReportInterface.h"

#include <QObject>
#include <QStringList>

class TestReportsPlugin : public QObject, public ReportInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ReportInterface_iid)
    Q_INTERFACES(QbvPluginInterface ReportInterface)
    Q_PROPERTY(QStringList modelNames MEMBER m_modelNames)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestReports"); }
    void analysisStarting() override {}
    void addModelName(const QString& className) override { m_modelNames << className; }
    void showReport(const QString&) override {}
    void createAndShowReport(int) override {}
    bool saveReportConfig() override { return true; }
    void createReportSilently() override {}
    bool settleUnsavedReport() override { return true; }

private:
    QStringList m_modelNames;
};

#include "testreports.moc"
