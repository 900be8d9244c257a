// ARP faults: hosts that send requests in a storm, hosts that scan (many
// requests nobody answers), hosts that send too many replies, and two
// hardware addresses claiming one IPv4 address. Thresholds come from four
// items of the threshold registry; each host is reported once per attack
// kind for as long as the MAC address table remembers it.
#pragma once

#include "arppacket.h"
#include "boundedhashmap.h"
#include "cdiagnosisdetector.h"
#include "diagnosisthresholds.h"

#include <unordered_set>

class CMacAddrTableStat;

class CARPAnalysis : public CDiagnosisDetector {
    Q_OBJECT
public:
    enum List { ConflictList = 0, AttackList = 1 };
    // Each per-host table stops at this many keys: adding the last one
    // removes the oldest.
    static constexpr quint32 kTableKeys = 100000;

    static CARPAnalysis* instance();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    // GUI thread: forgets every event and every window; the MAC table
    // keeps its reported marks.
    void reset();

    QList<DiagnosisItem*> conflictItems() const { return events(ConflictList); }
    QList<DiagnosisItem*> attackItems() const { return events(AttackList); }

    ETI_ARP_REQUEST_STORM* stormItem() const { return m_stormItem; }
    ETI_ARP_SCAN* scanItem() const { return m_scanItem; }
    ETI_ARP_TOO_MANY_RESPONSE* replyItem() const { return m_replyItem; }
    ETI_ARP_CONFLICT* conflictItem() const { return m_conflictItem; }

    // A detector of its own (tests and benchmarks); the process uses instance().
    explicit CARPAnalysis(CMacAddrTableStat* macTable);
    ~CARPAnalysis() override;

signals:
    void onIPConflictCatched(int size, DiagnosisItem* item = 0);
    void onArpAttackCatched(int size, DiagnosisItem* item = 0);

protected:
    void announce(int list, int size, DiagnosisItem* item) override;

private:
    struct Window {
        int count;
        quint64 start; // packet time, microseconds
    };
    struct ScanWindow {
        quint32 requests;
        quint32 unanswered;
        quint64 start;
    };
    // One known conflict: an address and the two hardware addresses, lower first.
    struct ConflictKey {
        quint32 address;
        quint64 low;
        quint64 high;
        bool operator==(const ConflictKey& other) const
        {
            return address == other.address && low == other.low && high == other.high;
        }
    };
    struct ConflictHash {
        size_t operator()(const ConflictKey& key) const
        {
            return std::hash<quint64>()(key.low * 31 + key.high) ^ std::hash<quint32>()(key.address);
        }
    };

    void clearTables();
    void checkIpConflict(const ArpPacket& arp);
    void checkRequestStorm(const ArpPacket& arp, quint64 time);
    void checkScan(const ArpPacket& arp, quint64 time);
    void countReply(const ArpPacket& arp);
    void checkTooManyReplies(const ArpPacket& arp, quint64 time);
    // Reports the sender for one kind unless it was reported for it
    // before; true when it was reported now.
    bool report(const ArpPacket& arp, ETI_ARP_ATTACK* item, quint16 flag);
    bool windowOver(quint64 start, quint64 now, int seconds) const;

    // Adds a key with the table's rule: the oldest key leaves once the
    // table reaches kTableKeys.
    template <class Value>
    static Value* addKey(CBoundedHashMap<quint64, Value>& table, quint64 key, const Value& value);

    CMacAddrTableStat* m_macTable;
    CBoundedHashMap<quint64, Window> m_replyTable;
    CBoundedHashMap<quint64, quint64> m_addressTable; // IPv4 address -> MAC
    CBoundedHashMap<quint64, Window> m_requestTable;
    CBoundedHashMap<quint64, ScanWindow> m_scanTable;
    std::unordered_set<ConflictKey, ConflictHash> m_knownConflicts;
    ETI_ARP_REQUEST_STORM* m_stormItem;
    ETI_ARP_SCAN* m_scanItem;
    ETI_ARP_TOO_MANY_RESPONSE* m_replyItem;
    ETI_ARP_CONFLICT* m_conflictItem;
};
