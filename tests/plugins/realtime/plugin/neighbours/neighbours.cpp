// Stands for the settings, packet-saving or reporting plug-in (one per
// build, chosen by NEIGHBOUR_ROLE) in the real-time plug-in's tests: it
// answers that plug-in's interface and keeps what the real-time plug-in asks
// of it, for the test to read as properties.
#include "ReportInterface.h"
#include "SavePacketInterface.h"
#include "SettingInterfaces.h"
#include "qbvpluginmanager.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

// NEIGHBOUR_ROLE is compared against these values, so at most one class below is compiled into
// each build of this source.
#define ROLE_SETTINGS 1
#define ROLE_PACKET_SAVE 2
#define ROLE_REPORTS 3

#if NEIGHBOUR_ROLE == ROLE_SETTINGS

// The tool-bar and import/export calls it receives are kept as strings for the test and as
// pointers for the slots below.
class TestSettings : public QObject, public SystemSettingInterface, public ToolBarInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SystemSettingInterface_iid)
    Q_INTERFACES(QbvPluginInterface SystemSettingInterface)
    Q_PROPERTY(QStringList toolBarActions MEMBER m_toolBarActions)
    Q_PROPERTY(QStringList archiveOwners MEMBER m_archiveOwners)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestSettings"); }
    void analysisStarting() override {}

    // Returns itself, so addAction and addWidget calls from the real-time plug-in land in this
    // object.
    ToolBarInterface* toolBarInterface() override { return this; }
    SettingInterface* settingInterface() override { return nullptr; }
    QbvNetSegmentManager* netSegmentManager() override { return nullptr; }
    // Each owner is kept twice: as a pointer for exportAll and importAll, and as "name order
    // ownOrder". For example, "Net" registered with order 3 whose order() is 5 gives "Net 3 5".
    // Registering an owner twice makes it appear twice and be called twice.
    void registerImportExportSetting(ImportExportSettingInterface* owner, int order) override
    {
        m_owners.append(owner);
        m_archiveOwners.append(QStringLiteral("%1 %2 %3").arg(owner->displayName()).arg(order).arg(owner->order()));
    }

    void addAction(QAction* action, int order) override
    {
        // An action named "start" added with order 10 is kept as "start@10".
        m_toolBarActions.append(QStringLiteral("%1@%2").arg(action->objectName()).arg(order));
        m_actions.append(action);
    }
    // Accepts any non-null widget without keeping it.
    bool addWidget(QWidget* widget, int) override { return widget != nullptr; }

public slots:
    void exportAll(const QString& folder)
    {
        // Owners are called in the order they registered.
        for (ImportExportSettingInterface* owner : qAsConst(m_owners))
            owner->exportSetting(folder);
    }
    void importAll(const QString& folder)
    {
        for (ImportExportSettingInterface* owner : qAsConst(m_owners))
            owner->importSetting(folder);
    }
    // Triggers every kept action with that object name; an unknown name does nothing.
    void triggerAction(const QString& objectName)
    {
        for (QAction* action : qAsConst(m_actions)) {
            if (action->objectName() == objectName)
                action->trigger();
        }
    }

private:
    QStringList m_toolBarActions;
    QStringList m_archiveOwners;
    // These pointers are not owned; they are dereferenced whenever exportAll or importAll runs.
    QList<ImportExportSettingInterface*> m_owners;
    QList<QAction*> m_actions;
};

#elif NEIGHBOUR_ROLE == ROLE_PACKET_SAVE

// The save-path panel that the start page shows by class name.
class CSavePathWidget : public QLabel {
    Q_OBJECT
public:
    // Q_INVOKABLE lets QMetaObject::newInstance create the panel from the meta-object registered
    // below.
    Q_INVOKABLE explicit CSavePathWidget(QWidget* parent = nullptr) : QLabel(QStringLiteral("保存路径"), parent) {}
};

class TestPacketSave : public QObject, public SavePacketInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SavePacketInterface_iid)
    Q_INTERFACES(QbvPluginInterface SavePacketInterface)
    Q_PROPERTY(int stopSaveCount MEMBER m_stopSaveCount)
    Q_PROPERTY(int startingCount MEMBER m_startingCount)
public:
    TestPacketSave()
    {
        // Registers at construction, so the class name is known as soon as the plug-in object
        // exists.
        QbvPluginManager::instance()->registerObject("CSavePathWidget", CSavePathWidget::staticMetaObject);
    }
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestPacketSave"); }
    // Counts each start so the test can tell how often the real-time plug-in announced one.
    void analysisStarting() override { ++m_startingCount; }
    void setSaveEnabled(bool) override {}
    bool stopSave() override
    {
        // Counts each call and always reports that saving stopped.
        ++m_stopSaveCount;
        return true;
    }

private:
    int m_stopSaveCount = 0;
    int m_startingCount = 0;
};

#elif NEIGHBOUR_ROLE == ROLE_REPORTS

class TestReports : public QObject, public ReportInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ReportInterface_iid)
    Q_INTERFACES(QbvPluginInterface ReportInterface)
    Q_PROPERTY(QStringList modelNames MEMBER m_modelNames)
    Q_PROPERTY(QList<int> reportKinds MEMBER m_reportKinds)
    // Set: a report never saved is on show and the operator stays with it.
    Q_PROPERTY(bool staysWithUnsaved MEMBER m_staysWithUnsaved)
    Q_PROPERTY(int settleCount MEMBER m_settleCount)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestReports"); }
    void analysisStarting() override {}
    void addModelName(const QString& className) override { m_modelNames.append(className); }
    void showReport(const QString&) override {}
    // Each requested kind is appended in call order, duplicates included.
    void createAndShowReport(int kind) override { m_reportKinds.append(kind); }
    bool saveReportConfig() override { return true; }
    void createReportSilently() override {}
    bool settleUnsavedReport() override
    {
        // Each call is counted. The result is true by default, and false once the test sets
        // staysWithUnsaved.
        ++m_settleCount;
        return !m_staysWithUnsaved;
    }

private:
    QStringList m_modelNames;
    QList<int> m_reportKinds;
    bool m_staysWithUnsaved = false;
    int m_settleCount = 0;
};

#endif

#include "neighbours.moc"
