#pragma once

#include "kest/base/Message.h"

namespace kest {
namespace lon_driver {

// The base of what comes back to the LON driver from its tasks, the stack's callbacks and
// the configuration server, so that one test tells these messages from the framework's.
class LonMessage : public base::Message {
public:
    LonMessage() = default;
    ~LonMessage() override = default;
};

} // namespace lon_driver
} // namespace kest
