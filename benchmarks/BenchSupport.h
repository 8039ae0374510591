#pragma once

// What every benchmark program shares: a steady allocator and fixed
// iteration counts on request.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <malloc.h>

namespace kest {
namespace bench {

// Freed memory stays with the process: without this, a case whose frees shrink
// the heap pays page faults on its next round that a case with a cache of its
// own avoids. Setting one of these also stops glibc from moving the mmap
// threshold, so large buffers are taken from the heap as well.
inline const bool kSteadyHeap = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    return true;
}();

// KEST_BENCH_ITERATIONS=N runs every case exactly N times, so that two runs
// under callgrind with different N give the instructions of one iteration.
inline void fixedIterations(benchmark::internal::Benchmark* b)
{
    if (const char* n = std::getenv("KEST_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}

} // namespace bench
} // namespace kest

#define KEST_BENCH(fn) BENCHMARK(fn)->Apply(kest::bench::fixedIterations)
