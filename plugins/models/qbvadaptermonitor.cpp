#include "qbvadaptermonitor.h"

#include "LoggingCategories.h"
#include "bvpce.h"
#include "qbvadapterstat.h"
#include "qbvcapturefailure.h"

#include <QDebug>
#include <QTimer>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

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

// The system's network interfaces as far as the adapters' rows go: index,
// name, whether up and running, and IPv4 addresses. An interface that
// comes, goes, comes again under its old name, is set up or down or gets
// another address changes it. Asking costs far less than listing the
// adapters.
QStringList interfaceStates()
{
    QStringList states;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return states;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        const QString name = QString::fromLocal8Bit(entry->ifa_name);
        if (entry->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
            states << QStringLiteral("%1:%2:%3")
                          .arg(link->sll_ifindex)
                          .arg(name)
                          .arg(entry->ifa_flags & (IFF_UP | IFF_RUNNING));
        } else if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
            states << QStringLiteral("%1=%2").arg(name).arg(address->sin_addr.s_addr);
        }
    }
    freeifaddrs(list);
    return states;
}

const char16_t* wide(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// What a row shows of the adapter itself, apart from its counters.
bool sameAdapterTexts(const AdapterStat& one, const AdapterStat& other)
{
    return one.displayName == other.displayName && one.addressText == other.addressText && one.speed == other.speed;
}

} // namespace

class QbvAdapterMonitorPrivate final : public IPCECaptureCallback {
public:
    explicit QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner);
    ~QbvAdapterMonitorPrivate();

    // Lists the adapters, each with a capture of its own (not started
    // here). Restarting, every adapter's counters begin at 0 and every row
    // is reported; otherwise the adapters listed before keep theirs and
    // only the rows of new ones, and of ones whose address or speed
    // changed, are reported.
    bool enumerate(bool restart = true);
    // The capture of the adapter, made when there is none; null when no
    // capture module takes the id.
    struct Capture;
    Capture* captureOf(const QString& id);
    // Releases the captures of the adapters that are not listed any more.
    void releaseUnlisted(const QStringList& listed);
    // Starts every capture that does not run, or whose reception ended by
    // an error; one that cannot start is told with its reason, one that
    // counts again gets its row back. Opening an adapter's receive ring can
    // take seconds: the first start runs on a thread of its own, so that
    // the page showing the adapters answers meanwhile. Every other use of
    // the captures waits for it first.
    void startCaptures();
    void startOnThread();
    void waitForStart();
    // Lists again, and starts what is new while counting.
    void relist();
    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t, void*) override {}
    // On the adapter's receive thread: the capture starts again, or goes
    // with its adapter, on the GUI thread.
    void OnAdapterFailed(CPCEAdapter* adapter, void* context) override;
    // The tick: every adapter's interval ends, whether packets came or not,
    // and the adapters are listed again when the interfaces changed.
    void closeIntervals();

    // One per listed adapter: a driver of its own holds it, so that there
    // is no bound on the adapters counted and one that cannot start stops
    // no other.
    struct Capture {
        CPCECaptureDriver* driver = nullptr;  // one reference
        int key = 0;                          // of its counters, and its driver's context
        bool running = false;                 // its driver started
        bool failed = false;                  // its reception ended by an error
    };

    // Counting is on (from "enable" true to false).
    bool counting = false;
    std::atomic<bool> started{false};
    std::thread starting;
    // Set while the start runs on its thread: the tick does not wait for it.
    std::atomic<bool> startRunning{false};
    // The interfaces at the last listing.
    QStringList interfaces;
    // By adapter id; written by the start only while no other use of the
    // captures runs.
    std::map<QString, Capture> captures;
    int nextKey = 0;
    // The listed adapters that are not counted, with the reason; written
    // like the captures.
    std::map<QString, QStringList> notCounting;
    quint32 gateway = 0;
    quint64 maxLinkSpeed = 0;
    // Every listed adapter's counters, by the key of its capture.
    std::map<int, AdapterStat> adapters;
    // A standard mutex, which ThreadSanitizer sees, not a QMutex: the tick
    // reads the counters that the receive threads write.
    std::mutex adapterLock;
    CPCECaptureEngine* engine = nullptr;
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
}

QbvAdapterMonitorPrivate::~QbvAdapterMonitorPrivate()
{
    delete tick;
    waitForStart();
    // Releasing the last reference stops capture before it returns.
    for (const auto& capture : captures)
        capture.second.driver->Release();
    if (engine)
        engine->Release();
}

bool QbvAdapterMonitorPrivate::enumerate(bool restart)
{
    if (!engine)
        return false;
    waitForStart();
    // Before the listing, so that a change while it runs is seen next time.
    interfaces = interfaceStates();
    std::vector<ADAPTER_INFO*> records;
    engine->EnumAdapters(records);
    maxLinkSpeed = 0;
    std::map<int, AdapterStat> listedStats;
    QStringList listed;
    for (ADAPTER_INFO* info : records) {
        if (info->linkSpeed > maxLinkSpeed) {
            maxLinkSpeed = info->linkSpeed;
            gateway = info->defaultGateway;
        }
        const AdapterStat stat(*info);
        delete info;
        if (const Capture* capture = captureOf(stat.adapterId)) {
            listedStats.emplace(capture->key, stat);
            listed.append(stat.adapterId);
        }
    }
    releaseUnlisted(listed);
    std::vector<QStringList> rows;
    std::vector<std::pair<QString, QStringList>> reasons;
    {
        // The drivers are asked without the lock, which their callbacks take.
        std::lock_guard<std::mutex> lock(adapterLock);
        if (restart)
            adapters.clear();
        for (const auto& entry : listedStats) {
            auto known = adapters.find(entry.first);
            if (known == adapters.end()) {
                known = adapters.emplace(entry.first, entry.second).first;
            } else if (!sameAdapterTexts(known->second, entry.second)) {
                known->second.displayName = entry.second.displayName;
                known->second.addressText = entry.second.addressText;
                known->second.speed = entry.second.speed;
            } else {
                continue;
            }
            rows.push_back(known->second.row());
            // A row takes the reason away: it is told again.
            const auto reason = notCounting.find(entry.second.adapterId);
            if (reason != notCounting.end())
                reasons.emplace_back(reason->first, reason->second);
        }
    }
    if (!tick->isActive())
        tick->start();
    // Emitted without the lock: a directly connected slot may read the
    // properties again.
    for (const QStringList& row : rows)
        emit owner->adapterUpdate(row);
    for (const auto& reason : reasons)
        emit owner->adapterCannotCount(reason.first, reason.second);
    emit owner->adaptersPresent(listed);
    return true;
}

QbvAdapterMonitorPrivate::Capture* QbvAdapterMonitorPrivate::captureOf(const QString& id)
{
    const auto known = captures.find(id);
    if (known != captures.end())
        return &known->second;
    CPCECaptureDriver* driver = engine->CreateCaptureDriver();
    if (!driver)
        return nullptr;
    // Called on the receive threads: the monitor reads no layers and
    // needs no ordering.
    driver->SetDirectMode(1);
    if (driver->AddAdapter(wide(id), nullptr) != 0) {
        driver->Release();
        return nullptr;
    }
    Capture& capture = captures[id];
    capture.driver = driver;
    capture.key = nextKey++;
    return &capture;
}

void QbvAdapterMonitorPrivate::releaseUnlisted(const QStringList& listed)
{
    std::vector<int> gone;
    for (auto it = captures.begin(); it != captures.end();) {
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        it->second.driver->Release();
        gone.push_back(it->second.key);
        notCounting.erase(it->first);
        it = captures.erase(it);
    }
    std::lock_guard<std::mutex> lock(adapterLock);
    for (int key : gone)
        adapters.erase(key);
}

void QbvAdapterMonitorPrivate::startCaptures()
{
    std::vector<QStringList> rows;
    std::vector<std::pair<QString, QStringList>> reasons;
    for (auto& entry : captures) {
        Capture& capture = entry.second;
        if (capture.failed) {
            // Started again, it opens the interface as it is now (it may
            // have come again under its old name).
            capture.driver->Stop();
            capture.running = false;
            capture.failed = false;
        }
        if (capture.running)
            continue;
        void* context = reinterpret_cast<void*>(static_cast<intptr_t>(capture.key));
        capture.running = capture.driver->Start(this, context) == 0;
        const auto before = notCounting.find(entry.first);
        if (capture.running) {
            if (before == notCounting.end())
                continue;
            notCounting.erase(before);
            std::lock_guard<std::mutex> lock(adapterLock);
            const auto stat = adapters.find(capture.key);
            if (stat != adapters.end())
                rows.push_back(stat->second.row());
            continue;
        }
        {
            // Its last interval ends without a row: the reason stays shown
            // until it counts again.
            std::lock_guard<std::mutex> lock(adapterLock);
            const auto stat = adapters.find(capture.key);
            QStringList unshown;
            if (stat != adapters.end())
                stat->second.closeInterval(&unshown);
        }
        CPCEAdapter* adapter = nullptr;
        capture.driver->GetAdapterAt(0, &adapter);
        const QStringList reason = adapter ? failureOf(adapter) : QStringList();
        if (before == notCounting.end() || before->second != reason)
            reasons.emplace_back(entry.first, reason);
        notCounting[entry.first] = reason;
    }
    // From the start's thread the list gets them by queued delivery.
    for (const QStringList& row : rows)
        emit owner->adapterUpdate(row);
    for (const auto& reason : reasons)
        emit owner->adapterCannotCount(reason.first, reason.second);
}

void QbvAdapterMonitorPrivate::startOnThread()
{
    startRunning = true;
    auto start = [this] {
        startCaptures();
        started = true;
        startRunning = false;
    };
    try {
        starting = std::thread(start);
    } catch (const std::system_error&) {
        start();
    }
}

void QbvAdapterMonitorPrivate::waitForStart()
{
    if (starting.joinable())
        starting.join();
}

void QbvAdapterMonitorPrivate::relist()
{
    enumerate(false);
    if (counting)
        startCaptures();
}

void QbvAdapterMonitorPrivate::OnAdapterFailed(CPCEAdapter*, void* context)
{
    const int key = static_cast<int>(reinterpret_cast<intptr_t>(context));
    QMetaObject::invokeMethod(
        owner,
        [this, key] {
            waitForStart();
            for (auto& capture : captures) {
                if (capture.second.key == key)
                    capture.second.failed = true;
            }
            relist();
        },
        Qt::QueuedConnection);
}

void QbvAdapterMonitorPrivate::OnPacketCaptured(BV_PACKET* packet, void* context)
{
    std::lock_guard<std::mutex> lock(adapterLock);
    auto found = adapters.find(static_cast<int>(reinterpret_cast<intptr_t>(context)));
    if (found == adapters.end()) {
        qCDebug(modelsLog, "OnPacketCaptured: medium type not find");
        return;
    }
    found->second.addPacket(packet->capturedLength);
}

void QbvAdapterMonitorPrivate::closeIntervals()
{
    if (!startRunning && interfaceStates() != interfaces)
        relist();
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
        if (d->enumerate()) {
            d->counting = true;
            d->startOnThread();
        }
    } else {
        d->waitForStart();
        d->counting = false;
        for (auto& capture : d->captures) {
            capture.second.driver->Stop();
            capture.second.running = false;
            capture.second.failed = false;
        }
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
