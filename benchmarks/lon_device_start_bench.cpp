// The devices the driver runs, at the size of a site: the network interface and fifty router
// pairs between LON1 and IP-852 endpoints on loopback, started until all are online; and the
// status check of a hundred simulated devices at zero latency on the driver's thread, and a
// command tick of each with a status query requested, beside the same hundred status queries
// made straight through the host node.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDocument.h"
#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"
#include "LonHostNode.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

using namespace kest;

namespace {

// Times a LonDriver's devices over a simulated LON network, calling the devices directly instead
// of waiting for the driver's timers. A Site starts the simulated network, then creates the
// driver, and takes them down in the opposite order. Documents put on the driver create its
// devices, which the benchmarks fetch by id before the timed part. The simulated nodes and the
// device documents are tied together only by equal Neuron IDs, so statusNet and hexId have to
// agree. A run is marked as failed when devices are not online or queries not done at the end.
constexpr int kPairs = 50;
constexpr int kStatusDevices = 100;

using bench::put;

// Tries the port by binding a socket and closing it at once, so the answer holds only for the
// moment of the call. The address is in host byte order. A socket that cannot be created counts as
// not free.
bool udpFree(uint32_t address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(port);
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// kPairs + 1 ports of the driver's range (1500..1700), each free on its address.
std::vector<uint16_t> freePorts()
{
    std::vector<uint16_t> ports;
    for (uint16_t port = 1500; port <= 1700 && ports.size() < kPairs + 1; ++port)
        if (udpFree(ports.empty() ? 0x7F000002u : 0x7F000003u, port)) ports.push_back(port);
    return ports;
}

// One driver on one simulated network, with stored data in a temporary folder. It changes
// process-wide settings of the stack and resets them at the end, so two Sites must not overlap.
struct Site {
    explicit Site(const std::string& net)
    {
        base::Logger::_logLevel = base::Logger::ERROR;
        lonstack::LtPlatform::setPersistPath((folder.path() + "/lt").c_str());
        std::string error;
        // Without a running network no device could answer, so there is nothing to measure.
        if (!simulated.loadText(net, error) || !simulated.start(error)) std::abort();
        driver = bench::newDriver<lon_driver::LonDriver>(folder.path(), router);
        // The driver's own document comes first, before those of its channels and devices.
        put(*driver, "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
    }
    ~Site()
    {
        // Reset by hand, because the member would otherwise be destroyed only after this body,
        // when the simulated network has already stopped under the driver's devices.
        driver.reset();
        simulated.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::setPersistPath("");
    }
    // Enters a document under the URL by which links name it, such as the "/~/4" in a channel's
    // iface link. The benchmarks do this before they put the documents that link to it.
    template <class T>
    void cache(const std::string& url, const std::string& json)
    {
        std::unique_ptr<T> document(bench::document<T>(json));
        driver->getRelatedObjectTable().updateCache(url, document.get());
    }
    // Null when the device is of another class as well as when there is none, so callers check it
    // before use.
    lon_driver::DriverDevice* device(int id) { return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id)); }

    bench::TempFolder folder{"lon_device_start_bench"};
    lonstack::sim::Network simulated;
    // Declared ahead of the driver that is given it, so it is destroyed after the driver.
    bench::DiscardRouter router;
    std::unique_ptr<lon_driver::LonDriver> driver;
};

// The prefix is the first byte and the low 16 bits of n the last two: prefix 0x0A with 1000 gives
// "0A 00 00 00 03 E8".
std::string hexId(int prefix, int n)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%02X 00 00 00 %02X %02X", prefix, (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

void BM_NiAndFiftyRouterPairsOnline(benchmark::State& state)
{
    const std::vector<uint16_t> ports = freePorts();
    // SkipWithError only marks the run, so the return is needed: the code below reads ports[1] to
    // ports[50].
    if (ports.size() < kPairs + 1) {
        state.SkipWithError("not enough free ports");
        return;
    }
    std::string members;
    // ports[0] belongs to the network interface, so router i uses ports[i + 1].
    for (int i = 0; i < kPairs; ++i)
        members += std::string(i ? "," : "") + "\"127.0.0.3:" + std::to_string(ports[static_cast<size_t>(i + 1)]) + "\"";
    // The endpoints form a star: the interface's lists all fifty routers as members, and each
    // router's lists only the interface's.
    std::string endpoints = "\"127.0.0.2:" + std::to_string(ports[0]) + R"(": {"members": [)" + members + "]}";
    for (int i = 0; i < kPairs; ++i)
        endpoints += ",\"127.0.0.3:" + std::to_string(ports[static_cast<size_t>(i + 1)]) +
                     R"(": {"members": ["127.0.0.2:)" + std::to_string(ports[0]) + "\"]}";
    const std::string net = R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
                                "ip852": {)" + endpoints + R"(}, "nodes": []})";
    int online = 0;
    for (auto _ : state) {
        // Timing stays paused until the starts and again from the checks to the end of the inner
        // scope, so neither building nor tearing down the Site is counted.
        state.PauseTiming();
        {
            Site site(net);
            // These three are cached first: the channel below links to the serial interface, and
            // the IP devices link to the two network addresses.
            site.cache<schema::Iface>("/~/4", R"({"meta":{"id":4,"type":"/~/type/iface/tty","hardwarePath":"LON1"}})");
            site.cache<schema::Niface>("/~/2", R"({"meta":{"id":2,"type":"/~/type/niface"},"inet":{"address":"127.0.0.2"}})");
            site.cache<schema::Niface>("/~/3", R"({"meta":{"id":3,"type":"/~/type/niface"},"inet":{"address":"127.0.0.3"}})");
            put(*site.driver, "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10","link":{"iface":"/~/4"}}})");
            put(*site.driver, "/~/10",
                R"({"meta":{"id":10,"type":"/~/type/dev/LON/NI/local.json","label":"ni","uniqueId":"01 00 00 00 00 07",)"
                R"("link":{"niface":"/~/2"},"address":{"ipPort":)" + std::to_string(ports[0]) +
                    R"(,"domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":126}]}}})");
            for (int i = 0; i < kPairs; ++i) {
                // Each pair takes two ids, the even one for the LON side and the next for the IP
                // side: pair 0 is 1000 and 1001, pair 49 is 1098 and 1099. Each names the other as
                // its router, so the first is put while its partner does not exist yet.
                const int lt = 1000 + 2 * i;
                put(*site.driver, "/~/" + std::to_string(lt),
                    R"({"meta":{"id":)" + std::to_string(lt) + R"(,"type":"/~/type/dev/LON/RouterLt","interface":"lon",)"
                    R"("label":"lt)" + std::to_string(i) + R"(","uniqueId":")" + hexId(0x0A, lt) +
                        R"(","programId":"8000010101010401","link":{"channel":"/~/20","router":"/~/)" +
                        std::to_string(lt + 1) + R"("},"address":{"routerMode":"Repeater"}}})");
                put(*site.driver, "/~/" + std::to_string(lt + 1),
                    R"({"meta":{"id":)" + std::to_string(lt + 1) + R"(,"type":"/~/type/dev/LON/RouterLtIp","interface":"lon",)"
                    R"("label":"ip)" + std::to_string(i) + R"(","uniqueId":")" + hexId(0x0A, lt + 1) +
                        R"(","programId":"8000010101010401","link":{"niface":"/~/3","router":"/~/)" + std::to_string(lt) +
                        R"("},"address":{"routerSide":"Far","routerMode":"Repeater","ipPort":)" +
                        std::to_string(ports[static_cast<size_t>(i + 1)]) + "}}}");
            }
            // Only the interface and the LON sides are started, 51 calls in all. The IP sides are
            // expected online too, so the start of one side has to bring up its partner.
            std::vector<lon_driver::DriverDevice*> starts{site.device(10)};
            for (int i = 0; i < kPairs; ++i) starts.push_back(site.device(1000 + 2 * i));
            for (lon_driver::DriverDevice* d : starts)
                if (!d) std::abort();
            state.ResumeTiming();
            for (lon_driver::DriverDevice* d : starts) d->start();
            state.PauseTiming();
            online = 0;
            // Goes through all devices of the driver, not just the started ones, to include the IP
            // sides.
            for (const auto& entry : site.driver->getDevices())
                if (auto* d = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) online += d->getOnline() ? 1 : 0;
            // Fifty pairs and the interface make 101.
            if (online != 2 * kPairs + 1) state.SkipWithError("not all online");
            for (lon_driver::DriverDevice* d : starts) d->stop();
        }
        state.ResumeTiming();
    }
    state.counters["online"] = online;
}
KEST_BENCH(BM_NiAndFiftyRouterPairsOnline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hundred configured devices on LON1, 1/1 to 1/100 in domain 11.
std::string statusNet()
{
    std::string nodes;
    for (int i = 0; i < kStatusDevices; ++i) {
        char id[16];
        // The same ID as hexId(0x0B, i) without the spaces: device 10 is 0B000000000A here and "0B
        // 00 00 00 00 0A" in its document. If the two differ, the check finds no such device.
        std::snprintf(id, sizeof(id), "0B00000000%02X", i);
        nodes += std::string(i ? "," : "") + R"({"name": "d)" + std::to_string(i) + R"(", "neuronId": ")" + id +
                 R"(", "programId": "9000010203040501", "attach": {"segment": "tp1"}, "state": 4,
                    "domains": [{"id": "11", "subnet": 1, "node": )" + std::to_string(i + 1) + "}]}";
    }
    return R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}}, "nodes": [)" + nodes +
           "]}";
}

// Checks the devices one after the other. The online flags are read straight after the calls, so
// each call has to settle its device's flag before it returns.
void BM_CheckExternalStatusOfAHundred(benchmark::State& state)
{
    Site site(statusNet());
    bench::LonHostNode node;
    put(*site.driver, "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
    std::vector<lon_driver::DriverDevice*> devices;
    for (int i = 0; i < kStatusDevices; ++i) {
        const int id = 100 + i;
        put(*site.driver, "/~/" + std::to_string(id),
            R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" + hexId(0x0B, i) +
                R"(","link":{"channel":"/~/20"}}})");
        devices.push_back(site.device(id));
        if (!devices.back()) std::abort();
    }
    int configured = 0;
    for (auto _ : state) {
        for (lon_driver::DriverDevice* d : devices) d->checkExternalStatus(true);
        state.PauseTiming();
        // Counted anew in each iteration, so the counter and the check after the loop speak for
        // the last one only.
        configured = 0;
        for (lon_driver::DriverDevice* d : devices) configured += d->getOnline() ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["online"] = configured;
    if (configured != kStatusDevices) state.SkipWithError("not all answered");
}
KEST_BENCH(BM_CheckExternalStatusOfAHundred)->Unit(benchmark::kMillisecond)->UseRealTime();

// One command tick of each of the hundred devices, each with a "queryStatus" requested: the
// engine's selection and the query, on the driver's thread.
void BM_CommandTickOfAHundredStatusQueries(benchmark::State& state)
{
    Site site(statusNet());
    bench::LonHostNode node;
    put(*site.driver, "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
    // The network interface's document: the devices' path starts there.
    put(*site.driver, "/~/60",
        R"({"meta":{"id":60,"type":"/~/type/dev/LON/NI/local.json","interface":"LON1","uniqueId":"01 00 00 00 00 01",)"
        R"("link":{"channel":"/~/20"}}})");
    // The device is needed only as the start of the path. Its start timer and pending start are
    // cancelled so that it is not started during the run, where LonHostNode already provides the
    // host node.
    if (lon_driver::DriverDevice* ni = site.device(60)) {
        ni->getStartTimer().stop();
        ni->setStartPending(false);
    }
    site.driver->SetManagementService(true);
    std::vector<lon_driver::DriverDevice*> devices;
    for (int i = 0; i < kStatusDevices; ++i) {
        const int id = 100 + i;
        // The program ID is the one statusNet gives the simulated devices.
        put(*site.driver, "/~/" + std::to_string(id),
            R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" + hexId(0x0B, i) +
                R"(","programId":"9000010203040501","link":{"channel":"/~/20"}}})");
        devices.push_back(site.device(id));
        if (!devices.back()) std::abort();
    }
    int done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration sets the request again, outside the timed part, so that every tick has a
        // query to carry out.
        for (lon_driver::DriverDevice* d : devices)
            driver::CmdTableWrapper(&d->getCommandTable())[lon_driver::DriverDevice::cmdQueryStatus].setRequest();
        state.ResumeTiming();
        for (lon_driver::DriverDevice* d : devices) {
            driver::CmdTableWrapper commands(&d->getCommandTable());
            // Called directly in place of the timer. One tick has to take the command from
            // requested to done, since the count below accepts no other state.
            d->onCommandTimer(commands);
        }
        state.PauseTiming();
        done = 0;
        for (lon_driver::DriverDevice* d : devices)
            done += d->isCommandInState(lon_driver::DriverDevice::cmdQueryStatus,
                                        {schema::fragment::Cmd::PS_Done}) ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["done"] = done;
    if (done != kStatusDevices) state.SkipWithError("not all queries done");
}
KEST_BENCH(BM_CommandTickOfAHundredStatusQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same hundred status queries straight through the host node.
void BM_HundredStatusQueriesThroughTheHostNode(benchmark::State& state)
{
    Site site(statusNet());
    bench::LonHostNode node;
    std::vector<lonstack::LtUniqueId> ids;
    // The IDs are parsed ahead of the loop, so only the queries and the lock are timed.
    for (int i = 0; i < kStatusDevices; ++i) ids.push_back(lon_driver::NeuronId(hexId(0x0B, i)).toLtUniqueId());
    int failed = 0;
    for (auto _ : state) {
        for (const lonstack::LtUniqueId& id : ids) {
            // Taken and released for each query, with the node looked up under it each time; the
            // pointer must not be kept past the guard.
            CMutexLock guard;
            HostNI* ni = HostNI::getHostNI(guard);
            lonstack::LtStatus status;
            if (!ni || !ni->queryStatus(&id, 512, 3, status, false)) ++failed;
        }
    }
    // Adds up over all iterations, unlike the "online" and "done" counters above, which show the
    // last one.
    state.counters["failed"] = failed;
}
KEST_BENCH(BM_HundredStatusQueriesThroughTheHostNode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
