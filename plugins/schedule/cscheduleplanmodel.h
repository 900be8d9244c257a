// The plan table: owns every plan and the armed subset, and registers both
// lists with the plan timer. Column 0 is a check box that follows the
// table's selection.
#pragma once

#include "qbvabstracttablemodel.h"

#include <QList>
#include <QMap>
#include <QModelIndexList>

class CSchedulePlanItem;

class CSchedulePlanModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    explicit CSchedulePlanModel(QObject* parent = nullptr);
    ~CSchedulePlanModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Arms the plans of the given rows (the last index first).
    bool armPlans(const QModelIndexList& rows);
    // Exactly the given rows are checked afterwards; no change signal.
    void syncCheckStates(const QModelIndexList& rows);
    int checkedCount() const { return m_checkedCount; }
    void setSelectedRowPointer(int* row) { m_selectedRow = row; }
    void loadPlans();
    const QList<CSchedulePlanItem*>& armedPlans() const { return m_armed; }

public slots:
    void addDataItem(CSchedulePlanItem* item);
    CSchedulePlanItem* getDataItem(int index) const;
    void updateDataItem(int index, CSchedulePlanItem* item);
    void removeData(QModelIndexList indexList);
    // The plan's row shows what changed in it.
    void planChanged(CSchedulePlanItem* plan);

signals:
    void selectedItem(int index, bool status);

private:
    int* m_selectedRow = nullptr;
    QMap<int, int> m_checkStates;
    QList<CSchedulePlanItem*> m_plans;
    QList<CSchedulePlanItem*> m_armed;
    int m_checkedCount = 0;
};
