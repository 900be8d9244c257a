// snoop capture files: a 16-byte file header ("snoop", version, datalink
// type), then records of a 24-byte header and the frame, all big-endian.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct SNOOP_FILE_HEADER {
    char identification[8];  // "snoop" and three NULs
    uint32_t version;
    uint32_t datalinkType;
};
static_assert(sizeof(SNOOP_FILE_HEADER) == 16, "snoop file header is 16 bytes");

struct SNOOP_RECORD_HEADER {
    uint32_t originalLength;
    uint32_t includedLength;  // frame bytes present
    uint32_t recordLength;    // header, frame and padding
    uint32_t cumulativeDrops;
    uint32_t seconds;
    uint32_t microseconds;
};
static_assert(sizeof(SNOOP_RECORD_HEADER) == 24, "snoop record header is 24 bytes");
#pragma pack(pop)

class CSnoopFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CSnoopFile);
};
