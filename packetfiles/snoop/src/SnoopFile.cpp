/*
 * Reads and writes snoop version 2 captures, whose big-endian header and record fields are
 * converted with BigEndian. Open fills a header with identification, version 2 and the Ethernet
 * datalink, which ReadOrWriteHeader writes when creating; otherwise the identification of the
 * header read is checked. Each record is a record header, the frame, then padding up to its record
 * length. Written records carry no padding and zero drops.
 */
#include "SnoopFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kIdentification[8] = {'s', 'n', 'o', 'o', 'p', 0, 0, 0};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kDatalinkEthernet = 4;
constexpr uint64_t kMicroseconds = 1000000;
constexpr unsigned kMaxRecordData = 0xFFFF;  // what a packet record can hold

// The same byte swap converts both ways, for fields read and fields written.
uint32_t BigEndian(uint32_t value) { return __builtin_bswap32(value); }

} // namespace

int CSnoopFile::Probe(FileBufferIO* file)
{
    // Only the eight identification bytes are checked, including their trailing zeros.
    SNOOP_FILE_HEADER header{};
    return PFE_ReadFileStart(file, &header, sizeof(header)) &&
           std::memcmp(header.identification, kIdentification, sizeof(kIdentification)) == 0;
}

BVRESULT CSnoopFile::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    m_recordCounter = 1;
    SNOOP_FILE_HEADER header{};
    std::memcpy(header.identification, kIdentification, sizeof(kIdentification));
    header.version = BigEndian(kVersion);
    header.datalinkType = BigEndian(kDatalinkEthernet);
    bool created = false;
    result = ReadOrWriteHeader(mode == PFE_MODE_CREATE, &header, sizeof(header), &created);
    // A header just written needs no check.
    if (result != BV_OK || created)
        return result;
    if (std::memcmp(header.identification, kIdentification, sizeof(kIdentification)) != 0)
        return DOM_E_BADHEADER;
    return BV_OK;
}

// Closing with no file open is not an error here; a written file whose last
// bytes do not reach the disk still reports its failure.
BVRESULT CSnoopFile::Close()
{
    return CloseFile(BV_OK);
}

BVRESULT CSnoopFile::SeekFirstRecord()
{
    // Records begin right behind the file header.
    return SeekRecordsAt(sizeof(SNOOP_FILE_HEADER));
}

BVRESULT CSnoopFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    SNOOP_RECORD_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    const uint32_t original = BigEndian(header.originalLength);
    const uint32_t included = BigEndian(header.includedLength);
    const uint32_t recordLength = BigEndian(header.recordLength);
    // The frame must fit the record and a packet record; padding may follow
    // it up to the record length.
    if (included > kMaxRecordData || recordLength < sizeof(header) || recordLength - sizeof(header) < included)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    BV_PACKET* packet = nullptr;
    // The record ends at start plus its record length, so any padding behind the frame belongs to
    // it.
    result = PFE_AddRecordSlotAt(m_file, start, static_cast<uint64_t>(start) + recordLength, buffer, included, reserve,
                                 &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    packet->timestamp = BigEndian(header.seconds) * kMicroseconds + BigEndian(header.microseconds);
    packet->capturedLength = static_cast<uint16_t>(included);
    // Original length is held between the included length and 0xFFFF: 1518 with 60 included stays
    // 1518, 40 becomes 60, 70000 becomes 65535.
    packet->originalLength = static_cast<uint16_t>(std::clamp<uint32_t>(original, included, kMaxRecordData));
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    // No frame check sequence is claimed for snoop packets.
    packet->flags = 0;
    // Example: a record length 64 bytes past the header with 60 bytes included leaves 4 bytes of
    // padding.
    const unsigned padding = static_cast<unsigned>(recordLength - sizeof(header) - included);
    return PFE_FinishRecordRead(m_file, mode, start, packet, included, &m_recordCounter, padding);
}

BVRESULT CSnoopFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    // Seconds are 32 bits wide.
    if (packet->timestamp / kMicroseconds > UINT32_MAX)
        return DOM_E_FILETOOLARGE;
    SNOOP_RECORD_HEADER header;
    header.originalLength = BigEndian(packet->originalLength);
    header.includedLength = BigEndian(packet->capturedLength);
    // Record length is header plus frame, so written records carry no padding.
    header.recordLength = BigEndian(static_cast<uint32_t>(packet->capturedLength + sizeof(header)));
    header.cumulativeDrops = 0;
    header.seconds = BigEndian(static_cast<uint32_t>(packet->timestamp / kMicroseconds));
    header.microseconds = BigEndian(static_cast<uint32_t>(packet->timestamp % kMicroseconds));
    return WriteRecord(&header, sizeof(header), packet->GetData(), packet->capturedLength);
}

PFE_FORMAT(CSnoopFile, g_snoopFormat, u"SunSnoop", u"Sun_Snoop", u"Sun_Snoop", u"Snoop", 3, 54);
PFE_FORMAT_MODULE(CSnoopFileModule, &g_snoopFormat);
