// A 4 KiB configuration file read and written by the driver's transfer client against a
// simulated device at zero latency: through the protocol's windows of packets (a write is a
// read of the whole file, then the whole file written back), and, as the reference, the same
// file read by direct memory access in pieces of 11 bytes.

#include "BenchDriver.h"
#include "BenchSupport.h"
#include "BenchTempFolder.h"
#include "DiscardRouter.h"
#include "LonHostNode.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace kest;

constexpr int kFileSize = 4096;
// Used only to work out the packet counts reported below; it does not set the size the transfer
// itself uses. The counts divide kFileSize by it without rounding up, so they hold only while the
// file is a whole number of packets: 4096 / 32 = 128.
constexpr int kPacket = 32;

// Two digits per byte, 8192 in all. The step 13 is odd, so the bytes run through all 256 values
// before they repeat: byte 0 is 07, byte 1 is 14, byte 256 is 07 again.
std::string fileHex()
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < kFileSize; ++i) {
        const int b = (i * 13 + 7) & 0xFF;
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// Both nodes hold the same file 0, so the protocol and the direct reads move the same bytes. Node
// "ftp" offers it through request and status variables 0 and 1, node "dir" through directory
// variable 3. Neuron IDs, node addresses and variable indexes are repeated in the device documents
// that Rig puts, and must change together with them.
std::string network()
{
    return R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}}, "nodes": [
        {"name": "ftp", "neuronId": "0F0000000001", "programId": "9000010203040901", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 21}],
         "files": {"protocol": true, "requestNv": 0, "statusNv": 1, "address": "0x1000",
                   "entries": [{"index": 0, "type": 1, "hex": ")" +
           fileHex() + R"("}]}},
        {"name": "dir", "neuronId": "0F0000000002", "programId": "9000010203040902", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 22}],
         "files": {"directoryNv": 3, "version": 2, "address": "0x1000",
                   "entries": [{"index": 0, "type": 1, "hex": ")" +
           fileHex() + R"("}]}}]})";
}

// A member without enclosing braces, to be joined to others by commas. The index serves as the
// handle and also gives each variable its own address, counted down from 0x3FFF: index 3 becomes
// 16380.
std::string variable(const char* name, int index, const char* type)
{
    return std::string("\"") + name + R"(":{"cfg":{"type":"/~/type/dpCfg","direction":"inout","handle":)" +
           std::to_string(index) + R"(,"address":)" + std::to_string(0x3FFF - index) +
           R"(,"valueType":"/~/type/value/LON/0000000000000000-0/)" + type + "\"}}";
}

// The text of dps must not be empty, because the cp member after it begins with a comma. That
// member lies inside the transferred file, 2 bytes at offset 4 of file 0.
std::string deviceDoc(int id, const char* neuronId, int node, const std::string& dps)
{
    return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" + neuronId +
           R"(","link":{"channel":"/~/20"},"address":{"domain":[{"subnet":1,"nodeId":)" + std::to_string(node) +
           R"(}]}},"fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{)" + dps +
           R"(,"cp":{"cfg":{"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,)"
           R"("direction":"inout","handle":-1,"address":{"fileIndex":0,"fileOffset":4}}}}}}})";
}

struct Rig {
    Rig()
    {
        base::Logger::_logLevel = base::Logger::WARN;
        lonstack::LtPlatform::setPersistPath((folder.path() + "/lt").c_str());
        std::string error;
        // Without the network there is nothing to measure, so the process ends here rather than
        // report figures of failed transfers.
        if (!net.loadText(network(), error) || !net.start(error)) std::abort();
        node = std::make_unique<bench::LonHostNode>();
        driver = bench::newDriver<lon_driver::LonDriver>(folder.path(), router);
        driver->getLowLevelTask()->stop();
        bench::put(*driver, "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        // The channel comes before the two devices, whose documents link to it.
        bench::put(*driver, "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
        bench::put(*driver, "/~/5",
                   deviceDoc(5, "0F0000000001", 21,
                             variable("req", 0, "SNVT_file_req") + "," + variable("st", 1, "SNVT_file_status")));
        // This device gets no request or status variable, only the directory, which is what sets
        // it apart from device 5.
        bench::put(*driver, "/~/6", deviceDoc(6, "0F0000000002", 22, variable("dir", 3, "SNVT_address")));
        drain();
    }
    // Taken down in the reverse of the start: the driver goes first, then the host node, and only
    // then the network under them. The description and the persist path are static state of the
    // stack, so they are reset for the next benchmark's Rig.
    ~Rig()
    {
        driver.reset();
        node.reset();
        net.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::setPersistPath("");
    }
    void drain()
    {
        base::MessageQueue* queue = driver->getMessageQueue();
        // Handling a message may queue further ones; the loop ends only when the queue is empty.
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) driver->process(*message);
        }
    }
    // One transfer of the device's file 0, run until its report; false when it failed.
    bool transfer(int device, bool write)
    {
        lon_driver::CLWFileTransfer& engine = *driver->getFileTransfer();
        // -1 while no report has come, then 0 for failure or 1 for success. Atomic, so the report
        // may come from another thread than the one polling here.
        std::atomic<int> result{-1};
        engine.setReportListener([&](const lon_driver::CLWFileTransfer::Report& r) { result = r.success ? 1 : 0; });
        lon_driver::FileTransferContext context;
        context.fileIndex = 0;
        (write ? context.writeRanges : context.readRanges).push_back({0, kFileSize});
        engine.StartFileTransfer(dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(device)), context);
        // A transfer without a report in 30 seconds leaves the result at -1 and so counts as
        // failed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (result.load() < 0 && std::chrono::steady_clock::now() < deadline) {
            drain();
            // The pause is part of the measured time: a report that arrives during it is noticed
            // only when it ends, 200 microseconds or more after it began.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The listener refers to the local result, so it must be gone before this function
        // returns.
        engine.setReportListener(nullptr);
        return result.load() == 1;
    }

    // Declared first and therefore destroyed last, since the stack's persist path and the driver
    // both use this folder.
    bench::TempFolder folder{"lon_file_transfer_bench"};
    bench::DiscardRouter router;
    lonstack::sim::Network net;
    std::unique_ptr<bench::LonHostNode> node;
    std::unique_ptr<lon_driver::LonDriver> driver;
};

// The Rig is built before the loop, so its setup is not timed. The packet count is the nominal one
// for each iteration, whether or not the transfer succeeded; the failed counter tells whether the
// rates mean anything.
void run(benchmark::State& state, int device, bool write, int packetsPerTransfer)
{
    Rig rig;
    int failed = 0;
    for (auto _ : state)
        if (!rig.transfer(device, write)) ++failed;
    state.counters["failed"] = failed;
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packetsPerTransfer) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // The file counts once per iteration, so for a write the read that precedes it shows in the
    // packets but not in the bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// 128 packets of 32 bytes and one empty one that ends the file.
void BM_ProtocolRead4KiB(benchmark::State& state) { run(state, 5, false, kFileSize / kPacket + 1); }
// Real time, because the benchmark's thread sleeps through much of a transfer and its CPU time
// would leave that out.
KEST_BENCH(BM_ProtocolRead4KiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The read of the whole file, then the write of the whole file.
void BM_ProtocolWrite4KiB(benchmark::State& state) { run(state, 5, true, 2 * (kFileSize / kPacket + 1)); }
// 2 * (128 + 1) = 258 packets per iteration.
KEST_BENCH(BM_ProtocolWrite4KiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the same bytes in memory reads of 11 bytes (counted as packets).
void BM_DirectRead4KiB(benchmark::State& state) { run(state, 6, false, (kFileSize + 10) / 11); }
// Rounded up: 4106 / 11 gives 373 reads, 372 full ones for 4092 bytes and one for the last 4.
KEST_BENCH(BM_DirectRead4KiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

