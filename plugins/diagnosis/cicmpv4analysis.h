// ICMP and TTL faults of IPv4 traffic: unreachable destinations (type 3,
// split by code), source quench (type 4), time exceeded in transit (type 11
// code 0) and packets whose TTL is at or below the TTL threshold. Each pair
// of addresses is recorded once per list until the next analysis start;
// each record carries the network segment of the address concerned.
#pragma once

#include "cdiagnosisdetector.h"
#include "diagnosisthresholds.h"

#include <unordered_set>

class QbvNetSegmentManager;

class CICMPv4Analysis : public CDiagnosisDetector {
    Q_OBJECT
public:
    enum List { UnreachableList = 0, SourceQuenchList = 1, RoutingLoopList = 2 };

    static CICMPv4Analysis* instance();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    // GUI thread: forgets every event.
    void reset();

    QList<DiagnosisItem*> unreachableItems() const { return events(UnreachableList); }
    QList<DiagnosisItem*> sourceQuenchItems() const { return events(SourceQuenchList); }
    QList<DiagnosisItem*> routingLoopItems() const { return events(RoutingLoopList); }

    ETI_IP_TTL_TOO_SMALL* ttlItem() const { return m_ttlTooSmall; }

    // A detector of its own (tests and benchmarks); the process uses
    // instance(), which takes the settings plug-in's segment manager.
    explicit CICMPv4Analysis(QbvNetSegmentManager* segments);
    ~CICMPv4Analysis() override;

signals:
    void onIcmpUnreachableCatched(int size, DiagnosisItem* item = 0);
    void onIcmpSourceQuenchCatched(int size, DiagnosisItem* item = 0);
    void onRoutingLoopsCatched(int size, DiagnosisItem* item = 0);

protected:
    void announce(int list, int size, DiagnosisItem* item) override;

private:
    void checkTtl(const unsigned char* ipv4);
    // Appends a record for (source, destination) unless the list has one.
    void addEvent(List list, DiagnosisItem* item, quint32 segmentAddress);
    bool isKnown(List list, quint32 source, quint32 destination) const;

    QbvNetSegmentManager* m_segments;
    // The pairs of each list, beside it: the duplicate test per packet is a
    // look-up, not a walk. Dispatch thread only.
    std::unordered_set<quint64> m_pairs[3];
    ETI_ICMP_DESTINATION_UNREACHABLE* m_destinationUnreachable;
    ETI_ICMP_NETWORK_UNREACHABLE* m_networkUnreachable;
    ETI_ICMP_HOST_UNREACHABLE* m_hostUnreachable;
    ETI_ICMP_SOURCE_QUENCH* m_sourceQuench;
    ETI_ICMP_TTL_TIME_TO_ZERO* m_timeToZero;
    ETI_IP_TTL_TOO_SMALL* m_ttlTooSmall;
};
