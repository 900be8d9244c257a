// Common base of the table models that the plug-ins show and hand to the
// report builder: a title, a header list that defines the columns, and a
// by-name protocol (updateData, headArray, dataArray and the properties
// title, rowCount, columnCount) through which a reader that knows only the
// meta-object refreshes a model and takes the whole table as one list.
#pragma once

#include "qbvcore.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

class QBV_CORE_API QbvAbstractTableModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(int rowCount READ rowCount)
    Q_PROPERTY(int columnCount READ columnCount)
public:
    explicit QbvAbstractTableModel(QObject* parent = nullptr);
    ~QbvAbstractTableModel() override;

    QString title() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    virtual void clearData();

public slots:
    virtual void updateData(bool manualUpdate = false);
    virtual QVariant headArray();
    // The header texts, then every cell row by row, after one refresh.
    virtual QVariant dataArray();

protected:
    QString m_title;
    QStringList m_headerList;
};
