// Arbitrary bytes as one frame: the first byte picks the medium (0 and 4 are
// refused media), the rest is the frame. Recognition must stay inside the
// data, keep its items in order and leave the scratch values as it found them.
#include "bvpre.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

BVPRE_RECOGNISING_CONTEXT* Context()
{
    static BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const auto medium = static_cast<BV_PACKET_MEDIUM>(data[0] % 5);
    // A copy of exactly the frame's length, so that any read past it is caught.
    std::vector<unsigned char> frame(data + 1, data + size);
    const auto length = static_cast<unsigned short>(frame.size());

    BVPRE_RECOGNISING_CONTEXT* context = Context();
    uint32_t scratch[11];
    for (size_t i = 0; i < 11; ++i)
        scratch[i] = static_cast<uint32_t>(size * 2654435761u + i);
    std::memcpy(&context->destinationPort, scratch, sizeof scratch);

    static unsigned char none = 0;  // callers always pass a frame pointer, also for 0 bytes
    const int result = BVPRE_RecognisePacket(frame.empty() ? &none : frame.data(), length, medium, context);

    if (std::memcmp(&context->destinationPort, scratch, sizeof scratch) != 0)
        std::abort();  // a scratch value was not restored
    if (context->itemCount > context->itemCapacity)
        std::abort();
    if ((medium == 0 || medium == 4) && (result != 0 || context->itemCount != 0))
        std::abort();
    unsigned previous = 0;
    for (unsigned i = 0; i < context->itemCount; ++i) {
        const BV_PACKET_LAYER item = context->items[i];
        if (item.protocol == 0 || item.offset < previous || item.offset > length)
            std::abort();
        previous = item.offset;
    }
    return 0;
}
