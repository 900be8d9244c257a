#include "qbvtableview.h"

#include "qbvmodelbyname.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

namespace {

constexpr int kRowHeight = 21;

} // namespace

QbvTableView::QbvTableView(QWidget* parent) : QTableView(parent)
{
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    // The style's minimum for the font would otherwise raise the height.
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setVisible(false);
    verticalHeader()->setHighlightSections(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    // Tab goes on to the window's next control, as everywhere else: the
    // arrows move between the cells.
    setTabKeyNavigation(false);
}

QString QbvTableView::modelName() const
{
    return m_modelName;
}

void QbvTableView::setModelName(const QString& name)
{
    bindModelByName(this, m_modelName, name);
}

void QbvTableView::setModel(QAbstractItemModel* model)
{
    // Taken back to the start only after the new model's sections were
    // drawn, the header would move those pixels along and show them over
    // the wrong columns.
    if (model != this->model()) {
        horizontalScrollBar()->setValue(0);
        verticalScrollBar()->setValue(0);
    }
    QTableView::setModel(model);
}

void QbvTableView::widenColumnsToContents()
{
    if (!model())
        return;
    const int columns = model()->columnCount() - (horizontalHeader()->stretchLastSection() ? 1 : 0);
    for (int column = 0; column < columns; ++column) {
        if (isColumnHidden(column))
            continue;
        const int width = columnWidth(column);
        resizeColumnToContents(column);
        if (columnWidth(column) < width)
            setColumnWidth(column, width);
    }
}

void QbvTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    // The current cell shows where the keyboard is; a table without one (an
    // empty table) shows it by the frame the style draws on a control that
    // Tab brought the focus to.
    if (!hasFocus() || currentIndex().isValid())
        return;
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.state |= QStyle::State_KeyboardFocusChange;
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    option.backgroundColor = palette().color(QPalette::Base);
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
