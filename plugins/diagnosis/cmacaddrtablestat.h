// The MAC addresses seen in ARP packets, with the ARP attack kinds already
// reported for each: 1 request storm, 2 scan, 4 too many replies. Bounded:
// when full, the least recently seen address that was never reported
// leaves first, so reported marks stay for as long as the room allows.
// Used on the capture dispatch thread only.
#pragma once

#include "PacketInterfaces.h"
#include "boundedhashmap.h"

#include <QObject>
#include <QtGlobal>

struct MacAddrEntry {
    quint32 firstOctets;  // octets 1-4, first octet lowest
    quint32 lastOctets;   // octets 5-6
    quint16 flags;
};

class CMacAddrTableStat : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMaxEntries = 100000;

    explicit CMacAddrTableStat(quint32 maxEntries = kMaxEntries);
    static CMacAddrTableStat* instance();

    // Both hardware addresses of an ARP packet; nothing for other packets.
    void record(QbvPacket& packet, const PacketLayerRefs* refs);
    void record(quint64 senderMac, quint64 targetMac);
    // The entry of a MAC address, or null.
    MacAddrEntry* find(quint64 mac);
    // Sets the kind's bit; false when the address is unknown or the kind was
    // already reported for it.
    bool markReported(quint64 mac, quint16 flag);

    quint32 size() const { return m_table.size(); }

private:
    enum { Unreported = 0, Reported = 1 };
    void touch(quint64 mac);

    CBoundedHashMap<quint64, MacAddrEntry, 2> m_table;
};
