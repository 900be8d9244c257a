// Local hosts that probe many TCP ports of one peer. The only client of the
// IPv4 flow table: for a connection attempt (flags SYN alone) it follows
// the packet's flow for that one packet and counts, in the flow, the
// distinct destination ports of the flow's first address. A host whose
// count reaches the threshold is reported once per analysis run.
#pragma once

#include "ceventlistanalysis.h"
#include "flowinterfaces.h"
#include "securitythresholds.h"

class QbvNetSegmentManager;
class CTCPPortScanAnalysis;

// The one binding the analysis hands out: it lives for one packet, so one
// object serves every flow. It keeps that packet's TCP header.
class CTCPPortScanBindContext : public FlowBindContext {
public:
    explicit CTCPPortScanBindContext(FlowClientPluginInterface* owner) : m_client(owner) {}
    FlowClientPluginInterface* client() override { return m_client; }

    const unsigned char* tcpLayer = nullptr;

private:
    FlowClientPluginInterface* m_client;
};

class CTCPPortScanAnalysis : public CEventListAnalysis, public FlowClientPluginInterface {
    Q_OBJECT
public:
    static constexpr int kMaxThreshold = 50;
    static constexpr int kNegativeThreshold = 5;

    // Made on first use (by the IPv4 flow table) with the plug-in's address
    // table and registry and the settings plug-in's network segments.
    static CTCPPortScanAnalysis* instance();
    // An analysis of its own (tests, benchmarks); without a registry it
    // keeps its item. Without segments no host counts as local.
    CTCPPortScanAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry, QbvNetSegmentManager* segments,
                         QObject* parent = nullptr);
    ~CTCPPortScanAnalysis() override;

    FlowBindContext* bindFlow(FlowObject* flow, const PacketLayerRefs* refs) override;
    int onFlowPacket(FlowObject* flow, QbvPacket* packet, FlowBindContext* context) override;
    void unbindFlow(FlowObject* flow, FlowBindContext* context) override;

    // GUI thread, at each analysis start.
    void reset();

    QList<CAnalysisEventItem*> portScanItems() const { return announcedEvents(0); }
    ETI_TCP_PORT_SCAN* thresholdItem() const { return m_item; }
    QAction* tabAction();

signals:
    void onTCPPortScanCatched(int size, CSecureAnalysisItem* item = nullptr);

protected:
    void announce(int list, int size, CAnalysisEventItem* record) override;

private:
    void check(FlowObject* flow, QbvPacket& packet);
    int threshold() const;

    CIPAddrTableStat* m_table;
    QbvNetSegmentManager* m_segments;
    ETI_TCP_PORT_SCAN* m_item;
    CTCPPortScanBindContext m_context;
};
