#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/driver/Command.h"
#include "kest/schema/fragment/Cmd.h"

namespace kest {
namespace lon_ltip_config_server {

CfgSrvDriver::CfgSrvDriver(lon_driver::LonDriver& driver) : _driver(driver) {}

CfgSrvDriver::~CfgSrvDriver() = default;

void CfgSrvDriver::onDriverInitialized() { ++_initialized; }

void CfgSrvDriver::processMessage(ConfigServerMessage&) { ++_messages; }

void CfgSrvDriver::onRelatedObjectUpdate(const std::string&, const std::string&, const base::JsonSchema&)
{
    ++_relatedUpdates;
}

void CfgSrvDriver::onRelatedObjectDelete(const std::string&, const std::string&) { ++_relatedDeletes; }

void CfgSrvDriver::onServiceCommand(driver::Command& command)
{
    ++_serviceCommands;
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable()) cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    _driver.sendServiceCommandResponse(command);
}

} // namespace lon_ltip_config_server
} // namespace kest
