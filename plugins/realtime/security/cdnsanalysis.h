// Faulty and slow DNS servers over IPv4. Queries wait in a bounded table
// for their response; a response with an error code raises a server-error
// event, a matched response that took the slow-response threshold or
// longer a slow-response event. At most one event per server and client
// per analysis run.
#pragma once

#include "PacketInterfaces.h"
#include "ceventlistanalysis.h"
#include "dnspendingtable.h"
#include "securitythresholds.h"

#include <unordered_set>

class CDNSAnalysis : public CEventListAnalysis, public QbvPacketSinkPluginInterface {
    Q_OBJECT
public:
    static constexpr quint16 kDnsProtocol = 803;

    // Made on first use with the plug-in's registry.
    static CDNSAnalysis* instance();
    // An analysis of its own (tests, benchmarks); without a registry it
    // keeps its items.
    explicit CDNSAnalysis(EventThresholdInterface* registry, QObject* parent = nullptr,
                          int maxPending = CDnsPendingTable::kMaxQueries);
    ~CDNSAnalysis() override;

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    // GUI thread, at each analysis start: the events go, and the pending
    // queries before the next packet is read.
    void reset();

    QList<CAnalysisEventItem*> dnsItems() const { return announcedEvents(0); }
    ETI_DNS_SLOW_RESPONSE* slowResponseItem() const { return m_slowResponse; }
    // Dispatch thread (tests, benchmarks).
    int pendingQueries() const { return m_pending.size(); }
    QAction* tabAction();

signals:
    void onDnsFaultCatched(int size, CDnsAnalysisItem* item = nullptr);

protected:
    void announce(int list, int size, CAnalysisEventItem* record) override;

private:
    bool slow(quint64 queryTime, quint64 responseTime) const;
    void raise(EVENT_THRESHOLD_ITEM* kind, quint32 server, quint32 client, const DnsName& name);

    ETI_DNS_SERVER_ERROR* m_serverError;
    ETI_DNS_SLOW_RESPONSE* m_slowResponse;
    // Dispatch thread only.
    CDnsPendingTable m_pending;
    std::unordered_set<quint64> m_reportedPairs;
};
