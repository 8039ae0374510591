#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"

#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"

namespace kest {
namespace lon_ltip_config_server {

CfgSrvDriver::CfgSrvDriver(lon_driver::LonDriver& driver) : _driver(driver) {}

CfgSrvDriver::~CfgSrvDriver() = default;

void CfgSrvDriver::onDriverInitialized() { ++_initialized; }

void CfgSrvDriver::processMessage(ConfigServerMessage&) { ++_messages; }

} // namespace lon_ltip_config_server
} // namespace kest
