// The tables of the security and DNS events: each a list of pointers to
// its analysis' records, copied from the analysis when the model is made
// and kept in step by the analysis' signal. Cells are made when asked for;
// host names come from the fault-watch plug-in, empty without it.
#pragma once

#include "qbvabstracttablemodel.h"
#include "securityitems.h"

#include <QList>
#include <QStringList>

class CDNSAnalysis;
class CDosAttackAnalysis;
class CTCPPortScanAnalysis;
class CWormAnalysis;
class FaultWatchPluginInterface;

class CEventListModel : public QbvAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(QStringList columnWidth READ columnWidth)
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QStringList columnWidth() const { return m_columnWidth; }

protected:
    CEventListModel(QObject* parent, const QString& title, const QStringList& headers, const QStringList& widths,
                    const QList<CAnalysisEventItem*>& rows);

    virtual QVariant displayText(const CAnalysisEventItem& record, int column) const = 0;
    virtual QVariant foreground(const CAnalysisEventItem& record, int column) const;
    // One record at the end, or (0, null): the analysis was reset.
    void catchEvent(int size, CAnalysisEventItem* record);
    QString hostName(quint32 address) const;

private:
    QList<CAnalysisEventItem*> m_rows;
    QStringList m_columnWidth;
    FaultWatchPluginInterface* m_hostNames;
};

// Host name, address and location of one address of each record: the
// source, or for the hosts under DoS attack the destination.
class CSecureEventModel : public CEventListModel {
    Q_OBJECT
protected:
    CSecureEventModel(QObject* parent, const QString& title, const QList<CAnalysisEventItem*>& rows,
                      bool showPeer = false);
    QVariant displayText(const CAnalysisEventItem& record, int column) const override;

private:
    bool m_showPeer;
};

class CDosAttackModel : public CSecureEventModel {
    Q_OBJECT
public:
    // Of the process-wide analysis; the second form of any other.
    Q_INVOKABLE explicit CDosAttackModel(QObject* parent = nullptr);
    explicit CDosAttackModel(CDosAttackAnalysis* analysis, QObject* parent = nullptr);
public slots:
    void onDosAttackCatched(int size, CSecureAnalysisItem* item);
};

class CDosByAttackModel : public CSecureEventModel {
    Q_OBJECT
public:
    // Of the process-wide analysis; the second form of any other.
    Q_INVOKABLE explicit CDosByAttackModel(QObject* parent = nullptr);
    explicit CDosByAttackModel(CDosAttackAnalysis* analysis, QObject* parent = nullptr);
public slots:
    void onDosByAttackCatched(int size, CSecureAnalysisItem* item);
};

class CWormModel : public CSecureEventModel {
    Q_OBJECT
public:
    // Of the process-wide analysis; the second form of any other.
    Q_INVOKABLE explicit CWormModel(QObject* parent = nullptr);
    explicit CWormModel(CWormAnalysis* analysis, QObject* parent = nullptr);
public slots:
    void onWormCatched(int size, CSecureAnalysisItem* item);
};

class CTCPPortScanModel : public CSecureEventModel {
    Q_OBJECT
public:
    // Of the process-wide analysis; the second form of any other.
    Q_INVOKABLE explicit CTCPPortScanModel(QObject* parent = nullptr);
    explicit CTCPPortScanModel(CTCPPortScanAnalysis* analysis, QObject* parent = nullptr);
public slots:
    void onTCPPortScanCatched(int size, CSecureAnalysisItem* item);
};

// Server, client and their locations, the query name, the event's name and
// severity (red for alarms and errors).
class CDNSModel : public CEventListModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CDNSModel(QObject* parent = nullptr);
    explicit CDNSModel(CDNSAnalysis* analysis, QObject* parent = nullptr);
public slots:
    void onDnsFaultCatched(int size, CDnsAnalysisItem* item);

protected:
    QVariant displayText(const CAnalysisEventItem& record, int column) const override;
    QVariant foreground(const CAnalysisEventItem& record, int column) const override;
};
