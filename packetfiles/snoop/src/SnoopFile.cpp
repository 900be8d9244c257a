#include "SnoopFile.h"

#include <algorithm>
#include <cstring>

const BVPFE_FORMAT_DESCRIPTOR g_snoopFormat = {
    u"SunSnoop", u"Sun_Snoop", u"Sun_Snoop", u"Snoop", 3, 54, &CSnoopFile::Probe, &PFE_CreateFile<CSnoopFile>,
};

namespace {

constexpr char kIdentification[8] = {'s', 'n', 'o', 'o', 'p', 0, 0, 0};
constexpr uint32_t kVersion = 2;
constexpr uint32_t kDatalinkEthernet = 4;
constexpr uint64_t kMicroseconds = 1000000;
constexpr unsigned kMaxRecordData = 0xFFFF;  // what a packet record can hold

uint32_t BigEndian(uint32_t value) { return __builtin_bswap32(value); }

} // namespace

CSnoopFile::~CSnoopFile()
{
    if (m_file.GetMode() != PFE_FILE_CLOSED)
        Close();
}

const BVPFE_FORMAT_DESCRIPTOR* CSnoopFile::GetFormatDescriptor() { return &g_snoopFormat; }

int CSnoopFile::Probe(FileBufferIO* file)
{
    SNOOP_FILE_HEADER header{};
    unsigned done = 0;
    if (!file || file->GetMode() == PFE_FILE_CLOSED || file->Rewind() != BV_OK ||
        file->Read(&header, sizeof(header), &done) != BV_OK)
        return 0;
    return std::memcmp(header.identification, kIdentification, sizeof(kIdentification)) == 0;
}

BVRESULT CSnoopFile::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    Close();
    BVRESULT result = m_file.Open(path, static_cast<unsigned>(mode));
    if (result != BV_OK)
        return result;
    m_recordCounter = 1;
    if (m_file.GetSize() == 0) {
        if (mode != PFE_MODE_CREATE)
            return DOM_E_BADHEADER;
        SNOOP_FILE_HEADER header{};
        std::memcpy(header.identification, kIdentification, sizeof(kIdentification));
        header.version = BigEndian(kVersion);
        header.datalinkType = BigEndian(kDatalinkEthernet);
        return m_file.Write(&header, sizeof(header), 1);
    }
    SNOOP_FILE_HEADER header{};
    unsigned done = 0;
    result = m_file.Read(&header, sizeof(header), &done);
    if (result != BV_OK)
        return result;
    if (std::memcmp(header.identification, kIdentification, sizeof(kIdentification)) != 0)
        return DOM_E_BADHEADER;
    return BV_OK;
}

BVRESULT CSnoopFile::Close()
{
    if (m_file.GetMode() == PFE_FILE_CLOSED)
        return BV_FAIL;
    return m_file.Close();
}

BVRESULT CSnoopFile::SeekFirstRecord()
{
    m_recordCounter = 1;
    return m_file.Seek(sizeof(SNOOP_FILE_HEADER), 0);
}

BVRESULT CSnoopFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    const long long start = static_cast<long long>(m_file.GetPosition());
    SNOOP_RECORD_HEADER header;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&header, sizeof(header), &done);
    if (result != BV_OK) {
        m_file.Seek(start, 0);
        return result;
    }
    const uint32_t original = BigEndian(header.originalLength);
    const uint32_t included = BigEndian(header.includedLength);
    const uint32_t recordLength = BigEndian(header.recordLength);
    // The frame must fit the record and a packet record; padding may follow
    // it up to the record length.
    if (included > kMaxRecordData || recordLength < sizeof(header) || recordLength - sizeof(header) < included) {
        m_file.Seek(start, 0);
        return BV_FAIL;
    }
    // A record cut short by the end of the file is not read.
    if (static_cast<uint64_t>(start) + recordLength > m_file.GetSize()) {
        m_file.Seek(start, 0);
        return DOM_E_NOPACKET;
    }
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, included, reserve);
    if (!packet) {
        m_file.Seek(start, 0);
        return DOM_E_BUFFERFULL;
    }
    packet->packetNumber = m_recordCounter;
    packet->timestamp = BigEndian(header.seconds) * kMicroseconds + BigEndian(header.microseconds);
    packet->capturedLength = static_cast<uint16_t>(included);
    packet->originalLength = static_cast<uint16_t>(std::clamp<uint32_t>(original, included, kMaxRecordData));
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->flags = 0;
    if (mode == 2)
        return m_file.Seek(start, 0);

    ++m_recordCounter;
    const long long padding = static_cast<long long>(recordLength - sizeof(header) - included);
    if (mode == 1 || included == 0)
        return m_file.Seek(included + padding, 1);
    result = m_file.Read(packet->GetData(), included, &done);
    return result == BV_OK ? m_file.Seek(padding, 1) : result;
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
    header.recordLength = BigEndian(static_cast<uint32_t>(packet->capturedLength + sizeof(header)));
    header.cumulativeDrops = 0;
    header.seconds = BigEndian(static_cast<uint32_t>(packet->timestamp / kMicroseconds));
    header.microseconds = BigEndian(static_cast<uint32_t>(packet->timestamp % kMicroseconds));
    BVRESULT result = WriteBytes(&header, sizeof(header));
    if (result == BV_OK)
        result = WriteBytes(packet->GetData(), packet->capturedLength);
    if (result != BV_OK)
        return result;
    ++m_recordCounter;
    return BV_OK;
}
