// Hosts that behave like a spreading worm: many peers, clearly more packets
// sent than received, and small packets in the current second. Judges the
// source of every IPv4 TCP packet; each host is reported once per run.
#pragma once

#include "PacketInterfaces.h"
#include "ceventlistanalysis.h"
#include "securitythresholds.h"

class CIpFlowMgr;

class CWormAnalysis : public CEventListAnalysis, public QbvPacketSinkPluginInterface {
    Q_OBJECT
public:
    // More peers than this make a host a candidate.
    static constexpr int kPeers = 50;

    // Made on first use with the plug-in's address table and registry and
    // the process' IPv4 flow table.
    static CWormAnalysis* instance();
    // An analysis of its own (tests, benchmarks); without a registry it
    // keeps its item.
    CWormAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry, CIpFlowMgr* flows,
                  QObject* parent = nullptr);
    ~CWormAnalysis() override;

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    // GUI thread, at each analysis start.
    void reset();

    QList<CAnalysisEventItem*> wormItems() const { return announcedEvents(0); }
    QAction* tabAction();

signals:
    void onWormCatched(int size, CSecureAnalysisItem* item = nullptr);

protected:
    void announce(int list, int size, CAnalysisEventItem* record) override;

private:
    CIPAddrTableStat* m_table;
    CIpFlowMgr* m_flows;
    ETI_WOAM* m_item;
};
