// The tables of ICMP and TTL events: unreachable destinations, network
// congestion (source quench) and routing loops. They share their columns;
// only the first two headers and the addresses shown differ.
#pragma once

#include "cdiagnosismodel.h"

#include <QPointer>

class CIcmpDiagnosisModel : public CDiagnosisModel {
    Q_OBJECT
public slots:
    virtual void onDiagnosisCatched(int size, DiagnosisItem* item);

protected:
    // list: the detector's list this model shows.
    CIcmpDiagnosisModel(QObject* parent, const QString& title, const QString& subjectHeader,
                        const QString& locationHeader, int list);

    QVariant displayText(const DiagnosisItem& record, int column) const override;
    // The address the row is about, and the host that got the message.
    virtual quint32 subjectAddress(const DiagnosisItem& record) const;
    virtual quint32 clientAddress(const DiagnosisItem& record) const;

private:
    QString gatewayText() const;

    // The real-time plug-in, for the gateway of the chosen adapter.
    QPointer<QObject> m_realTime;
};

class CUnreachDiagnosisModel : public CIcmpDiagnosisModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CUnreachDiagnosisModel(QObject* parent = nullptr);
};

class CNetCongestionDiagnosisModel : public CIcmpDiagnosisModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CNetCongestionDiagnosisModel(QObject* parent = nullptr);
};

class CRoutingLoopsDiagnosisModel : public CIcmpDiagnosisModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CRoutingLoopsDiagnosisModel(QObject* parent = nullptr);

protected:
    quint32 subjectAddress(const DiagnosisItem& record) const override;
    quint32 clientAddress(const DiagnosisItem& record) const override;
};
