// A stand-in for the settings plug-in: it answers for the settings
// interface and keeps every widget stacked on its settings page with its
// priority, so that the tests see what the packet-saving plug-in adds.
#include "QbvPluginInterface.h"
#include "SettingInterfaces.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QWidget>

class TestSettingsPlugin : public QObject, public SystemSettingInterface, public SettingInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SystemSettingInterface_iid)
    Q_INTERFACES(QbvPluginInterface SystemSettingInterface)
public:
    ~TestSettingsPlugin() override { delete m_page; }

    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestSettings"); }
    void analysisStarting() override {}

    ToolBarInterface* toolBarInterface() override { return nullptr; }
    SettingInterface* settingInterface() override { return this; }
    QbvNetSegmentManager* netSegmentManager() override { return nullptr; }
    void registerImportExportSetting(ImportExportSettingInterface*, int) override {}

    void addSettingWidget(QWidget* widget, int priority) override
    {
        if (!widget)
            return;
        // Made on first use: the page needs a GUI application.
        if (!m_page)
            m_page = new QWidget;
        widget->setProperty("baseSettingPriority", priority);
        widget->setParent(m_page);
        m_widgets.append(widget);
    }

    Q_INVOKABLE int settingWidgetCount() const { return m_widgets.size(); }
    Q_INVOKABLE QObject* settingWidget(int index) const { return m_widgets.value(index); }

private:
    QWidget* m_page = nullptr;
    QList<QPointer<QWidget>> m_widgets;
};

#include "testsettingsplugin.moc"
