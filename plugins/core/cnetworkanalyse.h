// Capture control of the core plug-in and the single road by which captured
// packets reach the analyses: the capture driver calls back once per packet
// on its dispatch thread, and every registered receiver is called in
// registration order with the packet and its layer references.
#pragma once

#include "PacketInterfaces.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#ifdef TORVA_HAVE_BVPCE
#include "bvpce.h"
#endif

class CCaptureWorker;
class QTimer;

class CNetworkAnalyse : public QObject,
                        public PacketInterface,
                        public NetworkConfigInterface
#ifdef TORVA_HAVE_BVPCE
    ,
                        public IPCECaptureCallback
#endif
{
    Q_OBJECT
public:
    // How long after capture began an adapter still opening is named.
    static constexpr int kLateOpeningNoticeMs = 3000;
    // How often the notice of adapters still opening looks which joined.
    static constexpr int kJoinedLookMs = 250;

    CNetworkAnalyse();
    ~CNetworkAnalyse() override;

    void addPacketObserver(void* observer) override;
    void addPacketReceiver(QbvPacketSinkPluginInterface* receiver) override;

    bool startCapture(const QStringList& adapterIds, const std::function<void()>& beforeDelivery = {},
                      const std::function<void(bool started)>& finished = {}) override;
    bool isStartingCapture() override { return m_starting; }
    void stopCapture() override;
    void setBandwidth(qint64 bandwidth) override;
    qint64 bandwidth() override;
    bool setFilter(const QString& filterXml) override;
    QString filter() override;
    qint64 captureStartTime() override;
    qint64 captureStopTime() override;
    qint64 captureElapsedMs() override;
    quint64 captureClock() override;
    QString captureAdapterName(int adapterNumber) override;

    // What a run's times are read on, in ms: the wall clock (since 1970)
    // and the boot clock, which no step of the wall clock moves and which
    // goes on while the machine is suspended, as the packets' clock does.
    struct Clocks {
        std::function<qint64()> wallMs;
        std::function<qint64()> bootMs;
    };

    bool isCapturing() const { return m_capturing; }
    // A start is under way: its adapters are opening.
    bool isStarting() const { return m_starting; }
    // The program's close ends the analysis and builds no report: capture
    // stops without the settle, and the driver stops on the worker while
    // the window goes.
    void stopForClose();
    // Stops a running capture or ends a start, as the close does, and
    // returns once no receiver is called any more (their plug-ins go next).
    void stopRunningCapture();
    // Deletes the capture control. One whose start still opens adapters, or
    // whose driver still waits for an opening a called-off start left, is
    // left to its thread instead, which stops the driver and releases it
    // once those answered: the window goes without waiting for adapters,
    // and the program's end waits a bounded time for that thread before
    // the capture control goes.
    static void release(CNetworkAnalyse* analyse);

    // The fan-out of one packet: a borrowed handle and the layer references,
    // computed once, to every receiver in registration order.
    void deliverPacket(BV_PACKET* packet);

#ifdef TORVA_HAVE_BVPCE
    void OnPacketCaptured(BV_PACKET* packet, void* context) override;
    void OnCaptureClock(uint64_t time, void* context) override;
    void OnAdapterFailed(CPCEAdapter* adapter, void* context) override;
    void OnAdapterNotStarted(CPCEAdapter* adapter, const PCE_ADAPTER_FAILURE* failure, void* context) override;
#endif

private:
    void registerDrivers();
    void stopDriver();
    // The driver stops on the worker; ready once it has. giveMemoryBack:
    // then the C library gives what it keeps freed back to the system.
    std::shared_future<void> stopDriverOnWorker(bool giveMemoryBack);
    // settle: the stop of an analysis that goes on to its figures or its
    // report, which waits for the driver and then the settle.
    void stop(bool settle);
    // runGoesOn: the analysis goes on without what the text names. Returns
    // the box, which deletes itself once closed.
    QMessageBox* reportCaptureFailure(const QString& text, bool runGoesOn = false);
    // The run ended: the notice naming its adapters still opening goes.
    void closeStillOpeningNotice();
#ifdef TORVA_HAVE_BVPCE
    // Starts the driver on the adapters it holds, leaving out every adapter
    // that cannot start; each left out adds a line "<adapter>：<reason>".
    bool startDriver(QStringList* leftOut, bool* accessDenied);
    // Gives the driver exactly these adapters and starts it, holding its
    // delivery; a driver that cannot start is left without adapters.
    // names: the interface of each adapter by the number its packets carry.
    bool startAdapters(const QStringList& adapterIds, QStringList* leftOut, bool* accessDenied, QStringList* names);
    // What a start found, handed from the worker to the window's thread.
    struct StartOutcome {
        bool started = false;
        // On the wall clock, and the same moment on the boot clock.
        qint64 startedAt = 0;
        qint64 startedAtBoot = 0;
        QStringList leftOut;
        bool accessDenied = false;
        // Adapters still opening as capture began: they join once open.
        QStringList stillOpening;
        // The adapters' interfaces by the numbers their packets carry.
        QStringList adapterNames;
    };
    // On the worker: the names of the driver's adapters still opening.
    QStringList adaptersStillOpening();
    // Names the adapters of the run still opening, if any.
    void tellStillOpening(int run);
    // Names adapters the run goes on without, in the box that names them
    // while it is open, leaving out those named already; drops: what the
    // held start had no room for.
    void tellLeftOut(const QStringList& lines, bool accessDenied, const QString& drops = QString());
    // While that notice stands: it names those still opening and goes once
    // every one has joined.
    void lookWhichJoined();
    void followStillOpening(int run, const QStringList& names);
    static QString stillOpeningText(const QStringList& names);
    // On the worker: startAdapters, then the completion of the start
    // numbered run is queued.
    void runStart(const QStringList& adapterIds, int run);
    // On the window's thread, the start's last step.
    void finishStart(const StartOutcome& outcome);
    // Takes out of the driver the adapters that tell why they failed;
    // notStartedOnly: those that could not start, not those whose reception
    // ended since (told as an adapter whose capture ended).
    bool removeFailedAdapters(QStringList* leftOut, bool* accessDenied, bool notStartedOnly = false);
    // What the start could not do as asked, told once capture began:
    // adapters left out that were not named yet, and packets the held
    // start had no room for.
    void reportStartShortfall(const StartOutcome& outcome);
    // On a thread of the driver: the adapter's capture ended for `reason`,
    // told on the window's thread; notStarted: it could not start, named at
    // once as left out while the start is under way.
    void tellAdapterEnded(CPCEAdapter* adapter, const QString& reason,
                          const PCE_ADAPTER_FAILURE* notStarted = nullptr);
#endif
    // Once per adapter and run: which adapter stopped capturing and why;
    // the last one ends the capture at endedAt (boot clock).
    void reportAdapterEnded(int run, const QString& adapterId, const QString& reason, qint64 endedAt);
    // The stop time of the run, had it stopped at this boot clock time.
    qint64 stopTimeAt(qint64 boot) const;

#ifdef TORVA_HAVE_BVPCE
    CPCECaptureEngine* m_engine = nullptr;
    CPCECaptureDriver* m_driver = nullptr;
#endif
    QList<QbvPacketSinkPluginInterface*> m_receivers;
    QList<void*> m_observers;
    qint64 m_bandwidth = 0;
    bool m_capturing = false;
    bool m_starting = false;
    // A stop called off the last start: it ended unstarted, and its
    // adapters may still open on the worker.
    bool m_startEnded = false;
    // What the caller of the start under way is told.
    std::function<void()> m_beforeDelivery;
    std::function<void(bool)> m_startFinished;
    // Adapters open and the driver stops there (adapters shared with the
    // adapter list, and opening eight, take seconds).
    std::unique_ptr<CCaptureWorker> m_worker;
    // Left to its start (release): nothing more is queued to the window.
    std::mutex m_leaveMutex;
    bool m_left = false;
    // Starts whose adapters open on the worker, called off or not (under
    // m_leaveMutex).
    int m_opening = 0;
    // A stop of the driver nobody waited for yet: the close's, or the one
    // its last adapter's end began.
    std::shared_future<void> m_driverStopping;
    // Adapters that ended while the start was under way, told once it is over.
    QList<std::function<void()>> m_endedWhileStarting;
    // Counts the starts, so that a late report of an earlier run is dropped.
    std::atomic<int> m_run{0};
    QStringList m_endedAdapters;
    // The open box that tells of ended adapters, and its lines.
    QPointer<QMessageBox> m_endedBox;
    QStringList m_endedLines;
    // Adapters the run goes on without, as they failed to start: each line
    // told this run, the open box that names them and what it says, and
    // those named while the start was under way.
    QStringList m_leftOutTold;
    QPointer<QMessageBox> m_leftOutBox;
    QStringList m_leftOutLines;
    bool m_leftOutDenied = false;
    QString m_leftOutDrops;
    QStringList m_leftOutIds;
    // The open box that names the run's adapters still opening, and those
    // it names.
    QPointer<QMessageBox> m_stillOpeningBox;
    QStringList m_stillOpeningNames;
    QTimer* m_joinedLook = nullptr;
    // A look of the worker's not yet answered.
    bool m_joinedLookPending = false;
    Clocks m_clocks;
    // Read by the receivers on the dispatch thread (and others): published
    // before the driver starts delivering. The run's elapsed time is the
    // stop time less the start time once it stopped, and goes by the boot
    // clock from its start meanwhile.
    std::atomic<qint64> m_startTime{0};
    std::atomic<qint64> m_startBoot{0};
    std::atomic<qint64> m_stopTime{0};
    QString m_filter;
    // The last run's adapters' interfaces by the numbers their packets carry.
    QStringList m_adapterNames;

#ifdef TORVA_HAVE_BVPCE
public:
    void OnPoolShort(uint32_t buffers, uint32_t wanted, const char16_t* why, void* context) override;

private:
    // "<adapter>：<reason>" for an adapter that could not start, naming
    // memory when the system had none for it.
    static QString adapterFailureLine(const QString& adapterName, const PCE_ADAPTER_FAILURE& failure);
    // A pool that stays short of memory while the run goes on: told once a
    // run, without blocking, as the other failures of capture.
    void reportPoolShort(int run, const QString& text);
#endif
};
