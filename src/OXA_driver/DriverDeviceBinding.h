#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NvConfigTable.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// The binding part of a LON device: its address and network-variable configuration
// tables as last read from the device.
class DriverDeviceBinding {
public:
    DriverDeviceBinding();
    DriverDeviceBinding(const DriverDeviceBinding&) = delete;
    DriverDeviceBinding& operator=(const DriverDeviceBinding&) = delete;

    // Gives the device's data points the selectors of its tables again.
    void updateDpSelectors();

    // Whether the device takes the expanded write by NV index. The answer is remembered
    // once asked; a device that refused it has it cleared, and the question is not asked again.
    bool isSetNvByIndexSupported() const { return setNvByIndexSupported; }
    void clearSetNvByIndexSupported()
    {
        setNvByIndexSupported = false;
        capabilitiesRead = true;
    }

    NvConfigTable nvConfigTable;
    AddressTable addressTable;
    bool capabilitiesRead = false;
    uint8_t commandVersion = 0;
    uint16_t capabilities = 0;
    // The interface file says the device takes the expanded network-management commands.
    bool expandedCommands = false;
    bool setNvByIndexSupported = false;

protected:
    ~DriverDeviceBinding();
};

} // namespace lon_driver
} // namespace kest
