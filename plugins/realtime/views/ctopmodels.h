// The eight Top-10 tables of the Top analysis page, in the order of its
// tabs: protocols by traffic, and hosts by traffic, broadcast and multicast
// packets sent, packets sent to received, resets sent, SYN sent, and SYN
// sent to SYN-ACK received.
#pragma once

#include "cabstracttopmodel.h"

#include <QList>

// Only pointers to it are held here, so a forward declaration is enough.
class APP_PROTOCOL_INFO;

// Overrides rowCount, data and clearData itself, because its rows are protocol records kept in its
// own list rather than host records.
class CTopAppProtocolModel : public CAbstractTopModel {
    Q_OBJECT
public:
    // Q_INVOKABLE lets the meta-object system build it by class name; its sources come from
    // AnalysisSources::fromPlugins().
    Q_INVOKABLE explicit CTopAppProtocolModel(QObject* parent = nullptr);
    // Takes the analysis sources explicitly instead of asking the plugins for them.
    CTopAppProtocolModel(QObject* parent, const AnalysisSources& sources);
    // The same action on every call until it is deleted.
    static QAction* tabAction();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void clearData() override;

public slots:
    // Takes the top ten protocols whatever manualUpdate says; the argument is not read.
    void updateData(bool manualUpdate = false) override;

private:
    // Gives the display text of one column for one protocol; columns beyond the last give an empty
    // QVariant.
    QVariant cell(APP_PROTOCOL_INFO* protocol, int column) const;

    // Stored as returned by topTenByBytes, in that order.
    QList<APP_PROTOCOL_INFO*> m_protocolRows;
    // The protocol records go with every full reset of the statistics: rows
    // of an earlier reset are never read.
    quint64 m_resetCount = 0;
};

// Also overrides the chart value, which measures against the global byte total, not the table's
// own total.
class CTopIPAddrTrafficModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopIPAddrTrafficModel(QObject* parent = nullptr);
    CTopIPAddrTrafficModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

public slots:
    // Always built here and now.
    void updateData(bool manualUpdate = false) override;

protected:
    // Gives one column of one host record; any column past the last gives an empty QVariant.
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
    QVariant chartValue(const IP_ADDR_STAT& record) const override;
};

// Only the cell text is its own, with the average broadcast packet length computed before the
// shared sent-kind cell is built.
class CTopSendBroadModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendBroadModel(QObject* parent = nullptr);
    CTopSendBroadModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};

// Like the broadcast model, but for multicast counters and with integer division for the average.
class CTopSendMultModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendMultModel(QObject* parent = nullptr);
    CTopSendMultModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};

class CTopSendRecivPktModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendRecivPktModel(QObject* parent = nullptr);
    CTopSendRecivPktModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};

class CTopSendRecivResetModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendRecivResetModel(QObject* parent = nullptr);
    CTopSendRecivResetModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};

class CTopSendSynModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendSynModel(QObject* parent = nullptr);
    CTopSendSynModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};

class CTopSendSynRecivSynAckModel : public CAbstractTopModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTopSendSynRecivSynAckModel(QObject* parent = nullptr);
    CTopSendSynRecivSynAckModel(QObject* parent, const AnalysisSources& sources);
    static QAction* tabAction();

protected:
    QVariant recordCell(const IP_ADDR_STAT& record, int column) const override;
};
