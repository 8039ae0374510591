/*
 * Derives a channel's handle, timing, member limit and network interface from its configuration,
 * and keeps its devices running on that interface. Creation and update validate the handle and
 * refresh the member limit; an update also passes the timing on to the devices. When a linked
 * interface changes, onIfaceChanged resolves its name through getInterface and then restarts or
 * stops the devices, while a deleted link stops them directly. Handles come from a range held by
 * the driver, so they must be given back when the channel is deleted. The channel keeps no device
 * list: each operation walks the driver's devices and picks those that point to this channel.
 */
#include "OXA_driver/DriverChannel.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/AddressIp4.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/NetworkInterface.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "kest/util/SchemaUtil.h"

#include <algorithm>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

const std::string DriverChannel::str_typePrefix = "/~/type/channel/LON/";
const std::string DriverChannel::str_ip70 = "IP-70";
const std::string DriverChannel::str_ip852 = "IP-852";
const std::string DriverChannel::str_ethernet = "Ethernet";

namespace {

const std::string sLinkIface = "iface";
const std::string sLinkNiface = "niface";
const std::string sLinkHost = "host";
const std::string sPathIface = "meta/link/iface";
const std::string sPathNiface = "meta/link/niface";
const std::string sScannerType = "/~/type/fb/LON/scanner";
const std::string sOffline = "offline";
const std::string sError = "error";

// Returns a pointer into the link map, not a copy, so it is good only while the configuration
// stays unchanged. Null means that the link does not exist, which differs from an empty link.
const std::string* linkOf(const schema::Object::Meta& meta, const std::string& name)
{
    auto it = meta.getLink().find(name);
    return it == meta.getLink().end() ? nullptr : &it->second;
}

} // namespace

bool DriverChannel::isUsableInterface(const schema::Object::Meta& meta)
{
    return !util::SchemaUtil::isStatus(meta.getStatus(), sOffline, true) &&
           !util::SchemaUtil::isStatus(meta.getStatus(), sError, true);
}

// Replaces the address with the name of the interface that carries it. When no interface is found,
// or its name is empty, the address stays as it was.
void DriverChannel::toLocalInterface(std::string& address)
{
    std::string name;
    if (base::NetworkInterface::getInterface(base::AddressIp4(address), name) && !name.empty()) address = name;
}

DriverChannel::DriverChannel()
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::DriverChannel %p\n", static_cast<void*>(this));
}

// Stops the timer first so that it cannot fire into a channel that is being destroyed.
DriverChannel::~DriverChannel() { _scanTimer.stop(); }

LonDriver* DriverChannel::getLonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

// ---------------------------------------------------------------- kind

std::string DriverChannel::getSubType() const
{
    // Cuts the prefix off the type: "/~/type/channel/LON/IP-70" gives "IP-70". A type with another
    // prefix, or a missing configuration, gives an empty string.
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta || meta->getType().compare(0, str_typePrefix.size(), str_typePrefix) != 0) return std::string();
    return meta->getType().substr(str_typePrefix.size());
}

// The -1 for a channel without a subtype matches no case in the two transceiver tables, so such a
// channel gets a timer of 512 and no member limit.
int32_t DriverChannel::getTransceiverId() const
{
    const std::string subType = getSubType();
    if (subType.empty()) return -1;
    return DriverUtil::getTransceiverIdByName(subType);
}

// ---------------------------------------------------------------- handle

int32_t DriverChannel::getHandle() const
{
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    return meta ? meta->getHandle() : -1;
}

// Reserves the handle in the driver's range before writing it to the configuration. Without a
// driver the configuration is still changed, but nothing is reserved.
void DriverChannel::setHandle(int32_t handle)
{
    if (!getCfg() || !getCfg()->getMeta()) return;
    if (LonDriver* driver = getLonDriver()) _handle.take(driver->getChannelHandleRange(), handle);
    getCfgChangeable()->getMeta()->setHandle(handle);
    // The keys are refreshed after the handle is stored, so that they are built from the new
    // configuration.
    keysUpdated();
}

void DriverChannel::validateHandle()
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::validateHandle Channel\n");
    LonDriver* driver = getLonDriver();
    if (!driver || !getCfg() || !getCfg()->getMeta()) return;
    _handle.validate(*this, driver->getChannelHandleRange());
}

void DriverChannel::inheritProperties(const schema::Object& previous)
{
    const auto* cfg = dynamic_cast<const schema::Channel*>(&previous);
    LonDriver* driver = getLonDriver();
    // Works on the handle of the previous configuration, not the current one, and does so before
    // the base class takes over the other properties.
    if (cfg && cfg->getMeta() && driver) _handle.releaseIf(driver->getChannelHandleRange(), cfg->getMeta()->getHandle());
    driver::Channel::inheritProperties(previous);
}

// ---------------------------------------------------------------- timing

int32_t DriverChannel::timerForTransceiver(int32_t xcvrId)
{
    // Transceivers not listed, and the -1 for an unknown one, get 512, the same value that
    // getTransactionTimerAndRetries starts from.
    switch (xcvrId) {
    case 1:
    case 4:
    case 12: return 96;
    case 3:
    case 11: return 24;
    case 5: return 128;
    case 7:
    case 25:
    case 133:
    case 154: return 48;
    case 10: return 32;
    case 14:
    case 15:
    case 207:
    case 222:
    case 223: return 768;
    default: return 512;
    }
}

// A result of -1 means that no limit is known, not that no members are allowed; updateMaxMembers
// then leaves the configured limit alone.
int32_t DriverChannel::maxMembersForTransceiver(int32_t xcvrId)
{
    switch (xcvrId) {
    case 1:
    case 3:
    case 4: return 64;
    case 7:
    case 14:
    case 15:
    case 16:
    case 17:
    case 207:
    case 222:
    case 223: return 32385;
    case 25:
    case 154: return 255;
    default: return -1;
    }
}

void DriverChannel::getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const
{
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    // Both arguments stay untouched without a configuration, so callers have to set them
    // beforehand, as setTimingDefaults does.
    if (!meta) return;
    timer = 512;
    retries = 3;
    // The cap keeps large unsigned values from turning negative: 4294967295 becomes 2147483647. A
    // configured retry count of 0 is kept as 0.
    if (meta->hasRetryCount()) retries = static_cast<int32_t>(std::min<uint32_t>(meta->getRetryCount(), 2147483647u));
    // Unlike the retry count, a timeout of 0 counts as not set. A channel with timeout 0 and
    // transceiver 3 therefore gets a timer of 24, while a timeout of 200 is used as it is.
    if (meta->hasTimeout() && meta->getTimeout() != 0) {
        timer = static_cast<int32_t>(std::min<uint32_t>(meta->getTimeout(), 2147483647u));
        return;
    }
    timer = timerForTransceiver(getTransceiverId());
}

// Writes the effective timing back into the configuration, so configured values survive: a timeout
// of 200 stays 200, and one of 0 becomes 96 for transceiver 1. The offline delay is overwritten in
// any case.
void DriverChannel::setTimingDefaults()
{
    if (!getCfg() || !getCfg()->getMeta()) return;
    int32_t timer = 512;
    int32_t retries = 3;
    getTransactionTimerAndRetries(timer, retries);
    schema::Channel::Meta* meta = getCfgChangeable()->getMeta();
    meta->setTimeout(static_cast<uint32_t>(timer));
    meta->setRetryCount(static_cast<uint32_t>(retries));
    meta->setOfflineDelay(defaultOfflineDelay);
}

void DriverChannel::updateMaxMembers()
{
    if (!getCfg() || !getCfg()->getMeta()) return;
    const int32_t limit = maxMembersForTransceiver(getTransceiverId());
    if (limit < 0) return;
    const schema::Channel::Meta* meta = getCfg()->getMeta();
    // Leaves the configuration alone when the limit is already right, so repeated updates cause no
    // needless change.
    if (meta->hasMaxMembers() && meta->getMaxMembers() == limit) return;
    getCfgChangeable()->getMeta()->setMaxMembers(limit);
}

// ---------------------------------------------------------------- interface

std::string DriverChannel::getIfaceLink() const
{
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return std::string();
    // The iface link wins over the niface link, the same order as in getInterface. A host link is
    // not reported here.
    if (const std::string* link = linkOf(*meta, sLinkIface)) return *link;
    if (const std::string* link = linkOf(*meta, sLinkNiface)) return *link;
    return std::string();
}

// The first link present decides, in the order iface, niface, host; if its object is missing or
// unusable, the result is empty and the next link is not tried. An empty name means there is
// nothing to run on, though both flags may still have been set from the configuration.
std::string DriverChannel::getInterface(bool& isEthernet, bool& ip70) const
{
    isEthernet = true;
    ip70 = false;
    std::string name;
    const LonDriver* driver = getLonDriver();
    const schema::Channel* cfg = getCfg();
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!driver || !meta) return name;
    isEthernet = meta->hasHardwareType() && *meta->getHardwareType() == str_ethernet;
    ip70 = meta->getType() == str_typePrefix + str_ip70;
    if (const std::string* link = linkOf(*meta, sLinkIface)) {
        const schema::Iface* iface = driver->getCachedIface(*link);
        const schema::Iface::Meta* ifaceMeta = iface ? iface->getMeta() : nullptr;
        if (!ifaceMeta) return name;
        // For a linked iface its own kind replaces the answer taken from the channel's hardware
        // type. This happens before the checks for path and status, so the flag holds even when
        // the name stays empty.
        isEthernet = DriverUtil::isNetIfaceWithoutLon(*iface);
        if (!ifaceMeta->hasHardwarePath()) return name;
        if (Logger::debugOn())
            Logger::debug("DriverChannel::getInterface: Found iface: '%s'\n",
                          LogText::excerpt(*ifaceMeta->getHardwarePath()).c_str());
        // The hardware path is already the name wanted, so this branch returns without the address
        // translation at the end.
        if (isUsableInterface(*ifaceMeta)) name = *ifaceMeta->getHardwarePath();
        return name;
    }
    if (const std::string* nifaceLink = linkOf(*meta, sLinkNiface)) {
        const schema::Niface* niface = driver->getCachedNiface(*nifaceLink);
        if (!niface || !niface->getMeta() || !niface->getInet() || !niface->getInet()->getAddress() ||
            niface->getInet()->getAddress()->empty())
            return name;
        const std::string& address = *niface->getInet()->getAddress();
        if (Logger::debugOn())
            Logger::debug("DriverChannel::getInterface: Found niface address: '%s'\n",
                          LogText::excerpt(address).c_str());
        // An interface that is offline or in error gives an empty name although its address is
        // known, which makes onIfaceChanged stop the devices.
        if (!isUsableInterface(*niface->getMeta())) return name;
        name = address;
    } else if (const std::string* hostLink = linkOf(*meta, sLinkHost)) {
        const schema::Host* host = driver->getCachedHost(*hostLink);
        const schema::Host::Meta* hostMeta = host ? host->getMeta() : nullptr;
        // Only a local host can lend its address. No status is checked for hosts, unlike for iface
        // and niface.
        if (!hostMeta || hostMeta->getHostType() != schema::Host::Meta::HT_Local || !hostMeta->getAddress() ||
            hostMeta->getAddress()->empty())
            return name;
        if (Logger::debugOn())
            Logger::debug("DriverChannel::getInterface: Found host address: '%s'\n",
                          LogText::excerpt(*hostMeta->getAddress()).c_str());
        name = *hostMeta->getAddress();
    } else {
        return name;
    }
    // Reached only with an address from a niface or host. IP-70 channels want the interface name
    // where one is found; other channels keep the address.
    if (ip70) toLocalInterface(name);
    return name;
}

// Takes the subnet of the first network interface, or router with its side flag set, that the
// driver's device list yields for this channel. Devices without meta data are skipped, and -1
// means that none was found.
int32_t DriverChannel::getInterfaceSubnet() const
{
    const driver::Driver* driver = getDriver();
    if (!driver) return -1;
    for (const auto& entry : driver->getDevices()) {
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (!device || device->getChannel() != this || !device->getMeta()) continue;
        if (device->isNi() || (device->isRouter() && device->getRouterSide())) return device->getSubnet(0);
    }
    return -1;
}

// Channels are compared by pointer and types by their full text, so a type that merely starts the
// same does not match.
bool DriverChannel::hasDeviceOfType(const std::string& type) const
{
    const driver::Driver* driver = getDriver();
    if (!driver) return false;
    for (const auto& entry : driver->getDevices()) {
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (device && device->getChannel() == this && device->getMeta() && device->getType() == type) return true;
    }
    return false;
}

// The device belongs to the driver, not to this channel, so every channel of one driver gets the
// same one. Null when there is no driver or the device is of another kind.
driver::NetworkInterface* DriverChannel::getNetworkInterface()
{
    LonDriver* driver = getLonDriver();
    return driver ? dynamic_cast<driver::NetworkInterface*>(driver->getNetworkInterfaceDevice()) : nullptr;
}

const driver::NetworkInterface* DriverChannel::getNetworkInterface() const
{
    const LonDriver* driver = getLonDriver();
    return driver ? dynamic_cast<const driver::NetworkInterface*>(driver->getNetworkInterfaceDevice()) : nullptr;
}

void DriverChannel::restartAllDevices(const std::string& name)
{
    if (LonDriver* driver = getLonDriver()) {
        for (auto& entry : driver->getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(entry.second);
            // Devices already started on this interface are left running, so a repeated notice
            // with the same name does not interrupt them.
            if (!device || device->getChannel() != this || device->getStartedInterface() == name) continue;
            if (Logger::debugOn())
                Logger::debug("DriverChannel::restartAllDevices, restart device %s\n", device->getLogName().c_str());
            device->startDelayed(restartDelayMs);
        }
        // The check of the initial objects is set going again only once the driver is initialised,
        // and even if no device had to be restarted.
        if (driver->isDriverInitialised())
            driver->getCheckInitialObjectsTimer().start(driver, checkInitialObjectsDelayMs, false);
    }
    if (Logger::debugOn()) Logger::debug("[DriverChannel::restartAllDevices]\n");
}

// Stops the devices at once, with no delay as in the restart, and leaves the timer for the initial
// objects alone.
void DriverChannel::stopAllDevices()
{
    if (driver::Driver* driver = getDriver()) {
        for (auto& entry : driver->getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(entry.second);
            if (!device || device->getChannel() != this) continue;
            if (Logger::debugOn())
                Logger::debug("DriverChannel::stopAllDevices, stop device %s\n", device->getLogName().c_str());
            device->stop();
        }
    }
    if (Logger::debugOn()) Logger::debug("[DriverChannel::stopAllDevices]\n");
}

void DriverChannel::onIfaceChanged()
{
    // Both flags are needed only for the call; the name alone decides between stopping and
    // restarting.
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn()) Logger::debug("[DriverChannel::onIfaceChanged] '%s'\n", LogText::excerpt(name).c_str());
    if (name.empty())
        stopAllDevices();
    else
        restartAllDevices(name);
}

void DriverChannel::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                          const base::JsonSchema& document)
{
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::onRelatedObjectUpdate] %s - %s\n", LogText::excerpt(linkPath).c_str(),
                      LogText::excerpt(linkType).c_str());
    // Devices are dealt with first for both kinds of link; only a niface goes on to the
    // configuration server below.
    if (linkPath == sPathIface || linkPath == sPathNiface) onIfaceChanged();
    if (linkPath != sPathNiface) return;
    // The configuration server serves on the network interface's address.
    const auto* niface = dynamic_cast<const schema::Niface*>(&document);
    // Any missing step, such as a document of another type, no network interface device or no
    // scanner, ends in null, and the server's configuration is then left as it is.
    driver::NetworkInterface* networkInterface = niface ? getNetworkInterface() : nullptr;
    auto* scanner = networkInterface ? dynamic_cast<lon_ltip_config_server::LonIpScanner*>(
                                           networkInterface->getScanner(LonDriver::str_fbConfigServerScanner))
                                     : nullptr;
    if (scanner && scanner->getCfgSrvChannel()) scanner->getCfgSrvChannel()->updateConfig(*niface);
}

void DriverChannel::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType)
{
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::onRelatedObjectDelete] %s - %s\n", LogText::excerpt(linkPath).c_str(),
                      LogText::excerpt(linkType).c_str());
    if (linkPath != sPathIface && linkPath != sPathNiface) return;
    if (Logger::debugOn()) Logger::debug("[DriverChannel::onIfaceChanged] ''\n");
    // Stops directly instead of calling onIfaceChanged, which would resolve the link again and
    // might still find the deleted object in the driver's cache.
    stopAllDevices();
}

// Removes the settings that should not count as a difference when configurations are compared. It
// must be given a copy, since the values are really cleared. Type, links and handle are not
// cleared, so a change in those still shows.
void DriverChannel::stripCfgForCompare(schema::Object& copy)
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::stripCfgForCompare\n");
    auto* channel = dynamic_cast<schema::Channel*>(&copy);
    if (!channel) return;
    if (channel->getExtension()) channel->getExtension()->clear();
    schema::Channel::Meta* meta = channel->getMeta();
    if (!meta) return;
    meta->clearRetryCount();
    meta->clearMinOfflineTime();
    meta->clearOfflineDelay();
    meta->clearAggregationTime();
    meta->clearTimeout();
    meta->clearHardwareType();
    meta->clearMaxAge();
    meta->clearMaxMembers();
    meta->clearDescription();
    meta->clearLabel();
}

// ---------------------------------------------------------------- life cycle

void DriverChannel::afterCreate()
{
    Document::afterCreate();
    keysUpdated();
}

void DriverChannel::afterUpdate()
{
    Document::afterUpdate();
    keysUpdated();
}

void DriverChannel::onCreate()
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::onCreate %p\n", static_cast<void*>(this));
    setDefaultScannerType(sScannerType);
    // The handle is settled before the member limit, but the two do not depend on each other; the
    // limit follows from the channel type alone.
    validateHandle();
    updateMaxMembers();
}

void DriverChannel::onUpdate()
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::onUpdate %p\n", static_cast<void*>(this));
    validateHandle();
    // Only the member limit depends on hasChanged. The loop below runs on every update, so the
    // channel's devices also pick up new timing when no change is reported.
    if (hasChanged()) updateMaxMembers();
    if (driver::Driver* driver = getDriver()) {
        for (auto& entry : driver->getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(entry.second);
            if (device && device->getChannel() == this) device->updateTransactionTimerAndRetries();
        }
    }
}

void DriverChannel::onDelete()
{
    if (Logger::debugOn()) Logger::debug("DriverChannel::onDelete %p\n", static_cast<void*>(this));
    // Gives the handle back to the driver's range so that it does not stay taken by a channel that
    // is gone.
    if (LonDriver* driver = getLonDriver()) _handle.release(driver->getChannelHandleRange());
}

} // namespace lon_driver
} // namespace kest
