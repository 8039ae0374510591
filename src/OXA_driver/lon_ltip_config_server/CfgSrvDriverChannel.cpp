#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/Logger.h"

#include <arpa/inet.h>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;

namespace {} // namespace

CfgSrvDriverChannel::CfgSrvDriverChannel(lon_driver::LonDriver* driver, CLtipChannel* orphans, uint32_t hostAddress)
    : _driver(driver), _orphans(orphans), _hostAddress(hostAddress)
{
}

CfgSrvDriverChannel::~CfgSrvDriverChannel() { _startChannelTimer.stop(); }

void CfgSrvDriverChannel::onCreate()
{
    if (Logger::debugOn()) Logger::debug("[DriverChannel::%s]Enter\n", "onCreate");
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    _model.reset(new CLtipChannel());
    _model->m_strDescription = "This could be your channel";
    _model->m_nNodeType = CLtipNode::TYPE_CHANNEL;
    _model->m_i64NodeId = 0;
    // The server serves on the host's address; the local one is not known here.
    _model->m_u32IpAddress = ntohl(_hostAddress);
    _model->m_u16Port = defaultPort;
    if (LonIpScanner* scanner = getLonIpScanner()) _model->m_u16Port = static_cast<uint16_t>(scanner->getCfgSrvPort());
    _driver->restartConfigServerDevices(true);
    _driver->restartDevicesUsingConfigServer(true);
}

void CfgSrvDriverChannel::onDelete()
{
    if (_driver) {
        _driver->restartConfigServerDevices(false);
        _driver->restartDevicesUsingConfigServer(false);
    }
    _model.reset();
}

void CfgSrvDriverChannel::startChannel()
{
    if (_started) return;
    _started = true;
    triggerStartChannelTimer(restartDelayMs);
    if (!_driver) return;
    _driver->updateLocalDevicesConfigServer();
    _driver->restartConfigServerDevices(false);
    _driver->restartDevicesUsingConfigServer(false);
}

void CfgSrvDriverChannel::stopChannel()
{
    if (!_started) return;
    _started = false;
    if (!_driver) return;
    _driver->restartConfigServerDevices(false);
    _driver->restartDevicesUsingConfigServer(false);
}

void CfgSrvDriverChannel::triggerStartChannelTimer(int32_t ms) { _startChannelTimer.start(this, ms, false); }

void CfgSrvDriverChannel::startScan(const std::string&)
{
    Logger::info("Start scan\n");
    _recorded.scans.push_back("start");
}

void CfgSrvDriverChannel::cancelScan(const std::string&)
{
    Logger::info("Cancel scan\n");
    _recorded.scans.push_back("cancel");
}

bool CfgSrvDriverChannel::updateConfig(const schema::Niface&)
{
    ++_recorded.configUpdates;
    return false;
}

uint32_t CfgSrvDriverChannel::getConfigServerAddress() const { return _model ? _model->m_u32IpAddress : 0; }

uint16_t CfgSrvDriverChannel::getChannelPort() const { return _model ? _model->m_u16Port : 0; }

LonIpScanner* CfgSrvDriverChannel::getLonIpScanner() const
{
    return _driver ? _driver->getCfgSrvDriver().getLonIpScanner() : nullptr;
}

void CfgSrvDriverChannel::onTimer(base::Timer& timer)
{
    // The listener that the start brings up comes with the server itself.
    if (&timer == &_startChannelTimer) ++_recorded.channelStarts;
}

} // namespace lon_ltip_config_server
} // namespace kest
