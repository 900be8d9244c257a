// CNdisAdapter: one network interface opened through the driver access
// library, its receive thread, and CNdisAdapterModule which lists the
// interfaces and keeps one adapter object per id.
#pragma once

#include "BVIpInfo.h"
#include "bvnpdl.h"
#include "bvpce.h"
#include "npdm_clock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CNdisAdapterModule;

class CNdisAdapter : public CBVObjectNoRefImplT<CPCEAdapter, CBVMultiThreadModel> {
public:
    static constexpr uint32_t kDefaultReadBufferSize = 1024000;
    static constexpr uint32_t kDefaultReadBufferCount = 8;
    static constexpr uint32_t kDefaultReadTimeout = 100;
    // Reception for callbacks that read only frame lengths: a slice of each
    // frame into a ring of kSliceReadSpace × 4 bytes (the driver access
    // library's ring per read space).
    static constexpr uint32_t kSliceLength = 128;
    static constexpr uint32_t kSliceReadSpace = 512 * 1024;

    CNdisAdapter(const char16_t* id, CNdisAdapterModule* owner);
    ~CNdisAdapter() override;

    int32_t AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() override;
    int32_t GetRefCount() override { return m_references.load(std::memory_order_relaxed); }
    // A reference for the module's caller, unless the last one has gone
    // and the adapter is being destroyed (the module still lists it until
    // its destructor reaches the module's lock).
    bool TakeReference();

    void SetRecognition(int on) override { m_recognition = on != 0; }
    uint8_t GetIndex() override { return m_index; }
    const char16_t* GetId() override { return m_id.c_str(); }
    const char16_t* GetName() override;
    int GetKind() override { return PCE_ADAPTER_KIND_NDIS; }
    int GetInfo(ADAPTER_INFO* info) override;
    int Open() override;
    int Close() override;
    int IsOpen() override;
    void GetCounters(uint64_t counters[3]) override;
    int Start(IPCEAdapterCallback* callback, void* context) override;
    int Stop(IPCEAdapterCallback* callback) override;
    int GetCurrentTime(uint64_t* out) override;
    void SetIndex(uint8_t index) override { m_index = index; }
    int Reopen() override;
    void SetTimestampMode(int mode) override;
    int SendPacket(const unsigned char* data, uint16_t length) override;
    int SetReadTimeout(uint32_t milliseconds) override;
    int SetReadBuffers(uint32_t size, uint32_t count) override;
    void GetNdisCounters(uint64_t counters[4]) override;
    int GetFailure(PCE_ADAPTER_FAILURE* out) override;

    // GetInfo with the addresses, routes and states of `snapshot`, so
    // that a listing asks the system for them once, not per adapter.
    int GetInfoFrom(ADAPTER_INFO* info, const _BVIPI_QUERY_INFO& snapshot);

    // The module is going away: no more list to leave.
    void Detach() { m_owner = nullptr; }
    // Interface name: the text after "bvnpd://".
    std::u16string DeviceName() const;

private:
    int OpenDevice();
    int CloseDevice();
    // How a receive thread carries on from the reception before it: a
    // reception of its own counts afresh; one started again on its device
    // (Reopen) keeps the counts; one that takes over from another keeps
    // them and skips what the other handed on.
    enum class Continuation { Afresh, Again, HandOver };
    // Whole frames with the read buffers set, or slices in a small ring, on
    // the device in use; Reopen's.
    int StartReceive(bool wholeFrames);
    // Sets the handle's read settings and packet filter for `wholeFrames`,
    // which makes it receive; 1, with the failure kept, when it cannot.
    int Activate(BVNPD_HANDLE handle, bool wholeFrames, uint32_t readTimeout);
    // Starts the receive thread on the handle in use, which receives.
    int StartReceiveThread(bool wholeFrames, Continuation how);
    // Whether any started callback reads whole frames; under the callback lock.
    bool AnyWantsWholeFrames() const;
    // This adapter's clock now, as its packets are stamped; 0 when closed.
    uint64_t ClockNow();
    // Ends reception and waits for the receive thread; called without the
    // callback lock.
    void EndReceive();
    // Ends the receive thread only: its ring stays open.
    void StopReceiveThread();

    // A ring opened for whole frames or slices on a handle of its own, on
    // a thread of its own: activating a ring can take long, or hang, and
    // the control lock is never held across it, so that the reception in
    // progress, other starts and stops, and an opening of the other kind go
    // on meanwhile. Once it answers it brings the first reception, takes
    // over from the reception in progress, or is closed unused.
    struct Opening {
        CNdisAdapter* adapter = nullptr;
        bool wholeFrames = false;
        pthread_t thread{};
        bool threaded = false;
        // Under the control lock.
        bool answered = false;
        bool failed = false;
        // Its thread has nothing left to do: it can be joined.
        std::atomic<bool> finished{false};
    };
    // The opening of that kind under way, or a new one; null when none
    // could begin. Under the control lock.
    std::shared_ptr<Opening> EnsureOpening(bool wholeFrames);
    static void* OpeningMain(void* context);
    void RunOpening(Opening* opening);
    // What the ring opened with `readTimeout` is for now; false when it
    // failed or could not serve. Under the control lock; handles that no
    // reception uses any more are added to `unused`.
    bool Answer(const Opening& opening, BVNPD_HANDLE fresh, uint32_t readTimeout, std::vector<BVNPD_HANDLE>& unused);
    // The reception in progress hands on what its ring took until now and
    // ends, and `fresh` receives from there; under the control lock.
    bool HandOver(BVNPD_HANDLE fresh, bool wholeFrames, uint32_t readTimeout, std::vector<BVNPD_HANDLE>& unused);
    // Whether a reception is in progress; takes the callback lock.
    bool Receiving();
    // The callbacks that read whole frames are told that none can be had,
    // and let go; reception goes on for the others. Under the control lock.
    void WholeFramesFailed();
    // Joins the threads of openings that are over; all of them, waiting
    // for those that have not answered, when `all`.
    void JoinOpenings(bool all);
    // What the reception's callbacks and the starts waiting for an opening
    // need now: 0 nothing, 1 slices, 2 whole frames. Under the control lock.
    int Need();

    // What a device says of itself: its description, medium, address,
    // frame size and speed.
    struct DeviceFacts {
        int medium = -1;
        bool macRead = false;
        uint8_t mac[6] = {};
        std::u16string description = u"Unknown";
        uint64_t linkSpeed = 0;
        uint32_t maxFrameSize = 0;
    };
    DeviceFacts QueryDevice(BVNPD_HANDLE handle);
    void KeepFacts(const DeviceFacts& facts);
    int Medium() const;
    uint32_t Request(BVNPD_HANDLE handle, uint32_t type, uint32_t oid, void* buffer, uint32_t length);
    // On `handle`, or the handle in use.
    bool SetPacketFilter(uint32_t filter, BVNPD_HANDLE handle = BVNPD_INVALID_HANDLE);
    void ReceiveProc(BVNPD_HANDLE handle);
    // A read hands its packets over one by one, straight from the system's
    // ring; the callback lock is taken at the first of them and held to the
    // end of the read (the batch).
    struct ReadPass;
    static void OnPacket(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data);
    void BeginBatch(ReadPass& pass);
    void EndBatch(ReadPass& pass);
    void HandlePacket(ReadPass& pass, const BVNPD_PACKET_RECORD& record, const unsigned char* data);
    // Handing over: reads what the ring took up to the hand-over's time,
    // and stops at the first frame the system stamped after it, which the
    // ring taking over has.
    void Drain(ReadPass& pass);
    // Whether the reception before this one handed the frame on (by the
    // time the system stamped it with); each time it handed on is matched
    // once.
    bool HandedOnBefore(uint64_t stamp);
    // Ends the read in progress, so that the callback lock comes free at once.
    void CancelRead();
    // Keeps the calling thread's last error of the driver access library,
    // or `text` when the failure is this module's own, as the reason;
    // `noMemory` as PCE_ADAPTER_FAILURE has it.
    void RecordFailure(const char* text = nullptr, int noMemory = 0);
    void ClearFailure();
    // Reception ended by a read error: the drivers are told, and a further
    // Start tries to receive again.
    void EndReceiveByFailure();

    std::u16string m_id;
    uint8_t m_index = 0;
    int m_openCount = 0;
    // The device stayed open, receiving, for an opening that waited as its
    // last user closed it: that opening takes it as it is.
    bool m_keptForOpening = false;
    // Openings and starts waiting for the control lock.
    std::atomic<int> m_waiting{0};
    // Openings not yet followed by a start (or a close): a start is likely
    // to follow each.
    int m_freshOpens = 0;
    // Switched on by SetRecognition; the callbacks' own wishes come on top.
    std::atomic<bool> m_recognition{false};

    // Open, close, start and stop, one at a time; taken before the callback
    // lock, and never held across a ring's activation but Reopen's.
    std::recursive_mutex m_controlLock;
    // Openings under way and answered, until their threads are joined.
    std::vector<std::shared_ptr<Opening>> m_openings;
    // Told when an opening answered; with the control lock.
    std::condition_variable_any m_openingAnswered;
    // Starts waiting for an opening to bring reception, and those of them
    // that read whole frames.
    int m_startsWaiting = 0;
    int m_wholeStartsWaiting = 0;
    // The control lock for an opening or a start, counted in m_waiting while
    // it waits.
    std::unique_lock<std::recursive_mutex> WaitForControl();
    // Held by the receive thread for a whole batch.
    std::mutex m_callbackLock;
    bool m_receiving = false;
    // What the reception in progress keeps of each frame.
    bool m_wholeFrames = true;
    struct Receiver {
        IPCEAdapterCallback* callback;
        void* context;
        bool wantsLayers;
        bool wantsWholeFrames;
        // Its first packet's earliest time (this clock's microseconds): what
        // the ring held from before its start is not its own.
        uint64_t since;
    };
    std::vector<Receiver> m_callbacks;

    // Read without the control lock by clock queries of other threads.
    std::atomic<BVNPD_HANDLE> m_handle{BVNPD_INVALID_HANDLE};
    // Read by listings without the control lock, which an opening that
    // hangs holds: a listing waits for no adapter.
    mutable std::mutex m_factsLock;
    DeviceFacts m_facts;
    std::u16string m_name;  // kept for GetName

    // Read as reception starts, set without the control lock: a driver
    // that takes the adapter in waits for no opening that hangs.
    std::atomic<uint32_t> m_readBufferSize{kDefaultReadBufferSize};
    std::atomic<uint32_t> m_readBufferCount{kDefaultReadBufferCount};
    std::atomic<uint32_t> m_readTimeout{kDefaultReadTimeout};

    uint32_t m_batchBytes = 0;  // data bytes of the batch one read stands for
    // The read time-out the reception in progress was activated with: the
    // system hands a block of its ring over at the latest that long after
    // its first frame.
    uint32_t m_receptionTimeout = kDefaultReadTimeout;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readFailed{false};
    uint64_t m_expectedSequence = 0;
    // A hand-over under way: the receive thread hands on the frames the
    // system stamped up to m_drainUntil (adapter clock) and ends with the
    // first after it, or once its ring held nothing more by m_drainQuiet,
    // or at m_drainBound whatever it held.
    std::atomic<bool> m_draining{false};
    uint64_t m_drainUntil = 0;
    std::chrono::steady_clock::time_point m_drainQuiet;
    std::chrono::steady_clock::time_point m_drainBound;
    // The system's times of the last frames the receive thread handed on,
    // the newest at (m_recentCount - 1) % kRecentFrames: what a reception
    // taking over skips. Frames of two receivers' rings can interleave as
    // the processors hand them over; this many cover that.
    static constexpr size_t kRecentFrames = 256;
    uint64_t m_recent[kRecentFrames] = {};
    uint64_t m_recentCount = 0;
    // After a hand-over: the times of the frames the reception before
    // handed on last (sorted), each matched once, and everything older.
    std::vector<uint64_t> m_handedBefore;
    uint64_t m_handedBeforeOldest = 0;
    uint64_t m_handedBeforeNewest = 0;
    std::atomic<uint64_t> m_receivedPackets{0};
    std::atomic<uint64_t> m_receivedBytes{0};
    std::atomic<uint64_t> m_lostPackets{0};

    // Taken alone: the receive thread records a failure while it holds the
    // callback lock.
    std::mutex m_failureLock;
    bool m_failed = false;
    bool m_failureDenied = false;
    int m_failureNoMemory = 0;
    std::u16string m_failureText;

    // Read by openings without the control lock.
    std::atomic<int> m_timestampMode{1};
    BVPRE_RECOGNISING_CONTEXT* m_recognising = nullptr;
    npdm::ClockCopy m_clock;  // the receive thread's copy
    CNdisAdapterModule* m_owner;
    std::atomic<int32_t> m_references{1};
};

class CNdisAdapterModule : public CBVObjectImplT<CPCEAdapterModule, CBVMultiThreadModel> {
public:
    ~CNdisAdapterModule() override;

    BVRESULT QueryInterface(const GUID& iid, void** out) override;
    const char16_t* GetClassName() override { return u"CNdisAdapterModule"; }
    const char16_t* GetDisplayName() override { return u"NDIS Protocol Driver Adapter Module"; }
    int EnumAdapters(std::vector<ADAPTER_INFO*>& out) override;
    CPCEAdapter* CreateAdapter(const char16_t* id) override;

    void Forget(CNdisAdapter* adapter);

    static const _DOM_IFMAP s_interfaceMap;

private:
    std::mutex m_lock;
    std::vector<CNdisAdapter*> m_adapters;  // no references; null for a free slot
};
