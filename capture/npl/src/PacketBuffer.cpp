#include "bvnpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// Each record sits in an entry: an 8-byte prefix holding the entry's length,
// then the record, padded to 8 bytes. Walking by the prefix keeps the order
// whatever the caller writes into the record's own length field.
namespace {

constexpr size_t kPrefixLength = 8;
constexpr size_t kNoEntry = ~static_cast<size_t>(0);
constexpr size_t kMaxRecordLength = 0xFFFF;

size_t EntryLength(size_t allocation) { return (kPrefixLength + allocation + 7) & ~static_cast<size_t>(7); }

uint32_t ReadEntryLength(const unsigned char* entry)
{
    uint32_t length;
    std::memcpy(&length, entry, sizeof(length));
    return length;
}

constexpr size_t kLine = 64;
constexpr size_t kClaimDistance = 2048;

} // namespace

// The records to come are written where the buffer's previous records were
// read, often on another processor: the lines some records ahead are asked
// for with the intent to write, so that the copies into them do not wait for
// each line in turn. A prefetch never faults.
void CBVPacketBuffer::ClaimAhead()
{
    const size_t end = std::min(m_used + kClaimDistance, m_size);
    for (; m_claimed < end; m_claimed += kLine)
        __builtin_prefetch(m_memory + m_claimed, 1);
}

CBVPacketBuffer::~CBVPacketBuffer() { Release(); }

void CBVPacketBuffer::Release()
{
    if (m_ownsMemory)
        std::free(m_memory);
    m_memory = nullptr;
    m_size = 0;
    m_ownsMemory = false;
    m_type = 0;
    Empty(1);
}

int CBVPacketBuffer::Init(BVNPL_PACKET_BUF_TYPE type, unsigned size, unsigned char* memory)
{
    Release();
    if (type == BVNPL_PACKET_BUF_CALLER_MEMORY) {
        if (!memory || size == 0)
            return 0;
        m_memory = memory;
    } else if (type == BVNPL_PACKET_BUF_RECYCLING) {
        if (memory) {
            m_memory = memory;
        } else {
            m_memory = static_cast<unsigned char*>(std::malloc(size ? size : 1));
            if (!m_memory)
                return 0;
            m_ownsMemory = true;
        }
    } else {
        return 0;
    }
    m_type = type;
    m_size = size;
    return 1;
}

void CBVPacketBuffer::Empty(int /*reset*/)
{
    m_used = 0;
    m_claimed = 0;
    m_last = kNoEntry;
    m_cursor = kNoEntry;
    m_count = 0;
}

// Room for one record of `allocation` bytes at the end of the entries; a
// recycling buffer starts over (growing when needed) where a full one would
// refuse.
unsigned char* CBVPacketBuffer::Reserve(size_t allocation)
{
    if (!m_type)
        return nullptr;
    const size_t entry = EntryLength(allocation);
    if (entry > m_size - m_used) {
        if (m_type != BVNPL_PACKET_BUF_RECYCLING)
            return nullptr;
        if (entry > m_size) {
            unsigned char* grown = static_cast<unsigned char*>(std::malloc(entry));
            if (!grown)
                return nullptr;
            if (m_ownsMemory)
                std::free(m_memory);
            m_memory = grown;
            m_size = entry;
            m_ownsMemory = true;
        }
        Empty(1);
    }
    unsigned char* place = m_memory + m_used;
    const uint32_t entryLength = static_cast<uint32_t>(entry);
    std::memcpy(place, &entryLength, sizeof(entryLength));
    m_last = m_used;
    m_used += entry;
    ClaimAhead();
    ++m_count;
    return place + kPrefixLength;
}

BV_PACKET* CBVPacketBuffer::AddPacket(int, uint16_t, uint16_t capacity, uint16_t reserve)
{
    const size_t allocation = BV_PACKET::kHeaderLength + capacity + reserve;
    unsigned char* record = Reserve(allocation);
    if (!record)
        return nullptr;
    std::memset(record, 0, BV_PACKET::kHeaderLength);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(record);
    packet->recordLength = static_cast<uint16_t>(allocation < kMaxRecordLength ? allocation : kMaxRecordLength);
    return packet;
}

BV_PACKET* CBVPacketBuffer::AddPacket(const BV_PACKET* source, uint16_t dataReserve, uint16_t layerReserve)
{
    if (!source)
        return nullptr;
    const unsigned char* data = source->GetData();
    if (!data && source->capturedLength)
        return nullptr;
    const unsigned char* from = source->RecordBytes();
    const size_t front = source->GetDataOffset();                             // header, extra header, extension
    const size_t back = source->GetUsedLength() - source->GetLayerListOffset(); // layers, extra items, trailer
    const size_t used = front + source->capturedLength + back;
    const size_t length = used + dataReserve + layerReserve;
    if (length > kMaxRecordLength)
        return nullptr;
    unsigned char* record = Reserve(length);
    if (!record)
        return nullptr;
    std::memcpy(record, from, front);
    if (source->capturedLength)
        std::memcpy(record + front, data, source->capturedLength);
    std::memcpy(record + front + source->capturedLength, from + source->GetLayerListOffset(), back);
    std::memset(record + used, 0, length - used);
    BV_PACKET* packet = reinterpret_cast<BV_PACKET*>(record);
    packet->flags &= ~PACKET_FLAG_DATA_BY_POINTER;
    packet->recordLength = static_cast<uint16_t>(length);
    return packet;
}

BV_PACKET* CBVPacketBuffer::GetFirst()
{
    m_cursor = m_count ? 0 : kNoEntry;
    return m_count ? reinterpret_cast<BV_PACKET*>(m_memory + kPrefixLength) : nullptr;
}

BV_PACKET* CBVPacketBuffer::GetNext()
{
    if (m_cursor == kNoEntry || m_cursor == m_last) {
        m_cursor = kNoEntry;
        return nullptr;
    }
    m_cursor += ReadEntryLength(m_memory + m_cursor);
    return reinterpret_cast<BV_PACKET*>(m_memory + m_cursor + kPrefixLength);
}

BV_PACKET* CBVPacketBuffer::GetLast()
{
    return m_count ? reinterpret_cast<BV_PACKET*>(m_memory + m_last + kPrefixLength) : nullptr;
}
