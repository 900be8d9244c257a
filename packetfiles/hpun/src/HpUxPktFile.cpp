/*
 * Reads and writes nettl trace files, which hold a fixed file header followed by records, each a
 * NETTL_RECORD_HEADER and then its captured bytes. Probe and Open accept either of two magic
 * patterns. Open also sets m_bigEndian from the header's byte-order mark, and a newly created file
 * is given the default header and big-endian order. SwapRecordHeader depends on that flag, so Open
 * must run before ReadRecord or WritePacket. Reading goes through the framework's record helpers,
 * and writing builds a header, swaps it and hands it to WriteRecord.
 */
#include "HpUxPktFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Either pattern marks the file as this format; new headers use the first one.
constexpr unsigned char kMagicHpUx10[12] = {0x54, 0x52, 0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x80};
constexpr unsigned char kMagicHpUx9[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0x07, 0xD0, 0};
constexpr unsigned char kBigEndianMark[2] = {0x04, 0x06};
constexpr uint16_t kSubsystemEthernetDriver = 210;
constexpr uint32_t kKindInbound = 0x20000000;
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint32_t kMaxRecordData = 0xFFFF;  // what a packet record can hold

// Both patterns are 12 bytes long, so the caller must supply at least that many.
bool IsMagic(const unsigned char* magic)
{
    return std::memcmp(magic, kMagicHpUx10, sizeof(kMagicHpUx10)) == 0 ||
           std::memcmp(magic, kMagicHpUx9, sizeof(kMagicHpUx9)) == 0;
}

NETTL_FILE_HEADER NewFileHeader()
{
    // Zero-initialised first, so the fields copied by length without a terminator end in zero
    // bytes.
    NETTL_FILE_HEADER header{};
    std::memcpy(header.magic, kMagicHpUx10, sizeof(kMagicHpUx10));
    std::strcpy(header.fileName, "/tmp/trace.TRC000");
    std::strcpy(header.timeZone, "UTC");
    std::memcpy(header.osVersion, "B.11.11", 7);
    header.osByte = 'U';
    std::memcpy(header.model, "9000/800", 8);
    std::memcpy(header.byteOrder, kBigEndianMark, sizeof(kBigEndianMark));
    return header;
}

} // namespace

int CHpUxPktFile::Probe(FileBufferIO* file)
{
    NETTL_FILE_HEADER header{};
    // The header buffer starts zeroed, and PFE_ReadFileStart rewinds, so the check always reads
    // from offset zero.
    return PFE_ReadFileStart(file, &header, sizeof(header)) && IsMagic(header.magic);
}

BVRESULT CHpUxPktFile::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    // Packet numbers start at 1.
    m_recordCounter = 1;
    NETTL_FILE_HEADER header = NewFileHeader();
    bool created = false;
    result = ReadOrWriteHeader(mode == PFE_MODE_CREATE, &header, sizeof(header), &created);
    if (created)
        m_bigEndian = true;
    if (result != BV_OK || created)
        return result;
    // Any mark other than kBigEndianMark leaves record fields unswapped.
    m_bigEndian = std::memcmp(header.byteOrder, kBigEndianMark, sizeof(kBigEndianMark)) == 0;
    return IsMagic(header.magic) ? BV_OK : DOM_E_BADHEADER;
}

BVRESULT CHpUxPktFile::Close()
{
    return CloseFile();
}

BVRESULT CHpUxPktFile::SeekFirstRecord()
{
    // Records begin directly after the file header.
    return SeekRecordsAt(sizeof(NETTL_FILE_HEADER));
}

void CHpUxPktFile::SwapRecordHeader(NETTL_RECORD_HEADER& header) const
{
    if (!m_bigEndian)
        return;
    // Swapping is its own inverse, so the same call serves both reading and writing. deviceId,
    // processId and userId are not swapped; the all-ones values WritePacket puts in the first two
    // read the same in either order.
    header.headerLength = __builtin_bswap16(header.headerLength);
    header.subsystem = __builtin_bswap16(header.subsystem);
    header.kind = __builtin_bswap32(header.kind);
    header.capturedLength = __builtin_bswap32(header.capturedLength);
    header.length = __builtin_bswap32(header.length);
    header.seconds = __builtin_bswap32(header.seconds);
    header.microseconds = __builtin_bswap32(header.microseconds);
}

BVRESULT CHpUxPktFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    NETTL_RECORD_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    SwapRecordHeader(header);
    const uint32_t captured = header.capturedLength;
    // Lengths above 16 bits, or not smaller than the whole file, are refused before any buffer
    // slot is taken.
    if (captured > kMaxRecordData || captured >= m_file.GetSize())
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    BV_PACKET* packet = nullptr;
    // Record end is start plus header size plus captured bytes, and it is checked against the file
    // size.
    result = PFE_AddRecordSlotAt(m_file, start, static_cast<uint64_t>(start) + sizeof(header) + captured, buffer,
                                 captured, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    // Seconds widen to 64 bits through kMicroseconds, for example 2 s and 500 µs give 2000500.
    packet->timestamp = header.seconds * kMicroseconds + header.microseconds;
    packet->capturedLength = static_cast<uint16_t>(captured);
    // The check above keeps captured at or below 0xFFFF, so the clamp bounds stay ordered; a
    // length of 40 with 60 captured gives 60, and 70000 gives 65535.
    packet->originalLength = static_cast<uint16_t>(std::clamp<uint32_t>(header.length, captured, 0xFFFF));
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = 0;
    return PFE_FinishRecordRead(m_file, mode, start, packet, captured, &m_recordCounter);
}

BVRESULT CHpUxPktFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    // Seconds are 32 bits wide.
    if (packet->timestamp / kMicroseconds > UINT32_MAX)
        return DOM_E_FILETOOLARGE;
    const uint32_t captured = packet->capturedLength;
    NETTL_RECORD_HEADER header{};
    header.headerLength = sizeof(header);
    header.subsystem = kSubsystemEthernetDriver;
    header.deviceId = UINT32_MAX;
    header.kind = kKindInbound;
    header.capturedLength = captured;
    // The stored length is never less than the captured length.
    header.length = std::max(packet->originalLength, packet->capturedLength);
    header.seconds = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
    header.microseconds = static_cast<uint32_t>(packet->timestamp % kMicroseconds);
    header.processId = UINT32_MAX;
    header.userId[2] = header.userId[3] = 0xFF;
    // Swapping happens after every field is filled, so the whole header is written in the file's
    // byte order.
    SwapRecordHeader(header);
    return WriteRecord(&header, sizeof(header), packet->GetData(), captured);
}

// The framework's find and probe functions search for this descriptor.
PFE_FORMAT(CHpUxPktFile, g_nettlFormat, u"Nettl/pkt", u"HP Unix Nettl Packet File", u"HP Unix Nettl Packet File",
           u"TRC0;TRC1", 7, 2);
PFE_FORMAT_MODULE(CHpUxFileModule, &g_nettlFormat);
