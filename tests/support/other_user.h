// Files of another local user, for tests of what the program does with
// what such a user could put in its folders, and what a path is.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace torvatest {

// Another local user: nobody.
constexpr uid_t kOtherUser = 65534;

// Makes path another user's, with mode (a link keeps its own).
inline bool giveToOtherUser(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), kOtherUser, kOtherUser) == 0 &&
           (QFileInfo(path).isSymLink() || ::chmod(name.constData(), mode) == 0);
}

// The owner and the permission bits of path itself (a link not followed),
// and whether it is a folder or a regular file: "0:700 folder".
inline QString ownerAndMode(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    const char* kind = S_ISDIR(status.st_mode) ? "folder" : S_ISREG(status.st_mode) ? "file" : "other";
    return QStringLiteral("%1:%2 %3").arg(status.st_uid).arg(status.st_mode & 07777, 0, 8).arg(QLatin1String(kind));
}

} // namespace torvatest
