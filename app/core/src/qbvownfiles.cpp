#include "qbvownfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(settingsFileLog)

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QbvOwnFiles", source);
}

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// The folder at path if it is the operator's own, taken back to mode 0700;
// -1 else (errno ENOENT when nothing is there).
int openOwnFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()) {
        const mode_t mode = status.st_mode & 07777;
        if (mode == 0700)
            return fd;
        if (::fchmod(fd, 0700) == 0) {
            if ((mode & 077) != 0)
                qCWarning(settingsFileLog).noquote()
                    << QStringLiteral("%1 was open to others (mode %2): closed to them (mode 0700)")
                           .arg(QFile::decodeName(path), modeText(mode));
            return fd;
        }
    }
    ::close(fd);
    errno = EPERM;
    return -1;
}

// Others may not write to the operator's folder above: they could move
// the folder below away and put their own in its place.
void closeToOthersWrites(const QByteArray& parent)
{
    const QbvOwnFiles::Descriptor fd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.fd() < 0 || ::fstat(fd.fd(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 022) == 0 || (status.st_mode & S_ISVTX) != 0)
        return;
    const mode_t mode = status.st_mode & 07777;
    if (::fchmod(fd.fd(), mode & ~mode_t(022)) == 0)
        qCWarning(settingsFileLog).noquote()
            << QStringLiteral("%1 was open to others' writes (mode %2): closed to them (mode %3)")
                   .arg(QFile::decodeName(parent), modeText(mode), modeText(mode & ~mode_t(022)));
}

// Makes the missing folders of path, each 0700 whatever the umask.
bool makeFolders(const QByteArray& path)
{
    for (int slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            return true;
    }
}

QString notAFile()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "在该位置上的不是文件"));
}

QString anotherUsersFile()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件属于其他用户"));
}

// Why what fd holds is not the operator's own regular file; empty when it is.
QString notOwnFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return notAFile();
    return status.st_uid == ::geteuid() ? QString() : anotherUsersFile();
}

} // namespace

QbvOwnFiles::Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int QbvOwnFiles::openFolder(const QString& path, bool make, QString* why)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray folder = QFile::encodeName(clean);
    const QByteArray parent = QFile::encodeName(QDir::cleanPath(clean + QStringLiteral("/..")));
    int fd = openOwnFolder(folder);
    if (fd < 0 && make) {
        struct stat status {};
        if (errno != ENOENT && ::lstat(folder.constData(), &status) == 0) {
            if (::unlink(folder.constData()) != 0 && ::rmdir(folder.constData()) != 0) {
                const bool othersFolder = S_ISDIR(status.st_mode) && status.st_uid != ::geteuid();
                setWhy(why, othersFolder && (errno == ENOTEMPTY || errno == EEXIST)
                                ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”是其他用户的文件夹，其中有文件，无法移除"))
                                      .arg(clean)
                                : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不是本用户的文件夹，无法移除")).arg(clean));
                qCWarning(settingsFileLog).noquote() << clean << "is not the operator's folder and cannot be removed";
                return -1;
            }
            qCWarning(settingsFileLog).noquote() << clean << "was not the operator's folder: removed";
        }
        if (!makeFolders(folder)) {
            setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建文件夹“%1”")).arg(clean));
            return -1;
        }
        fd = openOwnFolder(folder);
    }
    if (fd < 0) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不是本用户的文件夹")).arg(clean));
        return -1;
    }
    if (make)
        closeToOthersWrites(parent);
    return fd;
}

int QbvOwnFiles::openFile(int folder, const QByteArray& name, QString* why)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A link, which is not followed.
        setWhy(why, error == ELOOP ? notAFile() : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法读取该文件")));
        errno = error;
        return -1;
    }
    const QString refusal = notOwnFile(fd);
    if (refusal.isEmpty())
        return fd;
    setWhy(why, refusal);
    ::close(fd);
    errno = EPERM;
    return -1;
}

bool QbvOwnFiles::copyFile(const QString& from, const QString& to, QString* why)
{
    const Descriptor own(openFile(AT_FDCWD, QFile::encodeName(from), why));
    QFile source;
    if (own.fd() < 0 || !source.open(own.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")));
        return false;
    }
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray block = source.read(1 << 16);
        copied = !block.isEmpty() && target.write(block) == block.size();
    }
    if (copied && target.flush())
        return true;
    target.remove();
    setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法写入该文件")));
    return false;
}

QString QbvOwnFiles::refusalToWrite(const QString& path, int newFileMode)
{
    const int create = newFileMode >= 0 ? O_CREAT : 0;
    const Descriptor fd(::open(QFile::encodeName(path).constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create,
                               static_cast<mode_t>(newFileMode >= 0 ? newFileMode : 0)));
    if (fd.fd() >= 0)
        return notOwnFile(fd.fd());
    switch (errno) {
    case ENOENT:
        return create ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")) : QString();
    case ELOOP:
    case EISDIR:
        return notAFile();
    default:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法写入该文件"));
    }
}
