/*
 * Tests CBVBlockBuffer, which hands out pieces of memory carved from blocks of a set size.
 * Requests that fit go one after another into the current block, and a request that does not fit
 * starts the next block. Reset rewinds to the first block without freeing anything. A maximum
 * block count turns the blocks into a ring, and the release calls and block-count getters show
 * what stays allocated.
 */
#include "bvbcl.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBlock = 1000;
// 400 bytes, so two pieces (800) fit in one 1000-byte block together with its header, while a
// third (1200 in all) cannot.
constexpr uint32_t kPiece = kBlock * 2 / 5;

char* Piece(CBVBlockBuffer& b, uint32_t size = kPiece)
{
    return static_cast<char*>(b.GetBuffer(size));
}

TEST(BlockBuffer, PiecesPackIntoBlocksAndResetReusesThem)
{
    CBVBlockBuffer buffer(kBlock);
    char* p1 = Piece(buffer);
    char* p2 = Piece(buffer);
    char* p3 = Piece(buffer);
    ASSERT_TRUE(p1 && p2 && p3);
    EXPECT_EQ(p2, p1 + kPiece);
    // The third piece does not fit after the second one, so it comes from a second block.
    EXPECT_NE(p3, p2 + kPiece);
    EXPECT_EQ(buffer.GetTotalBlockCount(), 2u);
    EXPECT_EQ(buffer.GetUsedBlockCount(), 2u);

    buffer.Reset();
    EXPECT_EQ(buffer.GetTotalBlockCount(), 2u);
    EXPECT_EQ(buffer.GetUsedBlockCount(), 0u);
    // After Reset the first block is used again from its start, so the first address comes back.
    EXPECT_EQ(Piece(buffer), p1);
    EXPECT_EQ(buffer.GetUsedBlockCount(), 1u);
}

TEST(BlockBuffer, MaximumBlockCountMakesARing)
{
    CBVBlockBuffer buffer;
    buffer.SetBlockSize(kBlock, 2);
    EXPECT_EQ(buffer.GetBlockSize(), kBlock);
    char* first = Piece(buffer);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(Piece(buffer), nullptr);
    // Two blocks of two pieces each hold four requests; with no third block allowed, the fifth
    // wraps to the start of the first block.
    EXPECT_EQ(Piece(buffer), first);  // fifth request: both blocks full
    EXPECT_EQ(buffer.GetTotalBlockCount(), 2u);
}

TEST(BlockBuffer, ReleaseUnusedBlocksKeepsTheCurrentOne)
{
    CBVBlockBuffer buffer(kBlock);
    for (int i = 0; i < 5; ++i)
        Piece(buffer);
    // Five pieces at two per block need three blocks.
    EXPECT_EQ(buffer.GetTotalBlockCount(), 3u);
    buffer.Reset();
    buffer.ReleaseUnusedBlocks();
    // One block stays allocated after Reset and ReleaseUnusedBlocks; ReleaseAll frees that one
    // too, and a later request allocates a block afresh.
    EXPECT_EQ(buffer.GetTotalBlockCount(), 1u);
    buffer.ReleaseAll();
    EXPECT_EQ(buffer.GetTotalBlockCount(), 0u);
    EXPECT_NE(Piece(buffer), nullptr);
}

TEST(BlockBuffer, RequestsLargerThanABlockFail)
{
    // A block's usable bytes are its size less the per-block header, so room is the largest
    // request that can succeed.
    const uint32_t room = kBlock - CBVBlockBuffer::HeaderSize();
    CBVBlockBuffer buffer(kBlock);
    EXPECT_EQ(buffer.GetBuffer(room + 1), nullptr);
    // Requests above room fail without allocating any block, even one at the top of the uint32
    // range.
    EXPECT_EQ(buffer.GetBuffer(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(buffer.GetTotalBlockCount(), 0u);

    char* whole = Piece(buffer, room);
    ASSERT_NE(whole, nullptr);
    whole[room - 1] = 'x';  // the last byte of the block is ours
    EXPECT_EQ(buffer.GetTotalBlockCount(), 1u);

    // A block smaller than its header has no usable bytes, so even a zero-byte request fails.
    CBVBlockBuffer tiny(CBVBlockBuffer::HeaderSize() - 1);
    EXPECT_EQ(tiny.GetBuffer(0), nullptr);
    EXPECT_EQ(tiny.GetBuffer(1), nullptr);
}

TEST(BlockBuffer, BlockSizeStaysWhileBlocksAreHeld)
{
    CBVBlockBuffer buffer(kBlock);
    ASSERT_NE(Piece(buffer), nullptr);
    // SetBlockSize has no effect while a block is held, so a 2000-byte request still fails against
    // the 1000-byte blocks; once ReleaseAll has run, the new size applies.
    buffer.SetBlockSize(kBlock * 4, 0);
    EXPECT_EQ(buffer.GetBlockSize(), kBlock);
    EXPECT_EQ(buffer.GetBuffer(kBlock * 2), nullptr);
    buffer.ReleaseAll();
    buffer.SetBlockSize(kBlock * 4, 0);
    EXPECT_EQ(buffer.GetBlockSize(), kBlock * 4);
    EXPECT_NE(buffer.GetBuffer(kBlock * 2), nullptr);
}

} // namespace
