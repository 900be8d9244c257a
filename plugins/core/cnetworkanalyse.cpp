#include "cnetworkanalyse.h"

#include "ccaptureworker.h"
#include "LoggingCategories.h"
#include "qbvadapterid.h"
#include "qbvcapturefailure.h"
#include "qbvdialogparts.h"

#include <QDateTime>
#include <QDebug>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <utility>

namespace {

// Pause after the driver stopped delivering, before the stop time is taken.
constexpr unsigned long kStopSettleMs = 1000;

#ifdef TORVA_HAVE_BVPCE
const char16_t* wide(const QString& text)
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}
#endif

// The head, a line per adapter, and what capturing needs when the lack of
// it was the reason.
QString failureText(const QString& head, const QStringList& lines, bool accessDenied)
{
    QStringList text{head};
    text += lines;
    if (accessDenied)
        text << QbvCaptureFailure::rightsNeeded();
    return text.join(QLatin1Char('\n'));
}

#ifdef TORVA_HAVE_BVPCE
// An accept filter that is switched off: the set passes no packet.
constexpr char kPassNothing[] = "<PacketFilter version=\"820\"><Filter name=\"\" color=\"000000\" desc=\"\" "
                                "type=\"1\" enable=\"false\"/></PacketFilter>";
#endif

// The packets' clock goes by it too: a run's time and its packets' agree
// across a suspend.
qint64 bootMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

CNetworkAnalyse::CNetworkAnalyse()
    : m_worker(new CCaptureWorker), m_clocks{&QDateTime::currentMSecsSinceEpoch, &bootMs}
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
    stopRunningCapture();
    // Waits for a start still under way (release does not).
    m_worker.reset();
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
    if (BVPCE_RegisterSystemDrivers() == 2)
        qCWarning(corePluginLog) << "the capture driver's name is not recorded in the machine hive: writing there needs "
                                    "root, and this program runs as the operator (capture does not need it)";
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

QMessageBox* CNetworkAnalyse::reportCaptureFailure(const QString& text, bool runGoesOn)
{
    qCWarning(corePluginLog) << text;
    // Not blocking: a scheduled analysis may start capture unattended. A
    // run that goes on is no error, and holds up no window: "结束分析" and
    // the rest answer while it stands.
    auto* box = runGoesOn ? new QMessageBox(QMessageBox::Information, tr("提示"), text, QMessageBox::Ok)
                          : new QMessageBox(QMessageBox::Warning, tr("错误"), text, QMessageBox::Ok);
    qbvShowUnaskedNoticeBox(box, runGoesOn ? Qt::NonModal : Qt::ApplicationModal);
    return box;
}

void CNetworkAnalyse::closeStillOpeningNotice()
{
    // Left unanswered, it would stand for a run that is over.
    if (m_joinedLook)
        m_joinedLook->stop();
    m_joinedLookPending = false;
    m_stillOpeningNames.clear();
    if (m_stillOpeningBox)
        m_stillOpeningBox->close();
    m_stillOpeningBox.clear();
}

void CNetworkAnalyse::release(CNetworkAnalyse* analyse)
{
    if (!analyse)
        return;
    analyse->stopRunningCapture();
    int openingsLeft = 0;
#ifdef TORVA_HAVE_BVPCE
    if (analyse->m_driver)
        analyse->m_driver->GetOpeningsLeft(&openingsLeft);
#endif
    {
        std::lock_guard<std::mutex> lock(analyse->m_leaveMutex);
        analyse->m_left = analyse->m_opening > 0 || openingsLeft > 0;
    }
    if (analyse->m_left) {
        qCInfo(corePluginLog) << "a start called off still opens its adapters: the program's end waits a while for it";
#ifdef TORVA_HAVE_BVPCE
        // The driver's release waits for the openings it left, there, after
        // the start: never on the window's thread.
        const auto releaseDriver = [analyse] { std::exchange(analyse->m_driver, nullptr)->Release(); };
        if (analyse->m_driver && !analyse->m_worker->post(releaseDriver))
            releaseDriver();
#endif
        // Its thread frees nothing of it: it goes once that thread ended.
        analyse->m_worker->leave([analyse] { delete analyse; });
        return;
    }
    // What the worker still has to do (a driver to stop) does not wait for
    // adapters to open.
    delete analyse;
}

bool CNetworkAnalyse::startCapture(const QStringList& adapterIds, const std::function<void()>& beforeDelivery,
                                   const std::function<void(bool)>& finished)
{
    if (m_capturing || m_starting) {
        qCWarning(corePluginLog) << "already began capture";
        return false;
    }
    qCDebug(corePluginLog) << adapterIds;

#ifdef TORVA_HAVE_BVPCE
    if (!m_driver) {
        reportCaptureFailure(tr("捕获引擎不可用，无法开始捕获。"));
        return false;
    }
    // Adapters report failures from the moment they start: such a report
    // already belongs to the run being started.
    ++m_run;
    m_endedAdapters.clear();
    m_leftOutIds.clear();
    m_leftOutTold.clear();
    m_leftOutBox.clear();
    m_starting = true;
    m_startEnded = false;
    m_beforeDelivery = beforeDelivery;
    m_startFinished = finished;
    {
        std::lock_guard<std::mutex> lock(m_leaveMutex);
        ++m_opening;
    }
    const int run = m_run.load();
    if (!m_worker->post([this, adapterIds, run] { runStart(adapterIds, run); })) {
        qCWarning(corePluginLog) << "no thread for the start: capture starts on the window's thread";
        runStart(adapterIds, run);
    }
    return true;
#else
    (void)beforeDelivery;
    (void)finished;
    reportCaptureFailure(tr("捕获引擎不可用，无法开始捕获。"));
    return false;
#endif
}

#ifdef TORVA_HAVE_BVPCE
bool CNetworkAnalyse::startAdapters(const QStringList& adapterIds, QStringList* leftOut, bool* accessDenied,
                                    QStringList* names)
{
    // Exactly the chosen adapters: none left over from an earlier run.
    m_driver->RemoveAllAdapters();
    for (const QString& id : adapterIds) {
        int held = 0;
        m_driver->GetAdapterCount(&held);
        if (m_driver->AddAdapter(wide(id), nullptr) == 0) {
            // The driver numbers its adapters in the order they came; one
            // named twice is held once.
            int now = 0;
            m_driver->GetAdapterCount(&now);
            if (now > held)
                *names << QbvAdapterId::interfaceName(id);
        } else {
            qCWarning(corePluginLog) << id + QStringLiteral(" AddAdapter failed!");
            *leftOut << (held >= PCE_MAX_ADAPTERS
                             ? tr("%1：一次分析最多在 %2 个网卡上捕获").arg(QbvAdapterId::interfaceName(id)).arg(PCE_MAX_ADAPTERS)
                             : tr("%1：无法识别的网卡").arg(QbvAdapterId::interfaceName(id)));
        }
        // No switch to throw: the driver is buffered, and an adapter
        // recognises for as long as a buffered driver receives from it.
    }
    // The receivers get ready for this run before its first packet.
    m_driver->HoldDelivery(1);
    if (startDriver(leftOut, accessDenied))
        return true;
    m_driver->HoldDelivery(0);
    m_driver->RemoveAllAdapters();
    return false;
}

bool CNetworkAnalyse::startDriver(QStringList* leftOut, bool* accessDenied)
{
    for (;;) {
        int count = 0;
        m_driver->GetAdapterCount(&count);
        if (count == 0)
            return false;
        // Those that cannot start are named at once, and the run goes on
        // without them.
        if (m_driver->Start(this, nullptr) == 0) {
            removeFailedAdapters(leftOut, accessDenied, true);
            return true;
        }
        PCE_ADAPTER_FAILURE failure;
        const bool said = m_driver->GetStartFailure(&failure) == 0;
        if (said && failure.calledOff != 0) {
            qCInfo(corePluginLog) << "the start was called off before capture began";
            return false;
        }
        // The adapters that cannot start are left out and the others are
        // started again.
        if (!removeFailedAdapters(leftOut, accessDenied)) {
            if (said)
                *leftOut << (failure.noMemory == PCE_NO_MEMORY_FOR_THREAD ? tr("捕获线程无法启动：内存不足（%1）")
                                                                          : tr("捕获缓冲区无法分配：内存不足（%1）"))
                                .arg(QString::fromUtf16(failure.text));
            return false;
        }
    }
}

void CNetworkAnalyse::runStart(const QStringList& adapterIds, int run)
{
    const qint64 asked = m_clocks.bootMs();
    StartOutcome outcome;
    outcome.started = startAdapters(adapterIds, &outcome.leftOut, &outcome.accessDenied, &outcome.adapterNames);
    // The run begins when its first adapter began to count (on the wall
    // clock): not before, since opening a ring can take long, and not once
    // the last one is open, since the first counts meanwhile. On the boot
    // clock that was as long ago, and not before the start.
    uint64_t countingSince = 0;
    const qint64 wall = m_clocks.wallMs();
    const qint64 boot = m_clocks.bootMs();
    outcome.startedAt =
        outcome.started && m_driver->GetCountingSince(&countingSince) == 0 ? qint64(countingSince / 1000u) : wall;
    if (outcome.started)
        outcome.stillOpening = adaptersStillOpening();
    outcome.startedAtBoot = boot - qBound<qint64>(0, wall - outcome.startedAt, boot - asked);
    std::lock_guard<std::mutex> lock(m_leaveMutex);
    --m_opening;
    if (m_left)
        return;
    // Queued: it runs in whatever event loop the window's thread serves, a
    // box's own too, so that no box holds the run's delivery. A start
    // called off was finished then.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, run] {
            if (m_starting && run == m_run.load())
                finishStart(outcome);
        },
        Qt::QueuedConnection);
}

QStringList CNetworkAnalyse::adaptersStillOpening()
{
    QStringList names;
    int count = 0;
    m_driver->GetAdapterCount(&count);
    for (int i = 0; i < count; ++i) {
        int opening = 0;
        CPCEAdapter* adapter = nullptr;
        if (m_driver->GetAdapterOpening(i, &opening) == 0 && opening != 0 && m_driver->GetAdapterAt(i, &adapter) == 0)
            names << QbvAdapterId::interfaceName(QString::fromUtf16(adapter->GetId()));
    }
    return names;
}

void CNetworkAnalyse::tellStillOpening(int run)
{
    if (!m_capturing || run != m_run.load())
        return;
    // The driver's calls run on the worker, one after another.
    const auto look = [this, run] {
        const QStringList names = adaptersStillOpening();
        if (names.isEmpty())
            return;
        std::lock_guard<std::mutex> lock(m_leaveMutex);
        if (m_left)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, run, names] {
                if (!m_capturing || run != m_run.load())
                    return;
                m_stillOpeningNames = names;
                m_stillOpeningBox = reportCaptureFailure(stillOpeningText(names), true);
                // It goes by itself once they joined.
                if (!m_joinedLook) {
                    m_joinedLook = new QTimer(this);
                    connect(m_joinedLook, &QTimer::timeout, this, &CNetworkAnalyse::lookWhichJoined);
                }
                m_joinedLook->start(kJoinedLookMs);
            },
            Qt::QueuedConnection);
    };
    if (!m_worker->post(look))
        look();
}

QString CNetworkAnalyse::stillOpeningText(const QStringList& names)
{
    return tr("以下网卡仍在打开，分析先在其余网卡上进行，打开后即加入：") + QLatin1Char('\n') +
           names.join(QLatin1Char('\n'));
}

void CNetworkAnalyse::lookWhichJoined()
{
    if (!m_stillOpeningBox || !m_capturing) {
        closeStillOpeningNotice();
        return;
    }
    // One look at a time: the worker may be stopping a driver meanwhile.
    if (std::exchange(m_joinedLookPending, true))
        return;
    const int run = m_run.load();
    const auto look = [this, run] {
        const QStringList names = adaptersStillOpening();
        std::lock_guard<std::mutex> lock(m_leaveMutex);
        if (!m_left)
            QMetaObject::invokeMethod(
                this, [this, run, names] { followStillOpening(run, names); }, Qt::QueuedConnection);
    };
    if (!m_worker->post(look))
        look();
}

void CNetworkAnalyse::followStillOpening(int run, const QStringList& names)
{
    if (run != m_run.load() || !m_joinedLookPending)
        return;
    m_joinedLookPending = false;
    QStringList left;
    for (const QString& name : qAsConst(m_stillOpeningNames)) {
        if (names.contains(name))
            left << name;
    }
    if (left.isEmpty()) {
        closeStillOpeningNotice();
        return;
    }
    if (left != m_stillOpeningNames && m_stillOpeningBox) {
        m_stillOpeningNames = left;
        m_stillOpeningBox->setText(stillOpeningText(left));
    }
}

void CNetworkAnalyse::finishStart(const StartOutcome& outcome)
{
    m_starting = false;
    const std::function<void()> beforeDelivery = std::exchange(m_beforeDelivery, {});
    const std::function<void(bool)> finished = std::exchange(m_startFinished, {});
    bool started = false;
    // Ended by the operator or the program's close: nothing to tell; the
    // stop that ended it stops the driver on the worker.
    if (!m_startEnded) {
        if (!outcome.started) {
            reportCaptureFailure(
                failureText(tr("网卡捕获启动失败，无法开始捕获。"), outcome.leftOut, outcome.accessDenied));
        } else {
            m_startTime.store(outcome.startedAt);
            m_startBoot.store(outcome.startedAtBoot);
            m_stopTime.store(0);
            m_capturing = true;
            m_adapterNames = outcome.adapterNames;
            if (beforeDelivery)
                beforeDelivery();
            m_driver->HoldDelivery(0);
            reportStartShortfall(outcome);
            // Adapters that open a moment after the others are named only
            // if they are still opening then: a start of many adapters with
            // traffic ends its hold before the last ones are open.
            if (!outcome.stillOpening.isEmpty()) {
                const int run = m_run.load();
                QTimer::singleShot(kLateOpeningNoticeMs, this, [this, run] { tellStillOpening(run); });
            }
            started = true;
        }
    }
    for (const std::function<void()>& report : std::exchange(m_endedWhileStarting, {}))
        QMetaObject::invokeMethod(this, report, Qt::QueuedConnection);
    if (finished)
        finished(started);
}

void CNetworkAnalyse::reportStartShortfall(const StartOutcome& outcome)
{
    // Only the start held delivery so far: what was dropped is its.
    PCE_CAPTURE_STATISTICS_BRIEF brief{};
    const QString drops = m_driver->GetStatisticsBrief(&brief) == 0 && brief.noBufferDrops > 0
                              ? tr("启动期间捕获缓冲区已满，有 %1 个数据包未能分析。").arg(brief.noBufferDrops)
                              : QString();
    tellLeftOut(outcome.leftOut, outcome.accessDenied, drops);
    // Those named while the start was under way that the driver still
    // holds (their opening failed as it returned) count as ended.
    for (const QString& id : qAsConst(m_leftOutIds)) {
        if (m_driver->FindAdapter(wide(id), nullptr) == 0 && !m_endedAdapters.contains(id))
            m_endedAdapters << id;
    }
}

void CNetworkAnalyse::tellLeftOut(const QStringList& lines, bool accessDenied, const QString& drops)
{
    QStringList fresh;
    for (const QString& line : lines) {
        if (!m_leftOutTold.contains(line))
            fresh << line;
    }
    m_leftOutTold += fresh;
    if (fresh.isEmpty() && drops.isEmpty())
        return;
    // Named while the box is open: one box names them all.
    const bool open = m_leftOutBox && m_leftOutBox->isVisible();
    if (!open) {
        m_leftOutLines.clear();
        m_leftOutDenied = false;
        m_leftOutDrops.clear();
    }
    m_leftOutLines += fresh;
    m_leftOutDenied = m_leftOutDenied || (accessDenied && !fresh.isEmpty());
    if (!drops.isEmpty())
        m_leftOutDrops = drops;
    QStringList parts;
    if (!m_leftOutLines.isEmpty())
        parts << failureText(tr("以下网卡无法开始捕获，分析只在其余网卡上进行："), m_leftOutLines, m_leftOutDenied);
    if (!m_leftOutDrops.isEmpty())
        parts << m_leftOutDrops;
    const QString text = parts.join(QStringLiteral("\n\n"));
    if (open) {
        qCWarning(corePluginLog) << text;
        m_leftOutBox->setText(text);
        return;
    }
    m_leftOutBox = reportCaptureFailure(text, true);
}

bool CNetworkAnalyse::removeFailedAdapters(QStringList* leftOut, bool* accessDenied, bool notStartedOnly)
{
    QStringList failed;
    int count = 0;
    m_driver->GetAdapterCount(&count);
    for (int i = 0; i < count; ++i) {
        CPCEAdapter* adapter = nullptr;
        PCE_ADAPTER_FAILURE failure;
        // As it said when it failed: the adapter list may have started it
        // again since, which clears what the adapter says.
        if (m_driver->GetAdapterFailure(i, &failure) != 0 || (notStartedOnly && failure.notStarted == 0) ||
            m_driver->GetAdapterAt(i, &adapter) != 0 || !adapter)
            continue;
        const QString id = QString::fromUtf16(adapter->GetId());
        qCWarning(corePluginLog) << id << "cannot capture:" << QString::fromUtf16(failure.text);
        failed << id;
        *leftOut << adapterFailureLine(QbvAdapterId::interfaceName(id), failure);
        *accessDenied = *accessDenied || failure.accessDenied != 0;
    }
    for (const QString& id : qAsConst(failed))
        m_driver->RemoveAdapter(wide(id));
    return !failed.isEmpty();
}
#endif

void CNetworkAnalyse::reportAdapterEnded(int run, const QString& adapterId, const QString& reason, qint64 endedAt)
{
    // Its run has not begun yet: told once the start is over.
    if (m_starting) {
        m_endedWhileStarting.append([=] { reportAdapterEnded(run, adapterId, reason, endedAt); });
        return;
    }
    if (run != m_run.load() || !m_capturing || m_endedAdapters.contains(adapterId))
        return;
    int count = 0;
#ifdef TORVA_HAVE_BVPCE
    // One that the start left out was told of with the start.
    if (m_driver->FindAdapter(wide(adapterId), nullptr) != 0)
        return;
    m_driver->GetAdapterCount(&count);
#endif
    m_endedAdapters << adapterId;
    const bool goesOn = count > m_endedAdapters.size();
    // With its last adapter the capture ended: the analysis' clock, and its
    // report, end there, not when the operator closes the analysis.
    if (!goesOn) {
        m_capturing = false;
        closeStillOpeningNotice();
        // As every stop: the window does not wait for the receive threads
        // to end, and the close waits for it before the receivers go.
        m_driverStopping = stopDriverOnWorker(true);
        m_stopTime.store(stopTimeAt(endedAt));
    }
    const QString next = goesOn ? tr("分析在其余网卡上继续。") : tr("已没有仍在捕获的网卡。");
    const QString line = tr("网卡 %1 的捕获因错误而停止：%2").arg(QbvAdapterId::interfaceName(adapterId), reason);
    qCWarning(corePluginLog) << line;
    // Adapters that end together (a host taking several interfaces away)
    // are told in one box, which names each while it is open.
    // A closed box may wait for its deletion a while.
    const bool open = m_endedBox && m_endedBox->isVisible();
    if (!open)
        m_endedLines.clear();
    m_endedLines << line;
    const QString text = m_endedLines.join(QLatin1Char('\n')) + QLatin1Char('\n') + next;
    if (open) {
        m_endedBox->setText(text);
        return;
    }
    m_endedBox = new QMessageBox(QMessageBox::Warning, tr("错误"), text, QMessageBox::Ok);
    // The run goes on, or waits for "结束分析" to build its report: the box
    // holds up no window.
    qbvShowUnaskedNoticeBox(m_endedBox);
}

void CNetworkAnalyse::stopCapture()
{
    stop(true);
}

void CNetworkAnalyse::stopForClose()
{
    stop(false);
}

void CNetworkAnalyse::stop(bool settle)
{
    // The run ends: an open box of its ended adapters no longer says that
    // it goes on, and the next run's are told in a box of their own.
    if (m_endedBox && m_endedBox->isVisible())
        m_endedBox->setText(m_endedLines.join(QLatin1Char('\n')) + QLatin1Char('\n') + tr("分析已结束。"));
    m_endedBox.clear();
    closeStillOpeningNotice();
    // A start called off before: nothing ran since.
    if (m_startEnded && !m_starting)
        return;
    // A start under way is called off and over at once: the adapters it
    // opened close, one that has not answered closes once it does, and its
    // driver is stopped on the worker after it; no run has a stop time.
    if (m_starting) {
        m_startEnded = true;
        // No analysis goes on without the adapters it named.
        if (m_leftOutBox)
            m_leftOutBox->close();
#ifdef TORVA_HAVE_BVPCE
        m_driver->CallOffStart();
#endif
        const auto stopStarted = [this] {
            stopDriver();
#ifdef TORVA_HAVE_BVPCE
            m_driver->HoldDelivery(0);
#endif
        };
        if (!m_worker->post(stopStarted))
            stopStarted();
#ifdef TORVA_HAVE_BVPCE
        finishStart(StartOutcome());
#endif
        return;
    }
    // A capture that already ended (its last adapter went, or a restart
    // could not capture again) keeps the time it stopped, which its report
    // shows.
    if (!m_capturing && m_stopTime.load() != 0)
        return;
    const bool ran = m_capturing;
    m_capturing = false;
    if (!settle) {
        // Nobody reads the run any more: stopRunningCapture waits for the
        // driver before the receivers go.
        if (ran)
            m_driverStopping = stopDriverOnWorker(false);
        m_stopTime.store(stopTimeAt(m_clocks.bootMs()));
        return;
    }
    // Stopping the driver joins every adapter's receive thread and gives
    // its buffers back, which takes long on a loaded machine: it runs on
    // the worker while the settle passes here. Delivery ends as the stop
    // begins, so that the settle still follows the run's last packet, and
    // the stop time comes after both.
    const std::shared_future<void> stopped = stopDriverOnWorker(true);
    QThread::msleep(kStopSettleMs);
    stopped.wait();
    m_stopTime.store(stopTimeAt(m_clocks.bootMs()));
}

qint64 CNetworkAnalyse::stopTimeAt(qint64 boot) const
{
    const qint64 started = m_startTime.load();
    // No run began: the stop is when it came.
    if (started == 0)
        return m_clocks.wallMs();
    // An adapter that ended while capture started ended the run as it began.
    return started + std::max<qint64>(0, boot - m_startBoot.load());
}

void CNetworkAnalyse::stopRunningCapture()
{
    if (m_capturing || m_starting)
        stopForClose();
    // A start's driver holds its delivery: only a run's stop is waited for.
    if (m_driverStopping.valid())
        std::exchange(m_driverStopping, {}).wait();
}

std::shared_future<void> CNetworkAnalyse::stopDriverOnWorker(bool giveMemoryBack)
{
    auto stopped = std::make_shared<std::promise<void>>();
    std::shared_future<void> done = stopped->get_future().share();
    const auto job = [this, stopped, giveMemoryBack] {
        stopDriver();
        stopped->set_value();
        // What the run's threads freed stays in their arenas of the C
        // library, each at its peak, so that every run left the program
        // holding a little more: it goes back to the system, after the
        // stop, where nobody waits for it.
        if (giveMemoryBack)
            malloc_trim(0);
    };
    if (!m_worker->post(job)) {
        stopDriver();
        stopped->set_value();
    }
    return done;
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

qint64 CNetworkAnalyse::captureElapsedMs()
{
    const qint64 started = m_startTime.load();
    if (started == 0)
        return 0;
    const qint64 stopped = m_stopTime.load();
    if (stopped != 0)
        return stopped - started;
    return std::max<qint64>(0, m_clocks.bootMs() - m_startBoot.load());
}

// Read of the run's adapters, which change only between runs: a start
// under way, or a run that ended, has a stop time (or none began yet).
quint64 CNetworkAnalyse::captureClock()
{
#ifdef TORVA_HAVE_BVPCE
    if (!m_driver || m_startTime.load() == 0 || m_stopTime.load() != 0)
        return 0;
    int count = 0;
    m_driver->GetAdapterCount(&count);
    for (int i = 0; i < count; ++i) {
        CPCEAdapter* adapter = nullptr;
        uint64_t now = 0;
        if (m_driver->GetAdapterAt(i, &adapter) == 0 && adapter && adapter->GetCurrentTime(&now) == 0 && now != 0)
            return now;
    }
#endif
    return 0;
}

QString CNetworkAnalyse::captureAdapterName(int adapterNumber)
{
    return m_adapterNames.value(adapterNumber);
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

void CNetworkAnalyse::OnAdapterFailed(CPCEAdapter* adapter, void*)
{
    PCE_ADAPTER_FAILURE failure;
    tellAdapterEnded(adapter, adapter->GetFailure(&failure) == 0 ? QString::fromUtf16(failure.text) : QString());
}

// While the start is under way, it is named at once as one the run goes
// on without; once the run began without it while it opened, it ends as an
// adapter whose capture failed, in the words it said as it failed.
void CNetworkAnalyse::OnAdapterNotStarted(CPCEAdapter* adapter, const PCE_ADAPTER_FAILURE* failure, void*)
{
    const QString words = QString::fromUtf16(failure->text);
    tellAdapterEnded(adapter, failure->noMemory != 0 ? QbvCaptureFailure::lackOfMemory(words) : words, failure);
}

void CNetworkAnalyse::tellAdapterEnded(CPCEAdapter* adapter, const QString& reason,
                                       const PCE_ADAPTER_FAILURE* notStarted)
{
    const QString id = QString::fromUtf16(adapter->GetId());
    qCWarning(corePluginLog) << id << (notStarted ? "cannot capture:" : "stopped capturing:") << reason;
    const QString line = notStarted ? adapterFailureLine(QbvAdapterId::interfaceName(id), *notStarted) : QString();
    const bool denied = notStarted && notStarted->accessDenied != 0;
    // On a thread of the driver: the operator is told on the GUI thread.
    const int run = m_run.load();
    const qint64 endedAt = m_clocks.bootMs();
    std::lock_guard<std::mutex> lock(m_leaveMutex);
    if (m_left)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, run, id, reason, endedAt, line, denied] {
            if (line.isEmpty() || !m_starting) {
                reportAdapterEnded(run, id, reason, endedAt);
            } else if (run == m_run.load() && !m_startEnded) {
                m_leftOutIds << id;
                tellLeftOut({line}, denied);
            }
        },
        Qt::QueuedConnection);
}
#endif

#ifdef TORVA_HAVE_BVPCE
QString CNetworkAnalyse::adapterFailureLine(const QString& adapterName, const PCE_ADAPTER_FAILURE& failure)
{
    const QString words = QString::fromUtf16(failure.text);
    if (failure.noMemory != 0)
        return tr("%1：%2").arg(adapterName, QbvCaptureFailure::lackOfMemory(words));
    if (failure.stillOpening != 0)
        return tr("%1：上次打开仍未返回").arg(adapterName);
    if (words.isEmpty())
        return tr("%1：无法开始捕获").arg(adapterName);
    return tr("%1：%2").arg(adapterName, words);
}

void CNetworkAnalyse::OnPoolShort(uint32_t buffers, uint32_t wanted, const char16_t* why, void*)
{
    const QString text = tr("捕获缓冲区只分配到 %1/%2 个：内存不足（%3）")
                             .arg(QString::number(buffers), QString::number(wanted), QString::fromUtf16(why));
    const int run = m_run.load();
    // On a thread of the driver: the operator is told on the window's thread.
    QMetaObject::invokeMethod(
        this, [this, run, text] { reportPoolShort(run, text); }, Qt::QueuedConnection);
}

void CNetworkAnalyse::reportPoolShort(int run, const QString& text)
{
    // Told once the start is over, after what the start itself tells.
    if (m_starting) {
        m_endedWhileStarting.append([=] { reportPoolShort(run, text); });
        return;
    }
    // The run was stopped, or another began, meanwhile: its pool is gone.
    if (run != m_run.load() || !m_capturing)
        return;
    // The run goes on with the buffers it has.
    reportCaptureFailure(text, true);
}
#endif
