// The LON driver's domain and network management service, the devices that use its
// configuration server, and the time servers of the IP-852 routers.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"
#include "kest/base/Logger.h"
#include "kest/driver/TypeUtil.h"
#include "kest/json/GenericJson.h"
#include "kest/schema/Host.h"
#include "kest/schema/Network.h"

#include <arpa/inet.h>

namespace kest {
namespace lon_driver {

using base::Logger;

// Carries the network's domain and management mode to devices, channels and routers, tells devices
// about the configuration server's state, and hands time server addresses to the IP-852 routers
// and the driver's NTP record. Domain and mode each have a flag for the first value received, so
// that only later changes reach the devices. The domain is set before the mode, because switching
// management on distributes the stored domain. Addresses are handled in host byte order and
// converted where the NTP record or the host address needs network order.
const std::string LonDriver::str_typeSntpApp = "/~/type/app/sntp";

namespace {

// The text at dp/<name>/dat/value; empty when it is none.
std::string sntpText(const json::Value& dps, const char* name)
{
    const json::Value& value = dps[name]["dat"]["value"];
    return value.isString() ? value.asString() : std::string();
}

} // namespace

// ---------------------------------------------------------------- management service and domain

void LonDriver::setDomain(const DomainId& domain)
{
    if (domain != _domain) {
        _domain = domain;
        // The first domain is only stored. If A arrives first and B next, only B is sent to the
        // devices; a repeated B does nothing.
        if (_domainSet) updateDevicesDomain();
        if (Logger::debugOn())
            Logger::debug("LonDriver::setDomain: change the domain to %s\n", _domain.toString().c_str());
    }
    // Set even when the domain equals the one already held, so that the next real change is passed
    // on.
    _domainSet = true;
}

void LonDriver::SetManagementService(bool on)
{
    if (on != _managementService) {
        // Must be stored before the call below, which chooses between its two paths by this
        // member, as does updateDevicesDomain.
        _managementService = on;
        // The first call after start only says what the network holds.
        if (_managementServiceSet) applyManagementService();
        if (Logger::debugOn())
            Logger::debug("LonDriver::SetManagementService: NetworkManagementService changed to %s\n",
                          on ? "enable" : "disable");
    }
    _managementServiceSet = true;
}

void LonDriver::applyNetworkSettings()
{
    DriverNetwork* network = findNetwork(-1);
    // Without a network both settings keep their last values, and neither first-value flag is set.
    if (!network) return;
    setDomain(network->getDomain());
    const auto* meta = network->getCfg() ? network->getCfg()->getMeta() : nullptr;
    // Missing configuration or meta counts as off; only the standalone setting switches management
    // on.
    SetManagementService(meta && meta->_networkManagementService == schema::Network::Meta::NMS_Standalone);
}

void LonDriver::applyManagementService()
{
    if (_managementService) {
        // With management on, this also reaches devices already in the domain, since the skip for
        // an equal domain applies only when it is off.
        updateDevicesDomain();
        changeAllRouterModes(3, false);
        resetChannelSubnets();
        resetDeviceSubnetNodes();
    } else {
        cancelAllPendingCommands();
    }
    // Done for both directions of the switch, as is the restart of the local routers.
    if (DriverDevice* ni = getNetworkInterfaceDevice()) ni->setCommissionRequest(true);
    restartLocalRouters();
}

void LonDriver::updateDevicesDomain()
{
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device || device->isRni()) continue;
        // Without management, a device whose domain at index 0 already matches is left alone. With
        // it, every enabled device that is no RNI is set again.
        if (!_managementService && device->getDomainId(0) == _domain) continue;
        if (!device->isEnabled()) continue;
        device->setDomain(_domain, 0);
        // The network interface takes the domain as its internal one and gets no commission
        // request here; the other devices get one only under management.
        if (device->isNi())
            device->setInternalDomain(true);
        else if (_managementService)
            device->requestCommission();
    }
}

void LonDriver::changeAllRouterModes(int32_t mode, bool force)
{
    Logger::info("Change all Router modes to %s\n", DriverUtil::routerTypeToString(mode).c_str());
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device || !device->isRouter()) continue;
        // A learning router was set so by hand.
        if (!force && device->getRouterMode() == 1) continue;
        device->setRouterMode(mode);
        device->setRouterType();
    }
}

void LonDriver::resetChannelSubnets()
{
    Logger::info("%s subnet address for all channel\n", "Create new");
    for (const auto& entry : getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        if (!channel) continue;
        // Zeroed first so that validation does not start from the old handle.
        channel->setHandle(0);
        channel->validateHandle();
    }
}

void LonDriver::resetDeviceSubnetNodes()
{
    // The devices take new pairs in their own validation.
    Logger::info("%s subnet/node address for all devices\n", "Create new");
}

void LonDriver::cancelAllPendingCommands()
{
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // The network interface is spared, so its own pending commands survive when management is
        // switched off.
        if (device && !device->isNi()) device->cancelPendingCommands();
    }
}

void LonDriver::restartLocalRouters()
{
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device && device->isLocal() && device->isRouter()) device->startDelayed(1000);
    }
}

// ---------------------------------------------------------------- configuration-server devices

void LonDriver::restartDevicesUsingConfigServer(bool start)
{
    lon_ltip_config_server::CfgSrvDriverChannel* channel = _cfgSrvDriver.getCfgSrvDriverChannel();
    if (!channel) return;
    const uint32_t address = channel->getConfigServerAddress();
    const uint16_t port = channel->getChannelPort();
    // A server without an address is none: every device without one would match it.
    if (address == 0) return;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device || !device->hasInterface()) continue;
        // Address and port must both match: a device set to the same server address with another
        // port belongs to a different server and is skipped.
        if (DriverUtil::fromDottedAddress(device->getAddressString(DriverDevice::str_configServerIP)) != address ||
            device->getAddressInt(DriverDevice::str_configServerPort) != port)
            continue;
        if (start)
            device->startCheckConfigServer();
        else
            device->setCfgSrvOffline(true);
    }
}

void LonDriver::restartConfigServerDevices(bool start)
{
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        lon_ltip_config_server::CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        // Selects by membership of the configuration server channel, not by address as
        // restartDevicesUsingConfigServer does, and acts on the companion instead of the device.
        if (!companion || !device->isInCfgSrvChannel()) continue;
        if (start)
            companion->onUpdate();
        else
            companion->clearStatus();
    }
}

void LonDriver::updateLocalDevicesConfigServer()
{
    lon_ltip_config_server::LonIpScanner* scanner = _cfgSrvDriver.getLonIpScanner();
    if (!scanner) return;
    const uint16_t port = static_cast<uint16_t>(scanner->getCfgSrvPort());
    const uint32_t address = ntohl(*_cfgSrvDriver.getHostAddress());
    DriverChannel* ipChannel = findIP852Channel();
    // Going on with a null channel would make the comparison below match any local device that has
    // no channel.
    if (!ipChannel) return;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device && device->isLocal() && device->getChannel() == ipChannel)
            device->setNewCfgServerAddr(address, port);
    }
}

// ---------------------------------------------------------------- time servers

const schema::Host* LonDriver::findLocalHost() const
{
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* host = dynamic_cast<const schema::Host*>(entry.second);
        // Meta is checked here, and getSntpSettings relies on that when it reads the address of a
        // host that was found.
        if (host && host->getMeta() && host->getMeta()->getHostType() == schema::Host::Meta::HT_Local) return host;
    }
    return nullptr;
}

const json::Value* LonDriver::findSntpApplication() const
{
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* document = dynamic_cast<const json::GenericJson*>(entry.second);
        // The result points into the cached document, so it must not be kept beyond the life of
        // that cache entry.
        if (document && driver::TypeUtil::getMetaType(document->getValue()) == str_typeSntpApp)
            return &document->getValue();
    }
    return nullptr;
}

// False means there is no time application and the outputs stay zero. True with retry set means
// the addresses are not known yet; true without it means they can be used, zero standing for no
// server.
bool LonDriver::getSntpSettings(uint32_t& primary, uint32_t& secondary, bool& retry)
{
    primary = 0;
    secondary = 0;
    retry = false;
    const json::Value* application = findSntpApplication();
    if (!application) return false;
    const json::Value& dps = (*application)["dp"];
    if (!dps.isObject()) {
        // The document came without its data points: they follow.
        retry = true;
        return true;
    }
    const json::Value& enableServer = dps["enableServer"]["dat"]["value"];
    // Anything but a boolean true selects the configured primary server.
    if (enableServer.isBoolean() && enableServer.asBool()) {
        // This host serves the time itself.
        const schema::Host* host = findLocalHost();
        const std::string* address = host ? host->getMeta()->getAddress() : nullptr;
        primary = address ? DriverUtil::fromDottedAddress(*address) : 0;
    } else {
        primary = DriverUtil::fromDottedAddress(sntpText(dps, "primaryServer"));
    }
    // Read in both cases, so a host that serves the time itself can still have a secondary server.
    secondary = DriverUtil::fromDottedAddress(sntpText(dps, "secondaryServer"));
    return true;
}

void LonDriver::requestSntpServerCheck() { _checkSntpServerStatusForAllDevicesTimer.start(this, sntpRetryMs, false); }

void LonDriver::checkSntpServerStatusForAllDevices()
{
    uint32_t primary = 0;
    uint32_t secondary = 0;
    bool retry = false;
    if (!getSntpSettings(primary, secondary, retry)) return;
    if (retry) {
        requestSntpServerCheck();
        return;
    }
    // Routers are given the addresses on every pass, whether or not the NTP record below needs a
    // change.
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device && device->isRouterLtIp() && device->hasInterface())
            device->checkSntpServerConfig(primary, sntpPort, secondary, sntpPort);
    }
    NtpIpAddrsEx& record = NtpIpAddrsEx::Driver();
    // Taken once before any write, so both comparisons see the record as it was.
    const NtpIpAddrsEx::ServerBlock current = record.updateNtpServerList();
    bool written = false;
    // The record holds network byte order, hence the conversion before comparing. A primary that
    // became zero is written as empty text, which removes the old entry.
    if (htonl(primary) != current.address1 && (primary != 0 || current.address1 != 0)) {
        record.setFirstServer(primary ? DriverUtil::toDottedAddress(primary).c_str() : "");
        written = true;
    }
    if (htonl(secondary) != current.address2 && (secondary != 0 || current.address2 != 0)) {
        record.setSecondServer(secondary ? DriverUtil::toDottedAddress(secondary).c_str() : "");
        written = true;
    }
    // An unchanged record ends here, which spares the channel's host address a needless update.
    if (!written) return;
    // The names are dotted addresses: they are resolved as they are written.
    NtpIpAddrsEx::ServerBlock resolved = record.GetBlock();
    resolved.address1 = htonl(primary);
    resolved.address2 = htonl(secondary);
    // One only when both are zero: a secondary server alone still gives 0.
    resolved.none = primary == 0 && secondary == 0 ? 1 : 0;
    record.SetResolved(resolved);
    _cfgSrvDriver.updateChannelHostAddress();
}

} // namespace lon_driver
} // namespace kest
