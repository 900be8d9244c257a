// The event-threshold registry with "eventThreshold.ini" bound by position,
// its place in the settings archive, and the editor page: one table per
// group, the severity combo and the threshold line edit.
#include "ceventthresholdmodel.h"
#include "ceventthresholdwidget.h"
#include "cregstereventthreshold.h"
#include "securitythresholds.h"
#include "systemthresholds.h"

#include "qbvpluginmanager.h"
#include "qbvsettingsfile.h"
#include "qbvtableview.h"
#include "../../../support/settings_damage.h"
#include "../../../support/threshold_entry.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace thresholdtest;

namespace {

// Looks up a group's list by its Latin-1 name and returns it by reference. When the registry has
// no such group, it returns one static empty list instead, so callers can call size() or first()
// without a null check. That empty list is shared by every missed lookup for the whole run.
CEventThresholdList& groupList(CRegsterEventThreshold& registry, const char* group)
{
    static CEventThresholdList empty;
    CEventThresholdList* list = registry.items()->value(QString::fromLatin1(group));
    return list ? *list : empty;
}

// Every item as "severity/value", or "severity/value/second" for pair
// items, group by group.
QString snapshot(CRegsterEventThreshold& registry)
{
    QStringList parts;
    for (auto group = registry.items()->cbegin(); group != registry.items()->cend(); ++group) {
        QStringList items;
        for (EVENT_THRESHOLD_ITEM* item : *group.value()) {
            // Severity and currentValue are cast to int, so the snapshot shows whole numbers only.
            // The dynamic_cast adds the second number only for PairItem; for example the ARP storm
            // default reads "2/10/50" while the port scan reads "2/6".
            QString text = QStringLiteral("%1/%2").arg(int(item->severity)).arg(int(item->currentValue));
            if (auto* pair = dynamic_cast<PairItem*>(item))
                text += QStringLiteral("/%1").arg(int(pair->analysisValue));
            items << text;
        }
        // Each group becomes "key:item item …" and groups are joined by " | " in the order the
        // registry's map iterates. The expected strings in the tests rely on FaultDiagonis coming
        // before SecurityAnalysis.
        parts << group.key() + QLatin1Char(':') + items.join(QLatin1Char(' '));
    }
    return parts.join(QLatin1String(" | "));
}

// Yields an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate keeps nothing of a longer earlier file. A failed QVERIFY here returns from this helper
// only, so the calling test goes on and fails later on its own checks.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The tables of the editor page, in page order.
QList<QbvTableView*> tablesOf(QWidget& page)
{
    // FindDirectChildrenOnly keeps any table nested deeper out of the list. The order is that of
    // the page's direct children, which the tests index as table 0 for faults and table 1 for
    // security.
    return page.findChildren<QbvTableView*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

// QtTest runs the private slots in declaration order. Each *_data slot fills the rows that its
// matching test slot reads with QFETCH, and the test slot runs once per row.
class TestThresholds : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void groupsAndOwnership();
    void fileRoundTrip();
    void loadBindsByPosition_data();
    void loadBindsByPosition();
    void damagedFileKeepsWhatItHeld_data();
    void damagedFileKeepsWhatItHeld();
    void restoreDefaults();
    void exportAndImport();
    void settingsArchiveAndUserFile();
    void modelShowsItems_data();
    void modelShowsItems();
    void modelEditsOnlyWithEditRole();
    void editThreshold_data();
    void editThreshold();
    void editSeverity_data();
    void editSeverity();
    void thresholdsKeepToTheirEvents_data();
    void thresholdsKeepToTheirEvents();
    void pageHasOneTablePerGroup();
    void pageByClassName();

private:
    // A temporary folder that lives as long as the test object. initTestCase points the
    // "settingsFolder" application property at it, so load(), save() and the user-file checks only
    // ever touch this folder.
    QTemporaryDir m_settingsFolder;
};

void TestThresholds::initTestCase()
{
    QVERIFY(m_settingsFolder.isValid());
    // This must be set before any registry is built, because settingsArchiveAndUserFile and
    // restoreDefaults look for eventThreshold.ini in this folder.
    qApp->setProperty("settingsFolder", m_settingsFolder.path());
    // FAKE_PLUGIN_DIR comes from the build. The plugin manager must load exactly three plugins
    // before any test runs.
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(FAKE_PLUGIN_DIR)));
    QCOMPARE(QbvPluginManager::instance()->pluginList().size(), 3);
}

void TestThresholds::groupsAndOwnership()
{
    // The counter is reset so that the comparison after the block counts only the items destroyed
    // by this registry.
    TableItem::destroyedItems = 0;
    // This row's group is in neither table; the registry is expected to refuse it and leave it
    // with the caller.
    const ItemRow stray = {"STRAY", "其他", 2, 0, 0, 0, -1, 0, ""};
    auto* outsider = new TableItem(stray);
    {
        CRegsterEventThreshold registry;
        // Security items first: the map still lists the fault group first.
        for (int i = int(std::size(kSystemItems)) - 1; i >= 0; --i) {
            if (kSystemItems[i].group == 1)
                registry.registerEventThreshold(makeItem(kSystemItems[i]));
        }
        registry.registerEventThreshold(outsider);
        // A null item must be ignored: the counts below stay at 9 and 7.
        registry.registerEventThreshold(nullptr);
        for (const ItemRow& row : kSystemItems) {
            if (row.group == 0)
                registry.registerEventThreshold(makeItem(row));
        }
        QCOMPARE(registry.items()->keys(), QStringList({"FaultDiagonis", "SecurityAnalysis"}));
        QCOMPARE(groupList(registry, "FaultDiagonis").size(), 9);
        QCOMPARE(groupList(registry, "SecurityAnalysis").size(), 7);
        QCOMPARE(groupList(registry, "FaultDiagonis").first()->eventId, QStringLiteral("ETI_ICMP_NETWORK_UNREACHABLE"));
        QCOMPARE(groupList(registry, "SecurityAnalysis").first()->eventId, QStringLiteral("ETI_DOS_BY_ATTACK"));
    }
    // The registry deleted its sixteen; the item of another group is still
    // the caller's.
    QCOMPARE(TableItem::destroyedItems, 16);
    // Reading the stray item's eventId after the registry is gone shows it was not deleted; the
    // test then deletes it itself.
    QCOMPARE(outsider->eventId, QStringLiteral("STRAY"));
    delete outsider;
}

void TestThresholds::fileRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventThreshold.ini"));
    CRegsterEventThreshold written;
    registerSystemItems(written);
    // Index 4 of the security list is the port scan, and index 0 is the ARP storm pair item. Fault
    // index 0 gets severity 0, so all three kinds of change reach the file.
    groupList(written, "SecurityAnalysis")[4]->setValue(QStringLiteral("12"));
    groupList(written, "SecurityAnalysis")[4]->severity = 3;
    groupList(written, "SecurityAnalysis")[0]->setValue(QStringLiteral("20/60"));
    groupList(written, "FaultDiagonis")[0]->severity = 0;
    written.saveFile(path);

    // The file uses the settings-array layout: one section per group, a size key, and 1-based
    // entry prefixes. So security index 4 is written as "5\\currentValue=12", and the pair's
    // second value as "1\\analysisValue=60".
    const QByteArray text = readFile(path);
    QVERIFY(text.contains("[FaultDiagonis]"));
    QVERIFY(text.contains("[SecurityAnalysis]"));
    QVERIFY(text.contains("1\\eventId=ETI_ARP_REQUEST_STORM"));
    QVERIFY(text.contains("1\\analysisValue=60"));
    QVERIFY(text.contains("5\\currentValue=12"));
    QVERIFY(text.contains("size=9"));
    QVERIFY(text.contains("size=7"));

    CRegsterEventThreshold loaded;
    registerSystemItems(loaded);
    // The fresh registry must differ from the written one first, or the equality after loadFile
    // would prove nothing.
    QVERIFY(snapshot(loaded) != snapshot(written));
    loaded.loadFile(path);
    QCOMPARE(snapshot(loaded), snapshot(written));
    // Saving again writes the same bytes.
    written.saveFile(path);
    // A second save of the same registry must produce byte-identical output, so saving is
    // deterministic.
    QCOMPARE(readFile(path), text);
}

void TestThresholds::loadBindsByPosition_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    // The defaults as snapshot text. For example, fault row 5 "2/2" is the TTL item with threshold
    // 2, row 6 "2/0/0" is the IP-conflict pair item, and row 8 "1/300" is the DNS item at severity
    // 1 with 300.
    const QString defaults = QStringLiteral(
        "FaultDiagonis:2/0 2/0 2/0 2/0 2/0 2/2 2/0/0 1/0 1/300 | "
        "SecurityAnalysis:2/10/50 2/10/50 2/10/50 2/0 2/6 2/0 2/0");
    // The empty file column means the test writes nothing, so loadFile gets a path that does not
    // exist and every default stays.
    QTest::newRow("no file") << QByteArray() << defaults;
    // Entries 1 and 2 carry event ids that match no item. They still overwrite fault items 1 and
    // 2, which shows that binding is by position only.
    QTest::newRow("ids are not compared") << QByteArray("[FaultDiagonis]\nsize=2\n1\\eventId=OTHER\n1\\severity=3\n"
                                                        "1\\currentValue=77\n2\\eventId=ANOTHER\n2\\severity=0\n"
                                                        "2\\currentValue=5\n")
                                          << QStringLiteral("FaultDiagonis:3/77 0/5 2/0 2/0 2/0 2/2 2/0/0 1/0 1/300 | "
                                                            "SecurityAnalysis:2/10/50 2/10/50 2/10/50 2/0 2/6 2/0 2/0");
    // Entries the file does not hold are not read: their items keep their
    // values, whatever size the file claims.
    QTest::newRow("a missing key reads 0") << QByteArray("[SecurityAnalysis]\nsize=5\n5\\severity=1\n"
                                                         "1\\severity=3\n1\\currentValue=30\n")
                                           << QStringLiteral("FaultDiagonis:2/0 2/0 2/0 2/0 2/0 2/2 2/0/0 1/0 1/300 | "
                                                             "SecurityAnalysis:3/30/0 2/10/50 2/10/50 2/0 1/0 2/0 2/0");
    // With no fault section, every fault item keeps its default. In the security group, entry 5
    // turns the port scan into 3/8, and entries that give only a severity leave the other values
    // at what they read.
    QTest::newRow("fault group missing, security present")
        << QByteArray("[SecurityAnalysis]\nsize=7\n5\\severity=3\n5\\currentValue=8\n1\\severity=2\n"
                      "1\\currentValue=10\n1\\analysisValue=50\n2\\severity=2\n2\\currentValue=10\n"
                      "2\\analysisValue=50\n3\\severity=2\n3\\currentValue=10\n3\\analysisValue=50\n4\\severity=2\n"
                      "6\\severity=2\n7\\severity=2\n")
        << QStringLiteral("FaultDiagonis:2/0 2/0 2/0 2/0 2/0 2/2 2/0/0 1/0 1/300 | "
                          "SecurityAnalysis:2/10/50 2/10/50 2/10/50 2/0 3/8 2/0 2/0");
    // A section that says size=0 reads nothing, so the group keeps its defaults rather than being
    // emptied.
    QTest::newRow("empty array keeps the group") << QByteArray("[FaultDiagonis]\nsize=0\n") << defaults;
    // The fault group has 9 items, so entry 9 lands on the DNS item as 3/500. Entry 12 has no item
    // to bind to and is dropped without touching the security group.
    QTest::newRow("more entries than items") << QByteArray("[FaultDiagonis]\nsize=12\n9\\severity=3\n9\\currentValue=500\n"
                                                           "12\\severity=3\n12\\currentValue=9\n")
                                             << QStringLiteral("FaultDiagonis:2/0 2/0 2/0 2/0 2/0 2/2 2/0/0 1/0 3/500 | "
                                                               "SecurityAnalysis:2/10/50 2/10/50 2/10/50 2/0 2/6 2/0 2/0");
}

void TestThresholds::loadBindsByPosition()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventThreshold.ini"));
    // Skipping the write for the "no file" row keeps the path absent instead of creating an empty
    // file.
    if (!file.isEmpty())
        writeFile(path, file);
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    registry.loadFile(path);
    QCOMPARE(snapshot(registry), expected);
}

void TestThresholds::damagedFileKeepsWhatItHeld_data()
{
    // The shared settingsdamage helper supplies the damage, holds and kept columns, with one row
    // per kind of damage.
    settingsdamage::addRows();
}

void TestThresholds::damagedFileKeepsWhatItHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eventThreshold.ini"));
    QString defaults;
    QString saved;
    {
        CRegsterEventThreshold written;
        registerSystemItems(written);
        defaults = snapshot(written);
        // Every severity is set to 3 so that the saved snapshot differs from the defaults in every
        // item. Any item that falls back to defaults then shows up in the comparison.
        for (CEventThresholdList* list : *written.items()) {
            for (EVENT_THRESHOLD_ITEM* item : *list)
                item->severity = 3;
        }
        // Fault index 8 is the DNS slow-response item, which is the one stored under
        // "9\\currentValue" and which the damage targets. The other two edits make the saved state
        // differ from the defaults in the security group as well.
        groupList(written, "FaultDiagonis")[8]->setValue(QStringLiteral("500"));
        groupList(written, "SecurityAnalysis")[4]->setValue(QStringLiteral("450"));
        groupList(written, "SecurityAnalysis")[0]->setValue(QStringLiteral("20/60"));
        saved = snapshot(written);
        written.saveFile(path);
    }
    // Another type: the DNS slow-response threshold, "450x".
    write(path, bytesOf(path), Damage(damage), "9\\currentValue", "450x");

    // The spy counts the notices posted while the damaged file is loaded.
    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    // Loading a damaged file must finish within kPromptMs, the time bound set by the damage
    // helper.
    QElapsedTimer clock;
    clock.start();
    registry.loadFile(path);
    QVERIFY(clock.elapsed() < kPromptMs);
    // When the damage leaves nothing readable, the defaults are expected; otherwise the saved
    // values are. "3/500 | " can only match the last fault item, since the group separator follows
    // it, so the replace changes only the DNS threshold, back to its default 300.
    QString expected = Holds(holds) == Holds::Nothing ? defaults : saved;
    // The threshold in force stays: not 0, which would switch the check off.
    if (Holds(holds) == Holds::AllButThatValue)
        expected.replace(QStringLiteral("3/500 | "), QStringLiteral("3/300 | "));
    QCOMPARE(snapshot(registry), expected);
    // Exactly one notice and a ".damaged" copy are expected when the damaged file is kept aside;
    // otherwise there are neither.
    QCOMPARE(told.count(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), kept);

    // The file holds what could be read: read again, nothing more is kept.
    CRegsterEventThreshold again;
    // Loading the rewritten file must post no further notice, so the spy count stays the same as
    // after the first load.
    registerSystemItems(again);
    again.loadFile(path);
    QCOMPARE(snapshot(again), expected);
    QCOMPARE(told.count(), kept ? 1 : 0);

    // The same damage in an archive's file refuses it whole; a file whole
    // but for its last line end is taken.
    QTemporaryDir archive;
    // The same damage applied to the file inside an archive folder, to check import rather than
    // the user file.
    write(archive.filePath(QStringLiteral("eventThreshold.ini")), bytesOf(path), Damage(damage), "9\\currentValue",
          "450x");
    CRegsterEventThreshold importing;
    registerSystemItems(importing);
    // A missing final line end is the only damage that an import accepts, and it yields the saved
    // values.
    if (Damage(damage) == Damage::NoLastLineEnd) {
        QVERIFY(importing.importSetting(archive.path()));
        QCOMPARE(snapshot(importing), saved);
        return;
    }
    // For every other damage, checkSetting must list refusals and the import must fail. The
    // registry keeps its defaults, with nothing applied partway.
    QVERIFY(!importing.checkSetting(archive.path()).refusals.isEmpty());
    QVERIFY(!importing.importSetting(archive.path()));
    QCOMPARE(snapshot(importing), defaults);
}

void TestThresholds::restoreDefaults()
{
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    const QString initial = snapshot(registry);
    for (CEventThresholdList* list : *registry.items()) {
        for (EVENT_THRESHOLD_ITEM* item : *list) {
            item->severity = 3;
            // The pair form is set first, so pair items hold 42 as their second value. The
            // expected snapshot shows that 42 survives restoreDefaults while first values go back,
            // for example the ARP storm returns to 3/10/42.
            item->setValue(QStringLiteral("41/42"));
            item->setValue(QStringLiteral("41"));
        }
    }
    registry.restoreDefaults();
    // Thresholds are back; severities, comparisons and second values stay.
    QCOMPARE(snapshot(registry), QStringLiteral("FaultDiagonis:3/0 3/0 3/0 3/0 3/0 3/2 3/0/42 3/0 3/300 | "
                                                "SecurityAnalysis:3/10/42 3/10/42 3/10/42 3/0 3/6 3/0 3/0"));
    // The TTL item's compareFlag is expected to read 0 after restoring.
    QCOMPARE(groupList(registry, "FaultDiagonis")[5]->compareFlag, 0);
    QVERIFY(initial != snapshot(registry));
    // restoreDefaults changes only memory: no user file appears in the settings folder.
    QVERIFY(!QFile::exists(m_settingsFolder.filePath(QStringLiteral("eventThreshold.ini"))));
}

void TestThresholds::exportAndImport()
{
    QTemporaryDir archive;
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    groupList(registry, "SecurityAnalysis")[4]->setValue(QStringLiteral("9"));
    const QString exported = snapshot(registry);
    // Its place and name among the archive's owners; the same order 3 shows up in the
    // archive-owner log in settingsArchiveAndUserFile.
    QCOMPARE(registry.order(), 3);
    QCOMPARE(registry.displayName(), QStringLiteral("事件阈值"));
    // The export folder ends with "/", the import folder does not.
    registry.exportSetting(archive.path() + QLatin1Char('/'));
    QVERIFY(QFile::exists(archive.filePath(QStringLiteral("eventThreshold.ini"))));
    // Importing right after exporting must give back the same snapshot.
    QVERIFY(registry.importSetting(archive.path()));
    QCOMPARE(snapshot(registry), exported);

    groupList(registry, "SecurityAnalysis")[4]->setValue(QStringLiteral("20"));
    // A change made after the export is undone by importing the archive again.
    QVERIFY(registry.importSetting(archive.path()));
    QCOMPARE(snapshot(registry), exported);

    QTemporaryDir empty;
    groupList(registry, "SecurityAnalysis")[4]->setValue(QStringLiteral("21"));
    const QString changed = snapshot(registry);
    // A folder without eventThreshold.ini still counts as a successful import, but it changes no
    // item and creates no file.
    QVERIFY(registry.importSetting(empty.path()));
    QCOMPARE(snapshot(registry), changed);
    QVERIFY(!QFile::exists(empty.filePath(QStringLiteral("eventThreshold.ini"))));
}

void TestThresholds::settingsArchiveAndUserFile()
{
    // The log is cleared before the registry is built, so the single entry checked next comes from
    // this constructor alone.
    qApp->setProperty("archiveOwnerLog", QStringList());
    const QString file = m_settingsFolder.filePath(QStringLiteral("eventThreshold.ini"));
    // Removing the user file first means load() finds nothing and the defaults stay.
    QFile::remove(file);
    CRegsterEventThreshold registry;
    QCOMPARE(qApp->property("archiveOwnerLog").toStringList(), QStringList({QStringLiteral("3 事件阈值 3")}));
    registerSystemItems(registry);
    const QString initial = snapshot(registry);
    registry.load();
    QCOMPARE(snapshot(registry), initial);

    // save() writes the user file in the settings folder. After restoreDefaults, load() brings 450
    // back, which proves the value came from that file.
    groupList(registry, "FaultDiagonis")[8]->setValue(QStringLiteral("450"));
    registry.save();
    QVERIFY(readFile(file).contains("9\\currentValue=450"));
    registry.restoreDefaults();
    registry.load();
    QCOMPARE(int(groupList(registry, "FaultDiagonis")[8]->currentValue), 450);
}

void TestThresholds::modelShowsItems_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("valueEditable");
    // Each row gives the five column texts, whether the severity text is red, and whether the
    // threshold column can be edited. Items without a threshold show "-" with an empty
    // description.
    QTest::newRow("port scan") << "SecurityAnalysis" << 4
                               << QStringList({"TCP端口扫描", "安全", "警报", ">=6", "目标端口数量"}) << true << true;
    QTest::newRow("DoS without threshold") << "SecurityAnalysis" << 5
                                           << QStringList({"发起DoS攻击", "安全", "警报", "-", ""}) << true << false;
    QTest::newRow("ARP storm, two numbers")
        << "SecurityAnalysis" << 0
        << QStringList({"ARP请求风暴", "故障", "警报", ">=10/50", "采样时间（s）/请求次数（大于等于阈值触发事件）"})
        << true << true;
    QTest::newRow("IP conflict without threshold") << "FaultDiagonis" << 6
                                                   << QStringList({"IP地址冲突", "故障", "警报", "-", ""}) << true
                                                   << false;
    QTest::newRow("TTL below") << "FaultDiagonis" << 5
                               << QStringList({"IP TTL太小", "故障", "警报", "<2", "TTL取值（小于阈值触发事件）"}) << true
                               << true;
    QTest::newRow("DNS slow, notice") << "FaultDiagonis" << 8
                                      << QStringList({"DNS服务器慢响应", "故障", "注意", ">=300",
                                                      "DNS服务器响应时间（ms）（大于等于阈值触发事件）"})
                                      << false << true;
}

void TestThresholds::modelShowsItems()
{
    QFETCH(QString, group);
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    QFETCH(bool, red);
    QFETCH(bool, valueEditable);
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    // The model gets the registry's own list pointer, so edits made through it change the
    // registry's items directly.
    CEventThresholdModel model(nullptr, registry.items()->value(group));
    QCOMPARE(model.rowCount(), group == QLatin1String("FaultDiagonis") ? 9 : 7);
    QCOMPARE(model.columnCount(), 5);
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("严重程度"));
    for (int column = 0; column < 5; ++column) {
        const QModelIndex index = model.index(row, column);
        QCOMPARE(index.data().toString(), texts[column]);
        // Only the category and severity columns report an alignment (centred); every other column
        // returns an invalid variant.
        const bool centred = column == 1 || column == 2;
        QCOMPARE(index.data(Qt::TextAlignmentRole).isValid(), centred);
        if (centred)
            QCOMPARE(index.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(index.data(Qt::ForegroundRole).isValid(), column == 2 && red);
        // The severity column is always editable; the threshold column is editable only for items
        // that have a threshold.
        const bool editable = column == 2 || (column == 3 && valueEditable);
        QCOMPARE(bool(model.flags(index) & Qt::ItemIsEditable), editable);
        QVERIFY(model.flags(index) & Qt::ItemIsEnabled);
    }
    // When the text is not red, the foreground is an invalid QColor, matching the invalid variant
    // checked in the loop.
    QCOMPARE(model.index(row, 2).data(Qt::ForegroundRole).value<QColor>(), red ? QColor(Qt::red) : QColor());
    // An out-of-range column or row reads as invalid, and a cell has no child rows, so the model
    // is a flat table.
    QVERIFY(!model.index(row, 5).data().isValid());
    QVERIFY(!model.index(model.rowCount(), 0).data().isValid());
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

void TestThresholds::modelEditsOnlyWithEditRole()
{
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    CEventThresholdModel model(nullptr, registry.items()->value(QStringLiteral("SecurityAnalysis")));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex value = model.index(4, 3);
    // Only Qt::EditRole writes. The DisplayRole attempt and the invalid index are both refused
    // without emitting dataChanged.
    QVERIFY(!model.setData(value, QStringLiteral("9"), Qt::DisplayRole));
    QCOMPARE(value.data().toString(), QStringLiteral(">=6"));
    QVERIFY(!model.setData(QModelIndex(), QStringLiteral("9"), Qt::EditRole));
    QCOMPARE(changed.count(), 0);
    // Other columns change nothing, yet the edit is answered.
    QVERIFY(model.setData(model.index(4, 0), QStringLiteral("renamed"), Qt::EditRole));
    QCOMPARE(model.index(4, 0).data().toString(), QStringLiteral("TCP端口扫描"));
    // A severity text the table does not know reads as notice.
    QVERIFY(model.setData(model.index(4, 2), QStringLiteral("whatever"), Qt::EditRole));
    QCOMPARE(model.index(4, 2).data().toString(), QStringLiteral("注意"));
    QCOMPARE(changed.count(), 2);
    // The severity edit's dataChanged covers only the edited cell, and its empty role list means
    // all roles.
    QCOMPARE(changed.at(1).at(0).toModelIndex(), model.index(4, 2));
    QCOMPARE(changed.at(1).at(1).toModelIndex(), model.index(4, 2));
    QVERIFY(changed.at(1).at(2).value<QVector<int>>().isEmpty());
}

void TestThresholds::editThreshold_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("row");
    // The line edit shows the value without the comparison sign, for example "10/50" for the ARP
    // pair where the table shows ">=10/50".
    QTest::addColumn<QString>("shown"); // in the line edit when it opens
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("threshold");
    QTest::newRow("port scan to 12") << 1 << 4 << "6" << "12" << ">=12" << 12;
    // Negative, zero, non-numeric and empty input all leave the threshold unchanged. A pair item
    // also refuses a single number or a zero second value.
    QTest::newRow("negative keeps") << 1 << 4 << "6" << "-3" << ">=6" << 6;
    QTest::newRow("zero keeps") << 0 << 5 << "2" << "0" << "<2" << 2;
    QTest::newRow("not a number keeps") << 0 << 5 << "2" << "abc" << "<2" << 2;
    QTest::newRow("empty keeps") << 0 << 5 << "2" << "" << "<2" << 2;
    QTest::newRow("DNS slow") << 0 << 8 << "300" << "500" << ">=500" << 500;
    QTest::newRow("pair: one number keeps") << 1 << 0 << "10/50" << "20" << ">=10/50" << 10;
    QTest::newRow("pair: zero second keeps") << 1 << 0 << "10/50" << "20/0" << ">=10/50" << 10;
    QTest::newRow("pair: both set") << 1 << 0 << "10/50" << "20/60" << ">=20/60" << 20;
}

void TestThresholds::editThreshold()
{
    QFETCH(int, table);
    QFETCH(int, row);
    QFETCH(QString, shown);
    QFETCH(QString, input);
    QFETCH(QString, after);
    QFETCH(int, threshold);
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    CEventThresholdWidget page(&registry, nullptr);
    QbvTableView* view = tablesOf(page).at(table);
    QAbstractItemModel* model = view->model();
    const QModelIndex index = model->index(row, CEventThresholdModel::ValueColumn);
    QAbstractItemDelegate* delegate = view->itemDelegateForColumn(CEventThresholdModel::ValueColumn);
    // The threshold column must use an EditorDelegate; the table under test is chosen by the row's
    // table index.
    QVERIFY(qobject_cast<EditorDelegate*>(delegate));
    QStyleOptionViewItem option;
    // An arbitrary rect; updateEditorGeometry is expected to copy it onto the editor as it is.
    option.rect = QRect(10, 20, 120, 21);
    QWidget* editor = delegate->createEditor(view->viewport(), option, index);
    auto* line = qobject_cast<QLineEdit*>(editor);
    QVERIFY(line);
    // The line edit has no validator, so any text can be typed; the checking happens in
    // setModelData, as the refused rows show.
    QVERIFY(!line->validator());
    delegate->updateEditorGeometry(editor, option, index);
    QCOMPARE(editor->geometry(), option.rect);
    delegate->setEditorData(editor, index);
    QCOMPARE(line->text(), shown);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    line->setText(input);
    delegate->setModelData(editor, model, index);
    // Exactly one dataChanged is emitted even when the input is refused and nothing changes.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(index.data().toString(), after);
    const QString group = table == 0 ? QStringLiteral("FaultDiagonis") : QStringLiteral("SecurityAnalysis");
    // The registry's item holds the new threshold as soon as setModelData returns.
    QCOMPARE(int(registry.items()->value(group)->at(row)->currentValue), threshold);
    delete editor;
}

void TestThresholds::editSeverity_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("red");
    // The combo index is the stored severity value; the text is red from alarm (2) upward.
    QTest::newRow("information") << 0 << false;
    QTest::newRow("notice") << 1 << false;
    QTest::newRow("alarm") << 2 << true;
    QTest::newRow("error") << 3 << true;
}

void TestThresholds::editSeverity()
{
    QFETCH(int, choice);
    QFETCH(bool, red);
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    CEventThresholdWidget page(&registry, nullptr);
    QbvTableView* view = tablesOf(page).at(0);
    QAbstractItemModel* model = view->model();
    // DNS slow response: notice.
    const QModelIndex index = model->index(8, CEventThresholdModel::SeverityColumn);
    QAbstractItemDelegate* delegate = view->itemDelegateForColumn(CEventThresholdModel::SeverityColumn);
    QVERIFY(qobject_cast<ComboxDelegate*>(delegate));
    QWidget* editor = delegate->createEditor(view->viewport(), QStyleOptionViewItem(), index);
    auto* combo = qobject_cast<QComboBox*>(editor);
    QVERIFY(combo);
    // Four severities, listed in the order of their stored values, from index 0 to index 3.
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QStringLiteral("信息"));
    QCOMPARE(combo->itemText(3), QStringLiteral("错误"));
    delegate->setEditorData(editor, index);
    QCOMPARE(combo->currentIndex(), 1);
    combo->setCurrentIndex(choice);
    delegate->setModelData(editor, model, index);
    QCOMPARE(int(registry.items()->value(QStringLiteral("FaultDiagonis"))->at(8)->severity), choice);
    QCOMPARE(index.data().toString(), combo->itemText(choice));
    QCOMPARE(index.data(Qt::ForegroundRole).isValid(), red);
    delete editor;
}

// The thresholds of the port-scan and DNS analyses take only what their
// events can reach: a count of TCP ports (65,536 at the most), a response
// time (a minute at the most), neither below 1; typed into the editor or
// read from the file.
void TestThresholds::thresholdsKeepToTheirEvents_data()
{
    // Each row names the item and gives the text entered, then the display expected for each way
    // of entering it. An out-of-range value leaves the default in force: 6 for the port scan, 300
    // for DNS.
    thresholdentry::addRows({
        {"port scan", "1", ">=1", ">=1"},
        {"port scan", "65536", ">=65536", ">=65536"},
        {"port scan", "65537", ">=6", ">=6"},
        {"port scan", "-3", ">=6", ">=6"},
        {"DNS", "1", ">=1", ">=1"},
        {"DNS", "60000", ">=60000", ">=60000"},
        // No query waits longer than a minute for its answer.
        {"DNS", "60001", ">=300", ">=300"},
        {"DNS", "-1", ">=300", ">=300"},
    });
}

void TestThresholds::thresholdsKeepToTheirEvents()
{
    QFETCH(QString, item);
    QFETCH(thresholdentry::Way, way);
    QFETCH(QString, text);
    QFETCH(QString, valueText);
    // The items are built on their own, without a registry. Both concrete objects exist, and the
    // reference is bound to the one the row names.
    ETI_TCP_PORT_SCAN portScan;
    ETI_DNS_SLOW_RESPONSE slowResponse;
    EVENT_THRESHOLD_ITEM& entered =
        item == QLatin1String("DNS") ? static_cast<EVENT_THRESHOLD_ITEM&>(slowResponse) : portScan;
    thresholdentry::enter(entered, way, text);
    QCOMPARE(entered.valueText(), valueText);
}

void TestThresholds::pageHasOneTablePerGroup()
{
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    CEventThresholdWidget page(&registry, nullptr);
    const QList<QbvTableView*> tables = tablesOf(page);
    QCOMPARE(tables.size(), 2);
    QStringList titles;
    for (QbvTableView* table : tables)
        titles << table->model()->property("title").toString();
    QCOMPARE(titles, QStringList({"故障诊断", "安全分析"}));
    QStringList labels;
    for (QLabel* label : page.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        labels << label->text();
        QCOMPARE(label->margin(), 4);
    }
    QCOMPARE(labels, titles);
    // One severity and one threshold editor serve every table.
    QCOMPARE(tables[0]->itemDelegateForColumn(2), tables[1]->itemDelegateForColumn(2));
    QCOMPARE(tables[0]->itemDelegateForColumn(3), tables[1]->itemDelegateForColumn(3));
    QVERIFY(!tables[0]->itemDelegateForColumn(1));
    auto* layout = qobject_cast<QVBoxLayout*>(page.layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 2);
    QCOMPARE(layout->contentsMargins(), QMargins(2, 0, 6, 0));
    QCOMPARE(layout->count(), 2);

    // A registry with one group gives one table; none gives an empty page.
    CRegsterEventThreshold security;
    // Row 13 of kSystemItems is a security item, so this registry holds the security group alone.
    security.registerEventThreshold(makeItem(kSystemItems[13]));
    CEventThresholdWidget single(&security, nullptr);
    QCOMPARE(tablesOf(single).size(), 1);
    QCOMPARE(tablesOf(single).first()->model()->property("title").toString(), QStringLiteral("安全分析"));
    // A null registry gives a page with no tables.
    CEventThresholdWidget empty(nullptr, nullptr);
    QVERIFY(tablesOf(empty).isEmpty());
}

void TestThresholds::pageByClassName()
{
    CRegsterEventThreshold registry;
    registerSystemItems(registry);
    // The pointer is cast to EventThresholdInterface before becoming void*, so that a reader
    // casting the void* back to that interface gets a valid pointer.
    qApp->setProperty("eventThresholds", QVariant::fromValue(static_cast<void*>(
                                             static_cast<EventThresholdInterface*>(&registry))));
    // Registering the meta-object lets newObject build the page by class name, passing the parent
    // through.
    QbvPluginManager::instance()->registerObject("CEventThresholdWidget", CEventThresholdWidget::staticMetaObject);
    QWidget parent;
    QObject* made = QbvPluginManager::instance()->newObject("CEventThresholdWidget", &parent);
    auto* page = qobject_cast<CEventThresholdWidget*>(made);
    QVERIFY(page);
    QCOMPARE(page->parentWidget(), &parent);
    QCOMPARE(tablesOf(*page).size(), 2);
    // An edit on the page is in the registry's item at once.
    QAbstractItemModel* model = tablesOf(*page).at(1)->model();
    // Port scan threshold set through the page's model.
    QVERIFY(model->setData(model->index(4, 3), QStringLiteral("15"), Qt::EditRole));
    QCOMPARE(int(groupList(registry, "SecurityAnalysis")[4]->currentValue), 15);
    // The page is deleted and the property cleared while the local registry still exists, so no
    // later test finds a pointer to a destroyed registry.
    delete page;
    qApp->setProperty("eventThresholds", QVariant());
}

// QTEST_MAIN creates the application object that qApp uses above. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestThresholds)
#include "test_thresholds.moc"
