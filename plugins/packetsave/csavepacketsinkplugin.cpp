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
    if (const BV_PACKET* record = qAsConst(packet).packet())
        m_saveThread->addPacket(record);
}

void CSavePacketSinkPlugin::showSaveFailure(const QString& text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // One notice gathers the failures the operator has not yet closed.
    if (m_failureBox) {
        m_failureBox->setText(m_failureBox->text() + QLatin1Char('\n') + text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, tr("数据包保存"), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("savePacketFailure"));
    m_failureBox = box;
    qbvShowUnaskedNoticeBox(box);
}
