// Stands in for the reporting plug-in in the scheduling tests: records
// every call in the application's "scheduleLog" property. A silent report
// is written into the folder named by the application's "reportFolder"
// property (a page, its logo folder "images" and its chart folder
// "<name> img") and handed to the scheduling plug-in as the report page
// does; its path is also left in the property "lastReport".
#include "ReportInterface.h"
#include "TimerAnalyseInterface.h"
#include "qbvpluginmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

void logEvent(const QString& event)
{
    QObject* app = QCoreApplication::instance();
    app->setProperty("scheduleLog", app->property("scheduleLog").toStringList() << event);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

class TestReportingPlugin : public QObject, public ReportInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ReportInterface_iid)
    Q_INTERFACES(QbvPluginInterface ReportInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestReporting"); }
    void analysisStarting() override {}
    void addModelName(const QString&) override {}
    void showReport(const QString&) override {}
    void createAndShowReport(int kind) override { logEvent(QStringLiteral("show report %1").arg(kind)); }
    bool saveReportConfig() override { return true; }
    bool settleUnsavedReport() override { return true; }

    void createReportSilently() override
    {
        logEvent(QStringLiteral("silent report"));
        QObject* app = QCoreApplication::instance();
        const QString folder = app->property("reportFolder").toString();
        if (folder.isEmpty())
            return;
        const QString base = QStringLiteral("TORVA Report %1").arg(++m_reports);
        const QString page = folder + QLatin1Char('/') + base + QStringLiteral(".html");
        writeFile(page, "<html><body>报表</body></html>");
        writeFile(folder + QStringLiteral("/images/logo.png"), QByteArray(300, '\x89'));
        writeFile(folder + QLatin1Char('/') + base + QStringLiteral(" img/chart.png"), QByteArray(5000, 'c'));
        app->setProperty("lastReport", page);
        if (auto* timer = qbvFindPluginInterface<TimerAnalyseInterface>())
            timer->sendReport(page);
    }

private:
    int m_reports = 0;
};

#include "testreporting.moc"
