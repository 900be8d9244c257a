/*
 * A base table model with no rows: its columns come from m_headerList, vertical headers number the
 * rows from 1, and every cell is selectable and enabled. dataArray flattens the header texts and
 * then each cell into one list, after asking the model to refresh.
 */
#include "qbvabstracttablemodel.h"

QbvAbstractTableModel::QbvAbstractTableModel(QObject* parent) : QAbstractTableModel(parent) {}

QbvAbstractTableModel::~QbvAbstractTableModel() = default;

QString QbvAbstractTableModel::title() const
{
    return m_title;
}

int QbvAbstractTableModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int QbvAbstractTableModel::columnCount(const QModelIndex&) const
{
    return m_headerList.size();
}

QVariant QbvAbstractTableModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

QVariant QbvAbstractTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    // Row headers count from 1, so section 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= m_headerList.size())
        return QVariant();
    return m_headerList.at(section);
}

Qt::ItemFlags QbvAbstractTableModel::flags(const QModelIndex&) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void QbvAbstractTableModel::clearData() {}

void QbvAbstractTableModel::updateData(bool) {}

QVariant QbvAbstractTableModel::headArray()
{
    return QVariantList();
}

QVariant QbvAbstractTableModel::dataArray()
{
    // With 3 headers and 2 rows the list holds the 3 header texts, then 6 cells row by row; this
    // base model yields only the headers.
    QVariantList cells;
    for (const QString& header : qAsConst(m_headerList))
        cells.append(header);
    updateData(true);
    // Derived models may change their size while refreshing, so both counts
    // are asked again at every step.
    for (int row = 0; row < rowCount(QModelIndex()); ++row) {
        for (int column = 0; column < columnCount(QModelIndex()); ++column)
            cells.append(data(index(row, column), Qt::DisplayRole));
    }
    return cells;
}
