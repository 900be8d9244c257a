#include "creportbuilder.h"

#include "LoggingCategories.h"
#include "qbvfileaction.h"
#include "reportenvironment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QRegularExpression>

#include <utility>

namespace {

bool makeFolder(const QString& folder, QString* reason)
{
    const int error = qbvMakeFolder(folder);
    if (error != 0)
        *reason = qt_error_string(error);
    return error == 0;
}

// Gives the template's script what it would have of "ReportCreater" and
// "document" in the page: the snapshots by name, their charts written on
// request, and what it writes.
class ReportScriptBridge : public QObject {
    Q_OBJECT
public:
    explicit ReportScriptBridge(const ReportBuildInput& input) : m_input(input) {}

    QString written() { return std::exchange(m_written, QString()); }
    QString failedChart() const { return m_failedChart; }
    QString chartError() const { return m_chartError; }

    Q_INVOKABLE QStringList modelList() const
    {
        QStringList names;
        for (const ReportModelSnapshot& model : m_input.models)
            names << model.name;
        return names;
    }
    // The snapshot's number, or -1 when no such model was made.
    Q_INVOKABLE int findModel(const QString& name) const
    {
        for (int i = 0; i < m_input.models.size(); ++i) {
            if (m_input.models.at(i).made && m_input.models.at(i).name == name)
                return i;
        }
        return -1;
    }
    Q_INVOKABLE QVariant title(int model) const { return m_input.models.at(model).title; }
    Q_INVOKABLE QVariant cells(int model) const { return m_input.models.at(model).cells; }
    Q_INVOKABLE QVariant columnCount(int model) const { return m_input.models.at(model).columnCount; }
    Q_INVOKABLE QVariant chartDataColumn(int model) const { return m_input.models.at(model).chartDataColumn; }
    Q_INVOKABLE bool createChart(int model, const QString& fileName)
    {
        const QImage& chart = m_input.models.at(model).chart;
        // After a chart that could not be written the build fails anyway.
        if (chart.isNull() || !isPlainFileName(fileName) || !m_chartError.isEmpty())
            return false;
        m_chartError = writeReportChart(m_input.workFolder + m_input.chartFolderName, fileName, chart, &m_failedChart);
        return m_chartError.isEmpty();
    }
    Q_INVOKABLE QString chartDir(const QString& fileName) const
    {
        return reportChartLink(m_input.chartFolderName, fileName);
    }
    Q_INVOKABLE void write(const QString& text) { m_written += text; }

private:
    const ReportBuildInput& m_input;
    QString m_written;
    QString m_failedChart;
    QString m_chartError;
};

// Sets up the page's globals for the template's script: "ReportCreater"
// with the values and the calls of the viewer, and "document" with write()
// and the title. Models are plain objects; only those findModel made count
// for createChart.
const char kScriptSetup[] = R"(
(function (bridge, values, title) {
    var creater = {};
    for (var key in values)
        creater[key] = values[key];
    var made = [];
    function numberOf(model) {
        for (var i = 0; i < made.length; ++i) {
            if (made[i].model === model)
                return i;
        }
        return -1;
    }
    creater.modelList = function () { return bridge.modelList(); };
    creater.findModel = function (name) {
        var index = bridge.findModel(String(name));
        if (index < 0)
            return null;
        var model = {
            title: bridge.title(index),
            columnCount: bridge.columnCount(index),
            chartDataColumn: bridge.chartDataColumn(index),
            dataArray: function () { return bridge.cells(index); }
        };
        made.push({ model: model, index: index });
        return model;
    };
    creater.deleteModel = function (model) {
        var i = numberOf(model);
        if (i >= 0)
            made.splice(i, 1);
    };
    creater.createChart = function (model, fileName) {
        var i = numberOf(model);
        return i >= 0 && bridge.createChart(made[i].index, String(fileName));
    };
    creater.chartDir = function (fileName) { return bridge.chartDir(String(fileName)); };
    var page = {
        title: title,
        write: function () {
            for (var i = 0; i < arguments.length; ++i)
                bridge.write(String(arguments[i]));
        }
    };
    page.writeln = function () {
        page.write.apply(page, arguments);
        bridge.write("\n");
    };
    return { creater: creater, document: page };
})
)";

// The page as a browser builds it while it loads: each script runs in turn,
// and what it writes follows its element. The scripts stay in the page
// (loaded with scripts off, they run no more); a title the scripts set
// becomes the title element's.
ReportBuildResult runTemplate(const QString& page, const ReportBuildInput& input)
{
    ReportBuildResult result;
    QFile file(page);
    if (!file.open(QIODevice::ReadOnly)) {
        result.failedPath = page;
        result.reason = file.errorString();
        return result;
    }
    const QString source = QString::fromUtf8(file.readAll());
    const QRegularExpression titleElement(QStringLiteral("(<title[^>]*>)(.*?)(</title\\s*>)"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch titleMatch = titleElement.match(source);
    const QString title = titleMatch.hasMatch() ? titleMatch.captured(2).trimmed() : QString();

    ReportScriptBridge bridge(input);
    // The engine would otherwise take an object without a parent as its own.
    QQmlEngine::setObjectOwnership(&bridge, QQmlEngine::CppOwnership);
    QJSEngine engine;
    const QJSValue setup = engine.evaluate(QString::fromLatin1(kScriptSetup))
                               .call({engine.newQObject(&bridge), engine.toScriptValue(input.values), title});
    engine.globalObject().setProperty(QStringLiteral("ReportCreater"), setup.property(QStringLiteral("creater")));
    const QJSValue document = setup.property(QStringLiteral("document"));
    engine.globalObject().setProperty(QStringLiteral("document"), document);

    const QRegularExpression scriptElement(QStringLiteral("<script\\b[^>]*>(.*?)</script\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    QString built;
    int copied = 0;
    QRegularExpressionMatchIterator scripts = scriptElement.globalMatch(source);
    while (scripts.hasNext()) {
        const QRegularExpressionMatch script = scripts.next();
        const int line = source.leftRef(script.capturedStart(1)).count(QLatin1Char('\n')) + 1;
        const QJSValue outcome = engine.evaluate(script.captured(1), page, line);
        // As in a browser, a script that fails ends itself, not the page.
        if (outcome.isError())
            qCWarning(reportsLog).noquote() << "the report template's script failed at line"
                                            << outcome.property(QStringLiteral("lineNumber")).toInt() << ":"
                                            << outcome.toString();
        built += source.midRef(copied, script.capturedEnd() - copied);
        built += bridge.written();
        copied = script.capturedEnd();
    }
    built += source.midRef(copied);
    if (!bridge.chartError().isEmpty()) {
        result.failedPath = bridge.failedChart();
        result.reason = bridge.chartError();
        return result;
    }
    const QString shownTitle = document.property(QStringLiteral("title")).toString();
    if (titleMatch.hasMatch() && shownTitle != title) {
        const QRegularExpressionMatch builtTitle = titleElement.match(built);
        built.replace(builtTitle.capturedStart(2), builtTitle.capturedLength(2), shownTitle.toHtmlEscaped());
    }
    result.page = built;
    return result;
}

} // namespace

ReportModelSnapshot takeReportSnapshot(const QString& name, QObject* model)
{
    ReportModelSnapshot snapshot;
    snapshot.name = name;
    snapshot.made = model != nullptr;
    if (!model)
        return snapshot;
    // In the order the template reads them: the refresh comes with the cells.
    snapshot.title = model->property("title");
    QMetaObject::invokeMethod(model, "dataArray", Qt::DirectConnection, Q_RETURN_ARG(QVariant, snapshot.cells));
    snapshot.columnCount = model->property("columnCount");
    if (!snapshot.columnCount.isValid()) {
        int columns = 0;
        if (QMetaObject::invokeMethod(model, "columnCount", Qt::DirectConnection, Q_RETURN_ARG(int, columns)))
            snapshot.columnCount = columns;
    }
    snapshot.chartCaptionColumn = model->property("chartCaptionColumn");
    snapshot.chartDataColumn = model->property("chartDataColumn");
    return snapshot;
}

ReportBuildResult buildReportPage(const ReportBuildInput& input)
{
    ReportBuildResult result;
    // A newer installation brings its template along.
    if (!installReportTemplate(input.templateSource, input.workFolder, &result.failedPath, &result.reason))
        return result;
    const QString page = input.workFolder + QStringLiteral("report.htm");
    if (!QFileInfo(page).isFile()) {
        result.failedPath = input.templateSource + QStringLiteral("/report.htm");
        result.reason = QCoreApplication::translate("CViewReportWidget", "报表模板不存在");
        return result;
    }
    result = runTemplate(page, input);
    // A report with empty charts is no report: the charts it has go too.
    const QString charts = input.workFolder + input.chartFolderName;
    if (result.page.isEmpty() && QFileInfo(charts).isDir())
        QbvFileAction().removeDirWithContent(charts);
    return result;
}

// Files that differ are written beside and renamed into place, so that a
// full disk never leaves a cut template; files already alike are not
// written again.
bool installReportTemplate(const QString& source, const QString& target, QString* failed, QString* reason)
{
    *failed = target;
    if (!makeFolder(target, reason))
        return false;
    const QDir sourceDir(source);
    QDirIterator files(source, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        *failed = from;
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly)) {
            *reason = in.errorString();
            return false;
        }
        const QByteArray bytes = in.readAll();
        const QString to = target + sourceDir.relativeFilePath(from);
        const QFileInfo present(to);
        if (present.isFile() && present.size() == bytes.size()) {
            QFile copy(to);
            if (copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes)
                continue;
        }
        *failed = to;
        if (!makeFolder(present.absolutePath(), reason))
            return false;
        *reason = qbvSaveWhole(to, bytes);
        if (!reason->isEmpty())
            return false;
    }
    return true;
}

QString writeReportChart(const QString& folder, const QString& fileName, const QImage& chart, QString* failed)
{
    QString reason;
    *failed = folder;
    if (!makeFolder(folder, &reason))
        return reason;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    chart.save(&buffer, "PNG");
    *failed = folder + QLatin1Char('/') + fileName;
    // An image writer says nothing of a full disk and leaves an empty file.
    return qbvSaveWhole(*failed, png);
}

QString reportChartLink(const QString& chartFolderName, const QString& fileName)
{
    if (!isPlainFileName(fileName))
        return QString();
    const QString relative = chartFolderName + QLatin1Char('/') + fileName;
    return QString::fromUtf8(relative.toUtf8());
}

#include "creportbuilder.moc"
