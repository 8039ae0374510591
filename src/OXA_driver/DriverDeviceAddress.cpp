#include "OXA_driver/DriverDeviceAddress.h"

#include "kest/driver/Device.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/deviceaddress/Object.h"

namespace kest {
namespace lon_driver {

const json::Value* DriverDeviceAddress::findAddressValue(const std::string& key) const
{
    const schema::Device* cfg = _device.getCfg();
    const schema::Device::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    const auto* address =
        meta ? dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta->getAddress()) : nullptr;
    if (!address) return nullptr;
    auto it = address->getValue().find(key);
    return it == address->getValue().end() ? nullptr : &it->second;
}

namespace {

int32_t intOf(const json::Value* entry, const char* key)
{
    if (!entry) return 0;
    const json::Value& value = (*entry)[key];
    return value.isInteger() ? value.asInt32() : 0;
}

const char* const str_domain = "domain";
const char* const str_subnet = "subnet";
const char* const str_nodeId = "nodeId";

} // namespace

const json::Value* DriverDeviceAddress::findDomainEntry(int32_t entry) const
{
    const json::Value* domains = findAddressValue(str_domain);
    if (!domains || !domains->isArray() || entry < 0) return nullptr;
    const json::Value& found = (*domains)[static_cast<size_t>(entry)];
    return found.isObject() ? &found : nullptr;
}

int32_t DriverDeviceAddress::getSubnet(int32_t entry) const { return intOf(findDomainEntry(entry), str_subnet); }

int32_t DriverDeviceAddress::getNodeId(int32_t entry) const { return intOf(findDomainEntry(entry), str_nodeId); }

void DriverDeviceAddress::getSubnetAndNode(int32_t entry, int32_t& subnet, int32_t& node) const
{
    const json::Value* found = findDomainEntry(entry);
    subnet = intOf(found, str_subnet);
    node = intOf(found, str_nodeId);
}

} // namespace lon_driver
} // namespace kest
