/*
 * Reads and writes the traffic capture format that VisNetTraCap.h declares. Open reads the file
 * header, or writes the defaults from NewFileHeader when it creates the file. After that,
 * m_recordCounter holds the number the next record gets; on a new file it stays 0 until the first
 * packet fixes the start second. ReadRecord turns each record header into a packet with a
 * microsecond timestamp, and WritePacket does the reverse. Close, on a file open for writing, sets
 * the record count from the counter before CloseWithHeader.
 */
#include "VisNetTraCap.h"

#include <algorithm>
#include <cstring>

namespace {

// Expected first field of every file header: Probe refuses a file whose magic differs, and Open
// returns DOM_E_BADHEADER for it.
constexpr uint32_t kMagic = 0x464E5605;
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint64_t kMicrosecondsPerOffset = 1000;  // offsets count milliseconds
constexpr uint8_t kEncapsulationEthernet = 2;
constexpr unsigned kFcsLength = BV_PACKET::kFcsLength;

// Defaults for a newly created file. The header is zero-initialised first, so the record count,
// start second, reserved bytes and unused creator bytes all start at zero.
VNTC_FILE_HEADER NewFileHeader()
{
    VNTC_FILE_HEADER header{};
    header.magic = kMagic;
    header.mediaType = 6;
    header.maxLength = 0xFFFF;
    header.fileFlags = 1;
    header.fileVersion = 1;
    // Copies 13 characters and the terminating NUL.
    std::memcpy(header.creator, "Brimvale File", 14);
    return header;
}

} // namespace

int CVisNetTraCap::Probe(FileBufferIO* file)
{
    VNTC_FILE_HEADER header{};
    // Nonzero only when a whole header can be read from the file's start and its magic matches.
    return PFE_ReadFileStart(file, &header, sizeof(header)) && header.magic == kMagic;
}

BVRESULT CVisNetTraCap::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    // Filled before ReadOrWriteHeader, which is given this same buffer and whether the file is
    // being created.
    m_header = NewFileHeader();
    bool created = false;
    result = ReadOrWriteHeader(mode == PFE_MODE_CREATE, &m_header, sizeof(m_header), &created);
    // The counter stays 0 until the first packet fixes the start second.
    if (created)
        m_recordCounter = 0;
    if (result != BV_OK || created)
        return result;
    if (m_header.magic != kMagic)
        return DOM_E_BADHEADER;
    // An existing file numbers its records from 1.
    m_recordCounter = 1;
    return BV_OK;
}

BVRESULT CVisNetTraCap::Close()
{
    if (m_file.GetMode() == PFE_FILE_WRITE) {
        // The counter is taken as one past the last record: a counter of 3 stores a count of 2. A
        // counter of 0, from a created file that got no packet, stores 0.
        m_header.recordCount = m_recordCounter ? m_recordCounter - 1 : 0;
        m_header.maxLength = 0xFFFF;
    }
    return CloseWithHeader(&m_header, sizeof(m_header));
}

BVRESULT CVisNetTraCap::SeekFirstRecord()
{
    return SeekRecordsAt(sizeof(VNTC_FILE_HEADER));
}

BVRESULT CVisNetTraCap::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    // A file that says how many records it holds may carry an index of
    // record offsets behind them.
    if (m_header.recordCount && m_recordCounter > m_header.recordCount)
        return DOM_E_NOPACKET;
    long long start = 0;
    VNTC_RECORD_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    BV_PACKET* packet = nullptr;
    // The slot spans the record header and the captured bytes: a record starting at 192 with 60
    // captured bytes ends at 192 + 20 + 60 = 272.
    result = PFE_AddRecordSlotAt(m_file, start, static_cast<uint64_t>(start) + sizeof(header) + header.capturedLength,
                                 buffer, header.capturedLength, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    // Start second in microseconds plus the millisecond offset: a start of 100 and an offset of
    // 2500 give 100,000,000 + 2,500,000 = 102,500,000.
    packet->timestamp = m_header.startSecond * kMicroseconds + header.timeOffset * kMicrosecondsPerOffset;
    packet->capturedLength = header.capturedLength;
    // Keeps the original length at least the captured length, whatever the record header says.
    packet->originalLength = std::max(header.originalLength, header.capturedLength);
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = PACKET_FLAG_HAS_FCS;
    return PFE_FinishRecordRead(m_file, mode, start, packet, header.capturedLength, &m_recordCounter);
}

BVRESULT CVisNetTraCap::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // An empty packet writes nothing and still reports success.
    if (packet->capturedLength == 0)
        return BV_OK;
    // The first packet fixes the start second by truncating its timestamp: 1,700,000,123,456
    // microseconds gives 1,700,000, and that packet's offset is then 123 milliseconds.
    if (m_recordCounter == 0) {
        if (packet->timestamp / kMicroseconds > UINT32_MAX)
            return DOM_E_FILETOOLARGE;
        m_header.startSecond = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
        m_recordCounter = 1;
    }
    const uint64_t start = m_header.startSecond * kMicroseconds;
    // A packet earlier than the start second cannot be stored as an unsigned offset.
    if (packet->timestamp < start)
        return DOM_E_INVALIDARG;
    // The offset must not wrap, or the packet would read back early.
    const uint64_t offset = (packet->timestamp - start) / kMicrosecondsPerOffset;
    if (offset > UINT32_MAX)
        return DOM_E_FILETOOLARGE;
    VNTC_RECORD_HEADER header{};
    header.timeOffset = static_cast<uint32_t>(offset);
    // The stored length counts the frame check sequence.
    const unsigned fcs = (packet->flags & PACKET_FLAG_HAS_FCS) ? 0 : kFcsLength;
    // A packet without the sequence gets its length added, and the sum is clamped to the 16-bit
    // field.
    header.originalLength = static_cast<uint16_t>(std::min(packet->originalLength + fcs, 0xFFFFu));
    header.capturedLength = packet->capturedLength;
    header.encapsulationHint = kEncapsulationEthernet;
    return WriteRecord(&header, sizeof(header), packet->GetData(), packet->capturedLength);
}

// Registers the class as the format g_visualFormat, with its short name, display names and the cap
// extension.
PFE_FORMAT(CVisNetTraCap, g_visualFormat, u"VNTC", u"Visual Network Traffic Capture", u"Visual Network Traffic Capture",
           u"cap", 259, 54);
// Ties this format to the module class that TraCapModule.cpp exports.
PFE_FORMAT_MODULE(CNetTraCapFileModule, &g_visualFormat);
