#include "cviewreportwidget.h"

#include "LoggingCategories.h"
#include "creportpagefeed.h"
#include "TimerAnalyseInterface.h"
#include "qbvdialogparts.h"
#include "qbvfileaction.h"
#include "qbvpiecharts.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "reportenvironment.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <utility>

namespace {

constexpr int kChartWidth = 460;
constexpr int kChartHeight = 200;

// The calls of the template that build the page; the saved page must not
// run them again.
const char* const kBuildCalls[] = {
    "document.write(createReportHead());",
    "createReportBody();",
    "document.write(createReportBottom());",
};

QString templateSourceFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mui/zh_cn/report");
}

QString ensureTrailingSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder.append(QLatin1Char('/'));
    return folder;
}

// The save folder of "reportData.ini": the working folder when none is set.
QString storedSaveFolder(const QString& workFolder)
{
    QbvSettingsFile file(reportSettingsPath("reportData.ini"), nullptr);
    QString path;
    file.read(QStringLiteral("reportData/path"), &path);
    file.report();
    if (path.isEmpty() || path == QLatin1String("/"))
        return workFolder;
    return ensureTrailingSlash(path);
}

// A snapshot's table as its pie chart reads it: the rows after the headers.
class SnapshotTable : public QAbstractTableModel {
public:
    explicit SnapshotTable(const ReportModelSnapshot& snapshot)
        : m_columns(qMax(0, snapshot.columnCount.toInt())), m_cells(snapshot.cells.toList())
    {
        setProperty("chartCaptionColumn", snapshot.chartCaptionColumn);
        setProperty("chartDataColumn", snapshot.chartDataColumn);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() || m_columns == 0 ? 0 : qMax(0, m_cells.size() / m_columns - 1);
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_columns;
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        return m_cells.value((index.row() + 1) * m_columns + index.column());
    }

private:
    int m_columns;
    QVariantList m_cells;
};

// The model's pie chart; null for a model without one.
QImage chartPicture(QAbstractItemModel* model)
{
    QbvPieCharts chart;
    chart.setFixedSize(kChartWidth, kChartHeight);
    chart.setModel(model);
    return chart.model() ? chart.picture() : QImage();
}

} // namespace

CViewReportWidget::CViewReportWidget(QWidget* parent) : QWidget(parent)
{
    setupUi();
    m_webView->settings()->setDefaultTextEncoding(QStringLiteral("utf-8"));
    m_pageFeed = new CReportPageFeed(m_webView);
    m_webView->page()->setNetworkAccessManager(m_pageFeed);
    connect(m_webView, &QWebView::loadFinished, this, &CViewReportWidget::loadFinished);
    QMetaObject::connectSlotsByName(this);
}

CViewReportWidget::~CViewReportWidget()
{
    // The pool's builds still under way end first; they leave nothing.
    ++m_build;
    for (QFutureWatcher<ReportBuildResult>* build : std::exchange(m_builds, {})) {
        build->disconnect(this);
        build->waitForFinished();
        buildDone(build->property("build").toInt(), build->property("charts").toString(), build->result());
    }
    // The program ends: a report nobody saved leaves nothing behind. Only
    // an end that asked nobody (a signal) gets here with one the operator
    // asked for, and the log says it went.
    if (holdsUnsavedReport())
        qCWarning(reportsLog).noquote() << "the program ends: the report never saved is dropped:"
                                        << QDir::toNativeSeparators(m_reportPath);
    removeUnsavedCharts();
    // The view goes while this is whole: its page ends a load still under
    // way as it goes, and says so to loadFinished.
    m_webView->disconnect(this);
    delete m_webView;
    m_webView = nullptr;
}

void CViewReportWidget::setupUi()
{
    setObjectName(QStringLiteral("CViewReportWidget"));
    resize(585, 514);
    setWindowTitle(QStringLiteral("CViewReportWidget"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(4);
    // Room below the report for its focus frame.
    verticalLayout->setContentsMargins(4, 0, 8, 2);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(9);
    horizontalLayout->setContentsMargins(5, 0, 5, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    const auto makeButton = [this](const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setMinimumSize(32, 32);
        button->setAutoRaise(true);
        button->setAutoRepeat(false);
        button->setText(QStringLiteral("..."));
        return button;
    };
    m_saveButton = makeButton("toolButtonSave");
    m_saveButton->setToolTip(tr("保存"));
    m_printButton = makeButton("toolButtonPrint");
    m_printButton->setToolTip(tr("打印"));
    horizontalLayout->addWidget(m_saveButton);
    horizontalLayout->addWidget(m_printButton);

    auto* label = new QLabel(tr("缩放:"), this);
    label->setObjectName(QStringLiteral("label"));
    horizontalLayout->addWidget(label);

    m_zoom = new QSpinBox(this);
    m_zoom->setObjectName(QStringLiteral("spinBox"));
    m_zoom->setMinimumSize(56, 26);
    m_zoom->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_zoom->setRange(50, 200);
    m_zoom->setSingleStep(25);
    m_zoom->setValue(100);
    m_zoom->setSuffix(QStringLiteral("%"));
    m_zoom->setPrefix(QString());
    horizontalLayout->addWidget(m_zoom);
    verticalLayout->addLayout(horizontalLayout);

    m_webView = new QWebView(this);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_webView->setUrl(QUrl(QStringLiteral("about:blank")));
    verticalLayout->addWidget(m_webView);
    // The report is a Tab stop, for its keys that scroll it. The view
    // scrolls its own pixels, so its focus shows as the style's focus frame
    // around it, there while it has the keyboard.
    auto* focusFrame = new QFocusFrame(this);
    connect(qApp, &QApplication::focusChanged, m_webView, [this, focusFrame](QWidget*, QWidget* now) {
        focusFrame->setWidget(now == m_webView ? m_webView : nullptr);
    });
    connect(m_webView, &QObject::destroyed, focusFrame, &QObject::deleteLater);
}

void CViewReportWidget::setReportKind(int kind)
{
    m_reportKind = kind;
}

void CViewReportWidget::setScriptsEnabled(bool on)
{
    m_webView->settings()->setAttribute(QWebSettings::JavascriptEnabled, on);
}

void CViewReportWidget::createReport(const QStringList& modelNames)
{
    // The report this build replaces can no longer be saved.
    removeUnsavedCharts();
    m_reportPath.clear();
    m_modelNames = modelNames;
    m_templateUrl.clear();
    m_shownFile.clear();
    m_buildFailed = false;
    // The operator asked for this report: it is what stays on show.
    m_deferredShowPath.clear();
    m_webView->setHtml(tr("<html><body><div style=\"text-algin:center; height:100%;\">正在生成报表...</div></body></html>"),
                       QUrl());

    m_workFolder = reportWorkFolder();
    m_saveDir = m_workFolder.isEmpty() ? QString() : storedSaveFolder(m_workFolder);
    m_reportPath = newReportPath();
    m_saved = false;
    m_pending = true;
    // The analysis may start again before the report is built: the values
    // are taken now.
    m_snapshots.clear();
    for (const QString& name : modelNames) {
        QObject* model = findModel(name);
        m_snapshots << takeReportSnapshot(name, model);
        deleteModel(model);
    }
    const int build = ++m_build;
    QMetaObject::invokeMethod(
        this, [this, build] { paintCharts(build, 0); }, Qt::QueuedConnection);
}

QString CViewReportWidget::newReportPath() const
{
    // Without a settings folder nothing is saved anywhere.
    if (m_saveDir.isEmpty())
        return QString();
    // Two builds in the same second must not share a file or a chart folder.
    const QString first =
        tr("TORVA Report ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    const auto taken = [&](const QString& base) {
        return m_chartsUnderWay.contains(m_workFolder + base + QStringLiteral(" img")) ||
               QFileInfo::exists(m_saveDir + base + QStringLiteral(".html")) ||
               QFileInfo::exists(m_saveDir + base + QStringLiteral(" img")) ||
               QFileInfo::exists(m_workFolder + base + QStringLiteral(" img"));
    };
    QString base = first;
    for (int n = 2; taken(base); ++n)
        base = first + QStringLiteral(" (%1)").arg(n);
    return m_saveDir + base + QStringLiteral(".html");
}

void CViewReportWidget::paintCharts(int build, int from)
{
    if (build != m_build || !m_pending)
        return;
    if (from == m_snapshots.size())
        return startBuild(build);
    ReportModelSnapshot& snapshot = m_snapshots[from];
    if (snapshot.made) {
        SnapshotTable table(snapshot);
        snapshot.chart = chartPicture(&table);
    }
    QMetaObject::invokeMethod(
        this, [this, build, from] { paintCharts(build, from + 1); }, Qt::QueuedConnection);
}

void CViewReportWidget::startBuild(int build)
{
    if (m_workFolder.isEmpty())
        return buildFailed(QString(), tr("没有设置文件夹"));
    ReportBuildInput input;
    input.templateSource = templateSourceFolder();
    input.workFolder = m_workFolder;
    input.chartFolderName = chartFolderName();
    // The values the settings page and the capture put on this page.
    for (const QByteArray& name : dynamicPropertyNames()) {
        if (!name.startsWith("_q_"))
            input.values.insert(QString::fromUtf8(name), property(name.constData()));
    }
    input.models = std::exchange(m_snapshots, {});
    const QString charts = chartFolder();
    m_chartsUnderWay << charts;
    auto* watcher = new QFutureWatcher<ReportBuildResult>(this);
    watcher->setProperty("build", build);
    watcher->setProperty("charts", charts);
    m_builds << watcher;
    connect(watcher, &QFutureWatcher<ReportBuildResult>::finished, this, [this, watcher, build, charts] {
        m_builds.removeOne(watcher);
        watcher->deleteLater();
        buildDone(build, charts, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([input] { return buildReportPage(input); }));
}

void CViewReportWidget::buildDone(int build, const QString& charts, const ReportBuildResult& result)
{
    m_chartsUnderWay.removeOne(charts);
    if (build != m_build || !m_pending) {
        // A newer build or a drop took this one's place: its charts go.
        if (QFileInfo(charts).isDir() && !m_chartsUnderWay.contains(charts))
            QbvFileAction().removeDirWithContent(charts);
        return;
    }
    if (result.page.isEmpty())
        return buildFailed(result.failedPath, result.reason);
    m_templateUrl = QUrl::fromLocalFile(m_workFolder + QStringLiteral("report.htm"));
    // The page is built: its scripts run no more.
    setScriptsEnabled(false);
    m_pageFeed->offer(m_templateUrl, result.page.toUtf8());
    m_webView->load(m_templateUrl);
    m_webView->setContextMenuPolicy(Qt::NoContextMenu);
}

void CViewReportWidget::loadStarted()
{
    m_reportPath.clear();
}

void CViewReportWidget::loadFinished(bool status)
{
    // The waiting page and stored reports end no build.
    if (!status || !m_pending || m_templateUrl.isEmpty() || m_webView->page()->mainFrame()->url() != m_templateUrl)
        return;
    if (m_reportKind == 1) {
        if (saveReport()) {
            listSaved();
        } else {
            // Nobody waits for a planned run's report: without this it
            // would look delivered.
            m_heldNotices << qbvShowUnaskedNotice(tr("定时分析的报表无法保存，未能发送：\n%1\n%2")
                                               .arg(QDir::toNativeSeparators(m_reportPath), m_saveError));
        }
    }
    endBuild();
}

void CViewReportWidget::endBuild()
{
    m_pending = false;
    // A stored report asked for while a planned one was built would drop
    // that one unasked once its save failed: it stays on show instead.
    const QString deferred = std::exchange(m_deferredShowPath, QString());
    if (!holdsUnsavedReport())
        showReportFile(deferred);
    // A planned run's report is built here unseen.
    if (!isVisible())
        releaseEngineMemoryLater();
    emit buildEnded();
}

void CViewReportWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Not when the window is only minimised: the page comes back as it was.
    if (!event->spontaneous())
        releaseEngineMemoryLater();
}

// The web engine keeps what it cached and collected of every page it showed,
// about a third of a megabyte a report, for the program's life: once the
// report is left, it is given back. From the event loop, never under a
// script that runs.
void CViewReportWidget::releaseEngineMemoryLater()
{
    QTimer::singleShot(0, this, [this] {
        QWebSettings::clearMemoryCaches();
        emit engineMemoryReleased();
    });
}

void CViewReportWidget::buildFailed(const QString& path, const QString& reason)
{
    qCWarning(reportsLog) << "cannot build the report:" << path << reason;
    const QString text = tr("生成报表失败：\n%1\n%2").arg(QDir::toNativeSeparators(path), reason);
    // The page no longer says that it builds, and holds nothing to save.
    m_reportPath.clear();
    m_buildFailed = true;
    m_webView->setHtml(QStringLiteral("<html><body><div style=\"font-family:sans-serif;\">%1</div></body></html>")
                           .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"))),
                       QUrl());
    endBuild();
    // The operator waits for the report of an analysis of theirs: Enter
    // answers this at once while they are still in the window. A planned
    // run's comes while nobody waits.
    if (m_reportKind == 0)
        qbvShowAskedNotice(text, Qt::NonModal, this);
    else
        qbvShowUnaskedNotice(text);
}

void CViewReportWidget::handOverScheduledReport()
{
    if (TimerAnalyseInterface* timer = reportFindPlugin<TimerAnalyseInterface>(Q_FUNC_INFO))
        timer->sendReport(m_reportPath);
}

void CViewReportWidget::showReportFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (m_pending) {
        m_deferredShowPath = path;
        return;
    }
    // The report on show until now can no longer be saved.
    removeUnsavedCharts();
    m_templateUrl.clear();
    setScriptsEnabled(false);
    m_webView->load(QUrl::fromLocalFile(path));
    m_saved = true;
    m_shownFile = path;
    m_buildFailed = false;
}

bool CViewReportWidget::holdsUnsavedReport() const
{
    // A planned run's report saves itself once built; it waits for a folder
    // that takes it only once that save failed.
    if (m_reportKind == 1 && m_pending)
        return false;
    return !m_saved && !m_reportPath.isEmpty() && !m_buildFailed;
}

void CViewReportWidget::dropUnsavedReport()
{
    if (!holdsUnsavedReport())
        return;
    // A build under way ends here, and no late load of it finishes it.
    ++m_build;
    m_snapshots.clear();
    m_webView->stop();
    m_templateUrl.clear();
    m_pending = false;
    m_deferredShowPath.clear();
    removeUnsavedCharts();
    m_reportPath.clear();
    m_webView->setHtml(QString(), QUrl());
    closeHeldNotices();
}

void CViewReportWidget::removeUnsavedCharts()
{
    if (m_reportPath.isEmpty() || m_saved || m_workFolder.isEmpty())
        return;
    const QString folder = chartFolder();
    if (!QFileInfo(folder).isDir())
        return;
    QbvFileAction().removeDirWithContent(folder);
    m_reportPath.clear();
}

QString CViewReportWidget::chartFolder() const
{
    return m_workFolder + chartFolderName();
}

QString CViewReportWidget::chartFolderName() const
{
    return reportBaseName(m_reportPath) + QStringLiteral(" img");
}

QStringList CViewReportWidget::modelList()
{
    return m_modelNames;
}

QObject* CViewReportWidget::findModel(QString modelName)
{
    qCDebug(reportsLog) << "CViewReportWidget::findModel ----------------------->" << modelName;
    QObject* model = QbvPluginManager::instance()->newObject(modelName.toLocal8Bit().constData(), this);
    if (!model)
        return nullptr;
    m_createdModels.append(model);
    qCDebug(reportsLog) << "CViewReportWidget::findModel Success----------------------->";
    return model;
}

void CViewReportWidget::deleteModel(QObject* model)
{
    if (!model)
        return;
    for (int i = 0; i < m_createdModels.size(); ++i) {
        if (m_createdModels.at(i) == model) {
            m_createdModels.removeAt(i);
            delete model;
            return;
        }
    }
    qCWarning(reportsLog) << Q_FUNC_INFO << "not made by findModel:" << model;
}

bool CViewReportWidget::createChart(QObject* model, QString fileName)
{
    auto* itemModel = qobject_cast<QAbstractItemModel*>(model);
    if (!itemModel || !isPlainFileName(fileName) || m_reportPath.isEmpty())
        return false;
    const QImage picture = chartPicture(itemModel);
    if (picture.isNull())
        return false;
    QString failed;
    const QString reason = writeReportChart(chartFolder(), fileName, picture, &failed);
    if (!reason.isEmpty())
        qCWarning(reportsLog) << "cannot write" << failed << reason;
    return reason.isEmpty();
}

QString CViewReportWidget::chartDir(QString fileName)
{
    return reportChartLink(chartFolderName(), fileName);
}

bool CViewReportWidget::saveReport()
{
    m_saveError.clear();
    if (m_saved) {
        // Deleted or renamed in the report list meanwhile.
        if (!m_shownFile.isEmpty() && !QFileInfo::exists(m_shownFile))
            qbvShowMessage(this, QMessageBox::Information, tr("报表"),
                           tr("报表文件已不存在，没有可保存的报表：\n") + QDir::toNativeSeparators(m_shownFile));
        else
            qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("已保存报表文件.\n"));
        return false;
    }
    if (m_reportPath.isEmpty()) {
        qCWarning(reportsLog) << Q_FUNC_INFO << __LINE__ << "no report to save";
        return false;
    }
    // The settings may name another folder since the build.
    return saveInto(storedSaveFolder(m_workFolder));
}

bool CViewReportWidget::saveInto(const QString& folder)
{
    m_saveError.clear();
    // The name stays, since the page finds its charts by it.
    m_saveDir = folder;
    m_reportPath = m_saveDir + QFileInfo(m_reportPath).fileName();
    const QString base = reportBaseName(m_reportPath);
    const QString& workFolder = m_workFolder;
    const QString source = workFolder + base + QStringLiteral(" img");
    const QString target = m_saveDir + base + QStringLiteral(" img");
    // Saved into the working folder, under any of its names, nothing moves.
    const bool moveCharts = QFileInfo(workFolder).canonicalFilePath() != QFileInfo(m_saveDir).canonicalFilePath();
    // Another report of that name in a folder chosen since the build.
    if (QFileInfo::exists(m_reportPath) || (moveCharts && QFileInfo::exists(target)))
        return saveFailed(tr("该文件夹中已有同名的报表"));

    // The page goes under a temporary name and takes its own only once its
    // charts have arrived: a failed save leaves nothing, and the next one
    // starts afresh from what is still in the working folder.
    QSaveFile file(m_reportPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return saveFailed(file.errorString());
    QString html = m_webView->page()->mainFrame()->toHtml();
    for (const char* call : kBuildCalls)
        html.remove(QLatin1String(call), Qt::CaseSensitive);
    // A full disk shows here, with its reason, before any chart is copied.
    if (file.write(html.toUtf8()) < 0 || !file.flush())
        return saveFailed(file.errorString());

    const QString images = workFolder + QStringLiteral("images/");
    const QString savedImages = m_saveDir + QStringLiteral("images/");
    const bool hadImages = QFileInfo(savedImages).isDir();
    QbvFileAction files;
    // What this save put into the save folder; the logos of earlier
    // reports stay.
    const auto takeBack = [&] {
        if (QFileInfo(target).isDir())
            files.removeDirWithContent(target);
        if (!hadImages && QFileInfo(savedImages).isDir())
            files.removeDirWithContent(savedImages);
    };
    if (moveCharts) {
        const bool copied = (!QFileInfo(source).isDir() || files.copyDirectoryFiles(source, target, true)) &&
                            (!QFileInfo(images).isDir() || files.copyDirectoryFiles(images, savedImages, true));
        if (!copied) {
            takeBack();
            return saveFailed(tr("无法复制图表和图片到该文件夹"));
        }
    }
    if (!file.commit()) {
        if (moveCharts)
            takeBack();
        return saveFailed(file.errorString());
    }
    if (moveCharts && QFileInfo(source).isDir())
        files.removeDirWithContent(source);
    return true;
}

bool CViewReportWidget::saveFailed(const QString& reason)
{
    m_saveError = reason;
    qCWarning(reportsLog) << "cannot write" << m_reportPath << reason;
    return false;
}

void CViewReportWidget::on_toolButtonSave_clicked()
{
    saveByOperator(true);
}

bool CViewReportWidget::saveByOperator(bool tellSaved)
{
    // The page still shows the waiting text, not a report.
    if (m_pending) {
        qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("报表正在生成，请稍后再保存.\n"));
        return false;
    }
    // A failed build, or a report whose charts went with an analysis start.
    if (!m_saved && m_reportPath.isEmpty()) {
        qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("没有可保存的报表.\n"));
        return false;
    }
    if (!saveReport()) {
        if (!m_saveError.isEmpty())
            qbvShowMessage(this, QMessageBox::Warning, tr("报表"),
                           tr("保存报表文件失败：\n%1\n%2").arg(QDir::toNativeSeparators(m_reportPath), m_saveError));
        return false;
    }
    if (tellSaved)
        qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("保存报表文件成功：\n") + m_reportPath);
    listSaved();
    return true;
}

void CViewReportWidget::listSaved()
{
    emit addReport(m_reportPath, m_reportKind);
    m_saved = true;
    m_shownFile = m_reportPath;
    closeHeldNotices();
    // A planned run's report goes out as its plan's delivery sends it,
    // also when it is saved only later.
    if (m_reportKind == 1)
        handOverScheduledReport();
}

bool CViewReportWidget::saveUnasked()
{
    if (!holdsUnsavedReport() || m_pending)
        return true;
    QString refused;
    if (saveWhereItCan(&refused))
        return true;
    // The operator cannot reach it while the run lasts; the run's own report
    // tries once more.
    m_heldUnasked = true;
    m_heldNotices << qbvShowUnaskedNotice(
        tr("尚未保存的分析报表无法保存：\n%1\n报表仍保留：生成下一份报表前会再试一次，仍无法保存时它将被丢弃。").arg(refused));
    return false;
}

void CViewReportWidget::saveHeldAgain()
{
    QString refused;
    if (std::exchange(m_heldUnasked, false) && holdsUnsavedReport() && !saveWhereItCan(&refused)) {
        closeHeldNotices();
        qbvShowUnaskedNotice(tr("尚未保存的分析报表仍无法保存，已被新的报表取代：\n%1").arg(refused));
    }
}

void CViewReportWidget::closeHeldNotices()
{
    for (const QPointer<QMessageBox>& notice : std::exchange(m_heldNotices, {})) {
        if (notice)
            notice->close();
    }
}

bool CViewReportWidget::saveWhereItCan(QString* refused)
{
    const QString folder = storedSaveFolder(m_workFolder);
    const QString wanted = folder + QFileInfo(m_reportPath).fileName();
    if (saveReport()) {
        listSaved();
        qCWarning(reportsLog) << "the report never saved is saved without asking:" << m_reportPath;
        qbvShowUnaskedNotice(tr("尚未保存的分析报表已保存到：\n%1").arg(QDir::toNativeSeparators(m_reportPath)));
        return true;
    }
    const QString why = m_saveError;
    // Reports go to the working folder while no folder is set.
    if (folder != m_workFolder && saveInto(m_workFolder)) {
        listSaved();
        qCWarning(reportsLog) << "the report never saved is saved without asking into the working folder:"
                              << m_reportPath << "not" << wanted << why;
        qbvShowUnaskedNotice(tr("尚未保存的分析报表无法保存到报表文件夹：\n%1\n%2\n已改为保存到：\n%3")
                          .arg(QDir::toNativeSeparators(wanted), why, QDir::toNativeSeparators(m_reportPath)));
        return true;
    }
    qCWarning(reportsLog) << "the report never saved could be saved nowhere:" << wanted << why << m_saveError;
    *refused = QDir::toNativeSeparators(wanted) + QLatin1Char('\n') + why;
    return false;
}

void CViewReportWidget::on_toolButtonPrint_clicked()
{
    if (m_pending) {
        qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("报表正在生成，请稍后再打印.\n"));
        return;
    }
    if (m_buildFailed) {
        qbvShowMessage(this, QMessageBox::Information, tr("报表"), tr("没有可打印的报表.\n"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QPrintPreviewDialog preview(&printer, this,
                                Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                    Qt::WindowCloseButtonHint);
    preview.setWindowTitle(tr("文件打印预览"));
    preview.setMinimumHeight(400);
    preview.setMinimumWidth(800);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &CViewReportWidget::printPreview);
    m_printError.clear();
    preview.exec();
    if (!m_printError.isEmpty())
        qbvShowMessage(this, QMessageBox::Warning, tr("报表"), m_printError);
}

void CViewReportWidget::printPreview(QPrinter* printer)
{
    if (!printer)
        return;
    // The preview paints into pictures of its own; only a print to a PDF
    // file writes one.
    QPaintEngine* engine = printer->paintEngine();
    const QString target = printer->outputFileName();
    if (printer->outputFormat() != QPrinter::PdfFormat || target.isEmpty() || !engine ||
        engine->type() != QPaintEngine::Pdf)
        return m_webView->print(printer);
    const QString reason = printWhole(printer, target);
    if (!reason.isEmpty()) {
        qCWarning(reportsLog) << "cannot print to" << target << reason;
        m_printError = tr("打印到文件失败：\n%1\n%2").arg(QDir::toNativeSeparators(target), reason);
    }
}

QString CViewReportWidget::printWhole(QPrinter* printer, const QString& target)
{
    // Qt's PDF writer says nothing of a full disk and leaves a cut file.
    QTemporaryFile draft(QDir::tempPath() + QStringLiteral("/torva-print-XXXXXX.pdf"));
    if (!draft.open())
        return draft.errorString();
    printer->setOutputFileName(draft.fileName());
    m_webView->print(printer);
    printer->setOutputFileName(target);
    const QByteArray pdf = draft.readAll();
    // The writer's last words; without them the draft itself was cut.
    if (!pdf.endsWith("%%EOF\n"))
        return tr("临时文件夹%1中的PDF文件不完整").arg(QDir::toNativeSeparators(QDir::tempPath()));
    return qbvSaveWhole(target, pdf);
}

void CViewReportWidget::on_spinBox_valueChanged(int value)
{
    const qreal factor = value / 100.0;
    if (!qFuzzyCompare(m_webView->zoomFactor(), factor))
        m_webView->setZoomFactor(factor);
}
