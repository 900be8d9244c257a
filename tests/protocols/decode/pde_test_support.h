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

// Internet checksums of the IPv4 header and of its TCP or UDP segment
// written into an Ethernet frame, so that verdicts read "Correct".
inline uint16_t InternetSum(const uint8_t* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length & 1)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

inline Bytes WithChecksums(Bytes frame)
{
    const size_t ip = 14;
    if (frame.size() < ip + 20 || frame[12] != 0x08 || frame[13] != 0x00)
        return frame;
    const size_t headerLength = (frame[ip] & 0x0F) * 4u;
    frame[ip + 10] = frame[ip + 11] = 0;
    const uint16_t ipSum = InternetSum(&frame[ip], headerLength);
    frame[ip + 10] = static_cast<uint8_t>(ipSum >> 8);
    frame[ip + 11] = static_cast<uint8_t>(ipSum);
    const int protocol = frame[ip + 9];
    const size_t segment = ip + headerLength;
    const size_t total = static_cast<size_t>(frame[ip + 2] << 8 | frame[ip + 3]);
    const size_t length = total - headerLength;
    const size_t at = protocol == 6 ? 16 : protocol == 17 ? 6 : 0;
    if (!at || segment + length > frame.size())
        return frame;
    frame[segment + at] = frame[segment + at + 1] = 0;
    uint32_t pseudo = 0;
    for (size_t i = 12; i < 20; i += 2)
        pseudo += static_cast<uint32_t>(frame[ip + i] << 8 | frame[ip + i + 1]);
    pseudo += static_cast<uint32_t>(protocol) + static_cast<uint32_t>(length);
    const uint16_t sum = InternetSum(&frame[segment], length, pseudo);
    frame[segment + at] = static_cast<uint8_t>(sum >> 8);
    frame[segment + at + 1] = static_cast<uint8_t>(sum);
    return frame;
}

// An engine with the shipped scripts, one per test program.
inline CPDEDecodeEngine* ShippedEngine()
{
    static CPDEDecodeEngine* engine = [] {
        pde::SetModuleFolder(U16(PDE_SCRIPT_DIR));
        CPDEDecodeEngine* e = nullptr;
        BVPDE_CreateDecodeEngine(&e);
        e->LoadScripts();
        return e;
    }();
    return engine;
}

} // namespace pdetest
