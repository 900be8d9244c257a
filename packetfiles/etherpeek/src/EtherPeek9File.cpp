/*
 * Reads and writes version 9 files. A file starts with three sections, each a 12-byte header
 * (4-byte tag, 4-byte little-endian text length, 4-byte flags) followed by XML text. ReadSections
 * pulls the needed numbers out of the version and session texts and notes where records begin,
 * after the packet section header. Each record is a run of 6-byte tags ended by the slice-length
 * tag, then the frame and 4 check bytes. Creating a file writes sections with a count of 0,
 * WritePacket appends and counts records, and Close rewrites the sections in place with the final
 * count.
 */
#include "EtherPeekFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr unsigned kSectionHeaderLength = 12;
// Written into every section header; reading never checks it.
constexpr uint32_t kSectionFlags = 0x200;
// Section texts are short; a longer one is not a file of this format.
constexpr uint32_t kMaxSectionText = 0x100000;

// Reading uses only the length, timestamp and slice tags and skips any other tag number; writing
// emits all six.
constexpr uint16_t kTagLength = 0x0000;
constexpr uint16_t kTagTimestampLower = 0x0001;
constexpr uint16_t kTagTimestampUpper = 0x0002;
constexpr uint16_t kTagFlagsAndStatus = 0x0003;
constexpr uint16_t kTagChannel = 0x000A;
constexpr uint16_t kTagSliceLength = 0xFFFF;
// Each tag is a 2-byte number followed by a 4-byte value, both little-endian.
constexpr unsigned kTagLengthBytes = 6;
// Every stored frame ends with the 4 bytes of a frame check sequence.
constexpr uint32_t kFcsLength = 4;
// 36 bytes, the six tags WritePacket writes.
constexpr unsigned kRecordHeaderLength = 6 * kTagLengthBytes;

constexpr uint64_t kNanosecondsPerMicrosecond = 1000;
// The epoch in microseconds is 11644473600000000.
constexpr uint64_t kEpochMicroseconds = PEEK9_EPOCH_SECONDS * 1000000;

const char kXmlDeclaration[] = "<?xml nVersion=\"1.0\" encoding=\"UTF-8\"?>";
const char kLineEnd[] = "\r\n";

// Little-endian read: bytes 78 56 34 12 give 0x12345678. The top byte is widened to uint32_t
// before its shift, so a set top bit does not pass through a signed int.
uint32_t Little32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// Appends the low `size` bytes, lowest first: 0x200 with size 4 gives 00 02 00 00.
void PutLittle(std::string& out, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        out += static_cast<char>(value >> (8 * i));
}

void PutLittle(unsigned char* out, uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// 12 bytes in all: the 4 tag bytes as given, the text length, then the flags.
void PutSectionHeader(std::string& out, const char tag[4], size_t textLength)
{
    out.append(tag, 4);
    PutLittle(out, textLength, 4);
    PutLittle(out, kSectionFlags, 4);
}

// The decimal number between <name> and </name>; false when either is
// missing or out of order.
bool FindNumber(const std::string& text, const char* name, uint32_t* value)
{
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    const size_t begin = text.find(open);
    if (begin == std::string::npos)
        return false;
    const size_t from = begin + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos)
        return false;
    // Leading spaces and tabs are skipped, so the space-padded count written by
    // PEEK9_BuildSections reads back. Digits stop at the first other character and saturate at
    // UINT32_MAX; with no digits the value is 0 and the result is still true. Example:
    // "<PacketCount>      42</PacketCount>" gives 42.
    uint64_t number = 0;
    size_t i = from;
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        number = std::min<uint64_t>(number * 10 + static_cast<unsigned>(text[i] - '0'), UINT32_MAX);
    *value = static_cast<uint32_t>(number);
    return true;
}

// Reads a section header and its text; the tag must be `tag`.
template <class File>
BVRESULT ReadSection(File& file, const char tag[4], std::string& text)
{
    unsigned char header[kSectionHeaderLength];
    unsigned done = 0;
    if (file.Read(header, sizeof(header), &done) != BV_OK || std::memcmp(header, tag, 4) != 0)
        return DOM_E_BADHEADER;
    const uint32_t length = Little32(header + 4);
    // The section is rejected when its length is zero, above kMaxSectionText, or not smaller than
    // the whole file.
    if (length == 0 || length > kMaxSectionText || length >= file.GetSize())
        return DOM_E_BADHEADER;
    text.assign(length, '\0');
    return file.Read(text.data(), length, &done) == BV_OK ? BV_OK : DOM_E_BADHEADER;
}

template <class File>
BVRESULT ReadSections(File& file, PEEK9_SESSION& session)
{
    std::string text;
    if (file.Seek(0, 0) != BV_OK || ReadSection(file, "\x7Fver", text) != BV_OK ||
        !FindNumber(text, "FileVersion", &session.fileVersion))
        return DOM_E_BADHEADER;
    if (ReadSection(file, "sess", text) != BV_OK || !FindNumber(text, "MediaType", &session.mediaType) ||
        !FindNumber(text, "MediaSubType", &session.mediaSubType) ||
        !FindNumber(text, "PacketCount", &session.packetCount))
        return DOM_E_BADHEADER;
    // The packet section is checked by tag only; its length and flags are read past unchecked. A
    // wrong tag reports a bad index rather than a bad header.
    unsigned char header[kSectionHeaderLength];
    unsigned done = 0;
    if (file.Read(header, 4, &done) != BV_OK || std::memcmp(header, "pkts", 4) != 0)
        return DOM_E_BADINDEX;
    if (file.Read(header + 4, kSectionHeaderLength - 4, &done) != BV_OK)
        return DOM_E_BADINDEX;
    // Records begin right after the 12-byte packet section header.
    session.firstRecord = file.GetPosition();
    return BV_OK;
}

// Sub-type 0 maps to Ethernet, 1 and 4 to wireless LAN, and anything else to 0.
uint8_t MediumOfSubType(uint32_t subType)
{
    switch (subType) {
    case 0:
        return BV_PACKET_MEDIUM_ETHERNET;
    case 1:
    case 4:
        return BV_PACKET_MEDIUM_WLAN;
    default:
        return 0;
    }
}

// Optionally indents with two tabs; ends with CRLF unless `lineEnd` is false.
void AddLine(std::string& text, bool indented, const std::string& line, bool lineEnd = true)
{
    if (indented)
        text += "\t\t";
    text += line;
    if (lineEnd)
        text += kLineEnd;
}

} // namespace

std::string PEEK9_BuildSections(uint32_t packetCount, time_t now)
{
    std::string version;
    AddLine(version, false, kXmlDeclaration);
    AddLine(version, true, "<VersionInfo>");
    AddLine(version, false, "<FileVersion>9</FileVersion>");
    AddLine(version, true, "<AppVersion>5.1.1.2</AppVersion>");
    AddLine(version, true, "<ProdVersion>2.0.1.0</ProdVersion>");
    AddLine(version, true, "</VersionInfo>");

    // A failed conversion leaves a zeroed time, which prints as "01/00/1900 00:00:00".
    struct tm local {};
    if (!localtime_r(&now, &local))
        local = tm{};
    char timeText[32];
    // Each field is clamped to the range its width allows, so the time text is always 19
    // characters. The count is capped, so "%8u" always gives 8 characters. The session text
    // therefore has the same length when created and at Close, and rewriting it in place never
    // shifts the records.
    std::snprintf(timeText, sizeof(timeText), "%02d/%02d/%04d %02d:%02d:%02d", std::clamp(local.tm_mon + 1, 0, 99),
                  std::clamp(local.tm_mday, 0, 99), std::clamp(local.tm_year + 1900, 0, 9999),
                  std::clamp(local.tm_hour, 0, 99), std::clamp(local.tm_min, 0, 99), std::clamp(local.tm_sec, 0, 99));
    char countText[16];
    std::snprintf(countText, sizeof(countText), "%8u", std::min(packetCount, PEEK9_MAX_PACKETS));

    std::string session;
    AddLine(session, false, kXmlDeclaration);
    AddLine(session, true, "<Session>");
    AddLine(session, true, "<RawTime>1066871103</RawTime>");
    AddLine(session, true, std::string("<Time>") + timeText + "</Time>");
    AddLine(session, true, "<TimeZoneBias>480</TimeZoneBias>");
    AddLine(session, true, "<MediaType>0</MediaType>");
    AddLine(session, true, "<MediaSubType>0</MediaSubType>");
    AddLine(session, true, "<LinkSpeed>54000000</LinkSpeed>");
    AddLine(session, true, std::string("<PacketCount>") + countText + "</PacketCount>");
    AddLine(session, true, "<Domain>1</Domain>");
    // The session text has no final line end.
    AddLine(session, true, "</Session>", false);

    std::string sections;
    PutSectionHeader(sections, "\x7Fver", version.size());
    sections += version;
    PutSectionHeader(sections, "sess", session.size());
    sections += session;
    // The packet section header carries length 0, and records follow it directly.
    PutSectionHeader(sections, "pkts", 0);
    return sections;
}

int CEtherPeek9File::Probe(FileBufferIO* file)
{
    PEEK9_SESSION session;
    if (!file || file->GetMode() == PFE_FILE_CLOSED || ReadSections(*file, session) != BV_OK)
        return 0;
    // Returns 1 only when the sections parse and the file version is 9.
    return session.fileVersion == PEEK9_VERSION;
}

BVRESULT CEtherPeek9File::WriteSections()
{
    // Writes at the current position, using the current packet count and the current local time.
    const std::string sections = PEEK9_BuildSections(m_session.packetCount, std::time(nullptr));
    return m_file.Write(sections.data(), static_cast<unsigned>(sections.size()), 0);
}

BVRESULT CEtherPeek9File::Open(const char16_t* path, int mode)
{
    BVRESULT result = OpenBufferedFile(path, mode);
    if (result != BV_OK)
        return result;
    // Cleared on each open, so values from a previously opened file are not kept.
    m_session = PEEK9_SESSION{};
    if (m_file.GetSize() == 0) {
        // An empty file is accepted only when creating: fresh sections with count 0 are written
        // and records start right after them. Any failure closes the file.
        if (mode == PFE_MODE_CREATE) {
            m_session.fileVersion = PEEK9_VERSION;
            result = WriteSections();
            m_session.firstRecord = m_file.GetPosition();
            m_recordCounter = 1;
        } else {
            result = DOM_E_BADHEADER;
        }
    } else if ((result = ReadSections(m_file, m_session)) == BV_OK && m_session.fileVersion != PEEK9_VERSION) {
        result = DOM_E_BADHEADER;
    }
    if (result != BV_OK) {
        m_file.Close();
        return result;
    }
    m_recordCounter = 1;
    return BV_OK;
}

BVRESULT CEtherPeek9File::Close()
{
    // The completion step seeks back to offset 0 and rewrites the sections with the final packet
    // count and the closing time. Because their length is unchanged, the records stay in place.
    const BVRESULT result = CloseCompleting([this] {
        const BVRESULT sought = m_file.Seek(0, 0);
        return sought == BV_OK ? WriteSections() : sought;
    });
    m_recordCounter = 1;
    return result;
}

BVRESULT CEtherPeek9File::SeekFirstRecord()
{
    // Uses the offset noted by Open, just after the packet section header.
    return SeekRecordsAt(static_cast<long long>(m_session.firstRecord));
}

void CEtherPeek9File::AddFileInfo(CPFEFileInfoImpl& info)
{
    // Only the packet count from the session text is reported; no start or end time is set.
    info.SetPacketCount(m_session.packetCount);
}

// The timestamp keeps its full resolution: nanoseconds since 1601.
BVRESULT CEtherPeek9File::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // A packet with no captured bytes is skipped and reported as success; nothing is written and
    // the count does not change.
    if (packet->capturedLength == 0)
        return BV_OK;
    if (m_file.GetMode() != PFE_FILE_WRITE)
        return DOM_E_ACCESSMODE;
    // Stops at PEEK9_MAX_PACKETS so the count keeps its 8 digits.
    if (m_session.packetCount >= PEEK9_MAX_PACKETS)
        return DOM_E_FILETOOLARGE;
    // Microseconds since 1970 are shifted to 1601, then scaled to nanoseconds. Example: timestamp
    // 0 gives 11644473600000000 microseconds, stored as 11644473600000000000 nanoseconds and split
    // into the lower and upper 32-bit tags.
    const uint64_t time = (packet->timestamp + kEpochMicroseconds) * kNanosecondsPerMicrosecond;
    const uint16_t captured = packet->capturedLength;
    const uint16_t original = std::max(packet->originalLength, captured);
    // Both length tags count the 4 check bytes written after the frame, so a 60-byte capture is
    // stored with slice 64 and a length of at least 64. Flags, status and channel are written as
    // 0.
    const struct {
        uint16_t tag;
        uint32_t value;
    } tags[] = {
        {kTagLength, original + kFcsLength},
        {kTagTimestampLower, static_cast<uint32_t>(time)},
        {kTagTimestampUpper, static_cast<uint32_t>(time >> 32)},
        {kTagFlagsAndStatus, 0},
        {kTagChannel, 0},
        {kTagSliceLength, captured + kFcsLength},
    };
    unsigned char header[kRecordHeaderLength];
    unsigned char* at = header;
    for (const auto& tag : tags) {
        PutLittle(at, tag.tag, 2);
        PutLittle(at + 2, tag.value, 4);
        at += kTagLengthBytes;
    }
    // The check bytes written after each frame are all zero.
    static const unsigned char kFcs[kFcsLength] = {};
    // A record is the 36-byte tag block, then the captured bytes, then the 4 check bytes. A
    // failure on any write returns before the count changes.
    BVRESULT result = WriteBytes(header, sizeof(header));
    if (result == BV_OK)
        result = WriteBytes(packet->GetData(), captured);
    if (result == BV_OK)
        result = WriteBytes(kFcs, sizeof(kFcs));
    if (result != BV_OK)
        return result;
    ++m_session.packetCount;
    // The record counter follows the number of records written.
    m_recordCounter = m_session.packetCount;
    return BV_OK;
}

BVRESULT CEtherPeek9File::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    const long long start = static_cast<long long>(m_file.GetPosition());
    uint32_t length = 0;
    uint32_t slice = 0;
    uint64_t time = 0;
    bool sawLength = false;
    // Tags are read until the slice tag. The two timestamp halves may come in either order, and
    // each replaces only its own half.
    for (;;) {
        unsigned char tag[kTagLengthBytes];
        unsigned done = 0;
        const BVRESULT result = m_file.Read(tag, sizeof(tag), &done);
        if (result != BV_OK)
            return PFE_RefuseRecord(m_file, start, result);
        const uint16_t number = static_cast<uint16_t>(tag[0] | tag[1] << 8);
        const uint32_t value = Little32(tag + 2);
        if (number == kTagSliceLength) {
            slice = value;
            break;
        }
        if (number == kTagLength) {
            // A second length tag cannot belong to a sound record.
            if (sawLength)
                return PFE_RefuseRecord(m_file, start, DOM_E_NOPACKET);
            sawLength = true;
            length = value;
        } else if (number == kTagTimestampLower) {
            time = (time & 0xFFFFFFFF00000000ull) | value;
        } else if (number == kTagTimestampUpper) {
            time = (time & 0xFFFFFFFFull) | static_cast<uint64_t>(value) << 32;
        }
    }
    // A zero slice means the whole frame was stored.
    if (slice == 0)
        slice = length;
    // Both lengths count the stored frame check sequence.
    if (length < kFcsLength || slice < kFcsLength || slice - kFcsLength > 0xFFFF)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    // Example: length 68 and slice 0 give slice 68, a 64-byte capture and an original length of
    // 64. The original length is never below the capture and is capped at 0xFFFF.
    const uint32_t captured = slice - kFcsLength;
    const uint32_t original = std::min<uint32_t>(std::max(length - kFcsLength, captured), 0xFFFF);
    BV_PACKET* packet = nullptr;
    const BVRESULT result = PFE_AddRecordSlotAt(m_file, start, PFE_RECORD_END_UNCHECKED, buffer, captured, reserve,
                                                &packet);
    if (result != BV_OK)
        return result;
    // Converts nanoseconds since 1601 to microseconds, then moves them to 1970; earlier times
    // become 0.
    const uint64_t microseconds = time / kNanosecondsPerMicrosecond;
    packet->packetNumber = m_recordCounter;
    packet->timestamp = microseconds > kEpochMicroseconds ? microseconds - kEpochMicroseconds : 0;
    packet->capturedLength = static_cast<uint16_t>(captured);
    packet->originalLength = static_cast<uint16_t>(original);
    packet->medium = MediumOfSubType(m_session.mediaSubType);
    packet->flags = 0;
    // kFcsLength covers the check bytes stored after the frame, which are not part of the packet
    // data.
    return PFE_FinishRecordRead(m_file, mode, start, packet, captured, &m_recordCounter, kFcsLength,
                                PFE_TAIL::MAY_END_FILE);
}

// Shares its group text and extension with the version 7 format.
PFE_FORMAT(CEtherPeek9File, g_etherPeek9Format, u"etherpeek9/pkt", u"EtherPeek Packet File (V7/V9)",
           u"EtherPeek Packet File (V9)", u"pkt", 131, 2);
