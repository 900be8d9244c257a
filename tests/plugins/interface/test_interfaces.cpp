// Every shared interface header compiles together with the others (and
// alone, in the generated sources of this test); each IID is the text its
// plug-in answers; the inline helpers of the shared records follow their
// rules.
#include "AnalysisDataEntry.h"
#include "CoreInterfaces.h"
#include "FaultWatchInterfaces.h"
#include "PacketInterfaces.h"
#include "PageInterfaces.h"
#include "QbvPluginInterface.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "SavePacketInterface.h"
#include "SettingInterfaces.h"
#include "TimerAnalyseInterface.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Concrete subclass of EVENT_THRESHOLD_ITEM that lets the base's inline helpers be tested. The
// constructor stores the threshold and the comparison, then calls init, which copies currentValue
// into defaultValue, so each item starts with its default equal to the threshold it was given.
class TestItem : public EVENT_THRESHOLD_ITEM {
public:
    TestItem(int threshold, int compare) : EVENT_THRESHOLD_ITEM(QStringLiteral("TestItem"))
    {
        currentValue = threshold;
        compareFlag = compare;
        // Inside this constructor the virtual call resolves to TestItem::init. The call must come
        // after currentValue is set, or defaultValue would copy the value from before the
        // assignment.
        init();
    }
    void init() override
    {
        name = QStringLiteral("测试事件");
        defaultValue = currentValue;
    }
};

} // namespace

// QtTest runs each slot once per row that the matching _data slot adds. Rows are fetched by column
// name, so the names in QFETCH must match addColumn exactly.
class TestInterfaces : public QObject {
    Q_OBJECT
private slots:
    void iids_data();
    void iids();
    void thresholdValueText_data();
    void thresholdValueText();
    void thresholdSetValue_data();
    void thresholdSetValue();
    void thresholdNames_data();
    void thresholdNames();
    void thresholdSaveLoad();
    void referenceCompare_data();
    void referenceCompare();
    void referenceLoad_data();
    void referenceLoad();
};

void TestInterfaces::iids_data()
{
    QTest::addColumn<QString>("iid");
    QTest::addColumn<QString>("expected");
    // fromLatin1 turns the IID's const char* into a QString, so QCOMPARE compares the text rather
    // than two pointers.
    QTest::newRow("QbvPluginInterface") << QString::fromLatin1(qobject_interface_iid<QbvPluginInterface*>())
                                        << "com.brimvale.qbv.QbvPluginInterface";
    QTest::newRow("CoreGuiInterface") << QString::fromLatin1(qobject_interface_iid<CoreGuiInterface*>())
                                      << "com.brimvale.qbv.CoreGuiInterface";
    QTest::newRow("CoreAnalyseInterface") << QString::fromLatin1(qobject_interface_iid<CoreAnalyseInterface*>())
                                          << "com.brimvale.qbv.CoreAnalyseInterface";
    QTest::newRow("SystemSettingInterface") << QString::fromLatin1(qobject_interface_iid<SystemSettingInterface*>())
                                            << "com.brimvale.qbv.SystemSettingInterface";
    QTest::newRow("RealTimeAnalysisInterface")
        << QString::fromLatin1(qobject_interface_iid<RealTimeAnalysisInterface*>())
        << "com.brimvale.qbv.RealTimeAnalysisInterface";
    QTest::newRow("FaultWatchPluginInterface")
        << QString::fromLatin1(qobject_interface_iid<FaultWatchPluginInterface*>())
        << "com.brimvale.qbv.FaultWatchPluginInterface";
    QTest::newRow("SavePacketInterface") << QString::fromLatin1(qobject_interface_iid<SavePacketInterface*>())
                                         << "com.brimvale.qbv.SavePacketInterface";
    QTest::newRow("TimerAnalyseInterface") << QString::fromLatin1(qobject_interface_iid<TimerAnalyseInterface*>())
                                           << "com.brimvale.qbv.TimerAnalyseInterface";
    // Unlike the other rows, this expected IID is all lower case, and QString comparison is
    // case-sensitive.
    QTest::newRow("ReportInterface") << QString::fromLatin1(qobject_interface_iid<ReportInterface*>())
                                     << "com.brimvale.qbv.reportinterface";
}

void TestInterfaces::iids()
{
    QFETCH(QString, iid);
    QFETCH(QString, expected);
    QCOMPARE(iid, expected);
}

// A threshold of 0 shows "-" whatever the comparison. Comparison 0 prefixes "<", comparison 1
// prefixes ">=", and any other value gives the bare number, e.g. -5 with comparison 2 gives "-5".
void TestInterfaces::thresholdValueText_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("compare");
    QTest::addColumn<QString>("text");
    QTest::newRow("no threshold") << 0 << 1 << "-";
    QTest::newRow("below") << 2 << 0 << "<2";
    QTest::newRow("at or above") << 300 << 1 << ">=300";
    QTest::newRow("negative at or above") << -5 << 1 << ">=-5";
    QTest::newRow("unknown comparison has no prefix") << -5 << 2 << "-5";
}

void TestInterfaces::thresholdValueText()
{
    QFETCH(int, threshold);
    QFETCH(int, compare);
    QFETCH(QString, text);
    // The item is built fresh for each row, so valueText sees only the threshold and comparison
    // set by the constructor.
    TestItem item(threshold, compare);
    QCOMPARE(item.valueText(), text);
}

// The item starts at 6 with highestValue 100. The rows expect setValue to accept only whole
// numbers from 1 to 100, so "42" and "100" are taken, while "101", "-7", "0", "abc", "" and
// "20/60" leave 6.
void TestInterfaces::thresholdSetValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("threshold");
    QTest::newRow("number") << "42" << 42;
    QTest::newRow("the most the event reaches") << "100" << 100;
    QTest::newRow("past the most keeps") << "101" << 6;
    QTest::newRow("negative keeps") << "-7" << 6;
    QTest::newRow("zero keeps") << "0" << 6;
    QTest::newRow("not a number keeps") << "abc" << 6;
    QTest::newRow("empty keeps") << "" << 6;
    QTest::newRow("with slash keeps") << "20/60" << 6;
}

void TestInterfaces::thresholdSetValue()
{
    QFETCH(QString, text);
    QFETCH(int, threshold);
    TestItem item(6, 1);
    // highestValue is set after construction because it is the upper bound setValue checks
    // against: "100" passes and "101" does not.
    item.highestValue = 100;
    item.setValue(text);
    QCOMPARE(int(item.currentValue), threshold);
    // defaultValue stays 6 in every row, so setValue changes currentValue only.
    QCOMPARE(item.defaultValue, 6);
}

// Category names exist for 0 to 2 and severity names for 0 to 3. Any other value, such as 3 for
// category, 4 or -1, is expected to give an empty name.
void TestInterfaces::thresholdNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("severity");
    QTest::newRow("0") << 0 << "安全" << "信息";
    QTest::newRow("1") << 1 << "性能" << "注意";
    QTest::newRow("2") << 2 << "故障" << "警报";
    QTest::newRow("3") << 3 << "" << "错误";
    QTest::newRow("4") << 4 << "" << "";
    QTest::newRow("-1") << -1 << "" << "";
}

void TestInterfaces::thresholdNames()
{
    QFETCH(int, value);
    QFETCH(QString, category);
    QFETCH(QString, severity);
    // The names depend only on the category and severity fields, so they are set directly after
    // construction.
    TestItem item(0, 0);
    item.category = value;
    item.severity = value;
    QCOMPARE(item.categoryName(), category);
    QCOMPARE(item.severityName(), severity);
    // The names read back to their numbers; any other text is "notice".
    QCOMPARE(EVENT_THRESHOLD_ITEM::severityValue(severity), severity.isEmpty() ? 1 : value);
}

// Writes one item into entry 0 of an INI array, then reads it into an item holding other values,
// so each comparison proves that load overwrote the field.
void TestInterfaces::thresholdSaveLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("eventThreshold.ini"));
    {
        // The inner scope destroys this QSettings, which writes its values to the file before the
        // second QSettings opens the same path.
        QSettings settings(path, QSettings::IniFormat);
        // The array name is written and read as the same literal; a different spelling on either
        // side would find no entries.
        settings.beginWriteArray(QStringLiteral("FaultDiagonis"));
        TestItem first(300, 1);
        first.severity = 3;
        settings.setArrayIndex(0);
        first.save(&settings);
        settings.endArray();
    }
    QSettings settings(path, QSettings::IniFormat);
    // beginReadArray returns the number of entries written, here 1.
    QCOMPARE(settings.beginReadArray(QStringLiteral("FaultDiagonis")), 1);
    settings.setArrayIndex(0);
    // The starting values 2 and 1 differ from the stored 300 and 3, so passing comparisons cannot
    // come from leftovers.
    TestItem loaded(2, 0);
    loaded.severity = 1;
    loaded.load(&settings);
    QCOMPARE(int(loaded.currentValue), 300);
    QCOMPARE(int(loaded.severity), 3);
    // A missing entry yields 0 for both: the stored values are taken as they are.
    settings.setArrayIndex(1);
    loaded.load(&settings);
    QCOMPARE(int(loaded.currentValue), 0);
    QCOMPARE(int(loaded.severity), 0);
    settings.endArray();
}

// Comparison 0 gives 0 below the reference, 1 above it and -1 exactly at it. Comparison 1 gives 0
// at or above the reference and -1 below it. A negative ratio gives 0 for either comparison, while
// NaN and comparison 2 give -1. For example, reference 10 with ratio 9.99 gives 0.
void TestInterfaces::referenceCompare_data()
{
    QTest::addColumn<int>("compareType");
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("state");
    QTest::newRow("< kept") << 0 << 10.0 << 9.99 << 0;
    QTest::newRow("< above") << 0 << 10.0 << 10.5 << 1;
    QTest::newRow("< exactly at") << 0 << 10.0 << 10.0 << -1;
    QTest::newRow("< negative ratio") << 0 << 10.0 << -1.0 << 0;
    QTest::newRow("< not comparable") << 0 << 10.0 << qQNaN() << -1;
    QTest::newRow(">= at") << 1 << 90.0 << 90.0 << 0;
    QTest::newRow(">= below") << 1 << 90.0 << 89.9 << -1;
    QTest::newRow(">= negative ratio") << 1 << 90.0 << -1.0 << 0;
    QTest::newRow("unknown comparison") << 2 << 90.0 << 95.0 << -1;
}

void TestInterfaces::referenceCompare()
{
    QFETCH(int, compareType);
    QFETCH(double, reference);
    QFETCH(double, ratio);
    QFETCH(int, state);
    // Only compareType and value are set, so the result depends on those two and the ratio.
    REFERENCE_VALUE_ITEM item;
    item.compareType = compareType;
    item.value = reference;
    QCOMPARE(item.compare(ratio), state);
}

void TestInterfaces::referenceLoad_data()
{
    // One stored entry; what the item "IP.UniByte" (">=" 90 by default,
    // now "<" 50) holds after loading it.
    QTest::addColumn<QString>("storedId");
    // These flags decide whether a key is written at all. When written, compareType is always 0
    // and value is always 75.5.
    QTest::addColumn<bool>("storeCompare");
    QTest::addColumn<bool>("storeValue");
    QTest::addColumn<int>("compareType");
    QTest::addColumn<double>("value");
    QTest::newRow("same id") << "IP.UniByte" << true << true << 0 << 75.5;
    QTest::newRow("other id unchanged") << "Total.BroadPkt" << true << true << 0 << 50.0;
    QTest::newRow("no id unchanged") << "" << true << true << 0 << 50.0;
    QTest::newRow("missing keys give defaults") << "IP.UniByte" << false << false << 1 << 90.0;
    QTest::newRow("missing comparison gives default") << "IP.UniByte" << false << true << 1 << 75.5;
}

void TestInterfaces::referenceLoad()
{
    QFETCH(QString, storedId);
    QFETCH(bool, storeCompare);
    QFETCH(bool, storeValue);
    QFETCH(int, compareType);
    QFETCH(double, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The values are read back through the same QSettings object, which returns values set on it
    // at once, without writing the file first.
    QSettings settings(dir.filePath(QStringLiteral("referenceValue.ini")), QSettings::IniFormat);
    // An empty storedId writes no id key, which gives the "no id" row.
    if (!storedId.isEmpty())
        settings.setValue(QStringLiteral("id"), storedId);
    if (storeCompare)
        settings.setValue(QStringLiteral("compareType"), 0);
    if (storeValue)
        settings.setValue(QStringLiteral("value"), 75.5);

    // The current "<" 50 differs from the default ">=" 90 and from the stored 0 and 75.5, so each
    // row shows which of the three sources load used.
    REFERENCE_VALUE_ITEM item;
    item.id = QStringLiteral("IP.UniByte");
    item.defaultCompareType = 1;
    item.defaultValue = 90;
    item.compareType = 0;
    item.value = 50;
    item.load(&settings);
    QCOMPARE(item.compareType, compareType);
    QCOMPARE(item.value, value);

    // restoreDefault puts back the default comparison and value whatever load left behind.
    item.restoreDefault();
    QCOMPARE(item.compareType, 1);
    QCOMPARE(item.value, 90.0);
}

// QTEST_GUILESS_MAIN starts a QCoreApplication without widgets. The moc include supplies the
// meta-object code for the Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestInterfaces)
#include "test_interfaces.moc"
