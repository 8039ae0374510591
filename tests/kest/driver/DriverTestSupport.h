#pragma once

// What the driver tests share: a router that captures what the driver sends (standing
// in for the host), a driver without plug-in, request and document builders, and a
// fixture that wires them together. The driver is driven by calling process() on the
// test's own thread unless a test starts its task.

#include "kest/JsonTestText.h"
#include "kest/LogCapture.h"
#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Network.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {

// Takes every message it is sent, unless told to refuse; thread-safe.
class CapturingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_offered;
        if (_refuse) return false;
        _messages.emplace_back(message);
        return true;
    }

    void setRefuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _refuse = refuse;
    }
    size_t offered()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _offered;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _messages.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _messages.clear();
    }
    // The captured messages, handed over.
    std::vector<std::unique_ptr<base::Message>> take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::unique_ptr<base::Message>> out;
        out.swap(_messages);
        return out;
    }
    // The REST messages, one line each: "PUT /~/5/meta {...}" (the body only for PUT
    // and POST); others as "(other)". Clears the capture.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (auto& message : take()) out.push_back(line(message.get()));
        return out;
    }
    static std::string line(const base::Message* message)
    {
        const auto* request = dynamic_cast<const rest::RestRequest*>(message);
        if (!request) return "(other)";
        std::string text = rest::toString(request->getMethod()) + " " + request->getUri().toString();
        if (request->getMethod() == rest::PUT || request->getMethod() == rest::POST)
            text += " " + request->getBody().stringify(0);
        return text;
    }
    // Waits up to `ms` until at least `count` messages were captured.
    bool waitFor(size_t count, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return size() >= count;
    }

private:
    std::mutex _mutex;
    std::vector<std::unique_ptr<base::Message>> _messages;
    bool _refuse = false;
    size_t _offered = 0;
};

// Handles whatever the driver's queue holds now, as its loop does, on the caller's thread.
inline void drainDriver(driver::Driver& d)
{
    base::MessageQueue* queue = d.getMessageQueue();
    while (queue->getSize() > 0) {
        std::unique_ptr<base::Message> message(queue->pop());
        if (message) d.process(*message);
    }
}

// Runs the driver's loop on the caller's thread until `done` holds; false when it did not
// within the time-out.
inline bool pumpDriverUntil(driver::Driver& d, const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        drainDriver(d);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A driver without plug-in; a test may replace its REST entry.
class TestDriver : public driver::Driver {
public:
    ~TestDriver() override { stop(); }

    void processRestRequest(rest::RestRequest& request) override
    {
        if (onRequest)
            onRequest(request);
        else
            Driver::processRestRequest(request);
    }

    std::function<void(rest::RestRequest&)> onRequest;
};

// A request as the host sends it; `body` is JSON text or empty for none.
inline std::unique_ptr<rest::RestRequest> request(const std::string& method, const std::string& url,
                                                  const std::string& body = std::string(),
                                                  const std::string& extra = std::string())
{
    std::string text = "{\"method\":\"" + method + "\",\"url\":\"" + url + "\"";
    if (!body.empty()) text += ",\"body\":" + body;
    if (!extra.empty()) text += "," + extra;
    text += "}";
    auto r = std::make_unique<rest::RestRequest>();
    EXPECT_TRUE(r->parse(text)) << text;
    r->setReceiveTime(nullptr);
    return r;
}

// A document of class T read from JSON text (must read).
template <class T>
T* document(const std::string& text)
{
    auto* d = new T();
    base::JsonParsingStack stack;
    EXPECT_TRUE(d->fromJson(parse(text), stack)) << stack.toString() << " in " << text;
    return d;
}

inline std::string docText(const std::string& type, int id, const std::string& moreMeta = std::string(),
                           const std::string& moreDoc = std::string())
{
    std::string text = "{\"meta\":{\"id\":" + std::to_string(id) + ",\"type\":\"" + type + "\"";
    if (!moreMeta.empty()) text += "," + moreMeta;
    text += "}";
    if (!moreDoc.empty()) text += "," + moreDoc;
    return text + "}";
}

inline const std::string kNetworkType = "/~/type/network/test";
inline const std::string kChannelType = "/~/type/channel/test";
inline const std::string kDeviceType = "/~/type/dev/test/plain";
inline const std::string kDriverType = "/~/type/driver/test";

// A driver with a capturing router, in the given mode, driven on the test's thread.
class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver = std::make_unique<TestDriver>();
        driver->setMessageRouter(&router);
    }
    void TearDown() override { driver.reset(); }

    void setMode(driver::Driver::DriverInterfaceMode mode) { driver->setInterfaceMode(mode); }

    void process(base::Message& message) { driver->process(message); }
    void process(std::unique_ptr<rest::RestRequest> r) { driver->process(*r); }

    // The driver's own document at /~/<id>, committed once (nothing pending).
    void giveDriverDocument(int id)
    {
        driver->setCfg(document<schema::Driver>(docText(kDriverType, id)), true);
        driver->setUri(base::Uri::getIdUri(id));
    }

    // A document of kind D (with schema class S) registered under its id, pointed at
    // the driver, with its configuration from `text`; with `known` the host already has it.
    template <class D, class S, class Map>
    D* add(Map& map, int id, const std::string& text, bool known)
    {
        auto* object = new D();
        object->setDriver(driver.get());
        object->setUri(base::Uri::getIdUri(id));
        object->setCfg(document<S>(text), known);
        map[std::to_string(id)] = object;
        return object;
    }
    driver::Network* addNetwork(int id, bool known = true, const std::string& moreMeta = std::string())
    {
        return add<driver::Network, schema::Network>(driver->getNetworks(), id, docText(kNetworkType, id, moreMeta),
                                                     known);
    }
    driver::Channel* addChannel(int id, bool known = true, const std::string& moreMeta = std::string())
    {
        return add<driver::Channel, schema::Channel>(driver->getChannels(), id, docText(kChannelType, id, moreMeta),
                                                     known);
    }
    driver::Device* addDevice(int id, bool known = true, const std::string& moreMeta = std::string(),
                              const std::string& moreDoc = std::string())
    {
        return add<driver::Device, schema::Device>(driver->getDevices(), id,
                                                   docText(kDeviceType, id, moreMeta, moreDoc), known);
    }

    std::vector<std::string> sent() { return router.lines(); }

    // A request of the host, processed like the driver's loop does (ending in the commit).
    void host(const std::string& method, const std::string& url, const std::string& body = std::string(),
              const std::string& extra = std::string())
    {
        process(request(method, url, body, extra));
    }
    // The text of the first error the driver logs for the request, "" when none.
    std::string hostError(const std::string& method, const std::string& url, const std::string& body = std::string(),
                          const std::string& extra = std::string())
    {
        LogCapture log(base::Logger::ERROR);
        host(method, url, body, extra);
        const std::string text = log.text();
        const std::string marker = "Cannot process message: ";
        const size_t at = text.find(marker);
        if (at == std::string::npos) return "";
        return text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    }

    CapturingRouter router;
    std::unique_ptr<TestDriver> driver;
};

} // namespace testing
} // namespace kest
