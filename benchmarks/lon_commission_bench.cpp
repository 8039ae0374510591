// The commissioning task at zero latency: a hundred simulated devices of 15 address and 40
// variable entries commissioned one after the other, each request side by side with the same
// requests made straight through the host node; and a 32 KiB application image downloaded
// with its one-second pauses on the stack's manual clock, the stack lock held throughout.

#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "LonHostNode.h"

#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/HostNI.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/platform/Clock.h"
#include "platform/lonstack/sim/Network.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kest;
using lon_driver::DeviceCommissionMessage;
using lon_driver::DeviceCommissionTask;
using lon_driver::NeuronId;

// Builds the same commissioning messages for two benchmarks, which hand them to the task or replay
// their contents as direct host node calls, so that the difference between the two is the task's
// own cost. A third benchmark writes an image file and lets the task download it. Each one first
// creates a Network and then a LonHostNode; locals are destroyed in reverse, so the node goes
// before the network stops. Failures do not end a run: they are added up and shown in the "failed"
// counter.
constexpr int kDevices = 100;
// hundredDevices writes the size of the address table as a literal 15, so a change here has to be
// made there as well.
constexpr int kAddresses = 15;
constexpr int kVariables = 40;

std::string deviceName(int i) { return "d" + std::to_string(i); }

// Twelve hex digits with the index in the last two: device 99 is 0C0000000163. From 256 on the
// index would need a third digit, so the text keeps its length only below that.
std::string deviceIdText(int i)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0C00000001%02X", i);
    return text;
}

NeuronId deviceId(int i) { return NeuronId(deviceIdText(i)); }

// The interface and the hundred devices, configured in domain 11 as 1/<10 + i>.
std::string hundredDevices()
{
    // The variable list is the same for each device, so it is built once and pasted into each
    // node.
    std::string nvs;
    for (int v = 0; v < kVariables; ++v) {
        if (v) nvs += ",";
        // Even indexes are inputs and odd ones outputs, the same split that commissionOf sets in
        // the configuration entries.
        nvs += R"({"index": )" + std::to_string(v) + R"(, "name": "nv)" + std::to_string(v) + R"(", "dir": ")" +
               (v % 2 ? "out" : "in") + R"(", "len": 2, "value": "0000"})";
    }
    std::string json = R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
                           "nodes": [)";
    for (int i = 0; i < kDevices; ++i) {
        if (i) json += ",";
        json += R"({"name": ")" + deviceName(i) + R"(", "neuronId": ")" + deviceIdText(i) +
                R"(", "programId": "9000010203040506", "attach": {"segment": "tp1"}, "state": 4,
                   "addressTable": 15, "domains": [{"id": "11", "subnet": 1, "node": )" +
                std::to_string(10 + i) + R"(}], "nvs": [)" + nvs + "]}";
    }
    return json + "]}";
}

// Holds the simulated network, the folder its stored data goes to and the queue for the task's
// results. The stack and the task keep process-wide settings that point at these members, so the
// destructor undoes them while the members still exist. For the same reason only one Network
// should be alive at a time.
struct Network {
    explicit Network(const std::string& json)
    {
        base::Logger::_logLevel = base::Logger::WARN;
        // Set before the network is loaded and started, so that the stack stores its data in this
        // run's folder from the outset.
        lonstack::LtPlatform::setPersistPath((folder.path() + "/lt").c_str());
        std::string error;
        // start runs only if the text was loaded; either call leaves its reason in error.
        if (!net.loadText(json, error) || !net.start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        // The task gets a plain pointer and the queue stays owned here, which is why the
        // destructor has to clear the target.
        DeviceCommissionTask::setResultTarget(results.get());
    }
    ~Network()
    {
        // Cleared before the queue is emptied: a result arriving after the loop would be left
        // undeleted.
        DeviceCommissionTask::clearResultTarget(results.get());
        while (results->getSize() > 0) delete results->pop();
        net.stop();
        // The description and the path are static and outlive this object, so they are reset for
        // the next benchmark in the process.
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::setPersistPath("");
    }
    // pop hands the message over to the caller, so each one has to be deleted here.
    void dropResults()
    {
        while (results->getSize() > 0) delete results->pop();
    }
    bench::TempFolder folder{"lon_commission_bench"};
    lonstack::sim::Network net;
    std::unique_ptr<base::MessageQueue> results{base::MessageQueue::create()};
};

std::unique_ptr<DeviceCommissionMessage> commissionOf(int i)
{
    // Program ID, domain, subnet and node are those hundredDevices already gave device i, so
    // commissioning writes the same address again and later iterations can still reach the device.
    std::unique_ptr<DeviceCommissionMessage> m(new DeviceCommissionMessage(
        true, deviceId(i), lon_driver::DomainId("11"), base::ProgId("9000010203040506"), 1, 10 + i, 512, 3, 0, 4));
    m->addressTableSize = kAddresses;
    m->nvCount = kVariables;
    // Both tables get their size before the loops below fill them, with indexes 0 to 14 and 0 to
    // 39.
    m->addressTable.setMaxCount(kAddresses);
    m->nvConfigTable.setCounts(kVariables, 0);
    for (int a = 0; a < kAddresses; ++a) {
        lonstack::LtAddressConfiguration entry(a);
        entry.setAddressType(1);
        entry.setSubnet(1);
        // The remainder is taken before the 10 is added, so targets stay within nodes 10 to 109.
        // Device 0 points at nodes 11 to 25; for device 99 the first entry wraps round to node 10.
        // As a + 1 runs from 1 to 15, no device points at itself.
        entry.setNode(10 + (i + a + 1) % kDevices);
        m->addressTable.addEntry(a, entry);
    }
    for (int v = 0; v < kVariables; ++v) {
        lonstack::LtNetworkVariableConfiguration entry(v, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
        entry.setSelector(0x100 + v);
        entry.setOutput(v % 2 != 0);
        // Forty variables share fifteen address entries: variable 15 starts again at entry 0 and
        // variable 39 uses entry 9.
        entry.setAddressTableIndex(v % kAddresses);
        m->nvConfigTable.addEntry(v, entry);
    }
    return m;
}

// Requests of one device's commissioning: program id, status, clear, offline, channel id, the
// entries, domain, state, offline, online, clear, status.
constexpr int kRequestsPerDevice = 12 + kAddresses + kVariables;

// The hundred devices commissioned by the task's procedure, one request under the lock at a time.
void BM_CommissionAHundredDevices(benchmark::State& state)
{
    Network network(hundredDevices());
    bench::LonHostNode node;
    std::vector<std::unique_ptr<DeviceCommissionMessage>> messages;
    // The messages are built ahead of the loop, so their construction is not timed.
    for (int i = 0; i < kDevices; ++i) messages.push_back(commissionOf(i));
    int failed = 0;
    for (auto _ : state) {
        for (const auto& m : messages) {
            int32_t nodeState = 0;
            std::string error;
            // A failure here stands for a whole device, while the direct benchmark below counts
            // single requests.
            if (!DeviceCommissionTask::commissionDevice(*m, nodeState, error)) ++failed;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices * kRequestsPerDevice);
    state.counters["failed"] = failed;
    // kIsRate divides the count by the elapsed time and kInvert turns that over into seconds per
    // request: a count of 1,000 in 10 ms gives 0.00001, which is 10 microseconds.
    state.counters["request_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDevices *
                                                          kRequestsPerDevice,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
KEST_BENCH(BM_CommissionAHundredDevices)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same requests of the same devices made straight through the host node, each under the lock.
void BM_SameRequestsThroughHostNI(benchmark::State& state)
{
    Network network(hundredDevices());
    bench::LonHostNode node;
    std::vector<std::unique_ptr<DeviceCommissionMessage>> messages;
    for (int i = 0; i < kDevices; ++i) messages.push_back(commissionOf(i));
    int failed = 0;
    // Takes the lock and looks the host node up again for each request, so that both costs are
    // part of each measured request. The pointer is used only while the guard is held; a null one
    // counts as a failure.
    auto call = [&failed](const std::function<bool(HostNI&)>& request) {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni || !request(*ni)) ++failed;
    };
    for (auto _ : state) {
        for (const auto& m : messages) {
            const lonstack::LtUniqueId id = m->neuronId.toLtUniqueId();
            lonstack::LtProgramId programId;
            lonstack::LtStatus status;
            call([&](HostNI& n) { return n.queryProgramId(&id, 512, 3, programId, false, false); });
            call([&](HostNI& n) { return n.queryStatus(&id, 512, 3, status, false); });
            call([&](HostNI& n) { return n.clearStatus(&id, 512, 3, false, false); });
            call([&](HostNI& n) { return n.setNodeMode(&id, 0, 512, 3, false, false); });
            // The channel ID as two bytes, high byte first.
            const uint8_t channel[2] = {0, 4};
            call([&](HostNI& n) { return n.writeMemory(&id, 512, 3, 0, 2, 4, channel, 2, false, false); });
            // Address entries go out before the variable entries, whose address table indexes
            // refer to them.
            for (const auto& a : m->addressTable.getEntries())
                call([&](HostNI& n) { return n.updateAddress(&id, 512, 3, a.second, false, false); });
            for (const auto& v : m->nvConfigTable.getEntries())
                call([&](HostNI& n) { return n.updateNvConfig(&id, 512, 3, v.second, false, false); });
            lonstack::LtDomain domain;
            domain.setDomain(m->domain.getData(), static_cast<int>(m->domain.getLength()));
            const lonstack::LtDomainConfiguration entry(0, &domain, nullptr, m->subnet, m->node, 0);
            call([&](HostNI& n) { return n.updateDomain(&id, 512, 3, 0, entry, false, false, false); });
            call([&](HostNI& n) { return n.changeState(&id, 4, 512, 3, false, false); });
            call([&](HostNI& n) { return n.setNodeMode(&id, 0, 512, 3, false, false); });
            call([&](HostNI& n) { return n.setNodeMode(&id, 1, 512, 3, false, false); });
            call([&](HostNI& n) { return n.clearStatus(&id, 512, 3, false, false); });
            call([&](HostNI& n) { return n.queryStatus(&id, 512, 3, status, false); });
        }
    }
    state.SetItemsProcessed(state.iterations() * kDevices * kRequestsPerDevice);
    state.counters["failed"] = failed;
    state.counters["request_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDevices *
                                                          kRequestsPerDevice,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
KEST_BENCH(BM_SameRequestsThroughHostNI)->UseRealTime()->Unit(benchmark::kMillisecond);

// One configured device of model 36, version 19, chunks of 32 bytes.
constexpr const char* kDownloadNet = R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [{"name": "dl1", "neuronId": "0A0000000051", "programId": "9000010203040506",
               "attach": {"segment": "tp1"}, "state": 4, "model": 36, "version": 19,
               "domains": [{"id": "11", "subnet": 1, "node": 51}]}]
})";

// 32 KiB at 0x4000 in contiguous records of 128 bytes.
std::string image32KiB()
{
    // Twelve bytes of header: ten zeros, then the 36 and 19 that kDownloadNet gives the device as
    // model and version.
    std::string bytes(10, '\0');
    bytes += static_cast<char>(36);
    bytes += static_cast<char>(19);
    for (int r = 0; r < 256; ++r) {
        // The last record starts at 0xBF80 and ends at 0xBFFF, so each address fits the two bytes
        // written below, high byte first: record 1 has 40 80.
        const int address = 0x4000 + r * 128;
        bytes += static_cast<char>(address >> 8);
        bytes += static_cast<char>(address & 0xFF);
        bytes += static_cast<char>(128);
        bytes += '\0';
        bytes += '\0';
        // The pattern moves on by one with each record, so neighbouring records differ: record 0
        // starts with 0, record 1 with 1.
        for (int i = 0; i < 128; ++i) bytes += static_cast<char>((r + i) & 0xFF);
    }
    return bytes;
}

// The download with its pauses on the manual clock, which a ticker moves on 50 ms a
// millisecond of real time; lock_ms is how long the stack lock was held per download.
void BM_Download32KiB(benchmark::State& state)
{
    // Declared outside the inner scope and set before the network starts, so the clock outlives
    // all that reads it. It is unset only after the network has stopped.
    lonstack::ManualClock clock(1000000, 1700000000000ull);
    lonstack::LtPlatform::setClock(&clock);
    {
        Network network(kDownloadNet);
        bench::LonHostNode node;
        const std::string path = network.folder.path() + "/image.apb";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the first download opens it.
        std::ofstream(path, std::ios::binary) << image32KiB();
        std::atomic<bool> stop{false};
        // A one-second pause on the manual clock takes twenty steps, at least 20 ms of real time.
        // Without this thread the clock would stand still and a pause would not end.
        std::thread ticker([&] {
            while (!stop.load()) {
                clock.advance(50);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        int failed = 0;
        double lockMs = 0;
        for (auto _ : state) {
            // Real time, not the manual clock, taken round the whole call; failed downloads enter
            // the mean too.
            const auto start = std::chrono::steady_clock::now();
            if (DeviceCommissionTask::download(NeuronId("0A0000000051"), path, 512, 3, false) != 0) ++failed;
            lockMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            network.dropResults();
        }
        // The thread has to be joined before its object is destroyed, or the program terminates,
        // and before the clock it advances goes away.
        stop = true;
        ticker.join();
        state.counters["failed"] = failed;
        state.counters["lock_ms"] = lockMs / static_cast<double>(state.iterations());
        state.SetBytesProcessed(state.iterations() * 32768);
    }
    lonstack::LtPlatform::setClock(nullptr);
}
KEST_BENCH(BM_Download32KiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
