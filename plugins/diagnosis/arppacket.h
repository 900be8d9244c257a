// The fields of an Ethernet/IPv4 ARP message, read from the last ARP layer
// of a packet record. Only a layer that says hardware length 6 and protocol
// length 4 and whose 28 bytes were all captured is read: anything else would
// put other bytes (or bytes past the capture) into the addresses.
#pragma once

#include "PacketInterfaces.h"

#include <QtGlobal>

constexpr quint16 QBV_PROTOCOL_ARP = 303;

struct ArpPacket {
    quint16 operation;
    quint64 senderMac;  // first octet in the lowest byte
    quint32 senderIp;   // as in the packet, read little-endian
    quint64 targetMac;
    quint32 targetIp;
};

// The layer item of the last layer with this protocol, or null.
inline const BV_PACKET_LAYER* findLastLayerItem(const BV_PACKET* record, quint16 protocol)
{
    const BV_PACKET_LAYER* list = record->GetLayerList();
    if (!list)
        return nullptr;
    for (unsigned i = record->layerCount; i-- > 0;) {
        if (list[i].protocol == protocol)
            return &list[i];
    }
    return nullptr;
}

inline quint64 readMac(const unsigned char* bytes)
{
    quint64 mac = 0;
    for (int i = 5; i >= 0; --i)
        mac = (mac << 8) | bytes[i];
    return mac;
}

inline quint32 readLittle32(const unsigned char* bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

// False for a packet without a link layer or an ARP layer, and for a layer
// that is not Ethernet/IPv4-sized or not captured whole.
inline bool readArpPacket(const QbvPacket& packet, const PacketLayerRefs* refs, ArpPacket* arp)
{
    if (!refs || !refs->mediumLayer)
        return false;
    const BV_PACKET* record = packet.packet();
    if (!record)
        return false;
    const BV_PACKET_LAYER* item = findLastLayerItem(record, QBV_PROTOCOL_ARP);
    if (!item)
        return false;
    constexpr unsigned kArpLength = 28;
    if (unsigned(item->offset) + kArpLength > record->capturedLength)
        return false;
    const unsigned char* header = record->GetData() + item->offset;
    if (header[4] != 6 || header[5] != 4)
        return false;
    arp->operation = quint16(header[6] << 8 | header[7]);
    arp->senderMac = readMac(header + 8);
    arp->senderIp = readLittle32(header + 14);
    arp->targetMac = readMac(header + 18);
    arp->targetIp = readLittle32(header + 24);
    return true;
}
