#include "csettingsarchive.h"

#include "SettingInterfaces.h"
#include "qbvzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("CSettingsArchive", source);
}

// Every file below folder, by path relative to it.
QSet<QString> filesBelow(const QString& folder)
{
    QSet<QString> files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(root.relativeFilePath(it.next()));
    return files;
}

// Copies from into to, replacing to only once everything is written.
bool replaceFile(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = source.readAll();
    if (target.write(bytes) != bytes.size()) {
        target.cancelWriting();
        return false;
    }
    return target.commit();
}

SettingsArchiveResult failure(const QString& message)
{
    SettingsArchiveResult result;
    result.message = message;
    return result;
}

QString joinNames(const QStringList& names)
{
    return names.join(text("、"));
}

} // namespace

QString CSettingsArchive::archiveName()
{
    return QStringLiteral("systemSetting.torvaini");
}

QString CSettingsArchive::folderName()
{
    return QStringLiteral("systemSettingConfig");
}

SettingsArchiveResult CSettingsArchive::exportSettings(const QList<ImportExportSettingInterface*>& owners,
                                                       const QString& folder)
{
    if (owners.isEmpty())
        return failure(text("请至少选择一项要导出的配置."));
    const QString archive = QDir::cleanPath(QDir(folder).absoluteFilePath(archiveName()));

    QTemporaryDir work;
    const QString settingsFolder = work.path() + QLatin1Char('/') + folderName();
    if (!work.isValid() || !QDir().mkpath(settingsFolder))
        return failure(text("导出配置失败：无法创建临时目录."));

    QStringList failed;
    for (ImportExportSettingInterface* owner : owners) {
        const QSet<QString> before = filesBelow(settingsFolder);
        owner->exportSetting(settingsFolder + QLatin1Char('/'));
        // An owner reports nothing itself: one that wrote no file failed.
        if (filesBelow(settingsFolder) == before)
            failed.append(owner->displayName());
    }
    if (!failed.isEmpty())
        return failure(text("导出配置失败，以下配置未能写出：") + joinNames(failed));

    const QString packed = work.path() + QLatin1Char('/') + archiveName();
    QbvZip zip;
    if (!zip.Zip_PackFiles(settingsFolder, packed))
        return failure(text("导出配置失败：无法打包配置文件."));
    if (!replaceFile(packed, archive))
        return failure(text("导出配置失败：无法写入") + archive);

    SettingsArchiveResult result;
    result.ok = true;
    result.message = text("成功导出配置信息：") + archive;
    return result;
}

SettingsArchiveResult CSettingsArchive::importSettings(const QList<ImportExportSettingInterface*>& owners,
                                                       const QString& archivePath)
{
    QTemporaryDir work;
    if (!work.isValid())
        return failure(text("导入配置失败：无法创建临时目录."));
    const QString unpacked = work.path() + QStringLiteral("/unpacked");
    QbvZip zip;
    if (!zip.Zip_UnPackFiles(archivePath, unpacked))
        return failure(text("导入配置失败：无法解压配置文件，或其中含有不安全的路径：") + archivePath);

    // Archives made here keep their files in one folder; others may hold
    // them at the top.
    QString folder = unpacked + QLatin1Char('/') + folderName();
    if (!QFileInfo(folder).isDir())
        folder = unpacked;
    if (filesBelow(folder).isEmpty())
        return failure(text("导入配置失败：配置文件中没有配置：") + archivePath);

    QStringList failed;
    for (ImportExportSettingInterface* owner : owners) {
        if (!owner->importSetting(folder))
            failed.append(owner->displayName());
    }
    if (!failed.isEmpty())
        return failure(text("以下配置导入失败：") + joinNames(failed));
    SettingsArchiveResult result;
    result.ok = true;
    return result;
}

QString CSettingsArchive::lastFolder(const QString& iniPath)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QString folder;
    const int count = settings.beginReadArray(QStringLiteral("ioSetting"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        folder = settings.value(QStringLiteral("ioSettingPath")).toString();
    }
    settings.endArray();
    return folder;
}

bool CSettingsArchive::setLastFolder(const QString& iniPath, const QString& folder)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.clear();
    settings.beginWriteArray(QStringLiteral("ioSetting"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("ioSettingPath"), folder);
    settings.endArray();
    settings.sync();
    return settings.status() == QSettings::NoError;
}
