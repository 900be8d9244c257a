/*
 * Holds a model's rows as pointers into a detector's records. fill copies the announced prefix,
 * catchEvent appends one row per announcement or removes every row on a reset, and data turns a
 * row into text through the subclass and colours the severity column.
 */
#include "cdiagnosismodel.h"

#include "cdiagnosisdetector.h"

#include <QColor>

CDiagnosisModel::CDiagnosisModel(QObject* parent, const QString& title, const QStringList& headers,
                                 const QStringList& columnWidth, int severityColumn)
    : QbvAbstractTableModel(parent), m_columnWidth(columnWidth), m_severityColumn(severityColumn)
{
    m_title = title;
    m_headerList = headers;
}

int CDiagnosisModel::rowCount(const QModelIndex&) const
{
    return m_items.size();
}

void CDiagnosisModel::fill(const CDiagnosisDetector* detector, int list)
{
    m_items = detector->events(list);
}

bool CDiagnosisModel::catchEvent(int size, DiagnosisItem* item)
{
    // Only the pair (0, null) means a reset; any other pair with a null item is ignored and leaves
    // the rows unchanged.
    if (size != 0 || item) {
        if (!item)
            return false;
        const int row = m_items.size();
        beginInsertRows(QModelIndex(), row, row);
        m_items.append(item);
        endInsertRows();
        return true;
    }
    if (m_items.isEmpty())
        return false;
    // The rows are removed while the records still exist, because resetEvents announces the empty
    // lists before it deletes them.
    beginRemoveRows(QModelIndex(), 0, m_items.size() - 1);
    m_items.clear();
    endRemoveRows();
    return true;
}

QVariant CDiagnosisModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size() || index.column() < 0 ||
        index.column() >= m_headerList.size())
        return QVariant();
    const DiagnosisItem& record = *m_items.at(index.row());
    if (role == Qt::DisplayRole)
        return displayText(record, index.column());
    if (role != Qt::ForegroundRole || index.column() != m_severityColumn)
        return QVariant();
    // A record with no threshold item counts as severity 0, so it is never shown in red.
    const int severity = record.threshold ? int(record.threshold->severity) : 0;
    if (severity == 2 || severity == 3)
        return QColor(Qt::red);
    return QVariant();
}
