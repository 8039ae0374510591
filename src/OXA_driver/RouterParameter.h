#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// One router as seen from one of its channels: the near side is the one on the channel
// being walked. A router is handed once for each of its two channels.
class RouterParameter {
public:
    virtual ~RouterParameter() = default;

    std::string name;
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
    std::string farNeuronId;
    std::string farProgramId;
    // 0 configured, 1 learning, 2 bridge, 3 repeater; -1 none.
    int routerMode = -1;
};

} // namespace lon_driver
} // namespace kest
