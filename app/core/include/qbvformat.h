// The texts shown in tables, charts and reports: byte and bit counts and
// rates with units, grouped numbers, percentages, durations, dates, MAC and
// IPv4 addresses, and where an IPv4 address lies. All static; the only
// state is the process-wide IP location object.
#pragma once

#include "qbvcore.h"

#include <QString>

enum QBV_BYTES_FORMAT {
    QBV_BYTES_AUTO = 0,
    QBV_BYTES_B = 1,
    QBV_BYTES_KB = 2,
    QBV_BYTES_MB = 3,
    QBV_BYTES_GB = 4,
    QBV_BYTES_TB = 5,
};

class QBV_CORE_API QbvFormat {
public:
    // group: fixed-point with precision decimals and "," every three digits;
    // otherwise Qt's general notation with 6 significant digits.
    static QString FormatNumber(double value, bool group, int precision);
    static QString FormatPercent(double value, int precision);
    static QString FormatByte(qint64 count, QBV_BYTES_FORMAT unit);
    static QString FormatBit(qint64 count, QBV_BYTES_FORMAT unit);
    static QString FormatBytePerSecond(qint64 rate, QBV_BYTES_FORMAT unit, int width);
    // width: field width of the number for the units KB to TB.
    static QString FormatBitPerSecond(qint64 rate, QBV_BYTES_FORMAT unit, int width);

    static QString formatDurationTime(qint64 seconds);
    // Local time, "yyyy-MM-dd hh:mm:ss".
    static QString formatDateTime(qint64 milliseconds);
    // First octet in the lowest byte.
    static QString formatMacAddress(quint64 address);
    // Packet order: first octet in the lowest byte.
    static QString formatIpAddress(quint32 address);
    // Numeric order (a.b.c.d = a << 24 | ...); 0 for a text that is no
    // IPv4 address. ok is not used.
    static quint32 getIpAddress(const QString& text, bool* ok = nullptr);
    // Packet order; 0 for a length the formatting library rejects.
    static quint32 bitsToMask(unsigned char bits);
    static bool isValidIpAddress(const QString& text);
    static bool isValidIpMask(const QString& text);

    // The process-wide IP location object; both are harmless when repeated.
    static void initalize();
    static void release();
    // Addresses in packet order; empty texts without a location database.
    static QString queryIPChinaInfo(quint32 address);
    static QString queryAutoIpInfo(quint32 address);
    static QString queryGeoIPInfo(quint32 address, bool region);
};
