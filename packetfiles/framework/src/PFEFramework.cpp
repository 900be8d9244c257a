/*
 * Gives packet-file format modules a shared toolkit. It lists, finds and probes format
 * descriptors, and opens a file through a format's factory. It also drives record reading in a
 * fixed order: read the header with PFE_ReadRecordHeader, reserve a buffer slot with
 * PFE_AddRecordSlotAt, then consume the data with PFE_FinishRecordRead. Every refusal along that
 * path goes through PFE_RefuseRecord, which puts the file back at the record start. The remaining
 * helpers tag a read packet with recognised layers or wrap raw bytes in a packet for writing.
 */
#include "pfeframework.h"

#include <algorithm>

const char16_t* PFE_BuildFormatList(CBVXmlParser& doc, const PFEFormatList& formats)
{
    // Clears the document so each call starts fresh; an empty list yields an EnumFormat element
    // with no children.
    doc.SetDoc(u"");
    doc.AddElem(u"EnumFormat");
    doc.IntoElem();
    for (const BVPFE_FORMAT_DESCRIPTOR* format : formats) {
        doc.AddElem(u"FileFormat");
        doc.AddAttrib(u"format", format->key);
        doc.AddAttrib(u"name", format->name);
        doc.AddAttrib(u"ext", format->extensions);
        // Capability and medium are written as plain unsigned numbers.
        doc.AddAttrib(u"capability", static_cast<unsigned>(format->capability));
        doc.AddAttrib(u"medium", static_cast<unsigned>(format->medium));
        doc.AddAttrib(u"module", format->group);
    }
    doc.OutOfElem();
    // The returned text comes from the document, so it is tied to the document passed in.
    return doc.GetDoc();
}

const BVPFE_FORMAT_DESCRIPTOR* PFE_FindFormat(const PFEFormatList& formats, const char16_t* key)
{
    // A null or empty key never matches, even if a descriptor has an empty key.
    if (!key || !key[0])
        return nullptr;
    for (const BVPFE_FORMAT_DESCRIPTOR* format : formats) {
        // The first descriptor in list order whose key compares equal wins, so a duplicate key
        // later in the list is never returned.
        if (bvtext::Compare(format->key, key) == 0)
            return format;
    }
    return nullptr;
}

const BVPFE_FORMAT_DESCRIPTOR* PFE_ProbeFormats(const PFEFormatList& formats, const char16_t* path)
{
    // One read-only handle is shared by every probe; each probe that uses PFE_ReadFileStart
    // rewinds it first, so a failed probe cannot shift where the next one reads.
    FileBufferIO file;
    if (file.Open(path, PFE_OPEN_READ) != BV_OK)
        return nullptr;
    const BVPFE_FORMAT_DESCRIPTOR* found = nullptr;
    for (const BVPFE_FORMAT_DESCRIPTOR* format : formats) {
        if (format->probe && format->probe(&file)) {
            found = format;
            break;
        }
    }
    // Closed on both outcomes, match or no match.
    file.Close();
    return found;
}

BVRESULT PFE_OpenFormatFile(const BVPFE_FORMAT_DESCRIPTOR* format, const char16_t* path, int mode, CPFEFile** out)
{
    // Every failure here becomes BV_FAIL, the specific open error is dropped, and out is left
    // unchanged.
    if (!format || !format->create)
        return BV_FAIL;
    CPFEFile* file = format->create();
    if (!file)
        return BV_FAIL;
    if (file->Open(path, mode) != BV_OK) {
        // The object made by the factory is released when Open fails, so the caller never owns it.
        file->Release();
        return BV_FAIL;
    }
    *out = file;
    return BV_OK;
}

bool PFE_ReadFileStart(FileBufferIO* file, void* header, unsigned length)
{
    unsigned done = 0;
    // Fails for a null or closed file, or when the rewind or the read fails.
    return file && file->GetMode() != PFE_FILE_CLOSED && file->Rewind() == BV_OK &&
           file->Read(header, length, &done) == BV_OK;
}

BV_PACKET* PFE_AddRecordSlot(CBVPacketBuffer* buffer, unsigned dataLength, unsigned short reserve)
{
    constexpr unsigned kSlotMargin = 192;
    if (dataLength > 0xFFFF)
        return nullptr;
    // The margin is added and then clamped to 16 bits, for example 100 gives 292, and 0xFFF0 gives
    // 0x100B0, which becomes 0xFFFF.
    const unsigned capacity = std::min(dataLength + kSlotMargin, 0xFFFFu);
    return buffer->AddPacket(0, 0, static_cast<uint16_t>(capacity), reserve);
}

BVRESULT PFE_ReadRecordHeader(CBVFileImpl& file, long long* start, void* header, unsigned length)
{
    *start = static_cast<long long>(file.GetPosition());
    unsigned done = 0;
    const BVRESULT result = file.Read(header, length, &done);
    return result == BV_OK ? BV_OK : PFE_RefuseRecord(file, *start, result);
}

BVRESULT PFE_RefuseRecord(CBVFileImpl& file, long long start, BVRESULT result)
{
    // Absolute seek back to the record start, so a refused record can be attempted again; the
    // caller's result passes through unchanged.
    file.Seek(start, 0);
    return result;
}

BVRESULT PFE_AddRecordSlotAt(CBVFileImpl& file, long long start, uint64_t recordEnd, CBVPacketBuffer* buffer,
                             unsigned captured, unsigned short reserve, BV_PACKET** packet)
{
    // A record that would run past the end of the file is refused as truncated.
    if (recordEnd > file.GetSize())
        return PFE_RefuseRecord(file, start, DOM_E_NOPACKET);
    *packet = PFE_AddRecordSlot(buffer, captured, reserve);
    return *packet ? BV_OK : PFE_RefuseRecord(file, start, DOM_E_BUFFERFULL);
}

BVRESULT PFE_FinishRecordRead(CBVFileImpl& file, int mode, long long start, BV_PACKET* packet, unsigned captured,
                              uint32_t* recordCounter, unsigned tail, PFE_TAIL tailKind)
{
    // Mode 2 returns to the record start without counting it, so the next call sees the same
    // record.
    if (mode == 2)
        return file.Seek(start, 0);
    ++*recordCounter;
    // Mode 1 and empty records skip the data and tail relative to the current position instead of
    // reading them.
    if (mode == 1 || captured == 0)
        return file.Seek(static_cast<long long>(captured) + tail, 1);
    unsigned done = 0;
    const BVRESULT result = file.Read(packet->GetData(), captured, &done);
    if (result != BV_OK || tail == 0)
        return result;
    const BVRESULT stepped = file.Seek(tail, 1);
    // A failed tail skip matters only when the tail is REQUIRED; otherwise the read still
    // succeeds.
    return tailKind == PFE_TAIL::REQUIRED ? stepped : BV_OK;
}

void PFE_RecognisePacket(BV_PACKET* packet, BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!context)
        return;
    if (!BVPRE_RecognisePacket(packet->GetData(), packet->capturedLength,
                               static_cast<BV_PACKET_MEDIUM>(packet->medium), context) ||
        context->itemCount == 0)
        return;
    // Only the low four bits of the item count are used, and no more than kMaxLayers layers are
    // kept.
    const unsigned count = std::min<unsigned>(context->itemCount & 0x0F, BV_PACKET::kMaxLayers);
    // Layers go only where the record says it has room, so that a record
    // copied by its length keeps them; otherwise the packet has none.
    const size_t listOffset = packet->GetLayerListOffset();
    if (packet->recordLength < listOffset + BV_PACKET::kLayerItemLength * count)
        return;
    packet->StoreLayers(context->items, count);
}

BVRESULT PFE_WritePacketData(CPFEFile* file, const void* data, unsigned short capturedLength,
                             unsigned short originalLength, int medium, unsigned long long timestamp, int limit)
{
    if (!data && capturedLength)
        return DOM_E_INVALIDARG;
    // A zeroed stack packet holds only the header and a pointer to the caller's bytes, so nothing
    // is copied before WritePacket.
    alignas(8) unsigned char scratch[BV_PACKET::kHeaderLength + BV_PACKET::kDataPointerLength] = {};
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(scratch);
    packet->recordLength = sizeof(scratch);
    packet->capturedLength = capturedLength;
    packet->originalLength = originalLength;
    // Only the low four bits of the medium are kept.
    packet->medium = static_cast<uint8_t>(medium & 0x0F);
    packet->timestamp = timestamp;
    packet->SetDataPointer(static_cast<const unsigned char*>(data));
    return file->WritePacket(packet, limit);
}
