#include "OXA_driver/DriverDeviceAddress.h"

#include "kest/driver/Device.h"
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

} // namespace lon_driver
} // namespace kest
