// Shows one face of packet saving at the top left corner of the screen,
// filled as an operator would see it, with the application's style sheet,
// and prints its size (not a test):
//   packetsave_shot page | panel | dialog
#include "csimplefilterdialog.h"
#include "packetsave_test_support.h"
#include "qbvsimplefilterwidget.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace packetsavetest;

namespace {

// A filter document with one enabled filter whose address rule on a single IP holds a nested port
// rule on ports 80 and 443.
const char kFilter[] =
    "<PacketFilter version=\"820\"><Filter name=\"Filter\" color=\"000000\" desc=\"\" type=\"1\" enable=\"true\">"
    "<Rule type=\"address\" not=\"false\"><Data direction=\"double\">"
    "<Address1 type=\"singleip\" ipaddr=\"192.168.0.1\" applyalias=\"false\"/><Address2 type=\"unknown\"/></Data>"
    "<Rule type=\"port\" not=\"false\"><Data direction=\"double\">"
    "<Port1 type=\"multi\" count=\"2\" applyalias=\"false\"><Port>80</Port><Port>443</Port></Port1>"
    "<Port2 type=\"unknown\"/></Data></Rule></Rule></Filter></PacketFilter>";

// If the style sheet cannot be opened, the widgets keep Qt's default look and the program still
// runs.
void applyStyleSheet()
{
    QFile sheet(QStringLiteral(TORVA_RUNTIME_DIR "/mui/zh_cn/torva.qss"));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&sheet);
    stream.setCodec("UTF-8");
    qApp->setStyleSheet(stream.readAll());
}

// The settings an operator who saves with a filter has.
void writeSettings()
{
    // The editor parses kFilter and rebuilds the document. The rebuilt text goes to
    // SimpleFilters.dat and its summary list goes into the ini file.
    QbvSimpleFilterWidget editor;
    editor.setDocument(QString::fromLatin1(kFilter));
    editor.createFilterDocument();
    // settingsFile asks the core plug-in, so this must run after the plug-ins are loaded and the
    // core has started.
    QFile filters(settingsFile("SimpleFilters.dat"));
    if (filters.open(QIODevice::WriteOnly))
        filters.write(editor.getDocument().toUtf8());
    QSettings ini(settingsFile("savePacket.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("SavePacket/packetSavePath"), settingsFile("PacketFiles"));
    ini.setValue(QStringLiteral("SavePacket/packetSize"), 100);
    ini.setValue(QStringLiteral("SavePacket/packetReel"), 20);
    ini.setValue(QStringLiteral("SavePacket/AutoSave"), true);
    ini.setValue(QStringLiteral("SavePacket/SetFilter"), true);
    ini.setValue(QStringLiteral("SavePacket/FilterSummary"), editor.getFilterSummaryList());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir plugins;
    // The three plug-ins are linked into a scratch folder and loaded in the listed order. Failure
    // exits with 1 before anything is shown.
    if (!makePluginFolder(plugins.path(),
                          {QStringLiteral("Core"), QStringLiteral("QbvGeneralModelSet"),
                           QStringLiteral("PacketSinkPlugin")},
                          QStringLiteral(TORVA_PLUGIN_DIR), QStringLiteral(TEST_PLUGIN_DIR)) ||
        !QbvPluginManager::instance()->loadPlugins(plugins.path())) {
        std::fprintf(stderr, "cannot load the plug-ins\n");
        return 1;
    }
    qbvFindPluginInterface<CoreGuiInterface>()->startUp();
    applyStyleSheet();
    writeSettings();

    QWidget* shown = nullptr;
    // With no argument, the empty text matches no choice, so the program prints the usage and
    // exits with 2.
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "page") == 0) {
        // The page and the panel are made by class name through the plug-in manager. qobject_cast
        // yields null if the object is not a widget, which also ends at the usage message.
        shown = qobject_cast<QWidget*>(QbvPluginManager::instance()->newObject("CSavePacketWidget", nullptr));
    } else if (std::strcmp(what, "panel") == 0) {
        shown = qobject_cast<QWidget*>(QbvPluginManager::instance()->newObject("CSavePathWidget", nullptr));
    } else if (std::strcmp(what, "dialog") == 0) {
        // The dialog is fed the filter document that writeSettings just saved.
        auto* dialog = new CSimpleFilterDialog;
        dialog->setWindowTitle(QStringLiteral("数据包过滤器"));
        QFile filters(settingsFile("SimpleFilters.dat"));
        filters.open(QIODevice::ReadOnly);
        dialog->setDocument(QString::fromUtf8(filters.readAll()));
        shown = dialog;
    }
    if (!shown) {
        std::fprintf(stderr, "usage: %s page|panel|dialog\n", argv[0]);
        return 2;
    }
    shown->move(0, 0);
    shown->show();
    // The size is printed after 500 ms, once the window is shown. frameGeometry includes the
    // window frame. The program keeps running until the window is closed.
    QTimer::singleShot(500, [shown] {
        std::printf("%dx%d\n", shown->frameGeometry().width(), shown->frameGeometry().height());
        std::fflush(stdout);
    });
    const int result = app.exec();
    // The widget is deleted before the plug-in manager is released.
    delete shown;
    QbvPluginManager::release();
    return result;
}
