#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// The end of commissioning both sides of a router, named by its near side.
class RouterCommissionResultMessage : public LonMessage {
public:
    bool success = false;
    NeuronId neuronId;
    // Node states at the end of each side; -1 for none.
    int32_t nearStatus = -1;
    int32_t farStatus = -1;
    std::string error;
};

} // namespace lon_driver
} // namespace kest
