// Root object of the packet-saving plug-in: a packet receiver of the core
// plug-in that copies every captured packet to its save thread while an
// analysis runs with saving switched on, and the owner of the save settings
// page and the save-path panel.
#pragma once

#include "PacketInterfaces.h"
#include "SavePacketInterface.h"

#include <QObject>
#include <QPointer>

#include <atomic>

class CSavePacketThread;
class QMessageBox;

class CSavePacketSinkPlugin : public QObject, public SavePacketInterface, public QbvPacketSinkPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SavePacketInterface_iid FILE "PacketSinkPlugin.json")
    Q_INTERFACES(QbvPluginInterface SavePacketInterface)
public:
    explicit CSavePacketSinkPlugin(QObject* parent = nullptr);
    ~CSavePacketSinkPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;

    void setSaveEnabled(bool on) override;
    bool stopSave() override;

    void onPacket(QbvPacket& packet, const PacketLayerRefs* refs) override;

    bool isSaveEnabled() const { return m_saveEnabled.load(std::memory_order_relaxed); }
    CSavePacketThread* saveThread() const { return m_saveThread; }

private slots:
    // Tells the operator, without blocking: an unattended analysis may be
    // saving.
    void showSaveFailure(const QString& text);

private:
    void stopRunningCapture();

    std::atomic<bool> m_saveEnabled{false};
    CSavePacketThread* m_saveThread;
    QPointer<QMessageBox> m_failureBox;
};
