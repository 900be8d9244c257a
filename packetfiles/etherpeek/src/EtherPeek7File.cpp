/*
 * Reads version 7 packet files and refuses writing. The 50-byte big-endian header is parsed into
 * PEEK7_FILE_HEADER and checked, and Probe also requires the header's length field to equal the
 * real file size. Open validates the header and resets the record counter. SeekFirstRecord puts
 * reading right after the header. Each ReadRecord reads one 16-byte record header, moves the
 * timestamp from the 1904 epoch to 1970 and hands the frame to the shared record helpers.
 */
#include "EtherPeekFile.h"

#include <algorithm>

namespace {

// Big-endian readers: bytes 12 34 give 0x1234, and the wider readers join two halves, high half
// first.
uint16_t Big16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Big32(const unsigned char* p) { return static_cast<uint32_t>(Big16(p)) << 16 | Big16(p + 2); }
uint64_t Big64(const unsigned char* p) { return static_cast<uint64_t>(Big32(p)) << 32 | Big32(p + 4); }

constexpr uint64_t kMicroseconds = 1000000;

// Reads the 50-byte header at offset 0 of `file`.
template <class File>
BVRESULT ReadHeader(File& file, PEEK7_FILE_HEADER& header)
{
    unsigned char bytes[PEEK7_HEADER_LENGTH];
    const BVRESULT result = PFE_ReadFileHeader(file, bytes, sizeof(bytes));
    if (result == BV_OK)
        header.Parse(bytes);
    return result;
}

// Media type 0 maps to Ethernet and 1 to Token Ring; any other value gives medium 0.
uint8_t MediumOfMediaType(uint32_t mediaType)
{
    switch (mediaType) {
    case 0:
        return BV_PACKET_MEDIUM_ETHERNET;
    case 1:
        return BV_PACKET_MEDIUM_TOKEN_RING;
    default:
        return 0;
    }
}

} // namespace

void PEEK7_FILE_HEADER::Parse(const unsigned char* bytes)
{
    // The top bit of the first byte is masked off, so 0x87 and 0x07 both read as version 7. Byte 1
    // and bytes 30 to 37 are not read. The reserved words sit at 38, 42 and 46, ending exactly at
    // the 50-byte length.
    version = bytes[0] & 0x7F;
    fileLength = Big32(bytes + 2);
    packetCount = Big32(bytes + 6);
    captureDate = Big32(bytes + 10);
    startTime = Big32(bytes + 14);
    stopTime = Big32(bytes + 18);
    mediaType = Big32(bytes + 22);
    physicalMedium = Big32(bytes + 26);
    for (unsigned i = 0; i < 3; ++i)
        reserved[i] = Big32(bytes + 38 + 4 * i);
}

bool PEEK7_FILE_HEADER::IsValid() const
{
    // Only three media pairs pass: (type 0, physical 0), (1, 0) and (0, 1), so (1, 1) is rejected.
    // A header with any nonzero reserved word is rejected too.
    if (version != 7 || reserved[0] || reserved[1] || reserved[2])
        return false;
    return (mediaType == 0 && physicalMedium == 0) || (mediaType == 1 && physicalMedium == 0) ||
           (mediaType == 0 && physicalMedium == 1);
}

int CEtherPeek7File::Probe(FileBufferIO* file)
{
    PEEK7_FILE_HEADER header{};
    if (!file || file->GetMode() == PFE_FILE_CLOSED || ReadHeader(*file, header) != BV_OK)
        return 0;
    // Returns 1 only when the header is valid and its length field equals the file size, so a
    // truncated or extended file is not claimed.
    return header.IsValid() && header.fileLength == file->GetSize() && file->GetSize() < (1ull << 32);
}

BVRESULT CEtherPeek7File::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    // An empty file cannot hold the header. Any failure, including an invalid header that was read
    // correctly, closes the file before returning.
    if (m_file.GetSize() == 0)
        result = DOM_E_BADHEADER;
    else if ((result = ReadHeader(m_file, m_header)) == BV_OK && !m_header.IsValid())
        result = DOM_E_BADHEADER;
    if (result != BV_OK) {
        m_file.Close();
        return result;
    }
    // Record numbers start at 1 for the first record read.
    m_recordCounter = 1;
    return BV_OK;
}

BVRESULT CEtherPeek7File::Close()
{
    // The counter is reset even when the file was already closed, in which case the call returns
    // BV_FAIL.
    m_recordCounter = 1;
    if (m_file.GetMode() == PFE_FILE_CLOSED)
        return BV_FAIL;
    m_file.Close();
    return BV_OK;
}

BVRESULT CEtherPeek7File::SeekFirstRecord()
{
    return SeekRecordsAt(PEEK7_HEADER_LENGTH);
}

BVRESULT CEtherPeek7File::WritePacket(const BV_PACKET*, int) { return DOM_E_NOTIMPL; }

void CEtherPeek7File::AddFileInfo(CPFEFileInfoImpl& info)
{
    info.m_flags |= PFE_INFO_START_TIME | PFE_INFO_END_TIME;
    // The capture date counts seconds since 1904; removing the epoch gives seconds since 1970, and
    // the start and stop fields are added to that. Example: captureDate 2082931200 gives 86400,
    // and a start field of 3600 gives 90000.
    const int64_t date = static_cast<int64_t>(m_header.captureDate) - static_cast<int64_t>(PEEK7_EPOCH_SECONDS);
    info.m_startTime = static_cast<uint64_t>(date + m_header.startTime);
    info.m_endTime = static_cast<uint64_t>(date + m_header.stopTime);
    info.SetPacketCount(m_header.packetCount);
}

// Records hold the slice, padded to an even length; the pad byte is not
// part of the frame.
BVRESULT CEtherPeek7File::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    unsigned char header[PEEK7_RECORD_HEADER_LENGTH];
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, header, sizeof(header));
    if (result != BV_OK)
        return result;
    // Record header layout: frame length at offset 2, stored slice at 4 (0 means the whole frame),
    // status at 7, and a 64-bit timestamp at 8 in microseconds since 1904.
    const uint16_t length = Big16(header + 2);
    const uint16_t slice = Big16(header + 4) ? Big16(header + 4) : length;
    const uint8_t status = header[7];
    const uint64_t timestamp = Big64(header + 8);

    BV_PACKET* packet = nullptr;
    result = PFE_AddRecordSlotAt(m_file, start, PFE_RECORD_END_UNCHECKED, buffer, slice, reserve, &packet);
    if (result != BV_OK)
        return result;
    // The epoch in microseconds is 2082844800000000; a timestamp at or before it becomes 0.
    const uint64_t epoch = PEEK7_EPOCH_SECONDS * kMicroseconds;
    packet->packetNumber = m_recordCounter;
    packet->timestamp = timestamp > epoch ? timestamp - epoch : 0;
    packet->capturedLength = slice;
    // The original length is at least the stored slice, so a length field smaller than the slice
    // is raised to it.
    packet->originalLength = std::max(length, slice);
    packet->medium = MediumOfMediaType(m_header.mediaType);
    // Status 0 marks the frame as carrying its frame check sequence.
    packet->flags = status == 0 ? PACKET_FLAG_HAS_FCS : 0;
    // Odd frames are padded to even; a file may end right after the last frame.
    return PFE_FinishRecordRead(m_file, mode, start, packet, slice, &m_recordCounter, slice & 1u,
                                PFE_TAIL::MAY_END_FILE);
}

// The group text is the same as the version 9 format's, so a grouped filter list shows both
// formats in one entry with a single "*.pkt" pattern.
PFE_FORMAT(CEtherPeek7File, g_etherPeek7Format, u"etherpeek7/pkt", u"EtherPeek Packet File (V7/V9)",
           u"EtherPeek Packet File (V7)", u"pkt", 193, 2);
