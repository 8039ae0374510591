#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NvConfigTable.h"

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

    NvConfigTable nvConfigTable;
    AddressTable addressTable;

protected:
    ~DriverDeviceBinding();
};

} // namespace lon_driver
} // namespace kest
