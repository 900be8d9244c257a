// Hosts that launch a denial-of-service attack and hosts that suffer one,
// judged by their counters in the address table (which the statistics
// receiver has already brought up to date with the packet). Each host is
// reported once per kind and analysis run. A group or broadcast address
// (224.0.0.0/4, 255.255.255.255, a named segment's broadcast address) that
// receives a stream is no flooded host: only its sender is judged.
#pragma once

#include "PacketInterfaces.h"
#include "ceventlistanalysis.h"
#include "securitythresholds.h"

class QbvNetSegmentManager;

class CDosAttackAnalysis : public CEventListAnalysis, public QbvPacketSinkPluginInterface {
    Q_OBJECT
public:
    enum List { AttackList = 0, ByAttackList = 1 };

    // Made on first use with the plug-in's address table and registry.
    static CDosAttackAnalysis* instance();
    // An analysis of its own (tests, benchmarks); without a registry it
    // keeps its items. Without segments it knows no segment's broadcast
    // address.
    CDosAttackAnalysis(CIPAddrTableStat* table, EventThresholdInterface* registry, QbvNetSegmentManager* segments,
                       QObject* parent = nullptr);
    ~CDosAttackAnalysis() override;

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    // GUI thread, at each analysis start.
    void reset();

    QList<CAnalysisEventItem*> attackItems() const { return announcedEvents(AttackList); }
    QList<CAnalysisEventItem*> byAttackItems() const { return announcedEvents(ByAttackList); }
    QAction* attackTabAction();
    QAction* byAttackTabAction();

signals:
    void onDosAttackCatched(int size, CSecureAnalysisItem* item = nullptr);
    void onDosByAttackCatched(int size, CSecureAnalysisItem* item = nullptr);

protected:
    void announce(int list, int size, CAnalysisEventItem* record) override;

private:
    CIPAddrTableStat* m_table;
    QbvNetSegmentManager* m_segments;
    ETI_DOS_ATTACK* m_attackItem;
    ETI_DOS_BY_ATTACK* m_byAttackItem;
};
