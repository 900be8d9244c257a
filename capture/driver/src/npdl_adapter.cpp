// Adapter handles over libpcap: reception starts when a packet filter is
// set and stops when it is cleared; reads turn one pcap_dispatch into one
// batch of packet records.
#include "npdl_internal.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/if_packet.h>
#include <linux/net_tstamp.h>
#include <net/ethernet.h>
#include <climits>
#include <new>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSnapLength = 65535;
// Room one record may take in a batch: record header plus a whole snap.
constexpr uint32_t kMaxRecordStride = (kSnapLength + 27u) & ~3u;
// The kernel ring keeps every frame in a slot with its own header and
// alignment (a 64-byte frame takes 144 bytes), and keeps filling while a
// batch is handled: it gets this many times the read buffer space.
constexpr uint32_t kRingPerReadSpace = 4;
constexpr uint32_t kMaxRingBytes = 1u << 30;

uint64_t ClockMicroseconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Packet times and the adapter clock go by the boot clock: no step of the
// wall clock moves it, and unlike the monotonic clock it counts the time
// the machine was suspended, so that a run's packets and its end agree.
constexpr clockid_t kAdapterClock = CLOCK_BOOTTIME;

// Wall clock minus boot clock: the wall read bracketed by two boot clock
// reads, the tightest of three tries.
int64_t SampleBootOffset()
{
    int64_t best = 0;
    uint64_t bestWidth = UINT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = ClockMicroseconds(kAdapterClock);
        const uint64_t wall = ClockMicroseconds(CLOCK_REALTIME);
        const uint64_t after = ClockMicroseconds(kAdapterClock);
        if (after - before < bestWidth) {
            bestWidth = after - before;
            best = static_cast<int64_t>(wall) - static_cast<int64_t>(before + (after - before) / 2);
        }
    }
    return best;
}

// Only a step of the wall clock moves the offset; smaller differences are
// the jitter of sampling two clocks and would make packet times go back.
// One offset for the process: every ring of an interface stamps a frame
// alike, so that a reception handing over to another knows which frames it
// handed on by their times.
int64_t BootOffset()
{
    constexpr int64_t kStep = 1000;
    constexpr int64_t kUnknown = INT64_MIN;
    static std::atomic<int64_t> offset{kUnknown};
    const int64_t sampled = SampleBootOffset();
    int64_t known = offset.load(std::memory_order_relaxed);
    while (known == kUnknown || sampled - known > kStep || known - sampled > kStep) {
        if (offset.compare_exchange_weak(known, sampled, std::memory_order_relaxed))
            return sampled;
    }
    return known;
}

bool IsValid(BVNPD_HANDLE handle) { return handle != nullptr && handle != BVNPD_INVALID_HANDLE; }

void StopReception(BVNPD_ADAPTER* adapter)
{
    if (adapter->pcap != nullptr) {
        pcap_close(adapter->pcap);
        adapter->pcap = nullptr;
    }
    if (adapter->cancelFd >= 0) {
        close(adapter->cancelFd);
        adapter->cancelFd = -1;
    }
}

// libpcap's own words for a failed activation: what the status means and,
// when it said more, the detail ("... (socket: Operation not permitted)").
std::string ActivationText(pcap_t* p, int status)
{
    const std::string detail = pcap_geterr(p);
    if (status == PCAP_ERROR)
        return detail;
    std::string text = pcap_statustostr(status);
    if (!detail.empty() && detail != text)
        text += " (" + detail + ")";
    return text;
}

uint32_t StartReception(BVNPD_ADAPTER* adapter, bool promiscuous)
{
    StopReception(adapter);
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(adapter->name.c_str(), error);
    if (p == nullptr)
        return npdl::Fail(BVNPD_ERROR_GEN_FAILURE, error);
    pcap_set_snaplen(p, static_cast<int>(adapter->snapLength));
    pcap_set_promisc(p, promiscuous ? 1 : 0);
    pcap_set_timeout(p, static_cast<int>(std::max<uint32_t>(adapter->readTimeout, 1)));
    const uint64_t ring = static_cast<uint64_t>(adapter->bufferSpace) * kRingPerReadSpace;
    pcap_set_buffer_size(p, static_cast<int>(std::min<uint64_t>(ring, kMaxRingBytes)));
    pcap_set_immediate_mode(p, 0);
    pcap_set_tstamp_type(p, adapter->timestampMode == 0 ? PCAP_TSTAMP_HOST_LOWPREC : PCAP_TSTAMP_HOST);
    int rc = pcap_activate(p);
    if (rc < 0) {
        const std::string text = ActivationText(p, rc);
        pcap_close(p);
        return npdl::Fail(rc == PCAP_ERROR_PERM_DENIED ? BVNPD_ERROR_ACCESS_DENIED : BVNPD_ERROR_GEN_FAILURE, text);
    }
    if (pcap_datalink(p) != DLT_EN10MB) {
        const char* link = pcap_datalink_val_to_description(pcap_datalink(p));
        pcap_close(p);
        return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED, std::string("not an Ethernet link: ") + (link ? link : "unknown"));
    }
    // A slice is cut by the kernel's filter, before the frame takes room
    // in the ring; libpcap alone would keep whole frames there.
    bpf_insn acceptSlice = BPF_STMT(BPF_RET | BPF_K, adapter->snapLength);
    bpf_program program{1, &acceptSlice};
    if (!adapter->program.empty())
        program = {static_cast<u_int>(adapter->program.size()), adapter->program.data()};
    if (!adapter->program.empty() || adapter->snapLength < kSnapLength) {
        if (pcap_setfilter(p, &program) != 0) {
            const std::string text = pcap_geterr(p);
            pcap_close(p);
            return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER, text);
        }
    }
    // The system takes one time for a frame, which every ring of the
    // interface then holds: without a receiver that asks for times (this
    // one does), each ring would take its own as the frame reaches it.
    const int on = 1;
    const int software = SOF_TIMESTAMPING_SOFTWARE;
    setsockopt(pcap_fileno(p), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(pcap_fileno(p), SOL_PACKET, PACKET_TIMESTAMP, &software, sizeof software);
    adapter->cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (adapter->cancelFd < 0) {
        const std::string text = std::strerror(errno);
        pcap_close(p);
        return npdl::Fail(BVNPD_ERROR_GEN_FAILURE, text);
    }
    adapter->pcap = p;
    adapter->droppedSeen = 0;
    adapter->statsRead = 0;
    return 0;
}

// One read: the batch it stands for (data bytes only) and where its
// packets go.
struct PacketRead {
    BVNPD_ADAPTER* adapter;
    BVNPD_PACKET_HANDLER handler;
    void* user;
    uint32_t capacity;
    uint32_t used;            // bytes the records would take in the batch
    uint32_t count;
    int64_t bootOffset;       // wall clock minus boot clock, microseconds
};

// Forgets a cancel that an earlier read has already seen: pcap's own break
// flag still ends the next dispatch when it has not.
void DrainCancel(BVNPD_ADAPTER* adapter)
{
    uint64_t value = 0;
    while (read(adapter->cancelFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

// Waits up to `milliseconds` for the ring to hold packets; false when the
// time ran out, the read was cancelled or the wait failed.
bool WaitForPackets(BVNPD_ADAPTER* adapter, int milliseconds)
{
    pollfd fds[2] = {{pcap_get_selectable_fd(adapter->pcap), POLLIN, 0}, {adapter->cancelFd, POLLIN, 0}};
    return poll(fds, 2, milliseconds) > 0 && fds[1].revents == 0 && (fds[0].revents & POLLIN) != 0;
}

// Packets the kernel dropped leave their gap in the sequence numbers, where
// the reader counts them as lost. Asking costs a file read of the system's
// interface statistics, so it happens once per read time-out (10 ms to 1 s)
// rather than on every read: the gap then lands a little later, never lost.
void FoldKernelDrops(BVNPD_ADAPTER* adapter, uint64_t now, bool atOnce = false)
{
    const uint64_t interval = std::min<uint64_t>(std::max<uint32_t>(adapter->readTimeout, 10), 1000) * 1000u;
    if (!atOnce && adapter->statsRead != 0 && now - adapter->statsRead < interval)
        return;
    adapter->statsRead = now;
    pcap_stat stats{};
    if (pcap_stats(adapter->pcap, &stats) == 0) {
        if (stats.ps_drop > adapter->droppedSeen)
            adapter->sequence += stats.ps_drop - adapter->droppedSeen;
        adapter->droppedSeen = stats.ps_drop;
    }
}

void OnPcapPacket(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    auto* read = reinterpret_cast<PacketRead*>(user);
    BVNPD_ADAPTER* adapter = read->adapter;
    const uint32_t captured = std::min<uint32_t>(header->caplen, kSnapLength);
    const uint32_t stride = BVNPD_RecordStride(captured);
    if (read->used + stride > read->capacity) {
        // Never reached while the break below keeps a whole record free;
        // a packet that has no room still leaves its gap in the numbering.
        ++adapter->sequence;
        pcap_breakloop(adapter->pcap);
        return;
    }
    BVNPD_PACKET_RECORD record;
    record.sequence = ++adapter->sequence;
    int64_t wall = static_cast<int64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
    int64_t counter = wall - read->bootOffset;
    record.timestamp = counter > 0 ? static_cast<uint64_t>(counter) : 0;
    record.frameLength = header->len;
    record.capturedLength = captured;
    read->used += stride;
    ++read->count;
    read->handler(read->user, &record, data);
    if (read->capacity - read->used < kMaxRecordStride)
        pcap_breakloop(adapter->pcap);
}

// The read of both entry points; `read` names the batch and the handler.
uint32_t ReadPackets(BVNPD_ADAPTER* handle, PacketRead& read)
{
    if (read.capacity < kMaxRecordStride)
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    if (handle->pcap == nullptr)
        return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
    const uint64_t begun = ClockMicroseconds(CLOCK_MONOTONIC);
    FoldKernelDrops(handle, begun);
    read.bootOffset = BootOffset();
    DrainCancel(handle);
    // Like a driver's read, the batch completes when it is full (the
    // dispatch breaks) or the read time-out has passed: under load one read
    // gathers the ring's blocks as they come instead of returning each on
    // its own. Only the first dispatch waits without a bound, for the first
    // packets; a cancel ends either wait.
    const uint64_t deadline = begun + static_cast<uint64_t>(handle->readTimeout) * 1000u;
    int rc = pcap_dispatch(handle->pcap, -1, OnPcapPacket, reinterpret_cast<u_char*>(&read));
    for (;;) {
        const uint64_t now = ClockMicroseconds(CLOCK_MONOTONIC);
        if (rc <= 0 || now >= deadline || !WaitForPackets(handle, static_cast<int>((deadline - now + 999) / 1000)))
            break;
        rc = pcap_dispatch(handle->pcap, -1, OnPcapPacket, reinterpret_cast<u_char*>(&read));
    }
    // A cancel ends the read as a break; every other negative answer is the
    // end of reception (the interface went away, the socket failed).
    if (rc < 0 && rc != PCAP_ERROR_BREAK)
        return npdl::Fail(BVNPD_ERROR_GEN_FAILURE, pcap_geterr(handle->pcap));
    return 0;
}

// A read of what the ring holds: it waits up to `waitMs` for the first
// packets, and for no more. The socket is readable while the ring holds a
// block the reader has not given back, so a dispatch after it waits for
// nothing.
uint32_t ReadPacketsNow(BVNPD_ADAPTER* handle, PacketRead& read, uint32_t waitMs)
{
    if (read.capacity < kMaxRecordStride)
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    if (handle->pcap == nullptr)
        return npdl::Fail(BVNPD_ERROR_NOT_SUPPORTED);
    FoldKernelDrops(handle, ClockMicroseconds(CLOCK_MONOTONIC));
    read.bootOffset = BootOffset();
    DrainCancel(handle);
    if (!WaitForPackets(handle, static_cast<int>(std::min<uint32_t>(waitMs, INT_MAX))))
        return 0;
    const int rc = pcap_dispatch(handle->pcap, -1, OnPcapPacket, reinterpret_cast<u_char*>(&read));
    if (rc < 0 && rc != PCAP_ERROR_BREAK)
        return npdl::Fail(BVNPD_ERROR_GEN_FAILURE, pcap_geterr(handle->pcap));
    return 0;
}

// Copies each packet behind the previous one, as a driver fills a batch.
void CopyIntoBatch(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data)
{
    auto* out = static_cast<unsigned char**>(user);
    std::memcpy(*out, record, sizeof *record);
    std::memcpy(*out + sizeof *record, data, record->capturedLength);
    *out += BVNPD_RecordStride(record->capturedLength);
}

} // namespace

namespace npdl {

thread_local uint32_t t_lastError = 0;
thread_local std::string t_lastErrorText;

uint32_t Fail(uint32_t error, const std::string& text)
{
    t_lastError = error;
    t_lastErrorText = text;
    return error;
}

} // namespace npdl

BV_EXTERN_C {

BVNPDL_API uint32_t W32N_GetLastError()
{
    uint32_t error = npdl::t_lastError;
    npdl::t_lastError = 0;
    return error;
}

BVNPDL_API void W32N_SetLastError(uint32_t error) { npdl::t_lastError = error; }

BVNPDL_API const char* BVNPD_GetLastErrorText() { return npdl::t_lastErrorText.c_str(); }

BVNPDL_API int BVNPD_CanCapture() { return bvnpd::CanCapture() ? 1 : 0; }

BVNPDL_API BVNPD_HANDLE MPR_OpenAdapterA(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= IF_NAMESIZE) {
        npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
        return BVNPD_INVALID_HANDLE;
    }
    int index = static_cast<int>(if_nametoindex(name));
    if (index == 0) {
        npdl::Fail(BVNPD_ERROR_NOT_FOUND, std::strerror(errno));
        return BVNPD_INVALID_HANDLE;
    }
    auto* adapter = new (std::nothrow) BVNPD_ADAPTER;
    if (adapter == nullptr) {
        npdl::Fail(BVNPD_ERROR_GEN_FAILURE);
        return BVNPD_INVALID_HANDLE;
    }
    adapter->name = name;
    adapter->ifindex = index;
    return adapter;
}

BVNPDL_API BVNPD_HANDLE MPR_OpenAdapterW(const char16_t* name)
{
    if (name == nullptr) {
        npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
        return BVNPD_INVALID_HANDLE;
    }
    return MPR_OpenAdapterA(bvtext::ToUtf8(name).c_str());
}

BVNPDL_API uint8_t MPR_CloseAdapter(BVNPD_HANDLE handle)
{
    if (!IsValid(handle))
        return 0;
    StopReception(handle);
    if (handle->sendSocket >= 0)
        close(handle->sendSocket);
    delete handle;
    return 1;
}

BVNPDL_API uint8_t MPR_SetReadTimeout(BVNPD_HANDLE handle, uint32_t milliseconds)
{
    if (!IsValid(handle))
        return 0;
    handle->readTimeout = milliseconds;
    return 1;
}

BVNPDL_API uint8_t MPR_SetReadBufferSpace(BVNPD_HANDLE handle, uint32_t bytes)
{
    if (!IsValid(handle) || bytes == 0)
        return 0;
    handle->bufferSpace = bytes;
    return 1;
}

BVNPDL_API uint8_t MPR_SetReadSnapLength(BVNPD_HANDLE handle, uint32_t bytes)
{
    if (!IsValid(handle))
        return 0;
    handle->snapLength = bytes == 0 || bytes > kSnapLength ? kSnapLength : bytes;
    return 1;
}

BVNPDL_API uint32_t MPR_ReadPacketBuffer(BVNPD_HANDLE handle, void* batch, uint32_t* bytes, void*, int)
{
    if (!IsValid(handle) || batch == nullptr || bytes == nullptr)
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    auto* header = static_cast<BVNPD_BATCH_HEADER*>(batch);
    header->packetCount = 0;
    *bytes = 0;
    if (header->bufferSize < sizeof(BVNPD_BATCH_HEADER))
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    unsigned char* next = static_cast<unsigned char*>(batch) + sizeof(BVNPD_BATCH_HEADER);
    PacketRead read{handle, CopyIntoBatch, &next, header->bufferSize - static_cast<uint32_t>(sizeof(BVNPD_BATCH_HEADER)),
                    0, 0, 0};
    // Pending once the read gets under way; a refused read leaves the status.
    if (read.capacity < kMaxRecordStride || handle->pcap == nullptr)
        return ReadPackets(handle, read);
    header->status = BVNPD_STATUS_PENDING;
    const uint32_t error = ReadPackets(handle, read);
    header->packetCount = read.count;
    *bytes = read.used + static_cast<uint32_t>(sizeof(BVNPD_BATCH_HEADER));
    header->status = error == 0 ? 0 : BVNPD_ERROR_GEN_FAILURE;
    return error;
}

BVNPDL_API uint32_t MPR_ReadPackets(BVNPD_HANDLE handle, uint32_t batchBytes, BVNPD_PACKET_HANDLER handler,
                                    void* user, uint32_t* count)
{
    if (!IsValid(handle) || handler == nullptr)
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    PacketRead read{handle, handler, user, batchBytes, 0, 0, 0};
    const uint32_t error = ReadPackets(handle, read);
    if (count != nullptr)
        *count = read.count;
    return error;
}

BVNPDL_API uint32_t MPR_ReadPacketsNow(BVNPD_HANDLE handle, uint32_t batchBytes, BVNPD_PACKET_HANDLER handler,
                                       void* user, uint32_t* count, uint32_t waitMs)
{
    if (!IsValid(handle) || handler == nullptr)
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    PacketRead read{handle, handler, user, batchBytes, 0, 0, 0};
    const uint32_t error = ReadPacketsNow(handle, read, waitMs);
    if (count != nullptr)
        *count = read.count;
    return error;
}

BVNPDL_API uint8_t MPR_GetLastSequence(BVNPD_HANDLE handle, uint64_t* sequence)
{
    if (!IsValid(handle) || sequence == nullptr || handle->pcap == nullptr)
        return 0;
    FoldKernelDrops(handle, ClockMicroseconds(CLOCK_MONOTONIC), true);
    *sequence = handle->sequence;
    return 1;
}

BVNPDL_API uint32_t MPR_CancelReadPacketBuffer(BVNPD_HANDLE handle, void*)
{
    if (!IsValid(handle))
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    if (handle->pcap != nullptr) {
        pcap_breakloop(handle->pcap);
        const uint64_t one = 1;
        if (write(handle->cancelFd, &one, sizeof one) < 0)
            return npdl::Fail(BVNPD_ERROR_GEN_FAILURE);
    }
    return 0;
}

BVNPDL_API uint32_t W32N_PacketSend(BVNPD_HANDLE handle, const void* data, uint32_t length)
{
    if (!IsValid(handle))
        return npdl::Fail(BVNPD_ERROR_INVALID_HANDLE);
    if (data == nullptr || length < sizeof(ether_header))
        return npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
    if (handle->sendSocket < 0) {
        handle->sendSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (handle->sendSocket < 0)
            return npdl::Fail(errno == EPERM ? BVNPD_ERROR_ACCESS_DENIED : BVNPD_ERROR_GEN_FAILURE);
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = handle->ifindex;
    to.sll_halen = ETH_ALEN;
    std::memcpy(to.sll_addr, data, ETH_ALEN);
    ssize_t sent = sendto(handle->sendSocket, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(length) ? 0 : npdl::Fail(BVNPD_ERROR_GEN_FAILURE);
}

BVNPDL_API uint8_t W32N_SetBPFProgram(BVNPD_HANDLE handle, const bpf_program* program)
{
    if (!IsValid(handle))
        return 0;
    if (program == nullptr || program->bf_len == 0 || program->bf_insns == nullptr)
        handle->program.clear();
    else
        handle->program.assign(program->bf_insns, program->bf_insns + program->bf_len);
    if (handle->pcap != nullptr) {
        bpf_insn acceptAll = BPF_STMT(BPF_RET | BPF_K, handle->snapLength);
        bpf_program active{1, &acceptAll};
        if (!handle->program.empty())
            active = {static_cast<u_int>(handle->program.size()), handle->program.data()};
        if (pcap_setfilter(handle->pcap, &active) != 0) {
            npdl::Fail(BVNPD_ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return 1;
}

BVNPDL_API uint8_t W32N_SetTimestampResolution(BVNPD_HANDLE handle, int mode)
{
    if (!IsValid(handle) || (mode != 0 && mode != 1))
        return 0;
    handle->timestampMode = mode;
    return 1;
}

BVNPDL_API uint8_t W32N_GetTimestampInformation(BVNPD_HANDLE handle, W32N_TIMESTAMP_INFO* info)
{
    if (!IsValid(handle) || info == nullptr)
        return 0;
    info->reserved = 0;
    info->counter = ClockMicroseconds(kAdapterClock);
    info->frequency = 1000000;
    return 1;
}

} // extern "C"

namespace npdl {

uint32_t SetPacketFilter(BVNPD_ADAPTER* adapter, uint32_t filter)
{
    if (filter == 0) {
        StopReception(adapter);
        return 0;
    }
    return StartReception(adapter, (filter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0);
}

} // namespace npdl
