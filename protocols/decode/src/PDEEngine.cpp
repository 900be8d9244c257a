// The decode engine: its protocol array of decoders, the loading of decoder
// modules and scripts from "decoders/" beside the library, the script error
// list and the three decode operations.
#include "PDEContext.h"
#include "PDEDecoders.h"
#include "PDEFieldContext.h"
#include "PDEEngineInternal.h"
#include "PDEModuleFolder.h"
#include "PDEScriptErrors.h"
#include "bvfile.h"
#include "bvtext.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <unzip.h>

namespace {

// A decode script larger than this is refused, loose or zipped, and so is
// an archive of scripts.
constexpr size_t kMaxScriptBytes = 16u << 20;
// Protocols that decoders may name one after another in one packet.
constexpr int kMaxNamedLayers = 64;

// ---- Protocol array -------------------------------------------------------------------

class CPDEDecodeProtocolArrayImpl final : public CBVObjectImplT<CPDEDecodeProtocolArray> {
public:
    // Each decoder in the vector holds the one reference that Add took over, and it is released
    // here. m_byNumber holds no references of its own.
    ~CPDEDecodeProtocolArrayImpl() override
    {
        for (CPDEDecodeProtocol* decoder : m_decoders)
            decoder->Release();
    }
    int GetCount() override { return static_cast<int>(m_decoders.size()); }
    CPDEDecodeProtocol* GetAt(unsigned index) override
    {
        // An index out of range gives null instead of failing.
        return index < m_decoders.size() ? m_decoders[index] : nullptr;
    }
    CPDEDecodeProtocol* Find(uint16_t number) override
    {
        const auto it = m_byNumber.find(number);
        return it == m_byNumber.end() ? nullptr : it->second;
    }
    // Takes the caller's reference.
    void Add(uint16_t number, CPDEDecodeProtocol* decoder)
    {
        // Capacity is reserved before the map is touched, so the push_back after it cannot throw,
        // and the map never names a decoder that the destructor would not release. Adding a number
        // already present would replace the map entry but keep both in the vector, so AddScript
        // and RegisterModule both check Find first.
        m_decoders.reserve(m_decoders.size() + 1);
        m_byNumber[number] = decoder;
        m_decoders.push_back(decoder);
    }

private:
    std::vector<CPDEDecodeProtocol*> m_decoders;
    std::unordered_map<uint16_t, CPDEDecodeProtocol*> m_byNumber;
};

// ---- Files ------------------------------------------------------------------------------

std::string Utf8(const std::u16string& text) { return bvtext::ToUtf8(text); }

// Names in a folder matching a pattern, in sorted name order.
std::vector<std::string> MatchingFiles(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    // A missing or unreadable folder gives an empty list.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir))
        if (fnmatch(pattern, entry->d_name, 0) == 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    // The sort makes the load order independent of directory order, so when two scripts share a
    // protocol number, the first by name is the one kept.
    std::sort(names.begin(), names.end());
    return names;
}

int ScriptErrorOf(bvfile::Refusal refusal)
{
    // Only TooLarge has its own code, and every other refusal counts as unreadable.
    return refusal == bvfile::Refusal::TooLarge ? SCRIPT_ERROR_TOO_LARGE : SCRIPT_ERROR_UNREADABLE;
}

// The whole file, at most kMaxScriptBytes: 0, or the error code of the
// refusal. Only a regular file is read, opened without waiting
// (bvfile.h).
int ReadScriptFile(const std::string& path, std::string& bytes)
{
    const bvfile::Refusal refusal = bvfile::ReadRegular(path, kMaxScriptBytes, bytes);
    if (refusal != bvfile::Refusal::None)
        return ScriptErrorOf(refusal);
    // An empty file gets its own error, distinct from an unreadable one.
    return bytes.empty() ? SCRIPT_ERROR_EMPTY : 0;
}

// minizip reads the archive through the descriptor that was checked.
voidpf OpenCheckedArchive(voidpf opaque, const void*, int)
{
    // The path and mode that minizip passes are ignored, so the archive read is the descriptor
    // OpenRegular checked, not a second open by name. On success the descriptor is set to -1 so
    // that OpenArchive does not close it; on failure it stays for OpenArchive to close.
    int* fd = static_cast<int*>(opaque);
    FILE* stream = fdopen(*fd, "rb");
    if (stream)
        *fd = -1;  // the stream's now
    return stream;
}

// The archive at `path` if it is a regular file within the bound, opened
// without waiting: null with the error code of the refusal in *refused
// (0 when minizip cannot read it).
unzFile OpenArchive(const std::string& path, int* refused)
{
    *refused = 0;
    bvfile::Refusal refusal = bvfile::Refusal::None;
    int fd = bvfile::OpenRegular(path, kMaxScriptBytes, &refusal);
    if (fd < 0) {
        *refused = ScriptErrorOf(refusal);
        return nullptr;
    }
    zlib_filefunc64_def functions{};
    // The default stdio functions are kept for reading, seeking and closing, and only opening is
    // replaced.
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = &OpenCheckedArchive;
    // opaque points at this stack variable, which the open callback uses only during unzOpen2_64.
    functions.opaque = &fd;
    unzFile zip = unzOpen2_64(path.c_str(), &functions);
    // fd is still open here only if the callback never ran or fdopen failed.
    if (fd >= 0)
        close(fd);
    return zip;
}

bool EndsWithScriptExtension(const std::u16string& name)
{
    // Names are trimmed and compared without regard to case, so "A.BVPDS " matches. A name of
    // fewer than six characters cannot match.
    const std::u16string trimmed = pdetext::Trim(name);
    return trimmed.size() >= 6 && pdetext::EqualsNoCase(std::u16string_view(trimmed).substr(trimmed.size() - 6), u".bvpds");
}

// One archive entry read in a loop over the bytes that really come, capped:
// 0, or the error code of the refusal. An entry whose bytes differ from the
// size it claims or fail its check sum cannot be read whole.
int ReadArchiveEntry(unzFile zip, const unz_file_info64& info, std::string& bytes)
{
    bytes.clear();
    // The claimed size is checked first, so an entry that claims too much is refused before
    // anything is decompressed.
    if (info.uncompressed_size > kMaxScriptBytes)
        return SCRIPT_ERROR_TOO_LARGE;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return SCRIPT_ERROR_UNREADABLE;
    char buffer[65536];
    int result = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer, sizeof(buffer));
        if (n < 0) {
            result = SCRIPT_ERROR_UNREADABLE;
            break;
        }
        if (n == 0)
            break;
        // The running total is capped as well, because the bytes that actually come may exceed the
        // claim. For example, an entry that claims 10 bytes but yields 20 MiB stops with TOO_LARGE
        // once it passes kMaxScriptBytes.
        if (bytes.size() + static_cast<size_t>(n) > kMaxScriptBytes) {
            result = SCRIPT_ERROR_TOO_LARGE;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    // A close error only replaces success, so an error already found in the loop is kept.
    if (unzCloseCurrentFile(zip) != UNZ_OK && result == 0)
        result = SCRIPT_ERROR_UNREADABLE;
    // Fewer bytes than claimed are also unreadable.
    if (result == 0 && bytes.size() != info.uncompressed_size)
        result = SCRIPT_ERROR_UNREADABLE;
    if (result == 0 && bytes.empty())
        result = SCRIPT_ERROR_EMPTY;
    return result;
}

// ---- Engine -------------------------------------------------------------------------------

class CPDEDecodeEngineImpl final : public CBVDefaultObjectImplT<CPDEDecodeEngine, CPDEDecodeEngineImpl> {
public:
    // The array lives as long as the engine, and the destructor releases it before the module
    // manager.
    CPDEDecodeEngineImpl() : m_array(new CPDEDecodeProtocolArrayImpl) {}

    BVRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out)
            return DOM_E_POINTER;
        if (iid == IID_CPDEDecodeEngine) {
            *out = static_cast<CPDEDecodeEngine*>(this);
            return BV_OK;
        }
        return DOM_E_NOINTERFACE;
    }

    ~CPDEDecodeEngineImpl() override
    {
        if (m_array)
            m_array->Release();
        // Unloads the modules: every module object was released above.
        if (m_manager)
            m_manager->Release();
    }

    BVRESULT GetProtocolArray(CPDEDecodeProtocolArray** out) override
    {
        // A null out still returns BV_OK with nothing written. Otherwise the caller gets a
        // reference of its own.
        if (out && m_array) {
            m_array->AddRef();
            *out = m_array;
        }
        return BV_OK;
    }

    BVRESULT Decode(BV_PACKET* packet, CPDEDecodeContext* context) override;
    BVRESULT DecodeUpTo(BV_PACKET* packet, CPDEDecodeContext* context, uint16_t* protocol) override;
    BVRESULT DecodeWith(BV_PACKET* packet, CPDEDecodeContext* context, CPDEFieldContext* fields,
                        CPDEFieldValue** values) override;

    int GetErrorCount() override { return pde::ScriptErrorCount(); }
    std::u16string GetError(int index) override
    {
        try {
            // An exception while building the text gives an empty string.
            return pde::ScriptErrorText(index);
        } catch (const std::exception&) {
            return {};
        }
    }

    BVRESULT CheckScript(const char16_t* path) override
    {
        try {
            // The error list is cleared first, so after the call it holds only this script's
            // errors.
            pde::ClearScriptErrors();
            if (!path)
                return BV_FAIL;
            std::string bytes;
            if (const int refused = ReadScriptFile(bvtext::ToUtf8(path), bytes)) {
                pde::AddFileError(path, refused);
                return BV_FAIL;
            }
            // The checked script is compiled and released at once. It is never added to the array.
            auto* decoder = new CPDEScriptProtocol;
            const int result = decoder->Compile(path, bytes);
            decoder->Release();
            return result == 0 ? BV_OK : BV_FAIL;
        } catch (const std::exception&) {
            return BV_FAIL;
        }
    }

    // The manager is created once. m_classCursor is kept between calls, passed as the start of
    // each search and set to each class found.
    BVRESULT LoadModules() override
    {
        try {
            if (!m_manager)
                m_manager = BVDOM_CreateDomObjectManager();
            if (!m_manager)
                return BV_FAIL;
            const std::u16string folder = pde::ModuleFolder();
            // Only the library's own folder: never a relative or searched path.
            if (folder.empty() || folder[0] != u'/')
                return BV_OK;
            const std::u16string pattern = folder + u"decoders/*.pdm";
            // A failed module load still returns BV_OK, with nothing registered.
            if (m_manager->LoadModules(pattern.c_str(), BVDOM_KIND_PACKETFILE) != BV_OK)
                return BV_OK;
            for (;;) {
                CBVDomClass* cls = nullptr;
                if (m_manager->FindClassByInterface(&IID_CPDEDecoderModule, &cls, m_classCursor) != BV_OK || !cls)
                    break;
                m_classCursor = cls;
                CBVObject* object = nullptr;
                // A class that cannot make an object is skipped. The cursor has already moved to
                // it, so the loop still advances.
                if (cls->CreateObject(&object) != BV_OK || !object)
                    continue;
                void* module = nullptr;
                if (object->QueryInterface(IID_CPDEDecoderModule, &module) == BV_OK && module) {
                    const char16_t* path = nullptr;
                    cls->GetModulePath(&path);
                    // A class that gives no path gives the module an empty path.
                    static_cast<CPDEDecoderModule*>(module)->SetModulePath(path ? path : u"");
                    RegisterModule(static_cast<CPDEDecoderModule*>(module));
                }
                // The object is released whether or not it was registered. A registered module is
                // kept by the reference Bind takes.
                object->Release();
            }
            return BV_OK;
        } catch (const std::exception&) {
            return BV_FAIL;
        }
    }

    // Archives are loaded before loose .bvpds files, and each group in name order, so a script
    // inside an archive claims its protocol number before a loose file with the same number.
    BVRESULT LoadScripts() override
    {
        try {
            pde::ClearScriptErrors();
            const std::u16string folderText = pde::ModuleFolder();
            // As in LoadModules, only an absolute library folder is searched.
            if (folderText.empty() || folderText[0] != u'/')
                return BV_OK;
            const std::string folder = Utf8(folderText) + "decoders/";
            std::string bytes;
            for (const std::string& name : MatchingFiles(folder, "*.zip"))
                LoadArchive(folder + name);
            for (const std::string& name : MatchingFiles(folder, "*.bvpds")) {
                const std::string path = folder + name;
                if (const int refused = ReadScriptFile(path, bytes))
                    pde::AddFileError(bvtext::FromUtf8(path), refused);
                else
                    AddScript(bvtext::FromUtf8(path), bytes);
            }
            return BV_OK;
        } catch (const std::exception&) {
            // Errors recorded before the exception stay in the list, and the call still returns
            // BV_OK.
            return BV_OK;
        }
    }

    // The array takes the decoder only on success. A script that fails to compile, or whose number
    // is already taken, is released and false returned. For example, if two files both compile to
    // number 7, the one loaded first is kept and the second is dropped with no error record.
    bool AddScript(const std::u16string& source, const std::string& bytes)
    {
        auto* decoder = new CPDEScriptProtocol;
        if (decoder->Compile(source, bytes) == 0 && !m_array->Find(decoder->Number())) {
            m_array->Add(decoder->Number(), decoder);
            return true;
        }
        decoder->Release();
        return false;
    }

private:
    // For each id the module names, a module decoder is made when the number is free. An id that
    // already has a module decoder is rebound, so the module registered last serves it, while an
    // id held by a script decoder is left to the script.
    void RegisterModule(CPDEDecoderModule* module)
    {
        uint16_t count = 0;
        const uint16_t* ids = nullptr;
        if (module->GetProtocolIds(&count, &ids) != BV_OK || count == 0 || !ids)
            return;
        for (uint16_t i = 0; i < count; ++i) {
            CPDEDecodeProtocol* existing = m_array->Find(ids[i]);
            if (!existing) {
                auto* decoder = new (std::nothrow) CPDEModuleProtocol(ids[i]);
                // An allocation failure stops the rest of this module's ids, and the ids
                // registered so far stay.
                if (!decoder)
                    return;
                m_array->Add(ids[i], decoder);
                existing = decoder;
            }
            if (!existing->IsScript())
                static_cast<CPDEModuleProtocol*>(existing)->Bind(module);
        }
    }

    void LoadArchive(const std::string& path)
    {
        int refused = 0;
        unzFile zip = OpenArchive(path, &refused);
        // A refusal is recorded. A file that minizip cannot read gives null with refused at 0 and
        // no error record.
        if (refused)
            pde::AddFileError(bvtext::FromUtf8(path), refused);
        if (!zip)
            return;
        unz_global_info64 global{};
        if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
            unzClose(zip);
            return;
        }
        const std::u16string source = bvtext::FromUtf8(path);
        std::string bytes;
        int status = unzGoToFirstFile(zip);
        // The loop is bounded by both the entry count and the status, so a damaged directory ends
        // it early.
        for (uint64_t i = 0; i < global.number_entry && status == UNZ_OK; ++i) {
            unz_file_info64 info{};
            char name[1024];
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) == UNZ_OK &&
                !(info.external_fa & 0x10) && EndsWithScriptExtension(bvtext::FromUtf8(name))) {
                if (const int refused = ReadArchiveEntry(zip, info, bytes))
                    pde::AddFileError(source, refused);
                else
                    AddScript(source, bytes);
            }
            status = unzGoToNextFile(zip);
        }
        unzClose(zip);
    }

    // ---- Running one decoder on the current layer ----

    enum class Variant { Layer, Summary, Field };

    // The result means "go on following named protocols". A missing decoder always gives false.
    bool RunDecoder(Variant variant, uint16_t number, CPDEDecodeContextImpl& context)
    {
        CPDEDecodeProtocol* decoder = m_array->Find(number);
        if (!decoder)
            return false;
        int enabled = 0;
        const bool known = decoder->GetEnabled(&enabled) == BV_OK;
        // Layer mode refuses only a decoder whose flag cannot be read. A disabled one still runs.
        if (variant == Variant::Layer && !known)
            return false;
        // A decoder that is not exactly enabled (1) is skipped in summary mode but counts as
        // success, so the chain goes on past it.
        if (variant == Variant::Summary && (!known || enabled != 1))
            return true;
        // In field mode a disabled decoder stops the caller.
        if (variant == Variant::Field && enabled == 0)
            return false;
        if (decoder->IsScript()) {
            auto* script = static_cast<CPDEScriptProtocol*>(decoder);
            // The script's language bits are set from the context before every run.
            script->SetLanguageBits(context.ScriptBits());
            if (variant == Variant::Summary)
                return script->DecodeSummary(&context, number) == BV_OK;
            return script->DecodeLayer(&context, number) == BV_OK;
        }
        CPDEDecoderModule* module = static_cast<CPDEModuleProtocol*>(decoder)->Module();
        if (!module)
            return false;
        if (variant == Variant::Summary)
            return module->DecodeSummary(&context) == BV_OK;
        if (module->DecodeLayer(&context) != BV_OK)
            return false;
        // A disabled module decoder still decodes in layer mode, but the fields of its last block
        // are dropped.
        if (variant == Variant::Layer && !enabled)
            context.DiscardLastBlockFields();
        return true;
    }

    // Runs the decoders of the protocols that decoders name as next layer.
    void FollowNamedProtocols(Variant variant, uint16_t decoded, CPDEDecodeContextImpl& context,
                              uint16_t* summarised)
    {
        // The chain stops at zero, at a protocol equal to the one just decoded, after a failed
        // run, or after kMaxNamedLayers steps. For example, with decoded 6 and the context naming
        // 17 and then 17 again, 17 runs once and the loop ends.
        uint16_t current = 0;
        context.GetCurrentProtocol(&current);
        for (int step = 0; step < kMaxNamedLayers && current != 0 && current != decoded; ++step) {
            if (!RunDecoder(variant, current, context))
                return;
            if (summarised)
                *summarised = current;
            decoded = current;
            context.GetCurrentProtocol(&current);
        }
    }

    CBVDomObjectManager* m_manager = nullptr;
    CBVDomClass* m_classCursor = nullptr;
    CPDEDecodeProtocolArrayImpl* m_array;
};

CPDEDecodeContextImpl* Implementation(CPDEDecodeContext* context)
{
    // This is null for a context of another implementation, and the decode operations then fail.
    return dynamic_cast<CPDEDecodeContextImpl*>(context);
}

const BV_PACKET_LAYER* Layers(BV_PACKET* packet)
{
    // A packet with no layers also gives null.
    return packet && packet->layerCount ? packet->GetLayerList() : nullptr;
}

// The packet's listed layers are decoded in order. Then the protocols that decoders named are
// followed, and the extra-data and FCS blocks close the tree.
BVRESULT CPDEDecodeEngineImpl::Decode(BV_PACKET* packet, CPDEDecodeContext* context)
{
    try {
        CPDEDecodeContextImpl* c = Implementation(context);
        const BV_PACKET_LAYER* layers = Layers(packet);
        if (!c || !layers)
            return BV_FAIL;
        const BVRESULT reset = c->Reset(packet);
        if (reset != BV_OK)
            return reset;
        c->AddPacketHeaderBlock();
        uint16_t decoded = 0;
        for (unsigned i = 0; i < packet->layerCount; ++i) {
            uint16_t current = 0;
            c->GetCurrentProtocol(&current);
            // The loop stops once a decoder names a next protocol, or at a layer starting past the
            // captured bytes or before the current position. For example, if the position is 34
            // after a layer and the next layer starts at 20, the loop stops.
            if (current != 0 || layers[i].offset >= c->CapturedLength() || layers[i].offset < c->Position())
                break;
            if (!c->PushRecognisedLayer(i))
                break;
            c->FindLayer(layers[i].protocol);
            // A failing decoder does not stop the listed layers.
            RunDecoder(Variant::Layer, layers[i].protocol, *c);
            // decoded holds the last listed layer, so FollowNamedProtocols does not run it again.
            decoded = layers[i].protocol;
        }
        FollowNamedProtocols(Variant::Layer, decoded, *c, nullptr);
        c->AddExtraDataBlock();
        c->AddFcsBlock();
        return BV_OK;
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

// If *protocol is nonzero, only the summary of the first layer with that protocol runs, after
// every layer up to it is pushed. If *protocol is 0, the walk goes back from the last layer,
// writes the first one that summarises to *protocol, and then follows named protocols. Success
// needs non-empty summary text.
BVRESULT CPDEDecodeEngineImpl::DecodeUpTo(BV_PACKET* packet, CPDEDecodeContext* context, uint16_t* protocol)
{
    try {
        CPDEDecodeContextImpl* c = Implementation(context);
        const BV_PACKET_LAYER* layers = Layers(packet);
        if (!c || !layers || !protocol)
            return BV_FAIL;
        const BVRESULT reset = c->Reset(packet);
        if (reset != BV_OK)
            return reset;
        const unsigned count = packet->layerCount;
        if (*protocol != 0) {
            unsigned found = count;
            for (unsigned i = 0; i < count && found == count; ++i)
                if (layers[i].protocol == *protocol)
                    found = i;
            if (found == count)
                return BV_FAIL;
            for (unsigned i = 0; i <= found; ++i)
                c->PushRecognisedLayer(i);
            c->FindLayer(*protocol);
            return RunDecoder(Variant::Summary, *protocol, *c) ? BV_OK : BV_FAIL;
        }
        for (unsigned i = 0; i < count; ++i)
            c->PushRecognisedLayer(i);
        uint16_t decoded = 0;
        // The backward walk never tries index 0, and with one layer it does not run.
        for (unsigned i = count - 1; i >= 1; --i) {
            uint16_t current = 0;
            c->GetCurrentProtocol(&current);
            // The walk stops when a decoder has named a next protocol, or when this layer's
            // protocol equals the protocol of the layer above it.
            if (current != 0 || (i + 1 < count && layers[i].protocol == layers[i + 1].protocol))
                break;
            c->FindLayer(layers[i].protocol);
            // A layer starting past the captured bytes, or one whose summary fails, is passed
            // over, and the walk goes on downward.
            if (layers[i].offset < c->CapturedLength() && RunDecoder(Variant::Summary, layers[i].protocol, *c)) {
                *protocol = layers[i].protocol;
                decoded = layers[i].protocol;
                break;
            }
        }
        FollowNamedProtocols(Variant::Summary, decoded, *c, protocol);
        const char16_t* summary = nullptr;
        c->GetSummaryText(&summary);
        return summary && summary[0] ? BV_OK : BV_FAIL;
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

BVRESULT CPDEDecodeEngineImpl::DecodeWith(BV_PACKET* packet, CPDEDecodeContext* context, CPDEFieldContext* fields,
                                          CPDEFieldValue** values)
{
    // Null arguments give DOM_E_INVALIDARG before any work, whereas Decode and DecodeUpTo give
    // BV_FAIL.
    if (!packet || !context || !fields || !values)
        return DOM_E_INVALIDARG;
    try {
        CPDEDecodeContextImpl* c = Implementation(context);
        if (!c)
            return BV_FAIL;
        const BVRESULT reset = c->Reset(packet);
        if (reset != BV_OK)
            return reset;
        uint32_t wanted = 0;
        fields->GetProtocol(&wanted);
        // These three wanted values are refused before any decoding.
        if (wanted == 0 || wanted == PDE_NODE_EXTRA_DATA || wanted == 0xFA000000u)
            return BV_FAIL;
        // The header and FCS need no decoder: only their block is added before the values are
        // extracted.
        if (wanted == PDE_NODE_PACKET_HEADER) {
            c->AddPacketHeaderBlock();
        } else if (wanted == PDE_NODE_FCS) {
            c->AddFcsBlock();
        } else {
            const BV_PACKET_LAYER* layers = Layers(packet);
            if (!layers)
                return BV_FAIL;
            bool found = false;
            // Layers are pushed until a decoder names a next protocol. Each layer matching wanted
            // is decoded, so a protocol listed twice is decoded twice.
            for (unsigned i = 0; i < packet->layerCount; ++i) {
                uint16_t current = 0;
                c->GetCurrentProtocol(&current);
                if (current != 0)
                    break;
                c->PushRecognisedLayer(i);
                if (layers[i].protocol != wanted)
                    continue;
                found = true;
                const BVRESULT selected = c->FindLayer(layers[i].protocol);
                if (selected != BV_OK)
                    return selected;
                // A decoder with enabled 0, or one that fails, fails the whole call.
                if (!RunDecoder(Variant::Field, layers[i].protocol, *c))
                    return BV_FAIL;
            }
            if (!found)
                return BV_FAIL;
        }
        return ExtractFieldValues(*c, fields, values);
    } catch (const std::exception&) {
        return BV_FAIL;
    }
}

// nothrow covers only the engine's own allocation. The constructor's array allocation can still
// throw, so callers wrap this call in try.
CPDEDecodeEngineImpl* NewEngine() { return new (std::nothrow) CPDEDecodeEngineImpl; }

} // namespace

bool PDE_AddScript(CPDEDecodeEngine* engine, const std::u16string& source, const std::string& text)
{
    // An engine of another implementation gives false, and an exception from compiling also
    // becomes false.
    auto* impl = dynamic_cast<CPDEDecodeEngineImpl*>(engine);
    try {
        return impl && impl->AddScript(source, text);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The shared engine with a reference for the caller; a new one is made (and
// loaded when `load` is set) after the last holder released the previous.
BVRESULT DefaultEngine(CPDEDecodeEngine** out, bool load)
{
    if (!out)
        return DOM_E_INVALIDARG;
    try {
        std::lock_guard<std::mutex> lock(CPDEDecodeEngineImpl::DefaultLock());
        if (CPDEDecodeEngineImpl* engine = CPDEDecodeEngineImpl::TakeDefaultLocked()) {
            *out = engine;
            return BV_OK;
        }
        // Whatever NewEngine returns, null included, becomes the new default.
        CPDEDecodeEngineImpl* engine = NewEngine();
        // Loading runs under the lock, so that a second caller waits for the
        // loaded engine instead of building another one.
        if (engine && load) {
            engine->LoadModules();
            engine->LoadScripts();
        }
        CPDEDecodeEngineImpl::SetDefaultLocked(engine);
        *out = engine;
        // For the script engine a failed allocation still returns BV_OK, with null in *out.
        return engine || !load ? BV_OK : DOM_E_OUTOFMEMORY;
    } catch (const std::exception&) {
        *out = nullptr;
        return load ? DOM_E_OUTOFMEMORY : BV_OK;
    }
}

} // namespace

// Both getters share one default slot, but only this one loads modules and scripts. Whichever
// getter creates the shared engine first therefore decides whether it has decoders.
BVRESULT BVPDE_GetDefaultDecodeEngine(CPDEDecodeEngine** out) { return DefaultEngine(out, true); }

BVRESULT BVPDE_GetDefaultScriptEngine(CPDEDecodeEngine** out) { return DefaultEngine(out, false); }

BVRESULT BVPDE_CreateDecodeEngine(CPDEDecodeEngine** out)
{
    if (!out)
        return DOM_E_INVALIDARG;
    try {
        *out = NewEngine();
    } catch (const std::exception&) {
        *out = nullptr;
    }
    // This always returns BV_OK, and a failed allocation shows only as null in *out. The engine is
    // not made the default and loads nothing.
    return BV_OK;
}
