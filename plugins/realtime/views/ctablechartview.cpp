/*
 * Shows a titled table and, in Top mode, a titled pie chart below it in a vertical splitter, both
 * fed by the same model. The constructor picks the layout once: outside Top mode the table title
 * and table are simply stacked, and the splitter, chart title, chart and chart container stay
 * null. setModel titles the table from the model and widens columns as rows arrive. In Top mode
 * only, it also hides column 1 from the table, titles and feeds the chart, and shows the chart
 * side when the model asks for it.
 */
#include "ctablechartview.h"

#include "qbvabstracttablemodel.h"
#include "qbvitemdelegates.h"
#include "qbvpiecharts.h"
#include "qbvtableview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// A part of the view: its title above its content.
QWidget* titled(QWidget* parent, QLabel* title, QWidget* content)
{
    // The part takes ownership of both widgets and has zero margins, so wrapping a title and its
    // content adds no border of its own inside the splitter.
    auto* part = new QWidget(parent);
    auto* layout = new QVBoxLayout(part);
    layout->setContentsMargins(0, 0, 0, 0);
    title->setParent(part);
    content->setParent(part);
    layout->addWidget(title);
    layout->addWidget(content);
    return part;
}

} // namespace

CTableChartView::CTableChartView(QWidget* parent, bool topMode)
    : QWidget(parent), m_tableTitle(new QLabel), m_table(new QbvTableView), m_topMode(topMode)
{
    m_tableTitle->setObjectName(QStringLiteral("tableTitle"));
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Texts wider than their column widen it as they come into view.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, m_table, &QbvTableView::widenColumnsToContents);
    // Outside Top mode nothing of the chart side is built, which is why setModel must return
    // before touching the chart members.
    if (!topMode) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_tableTitle);
        layout->addWidget(m_table);
        m_tableTitle->setParent(this);
        m_table->setParent(this);
        return;
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 2);
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setFrameShadow(QFrame::Raised);
    m_splitter->setLineWidth(1);
    m_splitter->addWidget(titled(m_splitter, m_tableTitle, m_table));
    // Column 2 gets the percent delegate only on the Top page; the delegate is parented to the
    // table and is deleted with it.
    m_table->setItemDelegateForColumn(2, new QbvPercentItemDelegate(m_table));

    m_chartTitle = new QLabel;
    m_chartTitle->setObjectName(QStringLiteral("chartTitle"));
    m_pieChart = new QbvPieCharts;
    m_pieChart->setFrameShape(QFrame::Box);
    m_pieChart->setFrameShadow(QFrame::Sunken);
    // Kept so that setModel can hide or show the whole chart side, title included, in one call.
    m_chartContainer = titled(m_splitter, m_chartTitle, m_pieChart);
    m_splitter->addWidget(m_chartContainer);
    layout->addWidget(m_splitter);
    m_splitter->show();
}

void CTableChartView::setModel(QbvAbstractTableModel* model)
{
    // A null model clears the title and detaches the table without making any connection.
    m_tableTitle->setText(model ? model->title() : QString());
    m_table->setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::rowsInserted, m_table, &QbvTableView::widenColumnsToContents);
    if (!m_topMode || !model)
        return;
    // Column 1 leaves the table, and its header text becomes the chart's title instead.
    m_table->setColumnHidden(1, true);
    m_chartTitle->setText(model->headerData(1, Qt::Horizontal).toString());
    m_pieChart->setModel(model);
    m_pieChart->show();
    // A model without this property reads as false, so the chart side stays hidden.
    m_chartContainer->setVisible(model->property("displayPieChart").toBool());
}

QbvAbstractTableModel* CTableChartView::model() const
{
    // Null when the table has no model or its model is not a QbvAbstractTableModel.
    return qobject_cast<QbvAbstractTableModel*>(m_table->model());
}

void CTableChartView::setItemDelegateForColumn(int column, QAbstractItemDelegate* delegate)
{
    m_table->setItemDelegateForColumn(column, delegate);
}

void CTableChartView::setVerticalHeaderHidden(bool hidden)
{
    m_table->verticalHeader()->setHidden(hidden);
}

QbvTableView* CTableChartView::tableView() const
{
    return m_table;
}

QWidget* CTableChartView::chartContainer() const
{
    return m_chartContainer;
}

QbvPieCharts* CTableChartView::pieChart() const
{
    return m_pieChart;
}
