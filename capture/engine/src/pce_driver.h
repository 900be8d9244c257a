// The capture driver: adapters hand packets to it on their receive threads;
// it drops packets out of time order, filters them and copies them into
// pooled packet buffers, and one dispatch thread numbers and delivers them.
#pragma once

#include "bvnpl.h"
#include "bvpce.h"
#include "bvpfl.h"
#include "pce_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPCECaptureDriverImpl : public CBVObjectImplT<CPCECaptureDriver, CBVMultiThreadModel>,
                              public IPCEAdapterCallback {
public:
    static constexpr uint32_t kBufferSize = 0x300000;
    static constexpr uint32_t kDefaultOrderWindow = 400000;  // microseconds
    static constexpr uint32_t kMaxOrderWindow = 1000000;
    // A packet this much older than its adapter's newest time means a clock
    // jump, not reordering: the newest time restarts from it.
    static constexpr uint64_t kClockStepBound = 2 * kMaxOrderWindow;
    static constexpr uint32_t kNdisReadBufferSize = 2097152;
    static constexpr uint32_t kNdisReadBufferCount = 4;
    static constexpr uint32_t kNdisReadTimeout = 40;
    static constexpr int kDispatchIdleMs = 400;
    static constexpr int kStatusPollMs = 59173;
    // A start writes this many buffers before its adapters open (one
    // adapter's whole pool); the rest are written while capture runs, this
    // many at a time, so that each step serves at once.
    static constexpr uint32_t kFirstBuffers = 8;
    static constexpr uint32_t kGrowthStep = 4;
    // A pool the system could not give whole asks again this often while
    // capture runs: memory may free meanwhile.
    static constexpr int kGrowthRetryMs = 3000;
    // A held start waits this long for its slower adapters once one of them
    // receives, or less when half its buffers are taken meanwhile: the
    // slower ones join the run as they open. Eight openings on a loaded
    // machine can spread over more than a second.
    static constexpr int kLateOpeningMs = 3000;
    // Opening an adapter and writing the pool go no deeper than this: their
    // threads keep no more stack, which where memory is short is left to
    // the buffers and the adapters' receive threads.
    static constexpr size_t kShallowStack = 512 * 1024;
    // How long an adapter-opening thread waits for more work before it ends.
    static constexpr int kOpenerIdleMs = 5000;

    explicit CPCECaptureDriverImpl(CPCECaptureEngine* engine);
    ~CPCECaptureDriverImpl() override;

    int SetDirectMode(int on) override;
    int SetOrderWindow(uint32_t milliseconds) override;
    int SetPacketReserve(uint16_t dataReserve, uint16_t layerReserve) override;
    int GetBufferInfo(uint32_t* total, uint32_t* free) override;
    int AddAdapter(const char16_t* id, CPCEAdapter** out) override;
    int RemoveAdapter(const char16_t* id) override;
    int RemoveAllAdapters() override;
    int GetAdapterCount(int* out) override;
    int FindAdapter(const char16_t* id, CPCEAdapter** out) override;
    int GetAdapterAt(int index, CPCEAdapter** out) override;
    int Start(IPCECaptureCallback* callback, void* context) override;
    int CallOffStart() override;
    int GetOpeningsLeft(int* out) override;
    int Stop() override;
    int GetStatistics(PCE_CAPTURE_STATISTICS* out) override;
    int GetStatisticsBrief(PCE_CAPTURE_STATISTICS_BRIEF* out) override;
    int SetFilter(const char16_t* text) override;
    int SetRepeatCount(uint32_t count) override;
    int CheckAdapters() override;
    int HoldDelivery(int on) override;
    int SetLengthsOnly(int on) override;
    int GetCountingSince(uint64_t* out) override;
    int GetStartFailure(PCE_ADAPTER_FAILURE* out) override;
    int GetAdapterFailure(int index, PCE_ADAPTER_FAILURE* out) override;
    int GetAdapterOpening(int index, int* opening) override;

    // Not reachable through the interface: the status thread reopens
    // adapters whose clock stops answering.
    int SetStatusPolling(int on);

    void OnAdapterPacket(BV_PACKET* packet, void* entry) override;
    void OnReceiveBegin(void* entry) override;
    void OnReceiveEnd(void* entry) override;
    void OnReceiveFailed(void* entry) override;
    void OnReceiveStarted(void* entry) override;
    // Buffered capture delivers recognised packets; direct mode reads none.
    int WantsRecognition() override { return m_directMode ? 0 : 1; }
    int WantsWholeFrames() override { return m_lengthsOnly ? 0 : 1; }

private:
    // Memory of pooled buffers: mapped whole, on huge pages where the system
    // gives them, and touched before capture so that no receive thread
    // waits on a page fault.
    class PoolBlock {
    public:
        explicit PoolBlock(size_t length);
        ~PoolBlock();
        PoolBlock(const PoolBlock&) = delete;
        PoolBlock& operator=(const PoolBlock&) = delete;
        unsigned char* Data() const { return m_data; }
        // Why the memory could not be mapped (errno), else 0.
        int Error() const { return m_error; }

    private:
        int m_error = 0;
        unsigned char* m_data = nullptr;
        size_t m_length = 0;
    };

    struct BufferNode {
        CBVPacketBuffer buffer;
        BufferNode* next = nullptr;
    };

    struct BufferQueue {
        BufferNode* head = nullptr;
        BufferNode* tail = nullptr;
        uint32_t count = 0;
        void Push(BufferNode* node);
        BufferNode* Pop();
        // The one pushed last, taken out again.
        BufferNode* PopLast();
    };

    struct Entry {
        std::u16string id;
        CPCEAdapter* adapter = nullptr;
        BufferNode* current = nullptr;
        // The driver's own number for the adapter, 0-7, which every packet
        // it hands on carries: the adapter's number in its module grows
        // with the adapters the process holds.
        uint8_t index = 0;
        bool opened = false;
        bool started = false;
        // Its opening in the start under way, under that start's lock: Left
        // once the start, called off, left it to its thread, which frees it.
        enum class OpenState { Under, Answering, Done, Left };
        OpenState opening = OpenState::Done;
        // Why it could not start in the last Start, or its reception ended
        // since, as it said then; under the failure lock.
        bool failed = false;
        PCE_ADAPTER_FAILURE failure;
        // Its reception ended by an error and the user was told: it counts
        // nothing more until the driver starts again, even when another
        // driver of the shared adapter makes it receive once more.
        std::atomic<bool> ended{false};
        // The adapter's lost packets when it began to receive for this
        // driver (the shared adapter may have lost others before), and when
        // it ended: what it loses for other drivers afterwards is not this
        // capture's either.
        std::atomic<uint64_t> lostAtStart{0};
        std::atomic<uint64_t> lostAtEnd{0};
        // A batch began while delivery was held and has not ended: its
        // buffer is out of the queue, and held as well.
        std::atomic<bool> heldBatch{false};
        uint32_t filterVersionSeen = 0;
        std::unique_ptr<CBVPacketFilters> filters;  // none: accept all
        uint64_t newestAtBatchEnd = 0;
        uint64_t newest = 0;
        std::atomic<uint64_t> acceptedPackets{0};
        std::atomic<uint64_t> acceptedBytes{0};
        std::atomic<uint64_t> filteredPackets{0};
        std::atomic<uint64_t> filteredBytes{0};
        std::atomic<uint64_t> noBufferDrops{0};
        std::atomic<uint64_t> outOfOrderDrops{0};
        std::atomic<uint64_t> clockSteps{0};
        BufferQueue full;
        std::mutex lock;
        // The repeat feature changes a private copy of the frame: the
        // adapter's frame is read by every driver started on it.
        std::unique_ptr<unsigned char[]> repeatData;
        std::unique_ptr<unsigned char[]> repeatRecord;
    };

    struct Totals {
        uint64_t adapterLost = 0;
        uint64_t acceptedPackets = 0;
        uint64_t acceptedBytes = 0;
        uint64_t filteredPackets = 0;
        uint64_t filteredBytes = 0;
        uint64_t noBufferDrops = 0;
        uint64_t outOfOrderDrops = 0;
        uint64_t clockSteps = 0;
        uint64_t driverDrops = 0;
    };
    // Runs `change` and answers 0 while the driver is idle, else 1.
    template <class Change>
    int WhileIdle(Change change);

    // Every counter summed over the entries, under the adapter-list lock.
    Totals SumCounters();

    void FilterAndBuffer(Entry* entry, const BV_PACKET* packet);
    void Repeat(Entry* entry, const BV_PACKET* packet, uint32_t count);
    void QueueCurrent(Entry* entry);
    // While delivery is held: the entry goes on filling its last queued
    // buffer, which the dispatch thread has not taken.
    void TakeBackLast(Entry* entry);
    BufferNode* TakeFreeBuffer();
    void ReturnBuffer(BufferNode* node);
    void ReturnEntryBuffers(Entry* entry);
    // False when the block could not be had; `error` then says why (errno).
    bool GrowPool(uint32_t count, int* error = nullptr);
    // Writes the rest of a start's pool on the growth thread.
    void StartGrowth(uint32_t missing);
    // Writes the rest of a start's pool while capture runs, until it is
    // whole or the driver stops; asks again a while after the system
    // refused, and tells the user once that the pool is short.
    void GrowthProc(uint32_t missing);
    void TellPoolShort(uint32_t missing, int error);
    // What one Start shares with the threads that open its adapters: an
    // opening that does not answer outlives the Start called off meanwhile.
    struct Opening {
        std::mutex lock;
        std::condition_variable changed;
        bool calledOff = false;
        // Entries whose opening is not done, and those of them that
        // answered and are being told.
        size_t pending = 0;
        size_t answering = 0;
        bool failed = false;
        // Opened and started.
        std::vector<Entry*> open;
        // When the first of them answered started.
        std::chrono::steady_clock::time_point firstOpen;
        // Half the pool was taken while the start waited.
        bool poolFilling = false;
        // The start returned while some still opened: they join the run
        // as they open.
        bool returned = false;
        // Held: one of them opened, so that the run goes on without those
        // that cannot start; those that failed before it are told as it does.
        bool anyOpened = false;
        std::vector<Entry*> untold;
    };
    // Opens and starts every entry, each on a thread of its own; false when
    // the start was called off (calledOff then), or when one failed, held
    // when all failed.
    bool StartEntries(const std::vector<Entry*>& entries, bool* calledOff);
    // On an opener: opens and starts the entry for the start; frees it once
    // it answers when the start left it.
    void OpenEntry(const std::shared_ptr<Opening>& opening, Entry* entry);
    // The start's own call-off, or the driver's when there is no start.
    bool StartCalledOff(Opening* opening = nullptr);
    // Whether the start waits for its slower adapters; under its lock.
    bool StartWaits(const Opening& opening) const;
    // Leaves the entry, whose opening is under way, to its thread, which
    // frees it once it answers; until then the driver counts nothing of it
    // and its starts leave the adapter out. Under the opening's lock.
    void LeaveOpening(Entry* entry);
    // Leaves the openings under way that the start returned without, and
    // those of a start called off; under the control lock.
    void LeaveOpenings();
    // Whether the entry's opening is under way (the run goes on without it
    // until it answers).
    bool StillOpening(const Entry* entry);
    // Whether the entry of this id is still opening; under the control lock.
    bool OpeningUnderWay(const char16_t* id);
    // Once half the pool is taken while a held start waits.
    void TellPoolFilling();
    // Runs the job on an opener with no job and not taken by the start
    // yet, made when there is none (an opening that does not answer keeps
    // its thread), and adds it to taken; false when no thread can be had.
    static bool PostOpening(const std::function<void()>& job, std::vector<const CPCEWorker*>* taken);
    bool OpeningLeft(CPCEAdapter* adapter);
    void ForgetOpeningLeft(CPCEAdapter* adapter);
    // Keeps why the entry failed, as its adapter says it now; notStarted:
    // it could not start, rather than its reception ended.
    void KeepFailure(Entry* entry, bool notStarted = false);
    void SetStartFailure(int error, int noMemory);
    // Stops the run, leaving a call-off in force: the Start that fails
    // keeps failing until the user's Stop.
    void StopRun();
    void ReleasePool();
    uint32_t PoolTarget() const;
    int OpenAndStart(Entry* entry, Opening* opening = nullptr);
    void StopAndClose(Entry* entry);
    void SignalDispatch();
    void DispatchProc();
    void StatusProc();
    void DeliverClock();
    BufferNode* ChooseFullBuffer();
    // Once a hold ends: delivers what the adapters kept meanwhile merged by
    // packet time, from the buffers queued when the batches that began held
    // have ended; false when the driver stopped meanwhile.
    bool DeliverHeld(uint64_t* packetNumber);
    bool AnyHeldBatch();
    // Numbers the packet and hands it on.
    void DeliverPacket(BV_PACKET* packet, uint64_t* packetNumber);
    void DestroyEntry(Entry* entry, bool returnBuffers);
    // The lowest number no entry has; under the control lock.
    uint8_t FreeIndex();
    // A copy of the entry list; entries change only under the control lock.
    std::vector<Entry*> Entries();

    CPCECaptureEngine* m_engine;
    IPCECaptureCallback* m_callback = nullptr;
    void* m_context = nullptr;
    uint32_t m_orderWindow = kDefaultOrderWindow;
    std::atomic<uint32_t> m_repeatCount{0};
    uint16_t m_dataReserve = 0;
    uint16_t m_layerReserve = 0;
    bool m_directMode = false;
    bool m_lengthsOnly = false;
    bool m_statusPolling = false;
    std::atomic<bool> m_running{false};
    // When the first adapter of this run began to count (wall clock, µs).
    std::atomic<uint64_t> m_countingSince{0};
    std::atomic<bool> m_held{false};
    // A held start waits for its slower adapters: half the pool taken ends
    // the wait.
    std::atomic<bool> m_startWaits{false};
    // A hold ended and the dispatch thread has not delivered what it kept.
    std::atomic<bool> m_heldEnded{false};
    bool m_destroying = false;
    std::atomic<uint64_t> m_driverDrops{0};

    // Start, stop and the adapter list's changes; never taken on a packet path.
    std::recursive_mutex m_controlLock;
    // The entry list itself, held briefly.
    std::mutex m_adapterLock;
    std::mutex m_poolLock;
    std::mutex m_filterLock;

    std::vector<Entry*> m_entries;

    std::vector<std::unique_ptr<PoolBlock>> m_blocks;
    std::vector<std::unique_ptr<BufferNode[]>> m_nodeArrays;
    BufferQueue m_free;
    uint32_t m_totalBuffers = 0;
    // Buffers the growth thread is still to add to this run's pool.
    std::atomic<uint32_t> m_poolPending{0};
    std::mutex m_failureLock;
    std::u16string m_startFailure;
    int m_startFailureNoMemory = 0;
    bool m_startFailureCalledOff = false;

    std::u16string m_filterText;
    std::atomic<uint32_t> m_filterVersion{0};

    // CallOffStart came, and no Stop since.
    std::mutex m_startLock;
    bool m_startCalledOff = false;
    // The Start under way, which CallOffStart reaches, until its last
    // opening answered or the run stopped.
    std::shared_ptr<Opening> m_opening;
    // The adapters whose opening a called-off start left, until it answers.
    std::vector<CPCEAdapter*> m_openingsLeft;
    std::condition_variable m_openingsChanged;

    std::mutex m_eventLock;
    std::condition_variable m_event;
    bool m_stopSignalled = false;
    bool m_dispatchSignalled = false;
    // The threads of a run live as long as the driver: what the work that
    // comes back every run allocates stays in the same arenas.
    CPCEWorker m_dispatch{"PCE-DispatchProc"};
    CPCEWorker m_status{"PCE-AdapterStatusProc"};
    CPCEWorker m_growth{"PCE-PoolGrowth", kShallowStack};
};
