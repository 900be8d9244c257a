// The rows of the export dialog: one owner of exportable settings each,
// with a check box and its display name.
#pragma once

#include "csettingsarchive.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMap>
#include <QStringList>

class ImportExportSettingInterface;

class CSettingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CSettingTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Every row starts unchecked.
    void setOwners(const QList<ImportExportSettingInterface*>& owners);
    QList<ImportExportSettingInterface*> checkedOwners() const;
    // Exports the checked owners into folder (ending with "/").
    SettingsArchiveResult exportSettings(const QString& folder) const;

private:
    QStringList m_names;
    QStringList m_header;
    QMap<int, int> m_checkStates;
    QList<ImportExportSettingInterface*> m_owners;
};
