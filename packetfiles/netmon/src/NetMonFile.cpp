/*
 * Reads version 1.x and 2.x Network Monitor captures and writes 2.0 ones. Open reads the 64-byte
 * header and the frame table of 32-bit record offsets it points to. ReadRecord then reaches record
 * m_recordCounter through that table instead of walking the file. Writing appends records and
 * collects their offsets in m_frameTable, keeping the file, table included, within 32-bit offsets.
 * Close appends the table and rewrites the header with the start time and the table's place.
 * Record times are deltas from the header's start time, which the writer takes from its first
 * packet.
 */
#include "NetMonFile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

constexpr uint64_t kMicroseconds = 1000000;
constexpr uint64_t kMillisecond = 1000;  // microseconds
// Record offsets and the table length are 32-bit, so a written file, table included, may reach at
// most 2^32 bytes.
constexpr uint64_t kFileLimit = 1ull << 32;
// ReadFrameTable reads the table in pieces of this many bytes, which is 262144 entries.
constexpr unsigned kTableChunk = 0x100000;
constexpr unsigned kTrailerLength = 2;
// Medium codes behind a frame that mark it as IEEE 802.11 with a pseudo-header.
const unsigned kWlanTrailers[] = {6, 8};

// Header offsets.
constexpr unsigned kOffsetMinor = 4;
// Byte offsets within the 64-byte header. The date block holds year, month, weekday, day, hour,
// minute, second and millisecond.
constexpr unsigned kOffsetMajor = 5;
constexpr unsigned kOffsetNetwork = 6;
constexpr unsigned kOffsetDate = 8;  // eight 16-bit fields from the year on
constexpr unsigned kOffsetTableOffset = 24;
constexpr unsigned kOffsetTableLength = 28;

// Little-endian readers; Little64 joins two 32-bit halves, with the low half first in the file.
uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) { return static_cast<uint32_t>(Little16(p)) | Little16(p + 2) << 16u; }
uint64_t Little64(const unsigned char* p) { return static_cast<uint64_t>(Little32(p + 4)) << 32 | Little32(p); }

// Writes the low size bytes of value, least significant first.
void PutLittle(unsigned char* p, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Adds a signed delta without wrapping below zero. A negative delta is applied as -(delta+1) and
// then 1 more, so INT64_MIN is never negated. Base 10 with delta -3 gives 10-2-1 = 7; base 5 with
// delta -8 gives 0.
uint64_t AddSigned(uint64_t base, int64_t delta)
{
    if (delta < 0)
        return base > static_cast<uint64_t>(-(delta + 1)) ? base - static_cast<uint64_t>(-(delta + 1)) - 1 : 0;
    return base + static_cast<uint64_t>(delta);
}

} // namespace

int NETMON_HEADER::Version() const
{
    // The magic alone is not enough; the major version must agree with it.
    if (std::memcmp(bytes, "RTSS", 4) == 0 && bytes[kOffsetMajor] == 1)
        return 1;
    if (std::memcmp(bytes, "GMBU", 4) == 0 && bytes[kOffsetMajor] == 2)
        return 2;
    return 0;
}

uint32_t NETMON_HEADER::FrameTableOffset() const { return Little32(bytes + kOffsetTableOffset); }
uint32_t NETMON_HEADER::FrameTableLength() const { return Little32(bytes + kOffsetTableLength); }

uint64_t NETMON_HEADER::StartTime() const
{
    // The weekday at date + 4 is skipped. mktime works in local time from year, month and day, and
    // tm_isdst -1 lets it decide on daylight time.
    const unsigned char* date = bytes + kOffsetDate;
    struct tm local {};
    local.tm_year = Little16(date) - 1900;
    local.tm_mon = Little16(date + 2) - 1;
    local.tm_mday = Little16(date + 6);
    local.tm_hour = Little16(date + 8);
    local.tm_min = Little16(date + 10);
    local.tm_sec = Little16(date + 12);
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    // A date mktime cannot represent, or one before 1970, yields start 0.
    if (seconds < 0)
        return 0;
    // The millisecond field adds to the seconds; for example, 250 adds 250000 µs.
    return static_cast<uint64_t>(seconds) * kMicroseconds + Little16(date + 14) * kMillisecond;
}

NETMON_HEADER NETMON_HEADER::Build(uint64_t start, uint32_t tableOffset, uint32_t tableLength)
{
    // Magic and version 2.0, network field 1. The millisecond field is start's fraction cut down,
    // so start 7001999 gives 1 ms.
    NETMON_HEADER header;
    std::memcpy(header.bytes, "GMBU", 4);
    header.bytes[kOffsetMinor] = 0;
    header.bytes[kOffsetMajor] = 2;
    PutLittle(header.bytes + kOffsetNetwork, 1, 2);
    const time_t seconds = static_cast<time_t>(start / kMicroseconds);
    struct tm local {};
    uint16_t fields[8] = {1900, 0, 0, 0, 0, 0, 0, 0};
    // When localtime_r fails, the date block is year 1900 with every other field 0.
    if (localtime_r(&seconds, &local)) {
        fields[0] = static_cast<uint16_t>(local.tm_year + 1900);
        fields[1] = static_cast<uint16_t>(local.tm_mon + 1);
        fields[2] = static_cast<uint16_t>(local.tm_wday);
        fields[3] = static_cast<uint16_t>(local.tm_mday);
        fields[4] = static_cast<uint16_t>(local.tm_hour);
        fields[5] = static_cast<uint16_t>(local.tm_min);
        fields[6] = static_cast<uint16_t>(local.tm_sec);
        fields[7] = static_cast<uint16_t>(start % kMicroseconds / kMillisecond);
    }
    for (unsigned i = 0; i < 8; ++i)
        PutLittle(header.bytes + kOffsetDate + 2 * i, fields[i], 2);
    PutLittle(header.bytes + kOffsetTableOffset, tableOffset, 4);
    PutLittle(header.bytes + kOffsetTableLength, tableLength, 4);
    return header;
}

int CNetMonPktFile::Probe(FileBufferIO* file)
{
    NETMON_HEADER header;
    // Only the first 64 bytes are checked, for a version 1 or 2 header.
    return PFE_ReadFileStart(file, header.bytes, NETMON_HEADER_LENGTH) && header.Version() != 0;
}

BVRESULT CNetMonPktFile::ReadFrameTable()
{
    const uint32_t offset = m_header.FrameTableOffset();
    // The stored length is in bytes; any remainder below 4 is dropped.
    const uint32_t count = m_header.FrameTableLength() / 4;
    // The table must lie inside the file; the 64-bit sum cannot wrap for 32-bit inputs.
    if (static_cast<uint64_t>(offset) + 4ull * count > m_file.GetSize())
        return DOM_E_NOPACKET;
    // A table too large to allocate reports a full buffer instead of throwing.
    try {
        m_frameTable.assign(count, 0);
    } catch (...) {
        return DOM_E_BUFFERFULL;
    }
    BVRESULT result = m_file.Seek(offset, 0);
    std::vector<unsigned char> chunk;
    for (uint32_t done = 0; result == BV_OK && done < count;) {
        // For example, 300000 entries are read as 262144 and then 37856.
        const uint32_t entries = std::min(count - done, kTableChunk / 4);
        chunk.resize(4 * entries);
        unsigned read = 0;
        result = m_file.Read(chunk.data(), 4 * entries, &read);
        // Entries are decoded only when their piece was read, so a failed read ends the loop with
        // its result.
        for (uint32_t i = 0; result == BV_OK && i < entries; ++i)
            m_frameTable[done + i] = Little32(chunk.data() + 4 * i);
        done += entries;
    }
    return result;
}

BVRESULT CNetMonPktFile::Open(const char16_t* path, int mode)
{
    // State is reset only once the file is open; a later failure closes the file and empties the
    // table.
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    m_frameTable.clear();
    m_started = false;
    m_startTime = 0;
    m_recordCounter = 1;
    // An empty file is accepted only when creating, and it then gets a provisional 2.0 header that
    // Close's completion step replaces.
    if (m_file.GetSize() == 0) {
        if (mode == PFE_MODE_CREATE) {
            m_version = 2;
            m_header = NETMON_HEADER::Build(0, 0, 0);
            result = m_file.Write(m_header.bytes, NETMON_HEADER_LENGTH, 1);
        } else {
            result = DOM_E_BADHEADER;
        }
    } else {
        // The version is stored even when it is 0, and the header is then refused.
        if ((result = PFE_ReadFileHeader(m_file, m_header.bytes, NETMON_HEADER_LENGTH)) == BV_OK && (m_version = m_header.Version()) == 0)
            result = DOM_E_BADHEADER;
        if (result == BV_OK) {
            m_startTime = m_header.StartTime();
            result = ReadFrameTable();
        }
        if (result == BV_OK) {
            // When mode has the 2 bit set, the position moves to the end so writes append.
            // Otherwise reading needs at least one table entry and starts at the first.
            if (mode & 2)
                result = m_file.Seek(0, 2);
            else if (m_frameTable.empty())
                result = DOM_E_BADINDEX;
            else
                m_file.Seek(m_frameTable.front(), 0);
        }
    }
    if (result != BV_OK) {
        m_file.Close();
        m_frameTable.clear();
    }
    return result;
}

// A written file gets its frame table at the end, then its final header.
BVRESULT CNetMonPktFile::Close()
{
    // The table goes at the current end, and its offset and byte length go into a fresh header
    // that also carries m_startTime. The header is rewritten only when the table write succeeded.
    const BVRESULT result = CloseCompleting([this] {
        BVRESULT written = m_file.Seek(0, 2);
        const uint64_t tableOffset = m_file.GetPosition();
        std::vector<unsigned char> table(4 * m_frameTable.size());
        for (size_t i = 0; i < m_frameTable.size(); ++i)
            PutLittle(table.data() + 4 * i, m_frameTable[i], 4);
        if (written == BV_OK && !table.empty())
            written = m_file.Write(table.data(), static_cast<unsigned>(table.size()), 0);
        // These casts hold because WritePacket keeps the file and its table within kFileLimit.
        m_header = NETMON_HEADER::Build(m_startTime, static_cast<uint32_t>(tableOffset),
                                        static_cast<uint32_t>(table.size()));
        return written == BV_OK ? RewriteHeader(m_header.bytes, NETMON_HEADER_LENGTH) : written;
    });
    m_recordCounter = 1;
    return result;
}

BVRESULT CNetMonPktFile::SeekFirstRecord()
{
    // ReadRecord seeks through the table by m_recordCounter, so resetting the counter is what
    // restarts reading; the seek only moves the position.
    m_recordCounter = 1;
    if (!m_frameTable.empty())
        m_file.Seek(m_frameTable.front(), 0);
    return BV_OK;
}

void CNetMonPktFile::AddFileInfo(CPFEFileInfoImpl& info)
{
    info.m_flags |= PFE_INFO_START_TIME | PFE_INFO_DATA_LENGTH;
    info.m_startTime = m_startTime;
    info.SetPacketCount(m_frameTable.size());
    // The data length runs from the first record to the start of the last one, so the last
    // record's own bytes are not counted.
    if (!m_frameTable.empty() && m_frameTable.back() >= m_frameTable.front())
        info.m_dataLength = m_frameTable.back() - m_frameTable.front();
}

// The header keeps the start to the millisecond, so records count from the
// first packet's time cut to the millisecond and keep their own fraction.
BVRESULT CNetMonPktFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    if (m_file.GetMode() != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    // The record's offset is taken before writing; it becomes the record's table entry.
    const uint64_t offset = m_file.GetPosition();
    // Counts the file after this record plus a table one entry larger; for example, 100 existing
    // entries add 404 table bytes.
    const uint64_t tableEnd = m_file.GetSize() + NETMON_RECORD2_HEADER_LENGTH + packet->capturedLength +
                              4ull * (m_frameTable.size() + 1);
    if (tableEnd > kFileLimit)
        return DOM_E_FILETOOLARGE;
    // Room for the new entry first, so that a record is never written
    // without its place in the table.
    try {
        // Capacity doubles, starting at 1024 entries.
        if (m_frameTable.size() == m_frameTable.capacity())
            m_frameTable.reserve(std::max<size_t>(1024, 2 * m_frameTable.capacity()));
    } catch (...) {
        return DOM_E_OUTOFMEMORY;
    }
    if (!m_started) {
        // For example, a first packet at 5001234 µs sets the start to 5001000, and its own delta
        // is 234.
        m_startTime = packet->timestamp - packet->timestamp % kMillisecond;
        m_started = true;
    }
    unsigned char header[NETMON_RECORD2_HEADER_LENGTH];
    // Version 2 record header: 64-bit delta, original length (never below captured), then captured
    // length.
    PutLittle(header, packet->timestamp - m_startTime, 8);
    PutLittle(header + 8, std::max(packet->originalLength, packet->capturedLength), 4);
    PutLittle(header + 12, packet->capturedLength, 4);
    const BVRESULT result = WriteRecord(header, sizeof(header), packet->GetData(), packet->capturedLength);
    if (result != BV_OK)
        return result;
    m_frameTable.push_back(static_cast<uint32_t>(offset));
    // After n records have been written, the counter is n.
    m_recordCounter = static_cast<uint32_t>(m_frameTable.size());
    return BV_OK;
}

// Only version 2.1 and later files carry a medium code behind each frame;
// 2.0 files (ours) hold the next record there.
unsigned CNetMonPktFile::FrameTrailer(uint32_t captured)
{
    // Version 1 and 2.0 files get 0, which matches no code in kWlanTrailers.
    if (m_version != 2 || m_header.MinorVersion() < 1)
        return 0;
    // Looks past the frame data without moving: the position is restored either way, and a failed
    // seek or read gives 0.
    const long long start = static_cast<long long>(m_file.GetPosition());
    unsigned char trailer[kTrailerLength] = {};
    unsigned done = 0;
    unsigned code = 0;
    if (m_file.Seek(captured, 1) == BV_OK && m_file.Read(trailer, sizeof(trailer), &done) == BV_OK)
        code = Little16(trailer);
    m_file.Seek(start, 0);
    return code;
}

BVRESULT CNetMonPktFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    // m_recordCounter is a 1-based index into the frame table; past the last entry, reading ends
    // with DOM_E_BADINDEX.
    if (m_recordCounter == 0 || m_recordCounter > m_frameTable.size())
        return DOM_E_BADINDEX;
    BVRESULT result = m_file.Seek(m_frameTable[m_recordCounter - 1], 0);
    if (result != BV_OK)
        return result;
    unsigned char header[NETMON_RECORD2_HEADER_LENGTH];
    unsigned done = 0;
    int64_t delta = 0;
    uint32_t original = 0;
    uint32_t captured = 0;
    if (m_version == 1) {
        result = m_file.Read(header, NETMON_RECORD1_HEADER_LENGTH, &done);
        // Version 1 record header: 32-bit millisecond delta, then 16-bit original and captured
        // lengths; 1500 ms becomes a delta of 1500000 µs.
        delta = static_cast<int64_t>(Little32(header)) * static_cast<int64_t>(kMillisecond);
        original = Little16(header + 4);
        captured = Little16(header + 6);
    } else {
        result = m_file.Read(header, NETMON_RECORD2_HEADER_LENGTH, &done);
        delta = static_cast<int64_t>(Little64(header));
        original = Little32(header + 8);
        captured = Little32(header + 12);
    }
    if (result != BV_OK)
        return result;
    // A packet record holds at most 0xFFFF frame bytes; such a record is
    // passed over.
    if (captured > 0xFFFF) {
        // The counter moves on, so the next call reads the following record.
        ++m_recordCounter;
        return BV_FAIL;
    }
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, captured, reserve);
    if (!packet)
        return DOM_E_BUFFERFULL;
    packet->packetNumber = m_recordCounter;
    packet->flags = 0;
    packet->timestamp = AddSigned(m_startTime, delta);
    // Original is raised to at least captured and clamped to 0xFFFF.
    packet->originalLength = static_cast<uint16_t>(std::min<uint32_t>(std::max(original, captured), 0xFFFF));
    packet->capturedLength = static_cast<uint16_t>(captured);
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    // Mode 2 delivers the header only; the counter stays and the data is not read.
    if (mode == 2)
        return BV_OK;
    ++m_recordCounter;
    // In mode 1, or for a frame with no bytes, the data is skipped; each call seeks through the
    // table anyway.
    if (mode == 1 || captured == 0)
        return m_file.Seek(captured, 1);

    // Reached only when there is data to read; the trailer lies captured bytes past the current
    // position.
    const unsigned trailer = FrameTrailer(captured);
    if (std::find(std::begin(kWlanTrailers), std::end(kWlanTrailers), trailer) != std::end(kWlanTrailers)) {
        // Example: captured 100 and original 100 become 68 and 68 once the 32-byte pseudo-header
        // is skipped. An original below 32 drops to 0 and is then raised to captured.
        if (captured < NETMON_WLAN_PSEUDO_HEADER) {
            packet->medium = 0;  // too short for its pseudo-header: delivered as stored
        } else {
            packet->medium = BV_PACKET_MEDIUM_WLAN;
            result = m_file.Seek(NETMON_WLAN_PSEUDO_HEADER, 1);
            if (result != BV_OK)
                return result;
            captured -= NETMON_WLAN_PSEUDO_HEADER;
            packet->capturedLength = static_cast<uint16_t>(captured);
            packet->originalLength = static_cast<uint16_t>(
                std::max<uint32_t>(packet->originalLength - std::min<uint32_t>(packet->originalLength, NETMON_WLAN_PSEUDO_HEADER), captured));
        }
    }
    if (captured == 0)
        return BV_OK;
    // The slot was sized for the stored length, so the shorter WLAN frame fits in it.
    return m_file.Read(packet->GetData(), captured, &done);
}

// Registers the format descriptor with its names and the cap extension.
PFE_FORMAT(CNetMonPktFile, g_netMonFormat, u"netmon/cap", u"Microsoft Network Monitor 1.x, 2.x",
           u"Microsoft Network Monitor 1.x, 2.x", u"cap", 479, 2);
PFE_FORMAT_MODULE(CNetMonFileModule, &g_netMonFormat);
