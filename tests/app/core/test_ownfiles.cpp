// The program's own folders are trusted along their whole path: every
// folder from the settings folder up to the home (the root folder outside
// it) is the operator's or root's and closed to others' writes. The
// operator's own that is open is closed and told, the operator's link is
// followed and its target judged, anything else refused with its reason
// and left where it is. A volume that keeps no modes is told, never
// emptied for it.
#include "qbvownfiles.h"
#include "qbvsettingsfile.h"
#include "../../support/as_user.h"
#include "../../support/other_user.h"
#include "../../support/swapped_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using torvatest::kOtherUser;

namespace {

// An environment variable set while it lives (unset for an empty value).
class EnvironmentAt {
public:
    EnvironmentAt(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_was(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentAt()
    {
        if (m_had)
            qputenv(m_name, m_was);
        else
            qunsetenv(m_name);
    }
    EnvironmentAt(const EnvironmentAt&) = delete;
    EnvironmentAt& operator=(const EnvironmentAt&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_was;
};

// HOME while it lives: the rule judges folders up to it.
class HomeAt : public EnvironmentAt {
public:
    explicit HomeAt(const QString& home) : EnvironmentAt("HOME", QFile::encodeName(home)) {}
};

// A group of others (and of root) than the test's user.
constexpr gid_t kSharedGroup = 50;

// The operator of the case under way, whom shape() calls "me": the test's
// user unless the case runs as another.
uid_t g_operator = uid_t(-1);

// What lies at path, for a table a reader checks by eye: "me:700 folder"
// (the operator's), "other:777 folder", "root:755 folder" (root, when
// someone else is the operator), "link", "missing"; a file with more than
// one name says how many, a group of others ":staff".
QString shape(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    const uid_t me = g_operator == uid_t(-1) ? QbvOwnFiles::operatorUid() : g_operator;
    QString owner = status.st_uid == me ? QStringLiteral("me")
                    : status.st_uid == kOtherUser                ? QStringLiteral("other")
                    : status.st_uid == 0                         ? QStringLiteral("root")
                                                                 : QString::number(status.st_uid);
    if (status.st_gid == kSharedGroup)
        owner += QStringLiteral(":staff");
    QString kind = S_ISDIR(status.st_mode) ? QStringLiteral("folder") : QStringLiteral("file");
    if (!S_ISDIR(status.st_mode) && status.st_nlink > 1)
        kind += QStringLiteral(" %1 links").arg(status.st_nlink);
    return QStringLiteral("%1:%2 %3").arg(owner).arg(status.st_mode & 07777, 0, 8).arg(kind);
}

void makeFolder(const QString& path, mode_t mode, bool others = false)
{
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    if (others)
        QVERIFY(torvatest::giveToOtherUser(path, mode));
}

// The folder's group made one of others, its mode kept.
void shareWithGroup(const QString& path, mode_t mode)
{
    QCOMPARE(::chown(QFile::encodeName(path).constData(), uid_t(-1), kSharedGroup), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A FAT volume through FUSE, as a stick mounted for the operator: every
// file the operator's, modes as the mount says, chmod refused.
class FatVolume {
public:
    FatVolume(const QString& image, const QString& at, const QString& umask) : m_at(at)
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("fusefat")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty()) {
            m_why = QStringLiteral("needs root, fusefat and mkfs.vfat (dosfstools)");
            return;
        }
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 << 20)) {
            m_why = QStringLiteral("cannot make the volume's image");
            return;
        }
        file.close();
        QDir().mkpath(at);
        if (QProcess::execute(QStringLiteral("/usr/sbin/mkfs.vfat"), {image}) != 0 ||
            QProcess::execute(QStringLiteral("fusefat"),
                              {QStringLiteral("-o"), QStringLiteral("rw+,uid=%1,gid=%2,umask=%3").arg(::geteuid()).arg(::getegid()).arg(umask),
                               image, at}) != 0) {
            m_why = QStringLiteral("a FUSE volume cannot be mounted here");
            return;
        }
        m_mounted = true;
    }
    ~FatVolume()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    // Why it could not be mounted; empty when it is.
    QString notMounted() const { return m_why; }

private:
    QString m_at;
    QString m_why;
    bool m_mounted = false;
};

} // namespace

class TestOwnFiles : public QObject {
    Q_OBJECT
private slots:
    void pathIsTrustedAlongItsWhole_data();
    void pathIsTrustedAlongItsWhole();
    void aFolderSwappedForALinkIsNotFollowed_data();
    void aFolderSwappedForALinkIsNotFollowed();
    void volumeWithoutModesIsTold_data();
    void volumeWithoutModesIsTold();
    void hiveLockThatAWriteRefusesIsTold_data();
    void hiveLockThatAWriteRefusesIsTold();
    void namedFileIsJudgedAndLeftAsItIs_data();
    void namedFileIsJudgedAndLeftAsItIs();
};

void TestOwnFiles::pathIsTrustedAlongItsWhole_data()
{
    // Paths below the test's top folder; the settings folder is
    // home/.config/Brimvale/TORVA unless the row says otherwise. "refused"
    // is the reason, %1 the top folder; "after" what lies where once
    // opened; "told" the notices.
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("told");
    const QString closed = QStringLiteral("文件夹“%1/%2”曾对其他用户开放（权限 %3），已对其他用户关闭（权限 %4）。");
    // Every file made anew named once, in one notice, with what was found.
    const QString remade = QStringLiteral("文件夹“%1/%2”（权限 %3）中的配置文件可能被其他用户改动过，已重新创建为本用户独有的"
                                          "文件（权限 0600），请检查其中的设置：%4。");
    QTest::newRow("missing, with the folders above, under umask 000")
        << "missing" << ""
        << QStringList{"home/.config=me:700 folder", "home/.config/Brimvale=me:700 folder",
                       "home/.config/Brimvale/TORVA=me:700 folder"}
        << QStringList();
    QTest::newRow("open XDG folder and Brimvale, a settings file linked by another user while the folder was open")
        << "open" << ""
        << QStringList{"home/.config=me:755 folder", "home/.config/Brimvale=me:755 folder",
                       "home/.config/Brimvale/TORVA=me:700 folder",
                       "home/.config/Brimvale/TORVA/schedule.ini=me:600 file",
                       "home/.config/Brimvale/TORVA/sendReport.ini=me:600 file", "elsewhere/theirs.ini=me:666 file"}
        << QStringList{closed.arg("%1", "home/.config", "0777", "0755"),
                       closed.arg("%1", "home/.config/Brimvale", "0777", "0755"),
                       closed.arg("%1", "home/.config/Brimvale/TORVA", "0777", "0700"),
                       remade.arg("%1", "home/.config/Brimvale/TORVA", "0777",
                                  "schedule.ini、sendReport.ini（权限 0666）")};
    QTest::newRow("another user's Brimvale above, their TORVA in it")
        << "other Brimvale" << "文件夹“%1/home/.config/Brimvale”属于其他用户"
        << QStringList{"home/.config/Brimvale=other:777 folder", "home/.config/Brimvale/TORVA=other:777 folder"}
        << QStringList();
    QTest::newRow("another user's folder in place of TORVA")
        << "other TORVA" << "文件夹“%1/home/.config/Brimvale/TORVA”属于其他用户"
        << QStringList{"home/.config/Brimvale/TORVA=other:777 folder"} << QStringList();
    QTest::newRow("a file of the operator's in place of TORVA")
        << "file" << "“%1/home/.config/Brimvale/TORVA”不是文件夹"
        << QStringList{"home/.config/Brimvale/TORVA=me:600 file"} << QStringList();
    QTest::newRow("the operator's link to a folder of theirs")
        << "own link" << ""
        << QStringList{"home/.config/Brimvale/TORVA=link", "home/sync/torva=me:700 folder",
                       "home/sync/torva/sendReport.ini=me:600 file"}
        << QStringList();
    QTest::newRow("the operator's link into another user's open folder")
        << "link into theirs" << "文件夹“%1/shared”属于其他用户"
        << QStringList{"home/.config/Brimvale/TORVA=link", "shared=other:777 folder", "shared/torva=me:755 folder"}
        << QStringList();
    QTest::newRow("another user's link to a folder of the operator's")
        << "their link" << "“%1/home/.config/Brimvale/TORVA”是其他用户的链接"
        << QStringList{"home/.config/Brimvale/TORVA=link", "home/sync/torva=me:755 folder"} << QStringList();
    QTest::newRow("outside the home, below a sticky folder open to all")
        << "sticky" << "" << QStringList{"sticky=me:1777 folder", "sticky/cfg/Brimvale/TORVA=me:700 folder"}
        << QStringList();
    QTest::newRow("group write: harmless for a group of the operator's alone, closed for a shared one")
        << "group" << ""
        << QStringList{"home=me:775 folder", "home/.config=me:staff:755 folder", "home/.config/Brimvale=me:775 folder",
                       "home/.config/Brimvale/TORVA=me:700 folder"}
        << QStringList{closed.arg("%1", "home/.config", "0775", "0755")};
    QTest::newRow("as the operator, their own sticky settings folder")
        << "sudo sticky TORVA" << "" << QStringList{"home/.config/Brimvale/TORVA=me:700 folder"}
        << QStringList{closed.arg("%1", "home/.config/Brimvale/TORVA", "1777", "0700"),
                       remade.arg("%1", "home/.config/Brimvale/TORVA", "1777", "sendReport.ini")};
    QTest::newRow("another user's link in the operator's open Brimvale")
        << "their link, open" << "“%1/home/.config/Brimvale/TORVA”是其他用户的链接"
        << QStringList{"home/.config/Brimvale=me:755 folder", "home/.config/Brimvale/TORVA=link"}
        << QStringList{closed.arg("%1", "home/.config/Brimvale", "0777", "0755")};
    // Rows "sudo" run as the operator (other here), as the program does
    // once it became the user sudo names.
    QTest::newRow("as the operator, their link in place of TORVA to a folder of root's")
        << "sudo link to root's" << "文件夹“%1/rootcfg”属于其他用户"
        << QStringList{"home/.config/Brimvale/TORVA=link", "rootcfg=root:755 folder"} << QStringList();
    QTest::newRow("as the operator, another user's closed TORVA in their sticky Brimvale")
        << "as the operator" << "文件夹“%1/home/.config/Brimvale/TORVA”属于其他用户"
        << QStringList{"home/.config/Brimvale=me:1755 folder", "home/.config/Brimvale/TORVA=65533:700 folder"}
        << QStringList{closed.arg("%1", "home/.config/Brimvale", "1777", "1755")};
    QTest::newRow("as the operator, outside the home, below a sticky folder of root's open to all")
        << "sudo sticky" << "" << QStringList{"sticky=root:1777 folder", "sticky/cfg/Brimvale/TORVA=me:700 folder"}
        << QStringList();
    // Root's home as sudo sets HOME, or a folder of root's in theirs: the
    // system refuses the operator what the rule would let pass, and that is
    // told.
    QTest::newRow("as the operator, a folder of root's in their home")
        << "sudo root's folder" << "无法创建文件夹“%1/home/.config/Brimvale”：Permission denied"
        << QStringList{"home/.config=root:755 folder", "home/.config/Brimvale=missing"} << QStringList();
    QTest::newRow("as the operator, a home of another user's")
        << "sudo other's home" << "文件夹“%1/home”属于其他用户"
        << QStringList{"home=65533:700 folder", "home/.config=missing"} << QStringList();
    QTest::newRow("root named by neither, a home of another user's")
        << "root, other's home" << "文件夹“%1/home”属于其他用户"
        << QStringList{"home=other:700 folder", "home/.config=missing"} << QStringList();
}

void TestOwnFiles::pathIsTrustedAlongItsWhole()
{
    QFETCH(QString, found);
    QFETCH(QString, refused);
    QFETCH(QStringList, after);
    QFETCH(QStringList, told);
    if (::geteuid() != 0 && (found.startsWith(QLatin1String("other")) || found.contains(QLatin1String("their")) ||
                             found.startsWith(QLatin1String("sudo")) ||
                             found.startsWith(QLatin1String("root")) || found == QLatin1String("group") ||
                             found == QLatin1String("as the operator")))
        QSKIP("needs root: folders and links of another user, groups the test chooses");
    QTemporaryDir top;
    const HomeAt home(top.filePath(QStringLiteral("home")));
    const QString config = top.filePath(QStringLiteral("home/.config"));
    const QString brimvale = config + QStringLiteral("/Brimvale");
    QString folder = brimvale + QStringLiteral("/TORVA");
    const QString sync = top.filePath(QStringLiteral("home/sync/torva"));
    // The rows "sudo" and "as the operator" open the folder as the
    // operator, other here.
    const bool named = found.startsWith(QLatin1String("sudo"));
    const bool asOperator = named || found == QLatin1String("as the operator");
    g_operator = asOperator ? kOtherUser : uid_t(-1);
    const auto noOperator = qScopeGuard([] { g_operator = uid_t(-1); });
    if (asOperator)
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const bool sudo = asOperator || found == QLatin1String("root, other's home");
    makeFolder(top.filePath(QStringLiteral("home")), 0700, sudo);
    if (found.endsWith(QLatin1String(" other's home")) && named)
        QCOMPARE(::chown(QFile::encodeName(top.filePath(QStringLiteral("home"))).constData(), kOtherUser - 1, kOtherUser - 1),
                 0);
    makeFolder(top.filePath(QStringLiteral("elsewhere")), 0777);
    if (found != QLatin1String("missing") && found != QLatin1String("sticky") && !sudo)
        makeFolder(brimvale, 0700);
    if (found == QLatin1String("open")) {
        makeFolder(folder, 0777);
        makeFolder(brimvale, 0777);
        makeFolder(config, 0777);
        // Left 0666 by an earlier version; another user linked it while
        // the folder was open, and writes through the link later.
        writeFile(folder + QStringLiteral("/sendReport.ini"), "[SendReport]\nftpPort=21\n", 0666);
        writeFile(folder + QStringLiteral("/schedule.ini"), "[Plans]\n", 0600);
        QCOMPARE(::link(QFile::encodeName(folder + QStringLiteral("/sendReport.ini")).constData(),
                        QFile::encodeName(top.filePath(QStringLiteral("elsewhere/theirs.ini"))).constData()),
                 0);
    } else if (found == QLatin1String("other Brimvale")) {
        makeFolder(folder, 0777, true);
        makeFolder(brimvale, 0777, true);
    } else if (found == QLatin1String("other TORVA")) {
        makeFolder(folder, 0777, true);
    } else if (found == QLatin1String("file")) {
        writeFile(folder, "mine", 0600);
    } else if (found == QLatin1String("own link") || found == QLatin1String("their link")) {
        makeFolder(sync, 0755);
        if (found == QLatin1String("own link"))
            writeFile(sync + QStringLiteral("/sendReport.ini"), "[SendReport]\n", 0600);
        QVERIFY(QFile::link(sync, folder));
        if (found == QLatin1String("their link"))
            QVERIFY(torvatest::giveToOtherUser(folder, 0777));
    } else if (found == QLatin1String("link into theirs")) {
        makeFolder(top.filePath(QStringLiteral("shared/torva")), 0755);
        makeFolder(top.filePath(QStringLiteral("shared")), 0777, true);
        QVERIFY(QFile::link(top.filePath(QStringLiteral("shared/torva")), folder));
    } else if (found == QLatin1String("sticky") || found == QLatin1String("sudo sticky")) {
        makeFolder(top.filePath(QStringLiteral("sticky")), 01777);
        folder = top.filePath(QStringLiteral("sticky/cfg/Brimvale/TORVA"));
    } else if (found == QLatin1String("group")) {
        // The test's user is root, whose group holds root alone.
        makeFolder(brimvale, 0775);
        makeFolder(top.filePath(QStringLiteral("home")), 0775);
        shareWithGroup(config, 0775);
    } else if (found == QLatin1String("sudo sticky TORVA")) {
        for (const QString& theirs : {config, brimvale})
            makeFolder(theirs, 0700, true);
        makeFolder(folder, 01777, true);
        writeFile(folder + QStringLiteral("/sendReport.ini"), "[SendReport]\n", 0600);
        QVERIFY(torvatest::giveToOtherUser(folder + QStringLiteral("/sendReport.ini"), 0600));
    } else if (found == QLatin1String("their link, open")) {
        makeFolder(sync, 0755);
        QVERIFY(QFile::link(sync, folder));
        QVERIFY(torvatest::giveToOtherUser(folder, 0777));
        makeFolder(brimvale, 0777);
    } else if (found == QLatin1String("sudo link to root's")) {
        makeFolder(top.filePath(QStringLiteral("rootcfg")), 0755);
        for (const QString& mine : {config, brimvale})
            makeFolder(mine, 0700, true);
        QVERIFY(QFile::link(top.filePath(QStringLiteral("rootcfg")), folder));
        QVERIFY(torvatest::giveToOtherUser(folder, 0777));
    } else if (found == QLatin1String("as the operator")) {
        for (const QString& theirs : {config, brimvale})
            makeFolder(theirs, 01777, true);
        makeFolder(folder, 0700);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOtherUser - 1, kOtherUser - 1), 0);
        QCOMPARE(::chmod(QFile::encodeName(config).constData(), 0700), 0);
    } else if (found == QLatin1String("sudo root's folder")) {
        makeFolder(config, 0755);
    }

    QbvSettingsNotices::instance()->takePending();
    QString why;
    const mode_t umaskBefore = ::umask(0);
    int fd = -1;
    {
        const torvatest::AsUser as(asOperator ? kOtherUser : 0);
        fd = QbvOwnFiles::openFolder(folder, true, &why);
    }
    const QbvOwnFiles::Descriptor opened(fd);
    ::umask(umaskBefore);
    QCOMPARE(why, refused.isEmpty() ? QString() : refused.arg(top.path()));
    QCOMPARE(opened.fd() >= 0, refused.isEmpty());
    for (const QString& entry : after) {
        const QString path = entry.section(QLatin1Char('='), 0, 0);
        QCOMPARE(path + QLatin1Char('=') + shape(top.filePath(path)), entry);
    }
    QStringList expected;
    for (const QString& notice : told)
        expected << notice.arg(top.path());
    QCOMPARE(QbvSettingsNotices::instance()->takePending(), expected);
    if (found == QLatin1String("open")) {
        // What the other user writes through their link reaches nothing
        // the program reads.
        writeFile(top.filePath(QStringLiteral("elsewhere/theirs.ini")), "[SendReport]\nftpPort=2121\n", 0666);
        QCOMPARE(bytesOf(folder + QStringLiteral("/sendReport.ini")), QByteArray("[SendReport]\nftpPort=21\n"));
    }
}

void TestOwnFiles::aFolderSwappedForALinkIsNotFollowed_data()
{
    // The operator (other here) swaps their .config for a link to a third
    // user's folder open to all holding Brimvale/TORVA and a settings
    // file, once the path was judged. "after" what lies where once used,
    // below the test's top folder.
    QTest::addColumn<QString>("use");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("the settings folder made")
        << "folder"
        << QStringList{"theirs/Brimvale=65533:777 folder", "theirs/Brimvale/TORVA=missing",
                       "home/.config/Brimvale/TORVA=me:700 folder"};
    QTest::newRow("a settings file written")
        << "write"
        << QStringList{"theirs/Brimvale/TORVA/eventThreshold.ini=missing",
                       "theirs/Brimvale/TORVA/eventThreshold.ini.lock=missing",
                       "home/.config/Brimvale/TORVA/eventThreshold.ini=me:600 file"};
    QTest::newRow("a damaged settings file kept aside")
        << "keep aside"
        << QStringList{"theirs/Brimvale/TORVA/savePacket.ini=65533:666 file",
                       "theirs/Brimvale/TORVA/savePacket.ini.damaged=missing",
                       "home/.config/Brimvale/TORVA/savePacket.ini.damaged=me:600 file"};
}

// Each folder on the path is judged as what was opened, and used through
// that descriptor: a link swapped in after the judgment leads nowhere,
// where a path opened by its whole name again would go through it. The
// swap is tried at every use of a path through .config by name.
void TestOwnFiles::aFolderSwappedForALinkIsNotFollowed()
{
    QFETCH(QString, use);
    QFETCH(QStringList, after);
    if (::geteuid() != 0)
        QSKIP("needs root: files of other users");
    g_operator = kOtherUser;
    const auto noOperator = qScopeGuard([] { g_operator = uid_t(-1); });
    constexpr int kMostUses = 64;
    QStringList differences;
    for (int at = 1; at <= kMostUses; ++at) {
        QTemporaryDir top;
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
        const QString home = top.filePath(QStringLiteral("home"));
        const HomeAt homeAt(home);
        const QString config = home + QStringLiteral("/.config");
        const QString folder = config + QStringLiteral("/Brimvale/TORVA");
        const QString theirs = top.filePath(QStringLiteral("theirs/Brimvale/TORVA"));
        makeFolder(use == QLatin1String("folder") ? theirs.left(theirs.lastIndexOf(QLatin1Char('/'))) : theirs, 0777);
        makeFolder(use == QLatin1String("folder") ? folder.left(folder.lastIndexOf(QLatin1Char('/'))) : folder, 0700);
        for (const QString& mine : {home, config, config + QStringLiteral("/Brimvale"), folder}) {
            if (QFileInfo::exists(mine))
                QVERIFY(torvatest::giveToOtherUser(mine, 0700));
        }
        if (use == QLatin1String("keep aside"))
            writeFile(theirs + QStringLiteral("/savePacket.ini"), "[SavePacket]\nsize=1\n", 0666);
        for (QString at = theirs; at != top.path(); at = QFileInfo(at).absolutePath()) {
            if (QFileInfo::exists(at))
                QCOMPARE(::chown(QFile::encodeName(at).constData(), kOtherUser - 1, kOtherUser - 1), 0);
        }
        if (use == QLatin1String("keep aside")) {
            QCOMPARE(::chown(QFile::encodeName(theirs + QStringLiteral("/savePacket.ini")).constData(), kOtherUser - 1,
                             kOtherUser - 1),
                     0);
            writeFile(folder + QStringLiteral("/savePacket.ini"), "[SavePacket]\nsize=1\n\x01\x02 not a line\n", 0600);
            QVERIFY(torvatest::giveToOtherUser(folder + QStringLiteral("/savePacket.ini"), 0600));
        }
        int uses = 0;
        {
            const torvatest::AsUser asOperator(kOtherUser);
            const torvatest::SwappedFolder swap(QFile::encodeName(config).toStdString(),
                                                QFile::encodeName(top.filePath(QStringLiteral("theirs"))).toStdString(),
                                                kOtherUser, at);
            if (use == QLatin1String("folder")) {
                QString why;
                const QbvOwnFiles::Descriptor opened(QbvOwnFiles::openFolder(folder, true, &why));
            } else if (use == QLatin1String("write")) {
                QbvSettingsWriter writer(folder + QStringLiteral("/eventThreshold.ini"), "UTF-8", 0600);
                writer.settings().setValue(QStringLiteral("Thresholds/cpu"), 80);
                writer.settings().sync();
            } else {
                QbvSettingsFile read(folder + QStringLiteral("/savePacket.ini"), "UTF-8");
                read.report();
            }
            uses = swap.uses();
        }
        QbvSettingsNotices::instance()->takePending();
        for (const QString& entry : after) {
            const QString path = entry.section(QLatin1Char('='), 0, 0);
            const QString found = path + QLatin1Char('=') + shape(top.filePath(path));
            if (found != entry)
                differences << QStringLiteral("swapped at use %1: %2").arg(at).arg(found);
        }
        if (uses < at)
            break;
        QVERIFY2(at < kMostUses, "more uses by name than tried");
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
}

void TestOwnFiles::volumeWithoutModesIsTold_data()
{
    QTest::addColumn<QString>("umask");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("secretRefused");
    // A damaged settings file there, %1 the folder.
    QTest::addColumn<QString>("damagedTold");
    QTest::newRow("others may read: used, and told once")
        << "022" << "" << "无法设为仅本用户可读写：Function not implemented"
        << "配置文件“%1/savePacket.ini”已损坏，无法完整读取，原文件另存为“%1/savePacket.ini.damaged”。其中可用的部分已读取，但"
           "无法写回：无法设为仅本用户可读写：Function not implemented。再次读取时将使用默认设置。";
    QTest::newRow("others may write: refused, and kept")
        << "000" << "其他用户可以写入文件夹“%1”（权限 0777），无法关闭：Function not implemented" << "" << "";
}

// A settings home on a volume that refuses modes: the real reason is told,
// the operator's folder is never removed for it, and no file that should
// be theirs alone is written there: a damaged settings file is kept aside,
// and that what could be read of it was not written back is told.
void TestOwnFiles::volumeWithoutModesIsTold()
{
    QFETCH(QString, umask);
    QFETCH(QString, refused);
    QFETCH(QString, secretRefused);
    QFETCH(QString, damagedTold);
    QTemporaryDir top;
    const QString stick = top.filePath(QStringLiteral("stick"));
    const FatVolume volume(top.filePath(QStringLiteral("fat.img")), stick, umask);
    if (!volume.notMounted().isEmpty())
        QSKIP(qPrintable(volume.notMounted()));
    const QString folder = stick + QStringLiteral("/TORVA");
    QVERIFY(QDir().mkpath(folder));
    QbvSettingsNotices::instance()->takePending();

    for (int start = 0; start < 2; ++start) {
        QString why;
        const QbvOwnFiles::Descriptor opened(QbvOwnFiles::openFolder(folder, true, &why));
        QCOMPARE(why, refused.isEmpty() ? QString() : refused.arg(stick));
        QVERIFY(QFileInfo(folder).isDir());
        if (opened.fd() < 0)
            continue;
        QString notWritten;
        QVERIFY(!QbvOwnFiles::replaceFile(opened.fd(), "secrets", "ftp=c2VjcmV0\n", &notWritten));
        QCOMPARE(notWritten, secretRefused);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }
    const QStringList told = QbvSettingsNotices::instance()->takePending();
    QCOMPARE(told, refused.isEmpty() ? QStringList{QStringLiteral("文件夹“%1”无法设为仅本用户可用（权限 0755）：Function not "
                                                                  "implemented。其他用户可以读取其中的文件。")
                                                       .arg(folder)}
                                     : QStringList());

    QFile damaged(folder + QStringLiteral("/savePacket.ini"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    QVERIFY(damaged.write("[SavePacket]\nsize=1\n\x01\x02 not a line\n") > 0);
    damaged.close();
    {
        QbvSettingsFile read(damaged.fileName(), "UTF-8");
        read.report();
    }
    QCOMPARE(QbvSettingsNotices::instance()->takePending(),
             damagedTold.isEmpty() ? QStringList() : QStringList{damagedTold.arg(folder)});
}

void TestOwnFiles::hiveLockThatAWriteRefusesIsTold_data()
{
    // What lies at the lock of the operator's hive (or the machine's), and
    // why a write of the hive refuses it (empty: nothing to tell), %1 the
    // hive's folder.
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("refused");
    QTest::newRow("another user's link") << "their link" << "“%1/registry.ini.lock”是其他用户的链接";
    QTest::newRow("the operator's own link, never followed") << "own link" << "在该位置上的不是文件";
    QTest::newRow("another user's file") << "their file" << "该文件属于其他用户";
    QTest::newRow("a named pipe") << "pipe" << "在该位置上的不是文件";
    QTest::newRow("the operator's lock") << "own file" << "";
    QTest::newRow("none yet") << "missing" << "";
    // Read by the operator, other here; the system refuses them its lock.
    QTest::newRow("the machine hive's lock, root's and closed to the operator")
        << "machine, root's file" << "无法访问“%1/registry.ini.lock”：Permission denied";
}

// The core judges the operator's hive at the start, where what the rule
// refuses can be told, since the library that writes the hive (the
// window's language) tells no one: its lock is judged as a write judges
// it. Nothing there is changed, and no lock is made.
void TestOwnFiles::hiveLockThatAWriteRefusesIsTold()
{
    QFETCH(QString, lock);
    QFETCH(QString, refused);
    const bool machine = lock.startsWith(QLatin1String("machine"));
    if (::geteuid() != 0 && (lock.startsWith(QLatin1String("their")) || machine))
        QSKIP("needs root: files and links of another user");
    QTemporaryDir top;
    const HomeAt home(top.path());
    const EnvironmentAt config("XDG_CONFIG_HOME", QFile::encodeName(top.filePath(QStringLiteral("config"))));
    const EnvironmentAt machineHive("BV_MACHINE_HIVE",
                                    QFile::encodeName(top.filePath(QStringLiteral("machine/registry.ini"))));
    const QString folder = top.filePath(machine ? QStringLiteral("machine") : QStringLiteral("config/Brimvale"));
    const QString hive = folder + QStringLiteral("/registry.ini");
    const QString at = hive + QStringLiteral(".lock");
    const QString target = top.filePath(QStringLiteral("elsewhere/file"));
    makeFolder(top.filePath(QStringLiteral("config")), 0700, machine);
    makeFolder(folder, machine ? 0755 : 0700);
    makeFolder(top.filePath(QStringLiteral("elsewhere")), 0755);
    writeFile(hive, "; Brimvale registry hive (UTF-8)\n[K]\n\"v\"=\"kept\"\n", machine ? 0644 : 0600);
    writeFile(target, "theirs", 0644);
    g_operator = machine ? kOtherUser : uid_t(-1);
    const auto noOperator = qScopeGuard([] { g_operator = uid_t(-1); });
    if (machine)
        QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    if (lock.endsWith(QLatin1String("link"))) {
        QVERIFY(QFile::link(target, at));
    } else if (lock.endsWith(QLatin1String("file"))) {
        writeFile(at, "", 0600);
    } else if (lock == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
    }
    if (lock.startsWith(QLatin1String("their")))
        QVERIFY(torvatest::giveToOtherUser(at, 0600));
    const QString before = shape(at) + QLatin1Char(' ') + shape(target) + QLatin1Char(' ') + bytesOf(target);
    QbvSettingsNotices::instance()->takePending();

    {
        const torvatest::AsUser as(machine ? kOtherUser : 0);
        QbvOwnFiles::judgeRegistry();
    }
    QCOMPARE(QbvSettingsNotices::instance()->takePending(),
             refused.isEmpty() ? QStringList()
                               : QStringList{QStringLiteral("配置文件“%1”的锁文件无法使用：%2。其中的设置（如界面语言）仍会读取，"
                                                            "但不会保存到其中。")
                                                 .arg(hive, QString(refused).replace(QLatin1String("%1"), folder))});
    QCOMPARE(shape(at) + QLatin1Char(' ') + shape(target) + QLatin1Char(' ') + bytesOf(target), before);
}

void TestOwnFiles::namedFileIsJudgedAndLeftAsItIs_data()
{
    // Who the operator is ("root", or "other" as the program is once it
    // became the user sudo names), the folder that holds the file and the
    // file ("me" the operator), how many names the file has there, and why
    // it is refused (empty: it is read), %1 the folder.
    QTest::addColumn<QString>("operatorIs");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("names");
    QTest::addColumn<QString>("refused");
    const QString links = QStringLiteral("该文件有 2 个硬链接，其他用户可能通过其中之一改动过它");
    QTest::newRow("the operator's file in their closed folder") << "other" << "me:755" << "me:644" << 1 << "";
    QTest::newRow("the operator's folder open to others")
        << "other" << "me:777" << "me:644" << 1 << "其他用户可以写入文件夹“%1”（权限 0777）";
    QTest::newRow("root's folder open to others, root the operator")
        << "root" << "me:777" << "me:644" << 1 << "其他用户可以写入文件夹“%1”（权限 0777）";
    QTest::newRow("the operator's file with a second name in their closed folder")
        << "other" << "me:755" << "me:644" << 2 << links;
    QTest::newRow("root's file with a second name in root's closed folder, root the operator")
        << "root" << "me:755" << "me:644" << 2 << links;
    QTest::newRow("root's file with a second name in root's closed folder")
        << "other" << "root:755" << "root:644" << 2 << "";
    QTest::newRow("the operator's file with a second name in root's closed folder")
        << "other" << "root:755" << "me:644" << 2 << "";
    QTest::newRow("root's file with a second name in the operator's closed folder")
        << "other" << "me:755" << "root:644" << 2 << links;
}

// A file the operator names (the mail's CA file) is judged by the rule of
// the program's own files, and nothing of it is changed: where the rule
// would close the operator's open folder or make a file with more names
// anew, it is refused. Only root can have put a name in root's folder,
// which the made-anew rule exists against: a file with more names there
// is read.
void TestOwnFiles::namedFileIsJudgedAndLeftAsItIs()
{
    QFETCH(QString, operatorIs);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(int, names);
    QFETCH(QString, refused);
    if (::geteuid() != 0)
        QSKIP("needs root: files of root and of the operator");
    const uid_t me = operatorIs == QLatin1String("root") ? 0 : kOtherUser;
    g_operator = me;
    const auto noOperator = qScopeGuard([] { g_operator = uid_t(-1); });
    QTemporaryDir top;
    QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    // Outside the home: every folder from the root folder down is judged.
    const HomeAt home(top.filePath(QStringLiteral("home")));
    const QString at = top.filePath(QStringLiteral("certs"));
    const QString named = at + QStringLiteral("/ca.pem");
    const QString second = at + QStringLiteral("/second.pem");
    makeFolder(at, mode_t(folder.section(QLatin1Char(':'), 1).toUInt(nullptr, 8)));
    writeFile(named, "-----BEGIN CERTIFICATE-----\n", mode_t(file.section(QLatin1Char(':'), 1).toUInt(nullptr, 8)));
    if (names == 2)
        QCOMPARE(::link(QFile::encodeName(named).constData(), QFile::encodeName(second).constData()), 0);
    for (const auto& [path, owner] : {qMakePair(at, folder), qMakePair(named, file)}) {
        const uid_t uid = owner.startsWith(QLatin1String("me")) ? me : 0;
        QCOMPARE(::chown(QFile::encodeName(path).constData(), uid, uid), 0);
    }
    QCOMPARE(shape(at), folder + QStringLiteral(" folder"));
    const auto state = [&] {
        QStringList found;
        for (const QString& path : {at, named, second}) {
            struct stat status {};
            found << shape(path) + QLatin1Char(' ') +
                         QString::number(::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0) +
                         QLatin1Char(' ') + QString::fromLatin1(bytesOf(path));
        }
        return found;
    };
    const QStringList before = state();
    QbvSettingsNotices::instance()->takePending();

    QString why;
    int fd = -1;
    {
        const torvatest::AsUser as(me);
        fd = QbvOwnFiles::openFile(AT_FDCWD, QFile::encodeName(named), &why, QbvOwnFiles::Reading::Named);
    }
    const QbvOwnFiles::Descriptor opened(fd);
    QCOMPARE(state(), before);
    QCOMPARE(QbvSettingsNotices::instance()->takePending(), QStringList());
    QCOMPARE(why, QString(refused).replace(QLatin1String("%1"), at));
    QCOMPARE(opened.fd() >= 0, refused.isEmpty());
}

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "test_ownfiles.moc"
