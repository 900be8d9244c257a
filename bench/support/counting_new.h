// Replaces the global operator new and delete with ones that count the
// allocations of the calling thread, so that a benchmark can report
// allocations per item. Include it in exactly one source of a benchmark.
#pragma once

#include <cstdlib>
#include <new>

inline thread_local long t_allocations = 0;

// Out of line, so that the compiler pairs the replaced operators only with
// each other.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
