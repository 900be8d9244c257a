// What the simple filter editor leaves behind in a process that lives for
// days: after it has read a stored filter and after the operator has used
// its protocol picker in tree mode, the heap holds no more than the rows
// opened on screen needed.
#include "bvpre.h"
#include "qbvsimplefilterwidget.h"
#include "qbvtableview.h"
#include "../../support/process_memory.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPluginLoader>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

constexpr size_t kFewBytes = 1024 * 1024;

int numberAt(const QModelIndex& index)
{
    // The picker's rows show the protocol's short name.
    const QString name = index.data().toString();
    for (unsigned short i = 0; i < BVPRE_GetProtocolListCount(); ++i) {
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolListAt(i);
        if (QString::fromUtf16(info->shortName) == name)
            return info->number;
    }
    return -1;
}

QModelIndex childOf(const QAbstractItemModel* model, const QModelIndex& parent, int number)
{
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (numberAt(model->index(row, 0, parent)) == number)
            return model->index(row, 0, parent);
    return QModelIndex();
}

// What pickInTree found: the rows the operator opened and the two ticks.
int g_rowsFound = 0;

// The operator switches the picker to its tree, opens Ethernet II and IP
// below it, unticks TCP there, ticks UDP and confirms.
void pickInTree()
{
    QWidget* shown = QApplication::activeModalWidget();
    if (!shown || !shown->inherits("CProtocolDialog")) {
        QTimer::singleShot(5, pickInTree);
        return;
    }
    shown->findChild<QComboBox*>(QStringLiteral("protocolModeComboBox"))->setCurrentIndex(1);
    auto* view = shown->findChild<QTreeView*>();
    QAbstractItemModel* model = view->model();
    const QModelIndex ethernet = childOf(model, QModelIndex(), 3);
    view->expand(ethernet);
    const QModelIndex ip = childOf(model, ethernet, 14);
    view->expand(ip);
    const QModelIndex tcp = childOf(model, ip, 600);
    model->setData(tcp, Qt::Unchecked, Qt::CheckStateRole);
    const QModelIndex udp = childOf(model, ip, 700);
    model->setData(udp, Qt::Checked, Qt::CheckStateRole);
    g_rowsFound = ethernet.isValid() + ip.isValid() + tcp.isValid() + udp.isValid();
    shown->findChild<QPushButton*>(QStringLiteral("confirmPushButton"))->click();
}

qint64 heldSince(size_t before)
{
    return qint64(torvatest::memoryInUse(torvatest::Memory::Heap)) - qint64(before);
}

} // namespace

class TestFilterDialogMemory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void editorKeepsNoProtocolTree();
};

void TestFilterDialogMemory::initTestCase()
{
    QPluginLoader loader(QStringLiteral(TORVA_MODELS_PLUGIN));
    QVERIFY2(loader.instance(), qPrintable(loader.errorString()));
    // What any first window costs (style, fonts, a tree view with rows) is
    // paid here, before the measured use.
    QDialog window;
    QStandardItemModel rows;
    rows.appendRow(new QStandardItem(QStringLiteral("a")));
    rows.item(0)->appendRow(new QStandardItem(QStringLiteral("b")));
    auto* tree = new QTreeView(&window);
    tree->setModel(&rows);
    tree->expandAll();
    auto* editor = new QbvSimpleFilterWidget(&window);
    editor->protocolRuleGroupBox->setChecked(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void TestFilterDialogMemory::editorKeepsNoProtocolTree()
{
    const size_t before = torvatest::memoryInUse(torvatest::Memory::Heap);
    {
        QbvSimpleFilterWidget editor;
        editor.setDocument(QStringLiteral("<PacketFilter version=\"820\"><Filter><Rule type=\"protocol\"><Data>"
                                          "<Protocol numbers=\"700\"/><Protocol numbers=\"600\"/>"
                                          "<Protocol numbers=\"14\"/></Data></Rule></Filter></PacketFilter>"));
        auto* table = editor.findChild<QbvTableView*>(QStringLiteral("selectedProtocolTableView"));
        QCOMPARE(table->model()->rowCount(), 3);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
    }
    const qint64 afterReading = heldSince(before);
    {
        QbvSimpleFilterWidget editor;
        editor.setDocument(QStringLiteral("<PacketFilter version=\"820\"><Filter><Rule type=\"protocol\"><Data>"
                                          "<Protocol numbers=\"600\"/></Data></Rule></Filter></PacketFilter>"));
        editor.show();
        QTimer::singleShot(0, pickInTree);
        editor.selectPushButton->click();
        QCOMPARE(g_rowsFound, 4);
        auto* table = editor.findChild<QbvTableView*>(QStringLiteral("selectedProtocolTableView"));
        // TCP unticked in one row is unticked in all.
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(numberAt(table->model()->index(0, 0)), 700);
        editor.createFilterDocument();
        QVERIFY(editor.getDocument().contains(QLatin1String("style=\"tree\"")));
    }
    const qint64 afterPicking = heldSince(before);
    if (before == 0)
        QSKIP("the allocator does not tell what it holds");
    QVERIFY2(afterReading < qint64(kFewBytes), qPrintable(QStringLiteral("%1 bytes held after reading a filter")
                                                              .arg(afterReading)));
    QVERIFY2(afterPicking < qint64(kFewBytes), qPrintable(QStringLiteral("%1 bytes held after the picker")
                                                              .arg(afterPicking)));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestFilterDialogMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_filterdialog_memory.moc"
