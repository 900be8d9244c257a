// A plug-in listed after the real ones, so the plug-in manager deletes it
// first. It counts the packets the core hands it and tells, through plain
// exports that outlive it (plug-in libraries stay loaded), whether capture
// still ran when it went and whether packets reached its receiver after.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "QbvPluginInterface.h"
#include "qbvpluginmanager.h"

#include <QObject>

#include <atomic>

namespace {

struct ProbeReceiver : QbvPacketSinkPluginInterface {
    std::atomic<bool> pluginGone{false};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<bool> captureRanAtDeletion{false};

    void onPacket(QbvPacket&, const PacketLayerRefs*) override
    {
        if (pluginGone.load())
            after.fetch_add(1);
        else
            before.fetch_add(1);
    }
};

// Not a member of the plug-in: it must stay valid after the plug-in is gone.
ProbeReceiver g_receiver;

} // namespace

extern "C" Q_DECL_EXPORT int torvaProbePacketsBeforeDeletion()
{
    return g_receiver.before.load();
}

extern "C" Q_DECL_EXPORT int torvaProbePacketsAfterDeletion()
{
    return g_receiver.after.load();
}

extern "C" Q_DECL_EXPORT bool torvaProbeCaptureRanAtDeletion()
{
    return g_receiver.captureRanAtDeletion.load();
}

extern "C" Q_DECL_EXPORT bool torvaProbeDeleted()
{
    return g_receiver.pluginGone.load();
}

class CIntegrationProbe : public QObject, public QbvPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QbvPluginInterface_iid)
    Q_INTERFACES(QbvPluginInterface)
public:
    ~CIntegrationProbe() override
    {
        if (auto* core = qbvFindPluginInterface<CoreAnalyseInterface>()) {
            NetworkConfigInterface* network = core->networkConfigInterface();
            g_receiver.captureRanAtDeletion.store(network && network->captureStartTime() != 0 &&
                                                  network->captureStopTime() == 0);
        }
        g_receiver.pluginGone.store(true);
    }

    int initialize(QbvPluginManager* manager) override
    {
        auto* core = qbvFindPluginInterface<CoreAnalyseInterface>(manager->pluginList());
        if (core && core->packetInterface())
            core->packetInterface()->addPacketReceiver(&g_receiver);
        return 0;
    }
    QString name() override { return QStringLiteral("IntegrationProbe"); }
    void analysisStarting() override {}
};

#include "probeplugin.moc"
