#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/NvConfigTable.h"

namespace kest {
namespace lon_driver {

// A device's binding tables as read back from it.
class DeviceQueryResultMessage : public LonMessage {
public:
    bool success = false;
    NeuronId neuronId;
    NvConfigTable nvConfigTable;
    AddressTable addressTable;
};

} // namespace lon_driver
} // namespace kest
