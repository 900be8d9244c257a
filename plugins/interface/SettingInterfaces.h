// Interfaces of the settings plug-in: its plug-in interface, the settings
// page that other plug-ins stack their widgets on, and the contract of an
// owner of settings files that travel in the settings archive.
#pragma once

#include "PageInterfaces.h"
#include "QbvPluginInterface.h"

#include <QString>
#include <QtPlugin>

class QWidget;
class QbvNetSegmentManager;

class ImportExportSettingInterface {
public:
    // Position in the export dialog (ascending).
    virtual int order() = 0;
    // Row text in the export dialog.
    virtual QString displayName() = 0;
    // Writes the owner's file(s) into the folder; the folder ends with "/".
    virtual void exportSetting(QString folder) = 0;
    // Reads and applies the owner's file(s) from the folder, which has no
    // trailing "/" and may lack them. The import ignores the result.
    virtual bool importSetting(QString folder) = 0;

protected:
    ~ImportExportSettingInterface() = default;
};

class SettingInterface {
public:
    // Sets "baseSettingPriority", reparents the widget to the page and
    // appends it; pages stack by ascending priority, equal ones in order of
    // addition. The page commands its widgets through the properties
    // "saveConfig", "exportSetting" and "importSetting". Read back after a
    // save, "saveConfig" names what could not be written (empty when all
    // was). Null is ignored.
    virtual void addSettingWidget(QWidget* widget, int priority) = 0;

protected:
    ~SettingInterface() = default;
};

class SystemSettingInterface : public QbvPluginInterface {
public:
    // The settings tool bar.
    virtual ToolBarInterface* toolBarInterface() = 0;
    // The settings page.
    virtual SettingInterface* settingInterface() = 0;
    // The process-wide network segment manager; the first call creates it.
    virtual QbvNetSegmentManager* netSegmentManager() = 0;
    // Appends a non-null owner of exportable settings; the order argument is
    // not used (the owner's own order() places it).
    virtual void registerImportExportSetting(ImportExportSettingInterface* owner, int order) = 0;

protected:
    ~SystemSettingInterface() = default;
};

#define SystemSettingInterface_iid "com.brimvale.qbv.SystemSettingInterface"
Q_DECLARE_INTERFACE(SystemSettingInterface, SystemSettingInterface_iid)
