// A host-started scan of a LON channel with 50 simulated devices in the driver's domain, on
// the virtual network at zero latency, on the real clock, the driver on a task thread of its
// own as the runner runs it, its network interface put on the bus by its own start timer.
// Measured, once per run:
// - the scan's duration, from the host's "scan" to the scanner's end (measured only: each
//   Query ID broadcast runs out its retries, and what follows waits for it);
// - the latency of the REST GETs the host sends meanwhile, every 50 ms: the median and the
//   longest, also over the empty cycles at the end (target: under 3 s), with the own domain
//   only and with the zero-length domain asked too, and when the slowest was answered;
// - the CPU time of the driver's thread over the scan (its waits for the bus take none).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchTempFolder.h"

#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

using namespace kest;

namespace {

using Clock = std::chrono::steady_clock;

std::string network(int devices)
{
    std::string nodes;
    for (int i = 1; i <= devices; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "0A00000001%02X", static_cast<unsigned>(i & 0xFF));
        if (!nodes.empty()) nodes += ",";
        nodes += R"({"name":"d)" + std::to_string(i) + R"(","neuronId":")" + id +
                 R"(","programId":"9000010203040501","attach":{"segment":"tp1"},"state":4,)"
                 R"("domains":[{"id":"11","subnet":1,"node":)" +
                 std::to_string(i) + "}]}";
    }
    return R"({"segments":{"tp1":{}},"interfaces":{"LON1":{"segment":"tp1","xcvrId":4}},"nodes":[)" + nodes + "]}";
}

std::string scannerDp(const std::string& name, const std::string& valueType, const std::string& value)
{
    return "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":")" + valueType + R"("},"dat":{"value":)" +
           value + "}}";
}

// The host: it notes when each answer to its GETs and the end of the scan arrive.
class TimingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::unique_ptr<base::Message> owned(message);
        auto* rest = dynamic_cast<rest::RestRequest*>(message);
        if (!rest) return true;
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(_mutex);
        const std::string uri = rest->getUri().toString();
        // The answer to a GET of a whole document is that document; the driver takes its
        // messages in order, so the oldest GET is the one answered.
        if ((uri == "/~/20" || uri == "/~/20/meta") && !_asked.empty()) {
            _latencies.push_back(std::chrono::duration<double, std::milli>(now - _asked.front()).count());
            _answeredAt.push_back(now);
            _asked.pop_front();
        }
        if (uri == "/~/60/fb/scanner/dp/scan/dat" && rest->getBody().getPropertyAsString("value") == "false")
            _ended = true;
        if (uri == "/~/60/fb/scanner/dp/found/dat" && rest->getBody()["value"].isObject()) {
            _found = rest->getBody()["value"].getPropertyMap().size();
            _lastFound = now;
        }
        return true;
    }
    void asked()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _asked.push_back(Clock::now());
    }
    bool ended()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _ended;
    }
    // Latencies of all GETs, and of those answered after the last device was found; when
    // the slowest was answered, in seconds after the given start.
    void results(std::vector<double>& all, std::vector<double>& silent, size_t& found, Clock::time_point start,
                 double& slowestAt)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        all = _latencies;
        const auto slowest = std::max_element(_latencies.begin(), _latencies.end());
        slowestAt = slowest == _latencies.end()
                        ? -1
                        : std::chrono::duration<double>(_answeredAt[static_cast<size_t>(slowest - _latencies.begin())] -
                                                        start)
                              .count();
        for (size_t i = 0; i < _latencies.size(); ++i)
            if (_answeredAt[i] > _lastFound) silent.push_back(_latencies[i]);
        found = _found;
    }

private:
    std::mutex _mutex;
    std::deque<Clock::time_point> _asked;
    std::vector<double> _latencies;
    std::vector<Clock::time_point> _answeredAt;
    Clock::time_point _lastFound;
    size_t _found = 0;
    bool _ended = false;
};

void post(lon_driver::LonDriver& driver, const std::string& method, const std::string& url, const std::string& body)
{
    auto* request = new rest::RestRequest();
    request->parse(R"({"method":")" + method + R"(","url":")" + url + "\"" +
                   (body.empty() ? "" : R"(,"body":)" + body) + "}");
    request->setReceiveTime(nullptr);
    driver.getMessageQueue()->push(request);
}

double cpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
}

bool hostNodeThere()
{
    CMutexLock guard;
    return HostNI::getHostNI(guard) != nullptr;
}

void BM_Scan(benchmark::State& state)
{
    base::Logger::_logLevel = base::Logger::ERROR;
    bench::TempFolder folder("lon_scan_bench");
    lonstack::sim::Network net;
    std::string error;
    if (!net.loadText(network(static_cast<int>(state.range(0))), error) || !net.start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    for (auto _ : state) {
        TimingRouter host;
        auto driver = std::make_unique<lon_driver::LonDriver>();
        driver->setMessageRouter(&host);
        driver::Driver::DriverConfig config;
        config.dbDir = folder.path() + "/";
        config.resDir = folder.path() + "/";
        config.interfaceMode = driver::Driver::DIM_Corvex;
        driver->setDriverConfig(config);
        driver->start("-main");
        post(*driver, "PUT", "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        post(*driver, "PUT", "/~/4", R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})");
        post(*driver, "PUT", "/~/20",
             R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})");
        post(*driver, "PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        const std::string dps = scannerDp("scan", "boolean", "false") + "," + scannerDp("found", "object", "{}") +
                                "," + scannerDp("existing", "object", "{}") + "," +
                                scannerDp("progress", "object", "{}") + "," +
                                scannerDp("zeroLengthDomain", "boolean", state.range(1) != 0 ? "true" : "false") +
                                "," +
                                scannerDp("ownDomain", "boolean", "true");
        post(*driver, "PUT", "/~/60",
             R"({"meta":{"id":60,"type":"/~/type/dev/LON/NI/local.json","interface":"LON1",)"
             R"("uniqueId":"01 00 00 00 00 01","link":{"channel":"/~/20"},)"
             R"("address":{"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]}},)"
             R"("fb":{"scanner":{"meta":{"type":"/~/type/fb/LON/scanner"},"dp":{)" +
                 dps + "}}}}");
        // The interface goes on the bus a second after its creation.
        const Clock::time_point created = Clock::now();
        while (!hostNodeThere() && Clock::now() - created < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!hostNodeThere()) {
            state.SkipWithError("the network interface did not go on the bus");
            driver->stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const pthread_t thread = driver->getThread().native_handle();
        const double cpuBefore = cpuMs(thread);
        const Clock::time_point started = Clock::now();
        post(*driver, "PUT", "/~/60/fb/scanner/dp/scan/dat/value", "true");
        while (!host.ended() && Clock::now() - started < std::chrono::minutes(10)) {
            host.asked();
            post(*driver, "GET", "/~/20", "");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const double cpu = cpuMs(thread) - cpuBefore;
        state.SetIterationTime(seconds);
        driver->stop();
        driver.reset();
        std::vector<double> all;
        std::vector<double> silent;
        size_t found = 0;
        double slowestAt = -1;
        host.results(all, silent, found, started, slowestAt);
        std::sort(all.begin(), all.end());
        state.counters["found"] = static_cast<double>(found);
        state.counters["duration_s"] = seconds;
        state.counters["driver_cpu_ms"] = cpu;
        state.counters["get_median_ms"] = all.empty() ? -1 : all[all.size() / 2];
        state.counters["get_max_ms"] = all.empty() ? -1 : all.back();
        state.counters["get_max_at_s"] = slowestAt;
        state.counters["get_max_silent_ms"] = silent.empty() ? -1 : *std::max_element(silent.begin(), silent.end());
        state.counters["gets"] = static_cast<double>(all.size());
    }
}
// The devices on the channel (50 is the figure to report, fewer give a quick run), and
// whether the zero-length domain is asked too (where none of them answers) or only the own.
BENCHMARK(BM_Scan)
    ->ArgNames({"devices", "zeroLength"})
    ->Args({5, 1})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
