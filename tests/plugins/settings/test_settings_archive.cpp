// The settings archive: export of the ticked owners into one real zip file
// and import back through every owner, with the segments, a page widget
// and owners that stand for the other plug-ins; fresh temporary folders
// only; hostile and broken archives refused with a message; the export
// dialog and the last folder in "ioSetting.ini".
#include "cexportsettingdialog.h"
#include "csettingsarchive.h"
#include "csystemsettingpage.h"
#include "qbvformat.h"
#include "qbvzip.h"
#include "settingsowners.h"
#include "settingstesthelpers.h"
#include "torvanetsegmentmanager.h"
#include "../../support/private_mounts.h"
#include "../../test_zip_archives.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

bool g_privateMounts = false;

TORVANetSegmentManager* manager()
{
    return TORVANetSegmentManager::instance();
}

void setOneSegment(const QString& name, const QString& position, const char* address)
{
    while (!manager()->items().isEmpty())
        manager()->removeItem(0);
    auto* item = new CNetSegmentSettingItem(name, position);
    const quint32 numeric = QbvFormat::getIpAddress(QString::fromLatin1(address));
    item->segment->AddIPv4Group(numeric, numeric, 0, true);
    QVERIFY(manager()->appendItem(item));
}

QString segmentTexts()
{
    QStringList texts;
    for (const CNetSegmentSettingItem* item : manager()->items())
        texts << item->name + QLatin1Char('|') + item->position + QLatin1Char('|') + item->segment->ruleText();
    return texts.join(QLatin1Char(','));
}

// The entry names as the zip tool of the system lists them.
QStringList unzipListing(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    if (!unzip.waitForFinished(torvatest::kQtryHangGuardMs) || unzip.exitCode() != 0)
        return {QStringLiteral("<unzip failed>")};
    QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

Q_DECLARE_METATYPE(QList<TestEntry>)

class TestSettingsArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTripThroughEveryOwner();
    void operatorFoldersAreNeverTouched();
    void exportFailuresKeepTheOldArchive_data();
    void exportFailuresKeepTheOldArchive();
    void exportOntoAFullVolumeKeepsTheOldArchive();
    void staleArchiveIsReplaced();
    void refusedArchives_data();
    void refusedArchives();
    void archiveOfAnotherZipTool();
    void ownerImportFailureIsReported();
    void oneRefusalAppliesNothing_data();
    void oneRefusalAppliesNothing();
    void absentFilesKeepTheirOwners();
    void oversizedArchives_data();
    void oversizedArchives();
    void largeSegmentFileIsRefusedWhole();
    void handEditedFileIsTaken();
    void lastFolderRoundTrip();
    void exportDialogRowsAndChecks();
    void exportDialogAccept();

private:
    QList<ImportExportSettingInterface*> owners() const;

    // The temporary folder of this process only, so that what the import
    // leaves there can be seen while other tests run.
    QTemporaryDir m_tempRoot;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CSystemSettingPage> m_page;
    CommandedSettingWidget* m_widget = nullptr;
    QStringList m_widgetLog;
    std::unique_ptr<TextSettingOwner> m_references;
    std::unique_ptr<TextSettingOwner> m_thresholds;
};

void TestSettingsArchive::initTestCase()
{
    QVERIFY(m_tempRoot.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tempRoot.path()));
    QCOMPARE(QDir::tempPath(), m_tempRoot.path());
}

void TestSettingsArchive::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_page = std::make_unique<CSystemSettingPage>();
    m_widgetLog.clear();
    m_widget = new CommandedSettingWidget(QStringLiteral("savePacket"), m_dir->filePath(QStringLiteral("own.ini")),
                                          &m_widgetLog);
    m_page->addSettingWidget(m_widget, 5);
    m_references = std::make_unique<TextSettingOwner>(QStringLiteral("参考值"), 1, QStringLiteral("referenceValue.ini"));
    m_thresholds = std::make_unique<TextSettingOwner>(QStringLiteral("事件阈值"), 3, QStringLiteral("eventThreshold.ini"));
}

void TestSettingsArchive::cleanup()
{
    m_page.reset();
    m_dir.reset();
}

// In the registration order of the delivered system.
QList<ImportExportSettingInterface*> TestSettingsArchive::owners() const
{
    return {m_references.get(), m_thresholds.get(), manager(), m_page.get()};
}

void TestSettingsArchive::roundTripThroughEveryOwner()
{
    m_references->value = QStringLiteral("广播包/总数据包 <10");
    m_thresholds->value = QStringLiteral("DNS服务器慢响应 >=300");
    m_widget->value = QStringLiteral("D:/数据包");
    setOneSegment(QStringLiteral("研发部"), QStringLiteral("北京"), "10.9.8.7");

    const QString folder = m_dir->filePath(QStringLiteral("导出"));
    QVERIFY(QDir().mkpath(folder));
    const SettingsArchiveResult exported = CSettingsArchive::exportSettings(owners(), folder + QLatin1Char('/'));
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    QVERIFY2(exported.ok, qPrintable(exported.message));
    QCOMPARE(exported.message, QStringLiteral("成功导出配置信息：") + archive);
    QCOMPARE(unzipListing(archive), QStringList({"systemSettingConfig/eventThreshold.ini",
                                                 "systemSettingConfig/netSegment.ini",
                                                 "systemSettingConfig/referenceValue.ini",
                                                 "systemSettingConfig/savePacket.ini"}));
    // Nothing but the archive is left in the chosen folder.
    QCOMPARE(treeOf(folder), QStringList{QStringLiteral("systemSetting.torvaini")});

    m_references->value.clear();
    m_thresholds->value = QStringLiteral("changed");
    m_widget->value.clear();
    setOneSegment(QStringLiteral("其他"), QString(), "8.8.8.8");
    m_widgetLog.clear();

    const SettingsArchiveResult imported = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY2(imported.ok, qPrintable(imported.message));
    QCOMPARE(imported.message, QStringLiteral("成功导入配置：参考值、事件阈值、网段配置、基本设置"));
    QCOMPARE(m_references->value, QStringLiteral("广播包/总数据包 <10"));
    QCOMPARE(m_thresholds->value, QStringLiteral("DNS服务器慢响应 >=300"));
    QCOMPARE(m_widget->value, QStringLiteral("D:/数据包"));
    // Checked before any owner took its file.
    QCOMPARE(m_widgetLog, QStringList({"savePacket check", "savePacket import"}));
    QCOMPARE(m_references->calls, QStringList({"export", "check", "import"}));
    QCOMPARE(segmentTexts(), QStringLiteral("研发部|北京|10.9.8.7\n"));
    QString name;
    QVERIFY(manager()->queryNetSegment(qbswap(QbvFormat::getIpAddress(QStringLiteral("10.9.8.7"))), &name, nullptr));
    QCOMPARE(name, QStringLiteral("研发部"));
    // The unpacked files went with their temporary folder.
    QCOMPARE(treeOf(folder), QStringList{QStringLiteral("systemSetting.torvaini")});
}

void TestSettingsArchive::operatorFoldersAreNeverTouched()
{
    // Folders named as the old export and import used them, with files of
    // the operator's.
    const QString folder = m_dir->path();
    writeFile(folder + QStringLiteral("/systemSettingConfig/mine.txt"), "keep");
    writeFile(folder + QStringLiteral("/systemSetting/mine.txt"), "keep too");
    m_references->value = QStringLiteral("x");

    QVERIFY(CSettingsArchive::exportSettings({m_references.get()}, folder + QLatin1Char('/')).ok);
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    QCOMPARE(unzipListing(archive), QStringList{QStringLiteral("systemSettingConfig/referenceValue.ini")});
    QVERIFY(CSettingsArchive::importSettings({m_references.get()}, archive).ok);
    QCOMPARE(treeOf(folder), QStringList({"systemSetting", "systemSetting.torvaini", "systemSetting/mine.txt",
                                          "systemSettingConfig", "systemSettingConfig/mine.txt"}));
    QCOMPARE(fileBytes(folder + QStringLiteral("/systemSettingConfig/mine.txt")), QByteArray("keep"));
    QCOMPARE(fileBytes(folder + QStringLiteral("/systemSetting/mine.txt")), QByteArray("keep too"));
}

void TestSettingsArchive::exportFailuresKeepTheOldArchive_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing ticked") << "none" << "请至少选择一项要导出的配置.";
    QTest::newRow("owner writes nothing") << "silent" << "导出配置失败，以下配置未能写出：事件阈值";
    QTest::newRow("page without widgets writes nothing") << "emptyPage" << "导出配置失败，以下配置未能写出：基本设置";
    QTest::newRow("owner has one of its files refused")
        << "refused" << "导出配置失败，以下配置未能写出：事件阈值（planted.ini：在该位置上的不是文件）";
    QTest::newRow("folder cannot take the archive")
        << "badFolder" << QStringLiteral("导出配置失败：无法写入%1：") + QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

void TestSettingsArchive::exportFailuresKeepTheOldArchive()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QString folder = m_dir->path();
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    writeFile(archive, "the archive of yesterday");

    QList<ImportExportSettingInterface*> chosen = {m_references.get(), m_thresholds.get()};
    CSystemSettingPage emptyPage;
    QTemporaryDir own;
    if (failure == QLatin1String("none")) {
        chosen.clear();
    } else if (failure == QLatin1String("silent")) {
        m_thresholds->writesNothing = true;
    } else if (failure == QLatin1String("emptyPage")) {
        chosen.append(&emptyPage);
    } else if (failure == QLatin1String("refused")) {
        // A pipe where the owner keeps a second file: nothing waits for it.
        m_thresholds->alsoCopies = own.filePath(QStringLiteral("planted.ini"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_thresholds->alsoCopies).constData(), 0600), 0);
    } else {
        folder = archive; // a file, not a folder
    }
    const SettingsArchiveResult result = CSettingsArchive::exportSettings(chosen, folder + QLatin1Char('/'));
    QVERIFY(!result.ok);
    if (message.contains(QLatin1String("%1")))
        message = message.arg(folder + QStringLiteral("/systemSetting.torvaini"));
    QCOMPARE(result.message, message);
    QCOMPARE(fileBytes(archive), QByteArray("the archive of yesterday"));
    QCOMPARE(treeOf(m_dir->path()), QStringList{QStringLiteral("systemSetting.torvaini")});
}

// A volume that fills up while the archive is written: the archive of
// yesterday stays whole, and the operator reads why the new one is not there.
void TestSettingsArchive::exportOntoAFullVolumeKeepsTheOldArchive()
{
    if (!g_privateMounts)
        QSKIP("needs root to mount a small volume in a mount namespace of its own");
    const QString folder = m_dir->filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(privatemounts::mountTmpfs(folder, "64k"));
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    writeFile(archive, "the archive of yesterday");
    privatemounts::fillUp(folder);
    m_thresholds->value = QString(4000, QLatin1Char('t'));

    const SettingsArchiveResult result = CSettingsArchive::exportSettings({m_thresholds.get()}, folder + QLatin1Char('/'));
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("导出配置失败：无法写入%1：%2")
                                 .arg(archive, QString::fromLocal8Bit(std::strerror(ENOSPC))));
    QCOMPARE(fileBytes(archive), QByteArray("the archive of yesterday"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("filler"), QStringLiteral("systemSetting.torvaini")}));
    umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

void TestSettingsArchive::staleArchiveIsReplaced()
{
    const QString archive = m_dir->filePath(QStringLiteral("systemSetting.torvaini"));
    QVERIFY(makeArchive(archive, {{"systemSettingConfig/old.ini", "old", false}}));
    m_thresholds->value = QStringLiteral("new");
    QVERIFY(CSettingsArchive::exportSettings({m_thresholds.get()}, m_dir->path() + QLatin1Char('/')).ok);
    QCOMPARE(unzipListing(archive), QStringList{QStringLiteral("systemSettingConfig/eventThreshold.ini")});
}

void TestSettingsArchive::refusedArchives_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QTest::addColumn<QString>("message");
    const QString unsafe = QStringLiteral("导入配置失败：无法解压配置文件，或其中含有不安全的路径：");
    const QString empty = QStringLiteral("导入配置失败：配置文件中没有配置：");
    QTest::newRow("parent folder") << QList<TestEntry>{{"../evil.ini", "x", false}} << unsafe;
    QTest::newRow("parent inside the folder")
        << QList<TestEntry>{{"systemSettingConfig/../../evil.ini", "x", false}} << unsafe;
    QTest::newRow("absolute name") << QList<TestEntry>{{"/tmp/torva-evil-settings.ini", "x", false}} << unsafe;
    QTest::newRow("backslash climb") << QList<TestEntry>{{"a\\..\\..\\evil.ini", "x", false}} << unsafe;
    QTest::newRow("drive prefix") << QList<TestEntry>{{"C:/evil.ini", "x", false}} << unsafe;
    QTest::newRow("link entry") << QList<TestEntry>{{"systemSettingConfig/netSegment.ini", "/etc/passwd", true}}
                                << unsafe;
    QTest::newRow("good entry before a bad one")
        << QList<TestEntry>{{"systemSettingConfig/referenceValue.ini", "[General]\nvalue=bad\n", false},
                            {"../evil.ini", "x", false}}
        << unsafe;
    QTest::newRow("no files at all") << QList<TestEntry>{{"systemSettingConfig/", "", false}} << empty;
}

void TestSettingsArchive::refusedArchives()
{
    QFETCH(QList<TestEntry>, entries);
    QFETCH(QString, message);
    const QString folder = m_dir->filePath(QStringLiteral("in/deeper"));
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + QStringLiteral("/systemSetting.torvaini");
    QVERIFY(makeArchive(archive, entries));
    m_references->value = QStringLiteral("kept");
    setOneSegment(QStringLiteral("留下"), QString(), "10.1.2.3");
    const QStringList tempBefore = QDir::temp().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const SettingsArchiveResult result = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message + archive);
    // No owner was asked, nothing was written anywhere.
    QCOMPARE(m_references->calls, QStringList());
    QCOMPARE(m_widgetLog, QStringList());
    QCOMPARE(m_references->value, QStringLiteral("kept"));
    QCOMPARE(segmentTexts(), QStringLiteral("留下||10.1.2.3\n"));
    QCOMPARE(treeOf(m_dir->path()), QStringList({"in", "in/deeper", "in/deeper/systemSetting.torvaini"}));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/torva-evil-settings.ini")));
    QCOMPARE(QDir::temp().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore);
}

void TestSettingsArchive::archiveOfAnotherZipTool()
{
    // Files at the top of the archive, as an operator's zip tool packs them;
    // a file that is no archive at all is refused.
    const QString source = m_dir->filePath(QStringLiteral("files"));
    writeFile(source + QStringLiteral("/eventThreshold.ini"), "[General]\nvalue=\"\\x7ebf\"\n");
    const QString archive = m_dir->filePath(QStringLiteral("top.torvaini"));
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("eventThreshold.ini")});
    QVERIFY(zip.waitForFinished(torvatest::kQtryHangGuardMs));
    QCOMPARE(zip.exitCode(), 0);
    QVERIFY(CSettingsArchive::importSettings({m_thresholds.get()}, archive).ok);
    QCOMPARE(m_thresholds->value, QStringLiteral("线"));

    const QString broken = m_dir->filePath(QStringLiteral("broken.torvaini"));
    writeFile(broken, "PK\x03\x04 not really");
    const SettingsArchiveResult result = CSettingsArchive::importSettings({m_thresholds.get()}, broken);
    QVERIFY(!result.ok);
    QVERIFY(result.message.startsWith(QStringLiteral("导入配置失败")));
    QVERIFY(!CSettingsArchive::importSettings({m_thresholds.get()}, m_dir->filePath(QStringLiteral("gone"))).ok);
}

void TestSettingsArchive::ownerImportFailureIsReported()
{
    m_references->value = QStringLiteral("a");
    m_thresholds->value = QStringLiteral("b");
    QVERIFY(CSettingsArchive::exportSettings({m_references.get(), m_thresholds.get()}, m_dir->path() + QLatin1Char('/')).ok);
    m_references->failsImport = true;
    const SettingsArchiveResult result = CSettingsArchive::importSettings(
        {m_references.get(), m_thresholds.get()}, m_dir->filePath(QStringLiteral("systemSetting.torvaini")));
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("以下配置导入失败：参考值"));
    // An owner that fails after its check passed: the others still got
    // their settings, which their checks had found whole.
    QCOMPARE(m_thresholds->calls, QStringList({"export", "check", "import"}));
}

void TestSettingsArchive::oneRefusalAppliesNothing_data()
{
    QTest::addColumn<QString>("refusing");
    QTest::addColumn<QString>("message");
    QTest::newRow("first owner") << "references" << "参考值：referenceValue.ini：第 2 行无法读取";
    QTest::newRow("last owner") << "page" << "基本设置：savePacket.ini：“SavePacket/AutoSave”的值“maybe”无法识别，未采用";
    QTest::newRow("segments") << "segments"
                              << "网段配置：netSegment.ini：文件不完整：最后一行被截断\n"
                                 "网段配置：netSegment.ini：“NetSegment”有 1 项，但没有记下项数";
}

void TestSettingsArchive::oneRefusalAppliesNothing()
{
    QFETCH(QString, refusing);
    QFETCH(QString, message);
    m_references->value = QStringLiteral("from the archive");
    m_thresholds->value = QStringLiteral("from the archive");
    m_widget->value = QStringLiteral("from the archive");
    setOneSegment(QStringLiteral("归档"), QString(), "10.9.8.7");
    QVERIFY(CSettingsArchive::exportSettings(owners(), m_dir->path() + QLatin1Char('/')).ok);
    const QString archive = m_dir->filePath(QStringLiteral("systemSetting.torvaini"));
    if (refusing == QLatin1String("segments")) {
        // A real owner finds its file cut short: repacked with the zip tool.
        QTemporaryDir unpacked;
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), unpacked.path()});
        QVERIFY(unzip.waitForFinished(torvatest::kQtryHangGuardMs));
        const QString file = unpacked.filePath(QStringLiteral("systemSettingConfig/netSegment.ini"));
        QByteArray bytes = fileBytes(file);
        // Cut within the last key, "size=1\n".
        QVERIFY(bytes.endsWith("size=1\n"));
        bytes.chop(4);
        writeFile(file, bytes);
        QFile::remove(archive);
        QProcess zip;
        zip.setWorkingDirectory(unpacked.path());
        zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), archive, QStringLiteral("systemSettingConfig")});
        QVERIFY(zip.waitForFinished(torvatest::kQtryHangGuardMs));
        QCOMPARE(zip.exitCode(), 0);
    } else if (refusing == QLatin1String("references")) {
        m_references->refusal = QStringLiteral("referenceValue.ini：第 2 行无法读取");
    } else {
        m_widget->refuses = QStringLiteral("savePacket.ini：“SavePacket/AutoSave”的值“maybe”无法识别，未采用");
    }
    m_references->value = QStringLiteral("kept");
    m_thresholds->value = QStringLiteral("kept");
    m_widget->value = QStringLiteral("kept");
    setOneSegment(QStringLiteral("留下"), QString(), "10.1.2.3");
    m_widgetLog.clear();
    m_references->calls.clear();
    m_thresholds->calls.clear();

    const SettingsArchiveResult result = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("导入配置失败，未导入任何配置：\n") + message);
    // Every owner was asked, none took anything.
    QCOMPARE(m_references->calls, QStringList{QStringLiteral("check")});
    QCOMPARE(m_thresholds->calls, QStringList{QStringLiteral("check")});
    QCOMPARE(m_widgetLog, QStringList{QStringLiteral("savePacket check")});
    QCOMPARE(m_references->value, QStringLiteral("kept"));
    QCOMPARE(m_thresholds->value, QStringLiteral("kept"));
    QCOMPARE(m_widget->value, QStringLiteral("kept"));
    QCOMPARE(segmentTexts(), QStringLiteral("留下||10.1.2.3\n"));
}

void TestSettingsArchive::absentFilesKeepTheirOwners()
{
    m_references->value = QStringLiteral("new");
    QVERIFY(CSettingsArchive::exportSettings({m_references.get()}, m_dir->path() + QLatin1Char('/')).ok);
    m_references->value = QStringLiteral("old");
    m_thresholds->value = QStringLiteral("kept");
    m_widget->value = QStringLiteral("kept");
    setOneSegment(QStringLiteral("留下"), QString(), "10.1.2.3");
    m_widgetLog.clear();
    m_thresholds->calls.clear();

    const SettingsArchiveResult result =
        CSettingsArchive::importSettings(owners(), m_dir->filePath(QStringLiteral("systemSetting.torvaini")));
    QVERIFY(result.ok);
    QCOMPARE(result.message,
             QStringLiteral("成功导入配置：参考值\n配置文件中没有以下配置，保持不变：事件阈值、网段配置、基本设置"));
    QCOMPARE(m_references->value, QStringLiteral("new"));
    // Owners whose files are missing are not asked to import at all.
    QCOMPARE(m_thresholds->calls, QStringList{QStringLiteral("check")});
    QCOMPARE(m_thresholds->value, QStringLiteral("kept"));
    QCOMPARE(m_widgetLog, QStringList());
    QCOMPARE(m_widget->value, QStringLiteral("kept"));
    QCOMPARE(segmentTexts(), QStringLiteral("留下||10.1.2.3\n"));
}

void TestSettingsArchive::oversizedArchives_data()
{
    QTest::addColumn<QList<TestEntry>>("entries");
    QList<TestEntry> many;
    static QList<QByteArray> names;
    for (int i = 0; i < 65; ++i)
        names << QByteArray("systemSettingConfig/file") + QByteArray::number(i) + ".ini";
    for (const QByteArray& name : qAsConst(names))
        many << TestEntry{name.constData(), "[General]\nvalue=x\n", false};
    QTest::newRow("more files than settings") << many;
    QTest::newRow("more bytes than settings") << QList<TestEntry>{zerosEntry("systemSettingConfig/netSegment.ini", 17)};
}

void TestSettingsArchive::oversizedArchives()
{
    QFETCH(QList<TestEntry>, entries);
    const QString archive = m_dir->filePath(QStringLiteral("big.torvaini"));
    QVERIFY(makeArchive(archive, entries));
    setOneSegment(QStringLiteral("留下"), QString(), "10.1.2.3");
    const SettingsArchiveResult result = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("导入配置失败：无法解压配置文件，或其中含有不安全的路径：") + archive);
    QCOMPARE(m_references->calls, QStringList());
    QCOMPARE(segmentTexts(), QStringLiteral("留下||10.1.2.3\n"));
}

void TestSettingsArchive::largeSegmentFileIsRefusedWhole()
{
    // 100,000 segments: many times what an operator keeps.
    const QString source = m_dir->filePath(QStringLiteral("source/systemSettingConfig"));
    QVERIFY(QDir().mkpath(source));
    {
        QSettings settings(source + QStringLiteral("/netSegment.ini"), QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("NetSegment"), 100000);
        for (int i = 0; i < 100000; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("name"), QStringLiteral("s%1").arg(i));
        }
        settings.endArray();
    }
    const QString archive = m_dir->filePath(QStringLiteral("systemSetting.torvaini"));
    QbvZip zip;
    QVERIFY(zip.Zip_PackFiles(source, archive));
    setOneSegment(QStringLiteral("留下"), QString(), "10.1.2.3");

    // Refused for its size before it is read, which the message says; how
    // soon is no check of a test on a machine of any load.
    const SettingsArchiveResult result = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith(QStringLiteral("导入配置失败，未导入任何配置：\n网段配置：netSegment.ini：文件超过")),
             qPrintable(result.message));
    QCOMPARE(segmentTexts(), QStringLiteral("留下||10.1.2.3\n"));
}

// A file whose last line lacks only its line end, as some editors leave
// it, is taken as it is.
void TestSettingsArchive::handEditedFileIsTaken()
{
    const QString source = m_dir->filePath(QStringLiteral("source/systemSettingConfig"));
    QVERIFY(QDir().mkpath(source));
    setOneSegment(QStringLiteral("手改"), QStringLiteral("杭州"), "10.4.5.6");
    QVERIFY(manager()->save(source + QStringLiteral("/netSegment.ini")));
    QByteArray bytes = fileBytes(source + QStringLiteral("/netSegment.ini"));
    QVERIFY(bytes.endsWith('\n'));
    bytes.chop(1);
    writeFile(source + QStringLiteral("/netSegment.ini"), bytes);
    const QString archive = m_dir->filePath(QStringLiteral("systemSetting.torvaini"));
    QbvZip zip;
    QVERIFY(zip.Zip_PackFiles(source, archive));
    setOneSegment(QStringLiteral("其他"), QString(), "8.8.8.8");

    const SettingsArchiveResult result = CSettingsArchive::importSettings(owners(), archive);
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(segmentTexts(), QStringLiteral("手改|杭州|10.4.5.6\n"));
}

void TestSettingsArchive::lastFolderRoundTrip()
{
    const QString ini = m_dir->filePath(QStringLiteral("ioSetting.ini"));
    QCOMPARE(CSettingsArchive::lastFolder(ini), QString());
    const QString folder = QStringLiteral("/home/操作员/配置 备份");
    QVERIFY(CSettingsArchive::setLastFolder(ini, folder));
    QCOMPARE(CSettingsArchive::lastFolder(ini), folder);
    // Written without a codec: non-ASCII characters stand as escapes.
    const QByteArray bytes = fileBytes(ini);
    QVERIFY(bytes.contains("1\\ioSettingPath=/home/\\x64cd"));
    QVERIFY(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }));
    QVERIFY(CSettingsArchive::setLastFolder(ini, QStringLiteral("/tmp")));
    QCOMPARE(CSettingsArchive::lastFolder(ini), QStringLiteral("/tmp"));
}

void TestSettingsArchive::exportDialogRowsAndChecks()
{
    const QString ini = m_dir->filePath(QStringLiteral("ioSetting.ini"));
    CExportSettingDialog dialog(owners(), ini);
    QCOMPARE(dialog.size(), QSize(336, 187));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("导出配置"));
    CSettingTableModel* model = dialog.model();
    QCOMPARE(model->rowCount(), 4);
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) {
        names << model->data(model->index(row, 1)).toString();
        QCOMPARE(model->data(model->index(row, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }
    // By order(), whatever the registration order.
    QCOMPARE(names, QStringList({"基本设置", "参考值", "网段配置", "事件阈值"}));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("名称"));
    QCOMPARE(model->headerData(2, Qt::Vertical).toInt(), 3);
    QCOMPARE(model->flags(model->index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(model->flags(model->index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);

    QVERIFY(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model->setData(model->index(1, 1), QStringLiteral("x"), Qt::EditRole));
    QVERIFY(!model->setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(model->data(model->index(1, 1)).toString(), QStringLiteral("参考值"));
    QCOMPARE(model->checkedOwners(), QList<ImportExportSettingInterface*>{m_references.get()});
    QVERIFY(model->setData(model->index(1, 0), 1, Qt::CheckStateRole));
    QCOMPARE(model->checkedOwners(), QList<ImportExportSettingInterface*>());
}

namespace {

// The export dialog with the folder question answered by the test.
class AnsweredExportDialog : public CExportSettingDialog {
public:
    using CExportSettingDialog::CExportSettingDialog;
    QString answer;
    QStringList asked;

protected:
    QString chooseFolder(const QString& startFolder) override
    {
        asked << startFolder;
        return answer;
    }
};

} // namespace

void TestSettingsArchive::exportDialogAccept()
{
    const QString ini = m_dir->filePath(QStringLiteral("ioSetting.ini"));
    const QString target = m_dir->filePath(QStringLiteral("备份/今天"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(CSettingsArchive::setLastFolder(ini, m_dir->filePath(QStringLiteral("备份/昨天"))));
    AnsweredExportDialog dialog(owners(), ini);
    dialog.show();
    auto* confirm = dialog.findChild<QPushButton*>(QStringLiteral("confirmPushButton"));
    {
        MessageBoxAnswerer answerer;
        confirm->click();
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("请至少选择一项要导出的配置.")});
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.asked, QStringList());

    dialog.model()->setData(dialog.model()->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    {
        // Cancelling the folder question keeps the dialog open, silently.
        MessageBoxAnswerer answerer;
        confirm->click();
        QCOMPARE(answerer.texts, QStringList());
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.asked, QStringList{m_dir->filePath(QStringLiteral("备份"))});

    setOneSegment(QStringLiteral("出口"), QString(), "10.0.0.1");
    dialog.answer = target;
    {
        MessageBoxAnswerer answerer;
        confirm->click();
        QCOMPARE(answerer.texts, QStringList{QStringLiteral("成功导出配置信息：") + target +
                                             QStringLiteral("/systemSetting.torvaini")});
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(unzipListing(target + QStringLiteral("/systemSetting.torvaini")),
             QStringList{QStringLiteral("systemSettingConfig/netSegment.ini")});
    QCOMPARE(CSettingsArchive::lastFolder(ini), target);

    // Cancel closes without exporting and still remembers the folder.
    QVERIFY(CSettingsArchive::setLastFolder(ini, QString()));
    AnsweredExportDialog second(owners(), ini);
    QCOMPARE(second.lastFolder(), QString());
    second.show();
    second.findChild<QPushButton*>(QStringLiteral("cancelPushButton"))->click();
    QCOMPARE(second.result(), int(QDialog::Rejected));
    QVERIFY(QFileInfo::exists(ini));
}

PRIVATE_MOUNTS_QTEST_MAIN(TestSettingsArchive)
#include "test_settings_archive.moc"
