// "merla5/pkt": the native, self-indexed ring file. Packets gather into
// blocks of P, blocks into groups of B, and a table of G groups behind the
// file header finds any packet by its number. Past the last group writing
// wraps to the first and the oldest groups are dropped. A CRC-32 trailer
// guards the whole file.
#pragma once

#include "BrimvaleOsFile.h"
#include "CompressLZ77.h"
#include "PacketDataBlock.h"
#include "bvnpl.h"

#include <mutex>
#include <vector>

#pragma pack(push, 1)
struct MERLA5_PKT_FILE_HEADER {
    uint32_t magic;             // "mrle"
    uint16_t version;
    uint16_t groupSlots;        // G
    uint16_t currentGroup;      // 1-based
    uint16_t oldestGroup;       // 1-based
    uint64_t nextWriteOffset;
    uint32_t packetCount;
    uint64_t recordBytes;
    uint16_t blocksPerGroup;    // B
    uint16_t packetsPerBlock;   // P
    uint16_t reserved;
};
static_assert(sizeof(MERLA5_PKT_FILE_HEADER) == 38, "native file header is 38 bytes");

struct MERLA5_PKT_GROUP_ENTRY {
    uint64_t start;             // file offset of the group
    uint32_t recordBytes;
    uint16_t blockCount;
};
static_assert(sizeof(MERLA5_PKT_GROUP_ENTRY) == 14, "group index entry is 14 bytes");

struct MERLA5_PKT_BLOCK_ENTRY {
    uint32_t end;               // end of the stored block, from the group start
    uint32_t recordBytes;
    uint16_t packetCount;
    uint8_t compressed;
    uint8_t reserved;
};
static_assert(sizeof(MERLA5_PKT_BLOCK_ENTRY) == 12, "block entry is 12 bytes");

// Version 1 packet record header.
struct MERLA5_PKT_V1_RECORD {
    uint64_t packetNumber;
    uint64_t timestamp;
    uint16_t unused1;
    uint16_t capturedLength;
    uint16_t originalLength;
    uint16_t furtherLength;     // bytes behind the data
    uint8_t items;              // low nibble: items before the data; high nibble: header word 30
    uint8_t moreItems;          // low nibble: more items; high nibble: adapter index
    uint8_t unused2[6];
};
static_assert(sizeof(MERLA5_PKT_V1_RECORD) == 32, "version 1 record header is 32 bytes");
#pragma pack(pop)

constexpr uint32_t MERLA5_PKT_MAGIC = 0x656C726D;  // "mrle"
constexpr uint16_t MERLA5_PKT_VERSION = 2;

class CMerla5PktFile : public CBrimvaleDirectFile {
public:
    // The layout of a new file: G groups, B blocks per group, P packets per
    // block. Files are read with the layout their header gives.
    struct Layout {
        uint16_t groups = 1000;
        uint16_t blocksPerGroup = 300;
        uint16_t packetsPerBlock = 200;
    };
    // Largest stored record: the read path takes records through a fixed
    // work area.
    static constexpr size_t kMaxRecordLength = 19456;
    static constexpr size_t kMaxCapturedLength = 20480;
    static constexpr size_t kOutputLength = 21536;
    static constexpr BVRESULT kRecordTooLarge = -5;

    CMerla5PktFile() : CMerla5PktFile(Layout{}) {}
    explicit CMerla5PktFile(const Layout& layout);
    ~CMerla5PktFile() override;

    static int Probe(FileBufferIO* file);

    BVRESULT Open(const char16_t* path, int mode) override;
    BVRESULT Close() override;
    BVRESULT ReadPacket(BV_PACKET** out, int recognise) override;
    BVRESULT WritePacketData(const void* data, unsigned short capturedLength, unsigned short originalLength,
                             int medium, unsigned long long timestamp, int limit) override;
    BVRESULT WritePacket(const BV_PACKET* packet, int limit) override;
    BVRESULT WriteBuffer(CBVPacketBuffer* buffer, int limit) override;
    BVRESULT Rewind(int mode, unsigned long long value) override;
    BVRESULT SeekFirstRecord() override;
    BVRESULT GetMode(int* out) override;
    BVRESULT GetFileInfo(CPFEFileInfo** out) override;
    BVRESULT Seek(long long offset, int origin) override;

    // Remember the read position and return to it.
    void MarkReadPosition();
    void ReturnToMark();

    // Blocks are written LZ77-compressed when set (off unless asked for).
    void SetCompression(bool enable) { m_compress = enable; }

private:
    size_t IndexOffset() const { return sizeof(MERLA5_PKT_FILE_HEADER); }
    uint64_t DataStart() const { return 14ull * m_header.groupSlots + 42; }
    size_t GroupTableLength() const { return 1 + 12 * size_t{m_header.blocksPerGroup}; }
    uint64_t FirstBlockOffset() const { return GroupTableLength() + 4; }
    uint64_t GroupCapacity() const { return uint64_t{m_header.blocksPerGroup} * m_header.packetsPerBlock; }
    unsigned NextGroup(unsigned group) const { return group >= m_header.groupSlots ? 1 : group + 1; }
    MERLA5_PKT_GROUP_ENTRY& Entry(unsigned group) { return m_index[group - 1]; }

    bool ReadAt(uint64_t offset, void* out, size_t length) const;
    void WriteAt(uint64_t offset, const void* data, size_t length) const;
    uint64_t FileSize() const;

    BVRESULT LoadHeader(bool forWriting);
    bool CheckTrailer() const;
    bool FileCrc(uint64_t end, uint32_t* out) const;
    BVRESULT RestoreWritingState();
    MERLA5_PKT_FILE_HEADER NewFileHeader() const;
    void CreateNewFile();
    void ResetCounters();

    BVRESULT CopyRecord(const BV_PACKET* packet, std::vector<unsigned char>& copy);
    void FlushBlock();
    void StartGroup();
    void DropOldestGroup();
    void DropOverrunGroups();
    void WriteGroupTables(unsigned group, unsigned block, const MERLA5_PKT_BLOCK_ENTRY& entry);
    void WriteIndex(unsigned group);
    void AppendTrailer();

    bool ReadBlockEntry(unsigned group, unsigned block, MERLA5_PKT_BLOCK_ENTRY* entry) const;
    bool LoadBlock(unsigned group, unsigned block, CPacketDataBlock& into);
    bool Decompress(const std::vector<unsigned char>& stored, std::vector<unsigned char>& image);
    BVRESULT ReadPacketAt(uint64_t index, int recognise, BV_PACKET** out, size_t* recordLength);
    BVRESULT BuildOutput(const unsigned char* record, size_t length, int recognise, BV_PACKET** out);
    BVRESULT FindTimestamp(uint64_t timestamp);

    Layout m_layout;
    MERLA5_PKT_FILE_HEADER m_header{};
    std::vector<MERLA5_PKT_GROUP_ENTRY> m_index;
    int m_mode = 0;
    bool m_compress = false;
    bool m_indexReady = false;  // header and group index loaded
    bool m_writeReady = false;  // the writing block stands where writing goes on
    CPacketDataBlock m_writing;
    CPacketDataBlock m_readCache;
    CCompressLZ77 m_compressor;
    uint32_t m_recordCounter = 1;
    uint32_t m_wrapCounter = 0;
    uint64_t m_readIndex = 0;
    uint64_t m_markIndex = 0;
    uint64_t m_markBytes = 0;
    bool m_hasMark = false;
    std::vector<unsigned char> m_copy;
    std::mutex m_lock;
};
