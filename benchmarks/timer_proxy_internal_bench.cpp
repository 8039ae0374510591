// Cost of one proxy tick with 1,000 / 10,000 / 100,000 idle proxies and 100
// due ones: a tick should cost what is due, not what is registered. And the
// timer service with thousands of running timers: starting and stopping one
// more, which every request timeout does.
#include "BenchSupport.h"

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "kest/base/MessageQueue.h"
#include "kest/base/Timer.h"
#include "kest/base/TimerProxy.h"
#include "kest/base/TimerProxyImpl.h"
#include "kest/base/TimerService.h"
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
    const int idle = static_cast<int>(state.range(0));
    const int due = static_cast<int>(state.range(1));
    Count listener;
    std::vector<TimerProxy> proxies(static_cast<size_t>(idle + due));
    // The due ones recur every millisecond, the rest once an hour.
    for (int i = 0; i < idle + due; ++i)
        proxies[static_cast<size_t>(i)].start(&listener, i < due ? 1 : 3600000, true);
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

void BM_TimerServiceStartStop(benchmark::State& state)
{
    const size_t running = static_cast<size_t>(state.range(0));
    TimerService* service = TimerService::getInstance();
    std::unique_ptr<MessageQueue> queue(MessageQueue::create());
    service->setTargetQueue(queue.get());
    service->init();
    Count listener;
    std::vector<Timer> timers(running);
    for (auto& t : timers) t.start(&listener, 3600000, true);
    Timer extra;
    for (auto _ : state) {
        extra.start(&listener, 60000, false);
        extra.stop();
    }
    for (auto& t : timers) t.stop();
    service->stop();
    service->clearTargetQueue(queue.get());
    state.counters["timers"] = static_cast<double>(running);
}

} // namespace

KEST_BENCH(BM_ProxyTick)
    ->Args({1000, 100})
    ->Args({10000, 100})
    ->Args({100000, 100})
    ->ArgNames({"idle", "due"})
    // Each tick waits for the next millisecond: a few hundred ticks suffice.
    ->MinTime(0.01)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
KEST_BENCH(BM_TimerServiceStartStop)->Arg(1000)->Arg(10000)->ArgName("running");
