// Reference values: the registry's file bound by position and id, export and
// import through the settings archive folder, and the settings page that
// shows and edits them.
#include "creferencevalue.h"
#include "creferencevaluewidget.h"
#include "qbvsettingsfile.h"
#include "reference_items.h"
#include "../../../support/settings_damage.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// Row of the grid of a group box that holds the label with this text.
QPoint gridPosition(QGroupBox* box, const QString& text)
{
    // Each grid cell is expected to be a nested layout whose first item is the label; cells
    // without a layout are skipped, and the position comes back as (column, row), or (-1, -1) if
    // no label matches.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    for (int i = 0; i < grid->count(); ++i) {
        QLayout* line = grid->itemAt(i)->layout();
        auto* label = line ? qobject_cast<QLabel*>(line->itemAt(0)->widget()) : nullptr;
        if (label && label->text() == text) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            return QPoint(column, row);
        }
    }
    return QPoint(-1, -1);
}

// The combo box and spin box beside the label with this text.
QPair<QComboBox*, QSpinBox*> controls(QWidget* page, const QString& text)
{
    // Takes the first label on the page whose text matches exactly, then finds its line in the
    // parent's grid; items 1 and 2 of that line are cast with qobject_cast, so a wrong widget type
    // gives null.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() != text)
            continue;
        QWidget* box = label->parentWidget();
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        for (int i = 0; i < grid->count(); ++i) {
            QLayout* line = grid->itemAt(i)->layout();
            if (line && line->itemAt(0)->widget() == label)
                return {qobject_cast<QComboBox*>(line->itemAt(1)->widget()),
                        qobject_cast<QSpinBox*>(line->itemAt(2)->widget())};
        }
    }
    // No matching label, or the label is not found in the grid: both pointers are null.
    return {nullptr, nullptr};
}

} // namespace

class TestReferenceValues : public QObject {
    Q_OBJECT
private slots:
    void init();
    void groupsInKeyOrder();
    void findItem();
    void fileRoundTripInChineseFolder();
    void entriesBindByPositionAndId();
    void missingFieldsTakeDefaults();
    void damagedFileKeepsWhatItHeld_data();
    void damagedFileKeepsWhatItHeld();
    void exportThenImportChangesNothing();
    void restoreDefaults();

    void pageShowsBoxesAndRows();
    void pageClampsStoredValues_data();
    void pageClampsStoredValues();
    void editsReachTheItemsAtOnce();
    void refreshDiscardsEdits();
    void pageWithoutRegistryIsEmpty();

private:
    // QtTest calls init() before every test function, so each test starts with its own empty
    // folder and a freshly registered registry; reset() deletes the previous one.
    QScopedPointer<QTemporaryDir> m_folder;
    QScopedPointer<CReferenceValue> m_registry;
};

void TestReferenceValues::init()
{
    m_folder.reset(new QTemporaryDir);
    m_registry.reset(new CReferenceValue);
    registerAll(*m_registry);
}

void TestReferenceValues::groupsInKeyOrder()
{
    const auto* items = m_registry->items();
    // Fifteen items in four groups, with keys in this sorted order; IP.UniByte is the last of the
    // four ipTraffic items.
    QCOMPARE(items->keys(), QStringList({"globalTraffic", "ipTraffic", "tcpPkt", "totalPkt"}));
    QCOMPARE(items->value(QStringLiteral("globalTraffic")).size(), 2);
    QCOMPARE(items->value(QStringLiteral("ipTraffic")).size(), 4);
    QCOMPARE(items->value(QStringLiteral("tcpPkt")).size(), 4);
    QCOMPARE(items->value(QStringLiteral("totalPkt")).size(), 5);
    QCOMPARE(items->value(QStringLiteral("ipTraffic")).last()->id, QStringLiteral("IP.UniByte"));

    // An item whose group number maps to no key is filed under the empty-string key.
    auto* stray = new REFERENCE_VALUE_ITEM;
    stray->id = QStringLiteral("Stray");
    stray->group = 9;
    m_registry->registerRefValue(stray);
    QCOMPARE(m_registry->items()->value(QString()).value(0), stray);
}

void TestReferenceValues::findItem()
{
    REFERENCE_VALUE_ITEM* unicast = m_registry->findItem(QStringLiteral("IP.UniByte"));
    QVERIFY(unicast);
    QCOMPARE(unicast->compareType, 1);
    QCOMPARE(unicast->value, 90.0);
    // Lookup is by exact id, with case counted: "Total.Pkt" is not registered, and "ip.unibyte"
    // differs from "IP.UniByte" only in case.
    QVERIFY(!m_registry->findItem(QStringLiteral("Total.Pkt")));
    QVERIFY(!m_registry->findItem(QStringLiteral("ip.unibyte")));
}

void TestReferenceValues::fileRoundTripInChineseFolder()
{
    // A folder name outside ASCII checks the path handling, while the file written inside it must
    // still be pure ASCII.
    QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("参考值设置")));
    const QString path = m_folder->filePath(QStringLiteral("参考值设置/referenceValue.ini"));
    m_registry->findItem(QStringLiteral("Total.BroadPkt"))->value = 12.5;
    m_registry->findItem(QStringLiteral("Tcp.SynAckPkt"))->compareType = 0;
    m_registry->saveFile(path);

    QSettings file(path, QSettings::IniFormat);
    // QSettings arrays store a size key plus 1-based indices in the file, so "totalPkt/1/id" is
    // the group's first item, Total.BroadPkt.
    QCOMPARE(file.value(QStringLiteral("totalPkt/size")).toInt(), 5);
    QCOMPARE(file.value(QStringLiteral("totalPkt/1/id")).toString(), QStringLiteral("Total.BroadPkt"));
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    for (char c : text)
        QVERIFY2(uchar(c) < 0x80, "the file is ASCII");

    // A separate registry that starts at its defaults, so 12.5 and compareType 0 can only come
    // from the file.
    CReferenceValue loaded;
    registerAll(loaded);
    loaded.loadFile(path);
    QCOMPARE(loaded.findItem(QStringLiteral("Total.BroadPkt"))->value, 12.5);
    QCOMPARE(loaded.findItem(QStringLiteral("Tcp.SynAckPkt"))->compareType, 0);
    // The file changes the current compareType but not defaultCompareType.
    QCOMPARE(loaded.findItem(QStringLiteral("Tcp.SynAckPkt"))->defaultCompareType, 1);
    QCOMPARE(loaded.findItem(QStringLiteral("IP.UniByte"))->value, 90.0);
}

void TestReferenceValues::entriesBindByPositionAndId()
{
    const QString path = m_folder->filePath(QStringLiteral("referenceValue.ini"));
    {
        // An item was added in front of the broadcast and multicast items
        // since the file was written; the ARP entry still sits at its place.
        QSettings file(path, QSettings::IniFormat);
        // Binding by position and id: entry 0 ("New.Item") does not match Total.BroadPkt and entry
        // 1 does not match Total.MultPkt, so both keep their default 10; entry 2 matches
        // Total.ArpPkt, which takes 150 and compareType 1.
        file.beginWriteArray(QStringLiteral("totalPkt"));
        const char* ids[] = {"New.Item", "Total.BroadPkt", "Total.ArpPkt"};
        for (int i = 0; i < 3; ++i) {
            file.setArrayIndex(i);
            file.setValue(QStringLiteral("id"), QString::fromLatin1(ids[i]));
            file.setValue(QStringLiteral("compareType"), 1);
            file.setValue(QStringLiteral("value"), 150.0);
        }
        file.endArray();
    }
    m_registry->loadFile(path);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.BroadPkt"))->value, 10.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.MultPkt"))->value, 10.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.ArpPkt"))->value, 150.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.ArpPkt"))->compareType, 1);
}

void TestReferenceValues::missingFieldsTakeDefaults()
{
    const QString path = m_folder->filePath(QStringLiteral("referenceValue.ini"));
    // Current values 33 and 1 are set first so the check can show that missing fields fall back to
    // the defaults (70 and 0), not to what the item held.
    m_registry->findItem(QStringLiteral("Total.AverByte"))->value = 33;
    m_registry->findItem(QStringLiteral("Total.AverByte"))->compareType = 1;
    {
        QSettings file(path, QSettings::IniFormat);
        file.beginWriteArray(QStringLiteral("globalTraffic"));
        file.setArrayIndex(0);
        file.setValue(QStringLiteral("id"), QStringLiteral("Total.AverByte"));
        file.endArray();
    }
    m_registry->loadFile(path);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.AverByte"))->value, 70.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.AverByte"))->compareType, 0);

    // No file at all: nothing changes.
    m_registry->findItem(QStringLiteral("Total.MaxByte"))->value = 44;
    // A file that does not exist leaves every item as it was.
    m_registry->loadFile(m_folder->filePath(QStringLiteral("missing.ini")));
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.MaxByte"))->value, 44.0);
}

namespace {

// Every item as "id compareType value", group by group.
QStringList valuesOf(CReferenceValue& registry)
{
    // Follows the registry's group order; QString::arg on a double prints 70 rather than 70.0 and
    // 71.5 as is, matching the expected strings.
    QStringList values;
    for (const QList<REFERENCE_VALUE_ITEM*>& group : *registry.items()) {
        for (const REFERENCE_VALUE_ITEM* item : group)
            values << QStringLiteral("%1 %2 %3").arg(item->id).arg(item->compareType).arg(item->value);
    }
    return values;
}

} // namespace

void TestReferenceValues::damagedFileKeepsWhatItHeld_data()
{
    // The rows come from the settingsdamage helper, giving the damage kind, what the file still
    // holds, and whether a damaged copy is kept.
    settingsdamage::addRows();
}

void TestReferenceValues::damagedFileKeepsWhatItHeld()
{
    using namespace settingsdamage;
    QFETCH(int, damage);
    QFETCH(int, holds);
    QFETCH(bool, kept);
    // Each value is raised by 1.5 and each compareType flipped between 0 and 1, so every saved
    // entry differs from its default; Total.AverByte goes from "0 70" to "1 71.5".
    const QStringList defaults = valuesOf(*m_registry);
    for (const QList<REFERENCE_VALUE_ITEM*>& group : *m_registry->items()) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            item->value += 1.5;
            item->compareType = 1 - item->compareType;
        }
    }
    const QStringList saved = valuesOf(*m_registry);
    const QString path = m_folder->filePath(QStringLiteral("referenceValue.ini"));
    m_registry->saveFile(path);
    // Another type: the first item's value, "71.5%".
    write(path, bytesOf(path), Damage(damage), "value", "71.5%");
    // Resetting before the load means any non-default value afterwards can only have come from the
    // file.
    m_registry->restoreDefaults();

    QSignalSpy told(QbvSettingsNotices::instance(), &QbvSettingsNotices::posted);
    QElapsedTimer clock;
    clock.start();
    m_registry->loadFile(path);
    // A damaged file must still load within kPromptMs.
    QVERIFY(clock.elapsed() < kPromptMs);
    // With Nothing the load gives the defaults; with AllButThatValue only the first item's value
    // drops back to 70, while its compareType 1 still comes from the file.
    QStringList expected = Holds(holds) == Holds::Nothing ? defaults : saved;
    if (Holds(holds) == Holds::AllButThatValue)
        expected[0] = QStringLiteral("Total.AverByte 1 70");
    QCOMPARE(valuesOf(*m_registry), expected);
    // Exactly one notice and one ".damaged" copy appear, and only when the damage is kept.
    QCOMPARE(told.count(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(path + QStringLiteral(".damaged")), kept);

    // The file holds what could be read: read again, nothing more is kept.
    m_registry->restoreDefaults();
    m_registry->loadFile(path);
    QCOMPARE(valuesOf(*m_registry), expected);
    // A second load of the rewritten file posts no further notice, so the count stays the same and
    // no ".2.damaged" copy appears.
    QCOMPARE(told.count(), kept ? 1 : 0);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".2.damaged")));

    // The same damage in an archive's file refuses it whole; a file whole
    // but for its last line end is taken.
    const QString archive = m_folder->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(archive));
    write(archive + QStringLiteral("/referenceValue.ini"), bytesOf(path), Damage(damage), "value", "71.5%");
    m_registry->restoreDefaults();
    // checkSetting lists the file whether or not it refuses it.
    QCOMPARE(m_registry->checkSetting(archive).files, QStringList{QStringLiteral("referenceValue.ini")});
    // A missing final line end is the only damage the archive path accepts; the import then
    // restores the saved values.
    if (Damage(damage) == Damage::NoLastLineEnd) {
        QVERIFY(m_registry->importSetting(archive));
        QCOMPARE(valuesOf(*m_registry), saved);
        return;
    }
    // Any other damage is refused: the import fails as a whole and every item stays at its
    // default, with nothing taken partly.
    QVERIFY(!m_registry->checkSetting(archive).refusals.isEmpty());
    QVERIFY(!m_registry->importSetting(archive));
    QCOMPARE(valuesOf(*m_registry), defaults);
}

void TestReferenceValues::exportThenImportChangesNothing()
{
    QCOMPARE(m_registry->order(), 1);
    QCOMPARE(m_registry->displayName(), QStringLiteral("参考值"));
    m_registry->findItem(QStringLiteral("IP.ExcepByte"))->value = 2;
    // Export is given the folder with a trailing slash; import is given it without one.
    const QString folder = m_folder->path() + QStringLiteral("/systemSettingConfig/");
    QVERIFY(QDir().mkpath(folder));
    m_registry->exportSetting(folder);
    QVERIFY(QFile::exists(folder + QStringLiteral("referenceValue.ini")));
    m_registry->findItem(QStringLiteral("IP.ExcepByte"))->value = 3;
    // The import puts back the exported 2 over the later 3.
    QVERIFY(m_registry->importSetting(m_folder->path() + QStringLiteral("/systemSettingConfig")));
    QCOMPARE(m_registry->findItem(QStringLiteral("IP.ExcepByte"))->value, 2.0);
    // A folder without the file still imports successfully and changes nothing.
    QVERIFY(m_registry->importSetting(m_folder->path() + QStringLiteral("/nothing-here")));
    QCOMPARE(m_registry->findItem(QStringLiteral("IP.ExcepByte"))->value, 2.0);
}

void TestReferenceValues::restoreDefaults()
{
    REFERENCE_VALUE_ITEM* item = m_registry->findItem(QStringLiteral("IP.UniByte"));
    item->value = 12;
    item->compareType = 0;
    m_registry->restoreDefaults();
    // restoreDefaults resets items in place, so the pointer taken before the call sees the
    // defaults.
    QCOMPARE(item->value, 90.0);
    QCOMPARE(item->compareType, 1);
}

void TestReferenceValues::pageShowsBoxesAndRows()
{
    CReferenceValueWidget page(m_registry.data(), nullptr);
    const QList<QGroupBox*> boxes = page.findChildren<QGroupBox*>();
    QStringList titles;
    for (QGroupBox* box : boxes)
        titles << box->title();
    // Box titles follow the group key order: globalTraffic, ipTraffic, tcpPkt, totalPkt.
    QCOMPARE(titles, QStringList({"总体流量分析", "IP流量分析", "TCP数据流分析", "数据包分析"}));
    QGroupBox* packets = boxes.last();
    // Items fill two columns row by row: item k sits at column k % 2, row k / 2, so the fifth item
    // lands at (0, 2).
    QCOMPARE(gridPosition(packets, QStringLiteral("广播包/总数据包")), QPoint(0, 0));
    QCOMPARE(gridPosition(packets, QStringLiteral("组播包/总数据包")), QPoint(1, 0));
    QCOMPARE(gridPosition(packets, QStringLiteral("ARP包/总数据包")), QPoint(0, 1));
    QCOMPARE(gridPosition(packets, QStringLiteral("<=64B数据包/总数据包")), QPoint(1, 1));
    QCOMPARE(gridPosition(packets, QStringLiteral("<=128B数据包/总数据包")), QPoint(0, 2));

    const auto unicast = controls(&page, QStringLiteral("单播流量/IP总流量"));
    QVERIFY(unicast.first && unicast.second);
    // compareType 1 shows as ">=", and the value 90 appears with a "%" suffix.
    QCOMPARE(unicast.first->currentText(), QStringLiteral(">="));
    QCOMPARE(unicast.second->value(), 90);
    QCOMPARE(unicast.second->suffix(), QStringLiteral("%"));
    QVERIFY(page.findChild<QPushButton*>()->text() == QStringLiteral("恢复默认"));
}

void TestReferenceValues::pageClampsStoredValues_data()
{
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("shown");
    // The shown value is clamped to 1..100 and truncated: 150 becomes 100, 0.5 becomes 1, and 42.9
    // becomes 42; infinities clamp to the nearer end and NaN shows 1.
    QTest::newRow("150 shows 100") << 150.0 << 100;
    QTest::newRow("0.5 shows 1") << 0.5 << 1;
    QTest::newRow("42.9 shows 42") << 42.9 << 42;
    QTest::newRow("beyond int shows 100") << 1e300 << 100;
    QTest::newRow("far below int shows 1") << -1e300 << 1;
    QTest::newRow("infinity shows 100") << std::numeric_limits<double>::infinity() << 100;
    QTest::newRow("not a number shows 1") << std::numeric_limits<double>::quiet_NaN() << 1;
}

void TestReferenceValues::pageClampsStoredValues()
{
    QFETCH(double, stored);
    QFETCH(int, shown);
    m_registry->findItem(QStringLiteral("Total.ArpPkt"))->value = stored;
    // An out-of-range compareType shows as index 0.
    m_registry->findItem(QStringLiteral("IP.UniByte"))->compareType = 5;
    CReferenceValueWidget page(m_registry.data(), nullptr);
    QCOMPARE(controls(&page, QStringLiteral("ARP包/总数据包")).second->value(), shown);
    QCOMPARE(controls(&page, QStringLiteral("单播流量/IP总流量")).first->currentIndex(), 0);
    // Hiding writes the shown value back.
    page.show();
    page.hide();
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.ArpPkt"))->value, double(shown));
    QCOMPARE(m_registry->findItem(QStringLiteral("IP.UniByte"))->compareType, 0);
}

// An export straight after an edit, the page still shown, holds the edit.
void TestReferenceValues::editsReachTheItemsAtOnce()
{
    CReferenceValueWidget page(m_registry.data(), nullptr);
    page.show();
    const auto average = controls(&page, QStringLiteral("平均流量/网络带宽"));
    const auto unicast = controls(&page, QStringLiteral("单播流量/IP总流量"));
    // While the page is shown, changing a control updates the item at once, with no hide needed.
    average.second->setValue(44);
    unicast.first->setCurrentIndex(0);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.AverByte"))->value, 44.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("IP.UniByte"))->compareType, 0);
    const QString folder = m_folder->path() + QStringLiteral("/systemSettingConfig");
    QVERIFY(QDir().mkpath(folder));
    m_registry->exportSetting(folder + QLatin1Char('/'));
    // A fresh registry reads the export, so the edits must have reached the file itself.
    CReferenceValue exported;
    registerAll(exported);
    QVERIFY(exported.importSetting(folder));
    QCOMPARE(exported.findItem(QStringLiteral("Total.AverByte"))->value, 44.0);
    QCOMPARE(exported.findItem(QStringLiteral("IP.UniByte"))->compareType, 0);

    // The defaults the button shows are taken the same way.
    page.findChild<QPushButton*>()->click();
    QCOMPARE(average.second->value(), 70);
    QCOMPARE(unicast.first->currentIndex(), 1);
    QCOMPARE(m_registry->findItem(QStringLiteral("Total.AverByte"))->value, 70.0);
    QCOMPARE(m_registry->findItem(QStringLiteral("IP.UniByte"))->compareType, 1);
    QVERIFY(page.isVisible());
}

void TestReferenceValues::refreshDiscardsEdits()
{
    CReferenceValueWidget page(m_registry.data(), nullptr);
    const auto reset = controls(&page, QStringLiteral("TCP重置包/TCP同步包"));
    // The control is edited to 33, but the item is then set to 25 directly; refresh() reloads from
    // the item, so 25 is shown.
    reset.second->setValue(33);
    m_registry->findItem(QStringLiteral("Tcp.ResetPkt"))->value = 25;
    page.refresh();
    QCOMPARE(reset.second->value(), 25);
}

void TestReferenceValues::pageWithoutRegistryIsEmpty()
{
    // A null registry builds no boxes, and refresh, show and hide must all pass without it.
    CReferenceValueWidget page(nullptr, nullptr);
    QVERIFY(page.findChildren<QGroupBox*>().isEmpty());
    page.refresh();
    page.show();
    page.hide();
}

// Builds the application and runs each private slot, with init() before each one.
QTEST_MAIN(TestReferenceValues)
#include "test_referencevalues.moc"
