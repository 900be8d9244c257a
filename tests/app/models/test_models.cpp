// Protocol list, protocol table and decoder models, the adapter counters
// and the registration of the model classes by the plug-in.
#include "bvpce.h"
#include "bvpre.h"
#include "qbvabstractmodelinterface.h"
#include "qbvadapterstat.h"
#include "qbvdecodermodel.h"
#include "qbvpluginmanager.h"
#include "qbvprotocollistmodel.h"
#include "qbvprotocolmodel.h"
#include "../../support/process_memory.h"

#include <QPluginLoader>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Calls visit for every index below parent, depth first, each before its
// children.
void walk(const QAbstractItemModel& model, const QModelIndex& parent,
          const std::function<void(const QModelIndex&)>& visit)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        visit(index);
        walk(model, index, visit);
    }
}

// Collects the protocol number of every row anywhere in the model whose check state is
// Qt::Checked, depth first. When checked is given, the indexes of those rows are appended too, so
// a protocol shown by two ticked rows appears once in the set but twice in the list.
QSet<int> checkedNumbers(const QAbstractItemModel& model, QList<QModelIndex>* checked = nullptr)
{
    QSet<int> numbers;
    walk(model, QModelIndex(), [&](const QModelIndex& index) {
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
            // The internal pointer is read as a ProtocolListItem, so this helper only suits
            // indexes of QbvProtocolListModel.
            numbers.insert(static_cast<const ProtocolListItem*>(index.internalPointer())->number);
            if (checked)
                checked->append(index);
        }
    });
    return numbers;
}

// Gives the three strings selectedList reports for one protocol, in this order: its number, short
// name and long name. The number must have a catalogue record, because info is dereferenced at
// once.
QStringList protocolTexts(quint16 number)
{
    const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(number);
    return {QString::number(number), QString::fromUtf16(info->shortName), QString::fromUtf16(info->longName)};
}

// Joins the triples in the order given, so two protocols yield six strings and every comparison
// against this also checks order.
QStringList protocolTexts(const QList<int>& numbers)
{
    QStringList texts;
    for (int number : numbers)
        texts << protocolTexts(static_cast<quint16>(number));
    return texts;
}

int numberAt(const QModelIndex& index)
{
    return static_cast<const ProtocolListItem*>(index.internalPointer())->number;
}

// The first row of that protocol below parent, or an invalid index.
QModelIndex childOf(const QAbstractItemModel& model, const QModelIndex& parent, int number)
{
    // Only the first match is returned, so a second row of the same protocol under one parent can
    // never be reached by a path.
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (numberAt(index) == number)
            return index;
    }
    return QModelIndex();
}

// A row given as the protocol numbers from the top level down, "3/14/600".
QModelIndex rowAt(const QAbstractItemModel& model, const QString& path)
{
    // Starts at the invalid root index and narrows to a child of the previous match at each
    // segment. The break matters: without it, the next childOf would search the top level again
    // from an invalid parent and could match a wrong row.
    QModelIndex index;
    for (const QString& number : path.split(QLatin1Char('/'))) {
        index = childOf(model, index, number.toInt());
        if (!index.isValid())
            break;
    }
    return index;
}

ADAPTER_INFO adapter(quint64 linkSpeed)
{
    ADAPTER_INFO info;
    info.linkSpeed = linkSpeed;
    info.ipAddress = 0x017100cb; // 203.0.113.1 in packet order
    std::u16string name = u"test0";
    std::copy(name.begin(), name.end(), info.name);
    std::u16string id = u"bvnpd://test0";
    std::copy(id.begin(), id.end(), info.id);
    return info;
}

} // namespace

// Each private slot runs as one Qt Test function, and a slot with a _data twin runs once per row
// that the twin adds. m_openedTree outlives single data rows, so it carries state from one row to
// the next.
class TestModels : public QObject {
    Q_OBJECT
private slots:
    void listModelShowsCatalogue();
    void treeModelShowsDisplayTree();
    void rowsOfAProtocolShareOneCheck_data();
    void rowsOfAProtocolShareOneCheck();
    void checksCarryOverBetweenModes();
    void listModelIgnoresOtherModesAndColumns();
    void modeSwitchOfEmptyModelAnnouncesNothing();
    void treeRowsAreMadeAsTheyOpen();
    void treeChecksDoNotDependOnOpenedRows_data();
    void treeChecksDoNotDependOnOpenedRows();
    void protocolTableShowsLookupTables_data();
    void protocolTableShowsLookupTables();
    void protocolTableCustomEntries();
    void protocolTableSavesOnlyChangedEntries();
    void decoderModelListsTheShippedDecoders();
    void adapterIntervals_data();
    void adapterIntervals();
    void adapterRowTexts_data();
    void adapterRowTexts();
    void pluginRegistersModelClasses();

private:
    // Every row of its tree made, as if the operator had opened them all.
    std::unique_ptr<QbvProtocolListModel> m_openedTree;
};

void TestModels::listModelShowsCatalogue()
{
    // A default model is in list mode (mode 0): one flat row per catalogue entry, with two
    // columns.
    QbvProtocolListModel model;
    const int count = BVPRE_GetProtocolListCount();
    // Pins the catalogue size, so any change to the catalogue fails here first.
    QCOMPARE(count, 906);
    QCOMPARE(model.rowCount(), count);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("协议"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("描述"));
    QSet<int> numbers;
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model.index(row, 0);
        // Row r must show the catalogue entry at index r, so the list keeps catalogue order.
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolListAt(static_cast<unsigned short>(row));
        QCOMPARE(index.data().toString(), QString::fromUtf16(info->shortName));
        QCOMPARE(model.index(row, 1).data().toString(), QString::fromUtf16(info->longName));
        // List rows are leaves and sit at the top level.
        QCOMPARE(model.rowCount(index), 0);
        QVERIFY(!model.parent(index).isValid());
        numbers.insert(info->number);
    }
    // Every number is distinct, which means each protocol has exactly one row.
    QCOMPARE(numbers.size(), count);
    QVERIFY(checkedNumbers(model).isEmpty());
    QVERIFY(model.property("selectedList").toStringList().isEmpty());
}

void TestModels::treeModelShowsDisplayTree()
{
    QbvProtocolListModel model;
    // setProperty returns true only for a declared Qt property, so this also proves displayMode is
    // not stored as a dynamic property.
    QVERIFY(model.setProperty("displayMode", 1));
    QCOMPARE(model.property("displayMode").toInt(), 1);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("协议树"));
    // Each node in the root's sibling chain acts as a group: its children are the tree's top-level
    // rows, and the groups themselves are never shown.
    int top = 0;
    for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling())
        for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
            ++top;
    QVERIFY(top > 0);
    QCOMPARE(model.rowCount(), top);

    // Every item's parent leads back to where it was found; no item lies
    // deeper than seven levels below a top-level item.
    QSet<int> numbers;
    int deepest = 0;
    walk(model, QModelIndex(), [&](const QModelIndex& index) {
        numbers.insert(static_cast<const ProtocolListItem*>(index.internalPointer())->number);
        int depth = 0;
        // Every ancestor must come back unchanged from index(row, 0, parent), which catches a
        // parent() that reports a wrong row. The depth counts ancestors, so a top-level row has
        // depth 0.
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
            QCOMPARE(model.index(up.row(), 0, up.parent()), up);
            ++depth;
        }
        deepest = qMax(deepest, depth);
    });
    QVERIFY(deepest <= 7);
    // The tree holds the catalogue's protocols: every one it shows has a record.
    for (int number : numbers)
        QVERIFY2(BVPRE_GetProtocolInfo(static_cast<unsigned short>(number)), qPrintable(QString::number(number)));
    QVERIFY(numbers.contains(14) && numbers.contains(600) && numbers.contains(700));
    // All of the catalogue but what the display tree leaves out (Token Ring).
    QCOMPARE(numbers.size(), BVPRE_GetProtocolListCount() - 1);
    QVERIFY(!numbers.contains(8));
}

// The filter goes by protocol number, so a protocol has one check whichever
// row shows it: IP ticked under GRE is ticked under Ethernet II too, and
// unticked anywhere it is out of the filter; rows on show are repainted.
// toggles: "+path" ticks and "-path" unticks a row; rows: rows of the
// toggled protocols, read afterwards (made before the toggles, or only
// after them); selected: what the tree hands back.
void TestModels::rowsOfAProtocolShareOneCheck_data()
{
    QTest::addColumn<QStringList>("toggles");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("selected");
    // Protocol 14 at four places in the tree, from the top level down to four levels deep.
    const QStringList ip{"3/14", "3/14/14", "3/14/505/14", "3/14/505/14/14"};
    const QStringList ipAndTcp = ip + QStringList{"3/14/600", "3/14/505/14/600", "3/14/14/600"};
    // Ticking at one place is enough for all four rows to read Checked.
    QTest::newRow("ticked under GRE") << QStringList{"+3/14/505/14"} << ip << QList<int>{14};
    QTest::newRow("ticked under GRE, unticked under Ethernet II")
        << QStringList{"+3/14/505/14", "-3/14"} << ip << QList<int>();
    QTest::newRow("ticked twice, unticked once")
        << QStringList{"+3/14", "+3/14/505/14", "-3/14/14"} << ip << QList<int>();
    // Unticking 14 does not reach its children: 600, ticked under it, stays in the selection.
    QTest::newRow("unticked under GRE, TCP stays")
        << QStringList{"+3/14", "+3/14/14/600", "-3/14/505/14"} << ipAndTcp << QList<int>{600};
}

void TestModels::rowsOfAProtocolShareOneCheck()
{
    QFETCH(QStringList, toggles);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, selected);

    // Each data row runs twice. With madeFirst false, rows are toggled as they are first found.
    // With madeFirst true, every row in rows exists before the toggles, so the test can require
    // that each one is announced.
    for (bool madeFirst : {false, true}) {
        QbvProtocolListModel model;
        model.setProperty("displayMode", 1);
        if (madeFirst)
            for (const QString& path : qAsConst(rows))
                QVERIFY2(rowAt(model, path).isValid(), qPrintable(path));
        // The spy is created after the rows are made, so it records only the changes the toggles
        // cause.
        QSignalSpy told(&model, &QAbstractItemModel::dataChanged);
        for (const QString& toggle : qAsConst(toggles)) {
            const QModelIndex row = rowAt(model, toggle.mid(1));
            QVERIFY2(row.isValid(), qPrintable(toggle));
            model.setData(row, toggle.startsWith(QLatin1Char('+')) ? Qt::Checked : Qt::Unchecked,
                          Qt::CheckStateRole);
        }
        for (const QString& path : qAsConst(rows)) {
            const QModelIndex row = rowAt(model, path);
            QVERIFY2(row.isValid(), qPrintable(path));
            const QString where = path + (madeFirst ? QStringLiteral(", made first") : QString());
            // The expected state depends on the row's protocol number only, never on the path that
            // was toggled.
            QVERIFY2(row.data(Qt::CheckStateRole).toInt() == (selected.contains(numberAt(row)) ? Qt::Checked
                                                                                                : Qt::Unchecked),
                     qPrintable(where));
            // A change counts only when it names exactly this row as both its first and its last
            // index; a wider range that covers the row does not satisfy it.
            const auto showsRow = [&row](const QList<QVariant>& change) {
                return change.at(0).toModelIndex() == row && change.at(1).toModelIndex() == row;
            };
            // Rows made only after the toggles need no announcement, so the check applies only in
            // the madeFirst pass.
            QVERIFY2(!madeFirst || std::any_of(told.begin(), told.end(), showsRow), qPrintable(where));
        }
        // Order matters here as well: the selection is compared as an ordered list of number,
        // short name and long name triples.
        QCOMPARE(model.property("selectedList").toStringList(), protocolTexts(selected));
    }
}

void TestModels::checksCarryOverBetweenModes()
{
    QbvProtocolListModel model;
    model.setProperty("displayMode", 1);
    // selectedList takes protocol numbers as strings, and it can be set in tree mode.
    model.setProperty("selectedList", QStringList{QStringLiteral("700")});
    model.setProperty("displayMode", 0);
    QCOMPARE(checkedNumbers(model), QSet<int>{700});

    // Tick 14 in the list by hand, untick 700: the tree follows.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const int number = static_cast<const ProtocolListItem*>(index.internalPointer())->number;
        if (number == 14)
            QVERIFY(model.setData(index, Qt::Checked, Qt::CheckStateRole));
        if (number == 700)
            QVERIFY(model.setData(index, Qt::Unchecked, Qt::CheckStateRole));
    }
    // The spies start after the hand toggles, so they count only the mode switch. That switch must
    // arrive as exactly one removal and one insertion, not as a series of changes.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setProperty("displayMode", 1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(checkedNumbers(model), QSet<int>{14});
    QCOMPARE(model.property("selectedList").toStringList(), protocolTexts(14));
    model.setProperty("displayMode", 0);
    // Going back to list mode restores two columns and keeps the hand-made selection.
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(checkedNumbers(model), QSet<int>{14});
}

void TestModels::listModelIgnoresOtherModesAndColumns()
{
    QbvProtocolListModel model;
    // Modes 2 and -1 are refused: displayMode stays 0 and no rows are removed.
    QSignalSpy reset(&model, &QAbstractItemModel::rowsRemoved);
    for (int mode : {2, -1}) {
        model.setProperty("displayMode", mode);
        QCOMPARE(model.property("displayMode").toInt(), 0);
    }
    QCOMPARE(reset.size(), 0);
    // setData reports success for a check in column 1 and for a partial check, yet afterwards no
    // row reads Qt::Checked.
    QVERIFY(model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(0, 0), Qt::PartiallyChecked, Qt::CheckStateRole));
    QVERIFY(checkedNumbers(model).isEmpty());
    // Only column 0 is user-checkable; an invalid index has no flags at all.
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);

    // Used through the shared model interface, the list model refuses load, save and insertItem.
    QbvAbstractModelInterface* shared = &model;
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("torva-test"));
    QVERIFY(!shared->load(settings));
    QVERIFY(!shared->save(settings));
    QVERIFY(!shared->insertItem({}));
}

void TestModels::modeSwitchOfEmptyModelAnnouncesNothing()
{
    // A protocol type without rows: switching to another empty type
    // announces no removal of rows 0 to -1.
    QbvProtocolModel model;
    // Type 7 gives an empty table (see the "no such type" row of protocolTableShowsLookupTables),
    // and type 9 is also expected to be empty here.
    model.setProperty("protocolType", 7);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    model.setProperty("protocolType", 9);
    // Moving from no rows to no rows must signal nothing. A removal of rows 0 to -1 would be an
    // invalid range for views.
    QCOMPARE(removed.size(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(model.rowCount(), 0);
}

// The picker in tree mode holds the rows the operator opened, not the
// tree seven levels deep, and still reads the checks of the rows below.
void TestModels::treeRowsAreMadeAsTheyOpen()
{
    // The heap use is read before the model exists, so held below covers everything the model
    // builds.
    const size_t before = torvatest::memoryInUse(torvatest::Memory::Heap);
    QbvProtocolListModel model;
    // 8 is not in the tree, yet it must survive the switch to tree mode.
    model.setProperty("selectedList", QStringList{QStringLiteral("600"), QStringLiteral("8")});
    model.setProperty("displayMode", 1);
    const QModelIndex ip = rowAt(model, QStringLiteral("3/14"));
    QVERIFY(ip.isValid());
    // Protocol 14 under 3 has 50 direct children.
    QCOMPARE(model.rowCount(ip), 50);
    // hasChildren answers for 600 without its rows being asked for through rowCount.
    QVERIFY(model.hasChildren(childOf(model, ip, 600)));
    // The selection comes back in catalogue order (8 before 600), not in the order it was set.
    QCOMPARE(model.property("selectedList").toStringList(), protocolTexts(QList<int>{8, 600}));
    // A reading of 0 means the heap cannot be measured; the test is then skipped, but only after
    // the functional checks have passed.
    if (before == 0)
        QSKIP("the allocator does not tell what it holds");
    const size_t held = torvatest::memoryInUse(torvatest::Memory::Heap) - before;
    // The built tree, with one branch opened, must hold under 1 MiB of heap.
    QVERIFY2(held < 1024 * 1024, qPrintable(QStringLiteral("%1 bytes held").arg(held)));
}

// The protocols the picker hands back in tree mode, and those still ticked
// back in the list, are the same whether the operator opened the rows or
// not; they come back in catalogue order, as the next opening of the
// picker (in its list) gives them back. preset: ticked in the list before
// the switch; toggles: "+path" ticks and "-path" unticks a row of the
// tree; selected: what the tree hands back.
void TestModels::treeChecksDoNotDependOnOpenedRows_data()
{
    QTest::addColumn<QStringList>("preset");
    QTest::addColumn<QStringList>("toggles");
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("one protocol") << QStringList{"600"} << QStringList() << QList<int>{600};
    // A preset given as 700, 600, 14 comes back as 14, 600, 700.
    QTest::newRow("three") << QStringList{"700", "600", "14"} << QStringList() << QList<int>{14, 600, 700};
    // Token Ring stays ticked though the tree does not show it.
    QTest::newRow("not in the tree, not a protocol") << QStringList{"8", "49999"} << QStringList()
                                                     << QList<int>{8};
    QTest::newRow("ticked by hand") << QStringList() << QStringList{"+3/14/600"} << QList<int>{600};
    // A protocol ticked after the preset is still reported before it when it comes earlier in the
    // catalogue.
    QTest::newRow("ticked by hand before the preset") << QStringList{"600"} << QStringList{"+22/225"}
                                                      << QList<int>{225, 600};
    QTest::newRow("ticked by hand below its own") << QStringList{"600"} << QStringList{"+3/14/14"}
                                                  << QList<int>{14, 600};
    QTest::newRow("ticked deep, met first higher") << QStringList{"700"} << QStringList{"+3/14/505/14/600"}
                                                   << QList<int>{600, 700};
    // Unticking 14 deep in another branch unticks it everywhere, including rows higher up that
    // were ticked by the preset.
    QTest::newRow("unticked where it was met first")
        << QStringList{"14", "700"} << QStringList{"-22/225/2027/2028/305/14"} << QList<int>{700};
    QTest::newRow("unticked in the middle") << QStringList{"600", "14"} << QStringList{"-3/14", "+3/14/700"}
                                            << QList<int>{600, 700};
}

void TestModels::treeChecksDoNotDependOnOpenedRows()
{
    QFETCH(QStringList, preset);
    QFETCH(QStringList, toggles);
    QFETCH(QList<int>, selected);

    // The fully opened tree is built once and kept for all data rows. The empty visitor is enough,
    // because the walk asks every row for its children.
    if (!m_openedTree) {
        m_openedTree = std::make_unique<QbvProtocolListModel>();
        m_openedTree->setProperty("displayMode", 1);
        walk(*m_openedTree, QModelIndex(), [](const QModelIndex&) {});
    }
    QbvProtocolListModel fresh;
    // The same steps must give identical results on a model with no rows opened and on the fully
    // opened one.
    for (QbvProtocolListModel* model : {&fresh, m_openedTree.get()}) {
        // Returning to list mode first means the preset is applied the way the list applies it.
        // The next line's preset then replaces whatever the previous data row left ticked on the
        // shared model.
        model->setProperty("displayMode", 0);
        model->setProperty("selectedList", preset);
        model->setProperty("displayMode", 1);
        for (const QString& toggle : toggles) {
            const QModelIndex row = rowAt(*model, toggle.mid(1));
            QVERIFY2(row.isValid(), qPrintable(toggle));
            model->setData(row, toggle.startsWith(QLatin1Char('+')) ? Qt::Checked : Qt::Unchecked,
                           Qt::CheckStateRole);
        }
        QCOMPARE(model->property("selectedList").toStringList(), protocolTexts(selected));
        model->setProperty("displayMode", 0);
        // Back in the list, exactly the selected protocols are ticked, each one once.
        QCOMPARE(checkedNumbers(*model), QSet<int>(selected.begin(), selected.end()));
        QCOMPARE(model->property("selectedList").toStringList(), protocolTexts(selected));
    }
    // A new list model given the selection as bare numbers must report the same strings, as the
    // picker does when it is opened again.
    QbvProtocolListModel reopened;
    QStringList numbers;
    for (int number : qAsConst(selected))
        numbers << QString::number(number);
    reopened.setProperty("selectedList", numbers);
    QCOMPARE(reopened.property("selectedList").toStringList(), protocolTexts(selected));
}

void TestModels::protocolTableShowsLookupTables_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("keyTitle");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("key");
    // Columns are the table type, the expected column 2 header, a protocol expected among the
    // rows, and its key in that table.
    QTest::newRow("EtherType: IPv4 0x0800") << 0 << "以太网类型：" << 14 << 0x0800;
    QTest::newRow("IP protocol: TCP 6") << 1 << "协议号：" << 600 << 6;
    QTest::newRow("IP protocol: UDP 17") << 1 << "协议号：" << 700 << 17;
    // A type without a table gives no rows and keeps the column 2 header of type 0, the default.
    QTest::newRow("no such type keeps the title") << 7 << "以太网类型：" << 0 << 0;
}

void TestModels::protocolTableShowsLookupTables()
{
    QFETCH(int, type);
    QFETCH(QString, keyTitle);
    QFETCH(int, protocol);
    QFETCH(int, key);

    QbvProtocolModel model;
    // There are five columns before any type is chosen.
    QCOMPARE(model.columnCount(), 5);
    model.setProperty("protocolType", type);
    QCOMPARE(model.property("protocolType").toInt(), type);
    QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), keyTitle);
    // The vertical header numbers rows from one, so section 4 shows 5.
    QCOMPARE(model.headerData(4, Qt::Vertical, Qt::DisplayRole).toInt(), 5);
    if (!protocol) {
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.index(0, 0).data().isValid());
        return;
    }
    QVERIFY(model.rowCount() > 0);
    const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(static_cast<unsigned short>(protocol));
    bool found = false;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Every built-in row shows the same fixed text in column 3, code role "1" and 0 in column
        // 4.
        QCOMPARE(model.index(row, 3).data().toString(), QStringLiteral("内建"));
        QCOMPARE(model.index(row, 3).data(QBV_PROTOCOL_CODE_ROLE).toString(), QStringLiteral("1"));
        QCOMPARE(model.index(row, 4).data().toInt(), 0);
        // The expected protocol's row is found by its long name; all other rows only get the
        // built-in checks above.
        if (model.index(row, 0).data().toString() != QString::fromUtf16(info->longName))
            continue;
        found = true;
        QCOMPARE(model.index(row, 1).data().toString(), QString::fromUtf16(info->shortName));
        QCOMPARE(model.index(row, 2).data().toInt(), key);
        // info->color keeps red in its lowest byte: a value of 0x332211 gives red 0x11, green 0x22
        // and blue 0x33.
        const QColor expected(int(info->color & 0xff), int((info->color >> 8) & 0xff), int((info->color >> 16) & 0xff));
        QCOMPARE(model.index(row, 0).data(Qt::ForegroundRole).value<QColor>(), expected);
    }
    QVERIFY(found);
}

void TestModels::protocolTableCustomEntries()
{
    QbvProtocolModel model;
    const int builtIn = model.rowCount();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // A name alone is refused, and so is a list of four numbers. A long name, a short name and an
    // optional color are accepted.
    QVERIFY(!model.insertItem({QStringLiteral("only a name")}));
    QVERIFY(!model.insertItem({1, 2, 3, 4}));
    QVERIFY(model.insertItem({QStringLiteral("First custom"), QStringLiteral("FC1"), 0x112233}));
    QVERIFY(model.insertItem({QStringLiteral("Second custom"), QStringLiteral("FC2")}));
    QCOMPARE(model.rowCount(), builtIn + 2);
    // Each accepted entry is announced as its own insertion, appended after the built-in rows.
    QCOMPARE(inserted.size(), 2);
    const QModelIndex first = model.index(builtIn, 0);
    const QModelIndex second = model.index(builtIn + 1, 0);
    QCOMPARE(first.data().toString(), QStringLiteral("First custom"));
    QCOMPARE(second.data().toString(), QStringLiteral("Second custom"));
    QCOMPARE(model.index(builtIn, 3).data().toString(), QStringLiteral("自定义"));
    // The color given to insertItem, 0x112233, reads back with red 0x11. It is taken high byte
    // first, which is the opposite of the catalogue record's color above.
    QCOMPARE(first.data(Qt::ForegroundRole).value<QColor>(), QColor(0x11, 0x22, 0x33));
    // The two custom entries are given different keys.
    QVERIFY(model.index(builtIn, 2).data().toInt() != model.index(builtIn + 1, 2).data().toInt());

    // Added to the EtherType table only: another table shown gets no row.
    model.setProperty("protocolType", 2);
    const int tcpRows = model.rowCount();
    inserted.clear();
    // The insert still succeeds while table 2 is shown; the row goes into another table, as the
    // comment above says.
    QVERIFY(model.insertItem({QStringLiteral("Third custom"), QStringLiteral("FC3")}));
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(model.rowCount(), tcpRows);
}

void TestModels::protocolTableSavesOnlyChangedEntries()
{
    // The folder and everything in it are removed when the test ends.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("protocols.ini"));
    QbvProtocolModel model;
    {
        // Each QSettings lives in its own scope, so it writes to the file when it is destroyed,
        // before the file is read back.
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(model.save(settings));
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        // A table with only built-in entries saves an empty "protocols" array.
        QCOMPARE(settings.beginReadArray(QStringLiteral("protocols")), 0);
    }
    QVERIFY(model.insertItem({QStringLiteral("One"), QStringLiteral("O1"), 7}));
    QVERIFY(model.insertItem({QStringLiteral("Two"), QStringLiteral("O2")}));
    {
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(model.save(settings));
    }
    QSettings settings(path, QSettings::IniFormat);
    // Only the two custom entries are saved. They are numbered from 50000 upward with flag 0, keep
    // their given color, and get different ports.
    QCOMPARE(settings.beginReadArray(QStringLiteral("protocols")), 2);
    settings.setArrayIndex(0);
    QCOMPARE(settings.value(QStringLiteral("number")).toInt(), 50000);
    QCOMPARE(settings.value(QStringLiteral("flag")).toInt(), 0);
    QCOMPARE(settings.value(QStringLiteral("color")).toUInt(), 7u);
    const int firstKey = settings.value(QStringLiteral("port")).toInt();
    settings.setArrayIndex(1);
    QCOMPARE(settings.value(QStringLiteral("number")).toInt(), 50001);
    QVERIFY(settings.value(QStringLiteral("port")).toInt() != firstKey);
}

// The decode engine beside the library reads the decode scripts shipped in
// the runnable tree's "decoders" folder.
void TestModels::decoderModelListsTheShippedDecoders()
{
    QbvDecoderModel model;
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("协议"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("解码器"));
    QMap<QString, QString> descriptions;
    for (int row = 0; row < model.rowCount(); ++row) {
        descriptions.insert(model.data(model.index(row, 0), Qt::DisplayRole).toString(),
                            model.data(model.index(row, 1), Qt::DisplayRole).toString());
        // Every decoder starts checked.
        QCOMPARE(model.data(model.index(row, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }
    // At least these decoder ids must be among the rows.
    for (const char* id : {"Ethernet II", "ARP", "IP", "IPv6", "ICMP", "TCP", "UDP", "DNS", "HTTP"})
        QVERIFY2(descriptions.contains(QString::fromUtf8(id)), id);
    QCOMPARE(descriptions.value(QStringLiteral("IP")), QStringLiteral("Brimvale IP Decoder"));
    QCOMPARE(descriptions.value(QStringLiteral("TCP")), QStringLiteral("Brimvale TCP Decoder"));

    // The check box changes the model only.
    const QModelIndex first = model.index(0, 0);
    // The uncheck stays in this instance only: a new model starts with every row checked again.
    QVERIFY(model.setData(first, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(model.data(first, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Column 1 refuses a check state.
    QVERIFY(!model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    QbvDecoderModel fresh;
    QCOMPARE(fresh.data(fresh.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));

    QTemporaryDir folder;
    QSettings empty(folder.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
    // Loading from a file with no entries succeeds and unchecks every row, so a decoder missing
    // from the settings counts as unchecked.
    QVERIFY(fresh.load(empty));
    for (int row = 0; row < fresh.rowCount(); ++row)
        QCOMPARE(fresh.data(fresh.index(row, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QSettings settings(folder.filePath(QStringLiteral("decoder.ini")), QSettings::IniFormat);
    QVERIFY(model.save(settings));
    // A save followed by a load reproduces every row's check state in another instance.
    QVERIFY(fresh.load(settings));
    for (int row = 0; row < fresh.rowCount(); ++row)
        QCOMPARE(fresh.data(fresh.index(row, 0), Qt::CheckStateRole), model.data(model.index(row, 0), Qt::CheckStateRole));
    QVERIFY(!model.insertItem({}));
}

void TestModels::adapterIntervals_data()
{
    // Packets counted in each interval of one second, and the packets per
    // second of the row that the tick ending it reports (-1: no row).
    QTest::addColumn<QList<int>>("packets");
    QTest::addColumn<QList<int>>("rows");
    // Each interval is one second, so the packet counts here are also packets per second.
    QTest::newRow("a tick shows its interval's packets") << QList<int>{3} << QList<int>{3};
    QTest::newRow("each interval counts alone") << QList<int>{2, 5, 1} << QList<int>{2, 5, 1};
    // After traffic, the first silent interval still reports a row showing 0, and any later silent
    // ones report nothing.
    QTest::newRow("silence after traffic falls to 0 once") << QList<int>{3, 0, 0} << QList<int>{3, 0, -1};
    QTest::newRow("an adapter that receives nothing reports nothing") << QList<int>{0, 0} << QList<int>{-1, -1};
    QTest::newRow("traffic again after silence") << QList<int>{1, 0, 0, 4} << QList<int>{1, 0, -1, 4};
}

void TestModels::adapterIntervals()
{
    QFETCH(QList<int>, packets);
    QFETCH(QList<int>, rows);

    // The adapter runs at 100 Mbps, and each packet below is 60 bytes.
    AdapterStat stat(adapter(100000000));
    // This row is built before any traffic and is the reference for the idle texts in columns 4
    // and 7.
    const QStringList idle = stat.row();
    int total = 0;
    for (int i = 0; i < packets.size(); ++i) {
        for (int n = 0; n < packets.at(i); ++n)
            stat.addPacket(60);
        total += packets.at(i);
        QStringList row;
        // closeInterval returns whether it wrote a row, and it clears the interval counters either
        // way.
        QCOMPARE(stat.closeInterval(&row), rows.at(i) >= 0);
        QCOMPARE(stat.intervalPackets, quint64(0));
        QCOMPARE(stat.intervalBits, quint64(0));
        if (rows.at(i) < 0)
            continue;
        // Column 3 holds this interval's packet count and column 5 the running total. For {2, 5,
        // 1} the totals read 2, 7, 8.
        QCOMPARE(row.at(3), QString::number(rows.at(i)));
        QCOMPARE(row.at(5), QString::number(total));
        if (rows.at(i) == 0) {
            // A row showing 0 packets repeats the idle texts of columns 4 and 7.
            QCOMPARE(row.at(4), idle.at(4));
            QCOMPARE(row.at(7), idle.at(7));
        } else {
            QVERIFY(row.at(4) != idle.at(4));
        }
    }
    QCOMPARE(stat.totalPackets, quint64(total));
    // Totals keep growing across intervals. For {2, 5, 1} that is 8 packets and 480 bytes.
    QCOMPARE(stat.totalBytes, quint64(total) * 60);
}

void TestModels::adapterRowTexts_data()
{
    QTest::addColumn<quint64>("linkSpeed");
    QTest::addColumn<quint64>("bitsInInterval");
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<QString>("utilisation");
    // Link speed in bits per second, bits counted in the interval, and the texts expected in
    // columns 2 and 7.
    QTest::newRow("idle 100 Mbps") << quint64(100000000) << quint64(0) << "100.0 Mbps" << "0.00%";
    // A link of 10,000,000,000 bit/s does not fit in 32 bits. 10,000,000,000 / 1,000,000 gives
    // "10000.0 Mbps", and 2,500,000,000 of those bits in one second give 25.00%.
    QTest::newRow("10 Gbps, no overflow") << quint64(10000000000ull) << quint64(2500000000ull) << "10000.0 Mbps"
                                          << "25.00%";
    // An unknown speed of 0 shows "--" instead of a utilisation.
    QTest::newRow("speed unknown") << quint64(0) << quint64(8000) << "0.0 Mbps" << "--";
}

void TestModels::adapterRowTexts()
{
    QFETCH(quint64, linkSpeed);
    QFETCH(quint64, bitsInInterval);
    QFETCH(QString, speedText);
    QFETCH(QString, utilisation);

    AdapterStat stat(adapter(linkSpeed));
    // Bits are set directly with no packets, so column 3 stays "0" while column 7 still reflects
    // the bits.
    stat.intervalBits = bitsInInterval;
    const QStringList row = stat.row();
    // A row always has nine columns.
    QCOMPARE(row.size(), 9);
    QCOMPARE(row.at(0), QStringLiteral("test0"));
    QCOMPARE(row.at(1), QStringLiteral("203.0.113.1"));
    QCOMPARE(row.at(2), speedText);
    QCOMPARE(row.at(3), QStringLiteral("0"));
    QCOMPARE(row.at(7), utilisation);
    QCOMPARE(row.at(8), QStringLiteral("bvnpd://test0"));
}

void TestModels::pluginRegistersModelClasses()
{
    // The plug-in file path comes from the TORVA_MODELS_PLUGIN build define.
    QPluginLoader loader(QStringLiteral(TORVA_MODELS_PLUGIN));
    QObject* root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));
    // The plug-in's root object offers the plug-in interface but is not itself a model.
    QVERIFY(root->qt_metacast("QbvPluginInterface"));
    QVERIFY(!root->qt_metacast("QbvAbstractModelInterface"));

    QObject parent;
    // Each class can be created by name through the plug-in manager. It gets the given parent, has
    // exactly that class name and implements the model interface.
    for (const char* name : {"QbvDecoderModel", "QbvProtocolModel", "QbvProtocolListModel", "QbvAdapterMonitor"}) {
        QObject* made = QbvPluginManager::instance()->newObject(name, &parent);
        QVERIFY2(made, name);
        QCOMPARE(made->parent(), &parent);
        QCOMPARE(made->metaObject()->className(), name);
        QVERIFY2(made->qt_metacast("QbvAbstractModelInterface"), name);
    }
    // The monitor's read-only properties take writes and keep their values.
    QObject* adapters = QbvPluginManager::instance()->newObject("QbvAdapterMonitor", &parent);
    const QString bandwidth = adapters->property("maxAdapterBandwidth").toString();
    adapters->setProperty("maxAdapterBandwidth", QStringLiteral("5"));
    adapters->setProperty("gateWay", 77u);
    QCOMPARE(adapters->property("maxAdapterBandwidth").toString(), bandwidth);
    // gateWay reads 0 on this machine, and the write of 77 does not change it.
    QCOMPARE(adapters->property("gateWay").toUInt(), 0u);
    bool isNumber = false;
    // The bandwidth is a positive decimal number held as a string.
    QVERIFY(bandwidth.toULongLong(&isNumber) > 0 && isNumber);
}

int main(int argc, char** argv)
{
    // The capture engine keeps its driver registration in this hive.
    QTemporaryDir hive;
    // The variable is set before QApplication is built, so the capture engine uses a hive inside
    // the temporary folder, which is removed after qExec returns.
    qputenv("BV_MACHINE_HIVE", hive.filePath(QStringLiteral("machine")).toLocal8Bit());
    QApplication app(argc, argv);
    TestModels test;
    // Runs every private slot of TestModels in declaration order and returns the number of
    // failures.
    return QTest::qExec(&test, argc, argv);
}

#include "test_models.moc"
