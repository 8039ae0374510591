#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace schema {
namespace fragment {
namespace deviceaddress {
template <class C>
class TContainer;
}
}
}
namespace driver {
class Device;
}
namespace lon_driver {

// The keys of a LON device's address (the meta "address" object), read from and written to
// the device's own document.
class DriverDeviceAddress {
public:
    explicit DriverDeviceAddress(driver::Device& device) : _device(device) {}
    DriverDeviceAddress(const DriverDeviceAddress&) = delete;
    DriverDeviceAddress& operator=(const DriverDeviceAddress&) = delete;

    // "subnet" and "nodeId" of the entry of the address's "domain" array; 0 when the entry
    // or the value is missing or not an integer.
    int32_t getSubnet(int32_t entry) const;
    int32_t getNodeId(int32_t entry) const;
    // Both at once, for the searches that walk every device.
    void getSubnetAndNode(int32_t entry, int32_t& subnet, int32_t& node) const;

protected:
    ~DriverDeviceAddress() = default;

    // The value under the key of the address object; null without configuration, address
    // object or key.
    const json::Value* findAddressValue(const std::string& key) const;
    // The entry of the "domain" array; null when there is none.
    const json::Value* findDomainEntry(int32_t entry) const;

    driver::Device& _device;
};

} // namespace lon_driver
} // namespace kest
