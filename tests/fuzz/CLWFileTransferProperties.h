#pragma once

// What must hold whatever a remote device answers the driver's file-transfer client: any
// file-status records, code-62 packets, completions, responses and cut memory answers, in
// any order and at any time of a read or a write, touch nothing outside the transfer's
// buffers, and every transfer ends with one report whose stop status is one of the
// protocol's. The seeded fuzz test and the libFuzzer entry check the same.

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DriverDevice.h"
#include "fuzz/FuzzSeeds.h"
#include "fuzz/LonFuzzRig.h"
#include "platform/lonstack/LonStackTestUtil.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kest {
namespace fuzz {

// The stack's clock stands still unless the rig moves it; it is there before the network.
struct ManualClockBase {
    lonstack_test::ManualClockScope clock;
};

// A protocol device with a random-access server and a device served by direct memory, on a
// manual clock; the driver knows them as /~/5 (sequential), /~/6 (random) and /~/7 (direct).
// A device's simulated node: "ftps", "ftp" and "dir".
class FileTransferRig : private ManualClockBase, public LonFuzzRig {
public:
    FileTransferRig() : LonFuzzRig("file_transfer_fuzz", description())
    {
        lonstack::LtDomain domain;
        const lonstack::byte id[] = {0x11};
        domain.setDomain(id, 1);
        ni->updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0, &domain, nullptr, 1, 126, 0), false,
                                      false);
        ni->goConfigured();
        ni->setOffline(false);
        run(*driver, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})");
        run(*driver, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}}})");
        putDevice(5, "0E0000000003", 23, {{"req", 0, "SNVT_file_req"}, {"st", 1, "SNVT_file_status"}});
        putDevice(6, "0E0000000001", 21,
                  {{"req", 0, "SNVT_file_req"}, {"st", 1, "SNVT_file_status"}, {"pos", 2, "SNVT_file_pos"}});
        putDevice(7, "0E0000000002", 22, {{"dir", 3, "SNVT_address"}});
        drain(*driver);
    }

    lonstack::ManualClock& manualClock() { return clock.clock(); }
    lon_driver::DriverDevice* device(int id)
    {
        return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id));
    }

private:
    struct Variable {
        const char* name;
        int index;
        const char* type;
    };
    void putDevice(int id, const std::string& neuronId, int node, const std::vector<Variable>& variables)
    {
        std::string dps;
        for (const Variable& v : variables)
            dps += std::string(dps.empty() ? "" : ",") + "\"" + v.name + R"(":{"cfg":{"type":"/~/type/dpCfg",)" +
                   R"("direction":"inout","handle":)" + std::to_string(v.index) + R"(,"address":)" +
                   std::to_string(0x3FFF - v.index) + R"(,"valueType":"/~/type/value/LON/0000000000000000-0/)" +
                   v.type + "\"}}";
        dps += R"(,"cp":{"cfg":{"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,)"
               R"("direction":"inout","handle":-1,"address":{"fileIndex":0,"fileOffset":4}}})";
        const std::string text = R"({"method":"PUT","url":"/~/)" + std::to_string(id) + R"(","body":{"meta":{"id":)" +
                                 std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","uniqueId":")" + neuronId +
                                 R"(","link":{"channel":"/~/20"},"address":{"domain":[{"subnet":1,"nodeId":)" +
                                 std::to_string(node) + R"(}]}},"fb":{"f":{"meta":{"type":"/~/type/fb/test",)" +
                                 R"("handle":0},"dp":{)" + dps + "}}}}}";
        run(*driver, text);
    }
    static std::string description()
    {
        std::string file;
        for (int i = 0; i < 200; ++i) {
            static const char digits[] = "0123456789ABCDEF";
            file += digits[(i * 7 + 1) >> 4 & 0x0F];
            file += digits[(i * 7 + 1) & 0x0F];
        }
        return R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}}, "nodes": [
            {"name": "ftp", "neuronId": "0E0000000001", "programId": "9000010203040801", "attach": {"segment": "tp1"},
             "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 21}],
             "files": {"protocol": true, "requestNv": 0, "statusNv": 1, "positionNv": 2,
                       "entries": [{"index": 0, "type": 1, "hex": ")" +
               file + R"("}]}},
            {"name": "ftps", "neuronId": "0E0000000003", "programId": "9000010203040803", "attach": {"segment": "tp1"},
             "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 23}],
             "files": {"protocol": true, "requestNv": 0, "statusNv": 1, "entries": [{"index": 0, "type": 1, "hex": ")" +
               file + R"("}]}},
            {"name": "dir", "neuronId": "0E0000000002", "programId": "9000010203040802", "attach": {"segment": "tp1"},
             "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 22}],
             "files": {"directoryNv": 3, "version": 2, "entries": [{"index": 0, "type": 1, "hex": ")" +
               file + R"("}]}}]})";
    }
};

inline const FuzzInputs& clwFileTransferInputs()
{
    static const FuzzInputs inputs{
        {
            // a sequential read of one range, left to the server
            std::string("\x00\x00\x00\x10\x04\x0A\x04\x0A", 8),
            // a random read of two ranges with a stray packet and a response between
            std::string("\x01\x01\x10\x08\x40\x04\x04\x03\x01\x25\x05\x01\x02\x03\x04\x05\x03\x06\x04\x0F", 20),
            // a direct read whose memory answers are cut, then a write
            std::string("\x02\x00\x00\x20\x05\x03\x04\x05", 8),
            std::string("\x82\x00\x04\x02\x04\x0A", 6),
            // a random write beyond the file's end
            std::string("\xF9\xF9\xF9", 3),
            // a sequential write with a forged status record of a receiver elsewhere
            std::string("\x80\x00\x04\x02\x00\x04\x00\x03\x00\x00\x11\x00\x00\x00\x00\x00\x01\x01\x30\x00\x00\x00"
                        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x0A",
                        34),
        },
        {std::string("\x00\x01\x00\x03\x00\x00", 6), std::string("\x04\x0F", 2), std::string("\x01\x80\x20", 3),
         std::string("\x0B", 1), std::string("\x02\x01", 2), std::string("\x03\x06", 2)},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x0A\x0B\x10\x11\x20\x3E\x40\x80\xF0\xFF", 17)};
    return inputs;
}

// Runs the transfer an input spells: a first byte names the device (low bits) and the
// direction (0x80 write), then ranges, then operations by a selector byte (modulo 6).
inline std::string clwFileTransferFault(FileTransferRig& rig, std::string_view input)
{
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < input.size() ? static_cast<uint8_t>(input[at++]) : 0; };
    lon_driver::CLWFileTransfer& engine = *rig.driver->getFileTransfer();
    const uint8_t first = next();
    lon_driver::DriverDevice* target = rig.device(5 + (first & 0x7F) % 3);
    if (!target) return "no device";
    lon_driver::FileTransferContext context;
    context.fileIndex = 0;
    const int count = next() % 3 + 1;
    for (int i = 0; i < count; ++i) {
        const uint32_t offset = next();
        const uint32_t length = static_cast<uint32_t>(next() % 64 + 1);
        lon_driver::FileTransferContext::addRange((first & 0x80) ? context.writeRanges : context.readRanges, offset,
                                                  length);
    }
    std::mutex mutex;
    std::vector<lon_driver::CLWFileTransfer::Report> reports;
    engine.setReportListener([&](const lon_driver::CLWFileTransfer::Report& r) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(r);
    });
    auto reported = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    };
    rig.network().clearFaults("dir");
    rig.network().clearFaults("ftp");
    rig.network().clearFaults("ftps");
    // Direct access runs inside the start: the clock moves meanwhile.
    std::atomic<bool> started{false};
    std::thread starter([&] {
        engine.StartFileTransfer(target, context);
        started = true;
    });
    for (int step = 0; step < 2000 && !started.load(); ++step) {
        rig.manualClock().advance(16);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    starter.join();
    while (at < input.size()) {
        switch (next() % 6) {
        case 0: {
            uint8_t status[27];
            for (uint8_t& b : status) b = next();
            static const char digits[] = "0123456789ABCDEF";
            std::string hex;
            for (uint8_t b : status) {
                hex += digits[b >> 4];
                hex += digits[b & 0x0F];
            }
            rig.network().setNv((first & 0x7F) % 3 == 0 ? "ftps" : "ftp", "nvoFileStatus", hex);
            break;
        }
        case 1: {
            const uint8_t service = next();
            const int length = next() % 40;
            std::vector<uint8_t> data(static_cast<size_t>(length));
            for (uint8_t& b : data) b = next();
            lonstack::LtMsgIn message;
            message.setCode(62);
            message.setServiceType(service & 0x80 ? lonstack::LT_REQUEST : lonstack::LT_UNACKD);
            message.setData(data.data(), length);
            engine.HandleMsgArrives(message);
            break;
        }
        case 2: engine.HandleMsgComplete((next() & 1) != 0); break;
        case 3: engine.HandleRespArrives(next()); break;
        case 4: rig.answer("dir", 0x6D, next() % 14 - 1); break;
        default:
            rig.manualClock().advance(static_cast<uint64_t>(next() % 16) * 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
        drain(*rig.driver);
    }
    // Whatever came, the transfer ends within its time-outs.
    for (int step = 0; step < 4000 && reported() == 0; ++step) {
        rig.manualClock().advance(50);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        drain(*rig.driver);
    }
    for (int step = 0; step < 200 && !engine.isIdle(); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        drain(*rig.driver);
    }
    engine.setReportListener(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    if (reports.size() != 1) return std::to_string(reports.size()) + " reports";
    static const std::set<int> stops = {-1, 0, 2, 3, 5, 6, 7, 9, 10, 64};
    const auto& report = reports.front();
    if (stops.count(report.stopStatus) == 0) return "stop status " + std::to_string(report.stopStatus);
    if (report.success && report.stopStatus != -1 && report.stopStatus != 0 && report.stopStatus != 64)
        return "success with stop status " + std::to_string(report.stopStatus);
    if (report.data.getSize() > lon_driver::CLWFileTransfer::MAX_FILE_SIZE) return "buffer of " + std::to_string(report.data.getSize());
    const auto& ranges = (first & 0x80) ? context.writeRanges : context.readRanges;
    if (!(report.ranges == ranges)) return "ranges changed";
    if (!engine.isIdle()) return "not idle after the report";
    return "";
}

} // namespace fuzz
} // namespace kest
