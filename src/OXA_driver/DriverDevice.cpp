/*
 * Answers what the driver needs to know about a LON device: its kind, its protocol stacks, its
 * functional blocks and data points, and the interface it is reached through. Interface questions
 * are settled from the channel or from the device's own links, which are resolved through
 * documents the driver has cached. Transaction timing is copied from the channel and served from
 * that copy, so a channel change shows only after the update call. The device holds two stacks,
 * one for router types and one for other devices, and gives out plain pointers to them.
 */
#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DevDeleteMessage.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/ProgId.h"
#include "kest/base/NetworkInterface.h"
#include "kest/base/Uri.h"
#include "kest/driver/Fb.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "kest/util/SchemaUtil.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using util::SchemaUtil;

const std::string DriverDevice::str_router = "router";
const std::string DriverDevice::str_niface = "niface";
const std::string DriverDevice::statusUnconfigured = "unconfigured";
const std::string DriverDevice::statusApplicationless = "applicationless";
const std::string DriverDevice::statusConfigured = "configured";
const std::string DriverDevice::statusHardOffline = "hardOffline";
const std::string DriverDevice::statusSoftOffline = "softOffline";
const std::string DriverDevice::cmdCommission = "commission";
const std::string DriverDevice::cmdApplicationState = "applicationState";
const std::string DriverDevice::cmdApplicationDownload = "applicationDownload";
const std::string DriverDevice::cmdQueryStatus = "queryStatus";
const std::string DriverDevice::cmdNameSetConfigServer = "setConfigServer";
const std::string DriverDevice::desiredCommission = "commission";
const std::string DriverDevice::desiredDecommission = "decommission";
const std::string DriverDevice::virtualFbName = "VirtualFb";
const std::string DriverDevice::virtualFbType = "/~/type/fb/LON/0000000000000000-0/VirtualFb";

DriverDevice::DriverDevice()
    : driver::Device(), DriverDeviceProperties(static_cast<driver::Device&>(*this)), DriverDeviceBinding(this)
{
    if (Logger::debugOn())
        Logger::debug("DriverDevice::DriverDevice %p, Device: %s\n", static_cast<void*>(this), getLogName().c_str());
}

// Stops the timer before the members are destroyed, so that it cannot fire into a device that is
// being torn down.
DriverDevice::~DriverDevice() { _startTimer.stop(); }

LonDriver* DriverDevice::getLonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

// True for a non-empty interface name in the meta, a local device or a "niface" link. An "iface"
// link alone does not count, and without meta the answer is false even for a local device.
bool DriverDevice::hasInterface() const
{
    const schema::Device* cfg = getCfg();
    const schema::Device::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta) return false;
    if (meta->getInterface() && !meta->getInterface()->empty()) return true;
    std::string url;
    return isLocal() || getLink(str_niface, url);
}

// Goes by the program id, not by the device type as the tests below do: bytes 3 and 4, counted
// from 0, must both be 1, as in xx xx xx 01 01 xx xx xx. Validity is checked before the bytes are
// read.
bool DriverDevice::isRouter() const
{
    const base::ProgId id = getProgId();
    return id.isValid() && id.getData()[3] == 0x01 && id.getData()[4] == 0x01;
}

bool DriverDevice::isRni() const { return getDeviceType() == DriverUtil::str_typeRni; }
bool DriverDevice::isRouterLt() const { return getDeviceType() == DriverUtil::str_typeRouterLt; }
bool DriverDevice::isRouterLtIp() const { return getDeviceType() == DriverUtil::str_typeRouterLtIp; }
bool DriverDevice::isRouterIp70() const { return getDeviceType() == DriverUtil::str_typeRouterIp70; }

std::string DriverDevice::getLabel() const
{
    const schema::Device* cfg = getCfg();
    const std::string* label = cfg && cfg->getMeta() ? cfg->getMeta()->getLabel() : nullptr;
    return label ? *label : std::string();
}

// A device without a label logs as an empty string, without its type; one labelled "Pump" logs as
// "Pump type: " and the type.
std::string DriverDevice::getLogName() const
{
    const std::string label = getLabel();
    return label.empty() ? label : label + " type: " + getDeviceType();
}

// ---------------------------------------------------------------- look-ups

DriverChannel* DriverDevice::getDriverChannel() const { return dynamic_cast<DriverChannel*>(getChannel()); }

// A router type gets the router stack or null, with no fallback to the internal one. Other devices
// get the internal stack only as an RNI or with an interface, so null does not prove that
// _internalApp is unset. The device keeps ownership of what it returns.
lonstack::LtDeviceStack* DriverDevice::getInternalApp() const
{
    const bool router = isRouterLt() || isRouterLtIp() || isRouterIp70();
    lonstack::LtDeviceStack* app = router ? _routerApp.get() : (isRni() || hasInterface() ? _internalApp.get() : nullptr);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug(router ? "DriverDevice::getInternalApp for LtRouter Device: %s has App: %p, LtaDev: %p\n"
                             : "DriverDevice::getInternalApp for Device: %s has App: %p, LtaDev: %p\n",
                      getLogName().c_str(), static_cast<void*>(_routerApp.get()),
                      static_cast<void*>(_internalApp.get()));
    return app;
}

// Takes ownership and releases the stack held before, so a pointer from getInternalApp must not be
// used across this call. The same goes for setRouterApp.
void DriverDevice::setInternalApp(std::unique_ptr<lonstack::LtDeviceStack> app) { _internalApp = std::move(app); }

void DriverDevice::setRouterApp(std::unique_ptr<lonstack::LtDeviceStack> app) { _routerApp = std::move(app); }

// Searches block by block and returns the first match that has a cfg. The name, written only on a
// hit, is the point's key within its block and does not tell which block that is.
DriverDp* DriverDevice::findDpByNvIndex(int32_t nvIndex, std::string* name) const
{
    for (const auto& block : getFbs()) {
        for (const auto& point : block.second->getDps()) {
            auto* dp = dynamic_cast<DriverDp*>(point.second);
            if (!dp || dp->getHandle() != nvIndex || !dp->getCfg()) continue;
            if (name) *name = point.first;
            return dp;
        }
    }
    return nullptr;
}

driver::Fb* DriverDevice::findFbForName(const std::string& nvName) const
{
    // The number after the last underscore is the index of the wanted block: "nvoTemp_3" looks for
    // block 3. Names such as "nvoTemp", "nvoTemp_" or "nvoTemp_3a" carry no such number and look
    // for the virtual block.
    int32_t wanted = virtualFbIndex;
    const size_t separator = nvName.rfind('_');
    // The length test allows at most 8 digits, so std::stoi cannot overflow. In "nvoTemp_3" the
    // separator is 7 and the size 9: 8 < 9 shows that a digit follows, and 17 > 9 that there are
    // not too many.
    if (separator != std::string::npos && separator + 1 < nvName.size() && separator + 10 > nvName.size() &&
        nvName.find_first_not_of("0123456789", separator + 1) == std::string::npos)
        wanted = std::stoi(nvName.substr(separator + 1));
    driver::Fb* fallback = nullptr;
    for (const auto& block : getFbs()) {
        const schema::fragment::DeviceFb* cfg = block.second->getCfg();
        if (!cfg) continue;
        const int32_t index = cfg->getMeta().getHandle();
        if (index == wanted) return block.second;
        // Remembers the virtual block in case the numbered one does not exist; without either the
        // result is null.
        if (index == virtualFbIndex && !fallback) fallback = block.second;
    }
    return fallback;
}

// Keeps the virtual block single. False means either that it was there already or that addFb
// failed.
bool DriverDevice::addVirtualFb()
{
    for (const auto& block : getFbs())
        if (block.second->getCfg() && block.second->getCfg()->getMeta().getHandle() == virtualFbIndex) return false;
    schema::fragment::DeviceFb fragment;
    fragment.getMeta().setType(virtualFbType);
    fragment.getMeta().setLabel("Virtual Functional Block");
    fragment.getMeta().setHandle(virtualFbIndex);
    return addFb(virtualFbName, &fragment) != nullptr;
}

void DriverDevice::getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const
{
    // A device given the driver's default channel does not take that channel's timing.
    const bool noChannel = hasNoChannelTag();
    timer = noChannel ? defaultTxTimer : _txTimer;
    retries = noChannel ? defaultRetries : _retries;
}

void DriverDevice::updateTransactionTimerAndRetries()
{
    // Without a channel the copied values stay as they were.
    if (const DriverChannel* channel = getDriverChannel()) channel->getTransactionTimerAndRetries(_txTimer, _retries);
}

// ---------------------------------------------------------------- interface

std::string DriverDevice::getInterface(bool& isEthernet, bool& ip70) const
{
    // Both flags get their defaults before the first return, so callers can read them even when
    // the name comes back empty.
    isEthernet = true;
    ip70 = false;
    std::string name;
    if (!getMeta()) return name;
    const DriverChannel* channel = getDriverChannel();
    if (channel) name = channel->getInterface(isEthernet, ip70);
    const LonDriver* driver = getLonDriver();
    // The device's own links are tried only when the channel gave no name and has not ruled out
    // Ethernet. A name from the channel is returned as it is.
    if (!name.empty() || !isEthernet || !driver) return name;
    std::string url;
    if (getLink(DriverChannel::str_iface, url)) {
        // Without a channel, an "iface" link marks the interface as not Ethernet; with one, the
        // channel's answer stands.
        if (!channel) isEthernet = false;
        const schema::Iface* iface = driver->getCachedIface(url);
        const schema::Iface::Meta* meta = iface ? iface->getMeta() : nullptr;
        // The first link present decides: when its document is not cached or not usable, the
        // result is empty and the "niface" and host links are not tried.
        if (!meta || !meta->getHardwarePath() || meta->getHardwarePath()->empty() || !DriverChannel::isUsableInterface(*meta))
            return name;
        name = *meta->getHardwarePath();
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("DriverDevice::getInterface: Found iface: '%s'\n", base::LogText::excerpt(name).c_str());
    } else if (getLink(str_niface, url)) {
        const schema::Niface* niface = driver->getCachedNiface(url);
        if (!niface || !niface->getMeta() || !DriverChannel::isUsableInterface(*niface->getMeta()) || !niface->getInet() ||
            !niface->getInet()->getAddress())
            return name;
        name = *niface->getInet()->getAddress();
        isEthernet = true;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("DriverDevice::getInterface: Found niface address: '%s'\n",
                          base::LogText::excerpt(name).c_str());
    } else if (getLink(driver::Document::str_host, url)) {
        const schema::Host* host = driver->getCachedHost(url);
        const schema::Host::Meta* meta = host ? host->getMeta() : nullptr;
        // Only a host document of the local type may lend its address.
        if (!meta || meta->getHostType() != schema::Host::Meta::HT_Local || !meta->getAddress() ||
            meta->getAddress()->empty())
            return name;
        name = *meta->getAddress();
        isEthernet = true;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("DriverDevice::getInterface: Found host address: '%s'\n",
                          base::LogText::excerpt(name).c_str());
    } else {
        return name;
    }
    // Only the channel can have set ip70, so without one the name stays as the link gave it.
    if (ip70) DriverChannel::toLocalInterface(name);
    return name;
}

std::string DriverDevice::getInterface() const
{
    bool isEthernet = false;
    bool ip70 = false;
    return getInterface(isEthernet, ip70);
}

lonstack::LtLtLogicalChannel* DriverDevice::getLtChannel() const
{
    lonstack::LtLtLogicalChannel* channel = nullptr;
    // The later entry overwrites the earlier, so the internal stack's channel wins over the router
    // stack's. _ltChannel serves only when neither stack has a channel of this class.
    for (const lonstack::LtDeviceStack* app : {_routerApp.get(), _internalApp.get()}) {
        auto* own = app ? dynamic_cast<lonstack::LtLtLogicalChannel*>(app->getChannel()) : nullptr;
        if (own) channel = own;
    }
    return channel ? channel : _ltChannel;
}

// ---------------------------------------------------------------- bus work

driver::Fb* DriverDevice::getFbByIndex(int32_t index, std::string* key) const
{
    // Unlike findFbForName there is no fallback to the virtual block: an unknown index gives null
    // and leaves key untouched.
    for (const auto& block : getFbs()) {
        const schema::fragment::DeviceFb* cfg = block.second->getCfg();
        if (!cfg || cfg->getMeta().getHandle() != index) continue;
        if (key) *key = block.first;
        return block.second;
    }
    return nullptr;
}

void DriverDevice::resetSubnetNode()
{
    setSubnet(0, 0);
    setNodeId(0, 0);
    resetBindingForDestinations();
}

void DriverDevice::stopLSPA() {}

bool DriverDevice::isPathCommissioned()
{
    LonDriver* driver = getLonDriver();
    return driver && driver->isDevicePathCommissioned(*this);
}

bool DriverDevice::isManagementServiceOn() const
{
    const LonDriver* driver = getLonDriver();
    return driver && driver->getManagementService();
}

namespace {

// The Iface document the device's own "iface" link, else its channel's, names.
const schema::Iface* linkedIface(const DriverDevice& device)
{
    // The device's own link wins even when its document is not cached; the channel's link is not
    // tried in that case. Null therefore covers a missing driver, link or document.
    const LonDriver* driver = device.getLonDriver();
    if (!driver) return nullptr;
    std::string url;
    if (!device.getLink(DriverChannel::str_iface, url))
        if (const DriverChannel* channel = device.getDriverChannel()) url = channel->getIfaceLink();
    return url.empty() ? nullptr : driver->getCachedIface(url);
}

} // namespace

bool DriverDevice::isIfaceNetWithLon() const
{
    const schema::Iface* iface = linkedIface(*this);
    // An unknown interface counts as a match, here and in isIfaceNotLonUsb, so true does not prove
    // that an Iface document was found.
    return !iface || DriverUtil::isNetIfaceWithLon(*iface);
}

bool DriverDevice::isIfaceNotLonUsb() const
{
    const schema::Iface* iface = linkedIface(*this);
    return !iface || DriverUtil::isNotLonUsbIface(*iface);
}

// Looks only at the device's own links, in the order iface, niface, host, and does not ask the
// channel. Unlike in getInterface, a link whose document is not cached lets the search go on to
// the next; a cached iface or niface document settles the result, even as empty.
std::string DriverDevice::getLinkIpAddress() const
{
    const LonDriver* driver = getLonDriver();
    if (!driver) return std::string();
    std::string url;
    if (getLink(DriverChannel::str_iface, url)) {
        if (const schema::Iface* iface = driver->getCachedIface(url)) {
            const schema::Iface::Meta* meta = iface->getMeta();
            if (!meta || !meta->getHardwarePath() || meta->getHardwarePath()->empty() ||
                SchemaUtil::isStatus(meta->getStatus(), driver::Device::statusOffline, true))
                return std::string();
            // The hardware path names an interface of this machine, which may hold several IPv4
            // addresses; the first one listed is taken.
            std::vector<base::AddressIp4> addresses;
            if (!base::NetworkInterface::getAddresses(*meta->getHardwarePath(), addresses) || addresses.empty())
                return std::string();
            return addresses.front().toString();
        }
    }
    if (getLink(str_niface, url)) {
        if (const schema::Niface* niface = driver->getCachedNiface(url)) {
            const schema::Niface::Meta* meta = niface->getMeta();
            const bool offline = meta && SchemaUtil::isStatus(meta->getStatus(), driver::Device::statusOffline, true);
            if (offline || !niface->getInet() || !niface->getInet()->getAddress()) return std::string();
            return *niface->getInet()->getAddress();
        }
    }
    // Here the host need not be of the local type, as getInterface demands, and its status is not
    // looked at.
    if (getLink(driver::Document::str_host, url))
        if (const schema::Host* host = driver->getCachedHost(url))
            if (host->getMeta() && host->getMeta()->getAddress()) return *host->getMeta()->getAddress();
    return std::string();
}

} // namespace lon_driver
} // namespace kest
