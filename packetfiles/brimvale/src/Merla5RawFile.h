// "merla5/raw": the raw packet file that packet saving writes: a 6-byte file
// header, then records of a 38-byte header, the packet's layer and extra
// items and the frame data, back to back.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct MERLA5_RAW_FILE_HEADER {
    uint32_t magic;
    uint16_t version;
};
static_assert(sizeof(MERLA5_RAW_FILE_HEADER) == 6, "raw file header is 6 bytes");

struct MERLA5_RAW_RECORD_HEADER {
    uint32_t magic;
    uint16_t recordLength;     // captured length before any limit + 4 x (items + 8)
    uint64_t recordNumber;
    uint64_t timestamp;        // microseconds since 1970 UTC
    uint16_t recordLength2;
    uint16_t capturedLength;   // frame bytes stored
    uint16_t originalLength;
    uint16_t reserved1;
    uint8_t layerCount;        // low nibble
    uint8_t extraItemCount;    // low nibble
    uint16_t flags;            // packet flags, low 16 bits
    uint32_t reserved2;
};
static_assert(sizeof(MERLA5_RAW_RECORD_HEADER) == 38, "raw record header is 38 bytes");
#pragma pack(pop)

constexpr uint32_t MERLA5_FILE_MAGIC = 0x05E003E8;
constexpr uint32_t MERLA5_RECORD_MAGIC = 0x05E003E9;
constexpr uint16_t MERLA5_RAW_VERSION = 0x0100;

class CMerla5RawFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CMerla5RawFile);

    CMerla5RawFile();

    // The record length field of a packet: saturated at 0xFFFF, the mark of
    // a record longer than the field can say.
    static uint16_t RecordLengthOf(unsigned capturedLength, unsigned itemCount);

protected:
    BVRESULT SearchRecord(int mode, unsigned long long argument) override;

private:
    BVRESULT FindRecordFrom(uint64_t offset);
    BVRESULT FindTimestamp(uint64_t timestamp);

    MERLA5_RAW_FILE_HEADER m_header;
    MERLA5_RAW_RECORD_HEADER m_record;
};
