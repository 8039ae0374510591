#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"

namespace kest {
namespace lon_ltip_config_server {

CfgSrvDriverDevice::CfgSrvDriverDevice(lon_driver::DriverDevice& device) : _device(device) {}

CfgSrvDriverDevice::~CfgSrvDriverDevice() = default;

void CfgSrvDriverDevice::onCreate() {}

void CfgSrvDriverDevice::onDelete() {}

void CfgSrvDriverDevice::onUpdate() { ++_updates; }

void CfgSrvDriverDevice::onRelatedObjectUpdate(const std::string&, const std::string&, const base::JsonSchema&)
{
    ++_relatedUpdates;
}

void CfgSrvDriverDevice::onRelatedObjectDelete(const std::string&, const std::string&) { ++_relatedDeletes; }

void CfgSrvDriverDevice::clearStatus() { ++_statusClears; }

bool CfgSrvDriverDevice::isDisabled() const { return _device.getAddressString("disabled") == "true"; }

CfgSrvDriverChannel* CfgSrvDriverDevice::getCfgSrvDriverChannel() const
{
    lon_driver::LonDriver* driver = _device.getLonDriver();
    return driver ? driver->getCfgSrvDriver().getCfgSrvDriverChannel() : nullptr;
}

} // namespace lon_ltip_config_server
} // namespace kest
