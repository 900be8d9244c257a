// The table of configured network segments: name, rules and location. It
// shows the manager's own list and makes every change to it, so that the
// rows follow.
#pragma once

#include "qbvabstracttablemodel.h"

#include <QModelIndexList>

class CNetSegmentSettingItem;
class TORVANetSegmentManager;

class CNetSegmentSettingModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CNetSegmentSettingModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

public slots:
    // The model owns the item from here on.
    void addDataItem(CNetSegmentSettingItem* item);
    CNetSegmentSettingItem* getDataItem(int index);
    // The new item takes the row's place; the old one is deleted.
    void updateDataItem(int index, CNetSegmentSettingItem* item);
    void removeData(QModelIndexList indexList);
    void clearData() override;

private:
    TORVANetSegmentManager* m_manager;
};
