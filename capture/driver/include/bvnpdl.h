// BVNPDL, driver access: adapters opened through libpcap, read in batches
// of packet records, queried and set through NDIS-style requests, and the
// name of the registered capture driver.
//
// Batches and requests keep the layout the capture module reads, so the
// module does not see whether a kernel driver or libpcap fills them.
#pragma once

#include "bvdefs.h"

#include <cstdint>

#ifdef BVNPDL_BUILD
#define BVNPDL_API BV_EXPORT
#else
#define BVNPDL_API
#endif

struct BVNPD_ADAPTER;
typedef BVNPD_ADAPTER* BVNPD_HANDLE;
#define BVNPD_INVALID_HANDLE (reinterpret_cast<BVNPD_HANDLE>(static_cast<intptr_t>(-1)))

// Errors (also kept as the library's last error).
constexpr uint32_t BVNPD_ERROR_INVALID_HANDLE = 0xC0010012u;
constexpr uint32_t BVNPD_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t BVNPD_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t BVNPD_ERROR_NOT_FOUND = 1168;
constexpr uint32_t BVNPD_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t BVNPD_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t BVNPD_ERROR_GEN_FAILURE = 31;
constexpr uint32_t BVNPD_STATUS_PENDING = 0x103;

// ---- Batch buffer ------------------------------------------------------------

#pragma pack(push, 1)
struct BVNPD_BATCH_HEADER {
    uint8_t reserved0[48];
    uint32_t packetCount;  // records in the batch
    uint8_t reserved1[28];
    uint32_t bufferSize;   // whole buffer, header included; set before every read
    uint32_t status;       // 0 for a good batch
};
static_assert(sizeof(BVNPD_BATCH_HEADER) == 88, "records start at byte 88");

struct BVNPD_PACKET_RECORD {
    uint64_t sequence;        // per adapter handle; gaps are packets the system dropped
    uint64_t timestamp;       // counter of the adapter clock (W32N_GetTimestampInformation)
    uint32_t frameLength;     // on the wire, without frame check sequence; 0 marks an empty record
    uint32_t capturedLength;  // frame bytes that follow
};
static_assert(sizeof(BVNPD_PACKET_RECORD) == 24, "frame data start at byte 24 of a record");
#pragma pack(pop)

// Distance from one record to the next.
inline uint32_t BVNPD_RecordStride(uint32_t capturedLength) { return (capturedLength + 27u) & ~3u; }

// ---- NDIS-style requests -------------------------------------------------------

constexpr uint32_t OID_GEN_MEDIA_IN_USE = 0x00010104;
constexpr uint32_t OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
constexpr uint32_t OID_GEN_LINK_SPEED = 0x00010107;           // units of 100 bit/s
constexpr uint32_t OID_GEN_VENDOR_DESCRIPTION = 0x0001010D;
constexpr uint32_t OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E; // set: 0 stops reception
constexpr uint32_t OID_GEN_XMIT_OK = 0x00020101;
constexpr uint32_t OID_GEN_RCV_OK = 0x00020102;
constexpr uint32_t OID_GEN_XMIT_ERROR = 0x00020103;
constexpr uint32_t OID_GEN_RCV_ERROR = 0x00020104;
constexpr uint32_t OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr uint32_t OID_802_5_CURRENT_ADDRESS = 0x02010102;
constexpr uint32_t OID_WAN_CURRENT_ADDRESS = 0x04010102;

// Media (OID_GEN_MEDIA_IN_USE).
constexpr uint32_t NDIS_MEDIUM_802_3 = 0;
constexpr uint32_t NDIS_MEDIUM_802_5 = 1;
constexpr uint32_t NDIS_MEDIUM_FDDI = 2;
constexpr uint32_t NDIS_MEDIUM_WAN = 3;
constexpr uint32_t NDIS_MEDIUM_DIX = 5;

// Packet filter bits.
constexpr uint32_t NDIS_PACKET_TYPE_DIRECTED = 0x01;
constexpr uint32_t NDIS_PACKET_TYPE_BROADCAST = 0x08;
constexpr uint32_t NDIS_PACKET_TYPE_PROMISCUOUS = 0x20;
constexpr uint32_t NDIS_PACKET_TYPE_ALL_LOCAL = 0x80;

constexpr uint32_t NDIS_REQUEST_QUERY = 0;
constexpr uint32_t NDIS_REQUEST_SET = 1;

struct W32N_REQUEST {
    uint32_t type;  // NDIS_REQUEST_QUERY or NDIS_REQUEST_SET
    uint32_t oid;
    void* buffer;
    uint32_t bufferLength;
    uint32_t bytesWritten;
    uint32_t bytesNeeded;
};

struct W32N_TIMESTAMP_INFO {
    uint16_t reserved;
    uint64_t counter;    // now, in counter units
    uint64_t frequency;  // counter units per second
};

// Classic BPF program as libpcap compiles it (struct bpf_program).
struct bpf_program;

BV_EXTERN_C {

// ---- Driver selection ------------------------------------------------------------

// The capture driver name registered for this program and processor, or
// null when none is registered. Capture itself needs only the rights.
BVNPDL_API const char* MPR_GetServiceNameA();
BVNPDL_API const char* W32N_GetServiceNameA();

// 1 when this process may capture (root, or CAP_NET_RAW with CAP_NET_ADMIN).
BVNPDL_API int BVNPD_CanCapture();

// ---- Adapters ------------------------------------------------------------------------

// Opens an interface by name for queries, sending and (once a packet filter
// is set) reception; BVNPD_INVALID_HANDLE when there is no such interface.
BVNPDL_API BVNPD_HANDLE MPR_OpenAdapterA(const char* name);
BVNPDL_API BVNPD_HANDLE MPR_OpenAdapterW(const char16_t* name);
// Ends reception and frees the handle; 0 for BVNPD_INVALID_HANDLE, else 1.
// No read may be in progress on it.
BVNPDL_API uint8_t MPR_CloseAdapter(BVNPD_HANDLE handle);

// Read settings; they apply when reception next starts. 1 on success.
BVNPDL_API uint8_t MPR_SetReadTimeout(BVNPD_HANDLE handle, uint32_t milliseconds);
BVNPDL_API uint8_t MPR_SetReadBufferSpace(BVNPD_HANDLE handle, uint32_t bytes);
// The most of each frame that is kept (its length is always told): a reader
// that only counts frames and bytes takes a slice, and its ring holds many
// more frames. 0 or above 65535 keeps whole frames.
BVNPDL_API uint8_t MPR_SetReadSnapLength(BVNPD_HANDLE handle, uint32_t bytes);

// Fills `batch` (bufferSize set by the caller) with the packets that are
// there, waiting up to the read time-out for the first; `bytes` gets the
// bytes used. 0 on success (also for an empty batch), else the error.
// Reception must have been started by setting a packet filter.
BVNPDL_API uint32_t MPR_ReadPacketBuffer(BVNPD_HANDLE handle, void* batch, uint32_t* bytes, void* reserved,
                                         int wait);
// One packet of a read: its record and its frame bytes, both valid only
// during the call (the frame stands in the system's receive ring).
typedef void (*BVNPD_PACKET_HANDLER)(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data);
// Reads as MPR_ReadPacketBuffer does into a batch of `batchBytes` data bytes
// (the same waits, the same end when such a batch would be full, the same
// numbering), but hands each packet to `handler` where it lies instead of
// copying it; `count` gets the packets handed over. 0 on success, else the
// error.
BVNPDL_API uint32_t MPR_ReadPackets(BVNPD_HANDLE handle, uint32_t batchBytes, BVNPD_PACKET_HANDLER handler,
                                    void* user, uint32_t* count);
// Reads as MPR_ReadPackets does, but only what the ring holds: it waits up
// to `waitMs` for the first packets and for no more, whatever the read
// time-out. 0 on success (also when there was nothing), else the error.
BVNPDL_API uint32_t MPR_ReadPacketsNow(BVNPD_HANDLE handle, uint32_t batchBytes, BVNPD_PACKET_HANDLER handler,
                                       void* user, uint32_t* count, uint32_t waitMs);
// The last sequence number given out on the handle, with what the system
// dropped so far counted in: beyond the last packet read, the numbers of the
// dropped ones. 1 on success, 0 when the handle does not receive.
BVNPDL_API uint8_t MPR_GetLastSequence(BVNPD_HANDLE handle, uint64_t* sequence);
// Makes a read in progress on another thread return at once (the batch then
// holds what was read so far, and the next read goes on where it ended).
// Safe from any thread.
BVNPDL_API uint32_t MPR_CancelReadPacketBuffer(BVNPD_HANDLE handle, void* batch);

// Query or set one OID. 0 on success, else the error; bytesNeeded tells the
// size when the buffer is too small.
BVNPDL_API uint32_t W32N_MakeNdisRequest(BVNPD_HANDLE handle, W32N_REQUEST* request, void* reserved, int wait);

// Sends one frame as it stands; 0 on success, else the error.
BVNPDL_API uint32_t W32N_PacketSend(BVNPD_HANDLE handle, const void* data, uint32_t length);

// Kernel-side filter program (null clears it); kept and applied whenever
// reception starts. 1 on success.
BVNPDL_API uint8_t W32N_SetBPFProgram(BVNPD_HANDLE handle, const bpf_program* program);

// 0: host time stamps of low precision, 1: host time stamps (default).
BVNPDL_API uint8_t W32N_SetTimestampResolution(BVNPD_HANDLE handle, int mode);

// The adapter clock. Its counter never steps with the wall clock and goes
// on while the machine is suspended (it runs with the system's boot clock,
// in microseconds). Non-zero on success.
BVNPDL_API uint8_t W32N_GetTimestampInformation(BVNPD_HANDLE handle, W32N_TIMESTAMP_INFO* info);

BVNPDL_API uint32_t W32N_GetLastError();
BVNPDL_API void W32N_SetLastError(uint32_t error);
// What the capture library or the system said of the last failure on the
// calling thread (UTF-8; empty when it said nothing). Kept until the
// thread's next failure.
BVNPDL_API const char* BVNPD_GetLastErrorText();

// ---- Enumeration ------------------------------------------------------------------

struct BVNPD_ENUMERATION;
constexpr uint32_t MACENUM_ALL_ADAPTERS = 0x10000;  // also adapters no capture can use

// The system's interfaces (libpcap's list); with flags lacking
// MACENUM_ALL_ADAPTERS only those of an 802.3 or 802.5 medium that open.
// Null on failure.
BVNPDL_API BVNPD_ENUMERATION* MacEnum_OpenEnumerationEx(uint32_t flags);
// Adapter positions: first, then next until -1.
BVNPDL_API int MacEnum_GetFirstAdapterInfoHandle(BVNPD_ENUMERATION* enumeration);
BVNPDL_API int MacEnum_GetNextAdapterInfoHandle(BVNPD_ENUMERATION* enumeration, int position);
// The interface name with its NUL into `name` of *size characters; 122 with
// *size set to the size needed when it does not fit.
BVNPDL_API uint32_t MacEnum_QueryAdapterNdisName_W(BVNPD_ENUMERATION* enumeration, int position, char16_t* name,
                                                   uint32_t* size);
BVNPDL_API void MacEnum_CloseAdapterInfoHandle(BVNPD_ENUMERATION* enumeration, int position);
BVNPDL_API int MacEnum_CloseEnumeration(BVNPD_ENUMERATION* enumeration);

}
