// The driver rebinding a site: 200 LON devices of 50 data points each, 1,000 outputs bound to
// an input on the next device, all rebuilt by LonDriver::reCalculateAllBindings (as after the
// start or a device's creation). The reference is the least such a rebinding does: every data
// point's forward targets looked up once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "kest/driver/Fb.h"
#include "kest/base/Logger.h"
#include "kest/rest/RestRequest.h"

using namespace kest;

namespace {

constexpr int kDevices = 200;
// Output number k of a device forwards to input number k of the next one, so kPoints must be at
// least twice kOutputs. With 5 of 50 there are 45 inputs, i0 to i44, and i0 to i4 are the targets.
constexpr int kOutputs = 5;
constexpr int kPoints = 50;

using bench::put;

// Builds one member of the "dp" object, without a separating comma. The text in more lands inside
// "cfg", behind "valueType", so it must be empty or begin with a comma.
std::string point(const std::string& name, int handle, const char* direction, const std::string& more)
{
    return "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg","direction":")" + direction + R"(","handle":)" +
           std::to_string(handle) +
           R"(,"length":2,"valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lev_percent")" + more + "}}";
}

class Site {
public:
    explicit Site(bool service) : _folder("kest_lon_binding_bench")
    {
        // Set before the driver exists, so that log lines below ERROR add nothing to the setup or
        // the timed loops.
        base::Logger::_logLevel = base::Logger::ERROR;
        driver = bench::newDriver<lon_driver::LonDriver>(_folder.path(), _router);
        put(*driver, "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        put(*driver, "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
        for (int i = 0; i < kDevices; ++i) {
            const int id = 1000 + i;
            // The devices form a ring: 1000 forwards to 1001, and 1199 wraps round to 1000, so
            // each device is both a source and a target.
            const int next = 1000 + (i + 1) % kDevices;
            char uniqueId[32];
            // The index fills the last two bytes, which keeps the ids distinct: i = 199 gives "05
            // 00 00 00 00 C7".
            std::snprintf(uniqueId, sizeof(uniqueId), "05 00 00 00 %02X %02X", (i >> 8) & 0xFF, i & 0xFF);
            std::string points;
            for (int k = 0; k < kPoints; ++k) {
                if (k) points += ",";
                // Outputs take handles 0 to 4 and inputs 5 to 49. On device 1000, o3 has handle 3
                // and forwards to /~/1001/fb/f/dp/i3/dat/value, while i3 has handle 8.
                if (k < kOutputs)
                    points += point("o" + std::to_string(k), k, "out",
                                    R"(,"forward":{"/dat/value":{"/~/)" + std::to_string(next) + "/fb/f/dp/i" +
                                        std::to_string(k) + R"(/dat/value":true}})");
                else
                    points += point("i" + std::to_string(k - kOutputs), k, "in", "");
            }
            // A subnet holds 100 devices with node ids 1 to 100: i = 150 gets subnet 2, node 51.
            put(*driver, "/~/" + std::to_string(id),
                R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" +
                    uniqueId + R"(","link":{"channel":"/~/20"},"address":{"domain":[{"subnet":)" +
                    std::to_string(1 + i / 100) + R"(,"nodeId":)" + std::to_string(1 + i % 100) +
                    R"(}]}},"fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{)" + points + "}}}}");
        }
        driver->onDriverInitialized();
        driver->SetManagementService(service);
        for (const auto& entry : driver->getDevices())
            if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) device->addressTableSize = 15;
    }

    // Outputs holding a bound selector.
    int boundOutputs() const
    {
        int bound = 0;
        for (const auto& entry : driver->getDevices())
            for (const auto& block : entry.second->getFbs())
                for (const auto& each : block.second->getDps()) {
                    const auto* dp = dynamic_cast<const lon_driver::DriverDp*>(each.second);
                    // An output counts only with both an address index and a static index. The
                    // direction is not tested here.
                    if (dp && dp->getAddressIndex() >= 0 && dp->hasStaticNvIndex()) ++bound;
                }
        return bound;
    }

    std::unique_ptr<lon_driver::LonDriver> driver;

private:
    bench::TempFolder _folder;
    bench::DiscardRouter _router;
};

void BM_ReCalculateAllBindings(benchmark::State& state)
{
    Site site(true);
    // This first rebinding stays outside the timing. It lets the result be checked against 200 * 5
    // = 1,000, and the timed passes then start from a site already bound.
    site.driver->reCalculateAllBindings();
    const int bound = site.boundOutputs();
    // An error set ahead of the loop makes it run no iterations, so a wrong site yields no timing.
    if (bound != kDevices * kOutputs) state.SkipWithError("not the bindings expected");
    for (auto _ : state) site.driver->reCalculateAllBindings();
    state.counters["bound"] = bound;
    state.counters["dps"] = kDevices * kPoints;
}
KEST_BENCH(BM_ReCalculateAllBindings)->Unit(benchmark::kMillisecond);

// The reference: the least a rebinding does, every data point's targets looked up once.
void BM_TargetsOfAllDataPoints(benchmark::State& state)
{
    Site site(true);
    // Bound as in the other benchmark, so that both measure the same site in the same state.
    site.driver->reCalculateAllBindings();
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& entry : site.driver->getDevices())
            for (const auto& block : entry.second->getFbs())
                for (const auto& each : block.second->getDps())
                    if (const auto* dp = dynamic_cast<const lon_driver::DriverDp*>(each.second))
                        found += dp->getTargetDevices().size();
        // The sum is used only here; without this the compiler could drop lookups whose results
        // nobody reads.
        benchmark::DoNotOptimize(found);
    }
}
KEST_BENCH(BM_TargetsOfAllDataPoints)->Unit(benchmark::kMillisecond);

} // namespace
