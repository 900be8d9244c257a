/*
 * Packs and unpacks the settings archive. Export lets each chosen owner write into a temporary
 * systemSettingConfig folder. An owner fails when it adds no file or has a write refused. When all
 * succeed, the folder is zipped and the zip is copied over the target file. Import unpacks into a
 * temporary folder under size and entry limits, and has every owner check its files before any
 * owner imports. A single refusal in any check rejects the whole archive. lastFolder and
 * setLastFolder keep the last used folder in the ioSetting array of an ini file.
 */
#include "csettingsarchive.h"

#include "SettingInterfaces.h"
#include "qbvfileaction.h"
#include "qbvsettingsfile.h"
#include "qbvzip.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// A settings archive holds a handful of small files: an archive that claims
// more is refused before anything is unpacked.
constexpr quint64 kMostArchiveBytes = quint64(16) << 20;
constexpr quint64 kMostArchiveEntries = 64;
// Refusal lines beyond this many are summed up as a count instead of being shown.
constexpr int kMostListedRefusals = 10;

QString text(const char* source)
{
    return QCoreApplication::translate("CSettingsArchive", source);
}

// Every file below folder, by path relative to it.
QSet<QString> filesBelow(const QString& folder)
{
    QSet<QString> files;
    const QDir root(folder);
    // Hidden files are included and symlinks are left out, so a link is neither counted nor
    // compared.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(root.relativeFilePath(it.next()));
    return files;
}

// Copies from into to, replacing to only once everything is written;
// empty when done, else why not.
QString replaceFile(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    return qbvSaveWhole(to, source.readAll());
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

// One text a line, the first few of a long list.
QString listed(const QStringList& lines)
{
    QStringList shown = lines.mid(0, kMostListedRefusals);
    // For example, 13 refusals show the first 10 and then one line counting the 3 others.
    if (lines.size() > kMostListedRefusals)
        shown << text("……另有 %1 项").arg(lines.size() - kMostListedRefusals);
    return shown.join(QLatin1Char('\n'));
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
    // The target is made absolute and cleaned, so the messages show the full path.
    const QString archive = QDir::cleanPath(QDir(folder).absoluteFilePath(archiveName()));

    QTemporaryDir work;
    const QString settingsFolder = work.path() + QLatin1Char('/') + folderName();
    // The folder is made inside the temporary directory, which QTemporaryDir removes, with all its
    // contents, when work goes out of scope.
    if (!work.isValid() || !QDir().mkpath(settingsFolder))
        return failure(text("导出配置失败：无法创建临时目录."));

    QStringList failed;
    QStringList refused;
    for (ImportExportSettingInterface* owner : owners) {
        // A snapshot is taken before each owner, so the comparison after its export sees only what
        // changed since.
        const QSet<QString> before = filesBelow(settingsFolder);
        // An owner reports nothing itself: one that wrote no file failed,
        // and so did one that had a file refused, saving or copying it.
        const QbvSettingsRefusals refusals;
        owner->exportSetting(settingsFolder + QLatin1Char('/'));
        // Only the set of file names is compared, so an owner that rewrites files which already
        // exist, without adding a new name, counts as failed.
        if (filesBelow(settingsFolder) == before || !refusals.texts().isEmpty())
            failed.append(owner->displayName());
        refused += refusals.texts();
    }
    // Any failed owner stops the export before packing, so no archive is written. The refused
    // texts follow the owners' names in parentheses.
    if (!failed.isEmpty())
        return failure(text("导出配置失败，以下配置未能写出：") + joinNames(failed) +
                       (refused.isEmpty() ? QString() : text("（%1）").arg(refused.join(text("；")))));

    // The zip is built beside the folder it packs, not inside it, and only then copied to the
    // target.
    const QString packed = work.path() + QLatin1Char('/') + archiveName();
    QbvZip zip;
    if (!zip.Zip_PackFiles(settingsFolder, packed))
        return failure(text("导出配置失败：无法打包配置文件."));
    const QString notWritten = replaceFile(packed, archive);
    if (!notWritten.isEmpty())
        return failure(text("导出配置失败：无法写入") + archive + text("：") + notWritten);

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
    // The limits are set before unpacking, so an archive that claims more bytes or entries is
    // refused before anything is written.
    zip.setUnpackBounds(kMostArchiveBytes, kMostArchiveEntries);
    if (!zip.Zip_UnPackFiles(archivePath, unpacked))
        return failure(text("导入配置失败：无法解压配置文件，或其中含有不安全的路径：") + archivePath);

    // Archives made here keep their files in one folder; others may hold
    // them at the top.
    QString folder = unpacked + QLatin1Char('/') + folderName();
    // An archive with systemSettingConfig/a.ini is read from that folder. One with a.ini at the
    // top is read from unpacked itself.
    if (!QFileInfo(folder).isDir())
        folder = unpacked;
    if (filesBelow(folder).isEmpty())
        return failure(text("导入配置失败：配置文件中没有配置：") + archivePath);

    // Every owner reads its files before any applies them: one file that
    // cannot be taken whole refuses the archive. Owners whose files the
    // archive lacks keep their settings.
    QStringList refusals;
    QStringList imported;
    QStringList kept;
    QList<ImportExportSettingInterface*> taking;
    for (ImportExportSettingInterface* owner : owners) {
        // Each refusal is prefixed with the owner's display name so the list shows whose file it
        // was.
        const SettingsCheck check = owner->checkSetting(folder);
        for (const QString& refusal : check.refusals)
            refusals << owner->displayName() + text("：") + refusal;
        // An owner with no files in the archive is listed as kept and takes no part in importing.
        if (check.files.isEmpty()) {
            kept << owner->displayName();
        } else {
            imported << owner->displayName();
            taking << owner;
        }
    }
    // Any refusal at all stops the import before a single owner applies anything.
    if (!refusals.isEmpty())
        return failure(text("导入配置失败，未导入任何配置：") + QLatin1Char('\n') + listed(refusals));
    if (taking.isEmpty())
        return failure(text("导入配置失败：配置文件中没有可导入的配置：") + archivePath);

    QStringList failed;
    // Owners import in the order given. One that fails does not stop the later ones, and the
    // message lists only the failures.
    for (ImportExportSettingInterface* owner : qAsConst(taking)) {
        if (!owner->importSetting(folder))
            failed.append(owner->displayName());
    }
    if (!failed.isEmpty())
        return failure(text("以下配置导入失败：") + joinNames(failed));
    SettingsArchiveResult result;
    result.ok = true;
    result.message = text("成功导入配置：") + joinNames(imported);
    if (!kept.isEmpty())
        result.message += QLatin1Char('\n') + text("配置文件中没有以下配置，保持不变：") + joinNames(kept);
    return result;
}

QString CSettingsArchive::lastFolder(const QString& iniPath)
{
    QbvSettingsFile file(iniPath, "UTF-8");
    QString folder;
    // The folder is read from the last entry of the ioSetting array, and stays empty when the
    // array has no entries. setLastFolder writes a single entry at index 0.
    const QList<int> entries = file.entries(QStringLiteral("ioSetting"));
    file.settings().beginReadArray(QStringLiteral("ioSetting"));
    if (!entries.isEmpty()) {
        file.settings().setArrayIndex(entries.last());
        file.read(QStringLiteral("ioSettingPath"), &folder);
    }
    file.settings().endArray();
    file.report();
    return folder;
}

bool CSettingsArchive::setLastFolder(const QString& iniPath, const QString& folder)
{
    QbvSettingsWriter writer(iniPath, nullptr);
    QSettings& settings = writer.settings();
    // clear() drops every key in the file first, so afterwards the file holds only this single
    // array entry.
    settings.clear();
    settings.beginWriteArray(QStringLiteral("ioSetting"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("ioSettingPath"), folder);
    settings.endArray();
    settings.sync();
    // The result tells whether sync reached the file, as judged by QbvSettingsFile::written.
    return QbvSettingsFile::written(settings);
}
