// Shows one widget of the widget library at the top left corner of the
// screen, filled as an operator would see it, and prints its size:
//   torva_widget_shots adapters | filter
#include "qbvadapterwidget.h"
#include "qbvsimplefilterwidget.h"

#include <QApplication>
#include <QPluginLoader>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// A filter document of address, port and protocol rules nested inside one another, so the filter
// widget shows several rule kinds filled in at once.
const char kFilter[] =
    "<PacketFilter version=\"820\"><Filter name=\"Filter\" color=\"000000\" desc=\"\" type=\"1\" enable=\"true\">"
    "<Rule type=\"address\" not=\"false\"><Data direction=\"double\">"
    "<Address1 type=\"singleip\" ipaddr=\"192.168.0.1\" applyalias=\"false\"/><Address2 type=\"unknown\"/></Data>"
    "<Rule type=\"port\" not=\"false\"><Data direction=\"right\">"
    "<Port1 type=\"range\" count=\"2\" applyalias=\"false\"><Port>1000</Port><Port>2000</Port></Port1>"
    "<Port2 type=\"multi\" count=\"2\" applyalias=\"false\"><Port>53</Port><Port>67</Port></Port2></Data>"
    "<Rule type=\"protocol\" not=\"false\"><Data style=\"list\"><Protocol numbers=\"600\"/>"
    "<Protocol numbers=\"700\"/></Data></Rule></Rule></Rule></Filter></PacketFilter>";

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The widgets rely on this plug-in being loaded; if it cannot be, the loader's error goes to
    // stderr and the program exits with 1.
    QPluginLoader models(QStringLiteral(TORVA_MODELS_PLUGIN));
    if (!models.instance()) {
        std::fprintf(stderr, "%s\n", qPrintable(models.errorString()));
        return 1;
    }
    QWidget* shown = nullptr;
    if (argc > 1 && std::strcmp(argv[1], "adapters") == 0) {
        auto* adapters = new QbvAdapterWidget;
        adapters->resize(840, 300);
        // Turned on so the adapter rows fill with counters; the next line reports whether the
        // start took, since it can fail without stopping the shot.
        adapters->setStart(true);
        std::fprintf(stderr, "adapter monitor %s\n", adapters->start() ? "running" : "not running");
        shown = adapters;
    } else if (argc > 1 && std::strcmp(argv[1], "filter") == 0) {
        auto* filter = new QbvSimpleFilterWidget;
        filter->setDocument(QString::fromLatin1(kFilter));
        shown = filter;
    } else {
        std::fprintf(stderr, "usage: %s adapters|filter\n", argv[0]);
        // Exit code 2 for a missing or unknown argument, distinct from the plug-in failure's 1.
        return 2;
    }
    shown->move(0, 0);
    shown->show();
    // Waits half a second after showing so the window has its final frame before its size is
    // printed; stdout is flushed for a reader on a pipe.
    QTimer::singleShot(500, [shown] {
        std::printf("%dx%d\n", shown->frameGeometry().width(), shown->frameGeometry().height());
        std::fflush(stdout);
    });
    const int result = app.exec();
    // Deleted only after the event loop ends, since the timer's lambda holds the raw pointer.
    delete shown;
    return result;
}
