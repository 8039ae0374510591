// The device's side of the configuration server of its IP-852 channel.
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvKeys.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using lon_ltip_config_server::CfgSrvKeys;

namespace {
const std::string kIpAddress = "ipAddress";
const std::string kRouterLtIpType = "/type/dev/LON/RouterLtIp";
} // namespace

bool DriverDevice::isConfigServerObject() const
{
    if (isConfigServer()) return true;
    driver::Channel* channel = getChannel();
    if (!channel) return false;
    if (hasAddressValue(kIpAddress)) {
        if (!getAddressString(kIpAddress).empty() || DriverUtil::endsWith(getDeviceType(), kRouterLtIpType))
            return getAddressString(CfgSrvKeys::disabled) != CfgSrvKeys::yes;
        return false;
    }
    auto* scanner =
        dynamic_cast<lon_ltip_config_server::LonIpScanner*>(channel->getScanner(LonDriver::str_fbConfigServerScanner));
    lon_ltip_config_server::CfgSrvDriverChannel* served = scanner ? scanner->getCfgSrvChannel() : nullptr;
    if (!served || !scanner->scannerEnabled()) return false;
    const CLtipChannel* model = served->getModel();
    const uint32_t address = hasAddressValue(str_configServerIP)
                                 ? DriverUtil::fromDottedAddress(getAddressString(str_configServerIP))
                                 : 0u;
    const uint32_t port = hasAddressValue(str_configServerPort)
                              ? static_cast<uint32_t>(getAddressInt(str_configServerPort))
                              : 0u;
    return address == (model ? model->m_u32IpAddress : 0u) && port == (model ? model->m_u16Port : 0u);
}

void DriverDevice::checkConfigServerObject()
{
    ++_recorded.configServerObjectChecks;
    const bool one = isConfigServerObject();
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkConfigServerObject for Device: %s Device is %s ConfigServerObject\n",
                      getLogName().c_str(), one ? "a" : "NO");
    if (one) {
        if (!_cfgSrvDevice) {
            _cfgSrvDevice = std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*this);
            _cfgSrvDevice->onCreate();
        }
    } else {
        deleteCfgSrvDriverDevice();
    }
}

void DriverDevice::deleteCfgSrvDriverDevice()
{
    if (!_cfgSrvDevice) return;
    _cfgSrvDevice->onDelete();
    _cfgSrvDevice.reset();
}

} // namespace lon_driver
} // namespace kest
