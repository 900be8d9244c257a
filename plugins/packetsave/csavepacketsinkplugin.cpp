#include "csavepacketsinkplugin.h"

#include "CoreInterfaces.h"
#include "LoggingCategories.h"
#include "SettingInterfaces.h"
#include "csavepacketthread.h"
#include "csavepacketwidget.h"
#include "csavepathwidget.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "savepacketsettings.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

#include <algorithm>

namespace {

// Priority of the save settings on the settings page.
constexpr int kSettingPriority = 5;

} // namespace

CSavePacketSinkPlugin::CSavePacketSinkPlugin(QObject* parent) : QObject(parent), m_saveThread(new CSavePacketThread)
{
    connect(m_saveThread, &CSavePacketThread::saveFailed, this, &CSavePacketSinkPlugin::showSaveFailure,
            Qt::QueuedConnection);
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("CSavePacketWidget", CSavePacketWidget::staticMetaObject);
    manager->registerObject("CSavePathWidget", CSavePathWidget::staticMetaObject);
}

CSavePacketSinkPlugin::~CSavePacketSinkPlugin()
{
    m_saveEnabled.store(false);
    // The core plug-in goes after this one and would keep handing packets
    // to a receiver that is gone; what it captured so far is saved.
    stopRunningCapture();
    stopSave();
    delete m_saveThread;
}

void CSavePacketSinkPlugin::stopRunningCapture()
{
    NetworkConfigInterface* network = findNetworkConfig();
    if (!network || network->captureStartTime() == 0 || network->captureStopTime() != 0)
        return;
    qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "capture still runs: stopped before packet saving ends";
    network->stopCapture();
}

int CSavePacketSinkPlugin::initialize(QbvPluginManager* manager)
{
    if (!manager)
        return -1;
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>(manager->pluginList());
    PacketInterface* packets = core ? core->packetInterface() : nullptr;
    if (!packets) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << "no plug-in answers for" << CoreAnalyseInterface_iid;
        return -1;
    }
    packets->addPacketReceiver(this);
    // An analysis may start before any save-path panel is shown (a plan due
    // right after start): saving follows the stored switch from the outset.
    setSaveEnabled(loadSavePacketSettings().AutoSave);

    QObject* object = manager->newObject("CSavePacketWidget", nullptr);
    auto* page = qobject_cast<QWidget*>(object);
    if (!page) {
        delete object;
        return 0;
    }
    auto* settings = qbvFindPluginInterface<SystemSettingInterface>(manager->pluginList());
    SettingInterface* settingPage = settings ? settings->settingInterface() : nullptr;
    if (!settingPage) {
        qCDebug(packetSaveLog) << Q_FUNC_INFO << "no plug-in answers for" << SystemSettingInterface_iid;
        delete page;
        return 0;
    }
    settingPage->addSettingWidget(page, kSettingPriority);
    return 0;
}

QString CSavePacketSinkPlugin::name()
{
    return QStringLiteral("CSavePacketSinkPlugin");
}

void CSavePacketSinkPlugin::analysisStarting()
{
    // Before the run's first packet.
    ++m_run;
    m_cutTold.store(0);
    // Switched off while the last run went on, the thread still holds that
    // run's configuration: no new run, no empty files.
    if (!m_saveEnabled.load())
        return;
    // Said before capture delivers its first packet, without holding the
    // start: a planned run may have nobody to answer.
    const QString notice = m_saveThread->startSave();
    if (!notice.isEmpty())
        showSaveFailure(notice);
}

void CSavePacketSinkPlugin::setSaveEnabled(bool on)
{
    m_saveEnabled.store(on);
    const SavePacketSettings settings = loadSavePacketSettings();
    SavePacketConfig config;
    config.enabled = on;
    config.packetFolder = settings.packetSavePath + QStringLiteral("/packet");
    config.prefix = settings.Prefix;
    // A size below 1 MiB (only by editing the file) would start a new file
    // for every packet.
    config.maxFileBytes = static_cast<quint64>(std::max(settings.packetSize, 1)) << 20;
    config.reelCount = settings.packetReel;
    if (settings.packetSavePath.isEmpty()) {
        qCWarning(packetSaveLog) << Q_FUNC_INFO << __LINE__ << "no save folder: saving stays off";
        config.enabled = false;
    }
    // A running save keeps the configuration it started with.
    if (!m_saveThread->isRunning())
        m_saveThread->setConfig(config);
}

bool CSavePacketSinkPlugin::stopSave()
{
    m_saveThread->flushPending();
    m_saveThread->quit();
    return m_saveThread->wait();
}

void CSavePacketSinkPlugin::onPacket(QbvPacket& packet, const PacketLayerRefs*)
{
    if (!m_saveEnabled.load(std::memory_order_relaxed))
        return;
    const BV_PACKET* record = qAsConst(packet).packet();
    if (!record)
        return;
    m_saveThread->addPacket(record);
    // Less of the frame than the wire carried (its check sequence aside): an
    // adapter counts with slices of its frames until its whole frames open.
    const unsigned fcs = (record->flags & PACKET_FLAG_HAS_FCS) ? unsigned(BV_PACKET::kFcsLength) : 0u;
    if (unsigned(record->capturedLength) + fcs < record->originalLength)
        noteSavedCut(record->adapterIndex, record->capturedLength);
}

void CSavePacketSinkPlugin::noteSavedCut(int adapterNumber, int capturedBytes)
{
    const quint32 bit = 1u << adapterNumber;
    if ((m_cutTold.load(std::memory_order_relaxed) & bit) != 0 || (m_cutTold.fetch_or(bit) & bit) != 0)
        return;
    const int run = m_run.load();
    QMetaObject::invokeMethod(
        this, [this, run, adapterNumber, capturedBytes] { showSavedCut(run, adapterNumber, capturedBytes); },
        Qt::QueuedConnection);
}

void CSavePacketSinkPlugin::showSavedCut(int run, int adapterNumber, int capturedBytes)
{
    // A later run, or one whose saving never began, saved nothing so.
    if (run != m_run.load() || !m_saveThread->isRunning() ||
        !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    NetworkConfigInterface* network = findNetworkConfig();
    const QString adapter = network ? network->captureAdapterName(adapterNumber) : QString();
    const QString line = tr("网卡 %1 完整打开之前捕获的数据包只保存了每帧的前 %2 字节，文件中记录了各帧的原始长度。")
                             .arg(adapter.isEmpty() ? QString::number(adapterNumber) : adapter)
                             .arg(capturedBytes);
    qCInfo(packetSaveLog).noquote() << line;
    // One notice names every adapter told while it is open.
    showGathered(&m_cutBox, QMessageBox::Information, "savePacketCut", line);
}

void CSavePacketSinkPlugin::showSaveFailure(const QString& text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // One notice gathers the failures the operator has not yet closed.
    showGathered(&m_failureBox, QMessageBox::Warning, "savePacketFailure", text);
}

void CSavePacketSinkPlugin::showGathered(QPointer<QMessageBox>* open, QMessageBox::Icon icon, const char* name,
                                         const QString& line)
{
    // A closed box may wait for its deletion a while.
    if (*open && (*open)->isVisible()) {
        (*open)->setText((*open)->text() + QLatin1Char('\n') + line);
        return;
    }
    auto* box = new QMessageBox(icon, tr("数据包保存"), line, QMessageBox::Ok);
    box->setObjectName(QLatin1String(name));
    *open = box;
    qbvShowUnaskedNoticeBox(box);
}
