// HP-UX nettl trace files: a 128-byte file header whose last word gives the
// byte order of the records, then records of a 68-byte header and the frame.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct NETTL_FILE_HEADER {
    unsigned char magic[12];
    char fileName[56];
    char timeZone[20];
    char hostName[9];
    char osVersion[9];
    uint8_t osByte;
    unsigned char reserved[8];
    char model[11];
    unsigned char byteOrder[2];  // 04 06: big-endian records
};
static_assert(sizeof(NETTL_FILE_HEADER) == 128, "nettl file header is 128 bytes");

struct NETTL_RECORD_HEADER {
    uint16_t headerLength;
    uint16_t subsystem;
    uint32_t deviceId;
    uint32_t reserved1;
    uint32_t kind;
    unsigned char reserved2[16];
    uint32_t capturedLength;
    uint32_t length;  // on the wire
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t processId;
    unsigned char reserved3[8];
    unsigned char userId[4];
    uint32_t reserved4;
};
static_assert(sizeof(NETTL_RECORD_HEADER) == 68, "nettl record header is 68 bytes");
#pragma pack(pop)

class CHpUxPktFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CHpUxPktFile);

private:
    // The record's multi-byte fields in host order from the file's order
    // and back (the same exchange both ways).
    void SwapRecordHeader(NETTL_RECORD_HEADER& header) const;

    bool m_bigEndian = true;
};
