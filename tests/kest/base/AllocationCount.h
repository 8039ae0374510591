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
inline std::atomic<long> gFailIn{-1}; // allocations left before one throws; -1: none throws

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

// While it lives, the allocation after `allowed` more throws std::bad_alloc (once).
class FailingAllocation {
public:
    explicit FailingAllocation(long allowed) { gFailIn = allowed; }
    ~FailingAllocation() { gFailIn = -1; }
    // Whether the failure came.
    bool failed() const { return gFailIn.load() == -2; }
};

} // namespace kest_test

void* operator new(std::size_t size)
{
    if (kest_test::gCounting) ++kest_test::gAllocations;
    for (long left = kest_test::gFailIn.load(); left >= 0; left = kest_test::gFailIn.load()) {
        if (!kest_test::gFailIn.compare_exchange_weak(left, left == 0 ? -2 : left - 1)) continue;
        if (left == 0) throw std::bad_alloc();
        break;
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// The pair of the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
