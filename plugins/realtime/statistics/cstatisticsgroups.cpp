#include "cstatisticsgroups.h"

#include "cglobaltrafficstat.h"
#include "cipaddrtablestat.h"
#include "cprotocoltrafficstat.h"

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
    m_globalTraffic->reset(all);
    m_addressTable->reset(all);
    m_protocolTraffic->reset(all);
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
