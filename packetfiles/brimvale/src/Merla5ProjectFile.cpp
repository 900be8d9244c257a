/*
 * Reads a project file that is stored as a compound file. Open checks the version in the document
 * summary stream, then hands the "Packet Buffer" stream under "Project Data" to LoadBuffer, which
 * validates its framing and keeps the record bytes in memory. ReadPacket walks those records: it
 * starts at firstRecord, follows each record's length, jumps back to offset 0 after wrapRecord,
 * and stops after lastRecord. SeekFirstRecord restarts the walk, and Close frees the buffer and
 * the descriptor. Every write, seek and rewind call fails.
 */
#include "Merla5ProjectFile.h"

#include "BrimvaleFormats.h"
#include "BrimvaleOsFile.h"
#include "CompoundFile.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const BVPFE_FORMAT_DESCRIPTOR g_merla5ProjectFormat = {
    u"merla5/bvcproj", u"Brimvale Packet File", u"Brimvale Project File (v5)", u"bvcproj", 465, 2,
    &CMerla5ProjectFile::Probe, &PFE_CreateFile<CMerla5ProjectFile>,
};

namespace {

// {D5CDD505-2E9C-101B-9397-08002B2CF9AE} as stored.
const unsigned char kUserPropertiesId[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                             0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr int64_t kVersionNumber = 501;
constexpr uint64_t kMaxSummaryLength = 1u << 20;
constexpr auto kCloseWait = std::chrono::milliseconds(100000);

// Copies one T from bytes at *at and moves *at past it. If fewer than sizeof(T) bytes remain, it
// returns false and leaves *at as it was. Callers must keep *at at or below bytes.size();
// otherwise the subtraction wraps.
template <class T>
bool Take(const std::vector<unsigned char>& bytes, size_t* at, T* out)
{
    if (bytes.size() - *at < sizeof(T))
        return false;
    std::memcpy(out, &bytes[*at], sizeof(T));
    *at += sizeof(T);
    return true;
}

} // namespace

CMerla5ProjectFile::~CMerla5ProjectFile() { Close(); }

// Only a compound file can be a project file; anything else is left to the
// other formats.
int CMerla5ProjectFile::Probe(FileBufferIO* file)
{
    // The file must be non-empty and its first 8 bytes must carry the compound-file signature.
    unsigned char signature[8];
    return file && file->GetSize() != 0 && PFE_ReadFileStart(file, signature, sizeof(signature)) &&
           CCompoundFile::HasSignature(signature, sizeof(signature));
}

BVRESULT CMerla5ProjectFile::Open(const char16_t* path, int)
{
    // Any earlier file and buffer are released first. If a later step fails, m_fd stays open until
    // the next Close or Open.
    Close();
    if (!path || !path[0])
        return DOM_E_EMPTYPATH;
    // Reading never creates the file.
    m_fd = brimvale::OpenRegularFile(path, O_RDONLY);
    if (m_fd < 0)
        return DOM_E_EMPTYPATH;
    m_readBytes = 0;
    CCompoundFile storage;
    if (!storage.Open(m_fd))
        return DOM_E_NOTOPEN;
    const BVRESULT result = CheckVersion(storage);
    if (result != BV_OK)
        return result;
    const int data = storage.FindChild(CCompoundFile::kRoot, u"Project Data", CCompoundFile::kStorage);
    const int stream = storage.FindChild(data, u"Packet Buffer", CCompoundFile::kStream);
    std::vector<unsigned char> bytes;
    // The stream read is capped at the size of the file on disk.
    if (stream == CCompoundFile::kNone || !storage.ReadStream(stream, bytes, brimvale::FileSizeOf(m_fd)))
        return DOM_E_BADHEADER;
    return LoadBuffer(bytes);
}

BVRESULT CMerla5ProjectFile::CheckVersion(const CCompoundFile& storage) const
{
    // Two layouts are accepted. If there are exactly two user properties, an integer "Version"
    // must equal 501. Otherwise a text "Project Version" must be "5.0.1" or "6.0".
    const int summary =
        storage.FindChild(CCompoundFile::kRoot, u"\x05" u"DocumentSummaryInformation", CCompoundFile::kStream);
    std::vector<unsigned char> bytes;
    CPropertySet properties;
    if (summary == CCompoundFile::kNone || !storage.ReadStream(summary, bytes, kMaxSummaryLength) ||
        !properties.Load(bytes, kUserPropertiesId))
        return DOM_E_BADHEADER;
    if (properties.CountProperties() == 2) {
        int64_t version = 0;
        return properties.GetInteger(u"Version", &version) && version == kVersionNumber ? BV_OK : DOM_E_BADHEADER;
    }
    std::u16string version;
    if (!properties.GetText(u"Project Version", &version))
        return DOM_E_BADHEADER;
    return version == u"5.0.1" || version == u"6.0" ? BV_OK : DOM_E_BADHEADER;
}

BVRESULT CMerla5ProjectFile::LoadBuffer(const std::vector<unsigned char>& stream)
{
    auto loaded = std::make_unique<CBVPacketBuffer5>();
    size_t at = 0;
    uint32_t marker = 0, version = 0, kept = 0, check = 0, checkXor = 0, length = 0, endMarker = 0;
    PROJECT_BUFFER_HEADER header{};
    // The stream holds marker, version, kept, check, checkXor, header, length, the data bytes,
    // then the marker again. checkXor must equal check ^ kCheckConstant. length is compared with
    // the bytes left rather than added to at, so a huge length cannot overflow. On any failure
    // m_loaded keeps its previous value.
    if (!Take(stream, &at, &marker) || marker != kMarker || !Take(stream, &at, &version) ||
        version != kBufferVersion || !Take(stream, &at, &kept) || !Take(stream, &at, &check) ||
        !Take(stream, &at, &checkXor) || checkXor != (check ^ kCheckConstant) || !Take(stream, &at, &header) ||
        header.version != kBufferVersion || !Take(stream, &at, &length) || length > stream.size() - at)
        return DOM_E_BUFFERFULL;
    loaded->data.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if (!Take(stream, &at, &endMarker) || endMarker != kMarker)
        return DOM_E_BUFFERFULL;
    loaded->header = header;
    m_loaded = std::move(loaded);
    // Runs after m_loaded is replaced, so that m_visited is sized to the new data.
    SeekFirstRecord();
    return BV_OK;
}

void CMerla5ProjectFile::FreeBuffer()
{
    if (!m_loaded)
        return;
    // Whoever holds the buffer gets time to finish with it.
    const bool locked = m_loaded->lock.try_lock_for(kCloseWait);
    if (locked)
        m_loaded->lock.unlock();
    m_loaded.reset();
}

BVRESULT CMerla5ProjectFile::Close()
{
    FreeBuffer();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    // With m_loaded now null, m_visited becomes empty and the next read starts again from
    // firstRecord.
    SeekFirstRecord();
    return BV_OK;
}

bool CMerla5ProjectFile::HasPackets() const
{
    return m_loaded && m_loaded->header.hasPackets != 0 && !m_loaded->data.empty();
}

BVRESULT CMerla5ProjectFile::ReadPacket(BV_PACKET** out, int recognise)
{
    if (!out)
        return DOM_E_INVALIDARG;
    if (!HasPackets() || m_loaded->header.firstRecord < 0)
        return DOM_E_BADINDEX;
    std::lock_guard<std::timed_mutex> guard(m_loaded->lock);
    const std::vector<unsigned char>& data = m_loaded->data;
    const PROJECT_BUFFER_HEADER& header = m_loaded->header;
    PROJECT_PACKET_RECORD record{};
    // m_current of -1 means nothing has been read yet, so the walk begins at firstRecord.
    int64_t next = header.firstRecord;
    if (m_current >= 0) {
        if (m_current == header.lastRecord)
            return DOM_E_BADINDEX;
        std::memcpy(&record, &data[static_cast<size_t>(m_current)], sizeof(record));
        // Example: m_current 100 with recordLength 64 gives next 164, but if 100 is wrapRecord
        // then next is 0.
        next = m_current == header.wrapRecord ? 0 : m_current + record.recordLength;
    }
    // A record met twice means a ring that never reaches its last record.
    if (next < 0 || static_cast<uint64_t>(next) > data.size() - sizeof(record) || m_visited[static_cast<size_t>(next)])
        return DOM_E_BADINDEX;
    std::memcpy(&record, &data[static_cast<size_t>(next)], sizeof(record));
    const size_t dataStart = brimvale::V1DataStart(record);
    // The captured bytes must lie inside the record's own length and inside the buffer.
    if (dataStart + record.capturedLength > record.recordLength ||
        dataStart + record.capturedLength > data.size() - static_cast<size_t>(next))
        return DOM_E_BADINDEX;

    // m_output only grows and is reused. The returned packet points into it, so it is only valid
    // until the next ReadPacket.
    const size_t capacity = size_t{record.capturedLength} + kOutputReserve;
    if (m_output.size() < capacity)
        m_output.resize(capacity);
    std::memset(m_output.data(), 0, BV_PACKET::kHeaderLength);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(m_output.data());
    // The 16-bit recordLength field is clamped to 0xFFFF.
    packet->recordLength = static_cast<uint16_t>(std::min<size_t>(capacity, 0xFFFF));
    brimvale::TakeV1Fields(packet, record);
    packet->flags = record.flags;
    std::memcpy(packet->GetData(), &data[static_cast<size_t>(next) + dataStart], record.capturedLength);
    if (recognise)
        PFE_RecognisePacket(packet, m_context);
    m_current = next;
    m_visited[static_cast<size_t>(next)] = true;
    // Counts the record's header, captured and trailing bytes as consumed.
    m_readBytes += static_cast<uint16_t>(dataStart + record.furtherLength + record.capturedLength);
    *out = packet;
    return BV_OK;
}

BVRESULT CMerla5ProjectFile::SeekFirstRecord()
{
    m_current = -1;
    m_visited.assign(m_loaded ? m_loaded->data.size() : 0, false);
    m_readBytes = 0;
    return BV_OK;
}

BVRESULT CMerla5ProjectFile::GetFileInfo(CPFEFileInfo** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    if (!HasPackets())
        return DOM_E_NOTOPEN;
    auto* info = new (std::nothrow) CPFEFileInfoImpl;
    if (!info)
        return DOM_E_OUTOFMEMORY;
    // Only size, format name and packet count are filled in; the count comes from the buffer
    // header, not from walking the records.
    info->m_flags = PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME | PFE_INFO_PACKET_COUNT;
    info->m_fileSize = brimvale::FileSizeOf(m_fd);
    info->m_formatName = g_merla5ProjectFormat.key;
    info->m_packetCount = m_loaded->header.packetCount;
    *out = info;
    return BV_OK;
}

// Always reports read mode.
BVRESULT CMerla5ProjectFile::GetMode(int* out) { return Store(out, PFE_MODE_READ); }

// Read only: nothing is written, moved or searched.
BVRESULT CMerla5ProjectFile::WritePacketData(const void*, unsigned short, unsigned short, int, unsigned long long, int)
{
    return BV_FAIL;
}
BVRESULT CMerla5ProjectFile::WritePacket(const BV_PACKET*, int) { return BV_FAIL; }
BVRESULT CMerla5ProjectFile::WriteBuffer(CBVPacketBuffer*, int) { return BV_FAIL; }
BVRESULT CMerla5ProjectFile::Rewind(int, unsigned long long) { return BV_FAIL; }
BVRESULT CMerla5ProjectFile::Seek(long long, int) { return BV_FAIL; }
