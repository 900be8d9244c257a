// A table view that changes its model while scrolled, as an analysis page
// does when another tab is clicked: the header drawn on the screen stands
// over the columns, section by section, at the widths given. Runs on a
// virtual X server where there is one: only a real screen keeps the pixels
// that a scroll moves.
#include "qbvtableview.h"
#include "qbvtabwidget.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>

namespace {

struct Table {
    QStringList headers;
    QList<int> widths;
    QStringList row;
    int rows;
};

// The unreachable-network events (wider than the page, no rows yet) and the
// address conflicts (narrower), as the diagnosis page shows them.
const Table kWide{{"不可达地址", "不可达地址地理位置", "网段", "客户端IP地址", "客户端地理位置", "消息主机IP地址",
                   "事件名称", "严重程度"},
                  {100, 150, 100, 100, 150, 100, 100, 100},
                  {},
                  0};
const QStringList kConflictHeaders{"冲突地址", "物理地址1", "物理地址2", "事件名称", "严重程度"};
const QList<int> kConflictWidths{100, 120, 120, 100, 150};

// A page of tabs beside a title and a table, the table showing one model
// at a time.
class Page : public QbvTabWidget {
public:
    Page()
    {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(title);
        layout->addWidget(table);
        setWidget(box);
    }

    void show(const QString& name, const Table& shown)
    {
        delete model;
        model = new QStandardItemModel(shown.rows, shown.headers.size(), this);
        model->setHorizontalHeaderLabels(shown.headers);
        for (int row = 0; row < shown.rows; ++row) {
            for (int column = 0; column < shown.headers.size(); ++column)
                model->setItem(row, column, new QStandardItem(shown.row.value(column)));
        }
        title->setText(name);
        table->setModel(model);
        for (int column = 0; column < shown.widths.size(); ++column)
            table->setColumnWidth(column, shown.widths.at(column));
        table->widenColumnsToContents();
    }

    QLabel* title = new QLabel;
    QbvTableView* table = new QbvTableView;
    QStandardItemModel* model = nullptr;
};

// The scroll offset at which a header draws itself, each time it does.
class HeaderPaints : public QObject {
public:
    explicit HeaderPaints(QHeaderView* header) : m_header(header) { header->viewport()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            offsets << m_header->offset();
        return false;
    }
    QList<int> offsets;

private:
    QHeaderView* m_header;
};

// The header as the screen shows it, and as it draws itself afresh.
QImage shownHeader(QHeaderView* header)
{
    QWidget* window = header->window();
    const QPoint at = header->mapTo(window, QPoint());
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), header->width(), header->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage drawnHeader(QHeaderView* header)
{
    return header->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestTableSwitch : public QObject {
    Q_OBJECT
private slots:
    void headerStandsOverItsColumns_data();
    void headerStandsOverItsColumns();
};

void TestTableSwitch::headerStandsOverItsColumns_data()
{
    QTest::addColumn<int>("pageSteps");
    QTest::addColumn<QString>("address");
    const QString fits = QStringLiteral("192.168.10.23");
    // Wider than its column, which then widens after the model is shown.
    const QString wider = QStringLiteral("2001:db8:85a3::8a2e:370:7334");
    QTest::newRow("previous table not scrolled") << 0 << wider;
    QTest::newRow("previous table scrolled, texts fit") << 3 << fits;
    QTest::newRow("previous table scrolled a little, a column widens") << 1 << wider;
    QTest::newRow("previous table scrolled to its end, a column widens") << 3 << wider;
}

void TestTableSwitch::headerStandsOverItsColumns()
{
    QFETCH(int, pageSteps);
    QFETCH(QString, address);
    const Table conflicts{kConflictHeaders, kConflictWidths,
                          {address, "00:16:3E:2A:01:02", "00:16:3E:2A:01:01", "IP地址冲突", "警报"}, 4};
    Page page;
    QFile sheet(QStringLiteral(TORVA_STYLE_SHEET));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    page.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QAction wide(QStringLiteral("网络不可达"));
    QAction narrow(QStringLiteral("IP地址冲突"));
    for (QAction* tab : {&wide, &narrow}) {
        tab->setProperty("buttonHeight", 58);
        page.addTab(tab, 0);
    }
    connect(&wide, &QAction::triggered, &page, [&page] { page.show(QStringLiteral("网络不可达"), kWide); });
    connect(&narrow, &QAction::triggered, &page, [&] { page.show(QStringLiteral("IP地址冲突"), conflicts); });
    page.resize(800, 420);
    page.move(0, 0);
    QCursor::setPos(page.screen()->geometry().bottomRight());
    page.QWidget::show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    wide.trigger();
    QbvTableView* table = page.table;
    QTRY_VERIFY(table->horizontalScrollBar()->maximum() > 0);
    QTest::qWait(100);
    // Each step drawn, as the operator's clicks on the scroll bar are.
    for (int step = 0; step < pageSteps; ++step) {
        table->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QTest::qWait(50);
    }
    QHeaderView* header = table->horizontalHeader();
    HeaderPaints paints(header);
    narrow.trigger();

    // The new table opens at its first column, and its header is never
    // drawn at the old table's scroll offset: a scroll afterwards would
    // carry those pixels over other columns.
    QTRY_VERIFY(!paints.offsets.isEmpty());
    QCOMPARE(header->offset(), 0);
    for (int offset : qAsConst(paints.offsets))
        QCOMPARE(offset, 0);
    for (int column = 0; column < kConflictHeaders.size(); ++column) {
        QCOMPARE(header->sectionViewportPosition(column), table->columnViewportPosition(column));
        QCOMPARE(header->sectionSize(column), table->columnWidth(column));
        QVERIFY2(table->columnWidth(column) >= kConflictWidths.at(column), qPrintable(kConflictHeaders.at(column)));
    }
    QCOMPARE(table->columnViewportPosition(0), 0);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("the offscreen screen draws every scroll anew: the header on the screen needs a virtual X server");
    QTRY_VERIFY(shownHeader(header) == drawnHeader(header));
}

QTEST_MAIN(TestTableSwitch)
#include "test_tableswitch.moc"
