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

class DomainId;

// The keys of a LON device's address (the meta "address" object), read from and written to
// the device's own document.
class DriverDeviceAddress {
public:
    static constexpr int32_t maxDomainEntries = 2;

    explicit DriverDeviceAddress(driver::Device& device) : _device(device) {}
    DriverDeviceAddress(const DriverDeviceAddress&) = delete;
    DriverDeviceAddress& operator=(const DriverDeviceAddress&) = delete;

    // "subnet" and "nodeId" of the entry of the address's "domain" array; 0 when the entry
    // or the value is missing or not an integer.
    int32_t getSubnet(int32_t entry) const;
    int32_t getNodeId(int32_t entry) const;
    // Both at once, for the searches that walk every device.
    void getSubnetAndNode(int32_t entry, int32_t& subnet, int32_t& node) const;
    // The decoded "domainId" text of the entry; the empty id when the entry or the text is
    // missing.
    DomainId getDomainId(int32_t entry) const;
    // "domainId" (hexadecimal digits) and "domainLength". The address, "domain" and entry 0
    // are made when missing; entry 1 is written only when it is there.
    void setDomain(const DomainId& domain, int32_t entry);
    void setSubnet(int32_t subnet, int32_t entry);
    void setNodeId(int32_t node, int32_t entry);

protected:
    ~DriverDeviceAddress() = default;

    // The value under the key of the address object; null without configuration, address
    // object or key.
    const json::Value* findAddressValue(const std::string& key) const;
    // The entry of "domain" (keyed by its index, or an array in stored documents); null
    // when there is none.
    const json::Value* findDomainEntry(int32_t entry) const;
    // The slot of the key in the address object, made (as null) with the address when missing;
    // null without configuration or meta, or when the address is of another kind.
    json::Value* ensureAddressValue(const std::string& key);
    bool removeAddressValue(const std::string& key);
    // The address object, its "domain" and entry 0 with empty defaults, made where missing;
    // the "domain" value, null without configuration or meta.
    json::Value* ensureAddress();
    // The entry after ensureAddress; null when it is not there.
    json::Value* ensureDomainEntry(int32_t entry);

    driver::Device& _device;
};

} // namespace lon_driver
} // namespace kest
