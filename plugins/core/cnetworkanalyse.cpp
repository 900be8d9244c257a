#include "cnetworkanalyse.h"

#include <QDateTime>
#include <QDebug>
#include <QMessageBox>
#include <QThread>

namespace {

// Pause after the driver stopped, before the stop time is taken.
constexpr unsigned long kStopSettleMs = 1000;

#ifdef TORVA_HAVE_BVPCE
// An adapter object may stand for a device that is gone; one that cannot be
// opened would make the whole start fail, so it is left out up front.
bool canOpen(CPCEAdapter* adapter)
{
    if (adapter->Open() != 0)
        return false;
    adapter->Close();
    return true;
}
#endif

#ifdef TORVA_HAVE_BVPCE
// An accept filter that is switched off: the set passes no packet.
constexpr char kPassNothing[] = "<PacketFilter version=\"820\"><Filter name=\"\" color=\"000000\" desc=\"\" "
                                "type=\"1\" enable=\"false\"/></PacketFilter>";
#endif

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CNetworkAnalyse::CNetworkAnalyse()
{
    registerDrivers();
#ifdef TORVA_HAVE_BVPCE
    BVPCE_GetDefaultCaptureEngine(&m_engine);
    if (m_engine)
        m_driver = m_engine->CreateCaptureDriver();
#endif
}

CNetworkAnalyse::~CNetworkAnalyse()
{
    stopCapture();
#ifdef TORVA_HAVE_BVPCE
    if (m_driver)
        m_driver->Release();
    if (m_engine)
        m_engine->Release();
#endif
}

void CNetworkAnalyse::registerDrivers()
{
#ifdef TORVA_HAVE_BVPCE
    BVPCE_RegisterSystemDrivers();
#endif
}

void CNetworkAnalyse::addPacketObserver(void* observer)
{
    m_observers.append(observer);
}

void CNetworkAnalyse::addPacketReceiver(QbvPacketSinkPluginInterface* receiver)
{
    m_receivers.append(receiver);
}

void CNetworkAnalyse::reportCaptureFailure(const QString& text)
{
    qWarning() << text;
    // Not blocking: a scheduled analysis may start capture unattended.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("错误"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

bool CNetworkAnalyse::startCapture(const QStringList& adapterIds)
{
    if (m_capturing) {
        qWarning() << "already began capture";
        return false;
    }
    qDebug() << adapterIds;

#ifdef TORVA_HAVE_BVPCE
    if (!m_driver) {
        reportCaptureFailure(tr("捕获引擎不可用，无法开始捕获。"));
        return false;
    }
    // Exactly the chosen adapters: none left over from an earlier run.
    m_driver->RemoveAllAdapters();
    int added = 0;
    for (const QString& id : adapterIds) {
        const auto* wideId = reinterpret_cast<const char16_t*>(id.utf16());
        CPCEAdapter* adapter = nullptr;
        if (m_driver->AddAdapter(wideId, &adapter) != 0 || !adapter || !canOpen(adapter)) {
            qWarning() << id + QStringLiteral(" AddAdapter failed!");
            m_driver->RemoveAdapter(wideId);
            continue;
        }
        // No switch to throw: the driver is buffered, and an adapter
        // recognises for as long as a buffered driver receives from it.
        ++added;
    }
    if (added == 0) {
        reportCaptureFailure(tr("没有可以捕获的网卡，无法开始捕获。"));
        return false;
    }
    // The first packet may reach the receivers before Start returns.
    const qint64 previousStart = m_startTime.exchange(now());
    const qint64 previousStop = m_stopTime.exchange(0);
    if (m_driver->Start(this, nullptr) != 0) {
        m_driver->Stop();
        m_driver->RemoveAllAdapters();
        m_startTime.store(previousStart);
        m_stopTime.store(previousStop);
        reportCaptureFailure(tr("网卡捕获启动失败，无法开始捕获。"));
        return false;
    }
    m_capturing = true;
    return true;
#else
    reportCaptureFailure(tr("捕获引擎不可用，无法开始捕获。"));
    return false;
#endif
}

void CNetworkAnalyse::stopCapture()
{
    m_capturing = false;
    stopDriver();
    QThread::msleep(kStopSettleMs);
    m_stopTime.store(now());
}

void CNetworkAnalyse::stopRunningCapture()
{
    if (m_capturing)
        stopCapture();
}

void CNetworkAnalyse::stopDriver()
{
#ifdef TORVA_HAVE_BVPCE
    if (m_driver)
        m_driver->Stop();
#endif
}

void CNetworkAnalyse::setBandwidth(qint64 bandwidth)
{
    m_bandwidth = bandwidth;
}

qint64 CNetworkAnalyse::bandwidth()
{
    return m_bandwidth;
}

bool CNetworkAnalyse::setFilter(const QString& filterXml)
{
#ifdef TORVA_HAVE_BVPCE
    if (m_driver && m_driver->SetFilter(reinterpret_cast<const char16_t*>(filterXml.utf16())) != 0) {
        // The operator asked for less than the filter in force may pass:
        // nothing passes until a filter that reads is set.
        const QString nothing = QString::fromLatin1(kPassNothing);
        m_driver->SetFilter(reinterpret_cast<const char16_t*>(nothing.utf16()));
        m_filter = nothing;
        reportCaptureFailure(tr("过滤器无法读取，在设置有效的过滤器之前不接收任何数据包。"));
        return false;
    }
#endif
    m_filter = filterXml;
    return true;
}

QString CNetworkAnalyse::filter()
{
    return m_filter;
}

qint64 CNetworkAnalyse::captureStartTime()
{
    return m_startTime.load();
}

qint64 CNetworkAnalyse::captureStopTime()
{
    return m_stopTime.load();
}

void CNetworkAnalyse::deliverPacket(BV_PACKET* packet)
{
    QbvPacket handle(packet, false);
    PacketLayerRefs refs;
    handle.layerRefs(&refs);
    for (int i = 0; i < m_receivers.size(); ++i)
        m_receivers.at(i)->onPacket(handle, &refs);
}

#ifdef TORVA_HAVE_BVPCE
void CNetworkAnalyse::OnPacketCaptured(BV_PACKET* packet, void*)
{
    deliverPacket(packet);
}

void CNetworkAnalyse::OnCaptureClock(uint64_t, void*) {}
#endif
