/*
 * Loads the plug-ins named in the folder's pluginConfig.ini through QPluginLoader and keeps those
 * that implement QbvPluginInterface. Once all are loaded, it initializes each of them, and it
 * passes class registration and creation on to its QbvFactory. instance() makes one global manager
 * on demand, owned by the application object. deletePlugins or release tears it down, and release
 * also waits for the threads the plug-ins left. A dynamic property marks objects as auto-release,
 * and qbvReleaseObject deletes only objects marked that way.
 */
#include "qbvpluginmanager.h"

#include "LoggingCategories.h"
#include "QbvPluginInterface.h"
#include "qbvfactory.h"
#include "qbvleavablethread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QPluginLoader>
#include <QSettings>
#include <QVariant>

namespace {

QbvPluginManager* g_manager = nullptr;

const char kAutoReleaseProperty[] = "qbvAutoRelease";

} // namespace

class QbvPluginManagerPrivate {
public:
    // The factory is a child of the manager, so the manager's QObject base deletes it; deleting
    // the private part does not.
    explicit QbvPluginManagerPrivate(QbvPluginManager* owner) : q(owner), factory(new QbvFactory(owner)) {}

    QbvPluginManager* q;
    QbvFactory* factory;
    QList<QObject*> plugins;
    QStringList names;
};

QbvPluginManager::QbvPluginManager(QObject* parent) : QObject(parent), d(new QbvPluginManagerPrivate(this)) {}

QbvPluginManager::~QbvPluginManager()
{
    // Listeners hear this while every plug-in still exists, so they can drop their pointers into
    // the plug-ins before any is deleted.
    emit pluginsAboutToBeDeleted();
    // Reverse load order: later plug-ins hold interfaces of earlier ones.
    while (!d->plugins.isEmpty())
        delete d->plugins.takeLast();
    delete d;
    d = nullptr;
    // The loaders go only after the plug-ins' root objects, whose code lives in the libraries
    // those loaders opened.
    for (QPluginLoader* loader : m_loaders)
        delete loader;
    m_loaders.clear();
    // A manager built directly, not through instance(), leaves the global pointer alone.
    if (g_manager == this)
        g_manager = nullptr;
}

QbvPluginManager* QbvPluginManager::instance()
{
    if (!g_manager)
        g_manager = new QbvPluginManager(QCoreApplication::instance());
    return g_manager;
}

void QbvPluginManager::deletePlugins()
{
    // With no instance this deletes nothing. The next instance() call builds a fresh manager.
    delete g_manager;
    g_manager = nullptr;
}

void QbvPluginManager::release()
{
    deletePlugins();
    // What the plug-ins left to end by itself uses Qt and the libraries,
    // which the program's end tears down next.
    qbvJoinLeftThreads();
}

bool QbvPluginManager::loadPlugins()
{
    QDir folder(QCoreApplication::applicationDirPath());
    // When there is no "plugins" folder, cd fails and the folder stays the application's own
    // directory, so the configuration is looked for there.
    folder.cd(QStringLiteral("plugins"));
    return loadPlugins(folder.absolutePath());
}

bool QbvPluginManager::loadPlugins(const QString& pluginFolder)
{
    const QDir folder(pluginFolder);
    QSettings config(folder.absoluteFilePath(QStringLiteral("pluginConfig.ini")), QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    qCDebug(pluginManagerLog) << "void QbvPluginManager::loadPlugins()";

    // The list keeps the order of the configuration. For example, "dependency=a,b" loads a.qbv
    // before b.qbv, and initialize runs in that same order.
    const QStringList names = config.value(QStringLiteral("dependency")).toStringList();
    for (const QString& name : names) {
        // A name is a plain file name inside the plug-in folder; anything
        // that could reach another folder is refused.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name == QLatin1String("..")) {
            qCDebug(pluginManagerLog) << "load" << name << "failed!!";
            return false;
        }
        // The loader is stored before anything can fail, so the destructor frees it even when its
        // plug-in did not load.
        auto* loader = new QPluginLoader(folder.absoluteFilePath(name + QStringLiteral(".qbv")), this);
        m_loaders.push_back(loader);
        QObject* root = loader->instance();
        // One failed load stops the whole call with false. Plug-ins loaded before it stay in the
        // list but are never initialized.
        if (!root) {
            qCDebug(pluginManagerLog) << "load" << loader->fileName() << "failed!!" << loader->errorString();
            return false;
        }
        QbvPluginInterface* plugin = qobject_cast<QbvPluginInterface*>(root);
        if (!plugin) {
            // A root that does not implement the interface is not an error: it is deleted and the
            // next name is loaded.
            delete root;
            continue;
        }
        qCDebug(pluginManagerLog) << "Plugin Load success : " << plugin->name();
        d->plugins.append(root);
        d->names.append(name);
    }

    // Every listed plug-in is already in pluginList() when the first initialize runs.
    for (QObject* root : d->plugins)
        qobject_cast<QbvPluginInterface*>(root)->initialize(this);
    return true;
}

const QList<QObject*>& QbvPluginManager::pluginList() const
{
    return d->plugins;
}

QObject* QbvPluginManager::newObject(const char* className, QObject* parent)
{
    return d->factory->newObject(className, parent);
}

bool QbvPluginManager::registerObject(const char* className, const QMetaObject& metaObject)
{
    return d->factory->registerObject(className, metaObject);
}

void qbvSetObjectAutoRelease(QObject* object, bool autoRelease)
{
    // A dynamic property, so any QObject can be marked without declaring anything.
    object->setProperty(kAutoReleaseProperty, autoRelease);
}

bool qbvObjectIsAutoRelease(QObject* object)
{
    const QVariant value = object->property(kAutoReleaseProperty);
    // A property that was never set gives an invalid QVariant, which counts as not auto-release.
    return value.isValid() && value.toBool();
}

bool qbvReleaseObject(QObject* object)
{
    // A null or unmarked object is left untouched, and the caller keeps it.
    if (!object || !qbvObjectIsAutoRelease(object))
        return false;
    delete object;
    return true;
}
