// Shows the program's main window with the settings plug-in loaded and one
// of its pages open, for scripts/screenshot-settings.sh (not a test):
//   torva_settings_shots settings | netsegment | segmentdialog
// Two segments are configured first; the settings page gets two sample
// widgets in place of the pages other plug-ins contribute. The window's
// geometry is printed once it is shown.
#include "CoreInterfaces.h"
#include "SettingInterfaces.h"
#include "qbvformat.h"
#include "qbvnetsegment.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {

// Writes a two-entry "NetSegment" INI array, each entry holding a name, a position and whatever
// the segment's save adds; row 0 gets prefix 24 and row 1 gets prefix 16, plus a second group
// spanning offsets 0x101 to 0x110 from the network number.
void writeSegments(const QString& path)
{
    // QSettings does not create missing folders, so the INI file's folder is made first.
    QDir().mkpath(QFileInfo(path).path());
    QSettings settings(path, QSettings::IniFormat);
    // Keeps the non-Latin names as UTF-8 in the file.
    settings.setIniCodec("UTF-8");
    settings.beginWriteArray(QStringLiteral("NetSegment"));
    const char* const rows[][3] = {{"研发部", "北京", "192.168.10.0"}, {"数据中心", "上海", "10.20.0.0"}};
    for (int i = 0; i < 2; ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), QString::fromUtf8(rows[i][0]));
        settings.setValue(QStringLiteral("position"), QString::fromUtf8(rows[i][1]));
        QbvIPV4NetSegment segment(QString::fromUtf8(rows[i][0]), QString());
        const quint32 network = QbvFormat::getIpAddress(QString::fromLatin1(rows[i][2]));
        segment.AddIPv4Group(network, network, i == 0 ? 24 : 16, false);
        segment.AddIPv4Group(network + 0x101, network + 0x110, 0, true);
        segment.save(&settings);
    }
    settings.endArray();
}

QWidget* sampleWidget(const QString& title, const QString& label, const QString& value)
{
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(label));
    auto* edit = new QLineEdit(value);
    edit->setReadOnly(true);
    layout->addWidget(edit);
    return box;
}

// Searches only the first loaded plug-in that implements SystemSettingInterface, matching its
// child actions by object name; gives nullptr when no such plug-in is loaded.
QAction* settingsAction(const char* name)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<SystemSettingInterface*>(plugin))
            return plugin->findChild<QAction*>(QLatin1String(name));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // With no argument the page is empty, so it fails the check below and the program exits with
    // 2.
    const QString page = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
    if (page != QLatin1String("settings") && page != QLatin1String("netsegment") &&
        page != QLatin1String("segmentdialog")) {
        std::fprintf(stderr, "usage: %s settings|netsegment|segmentdialog\n", argv[0]);
        return 2;
    }
    // The segments are written before the plug-ins load. If XDG_CONFIG_HOME is unset, the path
    // starts at "/Brimvale".
    writeSegments(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Brimvale/TORVA/netSegment.ini"));
    if (!QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_PLUGIN_DIR)))
        return 1;
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    auto* settings = qbvFindPluginInterface<SystemSettingInterface>();
    // startUp runs only once both interfaces were found.
    if (!core || !settings || !core->startUp())
        return 1;
    settings->settingInterface()->addSettingWidget(
        sampleWidget(QStringLiteral("示例设置一"), QStringLiteral("保存到文件夹："), QStringLiteral("/home/操作员/数据包")),
        5);
    settings->settingInterface()->addSettingWidget(
        sampleWidget(QStringLiteral("示例设置二"), QStringLiteral("报表标题："), QStringLiteral("网络分析报告")), 5);
    // The program's style sheet, which the core plug-in takes from beside
    // the program.
    QFile style(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    // Without the style file the window keeps its default look, and no error is shown.
    if (style.open(QIODevice::ReadOnly))
        core->mainWindow()->setStyleSheet(QString::fromUtf8(style.readAll()));
    core->showMainWindow();
    settingsAction("systemSetting")->trigger();
    // Both "netsegment" and "segmentdialog" go on from the settings page to the net segment page.
    if (page != QLatin1String("settings"))
        settingsAction("netSegment")->trigger();
    if (page == QLatin1String("segmentdialog")) {
        // The edit dialog of the first segment, opened as a double click does.
        QTimer::singleShot(300, [core] {
            auto* table = core->mainWindow()->findChild<QTableView*>(QStringLiteral("netSegmentTableView"));
            // If the table is missing, no dialog opens, and the geometry printed later falls back
            // to the main window.
            if (!table)
                return;
            table->selectRow(0);
            // Emitting the signal reaches the same slots a real double click would, without
            // synthesizing mouse events.
            emit table->doubleClicked(table->model()->index(0, 0));
        });
    }
    QTimer::singleShot(1500, [core, page] {
        // A null active modal widget, as with every page other than "segmentdialog", falls back to
        // the main window.
        QWidget* shown = page == QLatin1String("segmentdialog") ? QApplication::activeModalWidget() : nullptr;
        const QRect frame = (shown ? shown : core->mainWindow())->frameGeometry();
        // Printed as width x height + x + y, e.g. "1024x768+0+0"; the flush lets a script reading
        // the pipe see it at once.
        std::printf("%dx%d+%d+%d\n", frame.width(), frame.height(), frame.x(), frame.y());
        std::fflush(stdout);
    });
    const int result = app.exec();
    // Plug-ins are released only after the event loop has returned.
    QbvPluginManager::release();
    return result;
}
