// The packet path of the capture driver: what the receive threads call,
// and the dispatch thread that delivers full buffers in time order.
#include "pce_driver.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace {

constexpr uint16_t kProtocolIPv4 = 14;
constexpr size_t kRepeatRecordRoom = 512;

// Counters have one writer (the entry's receive thread); readers only sum.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t by = 1)
{
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

uint32_t ReadLe32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Asks for the lines from `ahead` (the record itself at first) up to
// kPrefetchDistance bytes behind the record; returns where to go on. A
// prefetch never faults, so lines past the buffer's end cost nothing but
// the asking.
constexpr uintptr_t kCacheLine = 64;
constexpr size_t kPrefetchDistance = 4096;

const unsigned char* PrefetchAhead(const unsigned char* record, const unsigned char* ahead)
{
    const uintptr_t end = reinterpret_cast<uintptr_t>(record) + kPrefetchDistance;
    uintptr_t line = ahead ? reinterpret_cast<uintptr_t>(ahead) : reinterpret_cast<uintptr_t>(record) & ~(kCacheLine - 1);
    for (; line < end; line += kCacheLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    return reinterpret_cast<const unsigned char*>(line);
}

void WriteLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

void CPCECaptureDriverImpl::OnAdapterPacket(BV_PACKET* packet, void* context)
{
    if (!m_running || packet == nullptr || context == nullptr)
        return;
    auto* entry = static_cast<Entry*>(context);
    if (entry->ended.load(std::memory_order_relaxed))
        return;
    // Every driver started on the adapter sets its own number before it
    // reads the record, on the adapter's one receive thread.
    packet->adapterIndex = entry->index & 0x0F;
    if (m_directMode) {
        m_callback->OnPacketCaptured(packet, m_context);
        return;
    }
    const uint64_t t = packet->timestamp;
    if (t > entry->newest) {
        entry->newest = t;
    } else if (t + m_orderWindow < entry->newest) {
        if (entry->newest - t <= kClockStepBound) {
            Bump(entry->outOfOrderDrops);
            return;
        }
        // Far older than the newest: the newest came from a clock that
        // jumped (or was stamped wrong); start over from this packet.
        entry->newest = t;
        Bump(entry->clockSteps);
    }
    Bump(entry->acceptedPackets);
    Bump(entry->acceptedBytes, packet->capturedLength);
    FilterAndBuffer(entry, packet);
    uint32_t repeat = m_repeatCount.load(std::memory_order_relaxed);
    if (repeat > 0)
        Repeat(entry, packet, repeat);
}

void CPCECaptureDriverImpl::Repeat(Entry* entry, const BV_PACKET* packet, uint32_t count)
{
    const BV_PACKET_LAYER* ip = packet->FindLayerItem(kProtocolIPv4);
    if (ip == nullptr || !entry->repeatData || !entry->repeatRecord)
        return;
    const size_t captured = packet->capturedLength;
    if (static_cast<size_t>(ip->offset) + 20 > captured)
        return;
    const size_t dataOffset = packet->GetDataOffset();
    const size_t layerBytes = BV_PACKET::kLayerItemLength * packet->layerCount;
    if (dataOffset + BV_PACKET::kDataPointerLength + layerBytes > kRepeatRecordRoom)
        return;
    // A copy of the record whose frame is this entry's own.
    unsigned char* data = entry->repeatData.get();
    std::memcpy(data, packet->GetData(), captured);
    auto* copy = reinterpret_cast<BV_PACKET*>(entry->repeatRecord.get());
    std::memcpy(copy, packet, dataOffset);
    copy->SetDataPointer(data);
    std::memcpy(copy->GetLayerListPosition(), packet->GetLayerListPosition(), layerBytes);
    copy->extraItemCount = 0;
    copy->flags &= ~PACKET_FLAG_TRAILER_BLOCK;
    copy->recordLength = static_cast<uint16_t>(dataOffset + BV_PACKET::kDataPointerLength + layerBytes);

    unsigned char* source = data + ip->offset + 12;
    unsigned char* destination = data + ip->offset + 16;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t s = ReadLe32(source);
        uint32_t d = ReadLe32(destination);
        if (d >= s)
            WriteLe32(source, s + 1);
        else
            WriteLe32(destination, d + 1);
        FilterAndBuffer(entry, copy);
    }
}

void CPCECaptureDriverImpl::FilterAndBuffer(Entry* entry, const BV_PACKET* packet)
{
    if (entry->filters && !entry->filters->IsMatch(packet)) {
        Bump(entry->filteredPackets);
        Bump(entry->filteredBytes, packet->capturedLength);
        return;
    }
    if (entry->current != nullptr) {
        if (entry->current->buffer.AddPacket(packet, m_dataReserve, m_layerReserve) != nullptr)
            return;
        if (entry->current->buffer.GetCount() == 0) {
            // An empty buffer refused it: no buffer ever takes this packet.
            Bump(entry->noBufferDrops);
            return;
        }
        QueueCurrent(entry);
    }
    entry->current = TakeFreeBuffer();
    if (entry->current == nullptr || entry->current->buffer.AddPacket(packet, m_dataReserve, m_layerReserve) == nullptr)
        Bump(entry->noBufferDrops);
}

void CPCECaptureDriverImpl::TakeBackLast(Entry* entry)
{
    std::lock_guard<std::mutex> guard(entry->lock);
    // Should the hold end meanwhile, the buffer is queued again at the
    // batch's end.
    if (m_held)
        entry->current = entry->full.PopLast();
}

void CPCECaptureDriverImpl::QueueCurrent(Entry* entry)
{
    {
        std::lock_guard<std::mutex> guard(entry->lock);
        entry->full.Push(entry->current);
    }
    entry->current = nullptr;
    SignalDispatch();
}

void CPCECaptureDriverImpl::OnReceiveBegin(void* context)
{
    auto* entry = static_cast<Entry*>(context);
    if (entry == nullptr || entry->ended.load(std::memory_order_relaxed))
        return;
    // A batch each would soon take every buffer a start has, and drop the
    // run's packets until its user is ready: held, a batch goes on in the
    // buffer of the one before. Marked before the hold is read: a hold
    // that ends meanwhile waits for this batch's end.
    entry->heldBatch = true;
    if (!m_held)
        entry->heldBatch = false;
    else if (entry->current == nullptr)
        TakeBackLast(entry);
    if (entry->filterVersionSeen == m_filterVersion.load())
        return;
    std::u16string text;
    uint32_t version;
    {
        std::lock_guard<std::mutex> guard(m_filterLock);
        text = m_filterText;
        version = m_filterVersion;
    }
    if (text.empty()) {
        entry->filters.reset();
    } else {
        if (!entry->filters)
            entry->filters.reset(new (std::nothrow) CBVPacketFilters);
        // SetFilter admits only texts that import; one that still fails
        // leaves a set that passes nothing, never one that passes all.
        if (entry->filters)
            entry->filters->Import(text.c_str(), 0);
    }
    entry->filterVersionSeen = version;
}

void CPCECaptureDriverImpl::OnReceiveEnd(void* context)
{
    auto* entry = static_cast<Entry*>(context);
    if (entry == nullptr)
        return;
    if (!entry->ended.load(std::memory_order_relaxed)) {
        if (entry->current != nullptr && entry->current->buffer.GetCount() > 0)
            QueueCurrent(entry);
        entry->newestAtBatchEnd = entry->newest;
    }
    if (entry->heldBatch.exchange(false))
        SignalDispatch();
}

void CPCECaptureDriverImpl::OnReceiveFailed(void* context)
{
    auto* entry = static_cast<Entry*>(context);
    // Told once: the adapter may receive again for another driver and fail
    // again, but this capture counts it no more.
    if (entry == nullptr || !m_running || entry->ended.exchange(true))
        return;
    uint64_t counters[3] = {};
    entry->adapter->GetCounters(counters);
    entry->lostAtEnd = counters[2];
    KeepFailure(entry);
    m_callback->OnAdapterFailed(entry->adapter, m_context);
}

void CPCECaptureDriverImpl::OnReceiveStarted(void* context)
{
    // One whose start was called off before it answered counts for no run.
    auto* entry = static_cast<Entry*>(context);
    if (entry != nullptr && entry->ended.load())
        return;
    // What the adapter lost before is another driver's.
    if (entry != nullptr) {
        uint64_t counters[3] = {};
        entry->adapter->GetCounters(counters);
        entry->lostAtStart = counters[2];
    }
    // The run begins with the first adapter that counts for it, before any
    // packet it counts: the others may still be opening their rings.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t none = 0;
    m_countingSince.compare_exchange_strong(
        none, static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u);
}

// ---- Dispatch thread ------------------------------------------------------------------

void CPCECaptureDriverImpl::SignalDispatch()
{
    {
        std::lock_guard<std::mutex> events(m_eventLock);
        m_dispatchSignalled = true;
    }
    m_event.notify_all();
}

CPCECaptureDriverImpl::BufferNode* CPCECaptureDriverImpl::ChooseFullBuffer()
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    Entry* chosen = nullptr;
    uint64_t earliest = 0;
    for (Entry* entry : m_entries) {
        std::lock_guard<std::mutex> entryGuard(entry->lock);
        BufferNode* head = entry->full.head;
        const BV_PACKET* first = head != nullptr ? head->buffer.GetFirst() : nullptr;
        if (first == nullptr)
            continue;
        if (chosen == nullptr || first->timestamp < earliest) {
            chosen = entry;
            earliest = first->timestamp;
        }
    }
    if (chosen == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> entryGuard(chosen->lock);
    return chosen->full.Pop();
}

void CPCECaptureDriverImpl::DeliverClock()
{
    uint64_t now = 0;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        for (Entry* entry : m_entries) {
            uint64_t time = 0;
            if (!entry->ended && entry->adapter->GetCurrentTime(&time) == 0 && time != 0) {
                now = time;
                break;
            }
        }
    }
    if (now != 0)
        m_callback->OnCaptureClock(now, m_context);
}

bool CPCECaptureDriverImpl::AnyHeldBatch()
{
    std::lock_guard<std::mutex> guard(m_adapterLock);
    return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry* e) { return e->heldBatch.load(); });
}

void CPCECaptureDriverImpl::DeliverPacket(BV_PACKET* packet, uint64_t* packetNumber)
{
    packet->packetNumber = ++*packetNumber;
    m_callback->OnPacketCaptured(packet, m_context);
}

// Held, each adapter filled buffers of its own, so that whole buffers handed
// on by their first packets would put one adapter's seconds before
// another's: the per-second figures and the flows read them in time order.
bool CPCECaptureDriverImpl::DeliverHeld(uint64_t* packetNumber)
{
    while (AnyHeldBatch()) {
        std::unique_lock<std::mutex> events(m_eventLock);
        m_event.wait(events, [this] { return m_stopSignalled || m_dispatchSignalled; });
        if (m_stopSignalled)
            return false;
        m_dispatchSignalled = false;
    }
    struct Stream {
        BufferQueue rest;
        BufferNode* node = nullptr;
        BV_PACKET* packet = nullptr;
        const unsigned char* ahead = nullptr;
    };
    Stream streams[PCE_MAX_ADAPTERS];
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(m_adapterLock);
        for (Entry* entry : m_entries) {
            std::lock_guard<std::mutex> entryGuard(entry->lock);
            if (entry->full.head != nullptr && count < PCE_MAX_ADAPTERS)
                std::swap(streams[count++].rest, entry->full);
        }
    }
    // The next packet of a stream, from its next buffer once one is read.
    const auto advance = [this](Stream& stream) {
        stream.packet = stream.node != nullptr ? stream.node->buffer.GetNext() : nullptr;
        while (stream.packet == nullptr) {
            if (stream.node != nullptr)
                ReturnBuffer(stream.node);
            stream.node = stream.rest.Pop();
            if (stream.node == nullptr)
                return;
            stream.ahead = nullptr;
            stream.packet = stream.node->buffer.GetFirst();
        }
        stream.ahead = PrefetchAhead(stream.packet->RecordBytes(), stream.ahead);
    };
    for (size_t i = 0; i < count; ++i)
        advance(streams[i]);
    for (;;) {
        Stream* earliest = nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (streams[i].packet != nullptr &&
                (earliest == nullptr || streams[i].packet->timestamp < earliest->packet->timestamp))
                earliest = &streams[i];
        }
        if (earliest == nullptr || !m_running)
            break;
        DeliverPacket(earliest->packet, packetNumber);
        advance(*earliest);
    }
    // Stopped meanwhile: what is left goes back.
    for (size_t i = 0; i < count; ++i) {
        if (streams[i].node != nullptr)
            ReturnBuffer(streams[i].node);
        while (BufferNode* node = streams[i].rest.Pop())
            ReturnBuffer(node);
    }
    return m_running;
}

void CPCECaptureDriverImpl::DispatchProc()
{
    uint64_t packetNumber = 0;
    for (;;) {
        bool timedOut;
        {
            std::unique_lock<std::mutex> events(m_eventLock);
            timedOut = !m_event.wait_for(events, std::chrono::milliseconds(kDispatchIdleMs),
                                         [this] { return m_stopSignalled || m_dispatchSignalled; });
            if (m_stopSignalled)
                return;
            m_dispatchSignalled = false;
        }
        // Held: the full buffers wait in their queues.
        if (m_held)
            continue;
        if (m_heldEnded.exchange(false) && !DeliverHeld(&packetNumber))
            return;
        if (timedOut)
            DeliverClock();
        while (m_running && !m_held) {
            BufferNode* node = ChooseFullBuffer();
            if (node == nullptr)
                break;
            // The buffer was filled on a receive thread, so each record is a
            // miss here, and finding the next needs the one before: the walk
            // asks for the lines some records ahead while it delivers.
            const unsigned char* ahead = nullptr;
            for (BV_PACKET* packet = node->buffer.GetFirst(); packet != nullptr; packet = node->buffer.GetNext()) {
                ahead = PrefetchAhead(packet->RecordBytes(), ahead);
                DeliverPacket(packet, &packetNumber);
            }
            ReturnBuffer(node);
        }
    }
}
