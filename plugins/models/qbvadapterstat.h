// The counters of one monitored adapter and the row of texts it shows.
#pragma once

#include <QString>
#include <QStringList>

struct ADAPTER_INFO;

struct AdapterStat {
    AdapterStat() = default;
    explicit AdapterStat(const ADAPTER_INFO& info);

    void addPacket(quint32 capturedLength);
    // Ends the current interval at the monitor's tick and starts the next
    // one empty. True, with the row in `closed`, when the row shows
    // something new: packets in the interval, or the first empty interval
    // after one that had some (a silent adapter falls to 0 once).
    bool closeInterval(QStringList* closed);
    QStringList row() const;

    QString adapterId;
    QString displayName;
    QString addressText;
    qint32 speed = 0;            // whole Mbps
    quint64 intervalPackets = 0;
    quint64 intervalBits = 0;
    quint64 totalPackets = 0;
    quint64 totalBytes = 0;
    bool rateShown = false;      // the last row showed packets in its interval
};

// Length of one reporting interval: the monitor's tick.
constexpr int QBV_ADAPTER_INTERVAL_MS = 1000;
