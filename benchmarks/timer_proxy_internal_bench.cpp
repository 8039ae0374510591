// Cost of one proxy tick with 10,000 registered proxies of which 100 are due.
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "kest/base/TimerProxy.h"
#include "kest/base/TimerProxyImpl.h"
#include "kest/util/DateTimeUtils.h"

using namespace kest::base;

namespace {

int64_t nowMs()
{
    timespec now{};
    return kest::util::DateTimeUtils::toMs(kest::util::DateTimeUtils::now(now));
}

class Count : public ITimerListener {
public:
    void onTimer(Timer&) override { ++calls; }
    int64_t calls = 0;
};

void BM_ProxyTick(benchmark::State& state)
{
    const int total = static_cast<int>(state.range(0));
    const int due = static_cast<int>(state.range(1));
    Count listener;
    std::vector<TimerProxy> proxies(static_cast<size_t>(total));
    // The due ones recur every millisecond, the rest once an hour.
    for (int i = 0; i < total; ++i) proxies[static_cast<size_t>(i)].start(&listener, i < due ? 1 : 3600000, true);
    TimerProxyImpl* impl = TimerProxyImpl::getInstance();
    Timer& base = impl->getBaseTimer();
    int64_t last = nowMs();
    for (auto _ : state) {
        while (nowMs() <= last + 1) {
        }
        const auto begin = std::chrono::steady_clock::now();
        impl->onTimer(base);
        const auto end = std::chrono::steady_clock::now();
        last = nowMs();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["calls_per_tick"] = static_cast<double>(listener.calls) / static_cast<double>(state.iterations());
    for (auto& p : proxies) p.stop();
}

} // namespace

BENCHMARK(BM_ProxyTick)->Args({10000, 100})->UseManualTime()->Unit(benchmark::kMicrosecond);
