#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/NvConfigTable.h"
#include "kest/base/Message.h"

namespace kest {
namespace lon_driver {

// A device's binding tables as read back from it.
class DeviceQueryResultMessage : public base::Message {
public:
    bool success = false;
    NeuronId neuronId;
    NvConfigTable nvConfigTable;
    AddressTable addressTable;
};

} // namespace lon_driver
} // namespace kest
