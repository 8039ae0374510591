#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// The end of a device's commissioning (commission true) or decommissioning.
class DeviceCommissionResultMessage : public LonMessage {
public:
    bool commission = true;
    bool success = false;
    NeuronId neuronId;
    // The node state read at the end; -1 for none.
    int32_t status = -1;
    std::string error;
};

} // namespace lon_driver
} // namespace kest
