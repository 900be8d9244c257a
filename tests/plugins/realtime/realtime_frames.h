// Frames and packet records for the real-time analysis tests: each layer
// function wraps its payload, so lengths come out right and a frame reads
// outermost layer first, e.g. ethernet(kUnicast, 0x0800, ipv4(6, a, b,
// tcp(50000, 80, kSyn))). Records are recognised as capture delivers them.
#pragma once

#include "packet_records.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <vector>

namespace rtframes {

constexpr quint8 kFin = 0x01;
constexpr quint8 kSyn = 0x02;
constexpr quint8 kRst = 0x04;
constexpr quint8 kAck = 0x10;

inline const QByteArray kBroadcastMac = QByteArray::fromHex("ffffffffffff");
inline const QByteArray kUnicastMac = QByteArray::fromHex("020000000002");
inline const QByteArray kSourceMac = QByteArray::fromHex("020000000001");

// Dotted text to the number a.b.c.d = a << 24 | ...
inline quint32 ip(const char* dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

inline QByteArray be16(unsigned value)
{
    QByteArray out(2, 0);
    out[0] = char(value >> 8);
    out[1] = char(value);
    return out;
}

inline QByteArray be32(quint32 value)
{
    return be16(value >> 16) + be16(value & 0xFFFF);
}

inline QByteArray ethernet(const QByteArray& destination, unsigned type, const QByteArray& payload)
{
    return destination + kSourceMac + be16(type) + payload;
}

inline QByteArray ipv4(int protocol, quint32 source, quint32 destination, const QByteArray& payload)
{
    return QByteArray::fromHex("4500") + be16(unsigned(20 + payload.size())) + QByteArray::fromHex("12340000") +
           char(64) + char(protocol) + be16(0) + be32(source) + be32(destination) + payload;
}

inline QByteArray tcp(unsigned sourcePort, unsigned destinationPort, quint8 flags, const QByteArray& payload = {})
{
    return be16(sourcePort) + be16(destinationPort) + be32(1000) + be32(0) + char(0x50) + char(flags) + be16(0xFFFF) +
           be16(0) + be16(0) + payload;
}

inline QByteArray udp(unsigned sourcePort, unsigned destinationPort, const QByteArray& payload = {})
{
    return be16(sourcePort) + be16(destinationPort) + be16(unsigned(8 + payload.size())) + be16(0) + payload;
}

// A DNS query for "a.example".
inline QByteArray dnsQuery()
{
    return QByteArray::fromHex("12340100000100000000000001610765786d706c6500 0001 0001");
}

inline QByteArray arpRequest()
{
    return QByteArray::fromHex("0001 0800 06 04 0001 020000000001 0a000001 000000000000 0a000002");
}

inline QByteArray padTo(QByteArray frame, int length)
{
    if (frame.size() < length)
        frame.append(QByteArray(length - frame.size(), 0));
    return frame;
}

inline QByteArray cut(QByteArray frame, int length)
{
    frame.truncate(length);
    return frame;
}

inline std::vector<unsigned char> record(const QByteArray& frame, quint64 timestamp = 1700000000000000ULL,
                                         quint32 flags = 0)
{
    return packetrecords::recognised(frame, timestamp, flags);
}

} // namespace rtframes
