// Visual Networks Traffic Capture files: a 192-byte file header holding the
// capture's start second and record count, then records of a 20-byte header
// (millisecond offset from the start second, lengths) and the frame.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct VNTC_FILE_HEADER {
    uint32_t magic;
    uint32_t recordCount;
    uint32_t startSecond;  // seconds since 1970
    uint16_t mediaType;
    uint16_t maxLength;
    uint16_t fileFlags;
    uint16_t fileVersion;
    unsigned char reserved[108];
    char creator[64];
};
static_assert(sizeof(VNTC_FILE_HEADER) == 192, "Traffic Capture file header is 192 bytes");

struct VNTC_RECORD_HEADER {
    uint32_t timeOffset;       // milliseconds since the start second
    uint16_t originalLength;   // counts the frame check sequence
    uint16_t capturedLength;
    uint32_t status;
    uint8_t encapsulationHint;
    unsigned char reserved[7];
};
static_assert(sizeof(VNTC_RECORD_HEADER) == 20, "Traffic Capture record header is 20 bytes");
#pragma pack(pop)

class CVisNetTraCap : public CPFECountedFileT<VNTC_FILE_HEADER> {
    PFE_FORMAT_FILE(CVisNetTraCap);
};
