// Shows the event-threshold page with the items of both analysis plug-ins
// at the top left corner of the screen, one severity raised to "错误" and
// the port-scan threshold set to 12 as an operator would, and prints its
// size, for scripts/screenshot-thresholds.sh (not a test).
#include "ceventthresholdwidget.h"
#include "cregstereventthreshold.h"
#include "systemthresholds.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1) {
        QFile style(QString::fromLocal8Bit(argv[1]));
        if (style.open(QIODevice::ReadOnly))
            app.setStyleSheet(QString::fromUtf8(style.readAll()));
    }
    CRegsterEventThreshold registry;
    thresholdtest::registerSystemItems(registry);
    CEventThresholdList* security = registry.items()->value(QStringLiteral("SecurityAnalysis"));
    security->at(4)->setValue(QStringLiteral("12"));
    registry.items()->value(QStringLiteral("FaultDiagonis"))->at(8)->severity = 3;
    auto* page = new CEventThresholdWidget(&registry, nullptr);
    page->resize(900, 640);
    page->move(0, 0);
    page->show();
    QTimer::singleShot(500, [page] {
        std::printf("%dx%d\n", page->frameGeometry().width(), page->frameGeometry().height());
        std::fflush(stdout);
    });
    const int result = app.exec();
    delete page;
    return result;
}
