// The end of the analysis road: the program's plug-ins run an analysis on a
// veth pair of the test's own network namespace, pings cross it, the
// operator ends the analysis, the report it brings up is saved and appears
// in the report list with the traffic figures. Needs root and the real-time
// analysis plug-in in the runnable tree; skipped with the reason otherwise.
#include "CoreInterfaces.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "qbvpluginmanager.h"
#include "../../support/own_config.h"
#include "report_support.h"
#include "start_and_wait.h"

#include <QAction>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebView>

#include <sched.h>
#include <unistd.h>

namespace {

bool g_namespaceReady = false;

// Pings leave on the first end and are captured on the second.
const char kSender[] = "torva-rep0";
const char kCaptured[] = "torva-rep1";
constexpr int kPings = 120;

bool run(const QString& command)
{
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

// Before any thread exists, so that every thread lives in the namespace.
bool setUpNamespace()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    return run(QStringLiteral("echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                              "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && ip link set lo up && "
                              "ip link add %1 type veth peer name %2 && ip addr add 203.0.113.1/24 dev %1 && "
                              "ip addr add 203.0.113.2/24 dev %2 && ip link set %1 up && ip link set %2 up")
                   .arg(QLatin1String(kSender), QLatin1String(kCaptured)));
}

QAction* closeAnalysisAction()
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (auto* action = plugin->findChild<QAction*>(QStringLiteral("closeAnalysis")))
            return action;
    }
    return nullptr;
}

// The largest whole number among texts such as "1,234".
qint64 largestNumber(const QStringList& texts)
{
    qint64 largest = -1;
    for (QString text : texts) {
        bool ok = false;
        const qint64 value = text.remove(QLatin1Char(',')).trimmed().toLongLong(&ok);
        if (ok)
            largest = qMax(largest, value);
    }
    return largest;
}

} // namespace

class TestReportEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void endedAnalysisGivesListedReport();

private:
    QTemporaryDir m_files;
};

void TestReportEndToEnd::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral(TORVA_PLUGIN_DIR "/LiveAnalysisPlugin.qbv")))
        QSKIP("LiveAnalysisPlugin.qbv is not in the runnable tree yet: the road from an analysis to its report "
              "is checked once the real-time analysis plug-in is built");
    if (!g_namespaceReady)
        QSKIP("needs root to make its own network namespace with a veth pair");
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core && core->startUp());
    core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(core->mainWindow()));
}

void TestReportEndToEnd::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestReportEndToEnd::endedAnalysisGivesListedReport()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    QVERIFY(realTime && realTime->analysisControlInterface());
    QVERIFY(qbvFindPluginInterface<ReportInterface>());

    QWidget* config = findWidget(QStringLiteral("CReportConfigWidget"));
    QVERIFY(config);
    config->findChild<QLineEdit*>(QStringLiteral("editPath"))->setText(m_files.path());
    qbvFindPluginInterface<ReportInterface>()->saveReportConfig();

    AnalysisStartParam start;
    start.bandWidth = 100;
    start.adapters << QStringLiteral("bvnpd://") + QLatin1String(kCaptured);
    QString refusal;
    QPointer<QTimer> refusalWatch = answerBox(&refusal);
    startAnalysisAndWait(realTime->analysisControlInterface(), &start, 0);
    QTest::qWait(500);
    delete refusalWatch;
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));

    QVERIFY(run(QStringLiteral("ping -q -b -c %1 -i 0.01 -I %2 203.0.113.255 >/dev/null 2>&1; true")
                    .arg(kPings)
                    .arg(QLatin1String(kSender))));
    // The per-second figures roll once a second.
    QTest::qWait(2500);

    QAction* close = closeAnalysisAction();
    QVERIFY(close);
    QWidget* viewer = findWidget(QStringLiteral("CViewReportWidget"));
    QWidget* listPage = findWidget(QStringLiteral("CReportManageWidget"));
    QVERIFY(viewer && listPage);
    auto* webView = viewer->findChild<QWebView*>(QStringLiteral("webView"));
    QVERIFY(webView);
    QWebFrame* frame = webView->page()->mainFrame();
    // The build ends when the template has loaded; the viewer hears it first.
    bool built = false;
    // The connection goes with this function's frame: the viewer outlives it.
    QObject listening;
    connect(webView, &QWebView::loadFinished, &listening, [&](bool ok) {
        built = built || (ok && frame->url().fileName() == QLatin1String("report.htm"));
    });
    QString question;
    answerBox(&question, QMessageBox::Yes);
    close->trigger();
    QVERIFY(question.startsWith(QStringLiteral("结束分析后会自动生成报表")));

    QTRY_VERIFY_WITH_TIMEOUT(built && webView->isVisible() &&
                                 !frame->findFirstElement(QStringLiteral("#reportBottom")).isNull(),
                             20000);

    auto* list = listPage->findChild<QTableView*>(QStringLiteral("reportTableView"));
    QVERIFY(list);
    const int rows = list->model()->rowCount();
    QString saved;
    answerBox(&saved);
    viewer->findChild<QToolButton*>(QStringLiteral("toolButtonSave"))->click();
    QVERIFY2(saved.startsWith(QStringLiteral("保存报表文件成功")), qPrintable(saved));
    QCOMPARE(list->model()->rowCount(), rows + 1);
    QCOMPARE(list->model()->data(list->model()->index(rows, 3)).toString(), QStringLiteral("实时分析"));
    const QString path = saved.section(QLatin1Char('\n'), 1);
    QCOMPARE(list->model()->data(list->model()->index(rows, 1)).toString(), QFileInfo(path).fileName());

    // The packet figures of the analysis are in the saved report.
    QObject* packets = QbvPluginManager::instance()->newObject("CGlobalPacketModel", nullptr);
    QVERIFY(packets);
    const QString title = packets->property("title").toString();
    delete packets;
    StaticPage page(path);
    QVERIFY(page.loaded());
    QWebElement section;
    for (const QWebElement& candidate : page.frame()->findAllElements(QStringLiteral(".section"))) {
        if (candidate.findFirst(QStringLiteral("h2")).toPlainText().endsWith(title))
            section = candidate;
    }
    QVERIFY2(!section.isNull(), qPrintable(title));
    QStringList cells;
    for (const QWebElement& cell : section.findAll(QStringLiteral("td")))
        cells << cell.toPlainText();
    QVERIFY2(largestNumber(cells) >= kPings, qPrintable(cells.join(QLatin1Char(' '))));
}

int main(int argc, char** argv)
{
    g_namespaceReady = setUpNamespace();
    return torvatest::runWithOwnConfig<TestReportEndToEnd>(argc, argv);
}

#include "test_report_endtoend.moc"
