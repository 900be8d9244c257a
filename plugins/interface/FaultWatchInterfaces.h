// Interfaces of the fault-diagnosis plug-in: its plug-in interface, through
// which the security tables ask for host names, and the face of each packet
// detector.
#pragma once

#include "PacketInterfaces.h"
#include "QbvPluginInterface.h"

#include <QString>
#include <QtPlugin>

class FaultWatchPluginInterface : public QbvPluginInterface {
public:
    // The cached host name of a dotted IPv4 address, or "" while a
    // background lookup runs (every call that finds no name asks again).
    virtual QString hostName(QString ip) = 0;

protected:
    ~FaultWatchPluginInterface() = default;
};

// One detector of the diagnosis receiver; called once per packet on the
// capture dispatch thread. Detectors answer the class name
// "PacketDiagnosisInterface" with this part.
class PacketDiagnosisInterface {
public:
    virtual void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) = 0;

protected:
    ~PacketDiagnosisInterface() = default;
};

#define FaultWatchPluginInterface_iid "com.brimvale.qbv.FaultWatchPluginInterface"
Q_DECLARE_INTERFACE(FaultWatchPluginInterface, FaultWatchPluginInterface_iid)
