#pragma once

// What the libFuzzer entries of the driver share: a router that drops what the driver
// sends, and a driver without plug-in that stops its task when it goes.

#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Driver.h"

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

} // namespace fuzz
} // namespace kest
