// CBVBlockBuffer: an arena handing out pieces of large blocks, recycled all
// at once; with a maximum block count it works as a ring of blocks.
#pragma once

#include "bvbclapi.h"

#include <cstdint>

class BVBCL_API CBVBlockBuffer {
public:
    explicit CBVBlockBuffer(uint32_t blockSize = 0x100000);
    ~CBVBlockBuffer();
    // One owner per block: no copies.
    CBVBlockBuffer(const CBVBlockBuffer&) = delete;
    CBVBlockBuffer& operator=(const CBVBlockBuffer&) = delete;

    // The block size only changes while no blocks are held; the maximum
    // count (0: no limit) always does.
    void SetBlockSize(uint32_t blockSize, uint32_t maxBlockCount);
    uint32_t GetBlockSize() const { return m_blockSize; }

    // A piece of `size` bytes, packed behind the previous one without
    // alignment; null when it cannot fit an empty block or allocation fails.
    void* GetBuffer(uint32_t size);

    uint32_t GetTotalBlockCount() const;
    uint32_t GetUsedBlockCount() const;
    void Reset();
    void ReleaseUnusedBlocks();
    void ReleaseAll();

    // Bytes of a block taken by its header.
    static uint32_t HeaderSize();

private:
    struct Block;

    uint32_t m_blockSize;
    uint32_t m_maxBlockCount = 0;
    Block* m_first = nullptr;
    Block* m_current = nullptr;
};
