/*
 * Draws the rows of a table model as a 3D pie with a legend beside it, taking each slice's caption
 * and size from two columns whose numbers the model carries as dynamic properties. The view keeps
 * no item geometry or selection: the QAbstractItemView overrides at the end return fixed values,
 * and a data change only repaints the viewport. paintChart builds a fresh CChartPainter on each
 * call and serves both on-screen painting and picture(), which renders onto a white image that
 * save() writes out.
 */
#include "qbvpiecharts.h"

#include "LoggingCategories.h"
#include "chartpainter.h"

#include <QDebug>
#include <QImage>
#include <QPainter>

namespace {

// Names of the dynamic properties the model must carry; setModel reads both and turns away a model
// that lacks either.
const char kCaptionColumnProperty[] = "chartCaptionColumn";
const char kDataColumnProperty[] = "chartDataColumn";
// Slice sizes count as shares of this total, and what the rows leave of it becomes one extra
// slice.
constexpr double kWhole = 100;

// Slice colors by row number; rows from the eleventh on fall back to dark red in getPiceceColor.
const Qt::GlobalColor kSliceColors[] = {Qt::red,    Qt::blue,   Qt::green,      Qt::gray,     Qt::yellow,
                                        Qt::darkRed, Qt::color0, Qt::darkYellow, Qt::darkCyan, Qt::magenta};

const QColor kRemainderColor(0x55, 0x00, 0xFF);

} // namespace

QbvPieCharts::QbvPieCharts(QWidget* parent) : QAbstractItemView(parent)
{
    // A picture of its table, which takes the keyboard: as a Tab stop it
    // would show nothing.
    setFocusPolicy(Qt::NoFocus);
}

void QbvPieCharts::setModel(QAbstractItemModel* model)
{
    // A null model, or one missing either column property, hides the view and returns before the
    // base setModel, so any model set earlier stays attached.
    const QVariant caption = model ? model->property(kCaptionColumnProperty) : QVariant();
    const QVariant data = model ? model->property(kDataColumnProperty) : QVariant();
    if (!caption.isValid() || !data.isValid()) {
        hide();
        return;
    }
    m_captionColumn = caption.toInt();
    m_dataColumn = data.toInt();
    QAbstractItemView::setModel(model);
}

void QbvPieCharts::refreshData()
{
    viewport()->update();
}

void QbvPieCharts::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // An empty role list means all roles to Qt; the whole viewport is repainted because the chart
    // has no per-item regions to update.
    QAbstractItemView::dataChanged(topLeft, bottomRight, QVector<int>());
    viewport()->update();
}

Qt::GlobalColor QbvPieCharts::getPiceceColor(int index)
{
    // The bound is the number of entries in kSliceColors; for example, row 10 or -1 gets dark red.
    if (index < 0 || index >= int(sizeof(kSliceColors) / sizeof(kSliceColors[0])))
        return Qt::darkRed;
    return kSliceColors[index];
}

void QbvPieCharts::paintEvent(QPaintEvent*)
{
    QAbstractItemModel* chartModel = model();
    if (!chartModel)
        return;
    // Nothing is drawn unless both column numbers lie inside the model's columns and differ; for
    // example, caption 0 and data 0 draw nothing.
    const int columns = chartModel->columnCount(rootIndex());
    if (m_dataColumn < 0 || m_dataColumn >= columns || m_captionColumn < 0 || m_captionColumn >= columns ||
        m_dataColumn == m_captionColumn)
        return;
    QPainter painter(viewport());
    paintChart(&painter);
}

void QbvPieCharts::paintChart(QPainter* painter)
{
    QAbstractItemModel* chartModel = model();
    if (!chartModel)
        return;
    CChartPainter chart;
    chart.setType(CChartPainter::Pie3D);
    chart.setLegendType(CChartPainter::LegendBeside);
    const int w = width();
    const int h = height();
    // The chart area starts a twentieth in from each side and takes four tenths of the width and
    // six tenths of the height; 500x300 gives x 25, y 15, 200 wide and 180 high, with the legend
    // beside it.
    chart.setRect(w / 20, h / 20, (w / 10) * 4, (h / 10) * 6);

    double remainder = kWhole;
    QList<double> values;
    // Each row's data cell is read as a double, where non-numeric text gives 0. The value is
    // subtracted from the total and becomes a slice colored by its row.
    for (int row = 0; row < chartModel->rowCount(rootIndex()); ++row) {
        const double value = chartModel->data(chartModel->index(row, m_dataColumn, rootIndex())).toDouble();
        remainder -= value;
        values.append(value);
        const QString name = chartModel->data(chartModel->index(row, m_captionColumn, rootIndex())).toString();
        chart.addPiece(name, getPiceceColor(row), static_cast<float>(value));
    }
    qCDebug(widgetsLog) << values;
    // The remainder slice appears only when the rows leave part of the total. Values 30 and 50 add
    // a slice of 20; values summing to 100 or more, or no rows at all (remainder 100), add none.
    if (remainder > 0 && remainder < kWhole)
        chart.addPiece(tr("其它"), kRemainderColor, static_cast<float>(remainder));
    chart.draw(painter);
    chart.drawLegend(painter);
}

void QbvPieCharts::save(QString& fileName, const char* format)
{
    picture().save(fileName, format);
}

QImage QbvPieCharts::picture()
{
    // The image has the widget's size, so the chart rectangle computed from width() and height()
    // fits it.
    QImage image(size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintChart(&painter);
    painter.end();
    return image;
}

QRect QbvPieCharts::visualRect(const QModelIndex&) const
{
    // Every index maps to the whole widget, and indexAt below returns no index, so clicks never
    // pick a row.
    return rect();
}

void QbvPieCharts::scrollTo(const QModelIndex&, ScrollHint) {}

QModelIndex QbvPieCharts::indexAt(const QPoint&) const
{
    return QModelIndex();
}

QModelIndex QbvPieCharts::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return QModelIndex();
}

int QbvPieCharts::horizontalOffset() const
{
    return 0;
}

int QbvPieCharts::verticalOffset() const
{
    return 0;
}

bool QbvPieCharts::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void QbvPieCharts::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion QbvPieCharts::visualRegionForSelection(const QItemSelection&) const
{
    return QRegion();
}
