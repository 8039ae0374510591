// Small REST requests per second through Driver::process, for a driver that holds
// 10 networks, 100 channels and 1,000 devices of which none changed: what each message
// costs beside its handler is the commit of an unchanged tree. Target: 50,000 requests
// per second on one core. A GET of a device's meta marks that device, so its commit
// walks the devices and compares one meta. Further below: the commit of one device with
// 500 data points. The LON driver's process, which first tells its own messages apart, runs
// the same request beside the framework's (target: under 2 µs more, at most 1.1 times).
// At the end: what a tree of 1,000 devices of 50 data points holds in memory, beside the
// same documents as plain values, as RapidJSON documents and as text, and what the commit
// of one changed value costs in trees of 10 and of 1,000 such devices.
//
// KEST_BENCH_ITERATIONS=N fixes the iteration counts, for instruction counts under
// callgrind (the difference of two runs).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include "BenchSupport.h"
#include "DiscardRouter.h"

#include "OXA_driver/LonDriver.h"

#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/NodePool.h"
#include "kest/base/MessageRouter.h"
#include "kest/base/Uri.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Network.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/dp/Dat.h"

#ifdef KEST_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif

using namespace kest;

namespace {

using Discard = bench::DiscardRouter;

class BenchDriver : public driver::Driver {
public:
    ~BenchDriver() override { stop(); }
};

template <class S>
S* document(const std::string& type, int id, const std::string& more)
{
    json::Value v;
    json::Parser parser(&v);
    parser.parse("{\"meta\":{\"id\":" + std::to_string(id) + ",\"type\":\"" + type + "\",\"label\":\"object " +
                 std::to_string(id) + "\"" + more + "}}");
    auto* d = new S();
    base::JsonParsingStack stack;
    d->fromJson(v, stack);
    return d;
}

// Registered as the host's documents are.
template <class D, class S>
void fill(driver::Driver& drv, int first, int count, const std::string& type, const std::string& more,
          std::string (driver::Driver::*add)(D*))
{
    for (int id = first; id < first + count; ++id) {
        auto* object = new D();
        object->setUri(base::Uri::getIdUri(id));
        object->setCfg(document<S>(type, id, more), true);
        (drv.*add)(object);
    }
}

template <class D>
struct TreeOf {
    TreeOf()
    {
        base::Logger::_logLevel = base::Logger::INFO;
        drv.setMessageRouter(&router);
        fill<driver::Network, schema::Network>(drv, 1, 10, "/~/type/network/b", "", &driver::Driver::addInternalNetwork);
        fill<driver::Channel, schema::Channel>(drv, 100, 100, "/~/type/channel/b", "",
                                               &driver::Driver::addInternalChannel);
        fill<driver::Device, schema::Device>(drv, 1000, 1000, "/~/type/dev/b/d",
                                             ",\"link\":{\"channel\":\"/~/100\"}", &driver::Driver::addInternalDevice);
        drv.commit();
        router.sent = 0;
    }
    Discard router;
    D drv;
};
using Tree = TreeOf<BenchDriver>;

const std::string kRequest = R"({"method":"GET","url":"/~/5000/meta","reqID":17,"headers":{}})";
const std::string kDeviceMeta = R"({"method":"GET","url":"/~/1500/meta","reqID":17,"headers":{}})";

// The request parsed once; each iteration is one pass of the driver's loop body.
template <class D>
void processOn(benchmark::State& state, const std::string& text)
{
    TreeOf<D> tree;
    rest::RestRequest request;
    request.parse(text);
    for (auto _ : state) {
        request.setReceiveTime(nullptr);
        tree.drv.process(request);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent"] = static_cast<double>(tree.router.sent);
}
void BM_Process(benchmark::State& state, const std::string& text) { processOn<BenchDriver>(state, text); }
BENCHMARK_CAPTURE(BM_Process, UnchangedTree, kRequest)->Apply(bench::fixedIterations);
BENCHMARK_CAPTURE(BM_Process, DeviceMetaGet, kDeviceMeta)->Apply(bench::fixedIterations);
// The same small request through the LON driver, beside the first line.
void BM_LonProcess(benchmark::State& state, const std::string& text)
{
    processOn<lon_driver::LonDriver>(state, text);
}
BENCHMARK_CAPTURE(BM_LonProcess, UnchangedTree, kRequest)->Apply(bench::fixedIterations);

// As the loop sees it: a new message from its JSON text each time, then processed and freed.
void BM_ParseAndProcessUnchangedTree(benchmark::State& state)
{
    Tree tree;
    for (auto _ : state) {
        std::unique_ptr<rest::RestRequest> request(new rest::RestRequest());
        request->parse(kRequest);
        request->setReceiveTime(nullptr);
        tree.drv.process(*request);
    }
    state.SetItemsProcessed(state.iterations());
}
KEST_BENCH(BM_ParseAndProcessUnchangedTree);

// The reference: parsing and freeing the same message without the driver.
void BM_ParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<rest::RestRequest> request(new rest::RestRequest());
        request->parse(kRequest);
        benchmark::DoNotOptimize(request.get());
    }
    state.SetItemsProcessed(state.iterations());
}
KEST_BENCH(BM_ParseOnly);

// The PUT of device `id` on channel 20 with `fbs` blocks of `dps` data points each.
std::string devicePut(int id, int fbs, int dps)
{
    std::string blocks;
    for (int f = 0; f < fbs; ++f) {
        std::string points;
        for (int d = 0; d < dps; ++d)
            points += std::string(d ? "," : "") + "\"dp" + std::to_string(d) +
                      R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"point","handle":)" +
                      std::to_string(f * dps + d) + R"(},"dat":{"value":)" + std::to_string(d) + "}}";
        blocks += std::string(f ? "," : "") + "\"fb" + std::to_string(f) + R"(":{"meta":{"type":"/~/type/fb/b"},"dp":{)" +
                  points + "}}";
    }
    const std::string uri = "/~/" + std::to_string(id);
    return R"({"method":"PUT","url":")" + uri + R"(","body":{"meta":{"id":)" + std::to_string(id) +
           R"(,"type":"/~/type/dev/b/d","link":{"channel":"/~/20"}},"fb":{)" + blocks + "}}}";
}

// A driver, its channel, and `devices` devices of `fbs` blocks of `dps` points from id 1000 on.
struct DeviceTree {
    DeviceTree(int devices, int fbs, int dps)
    {
        base::Logger::_logLevel = base::Logger::INFO;
        drv.setMessageRouter(&router);
        put(R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/b"},"requiredHardware":"Unknown"}})");
        put(R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/b"}}})");
        for (int i = 0; i < devices; ++i) put(devicePut(1000 + i, fbs, dps));
        drv.commit();
        router.sent = 0;
    }
    void put(const std::string& text)
    {
        rest::RestRequest request;
        request.parse(text);
        drv.process(request);
    }
    Discard router;
    BenchDriver drv;
};

// The commit of one device with 500 data points (10 function blocks of 50) of which one
// has a new value: the device compares every block and data point with what the host
// has and sends one PUT of the changed "dat". Target: under 1 ms. Beside it: the commit
// of the same tree unchanged, what every message costs; and the point given the value it
// has, which makes the device compare everything and send nothing.
struct BigDevice : DeviceTree {
    BigDevice() : DeviceTree(0, 0, 0)
    {
        put(devicePut(5, 10, 50));
        device = drv.getDevice(5);
        dp = drv.getDp(base::Uri("/~/5/fb/fb3/dp/dp17"));
        drv.commit();
        router.sent = 0;
    }
    driver::Device* device = nullptr;
    driver::Dp* dp = nullptr;
};

enum class Commit { OneValueChanged, NothingChanged, SameValueGiven };

void BM_DeviceCommit500(benchmark::State& state, Commit what)
{
    BigDevice big;
    if (!big.dp || big.device->getFbs().size() != 10) {
        state.SkipWithError("device not built");
        return;
    }
    // dp17 holds 17 from the start.
    int64_t value = 17;
    for (auto _ : state) {
        if (what == Commit::OneValueChanged) big.dp->datChangeable()->setValue(json::Value(++value));
        if (what == Commit::SameValueGiven) big.dp->datChangeable()->setValue(json::Value(value));
        big.drv.commit();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent/commit"] =
        benchmark::Counter(static_cast<double>(big.router.sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_DeviceCommit500, OneValueChanged, Commit::OneValueChanged)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::fixedIterations);
BENCHMARK_CAPTURE(BM_DeviceCommit500, NothingChanged, Commit::NothingChanged)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::fixedIterations);
BENCHMARK_CAPTURE(BM_DeviceCommit500, SameValueGiven, Commit::SameValueGiven)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::fixedIterations);

// One changed value in a tree of N devices of 50 points (5 blocks of 10): what the commit
// costs beyond the changed device should not grow with the others.
void BM_CommitOneChange(benchmark::State& state)
{
    DeviceTree tree(static_cast<int>(state.range(0)), 5, 10);
    driver::Dp* dp = tree.drv.getDp(base::Uri("/~/1000/fb/fb2/dp/dp7"));
    if (!dp) {
        state.SkipWithError("tree not built");
        return;
    }
    int64_t value = 7;
    for (auto _ : state) {
        dp->datChangeable()->setValue(json::Value(++value));
        tree.drv.commit();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent/commit"] =
        benchmark::Counter(static_cast<double>(tree.router.sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CommitOneChange)->Arg(10)->Arg(1000)->ArgName("devices")->Unit(benchmark::kMicrosecond)
    ->Apply(bench::fixedIterations);

// ---- memory of 1,000 devices of 50 data points

constexpr int kMemoryDevices = 1000;
constexpr int kMemoryFbs = 5;
constexpr int kMemoryDps = 10;
constexpr double kMemoryPoints = double(kMemoryDevices) * kMemoryFbs * kMemoryDps;

// Heap bytes in use, without the free nodes this thread's pool keeps.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) - static_cast<double>(base::NodePool::cachedBytes());
}

std::vector<std::string> memoryTexts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < kMemoryDevices; ++i) texts.push_back(devicePut(1000 + i, kMemoryFbs, kMemoryDps));
    return texts;
}

// Runs `keep` once per iteration and reports the heap it left in use per data point.
template <class Keep>
void memoryOf(benchmark::State& state, Keep keep)
{
    const std::vector<std::string> texts = memoryTexts();
    double bytes = 0;
    for (auto _ : state) {
        const double before = heapInUse();
        auto kept = keep(texts);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(kept);
    }
    state.counters["bytes_per_dp"] = bytes / kMemoryPoints;
}

void BM_TreeMemory(benchmark::State& state)
{
    memoryOf(state, [](const std::vector<std::string>& texts) {
        std::unique_ptr<DeviceTree> tree(new DeviceTree(0, 0, 0));
        for (const std::string& text : texts) tree->put(text);
        tree->drv.commit();
        return tree;
    });
}
BENCHMARK(BM_TreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ValueMemory(benchmark::State& state)
{
    memoryOf(state, [](const std::vector<std::string>& texts) {
        std::vector<std::unique_ptr<json::Value>> values;
        for (const std::string& text : texts) {
            values.emplace_back(new json::Value());
            json::Parser parser(values.back().get());
            parser.parse(text);
        }
        return values;
    });
}
BENCHMARK(BM_ValueMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef KEST_HAVE_RAPIDJSON
void BM_RapidMemory(benchmark::State& state)
{
    memoryOf(state, [](const std::vector<std::string>& texts) {
        // One pool for all, as a holder of many documents would keep them: a pool of its own
        // gives each document a 64 KB block.
        struct Documents {
            rapidjson::MemoryPoolAllocator<> pool;
            std::vector<std::unique_ptr<rapidjson::Document>> list;
        };
        std::unique_ptr<Documents> documents(new Documents());
        for (const std::string& text : texts) {
            documents->list.emplace_back(new rapidjson::Document(&documents->pool));
            documents->list.back()->Parse(text.c_str(), text.size());
        }
        return documents;
    });
}
BENCHMARK(BM_RapidMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

void BM_TextMemory(benchmark::State& state)
{
    memoryOf(state, [](const std::vector<std::string>& texts) { return std::vector<std::string>(texts); });
}
BENCHMARK(BM_TextMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
