// The frame tests that the global statistics and the address table share:
// broadcast, IPv4 multicast and the header fields they read, each checked
// against the bytes the capture really holds.
#pragma once

#include "PacketInterfaces.h"

#include <QtGlobal>

#include <cstring>

namespace framekinds {

constexpr quint16 kArpProtocol = 303;

// The captured frame of one packet, read once: where it starts and how
// many of its bytes the capture holds.
struct CapturedFrame {
    explicit CapturedFrame(const BV_PACKET* packet) : data(packet->GetData()), captured(packet->capturedLength) {}

    // Bytes from layer on; 0 for a pointer outside the frame.
    qint64 bytesFrom(const unsigned char* layer) const
    {
        if (!layer || layer < data)
            return 0;
        return captured - (layer - data);
    }

    const unsigned char* data;
    qint64 captured;
};

// Bytes of the frame from layer on; 0 for a pointer outside the frame.
inline qint64 bytesFrom(const BV_PACKET* packet, const unsigned char* layer)
{
    return CapturedFrame(packet).bytesFrom(layer);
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
inline bool isBroadcast(const CapturedFrame& frame, const unsigned char* link)
{
    if (frame.bytesFrom(link) < 6)
        return false;
    static const unsigned char kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(link, kAllOnes, sizeof(kAllOnes)) == 0;
}
inline bool isBroadcast(const BV_PACKET* packet, const unsigned char* link)
{
    return isBroadcast(CapturedFrame(packet), link);
}

// The IPv4 destination lies in 224.0.0.0/4.
inline bool isIpv4Multicast(const CapturedFrame& frame, const unsigned char* ipv4)
{
    return frame.bytesFrom(ipv4) >= 20 && (ipv4[16] & 0xF0) == 0xE0;
}
inline bool isIpv4Multicast(const BV_PACKET* packet, const unsigned char* ipv4)
{
    return isIpv4Multicast(CapturedFrame(packet), ipv4);
}

// Source and destination in packet byte order (first octet lowest); false
// when the header is not all there.
inline bool ipv4Addresses(const CapturedFrame& frame, const unsigned char* ipv4, quint32* source,
                          quint32* destination)
{
    if (frame.bytesFrom(ipv4) < 20)
        return false;
    *source = readU32(ipv4 + 12);
    *destination = readU32(ipv4 + 16);
    return true;
}
inline bool ipv4Addresses(const BV_PACKET* packet, const unsigned char* ipv4, quint32* source, quint32* destination)
{
    return ipv4Addresses(CapturedFrame(packet), ipv4, source, destination);
}

} // namespace framekinds
