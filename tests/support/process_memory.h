// What the process holds right now, in bytes, for tests that check what an
// operation leaves behind. Each test reads the kind that shows its fault:
// - Memory::Heap: held through malloc, in every arena and in blocks of their
//   own; what was freed does not count, whether or not the C library has
//   given it back to the system. 0 where the allocator is not the C
//   library's (under the sanitizers).
// - Memory::Resident: every page resident, mapped files included.
// - Memory::AnonymousResident: resident pages that no file backs, whoever
//   allocated them (a library that keeps heaps of its own included).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace torvatest {

enum class Memory { Heap, Resident, AnonymousResident };

inline size_t memoryInUse(Memory kind)
{
    if (kind == Memory::Heap) {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
    const char* field = kind == Memory::Resident ? "VmRSS:" : "RssAnon:";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, std::strlen(field), field) == 0)
            return size_t(std::strtoull(line.c_str() + std::strlen(field), nullptr, 10)) * 1024;
    return 0;
}

} // namespace torvatest
