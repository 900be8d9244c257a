#include "qbvadaptermonitor.h"

#include "LoggingCategories.h"
#include "bvpce.h"
#include "qbvadapterstat.h"
#include "qbvcapturefailure.h"
#include "qbvleavablethread.h"

#include "BVIpInfo.h"
#include "bvbcl.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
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
    const QString words = QString::fromUtf16(failure.text);
    QStringList lines{failure.noMemory != 0 ? QbvCaptureFailure::lackOfMemory(words) : words};
    if (failure.accessDenied != 0)
        lines << QbvCaptureFailure::rightsNeeded();
    return lines;
}

// The system's network interfaces as far as the adapters' rows go.
struct InterfaceStates {
    // Index, name, administrative and operational state, and IPv4
    // addresses: an interface that comes, goes, comes again under its old
    // name, is set up or down or gets another address changes it.
    QStringList summary;
    // Names of the interfaces set down.
    QSet<QString> down;

    bool operator!=(const InterfaceStates& other) const { return summary != other.summary; }
};

InterfaceStates interfaceStates()
{
    InterfaceStates states;
    CBVIpInfo ipInfo;
    const _BVIPI_QUERY_INFO* snapshot = ipInfo.Query();
    for (uint32_t i = 0; i < snapshot->interfaceCount; ++i) {
        const BVIPI_INTERFACE& entry = snapshot->interfaces[i];
        const QString name = QString::fromUtf16(entry.descr);
        states.summary << QStringLiteral("%1:%2:%3:%4").arg(entry.index).arg(name).arg(entry.adminStatus).arg(entry.operStatus);
        if (entry.adminStatus == BVIPI_ADMIN_DOWN)
            states.down.insert(name);
    }
    for (uint32_t i = 0; i < snapshot->addressCount; ++i) {
        const BVIPI_ADDRESS& address = snapshot->addresses[i];
        states.summary << QStringLiteral("%1=%2").arg(address.index).arg(address.addr);
    }
    return states;
}

// What a down adapter shows, whether it was down when listed or went down
// while counting.
QStringList downReason()
{
    return {QString::fromLocal8Bit(std::strerror(ENETDOWN))};
}

// Held by whatever lists adapters or opens and closes their captures: a
// list that went may still be ending its jobs while the next one lists.
std::mutex& captureJobLock()
{
    static auto* lock = new std::mutex;
    return *lock;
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

    // ---- On the GUI thread ----
    // The monitor goes: nothing is told any more, and what is left is
    // freed now, or by the job thread once its jobs are done, so that the
    // monitor's end does not wait for an adapter to open; the program's end
    // waits for that thread.
    void leave();
    // Hands the job to the job thread, which is made when none runs and
    // ends when it has no job left.
    void post(std::function<void()> job);
    // Returns once every job handed over has run and the job thread ended.
    void waitForJobs();
    // The tick: while counting, every adapter's interval ends, whether
    // packets came or not; the interfaces are looked at again.
    void closeIntervals();
    // The tick runs while counting or following.
    void followTick();

    // ---- Jobs: on the job thread, or on the GUI thread while none runs ----
    // Lists the adapters, each with a capture of its own (not started
    // here). Restarting, every adapter's counters begin at 0 and every row
    // is reported; otherwise the adapters listed before keep theirs and
    // only the rows of new ones, and of ones whose address or speed
    // changed, are reported.
    bool enumerate(bool restart);
    // The capture of the adapter, made when there is none; null when no
    // capture module takes the id.
    struct Capture;
    Capture* captureOf(const QString& id);
    // Releases the captures of the adapters that are not listed any more.
    void releaseUnlisted(const QStringList& listed);
    // Starts every capture that does not run, or whose reception ended by
    // an error, unless its interface is down (one that runs then stops);
    // one that cannot start is told with its reason, one that counts again
    // gets its row back. Counting switched off since the job was handed
    // over (switchedOff no longer at since) ends it at the next adapter,
    // or before the first: an adapter may take long to open, there may be
    // many, and the job may wait behind others.
    void startCaptures(unsigned since);
    void stopCaptures();
    // Lists again when the interfaces changed, and starts what is new
    // while counting.
    void followInterfaces(unsigned since);
    // Lists again, and starts what is new while counting.
    void relist(unsigned since);

    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t, void*) override {}
    // On the adapter's receive thread: the capture starts again, or goes
    // with its adapter, on the job thread.
    void OnAdapterFailed(CPCEAdapter* adapter, void* context) override;
    // Calls tell with the monitor, unless it has gone; the monitor does
    // not go meanwhile.
    template <typename Tell>
    void toOwner(Tell tell)
    {
        std::lock_guard<std::recursive_mutex> lock(ownerLock);
        if (owner)
            tell(owner);
    }

    // One per listed adapter: a driver of its own holds it, so that there
    // is no bound on the adapters counted and one that cannot start stops
    // no other.
    struct Capture {
        CPCECaptureDriver* driver = nullptr;  // one reference
        int key = 0;                          // of its counters, and its driver's context
        QString interfaceName;
        bool running = false;                 // its driver started
        bool failed = false;                  // its reception ended by an error
    };

    // Counting is on (from "enable" true to false); set on the GUI thread.
    std::atomic<bool> counting{false};
    // The list follows the adapters without counting ("follow"); set on
    // the GUI thread.
    std::atomic<bool> following{false};
    // Counted up whenever counting is switched off, so that an opening
    // under way ends even when counting is switched on again meanwhile.
    std::atomic<unsigned> switchedOff{0};
    // A look at the interfaces is waiting for the job thread.
    std::atomic<bool> followQueued{false};

    // The jobs' own, touched by one job at a time.
    InterfaceStates interfaces;
    std::map<QString, Capture> captures;
    int nextKey = 0;
    // The listed adapters that are not counted, with the reason.
    std::map<QString, QStringList> notCounting;

    std::atomic<quint32> gateway{0};
    std::atomic<quint64> maxLinkSpeed{0};
    // Every listed adapter's counters, by the key of its capture.
    std::map<int, AdapterStat> adapters;
    // A standard mutex, which ThreadSanitizer sees, not a QMutex: the tick
    // reads the counters that the receive threads write.
    std::mutex adapterLock;
    CPCECaptureEngine* engine = nullptr;
    // Null once the monitor went; read under ownerLock off the GUI thread.
    QbvAdapterMonitor* owner;
    std::recursive_mutex ownerLock;
    QTimer* tick;

private:
    ~QbvAdapterMonitorPrivate();
    void runJobs(bool onJobThread);

    std::mutex jobLock;
    std::deque<std::function<void()>> jobs;
    QbvLeavableThread jobThread;
    bool jobThreadBusy = false;
    // The monitor went while jobs ran: the job thread frees what is left.
    bool left = false;
};

QbvAdapterMonitorPrivate::QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner)
    : owner(owner), tick(new QTimer(owner))
{
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(QBV_ADAPTER_INTERVAL_MS);
    QObject::connect(tick, &QTimer::timeout, owner, [this] { closeIntervals(); });
    BVPCE_GetDefaultCaptureEngine(&engine);
}

void QbvAdapterMonitorPrivate::leave()
{
    delete tick;
    tick = nullptr;
    // The jobs under way end at the next adapter.
    counting = false;
    ++switchedOff;
    {
        std::lock_guard<std::recursive_mutex> lock(ownerLock);
        owner = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(jobLock);
        if (jobThreadBusy) {
            left = true;
            jobThread.leave();
            return;
        }
    }
    // One that ended and has not been joined yet.
    if (jobThread.joinable())
        jobThread.join();
    {
        std::unique_lock<std::mutex> capturing(captureJobLock(), std::try_to_lock);
        if (capturing.owns_lock()) {
            delete this;
            return;
        }
    }
    // A list that went before still ends its jobs: this one's thread frees
    // it after them (post leaves that thread).
    {
        std::lock_guard<std::mutex> lock(jobLock);
        left = true;
    }
    post([] {});
}

QbvAdapterMonitorPrivate::~QbvAdapterMonitorPrivate()
{
    // Releasing the last reference stops capture before it returns.
    for (const auto& capture : captures)
        capture.second.driver->Release();
    if (engine)
        engine->Release();
}

void QbvAdapterMonitorPrivate::post(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(jobLock);
    jobs.push_back(std::move(job));
    if (jobThreadBusy)
        return;
    // One that ended and has not been joined yet.
    if (jobThread.joinable())
        jobThread.join();
    jobThreadBusy = true;
    try {
        jobThread = QbvLeavableThread([this] { runJobs(true); });
        if (left)
            jobThread.leave();
    } catch (const std::system_error&) {
        lock.unlock();
        runJobs(false);
    }
}

void QbvAdapterMonitorPrivate::runJobs(bool onJobThread)
{
    if (onJobThread)
        BVBCL_SetThreadName("QbvAdapterJobs");
    bool ownerGone = false;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(jobLock);
            if (jobs.empty()) {
                jobThreadBusy = false;
                ownerGone = left;
                break;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        std::lock_guard<std::mutex> capturing(captureJobLock());
        job();
    }
    if (ownerGone) {
        // Nobody posts or frees anything of the list any more; this thread
        // was left, and is joined once it ended.
        std::lock_guard<std::mutex> capturing(captureJobLock());
        delete this;
        return;
    }
    // No thread of the list's is left once its work is done.
    if (onJobThread)
        toOwner([this](QbvAdapterMonitor* monitor) {
            QMetaObject::invokeMethod(monitor, [this] {
                std::lock_guard<std::mutex> lock(jobLock);
                if (!jobThreadBusy && jobThread.joinable())
                    jobThread.join();
            }, Qt::QueuedConnection);
        });
}

void QbvAdapterMonitorPrivate::waitForJobs()
{
    QbvLeavableThread ending;
    {
        std::lock_guard<std::mutex> lock(jobLock);
        ending = std::move(jobThread);
    }
    // Only the GUI thread hands jobs over: the thread ends with the last one.
    if (ending.joinable())
        ending.join();
}

bool QbvAdapterMonitorPrivate::enumerate(bool restart)
{
    if (!engine)
        return false;
    // Before the listing, so that a change while it runs is seen next time.
    interfaces = interfaceStates();
    std::vector<ADAPTER_INFO*> records;
    engine->EnumAdapters(records);
    quint64 fastest = 0;
    std::map<int, AdapterStat> listedStats;
    QStringList listed;
    for (ADAPTER_INFO* info : records) {
        if (info->linkSpeed > fastest) {
            fastest = info->linkSpeed;
            gateway = info->defaultGateway;
        }
        const AdapterStat stat(*info);
        const QString interfaceName = QString::fromUtf16(info->connectionName);
        delete info;
        if (Capture* capture = captureOf(stat.adapterId)) {
            capture->interfaceName = interfaceName;
            listedStats.emplace(capture->key, stat);
            listed.append(stat.adapterId);
        }
    }
    maxLinkSpeed = fastest;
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
    // Emitted without the lock: a directly connected slot may read the
    // properties again.
    toOwner([&](QbvAdapterMonitor* monitor) {
        for (const QStringList& row : rows)
            emit monitor->adapterUpdate(row);
        for (const auto& reason : reasons)
            emit monitor->adapterCannotCount(reason.first, reason.second);
        emit monitor->adaptersPresent(listed);
    });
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
    // Called on the receive threads: the monitor reads no layers, needs no
    // ordering and counts only the frames' lengths.
    driver->SetDirectMode(1);
    driver->SetLengthsOnly(1);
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

void QbvAdapterMonitorPrivate::startCaptures(unsigned since)
{
    std::vector<QStringList> rows;
    std::vector<std::pair<QString, QStringList>> reasons;
    bool ended = false;
    for (auto& entry : captures) {
        if (switchedOff != since) {
            ended = true;
            break;
        }
        Capture& capture = entry.second;
        const bool down = interfaces.down.contains(capture.interfaceName);
        if (capture.failed || (down && capture.running)) {
            // Started again, it opens the interface as it is now (it may
            // have come again under its old name).
            capture.driver->Stop();
            capture.running = false;
            capture.failed = false;
        }
        if (capture.running)
            continue;
        QStringList reason = downReason();
        if (!down) {
            void* context = reinterpret_cast<void*>(static_cast<intptr_t>(capture.key));
            capture.running = capture.driver->Start(this, context) == 0;
            CPCEAdapter* adapter = nullptr;
            if (!capture.running && capture.driver->GetAdapterAt(0, &adapter) == 0 && adapter)
                reason = failureOf(adapter);
        }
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
        if (before == notCounting.end() || before->second != reason)
            reasons.emplace_back(entry.first, reason);
        notCounting[entry.first] = reason;
    }
    toOwner([&](QbvAdapterMonitor* monitor) {
        for (const QStringList& row : rows)
            emit monitor->adapterUpdate(row);
        for (const auto& reason : reasons)
            emit monitor->adapterCannotCount(reason.first, reason.second);
        if (!ended)
            emit monitor->adaptersStarted();
    });
}

void QbvAdapterMonitorPrivate::stopCaptures()
{
    for (auto& capture : captures) {
        capture.second.driver->Stop();
        capture.second.running = false;
        capture.second.failed = false;
    }
}

void QbvAdapterMonitorPrivate::relist(unsigned since)
{
    enumerate(false);
    if (counting)
        startCaptures(since);
}

void QbvAdapterMonitorPrivate::followInterfaces(unsigned since)
{
    followQueued = false;
    if ((counting || following) && interfaceStates() != interfaces)
        relist(since);
}

void QbvAdapterMonitorPrivate::OnAdapterFailed(CPCEAdapter*, void* context)
{
    const int key = static_cast<int>(reinterpret_cast<intptr_t>(context));
    toOwner([this, key](QbvAdapterMonitor* monitor) {
        QMetaObject::invokeMethod(
            monitor,
            [this, key] {
                const unsigned since = switchedOff;
                post([this, key, since] {
                    for (auto& capture : captures) {
                        if (capture.second.key == key)
                            capture.second.failed = true;
                    }
                    relist(since);
                });
            },
            Qt::QueuedConnection);
    });
}

void QbvAdapterMonitorPrivate::OnPacketCaptured(BV_PACKET* packet, void* context)
{
    std::lock_guard<std::mutex> lock(adapterLock);
    auto found = adapters.find(static_cast<int>(reinterpret_cast<intptr_t>(context)));
    if (found == adapters.end()) {
        qCDebug(modelsLog, "OnPacketCaptured: medium type not find");
        return;
    }
    // The wire length: the capture keeps only a slice of each frame.
    found->second.addPacket(packet->originalLength);
}

void QbvAdapterMonitorPrivate::closeIntervals()
{
    if (!followQueued.exchange(true)) {
        const unsigned since = switchedOff;
        post([this, since] { followInterfaces(since); });
    }
    if (!counting)
        return;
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

void QbvAdapterMonitorPrivate::followTick()
{
    if (counting || following)
        tick->start();
    else
        tick->stop();
}

QbvAdapterMonitor::QbvAdapterMonitor() : QbvAdapterMonitor(nullptr) {}

QbvAdapterMonitor::QbvAdapterMonitor(QObject* parent) : QObject(parent)
{
    BVPCE_RegisterSystemDrivers();
    d = new QbvAdapterMonitorPrivate(this);
}

QbvAdapterMonitor::~QbvAdapterMonitor()
{
    d->leave();
    d = nullptr;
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
    return d->counting;
}

void QbvAdapterMonitor::setEnable(bool on)
{
    if (on) {
        if (!d->engine)
            return;
        d->counting = true;
        // Taken now: a switch-off before the job runs ends it.
        const unsigned since = d->switchedOff;
        // The jobs may outlive the monitor (leave).
        QbvAdapterMonitorPrivate* jobs = d;
        d->post([jobs, since] {
            jobs->enumerate(true);
            if (jobs->counting)
                jobs->startCaptures(since);
        });
    } else {
        d->counting = false;
        ++d->switchedOff;
        QbvAdapterMonitorPrivate* jobs = d;
        d->post([jobs] { jobs->stopCaptures(); });
    }
    d->followTick();
}

bool QbvAdapterMonitor::follow() const
{
    return d->following;
}

void QbvAdapterMonitor::setFollow(bool on)
{
    if (on == d->following || (on && !d->engine))
        return;
    d->following = on;
    if (on) {
        // The adapters that came or went since the last listing show now.
        QbvAdapterMonitorPrivate* jobs = d;
        d->post([jobs] { jobs->enumerate(false); });
    }
    d->followTick();
}

QString QbvAdapterMonitor::maxAdapterBandwidth() const
{
    const quint64 mbps = d->maxLinkSpeed / 1000u / 1000u;
    return QString::number(mbps == 0 ? QBV_UNKNOWN_ADAPTER_MBPS : mbps);
}

bool QbvAdapterMonitor::initAdapterList()
{
    d->waitForJobs();
    std::lock_guard<std::mutex> capturing(captureJobLock());
    return d->enumerate(true);
}

uint QbvAdapterMonitor::gateWay() const
{
    return d->gateway;
}
