#pragma once

#include "OXA_driver/NodeParameter.h"

#include <string>

namespace kest {
namespace lon_driver {

// One application device of a channel of the network being imported.
class DeviceParameter : public NodeParameter {
public:
    // The two texts of the device's template; empty without one.
    std::string templateName;
    std::string eid;
    // "NSSNetworkInterface" for a network interface of the network, else empty.
    std::string typeSuffix;
};

} // namespace lon_driver
} // namespace kest
