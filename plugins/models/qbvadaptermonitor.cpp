#include "qbvadaptermonitor.h"

#include "LoggingCategories.h"
#include "bvpce.h"
#include "qbvadapterstat.h"
#include "qbvcapturefailure.h"

#include <QDebug>
#include <QTimer>

#include <net/if.h>

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

class NoCapture final : public IPCECaptureCallback {
public:
    void OnPacketCaptured(BV_PACKET*, void*) override {}
    void OnCaptureClock(uint64_t, void*) override {}
};

// Why the adapter's capture could not run, in lines; empty when it has
// not failed.
QStringList failureOf(CPCEAdapter* adapter)
{
    PCE_ADAPTER_FAILURE failure;
    if (adapter->GetFailure(&failure) != 0)
        return {};
    QStringList lines{QString::fromUtf16(failure.text)};
    if (failure.accessDenied != 0)
        lines << QbvCaptureFailure::rightsNeeded();
    return lines;
}

// The system's network interfaces, index and name: one that comes or goes
// changes it. Asking costs far less than listing the adapters.
QStringList interfaceNames()
{
    QStringList names;
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
            names << QStringLiteral("%1:%2").arg(entry->if_index).arg(QString::fromLocal8Bit(entry->if_name));
        if_freenameindex(list);
    }
    return names;
}

const char16_t* wide(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

} // namespace

class QbvAdapterMonitorPrivate final : public IPCECaptureCallback {
public:
    explicit QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner);
    ~QbvAdapterMonitorPrivate();

    // Lists the adapters. Restarting, every adapter's counters begin at 0
    // and every row is reported; otherwise the adapters listed before keep
    // theirs and only the rows of new ones are reported.
    bool enumerate(bool restart = true);
    // Adds the adapter to the driver: its index there, or -1 with the
    // reason why it cannot count (empty when the driver refuses it).
    int addAdapter(const QString& id, QStringList* reason);
    // Starting the driver opens every adapter, a receive ring each, which
    // can take seconds: it runs on a thread of its own, so that the page
    // showing the adapters answers meanwhile. Every other use of the driver
    // waits for it first.
    void startDriver();
    void waitForStart();
    // Takes out of the driver every adapter that cannot start on its own
    // (one down adapter stops the whole driver), telling why; true when
    // any was taken.
    bool dropUnstartableAdapters();
    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t, void*) override {}
    // On the adapter's receive thread: the listing runs again on the GUI
    // thread.
    void OnAdapterFailed(CPCEAdapter* adapter, void* context) override;
    // Takes out of the driver the adapters that are not listed any more.
    void removeUnlisted(const QStringList& listed);
    // The tick: every adapter's interval ends, whether packets came or not,
    // and the adapters are listed again when the interfaces changed.
    void closeIntervals();

    std::atomic<bool> started{false};
    std::thread starting;
    // Set while the start runs on its thread: the tick does not wait for it.
    std::atomic<bool> startRunning{false};
    // The interfaces at the last listing.
    QStringList interfaces;
    // The listed adapters that are not counted, with the reason; written by
    // the start only while no other use of the driver runs.
    std::map<QString, QStringList> notCounting;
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

bool QbvAdapterMonitorPrivate::enumerate(bool restart)
{
    if (!driver)
        return false;
    waitForStart();
    // Before the listing, so that a change while it runs is seen next time.
    interfaces = interfaceNames();
    std::map<int, AdapterStat> counted;
    std::map<QString, QStringList> uncounted;
    std::vector<AdapterStat> uncountedStats;
    std::vector<ADAPTER_INFO*> records;
    engine->EnumAdapters(records);
    maxLinkSpeed = 0;
    QStringList listed;
    for (ADAPTER_INFO* info : records) {
        if (info->linkSpeed > maxLinkSpeed) {
            maxLinkSpeed = info->linkSpeed;
            gateway = info->defaultGateway;
        }
        const AdapterStat stat(*info);
        delete info;
        QStringList reason;
        const int index = addAdapter(stat.adapterId, &reason);
        if (index >= 0) {
            counted[index] = stat;
        } else if (!reason.isEmpty()) {
            uncounted[stat.adapterId] = reason;
            uncountedStats.push_back(stat);
        } else {
            continue;
        }
        listed.append(stat.adapterId);
    }
    removeUnlisted(listed);
    std::vector<QStringList> rows;
    {
        // The driver is asked without the lock, which its receive threads
        // take inside its callbacks.
        std::lock_guard<std::mutex> lock(adapterLock);
        if (restart)
            adapters.clear();
        for (auto it = adapters.begin(); it != adapters.end();) {
            const auto found = counted.find(it->first);
            if (found == counted.end() || found->second.adapterId != it->second.adapterId)
                it = adapters.erase(it);
            else
                ++it;
        }
        for (const auto& entry : counted) {
            if (adapters.emplace(entry.first, entry.second).second)
                rows.push_back(entry.second.row());
        }
    }
    std::vector<std::pair<QString, QStringList>> reasons;
    for (const AdapterStat& stat : uncountedStats) {
        const QStringList& reason = uncounted[stat.adapterId];
        const auto before = notCounting.find(stat.adapterId);
        if (restart || before == notCounting.end() || before->second != reason) {
            rows.push_back(stat.row());
            reasons.emplace_back(stat.adapterId, reason);
        }
    }
    notCounting.swap(uncounted);
    // Emitted without the lock: a directly connected slot may read the
    // properties again.
    for (const QStringList& row : rows)
        emit owner->adapterUpdate(row);
    for (const auto& reason : reasons)
        emit owner->adapterCannotCount(reason.first, reason.second);
    emit owner->adaptersPresent(listed);
    return true;
}

int QbvAdapterMonitorPrivate::addAdapter(const QString& id, QStringList* reason)
{
    // Held across the add: a running driver starts the adapter at once, and
    // one that cannot start keeps its words on it.
    CPCEAdapter* held = engine->CreateAdapter(wide(id));
    CPCEAdapter* adapter = nullptr;
    int index = -1;
    if (driver->AddAdapter(wide(id), &adapter) == 0 && adapter)
        index = adapter->GetIndex();
    else if (held)
        *reason = failureOf(held);
    if (held)
        held->Release();
    return index;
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
        driver->RemoveAdapter(wide(id));
}

void QbvAdapterMonitorPrivate::OnAdapterFailed(CPCEAdapter*, void*)
{
    QMetaObject::invokeMethod(
        owner, [this] { enumerate(false); }, Qt::QueuedConnection);
}

void QbvAdapterMonitorPrivate::startDriver()
{
    int result = driver->Start(this, nullptr);
    // Adapters that cannot start keep their rows, told why they do not
    // count; the others are counted all the same.
    if (result != 0 && dropUnstartableAdapters())
        result = driver->Start(this, nullptr);
    started = result == 0;
    startRunning = false;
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
    std::vector<std::pair<QString, QStringList>> reasons;
    NoCapture nothing;
    for (const QString& id : qAsConst(ids)) {
        CPCECaptureDriver* trial = engine->CreateCaptureDriver();
        if (!trial)
            break;
        trial->SetDirectMode(1);
        CPCEAdapter* adapter = nullptr;
        const bool added = trial->AddAdapter(wide(id), &adapter) == 0 && adapter;
        const bool starts = added && trial->Start(&nothing, nullptr) == 0;
        const QStringList reason = added && !starts ? failureOf(adapter) : QStringList();
        trial->Stop();
        trial->Release();
        if (!starts) {
            driver->RemoveAdapter(wide(id));
            reasons.emplace_back(id, reason);
        }
    }
    QStringList dropped;
    for (const auto& reason : reasons) {
        dropped << reason.first;
        notCounting[reason.first] = reason.second;
    }
    {
        std::lock_guard<std::mutex> lock(adapterLock);
        for (auto it = adapters.begin(); it != adapters.end();)
            it = dropped.contains(it->second.adapterId) ? adapters.erase(it) : std::next(it);
    }
    // From this thread: the list gets them by queued delivery.
    for (const auto& reason : reasons) {
        if (!reason.second.isEmpty())
            emit owner->adapterCannotCount(reason.first, reason.second);
    }
    return !reasons.empty();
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
    if (!startRunning && interfaceNames() != interfaces)
        enumerate(false);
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
            d->startRunning = true;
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
