// Reading a settings file that may be damaged or hostile: what is read of
// it, which problems are found, values that do not parse, and keeping a
// damaged file aside once with one notice; measuring a file before it is
// written.
#include "qbvsettingsfile.h"
#include "qbvownfiles.h"
#include "../../support/as_user.h"
#include "../../support/noise_bytes.h"
#include "../../support/other_user.h"
#include "../../support/settings_damage.h"
#include "../../support/temp_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests how QbvSettingsFile reads INI files that are damaged, planted by someone else or
// malformed, and how QbvSettingsWriter and the byte measurers behave. Each data function builds
// rows, and its test fetches one row, writes raw bytes to disk, builds a QbvSettingsFile or
// QbvSettingsWriter on them and compares what comes back: entries, problems, keptAs() and notices.
// report() is the step that keeps a damaged file aside and posts to the QbvSettingsNotices
// singleton. That singleton is shared by every test, so tests drain it with takePending() before
// and after they compare notices. Rows that need another user's files run only as root and are
// skipped otherwise.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QFile opened WriteOnly truncates, so a later call on the same path replaces the old bytes
    // rather than appending to them.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comparing the count catches a short write, which would otherwise leave a file that is cut in
    // an unplanned place.
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The entries of the array "A" and their key "v", as "position=value".
QString dump(QbvSettingsFile& file, int most = INT_MAX)
{
    QStringList entries;
    // Positions are zero-based although the file numbers entries from 1: the key "1\v" comes back
    // as position 0. The list holds at most `most` positions.
    const QList<int> positions = file.entries(QStringLiteral("A"), most);
    // The array must be open while reading, so that setArrayIndex(position) resolves "v" to the
    // stored "position+1\v" key.
    file.settings().beginReadArray(QStringLiteral("A"));
    for (int position : positions) {
        file.settings().setArrayIndex(position);
        QString value;
        file.read(QStringLiteral("v"), &value);
        // Gives, for example, "0=a,1=b" for keys 1\v=a and 2\v=b, and "" when no position is
        // listed.
        entries << QStringLiteral("%1=%2").arg(position).arg(value);
    }
    // Closing the array puts the group back, so later reads on the same file are not prefixed with
    // "A/".
    file.settings().endArray();
    return entries.join(QLatin1Char(','));
}

// Puts at path what the operator or another user could have left there:
// "own" or "other" a file holding bytes, "link" the operator's link to
// target, which then holds them, "their link" another user's, "link to
// theirs" the operator's link to a file in another user's open folder,
// "two names" the operator's file with a second name at target, "pipe" a
// named pipe, "missing" nothing.
void plant(const QString& kind, const QString& path, const QString& target, const QByteArray& bytes)
{
    // This covers both "missing" and "missing behind a link". The caller makes the linked folder
    // itself, so nothing is written here.
    if (kind.startsWith(QLatin1String("missing")))
        return;
    if (kind == QLatin1String("pipe")) {
        // The pipe belongs to the running user, so it is refused as "not a file" and not for its
        // owner.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("link to theirs")) {
        // The "theirs" folder lies beside target, inside the test's own folder, so the path can be
        // matched against the "%1/theirs" problem texts.
        const QString theirs = QFileInfo(target).absolutePath() + QStringLiteral("/theirs");
        QVERIFY(QDir().mkpath(theirs));
        writeBytes(theirs + QStringLiteral("/elsewhere.ini"), bytes);
        // Only the folder is handed over, with mode 0777. The file inside stays as written, so the
        // refusal can only come from the folder on the way.
        QVERIFY(torvatest::giveToOtherUser(theirs, 0777));
        QVERIFY(QFile::link(theirs + QStringLiteral("/elsewhere.ini"), path));
    } else if (kind.contains(QLatin1String("link"))) {
        writeBytes(target, bytes);
        QVERIFY(QFile::link(target, path));
        // Only the symlink itself is handed over. target, which holds the bytes, stays the running
        // user's.
        if (kind == QLatin1String("their link"))
            QVERIFY(torvatest::giveToOtherUser(path, 0777));
    } else {
        // This branch takes "own", "other" and "two names". The test maps "other in their folder"
        // to "other" before calling.
        writeBytes(path, bytes);
        if (kind == QLatin1String("other"))
            QVERIFY(torvatest::giveToOtherUser(path, 0644));
        if (kind == QLatin1String("two names"))
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()), 0);
    }
}

bool needsRoot(const QString& kind)
{
    // Matches "other", "their link", "link to theirs" and "other in their folder". Each one hands
    // a file or folder to another account, which needs root.
    return kind == QLatin1String("other") || kind.contains(QLatin1String("their"));
}

// Writes the values as the system's writers do: the file cleared first.
std::function<void(QSettings&)> writerOf(const QVariantMap& values)
{
    // values is captured by copy, so the returned writer can be called after the caller's map is
    // gone. measuredAsWritten calls it twice, once for each renderer.
    return [values](QSettings& settings) {
        // Clearing first drops every key QSettings loaded from an existing file. The output then
        // depends only on values, even when the same path is reused across rows.
        settings.clear();
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            settings.setValue(value.key(), value.value());
    };
}

QByteArray writtenFile(const QString& path, const char* codec, const QVariantMap& values)
{
    {
        QSettings settings(path, QSettings::IniFormat);
        // A null codec leaves QSettings' own default. The null-codec rows in measuredAsWritten
        // compare that default against rendered(nullptr, ...).
        if (codec)
            settings.setIniCodec(codec);
        writerOf(values)(settings);
    }
    return settingsdamage::bytesOf(path);
}

// Text of every UTF-16 code unit, lone surrogates included.
QString noiseText(int size)
{
    // Two noise bytes make one QChar. For example, size 64 takes 128 bytes and gives 64 code
    // units, any of which may be a lone surrogate.
    const QByteArray bytes = noiseBytes(size * 2);
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), size);
}

} // namespace

// Every slot but the three with no data row is a _data/test pair. Only measuredAsWritten fills
// m_dir with rows that reuse one file name, and it can do so because writerOf clears the file.
class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void readsWhatTheFileHolds_data();
    void readsWhatTheFileHolds();
    void damagedFileIsKeptAsideOnce_data();
    void damagedFileIsKeptAsideOnce();
    void onlyTheOperatorsOwnFileIsRead_data();
    void onlyTheOperatorsOwnFileIsRead();
    void onlyTheOperatorsOwnFileIsWritten_data();
    void onlyTheOperatorsOwnFileIsWritten();
    void asTheOperatorTheirFilesStayTheirs();
    void valuesThatDoNotParse_data();
    void valuesThatDoNotParse();
    void missingFile();
    void writtenDespiteTheOldFilesFormat();
    void measuredAsWritten_data();
    void measuredAsWritten();
    void measuredWithoutATemporaryFolder();

private:
    // Shared by several tests. Rows that read take a file named after their data tag, so one row's
    // file never meets another's.
    QTemporaryDir m_dir;
};

void TestSettingsFile::readsWhatTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("most");
    QTest::addColumn<qint64>("mostBytes");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QStringList>("problems");
    // Rows that do not test the byte bound pass the class's own bound, so only "more bytes than
    // the bound" reaches a cut.
    const qint64 whole = QbvSettingsFile::kMostBytes;
    // Stored keys 1\v and 2\v come back as positions 0 and 1. With a size key present and
    // matching, there is no problem.
    QTest::newRow("whole") << QByteArray("[A]\n1\\v=a\n2\\v=b\nsize=2\n") << INT_MAX << whole << "0=a,1=b"
                           << QStringList();
    QTest::newRow("comments and blank lines") << QByteArray("; note\n\n[A]\n1\\v=a\nsize=1\n") << INT_MAX << whole
                                              << "0=a" << QStringList();
    QTest::newRow("empty") << QByteArray() << INT_MAX << whole << "" << QStringList();
    // The missing key 2\v leaves a gap at position 1. Only present entries are listed, and a gap
    // is not reported even though size=3.
    QTest::newRow("a gap") << QByteArray("[A]\n1\\v=a\n3\\v=c\nsize=3\n") << INT_MAX << whole << "0=a,2=c"
                           << QStringList();
    // "01" and "x" are not canonical positions, so they are skipped without a problem. Only 1\v
    // gives an entry.
    QTest::newRow("names that are no positions") << QByteArray("[A]\n1\\v=a\n01\\v=z\nx\\v=y\nsize=1\n") << INT_MAX
                                                 << whole << "0=a" << QStringList();
    QTest::newRow("broken section") << QByteArray("[A]\n1\\v=a\nsize=1\n[broken\n2\\v=b\n") << INT_MAX << whole
                                    << "0=a" << QStringList({"2 行无法读取，第一行是第 4 行"});
    // A line with no "=" is reported by its own number, 3. The lines around it still read.
    QTest::newRow("line without a key") << QByteArray("[A]\n1\\v=a\nnonsense\nsize=1\n") << INT_MAX << whole << "0=a"
                                        << QStringList({"第 3 行无法读取"});
    // The expected problem is a placeholder. The test only checks that at least one problem was
    // found.
    QTest::newRow("random bytes") << noiseBytes(4096) << INT_MAX << whole << ""
                                  << QStringList{QStringLiteral("(the noise decides)")};
    // As some editors leave a file: whole lines but the last line end.
    QTest::newRow("last key without its line end") << QByteArray("[A]\n1\\v=a\n2\\v=b\nsize=2") << INT_MAX
                                                   << whole << "0=a,1=b" << QStringList();
    QTest::newRow("last value quoted, without its line end")
        << QByteArray("[A]\n1\\v=a\n2\\v=\"b, \\\"c\\\"\"\nsize=2") << INT_MAX << whole << "0=a,1=b, \"c\""
        << QStringList();
    QTest::newRow("last section without its line end") << QByteArray("[A]\n1\\v=a\nsize=1\n[B]") << INT_MAX << whole
                                                       << "0=a" << QStringList();
    QTest::newRow("last comment without its line end") << QByteArray("[A]\r\n1\\v=a\r\nsize=1\r\n; note")
                                                       << INT_MAX << whole << "0=a" << QStringList();
    // A last line that shows it was cut is dropped.
    QTest::newRow("cut in its last key") << QByteArray("[A]\n1\\v=a\n2\\v=b\nsi") << INT_MAX << whole << "0=a,1=b"
                                         << QStringList({"文件不完整：最后一行被截断", "“A”有 2 项，但没有记下项数"});
    // An open quote shows the value was cut. The second entry is dropped, so one entry remains.
    QTest::newRow("cut in a quoted value") << QByteArray("[A]\n1\\v=a\n2\\v=\"b, c") << INT_MAX << whole << "0=a"
                                           << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
    // A trailing backslash starts an escape that never ends, so the line counts as cut.
    QTest::newRow("cut in an escape") << QByteArray("[A]\n1\\v=a\n2\\v=b\\") << INT_MAX << whole << "0=a"
                                      << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
    // The file ends in the middle of a multi-byte UTF-8 sequence, so the last line is cut.
    QTest::newRow("cut in a character") << QByteArray("[A]\n1\\v=a\n2\\v=\xe4\xb8") << INT_MAX << whole << "0=a"
                                        << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
    // Array A already has its count, so the cut section header is the only problem.
    QTest::newRow("cut in a section") << QByteArray("[A]\n1\\v=a\nsize=1\n[B") << INT_MAX << whole << "0=a"
                                      << QStringList({"文件不完整：最后一行被截断"});
    // Cut where no line shows it: the array's count tells.
    QTest::newRow("cut after a whole value") << QByteArray("[A]\n1\\v=a\n2\\v=bb") << INT_MAX << whole << "0=a,1=bb"
                                             << QStringList({"“A”有 2 项，但没有记下项数"});
    QTest::newRow("bytes that are no text") << QByteArray("[A]\n1\\v=a\n2\\v=\xff\xfe\nsize=2\n") << INT_MAX << whole
                                            << "0=a" << QStringList({"第 3 行无法读取", "“A”记下 2 项，实有 1 项"});
    QTest::newRow("control character") << QByteArray("[A]\n1\\v=a\x01\nsize=1\n") << INT_MAX << whole << ""
                                       << QStringList({"第 2 行无法读取", "“A”记下 1 项，实有 0 项"});
    QTest::newRow("huge count") << QByteArray("[A]\n1\\v=a\nsize=2147483647\n") << INT_MAX << whole << "0=a"
                                << QStringList({"“A”记下 2147483647 项，实有 1 项"});
    // A count that is not a number is quoted as stored in the problem text.
    QTest::newRow("count that is no number") << QByteArray("[A]\n1\\v=a\nsize=many\n") << INT_MAX << whole << "0=a"
                                             << QStringList({"“A”记下 many 项，实有 1 项"});
    // The bound of 3 limits the entries read, not the file. Four entries are present, the first
    // three are listed, and the overflow is reported.
    QTest::newRow("more entries than the bound")
        << QByteArray("[A]\n1\\v=a\n2\\v=b\n3\\v=c\n4\\v=d\nsize=4\n") << 3 << whole << "0=a,1=b,2=c"
        << QStringList({"“A”有 4 项，超过上限 3 项，其后的项未读取"});
    // The first 19 bytes are "[A]\n" (4), "1\v=a\n" (6), "2\v=b\n" (6) and "3\v" (3). The partial
    // third key after the bound is dropped without a "cut" problem, and the lost size key adds the
    // missing-count problem.
    QTest::newRow("more bytes than the bound") << QByteArray("[A]\n1\\v=a\n2\\v=b\n3\\v=c\nsize=3\n") << INT_MAX
                                               << qint64(19) << "0=a,1=b"
                                               << QStringList({"文件超过 19 字节，其后的部分未读取",
                                                               "“A”有 2 项，但没有记下项数"});
}

void TestSettingsFile::readsWhatTheFileHolds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, most);
    QFETCH(qint64, mostBytes);
    QFETCH(QString, read);
    QFETCH(QStringList, problems);
    // The data tag becomes the file name, so each row's bytes sit in a file of their own in m_dir.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    writeBytes(path, bytes);
    // The third argument is the byte bound, normally kMostBytes.
    QbvSettingsFile file(path, "UTF-8", mostBytes);
    QCOMPARE(dump(file, most), read);
    // Every row is a regular file of the running user's. Damaged content still exists and is still
    // readable; only a refused or non-file path is unreadable.
    QVERIFY(file.exists());
    QVERIFY(!file.isUnreadable());
    // A file counts as damaged exactly when it has at least one problem, so rows with an empty
    // list must read clean.
    QCOMPARE(file.isDamaged(), !problems.isEmpty());
    if (QByteArray(QTest::currentDataTag()) == "random bytes") {
        // Which lines of noise happen to look like lines varies with the
        // noise; that the file is damaged does not.
        QVERIFY(file.problems().size() >= 1);
        return;
    }
    QCOMPARE(file.problems(), problems);
}

void TestSettingsFile::damagedFileIsKeptAsideOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read");
    // Rows of kind "file" hold bytes at the path, "folder" and "pipe" put something that is no
    // file there, and "link" puts the bytes behind the running user's symlink.
    QTest::newRow("broken section") << "file" << QByteArray("[A]\n1\\v=a\nsize=1\n[broken\n") << "0=a";
    QTest::newRow("cut short") << "file" << QByteArray("[A]\n1\\v=a\n2\\v=b\nsiz") << "0=a,1=b";
    QTest::newRow("huge count") << "file" << QByteArray("[A]\n1\\v=a\nsize=2147483647\n") << "0=a";
    QTest::newRow("random bytes") << "file" << noiseBytes(4096) << "";
    QTest::newRow("folder in its place") << "folder" << QByteArray() << "";
    QTest::newRow("pipe in its place") << "pipe" << QByteArray() << "";
    QTest::newRow("cut short, where the operator's link leads") << "link" << QByteArray("[A]\n1\\v=a\nsize=1\n[broken\n")
                                                             << "0=a";
}

void TestSettingsFile::damagedFileIsKeptAsideOnce()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);
    // A folder of its own per row means ".damaged" and ".2.damaged" are always free at the start.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("damaged.ini"));
    // The file itself: where the operator's link leads, which stays.
    const bool linked = kind == QLatin1String("link");
    // real is where the bytes live. For a link that is the target in "synced", and the kept copy
    // is named after it.
    const QString real = linked ? folder.filePath(QStringLiteral("synced/damaged.ini")) : path;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (linked) {
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("synced"))));
        writeBytes(real, bytes);
        QVERIFY(QFile::link(real, path));
    } else {
        writeBytes(path, bytes);
    }

    // The spy is created before the file so it counts every notice this row posts, including the
    // later one.
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    {
        // A pipe is never opened: reading it would wait for a writer.
        QbvSettingsFile file(path, "UTF-8");
        QCOMPARE(dump(file), read);
        QVERIFY(file.isDamaged());
        // A folder or pipe cannot be read at all. Damaged content, even behind a link, is read as
        // far as it goes.
        QCOMPARE(file.isUnreadable(), kind != QLatin1String("file") && !linked);
        // report() is what moves or copies the damaged file aside and posts the notice. keptAs()
        // is checked after it.
        file.report();
        QCOMPARE(file.keptAs(), real + QStringLiteral(".damaged"));
    }
    // One notice is posted per damaged file, however many problems it has.
    QCOMPARE(told.count(), 1);
    // Draining leaves the singleton empty for later tests. The last pending notice names the kept
    // copy.
    const QStringList notices = QbvSettingsNotices::instance()->takePending();
    QVERIFY(!notices.isEmpty());
    QVERIFY(notices.last().contains(real + QStringLiteral(".damaged")));
    if (kind == QLatin1String("file") || linked) {
        // Every byte kept; the file holds what could be read of it, the
        // operator's alone, and the link stays.
        QCOMPARE(settingsdamage::bytesOf(real + QStringLiteral(".damaged")), bytes);
        // The rewritten file belongs to the effective user with mode 600, and its bytes are what
        // could be read of the original.
        QCOMPARE(torvatest::ownerAndMode(real), QStringLiteral("%1:600 file").arg(::geteuid()));
        QCOMPARE(QFileInfo(path).isSymLink(), linked);
        // A second reading of the rewritten file finds no problem, so its report() keeps nothing
        // and posts nothing. The count is still 1 below.
        QbvSettingsFile again(path, "UTF-8");
        QCOMPARE(dump(again), read);
        QCOMPARE(again.problems(), QStringList());
        again.report();
        QCOMPARE(again.keptAs(), QString());
    } else {
        // The folder or pipe is moved away whole, so nothing is left at the path and it can be
        // written below.
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(told.count(), 1);

    // A later damage keeps a copy of its own.
    writeBytes(path, "[A]\n1\\v=b\nsize=9\n");
    QbvSettingsFile later(path, "UTF-8");
    QCOMPARE(dump(later), QStringLiteral("0=b"));
    later.report();
    // ".damaged" is taken by the first copy, so the second one is numbered ".2.damaged".
    QCOMPARE(later.keptAs(), real + QStringLiteral(".2.damaged"));
    QCOMPARE(told.count(), 2);
    QbvSettingsNotices::instance()->takePending();
}

void TestSettingsFile::onlyTheOperatorsOwnFileIsRead_data()
{
    // "kept" whether what lies there is kept aside; "problem" %1 is the
    // test's folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("kept");
    // "kept" rows are those where what lies at the path is moved aside: another user's file and a
    // pipe. Links and anything under a refused folder stay.
    QTest::newRow("the operator's own file") << "own" << "" << false;
    QTest::newRow("the operator's link to their own file") << "link" << "" << false;
    QTest::newRow("the operator's file with a second name") << "two names" << "" << false;
    QTest::newRow("another user's file") << "other" << "该文件属于其他用户" << true;
    QTest::newRow("another user's link to the operator's file")
        << "their link" << "“%1/planted.ini”是其他用户的链接" << false;
    QTest::newRow("the operator's link into another user's open folder")
        << "link to theirs" << "文件夹“%1/theirs”属于其他用户" << false;
    QTest::newRow("a named pipe") << "pipe" << "在该位置上的不是文件" << true;
    QTest::newRow("another user's file in their folder")
        << "other in their folder" << "文件夹“%1/theirs”属于其他用户" << false;
}

// Another local user who could write to the settings folder puts settings
// of theirs there: a file of theirs is not read, nor is a link of theirs or
// one that leads where they can write, nor a pipe, which is not waited for.
// The operator's own link is followed and stays; a file with a second name
// is made anew, so that the other name reaches nothing read. A link is left
// where it is; the operator is told why nothing was read.
void TestSettingsFile::onlyTheOperatorsOwnFileIsRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QFETCH(bool, kept);
    // Rows that change owners cannot run without root and are skipped; the others run as any user.
    if (needsRoot(kind) && ::geteuid() != 0)
        QSKIP("needs root: a file of another user");
    QTemporaryDir folder;
    // The problem text names paths inside this row's folder, which is known only now.
    problem = problem.arg(folder.path());
    const bool theirFolder = kind == QLatin1String("other in their folder");
    // For "other in their folder" the file sits inside "theirs", so the check has to stop at the
    // folder.
    const QString path = folder.filePath(theirFolder ? QStringLiteral("theirs/planted.ini") : QStringLiteral("planted.ini"));
    const QString target = folder.filePath(QStringLiteral("elsewhere.ini"));
    const QByteArray bytes("[A]\n1\\v=a\nsize=1\n");
    if (theirFolder)
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("theirs"))));
    // The folder is handed to the other user only after its file is planted, while the running
    // user can still write there.
    plant(theirFolder ? QStringLiteral("other") : kind, path, target, bytes);
    if (theirFolder)
        QVERIFY(torvatest::giveToOtherUser(folder.filePath(QStringLiteral("theirs")), 0777));

    // Notices left by earlier tests are drained, so only this file's notices are compared below.
    QbvSettingsNotices::instance()->takePending();
    QbvSettingsFile file(path, "UTF-8");
    // A refused file is not read at all, so it yields no entries rather than its planted "0=a".
    QCOMPARE(dump(file), problem.isEmpty() ? QStringLiteral("0=a") : QString());
    QCOMPARE(file.isUnreadable(), !problem.isEmpty());
    QCOMPARE(file.problems(), problem.isEmpty() ? QStringList() : QStringList{problem});
    file.report();
    QStringList notices = QbvSettingsNotices::instance()->takePending();
    // The file with two names is read, then rewritten as the running user's with mode 600. A later
    // write to target then leaves path's bytes unchanged, and one notice mentions the two hard
    // links.
    if (kind == QLatin1String("two names")) {
        QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("%1:600 file").arg(::geteuid()));
        writeBytes(target, "[A]\n1\\v=theirs\nsize=1\n");
        QCOMPARE(settingsdamage::bytesOf(path), bytes);
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().contains(QStringLiteral("有 2 个硬链接")));
        return;
    }
    // An accepted file posts no notice, and the running user's link is still a link after reading.
    if (problem.isEmpty()) {
        QCOMPARE(notices, QStringList());
        QCOMPARE(QFileInfo(path).isSymLink(), kind == QLatin1String("link"));
        return;
    }
    // The refused file is moved aside and the notice names both the path and the kept copy.
    if (kept) {
        QCOMPARE(file.keptAs(), path + QStringLiteral(".damaged"));
        QCOMPARE(notices,
                 QStringList{QStringLiteral("配置文件“%1”未读取：%2。原文件另存为“%1.damaged”。").arg(path, problem)});
        return;
    }
    QCOMPARE(file.keptAs(), QString());
    // Nothing under the other user's folder is moved, copied or reported by report(); its bytes
    // stay as planted.
    if (theirFolder) {
        // Nothing below a refused folder is touched; the start told it.
        QCOMPARE(notices, QStringList());
        QCOMPARE(settingsdamage::bytesOf(path), bytes);
        return;
    }
    // A refused link is left in place, and the notice says so instead of naming a kept copy.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(notices, QStringList{QStringLiteral("配置文件“%1”未读取：%2。该链接保持原样。").arg(path, problem)});
}

void TestSettingsFile::onlyTheOperatorsOwnFileIsWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asLock");
    QTest::addColumn<QString>("refusal");
    // A lock that cannot be used gets this prefix before the same reason a settings file would
    // get.
    const QString lock = QStringLiteral("其锁文件“planted.ini.lock”无法使用：");
    // The "missing" rows expect the writer to make the file with mode 600. The "asLock" rows plant
    // an empty file or pipe at the lock path instead of the settings path.
    QTest::newRow("nothing there") << "missing" << false << "";
    QTest::newRow("nothing there, in a folder the operator linked") << "missing behind a link" << false << "";
    QTest::newRow("the operator's own file") << "own" << false << "";
    QTest::newRow("another user's file") << "other" << false << "该文件属于其他用户";
    QTest::newRow("the operator's link to their own file") << "link" << false << "";
    QTest::newRow("another user's link to the operator's file")
        << "their link" << false << "“%1/planted.ini”是其他用户的链接";
    QTest::newRow("a named pipe") << "pipe" << false << "在该位置上的不是文件";
    QTest::newRow("another user's lock") << "other" << true << lock + "该文件属于其他用户";
    QTest::newRow("a named pipe as the lock") << "pipe" << true << lock + "在该位置上的不是文件";
}

// The settings class reads a file before it writes it, waits for the lock
// beside it and writes where a link leads: it is given neither a pipe, which
// would hold it, nor a link or another user's file. What lies there is left
// as it is, the write fails, and the refusal says why; a file that is
// missing is made with the mode asked for.
void TestSettingsFile::onlyTheOperatorsOwnFileIsWritten()
{
    QFETCH(QString, kind);
    QFETCH(bool, asLock);
    QFETCH(QString, refusal);
    if (needsRoot(kind) && ::geteuid() != 0)
        QSKIP("needs root: a file of another user");
    QTemporaryDir folder;
    refusal = refusal.arg(folder.path());
    // "linked" is the running user's symlink to the folder "real". A path through it must still be
    // accepted and the file made in "real".
    const bool behindLink = kind == QLatin1String("missing behind a link");
    if (behindLink) {
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("real"))));
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("real")), folder.filePath(QStringLiteral("linked"))));
    }
    const QString path = folder.filePath(behindLink ? QStringLiteral("linked/planted.ini") : QStringLiteral("planted.ini"));
    // With asLock the planted thing sits at path.lock, and the settings file itself is never
    // planted.
    const QString planted = asLock ? path + QStringLiteral(".lock") : path;
    const QString target = folder.filePath(QStringLiteral("elsewhere.ini"));
    const QByteArray bytes("[A]\n1\\v=a\nsize=1\n");
    plant(kind, planted, target, asLock ? QByteArray() : bytes);
    // The owner and mode before the writer is made, so a refused row can prove nothing was
    // changed.
    const QString before = torvatest::ownerAndMode(planted);

    // Created before the writer and queried after the writer is gone, so its texts cover what the
    // writer refused.
    QbvSettingsRefusals refusals;
    {
        QbvSettingsWriter writer(path, "UTF-8", 0600);
        QCOMPARE(writer.refusal(), refusal);
        writer.settings().setValue(QStringLiteral("B/w"), QStringLiteral("b"));
        // written() is true only when the sync really put the values on disk, which is the case
        // exactly when nothing was refused.
        writer.settings().sync();
        QCOMPARE(QbvSettingsFile::written(writer.settings()), refusal.isEmpty());
    }
    QCOMPARE(refusals.of(path), refusal);
    QCOMPARE(refusals.texts(),
             refusal.isEmpty() ? QStringList() : QStringList{QStringLiteral("planted.ini：") + refusal});
    if (refusal.isEmpty()) {
        if (kind.startsWith(QLatin1String("missing")))
            QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("%1:600 file").arg(::geteuid()));
        // The operator's link stays, and what it leads to holds the values.
        QCOMPARE(QFileInfo(path).isSymLink(), kind == QLatin1String("link"));
        // setValue("B/w") lands in a [B] section as "w=b". Through a link, bytesOf reads the file
        // the link leads to.
        QVERIFY(settingsdamage::bytesOf(path).contains("w=b"));
        return;
    }
    // Left as it was, and nothing made in the place of a lock.
    QCOMPARE(torvatest::ownerAndMode(planted), before);
    // A pipe's bytes are not read: reading would wait for a writer.
    if (kind != QLatin1String("pipe"))
        QCOMPARE(settingsdamage::bytesOf(planted), asLock ? QByteArray() : bytes);
    if (asLock)
        QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("missing"));
    if (kind == QLatin1String("link"))
        QCOMPARE(settingsdamage::bytesOf(target), bytes);
}

// Run as the operator (the program became the user sudo names): their
// files are read as theirs and what they write stays theirs; a third
// user's file is still refused, and what their link leads to of root's is
// left as it was, the system refusing the write.
void TestSettingsFile::asTheOperatorTheirFilesStayTheirs()
{
    if (::geteuid() != 0)
        QSKIP("needs root: to act as another user");
    QTemporaryDir top;
    // Mode 0755 on the top folder lets the other user pass through it to reach "home".
    QCOMPARE(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const QString home = top.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // The home belongs to the other user with mode 0700, as a real home would, so everything below
    // is reached as that user.
    QVERIFY(torvatest::giveToOtherUser(home, 0700));
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    // HOME is put back when the scope ends, even if a check returns early.
    const auto homeBack = qScopeGuard([homeBefore] { qputenv("HOME", homeBefore); });
    const QString folder = home + QStringLiteral("/.config/Brimvale/TORVA");
    // The folders made as the other user must end up theirs with mode 700, not root's.
    const QString operatorOwns = QStringLiteral("%1:700 folder").arg(torvatest::kOtherUser);
    const QString theirs = folder + QStringLiteral("/report.ini");
    const QString third = folder + QStringLiteral("/third.ini");
    // The operator's link to a file of root's outside the home.
    const QString system = top.filePath(QStringLiteral("passwd"));
    const QString linked = folder + QStringLiteral("/sendReport.ini");
    QString why;
    int opened = -1;
    {
        const torvatest::AsUser as(torvatest::kOtherUser);
        // The true argument creates missing folders. On failure the descriptor is negative and why
        // holds the reason.
        opened = QbvOwnFiles::openFolder(folder, true, &why);
    }
    QVERIFY2(opened >= 0, qPrintable(why));
    ::close(opened);
    QCOMPARE(torvatest::ownerAndMode(home + QStringLiteral("/.config")), operatorOwns);
    QCOMPARE(torvatest::ownerAndMode(folder), operatorOwns);

    writeBytes(theirs, "[A]\n1\\v=a\nsize=1\n");
    QVERIFY(torvatest::giveToOtherUser(theirs, 0600));
    writeBytes(third, "[A]\n1\\v=a\nsize=1\n");
    // The third user's id is one below the other user's. That file is neither root's nor the
    // operator's.
    QCOMPARE(::chown(QFile::encodeName(third).constData(), torvatest::kOtherUser - 1, torvatest::kOtherUser - 1), 0);
    // A root-owned file outside the home, written while the test still runs as root.
    writeBytes(system, "root:x:0:0\n");
    QCOMPARE(::chmod(QFile::encodeName(system).constData(), 0644), 0);
    QVERIFY(QFile::link(system, linked));
    // The link itself belongs to the operator, so it counts as the operator's own link while its
    // target stays root's.
    QVERIFY(torvatest::giveToOtherUser(linked, 0777));
    const QString systemBefore = torvatest::ownerAndMode(system);
    const QString thirdBefore = torvatest::ownerAndMode(third);

    {
        const torvatest::AsUser as(torvatest::kOtherUser);
        // Read as the operator, the operator's own file gives its entry and no problem.
        QbvSettingsFile read(theirs, "UTF-8");
        QCOMPARE(dump(read), QStringLiteral("0=a"));
        QCOMPARE(read.problems(), QStringList());
        // Covers both an existing file and one the writer has to make.
        for (const QString& path : {theirs, folder + QStringLiteral("/new.ini")}) {
            QbvSettingsWriter writer(path, "UTF-8", 0600);
            QCOMPARE(writer.refusal(), QString());
            writer.settings().setValue(QStringLiteral("B/w"), QStringLiteral("b"));
        }
        {
            // Reading and writing both refuse the third user's file with the same reason.
            QbvSettingsFile refused(third, "UTF-8");
            QCOMPARE(refused.problems(), QStringList{QStringLiteral("该文件属于其他用户")});
            QbvSettingsWriter writer(third, "UTF-8", 0600);
            QCOMPARE(writer.refusal(), QStringLiteral("该文件属于其他用户"));
            writer.settings().setValue(QStringLiteral("B/w"), QStringLiteral("b"));
        }
        QbvSettingsWriter writer(linked, "UTF-8", 0600);
        writer.settings().setValue(QStringLiteral("B/w"), QStringLiteral("b"));
        writer.settings().sync();
        // The write through the operator's link to root's file fails, so written() is false.
        QVERIFY(!QbvSettingsFile::written(writer.settings()));
    }
    for (const QString& path : {theirs, folder + QStringLiteral("/new.ini")}) {
        // Both files belong to the operator with mode 600 and hold the new value, though the
        // process had been root.
        QCOMPARE(torvatest::ownerAndMode(path), QStringLiteral("%1:600 file").arg(torvatest::kOtherUser));
        QVERIFY(settingsdamage::bytesOf(path).contains("w=b"));
    }
    // The third user's file and root's file keep their owner, mode and bytes.
    QCOMPARE(torvatest::ownerAndMode(third), thirdBefore);
    QCOMPARE(settingsdamage::bytesOf(third), QByteArray("[A]\n1\\v=a\nsize=1\n"));
    QCOMPARE(torvatest::ownerAndMode(system), systemBefore);
    QCOMPARE(settingsdamage::bytesOf(system), QByteArray("root:x:0:0\n"));
    // Drains whatever this test posted, so later tests start from an empty queue.
    QbvSettingsNotices::instance()->takePending();
}

void TestSettingsFile::valuesThatDoNotParse_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("taken");
    QTest::newRow("int") << "int" << QByteArray("450") << "450";
    // A trailing letter makes the whole value unusable, not just the part after the digits.
    QTest::newRow("int with a letter") << "int" << QByteArray("450x") << "kept";
    QTest::newRow("negative int") << "int" << QByteArray("-5") << "-5";
    // "-1" is rejected for an unsigned value rather than wrapped round.
    QTest::newRow("unsigned below zero") << "uint" << QByteArray("-1") << "kept";
    // The value 4294967296 does not fit 32 bits. The same text is taken for the 64-bit row below.
    QTest::newRow("int beyond 32 bits") << "int" << QByteArray("4294967296") << "kept";
    QTest::newRow("64-bit") << "int64" << QByteArray("4294967296") << "4294967296";
    QTest::newRow("true") << "bool" << QByteArray("true") << "true";
    QTest::newRow("false") << "bool" << QByteArray("false") << "false";
    QTest::newRow("maybe") << "bool" << QByteArray("maybe") << "kept";
    // Only the words true and false are taken as booleans; "1" is not.
    QTest::newRow("one is no boolean") << "bool" << QByteArray("1") << "kept";
    QTest::newRow("double") << "double" << QByteArray("10.5") << "10.5";
    // "nan" parses as a double but is not taken.
    QTest::newRow("not a number") << "double" << QByteArray("nan") << "kept";
    QTest::newRow("date-time") << "datetime" << QByteArray("2024-02-29T23:30:00") << "2024-02-29T23:30:00";
    QTest::newRow("date-time of noise") << "datetime" << QByteArray("soon") << "kept";
    QTest::newRow("list") << "list" << QByteArray("a, b") << "a|b";
    // "@Invalid()" is how QSettings stores an invalid value; read into a list, it gives an empty
    // list.
    QTest::newRow("empty list") << "list" << QByteArray("@Invalid()") << "";
    // Read into text, the comma-separated value keeps its commas instead of being split.
    QTest::newRow("text with commas") << "text" << QByteArray("a, b") << "a, b";
}

void TestSettingsFile::valuesThatDoNotParse()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, stored);
    QFETCH(QString, taken);
    // A file of its own per row: the settings class caches a file it read
    // by its size and time, which a rewrite in the same instant may keep.
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    writeBytes(path, "[G]\nkey=" + stored + "\n");
    QbvSettingsFile file(path, "UTF-8");
    file.settings().beginGroup(QStringLiteral("G"));
    QString result;
    bool read = false;
    if (type == QLatin1String("int")) {
        // 7 is the sentinel: a value that is not taken leaves it unchanged, so result reads "7".
        int value = 7;
        read = file.read(QStringLiteral("key"), &value);
        result = QString::number(value);
    } else if (type == QLatin1String("uint")) {
        uint value = 7;
        read = file.read(QStringLiteral("key"), &value);
        result = QString::number(value);
    } else if (type == QLatin1String("int64")) {
        qint64 value = 7;
        read = file.read(QStringLiteral("key"), &value);
        result = QString::number(value);
    } else if (type == QLatin1String("bool")) {
        bool value = true;
        read = file.read(QStringLiteral("key"), &value);
        result = value ? QStringLiteral("true") : QStringLiteral("false");
        // The boolean sentinel is true, since 7 does not fit. A rejected read must leave it true.
        if (!read)
            QVERIFY(value);
    } else if (type == QLatin1String("double")) {
        double value = 7;
        read = file.read(QStringLiteral("key"), &value);
        result = QString::number(value);
    } else if (type == QLatin1String("datetime")) {
        QDateTime value;
        read = file.read(QStringLiteral("key"), &value);
        // An invalid date-time is mapped to "7" so that it passes the same sentinel check as the
        // other types.
        result = value.isValid() ? value.toString(Qt::ISODate) : QStringLiteral("7");
    } else if (type == QLatin1String("list")) {
        QStringList value{QStringLiteral("7")};
        read = file.read(QStringLiteral("key"), &value);
        result = value.join(QLatin1Char('|'));
    } else {
        QString value = QStringLiteral("7");
        read = file.read(QStringLiteral("key"), &value);
        result = value;
    }
    file.settings().endGroup();
    if (taken == QLatin1String("kept")) {
        QVERIFY(!read);
        // The boolean result is "true", not "7", so it is covered by the check at 593 instead.
        if (type != QLatin1String("bool"))
            QCOMPARE(result, QStringLiteral("7"));
        // The problem quotes the key as "G/key" with its group, together with the stored value.
        QCOMPARE(file.problems(),
                 QStringList{QStringLiteral("“G/key”的值“%1”无法识别，未采用").arg(QString::fromUtf8(stored))});
    } else {
        QVERIFY(read);
        QCOMPARE(result, taken);
        QCOMPARE(file.problems(), QStringList());
    }
    // A value is no damage: nothing is kept aside, nobody is told.
    QVERIFY(!file.isDamaged());
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    file.report();
    QCOMPARE(told.count(), 0);
    QCOMPARE(file.keptAs(), QString());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damaged")));
}

void TestSettingsFile::missingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("missing.ini"));
    QbvSettingsFile file(path, "UTF-8");
    QVERIFY(!file.exists());
    QCOMPARE(dump(file), QString());
    QCOMPARE(file.problems(), QStringList());
    int value = 3;
    // An absent key is not a failure: read() returns true and leaves the default 3 unchanged.
    QVERIFY(file.read(QStringLiteral("A/key"), &value));
    QCOMPARE(value, 3);
    file.report();
    // report() on a missing file creates neither the file nor a kept copy.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".damaged")));
}

void TestSettingsFile::writtenDespiteTheOldFilesFormat()
{
    // The settings class flags the broken line it met reading the old
    // file, after it wrote the new one.
    const QString path = m_dir.filePath(QStringLiteral("written.ini"));
    writeBytes(path, "[broken\n1\\name=a\n");
    QSettings settings(path, QSettings::IniFormat);
    // clear() keeps the loaded keys from reaching the new file.
    settings.clear();
    settings.setValue(QStringLiteral("k"), 1);
    settings.sync();
    // status() still carries the FormatError from reading the broken old file, although the write
    // succeeded.
    QCOMPARE(settings.status(), QSettings::FormatError);
    // written() must therefore judge by more than status(), or this write would count as failed.
    QVERIFY(QbvSettingsFile::written(settings));
    // The new file holds only the new value, in QSettings' "General" section.
    QCOMPARE(settingsdamage::bytesOf(path), QByteArray("[General]\nk=1\n"));

    const QString folder = m_dir.filePath(QStringLiteral("folder.ini"));
    QVERIFY(QDir().mkpath(folder));
    // The path is a folder, so no file can be written there and written() must be false.
    QSettings blocked(folder, QSettings::IniFormat);
    blocked.setValue(QStringLiteral("k"), 1);
    blocked.sync();
    QVERIFY(!QbvSettingsFile::written(blocked));
}

void TestSettingsFile::measuredAsWritten_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QVariantMap>("values");
    // Unicode text, commas and spaces inside values, unsigned numbers, a boolean and a nested
    // array with a gap up to position 10.
    const QVariantMap segments{
        {"NetSegment/1/name", QStringLiteral("广州 网段")},
        {"NetSegment/1/position", QStringLiteral(" 天河区, 三楼 ")},
        {"NetSegment/1/IPV4NetSegment/1/startIP", 3232235776u},
        {"NetSegment/1/IPV4NetSegment/1/endIP", 3232236031u},
        {"NetSegment/1/IPV4NetSegment/1/mask", 24u},
        {"NetSegment/1/IPV4NetSegment/1/bitsMask", false},
        {"NetSegment/1/IPV4NetSegment/size", 1},
        {"NetSegment/10/name", QStringLiteral("Ünïcödé")},
        {"NetSegment/size", 10},
    };
    // Covers a 64-bit number, lists, text with "=" and ";", an empty text, the largest 32-bit
    // unsigned, local and UTC date-times, a one-item list and an empty list.
    const QVariantMap plans{
        {"SchedulePlan/1/bandWidth", qint64(999999999)},
        {"SchedulePlan/1/adapters", QStringList{"bvnpd://eth0", "bvnpd://veth 1"}},
        {"SchedulePlan/1/planName", QStringLiteral("每日计划=甲;乙")},
        {"SchedulePlan/1/lastExecuteTime", QString()},
        {"SchedulePlan/1/executeTime", 4294967295u},
        {"SchedulePlan/1/cycle", 2},
        {"SchedulePlan/1/beginTime", QDateTime(QDate(2024, 5, 1), QTime(10, 0, 5))},
        {"SchedulePlan/1/endTime", QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59), Qt::UTC)},
        {"SchedulePlan/1/weekList", QStringList{"0"}},
        {"SchedulePlan/2/weekList", QStringList()},
        {"SchedulePlan/size", 2},
    };
    // Values that need escaping or quoting: quotes, backslash, tab, newline, control characters, a
    // character outside the basic plane, a leading "@", an embedded NUL and a lone space.
    const QVariantMap reports{
        {"ReportList/1/reportFullPath", QStringLiteral("/home/操作员/报表/TORVA Report 2024-05-01 10-00-05.html")},
        {"ReportList/1/remark", QStringLiteral("\"quoted\" back\\slash\ttab\nline \x01a \x7f\u00ff\U0001F600")},
        {"ReportList/2/remark", QStringLiteral("@at the start")},
        {"ReportList/3/remark", QString(QStringLiteral("nul\0") + QStringLiteral("9 inside"))},
        {"ReportList/4/remark", QStringLiteral(" ")},
        {"ReportList/size", 4},
    };
    // Keys that test QSettings' treatment of "General" and its case, spaces, non-ASCII text and
    // "%".
    const QVariantMap keys{
        {"plain", 1},
        {"General/x", 2},
        {"general", QStringLiteral("top")},
        {"with space/键 é%", 3},
        {"a.b-c_d/%General", 4},
    };
    // Types that QSettings writes in its "@Type(...)" form, as well as an invalid value and the
    // largest 64-bit unsigned.
    const QVariantMap kinds{
        {"bytes", QByteArray("\x00\x80\xff text", 8)},
        {"double", 0.1},
        {"rect", QRect(1, -2, 30, 40)},
        {"size", QSize(5, 6)},
        {"point", QPoint(-7, 8)},
        {"date", QDate(2024, 2, 29)},
        {"invalid", QVariant()},
        {"list of one", QVariantList{QStringLiteral("一")}},
        {"list of two", QVariantList{QStringLiteral("一"), 2}},
        {"huge", std::numeric_limits<qulonglong>::max()},
    };
    QVariantMap noise;
    // Row i keeps 64+97i units from offset 31i. For example, i=7 gives 743 units and keeps the
    // last 526.
    for (int i = 0; i < 8; ++i)
        noise.insert(QStringLiteral("noise/%1").arg(i), noiseText(64 + i * 97).mid(i * 31));
    // Every set is written twice, without a codec and with UTF-8, giving 14 rows.
    for (const QByteArray& codec : {QByteArray(), QByteArray("UTF-8")}) {
        const QByteArray written = codec.isEmpty() ? QByteArray("written without a codec")
                                                   : QByteArray("written with the codec ") + codec;
        QTest::newRow("segments, " + written) << codec << segments;
        QTest::newRow("plans, " + written) << codec << plans;
        QTest::newRow("report list, " + written) << codec << reports;
        QTest::newRow("keys of every kind, " + written) << codec << keys;
        QTest::newRow("values of every kind, " + written) << codec << kinds;
        QTest::newRow("noise, " + written) << codec << noise;
        QTest::newRow("nothing, " + written) << codec << QVariantMap();
    }
}

// A writer's bound is checked on the very bytes that it writes.
void TestSettingsFile::measuredAsWritten()
{
    QFETCH(QByteArray, codec);
    QFETCH(QVariantMap, values);
    // An empty codec column stands for a null codec, so QSettings uses its default.
    const char* iniCodec = codec.isEmpty() ? nullptr : codec.constData();
    // All rows share one file name. The writer clears what the previous row left, so only this
    // row's values are on disk.
    const QByteArray written = writtenFile(m_dir.filePath(QStringLiteral("measured.ini")), iniCodec, values);
    // The rendered bytes must equal the file QSettings writes byte for byte, not just in length.
    QCOMPARE(QbvSettingsFile::rendered(iniCodec, writerOf(values)), written);
    QCOMPARE(QbvSettingsFile::renderedBytes(iniCodec, writerOf(values)), qint64(written.size()));
}

// While the temporary folder cannot be written, a file is measured all the same.
void TestSettingsFile::measuredWithoutATemporaryFolder()
{
    // 600000 copies of a character that takes three bytes in UTF-8 make the value alone 1,800,000
    // bytes.
    const QVariantMap values{{"List/1/name", QString(600000, QChar(0x7f51))}, {"List/size", 1}};
    const QByteArray written = writtenFile(m_dir.filePath(QStringLiteral("large.ini")), "UTF-8", values);
    // The file is larger than the read bound, so the measure must not stop at that bound.
    QVERIFY(written.size() > QbvSettingsFile::kMostBytes);
    qint64 measured = -1;
    {
        // The temporary folder is unwritable only inside this scope. renderedBytes must measure
        // without writing a temporary file.
        torvatest::UnwritableTempFolder nowhere;
        measured = QbvSettingsFile::renderedBytes("UTF-8", writerOf(values));
    }
    QCOMPARE(measured, qint64(written.size()));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the singleton's signals work without a GUI.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
