#pragma once

// What the tests of the data-point road share: a LON driver initialised on the test's own
// thread (so the test pumps its queue, as its loop would) with a capturing router as host,
// a LON channel, LON devices put by the host, the bus callbacks the driver posted to itself
// in a readable form, and the low-level bus task's queue held for inspection. The second
// fixture adds the virtual network: the test's description on the manual clock, the
// interface LON1 and the driver's host network interface on it, configured in domain 11
// as 1/126.

#include "kest/driver/DriverTestSupport.h"

#include "OXA_driver/DpCfgMessage.h"
#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/DpFailUpdateMessage.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/FTPreceivedMessage.h"
#include "OXA_driver/ServicePinMessage.h"
#include "OXA_driver/SysLogMessage.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "TestData.h"
#include "kest/TempDir.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/DateTimeUtils.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/stack/StackTestHost.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {

inline const std::string kLonFieldType = "/~/type/dev/LON/field";
inline const std::string kLonChannelType = "/~/type/channel/LON/TP_FT-10";
// Whether the document's meta carries the status.
inline bool hasStatus(const driver::Document& document, const std::string& name)
{
    const schema::Object::Meta* meta = document.getMeta();
    return meta && util::SchemaUtil::isStatus(meta->getStatus(), name, true);
}

// How often the part stands in the text.
inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Value types of the standard LON types; append the type's name.
inline const std::string kLonType = "/~/type/value/LON/0000000000000000-0/";

// A data point's configuration as the host writes it.
inline std::string lonDp(int handle, int selector, const std::string& valueType, const std::string& more = "")
{
    std::string cfg = R"({"type":"/~/type/dpCfg","direction":"inout","handle":)" + std::to_string(handle) +
                      R"(,"address":)" + std::to_string(selector);
    if (!valueType.empty()) cfg += R"(,"valueType":")" + valueType + "\"";
    if (!more.empty()) cfg += "," + more;
    return cfg + "}";
}

// One block "f" (index 0) with the given data points: {"name": cfg}, without values.
inline std::string lonFb(const std::vector<std::pair<std::string, std::string>>& dps,
                         const std::string& fbType = "/~/type/fb/test")
{
    std::string text = R"({"f":{"meta":{"type":")" + fbType + R"(","handle":0},"dp":{)";
    for (size_t i = 0; i < dps.size(); ++i) {
        if (i > 0) text += ",";
        text += "\"" + dps[i].first + R"(":{"cfg":)" + dps[i].second + "}";
    }
    return text + "}}}";
}

// The meta of a device on the bus: its Neuron ID, and subnet/node when given.
inline std::string lonAddress(const std::string& neuronId, int subnet = 0, int node = 0)
{
    std::string text = R"("uniqueId":")" + neuronId + "\"";
    if (subnet != 0 || node != 0)
        text += R"(,"address":{"domain":[{"subnet":)" + std::to_string(subnet) + R"(,"nodeId":)" +
                std::to_string(node) + "}]}";
    return text;
}

// A message the stack's callbacks post to the driver, in one line.
inline std::string describeLonMessage(const base::Message* message)
{
    using namespace lon_driver;
    if (auto* m = dynamic_cast<const DpDataMessage*>(message)) {
        std::string text = std::string(m->write ? "write" : "read");
        text += m->local ? " local " + m->neuronId.toString() + " nv " + std::to_string(m->nvIndex)
                         : " id " + std::to_string(m->transactionId);
        text += m->success ? " ok" : " fail";
        if (m->data.getSize() > 0) text += " " + util::BinaryUtils::toString(m->data);
        return text;
    }
    if (auto* m = dynamic_cast<const DpCfgMessage*>(message)) {
        if (!m->add) return "delete " + m->uniqueId.toString() + " nv " + std::to_string(m->nvIndex);
        return "add " + m->uniqueId.toString() + " nv " + std::to_string(m->nvIndex) + " '" + m->name + "' '" +
               m->description + "' len " + std::to_string(m->length) + " type " + std::to_string(m->snvtIndex) +
               (m->direction == 2 ? " out" : " in") + (m->config ? " config" : "") +
               (m->isStatic ? " static" : " dynamic");
    }
    if (auto* m = dynamic_cast<const DpFailUpdateMessage*>(message))
        return "refused " + std::to_string(m->transactionId);
    if (auto* m = dynamic_cast<const FTPreceivedMessage*>(message))
        return "region " + m->neuronId.toString() + " file " + std::to_string(m->fileIndex) + " at " +
               std::to_string(m->offset) + " " + util::BinaryUtils::toString(m->data);
    if (auto* m = dynamic_cast<const ServicePinMessage*>(message))
        return "pin at " + m->sourceNeuronId.toString() + " from " + m->receivedNeuronId.toString() + " " +
               m->programId.toString();
    if (auto* m = dynamic_cast<const ExplicitLonMessage*>(message))
        return "explicit " + std::to_string(m->message.getCode());
    if (auto* m = dynamic_cast<const ExplicitLonResponse*>(message))
        return "response " + std::to_string(m->transactionId) + (m->success ? " ok" : " fail") +
               (m->hasResponse ? " " + std::to_string(m->response.getCode()) : " none");
    if (auto* m = dynamic_cast<const SysLogMessage*>(message))
        return "log " + std::to_string(m->level) + " " + m->source + ": " + m->text;
    return "(other)";
}

class LonBusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(_temp.path().empty());
        _savedPersistPath = lonstack::LtPlatform::getPersistPath();
        driver = std::make_unique<lon_driver::LonDriver>();
        driver->setMessageRouter(&router);
        driver::Driver::DriverConfig config;
        config.dbDir = _temp.path() + "/";
        config.resDir = _temp.path() + "/";
        driver->setDriverConfig(config);
        driver->init();
        driver->getTypeManager().setBaseDir(testData("fileimport/res/nvdefs"));
        host("PUT", "/~/1", docText("/~/type/driver/LON", 1));
        host("PUT", "/~/20", docText(kLonChannelType, 20));
        drain();
        router.clear();
    }
    void TearDown() override
    {
        driver.reset();
        lonstack::LtPlatform::setPersistPath(_savedPersistPath.c_str());
    }

    void host(const std::string& method, const std::string& url, const std::string& body = std::string())
    {
        auto r = request(method, url, body);
        driver->process(*r);
    }

    // A LON device at /~/<id> on channel 20; what it sent is dropped.
    lon_driver::DriverDevice* putDevice(int id, const std::string& meta, const std::string& fb,
                                        const std::string& type = kLonFieldType)
    {
        // On channel 20 unless the meta names its own links.
        std::string allMeta = meta.find("\"link\"") == std::string::npos ? R"("link":{"channel":"/~/20"})" : "";
        if (!meta.empty()) allMeta += (allMeta.empty() ? "" : ",") + meta;
        host("PUT", "/~/" + std::to_string(id), docText(type, id, allMeta, fb.empty() ? "" : "\"fb\":" + fb));
        drain();
        router.clear();
        if (_held) dropRequests();
        return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id));
    }
    // The host's computer /~/40 in the driver's cache, as the local one.
    void cacheLocalHost(const std::string& moreMeta = std::string())
    {
        std::unique_ptr<schema::Host> local(document<schema::Host>(
            R"({"meta":{"id":40,"type":"/~/type/host","hostType":"local")" + moreMeta + "}}"));
        driver->getRelatedObjectTable().updateCache("/~/40", local.get());
    }
    // The delayed starts their creation armed are dropped: a test that looks for a restart
    // sees only the ones it caused.
    void dropScheduledStarts()
    {
        for (const auto& entry : driver->getDevices())
            if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) {
                device->getStartTimer().stop();
                device->setStartPending(false);
            }
    }
    lon_driver::DriverDp* dp(int device, const std::string& name, const std::string& fb = "f")
    {
        return dynamic_cast<lon_driver::DriverDp*>(
            driver->getDp(base::Uri("/~/" + std::to_string(device) + "/fb/" + fb + "/dp/" + name)));
    }
    static std::string datUrl(int device, const std::string& name, const std::string& fb = "f")
    {
        return "/~/" + std::to_string(device) + "/fb/" + fb + "/dp/" + name + "/dat";
    }

    // The driver's answer to its service command, as the host receives it; empty when none.
    std::string serviceAnswer(const std::string& command)
    {
        router.clear();
        const std::string uri = "/~/cmd/1/service/" + command;
        host("PUT", uri, R"({"processingState":"request"})");
        drain();
        for (const auto& line : router.lines())
            if (line.compare(0, uri.size() + 4, "PUT " + uri) == 0) return line;
        return std::string();
    }

    // Handles whatever is queued now, as the driver's loop does.
    void drain() { drainDriver(*driver); }
    // Runs the loop until `done` holds; false when it did not within the time-out.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        return pumpDriverUntil(*driver, done, timeoutMs);
    }

    // The bus results the driver posted to itself, taken out of its queue: "ack <rid> true",
    // "value <rid> true <json>" or "value <rid> false none". Other messages are dropped.
    std::vector<std::string> takeCallbacks()
    {
        std::vector<std::string> out;
        base::MessageQueue* queue = driver->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (auto* ack = dynamic_cast<driver::BusCallbackMessage_writeAcknowledge*>(message.get()))
                out.push_back("ack " + std::to_string(ack->getRID()) + (ack->getSuccess() ? " true" : " false"));
            else if (auto* value = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(message.get()))
                out.push_back("value " + std::to_string(value->getRID()) + (value->getSuccess() ? " true " : " false ") +
                              (value->getValue() ? value->getValue()->stringify(0) : "none"));
        }
        return out;
    }
    // The messages the driver's queue holds, taken out, one line each.
    std::vector<std::string> takeMessages()
    {
        std::vector<std::string> out;
        base::MessageQueue* queue = driver->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) out.push_back(describeLonMessage(message.get()));
        }
        return out;
    }
    // Waits until the driver's queue holds at least count messages.
    bool waitQueued(size_t count, int ms = 5000)
    {
        const int64_t deadline = util::DateTimeUtils::nowMs() + ms;
        while (driver->getMessageQueue()->getSize() < count) {
            if (util::DateTimeUtils::nowMs() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static std::string ack(const driver::Dp* d, bool success)
    {
        return "ack " + std::to_string(d->getRID()) + (success ? " true" : " false");
    }
    static std::string value(const driver::Dp* d, bool success, const std::string& json = "none")
    {
        return "value " + std::to_string(d->getRID()) + (success ? " true " : " false ") + json;
    }

    // The low-level task stops taking requests: they wait in its queue for the test. What
    // the devices the test puts ask for is dropped with their other messages.
    void holdLowLevelTask()
    {
        driver->getLowLevelTask()->stop();
        _held = true;
        dropRequests();
    }
    void dropRequests()
    {
        base::MessageQueue* queue = driver->getLowLevelTask()->getMessageQueue();
        while (queue->getSize() > 0) delete queue->pop();
        driver->getPendingTransactions().clear();
    }
    std::vector<std::unique_ptr<lon_driver::DpDataMessage>> takeRequests()
    {
        std::vector<std::unique_ptr<lon_driver::DpDataMessage>> out;
        base::MessageQueue* queue = driver->getLowLevelTask()->getMessageQueue();
        while (queue->getSize() > 0) {
            std::unique_ptr<base::Message> message(queue->pop());
            if (auto* request = dynamic_cast<lon_driver::DpDataMessage*>(message.get())) {
                message.release();
                out.emplace_back(request);
            }
        }
        return out;
    }

    size_t pending() { return driver->getPendingTransactions().size(); }
    bool isPending(int32_t transactionId) { return driver->getPendingTransactions().count(transactionId) != 0; }

    bool _held = false;
    TempDir _temp{"lonbus_test"};
    std::string _savedPersistPath;
    CapturingRouter router;
    std::unique_ptr<lon_driver::LonDriver> driver;
};

// Three configured devices in domain 11 on "tp1" with the interface LON1, and a repeater
// to "tp2"; each device's input nviValue (index 0, selector 0x0010) and output nvoValue
// (index 1, selector 0x0011) are two bytes.
constexpr const char* kLonRoadNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
         "nvs": [{"index": 0, "name": "nviValue", "dir": "in", "len": 2, "value": "0000", "selector": "0010"},
                 {"index": 1, "name": "nvoValue", "dir": "out", "len": 2, "value": "00C8", "selector": "0011"}]},
        {"name": "fcu2", "neuronId": "0A0000000002", "programId": "9000010203040502", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 6}],
         "nvs": [{"index": 0, "name": "nviValue", "dir": "in", "len": 2, "value": "0000", "selector": "0010"},
                 {"index": 1, "name": "nvoValue", "dir": "out", "len": 2, "value": "0064", "selector": "0011"}]},
        {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010401",
                                       "attach": {"segment": "tp2"}}}}
    ]
})";

class LonSimFixture : public LonBusFixture {
protected:
    static constexpr int kNiIndex = 1;

    void SetUp() override
    {
        LonBusFixture::SetUp();
        lonstack::LtPlatform::setUniqueId(lonstack_test::neuronId(0x0100000001ull), kNiIndex);
    }
    void TearDown() override
    {
        // The driver's devices may run host devices on the channel: they go first.
        driver.reset();
        ni.reset();
        channel.reset();
        net.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::clearUniqueId(kNiIndex);
        for (int index : _hostDeviceIndexes) lonstack::LtPlatform::clearUniqueId(index);
        LonBusFixture::TearDown();
    }

    void startNetwork(const std::string& json = kLonRoadNet)
    {
        std::string error;
        ASSERT_TRUE(net.loadText(json, error)) << error;
        ASSERT_TRUE(net.start(error)) << error;
        channel.reset(new lonstack::LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        ASSERT_EQ(lonstack::LT_NO_ERROR, channel->getStartError());
    }
    // The driver's host network interface on LON1, configured in domain 11 as 1/126.
    void startNi()
    {
        ni.reset(new HostNI(kNiIndex, channel.get(), nullptr));
        ASSERT_EQ(lonstack::LT_NO_ERROR, ni->getRegistrationResult());
        ni->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", 1, 126), false, false);
        ni->goConfigured();
        ni->setOffline(false);
    }
    // The host's interface document /~/<id> with that hardware path.
    void putIface(int id, const std::string& path, const std::string& more = std::string())
    {
        std::string meta = R"("hardwarePath":")" + path + "\"";
        if (!more.empty()) meta += "," + more;
        host("PUT", "/~/" + std::to_string(id), docText("/~/type/iface/tty", id, meta));
        drain();
    }
    // The low-level task held, the network of the description and the host network
    // interface on LON1: what most tests of the host node start from.
    void startHeldWithNi(const std::string& json = kLonRoadNet)
    {
        holdLowLevelTask();
        startNetwork(json);
        startNi();
    }
    // One request under the stack lock, as every caller makes it; false without a node.
    bool callHostNi(const std::function<bool(HostNI&)>& request)
    {
        CMutexLock guard;
        HostNI* host = HostNI::getHostNI(guard);
        return host && request(*host);
    }
    // A Neuron ID for a host device's index, given back when the test ends.
    void giveUniqueId(int index, uint64_t id)
    {
        lonstack::LtPlatform::setUniqueId(lonstack_test::neuronId(id), index);
        _hostDeviceIndexes.push_back(index);
    }

    void setFault(const std::string& node, const std::string& faultJson)
    {
        std::string error;
        ASSERT_TRUE(net.setFault(node, faultJson, error)) << error;
    }
    // Moves the stack's clock on in steps until done holds (for retries and time-outs that
    // must run out); every step is followed by a short real wait. False after 30 s of stack
    // time. The steps here and below are small by default: an answer real threads still
    // carry must not find its transaction's retries (four of 96 ms on these channels) run
    // out first when the machine is loaded.
    bool advanceUntil(const std::function<bool()>& done, uint64_t stepMs = 8)
    {
        for (uint64_t waited = 0; waited < 30000; waited += stepMs) {
            if (done()) return true;
            clock.clock().advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // Runs the call on a thread of its own while the stack's clock moves on, for a request
    // that waits behind another one's retries, or for its own to run out; the call's answer.
    bool whileAdvancing(const std::function<bool()>& call, uint64_t stepMs = 8)
    {
        std::atomic<bool> done{false};
        bool answer = false;
        std::thread caller([&] {
            answer = call();
            done = true;
        });
        advanceUntil([&done] { return done.load(); }, stepMs);
        caller.join();
        return answer;
    }

    // Runs the call on the test's own thread, where the driver's timers are started, while
    // the stack's clock moves on from another thread in steps.
    void withClockRunning(const std::function<void()>& call, uint64_t stepMs = 8)
    {
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            for (uint64_t moved = 0; !done.load() && moved < 600000; moved += stepMs) {
                clock.clock().advance(stepMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        call();
        done = true;
        ticker.join();
    }

    // The messages a simulated node received with the code (and sub-command).
    std::vector<lonstack::sim::CallRecord> received(const std::string& node, int code, int sub = -1)
    {
        return net.calls([&](const lonstack::sim::CallRecord& r) {
            return r.node == node && r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE &&
                   r.code == code && (sub < 0 || r.sub == sub);
        });
    }
    // The messages all simulated nodes received so far (acknowledgements and responses that
    // come late are not counted).
    size_t messagesReceived()
    {
        return net.calls([](const lonstack::sim::CallRecord& r) {
                      return r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE;
                  })
            .size();
    }
    bool waitReceived(const std::string& node, int code, size_t count = 1, int sub = -1)
    {
        return net.log().waitForCount(
            [&](const lonstack::sim::CallRecord& r) {
                return r.node == node && r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE &&
                       r.code == code && (sub < 0 || r.sub == sub);
            },
            count, 5000);
    }

    // The stack acknowledges an update before the device's application takes it, so the
    // driver may be done before the variable holds the value: this waits for the take.
    bool waitNvTaken(const std::string& node, const std::string& nv, size_t count = 1)
    {
        return net.log().waitForCount(nvTake(node, nv), count, 5000);
    }
    size_t nvTakes(const std::string& node, const std::string& nv) { return net.calls(nvTake(node, nv)).size(); }
    static lonstack::sim::CallFilter nvTake(const std::string& node, const std::string& nv)
    {
        return [node, nv](const lonstack::sim::CallRecord& r) {
            return r.node == node && r.direction == "rx" && r.event == lonstack::sim::CallRecord::NV_WRITE &&
                   r.nv == nv;
        };
    }

    lonstack_test::ManualClockScope clock;
    lonstack::sim::Network net;
    std::unique_ptr<lonstack::LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;

private:
    std::vector<int> _hostDeviceIndexes;
};

} // namespace testing
} // namespace kest
