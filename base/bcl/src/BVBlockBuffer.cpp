/*
 * Hands out pieces from a singly linked list of malloc'd blocks, each starting with a header that
 * counts the bytes in use. m_current is the block being filled. GetBuffer moves on to the next
 * held block when a piece no longer fits, and appends a new block at the tail when none is left.
 * Reset rewinds every block without freeing it. With a maximum count, running past the last block
 * triggers Reset, so later pieces overwrite earlier ones in ring order.
 */
#include "BVBlockBuffer.h"

#include <cstdlib>

struct CBVBlockBuffer::Block {
    Block* next;
    // Starts at HeaderSize(), so a block is unused exactly when used equals the header size.
    uint32_t used;  // header included
};

uint32_t CBVBlockBuffer::HeaderSize()
{
    return static_cast<uint32_t>(sizeof(Block));
}

CBVBlockBuffer::CBVBlockBuffer(uint32_t blockSize) : m_blockSize(blockSize) {}

CBVBlockBuffer::~CBVBlockBuffer()
{
    ReleaseAll();
}

void CBVBlockBuffer::SetBlockSize(uint32_t blockSize, uint32_t maxBlockCount)
{
    // Blocks already held keep the size they were allocated with.
    if (!m_first)
        m_blockSize = blockSize;
    m_maxBlockCount = maxBlockCount;
}

void* CBVBlockBuffer::GetBuffer(uint32_t size)
{
    // A piece must fit an empty block: with 0x100000-byte blocks and a 16-byte header, at most
    // 0x100000 - 16 bytes.
    if (m_blockSize < HeaderSize() || size > m_blockSize - HeaderSize())
        return nullptr;
    // The 64-bit sum cannot wrap. The unused tail of a full block is left empty, and next is a
    // block kept from before a Reset or null.
    if (m_current && static_cast<uint64_t>(m_current->used) + size > m_blockSize)
        m_current = m_current->next;
    // When the limit is reached, pieces restart at the first block, and every pointer handed out
    // earlier may be overwritten. A limit lowered below the held count triggers this as well.
    if (!m_current && m_first && m_maxBlockCount != 0 && GetTotalBlockCount() >= m_maxBlockCount) {
        Reset();
    }
    if (!m_current) {
        // The list is walked to its tail, so appending costs one step per held block.
        Block* block = static_cast<Block*>(std::malloc(m_blockSize));
        if (!block)
            return nullptr;
        block->next = nullptr;
        block->used = HeaderSize();
        if (!m_first) {
            m_first = block;
        } else {
            Block* last = m_first;
            while (last->next)
                last = last->next;
            last->next = block;
        }
        m_current = block;
    }
    void* piece = reinterpret_cast<char*>(m_current) + m_current->used;
    m_current->used += size;
    return piece;
}

uint32_t CBVBlockBuffer::GetTotalBlockCount() const
{
    uint32_t n = 0;
    for (Block* b = m_first; b; b = b->next)
        ++n;
    return n;
}

uint32_t CBVBlockBuffer::GetUsedBlockCount() const
{
    uint32_t n = 0;
    // Blocks fill in list order, so the used ones form a prefix, and counting stops at the first
    // unused block.
    for (Block* b = m_first; b && b->used > HeaderSize(); b = b->next)
        ++n;
    return n;
}

void CBVBlockBuffer::Reset()
{
    for (Block* b = m_first; b; b = b->next)
        b->used = HeaderSize();
    m_current = m_first;
}

// Frees only the blocks behind the current one; the current block and the blocks before it keep
// their pieces.
void CBVBlockBuffer::ReleaseUnusedBlocks()
{
    if (!m_current)
        return;
    Block* b = m_current->next;
    m_current->next = nullptr;
    while (b) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
}

// Every pointer from GetBuffer becomes dangling.
void CBVBlockBuffer::ReleaseAll()
{
    Block* b = m_first;
    while (b) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    m_first = nullptr;
    m_current = nullptr;
}
