// Per application-layer protocol counters: one record per protocol seen,
// in order of first appearance. The dispatch thread finds a protocol's
// record by its number in a table (no search, no lock); the list that the
// GUI thread walks and sorts is guarded by a lock, taken per packet only
// when a protocol appears for the first time. Numbers that are not of the
// application layer are remembered as such until the next per-second roll,
// after which the catalogue is asked again.
#pragma once

#include "PacketInterfaces.h"
#include "ccaptureclock.h"
#include "cstatisticsgroup.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

class CStatisticsObject;
class CStatisticsPerSecondObj;

class APP_PROTOCOL_INFO : public CStatisticsGroup {
    Q_OBJECT
public:
    APP_PROTOCOL_INFO(quint16 number, const QString& shortName);

    // "App.ProByte" and "App.ProBPS" + length, "App.ProPacket" and
    // "App.ProPPS" + 1; the per-second ones in the packet's second.
    void addPacket(const BV_PACKET* packet, qint64 second);
    qint64 bytes();

    quint16 protocolNumber;
    QString name;

private:
    CStatisticsObject* m_bytes;
    CStatisticsObject* m_packets;
    CStatisticsPerSecondObj* m_bytesPerSecond;
    CStatisticsPerSecondObj* m_packetsPerSecond;
};

class CProtocolTrafficStat : public QObject {
    Q_OBJECT
public:
    explicit CProtocolTrafficStat(QObject* parent = nullptr);
    ~CProtocolTrafficStat() override;
    CProtocolTrafficStat(const CProtocolTrafficStat&) = delete;
    CProtocolTrafficStat& operator=(const CProtocolTrafficStat&) = delete;

    void onPacket(QbvPacket& packet, const PacketLayerRefs* layers);
    // The record with that number, or null.
    APP_PROTOCOL_INFO* findProtocol(quint16 number);
    // Every record goes (only while capture is stopped).
    void reset();
    // The per-second counters of every record show the second.
    void roll(qint64 second);
    // out = the ten records of most bytes, most first; equal byte counts
    // keep the list's current order. The list itself takes the new order.
    void topTenByBytes(QList<APP_PROTOCOL_INFO*>& out);
    // A copy of the list, in its current order.
    QList<APP_PROTOCOL_INFO*> protocols();
    // How many full resets deleted the records so far (GUI thread).
    quint64 resetCount() const;
    // The capture clock the packets count by (the wall clock until one is
    // given); it outlives the statistics. Only while no packet is counted.
    void setClock(const CCaptureClock* clock);

    // Numbers above this are never counted.
    static constexpr quint16 kHighestCounted = 65500;

private:
    APP_PROTOCOL_INFO* recordFor(quint16 number);

    std::mutex m_listLock;
    QList<APP_PROTOCOL_INFO*> m_list;
    // Record by protocol number; written by the dispatch thread only (and
    // cleared by a full reset while capture is stopped).
    APP_PROTOCOL_INFO** m_byNumber = nullptr;
    // Dispatch thread: numbers found not to be application protocols, with
    // a mark each, forgotten once the GUI thread asks for it at the roll.
    std::vector<quint8> m_notApplication;
    std::vector<quint16> m_notApplicationList;
    std::atomic<bool> m_askAgain{false};
    quint64 m_resetCount = 0;
    const CCaptureClock* m_clock = CCaptureClock::wallClock();
    CPacketSecond m_packetSecond;
};
