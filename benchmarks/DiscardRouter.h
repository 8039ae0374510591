#pragma once

// A host that takes every message the driver sends and frees it, counting them.

#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"

#include <cstdint>

namespace kest {
namespace bench {

class DiscardRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        delete message;
        ++sent;
        return true;
    }
    int64_t sent = 0;
};

} // namespace bench
} // namespace kest
