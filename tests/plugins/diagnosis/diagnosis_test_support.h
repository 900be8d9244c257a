// What the diagnosis tests share: packet times, MAC and IPv4 addresses
// written as the tables write them, and how a detector's records read.
#pragma once

#include "diagnosis_frames.h"
#include "diagnosisitem.h"
#include "qbvformat.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

namespace diagtest {

// A plain working day; every packet time is this plus an offset.
constexpr quint64 kStart = 1700000000ull * 1000000ull;

inline quint64 at(double seconds)
{
    return kStart + quint64(seconds * 1000000.0 + 0.5);
}

inline uint32_t ip(const char* dotted)
{
    return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
}

// Hosts are letters: 'A' is 02:00:00:00:00:41; '0' the all-zero address.
inline uint64_t mac(char letter)
{
    return letter == '0' ? 0 : 0x020000000000ull | uint8_t(letter);
}

// The letter of a MAC as the records hold it (first octet lowest).
inline QString letterOf(quint64 recordMac)
{
    if (recordMac == 0)
        return QStringLiteral("0");
    if ((recordMac & 0xFF) == 0x02)
        return QString(QChar(char(recordMac >> 40)));
    return QbvFormat::formatMacAddress(recordMac);
}

inline QString dotted(quint32 recordAddress)
{
    return QbvFormat::formatIpAddress(recordAddress);
}

} // namespace diagtest
