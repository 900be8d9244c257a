// The four traffic tables of the traffic analysis page: packet composition,
// overall traffic against the link bandwidth, IP traffic composition and
// TCP composition.
#pragma once

#include "cabstracttrafficmodel.h"

class CGlobalPacketModel : public CAbstractTrafficModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CGlobalPacketModel(QObject* parent = nullptr);
    CGlobalPacketModel(QObject* parent, const AnalysisSources& sources);

    void intialModelList() override;
    float rowRatio(const TrafficModelRow* row) const override;

protected:
    QVariant cellText(const TrafficModelRow* row, int column) const override;
};

class CGlobalTrafficModel : public CAbstractTrafficModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CGlobalTrafficModel(QObject* parent = nullptr);
    CGlobalTrafficModel(QObject* parent, const AnalysisSources& sources);

    void intialModelList() override;
    void refreshModel() override;
    // Bytes per second against the bandwidth, in percent; -1 (shown "N/A")
    // without a reference or while the bandwidth is unknown.
    float rowRatio(const TrafficModelRow* row) const override;
    QVariant headArray() override;
    QString formatValue(const TrafficModelRow* row) const;

protected:
    QVariant cellText(const TrafficModelRow* row, int column) const override;
    QString summary() const override;

private:
    QString totalText(const QString& format, qint64 bandwidth) const;

    qint64 m_bandwidth = 0;
};

class CIPAddrTrafficModel : public CAbstractTrafficModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CIPAddrTrafficModel(QObject* parent = nullptr);
    CIPAddrTrafficModel(QObject* parent, const AnalysisSources& sources);

    void intialModelList() override;
    float rowRatio(const TrafficModelRow* row) const override;

protected:
    QVariant cellText(const TrafficModelRow* row, int column) const override;
    QString summary() const override;
};

class CTcpTrafficModel : public CAbstractTrafficModel {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTcpTrafficModel(QObject* parent = nullptr);
    CTcpTrafficModel(QObject* parent, const AnalysisSources& sources);

    void intialModelList() override;
    float rowRatio(const TrafficModelRow* row) const override;

protected:
    QVariant cellText(const TrafficModelRow* row, int column) const override;
};
