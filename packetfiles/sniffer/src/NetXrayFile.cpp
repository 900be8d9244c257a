/*
 * Reads and writes NetXRay and Windows Sniffer version 2 captures around one 128-byte header kept
 * in m_header, whose fields are little-endian words at fixed offsets. Open writes a fresh header
 * to an empty file being created, or reads and validates the existing header and seeks to its
 * first-record offset. ReadRecord turns each record's 64-bit tick count into microseconds using
 * the header's tick rate, start ticks and start second. It also follows a ring that wraps from the
 * file's end back to the end of the header. WritePacket stores microseconds counted from the first
 * packet's whole second and moves the end offset; Close writes back the count and time unit.
 */
#include "NetXrayFile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kMicroseconds = 1000000;
// Header offsets are 32 bits wide, so WritePacket refuses any record that would make the file
// reach 2^32 bytes.
constexpr uint64_t kFileLimit = 1ull << 32;
// The wire length stored excludes the frame check sequence.
constexpr uint16_t kFcsLength = BV_PACKET::kFcsLength;

const char kMagic[4] = {'X', 'C', 'P', 0};
const char kWrittenVersion[8] = "002.002";
// IsValid compares eight bytes, so the terminating NUL must match too and a longer version string
// is rejected.
const char* const kAcceptedVersions[] = {"002.000", "002.001", "002.002"};

constexpr unsigned kTimeUnits = 3;
// Ticks per second indexed by the header's time unit byte, used for network numbers other than 1
// and for network 1 with capture type 0 and a unit below 2.
const uint64_t kGeneralRates[kTimeUnits] = {1000000, 1193000, 1193182};
struct CaptureTypeRates {
    uint8_t captureType;
    uint64_t rates[kTimeUnits];
};
// Rates for network 1 by capture type and time unit; a zero entry becomes 1 in TickRate, and an
// unlisted capture type keeps the rate 1.
const CaptureTypeRates kCaptureTypeRates[] = {
    {2, {1000000000, 0, 31250000}},
    {3, {1000000, 0, 1250000}},
    {5, {1000000, 0, 0}},
    {6, {1000000000, 0, 20000000}},
};

uint32_t Little32(const unsigned char* p)
{
    // The top byte is widened to 32 bits before its shift, so a value of 128 or more is not
    // shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

void PutLittle32(unsigned char* p, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The network number the header's network byte and its variant give; 0
// when the variant is unknown.
unsigned NetworkNumber(const unsigned char* header)
{
    switch (header[NETXRAY_OFFSET_NETWORK_VARIANT]) {
    case 0:
        // Variant 0 stores the number less one: a network byte of 0 gives 1, which Medium maps to
        // Ethernet.
        return header[NETXRAY_OFFSET_NETWORK] + 1u;
    case 2:
        return header[NETXRAY_OFFSET_NETWORK];
    default:
        return 0;
    }
}

NETXRAY_HEADER NewFileHeader()
{
    NETXRAY_HEADER header;
    // Every other byte stays zero from the member initializer, so network, variant, time unit and
    // capture type are all 0.
    std::memcpy(header.bytes, kMagic, sizeof(kMagic));
    std::memcpy(header.bytes + NETXRAY_OFFSET_VERSION, kWrittenVersion, sizeof(kWrittenVersion));
    // First record and end both sit at the header length, so the file holds no record data until
    // WritePacket moves the end.
    header.Set32(NETXRAY_OFFSET_FIRST_RECORD, NETXRAY_HEADER_LENGTH);
    header.Set32(NETXRAY_OFFSET_END, NETXRAY_HEADER_LENGTH);
    return header;
}

} // namespace

uint32_t NETXRAY_HEADER::Get32(unsigned offset) const { return Little32(bytes + offset); }
void NETXRAY_HEADER::Set32(unsigned offset, uint32_t value) { PutLittle32(bytes + offset, value); }

bool NETXRAY_HEADER::IsValid() const
{
    if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
        return false;
    for (const char* version : kAcceptedVersions)
        if (std::memcmp(bytes + NETXRAY_OFFSET_VERSION, version, 8) == 0)
            return true;
    return false;
}

uint64_t NETXRAY_HEADER::TickRate() const
{
    const unsigned network = NetworkNumber(bytes);
    const unsigned unit = bytes[NETXRAY_OFFSET_TIME_UNIT];
    uint64_t rate = 1;
    // An unknown variant or a time unit of 3 or more gives a rate of 1.
    if (network == 0 || unit >= kTimeUnits) {
        rate = 1;
    } else if (network != 1) {
        rate = kGeneralRates[unit];
    } else {
        const uint8_t captureType = bytes[NETXRAY_OFFSET_CAPTURE_TYPE];
        if (captureType == 0) {
            // Unit 2 with capture type 0 takes the rate stored at the tick-rate offset; a stored 0
            // becomes 1 below.
            rate = unit == 2 ? Get32(NETXRAY_OFFSET_TICK_RATE) : kGeneralRates[unit];
        } else {
            for (const CaptureTypeRates& entry : kCaptureTypeRates)
                if (entry.captureType == captureType)
                    rate = entry.rates[unit];
        }
    }
    // A rate of 0, from the table or the header, becomes 1 so TicksToMicroseconds never divides by
    // zero.
    return rate ? rate : 1;
}

// The medium follows the same network number as the tick rate.
uint8_t NETXRAY_HEADER::Medium() const
{
    switch (NetworkNumber(bytes)) {
    case 1:
        return BV_PACKET_MEDIUM_ETHERNET;
    case 2:
        return BV_PACKET_MEDIUM_TOKEN_RING;
    case 10:
        return BV_PACKET_MEDIUM_WLAN;
    // Any other number, including 0 from an unknown variant, gives medium 0.
    default:
        return 0;
    }
}

uint64_t NETXRAY_HEADER::StartTicks() const
{
    return static_cast<uint64_t>(Get32(NETXRAY_OFFSET_START_TICKS + 4)) << 32 | Get32(NETXRAY_OFFSET_START_TICKS);
}

// Ticks count from the capture start; a count below it (or one that only
// a signed reading makes small) never yields a time before 1970.
uint64_t CNetXrayFile::TicksToMicroseconds(const NETXRAY_HEADER& header, uint64_t ticks)
{
    // 128-bit arithmetic keeps elapsed ticks times a million from overflowing for any 64-bit
    // count.
    const __int128 rate = header.TickRate();
    // The difference wraps modulo 2^64 and is read as signed, so a count slightly below the start
    // ticks becomes a small negative number.
    const __int128 elapsed = static_cast<__int128>(static_cast<int64_t>(ticks - header.StartTicks()));
    __int128 micro = elapsed * kMicroseconds;
    // Division rounds toward minus infinity: with rate 1193182, -1 tick gives -1000000 / 1193182,
    // which becomes -1 µs rather than 0, while +1193182 ticks give exactly 1000000 µs.
    micro = micro >= 0 ? micro / rate : -((-micro + rate - 1) / rate);
    // With start second 1000 and rate 1000000, a count 2500000 ticks past the start ticks gives
    // 1002500000 µs.
    const __int128 time = static_cast<__int128>(header.Get32(NETXRAY_OFFSET_START_TIME)) * kMicroseconds + micro;
    if (time < 0)
        return 0;
    return time > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(time);
}

int CNetXrayFile::Probe(FileBufferIO* file)
{
    NETXRAY_HEADER header;
    // Accepts the file when its first 128 bytes, as PFE_ReadFileStart yields them, carry the magic
    // and an accepted version.
    return PFE_ReadFileStart(file, header.bytes, NETXRAY_HEADER_LENGTH) && header.IsValid();
}

BVRESULT CNetXrayFile::Open(const char16_t* path, int mode)
{
    m_wrapped = false;
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    // An empty file is usable only when it is being created; otherwise there is no header and it
    // is closed with a header error.
    if (m_file.GetSize() == 0) {
        if (mode == PFE_MODE_CREATE) {
            m_header = NewFileHeader();
            // The first packet written sets the start second in the header.
            m_firstPacket = true;
            m_startSecond = 0;
            m_recordCounter = 0;  // counts the packets written
            result = m_file.Write(m_header.bytes, NETXRAY_HEADER_LENGTH, 1);
        } else {
            result = DOM_E_BADHEADER;
        }
        if (result != BV_OK)
            m_file.Close();
        return result;
    }
    if ((result = PFE_ReadFileHeader(m_file, m_header.bytes, NETXRAY_HEADER_LENGTH)) == BV_OK && !m_header.IsValid())
        result = DOM_E_BADHEADER;
    if (result == BV_OK) {
        m_recordCounter = 1;
        // The position after the header is where ReadRecord resumes a wrapped ring and where
        // AddFileInfo counts the ring's second part from.
        m_afterHeader = m_file.GetPosition();
        // Reading starts at the header's first-record offset, which need not follow the header
        // directly.
        if (m_file.Seek(m_header.Get32(NETXRAY_OFFSET_FIRST_RECORD), 0) != BV_OK)
            result = DOM_E_BADHEADER;
    }
    if (result != BV_OK)
        m_file.Close();
    return result;
}

BVRESULT CNetXrayFile::Close()
{
    const BVRESULT result = CloseCompleting([this] {
        // For a created file m_recordCounter holds the packets written, since Open set it to 0.
        m_header.Set32(NETXRAY_OFFSET_PACKET_COUNT, m_recordCounter);
        // Time unit 0, with the zeroed network bytes from NewFileHeader, gives network 1, capture
        // type 0 and 1000000 ticks per second, which matches the microseconds WritePacket stores.
        m_header.bytes[NETXRAY_OFFSET_TIME_UNIT] = 0;
        return RewriteHeader(m_header.bytes, NETXRAY_HEADER_LENGTH);
    });
    m_recordCounter = 1;
    return result;
}

BVRESULT CNetXrayFile::SeekFirstRecord()
{
    m_recordCounter = 1;
    m_wrapped = false;
    // Clearing m_wrapped lets ReadRecord follow a ring again from its first part.
    return m_file.Seek(m_header.Get32(NETXRAY_OFFSET_FIRST_RECORD), 0);
}

void CNetXrayFile::AddFileInfo(CPFEFileInfoImpl& info)
{
    info.m_flags |= PFE_INFO_START_TIME | PFE_INFO_DATA_LENGTH;
    // The header keeps only a whole start second, so the start time has no fraction.
    info.m_startTime = static_cast<uint64_t>(m_header.Get32(NETXRAY_OFFSET_START_TIME)) * kMicroseconds;
    info.SetPacketCount(m_header.Get32(NETXRAY_OFFSET_PACKET_COUNT));
    const uint64_t first = m_header.Get32(NETXRAY_OFFSET_FIRST_RECORD);
    const uint64_t end = m_header.Get32(NETXRAY_OFFSET_END);
    // Example: first 5000, end 3000, size 8000 and header ending at 128 give 3000 + 2872 = 5872;
    // first equal to end with the file ending at the header gives 0.
    const uint64_t size = m_file.GetSize();
    // A ring runs from the first record to the end of the file and on from
    // the end of the header.
    if (end > first)
        info.m_dataLength = end - first;
    else
        info.m_dataLength = (size > first ? size - first : 0) + (end > m_afterHeader ? end - m_afterHeader : 0);
}

BVRESULT CNetXrayFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // A packet with no captured bytes is skipped without a record and reported as success.
    if (packet->capturedLength == 0)
        return BV_OK;
    if (m_file.GetMode() != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    // Refused when the file plus this record's 40-byte header and data would reach 2^32 bytes, or
    // when m_recordCounter has reached UINT32_MAX.
    if (m_file.GetSize() + packet->capturedLength + NETXRAY_RECORD_HEADER_LENGTH >= kFileLimit ||
        m_recordCounter == UINT32_MAX)
        return DOM_E_FILETOOLARGE;
    if (m_firstPacket) {
        // Example: a first packet at 1000.750000 s sets 1000, so a later one at 1002.250000 s is
        // stored as 2250000 ticks.
        m_startSecond = packet->timestamp / kMicroseconds;
        m_header.Set32(NETXRAY_OFFSET_START_TIME, static_cast<uint32_t>(m_startSecond));
        m_firstPacket = false;
    }
    // Records count from the first packet's whole second, which the header
    // holds, so every packet keeps its fraction of a second.
    const uint64_t ticks = packet->timestamp - m_startSecond * kMicroseconds;
    uint16_t wire = packet->originalLength;
    // The stored wire length excludes the frame check sequence, so a length that counts it loses
    // those bytes; a length shorter than the sequence is kept as it is.
    if ((packet->flags & PACKET_FLAG_HAS_FCS) && wire >= kFcsLength)
        wire = static_cast<uint16_t>(wire - kFcsLength);
    // Bytes of the 40 not set below are written as zeros.
    std::memset(m_recordHeader, 0, sizeof(m_recordHeader));
    PutLittle32(m_recordHeader, static_cast<uint32_t>(ticks));
    PutLittle32(m_recordHeader + 4, static_cast<uint32_t>(ticks >> 32));
    // Wire length at bytes 8 and 9, captured length at 10 and 11, each low byte first.
    m_recordHeader[8] = static_cast<unsigned char>(wire);
    m_recordHeader[9] = static_cast<unsigned char>(wire >> 8);
    m_recordHeader[10] = static_cast<unsigned char>(packet->capturedLength);
    m_recordHeader[11] = static_cast<unsigned char>(packet->capturedLength >> 8);
    const BVRESULT result = WriteRecord(m_recordHeader, sizeof(m_recordHeader), packet->GetData(),
                                        packet->capturedLength);
    if (result != BV_OK)
        return result;
    // The end offset follows the position after each record, so it marks the end of the data.
    m_header.Set32(NETXRAY_OFFSET_END, static_cast<uint32_t>(m_file.GetPosition()));
    return BV_OK;
}

BVRESULT CNetXrayFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    const uint64_t first = m_header.Get32(NETXRAY_OFFSET_FIRST_RECORD);
    const uint64_t end = m_header.Get32(NETXRAY_OFFSET_END);
    uint64_t position = m_file.GetPosition();
    // first >= end marks a ring, and this includes first equal to end.
    if (first >= end) {
        // A ring: from the first record to the end of the file, then from
        // the end of the header up to the end offset, once.
        if (!m_wrapped && position >= m_file.GetSize()) {
            // On reaching the file's end in the first part, reading goes on from the end of the
            // header, once only.
            if (m_file.Seek(static_cast<long long>(m_afterHeader), 0) != BV_OK)
                return DOM_E_NOPACKET;
            m_wrapped = true;
            position = m_afterHeader;
        }
        if (m_wrapped && position >= end) {
            // After the wrap, reaching the end offset finishes the ring: the position moves to the
            // file's end and DOM_E_BADINDEX is returned.
            m_file.Seek(0, 2);
            return DOM_E_BADINDEX;
        }
    } else if (end > first && position >= end) {
        return DOM_E_NOPACKET;  // bytes behind the last record are not records
    }

    long long start = 0;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, m_recordHeader, sizeof(m_recordHeader));
    if (result != BV_OK)
        return result;
    const uint64_t ticks = static_cast<uint64_t>(Little32(m_recordHeader + 4)) << 32 | Little32(m_recordHeader);
    const uint16_t wire = static_cast<uint16_t>(m_recordHeader[8] | m_recordHeader[9] << 8);
    const uint16_t captured = static_cast<uint16_t>(m_recordHeader[10] | m_recordHeader[11] << 8);
    BV_PACKET* packet = nullptr;
    result = PFE_AddRecordSlotAt(m_file, start, PFE_RECORD_END_UNCHECKED, buffer, captured, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    packet->capturedLength = captured;
    // The wire length excludes the frame check sequence, so it is added back and capped at 0xFFFF.
    packet->originalLength = static_cast<uint16_t>(std::min<unsigned>(wire + kFcsLength, 0xFFFF));
    // Every packet read is marked as holding a frame check sequence, which matches the length
    // added back above.
    packet->flags = PACKET_FLAG_HAS_FCS;
    packet->medium = m_header.Medium();
    packet->timestamp = TicksToMicroseconds(m_header, ticks);
    return PFE_FinishRecordRead(m_file, mode, start, packet, captured, &m_recordCounter);
}

PFE_FORMAT(CNetXrayFile, g_netXrayFormat, u"Sniffer2.x/cap", u"NetXRay2.0,and Windows Sniffer",
           u"NetXRay2.0,and Windows Sniffer", u"cap", 387, 54);
PFE_FORMAT_MODULE(CNetxrayFileModule, &g_netXrayFormat);
