// Base of the five diagnosis tables: a list of pointers to a detector's
// event records, copied from the detector when the model is made and kept
// in step by the detector's signals. Cells are computed when asked for.
#pragma once

#include "diagnosisitem.h"
#include "qbvabstracttablemodel.h"

#include <QList>
#include <QStringList>

class CDiagnosisDetector;

class CDiagnosisModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnWidth READ columnWidth)
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display texts, and red in the severity column for alarms and errors.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QStringList columnWidth() const { return m_columnWidth; }

protected:
    // severityColumn: -1 when the model has no coloured column.
    CDiagnosisModel(QObject* parent, const QString& title, const QStringList& headers,
                    const QStringList& columnWidth, int severityColumn);

    virtual QVariant displayText(const DiagnosisItem& record, int column) const = 0;

    // The detector's announced records of one list.
    void fill(const CDiagnosisDetector* detector, int list);
    // One new record at the end, or (0, null): the detector was reset.
    // Returns whether the rows changed.
    bool catchEvent(int size, DiagnosisItem* item);
    QList<DiagnosisItem*> m_items;

private:
    QStringList m_columnWidth;
    int m_severityColumn;
};
