/*
 * Writes and reads the compact raw layout: a 10-byte file header that names one medium for the
 * whole file, then per packet a 25-byte record header and the frame bytes. Open checks an existing
 * header, or creates a file with kNewFileHeader. The first written packet fixes the file's medium;
 * later packets must match it. Because the medium is known only after writing, Close rewrites the
 * header at offset 0 in write mode. ReadRecord moves back to the record start on every failure,
 * and the data length it reads depends on the file's version.
 */
#include "Merla5RawFileV2.h"

#include "BrimvaleFormats.h"

namespace {

bool IsKnownVersion(uint16_t version)
{
    // Both versions are read; new files are created as MERLA5_RAWV2_VERSION.
    return version == MERLA5_RAWV2_VERSION || version == MERLA5_RAWV2_VERSION_ORIGINAL_DATA;
}

// Ethernet stands in the header until the first written packet sets the medium.
const MERLA5_RAWV2_FILE_HEADER kNewFileHeader = {MERLA5_FILE_MAGIC, MERLA5_RAWV2_VERSION, BV_PACKET_MEDIUM_ETHERNET};

} // namespace

CMerla5RawFileV2::CMerla5RawFileV2() : m_header(kNewFileHeader), m_record{} { m_record.magic = MERLA5_RECORD_MAGIC; }

int CMerla5RawFileV2::Probe(FileBufferIO* file)
{
    MERLA5_RAWV2_FILE_HEADER header{};
    return PFE_ReadFileStart(file, &header, sizeof(header)) && header.magic == MERLA5_FILE_MAGIC &&
           IsKnownVersion(header.version);
}

BVRESULT CMerla5RawFileV2::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    Close();
    // A new file again takes its medium from its first packet.
    m_mediumFixed = false;
    m_header = kNewFileHeader;
    bool created = false;
    const BVRESULT result = OpenWithHeader(path, mode, &m_header, sizeof(m_header), &created, DOM_E_NOTOPEN);
    if (result != BV_OK || created)
        return result;
    if (m_header.magic != MERLA5_FILE_MAGIC || !IsKnownVersion(m_header.version))
        return DOM_E_BADHEADER;
    if (mode == PFE_MODE_READ)
        m_recordCounter = 1;
    if (mode & 6)
        return m_file.Seek(0, 2);
    return BV_OK;
}

BVRESULT CMerla5RawFileV2::Close()
{
    BVRESULT result = BV_OK;
    // Only a written file has its header, which now carries the packets' medium, stored again at
    // offset 0.
    if (m_file.GetMode() == PFE_FILE_WRITE) {
        result = m_file.Seek(0, 0);
        if (result == BV_OK)
            result = WriteBytes(&m_header, sizeof(m_header));
    }
    const BVRESULT closed = m_file.Close();
    // An error from rewriting the header takes precedence over the close result; the file is
    // closed in either case.
    return result != BV_OK ? result : closed;
}

BVRESULT CMerla5RawFileV2::SeekFirstRecord()
{
    return SeekRecordsAt(sizeof(MERLA5_RAWV2_FILE_HEADER));
}

BVRESULT CMerla5RawFileV2::WritePacket(const BV_PACKET* packet, int limit)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    // The file header carries one medium for every record: a packet of
    // another medium would be read back as the wrong one.
    if (m_mediumFixed && packet->medium != m_header.medium)
        return DOM_E_INVALIDARG;
    // The limit is read as a signed 16-bit value, and only a positive limit up to the captured
    // length cuts the frame. A limit of 128 on 1500 bytes stores 128; a limit of 0, -1 or 40000
    // (which casts to -25536) stores all 1500.
    const int16_t limit16 = static_cast<int16_t>(limit);
    uint16_t stored = packet->capturedLength;
    if (limit16 > 0 && limit16 <= packet->capturedLength)
        stored = static_cast<uint16_t>(limit16);

    m_record.capturedLength = stored;
    m_record.originalLength = packet->originalLength;
    m_record.medium = packet->medium;
    m_record.timestamp = packet->timestamp;
    m_record.recordNumber = m_recordCounter++;
    // Only the low 16 flag bits are stored, to match what ReadRecord keeps.
    m_record.flags = packet->flags & 0xFFFF;
    m_header.medium = packet->medium;
    m_mediumFixed = true;

    // A failed header write returns BV_FAIL, whatever error the write gave.
    if (WriteBytes(&m_record, sizeof(m_record)) != BV_OK)
        return BV_FAIL;
    return WriteBytes(packet->GetData(), stored);
}

BVRESULT CMerla5RawFileV2::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    // Remembered so that every failure below leaves the file at the start of this record.
    const long long start = static_cast<long long>(m_file.GetPosition());
    MERLA5_RAWV2_RECORD_HEADER record;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&record, sizeof(record), &done);
    if (result != BV_OK) {
        m_file.Seek(start, 0);
        return result;
    }
    if (record.magic != MERLA5_RECORD_MAGIC) {
        m_file.Seek(start, 0);
        return DOM_E_BADHEADER;
    }
    // Version 512 stores the whole frame; its captured part cannot be longer.
    const bool originalData = m_header.version == MERLA5_RAWV2_VERSION_ORIGINAL_DATA;
    // In version 0x0200, a record with 60 captured and 64 original bytes reads 64 bytes; one with
    // 70 captured and 64 original bytes fails.
    const unsigned dataLength = originalData ? record.originalLength : record.capturedLength;
    if (record.capturedLength > dataLength) {
        m_file.Seek(start, 0);
        return BV_FAIL;
    }
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, dataLength, reserve);
    if (!packet) {
        m_file.Seek(start, 0);
        return DOM_E_BUFFERFULL;
    }
    packet->capturedLength = record.capturedLength;
    packet->originalLength = record.originalLength;
    // Only WLAN and Token Ring are taken from the file header; any other medium is read as
    // Ethernet.
    packet->medium = m_header.medium == BV_PACKET_MEDIUM_WLAN || m_header.medium == BV_PACKET_MEDIUM_TOKEN_RING
                         ? static_cast<uint8_t>(m_header.medium)
                         : static_cast<uint8_t>(BV_PACKET_MEDIUM_ETHERNET);
    packet->packetNumber = record.recordNumber;
    packet->timestamp = record.timestamp;
    // Only the low half is a file's: the high flags describe the record's
    // own memory layout (data by pointer, extension, trailer).
    packet->flags = record.flags & 0xFFFF;
    // The mode, the record start and the stored length go to FinishFrameRead, which reads or skips
    // the frame.
    return FinishFrameRead(mode, start, packet, dataLength);
}

// Registers the class under the key "merla5/rawv2" with its names and the "rawpkt" extension.
PFE_FORMAT(CMerla5RawFileV2, g_merla5RawV2Format, u"merla5/rawv2", u"Brimvale Packet File",
           u"Brimvale Raw Packet File(v2)", u"rawpkt", 515, 118);
