// Interfaces of the settings plug-in: its plug-in interface, the settings
// page that other plug-ins stack their widgets on, and the contract of an
// owner of settings files that travel in the settings archive.
#pragma once

#include "PageInterfaces.h"
#include "QbvPluginInterface.h"
#include "qbvpluginmanager.h"

#include <QString>
#include <QStringList>
#include <QtPlugin>

class QWidget;
class QbvNetSegmentManager;

// What an owner would take from a folder of settings files.
struct SettingsCheck {
    // The owner's files that the folder holds.
    QStringList files;
    // Why they cannot be taken whole, one text each; empty when they can.
    QStringList refusals;
};

class ImportExportSettingInterface {
public:
    // Position in the export dialog (ascending).
    virtual int order() = 0;
    // Row text in the export dialog.
    virtual QString displayName() = 0;
    // Writes the owner's file(s) into the folder; the folder ends with "/".
    virtual void exportSetting(QString folder) = 0;
    // Reads and applies the owner's file(s) from the folder, which has no
    // trailing "/" and may lack them: settings whose file is missing stay as
    // they are. False, with nothing changed, when a file cannot be taken
    // whole.
    virtual bool importSetting(QString folder) = 0;
    // Reads the owner's file(s) in the folder as importSetting would,
    // changing nothing; the import applies an archive only when no owner
    // refuses.
    virtual SettingsCheck checkSetting(QString folder) = 0;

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
    // was). A widget that keeps a file names it in "settingFile", and
    // writing a folder to "checkSetting" checks its file there, whose
    // refusals (one a line, none when it can be taken) "checkSetting" then
    // reads. Null is ignored.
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

// The settings plug-in's network segments, null without that plug-in. The
// first call creates the manager: ask on the GUI thread.
inline QbvNetSegmentManager* qbvSettingsNetSegments()
{
    auto* settings = qbvFindPluginInterface<SystemSettingInterface>();
    return settings ? settings->netSegmentManager() : nullptr;
}
