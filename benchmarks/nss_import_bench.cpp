// The LON driver's import of an NSS network through the object server's stand-in: 5,000
// devices in 100 channels into an empty driver (target under 5 s), and 2,000 devices in 40
// channels with the management service on, into a driver that already holds 2,000 devices of
// 30 data points each (target under 10 s). Each beside the reader's walk of the same network
// with callbacks that only count, the least an import does.
#include "BenchDocument.h"
#include "BenchSupport.h"
#include "DiscardRouter.h"
#include "NssBenchDatabase.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/NssDbManager.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "platform/nss/NssStandIn.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace kest;
using lon_driver::NssDbManager;

namespace {

// A driver in mode "nss" over the reader; with `heldDevices`, a channel of its own holding
// that many devices of 30 data points each.
std::unique_ptr<lon_driver::LonDriver> nssDriver(bench::DiscardRouter& router, NssDbManager& reader, int heldDevices,
                                                 bool managed)
{
    auto driver = std::make_unique<lon_driver::LonDriver>();
    driver->setMessageRouter(&router);
    driver->setDriverMode("nss");
    driver->setNssDbManager(&reader);
    // The management service is switched on before the held channel and devices are added, so they
    // join a driver that is already in that mode.
    if (managed) driver->SetManagementService(true);
    // With no held devices the driver goes back without channel 90, and its device map gets
    // nothing from here. import() relies on that when it takes heldDevices off the final count.
    if (heldDevices == 0) return driver;
    auto* channel = new lon_driver::DriverChannel();
    channel->setDriver(driver.get());
    channel->setUri(base::Uri::getIdUri(90));
    channel->setCfg(bench::document<schema::Channel>(R"({"meta":{"id":90,"type":"/~/type/channel/LON/TP_FT-10"}})"),
                    true);
    driver->getChannels()["90"] = channel;
    // The data point text is built once and reused for each held device: members nvo0 to nvo29,
    // with handles 0 to 29. The comma goes in front of every member but the first, so the joined
    // text stays valid JSON.
    std::string dps;
    for (int p = 0; p < 30; ++p)
        dps += std::string(p ? "," : "") + "\"nvo" + std::to_string(p) +
               R"(":{"meta":{"type":"/~/type/dp/LON/SNVT_temp_p","direction":"out","handle":)" + std::to_string(p) +
               "}}";
    for (int i = 0; i < heldDevices; ++i) {
        // The ids run from 10000 upwards, so 2,000 held devices take 10000 to 11999. They must
        // differ from one another and from the channel's id 90, because a repeated key would
        // replace an entry in the map and spoil the count that import() checks.
        const int id = 10000 + i;
        auto* device = new lon_driver::DriverDevice();
        device->setDriver(driver.get());
        device->setUri(base::Uri::getIdUri(id));
        device->setCfg(bench::document<schema::Device>(
                           "{\"meta\":{\"id\":" + std::to_string(id) +
                           R"(,"type":"/~/type/dev/LON/field","link":{"channel":"/~/90"}},"fb":{"f":{"dp":{)" + dps +
                           "}}}}"),
                       true);
        // The configuration names the channel only as the text "/~/90"; this call hands the device
        // the channel object itself.
        device->setChannel(channel);
        driver->getDevices()[std::to_string(id)] = device;
    }
    return driver;
}

void import(benchmark::State& state, int channels, int devicesPerChannel, int heldDevices, bool managed)
{
    base::Logger::_logLevel = base::Logger::ERROR;
    nss::NssStandIn standIn(bench::nssNetwork("Big", channels, devicesPerChannel));
    NssDbManager reader(&standIn);
    if (reader.init() != NssDbManager::INIT_DONE) state.SkipWithError("the stand-in did not start");
    bench::DiscardRouter router;
    std::unique_ptr<lon_driver::LonDriver> driver;
    for (auto _ : state) {
        state.PauseTiming();
        // The old driver is destroyed before the next is built, so two drivers are not attached to
        // the one reader at the same time. Both steps fall in the paused stretch and do not count
        // as import time.
        driver.reset();
        driver = nssDriver(router, reader, heldDevices, managed);
        standIn.clearCallLog();
        state.ResumeTiming();
        benchmark::DoNotOptimize(driver->importNssDatabase("Big"));
    }
    // Only the driver of the last iteration is checked. In the managed case it should hold 4,000
    // devices, and 4,000 - 2,000 = 2,000 = 40 * 50. The pointer is still null if the loop was
    // skipped because the reader did not start.
    const size_t made = driver ? driver->getDevices().size() - static_cast<size_t>(heldDevices) : 0;
    if (made != static_cast<size_t>(channels * devicesPerChannel)) state.SkipWithError("devices missing");
    state.counters["devices"] = static_cast<double>(made);
}

// The reader's walk alone, each record counted.
void walk(benchmark::State& state, int channels, int devicesPerChannel)
{
    base::Logger::_logLevel = base::Logger::ERROR;
    nss::NssStandIn standIn(bench::nssNetwork("Big", channels, devicesPerChannel));
    NssDbManager reader(&standIn);
    int devices = 0;
    reader.setCallbackContext(&devices);
    reader.setNetworkCallback([](void*, lon_driver::NetworkParameter*) { return 1; });
    reader.setChannelCallback([](void*, lon_driver::ChannelParameter*) { return 1; });
    reader.setDeviceCallback([](void* c, lon_driver::DeviceParameter*) { return ++*static_cast<int*>(c); });
    if (reader.init() != NssDbManager::INIT_DONE) state.SkipWithError("the stand-in did not start");
    for (auto _ : state) {
        // Starting from zero makes the reported counter the devices of one walk, not the sum over
        // the iterations.
        devices = 0;
        reader.getNetworks("Big");
        benchmark::DoNotOptimize(devices);
        state.PauseTiming();
        standIn.clearCallLog();
        state.ResumeTiming();
    }
    state.counters["devices"] = devices;
}

void BM_NssImport_5000Devices(benchmark::State& state) { import(state, 100, 50, 0, false); }
KEST_BENCH(BM_NssImport_5000Devices)->Unit(benchmark::kMillisecond);

void BM_NssImport_5000Devices_WalkOnly(benchmark::State& state) { walk(state, 100, 50); }
KEST_BENCH(BM_NssImport_5000Devices_WalkOnly)->Unit(benchmark::kMillisecond);

// 40 * 50 = 2,000 new devices meet 2,000 held ones, which carry 2,000 * 30 = 60,000 data points.
void BM_NssImport_2000Devices_Managed(benchmark::State& state) { import(state, 40, 50, 2000, true); }
KEST_BENCH(BM_NssImport_2000Devices_Managed)->Unit(benchmark::kMillisecond);

void BM_NssImport_2000Devices_WalkOnly(benchmark::State& state) { walk(state, 40, 50); }
KEST_BENCH(BM_NssImport_2000Devices_WalkOnly)->Unit(benchmark::kMillisecond);

} // namespace
