#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// Sets a device's application online or offline (a router's far side through its near
// side, which the Neuron ID then names).
class DeviceApplicationStateMessage : public LonMessage {
public:
    DeviceApplicationStateMessage(bool online, bool authenticated, bool farSide, const NeuronId& neuronId,
                                  int32_t txTimer, int32_t retries, int32_t minResponseTime);

    bool online;
    bool authenticated;
    bool farSide;
    NeuronId neuronId;
    int32_t txTimer;
    int32_t retries;
    int32_t minResponseTime;
};

} // namespace lon_driver
} // namespace kest
