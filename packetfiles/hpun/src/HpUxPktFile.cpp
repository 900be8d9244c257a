#include "HpUxPktFile.h"

#include <algorithm>
#include <cstring>

const BVPFE_FORMAT_DESCRIPTOR g_nettlFormat = {
    u"Nettl/pkt", u"HP Unix Nettl Packet File", u"HP Unix Nettl Packet File", u"TRC0;TRC1", 7, 2,
    &CHpUxPktFile::Probe, &PFE_CreateFile<CHpUxPktFile>,
};

namespace {

constexpr unsigned char kMagicHpUx10[12] = {0x54, 0x52, 0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x80};
constexpr unsigned char kMagicHpUx9[12] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0x07, 0xD0, 0};
constexpr unsigned char kBigEndianMark[2] = {0x04, 0x06};
constexpr uint16_t kSubsystemEthernetDriver = 210;
constexpr uint32_t kKindInbound = 0x20000000;
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint32_t kMaxRecordData = 16384;

bool IsMagic(const unsigned char* magic)
{
    return std::memcmp(magic, kMagicHpUx10, sizeof(kMagicHpUx10)) == 0 ||
           std::memcmp(magic, kMagicHpUx9, sizeof(kMagicHpUx9)) == 0;
}

NETTL_FILE_HEADER NewFileHeader()
{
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

CHpUxPktFile::~CHpUxPktFile()
{
    if (m_file.GetMode() != PFE_FILE_CLOSED)
        Close();
}

const BVPFE_FORMAT_DESCRIPTOR* CHpUxPktFile::GetFormatDescriptor() { return &g_nettlFormat; }

int CHpUxPktFile::Probe(FileBufferIO* file)
{
    NETTL_FILE_HEADER header{};
    unsigned done = 0;
    if (!file || file->GetMode() == PFE_FILE_CLOSED || file->Rewind() != BV_OK ||
        file->Read(&header, sizeof(header), &done) != BV_OK)
        return 0;
    return IsMagic(header.magic);
}

BVRESULT CHpUxPktFile::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    Close();
    BVRESULT result = m_file.Open(path, static_cast<unsigned>(mode));
    if (result != BV_OK)
        return result;
    m_recordCounter = 1;
    NETTL_FILE_HEADER header = NewFileHeader();
    if (m_file.GetSize() == 0) {
        if (mode != PFE_MODE_CREATE)
            return DOM_E_BADHEADER;
        m_bigEndian = true;
        return m_file.Write(&header, sizeof(header), 1);
    }
    unsigned done = 0;
    result = m_file.Read(&header, sizeof(header), &done);
    if (result != BV_OK)
        return result;
    m_bigEndian = std::memcmp(header.byteOrder, kBigEndianMark, sizeof(kBigEndianMark)) == 0;
    return IsMagic(header.magic) ? BV_OK : DOM_E_BADHEADER;
}

BVRESULT CHpUxPktFile::Close()
{
    if (m_file.GetMode() == PFE_FILE_CLOSED)
        return BV_FAIL;
    return m_file.Close();
}

BVRESULT CHpUxPktFile::SeekFirstRecord()
{
    m_recordCounter = 1;
    return m_file.Seek(sizeof(NETTL_FILE_HEADER), 0);
}

void CHpUxPktFile::SwapRecordHeader(NETTL_RECORD_HEADER& header) const
{
    if (!m_bigEndian)
        return;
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
    const long long start = static_cast<long long>(m_file.GetPosition());
    NETTL_RECORD_HEADER header;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&header, sizeof(header), &done);
    if (result != BV_OK) {
        m_file.Seek(start, 0);
        return result;
    }
    SwapRecordHeader(header);
    const uint32_t captured = header.capturedLength;
    if (captured > kMaxRecordData || captured >= m_file.GetSize()) {
        m_file.Seek(start, 0);
        return BV_FAIL;
    }
    // A record cut short by the end of the file is not read.
    if (static_cast<uint64_t>(start) + sizeof(header) + captured > m_file.GetSize()) {
        m_file.Seek(start, 0);
        return DOM_E_NOPACKET;
    }
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, captured, reserve);
    if (!packet) {
        m_file.Seek(start, 0);
        return DOM_E_BUFFERFULL;
    }
    packet->packetNumber = m_recordCounter;
    packet->timestamp = header.seconds * kMicroseconds + header.microseconds;
    packet->capturedLength = static_cast<uint16_t>(captured);
    packet->originalLength = static_cast<uint16_t>(std::clamp<uint32_t>(header.length, captured, 0xFFFF));
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = 0;
    if (mode == 2)
        return m_file.Seek(start, 0);

    ++m_recordCounter;
    if (mode == 1 || captured == 0)
        return m_file.Seek(captured, 1);
    return m_file.Read(packet->GetData(), captured, &done);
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
    // Longer frames are cut to what the reader accepts; the length on the
    // wire stays.
    const uint32_t captured = std::min<uint32_t>(packet->capturedLength, kMaxRecordData);
    NETTL_RECORD_HEADER header{};
    header.headerLength = sizeof(header);
    header.subsystem = kSubsystemEthernetDriver;
    header.deviceId = UINT32_MAX;
    header.kind = kKindInbound;
    header.capturedLength = captured;
    header.length = std::max(packet->originalLength, packet->capturedLength);
    header.seconds = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
    header.microseconds = static_cast<uint32_t>(packet->timestamp % kMicroseconds);
    header.processId = UINT32_MAX;
    header.userId[2] = header.userId[3] = 0xFF;
    SwapRecordHeader(header);
    BVRESULT result = WriteBytes(&header, sizeof(header));
    if (result == BV_OK)
        result = WriteBytes(packet->GetData(), captured);
    if (result != BV_OK)
        return result;
    ++m_recordCounter;
    return BV_OK;
}
