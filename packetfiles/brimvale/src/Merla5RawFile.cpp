/*
 * Writes and reads the raw packet layout: a 6-byte file header, then per packet a 38-byte record
 * header, its 4-byte layer and extra items and the frame bytes. WritePacket fills the reused
 * m_record and appends the parts in that order. ReadRecord parses one record into a slot of a
 * packet buffer; it reads only the header, skips the rest, or reads the frame as well.
 * SearchRecord positions the file for Rewind: FindRecordFrom scans bytes for a record boundary,
 * and FindTimestamp binary-searches byte offsets with it. m_recordCounter numbers the written
 * records and counts skipped ones, and SearchRecord restores it after a search.
 */
#include "Merla5RawFile.h"

#include "BrimvaleFormats.h"

#include <algorithm>

namespace {

constexpr unsigned kItemLength = 4;
constexpr unsigned kHeaderItems = 8;  // the record length counts the 32-byte record header as 8 items

// Only the low nibble of each count byte is used, so at most 15 + 15 = 30 items; for example
// layerCount 0x23 and extraItemCount 0x01 give 3 + 1 = 4.
unsigned ItemCount(const MERLA5_RAW_RECORD_HEADER& record)
{
    return (record.layerCount & 0x0F) + (record.extraItemCount & 0x0F);
}

} // namespace

// The record magic is set once here because WritePacket never changes it.
CMerla5RawFile::CMerla5RawFile() : m_header{MERLA5_FILE_MAGIC, MERLA5_RAW_VERSION}, m_record{}
{
    m_record.magic = MERLA5_RECORD_MAGIC;
}

// Accepts only an exact match of magic and version; a file too short for the 6-byte header is
// rejected by the failed read.
int CMerla5RawFile::Probe(FileBufferIO* file)
{
    MERLA5_RAW_FILE_HEADER header{};
    return PFE_ReadFileStart(file, &header, sizeof(header)) && header.magic == MERLA5_FILE_MAGIC &&
           header.version == MERLA5_RAW_VERSION;
}

uint16_t CMerla5RawFile::RecordLengthOf(unsigned capturedLength, unsigned itemCount)
{
    // The sum is clamped before the cast, so a long record never wraps: 1500 bytes with 3 items
    // give 1500 + 4 x 11 = 1544, and 65500 bytes with 30 items give 65652, which is stored as
    // 0xFFFF.
    return static_cast<uint16_t>(std::min(capturedLength + kItemLength * (itemCount + kHeaderItems), 0xFFFFu));
}

BVRESULT CMerla5RawFile::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Closes any file still open, so one object can be opened again.
    Close();
    // Resets the header, so the values of an earlier file are not passed to OpenWithHeader.
    m_header = {MERLA5_FILE_MAGIC, MERLA5_RAW_VERSION};
    bool created = false;
    const BVRESULT result = OpenWithHeader(path, mode, &m_header, sizeof(m_header), &created);
    if (result == BV_OK && created)
        m_file.MarkWhole();
    // A failed open or a newly created file returns here; only an existing file has its header
    // checked.
    if (result != BV_OK || created)
        return result;
    if (m_header.magic != MERLA5_FILE_MAGIC || m_header.version != MERLA5_RAW_VERSION)
        return DOM_E_BADHEADER;
    m_recordCounter = 1;
    // When mode has either of these two bits set, the position moves to the end (origin 2), so new
    // records follow the existing ones.
    if (mode & 6)
        return m_file.Seek(0, 2);
    return BV_OK;
}

// A failed write anywhere in the file is reported here too: such a file
// is incomplete.
BVRESULT CMerla5RawFile::Close() { return m_file.Close(); }

BVRESULT CMerla5RawFile::SeekFirstRecord()
{
    // Records start right after the 6-byte file header.
    return SeekRecordsAt(sizeof(MERLA5_RAW_FILE_HEADER));
}

BVRESULT CMerla5RawFile::WritePacket(const BV_PACKET* packet, int limit)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // An empty packet writes nothing and uses no record number.
    if (packet->capturedLength == 0)
        return BV_OK;
    const unsigned layers = packet->layerCount;
    const unsigned extras = packet->extraItemCount;
    // The record length comes from the full captured length, before the limit below cuts the
    // stored bytes.
    m_record.recordLength = RecordLengthOf(packet->capturedLength, layers + extras);
    m_record.recordNumber = m_recordCounter++;
    m_record.timestamp = packet->timestamp;
    m_record.recordLength2 = m_record.recordLength;
    m_record.capturedLength = packet->capturedLength;
    const uint16_t limit16 = static_cast<uint16_t>(limit);
    // A limit of 0xFFFF (for example -1) leaves the frame whole; a limit of 128 on a 1500-byte
    // frame stores 128 bytes, and a limit of 0 stores none.
    if (limit16 != 0xFFFF && packet->capturedLength > limit16)
        m_record.capturedLength = limit16;
    m_record.originalLength = packet->originalLength;
    m_record.reserved1 = 0;
    m_record.layerCount = static_cast<uint8_t>(layers);
    m_record.extraItemCount = static_cast<uint8_t>(extras);
    m_record.flags = static_cast<uint16_t>(packet->flags);
    m_record.reserved2 = 0;

    // The header goes first, then the items, then the frame: the order in which ReadRecord seeks
    // past and reads them.
    BVRESULT result = WriteBytes(&m_record, sizeof(m_record));
    if (result != BV_OK)
        return result;
    // Layer items and extra items stand back to back behind the frame.
    const unsigned char* items = reinterpret_cast<const unsigned char*>(packet->GetLayerListPosition());
    if (layers) {
        result = WriteBytes(items, kItemLength * layers);
        if (result != BV_OK)
            return result;
    }
    if (extras) {
        result = WriteBytes(items + kItemLength * layers, kItemLength * extras);
        if (result != BV_OK)
            return result;
    }
    if (m_record.capturedLength)
        result = WriteBytes(packet->GetData(), m_record.capturedLength);
    // The file is marked whole only after every part of this record has been written.
    if (result == BV_OK)
        m_file.MarkWhole();
    return result;
}

BVRESULT CMerla5RawFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    MERLA5_RAW_RECORD_HEADER record;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&record, sizeof(record), &done);
    if (result != BV_OK)
        return result;
    const unsigned items = ItemCount(record);
    // The stored frame and items must fit the record length the writer gave
    // it (a saturated length only says "longer than the field holds").
    const unsigned needed = record.capturedLength + kItemLength * (items + kHeaderItems);
    // A record written with a limit still passes: 128 stored bytes and 3 items need 128 + 44 =
    // 172, which is within its stored length of 1544.
    if (record.recordLength != 0xFFFF && needed > record.recordLength)
        return BV_FAIL;
    if (record.magic != MERLA5_RECORD_MAGIC)
        return DOM_E_BADHEADER;

    // The slot is sized by the stored frame length; a full buffer gives DOM_E_BUFFERFULL and
    // leaves the position just behind the header.
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, record.capturedLength, reserve);
    if (!packet)
        return DOM_E_BUFFERFULL;
    packet->packetNumber = record.recordNumber;
    packet->timestamp = record.timestamp;
    packet->originalLength = record.originalLength;
    packet->capturedLength = record.capturedLength;
    packet->flags = record.flags;
    // This layout stores no medium, so every packet read is set to Ethernet.
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    // Mode 2 fills only the header fields: the record is neither counted nor passed, and the
    // position stays just behind its header.
    if (mode == 2)
        return BV_OK;

    ++m_recordCounter;
    const long long itemBytes = static_cast<long long>(kItemLength) * items;
    if (mode == 1)
        return m_file.Seek(itemBytes + record.capturedLength, 1);
    if (itemBytes) {
        result = m_file.Seek(itemBytes, 1);
        if (result != BV_OK)
            return result;
    }
    return ReadFrameData(packet, record.capturedLength);
}

// ---- Record search behind Rewind ----------------------------------------

namespace {
// Three records in a row must be skipped before an offset counts as a record boundary.
constexpr unsigned kRecordsInARow = 3;
}

// From `offset` on, the first byte offset from which three records in a row
// can be skipped; the file is left there.
BVRESULT CMerla5RawFile::FindRecordFrom(uint64_t offset)
{
    const uint64_t size = m_file.GetSize();
    for (; offset < size; ++offset) {
        bool found = true;
        for (unsigned i = 0; i < kRecordsInARow && found; ++i) {
            // Only the first record is sought; the next two follow from where the previous skip
            // left the file.
            if (i == 0 && m_file.Seek(static_cast<long long>(offset), 0) != BV_OK)
                return BV_FAIL;
            found = ReadRecord(1, &m_buffer, kLayerReserve) == BV_OK;
        }
        // The file is moved back to the candidate offset, so the next read starts at the first
        // record that was found.
        if (found)
            return m_file.Seek(static_cast<long long>(offset), 0);
    }
    return BV_FAIL;
}

// The binary search runs over byte offsets and requires the timestamps to rise with the offset.
// With low 6 and high 1006, middle is 506; if the next boundary from there holds an earlier
// timestamp, low becomes 507. On a match the position stands just behind that record's header,
// because the header was read in mode 2.
BVRESULT CMerla5RawFile::FindTimestamp(uint64_t timestamp)
{
    uint64_t low = sizeof(MERLA5_RAW_FILE_HEADER);
    uint64_t high = m_file.GetSize();
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        BVRESULT result = FindRecordFrom(middle);
        if (result != BV_OK)
            return result;
        result = ReadRecord(2, &m_buffer, kLayerReserve);
        if (result != BV_OK)
            return result;
        // The last slot of m_buffer is the one the mode 2 read just added.
        const uint64_t found = m_buffer.GetLast()->timestamp;
        if (found == timestamp)
            return BV_OK;
        if (found < timestamp)
            low = middle + 1;
        else
            high = middle;
    }
    return BV_FAIL;
}

// Mode 1: a record boundary from a byte offset; 2: a record with this
// timestamp; 3: the first record. Rewind puts the read position back.
BVRESULT CMerla5RawFile::SearchRecord(int mode, unsigned long long argument)
{
    // A file no longer than its header holds no record to search.
    if (m_file.GetSize() <= sizeof(MERLA5_RAW_FILE_HEADER))
        return DOM_E_BADINDEX;
    // FindRecordFrom skips in mode 1, which raises the counter; it is put back below, so a search
    // does not change the record numbering.
    const uint32_t counter = m_recordCounter;
    BVRESULT result = BV_FAIL;
    switch (mode) {
    case 1:
        if (argument <= sizeof(MERLA5_RAW_FILE_HEADER))
            SeekFirstRecord();
        // Offsets inside the file header are moved to the first record offset.
        result = FindRecordFrom(std::max<uint64_t>(argument, sizeof(MERLA5_RAW_FILE_HEADER)));
        break;
    case 2:
        result = FindTimestamp(argument);
        break;
    case 3:
        SeekFirstRecord();
        break;
    // Any other mode returns BV_FAIL.
    default:
        break;
    }
    m_recordCounter = counter;
    return result;
}

// Registers the class under the key "merla5/raw" with its names and the "rawpkt" extension.
PFE_FORMAT(CMerla5RawFile, g_merla5RawFormat, u"merla5/raw", u"Brimvale Packet File", u"Brimvale Raw Packet File",
           u"rawpkt", 7, 2);
