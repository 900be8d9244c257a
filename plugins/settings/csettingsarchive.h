// The settings archive "systemSetting.torvaini": a zip of the settings
// files that the chosen owners write, and the import that hands them back
// to every owner. Both work in fresh temporary folders, so no folder of the
// operator's is ever written into or removed, and tell what went wrong.
#pragma once

#include <QList>
#include <QString>

class ImportExportSettingInterface;

struct SettingsArchiveResult {
    bool ok = false;
    // What the operator is told: the archive on success, else the failure.
    QString message;
};

class CSettingsArchive {
public:
    // The archive name in every folder.
    static QString archiveName();
    // The folder inside the archive that holds the settings files.
    static QString folderName();

    // Writes the owners' files into folder/systemSetting.torvaini, replacing
    // an older archive only once the new one is complete.
    static SettingsArchiveResult exportSettings(const QList<ImportExportSettingInterface*>& owners,
                                                const QString& folder);
    // Unpacks the archive (refusing entries that would land outside its
    // folder) and hands the folder of settings files to every owner.
    static SettingsArchiveResult importSettings(const QList<ImportExportSettingInterface*>& owners,
                                                const QString& archivePath);

    // The folder of the last export or import, kept in "ioSetting.ini";
    // empty when none.
    static QString lastFolder(const QString& iniPath);
    static bool setLastFolder(const QString& iniPath, const QString& folder);
};
