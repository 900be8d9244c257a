// Root object of the settings plug-in: the "系统设置" start button, the
// settings tool bar and page, save-all on the way home, when the main
// window closes and before an export, the registry of owners of exportable
// settings and the export and import of them all.
#pragma once

#include "SettingInterfaces.h"

#include <QList>
#include <QObject>
#include <QPointer>

class CSystemSettingPage;
class QAction;
class QbvToolBarWidget;

class CSettingsPlugin : public QObject, public SystemSettingInterface, public ToolBarInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SystemSettingInterface_iid FILE "SettingsPlugin.json")
    Q_INTERFACES(QbvPluginInterface SystemSettingInterface)
public:
    CSettingsPlugin();
    ~CSettingsPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;
    ToolBarInterface* toolBarInterface() override;
    SettingInterface* settingInterface() override;
    QbvNetSegmentManager* netSegmentManager() override;
    void registerImportExportSetting(ImportExportSettingInterface* owner, int order) override;

    void addAction(QAction* action, int order) override;
    bool addWidget(QWidget* widget, int order) override;

    QList<ImportExportSettingInterface*> importExportSettings() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void into();
    void showBaseSetting();
    void showExportSettingDialog();
    void showSettingWidget();
    void saveConfigs();
    void importSystemSetting();

private:
    // A command (import, export) answers every click; a page stays checked.
    QAction* addToolBarAction(const char* objectName, const QString& text, int order, const char* member,
                              bool command = false);

    QbvToolBarWidget* m_toolBar;
    QAction* m_baseSettingAction = nullptr;
    CSystemSettingPage* m_page;
    QList<ImportExportSettingInterface*> m_owners;
    QPointer<QWidget> m_mainWindow;
    bool m_closing = false;
};
