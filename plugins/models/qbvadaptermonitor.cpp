#include "qbvadaptermonitor.h"

#include "LoggingCategories.h"
#include "bvpce.h"
#include "qbvadapterstat.h"
#include "qbvcapturefailure.h"
#include "qbvleavablethread.h"

#include "BVIpInfo.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The list's threads carry it from the moment they are made, also one that
// the window's thread makes, so that whoever looks at the process (a
// debugger, the tests) knows them as the list's before they first run.
constexpr char kThreadName[] = "QbvAdapterJobs";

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
// Nothing under it waits for an adapter: every list would wait as long.
std::mutex& captureJobLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Whether a start of the driver called off left an opening that has not
// answered: releasing the driver waits for it.
bool openingsLeft(CPCECaptureDriver* driver)
{
    int openings = 0;
    return driver->GetOpeningsLeft(&openings) == 0 && openings > 0;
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

// A thread of a small stack for one adapter's capture calls (a driver's
// start, stop and release), which go no deeper: where memory is short it
// leaves the rest to the adapters' receive threads. Its owner joins it once
// its work ended.
class LaneThread {
public:
    LaneThread() = default;
    LaneThread(const LaneThread&) = delete;
    LaneThread& operator=(const LaneThread&) = delete;
    ~LaneThread() { join(); }

    // 0, or why no thread could be had (an errno).
    int start(std::function<void()> work)
    {
        auto* handed = new (std::nothrow) std::function<void()>(std::move(work));
        if (!handed)
            return ENOMEM;
        pthread_attr_t attributes;
        int rc = pthread_attr_init(&attributes);
        if (rc == 0) {
            rc = pthread_attr_setstacksize(&attributes, kStackBytes);
            if (rc == 0)
                rc = pthread_create(&m_thread, &attributes, &LaneThread::run, handed);
            pthread_attr_destroy(&attributes);
        }
        if (rc != 0) {
            delete handed;
            return rc;
        }
        pthread_setname_np(m_thread, kThreadName);
        m_started = true;
        return 0;
    }
    void join()
    {
        if (m_started)
            pthread_join(m_thread, nullptr);
        m_started = false;
    }

private:
    static constexpr size_t kStackBytes = 512 * 1024;

    static void* run(void* work)
    {
        const std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(work));
        (*own)();
        return nullptr;
    }

    pthread_t m_thread{};
    bool m_started = false;
};

} // namespace

class QbvAdapterMonitorPrivate final : public IPCECaptureCallback {
public:
    explicit QbvAdapterMonitorPrivate(QbvAdapterMonitor* owner);

    // ---- On the GUI thread ----
    // The monitor goes: nothing is told any more, and what is left is
    // freed now, or by the job thread once its jobs and every lane are
    // done, so that the monitor's end does not wait for an adapter to
    // open; the program's end waits for that thread.
    void leave();
    // Hands the job to the job thread, which is made when none runs and
    // ends when it has no job left. Also from a lane, with its answer.
    void post(std::function<void()> job);
    // Returns once every job handed over has run, on the job thread and
    // every lane, and their threads ended. Only where no opening can be
    // under way that does not answer: as the list is made.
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
    // each on its lane, which answers with a job: one that cannot start is
    // told with its reason, one that counts again gets its row back.
    // Counting switched off since the job was handed over (switchedOff no
    // longer at since) ends it, and a start on a lane that has not begun by
    // then opens nothing: the job may wait behind others.
    void startCaptures(unsigned since);
    // What a start on a lane found.
    struct Answer;
    void startAnswered(const Answer& answer);
    // Stops every capture that runs or starts, calling off a start under
    // way: no lane waits for an adapter to open.
    void stopCaptures();
    // Lists again when the interfaces changed, and starts what is new
    // while counting; so too once an opening that a call-off left answered.
    void followInterfaces(unsigned since);
    // Lists again, and starts what is new while counting.
    void relist(unsigned since);
    // The list went: every capture goes, on its lane where its driver may
    // be in use there.
    void releaseCaptures();

    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t, void*) override {}
    // On the adapter's receive thread: the capture starts again, or goes
    // with its adapter, on its lane.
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
    // no other. Its driver's calls run on its lane.
    struct Capture {
        CPCECaptureDriver* driver = nullptr;  // one reference
        int key = 0;                          // of its counters, its driver's context and its lane
        QString interfaceName;
        // Its driver runs, or will once its lane did what it was handed.
        bool running = false;
        bool failed = false;                  // its reception ended by an error
        // Starts handed to its lane that have not answered.
        int startsPending = 0;
        // Counts what is handed to its lane: an answer tells whether the
        // driver runs only when nothing was handed after it.
        unsigned handed = 0;
        // A start called off left an opening of it that has not answered:
        // its driver starts once it did.
        bool leftOpening = false;
        bool laned = false;                   // its lane had work
    };

    struct Answer {
        int key = 0;
        unsigned since = 0;
        unsigned round = 0;
        unsigned handed = 0;
        bool started = false;
        bool leftOpening = false;
        // It was tried and cannot count, for the reason given (a call-off
        // or an opening left before is no such failure).
        bool cannotCount = false;
        QStringList reason;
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
    // Starts of each switch-on or listing that have not answered, by round.
    std::map<unsigned, int> pendingRounds;
    unsigned lastRound = 0;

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

    // A capture's lane: its driver's calls one after another, on a thread
    // of its own while it has any, so that an adapter whose opening hangs
    // holds its own row only.
    struct Lane {
        std::deque<std::function<void()>> jobs;
        bool busy = false;
        // Its capture went: the lane goes once its thread was joined.
        bool retired = false;
        LaneThread thread;
    };
    void postToLane(int key, std::function<void()> job, bool retire = false);
    void runLane(int key);
    // Joins the lane's thread once it ended; on the GUI thread.
    void joinLane(int key);
    // Joins every lane's thread; none may be busy. Under jobLock.
    void joinLanes();
    bool laneBusy(int key);
    void startOnLane(const QString& id, Capture& capture, unsigned since, unsigned round);
    void stopOnLane(Capture& capture);
    void releaseCapture(Capture& capture);
    // Whether its driver may be in use: it runs, waits for an opening or
    // its lane has work. Then it is released on its lane, never here: a
    // release waits for the openings its driver left, and the jobs of
    // every list wait for this one's meanwhile.
    bool inUse(const Capture& capture);
    // The row counts (again): its reason goes and its row is told.
    void noteCounting(const QString& id, int key, std::vector<QStringList>& rows);
    // The row cannot count: its last interval ends without a row, and the
    // reason, when new, is told.
    void noteNotCounting(const QString& id, int key, const QStringList& reason,
                         std::vector<std::pair<QString, QStringList>>& reasons);

    std::mutex jobLock;
    // A job or a lane's end came; with jobLock.
    std::condition_variable jobsChanged;
    std::deque<std::function<void()>> jobs;
    QbvLeavableThread jobThread;
    bool jobThreadBusy = false;
    std::map<int, Lane> lanes;
    int lanesBusy = 0;
    // The monitor went: the job thread frees what is left once its jobs
    // and every lane are done.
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
    // The jobs under way end, and no start not begun yet opens anything.
    counting = false;
    ++switchedOff;
    {
        std::lock_guard<std::recursive_mutex> lock(ownerLock);
        owner = nullptr;
    }
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(jobLock);
        left = true;
        busy = jobThreadBusy || lanesBusy > 0;
        if (jobThreadBusy)
            jobThread.leave();
    }
    if (!busy) {
        // Ended and not joined yet.
        if (jobThread.joinable())
            jobThread.join();
        {
            std::lock_guard<std::mutex> lock(jobLock);
            joinLanes();
        }
        std::unique_lock<std::mutex> capturing(captureJobLock(), std::try_to_lock);
        if (capturing.owns_lock() &&
            std::none_of(captures.begin(), captures.end(), [this](const auto& entry) { return inUse(entry.second); })) {
            delete this;
            return;
        }
    }
    // A list that went before still ends its jobs, or a capture of this
    // one may be in use on its lane: this one's job thread releases them
    // and frees it after them (post leaves that thread).
    post([this] { releaseCaptures(); });
}

QbvAdapterMonitorPrivate::~QbvAdapterMonitorPrivate()
{
    // Releasing the last reference stops capture before it returns: none
    // is in use any more.
    for (const auto& capture : captures)
        capture.second.driver->Release();
    if (engine)
        engine->Release();
}

void QbvAdapterMonitorPrivate::post(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(jobLock);
    jobs.push_back(std::move(job));
    jobsChanged.notify_all();
    if (jobThreadBusy)
        return;
    // One that ended and has not been joined yet.
    if (jobThread.joinable())
        jobThread.join();
    jobThreadBusy = true;
    try {
        jobThread = QbvLeavableThread([this] { runJobs(true); }, kThreadName);
        // On the GUI thread: a lane posts only while the job thread of a
        // list that went waits for it.
        if (left)
            jobThread.leave();
    } catch (const std::system_error&) {
        lock.unlock();
        runJobs(false);
    }
}

void QbvAdapterMonitorPrivate::runJobs(bool onJobThread)
{
    bool ownerGone = false;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobLock);
            // Once the list went, its lanes' answers come here until the
            // last of them is done.
            if (left)
                jobsChanged.wait(lock, [this] { return !jobs.empty() || lanesBusy == 0; });
            if (jobs.empty()) {
                jobThreadBusy = false;
                ownerGone = left;
                if (ownerGone)
                    joinLanes();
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
    for (;;) {
        QbvLeavableThread ending;
        {
            std::unique_lock<std::mutex> lock(jobLock);
            jobsChanged.wait(lock, [this] { return lanesBusy == 0; });
            ending = std::move(jobThread);
            if (!ending.joinable() && !jobThreadBusy) {
                joinLanes();
                return;
            }
        }
        // A lane's answer may make the job thread anew meanwhile.
        if (ending.joinable())
            ending.join();
    }
}

void QbvAdapterMonitorPrivate::postToLane(int key, std::function<void()> job, bool retire)
{
    std::unique_lock<std::mutex> lock(jobLock);
    Lane& lane = lanes[key];
    lane.jobs.push_back(std::move(job));
    lane.retired = lane.retired || retire;
    if (lane.busy)
        return;
    // One that ended and has not been joined yet.
    lane.thread.join();
    lane.busy = true;
    ++lanesBusy;
    if (lane.thread.start([this, key] { runLane(key); }) == 0)
        return;
    // No thread to be had: it waits its turn here.
    std::function<void()> only = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lane.busy = false;
    --lanesBusy;
    lock.unlock();
    only();
}

void QbvAdapterMonitorPrivate::runLane(int key)
{
    bool ownerGone = false;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(jobLock);
            // Not erased while busy.
            Lane& lane = lanes.at(key);
            if (lane.jobs.empty()) {
                lane.busy = false;
                --lanesBusy;
                ownerGone = left;
                jobsChanged.notify_all();
                break;
            }
            job = std::move(lane.jobs.front());
            lane.jobs.pop_front();
        }
        job();
    }
    // The job thread of a list that went joins it before the list goes.
    if (!ownerGone)
        toOwner([this, key](QbvAdapterMonitor* monitor) {
            QMetaObject::invokeMethod(monitor, [this, key] { joinLane(key); }, Qt::QueuedConnection);
        });
}

void QbvAdapterMonitorPrivate::joinLane(int key)
{
    std::lock_guard<std::mutex> lock(jobLock);
    const auto lane = lanes.find(key);
    if (lane == lanes.end() || lane->second.busy)
        return;
    lane->second.thread.join();
    if (lane->second.retired)
        lanes.erase(lane);
}

void QbvAdapterMonitorPrivate::joinLanes()
{
    for (auto& lane : lanes)
        lane.second.thread.join();
}

bool QbvAdapterMonitorPrivate::laneBusy(int key)
{
    std::lock_guard<std::mutex> lock(jobLock);
    const auto lane = lanes.find(key);
    return lane != lanes.end() && lane->second.busy;
}

bool QbvAdapterMonitorPrivate::inUse(const Capture& capture)
{
    return capture.running || capture.leftOpening || capture.startsPending > 0 || laneBusy(capture.key) ||
           openingsLeft(capture.driver);
}

void QbvAdapterMonitorPrivate::startOnLane(const QString& id, Capture& capture, unsigned since, unsigned round)
{
    capture.running = true;
    capture.laned = true;
    ++capture.startsPending;
    const unsigned handed = ++capture.handed;
    CPCECaptureDriver* driver = capture.driver;
    const int key = capture.key;
    postToLane(key, [this, driver, key, id, since, round, handed] {
        Answer answer;
        answer.key = key;
        answer.since = since;
        answer.round = round;
        answer.handed = handed;
        // A call-off stays in force until the driver stops, and a start
        // called off while its opening hung left the adapter to that
        // opening: the driver takes it again. Stopped before the switch-off
        // is read, so that a call-off that comes after that stays in force
        // and ends the start at once, rather than the stop undoing it.
        driver->Stop();
        if (switchedOff == since) {
            int count = 0;
            driver->GetAdapterCount(&count);
            if (count == 0)
                driver->AddAdapter(wide(id), nullptr);
            answer.started = driver->Start(this, reinterpret_cast<void*>(static_cast<intptr_t>(key))) == 0;
            if (!answer.started) {
                PCE_ADAPTER_FAILURE said;
                const bool calledOff = driver->GetStartFailure(&said) == 0 && said.calledOff != 0;
                const bool stillOpening = driver->GetAdapterFailure(0, &said) == 0 && said.stillOpening != 0;
                answer.cannotCount = !calledOff && !stillOpening;
                CPCEAdapter* adapter = nullptr;
                if (answer.cannotCount && driver->GetAdapterAt(0, &adapter) == 0 && adapter)
                    answer.reason = failureOf(adapter);
            }
        }
        // Also when it opened nothing: an earlier start may have left one.
        answer.leftOpening = openingsLeft(driver);
        post([this, answer] { startAnswered(answer); });
    });
}

void QbvAdapterMonitorPrivate::stopOnLane(Capture& capture)
{
    capture.running = false;
    ++capture.handed;
    CPCECaptureDriver* driver = capture.driver;
    postToLane(capture.key, [driver] { driver->Stop(); });
}

void QbvAdapterMonitorPrivate::releaseCapture(Capture& capture)
{
    if (!capture.laned || !inUse(capture)) {
        capture.driver->Release();
        std::lock_guard<std::mutex> lock(jobLock);
        const auto lane = lanes.find(capture.key);
        if (lane != lanes.end()) {
            lane->second.thread.join();
            lanes.erase(lane);
        }
        return;
    }
    // A start under way on its lane ends at once; an opening it left keeps
    // the lane until it answers.
    capture.driver->CallOffStart();
    CPCECaptureDriver* driver = capture.driver;
    postToLane(
        capture.key,
        [driver] {
            driver->Stop();
            driver->Release();
        },
        true);
}

void QbvAdapterMonitorPrivate::releaseCaptures()
{
    for (auto& capture : captures)
        releaseCapture(capture.second);
    captures.clear();
    notCounting.clear();
    std::lock_guard<std::mutex> lock(adapterLock);
    adapters.clear();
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
        releaseCapture(it->second);
        gone.push_back(it->second.key);
        notCounting.erase(it->first);
        it = captures.erase(it);
    }
    std::lock_guard<std::mutex> lock(adapterLock);
    for (int key : gone)
        adapters.erase(key);
}

void QbvAdapterMonitorPrivate::noteCounting(const QString& id, int key, std::vector<QStringList>& rows)
{
    const auto before = notCounting.find(id);
    if (before == notCounting.end())
        return;
    notCounting.erase(before);
    std::lock_guard<std::mutex> lock(adapterLock);
    const auto stat = adapters.find(key);
    if (stat != adapters.end())
        rows.push_back(stat->second.row());
}

void QbvAdapterMonitorPrivate::noteNotCounting(const QString& id, int key, const QStringList& reason,
                                               std::vector<std::pair<QString, QStringList>>& reasons)
{
    {
        // Its last interval ends without a row: the reason stays shown
        // until it counts again.
        std::lock_guard<std::mutex> lock(adapterLock);
        const auto stat = adapters.find(key);
        QStringList unshown;
        if (stat != adapters.end())
            stat->second.closeInterval(&unshown);
    }
    const auto before = notCounting.find(id);
    if (before == notCounting.end() || before->second != reason)
        reasons.emplace_back(id, reason);
    notCounting[id] = reason;
}

void QbvAdapterMonitorPrivate::startCaptures(unsigned since)
{
    const unsigned round = ++lastRound;
    int handed = 0;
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
            stopOnLane(capture);
            capture.failed = false;
        }
        if (capture.running)
            continue;
        if (down) {
            noteNotCounting(entry.first, capture.key, downReason(), reasons);
            continue;
        }
        if (capture.leftOpening) {
            // Its row waits for that opening, which holds no other.
            if (openingsLeft(capture.driver))
                continue;
            capture.leftOpening = false;
        }
        startOnLane(entry.first, capture, since, round);
        ++handed;
    }
    if (!ended && handed > 0)
        pendingRounds[round] = handed;
    toOwner([&](QbvAdapterMonitor* monitor) {
        for (const auto& reason : reasons)
            emit monitor->adapterCannotCount(reason.first, reason.second);
        if (!ended && handed == 0)
            emit monitor->adaptersStarted();
    });
}

void QbvAdapterMonitorPrivate::startAnswered(const Answer& answer)
{
    std::vector<QStringList> rows;
    std::vector<std::pair<QString, QStringList>> reasons;
    for (auto& entry : captures) {
        Capture& capture = entry.second;
        if (capture.key != answer.key)
            continue;
        --capture.startsPending;
        if (answer.handed == capture.handed)
            capture.running = answer.started;
        capture.leftOpening = answer.leftOpening;
        if (answer.started)
            noteCounting(entry.first, capture.key, rows);
        else if (answer.cannotCount)
            noteNotCounting(entry.first, capture.key, answer.reason, reasons);
        break;
    }
    bool roundDone = false;
    const auto round = pendingRounds.find(answer.round);
    if (round != pendingRounds.end() && --round->second == 0) {
        pendingRounds.erase(round);
        roundDone = answer.since == switchedOff;
    }
    toOwner([&](QbvAdapterMonitor* monitor) {
        for (const QStringList& row : rows)
            emit monitor->adapterUpdate(row);
        for (const auto& reason : reasons)
            emit monitor->adapterCannotCount(reason.first, reason.second);
        if (roundDone)
            emit monitor->adaptersStarted();
    });
}

void QbvAdapterMonitorPrivate::stopCaptures()
{
    for (auto& capture : captures) {
        Capture& each = capture.second;
        each.failed = false;
        if (!each.running && each.startsPending == 0)
            continue;
        // A start under way returns at once: the list waits for no adapter
        // to open, and an opening that hangs keeps only its own thread.
        each.driver->CallOffStart();
        stopOnLane(each);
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
    if (!counting && !following)
        return;
    if (interfaceStates() != interfaces) {
        relist(since);
        return;
    }
    const bool openingAnswered = std::any_of(captures.begin(), captures.end(), [](const auto& entry) {
        return entry.second.leftOpening && !openingsLeft(entry.second.driver);
    });
    if (counting && openingAnswered)
        startCaptures(since);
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
