#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// A network variable of a host device appeared, changed or went away.
class DpCfgMessage : public LonMessage {
public:
    bool add = true;
    std::string name;
    std::string description;
    int32_t length = 0;
    int32_t snvtIndex = -1;
    int32_t nvIndex = -1;
    bool config = false;
    bool isStatic = true;
    NeuronId uniqueId;
    // 1 input, 2 output
    int32_t direction = 3;
};

} // namespace lon_driver
} // namespace kest
