/*
 * Holds one adapter's counters. The constructor takes the name, address and link speed from its
 * ADAPTER_INFO. addPacket adds each captured frame's length to the running totals and to the
 * current interval. At the tick, closeInterval decides whether a row is due, takes it from row and
 * empties the interval.
 */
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

void AdapterStat::addPacket(quint32 capturedLength)
{
    ++totalPackets;
    totalBytes += capturedLength;
    ++intervalPackets;
    // Widened to 64 bits before the multiply so that a long length cannot wrap; a 1500-byte frame
    // adds 12000 bits.
    intervalBits += quint64(capturedLength) * 8u;
}

bool AdapterStat::closeInterval(QStringList* closed)
{
    const bool due = intervalPackets != 0 || rateShown;
    if (due)
        *closed = row();
    rateShown = intervalPackets != 0;
    intervalPackets = 0;
    intervalBits = 0;
    return due;
}

QStringList AdapterStat::row() const
{
    QString utilisation;
    if (speed > 0) {
        // Treats the interval's bits as bits per second, so 50000000 bits on a 100 Mbps link give
        // 50.00%.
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
