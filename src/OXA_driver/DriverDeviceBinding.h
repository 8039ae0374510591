#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/NvConfigTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest {
namespace lon_driver {

// The 4-bit timer codes of address entries: the smallest code whose time is not below ms,
// 15 above the longest.
int32_t encodeTxTimer(int32_t ms);
int32_t encodeRxTimer(int32_t ms);

// The binding part of a LON device: its address and network-variable configuration
// tables as last read from the device.
class DriverDeviceBinding {
public:
    DriverDeviceBinding();
    DriverDeviceBinding(const DriverDeviceBinding&) = delete;
    DriverDeviceBinding& operator=(const DriverDeviceBinding&) = delete;

    static constexpr size_t aliasEntrySize = 10;
    static constexpr size_t addressEntrySize = 10;
    static constexpr size_t proxyEntrySize = 12;
    typedef std::array<uint8_t, aliasEntrySize> AliasEntry;
    typedef std::array<uint8_t, addressEntrySize> AddressEntry;
    typedef std::array<uint8_t, proxyEntrySize> ProxyEntry;

    // The raw entry of the given type (subnet/node, group, broadcast or turnaround) with the
    // sender's transaction timer and retries; target is the node or the group number, subnet
    // the target subnet. Proxy references count from 1, 0 is none.
    static AddressEntry makeAddressEntry(int32_t type, int32_t target, int32_t subnet, int32_t txTimerMs,
                                         int32_t retries, int32_t primaryProxy, int32_t alternateProxy);
    // The stack's type of a raw entry: group, subnet/node, turnaround or broadcast.
    static int32_t addressEntryType(const AddressEntry& entry);

    // The stack's address records from the raw entries; unbound ones up to the table size.
    void buildAddressTable();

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
    // Raw tables as the bindings edit them; the position is the entry's index.
    std::vector<AliasEntry> aliasEntries;
    std::vector<AddressEntry> addressEntries;
    std::vector<ProxyEntry> proxyEntries;
    int32_t nvTableSize = 0;
    int32_t addressTableSize = 0;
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
