// Observer version 9 packet buffers (read only): a 36-byte file header with
// information elements behind it, then packets of a 48-byte header, the
// packet's own information elements and the frame.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct OBSERVER_FILE_HEADER {
    char version[31];             // "ObserverPktBufferVersion=09.00" and its NUL
    uint8_t firstPacketHigh;
    uint16_t firstPacketOffset;
    uint8_t probeInstance;
    uint8_t elementCount;         // information elements behind the header
};
static_assert(sizeof(OBSERVER_FILE_HEADER) == 36, "Observer file header is 36 bytes");

struct OBSERVER_ELEMENT_HEADER {
    uint16_t type;
    uint16_t length;  // with these four bytes
};

struct OBSERVER_PACKET_HEADER {
    uint32_t magic;
    uint32_t networkSpeed;
    uint16_t capturedSize;
    uint16_t networkSize;
    uint16_t frameOffset;
    uint16_t nextPacketOffset;
    uint8_t networkType;
    uint8_t flags;
    uint8_t elementCount;
    uint8_t packetType;
    uint16_t errors;
    uint16_t reserved;
    uint64_t packetNumber;
    uint64_t originalPacketNumber;
    uint64_t nanoseconds;  // since 2000-01-01 00:00:00 UTC
};
static_assert(sizeof(OBSERVER_PACKET_HEADER) == 48, "Observer packet header is 48 bytes");
#pragma pack(pop)

class CNetworkInstrumentsPktFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CNetworkInstrumentsPktFile);

    // Microseconds since 1970 of a packet's time stamp.
    static uint64_t TimestampOf(uint64_t nanoseconds);

private:
    // Reads the file header at offset 0 and steps over its information
    // elements: 0 positioned at the first packet.
    BVRESULT ReadFileHeader();
};
