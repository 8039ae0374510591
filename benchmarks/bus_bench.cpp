// The bus path of the driver.
//
// Received values per second through the whole path: BusCallbacks::valueReceived posts
// the message, the driver's loop body takes it to the data point, which scales and
// stores the value, and the commit reports it to the host (PUT ".../dat", discarded
// here). 1,000 data points on 100 devices; every round brings each a new value.
// Target: at least 100,000 values per second on the driver thread. The reference beside
// it is the callback and queue alone (posted and freed, no driver).
//
// 10,000 reads queued behind a refusal, executed by one continueCalls. Target: under
// 50 ms. The reference is the same 10,000 reads handed straight to the bus interface.
//
// KEST_BENCH_ITERATIONS=N fixes the iteration counts, for instruction counts under
// callgrind (the difference of two runs).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "DiscardRouter.h"

#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Uri.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"

using namespace kest;

namespace {

using Discard = bench::DiscardRouter;

// Takes every call (or refuses it, by the switch) and reports nothing: the benchmark
// posts the results itself.
class RecordingBus : public driver::BusInterface {
public:
    bool writeDp(driver::Dp&, const json::Value&) override { return count(); }
    bool readDp(driver::Dp&) override { return count(); }
    bool count()
    {
        ++calls;
        return accept;
    }
    bool accept = true;
    int64_t calls = 0;
};

class BusDriver : public driver::Driver {
public:
    ~BusDriver() override { stop(); }
    driver::BusInterface* createBusInterface() override { return bus = new RecordingBus(); }
    RecordingBus* bus = nullptr;
};

constexpr int kDevices = 100;
constexpr int kPointsPerDevice = 10;

struct Plant {
    Plant()
    {
        base::Logger::_logLevel = base::Logger::INFO;
        drv.setMessageRouter(&router);
        drv.init();
        put(R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/b"}}})");
        put(R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/b"}}})");
        std::string dps;
        for (int d = 0; d < kPointsPerDevice; ++d)
            dps += std::string(d ? "," : "") + "\"dp" + std::to_string(d) +
                   R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"point","factor":2,"handle":)" +
                   std::to_string(d) + R"(},"dat":{"value":0}})";
        for (int id = 100; id < 100 + kDevices; ++id) {
            put(R"({"method":"PUT","url":"/~/)" + std::to_string(id) + R"(","body":{"meta":{"id":)" +
                std::to_string(id) + R"(,"type":"/~/type/dev/b/d","link":{"channel":"/~/20"}},"fb":{"f":{"meta":{"type":"/~/type/fb/b"},"dp":{)" +
                dps + "}}}}}");
            for (int d = 0; d < kPointsPerDevice; ++d)
                if (driver::Dp* dp = drv.getDp(base::Uri("/~/" + std::to_string(id) + "/fb/f/dp/dp" + std::to_string(d))))
                    rids.push_back(dp->getRID());
        }
        drain();
        router.sent = 0;
    }
    void put(const std::string& text)
    {
        rest::RestRequest request;
        request.parse(text);
        drv.process(request);
        drain();
    }
    // The driver's loop body for whatever is queued.
    void drain()
    {
        base::MessageQueue* queue = drv.getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) drv.process(*message);
        }
    }
    Discard router;
    BusDriver drv;
    std::vector<int64_t> rids;
};

void BM_ValuesReceived1000(benchmark::State& state)
{
    Plant plant;
    if (plant.rids.size() != static_cast<size_t>(kDevices * kPointsPerDevice)) {
        state.SkipWithError("data points not built");
        return;
    }
    int64_t value = 0;
    for (auto _ : state) {
        ++value;
        for (int64_t rid : plant.rids) {
            driver::BusCallbacks::valueReceived(rid, true, new json::Value(value), false);
            plant.drain();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(plant.rids.size()));
    state.counters["reports/value"] =
        benchmark::Counter(static_cast<double>(plant.router.sent) / static_cast<double>(plant.rids.size()),
                           benchmark::Counter::kAvgIterations);
}
KEST_BENCH(BM_ValuesReceived1000)->Unit(benchmark::kMillisecond);

// The reference: the callback's message posted into a queue and freed, nothing more.
void BM_CallbackOnly1000(benchmark::State& state)
{
    std::unique_ptr<base::MessageQueue> queue(base::MessageQueue::create());
    driver::BusCallbacks::setDriverMessageQueue(queue.get());
    int64_t value = 0;
    for (auto _ : state) {
        ++value;
        for (int64_t rid = 1; rid <= kDevices * kPointsPerDevice; ++rid) {
            driver::BusCallbacks::valueReceived(rid, true, new json::Value(value), false);
            std::unique_ptr<base::Message> message(queue->pop());
            benchmark::DoNotOptimize(message.get());
        }
    }
    driver::BusCallbacks::setDriverMessageQueue(nullptr);
    state.SetItemsProcessed(state.iterations() * kDevices * kPointsPerDevice);
}
KEST_BENCH(BM_CallbackOnly1000)->Unit(benchmark::kMillisecond);

constexpr int kQueuedReads = 10000;

void BM_ContinueAfter10000QueuedReads(benchmark::State& state)
{
    RecordingBus bus;
    driver::BusCommunicationStrategy_HiLoPrio strategy;
    strategy.setBusInterface(&bus);
    std::vector<std::unique_ptr<driver::Dp>> points;
    for (int i = 0; i < kQueuedReads + 1; ++i) points.emplace_back(new driver::Dp());
    for (auto _ : state) {
        state.PauseTiming();
        bus.accept = false;
        strategy.readFromBus(*points[0], false);
        bus.accept = true;
        // Host reads and polls, alternating, behind the refused one.
        for (int i = 1; i <= kQueuedReads; ++i) strategy.readFromBus(*points[static_cast<size_t>(i)], (i & 1) != 0);
        state.ResumeTiming();
        strategy.continueCalls();
    }
    if (strategy.getHiCount() + strategy.getLoCount() != 0) state.SkipWithError("queues not emptied");
    state.SetItemsProcessed(state.iterations() * kQueuedReads);
    state.counters["calls/round"] =
        benchmark::Counter(static_cast<double>(bus.calls), benchmark::Counter::kAvgIterations);
}
KEST_BENCH(BM_ContinueAfter10000QueuedReads)->Unit(benchmark::kMillisecond);

// The reference: the same reads straight to the bus interface.
void BM_Direct10000Reads(benchmark::State& state)
{
    RecordingBus bus;
    driver::BusCommunicationStrategy_HiLoPrio strategy;
    strategy.setBusInterface(&bus);
    std::vector<std::unique_ptr<driver::Dp>> points;
    for (int i = 0; i < kQueuedReads; ++i) points.emplace_back(new driver::Dp());
    for (auto _ : state)
        for (auto& point : points) benchmark::DoNotOptimize(strategy.readFromBusDirectly(*point));
    state.SetItemsProcessed(state.iterations() * kQueuedReads);
}
KEST_BENCH(BM_Direct10000Reads)->Unit(benchmark::kMillisecond);

} // namespace
