/*
 * Carries the settings of one binding query as plain public values, which
 * DeviceCommissionTask::queryBinding and its two table readers take by const reference.
 */
#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

class DriverDevice;

// Reads a device's address and network-variable configuration tables back.
class DeviceQueryBindingMessage : public LonMessage {
public:
    explicit DeviceQueryBindingMessage(const DriverDevice& device);
    DeviceQueryBindingMessage(const NeuronId& neuronId, int32_t txTimer, int32_t retries, int32_t minResponseTime,
                              int32_t addressTableSize, int32_t nvCount, int32_t aliasCount);

    // Neither constructor takes this as an argument.
    bool authenticated = false;
    NeuronId neuronId;
    // The integers from here on have no default value, so each constructor has to set them.
    int32_t txTimer;
    int32_t retries;
    int32_t minResponseTime;
    int32_t addressTableSize;
    int32_t nvCount;
    int32_t aliasCount;
};

} // namespace lon_driver
} // namespace kest
