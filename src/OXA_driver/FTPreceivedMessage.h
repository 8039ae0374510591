#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"
#include "kest/base/Buffer.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// A region that a remote node wrote into a file of a host device.
class FTPreceivedMessage : public LonMessage {
public:
    NeuronId neuronId;
    base::Buffer data;
    int32_t fileIndex = -1;
    int32_t offset = 0;
};

} // namespace lon_driver
} // namespace kest
