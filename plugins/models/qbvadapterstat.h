// The counters of one monitored adapter and the row of texts it shows.
#pragma once

#include <QString>
#include <QStringList>

struct ADAPTER_INFO;

struct AdapterStat {
    AdapterStat() = default;
    explicit AdapterStat(const ADAPTER_INFO& info);

    // Counts one packet; true when it closed the current interval (its row
    // is then due).
    bool addPacket(quint32 capturedLength, quint64 timestamp);
    QStringList row() const;

    QString adapterId;
    QString displayName;
    QString addressText;
    qint32 speed = 0;            // whole Mbps
    quint64 intervalPackets = 0;
    quint64 intervalBits = 0;
    quint64 totalPackets = 0;
    quint64 totalBytes = 0;
    quint64 intervalStart = 0;   // microseconds since 1970 UTC; 0: none yet
    bool intervalClosed = false;
};

// Length of one reporting interval, in microseconds.
constexpr quint64 QBV_ADAPTER_INTERVAL_US = 1000000;
