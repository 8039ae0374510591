#pragma once

// What the libFuzzer entries of the driver share: a router that drops what the driver
// sends, and a driver without plug-in that stops its task when it goes.

#include "kest/base/Message.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"

#include <memory>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

class Discard : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        delete message;
        return true;
    }
};

class FuzzDriver : public driver::Driver {
public:
    ~FuzzDriver() override { stop(); }
};

// One REST message, when it parses.
inline void run(driver::Driver& driver, std::string_view text)
{
    rest::RestRequest request;
    if (request.parse(std::string(text))) driver.process(request);
}

// What the driver posted into its own queue, run on the caller's thread.
inline void drain(driver::Driver& driver)
{
    base::MessageQueue* queue = driver.getMessageQueue();
    for (int i = 0; i < 100 && queue->getSize() > 0; ++i) {
        std::unique_ptr<base::Message> message(queue->pop());
        if (message) driver.process(*message);
    }
}

// The process's driver of an entry: its own document at /~/1 and channel 20, sending
// into nowhere.
inline driver::Driver& driverWithChannel()
{
    static Discard router;
    static FuzzDriver* driver = [] {
        auto* d = new FuzzDriver();
        d->setMessageRouter(&router);
        run(*d, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/test"}}})");
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/test"}}})");
        return d;
    }();
    return *driver;
}

} // namespace fuzz
} // namespace kest
