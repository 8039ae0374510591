// Small REST requests per second through Driver::process, for a driver that holds
// 10 networks, 100 channels and 1,000 devices of which none changed: what each message
// costs beside its handler is the commit of an unchanged tree. Target: 50,000 requests
// per second on one core. A GET of a device's meta marks that device, so its commit
// walks the devices and compares one meta. Further below: the commit of one device with
// 500 data points. The LON driver's process, which first tells its own messages apart, runs
// the same request beside the framework's (target: under 2 µs more, at most 1.1 times).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "DiscardRouter.h"

#include "OXA_driver/LonDriver.h"

#include "kest/base/Logger.h"
#include "kest/base/Message.h"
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
BENCHMARK_CAPTURE(BM_Process, UnchangedTree, kRequest);
BENCHMARK_CAPTURE(BM_Process, DeviceMetaGet, kDeviceMeta);
// The same small request through the LON driver, beside the first line.
void BM_LonProcess(benchmark::State& state, const std::string& text)
{
    processOn<lon_driver::LonDriver>(state, text);
}
BENCHMARK_CAPTURE(BM_LonProcess, UnchangedTree, kRequest);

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
BENCHMARK(BM_ParseAndProcessUnchangedTree);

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
BENCHMARK(BM_ParseOnly);

// The commit of one device with 500 data points (10 function blocks of 50) of which one
// has a new value: the device compares every block and data point with what the host
// has and sends one PUT of the changed "dat". Target: under 1 ms. The reference beside
// it is the same commit with nothing changed.
struct BigDevice {
    BigDevice()
    {
        base::Logger::_logLevel = base::Logger::INFO;
        drv.setMessageRouter(&router);
        put(R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/b"}}})");
        put(R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/b"}}})");
        std::string fbs;
        for (int f = 0; f < 10; ++f) {
            std::string dps;
            for (int d = 0; d < 50; ++d)
                dps += std::string(d ? "," : "") + "\"dp" + std::to_string(d) +
                       R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":"number","label":"point","handle":)" +
                       std::to_string(f * 50 + d) + R"(},"dat":{"value":)" + std::to_string(d) + "}}";
            fbs += std::string(f ? "," : "") + "\"fb" + std::to_string(f) + R"(":{"meta":{"type":"/~/type/fb/b"},"dp":{)" +
                   dps + "}}";
        }
        put(R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/b/d","link":{"channel":"/~/20"}},"fb":{)" +
            fbs + "}}}");
        device = drv.getDevice(5);
        dp = drv.getDp(base::Uri("/~/5/fb/fb3/dp/dp17"));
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
    driver::Device* device = nullptr;
    driver::Dp* dp = nullptr;
};

void BM_DeviceCommit500(benchmark::State& state, bool change)
{
    BigDevice big;
    if (!big.dp || big.device->getFbs().size() != 10) {
        state.SkipWithError("device not built");
        return;
    }
    int64_t value = 0;
    for (auto _ : state) {
        if (change)
            big.dp->datChangeable()->setValue(json::Value(++value));
        else
            big.device->setCfgChanged(true);
        big.drv.commit();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sent/commit"] =
        benchmark::Counter(static_cast<double>(big.router.sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_DeviceCommit500, OneValueChanged, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeviceCommit500, NothingChanged, false)->Unit(benchmark::kMicrosecond);

} // namespace
