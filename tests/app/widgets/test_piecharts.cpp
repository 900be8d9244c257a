// The pie chart of a percentage model, rendered to an image: slice and
// legend colours where the geometry puts them.
#include "qbvpiecharts.h"

#include <QFontMetrics>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Names in column 0, percentages in column 1.
QStandardItemModel* percentModel(const QList<double>& values, QObject* parent, bool withColumns = true)
{
    // Starts with no rows. Each value becomes a row with caption "n<i>" in column 0 and the value
    // as a DisplayRole double in column 1.
    auto* model = new QStandardItemModel(0, 2, parent);
    for (int i = 0; i < values.size(); ++i) {
        QList<QStandardItem*> row;
        row << new QStandardItem(QStringLiteral("n%1").arg(i));
        auto* value = new QStandardItem;
        value->setData(values.at(i), Qt::DisplayRole);
        row << value;
        model->appendRow(row);
    }
    // The chart finds its columns through these two dynamic properties. Passing false leaves them
    // unset, which modelWithoutColumnsIsRefused relies on.
    if (withColumns) {
        model->setProperty("chartCaptionColumn", 0);
        model->setProperty("chartDataColumn", 1);
    }
    return model;
}

// The chart of values in a 460x200 view, as save writes it.
QImage renderChart(const QList<double>& values)
{
    // The model is parented to the stack view, so both are freed on return. The returned QImage is
    // loaded before the locals are destroyed, so the file is read before the temporary directory
    // is removed.
    QbvPieCharts view;
    view.resize(460, 200);
    view.setModel(percentModel(values, &view));
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("chart.png"));
    view.save(file, "PNG");
    return QImage(file);
}

// A point of the top ellipse of a 460x200 view: the ellipse is
// (23, 10, 184, 120); fraction 0.5 is half way out from the centre.
QPoint onTop(double degrees, double fraction = 0.5)
{
    // The angle runs counter-clockwise from 3 o'clock, and y is subtracted because screen y grows
    // downward. The centre is (115, 70) and the semi-axes are 92 and 60. For example, 90° at 0.5
    // gives x = 115 and y = 70 - 30 = 40; int() truncates toward zero.
    const double a = degrees * M_PI / 180;
    return QPoint(int(115 + std::cos(a) * 92 * fraction), int(70 - std::sin(a) * 60 * fraction));
}

// Centre of legend swatch i, which stands at (228, 9 + i * (h + 1)).
QPoint swatch(int i)
{
    // h is the line height of 11-pixel verdana, and rows of the legend are h + 1 apart. For
    // example, h = 13 puts swatch 1 at (228 + 5, 9 + 14 + 4) = (233, 27).
    QFont font(QStringLiteral("verdana"));
    font.setPixelSize(11);
    const int h = QFontMetrics(font).height();
    return QPoint(228 + (h - 2) / 2, 9 + i * (h + 1) + (h - 4) / 2);
}

} // namespace

class TestPieCharts : public QObject {
    Q_OBJECT
private slots:
    void slicesMatchTheModel_data();
    void slicesMatchTheModel();
    void legendColours_data();
    void legendColours();
    void modelWithoutColumnsIsRefused();
    void sameColumnsPaintNothingOnScreen();
    void colourTable();
};

void TestPieCharts::slicesMatchTheModel_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("hue");

    // 20, 30 and 10 sum to 60, so 40 % is left for "other". The slices run 0-72, 72-180, 180-216
    // and 216-360, and each row probes the middle angle of one slice.
    const QList<double> values{20, 30, 10};
    QTest::newRow("row 0 red, 0-72") << values << 36.0 << 0;
    QTest::newRow("row 1 blue, 72-180") << values << 126.0 << 240;
    QTest::newRow("row 2 green, 180-216") << values << 198.0 << 120;
    QTest::newRow("other 40, 216-360") << values << 288.0 << QColor(0x55, 0x00, 0xFF).hue();
    // When the rows sum to 100 there is no "other" slice: the second half, 180-360, is row 1's
    // blue.
    QTest::newRow("sum 100: last row to the end") << QList<double>{50, 50} << 300.0 << 240;
    // Shares that count each packet at both its hosts add up to 200 %:
    // the slices share the circle in proportion, 120 of 200 is 0-216.
    const QList<double> doubled{120, 80};
    QTest::newRow("sum 200: first 60 %, 0-216") << doubled << 150.0 << 0;
    QTest::newRow("sum 200: second 40 %, 216-360") << doubled << 300.0 << 240;
    const QList<double> three{90, 60, 50};
    // 90, 60 and 50 of 200 give 162°, 108° and 90°, so the boundaries fall at 162 and 270.
    QTest::newRow("sum 200: row 0, 0-162") << three << 80.0 << 0;
    QTest::newRow("sum 200: row 1, 162-270") << three << 216.0 << 240;
    QTest::newRow("sum 200: row 2, 270-360") << three << 315.0 << 120;
}

void TestPieCharts::slicesMatchTheModel()
{
    QFETCH(QList<double>, values);
    QFETCH(double, angle);
    QFETCH(int, hue);
    const QImage image = renderChart(values);
    QCOMPARE(image.size(), QSize(460, 200));
    const QColor pixel = image.pixelColor(onTop(angle));
    // Hue wraps at 360, so the shorter way round is taken, with a 12° tolerance. The saturation
    // check rules out grey or white pixels, whose hue QColor reports as -1.
    const int distance = std::abs(pixel.hue() - hue);
    QVERIFY2(qMin(distance, 360 - distance) <= 12,
             qPrintable(QStringLiteral("hue %1 at %2°").arg(pixel.hue()).arg(angle)));
    QVERIFY(pixel.saturation() > 150);
}

void TestPieCharts::legendColours_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("row");
    QTest::addColumn<QColor>("colour");

    const QList<double> values{20, 30, 10};
    QTest::newRow("red") << values << 0 << QColor(Qt::red);
    QTest::newRow("blue") << values << 1 << QColor(Qt::blue);
    QTest::newRow("green") << values << 2 << QColor(Qt::green);
    QTest::newRow("other") << values << 3 << QColor(0x55, 0x00, 0xFF);
    // Swatch index 2 lies past the last legend entry, so it reads the white background: neither a
    // sum of 100 nor a sum of 0 adds an "other" entry.
    QTest::newRow("sum 100 has no other") << QList<double>{60, 40} << 2 << QColor(Qt::white);
    QTest::newRow("sum 0 has no other") << QList<double>{0, 0} << 2 << QColor(Qt::white);
    // Twelve rows of 5 sum to 60, so "other" takes legend index 12, and rows take their colours
    // from the table that getPiceceColor reads by index.
    const QList<double> twelve{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    QTest::newRow("slice 5 dark red") << twelve << 5 << QColor(Qt::darkRed);
    QTest::newRow("slice 6 white") << twelve << 6 << QColor(Qt::white);
    QTest::newRow("slice 9 magenta") << twelve << 9 << QColor(Qt::magenta);
    QTest::newRow("slice 11 dark red") << twelve << 11 << QColor(Qt::darkRed);
    QTest::newRow("then other") << twelve << 12 << QColor(0x55, 0x00, 0xFF);
}

void TestPieCharts::legendColours()
{
    QFETCH(QList<double>, values);
    QFETCH(int, row);
    QFETCH(QColor, colour);
    const QImage image = renderChart(values);
    // A swatch is a solid fill, so its centre pixel is compared exactly, with no tolerance.
    QCOMPARE(image.pixelColor(swatch(row)), colour);
}

void TestPieCharts::modelWithoutColumnsIsRefused()
{
    QbvPieCharts view;
    // The view is shown first, so isHidden afterwards proves that setModel hid it.
    view.show();
    view.setModel(percentModel({20}, &view, false));
    QCOMPARE(view.model(), nullptr);
    QVERIFY(view.isHidden());
}

void TestPieCharts::sameColumnsPaintNothingOnScreen()
{
    QbvPieCharts view;
    view.resize(460, 200);
    QStandardItemModel* model = percentModel({50}, &view);
    // Caption and data columns are both set to 1. grab() renders the widget itself rather than
    // going through save, and the low saturation at 90° shows that no slice is painted.
    model->setProperty("chartCaptionColumn", 1);
    view.setModel(model);
    const QImage shown = view.grab().toImage();
    QVERIFY(shown.pixelColor(onTop(90)).saturation() < 50);
}

void TestPieCharts::colourTable()
{
    QbvPieCharts view;
    // Index 6 maps to Qt::color0, and both 10 and the negative index -1 map to darkRed.
    QCOMPARE(view.getPiceceColor(0), Qt::red);
    QCOMPARE(view.getPiceceColor(6), Qt::color0);
    QCOMPARE(view.getPiceceColor(10), Qt::darkRed);
    QCOMPARE(view.getPiceceColor(-1), Qt::darkRed);
}

QTEST_MAIN(TestPieCharts)
#include "test_piecharts.moc"
