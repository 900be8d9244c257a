#include "qbvownfiles.h"

#include "qbvsettingsfile.h"

#include "bvowner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(settingsFileLog)

namespace {

// Links followed on one path before it is refused, as the system's own
// lookup gives up.
constexpr int kMostLinks = 40;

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

QString shown(const QByteArray& path)
{
    return QDir::toNativeSeparators(QFile::decodeName(path));
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A change to the operator's files is logged and told once per process,
// whichever thread met it.
void tellOnce(const QString& line, const QString& notice)
{
    static QMutex mutex;
    static QSet<QString> told;
    {
        QMutexLocker lock(&mutex);
        if (told.contains(line))
            return;
        told.insert(line);
    }
    qCWarning(settingsFileLog).noquote() << line;
    if (!notice.isEmpty())
        QbvSettingsNotices::instance()->post(notice);
}

QString notAFile()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "在该位置上的不是文件"));
}

QString anotherUsersFile()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件属于其他用户"));
}

QString cannotRead()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法读取该文件"));
}

QString cannotWrite()
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法写入该文件"));
}

// The rule's parts shared with the registry store (bvowner), for paths as
// this file keeps them.
QByteArray homeFolder()
{
    return QByteArray::fromStdString(bvowner::HomeFolder());
}

QByteArray realHomeFolder()
{
    return QByteArray::fromStdString(bvowner::RealHomeFolder());
}

bool within(const QByteArray& path, const QByteArray& folder)
{
    return bvowner::Within(path.toStdString(), folder.toStdString());
}

bool trustedOwner(uid_t owner, const QByteArray& path)
{
    return bvowner::TrustedOwner(owner, path.toStdString());
}

using bvowner::ActingForOperator;
using bvowner::OthersMayWrite;
using bvowner::OwnedByOperator;

// Under root, what root made for the operator is given to them.
void giveToOperator(int fd)
{
    const bvowner::Operator op = bvowner::TheOperator();
    struct stat status {};
    if (::geteuid() == 0 && op.uid != 0 && ::fstat(fd, &status) == 0 && status.st_uid == 0)
        ::fchown(fd, op.uid, op.gid);
}

QByteArray parentOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Sets the mode of the folder fd at path and makes sure it took: some
// volumes refuse modes, others take the call and keep theirs. Logged, and
// told to the operator when others could write there.
bool setMode(int fd, const QByteArray& path, const struct stat& was, mode_t wanted, QString* why)
{
    const bool othersWrote = OthersMayWrite(was);
    const mode_t mode = was.st_mode & 07777;
    struct stat status {};
    if (::fchmod(fd, wanted) != 0) {
        const int error = errno;
        setWhy(why, systemWords(error));
        return false;
    }
    if (::fstat(fd, &status) != 0 || (status.st_mode & 07777) != wanted) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件系统不保存权限")));
        return false;
    }
    tellOnce(QStringLiteral("%1 was open to others (mode %2): closed to them (mode %3)")
                 .arg(QFile::decodeName(path), modeText(mode), modeText(wanted)),
             !othersWrote ? QString()
                          : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”曾对其他用户开放（权限 %2），已对其他用户关闭（权限 %3）。"))
                                .arg(shown(path), modeText(mode), modeText(wanted)));
    return true;
}

// One folder on the path of the operator's files: theirs or root's, and
// closed to others' writes; the operator's own is closed when it is not.
bool judgeFolder(const QByteArray& path, QString* why)
{
    // Another user's folder is named as such, also one the operator cannot open.
    struct stat status {};
    if (::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && !trustedOwner(status.st_uid, path)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”属于其他用户")).arg(shown(path)));
        return false;
    }
    const QbvOwnFiles::Descriptor fd(
        ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd() < 0 || ::fstat(fd.fd(), &status) != 0) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法打开文件夹“%1”：%2")).arg(shown(path), systemWords(errno)));
        return false;
    }
    if (!trustedOwner(status.st_uid, path)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”属于其他用户")).arg(shown(path)));
        return false;
    }
    if (!OthersMayWrite(status))
        return true;
    const mode_t mode = status.st_mode & 07777;
    QString reason;
    if (status.st_uid == QbvOwnFiles::operatorUid() && setMode(fd.fd(), path, status, mode & ~mode_t(022), &reason))
        return true;
    setWhy(why, reason.isEmpty()
                    ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其他用户可以写入文件夹“%1”（权限 %2）")).arg(shown(path), modeText(mode))
                    : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其他用户可以写入文件夹“%1”（权限 %2），无法关闭：%3"))
                          .arg(shown(path), modeText(mode), reason));
    return false;
}

// Every folder from the operator's home (the root folder for a folder
// outside it) down to folder, which has no link in it.
bool judgeChain(const QByteArray& folder, QString* why)
{
    QByteArray top("/");
    const QByteArray home = homeFolder();
    const QByteArray realHome = realHomeFolder();
    for (const QByteArray& candidate : {home, realHome}) {
        if (!candidate.isEmpty() && within(folder, candidate))
            top = candidate;
    }
    QList<QByteArray> chain{top};
    for (int from = top == "/" ? 1 : top.size() + 1; from < folder.size();) {
        int slash = folder.indexOf('/', from);
        if (slash < 0)
            slash = folder.size();
        chain.append(folder.left(slash));
        from = slash + 1;
    }
    for (const QByteArray& part : qAsConst(chain)) {
        if (!judgeFolder(part, why))
            return false;
    }
    return true;
}

// Where a path leads: links of the operator's (or root's) followed,
// anything else refused. real is the deepest thing that exists, rest the
// names below it that do not.
struct Resolved {
    QByteArray real;
    QList<QByteArray> rest;
    QList<QByteArray> holders;  // folders that held a link followed
    bool viaLink = false;
    bool dangling = false;  // a link leads to nothing
};

bool resolve(const QByteArray& path, bool followLast, Resolved* out, QString* why)
{
    QByteArray real;
    // What is refused is left, but the operator's open folders above it
    // are closed as any others are; a folder above that is refused itself
    // is what the refusal names.
    const auto refuse = [why, &real](const QString& reason) {
        QString above;
        setWhy(why, judgeChain(real.isEmpty() ? QByteArray("/") : real, &above) ? reason : above);
        errno = EACCES;
        return false;
    };
    QList<QByteArray> parts = path.split('/');
    int links = 0;
    // Names still to take that a link's target gave.
    int fromLink = 0;
    while (!parts.isEmpty()) {
        const QByteArray name = parts.takeFirst();
        const bool linkGave = fromLink > 0;
        if (linkGave)
            --fromLink;
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            real = real.left(qMax(0, real.lastIndexOf('/')));
            continue;
        }
        const QByteArray next = real + '/' + name;
        struct stat status {};
        if (::lstat(next.constData(), &status) != 0) {
            if (errno != ENOENT)
                return refuse(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法访问“%1”：%2")).arg(shown(next), systemWords(errno)));
            out->real = real.isEmpty() ? QByteArray("/") : real;
            out->rest = QList<QByteArray>{name} + parts;
            out->dangling = linkGave;
            return true;
        }
        if (S_ISLNK(status.st_mode) && (followLast || !parts.isEmpty())) {
            // A link is judged where it lies: the home itself may be
            // root's link in a folder above it.
            if (!trustedOwner(status.st_uid, real.isEmpty() ? QByteArray("/") : real))
                return refuse(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”是其他用户的链接")).arg(shown(next)));
            // Root follows the operator's link only to what is theirs.
            struct stat leadsToStatus {};
            if (ActingForOperator() && status.st_uid != 0 && ::stat(next.constData(), &leadsToStatus) == 0 &&
                leadsToStatus.st_uid != QbvOwnFiles::operatorUid())
                return refuse(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "链接“%1”指向的位置不属于本用户")).arg(shown(next)));
            char target[PATH_MAX];
            const ssize_t size = ::readlink(next.constData(), target, sizeof target - 1);
            if (size <= 0 || ++links > kMostLinks)
                return refuse(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法跟随链接“%1”")).arg(shown(next)));
            out->holders.append(real.isEmpty() ? QByteArray("/") : real);
            out->viaLink = true;
            const QByteArray leadsTo(target, int(size));
            if (leadsTo.startsWith('/'))
                real.clear();
            const QList<QByteArray> given = leadsTo.split('/');
            fromLink += given.size();
            parts = given + parts;
            continue;
        }
        if (!parts.isEmpty() && !S_ISDIR(status.st_mode))
            return refuse(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不是文件夹")).arg(shown(next)));
        real = next;
    }
    out->real = real.isEmpty() ? QByteArray("/") : real;
    return true;
}

QByteArray absolute(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

// Where a file path leads when it and its folders pass the rule; a link
// that leads nowhere is refused, as the settings class would make a file
// wherever it pointed.
bool judgeFilePath(const QByteArray& path, bool followLast, Resolved* out, QString* why)
{
    if (!resolve(path, followLast, out, why))
        return false;
    if (out->dangling) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "链接指向的位置不存在")));
        errno = ENOENT;
        return false;
    }
    // A folder that is missing: nothing there to trust or refuse.
    if (out->rest.size() > 1)
        return true;
    QList<QByteArray> folders = out->holders;
    folders.append(out->rest.isEmpty() ? parentOf(out->real) : out->real);
    for (const QByteArray& folder : qAsConst(folders)) {
        if (!judgeChain(folder, why)) {
            errno = EACCES;
            return false;
        }
    }
    return true;
}

// Why what fd holds is not the operator's own regular file; empty when it is.
QString notOwnFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return notAFile();
    return OwnedByOperator(status.st_uid) ? QString() : anotherUsersFile();
}

int createFresh(int folder, const QByteArray& name, QByteArray* made)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *made = name + '.' + QByteArray::number(qulonglong(::random()) % 1000000u) + ".new";
        const int fd = ::openat(folder, made->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const QByteArray& content)
{
    qint64 done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool readAll(int fd, QByteArray* content)
{
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content->append(block, int(got));
    }
}

// The files this process made anew, by where they are.
QMutex g_madeAnewMutex;
QSet<QByteArray> g_madeAnew;

QByteArray realFile(const QByteArray& path)
{
    char real[PATH_MAX];
    return ::realpath(path.constData(), real) ? QByteArray(real) : path;
}

// The operator's file name in folder, which others may have been able to
// write or link, made anew with what it holds: whatever others link stays
// with the old file. Told once.
bool remake(int folder, const QByteArray& name, const QByteArray& shownPath, const QString& cause, QString* why,
            bool tell = true)
{
    const QbvOwnFiles::Descriptor fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    QByteArray content;
    if (fd.fd() < 0 || !readAll(fd.fd(), &content)) {
        setWhy(why, cannotRead());
        return false;
    }
    QString reason;
    if (!QbvOwnFiles::replaceFile(folder, name, content, &reason)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "%1，无法重新创建：%2")).arg(cause, reason));
        return false;
    }
    {
        QMutexLocker lock(&g_madeAnewMutex);
        g_madeAnew.insert(realFile(shownPath));
    }
    tellOnce(QStringLiteral("%1: %2, made anew (mode 0600)").arg(QFile::decodeName(shownPath), cause),
             !tell ? QString()
                   : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "配置文件“%1”%2，其他用户可能改动过它，已重新创建为本用户独有的文件（权限 0600），请检查其中的设置。"))
                         .arg(shown(shownPath), cause));
    return true;
}

QString manyLinks(nlink_t links)
{
    return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "有 %1 个硬链接")).arg(qulonglong(links));
}

// The regular files of the operator's in a folder that was open (mode),
// made anew: every one where others could write in the folder, else those
// others could write themselves. One notice names them all, with what was
// found.
void remakeAll(int folder, const QByteArray& path, bool othersWrote, mode_t mode)
{
    DIR* entries = ::fdopendir(::dup(folder));
    if (!entries)
        return;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(entries))
        names.append(entry->d_name);
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    QStringList made;
    for (const QByteArray& name : qAsConst(names)) {
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            !OwnedByOperator(status.st_uid) || (!othersWrote && (status.st_mode & 022) == 0))
            continue;
        QString why;
        if (!remake(folder, name, path + '/' + name,
                    text(QT_TRANSLATE_NOOP("QbvOwnFiles", "所在的文件夹曾对其他用户开放")), &why, false))
            tellOnce(QStringLiteral("%1: %2").arg(QFile::decodeName(path + '/' + name), why), QString());
        else
            made << ((status.st_mode & 022) == 0 ? QFile::decodeName(name)
                                                 : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "%1（权限 %2）"))
                                                       .arg(QFile::decodeName(name), modeText(status.st_mode)));
    }
    if (!made.isEmpty())
        QbvSettingsNotices::instance()->post(
            text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”（权限 %2）中的配置文件可能被其他用户改动过，已重新创建为本用户独有的文件（权限 0600），请检查其中的设置：%3。"))
                .arg(shown(path), modeText(mode), made.join(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "、")))));
}

// The settings folder itself: the operator's, and theirs alone. One that
// others can still read where the volume keeps no modes is used, told once.
int openFinalFolder(const QByteArray& path, QString* why)
{
    // What lies there is told as it is, before it is opened: another
    // user's folder may be closed to the operator.
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不是文件夹")).arg(shown(path)));
        return -1;
    }
    if (status.st_uid != QbvOwnFiles::operatorUid()) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”属于其他用户")).arg(shown(path)));
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_uid != QbvOwnFiles::operatorUid()) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法打开文件夹“%1”：%2")).arg(shown(path), systemWords(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const mode_t mode = status.st_mode & 07777;
    if ((mode & 077) == 0)
        return fd;
    QString reason;
    if (setMode(fd, path, status, 0700, &reason)) {
        remakeAll(fd, path, OthersMayWrite(status), mode);
        return fd;
    }
    if (OthersMayWrite(status)) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其他用户可以写入文件夹“%1”（权限 %2），无法关闭：%3"))
                        .arg(shown(path), modeText(mode), reason));
        ::close(fd);
        return -1;
    }
    tellOnce(QStringLiteral("%1 stays readable by others (mode %2): %3").arg(QFile::decodeName(path), modeText(mode), reason),
             text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”无法设为仅本用户可用（权限 %2）：%3。其他用户可以读取其中的文件。"))
                 .arg(shown(path), modeText(mode), reason));
    return fd;
}

// The missing folders names below the folder at fd, each 0700 and the
// operator's; the last one's descriptor.
int makeFolders(int fd, const QList<QByteArray>& names)
{
    int at = ::dup(fd);
    for (const QByteArray& name : names) {
        if (::mkdirat(at, name.constData(), 0700) != 0 && errno != EEXIST) {
            ::close(at);
            return -1;
        }
        const int next = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ::close(at);
        if (next < 0)
            return -1;
        giveToOperator(next);
        ::fchmod(next, 0700);
        at = next;
    }
    return at;
}

} // namespace

QbvOwnFiles::Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

uid_t QbvOwnFiles::operatorUid()
{
    return bvowner::TheOperator().uid;
}

int QbvOwnFiles::openFolder(const QString& path, bool make, QString* why)
{
    const QByteArray folder = absolute(path);
    Resolved where;
    if (!resolve(folder, true, &where, why))
        return -1;
    if (!where.rest.isEmpty() && (!make || where.dangling)) {
        setWhy(why, where.dangling ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "链接指向的位置不存在"))
                                  : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不存在")).arg(shown(folder)));
        return -1;
    }
    QList<QByteArray> folders = where.holders;
    folders.append(where.rest.isEmpty() ? parentOf(where.real) : where.real);
    for (const QByteArray& above : qAsConst(folders)) {
        if (!judgeChain(above, why))
            return -1;
    }
    if (where.rest.isEmpty())
        return openFinalFolder(where.real, why);
    const Descriptor existing(::open(where.real.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Descriptor made(existing.fd() < 0 ? -1 : makeFolders(existing.fd(), where.rest));
    if (made.fd() < 0) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建文件夹“%1”：%2")).arg(shown(folder), systemWords(errno)));
        return -1;
    }
    return openFinalFolder(where.real + '/' + where.rest.join('/'), why);
}

int QbvOwnFiles::openFile(int folder, const QByteArray& name, QString* why)
{
    if (folder == AT_FDCWD) {
        // The folders of a path first: nothing below a refused one is opened.
        Resolved where;
        QString chain;
        if (!judgeFilePath(absolute(QFile::decodeName(name)), false, &where, &chain) && errno != ENOENT) {
            setWhy(why, chain);
            errno = EACCES;
            return -1;
        }
    }
    int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
        // A link: the operator's own is followed when where it leads passes.
        QByteArray at = name;
        if (folder != AT_FDCWD) {
            char held[PATH_MAX];
            const ssize_t size =
                ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(folder)).constData(), held, sizeof held - 1);
            at = size > 0 ? QByteArray(held, int(size)) + '/' + name : QByteArray();
        }
        Resolved where;
        if (at.isEmpty() || !judgeFilePath(absolute(QFile::decodeName(at)), true, &where, why)) {
            errno = EPERM;
            return -1;
        }
        return openFile(AT_FDCWD, where.real, why);
    }
    if (fd < 0) {
        const int error = errno;
        setWhy(why, cannotRead());
        errno = error;
        return -1;
    }
    struct stat status {};
    const QString refusal = notOwnFile(fd);
    if (refusal.isEmpty() && ::fstat(fd, &status) == 0 && status.st_nlink > 1) {
        // Others may write through a link of theirs: what is read is a
        // file of the operator's alone.
        ::close(fd);
        const QByteArray path = folder == AT_FDCWD ? absolute(QFile::decodeName(name)) : name;
        const QByteArray holder = folder == AT_FDCWD ? parentOf(path) : QByteArray();
        const Descriptor at(folder == AT_FDCWD
                                ? ::open(holder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                : ::dup(folder));
        const QByteArray base = path.mid(path.lastIndexOf('/') + 1);
        if (at.fd() < 0 || !remake(at.fd(), base, path, manyLinks(status.st_nlink), why)) {
            errno = EPERM;
            return -1;
        }
        fd = ::openat(at.fd(), base.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            setWhy(why, cannotRead());
            return -1;
        }
        return fd;
    }
    if (refusal.isEmpty())
        return fd;
    setWhy(why, refusal);
    ::close(fd);
    errno = EPERM;
    return -1;
}

bool QbvOwnFiles::copyFile(const QString& from, const QString& to, QString* why)
{
    // A copy refused is told to whoever gathers the refusals (an export).
    const auto refuse = [why](const QString& path, const QString& refusal) {
        setWhy(why, refusal);
        QbvSettingsRefusals::record(path, refusal);
        return false;
    };
    QString notRead;
    const Descriptor own(openFile(AT_FDCWD, QFile::encodeName(from), &notRead));
    if (own.fd() < 0 && errno == ENOENT) {
        setWhy(why, notRead);
        return false;
    }
    QFile source;
    if (own.fd() < 0 || !source.open(own.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return refuse(from, notRead.isEmpty() ? cannotRead() : notRead);
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return refuse(to, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")));
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray block = source.read(1 << 16);
        copied = !block.isEmpty() && target.write(block) == block.size();
    }
    if (copied && target.flush())
        return true;
    target.remove();
    return refuse(to, cannotWrite());
}

QString QbvOwnFiles::refusalToWrite(const QString& path, int newFileMode, bool followLinks)
{
    Resolved where;
    QString why;
    if (!judgeFilePath(absolute(path), followLinks, &where, &why))
        return why;
    if (where.rest.size() > 1)
        return newFileMode >= 0 ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")) : QString();
    if (!where.rest.isEmpty() && newFileMode < 0)
        return QString();
    const int create = where.rest.isEmpty() ? 0 : O_CREAT | O_EXCL;
    const QByteArray file = where.rest.isEmpty() ? where.real : where.real + '/' + where.rest.first();
    const Descriptor fd(::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create,
                               static_cast<mode_t>(newFileMode >= 0 ? newFileMode : 0)));
    if (fd.fd() < 0) {
        switch (errno) {
        case ELOOP:
        case EISDIR:
            return notAFile();
        default:
            return create ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")) : cannotWrite();
        }
    }
    if (create)
        giveToOperator(fd.fd());
    const QString refusal = notOwnFile(fd.fd());
    struct stat status {};
    if (!refusal.isEmpty() || ::fstat(fd.fd(), &status) != 0 || status.st_nlink <= 1)
        return refusal;
    const Descriptor holder(::open(parentOf(file).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (holder.fd() < 0 || !remake(holder.fd(), file.mid(file.lastIndexOf('/') + 1), file, manyLinks(status.st_nlink), &why))
        return why.isEmpty() ? cannotWrite() : why;
    return QString();
}

bool QbvOwnFiles::replaceFile(int folder, const QByteArray& name, const QByteArray& content, QString* why)
{
    QByteArray temporary;
    const Descriptor fd(createFresh(folder, name, &temporary));
    if (fd.fd() < 0) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建文件：%1")).arg(systemWords(errno)));
        return false;
    }
    giveToOperator(fd.fd());
    // Made 0600 whatever the umask, and only where the volume keeps it.
    struct stat status {};
    QString reason;
    if (::fchmod(fd.fd(), 0600) != 0)
        reason = systemWords(errno);
    else if (::fstat(fd.fd(), &status) != 0 || (status.st_mode & 07777) != 0600)
        reason = text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件系统不保存权限"));
    if (!reason.isEmpty())
        reason = text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法设为仅本用户可读写：%1")).arg(reason);
    else if (!writeAll(fd.fd(), content) || ::fsync(fd.fd()) != 0)
        reason = systemWords(errno);
    else if (::renameat(folder, temporary.constData(), folder, name.constData()) != 0)
        reason = systemWords(errno);
    if (reason.isEmpty()) {
        ::fsync(folder);
        return true;
    }
    ::unlinkat(folder, temporary.constData(), 0);
    setWhy(why, reason);
    return false;
}

bool QbvOwnFiles::takeMadeAnew(const QString& path)
{
    const QByteArray real = realFile(absolute(path));
    QMutexLocker lock(&g_madeAnewMutex);
    return g_madeAnew.remove(real);
}

void QbvOwnFiles::keepOwner(const QString& path)
{
    if (!ActingForOperator())
        return;
    // Only the file made there, of one name in a folder of the operator's,
    // is given to them, through its own descriptor; a link is not followed.
    Resolved where;
    if (!judgeFilePath(absolute(path), false, &where, nullptr) || !where.rest.isEmpty())
        return;
    const Descriptor folder(
        ::open(parentOf(where.real).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (folder.fd() < 0 || ::fstat(folder.fd(), &status) != 0 || status.st_uid != operatorUid())
        return;
    const QByteArray name = where.real.mid(where.real.lastIndexOf('/') + 1);
    const Descriptor fd(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd() >= 0 && ::fstat(fd.fd(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1)
        giveToOperator(fd.fd());
}
