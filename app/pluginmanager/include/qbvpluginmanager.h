// The process-wide plug-in manager: loads the plug-ins the installation
// lists, keeps them in load order, initialises them, deletes them in
// reverse order, and carries the class factory through which any
// deliverable creates a registered model or widget by class name.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#ifdef QBV_PLUGINMANAGER_BUILD
#define QBV_PLUGINMANAGER_API Q_DECL_EXPORT
#else
#define QBV_PLUGINMANAGER_API Q_DECL_IMPORT
#endif

class QPluginLoader;
class QbvPluginManagerPrivate;

class QBV_PLUGINMANAGER_API QbvPluginManager : public QObject {
    Q_OBJECT
public:
    static QbvPluginManager* instance();
    // Deletes the plug-ins, then waits for the threads they left
    // (qbvJoinLeftThreads).
    static void release();
    // The plug-ins' deletion alone (they save what they keep): the
    // program's end then waits a bounded time for what they left.
    static void deletePlugins();

    // Loads "plugins/pluginConfig.ini" beside the program and the plug-ins
    // it lists; true when every listed file gave a root object.
    bool loadPlugins();
    // The same from another folder of plug-ins (tests).
    bool loadPlugins(const QString& pluginFolder);

    const QList<QObject*>& pluginList() const;

    virtual QObject* newObject(const char* className, QObject* parent);
    virtual bool registerObject(const char* className, const QMetaObject& metaObject);

signals:
    // Sent when the manager goes, before the first plug-in is deleted: every
    // plug-in is still there (the core stops capture here, so no packet
    // reaches a receiver whose plug-in is gone).
    void pluginsAboutToBeDeleted();
    // The operator asked that nothing of their settings be kept
    // ("/unregserver"), and the core removed the settings folder as far as
    // it could: a plug-in that keeps some of them elsewhere (passwords in
    // the keyring) removes them there too before this returns, and tells
    // what stays.
    void settingsRemoved();

private:
    explicit QbvPluginManager(QObject* parent);
    ~QbvPluginManager() override;

    QbvPluginManagerPrivate* d;
    std::vector<QPluginLoader*> m_loaders;
};

QBV_PLUGINMANAGER_API void qbvSetObjectAutoRelease(QObject* object, bool autoRelease);
QBV_PLUGINMANAGER_API bool qbvObjectIsAutoRelease(QObject* object);
QBV_PLUGINMANAGER_API bool qbvReleaseObject(QObject* object);

// The first plug-in, in list order, that answers for the interface T.
template <class T>
T* qbvFindPluginInterface(const QList<QObject*>& plugins)
{
    for (QObject* plugin : plugins) {
        if (!plugin)
            continue;
        if (T* found = qobject_cast<T*>(plugin))
            return found;
    }
    return nullptr;
}

template <class T>
T* qbvFindPluginInterface()
{
    return qbvFindPluginInterface<T>(QbvPluginManager::instance()->pluginList());
}
