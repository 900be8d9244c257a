// Root object of the packet-saving plug-in: a packet receiver of the core
// plug-in that copies every captured packet to its save thread while an
// analysis runs with saving switched on, and the owner of the save settings
// page and the save-path panel.
#pragma once

#include "PacketInterfaces.h"
#include "SavePacketInterface.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <atomic>

class CSavePacketThread;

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
    // Dispatch thread: a packet of the adapter numbered so was saved cut to
    // capturedBytes; told once an adapter and run.
    void noteSavedCut(int adapterNumber, int capturedBytes);
    // Window thread: the operator is told, in one notice while it is open.
    void showSavedCut(int run, int adapterNumber, int capturedBytes);
    // A line in the notice *open, which it opens (named name) when none is.
    void showGathered(QPointer<QMessageBox>* open, QMessageBox::Icon icon, const char* name, const QString& line);

    std::atomic<bool> m_saveEnabled{false};
    CSavePacketThread* m_saveThread;
    QPointer<QMessageBox> m_failureBox;
    // Counts the runs; the adapters, one bit per number, whose packets this
    // run were saved cut and told of.
    std::atomic<int> m_run{0};
    std::atomic<quint32> m_cutTold{0};
    QPointer<QMessageBox> m_cutBox;
};
