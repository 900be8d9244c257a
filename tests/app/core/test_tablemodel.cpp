// Table-model base: headers, flags and the by-name list protocol.
#include "qbvabstracttablemodel.h"

#include <QtTest>

// A model with rows of its own that counts its refreshes.
class RowsModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    // Fills the base's header list and its own row count; the tests expect the base to derive its
    // column count from the header list, so two headers give a columnCount of 2.
    RowsModel(const QStringList& headers, int rows)
    {
        m_headerList = headers;
        m_rows = rows;
    }
    int rowCount(const QModelIndex& = QModelIndex()) const override { return m_rows; }
    // Each cell's text carries its row, its column and the refresh count, so one string shows
    // where dataArray read it and whether a refresh came first: row 1, column 2 after one refresh
    // reads "r1c2u1".
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        // A cell read before the refresh would show the refresh count 0.
        return QStringLiteral("r%1c%2u%3").arg(index.row()).arg(index.column()).arg(updates);
    }
    // Counts refreshes and keeps the last flag, so a test can tell whether a refresh ran and
    // whether its caller marked it manual.
    void updateData(bool manualUpdate) override
    {
        ++updates;
        lastManual = manualUpdate;
    }

    int updates = 0;
    bool lastManual = false;

private:
    int m_rows = 0;
};

class TestTableModel : public QObject {
    Q_OBJECT
private slots:
    void emptyBase();
    void headers_data();
    void headers();
    void dataArrayIsHeadersThenCells_data();
    void dataArrayIsHeadersThenCells();
    void slotWithoutArgumentIsNotManual();
    void propertiesReadDerivedCounts();
};

void TestTableModel::emptyBase()
{
    QbvAbstractTableModel model;
    QCOMPARE(model.title(), QString());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
    QCOMPARE(model.headArray().toList().size(), 0);
    QCOMPARE(model.dataArray().toList().size(), 0);
    // An invalid index still gets selectable and enabled, and no other flag.
    QCOMPARE(int(model.flags(QModelIndex())), int(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    // The class name checks that the base carries its own meta-object.
    QCOMPARE(QString::fromLatin1(model.metaObject()->className()), QStringLiteral("QbvAbstractTableModel"));
}

void TestTableModel::headers_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    // Vertical headers count rows from 1, so section 0 shows 1 and section 9 shows 10, even though
    // the model used below has no rows.
    QTest::newRow("vertical 0 is row 1") << 0 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant(1);
    QTest::newRow("vertical 9 is row 10") << 9 << int(Qt::Vertical) << int(Qt::DisplayRole) << QVariant(10);
    QTest::newRow("horizontal 2 is C") << 2 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant("C");
    // Only the display role is answered; a tool tip on a valid column gives an empty QVariant.
    QTest::newRow("tool tip role") << 2 << int(Qt::Horizontal) << int(Qt::ToolTipRole) << QVariant();
    // A section past the last header, or below zero, gives an empty QVariant rather than a header.
    QTest::newRow("beyond the headers") << 3 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("negative section") << -1 << int(Qt::Horizontal) << int(Qt::DisplayRole) << QVariant();
}

void TestTableModel::headers()
{
    QFETCH(int, section);
    QFETCH(int, orientation);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    RowsModel model({"A", "B", "C"}, 0);
    QCOMPARE(model.headerData(section, Qt::Orientation(orientation), role), expected);
}

void TestTableModel::dataArrayIsHeadersThenCells_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("expected");

    // Header texts come first, then every cell row by row; each cell ends in u1 because dataArray
    // refreshes exactly once before it reads.
    QTest::newRow("3 columns, 2 rows") << QStringList{"A", "B", "C"} << 2
                                       << QStringList{"A", "B", "C", "r0c0u1", "r0c1u1", "r0c2u1",
                                                      "r1c0u1", "r1c1u1", "r1c2u1"};
    QTest::newRow("headers without rows") << QStringList{"A", "B"} << 0 << QStringList{"A", "B"};
    // With no headers there are no columns, so three rows add no cells and the array stays empty.
    QTest::newRow("rows without headers") << QStringList{} << 3 << QStringList{};
}

void TestTableModel::dataArrayIsHeadersThenCells()
{
    QFETCH(QStringList, headers);
    QFETCH(int, rows);
    QFETCH(QStringList, expected);
    RowsModel model(headers, rows);
    QVariant result;
    // dataArray is called through the meta-object, so it must stay callable by name.
    QVERIFY(QMetaObject::invokeMethod(&model, "dataArray", Q_RETURN_ARG(QVariant, result)));
    QStringList texts;
    for (const QVariant& cell : result.toList())
        texts << cell.toString();
    QCOMPARE(texts, expected);
    QCOMPARE(model.updates, 1);
    // A refresh started by dataArray is passed as manual.
    QVERIFY(model.lastManual);
}

void TestTableModel::slotWithoutArgumentIsNotManual()
{
    RowsModel model({"A"}, 1);
    // Preset to true, so the check below shows that the call without an argument passes false
    // rather than leaving the flag alone.
    model.lastManual = true;
    QVERIFY(QMetaObject::invokeMethod(&model, "updateData"));
    QCOMPARE(model.updates, 1);
    QVERIFY(!model.lastManual);
    QVERIFY(QMetaObject::invokeMethod(&model, "updateData", Q_ARG(bool, true)));
    QVERIFY(model.lastManual);
}

void TestTableModel::propertiesReadDerivedCounts()
{
    RowsModel model({"A", "B"}, 5);
    QCOMPARE(model.property("rowCount").toInt(), 5);
    QCOMPARE(model.property("columnCount").toInt(), 2);
    QCOMPARE(model.property("title").toString(), QString());
    // title is read-only to the property system: setProperty reports false and the value stays
    // empty.
    QVERIFY(!model.setProperty("title", "changed"));
    QCOMPARE(model.property("title").toString(), QString());
}

QTEST_GUILESS_MAIN(TestTableModel)
#include "test_tablemodel.moc"
