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
#endif
}
