#pragma once

// What must hold whatever the stack's callbacks are handed: a sequence of calls read from
// the input (results of any length under known and unknown transaction ids, router tables
// of 0 to 64 bytes, values of up to 228 bytes, variables announced with any name, reports,
// responses to the host network interface) reaches a LON driver with a few pending requests,
// which handles everything it is sent and ends each answered request. The seeded fuzz test
// and the libFuzzer entry check the same. Needs the LON driver's code and the virtual network.

#include "fuzz/LonFuzzRig.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Uri.h"
#include "kest/driver/Dp.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/Network.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace kest {
namespace fuzz {

// The driver, its devices and its host network interface on a network of its own.
class LonCallbackRig : public LonFuzzRig {
public:
    LonCallbackRig()
        : LonFuzzRig("lon_callback_fuzz",
                     R"({"segments": {"tp": {}}, "interfaces": {"LON1": {"segment": "tp", "xcvrId": 4}}})")
    {
        host("PUT", "/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        host("PUT", "/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
        reset();
    }

    // The devices as the host gave them (what an input added goes again), and the requests
    // that wait for an answer when an input starts. New requests take ids from 201 on.
    void reset()
    {
        host("PUT", "/~/5", device(5, R"("uniqueId":"0A 00 00 00 00 01")", "/~/type/fb/test"));
        host("PUT", "/~/6", device(6, R"("uniqueId":"0A 00 00 00 00 02","programId":"8000010101010401")",
                                   "/~/type/fb/LON/routerTableConfig"));
        host("PUT", "/~/7", device(7, R"("uniqueId":"0A 00 00 00 00 03","interface":"LON1","handle":2)",
                                   "/~/type/fb/test"));
        settle();
        driver->setTransactionCounter(200);
        auto& table = driver->getPendingTransactions();
        table.clear();
        table[101] = {rid(5, "a"), false};
        table[102] = {rid(5, "b"), true};
        table[103] = {rid(6, "a"), false};
        table[0] = {rid(7, "a"), false};
    }
    // Handles what the callbacks posted, and what that posted in turn; false when the driver
    // keeps posting to itself.
    bool settle()
    {
        base::MessageQueue* queue = driver->getMessageQueue();
        // Judged by the rounds, not by the queue afterwards: a device's start timer runs on the
        // real clock and may post just after the queue ran empty.
        bool drained = false;
        std::deque<std::string> last;
        for (int round = 0; round < 1000; ++round) {
            if (queue->getSize() == 0) {
                drained = true;
                break;
            }
            std::unique_ptr<base::Message> message(queue->pop());
            if (!message) continue;
            const base::Message& handled = *message;
            last.push_back(typeid(handled).name());
            if (last.size() > 8) last.pop_front();
            driver->process(*message);
        }
        _lastHandled.clear();
        for (const std::string& name : last) _lastHandled += (_lastHandled.empty() ? "" : " ") + name;
        base::MessageQueue* requests = driver->getLowLevelTask()->getMessageQueue();
        while (requests->getSize() > 0) delete requests->pop();
        return drained || queue->getSize() == 0;
    }
    // The kinds of the last messages the last settle handled: what kept coming when it gave up.
    const std::string& lastHandled() const { return _lastHandled; }
    int64_t rid(int device, const std::string& name)
    {
        driver::Dp* d = driver->getDp(base::Uri("/~/" + std::to_string(device) + "/fb/f/dp/" + name));
        return d ? d->getRID() : 0;
    }

private:
    std::string _lastHandled;
    static std::string device(int id, const std::string& meta, const std::string& fbType)
    {
        const std::string dp = R"({"cfg":{"type":"/~/type/dpCfg","direction":"inout","handle":)";
        return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","link":{"channel":"/~/20"},)" +
               meta + R"(},"fb":{"f":{"meta":{"type":")" + fbType + R"(","handle":0},"dp":{"a":)" + dp +
               R"(0,"address":16,"valueType":"/~/type/value/LON/0000000000000000-0/SNVT_lev_percent"}},"b":)" + dp +
               R"(1,"address":17}}}}}})";
    }
    void host(const std::string& method, const std::string& url, const std::string& body)
    {
        run(*driver, R"({"method":")" + method + R"(","url":")" + url + R"(","body":)" + body + "}");
    }

};

// The input, read byte by byte; zeros once it is used up.
class CallReader {
public:
    explicit CallReader(std::string_view data) : _data(data) {}
    bool more() const { return _at < _data.size(); }
    uint8_t next() { return _at < _data.size() ? static_cast<uint8_t>(_data[_at++]) : 0; }
    int32_t next32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | next();
        return static_cast<int32_t>(v);
    }
    // count bytes of the input (fewer at its end).
    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> out;
        while (out.size() < count && more()) out.push_back(next());
        return out;
    }
    // A transaction id: one the driver waits for, one of the host node's own ranges, or any.
    int32_t tag()
    {
        static const int32_t known[] = {101, 102, 103, 0, -11, -2, -3};
        const uint8_t pick = next() % 8;
        return pick < 7 ? known[pick] : next32();
    }
    // A host device's Neuron ID: a known one, any, or none.
    const uint8_t* neuronId()
    {
        static const uint8_t known[2][6] = {{0x0A, 0, 0, 0, 0, 0x03}, {0x0A, 0, 0, 0, 0, 0x01}};
        switch (next() % 4) {
        case 0: return known[0];
        case 1: return known[1];
        case 2: {
            const std::vector<uint8_t> any = bytes(6);
            for (size_t i = 0; i < 6; ++i) _id[i] = i < any.size() ? any[i] : 0;
            return _id;
        }
        default: return nullptr;
        }
    }
    // A text of up to 40 characters; sometimes none.
    const char* text()
    {
        const uint8_t length = next();
        if (length == 0xFF) return nullptr;
        const std::vector<uint8_t> chars = bytes(length % 41);
        _texts.emplace_back(chars.begin(), chars.end());
        return _texts.back().c_str();
    }

private:
    std::string_view _data;
    size_t _at = 0;
    uint8_t _id[6] = {};
    // Texts handed out stay where they are.
    std::deque<std::string> _texts;
};

// One input: the calls it holds, then the driver handles what they posted.
inline std::string lonCallbackFault(LonCallbackRig& rig, std::string_view input)
{
    using lon_driver::LonLowLevelTask;
    rig.reset();
    CallReader in(input);
    // The requests (101 read, 102 write, 103 read) whose transaction an input ended.
    std::map<int32_t, bool> ended;
    auto result = [&ended](int32_t tag, bool success, size_t length) {
        if (tag == 102 || ((tag == 101 || tag == 103) && (!success || length == 0))) ended[tag] = true;
    };
    for (int call = 0; call < 64 && in.more(); ++call) {
        switch (in.next() % 11) {
        case 0: {
            const int32_t tag = in.tag();
            const std::vector<uint8_t> data = in.bytes(in.next() % 229);
            const bool success = in.next() & 1;
            LonLowLevelTask::ExternalDataCallback(tag, data.data(), static_cast<int32_t>(data.size()), 0, 0, success,
                                                  in.next() & 1);
            result(tag, success, data.size());
            break;
        }
        case 1: LonLowLevelTask::ExternalUpdateFailCallback(in.tag()); break;
        case 2:
        case 3: {
            const bool write = in.next() & 1;
            const uint8_t* id = in.neuronId();
            const int32_t nvIndex = static_cast<int8_t>(in.next());
            const std::vector<uint8_t> data = in.bytes(in.next() % 229);
            (write ? LonLowLevelTask::InternalWriteDataCallback : LonLowLevelTask::InternalReadDataCallback)(
                id, nvIndex, data.data(), static_cast<int32_t>(data.size()), in.next() & 1, 0, 0);
            break;
        }
        case 4: {
            const uint8_t* id = in.neuronId();
            const char* name = in.text();
            const char* description = in.text();
            const int32_t length = static_cast<int16_t>(in.next() << 8 | in.next());
            LonLowLevelTask::InternalAddDpCallback(id, name, description, length, in.next() & 1,
                                                   static_cast<uint16_t>(in.next()), static_cast<int8_t>(in.next()),
                                                   static_cast<uint32_t>(in.next32()));
            break;
        }
        case 5: LonLowLevelTask::InternalDeleteDpCallback(in.neuronId(), static_cast<int8_t>(in.next())); break;
        case 6: {
            const int32_t tag = in.tag();
            const std::vector<uint8_t> table = in.bytes(in.next() % 65);
            const bool success = in.next() & 1;
            LonLowLevelTask::dpDataCallback(tag, success, table.data(), static_cast<int32_t>(table.size()));
            result(tag, success, table.size());
            break;
        }
        case 7: {
            const uint8_t* id = in.neuronId();
            const int32_t file = static_cast<int8_t>(in.next());
            const int32_t offset = static_cast<int16_t>(in.next() << 8 | in.next());
            const std::vector<uint8_t> data = in.bytes(in.next() % 65);
            LonLowLevelTask::FTPregionReceivedCallback(id, file, offset, static_cast<int32_t>(data.size()),
                                                       data.data());
            break;
        }
        case 8: {
            const uint8_t* id = in.neuronId();
            const std::vector<uint8_t> record = in.bytes(in.next() % 21);
            LonLowLevelTask::ServicePinReceivedCallback(id, record.data(), static_cast<int32_t>(record.size()));
            break;
        }
        case 9: LonLowLevelTask::reportCallback(in.text()); break;
        default: {
            // A response and the completion of a request of the host node, as the stack gives them.
            const int32_t index = in.tag();
            auto* tag = new lonstack::LtMsgTag(index);
            auto* response = new lonstack::LtRespIn();
            response->setCode(in.next());
            const std::vector<uint8_t> data = in.bytes(in.next() % 229);
            response->setData(data.data(), static_cast<int>(data.size()));
            rig.ni->respArrives(tag, response);
            rig.ni->msgCompletes(tag, in.next() & 1);
            // A caller's request ends with its completion.
            result(index, false, 0);
            break;
        }
        }
    }
    if (!rig.settle()) return "the driver keeps posting to itself: " + rig.lastHandled();
    const auto& pending = rig.driver->getPendingTransactions();
    for (const auto& entry : ended)
        if (pending.count(entry.first)) return "request " + std::to_string(entry.first) + " still pending after its end";
    for (const auto& entry : pending)
        if (entry.second.rid == 0) return "a pending request of no data point";
    return "";
}

inline const FuzzInputs& lonCallbackInputs()
{
    static const FuzzInputs inputs{
        {
            // a value and the end of read 101, the acknowledgement of write 102
            std::string("\x00\x00\x02\x02\x00\xC8\x01\x00" "\x00\x00\x00\x00\x01\x01" "\x00\x01\x00\x01\x00", 19),
            // a router table of 32 bytes for 103, then its end
            std::string("\x06\x02\x20", 3) + std::string(32, '\x5A') + std::string("\x01\x06\x02\x00\x01", 5),
            // an internal read and write of the host device's point 0
            std::string("\x02\x00\x00\x00\x02\x12\x34\x01" "\x03\x01\x00\x00\x00\x01", 14),
            // a variable announced under the host device, then deleted
            std::string("\x04\x00\x07nvoTest\x03\x40\x30\x31\x00\x02\x01\x51\x05\x00\x00\x00\x01" "\x05\x00\x05", 26),
            // a refused expanded write, a service pin, a report
            std::string("\x01\x01" "\x08\x00\x0E\x0B\x00\x00\x00\x00\x02\x90\x00\x01\x02\x03\x04\x05\x06"
                        "\x09\x10Urgent: it broke",
                        37),
            // responses to a caller's tag: a value after an escaped index, a refusal with code 0
            std::string("\x0A\x00\x33\x04\xFF\x00\x01\x55\x01" "\x0A\x01\x00\x00\x00", 14),
        },
        {std::string(1, '\x00'), std::string(1, '\x01'), std::string(1, '\x06'), std::string(1, '\x0A'),
         std::string("\xFF\xFF\xFF\xFF", 4), std::string(6, '\x0A'), "\xE4"},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x20\x33\x40\x80\xC0\xFE\xFF", 18)};
    return inputs;
}

} // namespace fuzz
} // namespace kest
