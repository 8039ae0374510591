#pragma once

#include "OXA_driver/NodeParameter.h"

#include <string>

namespace kest {
namespace lon_driver {

// One router as seen from one of its channels: the near side is the one on the channel
// being walked, and the node fields are the near side's. A router is handed once for each
// of its two channels.
class RouterParameter : public NodeParameter {
public:
    std::string farNeuronId;
    std::string farProgramId;
    // 0 configured, 1 learning, 2 bridge, 3 repeater; -1 none.
    int routerMode = -1;
};

} // namespace lon_driver
} // namespace kest
