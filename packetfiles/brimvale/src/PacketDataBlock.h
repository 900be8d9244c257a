// The in-memory parts of the native packet file: a growable memory file and
// the block image built in it (marker 0xFE, P record offsets, their CRC,
// then the packet records back to back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A growable in-memory file.
class CCacheFile {
public:
    static constexpr size_t kGrowStep = 5120;

    size_t GetPosition() const { return m_position; }
    size_t GetLength() const { return m_bytes.size(); }
    // origin 0 start, 1 current, 2 end; seeking past the end grows the file.
    bool Seek(long long offset, int origin);
    void SetLength(size_t length);
    size_t Read(void* out, size_t length);
    void Write(const void* data, size_t length);
    unsigned char* GetBytes() { return m_bytes.data(); }
    const unsigned char* GetBytes() const { return m_bytes.data(); }

private:
    void Reserve(size_t length);

    std::vector<unsigned char> m_bytes;
    size_t m_position = 0;
};

class CPacketDataBlock {
public:
    static constexpr unsigned char kMarker = 0xFE;

    explicit CPacketDataBlock(unsigned maxPackets = 200) : m_maxPackets(maxPackets) { Reset(); }

    // Empty image (marker and offset table) for `maxPackets` records.
    void Reset(unsigned maxPackets);
    void Reset() { Reset(m_maxPackets); }
    void Tag(unsigned group, unsigned block)
    {
        m_group = group;
        m_block = block;
    }
    bool Is(unsigned group, unsigned block) const { return m_valid && m_group == group && m_block == block; }
    void Invalidate() { m_valid = false; }

    // Appends one record; false when the block is full.
    bool AddRecord(const unsigned char* record, size_t length);
    // Record `index` within the image; false when its offsets are not inside
    // the image.
    bool GetRecord(unsigned index, const unsigned char** record, size_t* length) const;
    // Writes the CRC of the marker and the offsets in use.
    void Finalise();
    // Takes a whole image read back from the file; false when its marker,
    // length or count do not fit the layout.
    bool Reload(std::vector<unsigned char>&& image, unsigned count, uint32_t recordBytes);

    unsigned GetCount() const { return m_count; }
    unsigned GetMaxPackets() const { return m_maxPackets; }
    uint32_t GetRecordBytes() const { return m_recordBytes; }
    const CCacheFile& GetImage() const { return m_image; }
    size_t GetFirstRecordOffset() const { return 5 + 4 * size_t{m_maxPackets}; }

private:
    CCacheFile m_image;
    unsigned m_count = 0;
    unsigned m_maxPackets;
    unsigned m_group = 0;
    unsigned m_block = 0;
    bool m_valid = false;
    uint32_t m_recordBytes = 0;
};
