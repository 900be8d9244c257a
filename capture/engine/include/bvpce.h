// BVPCE, the capture engine: capture modules ("*.pcm") beside the library
// register adapter modules; the engine lists their adapters, creates adapter
// objects by id and hands out capture drivers that gather the packets of up
// to eight adapters and deliver them to one capture callback.
#pragma once

#include "bvdom.h"
#include "bvpre.h"

#include <cstdint>
#include <vector>

#ifdef BVPCE_BUILD
#define BVPCE_API BV_EXPORT
#else
#define BVPCE_API
#endif

// {FE19F413-F2B4-4CDA-9081-1AB40200552F}
inline constexpr GUID IID_CPCEAdapterModule = {0xFE19F413, 0xF2B4, 0x4CDA,
                                               {0x90, 0x81, 0x1A, 0xB4, 0x02, 0x00, 0x55, 0x2F}};

constexpr int PCE_ADAPTER_KIND_NDIS = 1;
constexpr int PCE_MAX_ADAPTERS = 8;

// One adapter's description, allocated by a module and owned (deleted) by
// whoever received it. Texts are NUL-terminated, cut to the field less one.
struct ADAPTER_INFO {
    uint32_t kind = 0;               // 1 for an NDIS adapter, 0 before filling
    int32_t operStatus = -1;         // of the interface with a default route, else -1
    uint64_t linkSpeed = 0;          // bits per second, 0 when unknown
    uint8_t macAddress[8] = {};      // six octets in wire order, two zero bytes
    uint32_t ipAddress = 0;          // first address, packet order
    uint32_t netMask = 0;
    uint32_t defaultGateway = 0;     // next hop of the first default route
    uint16_t addressCount = 0;
    uint16_t gatewayCount = 0;
    uint32_t maxFrameSize = 0;
    char16_t name[256] = {};         // connection name, else the description
    char16_t id[256] = {};           // "bvnpd://..."
    char16_t description[1024] = {};
    char16_t connectionName[256] = {};
    char16_t connectionStatus[128] = {};
    char16_t mediumName[128] = {};
};

// What the system had no memory for, when that was why capture failed.
constexpr int PCE_NO_MEMORY_FOR_BUFFERS = 1;
constexpr int PCE_NO_MEMORY_FOR_THREAD = 2;  // the thread's stack

// Why an adapter could not open or start receiving, or why its reception
// ended: the words of the capture library or the system.
struct PCE_ADAPTER_FAILURE {
    int accessDenied = 0;  // the process lacks the right to capture
    char16_t text[512] = {};
    // PCE_NO_MEMORY_FOR_…: the system had no memory for it; 0 otherwise.
    int noMemory = 0;
    // Of an adapter: an opening of it that a called-off start left has not
    // answered yet, so that the start left it out rather than wait behind it.
    int stillOpening = 0;
    // Of a start: it was called off before capture began.
    int calledOff = 0;
    // Of an adapter: it could not start in the last Start, rather than its
    // reception ending since.
    int notStarted = 0;
};

// ---- Callbacks ----------------------------------------------------------------

class CPCEAdapter;

// The face a capture driver shows its adapters; called on the receive thread.
class IPCEAdapterCallback {
public:
    virtual void OnAdapterPacket(BV_PACKET* packet, void* entry) = 0;
    virtual void OnReceiveBegin(void* entry) = 0;
    virtual void OnReceiveEnd(void* entry) = 0;
    // Reception ended by an error (the adapter's GetFailure tells why): no
    // packet comes to this callback any more until it starts the adapter
    // again (another driver's start does not bring it back).
    virtual void OnReceiveFailed(void* entry) = 0;
    // The adapter begins to receive for this callback: called on the thread
    // that starts it, before any packet reaches the callback. Packets it
    // stamped before this call never do (a ring may still hold some).
    virtual void OnReceiveStarted(void* entry) = 0;
    // Non-zero when this callback's packets must carry their layers; asked
    // once, when the callback is started on an adapter.
    virtual int WantsRecognition() = 0;
    // Non-zero when this callback reads whole frames; zero when it reads
    // only their lengths, so that a slice of each frame in a small ring
    // serves it while no other callback started on the adapter needs more.
    // Asked once, when the callback is started on an adapter.
    virtual int WantsWholeFrames() = 0;

protected:
    ~IPCEAdapterCallback() = default;
};

// Implemented by capture users. A packet is valid only during the call.
class IPCECaptureCallback {
public:
    virtual void OnPacketCaptured(BV_PACKET* packet, void* context) = 0;
    // An adapter's current time (microseconds since 1970 UTC) when no packet
    // came for 400 ms.
    virtual void OnCaptureClock(uint64_t time, void* context) = 0;
    // Capture on one adapter ended by an error (`adapter->GetFailure` tells
    // why); the driver goes on with its other adapters. Called once, on that
    // adapter's receive thread; the adapter is valid during the call. Users
    // that need not know keep this default.
    virtual void OnAdapterFailed(CPCEAdapter* adapter, void* context)
    {
        (void)adapter;
        (void)context;
    }
    // The pool could not be had whole while capture runs: `buffers` of the
    // `wanted` serve meanwhile, and the driver asks for the rest again every
    // few seconds until it has them or stops. `why` is the system's words.
    // Called once a run, on a thread of the driver (or in Start when that
    // thread cannot start). Users that need not know keep this default.
    virtual void OnPoolShort(uint32_t buffers, uint32_t wanted, const char16_t* why, void* context)
    {
        (void)buffers;
        (void)wanted;
        (void)why;
        (void)context;
    }
    // An adapter of a held Start could not start, and the run goes on
    // without it: `failure` says why, as the adapter said it then; the
    // driver counts nothing of it and goes on with its other adapters.
    // Told at once: during the Start as soon as another of its adapters
    // opened (before the Start returns; GetAdapterFailure still names it
    // then), or once it answered when the Start returned without it while
    // it still opened. Called once, on a thread that opened adapters.
    // Users that need not know keep this default.
    virtual void OnAdapterNotStarted(CPCEAdapter* adapter, const PCE_ADAPTER_FAILURE* failure, void* context)
    {
        (void)adapter;
        (void)failure;
        (void)context;
    }

protected:
    ~IPCECaptureCallback() = default;
};

// ---- Capture-module contract --------------------------------------------------------

class CPCEAdapter : public CBVObject {
public:
    // An adapter object is shared by every driver of the process: it
    // recognises its packets while this switch is on or any callback started
    // on it wants layers, so that no driver can take the layers of another.
    virtual void SetRecognition(int on) = 0;
    virtual uint8_t GetIndex() = 0;
    virtual const char16_t* GetId() = 0;
    virtual const char16_t* GetName() = 0;
    virtual int GetKind() = 0;
    virtual int GetInfo(ADAPTER_INFO* info) = 0;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int IsOpen() = 0;
    // Packets received, bytes received, packets lost.
    virtual void GetCounters(uint64_t counters[3]) = 0;
    // 0 when the adapter receives for the callback; non-zero when reception
    // could not be started (nothing is registered then).
    virtual int Start(IPCEAdapterCallback* callback, void* context) = 0;
    // Removes the pair; when it was the last, reception ends before this
    // returns. No callback reaches `callback` afterwards.
    virtual int Stop(IPCEAdapterCallback* callback) = 0;
    virtual int GetCurrentTime(uint64_t* out) = 0;
    virtual void SetIndex(uint8_t index) = 0;
    virtual int Reopen() = 0;
    virtual void SetTimestampMode(int mode) = 0;
    virtual int SendPacket(const unsigned char* data, uint16_t length) = 0;
    virtual int SetReadTimeout(uint32_t milliseconds) = 0;
    virtual int SetReadBuffers(uint32_t size, uint32_t count) = 0;
    // Frames sent, frames received, send errors, receive errors.
    virtual void GetNdisCounters(uint64_t counters[4]) = 0;
    // Why the last Open or Start failed, or why reception ended: 0 with the
    // record filled; 1 when the adapter has not failed since it last
    // started receiving. Safe from any thread.
    virtual int GetFailure(PCE_ADAPTER_FAILURE* out) = 0;

protected:
    ~CPCEAdapter() = default;
};

class CPCEAdapterModule : public CBVObject {
public:
    virtual const char16_t* GetDisplayName() = 0;
    virtual int EnumAdapters(std::vector<ADAPTER_INFO*>& out) = 0;
    virtual CPCEAdapter* CreateAdapter(const char16_t* id) = 0;

protected:
    ~CPCEAdapterModule() = default;
};

// ---- Capture driver ------------------------------------------------------------------

struct PCE_CAPTURE_STATISTICS {
    uint64_t adapterLost;       // lost by the adapters before the driver saw them
    uint64_t reserved1;
    uint64_t acceptedPackets;
    uint64_t acceptedBytes;
    uint64_t droppedPackets;    // no buffer, out of order, and the driver's own drops
    uint64_t clockSteps;        // times an adapter's newest time was reset for a jump
    uint64_t filteredPackets;
    uint64_t filteredBytes;
};

struct PCE_CAPTURE_STATISTICS_BRIEF {
    uint64_t adapterLost;
    uint64_t noBufferDrops;     // also packets larger than any buffer takes
    uint64_t outOfOrderDrops;
    uint64_t driverDrops;
};
// Callers allocate the brief record as four 64-bit values.
static_assert(sizeof(PCE_CAPTURE_STATISTICS_BRIEF) == 4 * sizeof(uint64_t), "brief record layout");

class CPCECaptureDriver : public CBVObject {
public:
    // Setters that change buffering or ordering answer 1 while running.
    virtual int SetDirectMode(int on) = 0;
    virtual int SetOrderWindow(uint32_t milliseconds) = 0;
    virtual int SetPacketReserve(uint16_t dataReserve, uint16_t layerReserve) = 0;
    virtual int GetBufferInfo(uint32_t* total, uint32_t* free) = 0;
    // 1 for a ninth adapter, whatever its number in its module: the packets
    // a driver hands on carry its own number for their adapter, 0-7.
    virtual int AddAdapter(const char16_t* id, CPCEAdapter** out) = 0;
    virtual int RemoveAdapter(const char16_t* id) = 0;
    virtual int RemoveAllAdapters() = 0;
    virtual int GetAdapterCount(int* out) = 0;
    virtual int FindAdapter(const char16_t* id, CPCEAdapter** out) = 0;
    virtual int GetAdapterAt(int index, CPCEAdapter** out) = 0;
    // 1 when any adapter could not be started (the driver is then stopped).
    // The adapters open together, each on a thread of its own; a buffered
    // driver starts with a part of its pool and writes the rest once they
    // receive, while it captures. An adapter whose opening a called-off
    // Start left has not answered yet fails at once (stillOpening). While
    // delivery is held, Start returns once an adapter received a moment,
    // or half its first buffers were taken, and the adapters still opening
    // then join the run as they open (GetAdapterOpening); one that then
    // cannot start is told (OnAdapterNotStarted). Held, an adapter that
    // cannot start holds the start for nobody: the start fails only when
    // none opened, and otherwise the caller finds those that failed by
    // GetAdapterFailure, each told too as soon as another had opened.
    // Not held, one that cannot start fails the start.
    virtual int Start(IPCECaptureCallback* callback, void* context) = 0;
    // From any thread, returning at once: the Start under way, or the next
    // one, opens no further adapter, closes those it opened and fails at
    // once (calledOff); until Stop. An opening that has not answered yet is
    // left to its thread, which closes the adapter once it answers.
    virtual int CallOffStart() = 0;
    // How many openings that called-off Starts left have not answered yet:
    // the driver's release waits for them.
    virtual int GetOpeningsLeft(int* out) = 0;
    // Returns with no callback running and the driver's threads idle (they
    // live as long as the driver and serve every run), its buffers given
    // back to the system (the next Start takes them anew).
    virtual int Stop() = 0;
    virtual int GetStatistics(PCE_CAPTURE_STATISTICS* out) = 0;
    virtual int GetStatisticsBrief(PCE_CAPTURE_STATISTICS_BRIEF* out) = 0;
    // 1 when a non-empty text is not a filter document that imports whole;
    // the filter in use then stays as it was.
    virtual int SetFilter(const char16_t* text) = 0;
    virtual int SetRepeatCount(uint32_t count) = 0;
    virtual int CheckAdapters() = 0;
    // While on, a buffered driver delivers nothing: what its adapters
    // receive waits in its buffers (a full pool drops packets as for want
    // of a buffer), so that the capture user can get ready after a start.
    // Off delivers what waited, in time order. 1 in direct mode.
    virtual int HoldDelivery(int on) = 0;
    // Idle only. On: the user reads only the lengths, times and adapter of
    // its packets (a count of traffic), never their bytes: its adapters may
    // receive a short slice of each frame into a small ring.
    virtual int SetLengthsOnly(int on) = 0;
    // Wall clock, microseconds since 1970 UTC, when the first adapter of
    // the last Start began to count for this driver; 1 when none did.
    virtual int GetCountingSince(uint64_t* out) = 0;
    // Why the last Start failed when no adapter did (its buffers or its
    // threads could not be had, in the system's words, or it was called
    // off): 0 with the record filled; 1 otherwise.
    virtual int GetStartFailure(PCE_ADAPTER_FAILURE* out) = 0;
    // Why the adapter at `index` could not start in the last Start, or why
    // its reception ended since, as it said at that moment (adapters are
    // shared: another driver may have started it again since): 0 with the
    // record filled, its text empty when the adapter gave no words; 1 when
    // it has not failed or is not there.
    virtual int GetAdapterFailure(int index, PCE_ADAPTER_FAILURE* out) = 0;
    // Whether the adapter at `index` still opens for the run under way, which
    // it joins once it opened: 0 with `*opening` 1 when it does, else 0; 1
    // when there is no adapter at `index`.
    virtual int GetAdapterOpening(int index, int* opening) = 0;

protected:
    ~CPCECaptureDriver() = default;
};

// ---- Capture engine ------------------------------------------------------------------

class CPCECaptureEngine : public CBVObject {
public:
    virtual int LoadModule(const char16_t* path) = 0;
    virtual int LoadModules(const char16_t* pattern) = 0;
    virtual void EnumAdapters(std::vector<ADAPTER_INFO*>& out) = 0;
    virtual CPCEAdapter* CreateAdapter(const char16_t* id) = 0;
    virtual CPCECaptureDriver* CreateCaptureDriver() = 0;

protected:
    ~CPCECaptureEngine() = default;
};

BV_EXTERN_C {

BVPCE_API BVRESULT BVPCE_GetDefaultCaptureEngine(CPCECaptureEngine** out);
BVPCE_API BVRESULT BVPCE_CreateCaptureEngine(CPCECaptureEngine** out);

// Records the capture driver name for this program under the NDIS version
// and processor where the machine hive does not hold it yet, then checks
// that this process may capture. 0 when it may, 1 when it may not (or the
// name does not fit 15 characters), 2 when it may but the machine hive did
// not take the name (it is root's, and the process is not).
BVPCE_API int BVPCE_RegisterCustomNdisProtocolPktDriver(const char16_t* cpu, const char16_t* ndisVersion,
                                                        const char16_t* serviceName);

// Registers the system's own capture driver for this processor under every
// NDIS version it serves; the plug-ins that capture do this at construction.
// 2 when a name could not be recorded, else the last registration's answer.
inline int BVPCE_RegisterSystemDrivers()
{
    int result = 0;
#if defined(__x86_64__) || defined(__aarch64__)
    const char16_t* const processor = u"amd64";
    const char16_t* const driver = u"TORVA82x64";
#else
    const char16_t* const processor = u"x86";
    const char16_t* const driver = u"TORVA82x";
#endif
    for (const char16_t* version : {u"NDIS50", u"NDIS51", u"NDIS60"}) {
        const int answer = BVPCE_RegisterCustomNdisProtocolPktDriver(processor, version, driver);
        result = result == 2 ? result : answer;
    }
    return result;
}
// Deletes the value, then the program's whole key. 0 when the value was deleted.
BVPCE_API int BVPCE_UnregisterCustomNdisProtocolPktDriver(const char16_t* cpu, const char16_t* ndisVersion);
BVPCE_API int BVPCE_RegisterStdNdisProtocolPktDrivers();

}
