// The program's heap thresholds: a thread that ends leaves nothing freed in
// its arena of the C library, also after a big block was freed, as a run's
// capture pool is at its stop.
#include "qbvheapthresholds.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Bytes the C library holds from the system for its arenas, mapped blocks aside.
size_t arenaBytes()
{
    return mallinfo2().arena;
}

void touchAndFree(size_t blockSize, size_t count)
{
    std::vector<void*> blocks(count);
    for (void*& block : blocks) {
        block = std::malloc(blockSize);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, blockSize);
    }
    for (void* block : blocks)
        std::free(block);
}

TEST(HeapThresholds, EndedThreadLeavesItsArenaEmptyAfterABigBlockWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory in an allocator of their own";
#endif
    qbvHoldHeapThresholds();
    const size_t before = arenaBytes();
    std::thread([] {
        touchAndFree(8 * kMiB, 1);
        touchAndFree(64 * kKiB, 64);
    }).join();
    const size_t kept = arenaBytes() > before ? arenaBytes() - before : 0;
    EXPECT_LT(kept, 1 * kMiB) << kept / kKiB << " KiB kept after the thread ended";
}

} // namespace
