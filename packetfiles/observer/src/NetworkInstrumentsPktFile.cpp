#include "NetworkInstrumentsPktFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kVersion[31] = "ObserverPktBufferVersion=09.00";
constexpr uint32_t kPacketMagic = 0x88888888;
constexpr uint8_t kNetworkTokenRing = 1;
constexpr uint64_t kNanoseconds = 1000000000;
constexpr uint64_t kMicroseconds = 1000000;
// 2000-01-01 00:00:00 UTC in seconds since 1970.
constexpr uint64_t kEpochOffset = 946684800;

// Steps over `count` information elements from the position of `file`.
// 0 behind the last; otherwise the position is at the element that cannot
// be read or stepped over and the result is 1.
template <class File>
BVRESULT SkipElements(File& file, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const long long start = static_cast<long long>(file.GetPosition());
        OBSERVER_ELEMENT_HEADER element;
        unsigned done = 0;
        if (file.Read(&element, sizeof(element), &done) != BV_OK || element.length < sizeof(element) ||
            file.Seek(element.length - static_cast<long long>(sizeof(element)), 1) != BV_OK) {
            file.Seek(start, 0);
            return BV_FAIL;
        }
    }
    return BV_OK;
}

// The header and its elements at offset 0, then the first packet's magic;
// the position is left at the first packet.
template <class File>
BVRESULT CheckLayout(File& file)
{
    OBSERVER_FILE_HEADER header;
    unsigned done = 0;
    BVRESULT result = file.Read(&header, sizeof(header), &done);
    if (result != BV_OK)
        return result;
    if (std::memcmp(header.version, kVersion, sizeof(kVersion)) != 0 ||
        SkipElements(file, header.elementCount) != BV_OK)
        return DOM_E_BADHEADER;
    const long long first = static_cast<long long>(file.GetPosition());
    uint32_t magic = 0;
    if (file.Read(&magic, sizeof(magic), &done) != BV_OK || magic != kPacketMagic)
        return DOM_E_BADHEADER;
    return file.Seek(first, 0);
}

} // namespace

uint64_t CNetworkInstrumentsPktFile::TimestampOf(uint64_t nanoseconds)
{
    return (nanoseconds / kNanoseconds + kEpochOffset) * kMicroseconds + nanoseconds % kNanoseconds / 1000;
}

int CNetworkInstrumentsPktFile::Probe(FileBufferIO* file)
{
    if (!file || file->GetMode() == PFE_FILE_CLOSED || file->GetSize() == 0 || file->Rewind() != BV_OK)
        return 0;
    return CheckLayout(*file) == BV_OK;
}

BVRESULT CNetworkInstrumentsPktFile::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Read only: opening for writing would empty the file.
    if (mode != PFE_MODE_READ)
        return DOM_E_ACCESSMODE;
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    if (m_file.GetSize() == 0)
        return BV_FAIL;
    result = ReadFileHeader();
    if (result != BV_OK)
        return result;
    m_recordCounter = 1;
    return BV_OK;
}

BVRESULT CNetworkInstrumentsPktFile::ReadFileHeader()
{
    const BVRESULT result = m_file.Seek(0, 0);
    return result == BV_OK ? CheckLayout(m_file) : result;
}

BVRESULT CNetworkInstrumentsPktFile::Close()
{
    return CloseFile();
}

BVRESULT CNetworkInstrumentsPktFile::SeekFirstRecord()
{
    m_recordCounter = 1;
    return ReadFileHeader() == BV_OK ? BV_OK : BV_FAIL;
}

// Read only: packets handed in are not written.
BVRESULT CNetworkInstrumentsPktFile::WritePacket(const BV_PACKET*, int) { return BV_OK; }

BVRESULT CNetworkInstrumentsPktFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    OBSERVER_PACKET_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    if (header.magic != kPacketMagic || SkipElements(m_file, header.elementCount) != BV_OK)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    // The frame follows the elements.
    const uint16_t captured = header.capturedSize;
    BV_PACKET* packet = nullptr;
    result = PFE_AddRecordSlotAt(m_file, start, m_file.GetPosition() + captured, buffer, captured, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    packet->timestamp = TimestampOf(header.nanoseconds);
    packet->capturedLength = captured;
    packet->originalLength = std::max(header.networkSize, captured);
    packet->medium = header.networkType == kNetworkTokenRing ? BV_PACKET_MEDIUM_TOKEN_RING : BV_PACKET_MEDIUM_ETHERNET;
    // The network size counts the frame check sequence; where the captured
    // bytes stop short of it, the frame is whole but for that sequence.
    packet->flags = header.networkSize >= captured + BV_PACKET::kFcsLength ? PACKET_FLAG_HAS_FCS : 0;
    return PFE_FinishRecordRead(m_file, mode, start, packet, captured, &m_recordCounter);
}

PFE_FORMAT(CNetworkInstrumentsPktFile, g_observerFormat, u"Network Instruments/pkt", u"Network Instruments Observer",
           u"Network Instruments Observer v9.0", u"bfr", 5, 22);
PFE_FORMAT_MODULE(CNetworkInstrumentsFileModule, &g_observerFormat);
