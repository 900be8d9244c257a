/*
 * Root of the plug-in. Construction brings both detector singletons into being. initialize fetches
 * the receiver singleton, which wires the models, and hands it to the core's packet interface
 * once. analysisStarting resets the detectors, and destruction disables the receiver instead of
 * freeing it.
 */
#include "cfaultwatchplugin.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "carpanalysis.h"
#include "cdiagnosisanalysis.h"
#include "cicmpv4analysis.h"
#include "cqueryhostname.h"
#include "qbvpluginmanager.h"

#include <QDebug>

CFaultWatchPlugin::CFaultWatchPlugin()
{
    CICMPv4Analysis::instance();
    CARPAnalysis::instance();
}

CFaultWatchPlugin::~CFaultWatchPlugin()
{
    // The receiver stays in the core's list; from now on it lets packets by.
    if (m_receiver)
        m_receiver->setEnabled(false);
}

int CFaultWatchPlugin::initialize(QbvPluginManager*)
{
    // A second call returns at once, so the receiver is never added to the core twice.
    if (m_receiver)
        return 0;
    m_receiver = CDiagnosisAnalysis::instance();
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>();
    PacketInterface* packets = core ? core->packetInterface() : nullptr;
    // Without the core interface the receiver still exists and the models are still wired, but no
    // packet ever reaches the detectors.
    if (packets)
        packets->addPacketReceiver(m_receiver);
    else
        qCWarning(diagnosisLog) << Q_FUNC_INFO << __LINE__
                                << "no core packet interface: the diagnosis receives no packets";
    return 0;
}

QString CFaultWatchPlugin::name()
{
    return QStringLiteral("Diagnosis");
}

void CFaultWatchPlugin::analysisStarting()
{
    CICMPv4Analysis::instance()->reset();
    CARPAnalysis::instance()->reset();
}

QString CFaultWatchPlugin::hostName(QString ip)
{
    return CQueryHostName::instance()->hostName(ip);
}
