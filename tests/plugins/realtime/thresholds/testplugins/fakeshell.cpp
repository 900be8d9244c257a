// Stand-ins for the core plug-in (settings folder), the settings plug-in
// (tool bar, archive owners) and the real-time analysis plug-in (its event
// thresholds), built once for each. What the others ask of them is written
// into properties of the application object, where the tests read it, and
// what they hand out is taken from there.
#include "CoreInterfaces.h"
#include "RealTimeInterfaces.h"
#include "SettingInterfaces.h"

#include <QAction>
#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace {

[[maybe_unused]] void logEvent(const char* property, const QString& event)
{
    QObject* app = QCoreApplication::instance();
    QStringList log = app->property(property).toStringList();
    log.append(event);
    app->setProperty(property, log);
}

} // namespace

#if FAKE_CORE
class FakeCore : public QObject, public CoreGuiInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CoreGuiInterface_iid)
    Q_INTERFACES(QbvPluginInterface CoreGuiInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("FakeCore"); }
    void analysisStarting() override {}
    bool startUp() override { return true; }
    void uninstallCleanup() override {}
    // The folder the test puts into the property "settingsFolder".
    QString settingsPath(const char* fileName) override
    {
        return QCoreApplication::instance()->property("settingsFolder").toString() + QLatin1Char('/') +
               QString::fromLatin1(fileName ? fileName : "");
    }
    QString applicationPath() override { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }
    QString applicationTitle() override { return QStringLiteral("TORVA"); }
    NavigationBarInterface* navigationBarInterface() override { return nullptr; }
    StartPageInterface* startPageInterface() override { return nullptr; }
    WorkspaceInterface* workspaceInterface() override { return nullptr; }
    QRect mainWindowGeometry() override { return QRect(); }
    void showMainWindow() override {}
    QWidget* mainWindow() override { return nullptr; }
};
#endif

#if FAKE_SETTINGS
class FakeToolBar : public ToolBarInterface {
public:
    void addAction(QAction* action, int order) override
    {
        if (action)
            logEvent("settingsToolBar", QStringLiteral("%1 %2").arg(action->objectName()).arg(order));
    }
    bool addWidget(QWidget* widget, int) override { return widget != nullptr; }
};

class FakeSettings : public QObject, public SystemSettingInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SystemSettingInterface_iid)
    Q_INTERFACES(QbvPluginInterface SystemSettingInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("FakeSettings"); }
    void analysisStarting() override {}
    ToolBarInterface* toolBarInterface() override { return &m_toolBar; }
    SettingInterface* settingInterface() override { return nullptr; }
    QbvNetSegmentManager* netSegmentManager() override { return nullptr; }
    // Owners are listed as "<order()> <displayName()>"; the property
    // "archiveOwners" keeps the pointers for the test to call them.
    void registerImportExportSetting(ImportExportSettingInterface* owner, int order) override
    {
        if (!owner)
            return;
        logEvent("archiveOwnerLog", QStringLiteral("%1 %2 %3").arg(owner->order()).arg(owner->displayName()).arg(order));
        QObject* app = QCoreApplication::instance();
        QVariantList owners = app->property("archiveOwners").toList();
        owners.append(QVariant::fromValue(static_cast<void*>(owner)));
        app->setProperty("archiveOwners", owners);
    }

private:
    FakeToolBar m_toolBar;
};
#endif

#if FAKE_REALTIME
class FakeRealTime : public QObject, public RealTimeAnalysisInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID RealTimeAnalysisInterface_iid)
    Q_INTERFACES(QbvPluginInterface RealTimeAnalysisInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("FakeRealTime"); }
    void analysisStarting() override {}
    ToolBarInterface* toolBarInterface() override { return nullptr; }
    WorkspaceInterface* workspaceInterface() override { return nullptr; }
    AnalysisIntrtface* analysisInterface() override { return nullptr; }
    ReferenceValueInterface* referenceValueInterface() override { return nullptr; }
    // The registry the test puts into the property "eventThresholds".
    EventThresholdInterface* eventThresholdInterface() override
    {
        return static_cast<EventThresholdInterface*>(
            QCoreApplication::instance()->property("eventThresholds").value<void*>());
    }
    StatisticsGroupsInterface* statisticsGroupsInterface() override { return nullptr; }
    QList<QTreeWidgetItem*> adapterList() override { return {}; }
    AnalysisControlInterface* analysisControlInterface() override { return nullptr; }
    void reloadReferenceValueWidget() override {}
    quint32 gatewayAddress() override { return 0; }
};
#endif

#include "fakeshell.moc"
