/*
 * Shows the segment manager's list as a table with three columns. The model keeps no rows of its
 * own: rowCount and data read the manager each time. Every insertion, replacement and removal goes
 * through the manager, wrapped in the matching begin/end calls so that attached views follow. The
 * manager's clearData and addDataItem signals reach the same slots, so changes the manager starts
 * update the views too.
 */
#include "cnetsegmentsettingmodel.h"

#include "torvanetsegmentmanager.h"

#include <algorithm>

CNetSegmentSettingModel::CNetSegmentSettingModel(QObject* parent)
    : QbvAbstractTableModel(parent), m_manager(TORVANetSegmentManager::instance())
{
    m_headerList << tr("名称") << tr("网段规则") << tr("地理位置");
    connect(m_manager, &TORVANetSegmentManager::clearData, this, &CNetSegmentSettingModel::clearData);
    connect(m_manager, &TORVANetSegmentManager::addDataItem, this, &CNetSegmentSettingModel::addDataItem);
}

int CNetSegmentSettingModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_manager->items().size();
}

QVariant CNetSegmentSettingModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_manager->items().size())
        return QVariant();
    const CNetSegmentSettingItem* item = m_manager->items().at(index.row());
    switch (index.column()) {
    case 0:
        return item->name;
    case 1:
        // Rules are kept one per line, and the cell joins them with "; ".
        return item->segment->ruleText().replace(QLatin1Char('\n'), QStringLiteral("; "));
    case 2:
        return item->position;
    default:
        return QVariant();
    }
}

void CNetSegmentSettingModel::addDataItem(CNetSegmentSettingItem* item)
{
    // Another model may already have taken the item of a reload.
    if (!item || m_manager->items().contains(item))
        return;
    // The row number is taken before appending, because the appended item gets that index.
    const int row = m_manager->items().size();
    // An empty or taken name goes to appendItem without begin/end calls, so the views are not told
    // of a row that never appears.
    if (item->name.isEmpty() || !m_manager->isNameAvailable(QString(), item->name)) {
        m_manager->appendItem(item); // refuses and deletes it
        return;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_manager->appendItem(item);
    endInsertRows();
}

CNetSegmentSettingItem* CNetSegmentSettingModel::getDataItem(int index)
{
    return m_manager->items().value(index, nullptr);
}

void CNetSegmentSettingModel::updateDataItem(int index, CNetSegmentSettingItem* item)
{
    // When the manager refuses the replacement, no change is signalled.
    if (!m_manager->replaceItem(index, item))
        return;
    emit dataChanged(this->index(index, 0), this->index(index, columnCount() - 1));
}

// Only valid indexes of this model count. Several columns of one row give the same row more than
// once, and sort followed by unique keeps it once.
void CNetSegmentSettingModel::removeData(QModelIndexList indexList)
{
    QList<int> rows;
    for (const QModelIndex& index : indexList) {
        if (index.isValid() && index.model() == this)
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last row up, so that the rows still to go keep their numbers.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        // Rows beyond the current list are skipped.
        if (*row >= m_manager->items().size())
            continue;
        beginRemoveRows(QModelIndex(), *row, *row);
        m_manager->removeItem(*row);
        endRemoveRows();
    }
}

void CNetSegmentSettingModel::clearData()
{
    // Rows are removed one at a time from the end, each with its own begin/end pair.
    while (!m_manager->items().isEmpty()) {
        const int row = m_manager->items().size() - 1;
        beginRemoveRows(QModelIndex(), row, row);
        m_manager->removeItem(row);
        endRemoveRows();
    }
}
