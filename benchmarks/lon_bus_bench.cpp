// The LON driver's data-point road.
// - CPU per transaction, the stack excluded: on the driver's side, a write (the bus
//   interface's request, its result handled by the driver, the acknowledgement applied to
//   the data point) and a read (request, value, end); on the task's side, the host network
//   interface turning a response and a completion into results, and an internal read through
//   the low-level task and a host device. Target: under 50 µs each.
// - Round trips per second of reads against a simulated device, through the low-level task,
//   the host network interface and the virtual network on the real clock, one request at a
//   time as the flow control has it (measured only).
// - Internal results of 1,000 host devices into their data points (target: 20,000 a second).
// - A two-byte value through the data point's conversions (JSON to raw, raw to its JSON
//   form) beside the type manager doing the same alone (target: at most 1.2 times).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"
#include "LonHostNode.h"

#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Uri.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/driver/BusInterface.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "platform/lonstack/LonStack.h"
#include "nvdefs/TypeId.h"
#include "nvdefs/TypeManager.h"
#include "platform/lonstack/sim/Network.h"

using namespace kest;

namespace {

const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";

std::string dpCfg(int handle, int selector)
{
    return R"({"cfg":{"type":"/~/type/dpCfg","direction":"inout","handle":)" + std::to_string(handle) +
           R"(,"address":)" + std::to_string(selector) + R"(,"valueType":")" + kPercent + R"("}})";
}

std::string deviceDoc(int id, const std::string& meta)
{
    return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","link":{"channel":"/~/20"},)" +
           meta + R"(},"fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{"a":)" + dpCfg(0, 16) + "}}}}";
}

std::string neuronIdText(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "0A 00 00 00 %02X %02X", (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

// A LON driver run on the benchmark's thread, as the tests run it, with its requests held
// in the low-level task's queue unless the road is to go on to the stack.
class Rig {
public:
    // Without initialise the host has not said "driverInited": new data points are not read.
    explicit Rig(bool holdTask, bool initialise = true) : _folder("lon_bus_bench")
    {
        base::Logger::_logLevel = base::Logger::ERROR;
        driver::Driver::DriverConfig config;
        config.interfaceMode = driver::Driver::DIM_Corvex;
        driver = bench::newDriver<lon_driver::LonDriver>(_folder.path(), _router, config);
        driver->getTypeManager().setBaseDir(std::string(KEST_BENCH_DATA_DIR) + "/fileimport/res/nvdefs");
        if (holdTask) driver->getLowLevelTask()->stop();
        host("PUT", "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        host("PUT", "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
        if (initialise) host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    }
    ~Rig() { driver.reset(); }

    void host(const std::string& method, const std::string& url, const std::string& body)
    {
        rest::RestRequest request;
        request.parse(R"({"method":")" + method + R"(","url":")" + url + R"(","body":)" + body + "}");
        request.setReceiveTime(nullptr);
        driver->process(request);
        drain();
    }
    void drain()
    {
        base::MessageQueue* queue = driver->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) driver->process(*message);
        }
    }
    // What the held task's queue holds (the wake-up of its stop, the reads of a new device)
    // goes, and nothing waits for it.
    void dropRequests()
    {
        base::MessageQueue* requests = driver->getLowLevelTask()->getMessageQueue();
        while (requests->getSize() > 0) delete requests->pop();
        driver->getPendingTransactions().clear();
    }
    std::unique_ptr<lon_driver::DpDataMessage> takeRequest()
    {
        base::MessageQueue* queue = driver->getLowLevelTask()->getMessageQueue();
        std::unique_ptr<base::Message> message(queue->getSize() > 0 ? queue->pop() : nullptr);
        return std::unique_ptr<lon_driver::DpDataMessage>(dynamic_cast<lon_driver::DpDataMessage*>(message.release()));
    }
    lon_driver::DriverDp* dp(int device)
    {
        return dynamic_cast<lon_driver::DriverDp*>(
            driver->getDp(base::Uri("/~/" + std::to_string(device) + "/fb/f/dp/a")));
    }

    std::unique_ptr<lon_driver::LonDriver> driver;

private:
    bench::TempFolder _folder;
    bench::DiscardRouter _router;
};

void answer(Rig& rig, int32_t transactionId, const uint8_t* data, uint32_t length)
{
    lon_driver::DpDataMessage result(0, false, data, length, true);
    result.transactionId = transactionId;
    rig.driver->process(result);
    rig.drain();
}

void BM_DriverSideWrite(benchmark::State& state)
{
    Rig rig(true);
    rig.host("PUT", "/~/5", deviceDoc(5, R"("uniqueId":"0A 00 00 00 00 01")"));
    rig.dropRequests();
    lon_driver::DriverDp* d = rig.dp(5);
    driver::BusInterface& bus = *rig.driver->getBusInterface();
    const json::Value value(25.0);
    for (auto _ : state) {
        d->setPendingAction(driver::Dp::PendingAction_Write);
        bus.writeDp(*d, value);
        auto request = rig.takeRequest();
        if (!request) {
            state.SkipWithError("no request");
            break;
        }
        answer(rig, request->transactionId, nullptr, 0);
    }
    if (!rig.driver->getPendingTransactions().empty()) state.SkipWithError("a transaction stayed pending");
}
BENCHMARK(BM_DriverSideWrite);

void BM_DriverSideRead(benchmark::State& state)
{
    Rig rig(true);
    rig.host("PUT", "/~/5", deviceDoc(5, R"("uniqueId":"0A 00 00 00 00 01")"));
    rig.dropRequests();
    lon_driver::DriverDp* d = rig.dp(5);
    driver::BusInterface& bus = *rig.driver->getBusInterface();
    uint8_t raw[2] = {0x00, 0xC8};
    for (auto _ : state) {
        d->setPendingAction(driver::Dp::PendingAction_Read);
        bus.readDp(*d);
        auto request = rig.takeRequest();
        if (!request) {
            state.SkipWithError("no request");
            break;
        }
        raw[1] = static_cast<uint8_t>(raw[1] + 1); // a new value every time: it is reported
        answer(rig, request->transactionId, raw, 2);
        answer(rig, request->transactionId, nullptr, 0);
    }
    if (!rig.driver->getPendingTransactions().empty()) state.SkipWithError("a transaction stayed pending");
}
BENCHMARK(BM_DriverSideRead);

// The virtual network of the task-side and round-trip benchmarks: the interface and one device.
constexpr const char* kNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [{"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501",
               "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
               "nvs": [{"index": 0, "name": "nviValue", "dir": "in", "len": 2, "value": "00C8", "selector": "0010"}]}]
})";

struct SimRig {
    SimRig()
    {
        std::string error;
        if (!net.loadText(kNet, error) || !net.start(error)) std::abort();
        lonstack::LtUniqueId id;
        id.set(0x0100000002ull);
        lonstack::LtPlatform::setUniqueId(id, 2);
        node = std::make_unique<bench::LonHostNode>();
    }
    ~SimRig()
    {
        node.reset();
        net.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::clearUniqueId(2);
    }
    lonstack::sim::Network net;
    std::unique_ptr<bench::LonHostNode> node;
};

void BM_TaskSideAnswer(benchmark::State& state)
{
    Rig rig(true);
    SimRig network;
    uint8_t echo[3] = {0x00, 0x00, 0xC8}; // a fetch's answer: the index, then the value
    for (auto _ : state) {
        auto* tag = new lonstack::LtMsgTag(150);
        auto* response = new lonstack::LtRespIn();
        response->setCode(0x33);
        response->setData(echo, 3);
        network.node->ni->respArrives(tag, response);
        network.node->ni->msgCompletes(tag, true);
        base::MessageQueue* queue = rig.driver->getMessageQueue();
        while (queue->getSize() > 0) delete queue->pop();
    }
}
BENCHMARK(BM_TaskSideAnswer);

void BM_TaskSideInternalRead(benchmark::State& state)
{
    Rig rig(true);
    SimRig network;
    std::vector<lon_driver::HostDevice::NvSpec> nvs(1);
    nvs[0].name = "nvoValue";
    nvs[0].length = 2;
    nvs[0].output = true;
    const uint8_t programId[8] = {0x90, 0, 1, 2, 3, 4, 5, 0x10};
    lon_driver::HostDevice device(2, network.node->channel.get(), nvs, programId);
    lon_driver::LonLowLevelTask& task = *rig.driver->getLowLevelTask();
    for (auto _ : state) {
        lon_driver::DpDataMessage request(7, false, nullptr, 0, true);
        request.local = true;
        request.deviceHandle = 2;
        request.nvIndex = 0;
        task.process(request);
        base::MessageQueue* queue = rig.driver->getMessageQueue();
        while (queue->getSize() > 0) delete queue->pop();
    }
}
BENCHMARK(BM_TaskSideInternalRead);

void BM_RoundTripsToASimulatedDevice(benchmark::State& state)
{
    Rig rig(false);
    SimRig network;
    rig.host("PUT", "/~/5", deviceDoc(5, R"("uniqueId":"0A 00 00 00 00 01")"));
    lon_driver::DriverDp* d = rig.dp(5);
    driver::BusInterface& bus = *rig.driver->getBusInterface();
    for (auto _ : state) {
        d->setPendingAction(driver::Dp::PendingAction_Read);
        while (!bus.readDp(*d)) rig.drain();
        // Until the driver has the transaction's end.
        while (!rig.driver->getPendingTransactions().empty()) rig.drain();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripsToASimulatedDevice)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InternalResultsOf1000HostDevices(benchmark::State& state)
{
    Rig rig(true, false);
    constexpr int kDevices = 1000;
    for (int i = 0; i < kDevices; ++i)
        rig.host("PUT", "/~/" + std::to_string(100 + i),
                 deviceDoc(100 + i, R"("uniqueId":")" + neuronIdText(i + 1) + R"(","interface":"LON1","handle":)" +
                                        std::to_string(i + 2)));
    rig.dropRequests();
    auto* strategy =
        dynamic_cast<driver::BusCommunicationStrategy_HiLoPrio*>(rig.driver->getBusCommunicationStrategy());
    if (!strategy || strategy->getHiCount() + strategy->getLoCount() != 0) state.SkipWithError("reads left over");
    std::vector<lon_driver::NeuronId> ids;
    for (int i = 0; i < kDevices; ++i) ids.emplace_back(neuronIdText(i + 1));
    uint8_t raw[2] = {0x00, 0x00};
    size_t next = 0;
    for (auto _ : state) {
        lon_driver::DpDataMessage result(0, false, raw, 2, true);
        result.local = true;
        result.neuronId = ids[next];
        result.nvIndex = 0;
        next = (next + 7) % ids.size(); // across the whole map, not only its first entries
        raw[1] = static_cast<uint8_t>(raw[1] + 1);
        rig.driver->process(result);
        rig.drain();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternalResultsOf1000HostDevices);

// One value out to the bus and its bytes back, as the data point converts them.
__attribute__((noinline)) void oneDpConversion(const lon_driver::DriverDp& dp, const json::Value& value,
                                               base::Buffer& raw, json::Value& back)
{
    dp.convertToRaw(value, raw);
    dp.bufferToJson(raw, back);
}

// The same with the type manager alone, the type known beforehand.
__attribute__((noinline)) void oneTypeManagerConversion(nvdefs::TypeManager& types, const nvdefs::TypeId& type,
                                                        const json::Value& value, base::Buffer& raw,
                                                        json::Value& back)
{
    types.jsonToRaw(type, value, raw, types.getNetworkEndianess(),
                    types.hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers));
    back.setValue(raw);
}

void BM_DpConvertTwoBytes(benchmark::State& state)
{
    Rig rig(true);
    rig.host("PUT", "/~/5", deviceDoc(5, R"("uniqueId":"0A 00 00 00 00 01")"));
    rig.dropRequests();
    const lon_driver::DriverDp* d = rig.dp(5);
    const json::Value value(25.0);
    base::Buffer raw;
    json::Value back;
    for (auto _ : state) {
        oneDpConversion(*d, value, raw, back);
        benchmark::DoNotOptimize(back);
    }
    if (raw.getSize() != 2) state.SkipWithError("not two bytes");
}
KEST_BENCH(BM_DpConvertTwoBytes);

void BM_TypeManagerConvertTwoBytes(benchmark::State& state)
{
    Rig rig(true);
    nvdefs::TypeManager& types = rig.driver->getTypeManager();
    const nvdefs::TypeId type = types.toTypeId(kPercent);
    const json::Value value(25.0);
    base::Buffer raw;
    json::Value back;
    for (auto _ : state) {
        oneTypeManagerConversion(types, type, value, raw, back);
        benchmark::DoNotOptimize(back);
    }
    if (raw.getSize() != 2) state.SkipWithError("not two bytes");
}
KEST_BENCH(BM_TypeManagerConvertTwoBytes);

} // namespace
