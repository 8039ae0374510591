// The LON driver's network management at the size of a large site: switching the management
// service on with 1,000 devices on 100 channels, and the path from the network interface to
// a device behind 8 router pairs among 1,000 devices. Each beside a plain walk over the same
// devices, the least any of them does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDocument.h"
#include "BenchSupport.h"
#include "DiscardRouter.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonNI.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"

using namespace kest;

namespace {

// What device i is: its type, its channel, further links and further meta members (each
// text begins with a comma when not empty).
struct DeviceShape {
    std::string type;
    int channel = 0;
    std::string links;
    std::string meta;
};

// A driver with `channels` LON channels (handles from 7 up, not in order) and the devices.
struct Site {
    Site(int channelCount, int deviceCount, const std::function<DeviceShape(int)>& shapeOf)
    {
        base::Logger::_logLevel = base::Logger::INFO;
        driver.setMessageRouter(&router);
        for (int c = 0; c < channelCount; ++c) {
            const int id = 100 + c;
            auto* channel = new lon_driver::DriverChannel();
            channel->setDriver(&driver);
            channel->setUri(base::Uri::getIdUri(id));
            channel->setCfg(bench::document<schema::Channel>("{\"meta\":{\"id\":" + std::to_string(id) +
                                                        ",\"type\":\"/~/type/channel/LON/TP_FT-10\",\"handle\":" +
                                                        std::to_string(7 + (c * 37) % channelCount) + "}}"),
                            true);
            driver.getChannels()[std::to_string(id)] = channel;
            channels.push_back(channel);
        }
        for (int i = 0; i < deviceCount; ++i) {
            const int id = 1000 + i;
            const DeviceShape shape = shapeOf(i);
            driver::Device* device = shape.type.find("NI/local.json") != std::string::npos
                                         ? static_cast<driver::Device*>(new lon_driver::LonNI())
                                         : new lon_driver::DriverDevice();
            device->setDriver(&driver);
            device->setUri(base::Uri::getIdUri(id));
            lon_driver::DriverChannel* channel = channels[static_cast<size_t>(shape.channel)];
            device->setCfg(bench::document<schema::Device>("{\"meta\":{\"id\":" + std::to_string(id) + ",\"type\":\"" +
                                                      shape.type + "\",\"link\":{\"channel\":\"" +
                                                      channel->getUri().toString() + "\"" + shape.links + "}" +
                                                      shape.meta + "}}"),
                           true);
            device->setChannel(channel);
            driver.getDevices()[std::to_string(id)] = device;
            devices.push_back(dynamic_cast<lon_driver::DriverDevice*>(device));
        }
    }
    bench::DiscardRouter router;
    lon_driver::LonDriver driver;
    std::vector<lon_driver::DriverChannel*> channels;
    std::vector<lon_driver::DriverDevice*> devices;
};

// 1,000 devices on 100 channels: the network interface, 50 router pairs, the rest field
// devices with a Neuron ID and an address; every tenth one is disabled.
std::unique_ptr<Site> managedSite()
{
    return std::make_unique<Site>(100, 1000, [](int i) {
        DeviceShape shape;
        shape.channel = i % 100;
        shape.type = "/~/type/dev/LON/field";
        shape.meta = ",\"uniqueId\":\"05 00 00 00 " + std::to_string(10 + i / 100) + " " + std::to_string(10 + i % 90) +
                     "\",\"address\":{\"domain\":[{\"subnet\":" + std::to_string(1 + i / 100) +
                     ",\"nodeId\":" + std::to_string(1 + i % 100) + "}]}";
        if (i == 0) {
            shape.type = "/~/type/dev/LON/NI/local.json";
            shape.meta += ",\"interface\":\"LON1\"";
        } else if (i <= 100) {
            shape.type = i % 2 ? "/~/type/dev/LON/RouterLt" : "/~/type/dev/LON/RouterIp70";
            shape.links = ",\"router\":\"/~/" + std::to_string(1000 + (i % 2 ? i + 1 : i - 1)) + "\"";
            shape.meta += ",\"programId\":\"8000010101010401\"";
        }
        if (i % 10 == 9) shape.meta += ",\"enabled\":false";
        return shape;
    });
}

// Switching the service on; the switch back off is outside the measurement.
void BM_ManagementServiceOn(benchmark::State& state)
{
    std::unique_ptr<Site> site = managedSite();
    site->driver.SetManagementService(false);
    site->driver.setDomain(lon_driver::DomainId("2A"));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        site->driver.SetManagementService(false);
        // A new domain each time, so that every device is written again.
        site->driver.setDomain(lon_driver::DomainId(std::to_string(10 + n++ % 80)));
        state.ResumeTiming();
        site->driver.SetManagementService(true);
    }
    state.counters["devices"] = 1000;
    state.counters["channels"] = 100;
}
KEST_BENCH(BM_ManagementServiceOn)->Unit(benchmark::kMillisecond);

// The reference: one walk over the same devices, reading each one's domain entry.
void BM_ManagementReferenceWalk(benchmark::State& state)
{
    std::unique_ptr<Site> site = managedSite();
    int64_t found = 0;
    for (auto _ : state)
        for (auto& entry : site->driver.getDevices())
            if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second))
                found += device->getDomainId(0).getLength();
    benchmark::DoNotOptimize(found);
}
KEST_BENCH(BM_ManagementReferenceWalk)->Unit(benchmark::kMillisecond);

// Channels C0..C8 joined by 8 router pairs, the network interface on C0, the target on C8
// and 982 more field devices spread over the channels: 1,000 devices.
std::unique_ptr<Site> routedSite()
{
    return std::make_unique<Site>(9, 1000, [](int i) {
        DeviceShape shape;
        shape.type = "/~/type/dev/LON/field";
        shape.channel = i % 9;
        if (i == 0) {
            shape.type = "/~/type/dev/LON/NI/local.json";
            shape.channel = 0;
            shape.meta = ",\"interface\":\"LON1\"";
        } else if (i <= 16) {
            // Pair k (devices 2k-1 near and 2k far) joins C(k-1) to Ck.
            const bool near = i % 2 == 1;
            shape.type = "/~/type/dev/LON/RouterLt";
            shape.channel = near ? (i - 1) / 2 : i / 2;
            shape.links = ",\"router\":\"/~/" + std::to_string(1000 + (near ? i + 1 : i - 1)) + "\"";
            shape.meta = std::string(",\"programId\":\"8000010101010401\",\"address\":{\"routerSide\":\"") +
                         (near ? "Near" : "Far") + "\"}";
        } else if (i == 17) {
            shape.channel = 8;
        }
        return shape;
    });
}

void BM_DevicePathBehindEightPairs(benchmark::State& state)
{
    std::unique_ptr<Site> site = routedSite();
    lon_driver::DriverDevice& target = *site->devices[17];
    driver::Channel* start = site->devices[0]->getChannel();
    size_t length = 0;
    for (auto _ : state) {
        std::vector<int64_t> path;
        if (!site->driver.getDevicePath(start, target, path, true)) state.SkipWithError("no path");
        length = path.size();
    }
    state.counters["path"] = static_cast<double>(length);
}
KEST_BENCH(BM_DevicePathBehindEightPairs)->Unit(benchmark::kMicrosecond);

// The reference: one pass over the devices that compares each one's channel, what the path
// search does on each of the 9 channels it enters.
void BM_DevicePathReferenceWalk(benchmark::State& state)
{
    std::unique_ptr<Site> site = routedSite();
    const int64_t wanted = site->channels.back()->getRID();
    for (auto _ : state) {
        int64_t found = 0;
        for (const auto& entry : site->driver.getDevices())
            if (entry.second->getChannel() && entry.second->getChannel()->getRID() == wanted) ++found;
        benchmark::DoNotOptimize(found);
    }
}
KEST_BENCH(BM_DevicePathReferenceWalk)->Unit(benchmark::kMicrosecond);

} // namespace
