#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// Who holds a Neuron ID the driver handed out.
struct NeuronIdRecord {
    std::string ifacePort;
    std::string type;
    // -1: free, a new device may take it over.
    int32_t deviceNumber = -1;
};

} // namespace lon_driver
} // namespace kest
