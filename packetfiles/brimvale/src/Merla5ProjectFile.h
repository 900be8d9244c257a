// "merla5/bvcproj": the other analyser's project file, read only. A
// compound file whose "Project Data" storage holds the "Packet Buffer"
// stream: a whole ring packet buffer, loaded at Open and served from memory.
#pragma once

#include "BrimvaleOsFile.h"
#include "bvnpl.h"

#include <memory>
#include <mutex>
#include <vector>

#pragma pack(push, 1)
struct PROJECT_BUFFER_HEADER {
    uint32_t version;           // 0x500
    uint32_t capacity;
    uint32_t address;           // ignored
    uint32_t kept1;
    int32_t firstRecord;        // -1 none
    int32_t lastRecord;         // -1 none
    int32_t wrapRecord;         // the record after which the ring goes on at 0; -1 none
    uint32_t hasPackets;
    uint32_t kept2;
    uint32_t unused;
    uint64_t packetCount;
    uint32_t kept3;
    uint32_t kept4;
};
static_assert(sizeof(PROJECT_BUFFER_HEADER) == 56, "project buffer header is 56 bytes");

// The project record (the version 1 record of the native file, with its
// record length used).
struct PROJECT_PACKET_RECORD {
    uint64_t packetNumber;
    uint64_t timestamp;
    uint16_t recordLength;      // distance to the next record
    uint16_t capturedLength;
    uint16_t originalLength;
    uint16_t furtherLength;     // bytes behind the data
    uint8_t items;              // low nibble: items before the data; high nibble: header word 30
    uint8_t moreItems;          // low nibble: more items; high nibble: adapter index
    uint16_t flags;
    uint16_t unused;
    uint16_t unused2;
};
static_assert(sizeof(PROJECT_PACKET_RECORD) == 32, "project record header is 32 bytes");
#pragma pack(pop)

// The loaded packet buffer.
struct CBVPacketBuffer5 {
    PROJECT_BUFFER_HEADER header{};
    std::vector<unsigned char> data;
    std::timed_mutex lock;
};

class CMerla5ProjectFile : public CBrimvaleDirectFile {
public:
    static constexpr uint32_t kMarker = 0x23764921;
    static constexpr uint32_t kBufferVersion = 0x500;
    // The check value is stored beside the value XOR-ed with this.
    static constexpr uint32_t kCheckConstant = 0x5A3C96E1;
    static constexpr unsigned kOutputReserve = 1056;

    ~CMerla5ProjectFile() override;

    static int Probe(FileBufferIO* file);

    BVRESULT Open(const char16_t* path, int mode) override;
    BVRESULT Close() override;
    BVRESULT ReadPacket(BV_PACKET** out, int recognise) override;
    BVRESULT SeekFirstRecord() override;
    BVRESULT GetMode(int* out) override;
    BVRESULT GetFileInfo(CPFEFileInfo** out) override;

    // Read only: nothing is written, moved or searched.
    BVRESULT WritePacketData(const void*, unsigned short, unsigned short, int, unsigned long long, int) override;
    BVRESULT WritePacket(const BV_PACKET* packet, int limit) override;
    BVRESULT WriteBuffer(CBVPacketBuffer* buffer, int limit) override;
    BVRESULT Rewind(int mode, unsigned long long argument) override;
    BVRESULT Seek(long long offset, int origin) override;

private:
    BVRESULT CheckVersion(const class CCompoundFile& storage) const;
    BVRESULT LoadBuffer(const std::vector<unsigned char>& stream);
    void FreeBuffer();
    bool HasPackets() const;

    std::unique_ptr<CBVPacketBuffer5> m_loaded;
    int64_t m_current = -1;      // offset of the record read last; -1 before the first
    std::vector<bool> m_visited;  // record offsets read since the first record
};
