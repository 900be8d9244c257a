// TORVA: one instance per user shows the main window; the plug-ins do the
// rest.
#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "qbvendsignals.h"
#include "qbvpluginmanager.h"
#include "qbvsingleapplication.h"

#include <QDebug>
#include <QDialog>
#include <QMessageBox>

namespace {

constexpr int kMessageTimeoutMs = 5000;

// Exit codes: start-up failed before a window existed; an installer switch
// ran or another instance was told to show itself.
constexpr int kExitNoWindow = 0;
constexpr int kExitHandedOver = 1;

// Once the system ends the program nobody may be there to answer: a dialog
// or box that opens from then on is taken as cancelled at once, and what
// it would have said goes to the log.
class UnattendedEnd : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = event->type() == QEvent::Show ? qobject_cast<QDialog*>(watched) : nullptr;
        if (dialog && dialog->isWindow()) {
            const auto* box = qobject_cast<QMessageBox*>(dialog);
            qCWarning(programLog).noquote() << "not shown, the system ends the program:"
                                            << (box ? box->text() : dialog->windowTitle());
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The program ends on a signal as when its main window is closed, so that
// everything the close and the plug-ins' release save is saved.
void endAsClosing(QWidget* window, int signalNumber)
{
    static bool ending = false;
    if (ending) {
        qCInfo(programLog) << "signal" << signalNumber << "while ending: the program goes on ending";
        return;
    }
    ending = true;
    qCInfo(programLog) << "signal" << signalNumber << ": the program ends as when its window is closed";
    qApp->installEventFilter(new UnattendedEnd(qApp));
    // Every event loop ends, an open dialog's too, so that the close below
    // waits for nobody; its boxes return at once.
    QCoreApplication::quit();
    if (window)
        window->close();
}

int run(QbvSingleApplication& app)
{
    // From the start: a signal during start-up ends the program once its
    // event loop runs.
    QbvEndSignals endSignals;
    QbvPluginManager* manager = QbvPluginManager::instance();
    if (!manager->loadPlugins())
        return kExitNoWindow;
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>(manager->pluginList());
    if (!core || !core->startUp())
        return kExitNoWindow;
    QWidget* window = core->mainWindow();
    QObject::connect(&endSignals, &QbvEndSignals::endRequested, &app,
                     [window](int signalNumber) { endAsClosing(window, signalNumber); });

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        const QString& first = arguments.at(1);
        if (first.compare(QLatin1String("/unregserver"), Qt::CaseInsensitive) == 0) {
            qCDebug(programLog) << "unregserver";
            if (app.isRunning())
                app.sendMessage(QStringLiteral("close"), kMessageTimeoutMs);
            core->uninstallCleanup();
            return kExitHandedOver;
        }
        if (first.compare(QLatin1String("/regserver"), Qt::CaseInsensitive) == 0) {
            qCDebug(programLog) << "regserver";
            return kExitHandedOver;
        }
    }

    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("show"), kMessageTimeoutMs);
        return kExitHandedOver;
    }
    app.setActivationWindow(window, true);
    core->showMainWindow();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    int code = kExitNoWindow;
    {
        QbvSingleApplication app(argc, argv);
        code = run(app);
        QbvPluginManager::release();
    }
    return code;
}
