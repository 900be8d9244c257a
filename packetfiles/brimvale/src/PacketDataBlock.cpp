/*
 * CCacheFile is a file held in a byte vector with one position, which grows when a seek or write
 * goes past its end. CPacketDataBlock builds one block image in it. Byte 0 is the marker, and
 * bytes 1 to 4 x maxPackets hold one 4-byte offset per record. A 4-byte CRC follows at 1 + 4 x
 * maxPackets, and the records begin at 5 + 4 x maxPackets. AddRecord enters an offset and then
 * appends the record. Finalise fills the CRC. GetRecord derives each record's length from the next
 * offset. Reload replaces the image with one read back, and Tag and Is tell which group and block
 * the image holds.
 */
#include "PacketDataBlock.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

bool CCacheFile::Seek(long long offset, int origin)
{
    // For a 100-byte file, Seek(50, 2) targets byte 150 and grows the file to 150 zero bytes; a
    // negative target returns false and keeps the position.
    const long long base = origin == 0 ? 0 : origin == 1 ? static_cast<long long>(m_position)
                                                          : static_cast<long long>(m_bytes.size());
    const long long target = base + offset;
    if (target < 0)
        return false;
    if (static_cast<size_t>(target) > m_bytes.size())
        SetLength(static_cast<size_t>(target));
    m_position = static_cast<size_t>(target);
    return true;
}

void CCacheFile::Reserve(size_t length)
{
    if (length > m_bytes.capacity())
        m_bytes.reserve((length / kGrowStep + 1) * kGrowStep);
}

void CCacheFile::SetLength(size_t length)
{
    Reserve(length);
    m_bytes.resize(length);
    // The position is clamped, so it never lies past the end; SetLength(0) sets it to 0.
    m_position = std::min(m_position, length);
}

size_t CCacheFile::Read(void* out, size_t length)
{
    // The read is short at the end and returns 0 there.
    const size_t n = std::min(length, m_bytes.size() - m_position);
    if (n)
        std::memcpy(out, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
}

void CCacheFile::Write(const void* data, size_t length)
{
    // A write may overwrite the middle of the file and extend it past the end in one step.
    if (m_position + length > m_bytes.size())
        SetLength(m_position + length);
    if (length)
        std::memcpy(m_bytes.data() + m_position, data, length);
    m_position += length;
}

namespace {

uint32_t GetU32(const unsigned char* p)
{
    uint32_t value;
    // memcpy reads the value from any alignment, in host byte order.
    std::memcpy(&value, p, sizeof(value));
    return value;
}

} // namespace

void CPacketDataBlock::Reset(unsigned maxPackets)
{
    m_maxPackets = maxPackets;
    m_count = 0;
    m_recordBytes = 0;
    m_valid = true;
    m_image.SetLength(0);
    // Shrinking to 0 first makes the whole header area new zero bytes, 805 of them for 200
    // records.
    m_image.SetLength(GetFirstRecordOffset());
    m_image.GetBytes()[0] = kMarker;
    m_image.Seek(0, 2);
}

bool CPacketDataBlock::AddRecord(const unsigned char* record, size_t length)
{
    if (m_count >= m_maxPackets)
        return false;
    const uint32_t offset = static_cast<uint32_t>(m_image.GetLength());
    // The table entry holds the image length before the append; the first record of a 200-record
    // block gets offset 805.
    std::memcpy(m_image.GetBytes() + 1 + 4 * size_t{m_count}, &offset, sizeof(offset));
    m_image.Seek(0, 2);
    m_image.Write(record, length);
    ++m_count;
    m_recordBytes += static_cast<uint32_t>(length);
    return true;
}

bool CPacketDataBlock::GetRecord(unsigned index, const unsigned char** record, size_t* length) const
{
    if (index >= m_count)
        return false;
    const unsigned char* bytes = m_image.GetBytes();
    const size_t imageLength = m_image.GetLength();
    const size_t start = GetU32(bytes + 1 + 4 * size_t{index});
    // The last record runs to the image end; with offsets 805 and 905, record 0 is 100 bytes long.
    const size_t end = index + 1 < m_count ? GetU32(bytes + 1 + 4 * (size_t{index} + 1)) : imageLength;
    if (start < GetFirstRecordOffset() || start > end || end > imageLength)
        return false;
    *record = bytes + start;
    *length = end - start;
    return true;
}

void CPacketDataBlock::Finalise()
{
    // Only the marker and the offsets in use are covered: with 3 of 200 records the CRC spans 13
    // bytes and is stored at byte 801, just before the first record.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, m_image.GetBytes(), static_cast<uInt>(1 + 4 * size_t{m_count})));
    std::memcpy(m_image.GetBytes() + 1 + 4 * size_t{m_maxPackets}, &crc, sizeof(crc));
}

bool CPacketDataBlock::Reload(std::vector<unsigned char>&& image, unsigned count, uint32_t recordBytes)
{
    // Cleared first, so a rejected image also makes Is false.
    m_valid = false;
    if (count > m_maxPackets || image.size() != GetFirstRecordOffset() + size_t{recordBytes} || image[0] != kMarker)
        return false;
    m_image.SetLength(0);
    // SetLength(0) has put the position at 0, so the image is written from the start.
    m_image.Write(image.data(), image.size());
    m_count = count;
    m_recordBytes = recordBytes;
    m_valid = true;
    return true;
}
