// A packet record of a frame as the capture fan-out hands it on: the frame
// recognised, the layer list behind the frame bytes, the original length
// the frame's own.
#pragma once

#include "bvpre.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>

namespace packetrecords {

// With recognise false, or when recognition fails, count stays 0 and the record carries the frame
// without layers.
inline std::vector<unsigned char> recognised(const QByteArray& frame, quint64 timestamp, quint32 flags = 0,
                                             bool recognise = true)
{
    // Only the first count entries are filled, and only those are read below.
    BV_PACKET_LAYER layers[BVPRE_CONTEXT_ITEM_CAPACITY];
    unsigned count = 0;
    if (recognise) {
        BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
        // The frame size is cut to unsigned short for the recogniser.
        if (BVPRE_RecognisePacket(reinterpret_cast<const unsigned char*>(frame.constData()),
                                  static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET, context)) {
            count = context->itemCount;
            std::copy(context->items, context->items + count, layers);
        }
        BVPRE_FreeRecognisingContext(context);
    }
    // Layers beyond kMaxLayers are dropped, so stored can be less than count.
    const unsigned stored = std::min<unsigned>(count, BV_PACKET::kMaxLayers);
    // The buffer is sized from the frame length and the stored layer count before anything is
    // written, so GetData and StoreLayers stay inside bytes.
    std::vector<unsigned char> bytes(BV_PACKET::ComputeRecordLength(0, false, false, size_t(frame.size()), stored));
    auto* record = reinterpret_cast<BV_PACKET*>(bytes.data());
    record->recordLength = static_cast<uint16_t>(bytes.size());
    // Captured and original lengths match because the whole frame is stored.
    record->capturedLength = static_cast<uint16_t>(frame.size());
    record->originalLength = static_cast<uint16_t>(frame.size());
    record->medium = BV_PACKET_MEDIUM_ETHERNET;
    record->timestamp = timestamp;
    record->flags = flags;
    std::memcpy(record->GetData(), frame.constData(), size_t(frame.size()));
    record->StoreLayers(layers, stored);
    return bytes;
}

} // namespace packetrecords
