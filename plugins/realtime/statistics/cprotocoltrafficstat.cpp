/*
 * Counts bytes and packets per application-layer protocol. onPacket walks each packet's layers and
 * finds the record in a table indexed by protocol number. On first sight it calls recordFor, which
 * either builds the record or marks the number as non-application so the catalogue is not asked
 * again. roll, reset and setClock run under m_listLock and set m_askAgain, which makes the
 * dispatch thread drop its marks before its next packet. topTenByBytes sorts the shared list in
 * place, so protocols() afterwards returns that order.
 */
#include "cprotocoltrafficstat.h"

#include "cstatisticsobject.h"


#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

// The counters come from the group's object(), so only the keys holding "BPS" and "PPS" become
// per-second objects; without those letters the qobject_cast would give null.
APP_PROTOCOL_INFO::APP_PROTOCOL_INFO(quint16 number, const QString& shortName)
    : protocolNumber(number), name(shortName), m_bytes(object("App.ProByte", QString())),
      m_packets(object("App.ProPacket", QString())),
      m_bytesPerSecond(qobject_cast<CStatisticsPerSecondObj*>(object("App.ProBPS", QString()))),
      m_packetsPerSecond(qobject_cast<CStatisticsPerSecondObj*>(object("App.ProPPS", QString())))
{
}

void APP_PROTOCOL_INFO::addPacket(const BV_PACKET* packet, qint64 second)
{
    // The dispatch thread is the only one that adds to these.
    const qint64 length = packet->originalLength;
    m_bytes->addOwned(length);
    m_packets->addOwned(1);
    // The per-second counters take the packet's own second, not the clock's now, so a packet
    // delivered late still lands in the second it was captured in while that second is kept.
    m_bytesPerSecond->addOwned(length, second);
    m_packetsPerSecond->addOwned(1, second);
}

qint64 APP_PROTOCOL_INFO::bytes()
{
    return m_bytes->value();
}

namespace {

// One entry per number 0..kHighestCounted, so 65501 entries; a number that passed the
// kHighestCounted check always indexes in range.
constexpr size_t kTableSize = size_t(CProtocolTrafficStat::kHighestCounted) + 1;

} // namespace

CProtocolTrafficStat::CProtocolTrafficStat(QObject* parent) : QObject(parent), m_notApplication(kTableSize, 0)
{
    // Zeroed by calloc: the pages of the table are only touched by the
    // protocol numbers that appear.
    m_byNumber = static_cast<APP_PROTOCOL_INFO**>(std::calloc(kTableSize, sizeof(APP_PROTOCOL_INFO*)));
    // calloc reports failure with null; throwing keeps the object from being built with no table.
    if (!m_byNumber)
        throw std::bad_alloc();
    // onPacket skips marked numbers, so each number is pushed at most once between clears and this
    // capacity is never exceeded.
    m_notApplicationList.reserve(kTableSize);
}

CProtocolTrafficStat::~CProtocolTrafficStat()
{
    qDeleteAll(m_list);
    std::free(m_byNumber);
}

APP_PROTOCOL_INFO* CProtocolTrafficStat::recordFor(quint16 number)
{
    APP_PROTOCOL_INFO*& slot = m_byNumber[number];
    const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(number);
    // Unknown numbers (no info) are marked like non-application ones, and both are asked again
    // after the next roll or reset.
    if (!info || info->layer != BVPRE_LAYER_APPLICATION) {
        m_notApplication[number] = 1;
        m_notApplicationList.push_back(number); // room for every number reserved
        return nullptr;
    }
    auto* record = new APP_PROTOCOL_INFO(number, QString::fromUtf16(info->shortName ? info->shortName : u""));
    // setClock updates records that already exist; this covers those made later.
    record->setClock(m_clock);
    {
        // On the packet path the lock is taken only here, once per new protocol, because the GUI
        // thread walks m_list.
        std::lock_guard<std::mutex> locker(m_listLock);
        m_list.append(record);
    }
    slot = record;
    return record;
}

void CProtocolTrafficStat::onPacket(QbvPacket& packet, const PacketLayerRefs*)
{
    const BV_PACKET* record = qAsConst(packet).packet();
    if (!record || (record->flags & PACKET_FLAG_NO_PROTOCOL_STATS))
        return;
    // The catalogue may change at run time: what was no application
    // protocol is asked again after each roll.
    if (m_askAgain.load(std::memory_order_relaxed) && m_askAgain.exchange(false, std::memory_order_acquire)) {
        for (quint16 number : m_notApplicationList)
            m_notApplication[number] = 0;
        m_notApplicationList.clear();
    }
    const BV_PACKET_LAYER* layers = record->GetLayerList();
    const quint8* notApplication = m_notApplication.data();
    // Computed once per packet, so every protocol of the packet counts in the same second.
    const qint64 second = m_packetSecond.of(record->timestamp);
    for (unsigned i = 0; layers && i < record->layerCount; ++i) {
        const quint16 number = layers[i].protocol;
        if (number > kHighestCounted || notApplication[number])
            continue;
        APP_PROTOCOL_INFO* protocol = m_byNumber[number];
        // recordFor runs only for a number with neither a record nor a mark; null means it has
        // just been marked.
        if (!protocol && !(protocol = recordFor(number)))
            continue;
        protocol->addPacket(record, second);
    }
}

APP_PROTOCOL_INFO* CProtocolTrafficStat::findProtocol(quint16 number)
{
    std::lock_guard<std::mutex> locker(m_listLock);
    for (APP_PROTOCOL_INFO* record : qAsConst(m_list)) {
        if (record->protocolNumber == number)
            return record;
    }
    return nullptr;
}

void CProtocolTrafficStat::roll(qint64 second)
{
    // The flag lets the dispatch thread forget its marks itself, so the GUI thread never touches
    // those vectors.
    m_askAgain.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> locker(m_listLock);
    for (APP_PROTOCOL_INFO* record : qAsConst(m_list))
        record->roll(second);
}

void CProtocolTrafficStat::reset()
{
    m_askAgain.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> locker(m_listLock);
    for (APP_PROTOCOL_INFO* record : qAsConst(m_list))
        m_byNumber[record->protocolNumber] = nullptr;
    qDeleteAll(m_list);
    m_list.clear();
    ++m_resetCount;
}

quint64 CProtocolTrafficStat::resetCount() const
{
    return m_resetCount;
}

void CProtocolTrafficStat::setClock(const CCaptureClock* clock)
{
    std::lock_guard<std::mutex> locker(m_listLock);
    m_clock = clock;
    // Packet timestamps then map to seconds of the same clock the rolls use.
    m_packetSecond.setClock(clock);
    for (APP_PROTOCOL_INFO* record : qAsConst(m_list))
        record->setClock(clock);
}

void CProtocolTrafficStat::topTenByBytes(QList<APP_PROTOCOL_INFO*>& out)
{
    std::lock_guard<std::mutex> locker(m_listLock);
    // The byte counts keep growing under the sort: it works on one reading
    // of each, so that its order stays consistent.
    std::vector<std::pair<quint64, APP_PROTOCOL_INFO*>> keyed;
    keyed.reserve(size_t(m_list.size()));
    for (APP_PROTOCOL_INFO* record : qAsConst(m_list))
        keyed.emplace_back(quint64(record->bytes()), record);
    // Descending by the snapshot; stable, so equal counts keep list order, e.g. A 500, B 900, C
    // 500 becomes B, A, C.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    out.clear();
    for (size_t i = 0; i < keyed.size(); ++i) {
        // The list keeps the sorted order, so protocols() and the next sort start from it.
        m_list[int(i)] = keyed[i].second;
        if (i < 10)
            out.append(keyed[i].second);
    }
}

QList<APP_PROTOCOL_INFO*> CProtocolTrafficStat::protocols()
{
    std::lock_guard<std::mutex> locker(m_listLock);
    // Only the pointers are copied; the records stay owned here and are deleted by reset().
    return m_list;
}
