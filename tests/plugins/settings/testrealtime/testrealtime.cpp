// Stands in for the real-time analysis plug-in in the settings tests: it
// uses the settings plug-in the way that plug-in does (tool-bar actions,
// owners of exportable settings, settings widgets, a reference value page
// that takes its edits when hidden) and answers save-all. What happens is
// written into the "settingsLog" property of the application.
#include "CoreInterfaces.h"
#include "RealTimeInterfaces.h"
#include "SettingInterfaces.h"
#include "qbvpluginmanager.h"
#include "settingsowners.h"

#include <QAction>
#include <QCoreApplication>
#include <QSpinBox>

namespace {

void logEvent(const QString& event)
{
    QObject* app = QCoreApplication::instance();
    app->setProperty("settingsLog", app->property("settingsLog").toStringList() << event);
}

// Logs a save; false when the application's "settingsFailing" property
// names the saved thing.
bool logSave(const QString& name)
{
    logEvent(name + QStringLiteral(" save"));
    return !QCoreApplication::instance()->property("settingsFailing").toStringList().contains(name);
}

// Logs each export and import of a text owner.
class LoggedOwner : public TextSettingOwner {
public:
    using TextSettingOwner::TextSettingOwner;
    void exportSetting(QString folder) override
    {
        logEvent(displayName() + QStringLiteral(" export"));
        TextSettingOwner::exportSetting(folder);
    }
    bool importSetting(QString folder) override
    {
        logEvent(displayName() + QStringLiteral(" import"));
        return TextSettingOwner::importSetting(folder);
    }
};

class LoggedReferences : public ReferenceValueInterface {
public:
    void registerRefValue(REFERENCE_VALUE_ITEM*) override {}
    REFERENCE_VALUE_ITEM* findItem(QString) override { return nullptr; }
    QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* items() override { return nullptr; }
    void load() override {}
    bool save() override { return logSave(QStringLiteral("reference values")); }
    void restoreDefaults() override {}
};

class LoggedThresholds : public EventThresholdInterface {
public:
    void registerEventThreshold(EVENT_THRESHOLD_ITEM*) override {}
    QMap<QString, CEventThresholdList*>* items() override { return nullptr; }
    void load() override {}
    bool save() override { return logSave(QStringLiteral("event thresholds")); }
    void restoreDefaults() override {}
};

// Like the reference value page: the edits in its controls reach the items
// when the page is hidden, and a number being typed when its box gives up
// the focus.
class ReferencePage : public QWidget {
public:
    ReferencePage()
    {
        auto* value = new QSpinBox(this);
        value->setObjectName(QStringLiteral("referenceSpinBox"));
        value->setKeyboardTracking(false);
        connect(value, QOverload<int>::of(&QSpinBox::valueChanged), this,
                [] { logEvent(QStringLiteral("reference edits applied")); });
    }

protected:
    void hideEvent(QHideEvent* event) override
    {
        logEvent(QStringLiteral("reference edits applied"));
        QWidget::hideEvent(event);
    }
};

} // namespace

class TestRealTimePlugin : public QObject, public RealTimeAnalysisInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID RealTimeAnalysisInterface_iid)
    Q_INTERFACES(QbvPluginInterface RealTimeAnalysisInterface)
    Q_PROPERTY(QString referenceText READ referenceText WRITE setReferenceText)
    Q_PROPERTY(QString widgetText READ widgetText WRITE setWidgetText)
public:
    TestRealTimePlugin()
        : m_references(QStringLiteral("参考值"), 1, QStringLiteral("referenceValue.ini")),
          m_thresholds(QStringLiteral("事件阈值"), 3, QStringLiteral("eventThreshold.ini")),
          m_late(new CommandedSettingWidget(QStringLiteral("late"), QString(), nullptr))
    {
        auto* settings = qbvFindPluginInterface<SystemSettingInterface>();
        if (!settings)
            return;
        auto* reference = new QAction(QStringLiteral("参考值"), this);
        reference->setObjectName(QStringLiteral("referenceValue"));
        connect(reference, &QAction::triggered, this, [this] {
            if (auto* core = qbvFindPluginInterface<CoreGuiInterface>())
                core->workspaceInterface()->setWorkWidget(m_referencePage);
        });
        settings->toolBarInterface()->addAction(reference, 2);
        auto* threshold = new QAction(QStringLiteral("事件阈值"), this);
        threshold->setObjectName(QStringLiteral("eventThreshold"));
        settings->toolBarInterface()->addAction(threshold, 3);
        settings->registerImportExportSetting(&m_references, 1);
        settings->registerImportExportSetting(&m_thresholds, 3);
        settings->settingInterface()->addSettingWidget(
            new CommandedSettingWidget(QStringLiteral("early"), QString(), nullptr), 5);
    }

    int initialize(QbvPluginManager*) override
    {
        // A widget added later with a lower priority stands above.
        if (auto* settings = qbvFindPluginInterface<SystemSettingInterface>())
            settings->settingInterface()->addSettingWidget(m_late, 1);
        return 0;
    }
    QString name() override { return QStringLiteral("TestRealTime"); }
    void analysisStarting() override {}

    ToolBarInterface* toolBarInterface() override { return nullptr; }
    WorkspaceInterface* workspaceInterface() override { return nullptr; }
    AnalysisIntrtface* analysisInterface() override { return nullptr; }
    ReferenceValueInterface* referenceValueInterface() override { return &m_referenceValues; }
    EventThresholdInterface* eventThresholdInterface() override { return &m_eventThresholds; }
    StatisticsGroupsInterface* statisticsGroupsInterface() override { return nullptr; }
    QList<QTreeWidgetItem*> adapterList() override { return {}; }
    AnalysisControlInterface* analysisControlInterface() override { return nullptr; }
    void reloadReferenceValueWidget() override {}
    quint32 gatewayAddress() override { return 0; }

    QString referenceText() const { return m_references.value; }
    void setReferenceText(const QString& text) { m_references.value = text; }
    QString widgetText() const { return m_late->value; }
    void setWidgetText(const QString& text) { m_late->value = text; }

private:
    LoggedOwner m_references;
    LoggedOwner m_thresholds;
    LoggedReferences m_referenceValues;
    LoggedThresholds m_eventThresholds;
    CommandedSettingWidget* m_late;
    // The work area owns it once shown.
    ReferencePage* m_referencePage = new ReferencePage;
};

#include "testrealtime.moc"
