// The widgets that show the analysis models: the percentage and reference
// cell painters, the table-and-chart view, the traffic tables and page,
// the tabbed analysis page and the title line.
#include "canalysiswidget.h"
#include "cabstracttrafficmodel.h"
#include "cstatisticsgroups.h"
#include "ctablechartview.h"
#include "ctableview.h"
#include "ctitlewidget.h"
#include "ctopmodels.h"
#include "ctrafficanalysiswidget.h"
#include "ctrafficmodels.h"
#include "qbvformat.h"
#include "qbvitemdelegates.h"
#include "qbvpiecharts.h"
#include "qbvpluginmanager.h"
#include "qbvtabbutton.h"
#include "qbvtableview.h"
#include "realtime_frames.h"

#include "PacketInterfaces.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Height of every painted test cell. The percent tests read the bar on the row kRowHeight - 2, so
// both the painted rect and the sampled line depend on this value.
constexpr int kRowHeight = 21;

// One cell painted by the delegate on white.
QImage paintCell(QStyledItemDelegate& delegate, QStandardItemModel& model, int width)
{
    // ARGB32 makes pixel() return exact QRgb values, which the tests compare with colours taken
    // from the mark pictures and with Qt::darkGreen.
    QImage image(width, kRowHeight, QImage::Format_ARGB32);
    // A white fill gives a known background, so any pixel that is not white was painted by the
    // delegate.
    image.fill(Qt::white);
    QPainter painter(&image);
    // The option carries no state flags, so the delegate paints an unselected, unfocused cell that
    // covers the whole image.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, kRowHeight);
    option.palette = QApplication::palette();
    // Only cell (0, 0) is painted; the callers build their models with oneCell, which has just
    // that cell.
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

// Builds a 1x1 model whose cell shows "x" and, only when value is valid, also carries value under
// role. An invalid QVariant leaves the role unset, which lets the tests reach the delegate's
// no-value path. The caller owns the returned model; the tests hold it in a QScopedPointer.
QStandardItemModel* oneCell(int role, const QVariant& value)
{
    auto* model = new QStandardItemModel(1, 1);
    model->setData(model->index(0, 0), QStringLiteral("x"));
    if (value.isValid())
        model->setData(model->index(0, 0), value, role);
    return model;
}

// Checks every pixel for an exact match. The no-mark cases use it to prove that no part of either
// picture was painted, not just its middle.
bool hasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == colour)
                return true;
        }
    }
    return false;
}

// A table model that wants no pie chart.
class NoChartModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int chartCaptionColumn READ zero)
    Q_PROPERTY(int chartDataColumn READ one)
    Q_PROPERTY(bool displayPieChart READ no)
public:
    // The three properties tell the view: caption column 0, data column 1, and displayPieChart
    // false. chartSideFollowsTheModel checks that this hides the chart container of a view that
    // had shown one.
    Q_INVOKABLE explicit NoChartModel(QObject* parent = nullptr) : QbvAbstractTableModel(parent)
    {
        m_title = QStringLiteral("无图");
        m_headerList = QStringList{"名字", "份额", "数"};
    }
    int zero() const { return 0; }
    int one() const { return 1; }
    bool no() const { return false; }
};

// Counts how often it was made and refreshed.
class CountedModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnWidth READ widths)
public:
    // made is static, so it counts every construction, including those the analysis page makes
    // through the plugin factory. The tests compare it with a snapshot taken beforehand, not with
    // a fixed number.
    Q_INVOKABLE explicit CountedModel(QObject* parent = nullptr) : QbvAbstractTableModel(parent)
    {
        ++made;
        m_headerList = QStringList{"a", "b", "c"};
    }
    // There are four widths for three header columns. tabMakesModelOnce expects "120" to set
    // column 0, "x" and "0" to leave their columns as they were, and "77" to find no column.
    QStringList widths() const { return {"120", "x", "0", "77"}; }
    // refreshed and cleared count per instance, so a test must read them from the model the page
    // currently holds.
    void updateData(bool) override { ++refreshed; }
    void clearData() override { ++cleared; }
    static int made;
    int refreshed = 0;
    int cleared = 0;
};
int CountedModel::made = 0;

// An event list: rows of texts, the first of them there before the model,
// the others appended as events come.
class EventRowsModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnWidth READ widths)
public:
    // m_rows is copied from the static earlier at construction. Rows placed in earlier before the
    // page makes the model are therefore already there when the tab opens; later rows arrive only
    // through append.
    Q_INVOKABLE explicit EventRowsModel(QObject* parent = nullptr) : QbvAbstractTableModel(parent), m_rows(earlier)
    {
        m_headerList = QStringList{"服务器", "查询域名", "名称"};
    }
    QStringList widths() const { return {"100", "100", "100"}; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Only the display role is served, and rows past the end give an invalid QVariant.
        // value(column) gives an empty string for a column that a short row lacks.
        if (role != Qt::DisplayRole || index.row() >= m_rows.size())
            return QVariant();
        return m_rows.at(index.row()).value(index.column());
    }
    int rowCount(const QModelIndex& = QModelIndex()) const override { return m_rows.size(); }
    void append(const QStringList& row)
    {
        // first == last == size() announces exactly one row appended at the end. Views attached to
        // the model are told of it, which eventColumnsFitTheirTexts relies on to re-fit columns
        // for rows that come later.
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
        m_rows << row;
        endInsertRows();
    }
    static QList<QStringList> earlier;

private:
    QList<QStringList> m_rows;
};
// Tests set this before opening a tab and clear it afterwards, so that models made later start
// without rows.
QList<QStringList> EventRowsModel::earlier;

// Stands for a security analysis that counts its events.
class Counter : public QObject {
    Q_OBJECT
signals:
    // This is the signal named by the "2eventsCounted(int)" signature that badgeNeedsASender
    // stores. The leading "2" is the code Qt's SIGNAL() macro puts before signal signatures.
    void eventsCounted(int count);
};

// A NetworkConfigInterface whose capture calls succeed without doing anything. Its start and stop
// times are plain public fields that the title tests set directly.
class Capture : public NetworkConfigInterface {
public:
    bool startCapture(const QStringList&, const std::function<void()>&, const std::function<void(bool)>&) override
    {
        return true;
    }
    bool isStartingCapture() override { return false; }
    void stopCapture() override {}
    void setBandwidth(qint64) override {}
    qint64 bandwidth() override { return 0; }
    bool setFilter(const QString&) override { return true; }
    QString filter() override { return QString(); }
    qint64 captureStartTime() override { return startMs; }
    qint64 captureStopTime() override { return stopMs; }
    // As the capture control's, on a wall clock that never steps.
    qint64 captureElapsedMs() override
    {
        // A startMs of 0 means no capture has started. The elapsed time is then 0, and the title
        // shows no start or duration.
        if (startMs == 0)
            return 0;
        // A running capture measures up to now, a stopped one up to its stop. Example: start = now
        // - 65000 and stop = start + 20000 give 20000 ms, however late the call comes.
        return (stopMs != 0 ? stopMs : QDateTime::currentMSecsSinceEpoch()) - startMs;
    }
    qint64 startMs = 0;
    qint64 stopMs = 0;
};

// The statistics a traffic page reads, with a capture beside them.
struct TrafficSources {
    // sources points at this object's own groups and capture. It is valid only while this
    // TrafficSources lives, and models given these sources must not outlive it.
    TrafficSources()
    {
        sources.statistics = &groups;
        sources.network = &capture;
    }
    // The record's packet counted as the capture dispatch thread counts it.
    void count(std::vector<unsigned char>& record)
    {
        // record must hold a packet in the layout BV_PACKET expects; the rtframes::record helper
        // builds such records. The layer references are filled once and handed to onPacket
        // together with the packet.
        QbvPacket packet(reinterpret_cast<BV_PACKET*>(record.data()), false);
        PacketLayerRefs refs;
        packet.layerRefs(&refs);
        // trafficPageShowsNoPartAboveItsWhole calls this from its own thread while the GUI thread
        // refreshes the models reading the same groups.
        groups.onPacket(packet, &refs);
    }

    CStatisticsGroups groups;
    Capture capture;
    AnalysisSources sources;
};

// A figure as the traffic tables write it: "1234", "1,234.50 KB".
double shownFigure(QString text)
{
    // Thousands separators go before parsing: "1,234.50 KB" becomes "1234.50 KB".
    text.remove(QLatin1Char(','));
    const QStringList parts = text.trimmed().split(QLatin1Char(' '));
    const QStringList units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                            QStringLiteral("TB")};
    // The unit index is B = 0, KB = 1 and so on. A figure without a unit is a plain count, and an
    // unknown unit gives -1, which the qMax below turns into 0. Example: "1234.50 KB" is 1234.5 ×
    // 1024 = 1264128.
    const int unit = parts.size() > 1 ? units.indexOf(parts[1]) : 0;
    return parts[0].toDouble() * std::pow(1024.0, qMax(unit, 0));
}

// What a traffic table shows: its summary's figure ("总数据包：1234",
// "总流量：1.50 KB           网络带宽：…") and each row's name and figure.
struct ShownTable {
    double total = 0;
    QMap<QString, double> rows;
};

// Maps each table's title text to what it shows. Tables without rows are skipped, so reading a
// missing title with value() yields zero totals and no rows.
QMap<QString, ShownTable> shownTables(QWidget& page)
{
    QMap<QString, ShownTable> tables;
    for (CTableView* view : page.findChildren<CTableView*>()) {
        // A table without statistics shows nothing.
        if (view->table()->model()->rowCount() == 0)
            continue;
        ShownTable shown;
        const QString summary = view->findChild<QLabel*>(QStringLiteral("tableSummary"))->text();
        // section(..., 1) keeps everything after the first full-width colon, and the first
        // double-space piece drops any trailing part such as the bandwidth. Example: "总流量：1.50 KB
        // 网络带宽：…" gives "1.50 KB", which is 1536.
        shown.total = shownFigure(summary.section(QStringLiteral("："), 1).split(QStringLiteral("  ")).first());
        QAbstractItemModel* model = view->table()->model();
        // Column 0 holds the row's name and column 1 its figure. If two rows share a name, the
        // later one wins in the map.
        for (int row = 0; row < model->rowCount(); ++row)
            shown.rows.insert(model->index(row, 0).data().toString(),
                              shownFigure(model->index(row, 1).data().toString()));
        tables.insert(view->findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), shown);
    }
    return tables;
}

// Headers taller than the rows, as a style of the operator's may make them.
const char kTallHeaders[] = "QHeaderView::section { padding: 8px; }";

// The traffic page with its four tables, in a window about the size the main
// window gives it.
struct TrafficPageWindow {
    explicit TrafficPageWindow(const QString& style)
    {
        // With zero margins the page fills the window, so the window's height is the page's
        // height.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new CTrafficAnalysisWidget;
        layout->addWidget(page);
        // The models are made against traffic.sources. traffic is declared before window, so it is
        // destroyed after window, after the page and after the models parented to the page.
        page->addModel(new CGlobalTrafficModel(page, traffic.sources));
        page->addModel(new CIPAddrTrafficModel(page, traffic.sources));
        page->addModel(new CTcpTrafficModel(page, traffic.sources));
        page->addModel(new CGlobalPacketModel(page, traffic.sources));
        // Setting the style on the window lets it reach the page's tables and headers. An empty
        // string adds no style.
        window.setStyleSheet(style);
        window.setGeometry(40, 40, 785, 405);
    }

    QScrollBar* bar() const { return page->verticalScrollBar(); }
    QList<CTableView*> tables() const { return page->findChildren<CTableView*>(); }

    // What keeps the page from showing every row of every table at some
    // place of its scroll bar, or the tables from leaving the wheel to the
    // page; empty when nothing does.
    QString unreachable() const
    {
        QStringList found;
        for (CTableView* view : tables()) {
            QbvTableView* table = view->table();
            // A table whose own scroll bar has a maximum above 0 keeps rows that only scrolling
            // the table itself can show, so the page's scroll bar cannot bring them into view.
            if (table->verticalScrollBar()->maximum() > 0)
                found << QStringLiteral("%1 scrolls by itself (%2 of %3 rows)")
                             .arg(view->findChild<QLabel*>(QStringLiteral("tableTitle"))->text())
                             .arg(table->verticalScrollBar()->maximum())
                             .arg(table->model()->rowCount());
        }
        // The scroll bar's end shows the end of the last table.
        const int value = bar()->value();
        // The check jumps to the bar's end to measure and restores value afterwards. This leaves
        // the page unchanged, so qWaitFor can repeat the check.
        bar()->setValue(bar()->maximum());
        QWidget* last = tables().last();
        // rect().bottomLeft() is the table's last pixel row. A bottom equal to the viewport's
        // height therefore already lies one row outside the viewport.
        const int bottom = last->mapTo(page->viewport(), last->rect().bottomLeft()).y();
        if (bottom >= page->viewport()->height())
            found << QStringLiteral("the last table ends at %1, below the page's %2 at the scroll bar's end")
                         .arg(bottom)
                         .arg(page->viewport()->height());
        bar()->setValue(value);
        return found.join(QStringLiteral("; "));
    }

    TrafficSources traffic;
    QWidget window;
    CTrafficAnalysisWidget* page;
};

// Where the screen does not show page as it draws itself now: the rows of
// its area that differ; empty when it does.
QString shownOtherwise(QAbstractScrollArea* page)
{
    // The screen's pixels are compared with area->grab(), which renders the viewport off screen as
    // it draws itself now.
    QWidget* area = page->viewport();
    const QPoint at = area->mapToGlobal(QPoint(0, 0));
    // Window 0 with global coordinates grabs whatever the screen shows at the area's place,
    // including anything covering it.
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, at.x(), at.y(), area->width(), area->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // Both images are converted to RGB32, so equal sizes mean equal bytesPerLine, and each
    // scanline can be compared with memcmp.
    const QImage drawn = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The scanline comparison needs equal sizes; otherwise the function reports the size mismatch.
    if (shown.size() != drawn.size())
        return QStringLiteral("a screen of another size");
    QList<int> rows;
    for (int y = 0; y < shown.height(); ++y) {
        if (std::memcmp(shown.constScanLine(y), drawn.constScanLine(y), size_t(shown.bytesPerLine())) != 0)
            rows << y;
    }
    if (rows.isEmpty())
        return QString();
    // The result reads, for example, "3 rows differ, from 10 to 40". Only the count and the
    // extremes are given, not each row.
    return QStringLiteral("%1 rows differ, from %2 to %3").arg(rows.size()).arg(rows.first()).arg(rows.last());
}

// A wheel notch of the operator's over the point of widget, through the X
// server; down or up.
bool wheelOver(QWidget* widget, const QPoint& point, bool down)
{
    // xdotool works in global screen coordinates. In X11, button 5 is a wheel step down and 4 a
    // step up. The result is true only when xdotool exits with 0.
    const QPoint global = widget->mapToGlobal(point);
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")}) == 0;
}

// The object name doubles as the action's text. The page reads modelName to choose the registered
// class it makes; unknownModelIsNotRetried shows what happens when no class has that name. addTab
// takes the action as the page's child.
QAction* tabAction(const char* modelName, const char* objectName, QObject* parent = nullptr)
{
    auto* action = new QAction(QString::fromLatin1(objectName), parent);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setProperty("modelName", QString::fromLatin1(modelName));
    return action;
}

} // namespace

// QtTest runs these private slots in declaration order, after initTestCase. Registrations made in
// the shared plugin manager, as in trafficPageLeavesOutUnknownModels, stay for the slots that
// follow.
class TestViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void referenceMark_data();
    void referenceMark();
    void percentBar_data();
    void percentBar();
    void percentFigureStaysReadable_data();
    void percentFigureStaysReadable();

    void chartSideFollowsTheModel();
    void normalPageHasNoChart();
    void trafficTableMarksItsColumn_data();
    void trafficTableMarksItsColumn();
    void trafficPageLeavesOutUnknownModels();
    void trafficPageShowsNoPartAboveItsWhole();
    void trafficPageReadsWhenShown_data();
    void trafficPageReadsWhenShown();

    void tabMakesModelOnce();
    void unknownModelIsNotRetried();
    void badgeNeedsASender();
    void suspendClearsTheModel();
    void tabActionOutlivesItsPage();
    void eventColumnsFitTheirTexts_data();
    void eventColumnsFitTheirTexts();

    void titleWaitsForTheStart();
    void titleStopsWithTheCapture();

    void trafficPageReachesEveryRow_data();
    void trafficPageReachesEveryRow();
    void trafficPageScrollsInStepOnScreen_data();
    void trafficPageScrollsInStepOnScreen();
};

void TestViews::initTestCase()
{
    // Registering the three test models under their class names lets tabAction("CountedModel", …)
    // and the others become instances inside the analysis page.
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CountedModel", CountedModel::staticMetaObject);
    manager->registerObject("NoChartModel", NoChartModel::staticMetaObject);
    manager->registerObject("EventRowsModel", EventRowsModel::staticMetaObject);
    // referenceMark reads pixels from both mark pictures, so both files must exist before any test
    // runs.
    QVERIFY(QFile::exists(QbvReferenceItemDelegate::markPath(1)));
    QVERIFY(QFile::exists(QbvReferenceItemDelegate::markPath(-1)));
}

void TestViews::referenceMark_data()
{
    QTest::addColumn<QVariant>("state");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("picture");
    // At 140 pixels a mark is expected; at 100 none, as the delegate leaves narrow cells unmarked.
    // A state of 0 and a missing state also paint nothing.
    QTest::newRow("above") << QVariant(1) << 140 << "rise";
    QTest::newRow("below") << QVariant(-1) << 140 << "drop";
    QTest::newRow("kept") << QVariant(0) << 140 << "";
    QTest::newRow("no state") << QVariant() << 140 << "";
    QTest::newRow("too narrow") << QVariant(1) << 100 << "";
}

void TestViews::referenceMark()
{
    QFETCH(QVariant, state);
    QFETCH(int, width);
    QFETCH(QString, picture);
    QScopedPointer<QStandardItemModel> model(oneCell(ReferenceStateRole, state));
    QbvReferenceItemDelegate delegate;
    const QImage cell = paintCell(delegate, *model, width);
    // The pictures are loaded from the same paths the delegate uses. The expected colour is then
    // each picture's own pixel at (8, 8).
    const QImage rise(QbvReferenceItemDelegate::markPath(1));
    const QImage drop(QbvReferenceItemDelegate::markPath(-1));
    const QRgb riseColour = rise.pixel(8, 8);
    const QRgb dropColour = drop.pixel(8, 8);
    // The mark's middle sits 48 pixels left of the right edge, 2 below the top.
    const QRgb middle = cell.pixel(width - 48 + 8, 2 + 8);
    if (picture == QLatin1String("rise"))
        QCOMPARE(middle, riseColour);
    else if (picture == QLatin1String("drop"))
        QCOMPARE(middle, dropColour);
    else
        QVERIFY(!hasColour(cell, riseColour) && !hasColour(cell, dropColour));
}

void TestViews::percentBar_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("barWidth");
    // In a 100-pixel cell the bar starts at x = 1 and spans at most 98 pixels. 50% gives 49 and
    // 100% gives 98; 0 still gets 1 pixel; 250 is held at 98; no value means no bar.
    QTest::newRow("none still shows") << QVariant(0) << 1;
    QTest::newRow("half") << QVariant(50.0) << 49;
    QTest::newRow("whole") << QVariant(100) << 98;
    QTest::newRow("more than whole stays inside") << QVariant(250) << 98;
    QTest::newRow("no value") << QVariant() << 0;
}

void TestViews::percentBar()
{
    QFETCH(QVariant, value);
    QFETCH(int, barWidth);
    QScopedPointer<QStandardItemModel> model(oneCell(ChartValueRole, value));
    QbvPercentItemDelegate delegate;
    const QImage cell = paintCell(delegate, *model, 100);
    const QRgb green = QColor(Qt::darkGreen).rgb();
    int width = 0;
    // Counts the dark green pixels on the second-to-last row, the row where the bar must lie.
    for (int x = 0; x < cell.width(); ++x)
        width += cell.pixel(x, kRowHeight - 2) == green ? 1 : 0;
    QCOMPARE(width, barWidth);
    if (barWidth > 0) {
        // The bar begins at x = 1 and leaves x = 0 unpainted.
        QCOMPARE(cell.pixel(1, kRowHeight - 2), green);
        QVERIFY(cell.pixel(0, kRowHeight - 2) != green);
    }
}

void TestViews::percentFigureStaysReadable_data()
{
    QTest::addColumn<int>("percent");
    QTest::newRow("no bar behind it") << 0;
    QTest::newRow("bar under its first digits") << 40;
    QTest::newRow("bar under half of it") << 50;
    QTest::newRow("bar under all of it") << 100;
}

// Every stroke of the figure stands out from what lies behind it, on the
// bar as beside it.
void TestViews::percentFigureStaysReadable()
{
    QFETCH(int, percent);
    constexpr int kWidth = 100;
    QScopedPointer<QStandardItemModel> model(oneCell(ChartValueRole, percent));
    QbvPercentItemDelegate delegate;
    // The cell is painted first with empty text, so ground holds the bar alone, and then with a
    // figure. Pixels that differ between the two images are the figure's strokes.
    model->setData(model->index(0, 0), QString());
    const QImage ground = paintCell(delegate, *model, kWidth);
    model->setData(model->index(0, 0), QStringLiteral("1,006.25 KB"));
    const QImage figure = paintCell(delegate, *model, kWidth);
    // This is the bar's extent as percentBar expects it. Example: 40% gives 1 + 98 × 40 / 100 = 1
    // + 39 = 40 by integer division; 0% gives 2, so the bar covers x = 1 only.
    const int barEnd = 1 + qMax(1, (kWidth - 2) * percent / 100);
    // Index 0 holds strokes beside the bar and index 1 strokes on it; -1 means no stroke fell in
    // that region.
    int strongest[2] = {-1, -1};
    for (int y = 0; y < kRowHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (figure.pixel(x, y) == ground.pixel(x, y))
                continue;
            // Contrast is the difference in qGray luminance between a stroke pixel and the same
            // pixel without the figure, on a scale of 0 to 255.
            const int contrast = qAbs(qGray(figure.pixel(x, y)) - qGray(ground.pixel(x, y)));
            int& region = strongest[x >= 1 && x < barEnd ? 1 : 0];
            region = qMax(region, contrast);
        }
    }
    QVERIFY2(strongest[0] >= 0 || strongest[1] >= 0, "no figure painted");
    for (int onBar : {0, 1}) {
        // A region without strokes is not judged, while every region that has any needs a contrast
        // of at least 150.
        if (strongest[onBar] >= 0)
            QVERIFY2(strongest[onBar] >= 150, onBar ? "figure lost on the bar" : "figure lost beside the bar");
    }
}

void TestViews::chartSideFollowsTheModel()
{
    // The second argument true builds the chart side; normalPageHasNoChart shows that false leaves
    // chartContainer() null.
    CTableChartView view(nullptr, true);
    CTopSendBroadModel top(nullptr, AnalysisSources());
    view.setModel(&top);
    // The view must be shown before isVisible() on the chart container can reflect the model's
    // choice.
    view.show();
    QCOMPARE(view.model(), &top);
    // With this top model, column 1 is hidden and column 2 gets the percent delegate.
    QVERIFY(view.tableView()->isColumnHidden(1));
    QVERIFY(view.chartContainer()->isVisible());
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("chartTitle"))->text(), QStringLiteral("Top主机占总广播包百分比"));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), QStringLiteral("Top 10 发送广播包主机"));
    QVERIFY(qobject_cast<QbvPercentItemDelegate*>(view.tableView()->itemDelegateForColumn(2)));

    NoChartModel noChart;
    // Switching to a model with displayPieChart false hides the container on the same view.
    view.setModel(&noChart);
    QVERIFY(!view.chartContainer()->isVisible());
}

void TestViews::normalPageHasNoChart()
{
    CTableChartView view(nullptr, false);
    QVERIFY(!view.chartContainer());
    QVERIFY(!view.findChild<QbvPieCharts*>());
    NoChartModel model;
    view.setModel(&model);
    // Here column 1 stays visible, unlike on the chart page with its top model.
    QVERIFY(!view.tableView()->isColumnHidden(1));
}

void TestViews::trafficTableMarksItsColumn_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("column");
    QTest::newRow("TCP table") << true << 3;
    QTest::newRow("packet table") << false << 2;
}

void TestViews::trafficTableMarksItsColumn()
{
    QFETCH(bool, tcp);
    QFETCH(int, column);
    // The static_cast gives both branches of the conditional one type.
    QScopedPointer<CAbstractTrafficModel> model(tcp ? static_cast<CAbstractTrafficModel*>(new CTcpTrafficModel(nullptr, AnalysisSources()))
                                                    : new CGlobalPacketModel(nullptr, AnalysisSources()));
    CTableView view;
    view.setModel(model.data());
    QVERIFY(qobject_cast<QbvReferenceItemDelegate*>(view.table()->itemDelegateForColumn(column)));
    // Only the model's own column gets the reference delegate: column 3 for the TCP table, column
    // 2 for the packet table, and not the other.
    QVERIFY(!view.table()->itemDelegateForColumn(column == 3 ? 2 : 3));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("tableTitle"))->text(), model->title());
    // Emitting the model's signal directly is enough to update the summary label, which joins the
    // two parts.
    emit model->setSummaryData({QStringLiteral("总数据包："), QStringLiteral("12")});
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("tableSummary"))->text(), QStringLiteral("总数据包：12"));
    // Without rows, as tall as its header shows whole.
    QCOMPARE(view.table()->minimumHeight(),
             view.table()->horizontalHeader()->sizeHint().height() + 2 * view.table()->frameWidth());
}

void TestViews::trafficPageLeavesOutUnknownModels()
{
    // Only two of the four traffic models are known to the factory here.
    QbvPluginManager::instance()->registerObject("CTcpTrafficModel", CTcpTrafficModel::staticMetaObject);
    QbvPluginManager::instance()->registerObject("CGlobalPacketModel", CGlobalPacketModel::staticMetaObject);
    // The default constructor builds one table per traffic model the factory can make. With two
    // registered classes there are two models and two views, the TCP model first.
    CTrafficAnalysisWidget page;
    QCOMPARE(page.models().size(), 2);
    QCOMPARE(page.findChildren<CTableView*>().size(), 2);
    QVERIFY(qobject_cast<CTcpTrafficModel*>(page.models().at(0)));
    // Refreshing follows visibility: off before show, on while shown, off again after hide.
    QVERIFY(!page.isRefreshing());
    page.show();
    QVERIFY(page.isRefreshing());
    page.hide();
    QVERIFY(!page.isRefreshing());
}

void TestViews::trafficPageShowsNoPartAboveItsWhole()
{
    using namespace rtframes;
    TrafficSources traffic;
    CTrafficAnalysisWidget page;
    // The page is the models' parent, so they go with it.
    page.addModel(new CGlobalPacketModel(&page, traffic.sources));
    page.addModel(new CGlobalTrafficModel(&page, traffic.sources));
    page.addModel(new CIPAddrTrafficModel(&page, traffic.sources));
    page.addModel(new CTcpTrafficModel(&page, traffic.sources));

    // Small unicast frames, SYN segments among them: every packet is IP,
    // unicast and of 128 bytes or less.
    const QByteArray syn = ethernet(kUnicastMac, 0x0800, ipv4(6, ip("10.0.0.1"), ip("10.0.0.2"), tcp(40000, 80, kSyn)));
    const QByteArray answer = ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.2"), ip("10.0.0.1"), udp(53, 40000)));
    // Padding to 60 and 120 bytes keeps every packet at 128 bytes or less; the 60-byte frame also
    // counts as 64 bytes or less.
    const std::vector<std::vector<unsigned char>> records{record(padTo(syn, 60)), record(padTo(answer, 120))};
    std::atomic<bool> stop{false};
    std::atomic<quint64> counted{0};
    // This thread counts packets without pause while the GUI thread refreshes the models. It works
    // on its own copy because count takes a non-const reference, and it captures by reference, so
    // it is stopped and joined before the locals end.
    std::thread dispatch([&] {
        std::vector<std::vector<unsigned char>> own = records;
        for (size_t i = 0; !stop.load(); ++i) {
            traffic.count(own[i % own.size()]);
            counted.fetch_add(1);
        }
    });
    // A row of a table, or the table's summary where the row is null,
    // within the summary of a table.
    const struct {
        const char* table;
        const char* row;
        const char* wholeTable;
    } parts[] = {
        {"数据包分析", "<=128Bytes数据包", "数据包分析"},
        {"数据包分析", "<=64Bytes数据包", "数据包分析"},
        {"IP流量分析", "单播流量", "IP流量分析"},
        {"TCP数据流分析", "TCP同步包", "TCP数据流分析"},
        {"IP流量分析", nullptr, "总体流量分析"},
    };
    QString above;
    // Up to 100 rounds of refresh and reading; the loop stops at the first round that finds a part
    // above its whole.
    for (int round = 0; round < 100 && above.isEmpty(); ++round) {
        page.updateModel();
        // Packets go on being counted between a refresh and the reading.
        const quint64 refreshedAt = counted.load();
        // Waiting for 1000 more packets makes counting go on between the refresh and the reading,
        // as on a live capture. The check is that the figures of one refresh stay consistent with
        // each other.
        while (counted.load() < refreshedAt + 1000)
            std::this_thread::yield();
        const QMap<QString, ShownTable> tables = shownTables(page);
        for (const auto& each : parts) {
            const ShownTable table = tables.value(QString::fromUtf8(each.table));
            // A null row stands for the table's total. Example: the IP table's total must not
            // exceed the overall traffic table's total.
            const double part = each.row ? table.rows.value(QString::fromUtf8(each.row)) : table.total;
            const double whole = tables.value(QString::fromUtf8(each.wholeTable)).total;
            // Only the last excess found in the round is kept, and it ends the loop.
            if (part > whole)
                above = QStringLiteral("%1 %2 above the total of %3, %4")
                            .arg(QString::fromUtf8(each.row ? each.row : each.table))
                            .arg(part)
                            .arg(QString::fromUtf8(each.wholeTable))
                            .arg(whole);
        }
    }
    stop = true;
    dispatch.join();
    QVERIFY2(above.isEmpty(), qPrintable(above));
    // A positive total shows that packets reached the page at all, so the empty result above was
    // not met by default.
    QVERIFY(shownTables(page).value(QStringLiteral("数据包分析")).total > 0);
}

void TestViews::trafficPageReadsWhenShown_data()
{
    QTest::addColumn<bool>("withThePagesAround");
    QTest::newRow("shown by itself") << false;
    QTest::newRow("shown with the pages around it") << true;
}

// The page comes into view after a new run began: it shows the new run's
// counters at once, not its last refresh of the run before.
void TestViews::trafficPageReadsWhenShown()
{
    QFETCH(bool, withThePagesAround);
    using namespace rtframes;
    TrafficSources traffic;
    QWidget around;
    // The page is a child of around, so hiding around also hides the page in the second data row.
    auto* page = new CTrafficAnalysisWidget(&around);
    page->addModel(new CGlobalPacketModel(page, traffic.sources));
    std::vector<unsigned char> frame =
        record(padTo(ethernet(kUnicastMac, 0x0800, ipv4(17, ip("10.0.0.1"), ip("10.0.0.2"), udp(53, 9))), 60));
    const auto count = [&](int packets) {
        for (int i = 0; i < packets; ++i)
            traffic.count(frame);
    };
    // Reads the packet table's summary total.
    const auto shownPackets = [page] { return shownTables(*page).value(QStringLiteral("数据包分析")).total; };
    around.show();
    count(5);
    // An explicit refresh first, so the page shows 5 before it is hidden.
    page->updateModel();
    QCOMPARE(shownPackets(), 5.0);

    // Either the page itself or its parent is hidden and later shown again.
    QWidget* hidden = withThePagesAround ? &around : static_cast<QWidget*>(page);
    hidden->hide();
    // The groups are reset as at a new run, and two packets are counted while the page is hidden.
    traffic.groups.reset(true);
    count(2);
    hidden->show();
    // There is no updateModel between show and the check: showing alone must make the page read
    // the counters.
    QCOMPARE(shownPackets(), 2.0);
}

void TestViews::tabMakesModelOnce()
{
    CAnalysisWidget page(nullptr, true);
    QAction* first = tabAction("CountedModel", "counted");
    QAction* second = tabAction("NoChartModel", "noChart");
    // addTab returns the tab's button, named after the action. The button height set on the action
    // differs between the two page kinds: 42 here and 58 in unknownModelIsNotRetried, both with 5.
    QWidget* button = page.addTab(first, 5);
    page.addTab(second, 5);
    QCOMPARE(first->parent(), &page);
    QCOMPARE(first->property("buttonHeight").toInt(), 42);
    QCOMPARE(button->objectName(), QStringLiteral("counted"));

    const int made = CountedModel::made;
    // The model is made only when the page is shown, and for the first tab.
    page.show(); // shows the first tab
    QCOMPARE(CountedModel::made, made + 1);
    QbvAbstractTableModel* model = page.currentModel();
    QVERIFY(qobject_cast<CountedModel*>(model));
    // "120" is a width; "x" and "0" leave their columns as they were; the
    // model has no fourth column for "77".
    QCOMPARE(page.view()->tableView()->columnWidth(0), 120);
    QVERIFY(page.view()->tableView()->columnWidth(2) > 0);
    // Triggering the tab already current reuses its model and makes no new one.
    first->trigger();
    QCOMPARE(CountedModel::made, made + 1);
    QCOMPARE(page.currentModel(), model);

    second->trigger();
    QCOMPARE(page.currentModelName(), QStringLiteral("NoChartModel"));
    // Hiding drops the current model and its name. Showing again opens the first tab and makes a
    // new CountedModel, hence made + 2.
    page.hide();
    QVERIFY(!page.currentModel());
    QVERIFY(page.currentModelName().isEmpty());
    page.show();
    QCOMPARE(CountedModel::made, made + 2);

    auto* counted = qobject_cast<CountedModel*>(page.currentModel());
    const int refreshed = counted->refreshed;
    // updateData on the page reaches updateData of the current model exactly once.
    page.updateData();
    QCOMPARE(counted->refreshed, refreshed + 1);
}

void TestViews::unknownModelIsNotRetried()
{
    CAnalysisWidget page(nullptr, false);
    QAction* missing = tabAction("NoSuchModel", "missing");
    page.addTab(missing, 5);
    QCOMPARE(missing->property("buttonHeight").toInt(), 58);
    // The factory cannot make NoSuchModel, so there is no model, and the view has none either. The
    // page still keeps the name and goes on refreshing.
    page.show();
    QVERIFY(!page.currentModel());
    QCOMPARE(page.currentModelName(), QStringLiteral("NoSuchModel"));
    QVERIFY(!page.view()->model());
    QVERIFY(page.isRefreshing());
}

void TestViews::badgeNeedsASender()
{
    CAnalysisWidget page(nullptr, false);
    Counter analysis;
    // The action's parent at addTab provides the signal that badgeValue names, even though addTab
    // then takes the action as the page's child. The orphan has no such parent, so its badge stays
    // empty.
    QAction* counted = tabAction("CountedModel", "counted", &analysis);
    counted->setProperty("badgeValue", QByteArray("2eventsCounted(int)"));
    auto* button = qobject_cast<QbvTabButton*>(page.addTab(counted, 4));
    QAction* orphan = tabAction("CountedModel", "orphan");
    orphan->setProperty("badgeValue", QByteArray("2eventsCounted(int)"));
    auto* orphanButton = qobject_cast<QbvTabButton*>(page.addTab(orphan, 5));
    // The signal's argument 7 is shown as the badge text "7".
    emit analysis.eventsCounted(7);
    QCOMPARE(button->badgeValue(), QStringLiteral("7"));
    QVERIFY(orphanButton->badgeValue().isEmpty());
}

void TestViews::suspendClearsTheModel()
{
    CAnalysisWidget page(nullptr, true);
    page.addTab(tabAction("CountedModel", "counted"), 5);
    page.show();
    auto* model = qobject_cast<CountedModel*>(page.currentModel());
    // Suspending stops refreshing and clears the current model once; resuming starts refreshing
    // again.
    page.suspendRefresh(true);
    QVERIFY(!page.isRefreshing());
    QCOMPARE(model->cleared, 1);
    page.suspendRefresh(false);
    QVERIFY(page.isRefreshing());
}

void TestViews::tabActionOutlivesItsPage()
{
    // The action comes with the application as its parent. addTab takes it as the page's child, so
    // it goes with the page, and the next call must make a new action of the same name.
    QAction* first = CTopSendSynModel::tabAction();
    {
        CAnalysisWidget page(nullptr, true);
        page.addTab(first, 5);
        QCOMPARE(first->parent(), &page);
    }
    // The page took the action with it: the next page gets a new one.
    QAction* again = CTopSendSynModel::tabAction();
    QVERIFY(again);
    QCOMPARE(again->parent(), QCoreApplication::instance());
    QCOMPARE(again->objectName(), QStringLiteral("topSendSyn"));
}

void TestViews::eventColumnsFitTheirTexts_data()
{
    QTest::addColumn<bool>("appended");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wider");
    const QString longName = QStringLiteral("mail.branch-office.example.com");
    QTest::newRow("event before the tab was opened") << false << longName << true;
    QTest::newRow("event while the tab is open") << true << longName << true;
    QTest::newRow("short name keeps the set width") << true << QStringLiteral("a.cn") << false;
}

// The model's widths are the least: a domain name wider than its column
// widens it, whether it was there when the tab opened or came later.
void TestViews::eventColumnsFitTheirTexts()
{
    QFETCH(bool, appended);
    QFETCH(QString, name);
    QFETCH(bool, wider);
    const QStringList row{QStringLiteral("10.0.0.1"), name, QStringLiteral("DNS服务器错误")};
    // earlier decides whether the row exists when the model is made or arrives through append
    // after the tab opened.
    EventRowsModel::earlier = appended ? QList<QStringList>() : QList<QStringList>{row};
    CAnalysisWidget page(nullptr, false);
    QAction* tab = tabAction("EventRowsModel", "events");
    page.addTab(tab, 5);
    page.resize(800, 400);
    page.show();
    // Waiting for exposure lets the layout and fonts settle before any widths are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Triggering the tab makes the EventRowsModel that currentModel then returns.
    tab->trigger();
    auto* model = qobject_cast<EventRowsModel*>(page.currentModel());
    QVERIFY(model);
    if (appended)
        model->append(row);
    QbvTableView* table = page.view()->tableView();
    // needed is the name's width in the table's font; the column must be strictly wider than it.
    const int needed = table->fontMetrics().horizontalAdvance(name);
    QCOMPARE(table->columnWidth(0), 100);
    if (wider)
        QVERIFY2(table->columnWidth(1) > needed, qPrintable(QString::number(table->columnWidth(1))));
    else
        QCOMPARE(table->columnWidth(1), 100);
    // Cleared so that EventRowsModels made later start empty.
    EventRowsModel::earlier.clear();
}

void TestViews::titleWaitsForTheStart()
{
    Capture capture;
    CTitleWidget title(nullptr, &capture);
    // With startMs 0 the title leaves both texts empty.
    title.refreshData();
    QVERIFY(title.startText().isEmpty());
    QVERIFY(title.durationText().isEmpty());
    // A start 65 seconds ago gives the start time and a 65-second duration, formatted as QbvFormat
    // formats them.
    capture.startMs = QDateTime::currentMSecsSinceEpoch() - 65000;
    title.refreshData();
    QCOMPARE(title.startText(), QStringLiteral("开始分析时间：") + QbvFormat::formatDateTime(capture.startMs));
    QCOMPARE(title.durationText(), QStringLiteral("分析持续时间：") + QbvFormat::formatDurationTime(65));
    QCOMPARE(title.maximumHeight(), 24);
}

// A capture that stopped (a restart that could not capture again) no
// longer runs: its duration ends at the stop.
void TestViews::titleStopsWithTheCapture()
{
    Capture capture;
    CTitleWidget title(nullptr, &capture);
    capture.startMs = QDateTime::currentMSecsSinceEpoch() - 65000;
    // A stop 20 seconds after the start fixes the duration at 20 seconds, not the 65 since the
    // start.
    capture.stopMs = capture.startMs + 20000;
    title.refreshData();
    QCOMPARE(title.durationText(), QStringLiteral("分析持续时间：") + QbvFormat::formatDurationTime(20));
    // A new start clears the stop.
    capture.startMs = QDateTime::currentMSecsSinceEpoch() - 5000;
    capture.stopMs = 0;
    title.refreshData();
    QCOMPARE(title.durationText(), QStringLiteral("分析持续时间：") + QbvFormat::formatDurationTime(5));
}

void TestViews::trafficPageReachesEveryRow_data()
{
    QTest::addColumn<QString>("style");
    // The heights the page takes one after the other.
    QTest::addColumn<QList<int>>("heights");
    // 405 is the window height TrafficPageWindow sets. The later rows grow the window and then
    // shrink it, so the layout must follow each change.
    QTest::newRow("the main window's page") << QString() << QList<int>{405};
    QTest::newRow("taller, then back") << QString() << QList<int>{700, 405};
    QTest::newRow("tall headers") << QString::fromLatin1(kTallHeaders) << QList<int>{405};
    QTest::newRow("tall headers, taller, then lower") << QString::fromLatin1(kTallHeaders) << QList<int>{700, 300};
}

// The page shows every row of its tables, whatever its height and the
// height of the tables' headers: the scroll bar reaches the last one, and
// no table scrolls by itself to hide its rows from the page's scroll bar.
void TestViews::trafficPageReachesEveryRow()
{
    QFETCH(QString, style);
    QFETCH(QList<int>, heights);
    TrafficPageWindow shown(style);
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    for (int height : heights) {
        shown.window.resize(shown.window.width(), height);
        QString unreachable;
        // qWaitFor polls unreachable() until it is empty or the guard time runs out; the last
        // reason is kept for the failure message.
        const bool reached = QTest::qWaitFor([&] { return (unreachable = shown.unreachable()).isEmpty(); },
                                             torvatest::kQtryHangGuardMs);
        QVERIFY2(reached, qPrintable(QStringLiteral("%1 high: %2").arg(height).arg(unreachable)));
    }
}

void TestViews::trafficPageScrollsInStepOnScreen_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("as shown") << QString();
    QTest::newRow("tall headers") << QString::fromLatin1(kTallHeaders);
}

// On a real screen: the thumb dragged to the scroll bar's end, the page
// shows its end, and what the screen shows is what the page draws there; a
// wheel notch over a table scrolls the page as far as one beside the
// tables does (the tables show every row: nothing of theirs to scroll).
void TestViews::trafficPageScrollsInStepOnScreen()
{
    QFETCH(QString, style);
    // Only on xcb can xdotool drive the pointer and the screen keep the pixels a scroll moves; on
    // other platforms the test is skipped.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real screen (a virtual X server): only it keeps the pixels a scroll moves");
    TrafficPageWindow shown(style);
    shown.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QScrollBar* bar = shown.bar();
    // Before any scrolling, the screen must already match what the page draws.
    QVERIFY(QTest::qWaitFor([&] { return shown.page->isVisible() && shownOtherwise(shown.page).isEmpty(); },
                            torvatest::kQtryHangGuardMs));

    // The thumb dragged by the operator, down past the scroll bar's end.
    QStyleOptionSlider option;
    // The option mirrors the bar's current state, so the style returns the thumb's rectangle where
    // the bar draws it.
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    QVERIFY2(bar->maximum() > 0, "the page does not scroll");
    const QPoint from = bar->mapToGlobal(thumb.center());
    QStringList drag{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    // The pointer moves in 10-pixel steps to a full bar height below the thumb's centre, past the
    // bar's end, so the value must reach its maximum.
    for (int y = from.y() + 10; y <= from.y() + bar->height(); y += 10)
        drag << QStringLiteral("mousemove") << QString::number(from.x()) << QString::number(y);
    drag << QStringLiteral("mouseup") << QStringLiteral("1");
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), drag), 0);
    QVERIFY(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, torvatest::kQtryHangGuardMs));
    // At any scroll value, the page's content widget sits at the negative of that value.
    QCOMPARE(shown.page->widget()->y(), -bar->value());
    QString otherwise;
    bool inStep = QTest::qWaitFor([&] { return (otherwise = shownOtherwise(shown.page)).isEmpty(); },
                                  torvatest::kQtryHangGuardMs);
    QVERIFY2(inStep, qPrintable(QStringLiteral("dragged to the end: ") + otherwise));

    // From the top, one notch down beside the tables, then one over a table.
    bar->setValue(0);
    QWidget* area = shown.page->viewport();
    // A point 3 pixels inside the right edge, at half height, taken as lying beside the tables.
    const QPoint beside(area->width() - 3, area->height() / 2);
    CTableView* table = shown.tables().first();
    QVERIFY(wheelOver(area, beside, true));
    QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, torvatest::kQtryHangGuardMs));
    // notch is how far one wheel step moves the page.
    const int notch = bar->value();
    QVERIFY(wheelOver(table->table()->viewport(), table->table()->viewport()->rect().center(), true));
    const bool moved = QTest::qWaitFor([&] { return bar->value() != notch; }, torvatest::kQtryHangGuardMs);
    // A second notch must move the page as far again unless the bar's end limits it. Example: with
    // notch 60 and maximum 100, the expected move is min(60, 40) = 40.
    QVERIFY2(moved && bar->value() - notch == qMin(notch, bar->maximum() - notch),
             qPrintable(QStringLiteral("a notch over the table moved the page %1 px where one beside the tables "
                                       "moved it %2 px; the table scrolled itself %3 rows")
                            .arg(bar->value() - notch)
                            .arg(notch)
                            .arg(table->table()->verticalScrollBar()->value())));
    // The content offset must again equal the negative scroll value after the wheel.
    QCOMPARE(shown.page->widget()->y(), -bar->value());
    inStep = QTest::qWaitFor([&] { return (otherwise = shownOtherwise(shown.page)).isEmpty(); },
                             torvatest::kQtryHangGuardMs);
    QVERIFY2(inStep, qPrintable(QStringLiteral("after the wheel: ") + otherwise));
}

QTEST_MAIN(TestViews)
#include "test_views.moc"
