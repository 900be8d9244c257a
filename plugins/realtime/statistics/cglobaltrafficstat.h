// The global counters of the whole capture: packets and bytes, broadcast,
// multicast, ARP, short frames, IP traffic classes, TCP handshake and reset
// packets, rates, peak, average and end time. At construction it registers
// the reference values of the ratios that the traffic pages judge.
#pragma once

#include "ccaptureclock.h"
#include "cstatisticsgroup.h"
#include "framekinds.h"

#include <QHash>

// The global counters by key, as one reading shows them.
using TrafficFigures = QHash<QString, qint64>;

class CoreAnalyseInterface;
class CStatisticsObject;
class CStatisticsPerSecondObj;
class NetworkConfigInterface;
class RealTimeAnalysisInterface;

class CGlobalTrafficStat : public CStatisticsGroup {
    Q_OBJECT
public:
    // Finds the real-time and core plug-ins through the plug-in manager.
    explicit CGlobalTrafficStat(QObject* parent);
    // With the two plug-in faces given; either may be null.
    CGlobalTrafficStat(QObject* parent, RealTimeAnalysisInterface* plugin, CoreAnalyseInterface* core);

    void onPacket(QbvPacket& packet, const PacketLayerRefs* layers) override;
    // The per-second counters show the second; the peak takes the busiest
    // second so far and the average the traffic so far over the time it
    // took.
    void roll(qint64 second) override;

    // Also the clock the packets count by.
    void setClock(const CCaptureClock* clock) override;

    // Every counter, read in one pass while packets may be counted: each
    // part before the whole it belongs to, so that no part is above its
    // whole (onPacket adds to a whole before its parts).
    TrafficFigures figures() const;

    // The counters in the order they are made, with their captions and the
    // reference each ratio is judged by.
    enum Counter {
        TotalByte,
        TotalEndTime,
        TotalAverByte,
        TotalMaxByte,
        TotalBps,
        TotalPps,
        TotalPkt,
        TotalBroadPkt,
        TotalMultPkt,
        TotalArpPkt,
        TotalLess64Pkt,
        TotalLess128Pkt,
        IpTotalByte,
        IpBroadByte,
        IpMultByte,
        IpExcepByte,
        IpUniByte,
        TcpPkt,
        TcpSynPkt,
        TcpSynAckPkt,
        TcpResetPkt,
        TcpRetransPkt,
        CounterCount
    };

private:
    struct FrameKind {
        bool broadcast;
        bool multicast;
    };

    void addStatistic(bool withReference, const char* key, const QString& text, int group, const QString& name,
                      double value, int compareType, int flag);
    void countTotals(const BV_PACKET* packet, const PacketLayerRefs* layers, const FrameKind& kind);
    void countIpTraffic(const BV_PACKET* packet, const framekinds::CapturedFrame& frame,
                        const PacketLayerRefs* layers, const FrameKind& kind);
    void countTcpFlags(const BV_PACKET* packet, const framekinds::CapturedFrame& frame,
                       const PacketLayerRefs* layers);
    void raisePeak(quint64 busiest);
    void updateAverage();

    RealTimeAnalysisInterface* m_plugin = nullptr;
    CoreAnalyseInterface* m_core = nullptr;
    NetworkConfigInterface* m_network = nullptr;
    // Per packet every counter is reached by index, never by key.
    CStatisticsObject* m_counters[CounterCount] = {};
    CStatisticsPerSecondObj* m_bytesPerSecond = nullptr;
    CStatisticsPerSecondObj* m_packetsPerSecond = nullptr;
    CPacketSecond m_packetSecond;
};
