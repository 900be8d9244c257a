// Hosts that launch a denial-of-service attack and hosts that suffer one,
// judged by their counters in the address table (which the statistics
// receiver has already brought up to date with the packet). Each host is
// reported once per kind and analysis run. A group or broadcast address
// (224.0.0.0/4, 255.255.255.255, a named segment's broadcast address, the
// broadcast address of a capturing adapter's own subnet) that receives a
// stream is no flooded host: only its sender is judged.
#pragma once

#include "PacketInterfaces.h"
#include "ceventlistanalysis.h"
#include "securitythresholds.h"

#include <QStringList>
#include <QVector>

#include <vector>

class QbvNetSegmentManager;
struct IP_ADDR_STAT;

class CDosAttackAnalysis : public CEventListAnalysis, public QbvPacketSinkPluginInterface {
    Q_OBJECT
public:
    enum List { AttackList = 0, ByAttackList = 1 };

    // An IPv4 address of an adapter with its mask, both in packet order.
    struct AdapterAddress {
        quint32 address;
        quint32 mask;
    };
    // Every IPv4 address of these adapters ("bvnpd://<interface>") as the
    // system holds them now.
    static QVector<AdapterAddress> addressesOf(const QStringList& adapterIds);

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
    // The addresses of the adapters a run captures on, given at its start
    // before its first packet (GUI thread): the broadcast address of each
    // one's subnet is no host's.
    void setAdapterAddresses(const QVector<AdapterAddress>& addresses);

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
    bool isGroupOrBroadcast(quint32 address) const;
    // Asked only once the counters hold, not for every packet.
    bool suffersAttack(const IP_ADDR_STAT& host) const;

    CIPAddrTableStat* m_table;
    QbvNetSegmentManager* m_segments;
    // Packet order, sorted; written only while no packet is delivered.
    std::vector<quint32> m_adapterBroadcasts;
    ETI_DOS_ATTACK* m_attackItem;
    ETI_DOS_BY_ATTACK* m_byAttackItem;
};
