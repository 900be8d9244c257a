// Stands in for the core plug-in's packet road in the diagnosis tests: it
// answers CoreAnalyseInterface, keeps the receivers registered with it, and
// hands them crafted frames (recognised by the real recognition engine) as
// the capture fan-out does. Listed first, before the real core plug-in when
// the test needs that one too.
#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "diagnosis_frames.h"

#include <QList>
#include <QObject>

namespace {

class RecordingPackets : public PacketInterface {
public:
    void addPacketObserver(void*) override {}
    void addPacketReceiver(QbvPacketSinkPluginInterface* receiver) override { receivers.append(receiver); }
    QList<QbvPacketSinkPluginInterface*> receivers;
};

} // namespace

class TestCorePlugin : public QObject, public QbvPluginInterface, public CoreAnalyseInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CoreAnalyseInterface_iid)
    Q_INTERFACES(QbvPluginInterface CoreAnalyseInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("TestCore"); }
    void analysisStarting() override {}
    PacketInterface* packetInterface() override { return &m_packets; }
    NetworkConfigInterface* networkConfigInterface() override { return nullptr; }

    Q_INVOKABLE int receiverCount() const { return m_packets.receivers.size(); }
    // The receiver as a number, for a test that outlives this plug-in.
    Q_INVOKABLE quintptr receiver(int index) const { return quintptr(m_packets.receivers.value(index)); }
    // captured < 0: the whole frame.
    Q_INVOKABLE void deliver(const QByteArray& frame, quint64 time, int captured = -1)
    {
        const diagframes::Bytes bytes(frame.begin(), frame.end());
        diagframes::Packet packet(bytes, time, captured < 0 ? SIZE_MAX : size_t(captured));
        for (QbvPacketSinkPluginInterface* receiver : m_packets.receivers)
            packet.deliver(receiver);
    }

private:
    RecordingPackets m_packets;
};

#include "testcore.moc"
