/*
 * Reads and writes bvra capture files. On disk the header is PlainHeader XORed with the signature
 * text. Open writes that scrambled header for a new file, or unscrambles and checks the header of
 * an existing one, and then seeks to the first record. Each record is the 18-byte header followed
 * by at most kMaxStoredLength data bytes. WritePacket can truncate a frame to a limit, and
 * ReadRecord rebuilds packets numbered by m_recordCounter.
 */
#include "BVRAPktFile.h"

#include "BrimvaleFormats.h"

#include <cstring>

namespace {
// Flags that describe a record's memory layout, not the frame.
constexpr uint32_t kLayoutFlags = PACKET_FLAG_TRAILER_BLOCK | PACKET_FLAG_DATA_BY_POINTER | PACKET_FLAG_EXTENSION;
} // namespace

void BVRAPktFile::Scramble(unsigned char* bytes, unsigned length)
{
    // The 42-byte header is longer than the 37-byte key, so header bytes 37 to 41 reuse key bytes
    // 0 to 4.
    for (unsigned i = 0; i < length; ++i)
        bytes[i] ^= static_cast<unsigned char>(kSignature[i % kKeyLength]);
}

BVRA_FILE_HEADER BVRAPktFile::PlainHeader()
{
    BVRA_FILE_HEADER header{};
    // sizeof includes the NUL, so all 38 signature bytes are filled.
    std::memcpy(header.signature, kSignature, sizeof(kSignature));
    header.one = 1;
    header.zero = 0;
    return header;
}

bool BVRAPktFile::IsValid(const BVRA_FILE_HEADER& plain)
{
    return std::memcmp(plain.signature, kSignature, sizeof(kSignature)) == 0 && plain.one == 1 && plain.zero == 0;
}

int BVRAPktFile::Probe(FileBufferIO* file)
{
    BVRA_FILE_HEADER header{};
    if (!PFE_ReadFileStart(file, &header, sizeof(header)))
        return 0;
    // The header is unscrambled in place before it is checked.
    Scramble(reinterpret_cast<unsigned char*>(&header), sizeof(header));
    return IsValid(header);
}

BVRESULT BVRAPktFile::Open(const char16_t* path, int mode)
{
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Open calls Close first, so reopening drops the previous file.
    Close();
    BVRA_FILE_HEADER header = PlainHeader();
    // The header is scrambled before it is passed on, so a created file gets the scrambled bytes
    // on disk.
    Scramble(reinterpret_cast<unsigned char*>(&header), sizeof(header));
    bool created = false;
    BVRESULT result = OpenWithHeader(path, mode, &header, sizeof(header), &created);
    if (result != BV_OK)
        return result;
    // For a file that already existed, the header buffer is unscrambled again and must pass the
    // same check.
    if (!created) {
        Scramble(reinterpret_cast<unsigned char*>(&header), sizeof(header));
        if (!IsValid(header))
            return DOM_E_BADHEADER;
    }
    return SeekFirstRecord();
}

BVRESULT BVRAPktFile::Close() { return m_file.Close(); }

BVRESULT BVRAPktFile::SeekFirstRecord()
{
    return SeekRecordsAt(sizeof(BVRA_FILE_HEADER));
}

BVRESULT BVRAPktFile::WritePacket(const BV_PACKET* packet, int limit)
{
    if (!packet)
        return DOM_E_INVALIDARG;
    if (packet->capturedLength == 0)
        return BV_OK;
    // The limit is a length: values that would read past the frame are none.
    const unsigned limit16 = static_cast<uint16_t>(limit);
    const bool limited = limit16 != 0xFFFF;
    const unsigned stored = limited && limit16 < packet->capturedLength ? limit16 : packet->capturedLength;
    // The reader takes no longer record.
    if (stored > kMaxStoredLength)
        return DOM_E_FILETOOLARGE;
    BVRA_RECORD_HEADER record{};
    record.storedLength = static_cast<uint16_t>(stored);
    // A limited record gives its stored length as the original length too.
    record.originalLength = limited ? record.storedLength : packet->originalLength;
    // Only the low nibble of the medium is kept.
    record.medium = packet->medium & 0x0F;
    record.flags = packet->flags;
    record.timestamp = packet->timestamp;
    if (WriteBytes(&record, sizeof(record)) != BV_OK)
        return BV_FAIL;
    // A limit of 0 writes the record header with no data.
    return stored ? WriteBytes(packet->GetData(), stored) : BV_OK;
}

BVRESULT BVRAPktFile::ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve)
{
    if (!buffer)
        return DOM_E_INVALIDARG;
    const long long start = static_cast<long long>(m_file.GetPosition());
    BVRA_RECORD_HEADER record;
    unsigned done = 0;
    BVRESULT result = m_file.Read(&record, sizeof(record), &done);
    if (result != BV_OK) {
        // Rewinding to the record start lets the same record be read again.
        m_file.Seek(start, 0);
        return result;
    }
    if (record.storedLength > kMaxStoredLength)
        return BV_FAIL;
    BV_PACKET* packet = PFE_AddRecordSlot(buffer, record.storedLength, reserve);
    if (!packet) {
        m_file.Seek(start, 0);
        return DOM_E_BUFFERFULL;
    }
    packet->capturedLength = record.storedLength;
    packet->originalLength = record.originalLength;
    packet->medium = static_cast<uint8_t>(record.medium & 0x0F);
    packet->packetNumber = m_recordCounter;
    packet->timestamp = record.timestamp;
    packet->flags = record.flags & ~kLayoutFlags;
    // The read finishes at the start position with the packet and its stored length.
    return FinishFrameRead(mode, start, packet, record.storedLength);
}

PFE_FORMAT(BVRAPktFile, g_bvraFormat, u"bvra", u"Brimvale Packet File", u"Brimvale Packet File(v3)", u"rapkt", 7, 118);
