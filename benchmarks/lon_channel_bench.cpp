// The LON channel's work among 1,000 devices: an update of the channel, after which each
// device takes the channel's timing again, and one step of the interfaces' self-test,
// which looks for a device that runs on the interface. Reference: the same update of a
// channel without devices.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDocument.h"
#include "DiscardRouter.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Iface.h"
#include "platform/lonstack/channel/LtNetworkDescription.h"
#include "platform/lonstack/sim/Network.h"

using namespace kest;

namespace {

schema::Channel* channelDocument(int timeout)
{
    return bench::document<schema::Channel>(R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","timeout":)" +
                                     std::to_string(timeout) + R"(,"link":{"iface":"/~/4"}}})");
}

constexpr const char* kNet = R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
                                 "nodes": []})";

// Channel 20 on the interface LON1 (/~/4) with `count` devices; the last in key order runs
// on LON1.
struct Site {
    explicit Site(int count)
    {
        base::Logger::_logLevel = base::Logger::INFO;
        std::string error;
        if (!net.loadText(kNet, error) || !net.start(error)) std::abort();
        driver = std::make_unique<lon_driver::LonDriver>();
        driver->setMessageRouter(&router);
        std::unique_ptr<schema::Iface> iface(
            bench::document<schema::Iface>(R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})"));
        driver->getRelatedObjectTable().updateCache("/~/4", iface.get());
        channel = new lon_driver::DriverChannel();
        channel->setDriver(driver.get());
        channel->setUri(base::Uri::getIdUri(20));
        channel->setCfg(channelDocument(96), true);
        driver->getChannels()["20"] = channel;
        for (int i = 0; i < count; ++i) {
            auto* device = new lon_driver::DriverDevice();
            device->setDriver(driver.get());
            device->setUri(base::Uri::getIdUri(1000 + i));
            device->setCfg(bench::document<schema::Device>(R"({"meta":{"id":)" + std::to_string(1000 + i) +
                                                    R"(,"type":"/~/type/dev/LON/b","interface":"lon"}})"),
                           true);
            device->setChannel(channel);
            driver->getDevices()[std::to_string(1000 + i)] = device;
            devices.push_back(device);
        }
        if (!devices.empty()) devices.back()->start();
    }
    ~Site()
    {
        driver.reset();
        net.stop();
        lonstack::LtNetworkDescription::clear();
    }
    // What the framework does with the host's new channel document.
    void update(int timeout)
    {
        channel->beforeUpdate();
        channel->setCfg(channelDocument(timeout), true);
        channel->afterUpdate();
    }
    lonstack::sim::Network net;
    bench::DiscardRouter router;
    std::unique_ptr<lon_driver::LonDriver> driver;
    lon_driver::DriverChannel* channel = nullptr;
    std::vector<lon_driver::DriverDevice*> devices;
};

void channelUpdate(benchmark::State& state, int devices)
{
    Site site(devices);
    int timeout = 100;
    for (auto _ : state) {
        site.update(timeout);
        timeout = timeout == 100 ? 200 : 100;
    }
    if (devices > 0 && site.devices.front()->getTxTimer() != (timeout == 100 ? 200 : 100)) state.SkipWithError("timing");
}

void BM_ChannelUpdate_NoDevices(benchmark::State& state) { channelUpdate(state, 0); }
void BM_ChannelUpdate_1000Devices(benchmark::State& state) { channelUpdate(state, 1000); }

// One self-test step: the walk finds the device on LON1 last, then the link is tested.
void BM_SelfTestStep_1000Devices(benchmark::State& state)
{
    Site site(1000);
    if (site.driver->getLtChannels().size() != 1) {
        state.SkipWithError("LON1 is not open");
        return;
    }
    for (auto _ : state) site.driver->selfTestInterfaces();
}

} // namespace

BENCHMARK(BM_ChannelUpdate_NoDevices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelUpdate_1000Devices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelfTestStep_1000Devices)->Unit(benchmark::kMicrosecond);
