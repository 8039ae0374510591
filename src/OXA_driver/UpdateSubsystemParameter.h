#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// A device or router listed in a subsystem of the network being imported.
class UpdateSubsystemParameter {
public:
    virtual ~UpdateSubsystemParameter() = default;

    // A device's handle, or a router's when isRouter.
    int handle = -1;
    // "sys/opt/subsystem/" and the subsystem names from the top down, joined by "/".
    std::string subsystemPath;
    // Position from 1 of the innermost subsystem in its parent's list.
    int subsystemIndex = -1;
    bool isRouter = false;
};

} // namespace lon_driver
} // namespace kest
