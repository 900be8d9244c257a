// A decode script and a frame in one input, split at the first line
// "--frame--": the script is compiled, and when it compiles the frame is
// recognised and decoded, summarised, searched and exported. The frame lies
// in memory of exactly its length, so that any read past it is caught.
#include "PDEEngineInternal.h"
#include "PDEScriptErrors.h"
#include "bvpde.h"
#include "bvpre.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

BVPRE_RECOGNISING_CONTEXT* Recogniser()
{
    static BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    return context;
}

template <class T>
struct Released {
    T* object = nullptr;
    ~Released()
    {
        if (object)
            object->Release();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const std::string kSeparator = "\n--frame--\n";
    const size_t split = input.find(kSeparator);
    const std::string script = input.substr(0, split);
    std::vector<unsigned char> frame;
    if (split != std::string::npos)
        frame.assign(input.begin() + static_cast<long>(split + kSeparator.size()), input.end());
    if (frame.size() > 65000)
        frame.resize(65000);

    pde::ClearScriptErrors();
    Released<CPDEDecodeEngine> engine;
    BVPDE_CreateDecodeEngine(&engine.object);
    if (!engine.object || !PDE_AddScript(engine.object, u"fuzz.bvpds", script) || frame.empty())
        return 0;

    // The record keeps its frame by pointer, in a copy of exactly its length.
    std::vector<unsigned char> bytes(frame);
    std::vector<unsigned char> record(BV_PACKET::kHeaderLength + BV_PACKET::kDataPointerLength +
                                      BV_PACKET::kLayerItemLength * BV_PACKET::kMaxLayers);
    auto* packet = reinterpret_cast<BV_PACKET*>(record.data());
    packet->capturedLength = static_cast<uint16_t>(bytes.size());
    packet->originalLength = static_cast<uint16_t>(bytes.size() + 4);
    packet->flags = PACKET_FLAG_HAS_FCS;
    packet->SetDataPointer(bytes.data());
    BVPRE_RECOGNISING_CONTEXT* recogniser = Recogniser();
    BVPRE_RecognisePacket(bytes.data(), packet->capturedLength, BV_PACKET_MEDIUM_ETHERNET, recogniser);
    packet->StoreLayers(recogniser->items, recogniser->itemCount);
    packet->recordLength = static_cast<uint16_t>(record.size());

    Released<CPDEDecodeContext> context;
    BVPDE_CreateDecodeContext(&context.object);
    engine.object->Decode(packet, context.object);
    const char16_t* xml = nullptr;
    context.object->ToXml(&xml);
    uint16_t protocol = 0;
    engine.object->DecodeUpTo(packet, context.object, &protocol);

    Released<CPDEFieldContext> fields;
    Released<CPDEFieldValue> values;
    BVPDE_CreateFieldContext(&fields.object);
    BVPDE_CreateFieldValue(&values.object);
    CPDEDecodeProtocolArray* array = nullptr;
    engine.object->GetProtocolArray(&array);
    uint16_t number = 0;
    if (array && array->GetCount() > 0)
        array->GetAt(0)->GetProtocolId(&number);
    if (array)
        array->Release();
    fields.object->SetProtocol(number);
    fields.object->SetFieldPath(u"x[1]");
    engine.object->DecodeWith(packet, context.object, fields.object, &values.object);
    return 0;
}
