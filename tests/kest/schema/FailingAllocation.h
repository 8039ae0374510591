#pragma once

// Makes the n-th heap allocation of a block of code fail with std::bad_alloc,
// and counts what that block leaves allocated. It replaces the global operator
// new, so include it only in a test program of its own (an _isolated_ test).

#include "kest/base/TOrderMap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kest_test {

inline std::atomic<bool> gTracking{false};
inline std::atomic<long> gAllocations{0};
inline std::atomic<long> gFailAt{0};
inline std::atomic<long> gLive{0};

// Every block carries a header saying whether it was made while tracking, so
// frees of older blocks do not count.
struct alignas(16) BlockHeader {
    uint64_t tracked;
};
constexpr uint64_t kTracked = 0x5452414b;

// Tracks while it lives: allocation number failAt (from 1) throws.
class FailingAllocation {
public:
    explicit FailingAllocation(long failAt) : _cachedBefore(kest::base::NodePool::cachedNodes())
    {
        gAllocations = 0;
        gLive = 0;
        gFailAt = failAt;
        gTracking = true;
    }
    ~FailingAllocation() { gTracking = false; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Blocks made and not freed while tracking; nodes the thread keeps for
    // reuse are not lost.
    long stop()
    {
        gTracking = false;
        const long cached =
            static_cast<long>(kest::base::NodePool::cachedNodes()) - static_cast<long>(_cachedBefore);
        return gLive - cached;
    }

private:
    size_t _cachedBefore;
};

// Runs op with each of its allocations failing in turn, then once without a
// failure; calls check(failAt, leftAllocated) after each run.
template <class Op, class Check> void failEachAllocation(Op op, Check check)
{
    op(); // one-time allocations of first use happen here
    for (long n = 1;; ++n) {
        bool threw = false;
        long left = 0;
        {
            FailingAllocation failing(n);
            try {
                op();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            left = failing.stop();
        }
        check(n, left);
        if (!threw) break;
    }
}

} // namespace kest_test

void* operator new(std::size_t size)
{
    const bool tracked = kest_test::gTracking;
    if (tracked && ++kest_test::gAllocations == kest_test::gFailAt) throw std::bad_alloc();
    void* raw = std::malloc(sizeof(kest_test::BlockHeader) + (size ? size : 1));
    if (!raw) throw std::bad_alloc();
    kest_test::BlockHeader* header = static_cast<kest_test::BlockHeader*>(raw);
    header->tracked = tracked ? kest_test::kTracked : 0;
    if (tracked) ++kest_test::gLive;
    return header + 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    if (!p) return;
    kest_test::BlockHeader* header = static_cast<kest_test::BlockHeader*>(p) - 1;
    if (header->tracked == kest_test::kTracked && kest_test::gTracking) --kest_test::gLive;
    std::free(header);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
