#include "qbvownfiles.h"

#include "qbvsettingsfile.h"

#include "bvowner.h"
#include "bvregistry.h"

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

using bvowner::OthersMayWrite;
using bvowner::TrustedOwner;
using Kind = bvowner::Finding::Kind;

QString reasonOf(int error)
{
    return error == bvowner::kNoModes ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件系统不保存权限")) : systemWords(error);
}

// What the rule found, in the operator's words.
QString findingText(const bvowner::Finding& finding)
{
    const QString path = shown(QByteArray::fromStdString(finding.path));
    const QString mode = modeText(finding.mode);
    switch (finding.kind) {
    case Kind::OthersFolder:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”属于其他用户")).arg(path);
    case Kind::OthersLink:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”是其他用户的链接")).arg(path);
    case Kind::CannotFollow:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法跟随链接“%1”")).arg(path);
    case Kind::NotAFolder:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不是文件夹")).arg(path);
    case Kind::CannotAccess:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法访问“%1”：%2")).arg(path, reasonOf(finding.error));
    case Kind::OpenToOthers:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其他用户可以写入文件夹“%1”（权限 %2）")).arg(path, mode);
    case Kind::CannotClose:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其他用户可以写入文件夹“%1”（权限 %2），无法关闭：%3"))
            .arg(path, mode, reasonOf(finding.error));
    case Kind::Missing:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不存在")).arg(path);
    case Kind::Dangling:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "链接指向的位置不存在"));
    case Kind::CannotMake:
        return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建文件夹“%1”：%2")).arg(path, reasonOf(finding.error));
    case Kind::OthersFile:
        return anotherUsersFile();
    case Kind::NotAFile:
        return notAFile();
    case Kind::CannotRead:
    case Kind::Closed:
    case Kind::None:
        break;
    }
    return cannotRead();
}

// Tells the operator's folder closed, and a file of theirs that the rule
// left unused (the registry store's hives) or whose lock it refused, once.
void tellFinding(const bvowner::Finding& finding)
{
    if (finding.kind == Kind::Closed) {
        const QByteArray path = QByteArray::fromStdString(finding.path);
        tellOnce(QStringLiteral("%1 was open to others (mode %2): closed to them (mode %3)")
                     .arg(QFile::decodeName(path), modeText(finding.mode), modeText(finding.madeMode)),
                 text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”曾对其他用户开放（权限 %2），已对其他用户关闭（权限 %3）。"))
                     .arg(shown(path), modeText(finding.mode), modeText(finding.madeMode)));
        return;
    }
    if (finding.unused.empty())
        return;
    const QString file = shown(QByteArray::fromStdString(finding.unused));
    const QString why = findingText(finding);
    if (finding.atLock) {
        tellOnce(QStringLiteral("%1 is not written: its lock: %2").arg(file, why),
                 text(QT_TRANSLATE_NOOP("QbvOwnFiles", "配置文件“%1”的锁文件无法使用：%2。其中的设置（如界面语言）仍会读取，但不会保存到其中。"))
                     .arg(file, why));
        return;
    }
    tellOnce(QStringLiteral("%1 is not used: %2").arg(file, why),
             text(QT_TRANSLATE_NOOP("QbvOwnFiles", "配置文件“%1”未使用：%2。其中的设置（如界面语言）不会被读取，也不会保存到其中。"))
                 .arg(file, why));
}

// This library's copy of the rule tells through the notices.
const bool g_tells = (bvowner::SetTeller(&tellFinding), true);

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
        setWhy(why, reasonOf(bvowner::kNoModes));
        return false;
    }
    tellOnce(QStringLiteral("%1 was open to others (mode %2): closed to them (mode %3)")
                 .arg(QFile::decodeName(path), modeText(mode), modeText(wanted)),
             !othersWrote ? QString()
                          : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”曾对其他用户开放（权限 %2），已对其他用户关闭（权限 %3）。"))
                                .arg(shown(path), modeText(mode), modeText(wanted)));
    return true;
}

// The folders this process removed (the settings folder of
// "/unregserver"): nothing is made in them again, whoever saves after
// (the plug-ins' saves as they go), since the operator asked that nothing
// of them be kept.
QMutex g_removedMutex;
QList<QByteArray> g_removed;

// Why nothing may be made at path: it lies in a folder that was removed;
// empty when it does not.
QString removedRefusal(const QByteArray& path)
{
    QMutexLocker lock(&g_removedMutex);
    for (const QByteArray& folder : qAsConst(g_removed)) {
        if (path == folder || path.startsWith(folder + '/'))
            return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”已按要求删除")).arg(shown(folder));
    }
    return QString();
}

// The rule's walk (bvowner) of path; why says what it refused, finding
// what it found.
bvowner::Found walk(const QByteArray& path, const bvowner::WalkRules& rules, bvowner::Reached& reached, QString* why,
                    bvowner::Finding* finding = nullptr)
{
    if (rules.make) {
        const QString removed = removedRefusal(path);
        if (!removed.isEmpty()) {
            setWhy(why, removed);
            return bvowner::Found::Refused;
        }
    }
    bvowner::Finding found;
    const bvowner::Found result = bvowner::Walk(path.toStdString(), rules, reached, found);
    if (result == bvowner::Found::Refused)
        setWhy(why, findingText(found));
    if (finding)
        *finding = found;
    return result;
}

QByteArray absolute(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

QByteArray pathIn(const bvowner::Reached& reached)
{
    const QByteArray at = QByteArray::fromStdString(reached.at);
    const QByteArray name = QByteArray::fromStdString(reached.name);
    return name.isEmpty() ? at : at == "/" ? '/' + name : at + '/' + name;
}

// Why what fd holds is not the operator's own regular file; empty when it is.
QString notOwnFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return notAFile();
    return TrustedOwner(status.st_uid) ? QString() : anotherUsersFile();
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
            !TrustedOwner(status.st_uid) || (!othersWrote && (status.st_mode & 022) == 0))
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

// The settings folder itself, which the walk reached: the operator's, and
// theirs alone. One that others can still read where the volume keeps no
// modes is used, told once.
int openFinalFolder(const bvowner::Reached& reached, QString* why)
{
    const QByteArray path = QByteArray::fromStdString(reached.at);
    // What lies there is told as it is, before it is opened: another
    // user's folder may be closed to the operator.
    if (reached.status.st_uid != QbvOwnFiles::operatorUid()) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "文件夹“%1”属于其他用户")).arg(shown(path)));
        return -1;
    }
    struct stat status {};
    const int fd = bvowner::OpenFolderAt(reached.folder.Get());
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

// The operator's own regular file name, opened as fd in folder (shown at
// path): a file with more than one name is made anew first, since others
// may write through a name of theirs (one they put in the operator's
// folder while it was open); one the operator names is refused for it,
// unless root's folder holds it. -1 for anything else.
int ownFile(int folder, const QByteArray& name, int fd, const QByteArray& path, QString* why,
            QbvOwnFiles::Reading reading)
{
    if (fd < 0) {
        const int error = errno;
        setWhy(why, cannotRead());
        errno = error;
        return -1;
    }
    struct stat status {};
    const QString refusal = notOwnFile(fd);
    const bool moreNames = refusal.isEmpty() && ::fstat(fd, &status) == 0 && status.st_nlink > 1;
    if (moreNames && reading == QbvOwnFiles::Reading::Named) {
        // Only root can have put a name in root's folder.
        struct stat holder {};
        if (::fstat(folder, &holder) == 0 && holder.st_uid == 0 && QbvOwnFiles::operatorUid() != 0)
            return fd;
        ::close(fd);
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "该文件%1，其他用户可能通过其中之一改动过它"))
                        .arg(manyLinks(status.st_nlink)));
        errno = EPERM;
        return -1;
    }
    if (moreNames) {
        ::close(fd);
        if (!remake(folder, name, path, manyLinks(status.st_nlink), why)) {
            errno = EPERM;
            return -1;
        }
        fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            setWhy(why, cannotRead());
        return fd;
    }
    if (refusal.isEmpty())
        return fd;
    setWhy(why, refusal);
    ::close(fd);
    errno = EPERM;
    return -1;
}

// Why name in folder (shown at path) cannot be written as the operator's
// own file; with newFileMode, a missing one is made first.
QString refusalIn(int folder, const QByteArray& name, const QByteArray& path, int newFileMode)
{
    int opened = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0 && errno == ENOENT) {
        if (newFileMode < 0)
            return QString();
        opened = ::openat(folder, name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          static_cast<mode_t>(newFileMode));
        if (opened < 0)
            return text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件"));
    }
    const QbvOwnFiles::Descriptor fd(opened);
    if (fd.fd() < 0)
        return errno == ELOOP ? notAFile() : cannotWrite();
    const QString refusal = notOwnFile(fd.fd());
    struct stat status {};
    if (!refusal.isEmpty() || ::fstat(fd.fd(), &status) != 0 || status.st_nlink <= 1)
        return refusal;
    QString why;
    if (!remake(folder, name, path, manyLinks(status.st_nlink), &why))
        return why.isEmpty() ? cannotWrite() : why;
    return QString();
}

// Where the folder open as fd lies now, as the system names it.
QByteArray pathOfFolder(int folder)
{
    char held[PATH_MAX];
    const ssize_t size =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(folder)).constData(), held, sizeof held - 1);
    return size > 0 ? QByteArray(held, int(size)) : QByteArray();
}

// The folder that holds the file at path, walked and judged (where the
// operator's link leads with followLinks), and the file's name in it.
int fileFolder(const QString& path, bool make, bool followLinks, QByteArray* name, QString* why, QByteArray* real)
{
    bvowner::WalkRules rules;
    rules.make = make;
    rules.followLast = followLinks;
    bvowner::Reached reached;
    if (walk(absolute(path), rules, reached, why) != bvowner::Found::Ok)
        return -1;
    *name = QByteArray::fromStdString(reached.name);
    if (real)
        *real = pathIn(reached);
    return reached.folder.Release();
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
    bvowner::WalkRules rules;
    rules.folder = true;
    rules.make = make;
    bvowner::Reached reached;
    switch (walk(folder, rules, reached, why)) {
    case bvowner::Found::Missing:
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "“%1”不存在")).arg(shown(folder)));
        return -1;
    case bvowner::Found::Refused:
        return -1;
    case bvowner::Found::Ok:
        break;
    }
    return openFinalFolder(reached, why);
}

int QbvOwnFiles::openFile(int folder, const QByteArray& name, QString* why, Reading reading)
{
    if (folder != AT_FDCWD) {
        const QByteArray at = pathOfFolder(folder);
        const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ELOOP)
            return ownFile(folder, name, fd, at + '/' + name, why, reading);
        // A link: the operator's own is followed when where it leads
        // passes, walked again from the top to the folder it lies in.
        if (!at.startsWith('/')) {
            setWhy(why, notAFile());
            errno = EPERM;
            return -1;
        }
        const int followed = openFile(AT_FDCWD, at + '/' + name, why, reading);
        if (followed < 0 && errno == EACCES)
            errno = EPERM;
        return followed;
    }
    bvowner::WalkRules rules;
    rules.judgeOnly = reading == Reading::Named;
    bvowner::Reached reached;
    bvowner::Finding found;
    switch (walk(absolute(QFile::decodeName(name)), rules, reached, why, &found)) {
    case bvowner::Found::Missing:
        setWhy(why, cannotRead());
        errno = ENOENT;
        return -1;
    case bvowner::Found::Refused:
        // A folder on the path refused, or the file's own place.
        errno = found.atLastName ? EPERM : EACCES;
        return -1;
    case bvowner::Found::Ok:
        break;
    }
    const QByteArray base = QByteArray::fromStdString(reached.name);
    const int fd = ::openat(reached.folder.Get(), base.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return ownFile(reached.folder.Get(), base, fd, pathIn(reached), why, reading);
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

namespace {

// Empties the operator's folder fd (shown at path): every name in it
// removed as what it is, a folder of theirs emptied first; a folder of
// anyone else's is left, and named in left.
bool emptyFolder(int fd, const QByteArray& path, QStringList* left)
{
    DIR* entries = ::fdopendir(::dup(fd));
    if (!entries)
        return false;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(entries)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name);
    }
    ::closedir(entries);
    bool emptied = true;
    for (const QByteArray& name : qAsConst(names)) {
        struct stat status {};
        if (::fstatat(fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(status.st_mode)) {
            emptied = (::unlinkat(fd, name.constData(), 0) == 0 || errno == ENOENT) && emptied;
            continue;
        }
        const QByteArray inner = path + '/' + name;
        const QbvOwnFiles::Descriptor folder(
            ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (folder.fd() < 0 || ::fstat(folder.fd(), &status) != 0 || status.st_uid != QbvOwnFiles::operatorUid()) {
            *left << shown(inner);
            emptied = false;
            continue;
        }
        emptied = emptyFolder(folder.fd(), inner, left) && ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0 && emptied;
    }
    return emptied;
}

} // namespace

bool QbvOwnFiles::removeFolder(const QString& path, QString* why)
{
    {
        QMutexLocker lock(&g_removedMutex);
        g_removed.append(absolute(path));
    }
    // A folder above it missing: nothing to remove.
    QByteArray name;
    QString refused;
    const Descriptor holder(fileFolder(path, false, false, &name, &refused, nullptr));
    setWhy(why, refused);
    struct stat status {};
    if (holder.fd() < 0 || ::fstatat(holder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return refused.isEmpty();
    {
        const Descriptor opened(openFolder(path, false, why));
        if (opened.fd() < 0)
            return false;
        QStringList left;
        if (!emptyFolder(opened.fd(), absolute(path), &left)) {
            setWhy(why, left.isEmpty() ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法删除其中的全部文件"))
                                       : text(QT_TRANSLATE_NOOP("QbvOwnFiles", "其中的文件夹不属于本用户，未删除：%1"))
                                             .arg(left.join(text(QT_TRANSLATE_NOOP("QbvOwnFiles", "、")))));
            return false;
        }
    }
    // Its own name goes as what it is: the operator's link to their folder
    // as a link.
    if (::unlinkat(holder.fd(), name.constData(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) == 0)
        return true;
    setWhy(why, systemWords(errno));
    return false;
}

QString QbvOwnFiles::refusalToWrite(const QString& path, int newFileMode, bool followLinks)
{
    const QString removed = newFileMode >= 0 ? removedRefusal(absolute(path)) : QString();
    if (!removed.isEmpty())
        return removed;
    QByteArray name;
    QByteArray real;
    QString why;
    const Descriptor folder(fileFolder(path, false, followLinks, &name, &why, &real));
    if (folder.fd() < 0)
        return why.isEmpty() && newFileMode >= 0 ? text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建该文件")) : why;
    return refusalIn(folder.fd(), name, real, newFileMode);
}

int QbvOwnFiles::openFileFolder(const QString& path, QByteArray* name, QString* why, QString* real)
{
    QByteArray at;
    const int folder = fileFolder(path, true, true, name, why, &at);
    if (real)
        *real = QFile::decodeName(at);
    return folder;
}

QString QbvOwnFiles::refusalToWriteIn(int folder, const QByteArray& name, const QString& path, int newFileMode)
{
    return refusalIn(folder, name, QFile::encodeName(path), newFileMode);
}

bool QbvOwnFiles::replaceFile(int folder, const QByteArray& name, const QByteArray& content, QString* why)
{
    QByteArray temporary;
    const Descriptor fd(createFresh(folder, name, &temporary));
    if (fd.fd() < 0) {
        setWhy(why, text(QT_TRANSLATE_NOOP("QbvOwnFiles", "无法创建文件：%1")).arg(systemWords(errno)));
        return false;
    }
    // Made 0600 whatever the umask, and only where the volume keeps it.
    struct stat status {};
    QString reason;
    if (::fchmod(fd.fd(), 0600) != 0)
        reason = systemWords(errno);
    else if (::fstat(fd.fd(), &status) != 0 || (status.st_mode & 07777) != 0600)
        reason = reasonOf(bvowner::kNoModes);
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

void QbvOwnFiles::judgeRegistry()
{
    bvreg::Usable(bvreg::Hive::User);
    bvreg::Usable(bvreg::Hive::Machine);
}
