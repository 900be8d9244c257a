// A table model shown as a shaded 3-D pie with a legend beside it. The
// model names its columns through the properties "chartCaptionColumn"
// (slice names) and "chartDataColumn" (percentages); each row is a slice
// and whatever is missing to 100 % becomes a last slice "其它".
#pragma once

#include "qbvwidget.h"

#include <QAbstractItemView>
#include <QImage>

class QBV_WIDGET_API QbvPieCharts : public QAbstractItemView {
    Q_OBJECT
public:
    explicit QbvPieCharts(QWidget* parent = nullptr);

    // A model without both column properties is refused: it is not set
    // and the view hides itself.
    void setModel(QAbstractItemModel* model) override;
    // Writes the chart at the view's current size into an image file.
    void save(QString& fileName, const char* format);
    // The chart as save() writes it, for a writer that must know the outcome.
    QImage picture();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

public slots:
    void refreshData();
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    Qt::GlobalColor getPiceceColor(int index);

protected:
    void paintChart(QPainter* painter);
    void paintEvent(QPaintEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    int m_captionColumn = -1;
    int m_dataColumn = -1;
};
