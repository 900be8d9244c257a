// Shows a report built from models of known values in the main window, as
// the operator sees it after ending an analysis, and prints the window's
// geometry once the page is built (for scripts/screenshot-report.sh; not a
// test). Runs on the program's plug-ins with its own settings folder.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "ReportInterface.h"
#include "qbvpluginmanager.h"
#include "report_fixtures.h"
#include "start_and_wait.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

#include <cstdio>
#include <memory>

// What a short analysis of an office network could show.
class CShotProtocolModel : public CFixtureModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CShotProtocolModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("应用协议流量"),
                        {{"协议", "包数", "字节数", "百分比"},
                         {"HTTPS", 18422, "21.64 MB", 46.8},
                         {"HTTP", 6210, "7.12 MB", 15.4},
                         {"DNS", 3954, "412.35 KB", 9.1},
                         {"SMB", 2281, "3.02 MB", 6.5},
                         {"SSH", 1190, "188.20 KB", 2.7}})
    {
        setProperty("chartCaptionColumn", 0);
        setProperty("chartDataColumn", 3);
    }
};

class CShotHostModel : public CFixtureModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CShotHostModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("Top 5 IP 地址流量"),
                        {{"IP 地址", "发送字节", "接收字节", "总字节"},
                         {"192.168.10.21", "8.31 MB", "12.40 MB", "20.71 MB"},
                         {"192.168.10.5", "2.02 MB", "6.75 MB", "8.77 MB"},
                         {"192.168.10.34", "1.18 MB", "3.90 MB", "5.08 MB"},
                         {"192.168.10.2", "640.12 KB", "1.21 MB", "1.84 MB"},
                         {"192.168.10.77", "301.55 KB", "812.04 KB", "1.09 MB"}})
    {
    }
};

class CShotEventModel : public CFixtureModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CShotEventModel(QObject* parent = nullptr)
        : CFixtureModel(parent, QStringLiteral("故障诊断事件"),
                        {{"事件", "严重程度", "次数"}, {"ARP 冲突", "警报", 2}, {"ICMP 目的不可达", "注意", 17}})
    {
    }
};

namespace {

QWidget* findWidget(const QString& objectName)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == objectName)
            return widget;
    }
    return nullptr;
}

} // namespace

// Each step below depends on the one before it: plug-ins must load before models are registered
// and interfaces are looked up, and the reporting plug-in's config widget exists only after
// loading. The process exits with 1 if any of these is missing.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QbvPluginManager* manager = QbvPluginManager::instance();
    // Nothing else can be found until loading succeeds, so a failure ends the run before any
    // window appears.
    if (!manager->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR))) {
        std::fprintf(stderr, "plug-ins did not load\n");
        return 1;
    }
    // Registered under their class names so the report plug-in can create the models through the
    // class factory by the names passed to addModelName below.
    manager->registerObject("CShotProtocolModel", CShotProtocolModel::staticMetaObject);
    manager->registerObject("CShotHostModel", CShotHostModel::staticMetaObject);
    manager->registerObject("CShotEventModel", CShotEventModel::staticMetaObject);
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    auto* reports = qbvFindPluginInterface<ReportInterface>();
    QWidget* config = findWidget(QStringLiteral("CReportConfigWidget"));
    // Short-circuit order matters: startUp runs only when the core interface exists, and the main
    // window is used only after startUp succeeds.
    if (!core || !core->startUp() || !reports || !config) {
        std::fprintf(stderr, "no core or reporting plug-in\n");
        return 1;
    }
    for (const char* name : {"CShotProtocolModel", "CShotHostModel", "CShotEventModel"})
        reports->addModelName(QLatin1String(name));
    // The look the program gives its main window at start.
    QFile style(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    // If the style sheet cannot be opened, the window keeps its default look and the run goes on.
    if (style.open(QIODevice::ReadOnly))
        core->mainWindow()->setStyleSheet(QString::fromUtf8(style.readAll()));
    // A short capture gives the report its analysis times.
    const QString adapter = qEnvironmentVariable("TORVA_SHOT_ADAPTER");
    auto* analyse = qbvFindPluginInterface<CoreAnalyseInterface>();
    // The capture happens only when TORVA_SHOT_ADAPTER is set and the network interface exists;
    // otherwise it is skipped.
    if (!adapter.isEmpty() && analyse && analyse->networkConfigInterface()) {
        NetworkConfigInterface* network = analyse->networkConfigInterface();
        // The capture is stopped only if it started, after about 1.5 seconds of traffic.
        if (startCaptureAndWait(network, {QStringLiteral("bvnpd://") + adapter})) {
            QThread::msleep(1500);
            network->stopCapture();
        }
    }
    // These fields are filled the way the operator would type them, then saved, so that the report
    // about to be created reads them.
    config->findChild<QLineEdit*>(QStringLiteral("editCompany"))->setText(QStringLiteral("示例网络有限公司"));
    config->findChild<QLineEdit*>(QStringLiteral("editPreName"))->setText(QStringLiteral("月报"));
    config->findChild<QLineEdit*>(QStringLiteral("editCreator"))->setText(QStringLiteral("张三"));
    config->findChild<QCheckBox*>(QStringLiteral("checkCreateTime"))->setChecked(true);
    reports->saveReportConfig();

    core->showMainWindow();
    // "list": two scheduled reports saved, then the report list.
    const bool list = argc > 1 && QLatin1String(argv[1]) == QLatin1String("list");
    QAbstractItemModel* rows = qobject_cast<QAbstractItemView*>(findWidget(QStringLiteral("reportTableView")))->model();
    // The poll lambda copies its captures, so the shared int is what lets successive ticks see and
    // change the count of reports asked for.
    auto requested = std::make_shared<int>(list ? 1 : 0);
    if (list) {
        reports->createReportSilently();
    } else {
        reports->createAndShowReport(0);
    }
    auto* webView = qobject_cast<QWebView*>(findWidget(QStringLiteral("webView")));
    QWidget* window = core->mainWindow();
    auto* poll = new QTimer(&app);
    // Runs every 100 ms until its target state is reached, then stops itself so the geometry is
    // printed once.
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWebFrame* frame = webView->page()->mainFrame();
        if (list) {
            // The second report is requested only after the first appears in the table. Setting
            // the count to 2 keeps later ticks from asking again while the row count is still 1.
            if (rows->rowCount() == 1 && *requested == 1) {
                *requested = 2;
                reports->createReportSilently();
            }
            if (rows->rowCount() < 2)
                return;
            // Once both reports are listed, this opens the report list, then falls through to stop
            // polling.
            qobject_cast<QAbstractButton*>(findWidget(QStringLiteral("reportManage")))->click();
        } else if (frame->url().fileName() != QLatin1String("report.htm") ||
                   frame->findFirstElement(QStringLiteral("#reportBottom")).isNull()) {
            return;
        }
        poll->stop();
        // Slides of the navigation and the work area have ended by then.
        QTimer::singleShot(1500, [window] {
            const QRect frameRect = window->frameGeometry();
            // Prints width x height + x + y of the framed window, for example 1280x800+0+0.
            // Flushing lets a script reading a pipe see the line immediately instead of when the
            // buffer fills.
            std::printf("%dx%d+%d+%d\n", frameRect.width(), frameRect.height(), frameRect.x(), frameRect.y());
            std::fflush(stdout);
        });
    });
    poll->start(100);
    const int result = app.exec();
    // The manager is released only after the event loop ends, once the window is closed.
    QbvPluginManager::release();
    return result;
}

#include "report_shot.moc"
