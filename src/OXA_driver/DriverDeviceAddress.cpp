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

int32_t DriverDeviceAddress::getDomainInt(int32_t entry, const char* key) const
{
    const json::Value* domains = findAddressValue("domain");
    if (!domains || !domains->isArray() || entry < 0) return 0;
    const json::Value& value = (*domains)[static_cast<size_t>(entry)][key];
    return value.isInteger() ? value.asInt32() : 0;
}

int32_t DriverDeviceAddress::getSubnet(int32_t entry) const { return getDomainInt(entry, "subnet"); }

int32_t DriverDeviceAddress::getNodeId(int32_t entry) const { return getDomainInt(entry, "nodeId"); }

} // namespace lon_driver
} // namespace kest
