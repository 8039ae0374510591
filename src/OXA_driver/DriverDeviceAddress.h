#pragma once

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

protected:
    ~DriverDeviceAddress() = default;

    // The value under the key of the address object; null without configuration, address
    // object or key.
    const json::Value* findAddressValue(const std::string& key) const;

    driver::Device& _device;
};

} // namespace lon_driver
} // namespace kest
