// The reporting plug-in as the program loads it, with table models of known
// values offered through the class factory: reports built from the template
// hold the models' values and pie charts and are saved as static pages that
// show everything with scripts off; printing gives a PDF; the report list
// renames, deletes and exports on temporary folders and survives a restart
// of the plug-ins; the report settings reach the template.
#include "CoreInterfaces.h"
#include "ReportInterface.h"
#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "report_fixtures.h"
#include "report_support.h"
#include "../../support/escaped_text.h"
#include "../../support/notices.h"
#include "../../support/private_mounts.h"
#include "../../support/process_memory.h"
#include "../../support/settings_damage.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QWebView>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

namespace {

using torvatest::takeNotices;

QTemporaryDir* g_config = nullptr;
// Root in a mount namespace of this test's own: full and read-only
// folders can be made.
bool g_privateMounts = false;

QString configFolder()
{
    return g_config->path() + QStringLiteral("/Brimvale/TORVA/");
}

QString workFolder()
{
    return configFolder() + QStringLiteral("report/");
}

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The list as "reportList.ini" holds it: path, source, remark.
QStringList storedList()
{
    QSettings settings(configFolder() + QStringLiteral("reportList.ini"), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QStringList entries;
    const int size = settings.beginReadArray(QStringLiteral("ReportList"));
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        entries << settings.value(QStringLiteral("reportFullPath")).toString() + QLatin1Char('|') +
                       settings.value(QStringLiteral("source")).toString() + QLatin1Char('|') +
                       settings.value(QStringLiteral("remark")).toString();
    }
    return entries;
}

// Every entry of the folder, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A small empty volume on the folder while it lives, full or read-only
// (at once, or once it holds what it should) until made writable: the
// folder of an operator whose disk ran full or went read-only. Root in
// this test's mount namespace only.
class UnwritableVolume {
public:
    UnwritableVolume(const QString& folder, bool full, bool atOnce = true)
        : m_folder(QFile::encodeName(folder)), m_full(full)
    {
        m_mounted = QDir().mkpath(folder) && privatemounts::mountTmpfs(folder, "1m");
        if (atOnce)
            makeUnwritable();
    }
    ~UnwritableVolume()
    {
        m_readOnly.reset();
        if (m_mounted)
            umount2(m_folder.constData(), MNT_DETACH);
    }
    UnwritableVolume(const UnwritableVolume&) = delete;
    UnwritableVolume& operator=(const UnwritableVolume&) = delete;

    bool isUnwritable() const { return m_unwritable; }
    bool makeUnwritable()
    {
        if (!m_mounted)
            return false;
        const QString folder = QFile::decodeName(m_folder);
        if (m_full) {
            m_filler = privatemounts::fillUp(folder);
            m_unwritable = true;
        } else {
            m_readOnly = std::make_unique<privatemounts::ReadOnlyFolder>(folder);
            m_unwritable = m_readOnly->isReadOnly();
        }
        return m_unwritable;
    }
    bool makeWritable()
    {
        m_readOnly.reset();
        return m_filler.isEmpty() || QFile::remove(m_filler);
    }

private:
    QByteArray m_folder;
    bool m_full;
    QString m_filler;
    bool m_mounted = false;
    bool m_unwritable = false;
    std::unique_ptr<privatemounts::ReadOnlyFolder> m_readOnly;
};

// The notices on screen once one has come up within msecs; closed.
QStringList awaitNotices(int msecs = torvatest::kQtryHangGuardMs)
{
    QStringList told;
    if (!QTest::qWaitFor([&] { return !(told = takeNotices()).isEmpty(); }, msecs))
        qWarning("no notice came up");
    return told;
}

// No modal window comes up within a short while.
bool staysWithoutModal()
{
    QTest::qWait(300);
    return QApplication::activeModalWidget() == nullptr;
}

// A saved report with what differs from run to run (times, and the base
// name they make) put as "<time>", and the template's style and script,
// which the page keeps as the template has them, as "…".
QString reportWithoutTimes(const QString& path)
{
    return readFile(path)
        .replace(QRegularExpression(QStringLiteral("<style.*</script>\\s*</head>"),
                                    QRegularExpression::DotMatchesEverythingOption),
                 QStringLiteral("<style>…</style><script>…</script>\n</head>"))
        .replace(QRegularExpression(
                     QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}[:-]\\d{2}[:-]\\d{2}( \\(\\d+\\))?")),
                 QStringLiteral("<time>"));
}

// Takes every thread of the shared pool while it lives, until opened: what
// else is given to the pool waits for it.
class PoolGate {
public:
    PoolGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_taken.release();
                m_open.acquire();
            });
        }
    }
    ~PoolGate() { open(); }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    bool isClosed() { return m_taken.tryAcquire(m_threads, 30000); }
    void open()
    {
        if (!m_opened)
            m_open.release(m_threads);
        m_opened = true;
    }

private:
    const int m_threads;
    QSemaphore m_taken;
    QSemaphore m_open;
    bool m_opened = false;
};

} // namespace

class TestReports : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersItsInterfaces_data();
    void answersItsInterfaces();
    void homeButtonOpensReportList();
    void logoStoredBeforeFirstReport();
    void logoRefusesWhatIsNoPicture_data();
    void logoRefusesWhatIsNoPicture();
    void builtReportHoldsValuesAndCharts();
    void builtReportReadsAsBefore();
    void windowServesWhileReportIsPrepared();
    void windowServesWhileReportPageLoads();
    void programEndWhileTheReportPageLoads();
    void savingAgainSaysAlreadySaved();
    void printsToPdf();
    void printToFullFolderTellsAndLeavesNothing();
    void zoomFollowsSpinBox_data();
    void zoomFollowsSpinBox();
    void storedReportRunsNoScript();
    void storedReportWaitsForPendingBuild_data();
    void storedReportWaitsForPendingBuild();
    void modelsMadeByNameOnly();
    void chartNamesStayInChartFolder_data();
    void chartNamesStayInChartFolder();
    void settingsReachTemplate_data();
    void settingsReachTemplate();
    void settingsExportAndImport();
    void settingsSaveTellsFailure();
    void saveFolderFromSettings_data();
    void saveFolderFromSettings();
    void sameSecondBuildsKeepEachOther();
    void silentReportLeavesPageInFront();
    void analysisStartKeepsReports();
    void unsavedReportAsksBeforeItGoes_data();
    void unsavedReportAsksBeforeItGoes();
    void saveGoesToTheFolderInForce_data();
    void saveGoesToTheFolderInForce();
    void heldReportOutlivesUnaskedStart_data();
    void heldReportOutlivesUnaskedStart();
    void failedSaveTellsAndTriesAgain_data();
    void failedSaveTellsAndTriesAgain();
    void failedBuildTellsAndFreesThePage_data();
    void failedBuildTellsAndFreesThePage();
    void nothingToSaveSaysSo_data();
    void nothingToSaveSaysSo();
    void unsavedReportsLeaveNothing_data();
    void unsavedReportsLeaveNothing();
    void buttonsNeedAChoice_data();
    void buttonsNeedAChoice();
    void renameRefusesHostileNames_data();
    void renameRefusesHostileNames();
    void renameMovesFileChartsAndLinks();
    void listShowsWholeNames();
    void openFolderOpensOrTells_data();
    void openFolderOpensOrTells();
    void exportChooserLooksLikeSettingsChooser();
    void exportCopiesAndReportsClashes();
    void failedExportLeavesNothing_data();
    void failedExportLeavesNothing();
    void exportOntoFullVolumeSaysWhy_data();
    void exportOntoFullVolumeSaysWhy();
    void deleteRemovesFilesAndRows();
    void tickBoxTicksItsOwnRow_data();
    void tickBoxTicksItsOwnRow();
    void failedDeleteOrRenameTellsWhy_data();
    void failedDeleteOrRenameTellsWhy();
    void vanishedReportLeavesTheList();
    void returnHomeWritesList();
    void listSurvivesPluginRestart();
    void topSharesShownAsTheViewsShowThem();
    void damagedFilesKeepWhatTheyHeld_data();
    void damagedFilesKeepWhatTheyHeld();
    void reportsBuiltUnseenGiveBackWhatTheyTook();
    void leftViewerGivesBackWhatItsReportsTook();
    void listKeepsItsNewestWithinBounds_data();
    void listKeepsItsNewestWithinBounds();

public slots:
    void openedUrl(const QUrl& url) { m_openedUrls << url; }

private:
    void loadPlugins();
    void storeSettings(const QString& savePath, const QString& preName = QStringLiteral("月报"));
    // The logo chosen on the settings page, as the operator chooses it:
    // whether it is stored.
    bool storeLogo();
    // A report built, on show and saved into folder, with the logo: the
    // Save box's text.
    QString showSavedReport(const QString& folder);
    // At least count reports, with the logo, saved into folder (ending in
    // "/") and listed: their file names.
    QStringList savedReports(const QString& folder, int count);
    // The row of a report renamed "月报 终稿" with the remark "只改备注",
    // made where the list has none.
    int finalMonthlyRow();
    // A static page of the operator's: its path.
    QString writeStoredReport();
    // Builds a report of kind 0 and waits until the template has built it.
    void buildShownReport();
    // Builds a report of kind 1 (planned), as a plan's run does, else one
    // of kind 0, and waits until the template has built it.
    void buildReport(bool planned);
    // Waits until the template on show has built its report.
    void waitForBuiltReport();
    // Saves the report on show with the Save button; the box's text.
    QString pressSave();
    // Presses a button of the viewer: the text of the box it brings up,
    // the title of any other dialog (closed at once), or empty.
    QString pressViewerButton(const char* name);
    // Answers the next question about a report never saved with the
    // button of that text, once it is asked; its text in *asked.
    QPointer<QTimer> answerUnsaved(const QString& button, QString* asked);
    // Home from the report pages with the report on show, answering "保存"
    // to the question, which fails as the Save button did before: the
    // report at page stays held.
    void returnHomeHoldingReport(const QString& page);
    // Builds a report of kind 1 and waits for its row; the row's file name.
    QString buildSilentReport();
    QString rowText(int row, int column) const;
    QStringList rowNames() const;
    void selectRows(const QList<int>& rows);
    // The rows whose tick box shows a tick.
    QList<int> tickedRows() const;
    // Clicks the tick box of the row with the mouse, as the operator does.
    void clickTickBox(int row);
    int rowOf(const QString& fileName) const;
    // The listed reports whose files lie in folder (ending in "/").
    QStringList savedHere(const QString& folder) const;
    // The list's rows and the report settings page as the operator sees them.
    QString shownList() const;
    QString shownSettings() const;
    // Renames the row through the "修改" dialog; the name the dialog
    // offered. A refusal's text goes to refusal.
    QString renameRow(int row, const QString& name, const QString& remark, QString* refusal = nullptr);
    // A report made by hand in folder (ending in "/"), listed as a saved
    // one is: its page shows each of its charts of chartBytes `copies`
    // times. Its row.
    int addMadeReport(const QString& folder, const QString& base, int charts, int chartBytes, int copies = 1);
    // The base name of the report being built, as chartDir tells it.
    QString buildingBaseName();
    // Prints the report on show through the print preview into pdf; the
    // printed text. A box after the preview gives its text to told.
    QString printToPdf(const QString& pdf, QString* told = nullptr);
    qint64 residentKeptBy(int warmUp, int count, const std::function<void(int)>& step);

    ReportInterface* m_reports = nullptr;
    CoreGuiInterface* m_core = nullptr;
    QWidget* m_viewer = nullptr;
    QWebView* m_webView = nullptr;
    QWidget* m_list = nullptr;
    QTableView* m_table = nullptr;
    QWidget* m_config = nullptr;
    QTemporaryDir m_files;
    // Small volumes mounted in m_files, gone before it is.
    QStringList m_mounts;
    std::vector<std::unique_ptr<UnwritableVolume>> m_volumes;
    QList<QUrl> m_openedUrls;
};

void TestReports::loadPlugins()
{
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)));
    registerFixtureModels();
    m_core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(m_core);
    QVERIFY(m_core->startUp());
    m_reports = qbvFindPluginInterface<ReportInterface>();
    QVERIFY(m_reports);
    for (const char* name : kFixtureModels)
        m_reports->addModelName(QLatin1String(name));
    m_reports->addModelName(QStringLiteral("CNoSuchModel"));
    m_reports->addModelName(QStringLiteral("CFixtureTrafficModel"));
    m_core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(m_core->mainWindow()));

    m_viewer = findWidget(QStringLiteral("CViewReportWidget"));
    m_list = findWidget(QStringLiteral("CReportManageWidget"));
    m_config = findWidget(QStringLiteral("CReportConfigWidget"));
    QVERIFY(m_viewer && m_list && m_config);
    m_webView = m_viewer->findChild<QWebView*>(QStringLiteral("webView"));
    m_table = m_list->findChild<QTableView*>(QStringLiteral("reportTableView"));
    QVERIFY(m_webView && m_table);
}

void TestReports::initTestCase()
{
    QVERIFY(m_files.isValid());
    loadPlugins();
}

void TestReports::cleanupTestCase()
{
    QbvPluginManager::release();
    m_volumes.clear();
    for (const QString& folder : qAsConst(m_mounts))
        umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

void TestReports::storeSettings(const QString& savePath, const QString& preName)
{
    m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(QStringLiteral("甲公司 <i>"));
    m_config->findChild<QLineEdit*>(QStringLiteral("editPreName"))->setText(preName);
    m_config->findChild<QLineEdit*>(QStringLiteral("editCreator"))->setText(QStringLiteral("张三"));
    m_config->findChild<QLineEdit*>(QStringLiteral("editPath"))->setText(savePath);
    m_config->findChild<QCheckBox*>(QStringLiteral("checkCreateTime"))->setChecked(true);
    m_config->findChild<QGroupBox*>(QStringLiteral("groupPicture"))->setChecked(true);
    m_reports->saveReportConfig();
}

bool TestReports::storeLogo()
{
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString chosen = m_files.filePath(QStringLiteral("logo.png"));
    if (!picture.save(chosen))
        return false;
    // The logo's button works once the logo group is switched on.
    m_config->findChild<QGroupBox*>(QStringLiteral("groupPicture"))->setChecked(true);
    answerFileDialog(chosen);
    m_config->findChild<QPushButton*>(QStringLiteral("buttonChange"))->click();
    return QFileInfo::exists(workFolder() + QStringLiteral("images/logo.png"));
}

QString TestReports::showSavedReport(const QString& folder)
{
    if (!storeLogo() || !QDir().mkpath(folder))
        return QString();
    storeSettings(folder);
    buildShownReport();
    return pressSave();
}

QStringList TestReports::savedReports(const QString& folder, int count)
{
    if (!storeLogo() || !QDir().mkpath(folder))
        return QStringList();
    storeSettings(folder);
    while (savedHere(folder).size() < count) {
        if (buildSilentReport().isEmpty())
            break;
    }
    return savedHere(folder);
}

int TestReports::finalMonthlyRow()
{
    const QString name = QStringLiteral("月报 终稿");
    int row = rowOf(name + QStringLiteral(".html"));
    if (row >= 0)
        return row;
    const QString folder = m_files.filePath(QStringLiteral("终稿/"));
    if (!storeLogo() || !QDir().mkpath(folder))
        return -1;
    storeSettings(folder);
    row = rowOf(buildSilentReport());
    if (row < 0)
        return -1;
    renameRow(row, name, QStringLiteral("只改备注"));
    return rowOf(name + QStringLiteral(".html"));
}

QString TestReports::writeStoredReport()
{
    const QString path = m_files.filePath(QStringLiteral("stored.html"));
    const bool written =
        writeFile(path, "<html><head><title>static</title></head><body><p id=\"p\">kept</p>"
                        "<script>document.title = 'ran ' + typeof ReportCreater;"
                        "document.getElementById('p').textContent = 'changed';</script></body></html>");
    return written ? path : QString();
}

void TestReports::buildShownReport()
{
    m_reports->createAndShowReport(0);
    waitForBuiltReport();
}

void TestReports::buildReport(bool planned)
{
    if (!planned)
        return buildShownReport();
    m_reports->createReportSilently();
    waitForBuiltReport();
}

void TestReports::waitForBuiltReport()
{
    QWebFrame* frame = m_webView->page()->mainFrame();
    QSignalSpy loads(m_webView, &QWebView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty() && frame->url().fileName() == QLatin1String("report.htm") &&
                                 !frame->findFirstElement(QStringLiteral("#reportBottom")).isNull(),
                             15000);
}

QString TestReports::pressSave()
{
    QString text;
    answerBox(&text);
    m_viewer->findChild<QToolButton*>(QStringLiteral("toolButtonSave"))->click();
    return text;
}

QString TestReports::pressViewerButton(const char* name)
{
    QString told;
    QPointer<QTimer> watch = onNextModal<QDialog>([&told](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            told = box->text();
            box->buttons().value(0)->click();
        } else {
            told = dialog->windowTitle();
            dialog->reject();
        }
    });
    m_viewer->findChild<QToolButton*>(QLatin1String(name))->click();
    delete watch;
    return told;
}

QString TestReports::buildSilentReport()
{
    QAbstractItemModel* rows = m_table->model();
    const int before = rows->rowCount();
    m_reports->createReportSilently();
    if (!QTest::qWaitFor([&] { return rows->rowCount() == before + 1; }, torvatest::kQtryHangGuardMs))
        return QString();
    return rowText(before, 1);
}

QString TestReports::rowText(int row, int column) const
{
    QAbstractItemModel* rows = m_table->model();
    return rows->data(rows->index(row, column)).toString();
}

QStringList TestReports::rowNames() const
{
    QStringList names;
    for (int row = 0; row < m_table->model()->rowCount(); ++row)
        names << rowText(row, 1);
    return names;
}

int TestReports::rowOf(const QString& fileName) const
{
    return rowNames().indexOf(fileName);
}

QStringList TestReports::savedHere(const QString& folder) const
{
    QStringList names;
    for (const QString& name : rowNames()) {
        if (QFileInfo::exists(folder + name))
            names << name;
    }
    return names;
}

void TestReports::selectRows(const QList<int>& rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(m_table->model()->index(row, 0), m_table->model()->index(row, 4));
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<int> TestReports::tickedRows() const
{
    QList<int> ticked;
    QAbstractItemModel* rows = m_table->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->data(rows->index(row, 0), Qt::CheckStateRole).toInt() == Qt::Checked)
            ticked << row;
    }
    return ticked;
}

void TestReports::clickTickBox(int row)
{
    const QModelIndex index = m_table->model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(m_table->viewport());
    option.rect = m_table->visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = m_table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, m_table);
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

QString TestReports::renameRow(int row, const QString& name, const QString& remark, QString* told)
{
    selectRows({row});
    QString offered;
    QString refusal;
    QPointer<QTimer> refusalWatch;
    onNextModal<QDialog>([&](QDialog* dialog) {
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("reportNameLineEdit"));
        offered = nameEdit->text();
        nameEdit->setText(name);
        dialog->findChild<QLineEdit*>(QStringLiteral("remarkLineEdit"))->setText(remark);
        refusalWatch = answerBox(&refusal);
        dialog->findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
        // A refused name leaves the dialog open.
        if (dialog->isVisible())
            dialog->reject();
    });
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonModify"))->click();
    delete refusalWatch;
    if (!refusal.isEmpty())
        qWarning() << "renaming to" << name << "refused:" << refusal;
    if (told)
        *told = refusal;
    return offered;
}

int TestReports::addMadeReport(const QString& folder, const QString& base, int charts, int chartBytes, int copies)
{
    QByteArray page = "<html><body>";
    for (int chart = 1; chart <= charts; ++chart) {
        const QString name = base + QStringLiteral(" img/chart%1.png").arg(chart);
        if (!writeFile(folder + name, QByteArray(chartBytes, 'c')))
            return -1;
        page += QByteArray("<img src=\"" + name.toUtf8() + "\">").repeated(copies);
    }
    if (!writeFile(folder + base + QStringLiteral(".html"), page + "</body></html>"))
        return -1;
    QMetaObject::invokeMethod(m_list, "addReport", Q_ARG(QString, folder + base + QStringLiteral(".html")),
                              Q_ARG(int, 0));
    return rowOf(base + QStringLiteral(".html"));
}

QString TestReports::buildingBaseName()
{
    QString relative;
    QMetaObject::invokeMethod(m_viewer, "chartDir", Q_RETURN_ARG(QString, relative),
                              Q_ARG(QString, QStringLiteral("probe.png")));
    return relative.section(QStringLiteral(" img/"), 0, 0);
}

void TestReports::answersItsInterfaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("answers");
    QTest::newRow("own class") << "CReportingPlugin" << true;
    QTest::newRow("interface name") << "ReportInterface" << true;
    QTest::newRow("plug-in IID") << "com.brimvale.qbv.QbvPluginInterface" << true;
    QTest::newRow("report IID, lower case") << "com.brimvale.qbv.reportinterface" << true;
    QTest::newRow("report IID, other case") << "com.brimvale.qbv.ReportInterface" << false;
    QTest::newRow("settings IID") << "com.brimvale.qbv.SystemSettingInterface" << false;
}

void TestReports::answersItsInterfaces()
{
    QFETCH(QString, name);
    QFETCH(bool, answers);
    QObject* root = nullptr;
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<ReportInterface*>(plugin))
            root = plugin;
    }
    QVERIFY(root);
    QCOMPARE(root->qt_metacast(name.toLatin1().constData()) != nullptr, answers);
    QCOMPARE(m_reports->name(), QStringLiteral("ReportingPlugin"));
    QCOMPARE(m_reports->initialize(QbvPluginManager::instance()), 0);
}

void TestReports::homeButtonOpensReportList()
{
    auto* home = findWidget<QToolButton>(QStringLiteral("reportManage"));
    QVERIFY(home);
    QCOMPARE(home->property("priority").toInt(), 3);
    home->click();
    QTRY_VERIFY(m_list->isVisible());
    auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
    QVERIFY(manage && manage->isVisible());
    QVERIFY(manage->defaultAction()->isChecked());
    QVERIFY(!findWidget<QToolButton>(QStringLiteral("viewReportButton"))->defaultAction()->isChecked());

    // An empty list: every button does nothing and says nothing.
    QCOMPARE(m_table->model()->rowCount(), 0);
    for (const char* button : {"toolButtonView", "toolButtonDelete", "toolButtonExport"}) {
        m_list->findChild<QToolButton*>(QLatin1String(button))->click();
        QVERIFY2(staysWithoutModal(), button);
    }
}

void TestReports::logoStoredBeforeFirstReport()
{
    QVERIFY(!QFileInfo::exists(workFolder()));
    QVERIFY(storeLogo());
    const QImage stored(workFolder() + QStringLiteral("images/logo.png"));
    QCOMPARE(stored.size(), QSize(50, 50));
    QCOMPARE(stored.pixelColor(25, 25), QColor(Qt::darkGreen));
}

void TestReports::logoRefusesWhatIsNoPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a text file") << "说明.txt" << QByteArray("不是图片\n");
    QTest::newRow("a text file named as a picture") << "notes.png" << QByteArray("not a picture\n");
    QTest::newRow("an empty file") << "empty.jpg" << QByteArray();
}

// The operator is told, and the logo shown and stored stays the one chosen
// before.
void TestReports::logoRefusesWhatIsNoPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QVERIFY(storeLogo());
    const QString chosen = m_files.filePath(name);
    QVERIFY(writeFile(chosen, bytes));
    auto* label = m_config->findChild<QLabel*>(QStringLiteral("labelPic"));
    const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(!shown.isNull());
    const QStringList images = entriesOf(workFolder() + QStringLiteral("images"));

    QString told;
    answerFileDialog(chosen);
    QPointer<QTimer> watch = answerBox(&told);
    m_config->findChild<QPushButton*>(QStringLiteral("buttonChange"))->click();
    QTRY_VERIFY(!told.isEmpty());
    delete watch;
    QVERIFY2(told.contains(name), qPrintable(told));
    QVERIFY(label->pixmap(Qt::ReturnByValue).toImage() == shown);
    QCOMPARE(entriesOf(workFolder() + QStringLiteral("images")), images);
    QVERIFY(m_reports->saveReportConfig());
    QSettings data(configFolder() + QStringLiteral("reportData.ini"), QSettings::IniFormat);
    QCOMPARE(data.value(QStringLiteral("reportData/picturePath")).toString(),
             workFolder() + QStringLiteral("images/logo.png"));
}

void TestReports::builtReportHoldsValuesAndCharts()
{
    QVERIFY(storeLogo());
    const QString saveDir = m_files.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    buildShownReport();
    QVERIFY(m_viewer->isVisible());
    QCOMPARE(m_webView->title(), QStringLiteral("月报-网络分析报表"));
    const QString base = buildingBaseName();
    QVERIFY(base.startsWith(QStringLiteral("TORVA Report ")));
    QVERIFY(QFileInfo::exists(workFolder() + base + QStringLiteral(" img/chart1.png")));

    const int rowsBefore = m_table->model()->rowCount();
    const QString text = pressSave();
    const QString path = saveDir + QLatin1Char('/') + base + QStringLiteral(".html");
    QCOMPARE(text, QStringLiteral("保存报表文件成功：\n") + path);
    QCOMPARE(m_table->model()->rowCount(), rowsBefore + 1);
    QCOMPARE(rowText(rowsBefore, 1), base + QStringLiteral(".html"));
    QCOMPARE(rowText(rowsBefore, 3), QStringLiteral("实时分析"));
    // Kept at once, not only when the operator leaves the report pages.
    QVERIFY(storedList().contains(path + QStringLiteral("|0|")));

    // The saved file runs none of the build calls again.
    const QString raw = readFile(path);
    for (const char* call : {"document.write(createReportHead());", "createReportBody();",
                             "document.write(createReportBottom());"})
        QVERIFY2(!raw.contains(QLatin1String(call)), call);

    // Charts moved beside the report, the logo folder copied there.
    QVERIFY(!QFileInfo::exists(workFolder() + base + QStringLiteral(" img")));
    QVERIFY(QFileInfo::exists(saveDir + QLatin1Char('/') + base + QStringLiteral(" img/chart1.png")));
    QVERIFY(QFileInfo::exists(saveDir + QStringLiteral("/images/logo.png")));

    StaticPage page(path);
    QVERIFY(page.loaded());
    QCOMPARE(page.frame()->title(), QStringLiteral("月报-网络分析报表"));
    const QString shown = page.text();
    for (const QString& expected : {QStringLiteral("甲公司 <i>"), QStringLiteral("张三"), QStringLiteral("测试流量 & 协议"),
                                    QStringLiteral("测试事件"), QStringLiteral("测试空表"), QStringLiteral("无数据")})
        QVERIFY2(shown.contains(expected), qPrintable(expected));

    const QStringList cells = page.texts(QStringLiteral("table.data td"));
    const QStringList headers = page.texts(QStringLiteral("table.data th"));
    // The traffic's chart column is a share: two decimals and "%".
    const struct {
        QList<QVariantList> table;
        int shareColumn;
    } shownTables[] = {{CFixtureTrafficModel::table(), 2}, {CFixtureEventModel::table(), -1}};
    for (const auto& shown : shownTables) {
        for (const QVariant& header : shown.table.first())
            QVERIFY2(headers.contains(header.toString()), qPrintable(header.toString()));
        for (const QVariantList& row : shown.table.mid(1)) {
            for (int column = 0; column < row.size(); ++column) {
                const QString text = column == shown.shareColumn
                                         ? QString::number(row.at(column).toDouble(), 'f', 2) + QLatin1Char('%')
                                         : row.at(column).toString();
                QVERIFY2(cells.contains(text), qPrintable(text));
            }
        }
    }
    // Traffic text is shown as text, never run.
    for (const QString& script : page.texts(QStringLiteral("script")))
        QVERIFY(!script.contains(QLatin1String("alert")));
    QCOMPARE(page.texts(QStringLiteral(".section h2")).size(), 3);

    const auto images = page.images();
    QCOMPARE(images.size(), 2);
    QCOMPARE(images.at(0).first, saveDir + QStringLiteral("/images/logo.png"));
    QCOMPARE(images.at(0).second, 50);
    QCOMPARE(images.at(1).first, saveDir + QLatin1Char('/') + base + QStringLiteral(" img/chart1.png"));
    QCOMPARE(images.at(1).second, 460);
    QCOMPARE(QImage(images.at(1).first).size(), QSize(460, 200));
}

// The saved page of a fixture run, times aside, is the one the template
// built before the build left the window's thread.
void TestReports::builtReportReadsAsBefore()
{
    QVERIFY(storeLogo());
    const QString saveDir = m_files.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    buildShownReport();
    const QString path = pressSave().section(QLatin1Char('\n'), 1);
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    const QString saved = reportWithoutTimes(path);
    const QString expected = readFile(QStringLiteral(TORVA_REPORT_DATA_DIR "/fixture-report.html"));
    if (saved != expected) {
        QFile shown(m_files.filePath(QStringLiteral("fixture-report.html")));
        QVERIFY(shown.open(QIODevice::WriteOnly) && shown.write(saved.toUtf8()) > 0);
        QFAIL(qPrintable(QStringLiteral("the saved report differs from the fixture's: ") + shown.fileName()));
    }
}

// The report's tables and charts are prepared away from the window's
// thread: while that preparation is held, the page says the report is
// being built and the window serves the operator; once it may go on, the
// report is there.
void TestReports::windowServesWhileReportIsPrepared()
{
    const QString saveDir = m_files.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    QWebFrame* frame = m_webView->page()->mainFrame();
    const auto built = [frame] {
        return frame->url().fileName() == QLatin1String("report.htm") &&
               !frame->findFirstElement(QStringLiteral("#reportBottom")).isNull();
    };
    std::unique_ptr<QSignalSpy> loads;
    {
        PoolGate gate;
        QVERIFY(gate.isClosed());
        m_reports->createAndShowReport(0);
        QVERIFY(m_viewer->isVisible());
        QTRY_VERIFY(frame->toPlainText().contains(QStringLiteral("正在生成报表")));
        // The operator goes to the list and back meanwhile.
        findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
        QTRY_VERIFY(m_list->isVisible());
        findWidget<QToolButton>(QStringLiteral("viewReportButton"))->click();
        QTRY_VERIFY(m_viewer->isVisible());
        QVERIFY2(!QTest::qWaitFor(built, 3000),
                 "the report was built on the window's thread while its preparation was held");
        QVERIFY(frame->toPlainText().contains(QStringLiteral("正在生成报表")));
        loads = std::make_unique<QSignalSpy>(m_webView, &QWebView::loadFinished);
    }
    // Built once the page has loaded, as waitForBuiltReport has it.
    QTRY_VERIFY_WITH_TIMEOUT(!loads->isEmpty() && built(), 15000);
    QCOMPARE(m_webView->title(), QStringLiteral("月报-网络分析报表"));
    QVERIFY(QFileInfo::exists(workFolder() + buildingBaseName() + QStringLiteral(" img/chart1.png")));
    QVERIFY(pressSave().startsWith(QStringLiteral("保存报表文件成功")));
}

// A busy run's report is a long page: the web engine takes it in slices,
// its head first, and the window's thread turns between them; the page
// shows whole in the end.
void TestReports::windowServesWhileReportPageLoads()
{
    const QString saveDir = m_files.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    // About 90 KB of page, as many Top lists make.
    const QString company = QString(30000, QChar(0x7532));
    m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(company);
    QVERIFY(m_reports->saveReportConfig());
    QWebFrame* frame = m_webView->page()->mainFrame();
    bool headWithoutBottom = false;
    QTimer turn;
    connect(&turn, &QTimer::timeout, [&] {
        if (frame->url().fileName() == QLatin1String("report.htm") &&
            !frame->findFirstElement(QStringLiteral(".company")).isNull() &&
            frame->findFirstElement(QStringLiteral("#reportBottom")).isNull())
            headWithoutBottom = true;
    });
    turn.start(0);
    buildShownReport();
    turn.stop();
    QVERIFY2(headWithoutBottom, "the report page was taken in one call, holding the window's thread");
    QCOMPARE(frame->findFirstElement(QStringLiteral(".company")).toPlainText(), company);
    QCOMPARE(m_webView->title(), QStringLiteral("月报-网络分析报表"));

    const QString text = pressSave();
    QVERIFY2(text.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(text));
    StaticPage page(text.section(QLatin1Char('\n'), 1));
    QVERIFY(page.loaded());
    QVERIFY(page.text().contains(company));
    QVERIFY(!page.frame()->findFirstElement(QStringLiteral("#reportBottom")).isNull());
}

// The program ends while a report's page still loads: its page ends the
// load as it goes and says so, which must not reach a report view half
// gone; its web view goes while the report view is whole.
void TestReports::programEndWhileTheReportPageLoads()
{
    storeSettings(m_files.filePath(QStringLiteral("saved")));
    m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(QString(30000, QChar(0x7532)));
    QVERIFY(m_reports->saveReportConfig());
    QWebFrame* frame = m_webView->page()->mainFrame();
    QPointer<QWidget> viewer = m_viewer;
    bool released = false;
    bool wholeWhenItsViewWent = false;
    connect(m_webView, &QObject::destroyed, [&viewer, &wholeWhenItsViewWent] {
        wholeWhenItsViewWent = viewer && qstrcmp(viewer->metaObject()->className(), "CViewReportWidget") == 0;
    });
    QTimer turn;
    connect(&turn, &QTimer::timeout, [&] {
        if (frame->url().fileName() == QLatin1String("report.htm") &&
            !frame->findFirstElement(QStringLiteral(".company")).isNull() &&
            frame->findFirstElement(QStringLiteral("#reportBottom")).isNull()) {
            turn.stop();
            QbvPluginManager::release();
            released = true;
        }
    });
    turn.start(0);
    m_reports->createAndShowReport(0);
    QTRY_VERIFY(released);
    const bool viewerGone = !viewer;
    // The functions after this one have the plug-ins again.
    loadPlugins();
    QVERIFY(viewerGone);
    QVERIFY2(wholeWhenItsViewWent, "the report view's web view went after the report view was half gone");
}

void TestReports::savingAgainSaysAlreadySaved()
{
    const QString saved = showSavedReport(m_files.filePath(QStringLiteral("saved")));
    QVERIFY2(saved.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(saved));
    const int rows = m_table->model()->rowCount();
    QCOMPARE(pressSave(), QStringLiteral("已保存报表文件.\n"));
    QCOMPARE(m_table->model()->rowCount(), rows);
}

QString TestReports::printToPdf(const QString& pdf, QString* told)
{
    QPointer<QTimer> boxWatch;
    onNextModal<QPrintPreviewDialog>([pdf, told, &boxWatch](QPrintPreviewDialog* preview) {
        QCOMPARE(preview->windowTitle(), QStringLiteral("文件打印预览"));
        QVERIFY(preview->minimumWidth() == 800 && preview->minimumHeight() == 400);
        // The print dialog offers the PDF file the printer is set up for.
        onNextModal<QPrintDialog>([pdf](QPrintDialog* dialog) {
            QCOMPARE(dialog->printer()->outputFormat(), QPrinter::PdfFormat);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
                name->setText(pdf);
            dialog->accept();
        });
        for (QAction* action : preview->findChildren<QAction*>()) {
            if (action->text() == QPrintPreviewDialog::tr("Print")) {
                action->trigger();
                if (told)
                    boxWatch = answerBox(told);
                return;
            }
        }
        preview->reject();
    });
    m_viewer->findChild<QToolButton*>(QStringLiteral("toolButtonPrint"))->click();
    delete boxWatch;
    if (QFileInfo(pdf).size() <= 0)
        return QString();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!text.waitForFinished(torvatest::kQtryHangGuardMs))
        return QString();
    return QString::fromUtf8(text.readAllStandardOutput());
}

void TestReports::printsToPdf()
{
    const QString saved = showSavedReport(m_files.filePath(QStringLiteral("saved")));
    QVERIFY2(saved.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(saved));
    const QString pdf = m_files.filePath(QStringLiteral("printed.pdf"));
    const QString content = printToPdf(pdf);
    QVERIFY(QFileInfo(pdf).size() > 0);
    QVERIFY2(content.contains(QStringLiteral("月报-网络分析报表")), qPrintable(content.left(400)));
    QVERIFY(content.contains(QStringLiteral("123456")));
}

// The disk runs full under the PDF: the operator is told where and why,
// no cut file is left, and the next print, with room, is whole.
void TestReports::printToFullFolderTellsAndLeavesNothing()
{
    if (!g_privateMounts)
        QSKIP("needs root to make the folder full in a mount namespace of its own");
    const QString saved = showSavedReport(m_files.filePath(QStringLiteral("saved")));
    QVERIFY2(saved.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(saved));
    const QString folder = m_files.filePath(QStringLiteral("full print"));
    UnwritableVolume volume(folder, true);
    QVERIFY(volume.isUnwritable());
    const QStringList before = entriesOf(folder);
    const QString pdf = folder + QStringLiteral("/printed.pdf");

    QString told;
    printToPdf(pdf, &told);
    QVERIFY2(told.startsWith(QStringLiteral("打印到文件失败")) && told.contains(pdf) &&
                 told.contains(QStringLiteral("No space left on device")),
             qPrintable(told));
    QCOMPARE(entriesOf(folder), before);

    QVERIFY(volume.makeWritable());
    told.clear();
    const QString content = printToPdf(pdf, &told);
    QCOMPARE(told, QString());
    QVERIFY2(content.contains(QStringLiteral("月报-网络分析报表")), qPrintable(content.left(400)));
}

void TestReports::zoomFollowsSpinBox_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("factor");
    QTest::newRow("smallest") << 50 << 0.5;
    QTest::newRow("largest") << 200 << 2.0;
    QTest::newRow("one step") << 125 << 1.25;
    QTest::newRow("below range") << 10 << 0.5;
    QTest::newRow("back") << 100 << 1.0;
}

void TestReports::zoomFollowsSpinBox()
{
    QFETCH(int, percent);
    QFETCH(double, factor);
    auto* zoom = m_viewer->findChild<QSpinBox*>(QStringLiteral("spinBox"));
    QCOMPARE(zoom->singleStep(), 25);
    zoom->setValue(percent);
    QCOMPARE(m_webView->zoomFactor(), factor);
}

void TestReports::storedReportRunsNoScript()
{
    const QString path = writeStoredReport();
    QVERIFY(!path.isEmpty());
    QSignalSpy loads(m_webView, &QWebView::loadFinished);
    m_reports->showReport(path);
    QTRY_VERIFY(!loads.isEmpty() && m_webView->url().toLocalFile() == path);
    QVERIFY(m_viewer->isVisible());
    QCOMPARE(m_webView->title(), QStringLiteral("static"));
    QCOMPARE(m_webView->page()->mainFrame()->findFirstElement(QStringLiteral("#p")).toPlainText(),
             QStringLiteral("kept"));
    // A stored report counts as saved.
    const int rows = m_table->model()->rowCount();
    QCOMPARE(pressSave(), QStringLiteral("已保存报表文件.\n"));
    QCOMPARE(m_table->model()->rowCount(), rows);
}

void TestReports::storedReportWaitsForPendingBuild_data()
{
    // saves: the scheduled report saves itself once built, else its folder
    // is read-only.
    QTest::addColumn<bool>("saves");
    QTest::newRow("the scheduled report saves") << true;
    QTest::newRow("the scheduled report cannot be saved") << false;
}

// A stored report asked for with "查看" while a scheduled report is being
// built: nobody is asked about a report still being built, and the stored
// one shows once it is saved. One that could not be saved stays on show,
// held, and the next step asks about it.
void TestReports::storedReportWaitsForPendingBuild()
{
    QFETCH(bool, saves);
    if (!saves && !g_privateMounts)
        QSKIP("needs root to make the report folder read-only in a mount namespace of its own");
    const QString saveDir = m_files.filePath(saves ? QStringLiteral("saved") : QStringLiteral("waiting read-only"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    std::unique_ptr<UnwritableVolume> volume;
    if (!saves) {
        volume = std::make_unique<UnwritableVolume>(saveDir, false);
        QVERIFY(volume->isUnwritable());
    }
    const QString path = writeStoredReport();
    QVERIFY(!path.isEmpty());
    const int rows = m_table->model()->rowCount();
    QString unexpected;
    QPointer<QTimer> watch = answerBox(&unexpected);
    takeNotices();
    m_reports->createReportSilently();
    // As "查看" shows a stored report.
    QVERIFY(m_reports->settleUnsavedReport());
    m_reports->showReport(path);
    if (saves) {
        // The scheduled report is built, saved and listed; then the stored one shows.
        QTRY_COMPARE_WITH_TIMEOUT(m_table->model()->rowCount(), rows + 1, 15000);
        QTRY_COMPARE(m_webView->url().toLocalFile(), path);
        QTRY_COMPARE(m_webView->title(), QStringLiteral("static"));
        delete watch;
        QCOMPARE(unexpected, QString());
        return;
    }
    const QStringList told = awaitNotices(15000);
    QVERIFY(!told.isEmpty());
    QVERIFY2(told.first().startsWith(QStringLiteral("定时分析的报表无法保存")), qPrintable(told.first()));
    delete watch;
    QCOMPARE(unexpected, QString());
    QVERIFY(staysWithoutModal());
    QCOMPARE(m_webView->url().fileName(), QStringLiteral("report.htm"));
    QVERIFY(QFileInfo(workFolder() + buildingBaseName() + QStringLiteral(" img")).isDir());
    QCOMPARE(m_table->model()->rowCount(), rows);
    // "查看" again asks; dropped, the stored report shows.
    QString asked;
    answerUnsaved(QStringLiteral("不保存"), &asked);
    if (m_reports->settleUnsavedReport())
        m_reports->showReport(path);
    QCOMPARE(asked, QStringLiteral("确认|分析报表尚未保存，不保存将被丢弃。是否保存报表？"));
    QTRY_COMPARE(m_webView->url().toLocalFile(), path);
}

void TestReports::modelsMadeByNameOnly()
{
    QObject* made = nullptr;
    QVERIFY(QMetaObject::invokeMethod(m_viewer, "findModel", Q_RETURN_ARG(QObject*, made),
                                      Q_ARG(QString, QStringLiteral("CFixtureEventModel"))));
    QVERIFY(made);
    QCOMPARE(made->parent(), m_viewer);
    QCOMPARE(made->property("title").toString(), QStringLiteral("测试事件"));
    QPointer<QObject> madeWatch(made);

    QObject* unknown = made;
    QVERIFY(QMetaObject::invokeMethod(m_viewer, "findModel", Q_RETURN_ARG(QObject*, unknown),
                                      Q_ARG(QString, QStringLiteral("CNoSuchModel"))));
    QVERIFY(!unknown);

    // Anything the page did not make through findModel stays alive.
    QObject foreign;
    QPointer<QObject> foreignWatch(&foreign);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not made by findModel")));
    QVERIFY(QMetaObject::invokeMethod(m_viewer, "deleteModel", Q_ARG(QObject*, &foreign)));
    QVERIFY(foreignWatch);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not made by findModel")));
    QVERIFY(QMetaObject::invokeMethod(m_viewer, "deleteModel", Q_ARG(QObject*, m_list)));
    QVERIFY(findWidget(QStringLiteral("CReportManageWidget")));

    QVERIFY(QMetaObject::invokeMethod(m_viewer, "deleteModel", Q_ARG(QObject*, made)));
    QVERIFY(!madeWatch);
}

void TestReports::chartNamesStayInChartFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "pie.png" << true;
    QTest::newRow("blank inside") << "traffic pie.png" << true;
    QTest::newRow("parent") << "../evil.png" << false;
    QTest::newRow("grandparent") << "../../evil.png" << false;
    QTest::newRow("sub-folder") << "a/evil.png" << false;
    QTest::newRow("absolute") << "/tmp/evil.png" << false;
    QTest::newRow("backslash") << "a\\evil.png" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("empty") << "" << false;
}

void TestReports::chartNamesStayInChartFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    if (QTest::currentDataTag() == QLatin1String("plain"))
        buildShownReport();
    const QString base = buildingBaseName();
    QVERIFY(!base.isEmpty());

    CFixtureTrafficModel model;
    bool made = !accepted;
    QVERIFY(QMetaObject::invokeMethod(m_viewer, "createChart", Q_RETURN_ARG(bool, made), Q_ARG(QObject*, &model),
                                      Q_ARG(QString, name)));
    QCOMPARE(made, accepted);
    QString relative;
    QMetaObject::invokeMethod(m_viewer, "chartDir", Q_RETURN_ARG(QString, relative), Q_ARG(QString, name));
    QCOMPARE(relative, accepted ? base + QStringLiteral(" img/") + name : QString());
    if (accepted)
        QCOMPARE(QImage(workFolder() + relative).size(), QSize(460, 200));
    for (const QString& folder : {workFolder(), configFolder(), QStringLiteral("/tmp/")})
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("evil.png")));

    // Neither something that is no model nor a model without chart columns.
    CFixtureEventModel noChart;
    for (QObject* object : {static_cast<QObject*>(m_viewer), static_cast<QObject*>(&noChart)}) {
        QVERIFY(QMetaObject::invokeMethod(m_viewer, "createChart", Q_RETURN_ARG(bool, made), Q_ARG(QObject*, object),
                                          Q_ARG(QString, QStringLiteral("other.png"))));
        QVERIFY(!made);
    }
}

void TestReports::settingsReachTemplate_data()
{
    QTest::addColumn<QString>("preName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("prefix gets a dash") << "周报" << "周报-";
    QTest::newRow("prefix typed with its dash") << "FD-" << "FD-";
    QTest::newRow("no prefix") << "" << "";
}

void TestReports::settingsReachTemplate()
{
    QFETCH(QString, preName);
    QFETCH(QString, shown);
    QVERIFY(storeLogo());
    storeSettings(m_files.filePath(QStringLiteral("saved")), preName);
    // Unsaved edits of the page are not what a build takes.
    m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(QStringLiteral("未保存的公司"));
    buildShownReport();
    QCOMPARE(m_viewer->property("preName").toString(), shown);
    QCOMPARE(m_viewer->property("company").toString(), QStringLiteral("甲公司 <i>"));
    QCOMPARE(m_viewer->property("creator").toString(), QStringLiteral("张三"));
    QCOMPARE(m_viewer->property("pictureName").toString(), QStringLiteral("logo.png"));
    QVERIFY(m_viewer->property("createTimeCheck").toBool());
    QVERIFY(QDateTime::fromString(m_viewer->property("createTime").toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                .isValid());
    QCOMPARE(m_webView->title(), shown + QStringLiteral("网络分析报表"));
    m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(QStringLiteral("甲公司 <i>"));
}

void TestReports::settingsExportAndImport()
{
    storeSettings(m_files.filePath(QStringLiteral("saved")));
    const QString raw = readFile(configFolder() + QStringLiteral("reportData.ini"));
    QVERIFY(raw.contains(QLatin1String("[reportData]")));
    QVERIFY(raw.contains(QLatin1String("size=0")));
    QVERIFY(raw.contains(QLatin1String("createTimeCheck=true")));

    const QString archive = m_files.filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(archive));
    m_config->setProperty("exportSetting", archive + QLatin1Char('/'));
    QCOMPARE(readFile(archive + QStringLiteral("/reportData.ini")), raw);
    // An earlier export in the folder stays as it was.
    m_config->findChild<QLineEdit*>(QStringLiteral("editCreator"))->setText(QStringLiteral("李四"));
    m_config->setProperty("exportSetting", archive + QLatin1Char('/'));
    QCOMPARE(readFile(archive + QStringLiteral("/reportData.ini")), raw);
    QCOMPARE(m_config->property("exportSetting").toString(), QString());

    m_config->setProperty("importSetting", archive);
    QCOMPARE(m_config->findChild<QLineEdit*>(QStringLiteral("editCreator"))->text(), QStringLiteral("张三"));
    QCOMPARE(m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->text(), QStringLiteral("甲公司 <i>"));
}

// Save-all tells the operator when the report settings could not be
// written.
void TestReports::settingsSaveTellsFailure()
{
    const QString ini = configFolder() + QStringLiteral("reportData.ini");
    QVERIFY(m_reports->saveReportConfig());
    QVERIFY(QFile::remove(ini));
    QVERIFY(QDir().mkpath(ini));
    QVERIFY(!m_reports->saveReportConfig());
    QVERIFY(QDir(ini).removeRecursively());
    QVERIFY(m_reports->saveReportConfig());
    QVERIFY(QFileInfo(ini).isFile());
}

void TestReports::saveFolderFromSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "" << "{work}";
    QTest::newRow("root") << "/" << "{work}";
    QTest::newRow("no trailing slash") << "{files}/plain" << "{files}/plain/";
    QTest::newRow("trailing slash") << "{files}/slashed/" << "{files}/slashed/";
    // Another name of the working folder: the charts must not be lost
    // while moving them onto themselves.
    QTest::newRow("link to the working folder") << "{files}/worklink" << "{files}/worklink/";
}

void TestReports::saveFolderFromSettings()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    const auto expand = [this](QString text) {
        return text.replace(QStringLiteral("{work}"), workFolder()).replace(QStringLiteral("{files}"), m_files.path());
    };
    stored = expand(stored);
    expected = expand(expected);
    if (QTest::currentDataTag() == QLatin1String("link to the working folder"))
        QVERIFY(QFile::link(workFolder(), m_files.filePath(QStringLiteral("worklink"))));
    QDir().mkpath(expected);
    storeSettings(QString());
    // The page shows the default folder for an empty path; store the text as such.
    QSettings data(configFolder() + QStringLiteral("reportData.ini"), QSettings::IniFormat);
    data.setValue(QStringLiteral("reportData/path"), stored);
    data.sync();

    const QString fileName = buildSilentReport();
    QVERIFY2(QFileInfo::exists(expected + fileName), qPrintable(expected + fileName));
    QCOMPARE(rowText(rowOf(fileName), 3), QStringLiteral("定时分析"));
    // Saved into the working folder the charts stay where they were made.
    const QString charts = expected + QFileInfo(fileName).baseName() + QStringLiteral(" img/chart1.png");
    QVERIFY2(QFileInfo::exists(charts), qPrintable(charts));
    if (QFileInfo(expected).canonicalFilePath() != QFileInfo(workFolder()).canonicalFilePath())
        QVERIFY(!QFileInfo::exists(workFolder() + QFileInfo(fileName).baseName() + QStringLiteral(" img")));
}

void TestReports::sameSecondBuildsKeepEachOther()
{
    QVERIFY(storeLogo());
    const QString saveDir = m_files.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    // Whatever second the build falls in, a report of that name exists.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = -1; s <= 8; ++s) {
        const QString name = QStringLiteral("TORVA Report ") +
                             now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")) + QStringLiteral(".html");
        QVERIFY(writeFile(saveDir + QLatin1Char('/') + name, "earlier report"));
        taken << name;
    }
    const QString fileName = buildSilentReport();
    QVERIFY2(!taken.contains(fileName), qPrintable(fileName));
    // Numbered; past " (2)" when the working folder already holds charts
    // of that name from a report an earlier test saved there.
    QVERIFY2(fileName.contains(QRegularExpression(QStringLiteral(" \\([2-9]\\)\\.html$"))), qPrintable(fileName));
    for (const QString& name : qAsConst(taken))
        QCOMPARE(readFile(saveDir + QLatin1Char('/') + name), QStringLiteral("earlier report"));
    StaticPage page(saveDir + QLatin1Char('/') + fileName);
    QCOMPARE(page.images().value(1).second, 460);
}

void TestReports::silentReportLeavesPageInFront()
{
    storeSettings(m_files.filePath(QStringLiteral("saved")));
    m_reports->showReport(QString());
    auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
    manage->click();
    QTRY_VERIFY(m_list->isVisible());
    buildSilentReport();
    QVERIFY(m_list->isVisible());
    QVERIFY(!m_viewer->isVisible());
    QVERIFY(manage->defaultAction()->isChecked());
}

// A start that asked nobody (a plan's) finds a report never saved: it is
// saved with its charts where the report settings say, listed and told, and
// nothing of it stays in the working folder. A saved report's charts stay
// where it was saved.
void TestReports::analysisStartKeepsReports()
{
    const QString saveDir = m_files.filePath(QStringLiteral("saved/"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    buildShownReport();
    const QString unsavedBase = buildingBaseName();
    const QString unsaved = workFolder() + unsavedBase + QStringLiteral(" img");
    QVERIFY(QFileInfo(unsaved).isDir());
    takeNotices();
    m_reports->analysisStarting();
    QVERIFY(staysWithoutModal());
    QVERIFY(!QFileInfo::exists(unsaved));
    const QString kept = saveDir + unsavedBase + QStringLiteral(".html");
    QCOMPARE(takeNotices(), QStringList{QStringLiteral("尚未保存的分析报表已保存到：\n") + kept});
    QCOMPARE(QImage(saveDir + unsavedBase + QStringLiteral(" img/chart1.png")).size(), QSize(460, 200));
    QCOMPARE(storedList().filter(kept + QLatin1Char('|')).size(), 1);
    QCOMPARE(pressViewerButton("toolButtonSave"), QStringLiteral("已保存报表文件.\n"));

    buildShownReport();
    const QString base = buildingBaseName();
    QVERIFY(pressSave().startsWith(QStringLiteral("保存报表文件成功")));
    m_reports->analysisStarting();
    QVERIFY(QFileInfo(m_files.filePath(QStringLiteral("saved/")) + base + QStringLiteral(" img")).isDir());
}

QPointer<QTimer> TestReports::answerUnsaved(const QString& button, QString* asked)
{
    return onNextModal<QMessageBox>([button, asked](QMessageBox* box) {
        *asked = box->windowTitle() + QLatin1Char('|') + box->text();
        for (QAbstractButton* each : box->buttons()) {
            if (each->text() == button)
                each->click();
        }
    });
}

void TestReports::unsavedReportAsksBeforeItGoes_data()
{
    // planned: the report of a planned run, which saves itself once built;
    // step: what would drop the report; answer: the button pressed, none
    // when the report was saved before (by the Save button, or by itself
    // once built) and nothing is asked.
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("answer");
    for (bool planned : {false, true}) {
        for (const char* step : {"view another", "return home", "close the window", "start an analysis"}) {
            for (const char* answer : {"取消", "不保存", "保存", ""})
                QTest::addRow("%s%s, %s", planned ? "planned, " : "", step, *answer ? answer : "saved before")
                    << planned << step << answer;
        }
    }
}

// A report built on the operator's request is kept only by a save, and so
// is a planned run's report whose own save failed: each step that would
// drop it asks first whether to save it, drop it or stay. A planned run's
// report that saved itself is never asked about.
void TestReports::unsavedReportAsksBeforeItGoes()
{
    QFETCH(bool, planned);
    QFETCH(QString, step);
    QFETCH(QString, answer);
    const bool unsavedPlan = planned && !answer.isEmpty();
    if (unsavedPlan && !g_privateMounts)
        QSKIP("needs root to make the report folder read-only in a mount namespace of its own");
    const QString saveDir = m_files.filePath(planned ? QStringLiteral("asked %1/").arg(QTest::currentDataTag())
                                                     : QStringLiteral("asked/"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    // Kept to the end: a report saved there stays listed.
    if (planned)
        m_volumes.push_back(std::make_unique<UnwritableVolume>(saveDir, false, false));
    const QString stored = QStringLiteral("stored %1").arg(QTest::currentDataTag());
    QVERIFY(addMadeReport(saveDir, stored, 1, 64) >= 0);
    if (planned) {
        UnwritableVolume& volume = *m_volumes.back();
        QVERIFY(!unsavedPlan || volume.makeUnwritable());
        takeNotices();
        if (unsavedPlan) {
            buildReport(true);
            const QStringList told = awaitNotices();
            QVERIFY(!told.isEmpty());
            QVERIFY2(told.first().startsWith(QStringLiteral("定时分析的报表无法保存")), qPrintable(told.first()));
            // The folder takes it by the time the operator answers.
            if (answer == QStringLiteral("保存"))
                QVERIFY(volume.makeWritable());
        } else {
            QVERIFY(!buildSilentReport().isEmpty());
        }
        // The operator goes to the reports, the list on show.
        findWidget<QToolButton>(QStringLiteral("reportManage"))->click();
        QTRY_VERIFY(m_list->isVisible());
    } else {
        buildShownReport();
    }
    const QString base = buildingBaseName();
    const QString charts = workFolder() + base + QStringLiteral(" img");
    QCOMPARE(QFileInfo(charts).isDir(), !planned || unsavedPlan);
    if (answer.isEmpty() && !planned)
        QVERIFY(pressSave().startsWith(QStringLiteral("保存报表文件成功")));
    const int rows = m_table->model()->rowCount();

    QString asked;
    QPointer<QTimer> watch = answerUnsaved(answer, &asked);
    QWidget* window = m_core->mainWindow();
    // Closed, the window is back for the next case, whatever this one found.
    const auto shown = qScopeGuard([this, window] {
        if (!window->isVisible()) {
            m_core->showMainWindow();
            if (!QTest::qWaitForWindowExposed(window))
                qWarning("the main window is not back on show");
        }
    });
    bool started = false;
    if (step == QLatin1String("view another")) {
        findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
        QTRY_VERIFY(m_list->isVisible());
        selectRows({rowOf(stored + QStringLiteral(".html"))});
        m_list->findChild<QToolButton*>(QStringLiteral("toolButtonView"))->click();
    } else if (step == QLatin1String("return home")) {
        auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
        manage->parentWidget()->findChild<QToolButton*>(QStringLiteral("returnHome"))->click();
    } else if (step == QLatin1String("close the window")) {
        window->windowHandle()->close();
    } else {
        // As the start page starts the operator's analysis.
        started = m_reports->settleUnsavedReport();
        if (started)
            m_reports->analysisStarting();
    }
    if (answer.isEmpty()) {
        QVERIFY(staysWithoutModal());
        delete watch;
    }
    QCOMPARE(asked, answer.isEmpty() ? QString()
                                     : QStringLiteral("确认|分析报表尚未保存，不保存将被丢弃。是否保存报表？"));

    // The step goes on unless the operator stays with the report.
    const bool stays = answer == QStringLiteral("取消");
    if (step == QLatin1String("view another"))
        QTRY_COMPARE(m_webView->url().toLocalFile() == saveDir + stored + QStringLiteral(".html"), !stays);
    else if (step == QLatin1String("return home"))
        QTRY_COMPARE(findWidget(QStringLiteral("HomePage"))->isVisible(), !stays);
    else if (step == QLatin1String("close the window"))
        QCOMPARE(window->isVisible(), stays);
    else
        QCOMPARE(started, !stays);
    // Staying, the button of the page on show is the checked one still.
    if (stays && step == QLatin1String("return home"))
        QTRY_VERIFY(findWidget<QToolButton>(QLatin1String(planned ? "reportManagerButton" : "viewReportButton"))
                        ->isChecked());
    // Dropped, its charts go; saved, it is listed with them, as what it is.
    const bool saved = answer == QStringLiteral("保存") || answer.isEmpty();
    QCOMPARE(QFileInfo::exists(charts), stays);
    QCOMPARE(QFileInfo::exists(saveDir + base + QStringLiteral(" img/chart1.png")), saved);
    // By its path: a report of an earlier test, built in the same second,
    // may have its name in another folder.
    QCOMPARE(storedList().filter(saveDir + base + QStringLiteral(".html|%1|").arg(planned ? 1 : 0)).size(),
             saved ? 1 : 0);
    QCOMPARE(m_table->model()->rowCount(), rows + (saved && !answer.isEmpty() ? 1 : 0));

    if (stays) {
        answerUnsaved(QStringLiteral("不保存"), &asked);
        QVERIFY(m_reports->settleUnsavedReport());
        QVERIFY(!QFileInfo::exists(charts));
    }
}

void TestReports::saveGoesToTheFolderInForce_data()
{
    QTest::addColumn<bool>("readOnlyFirst");
    QTest::newRow("another folder set after the build") << false;
    QTest::newRow("a read-only folder, then a writable one") << true;
}

// The report settings name another folder after the report was built (one
// where it could not be saved, or just another): "保存" of that report,
// back through the report list, saves it where they say now. A report that
// could not be saved when the operator left the report pages to set the
// folder is still there to be saved.
void TestReports::saveGoesToTheFolderInForce()
{
    QFETCH(bool, readOnlyFirst);
    if (readOnlyFirst && !g_privateMounts)
        QSKIP("needs root to make the report folder read-only in a mount namespace of its own");
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString first = m_files.filePath(tag + QStringLiteral(" first"));
    const QString later = m_files.filePath(tag + QStringLiteral(" later"));
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(later));
    storeSettings(first);
    std::unique_ptr<UnwritableVolume> volume;
    if (readOnlyFirst) {
        volume = std::make_unique<UnwritableVolume>(first, false);
        QVERIFY(volume->isUnwritable());
    }
    buildShownReport();
    const QString base = buildingBaseName();
    const QString firstPage = first + QLatin1Char('/') + base + QStringLiteral(".html");
    if (readOnlyFirst) {
        returnHomeHoldingReport(firstPage);
        if (QTest::currentTestFailed())
            return;
    }

    storeSettings(later);
    if (readOnlyFirst) {
        findWidget<QToolButton>(QStringLiteral("reportManage"))->click();
    } else {
        findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
    }
    QTRY_VERIFY(m_list->isVisible());
    findWidget<QToolButton>(QStringLiteral("viewReportButton"))->click();
    QTRY_VERIFY(m_viewer->isVisible());
    const QString page = later + QLatin1Char('/') + base + QStringLiteral(".html");
    QCOMPARE(pressSave(), QStringLiteral("保存报表文件成功：\n") + page);
    QVERIFY(QFileInfo::exists(page));
    QCOMPARE(QImage(later + QLatin1Char('/') + base + QStringLiteral(" img/chart1.png")).size(), QSize(460, 200));
    QVERIFY(!QFileInfo::exists(firstPage));
    QCOMPARE(storedList().filter(page + QLatin1Char('|')).size(), 1);
}

void TestReports::returnHomeHoldingReport(const QString& page)
{
    const QString told = pressSave();
    QVERIFY2(told.startsWith(QStringLiteral("保存报表文件失败")) && told.contains(page), qPrintable(told));
    // Home, to set another folder: "保存" cannot save it there either.
    QString asked;
    QString failed;
    QPointer<QTimer> failure;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        asked = box->text();
        failure = answerBox(&failed);
        for (QAbstractButton* each : box->buttons()) {
            if (each->text() == QStringLiteral("保存"))
                each->click();
        }
    });
    auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
    manage->parentWidget()->findChild<QToolButton*>(QStringLiteral("returnHome"))->click();
    QCOMPARE(asked, QStringLiteral("分析报表尚未保存，不保存将被丢弃。是否保存报表？"));
    QVERIFY2(failed.startsWith(QStringLiteral("保存报表文件失败")) && failed.contains(page), qPrintable(failed));
    QTRY_VERIFY(findWidget(QStringLiteral("HomePage"))->isVisible());
    delete failure;
}

void TestReports::heldReportOutlivesUnaskedStart_data()
{
    // planned: the report of a planned run, whose own save failed, else the
    // operator's whose "保存" failed; full: the report folder is full, else
    // read-only; goesTo: where the report is at the start, "report folder"
    // (writable again by then), "working folder" or "nowhere" (the working
    // folder is read-only too); atNextReport: for "nowhere", where it is
    // when the next report is built.
    QTest::addColumn<bool>("planned");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("goesTo");
    QTest::addColumn<QString>("atNextReport");
    for (bool planned : {false, true}) {
        const char* kind = planned ? "planned, " : "";
        QTest::addRow("%sreport folder writable again by the start", kind) << planned << false << "report folder" << "";
        QTest::addRow("%sreport folder read-only at the start", kind) << planned << false << "working folder" << "";
        QTest::addRow("%sreport folder full at the start", kind) << planned << true << "working folder" << "";
        QTest::addRow("%sno folder at the start, the report folder at the next report", kind)
            << planned << false << "nowhere" << "report folder";
        QTest::addRow("%sno folder at the start nor at the next report", kind)
            << planned << true << "nowhere" << "nowhere";
    }
}

// A report whose "保存" failed is held when the operator goes home to set
// another folder, and so is a planned run's report whose own save failed.
// A start that asks nobody (a plan's) does not drop it: it goes to the
// report folder, else to the working folder, listed as what it is; or it
// stays held, and the next report built (the run's own) tries once more
// before it takes its place. Notices tell each, and nothing waits for an
// answer.
void TestReports::heldReportOutlivesUnaskedStart()
{
    QFETCH(bool, planned);
    QFETCH(bool, full);
    QFETCH(QString, goesTo);
    QFETCH(QString, atNextReport);
    if (!g_privateMounts)
        QSKIP("needs root to make the report folder full or read-only in a mount namespace of its own");
    const QString saveDir = m_files.filePath(QStringLiteral("held %1/").arg(QTest::currentDataTag()));
    const QString why = full ? QStringLiteral("No space left on device") : QStringLiteral("Read-only file system");
    storeSettings(saveDir);
    // Kept to the end: a report saved there stays listed.
    m_volumes.push_back(std::make_unique<UnwritableVolume>(saveDir, full));
    UnwritableVolume& volume = *m_volumes.back();
    QVERIFY(volume.isUnwritable());
    takeNotices();
    buildReport(planned);
    const QString base = buildingBaseName();
    const QString page = saveDir + base + QStringLiteral(".html");
    const QString charts = workFolder() + base + QStringLiteral(" img");
    if (planned) {
        QCOMPARE(awaitNotices(), QStringList{QStringLiteral("定时分析的报表无法保存，未能发送：\n%1\n%2").arg(page, why)});
    } else {
        returnHomeHoldingReport(page);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(QFileInfo(charts).isDir());
    // Listed as what it is: the report of the operator's analysis or of a plan.
    const QString source = QStringLiteral("|%1|").arg(planned ? 1 : 0);

    if (goesTo == QLatin1String("report folder"))
        QVERIFY(volume.makeWritable());
    std::unique_ptr<privatemounts::ReadOnlyFolder> readOnlyWork;
    if (goesTo == QLatin1String("nowhere")) {
        readOnlyWork = std::make_unique<privatemounts::ReadOnlyFolder>(workFolder());
        QVERIFY(readOnlyWork->isReadOnly());
    }
    takeNotices();
    m_reports->analysisStarting();
    QVERIFY(staysWithoutModal());
    QStringList told = takeNotices();
    QCOMPARE(told.size(), 1);

    const QString inWork = workFolder() + base + QStringLiteral(".html");
    const QString savedHere = QStringLiteral("尚未保存的分析报表已保存到：\n") + page;
    if (goesTo == QLatin1String("report folder")) {
        QCOMPARE(told.first(), savedHere);
    } else if (goesTo == QLatin1String("working folder")) {
        QCOMPARE(told.first(),
                 QStringLiteral("尚未保存的分析报表无法保存到报表文件夹：\n%1\n%2\n已改为保存到：\n%3").arg(page, why, inWork));
        StaticPage saved(inWork);
        QVERIFY(saved.loaded());
        QVERIFY(saved.text().contains(QStringLiteral("123456")));
        QCOMPARE(QImage(charts + QStringLiteral("/chart1.png")).size(), QSize(460, 200));
        QVERIFY(!QFileInfo::exists(page));
        QCOMPARE(storedList().filter(inWork + source).size(), 1);
        return;
    } else {
        QCOMPARE(told.first(), QStringLiteral("尚未保存的分析报表无法保存：\n%1\n%2\n"
                                              "报表仍保留：生成下一份报表前会再试一次，仍无法保存时它将被丢弃。")
                                   .arg(page, why));
        QVERIFY(QFileInfo(charts).isDir());
        QVERIFY(!QFileInfo::exists(inWork) && !QFileInfo::exists(page));
        QCOMPARE(storedList().filter(page + QLatin1Char('|')).size() + storedList().filter(inWork + QLatin1Char('|')).size(),
                 0);

        // The run's own report is built, once the working folder takes it.
        readOnlyWork.reset();
        if (atNextReport == QLatin1String("report folder"))
            QVERIFY(volume.makeWritable());
        else
            readOnlyWork = std::make_unique<privatemounts::ReadOnlyFolder>(workFolder());
        m_reports->createReportSilently();
        readOnlyWork.reset();
        told = takeNotices();
        QCOMPARE(told.size(), 1);
        if (atNextReport == QLatin1String("nowhere")) {
            QCOMPARE(told.first(), QStringLiteral("尚未保存的分析报表仍无法保存，已被新的报表取代：\n%1\n%2").arg(page, why));
            QVERIFY(!QFileInfo::exists(page) && !QFileInfo::exists(inWork));
            QCOMPARE(storedList().filter(page + QLatin1Char('|')).size() +
                         storedList().filter(inWork + QLatin1Char('|')).size(),
                     0);
            // The run's report, which could not be saved either, once the
            // folder takes it.
            waitForBuiltReport();
            takeNotices();
            QVERIFY(volume.makeWritable());
            const QString runs = saveDir + buildingBaseName() + QStringLiteral(".html");
            QCOMPARE(pressSave(), QStringLiteral("保存报表文件成功：\n") + runs);
            return;
        }
        QCOMPARE(told.first(), savedHere);
        waitForBuiltReport();
        takeNotices();
    }
    QCOMPARE(QImage(saveDir + base + QStringLiteral(" img/chart1.png")).size(), QSize(460, 200));
    QVERIFY(!QFileInfo::exists(charts));
    QCOMPARE(storedList().filter(page + source).size(), 1);
}

void TestReports::failedSaveTellsAndTriesAgain_data()
{
    // planned: the report of a planned run, saved as soon as it is built
    // while nobody looks; else the operator's Save button.
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QString>("why");
    QTest::newRow("read-only folder") << false << false << "Read-only file system";
    QTest::newRow("full folder") << true << false << "No space left on device";
    QTest::newRow("planned run, read-only folder") << false << true << "Read-only file system";
    QTest::newRow("planned run, full folder") << true << true << "No space left on device";
}

void TestReports::failedSaveTellsAndTriesAgain()
{
    QFETCH(bool, full);
    QFETCH(bool, planned);
    QFETCH(QString, why);
    if (!g_privateMounts)
        QSKIP("needs root to make the report folder full or read-only in a mount namespace of its own");
    const QString saveDir = m_files.filePath(QStringLiteral("%1 %2 save").arg(planned ? "planned" : "shown",
                                                                              full ? "full" : "read-only"));
    storeSettings(saveDir);
    // Kept to the end: the report saved at last stays listed.
    m_volumes.push_back(std::make_unique<UnwritableVolume>(saveDir, full));
    UnwritableVolume& volume = *m_volumes.back();
    QVERIFY(volume.isUnwritable());
    const QStringList before = entriesOf(saveDir);
    const int rows = m_table->model()->rowCount();
    takeNotices();
    buildReport(planned);
    const QString base = buildingBaseName();
    const QString page = saveDir + QLatin1Char('/') + base + QStringLiteral(".html");

    // Told where and why, and nothing is left; the Save button tries again.
    if (planned) {
        const QStringList told = awaitNotices();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("定时分析的报表无法保存")) && told.first().contains(page) &&
                     told.first().contains(why),
                 qPrintable(told.first()));
        QCOMPARE(entriesOf(saveDir), before);
        QCOMPARE(m_table->model()->rowCount(), rows);
    }
    for (int press = 0; press < 2; ++press) {
        const QString told = pressSave();
        QVERIFY2(told.startsWith(QStringLiteral("保存报表文件失败")) && told.contains(page) && told.contains(why),
                 qPrintable(told));
        QCOMPARE(entriesOf(saveDir), before);
        QCOMPARE(m_table->model()->rowCount(), rows);
    }

    QVERIFY(volume.makeWritable());
    QCOMPARE(pressSave(), QStringLiteral("保存报表文件成功：\n") + page);
    QVERIFY(rowOf(base + QStringLiteral(".html")) >= 0);
    StaticPage saved(page);
    QVERIFY(saved.loaded());
    QVERIFY(saved.text().contains(QStringLiteral("123456")));
    QCOMPARE(QImage(saveDir + QLatin1Char('/') + base + QStringLiteral(" img/chart1.png")).size(), QSize(460, 200));
    QVERIFY(!QFileInfo::exists(workFolder() + base + QStringLiteral(" img")));
}

void TestReports::failedBuildTellsAndFreesThePage_data()
{
    // earlier: the template is there from an earlier report, so that only
    // the charts cannot be written; failing: what cannot be written.
    QTest::addColumn<bool>("planned");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("why");
    QTest::newRow("ended analysis, full settings folder")
        << false << true << false << "report.htm" << "No space left on device";
    QTest::newRow("planned run, read-only settings folder")
        << true << false << false << "report.htm" << "Read-only file system";
    QTest::newRow("ended analysis after an earlier report, full working folder")
        << false << true << true << "TORVA Report " << "No space left on device";
    QTest::newRow("ended analysis after an earlier report, read-only working folder")
        << false << false << true << "TORVA Report " << "Read-only file system";
    QTest::newRow("planned run after an earlier report, full working folder")
        << true << true << true << "TORVA Report " << "No space left on device";
    QTest::newRow("planned run after an earlier report, read-only working folder")
        << true << false << true << "TORVA Report " << "Read-only file system";
}

// The template or a chart cannot be put into the working folder: the
// operator is told what and why at once, nothing is left, and the page
// takes the next build.
void TestReports::failedBuildTellsAndFreesThePage()
{
    QFETCH(bool, planned);
    QFETCH(bool, full);
    QFETCH(bool, earlier);
    QFETCH(QString, failing);
    QFETCH(QString, why);
    if (!g_privateMounts)
        QSKIP("needs root to make the settings folder full or read-only in a mount namespace of its own");
    const QString saveDir = m_files.filePath(QStringLiteral("saved/"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    auto volume = std::make_unique<UnwritableVolume>(workFolder(), full, !earlier);
    if (earlier) {
        buildShownReport();
        QVERIFY(pressSave().startsWith(QStringLiteral("保存报表文件成功")));
        QVERIFY(volume->makeUnwritable());
    }
    QVERIFY(volume->isUnwritable());
    const QStringList before = entriesOf(workFolder());
    const QStringList saved = entriesOf(saveDir);
    takeNotices();
    if (planned)
        m_reports->createReportSilently();
    else
        m_reports->createAndShowReport(0);
    QStringList told;
    QVERIFY(QTest::qWaitFor([&] { return !(told = takeNotices()).isEmpty(); }, torvatest::kQtryHangGuardMs));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(QStringLiteral("生成报表失败")) && told.first().contains(workFolder() + failing) &&
                 told.first().contains(why),
             qPrintable(told.first()));
    const QString shown = m_webView->page()->mainFrame()->toPlainText();
    QVERIFY2(!shown.contains(QStringLiteral("正在生成报表")) && shown.contains(why), qPrintable(shown));
    QCOMPARE(entriesOf(workFolder()), before);
    QCOMPARE(entriesOf(saveDir), saved);

    volume.reset();
    if (planned) {
        QVERIFY(!buildSilentReport().isEmpty());
    } else {
        buildShownReport();
        QCOMPARE(QImage(workFolder() + buildingBaseName() + QStringLiteral(" img/chart1.png")).size(),
                 QSize(460, 200));
    }
    QCOMPARE(takeNotices(), QStringList());
}

void TestReports::nothingToSaveSaysSo_data()
{
    // gone: the report on show, "saved" by this page or "stored" and shown
    // from the list, deleted in the list; "failed": a build that failed.
    QTest::addColumn<QString>("report");
    QTest::newRow("saved here, then deleted in the list") << "saved";
    QTest::newRow("shown from the list, then deleted there") << "stored";
    QTest::newRow("a build that failed") << "failed";
    QTest::newRow("a build still running") << "building";
}

void TestReports::nothingToSaveSaysSo()
{
    QFETCH(QString, report);
    const QString saveDir = m_files.filePath(QStringLiteral("saved/"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    if (report == QLatin1String("building")) {
        // The page still shows the waiting text: that is no report.
        const QStringList before = QDir(saveDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        {
            // Still running while the buttons are pressed.
            PoolGate gate;
            QVERIFY(gate.isClosed());
            m_reports->createAndShowReport(0);
            QCOMPARE(pressViewerButton("toolButtonSave"), QStringLiteral("报表正在生成，请稍后再保存.\n"));
            QCOMPARE(pressViewerButton("toolButtonPrint"), QStringLiteral("报表正在生成，请稍后再打印.\n"));
            QCOMPARE(QDir(saveDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        }
        waitForBuiltReport();
        const QString path = saveDir + buildingBaseName() + QStringLiteral(".html");
        QCOMPARE(pressSave(), QStringLiteral("保存报表文件成功：\n") + path);
        return;
    }
    if (report == QLatin1String("failed")) {
        if (!g_privateMounts)
            QSKIP("needs root to make the settings folder full in a mount namespace of its own");
        UnwritableVolume volume(workFolder(), true);
        QVERIFY(volume.isUnwritable());
        takeNotices();
        m_reports->createAndShowReport(0);
        QVERIFY(QTest::qWaitFor([&] { return !takeNotices().isEmpty(); }, torvatest::kQtryHangGuardMs));
        QCOMPARE(pressViewerButton("toolButtonSave"), QStringLiteral("没有可保存的报表.\n"));
        QCOMPARE(pressViewerButton("toolButtonPrint"), QStringLiteral("没有可打印的报表.\n"));
        return;
    }

    QString path;
    if (report == QLatin1String("saved")) {
        buildShownReport();
        path = saveDir + buildingBaseName() + QStringLiteral(".html");
        QCOMPARE(pressSave(), QStringLiteral("保存报表文件成功：\n") + path);
    } else {
        QVERIFY(addMadeReport(saveDir, QStringLiteral("stored weekly"), 1, 64) >= 0);
        path = saveDir + QStringLiteral("stored weekly.html");
        QSignalSpy loads(m_webView, &QWebView::loadFinished);
        m_reports->showReport(path);
        QTRY_VERIFY(!loads.isEmpty() && m_webView->url().toLocalFile() == path);
    }
    const QString name = QFileInfo(path).fileName();
    selectRows({rowOf(name)});
    answerBox(nullptr, QMessageBox::Yes);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
    QVERIFY(!QFileInfo::exists(path));

    QCOMPARE(pressViewerButton("toolButtonSave"), QStringLiteral("报表文件已不存在，没有可保存的报表：\n") + path);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(rowOf(name), -1);
}

void TestReports::unsavedReportsLeaveNothing_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("analysis started while it was built") << "start while built";
    QTest::newRow("a stored report shown, then an analysis started") << "stored, start";
    QTest::newRow("program ended") << "end";
    QTest::newRow("a planned run's report that could not be saved, program ended") << "planned, end";
}

// Reports that nobody saves, in the default report folder (or a planned
// run's report that could not be saved elsewhere): once each is gone for
// good, nothing of it is left there.
void TestReports::unsavedReportsLeaveNothing()
{
    QFETCH(QString, then);
    const bool planned = then == QLatin1String("planned, end");
    if (planned && !g_privateMounts)
        QSKIP("needs root to make the report folder read-only in a mount namespace of its own");
    const QString saveDir = planned ? m_files.filePath(QStringLiteral("unsaved planned/")) : QString();
    storeSettings(saveDir);
    if (planned) {
        m_volumes.push_back(std::make_unique<UnwritableVolume>(saveDir, false));
        QVERIFY(m_volumes.back()->isUnwritable());
    }
    // The template that every build copies there is none of a report's.
    const auto reportsLeft = [] {
        QStringList left = entriesOf(workFolder());
        left.removeAll(QStringLiteral("report.htm"));
        return left;
    };
    const QStringList before = reportsLeft();
    if (then == QLatin1String("start while built")) {
        m_reports->createAndShowReport(0);
        m_reports->analysisStarting();
        waitForBuiltReport();
        // That analysis ends too; the operator's next start drops its
        // report, as answered.
        buildShownReport();
        QString asked;
        answerUnsaved(QStringLiteral("不保存"), &asked);
        QVERIFY(m_reports->settleUnsavedReport());
        m_reports->analysisStarting();
    } else if (then == QLatin1String("stored, start")) {
        buildShownReport();
        const QString stored = m_files.filePath(QStringLiteral("stored.html"));
        QVERIFY(writeFile(stored, "<html><head><title>static</title></head><body></body></html>"));
        m_reports->showReport(stored);
        QTRY_COMPARE(m_webView->title(), QStringLiteral("static"));
        m_reports->analysisStarting();
    } else {
        takeNotices();
        buildReport(planned);
        // The planned one could not be saved.
        QVERIFY(!planned || !awaitNotices().isEmpty());
        // Nobody was asked: the log says that it went.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^the program ends: the report never saved is dropped: ") +
                                                QRegularExpression::escape((planned ? saveDir : workFolder()) +
                                                                           buildingBaseName()) +
                                                QStringLiteral("\\.html$")));
        QbvPluginManager::release();
    }
    QCOMPARE(reportsLeft(), before);
    if (then.endsWith(QLatin1String("end")))
        loadPlugins();
}

void TestReports::buttonsNeedAChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("message");
    QTest::newRow("view, none") << "toolButtonView" << 0 << "请选择报表.";
    QTest::newRow("view, two") << "toolButtonView" << 2 << "请选择一个报告.";
    QTest::newRow("open, two") << "toolButtonOpen" << 2 << "请选择一个报告.";
    QTest::newRow("modify, none") << "toolButtonModify" << 0 << "请选择报表.";
    QTest::newRow("modify, two") << "toolButtonModify" << 2 << "请选择一个报告.";
    QTest::newRow("delete, none") << "toolButtonDelete" << 0 << "请选择报表.";
    QTest::newRow("export, none") << "toolButtonExport" << 0 << "请选择报表.";
}

void TestReports::buttonsNeedAChoice()
{
    QFETCH(QString, button);
    QFETCH(int, selected);
    QFETCH(QString, message);
    QVERIFY(savedReports(m_files.filePath(QStringLiteral("saved/")), 2).size() >= 2);
    QVERIFY(m_table->model()->rowCount() >= 2);
    selectRows(selected == 0 ? QList<int>() : QList<int>{0, 1});
    QString text;
    answerBox(&text);
    m_list->findChild<QToolButton*>(button)->click();
    QCOMPARE(text, message);
}

void TestReports::renameRefusesHostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("parent") << "../escaped";
    QTest::newRow("absolute") << "/tmp/escaped";
    QTest::newRow("sub-folder") << "a/b";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("dot") << "v1.2";
    QTest::newRow("hash") << "x#y";
    QTest::newRow("percent") << "50%";
    QTest::newRow("question") << "why?";
    QTest::newRow("quote") << "a\"b";
    QTest::newRow("markup") << "<b>";
    QTest::newRow("another report") << "{other}";
    QTest::newRow("a report in another folder") << "{elsewhere}";
}

void TestReports::renameRefusesHostileNames()
{
    QFETCH(QString, name);
    const QString saveDir = m_files.filePath(QStringLiteral("saved/"));
    // And one listed from elsewhere.
    const QString elsewhere = m_files.filePath(QStringLiteral("elsewhere/"));
    if (savedHere(elsewhere).isEmpty())
        QVERIFY(addMadeReport(elsewhere, QStringLiteral("elsewhere"), 1, 64) >= 0);
    const QStringList here = savedReports(saveDir, 2);
    QVERIFY(here.size() >= 2);
    const int row = rowOf(here.at(0));
    const QString fileName = rowText(row, 1);
    const QString other = here.at(1);
    name.replace(QStringLiteral("{other}"), QFileInfo(other).baseName());
    // Listed, but neither it nor its charts in this folder.
    for (const QString& listed : rowNames()) {
        const QString base = QFileInfo(listed).baseName();
        if (!here.contains(listed) && !QFileInfo::exists(saveDir + base + QStringLiteral(" img"))) {
            name.replace(QStringLiteral("{elsewhere}"), base);
            break;
        }
    }
    QVERIFY(!name.contains(QStringLiteral("{elsewhere}")));
    const QStringList before = QDir(saveDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList parentBefore = QDir(m_files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList listBefore = storedList();

    selectRows({row});
    QString refusal;
    bool keptOpen = false;
    QStringList kept;
    onNextModal<QDialog>([name, &refusal, &keptOpen, &kept](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("修改报表"));
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("reportNameLineEdit"));
        auto* remarkEdit = dialog->findChild<QLineEdit*>(QStringLiteral("remarkLineEdit"));
        nameEdit->setText(name);
        remarkEdit->setText(QStringLiteral("不应保存"));
        answerBox(&refusal);
        dialog->findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
        // Told why, with the dialog still open on what was typed.
        keptOpen = !refusal.isEmpty() && dialog->isVisible();
        kept = QStringList{nameEdit->text(), remarkEdit->text()};
        if (dialog->isVisible())
            dialog->reject();
    });
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonModify"))->click();
    QVERIFY(refusal.startsWith(QStringLiteral("修改失败")));
    QVERIFY(keptOpen);
    QCOMPARE(kept, QStringList({name, QStringLiteral("不应保存")}));
    QCOMPARE(rowText(row, 1), fileName);
    QCOMPARE(rowText(row, 4), QString());
    QCOMPARE(QDir(saveDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(QDir(m_files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), parentBefore);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped.html")));
    QCOMPARE(storedList(), listBefore);
}

void TestReports::renameMovesFileChartsAndLinks()
{
    QVERIFY(storeLogo());
    // Reports saved into a folder named like the report's new name.
    const QString saveDir = m_files.filePath(QStringLiteral("月报 第1期"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    const QString fileName = buildSilentReport();
    const int row = rowOf(fileName);

    const QStringList steps[] = {
        {QStringLiteral("月报 第1期"), QStringLiteral("初稿")},
        {QStringLiteral("月报 终稿"), QStringLiteral("审核后")},
        {QStringLiteral("月报 终稿"), QStringLiteral("只改备注")},
    };
    QString current = QFileInfo(fileName).baseName();
    for (const QStringList& step : steps) {
        QCOMPARE(renameRow(row, step.at(0), step.at(1)), current);
        const QString renamed = saveDir + QLatin1Char('/') + step.at(0) + QStringLiteral(".html");
        QVERIFY2(QFileInfo::exists(renamed), qPrintable(renamed));
        QVERIFY(!QFileInfo::exists(saveDir + QLatin1Char('/') + current + QStringLiteral(".html")) ||
                current == step.at(0));
        QCOMPARE(rowText(row, 1), step.at(0) + QStringLiteral(".html"));
        QCOMPARE(rowText(row, 4), step.at(1));
        QVERIFY(storedList().contains(renamed + QStringLiteral("|1|") + step.at(1)));
        // The page finds its charts in the renamed folder.
        StaticPage page(renamed);
        QVERIFY(page.loaded());
        const auto images = page.images();
        QCOMPARE(images.value(1).first, saveDir + QLatin1Char('/') + step.at(0) + QStringLiteral(" img/chart1.png"));
        QCOMPARE(images.value(1).second, 460);
        current = step.at(0);
    }
}

// A report's name is wider than the name column's first width: the
// column widens to it, for a new report and for a longer new name.
void TestReports::listShowsWholeNames()
{
    const QString saveDir = m_files.filePath(QStringLiteral("names"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir, QStringLiteral("华东区域骨干网络运行分析月报"));
    const QString fileName = buildSilentReport();
    QVERIFY(!fileName.isEmpty());
    const int row = rowOf(fileName);
    const QFontMetrics metrics = m_table->fontMetrics();
    QVERIFY2(m_table->columnWidth(1) > metrics.horizontalAdvance(fileName), qPrintable(fileName));
    const QString longer = QStringLiteral("华东区域骨干网络运行分析月报 第十二期 终审定稿版本");
    renameRow(row, longer, QString());
    QVERIFY2(m_table->columnWidth(1) > metrics.horizontalAdvance(longer + QStringLiteral(".html")),
             qPrintable(QString::number(m_table->columnWidth(1))));
}

void TestReports::openFolderOpensOrTells_data()
{
    // launcher: the exit status of the xdg-open on the path, -1 for none.
    QTest::addColumn<int>("launcher");
    QTest::addColumn<bool>("urlHandler");
    QTest::addColumn<bool>("opens");
    QTest::newRow("xdg-open opens it") << 0 << false << true;
    QTest::newRow("xdg-open finds no program for folders") << 3 << false << false;
    QTest::newRow("xdg-open fails") << 4 << false << false;
    QTest::newRow("no xdg-open, the desktop's handler opens it") << -1 << true << true;
    QTest::newRow("nothing on the desktop opens it") << -1 << false << false;
}

void TestReports::openFolderOpensOrTells()
{
    QFETCH(int, launcher);
    QFETCH(bool, urlHandler);
    QFETCH(bool, opens);
    // The file's name is part of its folder's name as well.
    const QString saveDir = m_files.filePath(QStringLiteral("归档.html"));
    int row = rowOf(QStringLiteral("归档.html"));
    if (row < 0) {
        QVERIFY(QDir().mkpath(saveDir));
        storeSettings(saveDir);
        row = rowOf(buildSilentReport());
        QVERIFY(row >= 0);
        renameRow(row, QStringLiteral("归档"), QString());
        QCOMPARE(rowText(row, 1), QStringLiteral("归档.html"));
    }

    // The desktop as far as the program sees it: the path holds only the
    // launcher, which notes what it was asked to open.
    QTemporaryDir desktop;
    const QString asked = desktop.filePath(QStringLiteral("asked"));
    if (launcher >= 0) {
        const QString script = desktop.filePath(QStringLiteral("xdg-open"));
        QVERIFY(writeFile(script, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                                      .arg(asked)
                                      .arg(launcher)
                                      .toUtf8()));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(desktop.path()));
    if (urlHandler)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openedUrl");
    m_openedUrls.clear();
    selectRows({row});
    QString told;
    QPointer<QTimer> watch = answerBox(&told);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonOpen"))->click();
    if (launcher >= 0)
        QTRY_VERIFY(m_list->findChildren<QProcess*>().isEmpty() && QFileInfo::exists(asked));
    if (opens)
        QVERIFY(staysWithoutModal());
    else
        QTRY_VERIFY(!told.isEmpty());
    delete watch;
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    qputenv("PATH", path);

    const QString folder = saveDir + QLatin1Char('/');
    if (launcher >= 0)
        QCOMPARE(readFile(asked), folder);
    if (urlHandler)
        QCOMPARE(m_openedUrls.value(0).toLocalFile(), folder);
    if (!opens) {
        QVERIFY2(told.startsWith(QStringLiteral("无法打开文件夹")), qPrintable(told));
        QVERIFY2(told.contains(folder), qPrintable(told));
    }
}

// Under the installed style sheet the export's folder chooser looks as the
// settings page's does; it opens at home, then where the operator
// exported last.
void TestReports::exportChooserLooksLikeSettingsChooser()
{
    QFile sheet(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    struct Look {
        QString start;
        QStringList sizes;
        QList<QImage> buttons;
    };
    // The parts a chooser shows, in the same folder for both.
    const auto lookOf = [](QAbstractButton* opener) {
        Look look;
        onNextModal<QFileDialog>([&look](QFileDialog* dialog) {
            look.start = dialog->directory().absolutePath();
            dialog->setDirectory(QDir::homePath());
            for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton",
                                     "listModeButton", "detailModeButton", "lookInCombo"}) {
                const QWidget* part = dialog->findChild<QWidget*>(QLatin1String(name));
                look.sizes << QStringLiteral("%1 %2x%3")
                                  .arg(QLatin1String(name))
                                  .arg(part ? part->width() : -1)
                                  .arg(part ? part->height() : -1);
            }
            for (const char* name : {"newFolderButton", "listModeButton", "detailModeButton"})
                look.buttons << dialog->findChild<QWidget*>(QLatin1String(name))->grab().toImage();
            dialog->reject();
        });
        opener->click();
        return look;
    };
    QVERIFY(!savedReports(m_files.filePath(QStringLiteral("saved/")), 1).isEmpty());
    const Look settings = lookOf(m_config->findChild<QPushButton*>(QStringLiteral("buttonPath")));
    selectRows({0});
    auto* exportButton = m_list->findChild<QToolButton*>(QStringLiteral("toolButtonExport"));
    const Look first = lookOf(exportButton);
    QCOMPARE(settings.sizes.size(), 7);
    QCOMPARE(first.sizes, settings.sizes);
    QVERIFY(first.buttons == settings.buttons);
    QCOMPARE(first.start, QDir::homePath());

    const QString target = m_files.filePath(QStringLiteral("chosen before"));
    QVERIFY(QDir().mkpath(target));
    QString text;
    answerFileDialog(target);
    answerBox(&text);
    exportButton->click();
    QCOMPARE(text, QStringLiteral("完成导出。"));
    QCOMPARE(lookOf(exportButton).start, target);
    qApp->setStyleSheet(before);
}

void TestReports::exportCopiesAndReportsClashes()
{
    const QString target = m_files.filePath(QStringLiteral("export"));
    QVERIFY(!savedReports(m_files.filePath(QStringLiteral("saved/")), 1).isEmpty());
    const int renamed = finalMonthlyRow();
    const QString clashing = rowNames().filter(QStringLiteral("TORVA Report")).value(0);
    const int clashRow = rowOf(clashing);
    QVERIFY(renamed >= 0 && clashRow >= 0);
    const QString clashBase = QFileInfo(clashing).baseName();
    QVERIFY(writeFile(target + QLatin1Char('/') + clashing, "someone else's report"));
    const QString clashChart = target + QLatin1Char('/') + clashBase + QStringLiteral(" img/chart1.png");
    QVERIFY(writeFile(clashChart, "someone else's chart"));

    selectRows({renamed, clashRow});
    QString text;
    answerFileDialog(target);
    answerBox(&text);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->click();
    QTRY_VERIFY(!text.isEmpty());
    QVERIFY(text.contains(clashing));
    QVERIFY(!text.contains(QStringLiteral("月报 终稿.html")));
    QCOMPARE(readFile(target + QLatin1Char('/') + clashing), QStringLiteral("someone else's report"));
    QCOMPARE(readFile(clashChart), QStringLiteral("someone else's chart"));

    StaticPage page(target + QStringLiteral("/月报 终稿.html"));
    QVERIFY(page.loaded());
    for (const auto& image : page.images()) {
        QVERIFY2(image.first.startsWith(target + QLatin1Char('/')), qPrintable(image.first));
        QVERIFY2(image.second > 0 && QFileInfo::exists(image.first), qPrintable(image.first));
    }

    // Only the one report: "完成导出。".
    const QString fresh = m_files.filePath(QStringLiteral("export2"));
    QVERIFY(QDir().mkpath(fresh));
    selectRows({renamed});
    answerFileDialog(fresh);
    answerBox(&text);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->click();
    QCOMPARE(text, QStringLiteral("完成导出。"));
    QVERIFY(QFileInfo::exists(fresh + QStringLiteral("/月报 终稿 img/chart1.png")));
}

void TestReports::failedExportLeavesNothing_data()
{
    // volume: what has no room for all of the report, a small tmpfs:
    // "folder", the folder exported to; "charts", a folder named as the
    // report's chart folder that is already there (as a try of the report
    // may leave it), mounted there; "images", the images folder there,
    // holding an earlier export's logo.
    QTest::addColumn<QString>("volume");
    QTest::newRow("the folder fills up while copying") << "folder";
    QTest::newRow("the chart folder there fills up while moving") << "charts";
    QTest::newRow("the images folder there fills up while moving") << "images";
}

// A report of three charts exported where there is room for one of them,
// then again once there is room.
void TestReports::failedExportLeavesNothing()
{
    QFETCH(QString, volume);
    if (!g_privateMounts)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    const QString source = m_files.filePath(QStringLiteral("weekly/"));
    if (rowOf(QStringLiteral("weekly1.html")) < 0) {
        QVERIFY(addMadeReport(source, QStringLiteral("weekly1"), 3, 40 * 1024) >= 0);
        QVERIFY(writeFile(source + QStringLiteral("images/logo.png"), "logo"));
        QVERIFY(writeFile(source + QStringLiteral("images/stamp.png"), QByteArray(40 * 1024, 's')));
    }
    const int row = rowOf(QStringLiteral("weekly1.html"));
    const QByteArray chart(40 * 1024, 'c');

    const QString target = m_files.filePath(QStringLiteral("nearly full ") + volume);
    const QString small = volume == QLatin1String("folder") ? target
                          : volume == QLatin1String("charts") ? target + QStringLiteral("/weekly1 img")
                                                              : target + QStringLiteral("/images");
    QVERIFY(QDir().mkpath(small));
    QVERIFY(privatemounts::mountTmpfs(small, "256k"));
    m_mounts << small;
    if (volume == QLatin1String("images"))
        QVERIFY(writeFile(small + QStringLiteral("/logo.png"), "earlier logo"));
    const QString filler = small + QStringLiteral("/filler");
    QVERIFY(writeFile(filler, QByteArray(volume == QLatin1String("images") ? 240 * 1024 : 192 * 1024, 'f')));
    const QStringList before = entriesOf(target);
    const auto exportRow = [&] {
        selectRows({row});
        QString text;
        answerFileDialog(target);
        answerBox(&text);
        m_list->findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->click();
        return text;
    };

    // Told why, in the system's words; the page is not there.
    const QString told = exportRow();
    QVERIFY2(told.contains(QStringLiteral("weekly1.html")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("No space left on device")), qPrintable(told));
    QCOMPARE(entriesOf(target), before);
    // A logo it replaced is there in its new copy, not gone.
    if (volume == QLatin1String("images"))
        QCOMPARE(readFile(small + QStringLiteral("/logo.png")), QStringLiteral("logo"));

    QVERIFY(QFile::remove(filler));
    QCOMPARE(exportRow(), QStringLiteral("完成导出。"));
    QCOMPARE(entriesOf(target), QStringList({QStringLiteral("images"), QStringLiteral("weekly1 img"),
                                             QStringLiteral("weekly1.html")}));
    QCOMPARE(entriesOf(target + QStringLiteral("/weekly1 img")),
             QStringList({QStringLiteral("chart1.png"), QStringLiteral("chart2.png"), QStringLiteral("chart3.png")}));
    QCOMPARE(readFile(target + QStringLiteral("/weekly1 img/chart3.png")).toUtf8(), chart);
    QCOMPARE(readFile(target + QStringLiteral("/images/logo.png")), QStringLiteral("logo"));
    StaticPage page(target + QStringLiteral("/weekly1.html"));
    QVERIFY(page.loaded());
    QCOMPARE(page.images().size(), 3);
    for (const auto& image : page.images())
        QVERIFY2(QFileInfo(image.first).size() == chart.size(), qPrintable(image.first));
}

void TestReports::exportOntoFullVolumeSaysWhy_data()
{
    // Room left on the volume exported to; the chart (12 KB) is written in
    // one piece by the copy.
    QTest::addColumn<int>("leftFree");
    QTest::newRow("no room at all") << 0;
    // The page takes one of the two pages of memory left.
    QTest::newRow("room for a part of the chart") << 8192;
}

// "导出" onto a volume that has not room for the report says why, in the
// system's words, as every other failure does, and leaves nothing there.
void TestReports::exportOntoFullVolumeSaysWhy()
{
    QFETCH(int, leftFree);
    if (!g_privateMounts)
        QSKIP("needs root to mount a small tmpfs in a mount namespace of its own");
    const QString base = QStringLiteral("small %1").arg(leftFree);
    const int row = addMadeReport(m_files.filePath(QStringLiteral("small/")), base, 1, 12 * 1024);
    QVERIFY(row >= 0);
    const QString target = m_files.filePath(QStringLiteral("full export %1").arg(leftFree));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(privatemounts::mountTmpfs(target, "256k"));
    m_mounts << target;
    privatemounts::fillUp(target, leftFree);
    const QStringList before = entriesOf(target);

    selectRows({row});
    QString told;
    answerFileDialog(target);
    answerBox(&told);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonExport"))->click();
    QCOMPARE(told, QStringLiteral("以下报表未能导出：\n%1.html：复制失败：No space left on device").arg(base));
    QCOMPARE(entriesOf(target), before);
}

void TestReports::deleteRemovesFilesAndRows()
{
    const QString saveDir = m_files.filePath(QStringLiteral("saved/"));
    const QStringList doomed = savedReports(saveDir, 2).mid(0, 2);
    const QStringList names = rowNames();
    QCOMPARE(doomed.size(), 2);
    const QList<int> rows{rowOf(doomed.at(0)), rowOf(doomed.at(1))};
    selectRows(rows);
    answerBox(nullptr, QMessageBox::No);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
    QCOMPARE(rowNames(), names);

    selectRows(rows);
    QString question;
    answerBox(&question, QMessageBox::Yes);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
    QCOMPARE(question, QStringLiteral("确定删除所选中的报表？"));
    QCOMPARE(m_table->model()->rowCount(), names.size() - 2);
    for (const QString& name : qAsConst(doomed)) {
        QVERIFY(!rowNames().contains(name));
        QVERIFY(!QFileInfo::exists(saveDir + name));
        QVERIFY(!QFileInfo::exists(saveDir + QFileInfo(name).baseName() + QStringLiteral(" img")));
        for (const QString& entry : storedList())
            QVERIFY(!entry.startsWith(saveDir + name));
    }
    QVERIFY(QFileInfo::exists(saveDir + QStringLiteral("images/logo.png")));
    QCOMPARE(m_table->selectionModel()->selectedRows().size(), 0);
}

void TestReports::tickBoxTicksItsOwnRow_data()
{
    // selected: the rows chosen before the click (of three made ones);
    // clicked: the row whose tick box is clicked; ticked: the rows then
    // ticked, which are the ones a delete takes.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QList<int>>("ticked");
    QTest::newRow("untick one of two selected") << QList<int>{0, 1} << 1 << QList<int>{0};
    QTest::newRow("untick the only selected") << QList<int>{1} << 1 << QList<int>{};
    QTest::newRow("tick beside the selected") << QList<int>{0} << 2 << QList<int>{0, 2};
    QTest::newRow("tick with none selected") << QList<int>{} << 1 << QList<int>{1};
}

void TestReports::tickBoxTicksItsOwnRow()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, clicked);
    QFETCH(QList<int>, ticked);
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    const QString folder = m_files.filePath(QStringLiteral("ticked/"));
    // Names of this case alone: the list finds its rows by name.
    const QStringList names{tag + QStringLiteral(" first"), tag + QStringLiteral(" second"),
                            tag + QStringLiteral(" third")};
    QList<int> made;
    for (const QString& name : names)
        made << addMadeReport(folder, name, 0, 0);
    QVERIFY(!made.contains(-1));
    findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
    QTRY_VERIFY(m_list->isVisible());
    const auto listRows = [&made](const QList<int>& which) {
        QList<int> rows;
        for (int report : which)
            rows << made.at(report);
        return rows;
    };
    selectRows(listRows(selected));

    clickTickBox(made.at(clicked));
    QCOMPARE(tickedRows(), listRows(ticked));

    // The delete asks about the ticked reports and takes them alone.
    QString question;
    answerBox(&question, ticked.isEmpty() ? QMessageBox::NoButton : QMessageBox::Yes);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
    QCOMPARE(question, ticked.isEmpty() ? QStringLiteral("请选择报表.") : QStringLiteral("确定删除所选中的报表？"));
    QStringList left;
    QStringList kept;
    for (int report = 0; report < names.size(); ++report) {
        if (QFileInfo::exists(folder + names.at(report) + QStringLiteral(".html")))
            left << names.at(report);
        if (!ticked.contains(report))
            kept << names.at(report);
    }
    QCOMPARE(left, kept);

    // The list as it was for the tests that follow.
    QList<int> rest;
    for (const QString& name : qAsConst(kept))
        rest << rowOf(name + QStringLiteral(".html"));
    QVERIFY(!rest.contains(-1) && !rest.isEmpty());
    selectRows(rest);
    answerBox(nullptr, QMessageBox::Yes);
    m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
    for (const QString& name : names)
        QCOMPARE(rowOf(name + QStringLiteral(".html")), -1);
}

void TestReports::failedDeleteOrRenameTellsWhy_data()
{
    // obstacle: "folder", the report's folder read-only; "charts", its
    // chart folder read-only (a volume of its own); "full", its folder a
    // volume without room. kept: the row and the page stay as they were;
    // told: the system's reason in the message.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("told");
    QTest::newRow("delete in a read-only folder") << "delete" << "folder" << true << "Read-only file system";
    QTest::newRow("delete, its charts read-only") << "delete" << "charts" << false << "Read-only file system";
    QTest::newRow("rename in a read-only folder") << "rename" << "folder" << true << "Read-only file system";
    QTest::newRow("rename, its charts on a volume of their own")
        << "rename" << "charts" << true << "Device or resource busy";
    QTest::newRow("rename in a full folder") << "rename" << "full" << true << "No space left on device";
}

// The row and the files agree afterwards: a report whose page stays keeps
// its row, name, remark and charts; one whose page went leaves the list,
// and the operator learns of charts left behind.
void TestReports::failedDeleteOrRenameTellsWhy()
{
    QFETCH(QString, action);
    QFETCH(QString, obstacle);
    QFETCH(bool, kept);
    QFETCH(QString, told);
    if (!g_privateMounts)
        QSKIP("needs root to mount in a mount namespace of its own");
    static int tries = 0;
    const QString folder = m_files.filePath(QStringLiteral("obstacle %1/").arg(++tries));
    QVERIFY(QDir().mkpath(folder));
    if (obstacle == QLatin1String("full")) {
        QVERIFY(privatemounts::mountTmpfs(folder, "64k"));
        m_mounts << folder;
    }
    // Many links to its charts: renamed, the page grows.
    const QString base = QStringLiteral("季报%1").arg(tries);
    const QString page = folder + base + QStringLiteral(".html");
    const QString charts = folder + base + QStringLiteral(" img");
    const int row = addMadeReport(folder, base, 1, 4096, 1000);
    QVERIFY(row >= 0);
    const QString pageText = readFile(page);
    std::unique_ptr<privatemounts::ReadOnlyFolder> readOnly;
    if (obstacle == QLatin1String("full"))
        QVERIFY(!writeFile(folder + QStringLiteral("filler"), QByteArray(64 * 1024, 'f')));
    else
        readOnly = std::make_unique<privatemounts::ReadOnlyFolder>(obstacle == QLatin1String("folder") ? folder
                                                                                                       : charts);
    QVERIFY(!readOnly || readOnly->isReadOnly());
    const int rows = m_table->model()->rowCount();

    QString text;
    if (action == QLatin1String("delete")) {
        selectRows({row});
        QPointer<QTimer> watch;
        onNextModal<QMessageBox>([&](QMessageBox* box) {
            watch = answerBox(&text);
            torvatest::answerButton(box, QMessageBox::Yes)->click();
        });
        m_list->findChild<QToolButton*>(QStringLiteral("toolButtonDelete"))->click();
        QTRY_VERIFY(!text.isEmpty());
        delete watch;
    } else {
        renameRow(row, base + QStringLiteral(" 终稿"), QStringLiteral("不应保存"), &text);
    }
    QVERIFY2(text.contains(base + QStringLiteral(".html")) && text.contains(told), qPrintable(text));
    QCOMPARE(m_table->model()->rowCount(), kept ? rows : rows - 1);
    QCOMPARE(rowOf(base + QStringLiteral(".html")) >= 0, kept);
    QCOMPARE(storedList().filter(page + QLatin1Char('|')).size(), kept ? 1 : 0);
    if (kept)
        QCOMPARE(rowText(row, 4), QString());
    QCOMPARE(readFile(page), kept ? pageText : QString());
    QVERIFY(QFileInfo::exists(charts + QStringLiteral("/chart1.png")));
    QVERIFY(!QFileInfo::exists(folder + base + QStringLiteral(" 终稿.html")));
    QVERIFY(!QFileInfo::exists(folder + base + QStringLiteral(" 终稿 img")));
}

void TestReports::vanishedReportLeavesTheList()
{
    const QString saveDir = m_files.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    const QString fileName = buildSilentReport();
    // Not the last row: a second removal request must not take the next one.
    const QString next = buildSilentReport();
    const int rows = m_table->model()->rowCount();
    const QModelIndex cell = m_table->model()->index(rowOf(fileName), 1);
    QVERIFY(QFile::remove(saveDir + QLatin1Char('/') + fileName));
    QVERIFY(!m_table->model()->data(cell).isValid());
    QVERIFY(!m_table->model()->data(cell).isValid());
    QTRY_COMPARE(m_table->model()->rowCount(), rows - 1);
    QTest::qWait(50);
    QCOMPARE(m_table->model()->rowCount(), rows - 1);
    QVERIFY(!rowNames().contains(fileName));
    QVERIFY(rowNames().contains(next));
    QCOMPARE(storedList().filter(fileName).size(), 0);
}

void TestReports::returnHomeWritesList()
{
    auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
    auto* home = manage->parentWidget()->findChild<QToolButton*>(QStringLiteral("returnHome"));
    QVERIFY(home);
    QVERIFY(!savedReports(m_files.filePath(QStringLiteral("saved/")), 1).isEmpty());
    findWidget<QToolButton>(QStringLiteral("reportManage"))->click();
    QTRY_VERIFY(m_list->isVisible());
    const QStringList stored = storedList();
    QVERIFY(!stored.isEmpty());
    QVERIFY(QFile::remove(configFolder() + QStringLiteral("reportList.ini")));
    home->click();
    QCOMPARE(storedList(), stored);
    QVERIFY(findWidget(QStringLiteral("HomePage"))->isVisible());
}

void TestReports::listSurvivesPluginRestart()
{
    QVERIFY(finalMonthlyRow() >= 0);
    QVERIFY(savedReports(m_files.filePath(QStringLiteral("saved/")), 2).size() >= 2);
    QStringList rows;
    for (int row = 0; row < m_table->model()->rowCount(); ++row)
        rows << rowText(row, 1) + QLatin1Char('|') + rowText(row, 3) + QLatin1Char('|') + rowText(row, 4);
    QVERIFY(rows.size() >= 3);
    // A report removed while the program does not run is dropped on loading.
    const QString gone = savedHere(m_files.filePath(QStringLiteral("saved/"))).value(0);
    rows.removeAt(rowOf(gone));
    QVERIFY(QFile::remove(m_files.filePath(QStringLiteral("saved/")) + gone));
    m_config->findChild<QCheckBox*>(QStringLiteral("checkCreateTime"))->setChecked(false);
    m_reports->saveReportConfig();

    QbvPluginManager::release();
    QVERIFY(!findWidget(QStringLiteral("CReportManageWidget")));
    loadPlugins();
    QStringList reloaded;
    for (int row = 0; row < m_table->model()->rowCount(); ++row)
        reloaded << rowText(row, 1) + QLatin1Char('|') + rowText(row, 3) + QLatin1Char('|') + rowText(row, 4);
    QCOMPARE(reloaded, rows);
    QVERIFY(rows.filter(QStringLiteral("月报 终稿.html|定时分析|只改备注")).size() == 1);
    QVERIFY(!m_config->findChild<QCheckBox*>(QStringLiteral("checkCreateTime"))->isChecked());
    QCOMPARE(m_config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->text(), QStringLiteral("甲公司 <i>"));
}

// The share column of a Top list reads as on the Top page's chart ("46.24%",
// not "46.23798178265908") in the viewer, the saved file and the print.
void TestReports::topSharesShownAsTheViewsShowThem()
{
    const QString saveDir = m_files.filePath(QStringLiteral("shares"));
    QVERIFY(QDir().mkpath(saveDir));
    storeSettings(saveDir);
    m_reports->addModelName(QStringLiteral("CFixtureTopModel"));
    buildShownReport();
    const QString title = QStringLiteral("测试 Top 10 主机");
    const QList<QVariantList> table = CFixtureTopModel::table();
    const QStringList shares = CFixtureTopModel::shownShares();
    const auto rowsOf = [&title](QWebFrame* frame) {
        QList<QStringList> rows;
        for (const QWebElement& section : frame->findAllElements(QStringLiteral(".section"))) {
            if (!section.findFirst(QStringLiteral("h2")).toPlainText().endsWith(title))
                continue;
            for (const QWebElement& row : section.findAll(QStringLiteral("tr"))) {
                QStringList cells;
                for (const QWebElement& cell : row.findAll(QStringLiteral("td")))
                    cells << cell.toPlainText();
                if (!cells.isEmpty())
                    rows << cells;
            }
        }
        return rows;
    };
    const auto verifyRows = [&](const QList<QStringList>& rows) {
        QCOMPARE(rows.size(), shares.size());
        for (int i = 0; i < rows.size(); ++i) {
            const QVariantList& expected = table.at(i + 1);
            QCOMPARE(rows.at(i), QStringList({expected.at(0).toString(), shares.at(i), expected.at(2).toString(),
                                              expected.at(3).toString()}));
        }
    };
    verifyRows(rowsOf(m_webView->page()->mainFrame()));

    const QString text = pressSave();
    const QString path = text.section(QLatin1Char('\n'), 1);
    QVERIFY2(text.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(text));
    StaticPage page(path);
    QVERIFY(page.loaded());
    verifyRows(rowsOf(page.frame()));

    const QString printed = printToPdf(m_files.filePath(QStringLiteral("shares.pdf")));
    for (const QString& share : shares)
        QVERIFY2(printed.contains(share), qPrintable(share));
    // No figure anywhere in the report carries more than two decimals
    // (addresses are no figures).
    const QRegularExpression longFraction(QStringLiteral("(?<![\\d.])\\d+\\.\\d{3,}(?![\\d.])"));
    QVERIFY2(!page.text().contains(longFraction), qPrintable(page.text()));
    QVERIFY2(!printed.contains(longFraction), qPrintable(printed));
}

QString TestReports::shownList() const
{
    QStringList rows;
    for (int row = 0; row < m_table->model()->rowCount(); ++row)
        rows << rowText(row, 1) + QLatin1Char('|') + rowText(row, 3) + QLatin1Char('|') + rowText(row, 4);
    return rows.join(QLatin1Char('\n'));
}

QString TestReports::shownSettings() const
{
    QStringList values;
    for (const char* edit : {"editCompany", "editPreName", "editCreator", "editPath"})
        values << m_config->findChild<QLineEdit*>(QLatin1String(edit))->text();
    values << QString::number(m_config->findChild<QCheckBox*>(QStringLiteral("checkCreateTime"))->isChecked());
    values << QString::number(m_config->findChild<QGroupBox*>(QStringLiteral("groupPicture"))->isChecked());
    return values.join(QLatin1Char('|'));
}

void TestReports::damagedFilesKeepWhatTheyHeld_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("holds");
    QTest::addColumn<bool>("kept");
    for (const char* file : {"reportList.ini", "reportData.ini"}) {
        for (const settingsdamage::Case& damage : settingsdamage::cases())
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(file), QLatin1String(damage.name))))
                << QString::fromLatin1(file) << int(damage.damage) << int(damage.holds) << damage.kept;
    }
}

// Each row starts the plug-ins on its damaged file, as the program starts.
void TestReports::damagedFilesKeepWhatTheyHeld()
{
    using namespace settingsdamage;
    QFETCH(QString, file);
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    const QString path = configFolder() + file;
    const bool list = file == QLatin1String("reportList.ini");
    // Three reports, listed as their pages last wrote them.
    QStringList reports;
    for (const char* name : {"一月.html", "二月.html", "三月.html"}) {
        reports << m_files.filePath(QStringLiteral("listed/") + QString::fromUtf8(name));
        QVERIFY(writeFile(reports.last(), "<html></html>"));
    }
    {
        QSettings good(configFolder() + QStringLiteral("reportList.ini"), QSettings::IniFormat);
        good.clear();
        good.beginWriteArray(QStringLiteral("ReportList"));
        for (int i = 0; i < reports.size(); ++i) {
            good.setArrayIndex(i);
            good.setValue(QStringLiteral("reportFullPath"), reports.at(i));
            good.setValue(QStringLiteral("source"), 1);
            good.setValue(QStringLiteral("remark"), QStringLiteral("备注%1").arg(i));
        }
        good.endArray();
    }
    storeSettings(m_files.filePath(QStringLiteral("saved")));
    m_reports->saveReportConfig();
    QbvPluginManager::release();
    const QString savedList = QStringLiteral("一月.html|定时分析|备注0\n二月.html|定时分析|备注1\n三月.html|定时分析|备注2");
    const QString savedSettings = QStringLiteral("甲公司 <i>|月报|张三|%1|1|1").arg(m_files.filePath(QStringLiteral("saved")));
    const QString defaults = list ? QString() : QStringLiteral("|||%1|0|0").arg(workFolder());
    // Another type: the first report's source, the creation-time switch.
    write(path, bytesOf(path), Damage(damage), list ? "source" : "createTimeCheck", list ? "1x" : "maybe");

    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    loadPlugins();
    QVERIFY(clock.elapsed() < 4 * kPromptMs);
    QString expected = Holds(holds) == Holds::Nothing ? defaults : (list ? savedList : savedSettings);
    if (Holds(holds) == Holds::AllButThatValue && list)
        expected.replace(expected.indexOf(QStringLiteral("定时分析")), 4, QStringLiteral("实时分析"));
    else if (Holds(holds) == Holds::AllButThatValue)
        expected = QStringLiteral("甲公司 <i>|月报|张三|%1|0|1").arg(m_files.filePath(QStringLiteral("saved")));
    QCOMPARE(list ? shownList() : shownSettings(), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), kept);

    // Started again: the file holds what could be read, nothing more is
    // kept or told.
    QbvPluginManager::release();
    loadPlugins();
    QCOMPARE(list ? shownList() : shownSettings(), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2.damaged")));
    removeKept(path);
}

// Runs step warmUp times (the first fill what is kept for good), then count
// times; what the process then holds resident beyond what it held between
// the two, or -1 when a step failed.
qint64 TestReports::residentKeptBy(int warmUp, int count, const std::function<void(int)>& step)
{
    for (int each = 0; each < warmUp; ++each) {
        step(each);
        if (QTest::currentTestFailed())
            return -1;
    }
    // The web engine keeps heaps of its own, beside malloc's.
    const auto resident = [] { return qint64(torvatest::memoryInUse(torvatest::Memory::AnonymousResident)); };
    const qint64 before = resident();
    for (int each = warmUp; each < warmUp + count; ++each) {
        step(each);
        if (QTest::currentTestFailed())
            return -1;
    }
    return resident() - before;
}

// Each report viewed left the web engine's caches, collected objects and
// compiled scripts a third of a megabyte more, kept for the program's life:
// what the reports viewed one after another took is given back once the
// viewer is left.
void TestReports::leftViewerGivesBackWhatItsReportsTook()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers' allocator keeps what is freed");
#endif
    const QString folder = m_files.filePath(QStringLiteral("viewed/"));
    QVERIFY(QDir().mkpath(folder));
    storeSettings(folder);
    buildShownReport();
    const QString saved = pressSave().section(QLatin1Char('\n'), 1).trimmed();
    QVERIFY2(QFileInfo::exists(saved), qPrintable(saved));
    const QString base = QFileInfo(saved).completeBaseName();
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray page = file.readAll();
    QVERIFY(page.contains((base + QStringLiteral(" img/")).toUtf8()));

    // Copies of a real report, each with charts of its own, as each run's is.
    constexpr int kWarmUp = 5;
    constexpr int kReports = 35;
    for (int report = 0; report < kWarmUp + kReports; ++report) {
        const QString copy = QStringLiteral("viewed %1").arg(report);
        QVERIFY(QDir().mkpath(folder + copy + QStringLiteral(" img")));
        for (const QFileInfo& chart : QDir(folder + base + QStringLiteral(" img")).entryInfoList(QDir::Files))
            QVERIFY(QFile::copy(chart.filePath(), folder + copy + QStringLiteral(" img/") + chart.fileName()));
        QVERIFY(writeFile(folder + copy + QStringLiteral(".html"),
                          QByteArray(page).replace((base + QStringLiteral(" img/")).toUtf8(),
                                                   (copy + QStringLiteral(" img/")).toUtf8())));
        QMetaObject::invokeMethod(m_list, "addReport", Q_ARG(QString, folder + copy + QStringLiteral(".html")),
                                  Q_ARG(int, 0));
    }
    auto* manage = findWidget<QToolButton>(QStringLiteral("reportManagerButton"));
    QSignalSpy released(m_viewer, SIGNAL(engineMemoryReleased()));
    const qint64 kept = residentKeptBy(kWarmUp, kReports, [&](int report) {
        manage->click();
        QTRY_VERIFY(m_list->isVisible());
        const QString name = QStringLiteral("viewed %1.html").arg(report);
        selectRows({rowOf(name)});
        QSignalSpy loads(m_webView, &QWebView::loadFinished);
        m_list->findChild<QToolButton*>(QStringLiteral("toolButtonView"))->click();
        QTRY_VERIFY(!loads.isEmpty() && m_webView->page()->mainFrame()->url().fileName() == name);
        QTRY_VERIFY(m_viewer->isVisible());
        released.clear();
        manage->click();
        QTRY_VERIFY(!m_viewer->isVisible());
        QTRY_VERIFY(!released.isEmpty());
    });
    if (kept < 0)
        return;
    // Before, 35 reports kept 14 to 24 MB.
    QVERIFY2(kept < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 kB kept").arg(kept / 1024)));
}

// So does each planned run's report, built while the viewer is not on show.
void TestReports::reportsBuiltUnseenGiveBackWhatTheyTook()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizers' allocator keeps what is freed");
#endif
    const QString folder = m_files.filePath(QStringLiteral("unseen/"));
    QVERIFY(QDir().mkpath(folder));
    storeSettings(folder);
    findWidget<QToolButton>(QStringLiteral("reportManagerButton"))->click();
    QTRY_VERIFY(m_list->isVisible() && !m_viewer->isVisible());
    // Before, 20 reports kept 1.7 to 7.8 MB and 40 kept 3.4 to 6.6 MB;
    // since, 40 keep 0.2 MB.
    constexpr int kReports = 40;
    constexpr qint64 kBound = 1536 * 1024;
    QSignalSpy released(m_viewer, SIGNAL(engineMemoryReleased()));
    const qint64 kept = residentKeptBy(3, kReports, [&](int) {
        released.clear();
        QVERIFY(!buildSilentReport().isEmpty());
        QVERIFY(!m_viewer->isVisible());
        QTRY_VERIFY(!released.isEmpty());
    });
    if (kept < 0)
        return;
    QVERIFY2(kept < kBound, qPrintable(QStringLiteral("%1 kB kept").arg(kept / 1024)));
}

void TestReports::listKeepsItsNewestWithinBounds_data()
{
    // listed: reports in the list at start, oldest first, named r00000 on;
    // longRemarks: how many of the oldest carry a remark of 32000
    // characters (what the remark box takes), every other one Chinese (six
    // bytes in the file);
    // then the operator adds a report ("add"), gives the newest such a
    // remark ("remark") or does nothing. kept: the rows then listed,
    // first: the oldest of them; told: the list at start was past a bound.
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("longRemarks");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("told");
    QTest::newRow("one report more than the list keeps") << 10000 << 0 << "add" << 10000 << "r00001.html" << false;
    QTest::newRow("a remark past the bytes of the file") << 38 << 37 << "remark" << 37 << "r00001.html" << false;
    QTest::newRow("a list past its bound, as written before") << 10003 << 0 << "" << 10000 << "r00003.html" << true;
}

// Where the list must be cut, the oldest reports leave it, never the
// newest; what the list writes it reads back whole at the next start.
void TestReports::listKeepsItsNewestWithinBounds()
{
    QFETCH(int, listed);
    QFETCH(int, longRemarks);
    QFETCH(QString, action);
    QFETCH(int, kept);
    QFETCH(QString, first);
    QFETCH(bool, told);
    const QString folder = m_files.filePath(QStringLiteral("bounded/"));
    QVERIFY(QDir().mkpath(folder));
    const QString longRemark = halfEscapedText(32000, QChar(0x5907));
    QbvPluginManager::release();
    {
        QSettings list(configFolder() + QStringLiteral("reportList.ini"), QSettings::IniFormat);
        list.clear();
        list.beginWriteArray(QStringLiteral("ReportList"));
        for (int i = 0; i <= listed; ++i) {
            const QString report = folder + QStringLiteral("r%1.html").arg(i, 5, 10, QLatin1Char('0'));
            if (!QFileInfo::exists(report))
                QVERIFY(writeFile(report, "<html></html>"));
            if (i == listed)
                break;
            list.setArrayIndex(i);
            list.setValue(QStringLiteral("reportFullPath"), report);
            list.setValue(QStringLiteral("source"), 1);
            list.setValue(QStringLiteral("remark"), i < longRemarks ? longRemark : QString());
        }
        list.endArray();
    }
    QSignalSpy notices(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    loadPlugins();
    QCOMPARE(notices.count(), told ? 1 : 0);
    const QString added = QStringLiteral("r%1.html").arg(listed, 5, 10, QLatin1Char('0'));
    if (action == QLatin1String("add"))
        QVERIFY(QMetaObject::invokeMethod(m_list, "addReport", Q_ARG(QString, folder + added), Q_ARG(int, 0)));
    else if (action == QLatin1String("remark"))
        renameRow(m_table->model()->rowCount() - 1, QStringLiteral("r%1").arg(listed - 1, 5, 10, QLatin1Char('0')),
                  longRemark);
    const QString newest = action == QLatin1String("add") ? added : QStringLiteral("r%1.html").arg(listed - 1, 5, 10, QLatin1Char('0'));
    QCOMPARE(m_table->model()->rowCount(), kept);
    QCOMPARE(rowText(0, 1), first);
    QCOMPARE(rowText(kept - 1, 1), newest);
    if (action == QLatin1String("remark"))
        QCOMPARE(rowText(kept - 1, 4), longRemark);
    const QString shown = shownList();

    // The list wrote itself at the change; the next start reads it whole.
    QbvPluginManager::release();
    QVERIFY(QFileInfo(configFolder() + QStringLiteral("reportList.ini")).size() <= qint64(4) << 20);
    loadPlugins();
    QCOMPARE(shownList(), shown);
    QCOMPARE(notices.count(), told ? 1 : 0);
    QVERIFY(!QFileInfo::exists(configFolder() + QStringLiteral("reportList.ini.2.damaged")));
    settingsdamage::removeKept(configFolder() + QStringLiteral("reportList.ini"));
}

int main(int argc, char** argv)
{
    g_privateMounts = privatemounts::enterMountNamespace();
    QTemporaryDir config;
    g_config = &config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("BV_MACHINE_HIVE", config.filePath(QStringLiteral("machine.hive")).toLocal8Bit());
    QApplication app(argc, argv);
    TestReports test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_reports.moc"
