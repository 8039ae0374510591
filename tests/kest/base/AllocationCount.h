#pragma once

// Counts the heap allocations of a test program while counting is switched
// on. It replaces the global operator new, which the whole process shares, so
// it belongs in a program of its own: a Foo_isolated_test.cpp file.

#ifndef KEST_TEST_OWN_PROCESS
#error "AllocationCount.h replaces operator new: include it from a *_isolated_test.cpp file only"
#endif

#include <atomic>
#include <cstdlib>
#include <new>

namespace kest_test {

inline std::atomic<long> gAllocations{0};
inline std::atomic<bool> gCounting{false};

// Allocations made while it lives.
class AllocationCount {
public:
    AllocationCount()
    {
        gAllocations = 0;
        gCounting = true;
    }
    ~AllocationCount() { gCounting = false; }
    long stop()
    {
        gCounting = false;
        return gAllocations;
    }
};

} // namespace kest_test

void* operator new(std::size_t size)
{
    if (kest_test::gCounting) ++kest_test::gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The pair of the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
