// statistics/: global, per-address and per-protocol traffic statistics and the Top lists.
//
// The statistics receiver: the first packet receiver of the real-time
// analysis. It owns the global traffic group, the address table and the
// per-protocol statistics, hands every packet to them in this order and
// resets them together.
#pragma once

#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "ccaptureclock.h"

#include <QObject>

#include <functional>

class CGlobalTrafficStat;
class CIPAddrTableStat;
class CProtocolTrafficStat;

class CStatisticsGroups : public QObject, public StatisticsGroupsInterface, public QbvPacketSinkPluginInterface {
    Q_OBJECT
public:
    explicit CStatisticsGroups(QObject* parent = nullptr);

    StatisticsGroupInterface* globalTrafficGroup() override;
    StatisticsGroupInterface* extraGroup1() override;
    StatisticsGroupInterface* extraGroup2() override;
    // all before an analysis starts (capture stopped); else the roll of the
    // per-second counters, once a second, to the second the capture clock
    // shows.
    void reset(bool all) override;
    // The capture clock in ms, which the core's capture control reads
    // otherwise: the rolls and the packets' seconds go by it. Tests give
    // one of their own, only while nothing is counted.
    void setClock(std::function<qint64()> nowMs);

    void onPacket(QbvPacket& packet, const PacketLayerRefs* layers) override;

    CProtocolTrafficStat* protocolTrafficStat();
    CIPAddrTableStat* ipAddrTableStat();

private:
    void shareClock();

    CCaptureClock m_clock;
    CGlobalTrafficStat* m_globalTraffic;
    CProtocolTrafficStat* m_protocolTraffic;
    CIPAddrTableStat* m_addressTable;
};
