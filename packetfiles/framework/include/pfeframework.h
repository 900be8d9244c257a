// The framework compiled into every format module: module registration, the
// module object that lists, selects and probes its formats, and the file
// templates that give every format the same read path (records into a
// packet buffer, optional recognition) and write paths over the buffered
// file. A format's file class has one shape (PFE_FORMAT_FILE) whose hooks
// the format fills; PFE_FORMAT and PFE_FORMAT_MODULE register it.
#pragma once

#include "BVXmlParser.h"
#include "bvnpl.h"
#include "bvtext.h"
#include "pfefileio.h"
#include "pfeinterfaces.h"

#include <initializer_list>
#include <new>
#include <string>
#include <vector>

// ---- Non-template parts (src/PFEFramework.cpp) ----------------------------

using PFEFormatList = std::vector<const BVPFE_FORMAT_DESCRIPTOR*>;

// The module's format list as XML, rebuilt in `doc`; the text belongs to it.
const char16_t* PFE_BuildFormatList(CBVXmlParser& doc, const PFEFormatList& formats);
// First format whose key equals `key` exactly; null when none or `key` is empty.
const BVPFE_FORMAT_DESCRIPTOR* PFE_FindFormat(const PFEFormatList& formats, const char16_t* key);
// First format, in list order, whose probe accepts the file; null when the
// file cannot be opened for reading or no probe accepts it.
const BVPFE_FORMAT_DESCRIPTOR* PFE_ProbeFormats(const PFEFormatList& formats, const char16_t* path);
// A new file object of `format`, opened with `mode`: 0 with it in `out`, 1
// when it cannot be created or opened.
BVRESULT PFE_OpenFormatFile(const BVPFE_FORMAT_DESCRIPTOR* format, const char16_t* path, int mode, CPFEFile** out);

// The first `length` bytes of a file open for reading, for a probe: false
// when the file is not open or shorter.
bool PFE_ReadFileStart(FileBufferIO* file, void* header, unsigned length);

// The first `length` bytes of `file`, read from offset 0: a FileBufferIO
// for a probe or the buffered file of an open.
template <class File>
BVRESULT PFE_ReadFileHeader(File& file, void* header, unsigned length)
{
    unsigned done = 0;
    const BVRESULT result = file.Seek(0, 0);
    return result == BV_OK ? file.Read(header, length, &done) : result;
}

// A slot of `buffer` for a record of `dataLength` frame bytes: room for the
// data and 192 bytes more (as much as the 16-bit capacity allows, never less
// than the data), `reserve` bytes of layer room behind. Null when the data
// cannot be held by a packet record (more than 0xFFFF bytes) or the buffer
// refuses the slot.
BV_PACKET* PFE_AddRecordSlot(CBVPacketBuffer* buffer, unsigned dataLength, unsigned short reserve);

// Recognises the packet and stores its layer list when the record has room
// for it; a packet that cannot be walked or has no room keeps no layers.
void PFE_RecognisePacket(BV_PACKET* packet, BVPRE_RECOGNISING_CONTEXT* context);

// Writes a frame given by its parts through `file`'s WritePacket, wrapped in
// a record that keeps the frame by pointer.
BVRESULT PFE_WritePacketData(CPFEFile* file, const void* data, unsigned short capturedLength,
                             unsigned short originalLength, int medium, unsigned long long timestamp, int limit);

// ---- Record steps of the format modules -----------------------------------
// A record is read from `start`, the position before it; a record that is
// refused leaves the position there, so that a failed read stays failed.

// Reads a record's fixed header of `length` bytes at the position, which is
// stored in *start; on failure the position goes back there.
BVRESULT PFE_ReadRecordHeader(CBVFileImpl& file, long long* start, void* header, unsigned length);

// Goes back to the record at `start`; `result` is returned.
BVRESULT PFE_RefuseRecord(CBVFileImpl& file, long long start, BVRESULT result);

// `recordEnd` for a format that lets the frame read find the end of the file.
constexpr uint64_t PFE_RECORD_END_UNCHECKED = 0;

// A slot of `buffer` for the record at `start` with `captured` frame bytes
// (PFE_AddRecordSlot). A record that ends at `recordEnd`, behind the end of
// the file, is cut short and not read: DOM_E_NOPACKET; a slot refused:
// DOM_E_BUFFERFULL. On either the position goes back to `start`.
BVRESULT PFE_AddRecordSlotAt(CBVFileImpl& file, long long start, uint64_t recordEnd, CBVPacketBuffer* buffer,
                             unsigned captured, unsigned short reserve, BV_PACKET** packet);

// Whether the bytes that follow a frame up to the next record (padding,
// trailers) may be missing at the end of the file.
enum class PFE_TAIL { REQUIRED, MAY_END_FILE };

// The end of ReadRecord once the packet's header fields are set, by `mode`:
// 2 goes back to the record at `start`; otherwise the record counter
// advances and 1 steps over the `captured` frame bytes and the `tail`
// behind them, 0 reads the frame into the packet and steps over the tail.
BVRESULT PFE_FinishRecordRead(CBVFileImpl& file, int mode, long long start, BV_PACKET* packet, unsigned captured,
                              uint32_t* recordCounter, unsigned tail = 0, PFE_TAIL tailKind = PFE_TAIL::REQUIRED);

// ---- File information -----------------------------------------------------

class CPFEFileInfoImpl : public CBVObjectImplT<CPFEFileInfo> {
public:
    uint16_t GetFlags() override { return m_flags; }
    uint64_t GetFileSize() override { return m_fileSize; }
    const char16_t* GetFormatName() override { return m_formatName.c_str(); }
    uint64_t GetStartTime() override { return m_startTime; }
    uint64_t GetEndTime() override { return m_endTime; }
    uint64_t GetPacketCount() override { return m_packetCount; }
    uint64_t GetDataLength() override { return m_dataLength; }

    void SetPacketCount(uint64_t count)
    {
        m_flags |= PFE_INFO_PACKET_COUNT;
        m_packetCount = count;
    }

    uint16_t m_flags = 0;
    uint64_t m_fileSize = 0;
    std::u16string m_formatName;
    uint64_t m_startTime = 0;
    uint64_t m_endTime = 0;
    uint64_t m_packetCount = 0;
    uint64_t m_dataLength = 0;
};

// ---- File templates -------------------------------------------------------

inline const _DOM_IFMAP* PFE_FileInterfaceMap()
{
    static const BVDOM_IFMAP_ENTRY entries[] = {{&IID_CPFEFile, 0, u"CPFEFile"}, {nullptr, 0, nullptr}};
    static const _DOM_IFMAP map = {nullptr, 0, entries};
    return &map;
}

// Object identity, the buffered file and the operations that only forward
// to it.
template <class I = CPFEFile>
class CPFEBaseFileImplT : public CBVObjectImplT<I> {
public:
    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(PFE_FileInterfaceMap(), iid, static_cast<CPFEFile*>(this), out);
    }

    BVRESULT GetMode(int* out) override { return Store(out, m_file.GetMode()); }
    BVRESULT GetPosition(unsigned long long* out) override { return Store(out, m_file.GetPosition()); }
    BVRESULT GetSize(unsigned long long* out) override { return Store(out, m_file.GetSize()); }
    BVRESULT Seek(long long offset, int origin) override { return m_file.Seek(offset, origin); }
    BVRESULT SetReadBuffer(unsigned size, int enable) override
    {
        m_file.SetReadBuffer(size, enable);
        return BV_OK;
    }
    BVRESULT SetWriteBuffer(unsigned size) override
    {
        m_file.SetWriteBuffer(size);
        return BV_OK;
    }
    BVRESULT GetBufferSize(unsigned long long* out) override { return Store(out, m_file.GetBufferSize()); }
    BVRESULT GetBufferCounter(unsigned long long* out) override { return Store(out, m_file.GetBufferCounter()); }
    BVRESULT WriteRaw(const void* data, unsigned length) override { return m_file.Write(data, length, 0); }
    BVRESULT Commit() override { return m_file.Commit(); }
    BVRESULT GetWriteError(int* out) override { return Store(out, m_file.GetWriteError()); }

protected:
    template <class T, class V>
    static BVRESULT Store(T* out, V value)
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = static_cast<T>(value);
        return BV_OK;
    }

    // Opens the buffered file with `mode` and then reads the format's file
    // header into `header`, or writes `header` when the file is empty and
    // open for writing (*created set). An empty file opened for reading has
    // no header: DOM_E_BADHEADER. `openFailure` replaces the buffered file's
    // own result when it cannot be opened (0 keeps it).
    BVRESULT OpenWithHeader(const char16_t* path, int mode, void* header, unsigned length, bool* created,
                            BVRESULT openFailure = BV_OK)
    {
        *created = false;
        BVRESULT result = m_file.Open(path, static_cast<unsigned>(mode));
        if (result != BV_OK)
            return openFailure != BV_OK ? openFailure : result;
        return ReadOrWriteHeader((mode & 2) != 0, header, length, created);
    }

    // The first steps of a format's Open: an empty path is refused, the
    // file held so far is completed (Close), then the buffered file is
    // opened with `mode`.
    BVRESULT OpenBufferedFile(const char16_t* path, int mode)
    {
        if (!path || !path[0])
            return DOM_E_EMPTYPATH;
        this->Close();
        return m_file.Open(path, static_cast<unsigned>(mode));
    }

    // The format's file header at the start of the buffered file, just
    // opened: read into `header`, or, when the file is empty and `create`
    // is set, written from it (*created set). An empty file that is not to
    // be created has no header: DOM_E_BADHEADER.
    BVRESULT ReadOrWriteHeader(bool create, void* header, unsigned length, bool* created)
    {
        *created = false;
        if (m_file.GetSize() == 0) {
            if (!create)
                return DOM_E_BADHEADER;
            *created = true;
            return m_file.Write(header, length, 0);
        }
        unsigned done = 0;
        return m_file.Read(header, length, &done);
    }

    // Close of a format with nothing to complete: `whenClosed` when no file
    // is open, else what closing the buffered file gives.
    BVRESULT CloseFile(BVRESULT whenClosed = BV_FAIL)
    {
        return m_file.GetMode() == PFE_FILE_CLOSED ? whenClosed : m_file.Close();
    }

    // SeekFirstRecord of a format whose first record is at `offset`.
    BVRESULT SeekRecordsAt(long long offset)
    {
        m_recordCounter = 1;
        return m_file.Seek(offset, 0);
    }

    // Close of a format that completes a file it wrote: `complete` (which
    // writes the final header, table or sections) runs first when the file
    // was written. No file open: BV_FAIL; else the first failure.
    template <class Complete>
    BVRESULT CloseCompleting(Complete complete)
    {
        if (m_file.GetMode() == PFE_FILE_CLOSED)
            return BV_FAIL;
        const BVRESULT result = m_file.GetMode() == PFE_FILE_WRITE ? complete() : BV_OK;
        const BVRESULT closed = m_file.Close();
        return result == BV_OK ? closed : result;
    }

    // Writes `header` again at offset 0.
    BVRESULT RewriteHeader(const void* header, unsigned length)
    {
        const BVRESULT result = m_file.Seek(0, 0);
        return result == BV_OK ? m_file.Write(header, length, 0) : result;
    }

    // Close of a format whose header at offset 0 is rewritten from
    // `header` when the file was written.
    BVRESULT CloseWithHeader(const void* header, unsigned length)
    {
        return CloseCompleting([&] { return RewriteHeader(header, length); });
    }

    // Reads `length` frame bytes from the position into the packet's data.
    BVRESULT ReadFrameData(BV_PACKET* packet, unsigned length)
    {
        unsigned done = 0;
        return length ? m_file.Read(packet->GetData(), length, &done) : BV_OK;
    }

    // The end of ReadRecord of a format whose record ends with its `length`
    // frame bytes, by `mode`: 2 goes back to the record at `start`;
    // otherwise the record counter advances and 1 steps over the bytes, 0
    // reads them into the packet.
    BVRESULT FinishFrameRead(int mode, long long start, BV_PACKET* packet, unsigned length)
    {
        if (mode == 2)
            return m_file.Seek(start, 0);
        ++m_recordCounter;
        if (mode == 1)
            return m_file.Seek(length, 1);
        return ReadFrameData(packet, length);
    }

    CBVFileImpl m_file;
    uint32_t m_recordCounter = 0;  // number of the next record read or written
};

// The shared read and write paths over a format's hooks.
template <class I = CPFEFile>
class CPFEFileImplT : public CPFEBaseFileImplT<I> {
public:
    // Room kept behind the data of every record read: 16 layer items.
    static constexpr unsigned short kLayerReserve = 64;

    CPFEFileImplT()
    {
        m_context = BVPRE_CreateRecognisingContext();
        m_buffer.Init(BVNPL_PACKET_BUF_RECYCLING, 0x10000, nullptr);
    }
    ~CPFEFileImplT() override { BVPRE_FreeRecognisingContext(m_context); }

    BVRESULT ReadPacket(BV_PACKET** out, int recognise) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        const BVRESULT result = ReadToBuffer(&m_buffer, recognise);
        if (result == BV_OK)
            *out = m_buffer.GetLast();
        return result;
    }

    BVRESULT WritePacketData(const void* data, unsigned short capturedLength, unsigned short originalLength,
                             int medium, unsigned long long timestamp, int limit) override
    {
        return PFE_WritePacketData(this, data, capturedLength, originalLength, medium, timestamp, limit);
    }

    BVRESULT WritePacket(const BV_PACKET*, int) override { return BV_OK; }

    BVRESULT SkipPackets(int reserved, unsigned count) override
    {
        if (reserved == 0 || count == 0)
            return DOM_E_INVALIDARG;
        for (unsigned i = 0; i < count; ++i) {
            const BVRESULT result = ReadToBuffer(&m_buffer, 1);
            if (result != BV_OK)
                return result;
        }
        return BV_OK;
    }

    BVRESULT WriteBuffer(CBVPacketBuffer* buffer, int limit) override
    {
        if (!buffer)
            return DOM_E_INVALIDARG;
        if (!(this->m_file.GetMode() & PFE_FILE_WRITE))
            return DOM_E_ACCESSMODE;
        for (BV_PACKET* packet = buffer->GetFirst(); packet; packet = buffer->GetNext()) {
            const BVRESULT result = this->WritePacket(packet, limit);
            if (result != BV_OK)
                return result;
        }
        return BV_OK;
    }

    // The position afterwards is the one before the call.
    BVRESULT Rewind(int mode, unsigned long long argument) override
    {
        this->m_file.SaveReadState();
        const BVRESULT result = SearchRecord(mode, argument);
        this->m_file.RestoreReadState();
        return result;
    }

    // The size and format name, then what the format adds (AddFileInfo).
    BVRESULT GetFileInfo(CPFEFileInfo** out) final
    {
        if (!out)
            return DOM_E_INVALIDARG;
        if (this->m_file.GetMode() == PFE_FILE_CLOSED)
            return DOM_E_NOTOPEN;
        auto* info = new (std::nothrow) CPFEFileInfoImpl;
        if (!info)
            return DOM_E_OUTOFMEMORY;
        info->m_flags = PFE_INFO_FILE_SIZE | PFE_INFO_FORMAT_NAME;
        info->m_fileSize = this->m_file.GetSize();
        info->m_formatName = GetFormatDescriptor()->key;
        AddFileInfo(*info);
        *out = info;
        return BV_OK;
    }

    BVRESULT GetRecordHeader(const BV_PACKET* packet, void* out, int* outLength, unsigned maxCaptured) override
    {
        return BuildRecordHeader(packet, out, outLength, maxCaptured);
    }

    // ---- Hooks ----
    virtual const BVPFE_FORMAT_DESCRIPTOR* GetFormatDescriptor() = 0;

    virtual BVRESULT ReadToBuffer(CBVPacketBuffer* buffer, int recognise)
    {
        if (!buffer)
            return DOM_E_INVALIDARG;
        const BVRESULT result = ReadRecord(0, buffer, kLayerReserve);
        if (result != BV_OK)
            return result;
        BV_PACKET* packet = buffer->GetLast();
        if (!packet)
            return DOM_E_NOPACKET;
        if (recognise)
            PFE_RecognisePacket(packet, m_context);
        return BV_OK;
    }

    // Mode 0 reads header and data into a new slot of `buffer`, 1 skips the
    // data, 2 reads only the header and stays at the record.
    virtual BVRESULT ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve) = 0;

    virtual BVRESULT BuildRecordHeader(const BV_PACKET*, void*, int*, unsigned) { return BV_OK; }

protected:
    // What a format's open file says of itself beyond its size and format
    // name (counts, times); nothing by default.
    virtual void AddFileInfo(CPFEFileInfoImpl&) {}

    // A format's record search behind Rewind; none by default.
    virtual BVRESULT SearchRecord(int, unsigned long long) { return BV_FAIL; }

    BVRESULT WriteBytes(const void* data, unsigned length) { return this->m_file.Write(data, length, 0); }

    // Writes a record, its header and then `dataLength` frame bytes; the
    // record counter advances when both are written.
    BVRESULT WriteRecord(const void* header, unsigned headerLength, const void* data, unsigned dataLength)
    {
        BVRESULT result = WriteBytes(header, headerLength);
        if (result == BV_OK)
            result = WriteBytes(data, dataLength);
        if (result != BV_OK)
            return result;
        ++this->m_recordCounter;
        return BV_OK;
    }

    CBVPacketBuffer m_buffer;
    BVPRE_RECOGNISING_CONTEXT* m_context = nullptr;
};

// The base of a format whose fixed file header, kept in m_header (set by
// Open), says how many records follow it: the file information reports
// that count.
template <class Header>
class CPFECountedFileT : public CPFEFileImplT<> {
protected:
    void AddFileInfo(CPFEFileInfoImpl& info) override { info.SetPacketCount(m_header.recordCount); }

    Header m_header{};
};

// ---- The shape of a format's file class ------------------------------------
// A format's file class derives from CPFEFileImplT<> (or CPFECountedFileT)
// and opens its body with PFE_FORMAT_FILE(Class): the members every format
// defines in its source file, its probe (non-zero when a file open for
// reading holds the format; it only reads) and the hooks of the file
// templates. The access it leaves is public; the format's own members
// follow, with the hooks it adds (AddFileInfo, SearchRecord,
// BuildRecordHeader). A file still open when the object goes is closed, so
// that a written file gets its final header, table or counts.
#define PFE_FORMAT_FILE(File)                                                                       \
public:                                                                                             \
    ~File() override                                                                                \
    {                                                                                               \
        if (m_file.GetMode() != PFE_FILE_CLOSED)                                                    \
            Close();                                                                                \
    }                                                                                               \
    static int Probe(FileBufferIO* file);                                                           \
    const BVPFE_FORMAT_DESCRIPTOR* GetFormatDescriptor() override;                                  \
    BVRESULT Open(const char16_t* path, int mode) override;                                         \
    BVRESULT Close() override;                                                                      \
    BVRESULT SeekFirstRecord() override;                                                            \
    BVRESULT ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve) override;        \
    BVRESULT WritePacket(const BV_PACKET* packet, int limit) override

// ---- Module template and registration -------------------------------------

inline const _DOM_IFMAP* PFE_ModuleInterfaceMap()
{
    static const BVDOM_IFMAP_ENTRY entries[] = {{&IID_CPFEFileModule, 0, u"CPFEFileModule"}, {nullptr, 0, nullptr}};
    static const _DOM_IFMAP map = {nullptr, 0, entries};
    return &map;
}

// A module object: its name is the class name it is registered under; the
// derived constructor appends its formats in probing order.
template <class I = CPFEFileModule>
class CPFEFileModuleImplT : public CBVObjectImplT<I> {
public:
    explicit CPFEFileModuleImplT(const char* className) : m_name(bvtext::FromAnsi(className)) {}
    // A module of `formats`, in probing order.
    CPFEFileModuleImplT(const char* className, std::initializer_list<const BVPFE_FORMAT_DESCRIPTOR*> formats)
        : m_name(bvtext::FromAnsi(className)), m_formats(formats)
    {
    }

    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        return _DomInternalQueryInterface(PFE_ModuleInterfaceMap(), iid, static_cast<CPFEFileModule*>(this), out);
    }
    const char16_t* GetClassName() override { return m_name.c_str(); }

    BVRESULT GetName(const char16_t** out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = m_name.c_str();
        return BV_OK;
    }
    BVRESULT EnumFormats(const char16_t** out) override
    {
        if (!out)
            return DOM_E_INVALIDARG;
        *out = PFE_BuildFormatList(m_formatList, m_formats);
        return BV_OK;
    }
    BVRESULT OpenFile(const char16_t* path, const char16_t* key, int forRead, CPFEFile** out) override
    {
        if (!path || !out)
            return DOM_E_INVALIDARG;
        const BVPFE_FORMAT_DESCRIPTOR* format =
            key && key[0] ? PFE_FindFormat(m_formats, key) : PFE_ProbeFormats(m_formats, path);
        return PFE_OpenFormatFile(format, path, forRead ? PFE_MODE_READ : PFE_MODE_CREATE, out);
    }
    BVRESULT CreateFile(const char16_t* path, const char16_t* key, CPFEFile** out) override
    {
        if (!path || !key || !out)
            return DOM_E_INVALIDARG;
        return PFE_OpenFormatFile(PFE_FindFormat(m_formats, key), path, PFE_MODE_CREATE, out);
    }

protected:
    void AddFormat(const BVPFE_FORMAT_DESCRIPTOR& format) { m_formats.push_back(&format); }

private:
    std::u16string m_name;
    PFEFormatList m_formats;
    CBVXmlParser m_formatList;
};

template <class Module>
BVRESULT PFE_CreateModule(CBVObject** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    *out = new (std::nothrow) Module;
    return *out ? BV_OK : DOM_E_CREATEFAILED;
}

// Body of a module's RegisterDomObjects: one class, registered under
// `Module::kClassName`, for the packet file engine only.
template <class Module>
int PFE_RegisterModule(int version, int kind, IDOMObjectRegister* registrar)
{
    if (version != BVDOM_MODULE_VERSION || kind != BVDOM_KIND_PACKETFILE || !registrar)
        return 1;
    static const std::u16string className = bvtext::FromAnsi(Module::kClassName);
    registrar->RegisterClass(className.c_str(), &PFE_CreateModule<Module>, PFE_ModuleInterfaceMap(), nullptr,
                             nullptr);
    return 0;
}

// A format's registration, at the end of its source file: its descriptor
// `format` (key, group, display name, extensions, capability and media bits)
// with the probe and create functions of its file class `File`, and that
// class's GetFormatDescriptor.
#define PFE_FORMAT(File, format, key, group, name, extensions, capability, medium)                  \
    const BVPFE_FORMAT_DESCRIPTOR format = {                                                        \
        key, group, name, extensions, capability, medium, &File::Probe, &PFE_CreateFile<File>};     \
    const BVPFE_FORMAT_DESCRIPTOR* File::GetFormatDescriptor() { return &format; }                  \
    static_assert(true, "")

// The module of a format library, once in the library: the module class
// `Module`, registered under its own name, offers the formats given (their
// descriptors' addresses) in probing order; RegisterDomObjects registers it.
// It follows the format's registration where the module offers one format,
// and stands in a file of its own where it offers several.
#define PFE_FORMAT_MODULE(Module, ...)                                                              \
    namespace {                                                                                     \
    class Module : public CPFEFileModuleImplT<> {                                                   \
    public:                                                                                         \
        static constexpr const char* kClassName = #Module;                                          \
        Module() : CPFEFileModuleImplT(kClassName, {__VA_ARGS__}) {}                                \
    };                                                                                              \
    }                                                                                               \
    BVDOM_MODULE_EXPORT                                                                             \
    {                                                                                               \
        return PFE_RegisterModule<Module>(version, kind, registrar);                                 \
    }                                                                                               \
    static_assert(true, "")

// A descriptor's create function for file class `File`.
template <class File>
CPFEFile* PFE_CreateFile()
{
    return new (std::nothrow) File;
}
