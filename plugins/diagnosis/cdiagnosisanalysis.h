// The packet receiver of the fault diagnosis: every packet goes to the ICMP
// detector and then to the ARP detector. Making it also wires the models:
// their classes into the class factory, their names to the reports, their
// page actions to the real-time plug-in's analysis pages.
//
// The core plug-in never forgets a receiver, so this one lives as long as
// the process, like the detectors it feeds. Once the plug-in object is gone
// it passes packets by: the threshold items and network segments that the
// detectors read go with the plug-ins deleted after it.
#pragma once

#include "FaultWatchInterfaces.h"

#include <QList>

#include <atomic>

class CARPAnalysis;
class CICMPv4Analysis;

class CDiagnosisAnalysis final : public QbvPacketSinkPluginInterface {
public:
    // The process's receiver, wired on the first call.
    static CDiagnosisAnalysis* instance();

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    // A receiver of given detectors, not wired (benchmarks).
    CDiagnosisAnalysis(CICMPv4Analysis* icmp, CARPAnalysis* arp);
    ~CDiagnosisAnalysis() = default;

private:
    CDiagnosisAnalysis();
    void wireModels();

    CICMPv4Analysis* m_icmp;
    CARPAnalysis* m_arp;
    QList<PacketDiagnosisInterface*> m_detectors;
    std::atomic<bool> m_enabled{true};
};
