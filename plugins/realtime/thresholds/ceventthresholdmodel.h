// One group of event-threshold items as a table: name, type, severity,
// threshold and its description. Edits go straight into the items.
#pragma once

#include "AnalysisDataEntry.h"
#include "qbvabstracttablemodel.h"

class CEventThresholdModel : public QbvAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, CategoryColumn, SeverityColumn, ValueColumn, HelpColumn };

    // The list stays the registry's.
    Q_INVOKABLE CEventThresholdModel(QObject* parent, CEventThresholdList* eventList);

    void setTitle(const QString& title) { m_title = title; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Edit role only: the severity by its text, the threshold by its number.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Severity and threshold cells are editable unless they show "-".
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CEventThresholdList* m_list;
};
