#include "qbvheapthresholds.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void qbvHoldHeapThresholds()
{
#ifdef __GLIBC__
    // The C library's own defaults, now fixed: blocks from 128 KiB are mapped
    // on their own and unmapped when freed, and an arena whose free top passes
    // 128 KiB gives it back.
    constexpr int kThreshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
    // Threads that live together (the adapter list opens every adapter at
    // once, each on a thread that ends when the page goes) each took an arena
    // of their own, up to eight a core, and the crowd made anew took other
    // arenas each time, each kept at its peak: every visit of the start page
    // left more held. A few arenas, shared, are reused by the next crowd.
    // No packet path allocates, so the threads hardly meet in them.
    constexpr int kArenas = 4;
    mallopt(M_ARENA_MAX, kArenas);
#endif
}
