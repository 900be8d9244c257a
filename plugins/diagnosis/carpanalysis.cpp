/*
 * Finds four ARP anomalies in captured packets: an IP address claimed by two MACs, request storms,
 * scans and too many replies. Each ARP packet first goes to the shared MAC table, then to the
 * conflict check, then to the request or reply checks chosen by its operation. The request and
 * reply checks keep one time window per sender MAC in bounded tables. Thresholds are re-read from
 * their items on every packet, so a changed setting counts from the next packet. Conflicts and
 * attacks go to two separate event lists, and each list is announced through its own signal.
 */
#include "carpanalysis.h"

#include "cmacaddrtablestat.h"

namespace {

constexpr quint16 kOperationRequest = 1;
constexpr quint16 kOperationReply = 2;
// Distinct bits, so that markReported can tell one sender's storm, scan and reply reports apart.
constexpr quint16 kFlagStorm = 0x01;
constexpr quint16 kFlagScan = 0x02;
constexpr quint16 kFlagReplies = 0x04;
// A scan needs more unanswered requests than this in one window.
constexpr quint32 kScanMinimumUnanswered = 20;

// Both numbers of an ARP threshold must be positive: a 0 (a value missing
// from the settings file) or a negative one would otherwise report every
// host on its second packet.
bool usable(int seconds, int second)
{
    return seconds > 0 && second > 0;
}

} // namespace

CARPAnalysis* CARPAnalysis::instance()
{
    // Never deleted: lives until the process ends.
    static CARPAnalysis* detector = new CARPAnalysis(CMacAddrTableStat::instance());
    return detector;
}

CARPAnalysis::CARPAnalysis(CMacAddrTableStat* macTable)
    : CDiagnosisDetector(2), m_macTable(macTable), m_replyTable(kTableKeys), m_addressTable(kTableKeys),
      m_requestTable(kTableKeys), m_scanTable(kTableKeys), m_stormItem(new ETI_ARP_REQUEST_STORM),
      m_scanItem(new ETI_ARP_SCAN), m_replyItem(new ETI_ARP_TOO_MANY_RESPONSE), m_conflictItem(new ETI_ARP_CONFLICT)
{
    registerThresholds({m_stormItem, m_scanItem, m_replyItem, m_conflictItem});
}

CARPAnalysis::~CARPAnalysis() = default;

void CARPAnalysis::announce(int list, int size, DiagnosisItem* item)
{
    if (list == ConflictList)
        emit onIPConflictCatched(size, item);
    else
        emit onArpAttackCatched(size, item);
}

void CARPAnalysis::reset()
{
    resetEvents({AttackList, ConflictList});
}

void CARPAnalysis::clearTables()
{
    m_replyTable.clear();
    m_addressTable.clear();
    m_requestTable.clear();
    m_scanTable.clear();
    m_knownConflicts.clear();
}

void CARPAnalysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    // Runs before the ARP check, so stale tables are cleared on any packet.
    if (tablesStale())
        clearTables();
    ArpPacket arp;
    if (!readArpPacket(packet, refs, &arp))
        return;
    const quint64 time = packet.timestamp();
    m_macTable->record(arp.senderMac, arp.targetMac);
    checkIpConflict(arp);
    if (arp.operation == kOperationRequest) {
        checkRequestStorm(arp, time);
        checkScan(arp, time);
    } else if (arp.operation == kOperationReply) {
        countReply(arp);
        checkTooManyReplies(arp, time);
    }
}

template <class Value>
Value* CARPAnalysis::addKey(CBoundedHashMap<quint64, Value>& table, quint64 key, const Value& value)
{
    // Evicting the oldest entry whenever a table reaches kTableKeys keeps it below its bound, so
    // the next insert always has room. Windows are reset in place and never moved, so the oldest
    // entry is the first one inserted.
    Value* entry = table.insert(key, value);
    if (table.size() >= kTableKeys) {
        quint64 oldest = 0;
        if (table.oldest(0, &oldest))
            table.remove(oldest);
    }
    return entry;
}

// Whole seconds from the window start, in 64 bits: a 32-bit difference of
// microsecond times turns negative after 35 minutes and would hold a window
// open for ever.
bool CARPAnalysis::windowOver(quint64 start, quint64 now, int seconds) const
{
    // Integer seconds, so the window is over only past the whole count. With seconds 5, a gap of
    // 5,999,999 µs gives 5 and is not over, while 6,000,000 µs gives 6 and is.
    const qint64 elapsed = static_cast<qint64>(now - start) / 1000000;
    return elapsed > seconds;
}

void CARPAnalysis::checkIpConflict(const ArpPacket& arp)
{
    // A probe (sender 0.0.0.0) claims no address: hosts probing before they
    // take an address would otherwise show as conflicts with each other.
    if (arp.senderIp == 0)
        return;
    quint64* known = m_addressTable.find(arp.senderIp);
    if (!known) {
        addKey<quint64>(m_addressTable, arp.senderIp, arp.senderMac);
        return;
    }
    if (*known == arp.senderMac)
        return;
    const quint64 before = *known;
    // Dropping the entry lets the next packet re-learn the address from whichever MAC claims it.
    m_addressTable.remove(arp.senderIp);
    // Putting the smaller MAC first makes A-after-B and B-after-A the same conflict.
    const ConflictKey key = {arp.senderIp, qMin(before, arp.senderMac), qMax(before, arp.senderMac)};
    if (m_knownConflicts.count(key))
        return;
    auto* item = new DiagnosisItem(m_conflictItem);
    item->address = arp.senderIp;
    item->peerAddress = arp.targetIp;
    item->macAddress = arp.senderMac;
    item->peerMacAddress = before;
    // The conflict is remembered only if it was appended, so a refused event can be reported on a
    // later clash.
    if (appendEvent(ConflictList, item))
        m_knownConflicts.insert(key);
}

void CARPAnalysis::checkRequestStorm(const ArpPacket& arp, quint64 time)
{
    const int seconds = m_stormItem->currentValue.load(std::memory_order_relaxed);
    const int countLimit = m_stormItem->analysisValue.load(std::memory_order_relaxed);
    if (!usable(seconds, countLimit))
        return;
    Window* window = m_requestTable.find(arp.senderMac);
    if (!window) {
        addKey<Window>(m_requestTable, arp.senderMac, {1, time});
        return;
    }
    // A window that ran out starts over at this request, so only bursts within one window count.
    if (windowOver(window->start, time, seconds)) {
        *window = {1, time};
        return;
    }
    // The limit is the product: requests per second times seconds.
    if (qint64(window->count) < qint64(seconds) * countLimit) {
        ++window->count;
        return;
    }
    // A report that is refused keeps the window full, so each further request tries again.
    if (report(arp, m_stormItem, kFlagStorm))
        m_requestTable.remove(arp.senderMac);
}

void CARPAnalysis::checkScan(const ArpPacket& arp, quint64 time)
{
    const int seconds = m_scanItem->currentValue.load(std::memory_order_relaxed);
    const int percent = m_scanItem->analysisValue.load(std::memory_order_relaxed);
    if (!usable(seconds, percent))
        return;
    ScanWindow* window = m_scanTable.find(arp.senderMac);
    if (!window) {
        addKey<ScanWindow>(m_scanTable, arp.senderMac, {1, 1, time});
        return;
    }
    if (windowOver(window->start, time, seconds)) {
        *window = {1, 1, time};
        return;
    }
    // Reporting needs more than 20 unanswered requests and an unanswered share of at least
    // percent. With percent 80, 21 unanswered of 25 requests gives 84, and the request reports.
    if (window->unanswered <= kScanMinimumUnanswered ||
        qint64(window->unanswered) * 100 / window->requests < percent) {
        ++window->requests;
        ++window->unanswered;
        return;
    }
    if (report(arp, m_scanItem, kFlagScan))
        m_scanTable.remove(arp.senderMac);
}

void CARPAnalysis::countReply(const ArpPacket& arp)
{
    // The reply answers the host it is addressed to.
    ScanWindow* window = m_scanTable.find(arp.targetMac);
    // The guard keeps the unsigned count from wrapping below zero when replies outnumber the
    // requests counted.
    if (window && window->unanswered > 0)
        --window->unanswered;
}

void CARPAnalysis::checkTooManyReplies(const ArpPacket& arp, quint64 time)
{
    const int seconds = m_replyItem->currentValue.load(std::memory_order_relaxed);
    const int countLimit = m_replyItem->analysisValue.load(std::memory_order_relaxed);
    if (!usable(seconds, countLimit))
        return;
    Window* window = m_replyTable.find(arp.senderMac);
    if (!window) {
        addKey<Window>(m_replyTable, arp.senderMac, {1, time});
        return;
    }
    // Unlike the storm check, the count here is raised before the window test and the limit is not
    // multiplied by seconds. A window that ran out is dropped, so the next reply opens a new one
    // at 1. With a limit of 10, the 10th reply within the window reports.
    ++window->count;
    if (windowOver(window->start, time, seconds)) {
        m_replyTable.remove(arp.senderMac);
        return;
    }
    if (window->count < countLimit)
        return;
    if (report(arp, m_replyItem, kFlagReplies))
        m_replyTable.remove(arp.senderMac);
}

bool CARPAnalysis::report(const ArpPacket& arp, ETI_ARP_ATTACK* item, quint16 flag)
{
    // markReported decides, by sender MAC and flag bit, whether this report goes out. False tells
    // the caller to keep its window.
    if (!m_macTable->markReported(arp.senderMac, flag))
        return false;
    auto* record = new ArpAttackItem(item);
    record->address = arp.senderIp;
    record->peerAddress = arp.targetIp;
    record->macAddress = arp.senderMac;
    record->peerMacAddress = arp.targetMac;
    appendEvent(AttackList, record);
    return true;
}
