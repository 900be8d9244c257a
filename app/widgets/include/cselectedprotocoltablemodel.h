// The protocols chosen in the simple filter editor: short name and long
// name per row, in the order they were chosen.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndexList>
#include <QStringList>

struct SelectedProtocolRow {
    int number = 0;
    QString name;
    QString description;
};

class CSelectedProtocolTableModel : public QAbstractTableModel {
public:
    explicit CSelectedProtocolTableModel(QObject* parent = nullptr);
    ~CSelectedProtocolTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    virtual void clear();

    // Triples of number, name and description; a trailing incomplete
    // triple is ignored.
    void setProtocols(const QStringList& list);
    QStringList protocolNumbers() const;
    void removeIndexes(QModelIndexList indexes);

private:
    QStringList m_header;
    QList<SelectedProtocolRow*> m_rows;
};
