// Owners of exportable settings for the tests: a plain owner that keeps one
// text in its own INI file, and a settings widget that obeys the settings
// page's commands the way the plug-ins' pages do.
#pragma once

#include "qbvownfiles.h"

#include "SettingInterfaces.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QWidget>

// Writes value into "<file>" of a folder; an import reads it back.
class TextSettingOwner : public ImportExportSettingInterface {
public:
    TextSettingOwner(const QString& name, int order, const QString& file)
        : m_name(name), m_order(order), m_file(file)
    {
    }

    int order() override { return m_order; }
    QString displayName() override { return m_name; }
    void exportSetting(QString folder) override
    {
        calls << QStringLiteral("export");
        if (writesNothing)
            return;
        QSettings settings(QDir(folder).filePath(m_file), QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("value"), value);
        // As the plug-ins copy their own files into an export.
        if (!alsoCopies.isEmpty())
            QbvOwnFiles::copyFile(alsoCopies, QDir(folder).filePath(QFileInfo(alsoCopies).fileName()));
    }
    bool importSetting(QString folder) override
    {
        calls << QStringLiteral("import");
        const QString path = QDir(folder).filePath(m_file);
        if (QFileInfo::exists(path)) {
            QSettings settings(path, QSettings::IniFormat);
            settings.setIniCodec("UTF-8");
            value = settings.value(QStringLiteral("value")).toString();
        }
        return !failsImport;
    }
    SettingsCheck checkSetting(QString folder) override
    {
        calls << QStringLiteral("check");
        SettingsCheck check;
        if (QFileInfo::exists(QDir(folder).filePath(m_file)))
            check.files << m_file;
        if (!refusal.isEmpty())
            check.refusals << refusal;
        return check;
    }

    QString value;
    // A file of the owner's folder that its export copies too.
    QString alsoCopies;
    QStringList calls;
    bool writesNothing = false;
    bool failsImport = false;
    // What the check answers about the owner's file.
    QString refusal;

private:
    QString m_name;
    int m_order;
    QString m_file;
};

// A settings widget of another plug-in: "saveConfig" writes its own file
// (when it has one) and reads back the widget's name when that failed or
// when the name is in the application's "settingsFailing" property,
// "exportSetting" writes into the archive folder, "importSetting" reads it.
// Commands are logged into log, or into the application's "settingsLog"
// property without one.
class CommandedSettingWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString saveConfig READ saveFailure WRITE saveConfig)
    Q_PROPERTY(QString exportSetting READ none WRITE exportSetting)
    Q_PROPERTY(QString importSetting READ none WRITE importSetting)
    Q_PROPERTY(QString checkSetting READ refusal WRITE checkSetting)
    Q_PROPERTY(QString settingFile READ fileName)
public:
    CommandedSettingWidget(const QString& name, const QString& ownFile, QStringList* log)
        : m_name(name), m_ownFile(ownFile), m_log(log)
    {
        setObjectName(name);
        setMinimumHeight(40);
    }

    QString none() const { return QString(); }
    QString saveFailure() const { return m_saveFailure; }
    void saveConfig(const QString&)
    {
        log(QStringLiteral(" save"));
        const bool failing =
            QCoreApplication::instance()->property("settingsFailing").toStringList().contains(m_name);
        const bool written = !failing && (m_ownFile.isEmpty() || write(m_ownFile));
        m_saveFailure = written ? QString() : m_name;
    }
    void exportSetting(const QString& folder)
    {
        log(QStringLiteral(" export"));
        write(QDir(folder).filePath(fileName()));
    }
    void importSetting(const QString& folder)
    {
        log(QStringLiteral(" import"));
        const QString path = QDir(folder).filePath(fileName());
        if (!QFileInfo::exists(path))
            return;
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        value = settings.value(QStringLiteral("value")).toString();
    }

    void checkSetting(const QString&) { log(QStringLiteral(" check")); }
    QString refusal() const { return refuses; }
    QString fileName() const { return m_name + QStringLiteral(".ini"); }

    QString value;
    // What the check answers about the widget's file.
    QString refuses;

private:
    void log(const QString& command)
    {
        if (m_log) {
            m_log->append(m_name + command);
            return;
        }
        QObject* app = QCoreApplication::instance();
        app->setProperty("settingsLog", app->property("settingsLog").toStringList() << m_name + command);
    }
    bool write(const QString& path)
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("value"), value);
        settings.sync();
        return settings.status() == QSettings::NoError;
    }

    QString m_name;
    QString m_ownFile;
    QStringList* m_log;
    QString m_saveFailure;
};
