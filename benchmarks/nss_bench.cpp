// The NSS reader's walk of a network of 5,000 devices in 100 channels through the object
// server's stand-in, with callbacks that only count (target under 1 s), beside the same fields
// read straight from the database model without the object server between. Instructions per
// walk: callgrind with --toggle-collect='*NssDbManager::getNetworks*' or '*walkModel*'.
#include "NssBenchDatabase.h"

#include "OXA_driver/NssDbManager.h"
#include "OXA_driver/NssString.h"
#include "kest/base/Logger.h"
#include "platform/nss/NssStandIn.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>

using kest::lon_driver::NssDbManager;
using kest::lon_driver::NssString;

namespace {

const int kChannels = 100;
const int kDevicesPerChannel = 50;

nss::NssDatabase network() { return kest::bench::nssNetwork("Big", kChannels, kDevicesPerChannel); }

struct Counts {
    int channels = 0;
    int devices = 0;
};

void BM_NssWalk_StandIn(benchmark::State& state)
{
    kest::base::Logger::_logLevel = kest::base::Logger::ERROR;
    nss::NssStandIn standIn(network());
    NssDbManager reader(&standIn);
    Counts counts;
    reader.setCallbackContext(&counts);
    reader.setNetworkCallback([](void*, kest::lon_driver::NetworkParameter*) { return 1; });
    reader.setChannelCallback([](void* c, kest::lon_driver::ChannelParameter*) {
        return ++static_cast<Counts*>(c)->channels;
    });
    reader.setDeviceCallback([](void* c, kest::lon_driver::DeviceParameter*) {
        return ++static_cast<Counts*>(c)->devices;
    });
    if (reader.init() != NssDbManager::INIT_DONE) state.SkipWithError("the stand-in did not start");
    for (auto _ : state) {
        counts = Counts();
        reader.getNetworks("Big");
        benchmark::DoNotOptimize(counts.devices);
        state.PauseTiming();
        if (counts.devices != kChannels * kDevicesPerChannel) state.SkipWithError("devices missing");
        standIn.clearCallLog();
        state.ResumeTiming();
    }
    state.counters["devices"] = counts.devices;
}
BENCHMARK(BM_NssWalk_StandIn)->Unit(benchmark::kMillisecond);

// The reference: the same texts converted and the same program ids collected, straight from
// the model. Its own function, for counting its instructions under callgrind.
__attribute__((noinline)) int walkModel(const nss::NssDatabase& db)
{
    Counts counts;
    std::set<std::string> programIds;
    for (const nss::NssChannel& channel : *db.networks[0].channels) {
        benchmark::DoNotOptimize(NssString::toNarrow(channel.name));
        ++counts.channels;
        for (const nss::NssDevice& device : *channel.devices) {
            for (const nss::NssText* text : {&device.name, &device.neuronId, &device.location, &device.description,
                                             &device.authenticationKey, &device.deviceTemplate->first,
                                             &device.deviceTemplate->second})
                benchmark::DoNotOptimize(NssString::toNarrow(*text));
            programIds.insert(NssString::toNarrow(device.programId));
            ++counts.devices;
        }
    }
    return counts.devices + static_cast<int>(programIds.size());
}

void BM_NssWalk_ModelOnly(benchmark::State& state)
{
    const nss::NssDatabase db = network();
    for (auto _ : state) benchmark::DoNotOptimize(walkModel(db));
}
BENCHMARK(BM_NssWalk_ModelOnly)->Unit(benchmark::kMillisecond);

} // namespace
