// LON devices at the size of a large site: 1,000 device documents created through the host's
// requests with every check of their creation, beside the same requests to a driver without
// the LON plug-in (the framework's own share); and the look-up of a free handle with 10,000
// handles in use, from a cursor behind them and from one in front of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDocument.h"
#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"

#include "OXA_driver/IdRange.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/driver/Driver.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/rest/RestRequest.h"

using namespace kest;

namespace {

constexpr int kDevices = 1000;

std::unique_ptr<rest::RestRequest> put(const std::string& url, const std::string& body)
{
    auto request = std::make_unique<rest::RestRequest>();
    if (!request->parse(R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}")) std::abort();
    return request;
}

// The host's documents: the driver, a channel and the devices, half of them on the bus and
// half run by the driver on the IP-852 channel (port, Neuron ID and handle to settle).
std::vector<std::unique_ptr<rest::RestRequest>> siteRequests()
{
    std::vector<std::unique_ptr<rest::RestRequest>> requests;
    requests.push_back(put("/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})"));
    requests.push_back(put("/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/IP-852","hardwareType":"Ethernet"}})"));
    for (int i = 0; i < kDevices; ++i) {
        const int id = 1000 + i;
        char uniqueId[32];
        std::snprintf(uniqueId, sizeof(uniqueId), "05 00 00 00 %02X %02X", (i >> 8) & 0xFF, i & 0xFF);
        std::string meta = R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" +
                           uniqueId + R"(","link":{"channel":"/~/20")";
        meta += i % 2 ? R"(,"host":"/~/40"})" : "}";
        meta += R"(,"address":{"domain":{"0":{"domainId":"2A","domainLength":1,"subnet":)" +
                std::to_string(1 + i / 100) + R"(,"nodeId":)" + std::to_string(1 + i % 100) + "}}}}}";
        requests.push_back(put("/~/" + std::to_string(id), meta));
    }
    return requests;
}

template <class D>
void createSite(benchmark::State& state)
{
    base::Logger::_logLevel = base::Logger::ERROR;
    const std::vector<std::unique_ptr<rest::RestRequest>> requests = siteRequests();
    bench::TempFolder folder("kest_lon_device_bench");
    for (auto _ : state) {
        state.PauseTiming();
        bench::DiscardRouter router;
        auto driver = bench::newDriver<D>(folder.path(), router);
        // The local host of the devices the driver runs.
        std::unique_ptr<schema::Host> local(bench::document<schema::Host>(
            R"({"meta":{"id":40,"type":"/~/type/host","hostType":"local","address":"127.0.0.1"}})"));
        driver->getRelatedObjectTable().updateCache("/~/40", local.get());
        state.ResumeTiming();
        for (const auto& request : requests) driver->process(*request);
        state.PauseTiming();
        if (driver->getDevices().size() != static_cast<size_t>(kDevices)) state.SkipWithError("devices missing");
        driver.reset();
        state.ResumeTiming();
    }
    state.counters["devices"] = kDevices;
}

class PlainDriver : public driver::Driver {
public:
    ~PlainDriver() override { stop(); }
};

void BM_CreateLonDevices(benchmark::State& state) { createSite<lon_driver::LonDriver>(state); }
KEST_BENCH(BM_CreateLonDevices)->Unit(benchmark::kMillisecond);

// The reference: the same requests to a driver without the LON plug-in.
void BM_CreateDevicesReference(benchmark::State& state) { createSite<PlainDriver>(state); }
KEST_BENCH(BM_CreateDevicesReference)->Unit(benchmark::kMillisecond);

// 10,000 handles in use from 1 on; the cursor behind them, as after handing them out.
void BM_IdRangeNextFreeBehindTheUsed(benchmark::State& state)
{
    lon_driver::IdRange range(1, 0x7FFFFFFE, -1);
    for (int i = 0; i < 10000; ++i) range.take(range.findNextFree());
    for (auto _ : state) {
        const int32_t found = range.findNextFree();
        benchmark::DoNotOptimize(found);
    }
}
KEST_BENCH(BM_IdRangeNextFreeBehindTheUsed)->Unit(benchmark::kMicrosecond);

// The same handles with every other one free again, the cursor wrapping through them.
void BM_IdRangeNextFreeAmongGaps(benchmark::State& state)
{
    lon_driver::IdRange range(1, 20000, -1);
    for (int i = 1; i <= 20000; i += 2) range.take(i);
    for (auto _ : state) {
        const int32_t found = range.findNextFree();
        benchmark::DoNotOptimize(found);
    }
}
KEST_BENCH(BM_IdRangeNextFreeAmongGaps)->Unit(benchmark::kMicrosecond);

// The worst case: 10,000 handles in use right in front of the cursor. The one free value is
// the last, so the cursor wraps back to the first each time and the search meets the whole
// block again.
void BM_IdRangeNextFreeInFrontOfTheUsed(benchmark::State& state)
{
    lon_driver::IdRange range(1, 10001, -1);
    for (int i = 1; i <= 10000; ++i) range.take(i);
    for (auto _ : state) {
        const int32_t found = range.findNextFree();
        if (found != 10001) state.SkipWithError("not the free one");
        benchmark::DoNotOptimize(found);
    }
}
KEST_BENCH(BM_IdRangeNextFreeInFrontOfTheUsed)->Unit(benchmark::kMicrosecond);

} // namespace
