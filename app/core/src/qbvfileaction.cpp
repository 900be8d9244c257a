#include "qbvfileaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include <unistd.h>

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

bool qbvWriteAll(QIODevice& device, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = device.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool QbvFileAction::fail(const QString& reason)
{
    m_error = reason;
    return false;
}

bool QbvFileAction::failWithErrno()
{
    return fail(qt_error_string(errno));
}

bool QbvFileAction::copyDirectoryFiles(const QString& source, const QString& target, bool overwrite)
{
    const QDir sourceDir(source);
    const QDir targetDir(target);
    if (!sourceDir.exists())
        return fail(QCoreApplication::translate("QbvFileAction", "文件夹 %1 不存在").arg(source));
    // Copying a tree into itself would never end.
    const QString resolvedTarget = resolvedFolder(target);
    if (!resolvedTarget.isEmpty() && isInsideOrSame(resolvedTarget, QFileInfo(source).canonicalFilePath()))
        return fail(QCoreApplication::translate("QbvFileAction", "不能复制到文件夹自身之中"));
    if (!targetDir.exists()) {
        if (!targetDir.mkdir(targetDir.absolutePath()))
            return failWithErrno();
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
        if (overwrite && targetDir.exists(entry.fileName())) {
            QFile old(targetPath);
            if (!old.remove())
                return fail(old.errorString());
        }
        if (!copyFile(entry.filePath(), targetPath))
            return false;
    }
    return true;
}

bool QbvFileAction::copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(out.errorString());
    bool copied = true;
    char block[64 * 1024];
    for (;;) {
        const qint64 bytes = in.read(block, sizeof block);
        if (bytes < 0)
            copied = fail(in.errorString());
        else if (!qbvWriteAll(out, block, bytes))
            copied = fail(out.errorString());
        if (bytes <= 0 || !copied)
            break;
    }
    if (copied && !out.flush())
        copied = fail(out.errorString());
    out.close();
    if (copied && out.error() != QFileDevice::NoError)
        copied = fail(out.errorString());
    if (!copied) {
        out.remove();
        return false;
    }
    out.setPermissions(in.permissions());
    return true;
}

bool QbvFileAction::removeDirWithContent(const QString& folder)
{
    const QFileInfo top(folder);
    if (top.isSymLink() || !top.isDir())
        return fail(QCoreApplication::translate("QbvFileAction", "%1 不是文件夹").arg(folder));

    QStringList folders{top.absoluteFilePath()};
    // Why an entry that is not both readable and writable stays: its
    // folder then cannot go, and that is the reason to give.
    QString kept;
    for (int i = 0; i < folders.size(); ++i) {
        const QDir dir(folders.at(i));
        // A link is removed as a link; its target, maybe outside the tree,
        // is left alone.
        const QFileInfoList all =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : all) {
            QFile link(entry.absoluteFilePath());
            if (entry.isSymLink() && !link.remove())
                return fail(link.errorString());
            if (!entry.isSymLink() && kept.isEmpty() &&
                ::access(QFile::encodeName(entry.absoluteFilePath()).constData(), R_OK | W_OK) != 0)
                kept = qt_error_string(errno);
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Readable | QDir::Writable | QDir::Hidden |
                                  QDir::NoDotAndDotDot | QDir::NoSymLinks,
                              QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                folders.append(entry.absoluteFilePath());
            } else {
                QFile file(entry.absoluteFilePath());
                if (!file.remove())
                    return fail(file.errorString());
            }
        }
    }
    for (int i = folders.size() - 1; i >= 0; --i) {
        if (!QDir().rmdir(folders.at(i)))
            return kept.isEmpty() ? failWithErrno() : fail(kept);
    }
    return true;
}
