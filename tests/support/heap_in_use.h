// Bytes the process holds through malloc right now, in every arena and in
// blocks of their own, for tests that check what an operation leaves
// behind: what was freed does not count, whether or not the C library has
// given it back to the system. 0 where the allocator is not the C
// library's (under the sanitizers).
#pragma once

#include <malloc.h>

#include <cstddef>

namespace torvatest {

inline size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace torvatest
