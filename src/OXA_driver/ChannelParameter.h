#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// One channel of the network being imported.
class ChannelParameter {
public:
    virtual ~ChannelParameter() = default;

    std::string name;
    // What the network callback returned for the channel's network.
    int networkId = -1;
    int transceiverId = -1;
    int handle = -1;
};

} // namespace lon_driver
} // namespace kest
