/*
 * Reads and writes trace files that open with a fixed header block of type-and-length records,
 * followed by packet records. A new file starts from a template block built in memory. Open either
 * writes that template or reads the file's own block, whose summary date gives the local midnight
 * every record time counts from. Each packet record holds its time as 48 bits of half microseconds
 * after that midnight, plus its lengths and frame. WritePacket keeps the first and last times, the
 * last medium and the previous record's length. Close fills the summary counts, times and board
 * type into the block before it is written back.
 */
#include "Novell.h"

#include <algorithm>
#include <cstring>

namespace {

// Record type of a packet record; ReadRecord refuses records of any other type.
constexpr uint16_t kRecordPacket = 0x1005;
constexpr unsigned kRecordPrefix = 4;  // type and length
// Bytes of the packet record header that its record length counts; the record length leaves out
// the 4-byte type and length prefix.
constexpr unsigned kDescriptorLength = sizeof(LANALYZER_PACKET_HEADER) - kRecordPrefix;
// Largest frame that keeps the record length within 16 bits.
constexpr unsigned kMaxCaptured = 0xFFFF - kDescriptorLength;
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint64_t kMaxTime = (uint64_t(1) << 48) - 1;  // half microseconds in 48 bits

// Places of the header block.
constexpr unsigned kSummaryData = 750;
// Offsets in the header block: 750 is the data of the record at 746, 960 is the packet count
// record, and the board type lies 188 bytes into the summary data.
constexpr unsigned kCountRecord = 960;
constexpr unsigned kBoardType = kSummaryData + 188;
constexpr uint16_t kBoardEthernet = 226;
constexpr uint16_t kBoardTokenRing = 227;

// Little-endian writers and a little-endian reader, matching how every header field is stored.
void Put16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, uint32_t value)
{
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
}

unsigned Get16(const unsigned char* at) { return at[0] | (at[1] << 8); }

// Appends a header record of `length` data bytes at `offset`; its data
// starts zeroed.
unsigned char* PutRecord(unsigned char* block, unsigned offset, uint16_t type, uint16_t length)
{
    // Returns where the data starts; the next record goes at offset + 4 + length, for example 0 +
    // 4 + 76 = 80.
    Put16(block + offset, type);
    Put16(block + offset + 2, length);
    return block + offset + kRecordPrefix;
}

void BuildHeaderBlock(unsigned char* block)
{
    // The records follow each other without gaps, each at the previous offset plus 4 plus that
    // record's length.
    std::memset(block, 0, CNovell::kHeaderBlockLength);
    unsigned char* data = PutRecord(block, 0, 0x1001, 76);
    // These two bytes read back as 0x0501, which IsHeaderBlock checks.
    data[0] = 0x01;
    data[1] = 0x05;
    std::memcpy(data + 2, "Trace Display Trace File", 24);
    data = PutRecord(block, 80, 0x1006, 128);
    // Eight 9-byte names, Channel1 to Channel8, and below them six named Trans1 to Trans6, each
    // followed by a zero byte the memset left.
    for (int i = 0; i < 8; ++i) {
        std::memcpy(data + 9 * i, "Channel", 7);
        data[9 * i + 7] = static_cast<unsigned char>('1' + i);
    }
    data = PutRecord(block, 212, 0x100B, 54);
    for (int i = 0; i < 6; ++i) {
        std::memcpy(data + 9 * i, "Trans", 5);
        data[9 * i + 5] = static_cast<unsigned char>('1' + i);
    }
    PutRecord(block, 270, 0x1035, 144);
    PutRecord(block, 418, 0x1036, 54);
    data = PutRecord(block, 476, 0x100A, 266);
    data[2] = 0x01;
    data[4] = 0x01;
    data[5] = 0x02;
    PutRecord(block, 746, 0x1002, 210);
    Put16(PutRecord(block, kCountRecord, 0x1003, 6), 1);
    PutRecord(block, 970, 0x1009, 26);
    Put16(PutRecord(block, 1000, 0x1004, 2014), 500);
}

bool IsHeaderBlock(const unsigned char* block)
{
    // Checks the first record's type, its length 76 and the two data bytes after them.
    return Get16(block) == 0x1001 && Get16(block + 2) == 76 && Get16(block + 4) == 0x0501;
}

// Local midnight of a summary date; -1 when it is not a date.
time_t MidnightOf(unsigned day, unsigned month, unsigned year)
{
    // Ranges are checked before mktime, and mktime's own -1 on failure is passed through.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31)
        return -1;
    std::tm date{};
    date.tm_mday = static_cast<int>(day);
    date.tm_mon = static_cast<int>(month) - 1;
    date.tm_year = static_cast<int>(year) - 1900;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

time_t LocalMidnight(time_t second)
{
    std::tm local{};
    if (!localtime_r(&second, &local))
        return -1;
    return MidnightOf(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

// Date at `date` (day, month, u16 year) and time at `clock` (second,
// minute, hour, day) of a local second; 255s when it cannot be converted.
void PutLocalTime(unsigned char* date, unsigned char* clock, time_t second)
{
    std::tm local{};
    // On failure only the three clock bytes are set to 255; the date and the fourth clock byte
    // stay as they were.
    if (!localtime_r(&second, &local)) {
        std::memset(clock, 255, 3);
        return;
    }
    date[0] = static_cast<unsigned char>(local.tm_mday);
    date[1] = static_cast<unsigned char>(local.tm_mon + 1);
    Put16(date + 2, static_cast<unsigned>(local.tm_year + 1900));
    clock[0] = static_cast<unsigned char>(local.tm_sec);
    clock[1] = static_cast<unsigned char>(local.tm_min);
    clock[2] = static_cast<unsigned char>(local.tm_hour);
    // The day of the month is stored again as the fourth clock byte.
    clock[3] = static_cast<unsigned char>(local.tm_mday);
}

} // namespace

CNovell::CNovell() { BuildHeaderBlock(m_block); }

int CNovell::Probe(FileBufferIO* file)
{
    unsigned char block[kHeaderBlockLength];
    return PFE_ReadFileStart(file, block, sizeof(block)) && IsHeaderBlock(block);
}

BVRESULT CNovell::Open(const char16_t* path, int mode)
{
    // The file held so far is completed with its own counts first.
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    m_recordCounter = 1;
    // A fresh template every time: a created file gets it written out, and a read file overwrites
    // it.
    BuildHeaderBlock(m_block);
    m_startMidnight = -1;
    m_previousLength = 0;
    m_lastMedium = BV_PACKET_MEDIUM_ETHERNET;
    bool created = false;
    // In create mode the template is written to the file; otherwise the file's own block replaces
    // it.
    result = ReadOrWriteHeader(mode == PFE_MODE_CREATE, m_block, sizeof(m_block), &created);
    if (result != BV_OK || created)
        return result;
    if (!IsHeaderBlock(m_block))
        return DOM_E_BADHEADER;
    const unsigned char* summary = m_block + kSummaryData;
    // Day, month and year sit at the start of the summary data. A bad date leaves -1, and
    // ReadRecord then refuses every record.
    m_startMidnight = MidnightOf(summary[0], summary[1], Get16(summary + 2));
    return BV_OK;
}

void CNovell::CompleteHeaderBlock()
{
    unsigned char* summary = m_block + kSummaryData;
    // m_recordCounter is one past the packets counted; with zero packets the times are left
    // untouched.
    const uint32_t packets = m_recordCounter - 1;
    if (packets) {
        // The first time goes to the date at +0 and clock at +8, the last to the date at +4 and
        // clock at +14; AddFileInfo reads the start back from the first pair.
        PutLocalTime(summary, summary + 8, static_cast<time_t>(m_firstTimestamp / kMicroseconds));
        PutLocalTime(summary + 4, summary + 14, static_cast<time_t>(m_lastTimestamp / kMicroseconds));
    }
    Put16(summary + 26, 1);
    Put16(summary + 30, 1514);
    // The count goes to two summary places and to the count record's data, after its first 16-bit
    // field.
    Put32(summary + 32, packets);
    Put32(summary + 48, packets);
    // The board type follows the last packet written: Token Ring if that packet was Token Ring,
    // Ethernet otherwise.
    Put16(m_block + kBoardType, m_lastMedium == BV_PACKET_MEDIUM_TOKEN_RING ? kBoardTokenRing : kBoardEthernet);
    Put32(m_block + kCountRecord + kRecordPrefix + 2, packets);
}

BVRESULT CNovell::Close()
{
    // Only a file open for writing gets its summary filled; in every mode the block is then passed
    // to CloseWithHeader.
    if (m_file.GetMode() == PFE_FILE_WRITE)
        CompleteHeaderBlock();
    return CloseWithHeader(m_block, sizeof(m_block));
}

BVRESULT CNovell::SeekFirstRecord()
{
    return SeekRecordsAt(kHeaderBlockLength);
}

void CNovell::AddFileInfo(CPFEFileInfoImpl& info)
{
    const unsigned char* summary = m_block + kSummaryData;
    // The packet count is read from two 16-bit halves at summary + 32, as CompleteHeaderBlock
    // stores it.
    info.SetPacketCount(Get16(summary + 32) | (uint32_t(Get16(summary + 34)) << 16));
    const time_t midnight = MidnightOf(summary[0], summary[1], Get16(summary + 2));
    // A start time is given only for a valid date with hour, minute and second in range; for
    // example, 10:05:07 adds 36307 seconds to midnight.
    if (midnight != -1 && summary[10] < 24 && summary[9] < 60 && summary[8] < 60) {
        info.m_flags |= PFE_INFO_START_TIME;
        info.m_startTime = (midnight + summary[10] * 3600 + summary[9] * 60 + summary[8]) * kMicroseconds;
    }
}

BVRESULT CNovell::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    long long start = 0;
    LANALYZER_PACKET_HEADER header;
    BVRESULT result = PFE_ReadRecordHeader(m_file, &start, &header, sizeof(header));
    if (result != BV_OK)
        return result;
    // A packet record whose frame lies within it, in a file with a start
    // date to count its time from.
    if (header.recordType != kRecordPacket || header.recordLength < kDescriptorLength ||
        header.capturedLength > header.recordLength - kDescriptorLength || m_startMidnight == -1)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    BV_PACKET* packet = nullptr;
    // The record ends at its start plus the 4-byte prefix plus its record length.
    result = PFE_AddRecordSlotAt(m_file, start, static_cast<uint64_t>(start) + kRecordPrefix + header.recordLength,
                                 buffer, header.capturedLength, reserve, &packet);
    if (result != BV_OK)
        return result;
    // Three 16-bit words, low first; for example, {4, 1, 0} is 65540 half microseconds, or 32770
    // µs after the start midnight.
    const uint64_t halfMicroseconds =
        header.time[0] | (uint64_t(header.time[1]) << 16) | (uint64_t(header.time[2]) << 32);
    packet->packetNumber = m_recordCounter;
    packet->timestamp = static_cast<uint64_t>(m_startMidnight) * kMicroseconds + halfMicroseconds / 2;
    packet->capturedLength = header.capturedLength;
    packet->originalLength = std::max(header.originalLength, header.capturedLength);
    // Every packet read is flagged as carrying its FCS.
    packet->flags = PACKET_FLAG_HAS_FCS;
    const unsigned board = Get16(m_block + kBoardType);
    // Any board type other than the two known ones gives medium 0.
    packet->medium = board == kBoardEthernet    ? unsigned(BV_PACKET_MEDIUM_ETHERNET)
                     : board == kBoardTokenRing ? unsigned(BV_PACKET_MEDIUM_TOKEN_RING)
                                                : 0u;
    // Record bytes after the frame, which the finish step passes over; the check above keeps this
    // from going below zero.
    const unsigned rest = header.recordLength - kDescriptorLength - header.capturedLength;
    return PFE_FinishRecordRead(m_file, mode, start, packet, header.capturedLength, &m_recordCounter, rest);
}

BVRESULT CNovell::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    // The first packet written sets the start midnight to its local day, and every later time
    // counts from it.
    if (m_recordCounter == 1) {
        m_startMidnight = LocalMidnight(static_cast<time_t>(packet->timestamp / kMicroseconds));
        if (m_startMidnight == -1)
            return DOM_E_INVALIDARG;
        m_firstTimestamp = packet->timestamp;
    }
    // Times count from the start date on, in 48 bits.
    const uint64_t midnight = static_cast<uint64_t>(m_startMidnight) * kMicroseconds;
    // A packet before that midnight cannot be stored, because times are unsigned offsets from it.
    if (packet->timestamp < midnight)
        return DOM_E_INVALIDARG;
    const uint64_t halfMicroseconds = (packet->timestamp - midnight) * 2;
    // 48 bits of half microseconds reach about 1629 days past the start midnight; later packets
    // are refused.
    if (halfMicroseconds > kMaxTime)
        return DOM_E_FILETOOLARGE;

    // Longer frames are cut so the record length fits in 16 bits.
    const uint16_t captured = static_cast<uint16_t>(std::min<unsigned>(packet->capturedLength, kMaxCaptured));
    // A packet without an FCS gets kFcsLength added to its original length, capped at 0xFFFF;
    // records read back are always flagged as having one.
    const unsigned fcs = (packet->flags & PACKET_FLAG_HAS_FCS) ? 0 : BV_PACKET::kFcsLength;
    LANALYZER_PACKET_HEADER header{};
    header.recordType = kRecordPacket;
    header.recordLength = static_cast<uint16_t>(captured + kDescriptorLength);
    header.channel = 1;
    header.errors = 8;
    header.originalLength = static_cast<uint16_t>(
        std::min(std::max<unsigned>(packet->originalLength, packet->capturedLength) + fcs, 0xFFFFu));
    header.capturedLength = captured;
    header.time[0] = static_cast<uint16_t>(halfMicroseconds);
    header.time[1] = static_cast<uint16_t>(halfMicroseconds >> 16);
    header.time[2] = static_cast<uint16_t>(halfMicroseconds >> 32);
    // Each record carries its number and the previous record's length, which is 0 for the first
    // record.
    header.recordNumber = m_recordCounter;
    header.previousLength = m_previousLength;
    const BVRESULT result = WriteRecord(&header, sizeof(header), packet->GetData(), captured);
    if (result != BV_OK)
        return result;
    // Kept only after a successful write, for the next record and for CompleteHeaderBlock.
    m_previousLength = header.recordLength;
    m_lastTimestamp = packet->timestamp;
    m_lastMedium = packet->medium;
    return BV_OK;
}

// Registers the format descriptor with its names and the tr1 extension.
PFE_FORMAT(CNovell, g_lanalyzerFormat, u"Novell_LANalyer", u"Novell LANalyer", u"Novell LANalyer", u"tr1", 387, 54);
PFE_FORMAT_MODULE(CNovellFileModule, &g_lanalyzerFormat);
