#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NvConfigTable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest {
namespace lon_driver {

// The binding part of a LON device: its address and network-variable configuration
// tables as last read from the device.
class DriverDeviceBinding {
public:
    DriverDeviceBinding();
    DriverDeviceBinding(const DriverDeviceBinding&) = delete;
    DriverDeviceBinding& operator=(const DriverDeviceBinding&) = delete;

    static constexpr size_t aliasEntrySize = 10;

    // Gives the device's data points the selectors of its tables again.
    void updateDpSelectors();
    // An entry of the alias table carries the selector (its 14 bits: the low 6 of the
    // entry's first byte, then its second byte).
    bool FindAliasTableEntry(int32_t selector) const;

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
    // The alias table as read from the device, entry after entry.
    std::vector<uint8_t> aliasTable;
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
