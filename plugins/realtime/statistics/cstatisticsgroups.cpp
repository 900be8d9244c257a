#include "cstatisticsgroups.h"

#include "cglobaltrafficstat.h"
#include "cipaddrtablestat.h"
#include "cprotocoltrafficstat.h"
#include "cstatisticsobject.h"

CStatisticsGroups::CStatisticsGroups(QObject* parent)
    : QObject(parent), m_globalTraffic(new CGlobalTrafficStat(this)), m_protocolTraffic(new CProtocolTrafficStat(this)),
      m_addressTable(new CIPAddrTableStat(this))
{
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
        const qint64 second = CStatisticsPerSecondObj::secondShownAt(m_globalTraffic->clockMs());
        m_globalTraffic->roll(second);
        m_protocolTraffic->roll(second);
        return;
    }
    m_globalTraffic->reset(true);
    m_addressTable->reset();
    m_protocolTraffic->reset();
}

void CStatisticsGroups::setClock(std::function<qint64()> nowMs)
{
    m_globalTraffic->setClock(std::move(nowMs));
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
