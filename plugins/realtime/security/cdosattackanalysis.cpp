#include "cdosattackanalysis.h"

#include "BVIpInfo.h"
#include "SettingInterfaces.h"
#include "cipaddrtablestat.h"
#include "framekinds.h"
#include "qbvadapterid.h"
#include "qbvnetsegmentmanager.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace {

// Per second, of one host.
constexpr quint64 kBroadcastsSent = 100;
constexpr quint64 kMulticastsSent = 100;
// Packets one way to packets the other: sent to received for an attacker,
// received to sent for its target.
constexpr int kOneWayRatio = 4;
constexpr quint64 kAttackBytes = 10485760;
constexpr quint64 kTargetBytes = 20971520;
constexpr quint64 kPackets = 500;
constexpr quint64 kSynsSent = 50;
constexpr quint64 kSynsReceived = 500;
constexpr quint64 kSmallSynsReceived = 50;
// Compared with the whole average: frames merged on receipt reach 64 KB,
// far past a 16-bit signed value.
constexpr qint64 kSmallPacket = 128;

quint64 load(const std::atomic<quint64>& counter)
{
    return counter.load(std::memory_order_relaxed);
}

// Packets one way reach the ratio to packets the other way. Traffic one way
// only is past every ratio, as the Top lists show it ("∞"): a flooder hears
// nothing back, and a flooded host answers little or nothing.
bool outweighs(quint64 oneWay, quint64 otherWay)
{
    const SendReceiveRatio ratio{qint64(oneWay), qint64(otherWay)};
    // Compared as a float: truncated to an int, a ratio past the int's range
    // (a long flood answered once) would come out negative.
    return ratio.infinite() || ratio.value() >= float(kOneWayRatio);
}

// The rules' terms have no side effects: each rule tests the counters of
// this second before it divides.
bool launchesAttack(const IP_ADDR_STAT& host)
{
    const IP_ADDR_SECOND_STAT& second = *host.secondStat;
    return load(second.sentBroadcastPackets) > kBroadcastsSent ||
           load(second.sentMulticastPackets) > kMulticastsSent ||
           ((load(second.bytes) > kAttackBytes || load(second.packets) > kPackets) &&
            outweighs(load(host.sentPackets), load(host.receivedPackets))) ||
           load(second.sentSynPackets) > kSynsSent;
}

// Far more received than sent, at a flood's pace.
bool floodedOneWay(const IP_ADDR_STAT& host)
{
    const IP_ADDR_SECOND_STAT& second = *host.secondStat;
    return (load(second.bytes) > kTargetBytes || load(second.packets) > kPackets) &&
           outweighs(load(host.receivedPackets), load(host.sentPackets));
}

bool synFlooded(const IP_ADDR_STAT& host)
{
    const IP_ADDR_SECOND_STAT& second = *host.secondStat;
    return load(second.receivedSynPackets) > kSynsReceived ||
           (load(second.receivedSynPackets) > kSmallSynsReceived && host.averagePacketLength() < kSmallPacket);
}

// Addresses in packet order: the first octet in the lowest byte.
constexpr quint32 kGroupMask = 0xF0;
constexpr quint32 kGroupPrefix = 0xE0; // 224.0.0.0/4
constexpr quint32 kLimitedBroadcast = 0xFFFFFFFF;

} // namespace

QVector<CDosAttackAnalysis::AdapterAddress> CDosAttackAnalysis::addressesOf(const QStringList& adapterIds)
{
    QSet<QString> names;
    for (const QString& id : adapterIds)
        names.insert(QbvAdapterId::interfaceName(id));
    CBVIpInfo info;
    info.Query();
    QSet<quint32> indexes;
    for (uint32_t i = 0; i < info.interfaceCount; ++i) {
        const BVIPI_INTERFACE& each = info.interfaces[i];
        if (names.contains(QString::fromUtf16(each.descr)))
            indexes.insert(each.index);
    }
    QVector<AdapterAddress> addresses;
    for (uint32_t i = 0; i < info.addressCount; ++i) {
        const BVIPI_ADDRESS& each = info.addresses[i];
        if (indexes.contains(each.index))
            addresses.append({each.addr, each.mask});
    }
    return addresses;
}

void CDosAttackAnalysis::setAdapterAddresses(const QVector<AdapterAddress>& addresses)
{
    m_adapterBroadcasts.clear();
    for (const AdapterAddress& each : addresses) {
        // A subnet of one or two addresses (/32, /31) has no broadcast.
        if (qPopulationCount(~each.mask) >= 2)
            m_adapterBroadcasts.push_back(each.address | ~each.mask);
    }
    std::sort(m_adapterBroadcasts.begin(), m_adapterBroadcasts.end());
}

bool CDosAttackAnalysis::isGroupOrBroadcast(quint32 address) const
{
    return (address & kGroupMask) == kGroupPrefix || address == kLimitedBroadcast ||
           (m_segments && m_segments->isSegmentBroadcastAddr(address)) ||
           std::binary_search(m_adapterBroadcasts.begin(), m_adapterBroadcasts.end(), address);
}

// A group or broadcast address stands for many hosts or none: none of them
// is the target of what it receives, whose sender the attack rule judges.
bool CDosAttackAnalysis::suffersAttack(const IP_ADDR_STAT& host) const
{
    return (floodedOneWay(host) && !isGroupOrBroadcast(host.address)) || synFlooded(host);
}

CDosAttackAnalysis* CDosAttackAnalysis::instance()
{
    // Lives until the process ends, its parent the application object.
    static CDosAttackAnalysis* analysis = new CDosAttackAnalysis(pluginAddressTable(), pluginRegistry(),
                                                                 qbvSettingsNetSegments(), QCoreApplication::instance());
    return analysis;
}

CDosAttackAnalysis::CDosAttackAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry,
                                       QbvNetSegmentManager* segments, QObject* parent)
    : CEventListAnalysis(2), m_table(table), m_segments(segments), m_attackItem(new ETI_DOS_ATTACK),
      m_byAttackItem(new ETI_DOS_BY_ATTACK)
{
    setParent(parent);
    registerItems(registry, {m_attackItem, m_byAttackItem});
}

CDosAttackAnalysis::~CDosAttackAnalysis() = default;

QAction* CDosAttackAnalysis::attackTabAction()
{
    return makeTabAction("DosAttack", tr("发起DoS攻击"), "CDosAttackModel", "2onDosAttackCatched(int)");
}

QAction* CDosAttackAnalysis::byAttackTabAction()
{
    return makeTabAction("DosByAttack", tr("受到DoS攻击"), "CDosByAttackModel", "2onDosByAttackCatched(int)");
}

void CDosAttackAnalysis::announce(int list, int size, CAnalysisEventItem* record)
{
    auto* item = static_cast<CSecureAnalysisItem*>(record);
    if (list == AttackList)
        emit onDosAttackCatched(size, item);
    else
        emit onDosByAttackCatched(size, item);
}

void CDosAttackAnalysis::reset()
{
    resetLists({AttackList, ByAttackList});
}

void CDosAttackAnalysis::onPacket(QbvPacket& packet, const PacketLayerRefs* refs)
{
    quint32 source;
    quint32 destination;
    if (!m_table || !refs || !framekinds::ipv4Addresses(qAsConst(packet).packet(), refs->ipv4Layer, &source,
                                                        &destination))
        return;
    // This is the address table's writer thread: its records stay put while
    // this thread reads them, no lock needed.
    const struct {
        quint32 address;
        quint16 mark;
        bool attacker; // else the host under attack
        List list;
        EVENT_THRESHOLD_ITEM* item;
    } judgements[] = {
        {source, IP_ADDR_STAT::kReportedDos, true, AttackList, m_attackItem},
        {destination, IP_ADDR_STAT::kReportedDosTarget, false, ByAttackList, m_byAttackItem},
    };
    for (const auto& judgement : judgements) {
        IP_ADDR_STAT* host = m_table->findOnDispatch(judgement.address);
        if (!host || (host->reportedFlags.load(std::memory_order_relaxed) & judgement.mark) ||
            !(judgement.attacker ? launchesAttack(*host) : suffersAttack(*host)))
            continue;
        host->reportedFlags.fetch_or(judgement.mark, std::memory_order_relaxed);
        auto* record = new CSecureAnalysisItem(judgement.item);
        record->address = source;
        record->peerAddress = destination;
        appendEvent(judgement.list, record);
    }
}
