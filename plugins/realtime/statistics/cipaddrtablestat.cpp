/*
 * Keeps one record per IPv4 address in two fixed arrays used as a ring, reached through an
 * open-addressed index of slot numbers keyed by a hash of the address. The dispatch thread runs
 * onPacket: it looks up the source and then the destination without the lock, takes the write lock
 * only to allocate a missing record (evicting the oldest slot once the ring has wrapped), and then
 * updateRecord adds to the cumulative and per-second counters. Other threads hold the shared lock
 * while they use record pointers, through find, records or tableLock. reset empties everything
 * under the write lock.
 */
#include "cipaddrtablestat.h"

#include "flatprobe.h"

#include "ctopdatathread.h"
#include "framekinds.h"

#include <mutex>

namespace {

// 1 << 15 gives 32768 index places, a power of two, so a probe wraps with the mask kIndexSize - 1.
// With 12483 records at most, 2 * 32768 = 65536 >= 62415, so the index is never more than about
// 38% full.
constexpr int kIndexBits = 15;
constexpr int kIndexSize = 1 << kIndexBits;
static_assert(kIndexSize * 2 >= CIPAddrTableStat::kCapacity * 5, "the index stays well under half full");

constexpr quint8 kTcpSyn = 0x02;
constexpr quint8 kTcpRst = 0x04;
constexpr quint8 kTcpAck = 0x10;

// The counters have one writer, the dispatch thread: a plain add of an
// atomic value is enough and needs no locked instruction.
void bump(std::atomic<quint64>& counter, quint64 delta)
{
    // Atomic, so a reader on another thread sees either the old or the new total, never a torn
    // one.
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

quint64 get(const std::atomic<quint64>& counter)
{
    return counter.load(std::memory_order_relaxed);
}

SendReceiveRatio ratio(const std::atomic<quint64>& sent, const std::atomic<quint64>& received)
{
    return {qint64(get(sent)), qint64(get(received))};
}

int home(quint32 address)
{
    // Multiplies by a fixed odd constant and keeps the top kIndexBits bits of the 32-bit product,
    // giving a place in 0..32767. For example, address 1 gives 2654435761 >> 17 = 20251.
    return int((address * 0x9E3779B1u) >> (32 - kIndexBits));
}

} // namespace

void IP_ADDR_SECOND_STAT::clear()
{
    for (std::atomic<quint64>* counter :
         {&bytes, &packets, &sentBroadcastPackets, &sentMulticastPackets, &sentSynPackets, &receivedSynPackets})
        counter->store(0, std::memory_order_relaxed);
    // -1 is below every packet second, so the next packet updateRecord sees always starts the
    // second afresh.
    second = -1;
}

qint64 IP_ADDR_STAT::totalBytes() const
{
    return qint64(get(sentBytes) + get(receivedBytes));
}

qint64 IP_ADDR_STAT::totalPackets() const
{
    return qint64(get(sentPackets) + get(receivedPackets));
}

float IP_ADDR_STAT::packetRatio() const
{
    return packetsSentToReceived().value();
}

SendReceiveRatio IP_ADDR_STAT::packetsSentToReceived() const
{
    return ratio(sentPackets, receivedPackets);
}

SendReceiveRatio IP_ADDR_STAT::synSentToReceived() const
{
    return ratio(sentSynPackets, receivedSynPackets);
}

SendReceiveRatio IP_ADDR_STAT::synSentToSynAckReceived() const
{
    return ratio(sentSynPackets, receivedSynAckPackets);
}

qint64 IP_ADDR_STAT::averagePacketLength() const
{
    const qint64 packets = totalPackets();
    // No packets gives 0 rather than a division by zero; the division truncates, so 1500 bytes
    // over 4 packets gives 375.
    return packets == 0 ? 0 : totalBytes() / packets;
}

void IP_ADDR_STAT::clear()
{
    reportedFlags.store(0, std::memory_order_relaxed);
    address = 0;
    // A serial of 0 marks the slot as free, which findOnDispatch tests for. secondStat is left
    // pointing at the slot's own second counters.
    serial = 0;
    for (std::atomic<quint64>* counter :
         {&receivedPackets, &sentPackets, &sentBroadcastPackets, &sentBroadcastBytes, &sentMulticastPackets,
          &sentMulticastBytes, &receivedBytes, &sentBytes, &sentSynPackets, &receivedSynPackets, &sentSynAckPackets,
          &receivedSynAckPackets, &sentResetPackets, &receivedResetPackets})
        counter->store(0, std::memory_order_relaxed);
}

CIPAddrTableStat::CIPAddrTableStat(QObject* parent)
    : QObject(parent), m_topThread(new CTopDataThread(this)), m_records(new IP_ADDR_STAT[kCapacity]),
      m_secondStats(new IP_ADDR_SECOND_STAT[kCapacity]), m_index(new qint32[kIndexSize])
{
    // An empty place is -1, and every look-up stops at the first one.
    std::fill(m_index.get(), m_index.get() + kIndexSize, -1);
    m_topThread->start(QThread::InheritPriority);
}

CIPAddrTableStat::~CIPAddrTableStat()
{
    m_topThread->quit();
    m_topThread->wait();
}

std::shared_mutex& CIPAddrTableStat::tableLock()
{
    return m_tableLock;
}

CTopDataThread* CIPAddrTableStat::topDataThread() const
{
    return m_topThread;
}

void CIPAddrTableStat::setClock(const CCaptureClock* clock)
{
    m_packetSecond.setClock(clock);
}

int CIPAddrTableStat::recordCount() const
{
    return m_count.load(std::memory_order_relaxed);
}

quint64 CIPAddrTableStat::totalBytes() const
{
    return m_totalBytes.load(std::memory_order_relaxed);
}

IP_ADDR_STAT* CIPAddrTableStat::findWhileLocked(quint32 address) const
{
    // Probes linearly from the home place; it always reaches an empty place because the index
    // never fills, so a miss ends.
    for (int at = home(address);; at = (at + 1) & (kIndexSize - 1)) {
        const qint32 slot = m_index[at];
        if (slot < 0)
            return nullptr;
        // An index place holds only a slot number, so a match is confirmed on the record's own
        // address.
        if (m_records[slot].address == address)
            return &m_records[slot];
    }
}

IP_ADDR_STAT* CIPAddrTableStat::find(quint32 address)
{
    std::shared_lock<std::shared_mutex> locker(m_tableLock);
    return findWhileLocked(address);
}

void CIPAddrTableStat::insertIndex(quint32 address, int slot)
{
    int at = home(address);
    // Takes the first empty place in the run and checks for no duplicate: callers insert an
    // address only after a miss or once its old entry has been erased.
    while (m_index[at] >= 0)
        at = (at + 1) & (kIndexSize - 1);
    m_index[at] = slot;
}

void CIPAddrTableStat::eraseIndex(quint32 address)
{
    int gap = home(address);
    while (m_index[gap] >= 0 && m_records[m_index[gap]].address != address)
        gap = (gap + 1) & (kIndexSize - 1);
    // An address not in the index leaves it unchanged.
    if (m_index[gap] < 0)
        return;
    qint32* index = m_index.get();
    // Hands the probe helper the mask, the place to empty, and callbacks that test a place for
    // emptiness, give the home place of the entry at a place, move an entry from one place to
    // another, and empty a place.
    EraseFromLinearProbe(
        size_t(kIndexSize - 1), size_t(gap), [index](size_t at) { return index[at] < 0; },
        [this, index](size_t at) { return size_t(home(m_records[index[at]].address)); },
        [index](size_t from, size_t to) {
            index[to] = index[from];
            index[from] = -1;
        },
        [index](size_t at) { index[at] = -1; });
}

// The caller holds the table lock for writing.
IP_ADDR_STAT* CIPAddrTableStat::allocate(quint32 address)
{
    // Once every slot has been handed out, m_next returns to 0, and from then on each allocation
    // reuses the slot at m_next, which holds the oldest record. For example, the 12484th address
    // reuses slot 0.
    if (m_next == kCapacity) {
        m_wrapped = true;
        m_next = 0;
    }
    const int slot = m_next++;
    IP_ADDR_STAT* record = &m_records[slot];
    if (m_wrapped) {
        // The slot's record is the oldest: it goes, its place is reused.
        eraseIndex(record->address);
        record->clear();
        m_secondStats[slot].clear();
    } else {
        // The count grows only until the ring wraps and then stays at kCapacity.
        m_count.store(slot + 1, std::memory_order_relaxed);
    }
    record->address = address;
    record->secondStat = &m_secondStats[slot];
    // Each hand-out gets a new serial, so a holder of this pointer can see that the slot changed
    // hosts.
    record->serial = ++m_serial;
    insertIndex(address, slot);
    return record;
}

void CIPAddrTableStat::onPacket(QbvPacket& packet, const PacketLayerRefs* layers)
{
    const BV_PACKET* record = qAsConst(packet).packet();
    quint32 source = 0;
    quint32 destination = 0;
    // Packets without two IPv4 addresses add nothing, not even to m_totalBytes.
    if (!record || !layers || !framekinds::ipv4Addresses(record, layers->ipv4Layer, &source, &destination))
        return;
    bump(m_totalBytes, record->originalLength);
    // Without a link layer the records are made but count nothing.
    const bool counted = layers->mediumLayer != nullptr;
    // The second is worked out even when nothing is counted, which keeps the CPacketSecond clock
    // readings in step with packet order.
    PacketFacts facts{record->originalLength, false, false, -1, m_packetSecond.of(record->timestamp)};
    if (counted) {
        const framekinds::CapturedFrame frame(record);
        facts.broadcast = framekinds::isBroadcast(frame, layers->mediumLayer);
        facts.multicast = !facts.broadcast && framekinds::isIpv4Multicast(frame, layers->ipv4Layer);
        // The flags are byte 13 of the TCP header, so the 14 bytes from the TCP layer must have
        // been captured.
        if (frame.bytesFrom(layers->tcpLayer) >= 14)
            facts.tcpFlags = layers->tcpLayer[13];
    }
    const quint32 addresses[2] = {source, destination};
    // The two look-ups miss the cache apart from each other: their index
    // places and records are asked for together, so the misses overlap.
    const qint32 homeSlots[2] = {m_index[home(source)], m_index[home(destination)]};
    for (const qint32 slot : homeSlots) {
        if (slot >= 0) {
            const char* bytes = reinterpret_cast<const char*>(&m_records[slot]);
            // Fetches every 64-byte line of the record, plus its last byte in case the record
            // crosses one more line.
            for (size_t at = 0; at < sizeof(IP_ADDR_STAT); at += 64)
                __builtin_prefetch(bytes + at);
            __builtin_prefetch(bytes + sizeof(IP_ADDR_STAT) - 1);
            if (counted)
                __builtin_prefetch(&m_secondStats[slot]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        // This thread is the only writer: it reads the index without the
        // lock and takes it only to change it.
        IP_ADDR_STAT* stat = findWhileLocked(addresses[i]);
        if (!stat) {
            std::unique_lock<std::shared_mutex> locker(m_tableLock);
            stat = allocate(addresses[i]);
        }
        // Index 0 holds the source's record and index 1 the destination's, which findOnDispatch
        // tries first.
        m_latest[i] = stat;
        // A packet to itself counts twice as sent.
        if (counted)
            updateRecord(stat, stat->address == source, facts);
    }
}

void CIPAddrTableStat::updateRecord(IP_ADDR_STAT* stat, bool sender, const PacketFacts& facts)
{
    const quint64 length = facts.length;
    IP_ADDR_SECOND_STAT* second = stat->secondStat;
    // A packet of an earlier second clears nothing and counts in the latest one: after second 101
    // has started, a packet of second 100 adds to 101.
    if (facts.second > second->second) {
        second->clear();
        second->second = facts.second;
    }
    bump(second->packets, 1);
    bump(second->bytes, length);
    // Broadcast and multicast are counted for the sender only.
    if (sender) {
        bump(stat->sentPackets, 1);
        bump(stat->sentBytes, length);
        if (facts.broadcast) {
            bump(stat->sentBroadcastPackets, 1);
            bump(second->sentBroadcastPackets, 1);
            bump(stat->sentBroadcastBytes, length);
        } else if (facts.multicast) {
            bump(stat->sentMulticastPackets, 1);
            bump(second->sentMulticastPackets, 1);
            bump(stat->sentMulticastBytes, length);
        }
    } else {
        bump(stat->receivedPackets, 1);
        bump(stat->receivedBytes, length);
    }
    if (facts.tcpFlags < 0)
        return;
    const quint8 flags = quint8(facts.tcpFlags);
    // SYN-ACK is counted apart from plain SYN, and only plain SYN has per-second counters.
    if (flags & kTcpSyn) {
        if (flags & kTcpAck) {
            bump(sender ? stat->sentSynAckPackets : stat->receivedSynAckPackets, 1);
        } else {
            bump(sender ? stat->sentSynPackets : stat->receivedSynPackets, 1);
            bump(sender ? second->sentSynPackets : second->receivedSynPackets, 1);
        }
    }
    // RST is counted whatever the SYN bit is.
    if (flags & kTcpRst)
        bump(sender ? stat->sentResetPackets : stat->receivedResetPackets, 1);
}

CIPAddrStatList CIPAddrTableStat::records()
{
    std::shared_lock<std::shared_mutex> locker(m_tableLock);
    CIPAddrStatList list;
    const int count = m_count.load(std::memory_order_relaxed);
    list.reserve(count);
    // After a wrap, m_next is the next slot to be reused, so it holds the oldest record. With
    // m_next at 5, the list runs 5..12482 and then 0..4.
    const int oldest = m_wrapped ? m_next : 0;
    for (int i = 0; i < count; ++i)
        list.append(&m_records[(oldest + i) % kCapacity]);
    // The pointers outlive the lock; a caller compares serials to notice that a slot was handed
    // out again.
    return list;
}

void CIPAddrTableStat::reset()
{
    std::unique_lock<std::shared_mutex> locker(m_tableLock);
    const int count = m_count.load(std::memory_order_relaxed);
    // Only slots below the count were ever used.
    for (int i = 0; i < count; ++i) {
        m_records[i].clear();
        m_secondStats[i].clear();
    }
    std::fill(m_index.get(), m_index.get() + kIndexSize, -1);
    m_count.store(0, std::memory_order_relaxed);
    // m_serial is not reset, so serials keep rising across resets and an earlier list still sees
    // that its slots changed.
    m_next = 0;
    m_wrapped = false;
    // Shares are taken of the bytes of the running analysis only.
    m_totalBytes.store(0, std::memory_order_relaxed);
}
