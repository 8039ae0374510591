#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// The end of setting a device's application online or offline (for a router, on request
// its far side too).
class DeviceApplicationStateResultMessage : public LonMessage {
public:
    bool success = false;
    bool farSide = false;
    NeuronId neuronId;
    // The last node state read; -1 for none.
    int32_t status = -1;
    std::string error;
};

} // namespace lon_driver
} // namespace kest
