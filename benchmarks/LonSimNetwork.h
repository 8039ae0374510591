#pragma once

// The virtual network of a LON benchmark: its description loaded and started, with the
// stack's files in a folder of its own; and the status query through the driver's host
// network interface that the LON benchmarks compare against.

#include "BenchTempFolder.h"

#include "OXA_driver/HostNI.h"
#include "kest/base/Logger.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kest {
namespace bench {

// The interface LON1 and one device, fcu1 at 1/5 in domain 11, with no latency.
inline constexpr const char* kOneDeviceNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [{"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501",
               "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}]}]
})";
inline const lonstack::LtUniqueId kOneDeviceId(reinterpret_cast<const lonstack::byte*>("\x0A\x00\x00\x00\x00\x01"));

struct LonSimNetwork {
    LonSimNetwork(const std::string& json, const std::string& tag, base::Logger::Level level = base::Logger::WARN)
        : folder(tag)
    {
        base::Logger::_logLevel = level;
        lonstack::LtPlatform::setPersistPath((folder.path() + "/lt").c_str());
        std::string error;
        if (!net.loadText(json, error) || !net.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    ~LonSimNetwork()
    {
        net.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::setPersistPath("");
    }
    LonSimNetwork(const LonSimNetwork&) = delete;
    LonSimNetwork& operator=(const LonSimNetwork&) = delete;

    TempFolder folder;
    lonstack::sim::Network net;
};

// queryStatus through the host node, under the stack lock as every caller makes it.
inline void queryStatusThroughHostNI(benchmark::State& state, const lonstack::LtUniqueId& device)
{
    int failed = 0;
    for (auto _ : state) {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        lonstack::LtStatus status;
        if (!ni || !ni->queryStatus(&device, 512, 3, status, false)) ++failed;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = failed;
}

} // namespace bench
} // namespace kest
