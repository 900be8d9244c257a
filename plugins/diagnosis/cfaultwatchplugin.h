// Root object of the fault-diagnosis plug-in. Making it makes the ICMP and
// the ARP detector, whose threshold items go to the real-time plug-in's
// registry before that plug-in reads the stored values; initialising it
// hands the packet receiver to the core plug-in and wires the models.
#pragma once

#include "FaultWatchInterfaces.h"

#include <QObject>

class CDiagnosisAnalysis;

class CFaultWatchPlugin : public QObject, public FaultWatchPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID FaultWatchPluginInterface_iid FILE "FaultWatchPlugin.json")
    Q_INTERFACES(QbvPluginInterface FaultWatchPluginInterface)
public:
    CFaultWatchPlugin();
    ~CFaultWatchPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    // Empties both detectors' events (ICMP first); the MAC table and the
    // host names stay.
    void analysisStarting() override;
    QString hostName(QString ip) override;

    CDiagnosisAnalysis* receiver() const { return m_receiver; }

private:
    // Not owned: kept for the process (see CDiagnosisAnalysis).
    CDiagnosisAnalysis* m_receiver = nullptr;
};
