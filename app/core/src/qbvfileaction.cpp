#include "qbvfileaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cerrno>

#include <sys/stat.h>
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

// Writes all of size bytes of data, going on after a short write, so that
// a volume that fills up on the way says why in the device's error;
// false when not all of it was written.
bool writeAll(QIODevice& device, const char* data, qint64 size)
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

} // namespace

int qbvMakeFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) == 0)
        return 0;
    int error = errno;
    const QString parent = QFileInfo(path).path();
    if (error == ENOENT && parent != path) {
        error = qbvMakeFolder(parent);
        if (error)
            return error;
        if (::mkdir(native.constData(), 0777) == 0)
            return 0;
        error = errno;
    }
    return error == EEXIST && QFileInfo(path).isDir() ? 0 : error;
}

QString qbvSaveWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // For a file it may not replace, Qt has words of its own; the
        // system's say why.
        if (QFileInfo::exists(path) && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
            return qt_error_string(errno);
        return file.errorString();
    }
    // Straight to the descriptor and onto the disk: the commit would miss a
    // write error that only its closing flush meets, and rename a cut file.
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(file.handle(), data, size_t(left));
        if (written > 0) {
            data += written;
            left -= written;
        } else if (written == 0) {
            error = ENOSPC;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && ::fsync(file.handle()) != 0)
        error = errno;
    if (error != 0) {
        file.cancelWriting();
        return qt_error_string(error);
    }
    if (!file.commit())
        return file.errorString();
    return QString();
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
    // Unbuffered: a buffered flush that writes only part of a block (a
    // volume with less room than the file) leaves no reason, where the next
    // write gives the system's.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fail(out.errorString());
    bool copied = true;
    char block[64 * 1024];
    for (;;) {
        const qint64 bytes = in.read(block, sizeof block);
        if (bytes < 0)
            copied = fail(in.errorString());
        else if (!writeAll(out, block, bytes))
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
