// The built-in protocols that the recognition engine binds in its lookup
// tables, one table at a time ("protocolType": 0 EtherType, 1 IP protocol,
// 2 TCP port, 3 UDP port), with names, key, kind and colour.
#pragma once

#include "qbvabstractmodelinterface.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <map>
#include <memory>

struct ProtocolTableEntry {
    int number = 0;
    int flags = 0;          // bit 0 built-in, bit 1 custom record, bit 2 state
    QString longName;
    QString shortName;
    quint16 key = 0;
    int tableId = 0;
    quint32 colour = 0;     // 0xRRGGBB
};

class QbvProtocolModel : public QAbstractTableModel, public QbvAbstractModelInterface {
    Q_OBJECT
    Q_PROPERTY(int protocolType READ protocolType WRITE setProtocolType)
public:
    Q_INVOKABLE QbvProtocolModel();
    Q_INVOKABLE explicit QbvProtocolModel(QObject* parent);
    ~QbvProtocolModel() override;

    int protocolType() const { return m_protocolType; }
    void setProtocolType(int type);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool load(QSettings& settings) override;
    bool save(QSettings& settings) override;
    // Long name, short name and optionally a colour: a custom EtherType
    // entry with a number and key of its own.
    bool insertItem(const QList<QVariant>& values) override;

private:
    using Table = std::map<int, ProtocolTableEntry>;

    void buildTables();
    const Table* currentTable() const;
    const ProtocolTableEntry* entryAt(int row) const;

    std::map<int, std::unique_ptr<Table>> m_tables;
    QStringList m_header;
    int m_protocolType = 0;
};

// Role of the kind and state codes ("0", "1", "2") that settings pages read.
constexpr int QBV_PROTOCOL_CODE_ROLE = 33;
