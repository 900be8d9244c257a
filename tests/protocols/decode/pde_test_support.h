// Helpers of the decode engine tests: recognised packet records from frame
// bytes, scripts compiled from text, UTF-8 views of UTF-16 results.
#pragma once

#include "PDEContext.h"
#include "PDEDecoders.h"
#include "PDEModuleFolder.h"
#include "PDEScriptErrors.h"
#include "bvpde.h"
#include "bvpre.h"
#include "bvtext.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pdetest {

using framebuilder::Bytes;

inline std::string U8(const std::u16string& text) { return bvtext::ToUtf8(text); }
inline std::string U8(const char16_t* text) { return text ? bvtext::ToUtf8(text) : std::string("(null)"); }
inline std::string U8(std::u16string_view text) { return bvtext::ToUtf8(text); }
inline std::u16string U16(const std::string& text) { return bvtext::FromUtf8(text); }

// A recognised Ethernet frame in a record of its own.
class Packet {
public:
    explicit Packet(const Bytes& frame, bool recognise = true)
        : m_buffer(BV_PACKET::kHeaderLength + frame.size() + 64, 0)
    {
        std::copy(frame.begin(), frame.end(), m_buffer.begin() + BV_PACKET::kHeaderLength);
        if (recognise) {
            BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
            m_packet = BVPRE_RecognisePacketEx(m_buffer.data(), BV_PACKET::kHeaderLength,
                                               static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET,
                                               context);
            BVPRE_FreeRecognisingContext(context);
        } else {
            m_packet = reinterpret_cast<BV_PACKET*>(m_buffer.data());
            m_packet->capturedLength = static_cast<uint16_t>(frame.size());
            m_packet->originalLength = static_cast<uint16_t>(frame.size());
        }
    }
    // Replaces the layer list: {protocol, offset} pairs.
    void SetLayers(const std::vector<BV_PACKET_LAYER>& layers)
    {
        m_packet->StoreLayers(layers.data(), static_cast<unsigned>(layers.size()));
    }
    BV_PACKET* get() const { return m_packet; }

private:
    std::vector<unsigned char> m_buffer;
    BV_PACKET* m_packet = nullptr;
};

// "\xEF\xBB\xBF" + text.
inline std::string Bom(const std::string& text) { return "\xEF\xBB\xBF" + text; }

struct ObjectRelease {
    void operator()(CBVObject* object) const
    {
        if (object)
            object->Release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, ObjectRelease>;

inline Ref<CPDEScriptProtocol> CompileScript(const std::string& text, int* result = nullptr)
{
    Ref<CPDEScriptProtocol> decoder(new CPDEScriptProtocol);
    const int r = decoder->Compile(u"test.bvpds", text);
    if (result)
        *result = r;
    return decoder;
}

inline Ref<CPDEDecodeContextImpl> NewContext()
{
    return Ref<CPDEDecodeContextImpl>(new CPDEDecodeContextImpl);
}

// The field (depth first over all blocks) with this id; null when none.
inline const PDE_FIELD* FindField(const std::vector<PDE_FIELD*>& fields, const std::u16string& id)
{
    for (const PDE_FIELD* f : fields) {
        if (f->id == id)
            return f;
        if (const PDE_FIELD* c = FindField(f->children, id))
            return c;
    }
    return nullptr;
}
inline const PDE_FIELD* FindField(const CPDEDecodeContextImpl& context, const std::u16string& id)
{
    for (const PDE_BLOCK* b : context.Blocks())
        if (const PDE_FIELD* f = FindField(b->fields, id))
            return f;
    return nullptr;
}

} // namespace pdetest

namespace pdetest {

// A new engine with the shipped scripts; the library is pointed at the
// shipped folder.
inline CPDEDecodeEngine* NewShippedEngine()
{
    pde::SetModuleFolder(U16(PDE_SCRIPT_DIR));
    CPDEDecodeEngine* e = nullptr;
    BVPDE_CreateDecodeEngine(&e);
    e->LoadScripts();
    return e;
}

// An engine with the shipped scripts, one per test program.
inline CPDEDecodeEngine* ShippedEngine()
{
    static CPDEDecodeEngine* engine = NewShippedEngine();
    return engine;
}

} // namespace pdetest
