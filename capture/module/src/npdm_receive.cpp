// The receive thread: reads through the driver access library and hands
// each packet, recognised and stamped, to the registered drivers while it
// still lies in the system's receive ring: no copy is made here.
#include "npdm_adapter.h"

#include "bvbcl.h"

#include <algorithm>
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

// The kernel wrote the frame on another processor. Asking for all its lines
// at once (up to a normal frame's size) lets recognition, the filters and the
// copy into a capture buffer find them arriving together instead of waiting
// for each in turn; a prefetch never faults.
inline void PrefetchFrame(const unsigned char* data, uint32_t captured)
{
    constexpr uintptr_t kLine = 64;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = start + std::min<uint32_t>(captured, 2048);
    for (uintptr_t line = start & ~(kLine - 1); line < end; line += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

} // namespace

struct CNdisAdapter::ReadPass {
    CNdisAdapter* adapter;
    BVNPD_HANDLE handle;
    std::unique_lock<std::mutex> callbacks;  // held from the read's first packet to its end
    bool recognise = false;
    // Handing over: the frames the system stamped after this are the next
    // ring's, and the first of them ends the reception.
    uint64_t drainUntil = UINT64_MAX;
    bool passed = false;
    // One record for every packet, its frame by pointer into the ring.
    alignas(8) unsigned char recordBytes[kRecordLength] = {};

    BV_PACKET* Packet() { return reinterpret_cast<BV_PACKET*>(recordBytes); }
};

void CNdisAdapter::ReceiveProc(BVNPD_HANDLE handle)
{
    BVBCL_SetThreadName("CNdisAdapter::ReceiveProc");
    ReadPass pass{this, handle, std::unique_lock<std::mutex>(m_callbackLock, std::defer_lock)};
    BV_PACKET* packet = pass.Packet();
    packet->recordLength = static_cast<uint16_t>(kRecordLength);
    packet->flags = PACKET_FLAG_HAS_FCS | PACKET_FLAG_DATA_BY_POINTER;
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    while (!m_stop) {
        if (m_draining) {
            Drain(pass);
            break;
        }
        const uint32_t error = MPR_ReadPackets(handle, m_batchBytes, &CNdisAdapter::OnPacket, &pass, nullptr);
        EndBatch(pass);
        if (m_stop)
            break;
        if (error != 0) {
            // The device failed (it may have gone): the drivers are told,
            // and the clock query now fails too, which is how the driver's
            // health check finds it.
            RecordFailure();
            m_readFailed = true;
            EndReceiveByFailure();
            break;
        }
    }
}

void CNdisAdapter::Drain(ReadPass& pass)
{
    // Each read takes what the ring holds then, waiting a moment for more.
    constexpr uint32_t kWaitMs = 5;
    pass.drainUntil = m_drainUntil;
    while (!m_stop && !pass.passed) {
        uint32_t count = 0;
        const uint32_t error = MPR_ReadPacketsNow(pass.handle, m_batchBytes, &CNdisAdapter::OnPacket, &pass, &count, kWaitMs);
        EndBatch(pass);
        const auto now = std::chrono::steady_clock::now();
        // A ring that fails has nothing more to give: the next has the rest.
        if (error != 0 || now >= m_drainBound || (count == 0 && now >= m_drainQuiet))
            break;
    }
}

bool CNdisAdapter::HandedOnBefore(uint64_t stamp)
{
    if (stamp < m_handedBeforeOldest)
        return true;
    const auto found = std::lower_bound(m_handedBefore.begin(), m_handedBefore.end(), stamp);
    if (found == m_handedBefore.end() || *found != stamp)
        return false;
    m_handedBefore.erase(found);
    return true;
}

void CNdisAdapter::CancelRead()
{
    if (m_thread.joinable() && m_handle != BVNPD_INVALID_HANDLE)
        MPR_CancelReadPacketBuffer(m_handle, nullptr);
}

void CNdisAdapter::BeginBatch(ReadPass& pass)
{
    pass.callbacks.lock();
    pass.Packet()->adapterIndex = m_index & 0x0F;
    bool wanted = m_recognition;
    for (const Receiver& r : m_callbacks) {
        r.callback->OnReceiveBegin(r.context);
        wanted = wanted || r.wantsLayers;
    }
    pass.recognise = wanted && m_recognising != nullptr;
}

void CNdisAdapter::EndBatch(ReadPass& pass)
{
    if (!pass.callbacks.owns_lock())
        return;
    for (const Receiver& r : m_callbacks)
        r.callback->OnReceiveEnd(r.context);
    pass.callbacks.unlock();
}

void CNdisAdapter::OnPacket(void* user, const BVNPD_PACKET_RECORD* record, const unsigned char* data)
{
    auto& pass = *static_cast<ReadPass*>(user);
    CNdisAdapter* self = pass.adapter;
    if (!pass.callbacks.owns_lock())
        self->BeginBatch(pass);
    if (!self->m_stop && !pass.passed)
        self->HandlePacket(pass, *record, data);
}

void CNdisAdapter::HandlePacket(ReadPass& pass, const BVNPD_PACKET_RECORD& record, const unsigned char* data)
{
    if (record.frameLength != 0) {
        if (m_expectedSequence != 0 && record.sequence > m_expectedSequence)
            Bump(m_lostPackets, record.sequence - m_expectedSequence);
        m_expectedSequence = record.sequence + 1;
        if (record.timestamp > pass.drainUntil) {
            // The ring taking over has this frame and every one after it.
            pass.passed = true;
            MPR_CancelReadPacketBuffer(pass.handle, nullptr);
            return;
        }
        // Handed on by the reception this one took over from.
        if (record.timestamp <= m_handedBeforeNewest && HandedOnBefore(record.timestamp))
            return;
        BV_PACKET* packet = pass.Packet();
        const uint64_t stamped = npdm::ConvertCounter(record.timestamp, m_clock);
        const uint16_t captured = static_cast<uint16_t>(std::min<uint32_t>(record.capturedLength, 0xFFFF));
        PrefetchFrame(data, captured);
        packet->packetNumber = record.sequence;
        packet->timestamp = stamped;
        packet->capturedLength = captured;
        packet->originalLength =
            static_cast<uint16_t>(std::min<uint64_t>(static_cast<uint64_t>(record.frameLength) + BV_PACKET::kFcsLength, 0xFFFF));
        packet->SetDataPointer(data);
        packet->layerCount = 0;
        if (pass.recognise && BVPRE_RecognisePacket(data, captured, BV_PACKET_MEDIUM_ETHERNET, m_recognising) &&
            m_recognising->itemCount > 0)
            packet->StoreLayers(m_recognising->items, m_recognising->itemCount);  // at most 15 fit
        // A frame of no known time (0) is every receiver's.
        for (const Receiver& r : m_callbacks) {
            if (stamped >= r.since || stamped == 0)
                r.callback->OnAdapterPacket(packet, r.context);
        }
        m_recent[m_recentCount++ % kRecentFrames] = record.timestamp;
    }
    Bump(m_receivedPackets, 1);
    Bump(m_receivedBytes, record.capturedLength);
}
