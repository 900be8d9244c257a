/*
 * Reads and writes libpcap capture files through the framework's file base. Open reads the 24-byte
 * header and turns it into host order when the magic is byte-reversed. It then picks how the two
 * record lengths are ordered from the version, and finds the record header layout by test-reading
 * the first two records. ReadRecord decodes each record with that layout into a packet buffer.
 * Writing keeps m_header in memory, fixes its link type from the first packet's medium and writes
 * 16-byte microsecond record headers; Close writes the header back over the start of the file.
 */
#include "LibpcapFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Largest captured or original length a record may carry; it is also the snapshot length of a new
// file and the limit of TestVariant's plausibility check.
constexpr unsigned kMaxRecordData = 0xFFFF;  // what a packet record can hold
constexpr uint64_t kMicroseconds = 1000000;
constexpr uint64_t kNanoseconds = 1000000000;

bool IsMagic(uint32_t magic, bool* swapped)
{
    // Each of the three magic numbers is accepted as written or byte-reversed; the reversed case
    // sets *swapped, so Open converts the header and ReadRecordHeader converts every record.
    switch (magic) {
    case PCAP_MAGIC:
    case PCAP_MAGIC_NANOSECOND:
    case PCAP_MAGIC_MODIFIED:
        *swapped = false;
        return true;
    case __builtin_bswap32(PCAP_MAGIC):
    case __builtin_bswap32(PCAP_MAGIC_NANOSECOND):
    case __builtin_bswap32(PCAP_MAGIC_MODIFIED):
        *swapped = true;
        return true;
    default:
        return false;
    }
}

unsigned HeaderLength(CLibpcapFile::Variant variant)
{
    // Standard, Aix, Nanosecond and None all read the 16 bytes of PCAP_RECORD_HEADER; the longer
    // layouts read bytes that are then ignored.
    switch (variant) {
    case CLibpcapFile::Variant::Bytes20:
        return 20;
    case CLibpcapFile::Variant::Modified24:
    case CLibpcapFile::Variant::Bytes24:
        return 24;
    case CLibpcapFile::Variant::Bytes28:
        return 28;
    default:
        return 16;
    }
}

CLibpcapFile::LengthOrder LengthOrderOf(uint16_t major, uint16_t minor)
{
    // Versions 543.x and 2.0 to 2.2 always exchange the two lengths, 2.3 only when the stored
    // original is below the stored captured length, and every later version takes them as stored.
    if (major == 543 || (major == 2 && minor <= 2))
        return CLibpcapFile::LengthOrder::Exchanged;
    if (major == 2 && minor == 3)
        return CLibpcapFile::LengthOrder::ExchangedWhenSmaller;
    return CLibpcapFile::LengthOrder::AsStored;
}

uint8_t MediumOfLinkType(uint32_t linkType)
{
    // Any link type not listed reads as Ethernet.
    switch (linkType) {
    case PCAP_LINKTYPE_NULL:
        return 0;
    case PCAP_LINKTYPE_TOKEN_RING:
        return BV_PACKET_MEDIUM_TOKEN_RING;
    case PCAP_LINKTYPE_IEEE802_11:
    case PCAP_LINKTYPE_IEEE802_11_RADIOTAP:
        return BV_PACKET_MEDIUM_WLAN;
    default:
        return BV_PACKET_MEDIUM_ETHERNET;
    }
}

// AIX files number their link types after the interface types.
bool RewriteAixLinkType(uint32_t& linkType)
{
    // Both 15 and 24 become link type 0; the return value tells DetectVariant that a rewrite
    // happened.
    switch (linkType) {
    case 6:
        linkType = PCAP_LINKTYPE_ETHERNET;
        return true;
    case 9:
        linkType = PCAP_LINKTYPE_TOKEN_RING;
        return true;
    case 15:
    case 24:
        linkType = PCAP_LINKTYPE_NULL;
        return true;
    default:
        return false;
    }
}

// The link type a packet of `medium` is written under; only media that read
// back as themselves (Ethernet, IEEE 802.11) and link type 0 have one.
bool LinkTypeOfMedium(unsigned medium, uint32_t* linkType)
{
    // Medium 0 and link type 0 map to each other in both directions, here and in MediumOfLinkType.
    switch (medium) {
    case 0:
        *linkType = PCAP_LINKTYPE_NULL;
        return true;
    case BV_PACKET_MEDIUM_ETHERNET:
        *linkType = PCAP_LINKTYPE_ETHERNET;
        return true;
    case BV_PACKET_MEDIUM_WLAN:
        *linkType = PCAP_LINKTYPE_IEEE802_11;
        return true;
    default:
        return false;
    }
}

// Standard magic, so microsecond record headers; version 2.4, which LengthOrderOf reads back as
// AsStored; zone and accuracy 0; snapshot length 0xFFFF; Ethernet until the first packet sets the
// link type.
const PCAP_FILE_HEADER kNewFileHeader = {PCAP_MAGIC, 2, 4, 0, 0, kMaxRecordData, PCAP_LINKTYPE_ETHERNET};

} // namespace

CLibpcapFile::CLibpcapFile() : m_header(kNewFileHeader), m_recordArea{} {}

int CLibpcapFile::Probe(FileBufferIO* file)
{
    PCAP_FILE_HEADER header{};
    bool swapped = false;
    // Only the magic is checked, and a match in either byte order is enough.
    return PFE_ReadFileStart(file, &header, sizeof(header)) && IsMagic(header.magic, &swapped);
}

BVRESULT CLibpcapFile::Open(const char16_t* path, int mode)
{
    // A null or empty path is refused before any file held so far is closed.
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Close writes the previous file's header back when that file was open for writing; its result
    // is ignored here.
    Close();
    m_mediumFixed = false;
    m_variant = Variant::None;
    m_swapped = false;
    m_header = kNewFileHeader;
    bool created = false;
    const BVRESULT result = OpenWithHeader(path, mode, &m_header, sizeof(m_header), &created);
    // A created file already holds kNewFileHeader and needs no detection.
    if (result != BV_OK || created)
        return result;
    if (!IsMagic(m_header.magic, &m_swapped))
        return DOM_E_BADHEADER;
    // Every field is converted, so from here on the magic compares against the native constants in
    // DetectVariant.
    if (m_swapped) {
        m_header.magic = __builtin_bswap32(m_header.magic);
        m_header.majorVersion = __builtin_bswap16(m_header.majorVersion);
        m_header.minorVersion = __builtin_bswap16(m_header.minorVersion);
        m_header.timeZone = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(m_header.timeZone)));
        m_header.accuracy = __builtin_bswap32(m_header.accuracy);
        m_header.snapshotLength = __builtin_bswap32(m_header.snapshotLength);
        m_header.linkType = __builtin_bswap32(m_header.linkType);
    }
    m_recordCounter = 1;
    m_lengthOrder = LengthOrderOf(m_header.majorVersion, m_header.minorVersion);
    // Detection test-reads from the current file position and uses m_lengthOrder through
    // ReadRecordHeader, so it must follow the line above.
    m_variant = DetectVariant();
    return m_variant == Variant::None ? DOM_E_BADHEADER : BV_OK;
}

BVRESULT CLibpcapFile::Close()
{
    // Closing a file that is already closed fails without touching it.
    if (m_file.GetMode() == PFE_FILE_CLOSED)
        return BV_FAIL;
    // In write mode the in-memory header, with the link type the first packet set, overwrites the
    // file's first 24 bytes; the first failure among seek, write and close is returned.
    BVRESULT result = m_file.Seek(0, 0);
    if (result == BV_OK && m_file.GetMode() == PFE_FILE_WRITE)
        result = m_file.Write(&m_header, sizeof(m_header), 0);
    const BVRESULT closed = m_file.Close();
    return result != BV_OK ? result : closed;
}

BVRESULT CLibpcapFile::SeekFirstRecord()
{
    return SeekRecordsAt(sizeof(PCAP_FILE_HEADER));
}

BVRESULT CLibpcapFile::ReadRecordHeader(unsigned length, PCAP_RECORD_HEADER& header)
{
    unsigned done = 0;
    // Reads the whole layout length, at most 28 bytes, which is the size of m_recordArea; bytes
    // past the first 16 stay there unused.
    const BVRESULT result = m_file.Read(m_recordArea, length, &done);
    if (result != BV_OK)
        return result;
    std::memcpy(&header, m_recordArea, sizeof(header));
    if (m_swapped) {
        header.seconds = __builtin_bswap32(header.seconds);
        header.fraction = __builtin_bswap32(header.fraction);
        header.capturedLength = __builtin_bswap32(header.capturedLength);
        header.originalLength = __builtin_bswap32(header.originalLength);
    }
    // Example: a 2.3 file that stores captured 60 and original 40 has its original below captured,
    // so the values become captured 40 and original 60.
    const bool exchange = m_lengthOrder == LengthOrder::Exchanged ||
                          (m_lengthOrder == LengthOrder::ExchangedWhenSmaller &&
                           header.originalLength < header.capturedLength);
    if (exchange)
        std::swap(header.capturedLength, header.originalLength);
    return BV_OK;
}

// A layout passes when the first record header is missing or implausible,
// or when the header behind the first record is plausible; the end of the
// file there passes the standard layout only.
bool CLibpcapFile::TestVariant(Variant variant)
{
    // The position is saved in start and restored at the end, so a test leaves the file where it
    // found it.
    const unsigned length = HeaderLength(variant);
    const long long start = static_cast<long long>(m_file.GetPosition());
    auto plausible = [](const PCAP_RECORD_HEADER& h) {
        return h.capturedLength <= kMaxRecordData && h.originalLength <= kMaxRecordData;
    };
    bool passes = true;
    PCAP_RECORD_HEADER header;
    if (ReadRecordHeader(length, header) == BV_OK && plausible(header)) {
        // Only the captured bytes follow a header, also when there are none.
        if (m_file.Seek(header.capturedLength, 1) != BV_OK ||
            ReadRecordHeader(length, header) != BV_OK)
            passes = variant == Variant::Standard;
        else
            passes = plausible(header);
    }
    m_file.Seek(start, 0);
    return passes;
}

CLibpcapFile::Variant CLibpcapFile::DetectVariant()
{
    // The nanosecond magic fixes the layout without any test.
    if (m_header.magic == PCAP_MAGIC_NANOSECOND)
        return Variant::Nanosecond;
    // A standard-magic file whose link type RewriteAixLinkType knows is taken as Aix, with its
    // link type rewritten, before any layout is tested.
    if (m_header.magic == PCAP_MAGIC && RewriteAixLinkType(m_header.linkType))
        return Variant::Aix;
    // Order matters: the first layout that passes wins, so the 16-byte layout is preferred. The
    // modified magic is the only one left for the else branch.
    static const Variant kStandardTried[] = {Variant::Standard, Variant::Bytes24, Variant::Bytes20};
    static const Variant kModifiedTried[] = {Variant::Modified24, Variant::Bytes28};
    if (m_header.magic == PCAP_MAGIC) {
        for (Variant variant : kStandardTried)
            if (TestVariant(variant))
                return variant;
    } else {
        for (Variant variant : kModifiedTried)
            if (TestVariant(variant))
                return variant;
    }
    return Variant::None;
}

BVRESULT CLibpcapFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    // start is the record's offset; PFE_RefuseRecord and PFE_AddRecordSlotAt both get it so they
    // can act on the record from its beginning.
    const long long start = static_cast<long long>(m_file.GetPosition());
    PCAP_RECORD_HEADER header;
    BVRESULT result = ReadRecordHeader(HeaderLength(m_variant), header);
    if (result != BV_OK)
        return PFE_RefuseRecord(m_file, start, result);

    // The captured bytes that follow must fit a packet record; a record
    // with none is delivered empty.
    if (header.capturedLength > kMaxRecordData)
        return PFE_RefuseRecord(m_file, start, BV_FAIL);
    const uint32_t captured = header.capturedLength;
    // Original lengths above 0xFFFF are clamped to fit the 16-bit packet fields.
    const uint32_t original = std::min<uint32_t>(header.originalLength, kMaxRecordData);
    BV_PACKET* packet = nullptr;
    result = PFE_AddRecordSlotAt(m_file, start, PFE_RECORD_END_UNCHECKED, buffer, captured, reserve, &packet);
    if (result != BV_OK)
        return result;
    packet->packetNumber = m_recordCounter;
    // The uint64_t constants make both products 64-bit, so seconds times 10^9 does not wrap.
    // Nanoseconds become microseconds through the division by 1000; for example, 2 s and 1500 ns
    // give 2000001 µs.
    if (m_variant == Variant::Nanosecond)
        packet->timestamp = (header.seconds * kNanoseconds + header.fraction) / 1000;
    else
        packet->timestamp = header.seconds * kMicroseconds + header.fraction;
    // The smaller length is taken as captured and the larger as original, so a record whose
    // original is below captured still yields original ≥ captured.
    packet->capturedLength = static_cast<uint16_t>(std::min(captured, original));
    packet->originalLength = static_cast<uint16_t>(std::max(captured, original));
    packet->medium = MediumOfLinkType(m_header.linkType);
    packet->flags = 0;
    // The full captured count, not the packet's 16-bit field, tells FinishFrameRead how many frame
    // bytes follow.
    return FinishFrameRead(mode, start, packet, captured);
}

BVRESULT CLibpcapFile::AdoptMedium(unsigned medium)
{
    uint32_t linkType = 0;
    if (!LinkTypeOfMedium(medium, &linkType))
        return DOM_E_INVALIDARG;
    // Once the first packet has fixed the link type, a later packet must map to the same one.
    if (m_mediumFixed)
        return linkType == m_header.linkType ? BV_OK : DOM_E_INVALIDARG;
    m_header.linkType = linkType;
    m_mediumFixed = true;
    return BV_OK;
}

void CLibpcapFile::FillRecordHeader(const BV_PACKET* packet, uint32_t capturedLength,
                                    PCAP_RECORD_HEADER& header) const
{
    // Always the microsecond layout; for example, timestamp 3000250 gives seconds 3 and fraction
    // 250.
    header.seconds = static_cast<uint32_t>(packet->timestamp / kMicroseconds);
    header.fraction = static_cast<uint32_t>(packet->timestamp % kMicroseconds);
    header.capturedLength = capturedLength;
    header.originalLength = packet->originalLength;
}

BVRESULT CLibpcapFile::WritePacket(const BV_PACKET* packet, int)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    // An empty packet succeeds without writing a record.
    if (packet->capturedLength == 0)
        return BV_OK;
    BVRESULT result = AdoptMedium(packet->medium);
    if (result != BV_OK)
        return result;
    PCAP_RECORD_HEADER header;
    FillRecordHeader(packet, packet->capturedLength, header);
    // The medium check ran first, so a refused packet writes nothing; otherwise a 16-byte record
    // header is followed by the data.
    return WriteRecord(&header, sizeof(header), packet->GetData(), packet->capturedLength);
}

BVRESULT CLibpcapFile::BuildRecordHeader(const BV_PACKET* packet, void* out, int* outLength, unsigned maxCaptured)
{
    if (!packet || !out)
        return DOM_E_INVALIDARG;
    // Unlike WritePacket, an empty packet fails here. The captured length is cut to maxCaptured,
    // and out must hold 16 bytes.
    if (packet->capturedLength == 0)
        return BV_FAIL;
    const BVRESULT result = AdoptMedium(packet->medium);
    if (result != BV_OK)
        return result;
    PCAP_RECORD_HEADER header;
    FillRecordHeader(packet, std::min<uint32_t>(packet->capturedLength, maxCaptured), header);
    std::memcpy(out, &header, sizeof(header));
    if (outLength)
        *outLength = sizeof(header);
    return BV_OK;
}

// Registers the format descriptor with its names and the cap and pcap extensions.
PFE_FORMAT(CLibpcapFile, g_libpcapFormat, u"Libpcap/cap", u"libpcap(Wireshark,Ethereal,Tcpdump,etc.)",
           u"libpcap(Wireshark,Ethereal,Tcpdump,etc.)", u"cap;pcap", 515, 118);
PFE_FORMAT_MODULE(CLibpcapFileModule, &g_libpcapFormat);
