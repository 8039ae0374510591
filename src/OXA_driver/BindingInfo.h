#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// One connection between two data points as the devices' tables describe it.
struct BindingInfo {
    std::string source;
    std::string destination;
    int32_t addressType = -1;
    int32_t addressIndex = -1;
    int32_t serviceType = -1;
    int32_t selector = -1;
    int32_t sourceAliasIndex = -1;
    int32_t destinationAliasIndex = -1;
};

} // namespace lon_driver
} // namespace kest
