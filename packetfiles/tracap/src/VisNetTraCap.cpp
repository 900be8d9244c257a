#include "VisNetTraCap.h"

#include <algorithm>
#include <cstring>

const BVPFE_FORMAT_DESCRIPTOR g_visualFormat = {
    u"VNTC", u"Visual Network Traffic Capture", u"Visual Network Traffic Capture", u"cap", 259, 54,
    &CVisNetTraCap::Probe, &PFE_CreateFile<CVisNetTraCap>,
};

namespace {

constexpr uint32_t kMagic = 0x464E5605;
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint64_t kMicrosecondsPerOffset = 1000;  // offsets count milliseconds
constexpr uint8_t kEncapsulationEthernet = 2;
constexpr unsigned kFcsLength = BV_PACKET::kFcsLength;

VNTC_FILE_HEADER NewFileHeader()
{
    VNTC_FILE_HEADER header{};
    header.magic = kMagic;
    header.mediaType = 6;
    header.maxLength = 0xFFFF;
    header.fileFlags = 1;
    header.fileVersion = 1;
    std::memcpy(header.creator, "Brimvale File", 14);
    return header;
}

} // namespace

CVisNetTraCap::CVisNetTraCap() : m_header(NewFileHeader()) {}

CVisNetTraCap::~CVisNetTraCap()
{
    if (m_file.GetMode() != PFE_FILE_CLOSED)
        Close();
}

const BVPFE_FORMAT_DESCRIPTOR* CVisNetTraCap::GetFormatDescriptor() { return &g_visualFormat; }

int CVisNetTraCap::Probe(FileBufferIO* file)
{
    VNTC_FILE_HEADER header{};
    unsigned done = 0;
    if (!file || file->GetMode() == PFE_FILE_CLOSED || file->Rewind() != BV_OK ||
        file->Read(&header, sizeof(header), &done) != BV_OK)
        return 0;
    return header.magic == kMagic;
}

BVRESULT CVisNetTraCap::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    Close();
    BVRESULT result = m_file.Open(path, static_cast<unsigned>(mode));
    if (result != BV_OK)
        return result;
    m_header = NewFileHeader();
    if (m_file.GetSize() == 0) {
        if (mode != PFE_MODE_CREATE)
            return DOM_E_BADHEADER;
        // The counter stays 0 until the first packet fixes the start second.
        m_recordCounter = 0;
        return m_file.Write(&m_header, sizeof(m_header), 1);
    }
    unsigned done = 0;
    result = m_file.Read(&m_header, sizeof(m_header), &done);
    if (result != BV_OK)
        return result;
    if (m_header.magic != kMagic)
        return DOM_E_BADHEADER;
    m_recordCounter = 1;
    return BV_OK;
}

BVRESULT CVisNetTraCap::Close()
{
    if (m_file.GetMode() == PFE_FILE_CLOSED)
        return BV_FAIL;
    BVRESULT result = BV_FAIL;
    if (m_file.GetMode() == PFE_FILE_WRITE) {
        m_header.recordCount = m_recordCounter ? m_recordCounter - 1 : 0;
        m_header.maxLength = 0xFFFF;
        result = m_file.Seek(0, 0);
        if (result == BV_OK)
            result = m_file.Write(&m_header, sizeof(m_header), 0);
    }
    const BVRESULT closed = m_file.Close();
    return result == BV_OK ? closed : result;
}

BVRESULT CVisNetTraCap::SeekFirstRecord()
{
    m_recordCounter = 1;
    return m_file.Seek(sizeof(VNTC_FILE_HEADER), 0);
}

BVRESULT CVisNetTraCap::GetFileInfo(CPFEFileInfo** out)
{
    const BVRESULT result = CPFEFileImplT::GetFileInfo(out);
    if (result == BV_OK) {
        auto* info = static_cast<CPFEFileInfoImpl*>(*out);
        info->m_flags |= PFE_INFO_PACKET_COUNT;
        info->m_packetCount = m_header.recordCount;
    }
    return result;
}

BVRESULT CVisNetTraCap::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    // A file that says how many records it holds may carry an index of
    // record offsets behind them.
    if (m_header.recordCount && m_recordCounter > m_header.recordCount)
        return DOM_E_NOPACKET;
    const long long start = static_cast<long long>(m_file.GetPosition());
    VNTC_RECORD_HEADER header;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&header, sizeof(header), &done);
    if (result != BV_OK) {
        m_file.Seek(start, 0);
        return result;
    }
    // A record cut short by the end of the file is not read.
    if (static_cast<uint64_t>(start) + sizeof(header) + header.capturedLength > m_file.GetSize()) {
        m_file.Seek(start, 0);
        return DOM_E_NOPACKET;
    }
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, header.capturedLength, reserve);
    if (!packet) {
        m_file.Seek(start, 0);
        return DOM_E_BUFFERFULL;
    }
    packet->packetNumber = m_recordCounter;
    packet->timestamp = m_header.startSecond * kMicroseconds + header.timeOffset * kMicrosecondsPerOffset;
    packet->capturedLength = header.capturedLength;
    packet->originalLength = std::max(header.originalLength, header.capturedLength);
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = PACKET_FLAG_HAS_FCS;
    if (mode == 2)
        return m_file.Seek(start, 0);

    ++m_recordCounter;
    if (mode == 1 || header.capturedLength == 0)
        return m_file.Seek(header.capturedLength, 1);
    return m_file.Read(packet->GetData(), header.capturedLength, &done);
}

BVRESULT CVisNetTraCap::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    if (m_recordCounter == 0) {
        if (packet->timestamp / kMicroseconds > UINT32_MAX)
            return DOM_E_FILETOOLARGE;
        m_header.startSecond = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
        m_recordCounter = 1;
    }
    const uint64_t start = m_header.startSecond * kMicroseconds;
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
    header.originalLength = static_cast<uint16_t>(std::min(packet->originalLength + fcs, 0xFFFFu));
    header.capturedLength = packet->capturedLength;
    header.encapsulationHint = kEncapsulationEthernet;
    BVRESULT result = WriteBytes(&header, sizeof(header));
    if (result == BV_OK)
        result = WriteBytes(packet->GetData(), packet->capturedLength);
    if (result != BV_OK)
        return result;
    ++m_recordCounter;
    return BV_OK;
}
