#pragma once

#include "OXA_driver/AddressTable.h"
#include "OXA_driver/IdRange.h"
#include "OXA_driver/NvConfigTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kest {
namespace lon_driver {

class DriverDevice;
class DriverDp;

// The 4-bit timer codes of address entries: the smallest code whose time is not below ms,
// 15 above the longest.
int32_t encodeTxTimer(int32_t ms);
int32_t encodeRxTimer(int32_t ms);

// The binding part of a LON device: its address, alias and proxy entries as the bindings
// edit them, the stack's records built from them, and the bindings of other devices that
// change with this one.
class DriverDeviceBinding {
public:
    // The owner is the device this part is a base of; without one (a bare table in tests)
    // the operations that need the device do nothing.
    explicit DriverDeviceBinding(DriverDevice* owner = nullptr);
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

    // The raw alias entry of a data point's handle (selector, output bit, service, turnaround;
    // an address index below 0 is written as none).
    static AliasEntry makeAliasEntry(int32_t handle, bool output, int32_t selector, int32_t addressIndex,
                                     int32_t service, bool turnaround);
    static int32_t aliasSelector(const AliasEntry& entry) { return ((entry[0] & 0x3F) << 8) | entry[1]; }
    static int32_t aliasAddressIndex(const AliasEntry& entry) { return entry[4] | (entry[5] << 8); }
    static int32_t aliasHandle(const AliasEntry& entry) { return entry[8] | (entry[9] << 8); }

    // --- the needs-update flag and "BindingNotSynced" ---
    // Setting it needs a device that takes part in bindings, the management service and the
    // driver past its start-up; clearing always applies.
    void setBindingNeedsUpdate(bool set);
    bool getBindingNeedsUpdate() const { return bindingNeedsUpdate; }

    // --- address entries: equal ones are reused, a new one is appended; result the index ---
    int32_t AddAddressTableEntry();
    // -1 when the target is null or has no subnet and node.
    int32_t AddAddressTableEntry(const DriverDevice* target, int32_t primaryProxy, int32_t alternateProxy);
    int32_t AddAddressTableEntry(int32_t primaryProxy, int32_t alternateProxy);
    int32_t AddAddressTableEntry(int32_t group, int32_t primaryProxy, int32_t alternateProxy);
    // False while the entry is in use (unless forced, by a data point too) or outside the table.
    bool DeleteAddressTableEntry(int32_t index, bool force);
    // The group entry goes unless the device is still a member of a group binding.
    void DeleteGroupAddressTableEntry(int32_t group, const DriverDp* leftOut);
    // The data points' and aliases' references above the removed index move down one; ones to
    // it are dropped (aliases erased).
    void AdjustAddressTableReference(int32_t removed);
    // The subnet/node entries towards the readdressed device take its new subnet and node.
    void ChangeAddressTableEntry(const DriverDevice& readdressed, int32_t oldSubnet, int32_t oldNode);
    // The subnet/node entry towards the device, -1 when there is none.
    int32_t GetAddressTableEntry(const DriverDevice* target, AddressEntry* entry) const;

    // --- alias entries ---
    // 0 without a data point; an entry for the same selector, handle, direction and address is
    // reused (and rewritten when only its service or turnaround differ).
    int32_t AddAliasTableEntry(const DriverDp* dp, int32_t selector, int32_t addressIndex, int32_t service,
                               bool turnaround);
    // Each form erases its aliases and the address entries nothing else uses any more.
    void DeleteAliasTableEntry(int32_t selector, int32_t nvIndex);
    void DeleteAliasTableEntry(const DriverDp& dp);
    // True when an alias used the address index.
    bool DeleteAliasTableEntry(int32_t addressIndex);
    // An entry of the alias table carries the selector.
    bool FindAliasTableEntry(int32_t selector) const;

    // --- proxy entries (referenced from address entries counting from 1) ---
    bool DeleteProxyRouteTableEntry(int32_t index, bool force);
    void AdjustProxyRouteTableReference(int32_t removed);

    // --- bindings of other devices towards this one ---
    // The sources bound to the data point rebuild their bindings.
    void CheckAllDpSelectorForBindings(const DriverDp& dp);
    void RebindDestination();
    // The sources give up their entries towards this device and bind again.
    void resetBindingForDestinations();
    // After the device took a new subnet and node.
    void changeBindingDestinations(int32_t oldSubnet, int32_t oldNode);
    // A source sending to this device, or one of its own, other than the one left out,
    // reaches more than one device.
    bool IsGroupMember(const DriverDp* leftOut) const;

    // --- queries over the driver's LON devices (devices by resource id) ---
    std::vector<DriverDp*> sourcesBoundToDevice(int64_t deviceId) const;
    std::vector<DriverDp*> sourcesOfDevice(int64_t deviceId) const;
    std::vector<DriverDp*> sourcesBoundToDp(const DriverDp& dp) const;
    // Devices with a data point of the direction (1 input, 2 output) holding the selector,
    // or an alias of that direction for it.
    void devicesUsingSelector(int32_t selector, int32_t direction, std::set<int64_t>& devices) const;

    // --- interface file and capabilities ---
    // The table sizes and the expanded commands from the device's interface file.
    void loadInterface();
    // Asks the device once for its command version and capabilities; false when it could
    // not be asked.
    bool initExpandedVersionCapabilities();

    // --- the stack's records for commissioning ---
    void buildTables();
    void buildNvConfigTable();
    // The stack's address records from the raw entries; unbound ones up to the table size.
    void buildAddressTable();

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

    // The handles of the device's data points.
    IdRange dpSelectorRange{0, 0x0FFF, -1};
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
    bool bindingNeedsUpdate = false;

protected:
    ~DriverDeviceBinding();

private:
    // The entry is appended (with the log line of its kind); its index.
    int32_t appendAddressEntry(const AddressEntry& entry, const char* kind, int32_t primaryProxy,
                               int32_t alternateProxy);
    // The first entry of the type (and, for subnet/node and group, the target) with the proxies.
    int32_t findAddressEntry(int32_t type, int32_t target, int32_t subnet, int32_t primaryProxy,
                             int32_t alternateProxy) const;
    void eraseAliasesWhere(bool (*matches)(const AliasEntry&, int32_t, int32_t), int32_t a, int32_t b,
                           bool& erased);
    std::string ownerName() const;

    DriverDevice* _owner;
};

} // namespace lon_driver
} // namespace kest
