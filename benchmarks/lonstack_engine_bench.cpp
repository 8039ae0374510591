// Two stacks on one in-process segment with no latency, on the real clock:
// acknowledged transactions with 16 in flight, request/response round trips,
// timer lateness under that load, and what an idle pair of stacks costs.
// Run pinned to one core: taskset -c 2 ./lonstack_engine_bench
// LONSTACK_BENCH_TX sets the transactions per iteration (default 20000).
#include <benchmark/benchmark.h>

#include "LonStackBench.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/sim/Install.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace lonstack;

namespace {

using namespace lonstack_bench;

// Unset, non-numeric, zero and negative values give 20000, since atoi yields 0 for text without a
// leading number.
int transactionsPerIteration()
{
    const char* text = std::getenv("LONSTACK_BENCH_TX");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 20000;
}

// Two stacks on the native channels of segment "bench".
struct SegmentPair : Pair {
    SegmentPair() : Pair(open("B1"), open("B2"), 61, 62) {}
    static LtLogicalChannel* open(const char* name)
    {
        // The static initialiser runs once per process, on the first open, whichever of the two
        // names that is. It finishes before the channel below is created, so the description
        // naming B1 and B2 is already loaded; later pairs reuse it.
        static const bool described = [] {
            std::string error;
            lonstack::sim::install();
            LtNetworkDescription::loadText(R"({"segments": {"bench": {}},
                "interfaces": {"B1": {"segment": "bench"}, "B2": {"segment": "bench"}}})",
                                           error);
            LtPlatform::setPersistPath("");
            return true;
        }();
        (void)described;
        return new LtLtLogicalChannel(name, nullptr, nullptr, 1, false);
    }
};

void BM_AcknowledgedSixteenInFlight(benchmark::State& state)
{
    SegmentPair pair;
    const int total = transactionsPerIteration();
    pair.a->runAcknowledged(200, 16); // warm-up
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        pair.a->runAcknowledged(total, 16);
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * total);
    state.counters["failed"] = pair.a->failed();
}
BENCHMARK(BM_AcknowledgedSixteenInFlight)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RequestResponseRoundTrip(benchmark::State& state)
{
    SegmentPair pair;
    // A quarter of the setting, 5000 by default.
    const int total = transactionsPerIteration() / 4;
    measureRoundTrips(state, pair, total);
}
BENCHMARK(BM_RequestResponseRoundTrip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TimerLatenessUnderLoad(benchmark::State& state)
{
    SegmentPair pair;
    const int total = transactionsPerIteration();
    std::vector<double> lateness;
    std::mutex mutex;
    for (auto _ : state) {
        std::atomic<bool> loading{true};
        std::thread load([&] {
            while (loading.load()) pair.a->runAcknowledged(2000, 16);
        });
        // Timers 3 ms ahead, one every 2 ms, for the length of the load.
        std::atomic<int> pending{0};
        const auto start = SteadyClock::now();
        // 20000 / 40 gives 500 timers, which at 2 ms apart spread over at least one second of
        // load.
        for (int i = 0; i < total / 40; ++i) {
            const uint64_t deadline = LtPlatform::getClock().monotonicMs() + 3;
            // Counted before scheduling, so the wait loop below cannot see 0 while a timer is
            // still outstanding.
            pending.fetch_add(1);
            // deadline is copied because its loop scope can end before the timer fires. The rest
            // is captured by reference, so the iteration must not end until pending is 0.
            TimerService::instance().schedule(deadline, [&, deadline] {
                // The subtraction relies on the platform's monotonic milliseconds and SteadyClock
                // sharing a zero point. A deadline of 5003 ms met at 5003400 us leaves 400, stored
                // as 0.4 ms.
                const double late = micros(SteadyClock::now().time_since_epoch()) - static_cast<double>(deadline) * 1000.0;
                std::lock_guard<std::mutex> lock(mutex);
                lateness.push_back(late / 1000.0);
                pending.fetch_sub(1);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (pending.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The load stops only after the last timer has fired, so none is measured without it. The
        // flag is read between batches, so join waits for the running 2000 transactions, and the
        // iteration time includes that wait.
        loading = false;
        load.join();
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    // The last callback lowers pending while still holding the mutex, so taking it here waits
    // until that callback has let go.
    std::lock_guard<std::mutex> lock(mutex);
    state.counters["p50_ms"] = percentile(lateness, 0.50);
    state.counters["p99_ms"] = percentile(lateness, 0.99);
    state.counters["max_ms"] = percentile(lateness, 1.0);
}
BENCHMARK(BM_TimerLatenessUnderLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleStackCpu(benchmark::State& state)
{
    SegmentPair pair;
    pair.a->runAcknowledged(100, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let everything settle
    double percent = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Wall time is measured because sleep_for may overrun. CPU use of 0.03 s over 3 s gives 1
        // percent.
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleStackCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
