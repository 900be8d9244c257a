/*
 * Reads and writes 5Views packet files through the framework's counted buffered file. Open reads
 * or creates the 56-byte header. When the version reads byte-swapped, Open swaps the header into
 * host order and sets m_swapped, so ReadRecord then swaps each record header too. ReadRecord turns
 * seconds and nanoseconds into microsecond timestamps and adds the frame check sequence to the
 * original length; WritePacket does the reverse split. When writing, Close stores the record count
 * and closing time into the header it writes back.
 */
#include "A5ViewsPktFile.h"

#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kSignature = 0xAAAAAAAA;
constexpr uint32_t kVersion = 0x10000;
// kVersion as it reads from a file of the other byte order.
constexpr uint32_t kVersionSwapped = 0x100;
constexpr uint32_t kRecordKey = 0x3333EEEE;
constexpr uint64_t kMicroseconds = 1000000;
constexpr unsigned kMaxRecordData = 0xFFFF;  // what a packet record can hold

// Defaults for a new file. Open also passes this header to be written when a file is created.
A5VIEWS_FILE_HEADER NewFileHeader()
{
    A5VIEWS_FILE_HEADER header{};
    header.signature = kSignature;
    header.size = 32;
    header.version = kVersion;
    header.dataSize = 24;
    header.fileType = 0x18001000;
    header.infoType = 0x80000007;
    header.infoSize = 4;
    header.infoCount = 1;
    header.countType = 0x20000000;
    header.countSize = 4;
    header.countCount = 1;
    return header;
}

void SwapFileHeader(A5VIEWS_FILE_HEADER& h)
{
    // The reserved bytes are not swapped. closingTime and recordCount are, so Close writes them
    // back in host order.
    for (uint32_t* field : {&h.signature, &h.size, &h.version, &h.dataSize, &h.fileType, &h.infoType,
                            &h.closingTime, &h.countType, &h.recordCount})
        *field = __builtin_bswap32(*field);
    for (uint16_t* field : {&h.infoSize, &h.infoCount, &h.countSize, &h.countCount})
        *field = __builtin_bswap16(*field);
}

void SwapRecordHeader(A5VIEWS_RECORD_HEADER& h)
{
    for (uint32_t* field : {&h.key, &h.recordType, &h.recordSubType, &h.capturedLength, &h.recordNumber,
                            &h.seconds, &h.nanoseconds})
        *field = __builtin_bswap32(*field);
    h.headerSize = __builtin_bswap16(h.headerSize);
    h.headerType = __builtin_bswap16(h.headerType);
}

} // namespace

int CA5ViewsPktFile::Probe(FileBufferIO* file)
{
    A5VIEWS_FILE_HEADER header{};
    // Only files whose version reads 0x10000 without swapping pass the probe.
    return PFE_ReadFileStart(file, &header, sizeof(header)) && header.signature == kSignature &&
           header.version == kVersion;
}

BVRESULT CA5ViewsPktFile::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    m_header = NewFileHeader();
    m_swapped = false;
    // Record numbers start at 1, which is why Close stores the counter minus one.
    m_recordCounter = 1;
    bool created = false;
    // A created file has its header written from m_header, so there is nothing to check.
    result = ReadOrWriteHeader(mode == PFE_MODE_CREATE, &m_header, sizeof(m_header), &created);
    if (result != BV_OK || created)
        return result;
    // The swap has to come before the check, because both constants are compared in host order.
    m_swapped = m_header.version == kVersionSwapped;
    if (m_swapped)
        SwapFileHeader(m_header);
    if (m_header.signature != kSignature || m_header.version != kVersion)
        return DOM_E_BADHEADER;
    return BV_OK;
}

BVRESULT CA5ViewsPktFile::Close()
{
    if (m_file.GetMode() == PFE_FILE_WRITE) {
        // The counter starts at 1, so counter - 1 is the number of records counted.
        m_header.recordCount = m_recordCounter - 1;
        // The closing time is kept as 32-bit seconds since 1970.
        m_header.closingTime = static_cast<uint32_t>(std::time(nullptr));
    }
    return CloseWithHeader(&m_header, sizeof(m_header));
}

BVRESULT CA5ViewsPktFile::SeekFirstRecord()
{
    return SeekRecordsAt(sizeof(A5VIEWS_FILE_HEADER));
}

BVRESULT CA5ViewsPktFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    A5VIEWS_RECORD_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    if (m_swapped)
        SwapRecordHeader(header);
    // The frame must fit a packet record with its frame check sequence.
    const uint32_t captured = header.capturedLength;
    // With the FCS added back, the original length must still fit the 16-bit packet field.
    if (captured > kMaxRecordData - BV_PACKET::kFcsLength)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    BV_PACKET* packet = nullptr;
    // The record ends at its start plus the 36-byte header plus the captured bytes.
    result = PFE_AddRecordSlotAt(m_file, start, static_cast<uint64_t>(start) + sizeof(header) + captured, buffer,
                                 captured, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    // Example: 10 s and 2,500,000 ns give 10,002,500 µs.
    packet->timestamp = header.seconds * kMicroseconds + header.nanoseconds / 1000;
    packet->capturedLength = static_cast<uint16_t>(captured);
    packet->originalLength = static_cast<uint16_t>(captured + BV_PACKET::kFcsLength);
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = PACKET_FLAG_HAS_FCS;
    return PFE_FinishRecordRead(m_file, mode, start, packet, captured, &m_recordCounter);
}

BVRESULT CA5ViewsPktFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // Empty packets are skipped and count as success.
    if (packet->capturedLength == 0)
        return BV_OK;
    // The reader counts a frame check sequence behind every frame.
    if (packet->capturedLength > kMaxRecordData - BV_PACKET::kFcsLength ||
        packet->timestamp / kMicroseconds > UINT32_MAX)
        return DOM_E_FILETOOLARGE;
    A5VIEWS_RECORD_HEADER header{};
    header.key = kRecordKey;
    header.headerSize = sizeof(header);
    header.headerType = 0x4000;
    header.recordType = 0x80000000;
    header.capturedLength = packet->capturedLength;
    // Every written record carries number 1; ReadRecord numbers packets from its own counter
    // instead.
    header.recordNumber = 1;
    header.seconds = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
    // Example: 10,002,500 µs leaves a remainder of 2,500 µs, which is 2,500,000 ns.
    header.nanoseconds = static_cast<uint32_t>(packet->timestamp % kMicroseconds * 1000);
    return WriteRecord(&header, sizeof(header), packet->GetData(), packet->capturedLength);
}

PFE_FORMAT(CA5ViewsPktFile, g_a5viewsFormat, u"A5views/pkt", u"Accellent 5Views Packet File",
           u"Accellent 5Views Packet File", u"5vw", 7, 2);
PFE_FORMAT_MODULE(CA5ViewsFileModule, &g_a5viewsFormat);
