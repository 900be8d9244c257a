// The frame tests that the global statistics and the address table share:
// broadcast, IPv4 multicast and the header fields they read, each checked
// against the bytes the capture really holds.
#pragma once

#include "PacketInterfaces.h"

#include <QtGlobal>

namespace framekinds {

constexpr quint16 kArpProtocol = 303;

// Bytes of the frame from layer on; 0 for a pointer outside the frame.
inline qint64 bytesFrom(const BV_PACKET* packet, const unsigned char* layer)
{
    const unsigned char* data = packet->GetData();
    if (!layer || layer < data)
        return 0;
    return qint64(packet->capturedLength) - (layer - data);
}

inline quint16 readBe16(const unsigned char* bytes)
{
    return quint16(bytes[0] << 8 | bytes[1]);
}

inline quint32 readU32(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

// The first six bytes of the link layer (an Ethernet destination) are all
// 0xFF.
inline bool isBroadcast(const BV_PACKET* packet, const unsigned char* link)
{
    if (bytesFrom(packet, link) < 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (link[i] != 0xFF)
            return false;
    }
    return true;
}

// The IPv4 destination lies in 224.0.0.0/4.
inline bool isIpv4Multicast(const BV_PACKET* packet, const unsigned char* ipv4)
{
    return bytesFrom(packet, ipv4) >= 20 && (ipv4[16] & 0xF0) == 0xE0;
}

// Source and destination in packet byte order (first octet lowest); false
// when the header is not all there.
inline bool ipv4Addresses(const BV_PACKET* packet, const unsigned char* ipv4, quint32* source, quint32* destination)
{
    if (bytesFrom(packet, ipv4) < 20)
        return false;
    *source = readU32(ipv4 + 12);
    *destination = readU32(ipv4 + 16);
    return true;
}

} // namespace framekinds
