// Shows the diagnosis tables with events for scripts/screenshot-diagnosis.sh
// (not a test): the fault-diagnosis plug-in is loaded behind the stand-ins
// of the diagnosis tests, crafted frames raise events of every kind, and
// the stand-in's diagnosis page (or security page) is shown in a window of
// the program's style with one tab clicked:
//   torva_diagnosis_shots diagnosis | security
// The window's geometry is printed once it is shown.
#include "diagnosis_plugin_support.h"
#include "qbvtabbutton.h"

#include <QAction>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace diagtest;

namespace {

void raiseEvents()
{
    const uint64_t macs[] = {0x00163E2A0101ull, 0x00163E2A0102ull, 0x3C970E4A1B2Cull, 0x001B2188AA01ull};
    // Two hosts claiming one address, twice.
    deliver(diagframes::arpFrame(2, macs[0], ip("192.168.10.23"), macs[3], ip("192.168.10.1")), 1);
    deliver(diagframes::arpFrame(2, macs[1], ip("192.168.10.23"), macs[3], ip("192.168.10.1")), 2);
    deliver(diagframes::arpFrame(1, macs[2], ip("192.168.10.40"), 0, ip("192.168.10.1")), 3);
    deliver(diagframes::arpFrame(1, macs[0], ip("192.168.10.40"), 0, ip("192.168.10.1")), 4);
    // A scan and a storm from one host, too many replies from another.
    for (int i = 0; i < 501; ++i)
        deliver(diagframes::arpFrame(1, macs[2], ip("127.0.0.1"), 0, ip("192.168.10.100") + uint32_t(i % 200)),
                5 + i * 0.01);
    for (int i = 0; i < 50; ++i)
        deliver(diagframes::arpFrame(2, macs[3], ip("192.168.10.1"), macs[0], ip("192.168.10.23")), 12 + i * 0.1);
    // ICMP errors from the router, small TTLs.
    const char* quoted[] = {"198.51.100.20", "203.0.113.9", "8.8.8.8", "198.51.100.77"};
    for (int i = 0; i < 4; ++i) {
        const uint32_t client = ip("192.168.10.50") + uint32_t(i);
        deliver(diagframes::icmpErrorFrame(ip("192.168.10.1"), client, 64, 3, i % 4, ip(quoted[i])), 20 + i);
        deliver(diagframes::icmpErrorFrame(ip("192.168.10.1"), client, 64, 4, 0, ip(quoted[(i + 1) % 4])), 30 + i);
        deliver(diagframes::icmpErrorFrame(ip("10.0.0.1"), client, 64, 11, 0, ip(quoted[(i + 2) % 4])), 40 + i);
        deliver(diagframes::udpFrame(client, ip(quoted[i]), 1 + i % 2), 50 + i);
    }
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    qputenv("BV_MACHINE_HIVE", folder.filePath(QStringLiteral("machine.hive")).toLocal8Bit());
    QApplication app(argc, argv);
    const bool security = argc > 1 && qstrcmp(argv[1], "security") == 0;
    writeLabSegment();
    QbvFormat::initalize();
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_DIAGNOSIS_PLUGIN_DIR)))
        return 1;
    QObject* live = pluginNamed("TestLiveAnalysisPlugin");
    live->setProperty("gateway", qFromBigEndian(ip("192.168.10.1")));
    raiseEvents();

    QWidget* page = nullptr;
    QMetaObject::invokeMethod(live, "page", Q_RETURN_ARG(QWidget*, page), Q_ARG(bool, security));
    QWidget window;
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setWindowTitle(security ? QStringLiteral("安全分析") : QStringLiteral("故障诊断"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    QFile style(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    if (style.open(QIODevice::ReadOnly))
        window.setStyleSheet(QString::fromUtf8(style.readAll()));
    window.resize(1160, 420);
    window.move(12, 12);
    window.show();
    // The tab of the unreachable table (or the ARP attacks) opens its model.
    const char* tab = security ? "ArpAttack" : "NetUnreach";
    QTimer::singleShot(300, [page, tab] {
        for (QbvTabButton* button : page->findChildren<QbvTabButton*>()) {
            if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String(tab))
                button->defaultAction()->trigger();
        }
    });
    QTimer::singleShot(800, [&window] {
        const QRect frame = window.frameGeometry();
        std::printf("%dx%d+%d+%d\n", frame.width(), frame.height(), frame.x(), frame.y());
        std::fflush(stdout);
    });
    return app.exec();
}
