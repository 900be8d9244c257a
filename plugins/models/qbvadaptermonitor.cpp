#include "qbvadaptermonitor.h"

#include "LoggingCategories.h"
#include "bvpce.h"
#include "qbvadapterstat.h"

#include <QDebug>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class NoCapture final : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override {}
    void OnCaptureClock(uint64_t, void*) override {}
};

} // namespace

class QbvAdapterMonitorPrivate final : public IPCECaptureCallback {
public:
    explicit QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner);
    ~QbvAdapterMonitorPrivate();

    bool enumerate();
    // Starting the driver opens every adapter, a receive ring each, which
    // can take seconds: it runs on a thread of its own, so that the page
    // showing the adapters answers meanwhile. Every other use of the driver
    // waits for it first.
    void startDriver();
    void waitForStart();
    // Takes out of the driver every adapter that cannot start on its own
    // (one down adapter stops the whole driver); true when any was taken.
    bool dropUnstartableAdapters();
    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t, void*) override {}
    // On the adapter's receive thread: the listing runs again on the GUI
    // thread.
    void OnAdapterFailed(CPCEAdapter* adapter, void* context) override;
    // Takes out of the driver the adapters that are not listed any more.
    void removeUnlisted(const QStringList& listed);
    // The tick: every adapter's interval ends, whether packets came or not.
    void closeIntervals();

    std::atomic<bool> started{false};
    std::thread starting;
    quint32 gateway = 0;
    quint64 maxLinkSpeed = 0;
    std::map<int, AdapterStat> adapters;
    // A standard mutex, which ThreadSanitizer sees, not a QMutex: the tick
    // reads the counters that the receive threads write.
    std::mutex adapterLock;
    CPCECaptureEngine* engine = nullptr;
    CPCECaptureDriver* driver = nullptr;
    QbvAdapterMonitor* owner;
    QTimer* tick;
};

QbvAdapterMonitorPrivate::QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner)
    : owner(owner), tick(new QTimer(owner))
{
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(QBV_ADAPTER_INTERVAL_MS);
    QObject::connect(tick, &QTimer::timeout, owner, [this] { closeIntervals(); });
    BVPCE_GetDefaultCaptureEngine(&engine);
    if (engine)
        driver = engine->CreateCaptureDriver();
    // Called on the receive threads: the monitor reads no layers and
    // needs no ordering.
    if (driver)
        driver->SetDirectMode(1);
}

QbvAdapterMonitorPrivate::~QbvAdapterMonitorPrivate()
{
    delete tick;
    waitForStart();
    // Releasing the last reference stops capture before it returns.
    if (driver)
        driver->Release();
    if (engine)
        engine->Release();
}

bool QbvAdapterMonitorPrivate::enumerate()
{
    if (!driver)
        return false;
    waitForStart();
    std::vector<QStringList> rows;
    std::map<int, AdapterStat> fresh;
    std::vector<ADAPTER_INFO*> records;
    engine->EnumAdapters(records);
    maxLinkSpeed = 0;
    QStringList listed;
    for (ADAPTER_INFO* info : records) {
        if (info->linkSpeed > maxLinkSpeed) {
            maxLinkSpeed = info->linkSpeed;
            gateway = info->defaultGateway;
        }
        CPCEAdapter* adapter = nullptr;
        if (driver->AddAdapter(info->id, &adapter) == 0 && adapter) {
            AdapterStat& stat = fresh[adapter->GetIndex()];
            stat = AdapterStat(*info);
            rows.push_back(stat.row());
            listed.append(stat.adapterId);
        }
        delete info;
    }
    removeUnlisted(listed);
    {
        // The driver is asked without the lock, which its receive threads
        // take inside its callbacks.
        std::lock_guard<std::mutex> lock(adapterLock);
        adapters.swap(fresh);
    }
    // Emitted without the lock: a directly connected slot may read the
    // properties again.
    for (const QStringList& row : rows)
        emit owner->adapterUpdate(row);
    emit owner->adaptersPresent(listed);
    return true;
}

void QbvAdapterMonitorPrivate::removeUnlisted(const QStringList& listed)
{
    QStringList gone;
    int count = 0;
    driver->GetAdapterCount(&count);
    for (int i = 0; i < count; ++i) {
        CPCEAdapter* adapter = nullptr;
        if (driver->GetAdapterAt(i, &adapter) != 0 || !adapter)
            continue;
        const QString id = QString::fromUtf16(adapter->GetId());
        if (!listed.contains(id))
            gone.append(id);
    }
    for (const QString& id : qAsConst(gone))
        driver->RemoveAdapter(reinterpret_cast<const char16_t*>(id.utf16()));
}

void QbvAdapterMonitorPrivate::OnAdapterFailed(CPCEAdapter*, void*)
{
    QMetaObject::invokeMethod(
        owner, [this] { enumerate(); }, Qt::QueuedConnection);
}

void QbvAdapterMonitorPrivate::startDriver()
{
    int result = driver->Start(this, nullptr);
    // Adapters that cannot start keep their rows without counters; the
    // others are counted all the same.
    if (result != 0 && dropUnstartableAdapters())
        result = driver->Start(this, nullptr);
    started = result == 0;
}

void QbvAdapterMonitorPrivate::waitForStart()
{
    if (starting.joinable())
        starting.join();
}

bool QbvAdapterMonitorPrivate::dropUnstartableAdapters()
{
    QStringList ids;
    {
        std::lock_guard<std::mutex> lock(adapterLock);
        for (const auto& entry : adapters)
            ids.append(entry.second.adapterId);
    }
    bool dropped = false;
    NoCapture nothing;
    for (const QString& id : qAsConst(ids)) {
        CPCECaptureDriver* trial = engine->CreateCaptureDriver();
        if (!trial)
            return dropped;
        trial->SetDirectMode(1);
        const char16_t* text = reinterpret_cast<const char16_t*>(id.utf16());
        const bool starts = trial->AddAdapter(text, nullptr) == 0 && trial->Start(&nothing, nullptr) == 0;
        trial->Stop();
        trial->Release();
        if (!starts) {
            driver->RemoveAdapter(text);
            dropped = true;
        }
    }
    return dropped;
}

void QbvAdapterMonitorPrivate::OnPacketCaptured(BV_PACKET* packet, void*)
{
    std::lock_guard<std::mutex> lock(adapterLock);
    auto found = adapters.find(packet->adapterIndex);
    if (found == adapters.end()) {
        qCDebug(modelsLog, "OnPacketCaptured: medium type not find");
        return;
    }
    found->second.addPacket(packet->capturedLength);
}

void QbvAdapterMonitorPrivate::closeIntervals()
{
    std::vector<QStringList> rows;
    {
        std::lock_guard<std::mutex> lock(adapterLock);
        for (auto& entry : adapters) {
            QStringList row;
            if (entry.second.closeInterval(&row))
                rows.push_back(row);
        }
    }
    for (const QStringList& row : rows)
        emit owner->adapterUpdate(row);
}

QbvAdapterMonitor::QbvAdapterMonitor() : QbvAdapterMonitor(nullptr) {}

QbvAdapterMonitor::QbvAdapterMonitor(QObject* parent) : QObject(parent)
{
    BVPCE_RegisterSystemDrivers();
    d = new QbvAdapterMonitorPrivate(this);
}

QbvAdapterMonitor::~QbvAdapterMonitor()
{
    delete d;
}

bool QbvAdapterMonitor::load(QSettings&)
{
    return false;
}

bool QbvAdapterMonitor::save(QSettings&)
{
    return false;
}

bool QbvAdapterMonitor::insertItem(const QList<QVariant>&)
{
    return false;
}

bool QbvAdapterMonitor::enable() const
{
    // A start in progress answers once it has ended.
    d->waitForStart();
    return d->started;
}

void QbvAdapterMonitor::setEnable(bool on)
{
    if (on) {
        if (d->enumerate() && d->driver) {
            d->tick->start();
            try {
                d->starting = std::thread([monitor = d] { monitor->startDriver(); });
            } catch (const std::system_error&) {
                d->startDriver();
            }
        }
    } else {
        d->tick->stop();
        d->waitForStart();
        if (d->driver)
            d->driver->Stop();
        d->started = false;
    }
}

QString QbvAdapterMonitor::maxAdapterBandwidth() const
{
    const quint64 mbps = d->maxLinkSpeed / 1000u / 1000u;
    return QString::number(mbps == 0 ? QBV_UNKNOWN_ADAPTER_MBPS : mbps);
}

bool QbvAdapterMonitor::initAdapterList()
{
    return d->enumerate();
}

uint QbvAdapterMonitor::gateWay() const
{
    return d->gateway;
}
