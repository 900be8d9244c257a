// 5Views packet files: a 56-byte file header (closing time and record count
// filled at close), then records of a 36-byte header and the frame. Written
// little-endian; a file whose version reads byte-swapped is big-endian.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct A5VIEWS_FILE_HEADER {
    uint32_t signature;
    uint32_t size;
    uint32_t version;
    uint32_t dataSize;
    uint32_t fileType;
    unsigned char reserved[12];
    uint32_t infoType;
    uint16_t infoSize;
    uint16_t infoCount;
    uint32_t closingTime;  // seconds since 1970
    uint32_t countType;
    uint16_t countSize;
    uint16_t countCount;
    uint32_t recordCount;
};
static_assert(sizeof(A5VIEWS_FILE_HEADER) == 56, "5Views file header is 56 bytes");

struct A5VIEWS_RECORD_HEADER {
    uint32_t key;
    uint16_t headerSize;
    uint16_t headerType;
    uint32_t recordType;
    uint32_t recordSubType;
    uint32_t capturedLength;
    uint32_t recordNumber;
    uint32_t seconds;      // since 1970
    uint32_t nanoseconds;  // within the second
    uint32_t recordInfo;
};
static_assert(sizeof(A5VIEWS_RECORD_HEADER) == 36, "5Views record header is 36 bytes");
#pragma pack(pop)

class CA5ViewsPktFile : public CPFECountedFileT<A5VIEWS_FILE_HEADER> {
    PFE_FORMAT_FILE(CA5ViewsPktFile);

private:
    bool m_swapped = false;
};
