// Recognising contexts and the entry into recognition.
#include "PREEngine.h"
#include "PRERules.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

// The context and its item array in one allocation, on cache lines of its
// own: each receive thread writes its context on every frame.
struct alignas(64) PREContextBlock {
    BVPRE_RECOGNISING_CONTEXT context;
    BV_PACKET_LAYER items[BVPRE_CONTEXT_ITEM_CAPACITY];
};

// Set once the registry below is destroyed; trivially destructible, so it
// still reads true to a caller that runs later during teardown.
bool g_liveContextsGone = false;

// The contexts this library made and has not freed, so that freeing a
// foreign pointer or freeing twice is refused rather than corrupting the
// heap.
struct PRELiveContexts {
    std::mutex lock;
    std::unordered_set<const BVPRE_RECOGNISING_CONTEXT*> contexts;

    ~PRELiveContexts() { g_liveContextsGone = true; }
};

// Built on first use and destroyed with the library, so unloading the last
// module that uses it frees it too. Null once destroyed: a context freed
// later in teardown is refused, not looked up in a destroyed set.
PRELiveContexts* LiveContexts()
{
    if (g_liveContextsGone)
        return nullptr;
    static PRELiveContexts live;
    return &live;
}

bool IsContext(const BVPRE_RECOGNISING_CONTEXT* context)
{
    return context && context->sizeMarker == BVPRE_CONTEXT_MARKER;
}

int RecogniseMedium(BVPRE_RECOGNISING_CONTEXT* context, BV_PACKET_MEDIUM medium)
{
    switch (medium) {
    case BV_PACKET_MEDIUM_ETHERNET:
        return RecogniseEthernetFrame(context);
    case BV_PACKET_MEDIUM_WLAN:
        return RecogniseWlanFrame(context);
    case BV_PACKET_MEDIUM_TOKEN_RING:
        return RecogniseTokenRingFrame(context);
    }
    return 0;
}

}  // namespace

BV_EXTERN_C BVPRE_API BVPRE_RECOGNISING_CONTEXT* BVPRE_CreateRecognisingContext()
{
    PREContextBlock* block = new (std::nothrow) PREContextBlock();  // zeroed, scratch values included
    if (!block)
        return nullptr;
    BVPRE_RECOGNISING_CONTEXT* context = &block->context;
    try {
        PRELiveContexts* live = LiveContexts();
        if (!live) {
            delete block;
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(live->lock);
        live->contexts.insert(context);
    } catch (...) {
        delete block;
        return nullptr;
    }
    context->sizeMarker = BVPRE_CONTEXT_MARKER;
    context->items = block->items;
    context->itemCount = 0;
    context->itemCapacity = BVPRE_CONTEXT_ITEM_CAPACITY;
    context->pendingLength = 0;
    return context;
}

BV_EXTERN_C BVPRE_API int BVPRE_FreeRecognisingContext(BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!context)
        return 0;
    {
        PRELiveContexts* live = LiveContexts();
        if (!live)
            return 0;
        std::lock_guard<std::mutex> guard(live->lock);
        // Membership first: a pointer the library does not hold is never read.
        const auto it = live->contexts.find(context);
        if (it == live->contexts.end() || context->sizeMarker != BVPRE_CONTEXT_MARKER)
            return 0;
        live->contexts.erase(it);
    }
    context->sizeMarker = 0;
    delete reinterpret_cast<PREContextBlock*>(context);
    return 1;
}

BV_EXTERN_C BVPRE_API int BVPRE_RecognisePacket(const unsigned char* frame, unsigned short length,
                                                BV_PACKET_MEDIUM medium, BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!IsContext(context))
        return 0;
    // A null frame is an empty one; the steps still do pointer arithmetic on it.
    static const unsigned char kNoFrame[1] = {0};
    if (!frame) {
        frame = kNoFrame;
        length = 0;
    }
    // The headers of a frame span its first two or three cache lines, read
    // one after the other as each layer hands over to the next: asked for
    // together, their misses overlap. (A prefetch never faults.)
    __builtin_prefetch(frame);
    __builtin_prefetch(frame + 64);
    __builtin_prefetch(frame + 127);
    try {
        return PREEngine().RecogniseUnderTables([&]() {
            context->lookAhead = frame;
            context->layerStart = frame;
            context->pendingLength = 0;
            context->layerOffset = 0;
            context->remainingLength = length;
            context->itemCount = 0;
            context->itemCapacity = BVPRE_CONTEXT_ITEM_CAPACITY;  // the room allocated with the context
            const int result = RecogniseMedium(context, medium);
            if (context->itemCount < context->itemCapacity)
                context->items[context->itemCount] = BV_PACKET_LAYER{0, 0};
            return result;
        });
    } catch (...) {
        // Recognition itself allocates nothing; only applying new tables can fail.
        context->itemCount = 0;
        context->items[0] = BV_PACKET_LAYER{0, 0};
        return 0;
    }
}

// Largest frame whose record (header, frame, 15 layers) a u16 length can describe.
constexpr size_t kMaxRecordFrameLength =
    0xFFFF - BV_PACKET::kHeaderLength - BV_PACKET::kLayerItemLength * BV_PACKET::kMaxLayers;

BV_EXTERN_C BVPRE_API BV_PACKET* BVPRE_RecognisePacketEx(unsigned char* buffer, unsigned short position,
                                                         unsigned short length, BV_PACKET_MEDIUM medium,
                                                         BVPRE_RECOGNISING_CONTEXT* context)
{
    if (!buffer || !BVPRE_RecognisePacket(buffer + position, length, medium, context))
        return nullptr;
    if (position < BV_PACKET::kHeaderLength || length > kMaxRecordFrameLength)
        return nullptr;
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(buffer + position - BV_PACKET::kHeaderLength);
    std::memset(static_cast<void*>(packet), 0, BV_PACKET::kHeaderLength);
    packet->capturedLength = length;
    packet->originalLength = static_cast<uint16_t>(length + BV_PACKET::kFcsLength);
    packet->medium = static_cast<uint8_t>(medium);
    packet->flags = PACKET_FLAG_HAS_FCS;
    const unsigned layers = packet->StoreLayers(context->items, context->itemCount);
    packet->recordLength =
        static_cast<uint16_t>(BV_PACKET::ComputeRecordLength(0, false, false, length, layers));
    return packet;
}
