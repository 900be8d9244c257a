// Shows the program's main window with the real plug-ins of the build on a
// page of the real-time analysis and writes it to a PNG file (not a test):
//   torva_realtime_shots start <png> [adapter interface to choose]
//   torva_realtime_shots traffic|top|security|diagnosis <png> <captured interface> <sending interface>
// These start an analysis on the captured interface and send a traffic mix
// into it from the sending one, then show the traffic page or the Top page;
// for the security and diagnosis pages the mix carries attacks and faults
// too (broadcast floods, SYN floods, port scans, a worm-like host, failing
// and slow DNS servers, unreachable networks), and a tab with events is
// opened.
#include "netns_veth.h"
#include "traffic_mix.h"

#include "CoreInterfaces.h"
#include "RealTimeInterfaces.h"
#include "qbvpluginmanager.h"
#include "start_and_wait.h"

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

// Frames that raise security and fault events, sent once a second with
// the mix.
QList<QByteArray> eventFrames(int second)
{
    using namespace rtframes;
    QList<QByteArray> frames;
    // Broadcast floods of two hosts and a SYN flood against a server.
    for (quint32 host : {ip("10.0.0.66"), ip("10.0.0.67") + quint32(second % 2)}) {
        for (int i = 0; i < 120; ++i)
            frames << padTo(ethernet(kBroadcastMac, 0x0800, ipv4(17, host, ip("10.0.0.255"), udp(137, 137))), 92);
    }
    for (int i = 0; i < 60; ++i)
        frames << ethernet(kUnicastMac, 0x0800,
                           ipv4(6, ip("198.51.100.77"), ip("10.0.0.80"), tcp(40000 + unsigned(i), 80, kSyn)));
    // Port scans of two local hosts.
    for (quint32 host : {ip("10.0.0.23"), ip("192.168.1.40")}) {
        for (unsigned port = 20; port < 30; ++port)
            frames << ethernet(kUnicastMac, 0x0800, ipv4(6, host, ip("198.51.100.9"), tcp(50000, port, kSyn)));
    }
    // A host that talks to 60 peers with small packets and hears little.
    for (quint32 peer = 0; peer < 60; ++peer)
        frames << ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.99"), ip("198.51.100.100") + peer, tcp(1025, 445, kAck)));
    // DNS: a server that fails, one that refuses, and a slow one (its
    // answer goes out with the next second's frames).
    const QByteArray name = QByteArray::fromHex("03777777076578616d706c6503636f6d00 0001 0001");
    auto dns = [&name](quint32 server, quint32 client, bool response, quint8 code, quint16 id) {
        const QByteArray message = be16(id) + char(response ? 0x81 : 0x01) + char(code) + be16(1) + QByteArray(6, 0) + name;
        return response ? ethernet(kUnicastMac, 0x0800, ipv4(17, server, client, udp(53, 33000, message)))
                        : ethernet(kUnicastMac, 0x0800, ipv4(17, client, server, udp(33000, 53, message)));
    };
    frames << dns(ip("10.0.255.53"), ip("10.0.0.31") + quint32(second), true, 2, 1)
           << dns(ip("10.0.255.54"), ip("10.0.0.41"), true, 5, 2)
           << dns(ip("10.0.255.55"), ip("10.0.0.51"), true, 0, quint16(100 + second - 1))
           << dns(ip("10.0.255.55"), ip("10.0.0.51"), false, 0, quint16(100 + second));
    // The gateway tells a host that a network cannot be reached.
    const QByteArray quoted = ipv4(17, ip("10.0.0.12"), ip("203.0.113.50") + quint32(second), udp(40000, 53));
    frames << ethernet(kUnicastMac, 0x0800,
                       ipv4(1, ip("10.0.0.254"), ip("10.0.0.12"), QByteArray::fromHex("03000000 00000000") + quoted.left(28)));
    return frames;
}

void sendEvents(const QString& interface, QObject* owner)
{
    auto* second = new int(0);
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [interface, second] {
        netnsveth::sendRaw(interface, eventFrames(++*second));
    });
    timer->start(1000);
}

// Clicks a button of the main window, or a page's tab, by object name.
void click(CoreGuiInterface* core, const char* name)
{
    if (auto* button = core->mainWindow()->findChild<QToolButton*>(QLatin1String(name)))
        button->defaultAction()->trigger();
    else if (auto* tab = core->mainWindow()->findChild<QAction*>(QLatin1String(name)))
        tab->trigger();
}

} // namespace

int main(int argc, char** argv)
{
    const bool start = argc >= 3 && std::strcmp(argv[1], "start") == 0;
    const bool traffic = argc >= 5 && std::strcmp(argv[1], "traffic") == 0;
    const bool top = argc >= 5 && std::strcmp(argv[1], "top") == 0;
    const bool security = argc >= 5 && std::strcmp(argv[1], "security") == 0;
    const bool diagnosis = argc >= 5 && std::strcmp(argv[1], "diagnosis") == 0;
    if (!start && !traffic && !top && !security && !diagnosis) {
        std::fprintf(stderr, "usage: %s start <png> [adapter] | traffic|top|security|diagnosis <png> <captured> <sending>\n",
                     argv[0]);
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
        QTimer::singleShot(kPageSlideMs, [realTime, captured, sending, &app, security, diagnosis] {
            AnalysisStartParam param;
            param.bandWidth = kBandwidthMbps;
            param.adapters = QStringList{QStringLiteral("bvnpd://") + captured};
            startAnalysisAndWait(realTime->analysisControlInterface(), &param, 0);
            sendTraffic(sending, &app);
            if (security || diagnosis)
                sendEvents(sending, &app);
        });
        settle = kPageSlideMs + kTrafficMs;
        if (security || diagnosis) {
            settle += kTrafficMs;
            QTimer::singleShot(kPageSlideMs * 2, [core, security] {
                click(core, security ? "securityAnalysis" : "diagnosis");
            });
            QTimer::singleShot(kPageSlideMs * 3, [core, security] { click(core, security ? "DosAttack" : "DNS"); });
        }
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
