// Shows the program's main window with the real plug-ins of the build on a
// page of the real-time analysis and writes it to a PNG file (not a test):
//   torva_realtime_shots start <png> [adapter interface to choose]
//   torva_realtime_shots traffic|top <png> <captured interface> <sending interface>
// traffic and top start an analysis on the captured interface and send a
// traffic mix into it from the sending one, then show the traffic page or
// the Top page.
#include "netns_veth.h"
#include "traffic_mix.h"

#include "CoreInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int kSettleMs = 3000;
constexpr int kTrafficMs = 4500;
constexpr int kPageSlideMs = 1200;
// A small office: the Top tables show a few hosts with real shares.
constexpr unsigned kLocalHosts = 24;
constexpr unsigned kRemoteHosts = 6;
constexpr qint64 kBandwidthMbps = 10;

void chooseAdapter(RealTimeAnalysisInterface* realTime, const QString& interface)
{
    for (QTreeWidgetItem* row : realTime->adapterList()) {
        if (row->text(8).endsWith(QLatin1Char('/') + interface))
            row->setCheckState(0, Qt::Checked);
    }
}

// Bursts of the mix every 100 ms, as a busy link would bring them.
void sendTraffic(const QString& interface, QObject* owner)
{
    auto* random = new std::mt19937(20260512);
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [interface, random] {
        QList<QByteArray> frames;
        for (int i = 0; i < 60; ++i)
            frames << rtframes::mixFrame(*random, kLocalHosts, kRemoteHosts);
        netnsveth::sendRaw(interface, frames);
    });
    timer->start(100);
}

} // namespace

int main(int argc, char** argv)
{
    const bool start = argc >= 3 && std::strcmp(argv[1], "start") == 0;
    const bool traffic = argc >= 5 && std::strcmp(argv[1], "traffic") == 0;
    const bool top = argc >= 5 && std::strcmp(argv[1], "top") == 0;
    if (!start && !traffic && !top) {
        std::fprintf(stderr, "usage: %s start <png> [adapter] | traffic|top <png> <captured> <sending>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)))
        return 1;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    if (!core || !realTime || !core->startUp())
        return 1;
    // The program finds its style sheet beside itself; this one lives
    // elsewhere.
    QFile style(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    if (style.open(QIODevice::ReadOnly))
        core->mainWindow()->setStyleSheet(QString::fromUtf8(style.readAll()));
    core->showMainWindow();
    auto* home = core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"));
    if (!home)
        return 1;
    home->defaultAction()->trigger();
    if (argc > 3)
        chooseAdapter(realTime, QString::fromUtf8(argv[3]));

    int settle = kSettleMs;
    if (!start) {
        // As an operator does: the start page first, then the start button
        // once the page has slid in.
        const QString captured = QString::fromUtf8(argv[3]);
        const QString sending = QString::fromUtf8(argv[4]);
        QTimer::singleShot(kPageSlideMs, [realTime, captured, sending, &app] {
            AnalysisStartParam param;
            param.bandWidth = kBandwidthMbps;
            param.adapters = QStringList{QStringLiteral("bvnpd://") + captured};
            realTime->analysisControlInterface()->startAnalysis(&param, 0);
            sendTraffic(sending, &app);
        });
        settle = kPageSlideMs + kTrafficMs;
        if (top) {
            QTimer::singleShot(kPageSlideMs * 2, [core] {
                if (auto* button = core->mainWindow()->findChild<QToolButton*>(QStringLiteral("topAnalysis")))
                    button->defaultAction()->trigger();
            });
        }
    }

    const QString png = QString::fromLocal8Bit(argv[2]);
    int result = 0;
    QTimer::singleShot(settle, [&] {
        result = core->mainWindow()->grab().save(png) ? 0 : 1;
        app.quit();
    });
    app.exec();
    if (!start)
        realTime->analysisControlInterface()->stopAnalysis();
    QbvPluginManager::release();
    return result;
}
