// Folder copy and removal, zip packing and unpacking (also of hostile
// archives, made here with minizip's writer), and reverse host-name lookup.
#include "qbvfileaction.h"
#include "qbvqueryhostname.h"
#include "qbvzip.h"
#include "../../support/noise_bytes.h"
#include "../../test_zip_archives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <zlib.h>

namespace {

// QVERIFY and QCOMPARE in these helpers return from the helper only, though the failure is still
// recorded against the running test.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// A missing file reads as the marker text rather than as empty, so comparing it with any expected
// content, even empty, fails.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A tree holding a.txt and links "dirlink" and "filelink" to the folder
// outside and its file precious.txt, both beside the tree.
void makeTreeWithLinksOut(const QString& tree, const QString& outside)
{
    writeFile(outside + QStringLiteral("/precious.txt"), "p");
    writeFile(tree + QStringLiteral("/a.txt"), "a");
    // The links point at the absolute paths given; the copy and remove tests check that these
    // links are not followed.
    QVERIFY(QFile::link(outside, tree + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(outside + QStringLiteral("/precious.txt"), tree + QStringLiteral("/filelink")));
}

} // namespace

// Lets QList<TestEntry> serve as a QTest data column in failingEntryLeavesNothing_data.
Q_DECLARE_METATYPE(TestEntry)

class TestFileUtils : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void zipRoundTrip();
    void zipRefusals();
    void harmlessArchiveOfTheSameMake();
    void hostileArchives_data();
    void hostileArchives();
    void archiveThroughExistingLinkRefused();
    void failingEntryLeavesNothing_data();
    void failingEntryLeavesNothing();
    void refusedArchiveLeavesNoNewTarget();
    void failedMoveRestoresReplacedFiles();
    void copyTree();
    void copyDoesNotFollowLinksNorCopyIntoItself();
    void removeTree();
    void removeDoesNotFollowLinks();
    void hostNames();

private:
    // Shared by tests that work in named subfolders of it. Tests that compare a snapshot of a
    // whole folder make their own QTemporaryDir, so no other test's files show up there.
    QTemporaryDir m_work;
};

void TestFileUtils::initTestCase()
{
    QVERIFY(m_work.isValid());
}

void TestFileUtils::zipRoundTrip()
{
    const QString base = m_work.filePath(QStringLiteral("round"));
    const QString source = base + QStringLiteral("/report");
    const QByteArray big = noiseBytes(300000);
    writeFile(source + QStringLiteral("/a.txt"), "alpha");
    writeFile(source + QStringLiteral("/sub/b.txt"), "beta");
    writeFile(source + QStringLiteral("/sub/deeper/c.bin"), big);
    writeFile(source + QStringLiteral("/图表.txt"), "中文");
    QDir().mkpath(source + QStringLiteral("/empty"));

    const QString archive = base + QStringLiteral("/new/dir/out.zip");
    QbvZip packer;
    // 1 means success, and the folders new/dir are made by packing. Entries keep the source
    // folder's name as prefix and name files only. The sub folders and the empty folder get no
    // entry of their own, and the empty one is not restored below.
    QCOMPARE(packer.Zip_PackFiles(source + QStringLiteral("/"), archive), 1);
    QCOMPARE(entriesOf(archive), (QStringList{"report/sub/deeper/c.bin", "report/sub/b.txt", "report/a.txt",
                                              "report/图表.txt"}));

    const QString target = base + QStringLiteral("/unpacked");
    QbvZip unpacker;
    // The target does not exist beforehand; unpacking creates it.
    QCOMPARE(unpacker.Zip_UnPackFiles(archive, target), 1);
    QCOMPARE(treeOf(target), (QStringList{"report", "report/a.txt", "report/sub", "report/sub/b.txt",
                                          "report/sub/deeper", "report/sub/deeper/c.bin", "report/图表.txt"}));
    QCOMPARE(readFile(target + QStringLiteral("/report/a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(target + QStringLiteral("/report/sub/deeper/c.bin")), big);
    QCOMPARE(readFile(target + QStringLiteral("/report/图表.txt")), QByteArray("中文"));

    // Unpacking again overwrites what the first run wrote.
    writeFile(target + QStringLiteral("/report/a.txt"), "changed");
    QCOMPARE(unpacker.Zip_UnPackFiles(archive, target), 1);
    QCOMPARE(readFile(target + QStringLiteral("/report/a.txt")), QByteArray("alpha"));

    // An archive written into the folder it packs leaves itself out.
    const QString inside = source + QStringLiteral("/self.zip");
    // Without the trailing slash the entries carry the same report/ prefix. The 4 entries are the
    // four files of the first archive, with self.zip left out.
    QCOMPARE(QbvZip().Zip_PackFiles(source, inside), 1);
    QVERIFY(!entriesOf(inside).contains(QStringLiteral("report/self.zip")));
    QCOMPARE(entriesOf(inside).size(), 4);
}

void TestFileUtils::zipRefusals()
{
    const QString base = m_work.filePath(QStringLiteral("refusals"));
    QDir().mkpath(base);
    QbvZip zip;
    // Each call here returns 0: missing source folder, empty archive path, missing archive, and a
    // non-archive with an empty target and then with a real one. The snapshot after the
    // empty-target call shows that nothing was written beside the junk.
    QCOMPARE(zip.Zip_PackFiles(base + QStringLiteral("/missing"), base + QStringLiteral("/x/out.zip")), 0);
    QCOMPARE(zip.Zip_PackFiles(base, QString()), 0);
    QCOMPARE(zip.Zip_UnPackFiles(base + QStringLiteral("/missing.zip"), base + QStringLiteral("/t")), 0);
    writeFile(base + QStringLiteral("/junk.zip"), "this is no archive");
    QCOMPARE(zip.Zip_UnPackFiles(base + QStringLiteral("/junk.zip"), QString()), 0);
    QCOMPARE(treeOf(base), QStringList{"junk.zip"});
    QCOMPARE(zip.Zip_UnPackFiles(base + QStringLiteral("/junk.zip"), base + QStringLiteral("/t")), 0);
    // FolderExist gives 1 only for an existing folder; a file and a missing path both give 0.
    QCOMPARE(QbvZip::FolderExist(base), 1);
    QCOMPARE(QbvZip::FolderExist(base + QStringLiteral("/junk.zip")), 0);
    QCOMPARE(QbvZip::FolderExist(base + QStringLiteral("/missing")), 0);
}

// The hostile archives below differ from this one only in their last entry.
void TestFileUtils::harmlessArchiveOfTheSameMake()
{
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("harmless.zip"));
    // Windows tools write backslashes, and names in the ANSI code page
    // ("中文" in GB18030) without the UTF-8 flag.
    QVERIFY(makeArchive(archive, {{"good.txt", "fine", false},
                                  {"./sub\\inner.txt", "x", false},
                                  {"\xD6\xD0\xCE\xC4.txt", "gb", false}}));
    const QString target = scratch.filePath(QStringLiteral("target"));
    // This succeeds, with sub made from the backslash and ./ dropped, so a refusal in
    // hostileArchives comes from the hostile entry alone.
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, target), 1);
    QCOMPARE(treeOf(target), (QStringList{"good.txt", "sub", "sub/inner.txt", "中文.txt"}));
}

void TestFileUtils::hostileArchives_data()
{
    QTest::addColumn<QString>("name");
    // With link set the entry is made as a symbolic link, and its content, "../../outside", is the
    // link target.
    QTest::addColumn<bool>("link");

    // The two climbing names resolve one level above the target, since a/b/../.. cancels the two
    // folders before the last .. climbs. The backslash row relies on backslashes being separators,
    // as in the harmless archive.
    QTest::newRow("zip-slip") << "../evil.txt" << false;
    QTest::newRow("zip-slip deep") << "a/b/../../../evil.txt" << false;
    QTest::newRow("zip-slip backslash") << "..\\evil.txt" << false;
    // This path lies outside scratch, so hostileArchives checks for it directly.
    QTest::newRow("absolute") << "/tmp/qbv-absolute-evil.txt" << false;
    QTest::newRow("drive letter") << "C:/evil.txt" << false;
    QTest::newRow("symbolic link") << "link" << true;
    QTest::newRow("symbolic link in a folder") << "sub/link" << true;
}

void TestFileUtils::hostileArchives()
{
    QFETCH(QString, name);
    QFETCH(bool, link);
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("hostile.zip"));
    // A harmless entry first: a refused archive writes nothing at all.
    const QByteArray hostileName = name.toUtf8();
    QVERIFY(makeArchive(archive, {{"good.txt", "fine", false},
                                  {hostileName.constData(), link ? "../../outside" : "x", link}}));
    // The target sits two levels down, so every escape stays inside scratch. ../evil.txt lands in
    // box, and ../../outside names scratch/outside or, from sub, box/outside. The snapshot of
    // scratch therefore catches any write, good.txt included.
    const QString target = scratch.filePath(QStringLiteral("box/target"));
    QDir().mkpath(target);
    const QStringList before = treeOf(scratch.path());
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, target), 0);
    QCOMPARE(treeOf(scratch.path()), before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/qbv-absolute-evil.txt")));
}

void TestFileUtils::archiveThroughExistingLinkRefused()
{
    QTemporaryDir scratch;
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    const QString target = scratch.filePath(QStringLiteral("target"));
    QDir().mkpath(outside);
    QDir().mkpath(target);
    // escape inside the target points at outside, so the entry escape/x.txt would land in outside
    // if unpacking followed the link.
    QVERIFY(QFile::link(outside, target + QStringLiteral("/escape")));
    const QString archive = scratch.filePath(QStringLiteral("through.zip"));
    QVERIFY(makeArchive(archive, {{"escape/x.txt", "x", false}}));
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, target), 0);
    QCOMPARE(treeOf(outside), QStringList());
}

void TestFileUtils::failingEntryLeavesNothing_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    const QByteArray bad("data that fails its check");
    const QByteArray longer = noiseBytes(1000);
    // These rows fail only during or after extraction. The cases are a name used as both file and
    // folder, a stored CRC with its lowest bit flipped so it never matches, and a declared size of
    // 10 for 1000 bytes of data.
    QTest::newRow("file then folder of the same name") << QList<TestEntry>{{"a", "x", false}, {"a/", "", false}};
    QTest::newRow("folder then file of the same name") << QList<TestEntry>{{"a/", "", false}, {"a", "x", false}};
    QTest::newRow("checksum failure") << QList<TestEntry>{rawEntry("bad.txt", bad, quint64(bad.size()), crcOf(bad) ^ 1)};
    QTest::newRow("more data than the entry claims")
        << QList<TestEntry>{rawEntry("long.bin", longer, 10, crcOf(longer))};
    // 1.4 GiB from an archive of under 2 MB, in entries below the bound each.
    QTest::newRow("total beyond the size bound")
        << QList<TestEntry>{zerosEntry("zeros1.bin", 700), zerosEntry("zeros2.bin", 700)};
}

void TestFileUtils::failingEntryLeavesNothing()
{
    QFETCH(QList<TestEntry>, entries);
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("failing.zip"));
    // Good entries first: one replaces a file already there, one is new.
    entries.prepend({"sub/new.txt", "new", false});
    entries.prepend({"good.txt", "new", false});
    QVERIFY(makeArchive(archive, entries));
    const QString target = scratch.filePath(QStringLiteral("target"));
    // good.txt holds old content that the archive would replace, and keep.txt is not in the
    // archive. After the refusal both must read as before and no sub folder may exist, which the
    // snapshot comparison covers.
    writeFile(target + QStringLiteral("/good.txt"), "old");
    writeFile(target + QStringLiteral("/keep.txt"), "kept");
    const QStringList before = treeOf(scratch.path());
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, target), 0);
    QCOMPARE(treeOf(scratch.path()), before);
    QCOMPARE(readFile(target + QStringLiteral("/good.txt")), QByteArray("old"));
    QCOMPARE(readFile(target + QStringLiteral("/keep.txt")), QByteArray("kept"));
}

void TestFileUtils::refusedArchiveLeavesNoNewTarget()
{
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("failing.zip"));
    QVERIFY(makeArchive(archive, {{"good.txt", "new", false}, {"a", "x", false}, {"a/", "", false}}));
    // The target fresh does not exist yet; the refusal must not leave it created, so scratch holds
    // only the archive.
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, scratch.filePath(QStringLiteral("fresh"))), 0);
    QCOMPARE(treeOf(scratch.path()), QStringList{"failing.zip"});
}

// A folder nothing may be put into while it lives: read-only for others,
// immutable for root, who passes every permission.
class LockedFolder {
public:
    explicit LockedFolder(const QString& path) : m_path(path)
    {
        QDir().mkpath(path);
        // root passes permission checks, so for root the immutable attribute is set with chattr,
        // and the lock counts only if chattr exits 0. For others the folder keeps read and search
        // but loses write, so nothing can be created inside.
        m_locked = geteuid() == 0
                       ? QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0
                       : QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Runs before the test's QTemporaryDir is removed, because the lock is declared after it, so
    // the folder and its parent can then be deleted.
    ~LockedFolder()
    {
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        // Write permission goes back to the owner after the immutable attribute, if any, has been
        // cleared.
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool locked() const { return m_locked; }

private:
    QString m_path;
    bool m_locked = false;
};

void TestFileUtils::failedMoveRestoresReplacedFiles()
{
    QTemporaryDir scratch;
    const QString archive = scratch.filePath(QStringLiteral("late.zip"));
    QVERIFY(makeArchive(archive, {{"good.txt", "new", false}, {"locked/new.txt", "x", false}}));
    const QString target = scratch.filePath(QStringLiteral("target"));
    writeFile(target + QStringLiteral("/good.txt"), "old");
    LockedFolder locked(target + QStringLiteral("/locked"));
    if (!locked.locked())
        QSKIP("this file system cannot lock a folder");
    // The snapshot is taken after locking, so the locked folder belongs to the expected state.
    // good.txt must read old again even though an earlier entry replaced it.
    const QStringList before = treeOf(scratch.path());
    // Every entry extracts; the last cannot be moved into place.
    QCOMPARE(QbvZip().Zip_UnPackFiles(archive, target), 0);
    QCOMPARE(treeOf(scratch.path()), before);
    QCOMPARE(readFile(target + QStringLiteral("/good.txt")), QByteArray("old"));
}

void TestFileUtils::copyTree()
{
    const QString base = m_work.filePath(QStringLiteral("copy"));
    writeFile(base + QStringLiteral("/src/a.txt"), "new a");
    writeFile(base + QStringLiteral("/src/sub/b.txt"), "b");
    writeFile(base + QStringLiteral("/src/.hidden"), "h");
    QbvFileAction action;
    // The third argument allows overwriting. The hidden file is left out: the copy holds only
    // a.txt and sub.
    QVERIFY(action.copyDirectoryFiles(base + QStringLiteral("/src"), base + QStringLiteral("/dst"), false));
    QCOMPARE(treeOf(base + QStringLiteral("/dst")), (QStringList{"a.txt", "sub", "sub/b.txt"}));

    writeFile(base + QStringLiteral("/dst/a.txt"), "old a");
    // Without overwrite, an existing file makes the copy return false, and that file keeps its
    // content.
    QVERIFY(!action.copyDirectoryFiles(base + QStringLiteral("/src"), base + QStringLiteral("/dst"), false));
    QCOMPARE(readFile(base + QStringLiteral("/dst/a.txt")), QByteArray("old a"));
    QVERIFY(action.copyDirectoryFiles(base + QStringLiteral("/src"), base + QStringLiteral("/dst"), true));
    QCOMPARE(readFile(base + QStringLiteral("/dst/a.txt")), QByteArray("new a"));

    // The target's parent must exist.
    QVERIFY(!action.copyDirectoryFiles(base + QStringLiteral("/src"), base + QStringLiteral("/no/dst"), false));
}

void TestFileUtils::copyDoesNotFollowLinksNorCopyIntoItself()
{
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("src"));
    makeTreeWithLinksOut(source, scratch.filePath(QStringLiteral("secret")));
    QbvFileAction action;
    // Neither link is copied, whether it leads to a folder or to a file, so only a.txt arrives.
    QVERIFY(action.copyDirectoryFiles(source, scratch.filePath(QStringLiteral("dst")), false));
    QCOMPARE(treeOf(scratch.filePath(QStringLiteral("dst"))), QStringList{"a.txt"});

    // Copies into the source itself or into a folder below it are refused, and the refused target
    // is not created. A missing source is refused the same way.
    QVERIFY(!action.copyDirectoryFiles(source, source + QStringLiteral("/inner"), true));
    QVERIFY(!QFileInfo::exists(source + QStringLiteral("/inner")));
    QVERIFY(!action.copyDirectoryFiles(source, source, true));
    QVERIFY(!action.copyDirectoryFiles(scratch.filePath(QStringLiteral("missing")),
                                       scratch.filePath(QStringLiteral("dst2")), false));
    QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("dst2"))));
    QCOMPARE(readFile(source + QStringLiteral("/a.txt")), QByteArray("a"));
}

void TestFileUtils::removeTree()
{
    const QString base = m_work.filePath(QStringLiteral("remove"));
    writeFile(base + QStringLiteral("/tree/a.txt"), "a");
    writeFile(base + QStringLiteral("/tree/.hidden"), "h");
    writeFile(base + QStringLiteral("/tree/x/y/z/deep.txt"), "d");
    QDir().mkpath(base + QStringLiteral("/tree/x/empty"));
    QbvFileAction action;
    QVERIFY(action.removeDirWithContent(base + QStringLiteral("/tree")));
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/tree")));
    // Hidden files and deep and empty folders all went with the first call; a second call on the
    // folder that is gone returns false.
    QVERIFY(!action.removeDirWithContent(base + QStringLiteral("/tree")));
}

void TestFileUtils::removeDoesNotFollowLinks()
{
    QTemporaryDir scratch;
    const QString tree = scratch.filePath(QStringLiteral("tree"));
    makeTreeWithLinksOut(tree, scratch.filePath(QStringLiteral("keep")));
    QVERIFY(QFile::link(scratch.filePath(QStringLiteral("nowhere")), tree + QStringLiteral("/dangling")));
    QbvFileAction action;
    // The links, the dangling one included, are removed as links: the folder disappears, while the
    // file behind the folder link keeps its content.
    QVERIFY(action.removeDirWithContent(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readFile(scratch.filePath(QStringLiteral("keep/precious.txt"))), QByteArray("p"));

    // A link given as the folder itself is not a folder to empty.
    QVERIFY(QFile::link(scratch.filePath(QStringLiteral("keep")), scratch.filePath(QStringLiteral("toplink"))));
    QVERIFY(!action.removeDirWithContent(scratch.filePath(QStringLiteral("toplink"))));
    QCOMPARE(readFile(scratch.filePath(QStringLiteral("keep/precious.txt"))), QByteArray("p"));
}

void TestFileUtils::hostNames()
{
    QbvQueryHostName query;
    // An argument that is no address and an empty argument both yield an empty name.
    QCOMPARE(query.queryHostName(QStringLiteral("abc")), QString());
    QCOMPARE(query.queryHostName(QString()), QString());
    // Answered from the hosts file, no resolver traffic.
    QVERIFY(!query.queryHostName(QStringLiteral("127.0.0.1")).isEmpty());
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFileUtils)
#include "test_fileutils.moc"
