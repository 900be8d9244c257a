#include "qbvfileaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

bool isInsideOrSame(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Where a folder is or would be once created, with links resolved.
QString resolvedFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? QString() : parent + QLatin1Char('/') + info.fileName();
}

} // namespace

bool QbvFileAction::copyDirectoryFiles(const QString& source, const QString& target, bool overwrite)
{
    const QDir sourceDir(source);
    const QDir targetDir(target);
    if (!sourceDir.exists())
        return false;
    // Copying a tree into itself would never end.
    const QString resolvedTarget = resolvedFolder(target);
    if (!resolvedTarget.isEmpty() && isInsideOrSame(resolvedTarget, QFileInfo(source).canonicalFilePath()))
        return false;
    if (!targetDir.exists()) {
        if (!targetDir.mkdir(targetDir.absolutePath()))
            return false;
    }

    const QFileInfoList entries = sourceDir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot |
                                                          QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString targetPath = targetDir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!copyDirectoryFiles(entry.filePath(), targetPath, overwrite))
                return false;
            continue;
        }
        if (overwrite && targetDir.exists(entry.fileName()))
            QFile::remove(targetPath);
        if (!QFile::copy(entry.filePath(), targetPath))
            return false;
    }
    return true;
}

bool QbvFileAction::removeDirWithContent(const QString& folder)
{
    const QFileInfo top(folder);
    if (top.isSymLink() || !top.isDir())
        return false;

    QStringList folders{top.absoluteFilePath()};
    for (int i = 0; i < folders.size(); ++i) {
        const QDir dir(folders.at(i));
        // A link is removed as a link; its target, maybe outside the tree,
        // is left alone.
        const QFileInfoList all =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : all) {
            if (entry.isSymLink() && !QFile::remove(entry.absoluteFilePath()))
                return false;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Readable | QDir::Writable | QDir::Hidden |
                                  QDir::NoDotAndDotDot | QDir::NoSymLinks,
                              QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                folders.append(entry.absoluteFilePath());
            } else if (!QFile::remove(entry.absoluteFilePath())) {
                return false;
            }
        }
    }
    for (int i = folders.size() - 1; i >= 0; --i) {
        if (!QDir().rmdir(folders.at(i)))
            return false;
    }
    return true;
}
