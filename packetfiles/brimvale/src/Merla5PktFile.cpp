/*
 * Reads and writes a packet file laid out as a ring of group slots. A header sits at offset 0,
 * followed by an index of group entries with its CRC. Each group holds a marker byte, a
 * block-entry table with its CRC, then block images, stored plain or as LZ77 chunks. Writes
 * collect records in m_writing, and FlushBlock stores a full block, updates the group table, index
 * and header, then moves to the next slot once a group fills, wrapping to slot 1 and dropping
 * overwritten groups. Reads map a packet index to group, block and record counted from the oldest
 * group, loading one block at a time into m_readCache.
 */
#include "Merla5PktFile.h"

#include "BrimvaleFormats.h"
#include "BrimvaleOsFile.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

const BVPFE_FORMAT_DESCRIPTOR g_merla5PktFormat = {
    u"merla5/pkt", u"Brimvale Packet File", u"Brimvale Packet File", u"bvcpkt", 467, 2,
    &CMerla5PktFile::Probe, &PFE_CreateFile<CMerla5PktFile>,
};

namespace {

constexpr unsigned char kGroupMarker = 0xFF;
constexpr size_t kChunkHeader = 8;
// A block image read from a file may not claim more than this: it bounds
// what a hostile block entry can make the reader allocate.
constexpr size_t kMaxImageRecordBytes = 64u << 20;
// CRCs over the file are computed in 1 MiB reads.
constexpr size_t kCrcStep = 1u << 20;

uint32_t GetU32(const unsigned char* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

} // namespace

CMerla5PktFile::CMerla5PktFile(const Layout& layout)
    : m_layout(layout), m_writing(layout.packetsPerBlock), m_readCache(layout.packetsPerBlock)
{
    m_writing.Invalidate();
    m_readCache.Invalidate();
}

CMerla5PktFile::~CMerla5PktFile() { Close(); }

int CMerla5PktFile::Probe(FileBufferIO* file)
{
    MERLA5_PKT_FILE_HEADER header{};
    // Nonzero only when the start of the file reads in full as a header carrying the magic value.
    return PFE_ReadFileStart(file, &header, sizeof(header)) && header.magic == MERLA5_PKT_MAGIC;
}

// ---- File access ------------------------------------------------------------

bool CMerla5PktFile::ReadAt(uint64_t offset, void* out, size_t length) const
{
    return brimvale::ReadAt(m_fd, offset, out, length);
}

// Failures inside the table updates are not the caller's to handle: the
// trailer check at the next Open finds a file that did not reach the disk.
void CMerla5PktFile::WriteAt(uint64_t offset, const void* data, size_t length) const
{
    brimvale::WriteAt(m_fd, offset, data, length);
}

uint64_t CMerla5PktFile::FileSize() const { return brimvale::FileSizeOf(m_fd); }

// ---- Open and Close -----------------------------------------------------------

BVRESULT CMerla5PktFile::Open(const char16_t* path, int mode)
{
    // Closing first means an already open file gets its last block and trailer.
    Close();
    // Bit 1 asks for reading and bit 2 for writing; at least one is needed. Bit 4 with writing
    // keeps the existing contents instead of truncating.
    if (!(mode & 3))
        return DOM_E_ACCESSMODE;
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Reading never creates the file.
    const int flags = (mode & 2) ? O_RDWR | O_CREAT | ((mode & 4) ? 0 : O_TRUNC) : O_RDONLY;
    m_fd = brimvale::OpenRegularFile(path, flags);
    if (m_fd < 0)
        return DOM_E_EMPTYPATH;
    m_mode = mode;
    BVRESULT result = BV_OK;
    // A truncating writer always sees size 0 here and starts a new file.
    if (FileSize() == 0) {
        // An empty file read holds no packets; only a writer gives it a header.
        if (mode & 2)
            CreateNewFile();
        else
            m_header = NewFileHeader();
    } else {
        result = LoadHeader((mode & 2) != 0);
    }
    m_readCache.Reset(m_header.packetsPerBlock);
    ResetCounters();
    return result;
}

void CMerla5PktFile::ResetCounters()
{
    // Drops the cached block and the mark. SeekFirstRecord takes m_lock, so callers must not hold
    // it; Close calls this only after its guard has ended.
    m_readCache.Invalidate();
    m_hasMark = false;
    SeekFirstRecord();
}

MERLA5_PKT_FILE_HEADER CMerla5PktFile::NewFileHeader() const
{
    MERLA5_PKT_FILE_HEADER header{};
    header.magic = MERLA5_PKT_MAGIC;
    header.version = MERLA5_PKT_VERSION;
    // Every count is at least 1, which matches the LoadHeader checks and keeps the divisions by
    // packetsPerBlock in ReadPacketAt defined.
    header.groupSlots = std::max<uint16_t>(m_layout.groups, 1);
    header.currentGroup = 1;
    header.oldestGroup = 1;
    header.blocksPerGroup = std::max<uint16_t>(m_layout.blocksPerGroup, 1);
    header.packetsPerBlock = std::max<uint16_t>(m_layout.packetsPerBlock, 1);
    return header;
}

void CMerla5PktFile::CreateNewFile()
{
    m_header = NewFileHeader();
    // Group 1 starts the data area, and its first block goes FirstBlockOffset bytes in, behind the
    // group's tables; the index first reaches the file at the first flush.
    m_header.nextWriteOffset = DataStart() + FirstBlockOffset();
    m_index.assign(m_header.groupSlots, MERLA5_PKT_GROUP_ENTRY{});
    Entry(1).start = DataStart();
    WriteAt(0, &m_header, sizeof(m_header));
    m_writing.Reset(m_header.packetsPerBlock);
    m_writing.Tag(1, 0);
    m_indexReady = true;
    m_writeReady = true;
}

BVRESULT CMerla5PktFile::LoadHeader(bool forWriting)
{
    if (!ReadAt(0, &m_header, sizeof(m_header)))
        return DOM_E_NOPACKET;
    const MERLA5_PKT_FILE_HEADER& h = m_header;
    // Group numbers are 1-based: both current and oldest must name a slot from 1 to groupSlots.
    if (h.magic != MERLA5_PKT_MAGIC || h.version == 0 || h.groupSlots == 0 || h.blocksPerGroup == 0 ||
        h.packetsPerBlock == 0 || h.currentGroup == 0 || h.currentGroup > h.groupSlots || h.oldestGroup == 0 ||
        h.oldestGroup > h.groupSlots)
        return DOM_E_BADHEADER;
    m_index.assign(h.groupSlots, MERLA5_PKT_GROUP_ENTRY{});
    if (!ReadAt(IndexOffset(), m_index.data(), sizeof(MERLA5_PKT_GROUP_ENTRY) * m_index.size()))
        return DOM_E_BADHEADER;
    // Files of an older version are opened without the trailer check.
    if (h.version >= MERLA5_PKT_VERSION && !CheckTrailer())
        return DOM_E_BADHEADER;
    m_writing.Reset(h.packetsPerBlock);
    // The writing block names no group until RestoreWritingState tags it, so reads meanwhile come
    // from the file.
    m_writing.Invalidate();
    m_indexReady = true;
    if (!forWriting)
        return BV_OK;
    // Records written now have the current layout: an older file is only read.
    if (h.version != MERLA5_PKT_VERSION)
        return DOM_E_BADHEADER;
    const BVRESULT result = RestoreWritingState();
    m_writeReady = result == BV_OK;
    return result;
}

bool CMerla5PktFile::CheckTrailer() const
{
    const uint64_t size = FileSize();
    uint32_t stored = 0;
    // The last four bytes hold a CRC of everything before them; a stored 0 is accepted without
    // checking.
    if (size < sizeof(MERLA5_PKT_FILE_HEADER) + sizeof(stored) || !ReadAt(size - sizeof(stored), &stored, sizeof(stored)))
        return false;
    if (stored == 0)
        return true;
    uint32_t crc = 0;
    return FileCrc(size - sizeof(stored), &crc) && crc == stored;
}

// CRC-32 of the file's first `end` bytes.
bool CMerla5PktFile::FileCrc(uint64_t end, uint32_t* out) const
{
    // For end 0 the buffer is empty, the loop is skipped and the CRC of no bytes results.
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min<uint64_t>(kCrcStep, end)));
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t offset = 0; offset < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kCrcStep, end - offset));
        if (!ReadAt(offset, chunk.data(), n))
            return false;
        crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
        offset += n;
    }
    *out = static_cast<uint32_t>(crc);
    return true;
}

// Writing goes on where it stopped: a partly filled last block becomes the
// writing block again and leaves the group's tables.
BVRESULT CMerla5PktFile::RestoreWritingState()
{
    MERLA5_PKT_GROUP_ENTRY& group = Entry(m_header.currentGroup);
    if (group.blockCount > m_header.blocksPerGroup || m_header.nextWriteOffset < DataStart() ||
        m_header.nextWriteOffset > FileSize())
        return DOM_E_BADHEADER;
    // Writes go at the group's start: it must lie in the data area.
    const bool startInFile = group.start >= DataStart() && group.start <= FileSize();
    // An empty current group gets its start repaired when it lies outside the file: slot 1 goes to
    // the data area, any other slot to the write offset.
    if (group.blockCount == 0) {
        if (!startInFile)
            group.start = m_header.currentGroup == 1 ? DataStart() : m_header.nextWriteOffset;
        m_header.nextWriteOffset = group.start + FirstBlockOffset();
        m_writing.Tag(m_header.currentGroup, 0);
        return BV_OK;
    }
    if (!startInFile)
        return DOM_E_BADHEADER;
    const unsigned last = group.blockCount - 1u;
    MERLA5_PKT_BLOCK_ENTRY entry{};
    if (!ReadBlockEntry(m_header.currentGroup, last, &entry))
        return DOM_E_BADHEADER;
    // A full last block needs no reload: writing moves to the next block, or to a new group when
    // this one already holds blocksPerGroup blocks.
    if (entry.packetCount >= m_header.packetsPerBlock) {
        if (group.blockCount >= m_header.blocksPerGroup)
            StartGroup();
        m_writing.Tag(m_header.currentGroup, Entry(m_header.currentGroup).blockCount);
        return BV_OK;
    }
    MERLA5_PKT_BLOCK_ENTRY previous{};
    if (last > 0 && !ReadBlockEntry(m_header.currentGroup, last - 1, &previous))
        return DOM_E_BADHEADER;
    // A partly filled block becomes the writing block again, and its entry leaves the group, so
    // the next flush rewrites it in place. A 4-block group with 5000 record bytes whose last block
    // holds 1200 drops to 3 blocks and 3800 bytes. The header's packet count is left alone since
    // those records are back in m_writing.
    if (!LoadBlock(m_header.currentGroup, last, m_writing))
        return DOM_E_BADHEADER;
    // Each block starts where the one before it ended, both relative to the group start.
    const uint64_t blockStart = last == 0 ? FirstBlockOffset() : previous.end;
    const uint32_t groupBytes = group.recordBytes;
    const uint32_t blockBytes = entry.recordBytes;
    group.recordBytes = groupBytes - std::min(groupBytes, blockBytes);
    group.blockCount = static_cast<uint16_t>(last);
    m_header.nextWriteOffset = group.start + blockStart;
    m_writing.Tag(m_header.currentGroup, last);
    return BV_OK;
}

BVRESULT CMerla5PktFile::Close()
{
    if (m_fd >= 0) {
        // The last block and trailer are written under the lock; the guard ends before
        // ResetCounters, which takes the lock itself.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_writeReady) {
            FlushBlock();
            AppendTrailer();
        }
        close(m_fd);
    }
    m_fd = -1;
    m_mode = 0;
    m_indexReady = false;
    m_writeReady = false;
    m_index.clear();
    m_writing.Invalidate();
    ResetCounters();
    return BV_OK;
}

// The trailer follows the last block; after a wrap the groups behind the
// current one still hold packets, so it goes at the end of the file. A file
// that cannot be cut behind its last block keeps what lies there, and the
// trailer still ends it. Bytes that cannot be read back give the trailer 0,
// "unchecked", so that the file still opens.
void CMerla5PktFile::AppendTrailer()
{
    const uint64_t size = FileSize();
    uint64_t end = size;
    // Without a wrap the data ends at the write offset and anything behind it is cut.
    if (m_header.oldestGroup <= m_header.currentGroup) {
        end = m_header.nextWriteOffset;
        if (end != size && ftruncate(m_fd, static_cast<off_t>(end)) != 0 && size > end)
            end = std::max<uint64_t>(end, size - std::min<uint64_t>(size, sizeof(uint32_t)));
    }
    // Synced before the file is read back for the CRC.
    fsync(m_fd);
    uint32_t crc = 0;  // stays "unchecked" when the bytes cannot be read back
    FileCrc(end, &crc);
    WriteAt(end, &crc, sizeof(crc));
}

// ---- Writing ------------------------------------------------------------------

BVRESULT CMerla5PktFile::CopyRecord(const BV_PACKET* packet, std::vector<unsigned char>& copy)
{
    const bool byPointer = (packet->flags & PACKET_FLAG_DATA_BY_POINTER) != 0;
    const size_t trailer = packet->GetTrailerBlockOffset() + ((packet->flags & PACKET_FLAG_TRAILER_BLOCK) ? 2 : 0);
    // The trailer and the used bytes must both fit within the record.
    if (trailer > packet->recordLength || packet->GetUsedLength() > packet->recordLength)
        return DOM_E_INVALIDARG;
    // The reader refuses a frame without a length on the wire.
    if (packet->originalLength == 0)
        return DOM_E_INVALIDARG;
    const size_t dataOffset = packet->GetDataOffset();
    // A by-pointer record holds a pointer where its data would be, and the copy puts the captured
    // bytes inline. With an 80-byte record, an 8-byte pointer and 60 captured bytes, the copy is
    // 132 bytes: the part before the data offset, the 60 data bytes, then the rest behind the
    // pointer.
    const size_t length =
        byPointer ? size_t{packet->recordLength} - BV_PACKET::kDataPointerLength + packet->capturedLength
                  : size_t{packet->recordLength};
    if (length > kMaxRecordLength)
        return DOM_E_FILETOOLARGE;
    copy.resize(length);
    const unsigned char* source = packet->RecordBytes();
    if (byPointer) {
        std::memcpy(copy.data(), source, dataOffset);
        if (packet->capturedLength)
            std::memcpy(copy.data() + dataOffset, packet->GetData(), packet->capturedLength);
        const size_t behind = dataOffset + BV_PACKET::kDataPointerLength;
        std::memcpy(copy.data() + dataOffset + packet->capturedLength, source + behind,
                    packet->recordLength - behind);
    } else {
        std::memcpy(copy.data(), source, length);
    }
    BV_PACKET* stored = reinterpret_cast<BV_PACKET*>(copy.data());
    // Flags and length now describe the inlined copy.
    stored->flags &= ~PACKET_FLAG_DATA_BY_POINTER;
    stored->recordLength = static_cast<uint16_t>(length);
    // The free room behind the used bytes holds whatever the source buffer
    // held before: stored as zeros, so that no stale memory reaches the file.
    const size_t used = stored->GetUsedLength();
    if (used < length)
        std::memset(copy.data() + used, 0, length - used);
    // Packet numbers carry the wrap count in the high 32 bits and the record count in the low 32;
    // the record count restarts at 1 on each Open.
    stored->packetNumber = (uint64_t{m_wrapCounter} << 32) | m_recordCounter;
    if (++m_recordCounter == 0)
        ++m_wrapCounter;
    return BV_OK;
}

BVRESULT CMerla5PktFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_NOPACKET;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return DOM_E_NOPACKET;
    if (!(m_mode & 2))
        return DOM_E_WRITEFAILED;
    if (!m_writeReady)
        return DOM_E_NOPACKET;
    const BVRESULT result = CopyRecord(packet, m_copy);
    if (result != BV_OK)
        return result;
    // Totals count the record at once, so a read of this index finds it in m_writing before its
    // block reaches the file.
    m_header.packetCount++;
    m_header.recordBytes += m_copy.size();
    m_writing.AddRecord(m_copy.data(), m_copy.size());
    // A full block is flushed at once, and the next block is tagged with the group and block index
    // it will take, possibly in a new group.
    if (m_writing.GetCount() >= m_header.packetsPerBlock) {
        FlushBlock();
        if (Entry(m_header.currentGroup).blockCount >= m_header.blocksPerGroup)
            StartGroup();
        m_writing.Reset(m_header.packetsPerBlock);
        m_writing.Tag(m_header.currentGroup, Entry(m_header.currentGroup).blockCount);
    }
    return BV_OK;
}

BVRESULT CMerla5PktFile::WritePacketData(const void* data, unsigned short capturedLength,
                                         unsigned short originalLength, int medium, unsigned long long timestamp,
                                         int limit)
{
    return PFE_WritePacketData(this, data, capturedLength, originalLength, medium, timestamp, limit);
}

BVRESULT CMerla5PktFile::WriteBuffer(CBVPacketBuffer* buffer, int limit)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    if (!(m_mode & 2))
        return DOM_E_ACCESSMODE;
    // Stops at the first failing packet; those before it stay written.
    for (BV_PACKET* packet = buffer->GetFirst(); packet; packet = buffer->GetNext()) {
        const BVRESULT result = WritePacket(packet, limit);
        if (result != BV_OK)
            return result;
    }
    return BV_OK;
}

void CMerla5PktFile::FlushBlock()
{
    m_writing.Finalise();
    const unsigned char* image = m_writing.GetImage().GetBytes();
    const size_t imageLength = m_writing.GetImage().GetLength();
    std::vector<unsigned char> stored;
    if (m_compress) {
        std::vector<unsigned char> packed;
        // The image is split into chunks of at most 65536 bytes, each led by its original and
        // stored length: a 150000-byte image gives 65536, 65536 and 18928. A chunk that does not
        // shrink is stored raw with both lengths equal, which is how Decompress tells it apart.
        for (size_t offset = 0; offset < imageLength; offset += CCompressLZ77::kMaxChunk) {
            const uint32_t original = static_cast<uint32_t>(std::min(CCompressLZ77::kMaxChunk, imageLength - offset));
            const int n = m_compressor.Compress(image + offset, original, packed);
            const uint32_t length = n > 0 ? static_cast<uint32_t>(n) : original;
            const unsigned char* bytes = n > 0 ? packed.data() : image + offset;
            const size_t at = stored.size();
            stored.resize(at + kChunkHeader + length);
            std::memcpy(&stored[at], &original, 4);
            std::memcpy(&stored[at + 4], &length, 4);
            std::memcpy(&stored[at + kChunkHeader], bytes, length);
        }
    }
    const unsigned groupNumber = m_header.currentGroup;
    MERLA5_PKT_GROUP_ENTRY& group = Entry(groupNumber);
    const unsigned block = group.blockCount;
    const uint64_t offset = m_header.nextWriteOffset;
    if (m_compress)
        WriteAt(offset, stored.data(), stored.size());
    else
        WriteAt(offset, image, imageLength);
    m_header.nextWriteOffset = offset + (m_compress ? stored.size() : imageLength);

    MERLA5_PKT_BLOCK_ENTRY entry{};
    // Block entries keep their end relative to the group start.
    entry.end = static_cast<uint32_t>(m_header.nextWriteOffset - group.start);
    entry.recordBytes = m_writing.GetRecordBytes();
    entry.packetCount = static_cast<uint16_t>(m_writing.GetCount());
    entry.compressed = m_compress ? 1 : 0;
    group.blockCount++;
    group.recordBytes += entry.recordBytes;
    // Order after the data: group table, index, overrun groups dropped, then the header.
    WriteGroupTables(groupNumber, block, entry);
    WriteIndex(groupNumber);
    DropOverrunGroups();
    WriteAt(0, &m_header, sizeof(m_header));
    // The cache is dropped after every flush, so the next read loads its block afresh.
    m_readCache.Invalidate();
}

void CMerla5PktFile::WriteGroupTables(unsigned groupNumber, unsigned block, const MERLA5_PKT_BLOCK_ENTRY& entry)
{
    const uint64_t start = Entry(groupNumber).start;
    // The marker goes out with the first block; the entries follow it, one per block.
    if (block == 0)
        WriteAt(start, &kGroupMarker, 1);
    WriteAt(start + 1 + sizeof(entry) * block, &entry, sizeof(entry));
    // The table as it stands in the file, entries not yet written included.
    std::vector<unsigned char> table(GroupTableLength(), 0);
    const ssize_t n = pread(m_fd, table.data(), table.size(), static_cast<off_t>(start));
    (void)n;
    // The CRC covers GroupTableLength() bytes from the group start as read back, and is stored
    // right behind them.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, table.data(), static_cast<uInt>(table.size())));
    WriteAt(start + table.size(), &crc, sizeof(crc));
}

void CMerla5PktFile::WriteIndex(unsigned groupNumber)
{
    WriteAt(IndexOffset() + sizeof(MERLA5_PKT_GROUP_ENTRY) * (groupNumber - 1), &Entry(groupNumber),
            sizeof(MERLA5_PKT_GROUP_ENTRY));
    const size_t length = sizeof(MERLA5_PKT_GROUP_ENTRY) * m_index.size();
    // The CRC covers the whole in-memory index, not just the entry written.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m_index.data()), static_cast<uInt>(length)));
    WriteAt(IndexOffset() + length, &crc, sizeof(crc));
}

void CMerla5PktFile::StartGroup()
{
    unsigned next = m_header.currentGroup + 1u;
    uint64_t start = m_header.nextWriteOffset;
    // Past the last slot, writing wraps to slot 1 at the data area.
    if (m_header.currentGroup >= m_header.groupSlots) {
        next = 1;
        start = DataStart();
    }
    // A slot about to be reused loses its packets from the totals first.
    if (next == m_header.oldestGroup)
        DropOldestGroup();
    m_header.currentGroup = static_cast<uint16_t>(next);
    Entry(next) = {start, 0, 0};
    m_header.nextWriteOffset = start + FirstBlockOffset();
    DropOverrunGroups();
}

void CMerla5PktFile::DropOldestGroup()
{
    // Packed fields are copied out before they meet std::min's references.
    const MERLA5_PKT_GROUP_ENTRY group = Entry(m_header.oldestGroup);
    // The loss is reckoned as packetsPerBlock per block; both totals clamp at zero.
    const uint64_t packets = uint64_t{m_header.packetsPerBlock} * group.blockCount;
    const uint64_t count = m_header.packetCount;
    const uint64_t bytes = m_header.recordBytes;
    m_header.packetCount = static_cast<uint32_t>(count - std::min(count, packets));
    m_header.recordBytes = bytes - std::min<uint64_t>(bytes, group.recordBytes);
    m_header.oldestGroup = static_cast<uint16_t>(NextGroup(m_header.oldestGroup));
}

// After a wrap the groups ahead of the current one lie behind the write
// offset one after the other; each one reached is gone.
void CMerla5PktFile::DropOverrunGroups()
{
    // Each drop advances oldestGroup, so the loop ends at the first group still ahead of the write
    // offset, or once oldest is no longer ahead of current.
    while (m_header.oldestGroup > m_header.currentGroup &&
           Entry(m_header.oldestGroup).start <= m_header.nextWriteOffset)
        DropOldestGroup();
}

// ---- Reading ------------------------------------------------------------------

bool CMerla5PktFile::ReadBlockEntry(unsigned groupNumber, unsigned block, MERLA5_PKT_BLOCK_ENTRY* entry) const
{
    const uint64_t start = m_index[groupNumber - 1].start;
    // Entry n of a group's table lies just behind its marker byte.
    return ReadAt(start + 1 + sizeof(*entry) * block, entry, sizeof(*entry));
}

bool CMerla5PktFile::LoadBlock(unsigned groupNumber, unsigned block, CPacketDataBlock& into)
{
    into.Invalidate();
    if (groupNumber == 0 || groupNumber > m_index.size())
        return false;
    const MERLA5_PKT_GROUP_ENTRY& group = Entry(groupNumber);
    if (block >= group.blockCount || group.blockCount > m_header.blocksPerGroup)
        return false;
    MERLA5_PKT_BLOCK_ENTRY entry{};
    MERLA5_PKT_BLOCK_ENTRY previous{};
    if (!ReadBlockEntry(groupNumber, block, &entry) || (block > 0 && !ReadBlockEntry(groupNumber, block - 1, &previous)))
        return false;
    const uint64_t start = block == 0 ? FirstBlockOffset() : previous.end;
    // An image starts with a 5-byte head and a 4-byte slot per packet before the records: with 10
    // packets per block the records start at 45.
    const size_t firstRecord = 5 + 4 * size_t{m_header.packetsPerBlock};
    // Values from the file are checked before allocating: record bytes are capped at 64 MiB and at
    // kMaxRecordLength per packet, and the stored range must end inside the file.
    if (entry.end < start || entry.packetCount > m_header.packetsPerBlock ||
        entry.recordBytes > std::min(kMaxImageRecordBytes, kMaxRecordLength * m_header.packetsPerBlock) ||
        group.start + entry.end > FileSize())
        return false;
    std::vector<unsigned char> stored(static_cast<size_t>(entry.end - start));
    if (!ReadAt(group.start + start, stored.data(), stored.size()))
        return false;
    std::vector<unsigned char> image(firstRecord + entry.recordBytes);
    if (entry.compressed) {
        if (!Decompress(stored, image))
            return false;
    } else {
        // An uncompressed block must be exactly the expected image size.
        if (stored.size() != image.size())
            return false;
        image.swap(stored);
    }
    into.Reset(m_header.packetsPerBlock);
    if (!into.Reload(std::move(image), entry.packetCount, entry.recordBytes))
        return false;
    into.Tag(groupNumber, block);
    return true;
}

bool CMerla5PktFile::Decompress(const std::vector<unsigned char>& stored, std::vector<unsigned char>& image)
{
    size_t in = 0;
    size_t out = 0;
    while (out < image.size()) {
        // Chunks are read until the image is full; stored bytes left after that are ignored.
        if (stored.size() - in < kChunkHeader)
            return false;
        const uint32_t original = GetU32(&stored[in]);
        const uint32_t length = GetU32(&stored[in + 4]);
        in += kChunkHeader;
        if (original == 0 || original > CCompressLZ77::kMaxChunk || original > image.size() - out ||
            length > original || length > stored.size() - in)
            return false;
        // Equal lengths mark a chunk stored raw.
        if (length == original)
            std::memcpy(&image[out], &stored[in], length);
        else if (!m_compressor.Decompress(&stored[in], length, &image[out], original))
            return false;
        in += length;
        out += original;
    }
    return true;
}

BVRESULT CMerla5PktFile::ReadPacketAt(uint64_t index, int recognise, BV_PACKET** out, size_t* recordLength)
{
    if (m_fd < 0)
        return DOM_E_NOTOPEN;
    if (!(m_mode & 1))
        return DOM_E_ACCESSMODE;
    if (!m_indexReady || index >= m_header.packetCount)
        return DOM_E_BADINDEX;
    // With a group capacity of 100, 10 packets per block, 4 slots and oldest group 3, index 257
    // has group offset 2. That gives group (3 - 1 + 2) % 4 + 1 = 1, block 57 / 10 = 5 and record
    // 7.
    const uint64_t groupOffset = index / GroupCapacity();
    if (groupOffset >= m_header.groupSlots)
        return DOM_E_BADINDEX;
    const unsigned groupNumber = static_cast<unsigned>((m_header.oldestGroup - 1 + groupOffset) % m_header.groupSlots) + 1;
    const unsigned block = static_cast<unsigned>((index % GroupCapacity()) / m_header.packetsPerBlock);
    const unsigned record = static_cast<unsigned>(index % m_header.packetsPerBlock);
    const CPacketDataBlock* source = nullptr;
    // The writing block is checked first, because its records are counted in the header but not
    // yet in the file.
    if (m_writing.Is(groupNumber, block))
        source = &m_writing;
    else if (m_readCache.Is(groupNumber, block) || LoadBlock(groupNumber, block, m_readCache))
        source = &m_readCache;
    else
        return DOM_E_NOPACKET;
    const unsigned char* bytes = nullptr;
    size_t length = 0;
    if (!source->GetRecord(record, &bytes, &length))
        return DOM_E_NOPACKET;
    if (length > kMaxRecordLength)
        return kRecordTooLarge;
    *recordLength = length;
    return BuildOutput(bytes, length, recognise, out);
}

BVRESULT CMerla5PktFile::BuildOutput(const unsigned char* record, size_t length, int recognise, BV_PACKET** out)
{
    if (length < BV_PACKET::kHeaderLength)
        return DOM_E_NOPACKET;
    // The buffer is reused, so each call overwrites the packet returned by the previous one.
    m_output.assign(kOutputLength, 0);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(m_output.data());
    if (m_header.version >= MERLA5_PKT_VERSION) {
        BV_PACKET header;
        std::memcpy(&header, record, sizeof(header));
        header.flags &= ~PACKET_FLAG_DATA_BY_POINTER;
        if (header.capturedLength > kMaxCapturedLength || header.originalLength == 0)
            return DOM_E_NOPACKET;
        // Extra header and extension stay in front of the data; what stood
        // behind it (layers, items, trailer) is not handed on.
        const size_t dataEnd = header.GetDataOffset() + header.capturedLength;
        if (dataEnd > length)
            return DOM_E_NOPACKET;
        std::memcpy(m_output.data(), record, dataEnd);
        // Layers, items and trailer were not copied, so their counts and flag are cleared.
        packet->flags = header.flags & ~PACKET_FLAG_TRAILER_BLOCK;
        packet->layerCount = 0;
        packet->extraItemCount = 0;
    } else {
        MERLA5_PKT_V1_RECORD v1;
        std::memcpy(&v1, record, sizeof(v1));
        const size_t dataStart = brimvale::V1DataStart(v1);
        if (dataStart + v1.capturedLength > length)
            return DOM_E_NOPACKET;
        brimvale::TakeV1Fields(packet, v1);
        std::memcpy(packet->GetData(), record + dataStart, v1.capturedLength);
    }
    // The packet reports the whole output buffer as its record.
    packet->recordLength = static_cast<uint16_t>(kOutputLength);
    if (recognise)
        PFE_RecognisePacket(packet, m_context);
    *out = packet;
    return BV_OK;
}

BVRESULT CMerla5PktFile::ReadPacket(BV_PACKET** out, int recognise)
{
    if (!out)
        return DOM_E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    size_t length = 0;
    const BVRESULT result = ReadPacketAt(m_readIndex, recognise, out, &length);
    // The position advances only on success, so a failed read is retried at the same index.
    if (result == BV_OK) {
        ++m_readIndex;
        m_readBytes += length;
    }
    return result;
}

BVRESULT CMerla5PktFile::SeekFirstRecord()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_readIndex = 0;
    m_readBytes = 0;
    // Also restarts packet numbering for writes.
    m_recordCounter = 1;
    m_wrapCounter = 0;
    return BV_OK;
}

// Under the file lock: the counts it checks move while another thread writes.
BVRESULT CMerla5PktFile::Rewind(int mode, unsigned long long value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    switch (mode) {
    case 3:
        // Mode 3 takes a 1-based packet number.
        if (value == 0 || value > m_header.packetCount)
            return DOM_E_BADINDEX;
        m_readIndex = value - 1;
        return BV_OK;
    case 1:
        if (m_fd < 0 || value >= m_header.nextWriteOffset)
            return DOM_E_BADINDEX;
        // Mode 1 takes a byte offset. Only an offset at or before the first block returns to the
        // start; any other offset in range leaves the position unchanged.
        if (value <= DataStart() + FirstBlockOffset())
            m_readIndex = 0;
        return BV_OK;
    case 2:
        return FindTimestamp(value);
    default:
        return DOM_E_BADINDEX;
    }
}

// The first packet whose timestamp is not before `timestamp`.
BVRESULT CMerla5PktFile::FindTimestamp(uint64_t timestamp)
{
    const uint64_t count = m_header.packetCount;
    if (m_fd < 0 || count == 0)
        return DOM_E_BADINDEX;
    BV_PACKET* packet = nullptr;
    size_t length = 0;
    auto timeOf = [&](uint64_t index, uint64_t* out) {
        if (ReadPacketAt(index, 1, &packet, &length) != BV_OK)
            return false;
        *out = packet->timestamp;
        return true;
    };
    uint64_t first = 0;
    uint64_t last = 0;
    if (!timeOf(0, &first) || !timeOf(count - 1, &last))
        return DOM_E_INDEXSEARCH;
    if (timestamp <= first) {
        m_readIndex = 0;
        return BV_OK;
    }
    if (timestamp == last) {
        m_readIndex = count - 1;
        return BV_OK;
    }
    // A target after the last packet has no position.
    if (timestamp > last)
        return DOM_E_BADINDEX;
    // Binary search over packet indexes, valid when timestamps never decrease along the file. Over
    // timestamps 10, 20, 20, 30, target 20 gives index 1 and target 25 gives 3.
    uint64_t low = 0;
    uint64_t high = count - 1;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        uint64_t found = 0;
        if (!timeOf(middle, &found))
            return DOM_E_INDEXSEARCH;
        if (found == timestamp) {
            m_readIndex = middle;
            return BV_OK;
        }
        if (found > timestamp)
            high = middle;
        else
            low = middle + 1;
    }
    m_readIndex = low;
    return BV_OK;
}

void CMerla5PktFile::MarkReadPosition()
{
    m_markIndex = m_readIndex;
    m_markBytes = m_readBytes;
    m_hasMark = true;
}

void CMerla5PktFile::ReturnToMark()
{
    // Without a mark nothing changes; ResetCounters clears the mark on Open and Close.
    if (!m_hasMark)
        return;
    m_readIndex = m_markIndex;
    m_readBytes = m_markBytes;
}

// ---- Information and settings -------------------------------------------------

BVRESULT CMerla5PktFile::GetFileInfo(CPFEFileInfo** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return DOM_E_NOTOPEN;
    auto* info = new (std::nothrow) CPFEFileInfoImpl;
    if (!info)
        return DOM_E_OUTOFMEMORY;
    info->m_flags = PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME;
    info->m_fileSize = FileSize();
    info->m_formatName = g_merla5PktFormat.key;
    if (m_header.packetCount > 0) {
        info->m_flags |= PFE_INFO_PACKET_COUNT | PFE_INFO_DATA_LENGTH;
        info->m_packetCount = m_header.packetCount;
        info->m_dataLength = m_header.recordBytes;
        BV_PACKET* packet = nullptr;
        size_t length = 0;
        // A missing start time is just left out, but failing to read the last packet fails the
        // whole call.
        if (ReadPacketAt(0, 0, &packet, &length) == BV_OK) {
            info->m_flags |= PFE_INFO_START_TIME;
            info->m_startTime = packet->timestamp;
        }
        if (ReadPacketAt(m_header.packetCount - 1u, 0, &packet, &length) != BV_OK) {
            info->Release();
            return BV_FAIL;
        }
        info->m_flags |= PFE_INFO_END_TIME;
        info->m_endTime = packet->timestamp;
    }
    *out = info;
    return BV_OK;
}

BVRESULT CMerla5PktFile::GetMode(int* out) { return Store(out, m_mode); }
BVRESULT CMerla5PktFile::Seek(long long, int) { return DOM_E_NOTIMPL; }
