// The settings page: holds no settings of its own. Other plug-ins stack
// their settings widgets on it; it commands them through the properties
// "saveConfig", "exportSetting" and "importSetting", and takes part in the
// settings archive for them ("基本设置").
#pragma once

#include "SettingInterfaces.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

class QVBoxLayout;

class CSystemSettingPage : public QScrollArea, public SettingInterface, public ImportExportSettingInterface {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CSystemSettingPage(QWidget* parent = nullptr);

    void addSettingWidget(QWidget* widget, int priority) override;

    int order() override;
    QString displayName() override;
    void exportSetting(QString folder) override;
    bool importSetting(QString folder) override;

    // Lays the widgets out on the first show and hands the page to the
    // main window's work area; nothing at all without widgets.
    void showPage();
    // Tells every widget to save its settings; what they could not write,
    // as each widget names it.
    QStringList saveAll();

    // In the order they are commanded (sorted by priority once laid out).
    QList<QWidget*> settingWidgets() const;

private:
    void commandWidgets(const char* property, const QString& value);

    // A contributing plug-in may delete its widget first.
    QList<QPointer<QWidget>> m_widgets;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
};
