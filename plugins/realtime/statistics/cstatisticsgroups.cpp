/*
 * Builds the three traffic statistics and gives them one shared capture clock. That clock reads
 * the core's network configuration when found; setClock replaces it with a test reading. reset
 * fans out to the statistics: a roll reaches two of them, a full reset all three.
 */
#include "cstatisticsgroups.h"

#include "CoreInterfaces.h"
#include "cglobaltrafficstat.h"
#include "cipaddrtablestat.h"
#include "cprotocoltrafficstat.h"
#include "cstatisticsobject.h"
#include "pluginlookup.h"

namespace {

// The core's capture control reads the clock the packets are stamped on.
CCaptureClock::Reading captureClockOfCore()
{
    auto* core = pluginlookup::find<CoreAnalyseInterface>(Q_FUNC_INFO, __LINE__);
    NetworkConfigInterface* network = core ? core->networkConfigInterface() : nullptr;
    if (!network)
        return {};
    // The lambda keeps the network pointer, so that interface must stay valid while the clock is
    // read.
    return [network] { return network->captureClock(); };
}

} // namespace

CStatisticsGroups::CStatisticsGroups(QObject* parent)
    : QObject(parent), m_clock(captureClockOfCore()), m_globalTraffic(new CGlobalTrafficStat(this)),
      m_protocolTraffic(new CProtocolTrafficStat(this)), m_addressTable(new CIPAddrTableStat(this))
{
    // Run after all three exist, so each starts on m_clock instead of its own wall-clock default.
    shareClock();
}

// Each starts on the clock anew: what it learnt of the clock before goes.
void CStatisticsGroups::shareClock()
{
    m_globalTraffic->setClock(&m_clock);
    m_protocolTraffic->setClock(&m_clock);
    m_addressTable->setClock(&m_clock);
}

StatisticsGroupInterface* CStatisticsGroups::globalTrafficGroup()
{
    return m_globalTraffic;
}

StatisticsGroupInterface* CStatisticsGroups::extraGroup1()
{
    return nullptr;
}

StatisticsGroupInterface* CStatisticsGroups::extraGroup2()
{
    return nullptr;
}

void CStatisticsGroups::reset(bool all)
{
    if (!all) {
        // The hosts' counts of the second go by packet time on their own.
        const qint64 second = CStatisticsPerSecondObj::secondShownAt(m_clock.nowMs());
        m_globalTraffic->roll(second);
        m_protocolTraffic->roll(second);
        return;
    }
    m_globalTraffic->reset(true);
    m_addressTable->reset();
    // The protocol records are deleted outright, while the global group only zeros its counters.
    m_protocolTraffic->reset();
}

void CStatisticsGroups::setClock(std::function<qint64()> nowMs)
{
    // The ms reading is scaled by 1000 to the unit setReading takes.
    m_clock.setReading([nowMs = std::move(nowMs)] { return quint64(nowMs()) * 1000u; });
    // Reshared so each statistic restarts on the new clock.
    shareClock();
}

void CStatisticsGroups::onPacket(QbvPacket& packet, const PacketLayerRefs* layers)
{
    m_globalTraffic->onPacket(packet, layers);
    m_addressTable->onPacket(packet, layers);
    m_protocolTraffic->onPacket(packet, layers);
}

CProtocolTrafficStat* CStatisticsGroups::protocolTrafficStat()
{
    return m_protocolTraffic;
}

CIPAddrTableStat* CStatisticsGroups::ipAddrTableStat()
{
    return m_addressTable;
}
