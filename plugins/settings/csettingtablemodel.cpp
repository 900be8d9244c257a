/*
 * Table model of the export dialog: one row per owner passed to setOwners, column 0 a check box
 * and column 1 the owner's display name. Checks are kept by row number in m_checkStates, so
 * checkedOwners() maps them back to owners in row order and exportSettings() hands only those to
 * CSettingsArchive.
 */
#include "csettingtablemodel.h"

#include "SettingInterfaces.h"

CSettingTableModel::CSettingTableModel(QObject* parent) : QAbstractTableModel(parent)
{
    // The check column has an empty header.
    m_header << QString() << tr("名称");
}

int CSettingTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_names.size();
}

int CSettingTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant CSettingTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_names.size())
        return QVariant();
    if (index.column() == 0 && role == Qt::CheckStateRole)
        return m_checkStates.value(index.row()) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    if (index.column() == 1 && role == Qt::DisplayRole)
        return m_names.at(index.row());
    return QVariant();
}

bool CSettingTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    if (index.column() == 0 && role == Qt::CheckStateRole) {
        // Any value other than Qt::Checked, partial included, is stored as unchecked.
        m_checkStates[index.row()] = value.toInt() == Qt::Checked ? Qt::Checked : Qt::Unchecked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
    }
    return true;
}

QVariant CSettingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return m_header.value(section);
    // Vertical headers count from one: row 0 shows 1.
    return section + 1;
}

Qt::ItemFlags CSettingTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// A reset re-reads each name from its owner; every owner in the list must be non-null.
void CSettingTableModel::setOwners(const QList<ImportExportSettingInterface*>& owners)
{
    beginResetModel();
    m_names.clear();
    m_checkStates.clear();
    m_owners = owners;
    for (int row = 0; row < m_owners.size(); ++row) {
        m_names.append(m_owners.at(row)->displayName());
        m_checkStates.insert(row, Qt::Unchecked);
    }
    endResetModel();
}

QList<ImportExportSettingInterface*> CSettingTableModel::checkedOwners() const
{
    QList<ImportExportSettingInterface*> checked;
    for (int row = 0; row < m_owners.size(); ++row) {
        // Row order matches the list given to setOwners, so checked owners keep that order.
        if (m_checkStates.value(row) == Qt::Checked)
            checked.append(m_owners.at(row));
    }
    return checked;
}

SettingsArchiveResult CSettingTableModel::exportSettings(const QString& folder) const
{
    return CSettingsArchive::exportSettings(checkedOwners(), folder);
}
