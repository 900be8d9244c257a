/*
 * Shows one registry group of event thresholds as a five-column table whose cells are read
 * straight from the EVENT_THRESHOLD_ITEM objects and whose edits are written straight into them.
 * The list pointer is borrowed, and the row count is read from the list on every call.
 */
#include "ceventthresholdmodel.h"

#include "cregstereventthreshold.h"

#include <QColor>

CEventThresholdModel::CEventThresholdModel(QObject* parent, CEventThresholdList* eventList)
    : QbvAbstractTableModel(parent), m_list(eventList)
{
    // The header order must match the Column enum, because data(), setData() and flags() switch on
    // those column numbers.
    m_headerList << tr("事件名称") << tr("事件类型") << tr("严重程度") << tr("阈值") << tr("阈值说明");
}

int CEventThresholdModel::rowCount(const QModelIndex& parent) const
{
    // A null list gives an empty table. Since every row is at least 0, data() and setData() then
    // return early before they touch the list.
    if (parent.isValid() || !m_list)
        return 0;
    return m_list->size();
}

QVariant CEventThresholdModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= m_headerList.size())
        return QVariant();
    EVENT_THRESHOLD_ITEM* item = m_list->at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return item->name;
        case CategoryColumn:
            return item->categoryName();
        case SeverityColumn:
            return item->severityName();
        case ValueColumn:
            return item->valueText();
        case HelpColumn:
            return item->helpText;
        default:
            return QVariant();
        }
    case Qt::ForegroundRole:
        // Severities of 2 and above are drawn in red; lower ones keep the view's default colour.
        if (column == SeverityColumn && item->severity >= 2)
            return QColor(Qt::red);
        return QVariant();
    case Qt::TextAlignmentRole:
        if (column == CategoryColumn || column == SeverityColumn)
            return int(Qt::AlignCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

bool CEventThresholdModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the threshold and severity columns change the item, and the item's own converters parse
    // the text, for example a severity name back into its number. Any other column leaves the item
    // as it was but still returns true.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount())
        return false;
    EVENT_THRESHOLD_ITEM* item = m_list->at(index.row());
    if (index.column() == ValueColumn)
        item->setValue(value.toString());
    else if (index.column() == SeverityColumn)
        item->severity = EVENT_THRESHOLD_ITEM::severityValue(value.toString());
    // An empty role list tells views that every role of the cell may have changed, so both the
    // text and the red colour refresh.
    emit dataChanged(index, index, {});
    return true;
}

Qt::ItemFlags CEventThresholdModel::flags(const QModelIndex& index) const
{
    const int column = index.column();
    // The choice rests on the shown text: a severity or threshold cell that displays "-" gets only
    // the base class flags, so no editor opens on it.
    if ((column == SeverityColumn || column == ValueColumn) && data(index).toString() != QLatin1String("-"))
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return QbvAbstractTableModel::flags(index);
}
