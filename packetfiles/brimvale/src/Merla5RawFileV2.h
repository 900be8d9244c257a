// "merla5/rawv2": the compact raw layout: a 10-byte file header with the
// file's medium, then records of a 25-byte header and the frame data.
#pragma once

#include "Merla5RawFile.h"

#pragma pack(push, 1)
struct MERLA5_RAWV2_FILE_HEADER {
    uint32_t magic;
    uint16_t version;
    uint32_t medium;           // BV_PACKET_MEDIUM of every record
};
static_assert(sizeof(MERLA5_RAWV2_FILE_HEADER) == 10, "rawv2 file header is 10 bytes");

struct MERLA5_RAWV2_RECORD_HEADER {
    uint32_t magic;
    uint16_t capturedLength;   // stored frame bytes (version 513)
    uint16_t originalLength;   // stored frame bytes in version 512
    uint8_t medium;
    uint64_t timestamp;
    uint32_t recordNumber;
    uint32_t flags;            // low 16 bits of the packet flags
};
static_assert(sizeof(MERLA5_RAWV2_RECORD_HEADER) == 25, "rawv2 record header is 25 bytes");
#pragma pack(pop)

constexpr uint16_t MERLA5_RAWV2_VERSION = 0x0201;
constexpr uint16_t MERLA5_RAWV2_VERSION_ORIGINAL_DATA = 0x0200;

class CMerla5RawFileV2 : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CMerla5RawFileV2);

    CMerla5RawFileV2();

private:
    MERLA5_RAWV2_FILE_HEADER m_header;
    MERLA5_RAWV2_RECORD_HEADER m_record;
    bool m_mediumFixed = false;  // a packet was written: the file's medium is set
};
