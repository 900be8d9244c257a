// A tiny plug-in for the plug-in manager tests, built several times under
// different names. It writes what happens to it into the application's
// "pluginLog" property so the test can read the order of events.
#include "QbvPluginInterface.h"
#include "qbvpluginmanager.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "testgammainterface.h"

namespace {

void logEvent(const QString& event)
{
    QObject* app = QCoreApplication::instance();
    QStringList log = app->property("pluginLog").toStringList();
    log.append(event);
    app->setProperty("pluginLog", log);
}

} // namespace

// A class the plug-in registers with the class factory.
class TEST_PLUGIN_CLASS_MODEL : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE TEST_PLUGIN_CLASS_MODEL() = default;
};

#if TEST_PLUGIN_IS_PLUGIN
class TestPlugin : public QObject, public QbvPluginInterface
#if TEST_PLUGIN_HAS_GAMMA
    , public TestGammaInterface
#endif
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QbvPluginInterface_iid)
#if TEST_PLUGIN_HAS_GAMMA
    Q_INTERFACES(QbvPluginInterface TestGammaInterface)
#else
    Q_INTERFACES(QbvPluginInterface)
#endif
public:
    TestPlugin()
    {
        // Plug-ins listed earlier are already there during construction.
        const int before = QbvPluginManager::instance()->pluginList().size();
        logEvent(QStringLiteral("construct %1 after %2").arg(QStringLiteral(TEST_PLUGIN_NAME)).arg(before));
        QbvPluginManager::instance()->registerObject(TEST_PLUGIN_MODEL_NAME,
                                                     TEST_PLUGIN_CLASS_MODEL::staticMetaObject);
    }
    ~TestPlugin() override { logEvent(QStringLiteral("delete %1").arg(QStringLiteral(TEST_PLUGIN_NAME))); }

    int initialize(QbvPluginManager*) override
    {
        logEvent(QStringLiteral("initialize %1").arg(QStringLiteral(TEST_PLUGIN_NAME)));
        return 0;
    }
    QString name() override { return QStringLiteral(TEST_PLUGIN_NAME); }
    void analysisStarting() override {}
#if TEST_PLUGIN_HAS_GAMMA
    QString gamma() override { return QStringLiteral("gamma"); }
#endif
};
#else
// A root object that is not a plug-in of this system.
class TestPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.brimvale.qbv.Unrelated")
public:
    TestPlugin() { logEvent(QStringLiteral("construct %1").arg(QStringLiteral(TEST_PLUGIN_NAME))); }
    ~TestPlugin() override { logEvent(QStringLiteral("delete %1").arg(QStringLiteral(TEST_PLUGIN_NAME))); }
};
#endif

#include "testplugin.moc"
