// CNdisAdapter: one network interface opened through the driver access
// library, its receive thread, and CNdisAdapterModule which lists the
// interfaces and keeps one adapter object per id.
#pragma once

#include "BVIpInfo.h"
#include "bvnpdl.h"
#include "bvpce.h"
#include "npdm_clock.h"

#include <atomic>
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
    // Whole frames with the read buffers set, or slices in a small ring.
    int StartReceive(bool wholeFrames);
    // Sets the handle's read settings and packet filter for `wholeFrames`,
    // which makes it receive; 1, with the failure kept, when it cannot.
    int Activate(BVNPD_HANDLE handle, bool wholeFrames);
    // Starts the receive thread on the handle in use, which receives.
    int StartReceiveThread(bool wholeFrames);
    // Receives again as `wholeFrames` asks, on a handle opened beside the
    // reception in progress, which goes on meanwhile; false when that
    // cannot be had, the reception in progress then going on as it was, or,
    // when it ended too, the callbacks told. Called without the callback
    // lock.
    bool ReceiveAgain(bool wholeFrames);
    // Whether any started callback reads whole frames; under the callback lock.
    bool AnyWantsWholeFrames() const;
    // This adapter's clock now, as its packets are stamped; 0 when closed.
    uint64_t ClockNow();
    // Ends reception and waits for the receive thread; called without the
    // callback lock.
    void EndReceive();
    // Ends the receive thread only: its ring stays open.
    void StopReceiveThread();
    // Closes a handle that no thread reads on a thread of its own, which
    // the next such close, the device's close or the destructor waits for.
    void CloseLater(BVNPD_HANDLE handle);
    void WaitForCloser();
    // What the device says of itself: its description, medium, address,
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
    void ReceiveProc();
    // A read hands its packets over one by one, straight from the system's
    // ring; the callback lock is taken at the first of them and held to the
    // end of the read (the batch).
    struct ReadPass;
    static void OnPacket(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data);
    void BeginBatch(ReadPass& pass);
    void EndBatch(ReadPass& pass);
    void HandlePacket(ReadPass& pass, const BVNPD_PACKET_RECORD& record, const unsigned char* data);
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

    // Open, close, start and stop, one at a time; taken before the callback lock.
    std::recursive_mutex m_controlLock;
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
    std::thread m_thread;
    std::thread m_closer;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readFailed{false};
    uint64_t m_expectedSequence = 0;
    // The newest time the receive thread handed on, and, after a reception
    // took over from another, the newest the other handed on: frames of its
    // ring up to then came through the other.
    uint64_t m_lastStamp = 0;
    uint64_t m_resumeAfter = 0;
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

    int m_timestampMode = 1;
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
