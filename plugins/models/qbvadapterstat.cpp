#include "qbvadapterstat.h"

#include "bvpce.h"
#include "qbvformat.h"

AdapterStat::AdapterStat(const ADAPTER_INFO& info)
    : adapterId(QString::fromUtf16(info.id)),
      displayName(QString::fromUtf16(info.name)),
      addressText(QbvFormat::formatIpAddress(info.ipAddress)),
      speed(static_cast<qint32>(info.linkSpeed / 1000000u))
{
}

bool AdapterStat::addPacket(quint32 capturedLength, quint64 timestamp)
{
    ++totalPackets;
    totalBytes += capturedLength;
    if (intervalClosed) {
        intervalPackets = 0;
        intervalBits = 0;
    }
    ++intervalPackets;
    intervalBits += quint64(capturedLength) * 8u;
    if (intervalStart == 0)
        intervalStart = timestamp;
    // Unsigned on purpose: a packet stamped before the start closes at once.
    if (timestamp - intervalStart < QBV_ADAPTER_INTERVAL_US) {
        intervalClosed = false;
        return false;
    }
    intervalClosed = true;
    intervalStart = timestamp;
    return true;
}

QStringList AdapterStat::row() const
{
    QString utilisation;
    if (speed > 0) {
        const float percent = float(double(intervalBits) * 100.0 / (double(quint64(speed)) * 1000000.0));
        utilisation = QStringLiteral("%L1%").arg(double(percent), 0, 'f', 2);
    } else {
        // No link speed reported: there is nothing to relate the bits to.
        utilisation = QStringLiteral("--");
    }
    return {displayName,
            addressText,
            QStringLiteral("%1 Mbps").arg(double(speed), 0, 'f', 1),
            QStringLiteral("%1").arg(intervalPackets),
            QbvFormat::FormatBitPerSecond(qint64(intervalBits), QBV_BYTES_AUTO, 2),
            QStringLiteral("%1").arg(totalPackets),
            QbvFormat::FormatByte(qint64(totalBytes), QBV_BYTES_AUTO),
            utilisation,
            adapterId};
}
