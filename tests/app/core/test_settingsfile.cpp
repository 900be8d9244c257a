// Reading a settings file that may be damaged or hostile: what is read of
// it, which problems are found, values that do not parse, and keeping a
// damaged file aside once with one notice.
#include "qbvsettingsfile.h"
#include "../../support/settings_damage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The entries of the array "A" and their key "v", as "position=value".
QString dump(QbvSettingsFile& file, int most = INT_MAX)
{
    QStringList entries;
    const QList<int> positions = file.entries(QStringLiteral("A"), most);
    file.settings().beginReadArray(QStringLiteral("A"));
    for (int position : positions) {
        file.settings().setArrayIndex(position);
        QString value;
        file.read(QStringLiteral("v"), &value);
        entries << QStringLiteral("%1=%2").arg(position).arg(value);
    }
    file.settings().endArray();
    return entries.join(QLatin1Char(','));
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void readsWhatTheFileHolds_data();
    void readsWhatTheFileHolds();
    void damagedFileIsKeptAsideOnce_data();
    void damagedFileIsKeptAsideOnce();
    void valuesThatDoNotParse_data();
    void valuesThatDoNotParse();
    void missingFile();
    void writtenDespiteTheOldFilesFormat();

private:
    QTemporaryDir m_dir;
};

void TestSettingsFile::readsWhatTheFileHolds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("most");
    QTest::addColumn<qint64>("mostBytes");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QStringList>("problems");
    const qint64 whole = QbvSettingsFile::kMostBytes;
    QTest::newRow("whole") << QByteArray("[A]\n1\\v=a\n2\\v=b\nsize=2\n") << INT_MAX << whole << "0=a,1=b"
                           << QStringList();
    QTest::newRow("comments and blank lines") << QByteArray("; note\n\n[A]\n1\\v=a\nsize=1\n") << INT_MAX << whole
                                              << "0=a" << QStringList();
    QTest::newRow("empty") << QByteArray() << INT_MAX << whole << "" << QStringList();
    QTest::newRow("a gap") << QByteArray("[A]\n1\\v=a\n3\\v=c\nsize=3\n") << INT_MAX << whole << "0=a,2=c"
                           << QStringList();
    QTest::newRow("names that are no positions") << QByteArray("[A]\n1\\v=a\n01\\v=z\nx\\v=y\nsize=1\n") << INT_MAX
                                                 << whole << "0=a" << QStringList();
    QTest::newRow("broken section") << QByteArray("[A]\n1\\v=a\nsize=1\n[broken\n2\\v=b\n") << INT_MAX << whole
                                    << "0=a" << QStringList({"2 行无法读取，第一行是第 4 行"});
    QTest::newRow("line without a key") << QByteArray("[A]\n1\\v=a\nnonsense\nsize=1\n") << INT_MAX << whole << "0=a"
                                        << QStringList({"第 3 行无法读取"});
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
    QTest::newRow("cut in a quoted value") << QByteArray("[A]\n1\\v=a\n2\\v=\"b, c") << INT_MAX << whole << "0=a"
                                           << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
    QTest::newRow("cut in an escape") << QByteArray("[A]\n1\\v=a\n2\\v=b\\") << INT_MAX << whole << "0=a"
                                      << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
    QTest::newRow("cut in a character") << QByteArray("[A]\n1\\v=a\n2\\v=\xe4\xb8") << INT_MAX << whole << "0=a"
                                        << QStringList({"文件不完整：最后一行被截断", "“A”有 1 项，但没有记下项数"});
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
    QTest::newRow("count that is no number") << QByteArray("[A]\n1\\v=a\nsize=many\n") << INT_MAX << whole << "0=a"
                                             << QStringList({"“A”记下 many 项，实有 1 项"});
    QTest::newRow("more entries than the bound")
        << QByteArray("[A]\n1\\v=a\n2\\v=b\n3\\v=c\n4\\v=d\nsize=4\n") << 3 << whole << "0=a,1=b,2=c"
        << QStringList({"“A”有 4 项，超过上限 3 项，其后的项未读取"});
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
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
    writeBytes(path, bytes);
    QbvSettingsFile file(path, "UTF-8", mostBytes);
    QCOMPARE(dump(file, most), read);
    QVERIFY(file.exists());
    QVERIFY(!file.isUnreadable());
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
    QTest::newRow("broken section") << "file" << QByteArray("[A]\n1\\v=a\nsize=1\n[broken\n") << "0=a";
    QTest::newRow("cut short") << "file" << QByteArray("[A]\n1\\v=a\n2\\v=b\nsiz") << "0=a,1=b";
    QTest::newRow("huge count") << "file" << QByteArray("[A]\n1\\v=a\nsize=2147483647\n") << "0=a";
    QTest::newRow("random bytes") << "file" << noiseBytes(4096) << "";
    QTest::newRow("folder in its place") << "folder" << QByteArray() << "";
    QTest::newRow("pipe in its place") << "pipe" << QByteArray() << "";
}

void TestSettingsFile::damagedFileIsKeptAsideOnce()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("damaged.ini"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        writeBytes(path, bytes);

    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    {
        // A pipe is never opened: reading it would wait for a writer.
        QbvSettingsFile file(path, "UTF-8");
        QCOMPARE(dump(file), read);
        QVERIFY(file.isDamaged());
        QCOMPARE(file.isUnreadable(), kind != QLatin1String("file"));
        file.report();
        QCOMPARE(file.keptAs(), path + QStringLiteral(".damaged"));
    }
    QCOMPARE(told.count(), 1);
    const QStringList notices = QbvSettingsNotices::instance()->takePending();
    QVERIFY(!notices.isEmpty());
    QVERIFY(notices.last().contains(path + QStringLiteral(".damaged")));
    if (kind == QLatin1String("file")) {
        // Every byte kept; the file holds what could be read of it.
        QCOMPARE(settingsdamage::bytesOf(path + QStringLiteral(".damaged")), bytes);
        QbvSettingsFile again(path, "UTF-8");
        QCOMPARE(dump(again), read);
        QCOMPARE(again.problems(), QStringList());
        again.report();
        QCOMPARE(again.keptAs(), QString());
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(told.count(), 1);

    // A later damage keeps a copy of its own.
    writeBytes(path, "[A]\n1\\v=b\nsize=9\n");
    QbvSettingsFile later(path, "UTF-8");
    QCOMPARE(dump(later), QStringLiteral("0=b"));
    later.report();
    QCOMPARE(later.keptAs(), path + QStringLiteral(".2.damaged"));
    QCOMPARE(told.count(), 2);
    QbvSettingsNotices::instance()->takePending();
}

void TestSettingsFile::valuesThatDoNotParse_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("taken");
    QTest::newRow("int") << "int" << QByteArray("450") << "450";
    QTest::newRow("int with a letter") << "int" << QByteArray("450x") << "kept";
    QTest::newRow("negative int") << "int" << QByteArray("-5") << "-5";
    QTest::newRow("unsigned below zero") << "uint" << QByteArray("-1") << "kept";
    QTest::newRow("int beyond 32 bits") << "int" << QByteArray("4294967296") << "kept";
    QTest::newRow("64-bit") << "int64" << QByteArray("4294967296") << "4294967296";
    QTest::newRow("true") << "bool" << QByteArray("true") << "true";
    QTest::newRow("false") << "bool" << QByteArray("false") << "false";
    QTest::newRow("maybe") << "bool" << QByteArray("maybe") << "kept";
    QTest::newRow("one is no boolean") << "bool" << QByteArray("1") << "kept";
    QTest::newRow("double") << "double" << QByteArray("10.5") << "10.5";
    QTest::newRow("not a number") << "double" << QByteArray("nan") << "kept";
    QTest::newRow("date-time") << "datetime" << QByteArray("2024-02-29T23:30:00") << "2024-02-29T23:30:00";
    QTest::newRow("date-time of noise") << "datetime" << QByteArray("soon") << "kept";
    QTest::newRow("list") << "list" << QByteArray("a, b") << "a|b";
    QTest::newRow("empty list") << "list" << QByteArray("@Invalid()") << "";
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
        if (!read)
            QVERIFY(value);
    } else if (type == QLatin1String("double")) {
        double value = 7;
        read = file.read(QStringLiteral("key"), &value);
        result = QString::number(value);
    } else if (type == QLatin1String("datetime")) {
        QDateTime value;
        read = file.read(QStringLiteral("key"), &value);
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
        if (type != QLatin1String("bool"))
            QCOMPARE(result, QStringLiteral("7"));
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
    QVERIFY(file.read(QStringLiteral("A/key"), &value));
    QCOMPARE(value, 3);
    file.report();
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
    settings.clear();
    settings.setValue(QStringLiteral("k"), 1);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::FormatError);
    QVERIFY(QbvSettingsFile::written(settings));
    QCOMPARE(settingsdamage::bytesOf(path), QByteArray("[General]\nk=1\n"));

    const QString folder = m_dir.filePath(QStringLiteral("folder.ini"));
    QVERIFY(QDir().mkpath(folder));
    QSettings blocked(folder, QSettings::IniFormat);
    blocked.setValue(QStringLiteral("k"), 1);
    blocked.sync();
    QVERIFY(!QbvSettingsFile::written(blocked));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
