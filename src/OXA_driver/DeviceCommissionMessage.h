#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/DomainId.h"
#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/NvConfigTable.h"
#include "kest/base/ProgId.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

class DriverDevice;

// Commissions (or decommissions) one field device: a snapshot of what the commissioning
// task writes, taken on the driver's thread. The tables are deep copies, and empty for a
// decommission, which still carries the device's table sizes.
class DeviceCommissionMessage : public LonMessage {
public:
    DeviceCommissionMessage(bool commission, const DriverDevice& device);
    // The values themselves; the timer rule applies all the same.
    DeviceCommissionMessage(bool commission, const NeuronId& neuronId, const DomainId& domain,
                            const base::ProgId& programId, int32_t subnet, int32_t node, int32_t txTimer,
                            int32_t retries, int32_t minResponseTime, uint16_t channelId);

    bool commission;
    // Always false from the driver: the interface files carry no authentication flag.
    bool authenticated = false;
    // The device takes the expanded network-management commands.
    bool expandedCommands = false;
    NeuronId neuronId;
    DomainId domain;
    base::ProgId programId;
    int32_t subnet;
    int32_t node;
    int32_t txTimer;
    int32_t retries;
    int32_t minResponseTime;
    uint16_t channelId;
    int32_t addressTableSize = 0;
    int32_t nvCount = 0;
    int32_t aliasCount = 0;
    NvConfigTable nvConfigTable;
    AddressTable addressTable;
};

} // namespace lon_driver
} // namespace kest
