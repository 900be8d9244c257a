// A batch of packet copies on its way from the capture dispatch thread to
// the save thread: whole records back to back in one block, so that copying
// a packet allocates nothing. Batches are recycled through a small pool.
#pragma once

#include "bvpre.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CPacketBatch {
public:
    // Packets of a full batch.
    static constexpr int kPackets = 1000;

    CPacketBatch();
    ~CPacketBatch();
    CPacketBatch(const CPacketBatch&) = delete;
    CPacketBatch& operator=(const CPacketBatch&) = delete;

    // Copies the record as a self-contained one (frame bytes inline); false
    // when the record cannot be held (shorter than its header, or frame
    // bytes kept by pointer that do not fit a record).
    bool append(const BV_PACKET* record);
    int count() const { return m_count; }
    // Bytes of the records held.
    size_t bytes() const { return m_used; }
    void clear();

    // When the first packet was handed over (the save thread's clock, ms).
    int64_t arrival() const { return m_arrival; }
    void setArrival(int64_t milliseconds) { m_arrival = milliseconds; }

    // Walks the records in the order they were appended.
    const BV_PACKET* first() const { return m_count ? record(0) : nullptr; }
    const BV_PACKET* next(const BV_PACKET* current) const
    {
        const size_t at = static_cast<size_t>(current->RecordBytes() - m_data) + slotLength(current->recordLength);
        return at < m_used ? record(at) : nullptr;
    }

private:
    // Records start on 8-byte boundaries.
    static size_t slotLength(size_t recordLength) { return (recordLength + 7) & ~size_t(7); }
    const BV_PACKET* record(size_t at) const { return reinterpret_cast<const BV_PACKET*>(m_data + at); }
    unsigned char* reserve(size_t length);

    unsigned char* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
    int m_count = 0;
    int64_t m_arrival = 0;
};

// Batches not in use, kept for the next fill; the pool frees what it does
// not keep. Taken once per batch by each side, never per packet.
class CPacketBatchPool {
public:
    CPacketBatchPool() = default;
    ~CPacketBatchPool();
    CPacketBatchPool(const CPacketBatchPool&) = delete;
    CPacketBatchPool& operator=(const CPacketBatchPool&) = delete;

    // An empty batch, new when none is kept.
    CPacketBatch* take();
    // Takes the batch back (null is ignored).
    void give(CPacketBatch* batch);

private:
    // Enough for the batch being filled, the one being written and one in
    // flight; a burst beyond that is freed again.
    static constexpr size_t kKept = 4;

    std::mutex m_lock;
    std::vector<CPacketBatch*> m_free;
};
