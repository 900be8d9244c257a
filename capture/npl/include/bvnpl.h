// Packet buffer library: a buffer of self-contained packet records for the
// capture driver and the packet files, and the Internet checksums of IPv4
// headers and TCP, UDP and ICMP segments.
#pragma once

#include "bvdefs.h"
#include "bvpre.h"

#include <cstddef>
#include <cstdint>

#ifdef BVNPL_BUILD
#define BVNPL_API BV_EXPORT
#else
#define BVNPL_API
#endif

enum BVNPL_PACKET_BUF_TYPE : int {
    // Records in the caller's memory; when it is full AddPacket answers null
    // until the owner empties the buffer.
    BVNPL_PACKET_BUF_CALLER_MEMORY = 3,
    // Records in memory of its own, for users that never empty the buffer:
    // a record that does not fit in the room left starts the buffer over
    // from its beginning, dropping the records before it, and the memory
    // grows when one record needs more than the whole buffer. A record stays
    // valid until the next AddPacket, GetFirst/GetNext see the records since
    // the last start-over.
    BVNPL_PACKET_BUF_RECYCLING = 4,
};

class BVNPL_API CBVPacketBuffer {
public:
    CBVPacketBuffer() = default;
    ~CBVPacketBuffer();
    CBVPacketBuffer(const CBVPacketBuffer&) = delete;
    CBVPacketBuffer& operator=(const CBVPacketBuffer&) = delete;

    // Type 3 needs `memory` of `size` bytes, which stays the caller's; type
    // 4 with null memory allocates `size` bytes (with memory given, it
    // starts in it and moves to memory of its own when it must grow).
    // 1 when the buffer is ready, 0 otherwise (it then takes no records).
    int Init(BVNPL_PACKET_BUF_TYPE type, unsigned size, unsigned char* memory);

    // A copy of `packet` with its frame bytes inline (the data-by-pointer
    // flag cleared) and its extra header, extension, layer list, extra items
    // and trailer block; `dataReserve` + `layerReserve` bytes of free room
    // follow, counted in the record length. Null for a null packet, a packet
    // whose copy would exceed 65,535 bytes, or when the buffer is full.
    BV_PACKET* AddPacket(const BV_PACKET* packet, uint16_t dataReserve, uint16_t layerReserve);

    // A zeroed record header with room for `capacity` data bytes right after
    // it and `reserve` bytes of layer items behind them; the record length
    // says 32 + capacity + reserve, at most 65,535 (the room behind is there
    // in full). The first two arguments are not used. Null when full.
    BV_PACKET* AddPacket(int unused1, uint16_t unused2, uint16_t capacity, uint16_t reserve);

    // Records in insertion order; null after the last.
    BV_PACKET* GetFirst();
    BV_PACKET* GetNext();
    // The record added last; null when there is none.
    BV_PACKET* GetLast();

    // Drops every record and keeps the memory, whatever `reset` says.
    void Empty(int reset);

    unsigned GetCount() const { return m_count; }
    size_t GetSize() const { return m_size; }

private:
    unsigned char* Reserve(size_t recordLength);
    void ClaimAhead();
    void Release();

    unsigned char* m_memory = nullptr;
    size_t m_size = 0;
    bool m_ownsMemory = false;
    int m_type = 0;
    size_t m_used = 0;      // bytes taken from the start
    size_t m_last = 0;      // entry of the last record
    size_t m_cursor = 0;    // entry GetNext moves on from
    size_t m_claimed = 0;   // lines up to here were asked for, for writing
    unsigned m_count = 0;
};

#pragma pack(push, 1)
// IPv4 header as it stands in the frame (multi-byte fields big-endian).
struct PKT_IP {
    uint8_t versionAndHeaderLength;  // version in the high nibble, length in 4-byte words in the low
    uint8_t typeOfService;
    uint16_t totalLength;
    uint16_t identification;
    uint16_t fragment;               // flags and fragment offset
    uint8_t timeToLive;
    uint8_t protocol;
    uint16_t checksum;
    uint32_t sourceAddress;
    uint32_t destinationAddress;
};
#pragma pack(pop)
static_assert(sizeof(PKT_IP) == 20, "IPv4 header without options is 20 bytes");

// `length` counts the bytes from the IPv4 header to the end of the captured
// data. The result is the Internet checksum over the header (IP) or over the
// segment with its pseudo-header (TCP, UDP) or without one (ICMP), the stored
// checksum included, as the 16-bit value stands in memory: 0 when the stored
// checksum is right. A checksum that cannot be verified also gives 0: a null
// header, a header or segment that is not whole within `length`, an IPv4
// header that is not version 4, a fragment, and a UDP datagram sent without
// a checksum. BVNPL_VerifyChecksum tells the two apart.
enum BVNPL_CHECKSUM_KIND : int {
    BVNPL_CHECKSUM_IP,
    BVNPL_CHECKSUM_TCP,
    BVNPL_CHECKSUM_UDP,
    BVNPL_CHECKSUM_ICMP,
};
BV_EXTERN_C {
BVNPL_API uint16_t BVNPL_IpChecksum(const PKT_IP* ip, unsigned length);
BVNPL_API uint16_t BVNPL_TcpChecksum(const PKT_IP* ip, unsigned length);
BVNPL_API uint16_t BVNPL_UdpChecksum(const PKT_IP* ip, unsigned length);
BVNPL_API uint16_t BVNPL_IcmpChecksum(const PKT_IP* ip, unsigned length);
// 1 when the checksum of that kind can be verified, with the result above
// in `result`; 0 when it cannot (an unknown kind included), `result` then 0.
BVNPL_API int BVNPL_VerifyChecksum(int kind, const PKT_IP* ip, unsigned length, uint16_t* result);
// The value the checksum field should hold, from the stored field and the
// result above, both as they stand in memory.
BVNPL_API uint16_t BVNPL_CorrectChecksum(uint16_t stored, uint16_t result);
}
