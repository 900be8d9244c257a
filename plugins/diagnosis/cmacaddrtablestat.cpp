/*
 * Keeps the MAC addresses from ARP packets in a bounded table with two classes ordered by how
 * recently each was seen, unreported and reported. touch refreshes or adds an entry, and
 * markReported moves an entry into the reported class.
 */
#include "cmacaddrtablestat.h"

#include "arppacket.h"

CMacAddrTableStat::CMacAddrTableStat(quint32 maxEntries) : m_table(maxEntries) {}

CMacAddrTableStat* CMacAddrTableStat::instance()
{
    // Never deleted: the detectors use it until the process ends.
    static CMacAddrTableStat* table = new CMacAddrTableStat;
    return table;
}

void CMacAddrTableStat::record(QbvPacket& packet, const PacketLayerRefs* refs)
{
    ArpPacket arp;
    if (readArpPacket(packet, refs, &arp))
        record(arp.senderMac, arp.targetMac);
}

void CMacAddrTableStat::record(quint64 senderMac, quint64 targetMac)
{
    touch(senderMac);
    // When sender and target are equal, the address is touched once.
    if (targetMac != senderMac)
        touch(targetMac);
}

void CMacAddrTableStat::touch(quint64 mac)
{
    if (MacAddrEntry* entry = m_table.find(mac)) {
        // An entry with any flag set stays in the reported class as it moves to the newest
        // position.
        m_table.moveToEnd(entry, entry->flags ? Reported : Unreported);
        return;
    }
    // When the table is full, the oldest unreported entry leaves first, and the oldest reported
    // one only when no unreported entry is left.
    if (m_table.size() >= m_table.bound()) {
        quint64 oldest = 0;
        if (m_table.oldest(Unreported, &oldest) || m_table.oldest(Reported, &oldest))
            m_table.remove(oldest);
    }
    // The low 32 bits fill firstOctets and the next 16 fill lastOctets; a new address starts with
    // no flags.
    const MacAddrEntry entry = {quint32(mac), quint32(mac >> 32) & 0xFFFFu, 0};
    m_table.insert(mac, entry, Unreported);
}

MacAddrEntry* CMacAddrTableStat::find(quint64 mac)
{
    return m_table.find(mac);
}

bool CMacAddrTableStat::markReported(quint64 mac, quint16 flag)
{
    MacAddrEntry* entry = m_table.find(mac);
    if (!entry || (entry->flags & flag))
        return false;
    entry->flags |= flag;
    // Moving the entry into the reported class keeps it out of eviction while unreported entries
    // remain.
    m_table.moveToEnd(entry, Reported);
    return true;
}
