// TORVA: one instance per user shows the main window; the plug-ins do the
// rest.
#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "qbvpluginmanager.h"
#include "qbvsingleapplication.h"

#include <QDebug>

namespace {

constexpr int kMessageTimeoutMs = 5000;

// Exit codes: start-up failed before a window existed; an installer switch
// ran or another instance was told to show itself.
constexpr int kExitNoWindow = 0;
constexpr int kExitHandedOver = 1;

int run(QbvSingleApplication& app)
{
    QbvPluginManager* manager = QbvPluginManager::instance();
    if (!manager->loadPlugins())
        return kExitNoWindow;
    CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>(manager->pluginList());
    if (!core || !core->startUp())
        return kExitNoWindow;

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
    app.setActivationWindow(core->mainWindow(), true);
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
