// The receive thread: reads batches through the driver access library and
// hands each packet, recognised and stamped, to the registered drivers.
#include "npdm_adapter.h"

#include "bvbcl.h"

#include <chrono>

namespace {

// Header, the data pointer and the layer items the record can hold.
constexpr size_t kRecordLength =
    BV_PACKET::kHeaderLength + BV_PACKET::kDataPointerLength + BV_PACKET::kLayerItemLength * BV_PACKET::kMaxLayers;

// The receive thread is the counters' only writer: a plain store, not a
// locked add, which would wait for every pending store of the packet path.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t by)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

} // namespace

void CNdisAdapter::ReceiveProc()
{
    BVBCL_SetThreadName("CNdisAdapter::ReceiveProc");
    auto* header = reinterpret_cast<BVNPD_BATCH_HEADER*>(m_batch.get());
    const uint32_t size = header->bufferSize;
    while (!m_stop) {
        uint32_t bytes = 0;
        header->bufferSize = size;
        uint32_t error = MPR_ReadPacketBuffer(m_handle, header, &bytes, nullptr, 1);
        if (m_stop)
            break;
        if (error != 0 || header->status != 0) {
            // The device failed (it may have gone): the clock query now
            // fails too, which is how the driver's health check finds it.
            W32N_GetLastError();
            m_readFailed = true;
            break;
        }
        HandleBatch(bytes);
    }
}

void CNdisAdapter::HandleBatch(uint32_t bytes)
{
    const unsigned char* batch = m_batch.get();
    const auto* header = reinterpret_cast<const BVNPD_BATCH_HEADER*>(batch);

    std::lock_guard<std::mutex> guard(m_callbackLock);
    alignas(8) unsigned char recordBytes[kRecordLength] = {};
    auto* packet = reinterpret_cast<BV_PACKET*>(recordBytes);
    packet->recordLength = static_cast<uint16_t>(kRecordLength);
    packet->flags = PACKET_FLAG_HAS_FCS | PACKET_FLAG_DATA_BY_POINTER;
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->adapterIndex = m_index & 0x0F;

    bool wanted = m_recognition;
    for (const Receiver& r : m_callbacks) {
        r.callback->OnReceiveBegin(r.context);
        wanted = wanted || r.wantsLayers;
    }
    const bool recognise = wanted && m_recognising != nullptr;
    size_t offset = sizeof(BVNPD_BATCH_HEADER);
    for (uint32_t i = 0; i < header->packetCount && !m_stop; ++i) {
        if (offset + sizeof(BVNPD_PACKET_RECORD) > bytes)
            break;
        BVNPD_PACKET_RECORD record;
        std::memcpy(&record, batch + offset, sizeof record);
        if (record.capturedLength > bytes - offset - sizeof record)
            break;
        const unsigned char* data = batch + offset + sizeof record;
        if (record.frameLength != 0) {
            const uint16_t captured = static_cast<uint16_t>(std::min<uint32_t>(record.capturedLength, 0xFFFF));
            packet->packetNumber = record.sequence;
            packet->timestamp = npdm::ConvertCounter(record.timestamp, m_clock);
            packet->capturedLength = captured;
            packet->originalLength =
                static_cast<uint16_t>(std::min<uint64_t>(static_cast<uint64_t>(record.frameLength) + BV_PACKET::kFcsLength, 0xFFFF));
            packet->SetDataPointer(data);
            packet->layerCount = 0;
            if (recognise && BVPRE_RecognisePacket(data, captured, BV_PACKET_MEDIUM_ETHERNET, m_recognising) &&
                m_recognising->itemCount > 0)
                packet->StoreLayers(m_recognising->items, m_recognising->itemCount);  // at most 15 fit
            for (const Receiver& r : m_callbacks)
                r.callback->OnAdapterPacket(packet, r.context);
            if (m_expectedSequence != 0 && record.sequence > m_expectedSequence)
                Bump(m_lostPackets, record.sequence - m_expectedSequence);
            m_expectedSequence = record.sequence + 1;
        }
        Bump(m_receivedPackets, 1);
        Bump(m_receivedBytes, record.capturedLength);
        offset += BVNPD_RecordStride(record.capturedLength);
    }

    for (const Receiver& r : m_callbacks)
        r.callback->OnReceiveEnd(r.context);
}
