#include "cpacketbatch.h"

#include "PacketInterfaces.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Room for a full batch of full-sized Ethernet frames with their layers.
constexpr size_t kInitialCapacity = size_t(CPacketBatch::kPackets) * 1600;

} // namespace

CPacketBatch::CPacketBatch()
{
    reserve(kInitialCapacity);
}

CPacketBatch::~CPacketBatch()
{
    std::free(m_data);
}

void CPacketBatch::clear()
{
    m_used = 0;
    m_count = 0;
}

// Room for `length` more bytes; the block grows only for records larger
// than the ones it was sized for, and keeps its size when recycled.
unsigned char* CPacketBatch::reserve(size_t length)
{
    if (m_used + length > m_capacity) {
        size_t capacity = m_capacity ? m_capacity * 2 : kInitialCapacity;
        while (capacity < m_used + length)
            capacity *= 2;
        auto* grown = static_cast<unsigned char*>(std::realloc(m_data, capacity));
        if (!grown)
            return nullptr;
        m_data = grown;
        m_capacity = capacity;
    }
    return m_data + m_used;
}

bool CPacketBatch::append(const BV_PACKET* record)
{
    if (record->flags & PACKET_FLAG_DATA_BY_POINTER) {
        // Frame bytes kept by pointer belong to buffers that are reused once
        // the receiver returns; capture hands records with inline frames, so
        // this rare path may take the shared handle's inline copy.
        try {
            const QbvPacket inlineCopy(const_cast<BV_PACKET*>(record), true);
            return inlineCopy.packet() && append(inlineCopy.packet());
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    const size_t length = record->recordLength;
    if (length < BV_PACKET::kHeaderLength)
        return false;
    unsigned char* to = reserve(slotLength(length));
    if (!to)
        return false;
    std::memcpy(to, record, length);
    m_used += slotLength(length);
    ++m_count;
    return true;
}

CPacketBatchPool::~CPacketBatchPool()
{
    for (CPacketBatch* batch : m_free)
        delete batch;
}

CPacketBatch* CPacketBatchPool::take()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_free.empty()) {
            CPacketBatch* batch = m_free.back();
            m_free.pop_back();
            return batch;
        }
    }
    return new (std::nothrow) CPacketBatch;
}

void CPacketBatchPool::give(CPacketBatch* batch)
{
    if (!batch)
        return;
    batch->clear();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_free.size() < kKept) {
            m_free.push_back(batch);
            return;
        }
    }
    delete batch;
}
