// Shows the program's main window with the real plug-ins of the build on a
// page of the real-time analysis and writes it to a PNG file (not a test):
//   torva_realtime_shots start <png> [adapter interface to choose]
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

namespace {

constexpr int kSettleMs = 3000;

void chooseAdapter(RealTimeAnalysisInterface* realTime, const QString& interface)
{
    for (QTreeWidgetItem* row : realTime->adapterList()) {
        if (row->text(8).endsWith(QLatin1Char('/') + interface))
            row->setCheckState(0, Qt::Checked);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "start") != 0) {
        std::fprintf(stderr, "usage: %s start <png> [adapter]\n", argv[0]);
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
    auto* start = core->mainWindow()->findChild<QToolButton*>(QStringLiteral("realTimeAnalysis"));
    if (!start)
        return 1;
    start->defaultAction()->trigger();
    if (argc > 3)
        chooseAdapter(realTime, QString::fromUtf8(argv[3]));

    const QString png = QString::fromLocal8Bit(argv[2]);
    int result = 0;
    QTimer::singleShot(kSettleMs, [&] {
        result = core->mainWindow()->grab().save(png) ? 0 : 1;
        app.quit();
    });
    app.exec();
    QbvPluginManager::release();
    return result;
}
