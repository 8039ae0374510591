#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// One application device of a channel of the network being imported.
class DeviceParameter {
public:
    virtual ~DeviceParameter() = default;

    std::string name;
    // What the channel callback returned for the device's channel.
    int channelId = -1;
    int handle = -1;
    int subnet = 0;
    int node = 0;
    std::string domainId;
    std::string location;
    // A secret: never logged.
    std::string authenticationKey;
    std::string description;
    std::string neuronId;
    std::string programId;
    // The two texts of the device's template; empty without one.
    std::string templateName;
    std::string eid;
    // "NSSNetworkInterface" for a network interface of the network, else empty.
    std::string typeSuffix;
};

} // namespace lon_driver
} // namespace kest
