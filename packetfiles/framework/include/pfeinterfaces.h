// Interfaces that the packet file engine and every format module share: the
// module object that lists and creates formats, the capture-file object, its
// information record and the per-format descriptor.
#pragma once

#include "bvdom.h"
#include "bvpre.h"

#include <cstdint>

class CBVPacketBuffer;
class FileBufferIO;
class CPFEFile;

inline constexpr GUID IID_CPFEFileModule = {0xED374F41, 0x23DA, 0x4ABD,
                                             {0x80, 0xE7, 0x1E, 0x9A, 0xC4, 0x88, 0x7B, 0x03}};
inline constexpr GUID IID_CPFEFile = {0x0A2D907D, 0xD4FF, 0x4F95, {0xAF, 0x7D, 0xE5, 0x95, 0x90, 0xFD, 0xAC, 0xD8}};

// Capability bits of a format.
constexpr uint32_t PFE_CAPABILITY_READ = 1;
constexpr uint32_t PFE_CAPABILITY_WRITE = 2;

// Open modes of CPFEFile::Open.
constexpr int PFE_MODE_READ = 1;
constexpr int PFE_MODE_CREATE = 3;

// Write limit meaning "store the whole frame".
constexpr int PFE_NO_LIMIT = 0xFFFF;

// Validity bits of CPFEFileInfo::GetFlags.
constexpr uint16_t PFE_INFO_FILE_SIZE = 0x01;
constexpr uint16_t PFE_INFO_FORMAT_NAME = 0x02;
constexpr uint16_t PFE_INFO_START_TIME = 0x04;
constexpr uint16_t PFE_INFO_END_TIME = 0x08;
constexpr uint16_t PFE_INFO_PACKET_COUNT = 0x10;
constexpr uint16_t PFE_INFO_DATA_LENGTH = 0x20;

// One format of a module; a static record of the module library.
struct BVPFE_FORMAT_DESCRIPTOR {
    const char16_t* key;         // "Libpcap/cap"
    const char16_t* group;       // formats of a module that belong together
    const char16_t* name;        // display name
    const char16_t* extensions;  // ";"-separated, without dot
    uint32_t capability;         // PFE_CAPABILITY_* and bits carried unchanged
    uint32_t medium;             // bit n for BV_PACKET_MEDIUM n
    // Non-zero when the file (open for reading) holds this format. Reads only.
    int (*probe)(FileBufferIO* file);
    // A new file object (one reference), or null.
    CPFEFile* (*create)();
};

class CPFEFileInfo : public CBVObject {
public:
    virtual uint16_t GetFlags() = 0;
    virtual uint64_t GetFileSize() = 0;
    virtual const char16_t* GetFormatName() = 0;
    virtual uint64_t GetStartTime() = 0;
    virtual uint64_t GetEndTime() = 0;
    virtual uint64_t GetPacketCount() = 0;
    virtual uint64_t GetDataLength() = 0;

protected:
    ~CPFEFileInfo() = default;
};

// A capture file of one format, open for reading or for writing.
class CPFEFile : public CBVObject {
public:
    // mode 1 opens an existing file for reading, 3 creates (or empties) it
    // for writing.
    virtual BVRESULT Open(const char16_t* path, int mode) = 0;
    virtual BVRESULT Close() = 0;
    // The packet stays valid until the next read on this file.
    virtual BVRESULT ReadPacket(BV_PACKET** out, int recognise) = 0;
    virtual BVRESULT WritePacketData(const void* data, unsigned short capturedLength, unsigned short originalLength,
                                     int medium, unsigned long long timestamp, int limit) = 0;
    virtual BVRESULT WritePacket(const BV_PACKET* packet, int limit) = 0;
    virtual BVRESULT SkipPackets(int reserved, unsigned count) = 0;
    virtual BVRESULT WriteBuffer(CBVPacketBuffer* buffer, int limit) = 0;
    virtual BVRESULT Rewind(int mode, unsigned long long argument) = 0;
    virtual BVRESULT SeekFirstRecord() = 0;
    virtual BVRESULT GetMode(int* out) = 0;
    virtual BVRESULT GetFileInfo(CPFEFileInfo** out) = 0;
    virtual BVRESULT GetPosition(unsigned long long* out) = 0;
    virtual BVRESULT GetSize(unsigned long long* out) = 0;
    virtual BVRESULT Seek(long long offset, int origin) = 0;
    virtual BVRESULT SetReadBuffer(unsigned size, int enable) = 0;
    virtual BVRESULT SetWriteBuffer(unsigned size) = 0;
    virtual BVRESULT GetBufferSize(unsigned long long* out) = 0;
    virtual BVRESULT GetBufferCounter(unsigned long long* out) = 0;
    virtual BVRESULT GetRecordHeader(const BV_PACKET* packet, void* out, int* outLength, unsigned maxCaptured) = 0;
    virtual BVRESULT WriteRaw(const void* data, unsigned length) = 0;
    // Puts what was written so far on disk, the file staying open for
    // writing: a file of a process that ends without Close still holds
    // it. Bytes a format keeps back for a block of its own are not written.
    virtual BVRESULT Commit() = 0;
    // The system's error number (errno) of the first write of the file that
    // failed, also after Close; 0 when none failed.
    virtual BVRESULT GetWriteError(int* out) = 0;

protected:
    ~CPFEFile() = default;
};

class CPFEFileModule : public CBVObject {
public:
    virtual BVRESULT GetName(const char16_t** out) = 0;
    // The format list as XML; valid until the next call on this module.
    virtual BVRESULT EnumFormats(const char16_t** out) = 0;
    // A non-empty key selects the format, a null or empty key probes the file.
    virtual BVRESULT OpenFile(const char16_t* path, const char16_t* key, int forRead, CPFEFile** out) = 0;
    virtual BVRESULT CreateFile(const char16_t* path, const char16_t* key, CPFEFile** out) = 0;

protected:
    ~CPFEFileModule() = default;
};
