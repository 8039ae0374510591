// The LON driver's address allocation and key database at the sizes of a large site: the
// searches that validate each of 1,000 devices, and the key database's insert, find and
// remove among 10,000 devices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DiscardRouter.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonKeyDB.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/Device.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"

using namespace kest;

namespace {

schema::Device* deviceDocument(int id, const std::string& meta)
{
    json::Value v;
    json::Parser parser(&v);
    parser.parse("{\"meta\":{\"id\":" + std::to_string(id) + ",\"type\":\"/~/type/dev/LON/b\"," + meta + "}}");
    auto* d = new schema::Device();
    base::JsonParsingStack stack;
    d->fromJson(v, stack);
    return d;
}

std::string hex2(int v)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string(1, digits[(v >> 4) & 15]) + digits[v & 15];
}

// 1,000 devices the driver runs itself, on ten full subnets from 200 down, the first 100
// with IP ports from 1628 down, each with a Neuron ID of its own.
struct Site {
    static constexpr int kDevices = 1000;
    Site()
    {
        base::Logger::_logLevel = base::Logger::INFO;
        driver.setMessageRouter(&router);
        for (int i = 0; i < kDevices; ++i) {
            const int subnet = 200 - i / 100;
            const int node = 100 - i % 100;
            std::string address = "\"address\":{\"domain\":[{\"subnet\":" + std::to_string(subnet) +
                                  ",\"nodeId\":" + std::to_string(node) + "}]";
            if (i < 100) address += ",\"ipPort\":" + std::to_string(1628 - i);
            address += "}";
            const std::string meta = address + ",\"interface\":\"LON1\",\"uniqueId\":\"05 00 00 00 " + hex2(i >> 8) +
                                     " " + hex2(i & 255) + "\"";
            auto* device = new lon_driver::DriverDevice();
            device->setDriver(&driver);
            device->setUri(base::Uri::getIdUri(1000 + i));
            device->setCfg(deviceDocument(1000 + i, meta), true);
            driver.getDevices()[std::to_string(1000 + i)] = device;
            devices.push_back(device);
        }
    }
    bench::DiscardRouter router;
    lon_driver::LonDriver driver;
    std::vector<lon_driver::DriverDevice*> devices;
};

// One pass: the four searches once for every device.
void BM_ValidationSearches(benchmark::State& state)
{
    Site site;
    int64_t found = 0;
    for (auto _ : state) {
        for (lon_driver::DriverDevice* device : site.devices) {
            int32_t subnet = 0;
            int32_t node = 0;
            found += site.driver.getFreeSubnetNode(subnet, node) ? 1 : 0;
            found += site.driver.isDoubleSubnetNode(*device) ? 1 : 0;
            found += site.driver.getFreeIpPort() > 0 ? 1 : 0;
            found += site.driver.isDoubleNeuronId(*device) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(found);
    state.counters["devices"] = Site::kDevices;
}
BENCHMARK(BM_ValidationSearches)->Unit(benchmark::kMillisecond);

// 10,000 devices filed by their handles 1..10,000 within one driver.
struct KeyedDevices {
    static constexpr int kDevices = 10000;
    KeyedDevices()
    {
        base::Logger::_logLevel = base::Logger::INFO;
        for (int i = 1; i <= kDevices; ++i) {
            devices.emplace_back(new driver::Device());
            devices.back()->setCfg(deviceDocument(i, "\"handle\":" + std::to_string(i)), true);
            db.insertObject(parent, *devices.back());
        }
    }
    driver::Device& at(int64_t n) { return *devices[static_cast<size_t>(n % kDevices)]; }
    base::Unique parent;
    lon_driver::LonKeyDB db;
    std::vector<std::unique_ptr<driver::Device>> devices;
};

void BM_KeyDbFind(benchmark::State& state)
{
    KeyedDevices keyed;
    int64_t n = 0;
    for (auto _ : state) {
        const driver::Device& device = keyed.at(n * 7919);
        benchmark::DoNotOptimize(keyed.db.findByDocumentKey(keyed.parent, 0, *device.getCfg()));
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyDbFind);

// Filing a device again under the handle it is filed under, as the framework does after
// every change of its document.
void BM_KeyDbInsert(benchmark::State& state)
{
    KeyedDevices keyed;
    int64_t n = 0;
    for (auto _ : state) keyed.db.insertObject(keyed.parent, keyed.at(n++ * 7919));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyDbInsert);

// A remove and the insert that puts the device back: two operations per iteration, what the
// framework does when a device's handle changes.
void BM_KeyDbRemoveAndInsert(benchmark::State& state)
{
    KeyedDevices keyed;
    int64_t n = 0;
    for (auto _ : state) {
        driver::Device& device = keyed.at(n++ * 7919);
        keyed.db.removeObject(keyed.parent, device);
        keyed.db.insertObject(keyed.parent, device);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_KeyDbRemoveAndInsert);

} // namespace
