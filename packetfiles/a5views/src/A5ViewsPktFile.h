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

extern const BVPFE_FORMAT_DESCRIPTOR g_a5viewsFormat;

class CA5ViewsPktFile : public CPFEFileImplT<> {
public:
    CA5ViewsPktFile();
    ~CA5ViewsPktFile() override;

    static int Probe(FileBufferIO* file);

    BVRESULT Open(const char16_t* path, int mode) override;
    BVRESULT Close() override;
    BVRESULT WritePacket(const BV_PACKET* packet, int limit) override;
    BVRESULT SeekFirstRecord() override;
    BVRESULT GetFileInfo(CPFEFileInfo** out) override;
    const BVPFE_FORMAT_DESCRIPTOR* GetFormatDescriptor() override;
    BVRESULT ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve) override;

private:
    A5VIEWS_FILE_HEADER m_header;
    bool m_swapped = false;
};
