#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/driver/Command.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Cmd.h"

namespace kest {
namespace lon_ltip_config_server {

CfgSrvDriver::CfgSrvDriver(lon_driver::LonDriver& driver) : _driver(driver)
{
    // The black hole: routers that register from unknown addresses wait here.
    _orphans.m_nNodeType = CLtipNode::TYPE_ORPHANS;
    _orphans.m_i64NodeId = 0;
    _orphans.m_u32IpAddress = 0;
    _orphans.m_strName = "Orphans";
    _orphans.m_strDescription = "Where unknown (orphaned) devices are placed.";
}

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

void CfgSrvDriver::onNiDpUpdate(const std::string& name, driver::Dp&) { _niDpUpdates.push_back(name); }

LonIpScanner* CfgSrvDriver::getLonIpScanner() const
{
    lon_driver::DriverDevice* ni = _driver.getNetworkInterfaceDevice();
    return ni ? dynamic_cast<LonIpScanner*>(ni->getScanner(lon_driver::LonDriver::str_fbConfigServerScanner)) : nullptr;
}

CfgSrvDriverChannel* CfgSrvDriver::getCfgSrvDriverChannel() const
{
    LonIpScanner* scanner = getLonIpScanner();
    return scanner ? scanner->getCfgSrvChannel() : nullptr;
}

void CfgSrvDriver::updateChannelHostAddress()
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    channel->setHostAddress(_hostAddress);
    if (channel->isStarted()) channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
}

void getInstalledDeviceIds(const json::Value& existing, std::set<int32_t>& ids)
{
    for (const std::string* list : {&driver::app::ScannerApp::str_installed, &driver::app::ScannerApp::str_autoinstall}) {
        const json::Value& entries = existing[*list];
        if (!entries.isArray()) continue;
        for (size_t i = 0; i < entries.getSize(); ++i)
            if (entries[i].isInteger()) ids.insert(entries[i].asInt32());
    }
}

} // namespace lon_ltip_config_server
} // namespace kest
