#include "cglobaltrafficstat.h"

#include "CoreInterfaces.h"
#include "cstatisticsobject.h"
#include "framekinds.h"
#include "pluginlookup.h"

#include <QCoreApplication>

namespace {

enum ReferenceGroup { kNoReference = -1, kGlobalTraffic = 0, kIpTraffic = 1, kTcpPkt = 2, kTotalPkt = 3 };

struct CounterSpec {
    const char* key;
    const char* text;
    int group; // kNoReference: the counter has no reference value
    const char* ratioName;
    int compareType;
    double value;
};

// In the order of CGlobalTrafficStat::Counter; the references register in
// this order too, which is their order in "referenceValue.ini".
const CounterSpec kCounters[] = {
    {"Total.Byte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "总流量"), kNoReference, nullptr, 0, 0},
    {"Total.EndTime", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "持续时间"), kNoReference, nullptr, 0, 0},
    {"Total.AverByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "平均流量"), kGlobalTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "平均流量/网络带宽"), 0, 70.0},
    {"Total.MaxByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "峰值流量"), kGlobalTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "峰值流量/网络带宽"), 0, 70.0},
    {"Total.BPS", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "每秒字节数"), kNoReference, nullptr, 0, 0},
    {"Total.PPS", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "每秒数据包数"), kNoReference, nullptr, 0, 0},
    {"Total.Pkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "总数据包"), kNoReference, nullptr, 0, 0},
    {"Total.BroadPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "广播包"), kTotalPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "广播包/总数据包"), 0, 10.0},
    {"Total.MultPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "组播包"), kTotalPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "组播包/总数据包"), 0, 10.0},
    {"Total.ArpPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "ARP包"), kTotalPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "ARP包/总数据包"), 0, 3.0},
    {"Total.Less64Pkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "<=64Bytes数据包"), kTotalPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "<=64B数据包/总数据包"), 0, 45.0},
    {"Total.Less128Pkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "<=128Bytes数据包"), kTotalPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "<=128B数据包/总数据包"), 0, 60.0},
    {"IP.TotalByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "IP总流量"), kNoReference, nullptr, 0, 0},
    {"IP.BroadByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "广播流量"), kIpTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "广播流量/IP总流量"), 0, 5.0},
    {"IP.MultByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "组播流量"), kIpTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "组播流量/IP总流量"), 0, 5.0},
    {"IP.ExcepByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "异常地址流量"), kIpTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "异常地址流量/IP总流量"), 0, 1.0},
    {"IP.UniByte", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "单播流量"), kIpTraffic,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "单播流量/IP总流量"), 1, 90.0},
    {"Tcp.Pkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP总数据包"), kNoReference, nullptr, 0, 0},
    {"Tcp.SynPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP同步包"), kTcpPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP同步包/TCP总数据包"), 0, 10.0},
    {"Tcp.SynAckPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP同步确认包"), kTcpPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP同步确认包/TCP同步包"), 1, 80.0},
    {"Tcp.ResetPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP重置包"), kTcpPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP重置包/TCP同步包"), 0, 20.0},
    {"Tcp.RetransPkt", QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP重传包"), kTcpPkt,
     QT_TRANSLATE_NOOP("CGlobalTrafficStat", "TCP重传包/TCP总数据包"), 0, 2.0},
};
static_assert(sizeof(kCounters) / sizeof(kCounters[0]) == CGlobalTrafficStat::CounterCount,
              "one spec per counter");

// Parts before their wholes: TCP flags and retransmissions before the TCP
// packets, the IP classes before the IP bytes, the packet kinds (and the
// TCP packets) before all packets, frames of 64 bytes before those of 128,
// the IP bytes before all bytes.
const CGlobalTrafficStat::Counter kReadOrder[] = {
    CGlobalTrafficStat::TcpRetransPkt, CGlobalTrafficStat::TcpResetPkt,    CGlobalTrafficStat::TcpSynAckPkt,
    CGlobalTrafficStat::TcpSynPkt,     CGlobalTrafficStat::TcpPkt,         CGlobalTrafficStat::IpExcepByte,
    CGlobalTrafficStat::IpUniByte,     CGlobalTrafficStat::IpMultByte,     CGlobalTrafficStat::IpBroadByte,
    CGlobalTrafficStat::IpTotalByte,   CGlobalTrafficStat::TotalLess64Pkt, CGlobalTrafficStat::TotalLess128Pkt,
    CGlobalTrafficStat::TotalArpPkt,   CGlobalTrafficStat::TotalMultPkt,   CGlobalTrafficStat::TotalBroadPkt,
    CGlobalTrafficStat::TotalPkt,      CGlobalTrafficStat::TotalByte,      CGlobalTrafficStat::TotalEndTime,
    CGlobalTrafficStat::TotalBps,      CGlobalTrafficStat::TotalPps,       CGlobalTrafficStat::TotalAverByte,
    CGlobalTrafficStat::TotalMaxByte,
};
static_assert(sizeof(kReadOrder) / sizeof(kReadOrder[0]) == CGlobalTrafficStat::CounterCount,
              "every counter read once");

constexpr quint8 kTcpSyn = 0x02;
constexpr quint8 kTcpRst = 0x04;
constexpr quint8 kTcpAck = 0x10;
constexpr qint64 kEthernetHeaderLength = 14;

QString translated(const char* text)
{
    return text ? QCoreApplication::translate("CGlobalTrafficStat", text) : QString();
}

constexpr qint64 kSecondMs = 1000;

} // namespace

CGlobalTrafficStat::CGlobalTrafficStat(QObject* parent)
    : CGlobalTrafficStat(parent, pluginlookup::find<RealTimeAnalysisInterface>(Q_FUNC_INFO, __LINE__),
                         pluginlookup::find<CoreAnalyseInterface>(Q_FUNC_INFO, __LINE__))
{
}

CGlobalTrafficStat::CGlobalTrafficStat(QObject* parent, RealTimeAnalysisInterface* plugin, CoreAnalyseInterface* core)
    : CStatisticsGroup(parent), m_plugin(plugin), m_core(core), m_network(core ? core->networkConfigInterface() : nullptr)
{
    for (const CounterSpec& spec : kCounters) {
        addStatistic(spec.group != kNoReference, spec.key, translated(spec.text), spec.group,
                     translated(spec.ratioName), spec.value, spec.compareType, 1);
    }
    for (int i = 0; i < CounterCount; ++i)
        m_counters[i] = find(kCounters[i].key);
    m_bytesPerSecond = qobject_cast<CStatisticsPerSecondObj*>(m_counters[TotalBps]);
    m_packetsPerSecond = qobject_cast<CStatisticsPerSecondObj*>(m_counters[TotalPps]);
}

void CGlobalTrafficStat::setClock(const CCaptureClock* clock)
{
    CStatisticsGroup::setClock(clock);
    m_packetSecond.setClock(clock);
}

TrafficFigures CGlobalTrafficStat::figures() const
{
    TrafficFigures figures;
    figures.reserve(CounterCount);
    for (Counter counter : kReadOrder)
        figures.insert(QLatin1String(kCounters[counter].key), m_counters[counter]->current());
    return figures;
}

void CGlobalTrafficStat::addStatistic(bool withReference, const char* key, const QString& text, int group,
                                      const QString& name, double value, int compareType, int flag)
{
    ReferenceValueInterface* references = m_plugin ? m_plugin->referenceValueInterface() : nullptr;
    if (withReference && references) {
        auto* item = new REFERENCE_VALUE_ITEM;
        item->id = QString::fromLatin1(key);
        item->group = group;
        item->name = name;
        item->compareType = compareType;
        item->defaultCompareType = compareType;
        item->value = value;
        item->defaultValue = value;
        item->showCompare = flag;
        references->registerRefValue(item);
    }
    statisticsObject(key, text);
}

void CGlobalTrafficStat::roll(qint64 second)
{
    CStatisticsGroup::roll(second);
    raisePeak(quint64(m_bytesPerSecond->busiest()));
    updateAverage();
}

// The peak is the busiest second of the clock, taken at every roll whether
// or not a packet follows it; the seconds a late roll passed over count as
// much as the one it shows.
void CGlobalTrafficStat::raisePeak(quint64 busiest)
{
    CStatisticsObject* peak = m_counters[TotalMaxByte];
    peak->lockForWrite();
    if (quint64(peak->valueUnlocked()) < busiest)
        peak->setValueUnlocked(qint64(busiest));
    peak->unlock();
}

// At a roll: the bytes counted so far over the time the run has captured
// until this roll, to the millisecond, which is what they took (the capture
// control's, which no step of the wall clock moves). Early in a run
// that time is mostly short of a second, whose traffic could pass the
// busiest second so far (a second that is still counting): the average is
// kept to the peak. Once capture has stopped the average stays as it was.
void CGlobalTrafficStat::updateAverage()
{
    if (!m_network)
        return;
    const qint64 start = m_network->captureStartTime();
    if (start == 0 || m_network->captureStopTime() != 0)
        return;
    const quint64 peak = quint64(m_counters[TotalMaxByte]->value());
    const quint64 bytes = quint64(m_counters[TotalByte]->current());
    const qint64 spanMs = m_network->captureElapsedMs();
    const quint64 average = spanMs <= 0 ? peak : quint64(double(bytes) * kSecondMs / double(spanMs));
    m_counters[TotalAverByte]->setValue(qint64(qMin(average, peak)));
}

void CGlobalTrafficStat::onPacket(QbvPacket& packet, const PacketLayerRefs* layers)
{
    const BV_PACKET* record = qAsConst(packet).packet();
    if (!record || !layers)
        return;
    const framekinds::CapturedFrame frame(record);
    FrameKind kind;
    kind.broadcast = framekinds::isBroadcast(frame, layers->mediumLayer);
    kind.multicast = !kind.broadcast && framekinds::isIpv4Multicast(frame, layers->ipv4Layer);
    countTotals(record, layers, kind);
    countIpTraffic(record, frame, layers, kind);
    countTcpFlags(record, frame, layers);
}

// The dispatch thread is the only one that adds to the counters below;
// "Tcp.RetransPkt", which the flow workers add to, is not among them.
void CGlobalTrafficStat::countTotals(const BV_PACKET* packet, const PacketLayerRefs*, const FrameKind& kind)
{
    const qint64 length = packet->originalLength;
    m_counters[TotalPkt]->addOwned(1);
    m_counters[TotalByte]->addOwned(length);
    // The frames of 128 bytes hold those of 64: counted first.
    if (length <= 128)
        m_counters[TotalLess128Pkt]->addOwned(1);
    if (length <= 64)
        m_counters[TotalLess64Pkt]->addOwned(1);
    if (kind.broadcast)
        m_counters[TotalBroadPkt]->addOwned(1);
    else if (kind.multicast)
        m_counters[TotalMultPkt]->addOwned(1);
    if (packet->FindLastLayer(framekinds::kArpProtocol))
        m_counters[TotalArpPkt]->addOwned(1);

    const qint64 second = m_packetSecond.of(packet->timestamp);
    m_packetsPerSecond->addOwned(1, second);
    m_bytesPerSecond->addOwned(length, second);

    m_counters[TotalEndTime]->setOwned(qint64(packet->timestamp));
}

void CGlobalTrafficStat::countIpTraffic(const BV_PACKET* packet, const framekinds::CapturedFrame& frame,
                                        const PacketLayerRefs* layers, const FrameKind& kind)
{
    if (!layers->mediumLayer || !layers->ipv4Layer)
        return;
    const qint64 length = packet->originalLength;
    m_counters[IpTotalByte]->addOwned(length);
    if (kind.broadcast)
        m_counters[IpBroadByte]->addOwned(length);
    else if (kind.multicast)
        m_counters[IpMultByte]->addOwned(length);
    else
        m_counters[IpUniByte]->addOwned(length);
    quint32 source = 0;
    quint32 destination = 0;
    if (framekinds::ipv4Addresses(frame, layers->ipv4Layer, &source, &destination) &&
        (source == 0 || destination == 0))
        m_counters[IpExcepByte]->addOwned(length);
}

void CGlobalTrafficStat::countTcpFlags(const BV_PACKET* packet, const framekinds::CapturedFrame& frame,
                                       const PacketLayerRefs* layers)
{
    const unsigned char* ip = layers->ipv4Layer;
    const unsigned char* tcp = layers->tcpLayer;
    if (!ip || !tcp)
        return;
    m_counters[TcpPkt]->addOwned(1);

    // The flags only count when the whole TCP header was captured; the
    // frame length here is the captured one, so that nothing is read past
    // the bytes the capture holds.
    const qint64 fromTcp = frame.bytesFrom(tcp);
    if (frame.bytesFrom(ip) < 20 || fromTcp < 14)
        return;
    qint64 ipTotal = framekinds::readBe16(ip + 2);
    if (ipTotal == 0)
        ipTotal = qint64(packet->originalLength) - kEthernetHeaderLength;
    const qint64 ipHeader = (ip[0] & 0x0F) * 4;
    const qint64 tcpHeader = (tcp[12] >> 4) * 4;
    if (ipTotal < ipHeader + tcpHeader)
        return;
    const qint64 payload = qMin(ipTotal - ipHeader - tcpHeader, fromTcp - tcpHeader);
    if (payload < 0)
        return;

    const quint8 flags = tcp[13];
    if (flags & kTcpSyn)
        m_counters[(flags & kTcpAck) ? TcpSynAckPkt : TcpSynPkt]->addOwned(1);
    if (flags & kTcpRst)
        m_counters[TcpResetPkt]->addOwned(1);
}
