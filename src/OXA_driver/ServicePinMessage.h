#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"
#include "kest/base/ProgId.h"

namespace kest {
namespace lon_driver {

// A service-pin message seen by one of the driver's interfaces.
class ServicePinMessage : public LonMessage {
public:
    // The device whose interface received the message.
    NeuronId sourceNeuronId;
    // What the message carries.
    NeuronId receivedNeuronId;
    base::ProgId programId;
};

} // namespace lon_driver
} // namespace kest
