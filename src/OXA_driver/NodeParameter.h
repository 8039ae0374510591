#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// What a device and a router of the network being imported have alike.
class NodeParameter {
public:
    virtual ~NodeParameter() = default;

    std::string name;
    // What the channel callback returned for the node's channel.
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
};

} // namespace lon_driver
} // namespace kest
