#pragma once

#include "OXA_driver/LonMessage.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// Asks the driver to delete a device later, on its own thread, outside the life-cycle hook
// that found it (the far side of a deleted router, for example).
class DevDeleteMessage : public LonMessage {
public:
    explicit DevDeleteMessage(int64_t deviceId) : rid(deviceId) {}

    int64_t rid;
};

} // namespace lon_driver
} // namespace kest
