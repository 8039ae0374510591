#pragma once

#include "kest/base/MessageQueue.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Driver.h"

namespace kest {
namespace lon_ltip_config_server {

// Hands a message to the driver task's own queue. What the listener and the scan post is
// for CfgSrvDriver on that task; the driver's router leads to the host, which has no use
// for it.
class DriverTaskSink : public base::MessageRouter {
public:
    explicit DriverTaskSink(driver::Driver* driver = nullptr) : _driver(driver) {}
    // False (the message stays the caller's) without a driver or when its queue refuses it.
    bool send(base::Message* message) override
    {
        return _driver != nullptr && _driver->getMessageQueue() != nullptr && _driver->getMessageQueue()->push(message);
    }

private:
    driver::Driver* _driver;
};

} // namespace lon_ltip_config_server
} // namespace kest
