// Explicit messages through the network interface's explicit-messaging block, each written by
// the host as a message-out value and waited for until its response value is reported, side
// by side with the same request made through the host network interface directly. The
// device answers at zero latency on the virtual network.

#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"
#include "LonHostNode.h"
#include "LonSimNetwork.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Uri.h"
#include "kest/rest/RestRequest.h"
#include "nvdefs/TypeManager.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace kest;

namespace {

const char* const kNet = bench::kOneDeviceNet;

const lonstack::LtUniqueId& kFcu1 = bench::kOneDeviceId;

// A status query to 1/5 as a message-out value under the tracking id.
std::string queryStatusValue(int trackingId)
{
    char text[128];
    std::snprintf(text, sizeof text, "%02X %02X 03 00 03 02 00 00 00 01 00 00 00 00 01 05 00 00 00 00 00 00 00 51 00 00",
                  (trackingId >> 8) & 0xFF, trackingId & 0xFF);
    return text;
}

struct Network : bench::LonSimNetwork {
    Network() : LonSimNetwork(kNet, "lon_explicit_bench", base::Logger::ERROR) {}
};

// A LON driver run on the benchmark's thread with the network interface /~/7 and its block.
class Rig {
public:
    Rig() : _folder("lon_explicit_bench_driver")
    {
        driver = bench::newDriver<lon_driver::LonDriver>(_folder.path(), _router);
        driver->getTypeManager().setBaseDir(std::string(KEST_BENCH_DATA_DIR) + "/OXA_driver/nvdefs");
        driver->getLowLevelTask()->stop();
        bench::put(*driver, "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        bench::put(*driver, "/~/7",
                   std::string(R"({"meta":{"id":7,"type":"/~/type/dev/LON/NI/local.json","interface":"LON1"},)") +
                       R"("fb":{"em":{"meta":{"type":"/~/type/fb/LON/explicitMessaging"},"dp":{)" +
                       R"("out":{"cfg":{"type":"/~/type/dpCfg","handle":0,"valueType":")" +
                       lon_driver::ExplicitMessagingFB::str_msgOutType + R"("}},)" +
                       R"("resp":{"cfg":{"type":"/~/type/dpCfg","handle":1,"valueType":")" +
                       lon_driver::ExplicitMessagingFB::str_responseType + R"("}}}}}})");
        drain();
        // The benchmark's own host node serves the block; the interface's start stays off.
        for (const auto& entry : driver->getDevices())
            if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) {
                device->getStartTimer().stop();
                device->setStartPending(false);
            }
        response = dynamic_cast<lon_driver::DriverDp*>(driver->getDp(base::Uri("/~/7/fb/em/dp/resp")));
        if (!response) std::abort();
    }
    ~Rig() { driver.reset(); }

    // The messages handled.
    int drain()
    {
        int handled = 0;
        base::MessageQueue* queue = driver->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) driver->process(*message);
            ++handled;
        }
        return handled;
    }
    // One message written, then the loop runs until its response value is there; false
    // when the response reports a failure.
    bool sendAndWait(int trackingId)
    {
        rest::RestRequest request;
        request.parse(R"({"method":"PUT","url":"/~/7/fb/em/dp/out/dat","body":{"value":")" +
                      queryStatusValue(trackingId) +
                      R"("},"headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}}})");
        request.setReceiveTime(nullptr);
        driver->process(request);
        for (;;) {
            if (drain() == 0) {
                // The task and the stack's threads need the core more than this loop does.
                std::this_thread::yield();
                continue;
            }
            base::Buffer raw;
            if (response->convertToRaw(response->getCurrentValue(), raw) && raw.getSize() > 2 &&
                ((raw[0] << 8) | raw[1]) == trackingId)
                return raw[2] != 0;
        }
    }

    std::unique_ptr<lon_driver::LonDriver> driver;
    lon_driver::DriverDp* response = nullptr;

private:
    bench::TempFolder _folder;
    bench::DiscardRouter _router;
};

void BM_ExplicitQueryStatusThroughTheBlock(benchmark::State& state)
{
    Network network;
    bench::LonHostNode node;
    Rig rig;
    int failed = 0;
    int trackingId = 1;
    for (auto _ : state) {
        if (!rig.sendAndWait(trackingId)) ++failed;
        trackingId = trackingId % 60000 + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = failed;
}
KEST_BENCH(BM_ExplicitQueryStatusThroughTheBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same request by the host node, waited for by the caller.
void BM_ExplicitQueryStatusThroughHostNI(benchmark::State& state)
{
    Network network;
    bench::LonHostNode node;
    bench::queryStatusThroughHostNI(state, kFcu1);
}
KEST_BENCH(BM_ExplicitQueryStatusThroughHostNI)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
