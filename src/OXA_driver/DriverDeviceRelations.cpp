// How a LON device follows the documents it links to: a changed interface restarts it on the
// new one, a vanished one stops it; and the tag of a device put on the default channel.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Niface.h"
#include "kest/util/SchemaUtil.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using util::SchemaUtil;

namespace {

const std::string str_sys = "sys";
// These are searched for anywhere in the link path, so longer paths that contain them match too.
// "meta/link/iface" does not occur inside "meta/link/niface", which is why both are tested.
const std::string str_linkIface = "meta/link/iface";
const std::string str_linkNiface = "meta/link/niface";
const std::string str_linkChannel = "meta/link/channel";
const std::string str_linkHost = "meta/link/host";
const std::string str_metaInterface = "meta/interface";
constexpr int32_t kRestartDelayMs = 1000;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

// The path tells which link changed, and the type of the document then picks the handler; a
// document of an unexpected type is ignored. The config server device is told in every case, even
// for links this device does not act on, and only after the device's own handling.
void DriverDevice::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                         const base::JsonSchema& document)
{
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::onRelatedObjectUpdate] '%s', Device: '%s'\n",
                      base::LogText::excerpt(linkPath).c_str(), getLogName().c_str());
    if (contains(linkPath, str_linkIface) || contains(linkPath, str_linkNiface)) {
        if (const auto* iface = dynamic_cast<const schema::Iface*>(&document))
            onRelatedIfaceUpdate(*iface);
        else if (const auto* niface = dynamic_cast<const schema::Niface*>(&document))
            onRelatedNifaceUpdate(*niface);
    } else if (contains(linkPath, str_linkChannel)) {
        // The channel's own handlers follow it.
    } else if (contains(linkPath, str_linkHost)) {
        if (const auto* host = dynamic_cast<const schema::Host*>(&document)) onRelatedHostUpdate(*host);
    }
    if (_cfgSrvDevice) _cfgSrvDevice->onRelatedObjectUpdate(linkPath, linkType, document);
}

void DriverDevice::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType)
{
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::onRelatedObjectDelete] '%s', Device: '%s'\n",
                      base::LogText::excerpt(linkPath).c_str(), getLogName().c_str());
    if (contains(linkPath, str_metaInterface) || contains(linkPath, str_linkNiface)) {
        if (Logger::debugOn())
            Logger::debug("DriverDevice::onReleatedObjectDelete, stop device %s, linkpath: %s\n", getLogName().c_str(),
                          base::LogText::excerpt(linkPath).c_str());
        // Stops at once rather than with a delay: the document is gone, so there is no new
        // interface to start on.
        stop();
    }
    // Passed on for every path, including those that did not stop the device.
    if (_cfgSrvDevice) _cfgSrvDevice->onRelatedObjectDelete(linkPath, linkType);
}

// Compares the interface name as it resolves now with the one the last successful start recorded.
// An empty name stops the target at once, a different one restarts it after a second, and an equal
// one does nothing, so unrelated edits of a linked document do not interrupt traffic. From "eth0"
// to "eth1" restarts; "eth0" again does not. The name comes from this device, while the one
// stopped or restarted is the target, which may be the far side of a router.
void DriverDevice::followInterface(const char* handler, const char* kind, const char* what, DriverDevice* target)
{
    const std::string name = getInterface();
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s] %s update for Device: '%s' update %s from '%s' to '%s'\n", handler, kind, getLogName().c_str(), what, base::LogText::excerpt(_startedInterface).c_str(),
                      base::LogText::excerpt(name).c_str());
    // The target can be null when the caller passes a router's far side; there is then nothing to
    // stop or restart.
    if (!target) return;
    if (name.empty()) {
        if (Logger::debugOn()) Logger::debug("DriverDevice::%s, stop device %s\n", handler, getLogName().c_str());
        target->stop();
    } else if (name != _startedInterface) {
        if (Logger::debugOn()) Logger::debug("DriverDevice::%s, restart device %s\n", handler, getLogName().c_str());
        target->startDelayed(kRestartDelayMs);
    }
}

// The hardware path only shows that the document is complete enough to act on; its value is not
// used here, because followInterface resolves the name again through getInterface.
void DriverDevice::onRelatedIfaceUpdate(const schema::Iface& iface)
{
    if (!iface.getMeta() || !iface.getMeta()->getHardwarePath()) return;
    followInterface("onRelatedIfaceUpdate", "iface", "Hardwarepath", this);
}

void DriverDevice::onRelatedNifaceUpdate(const schema::Niface& niface)
{
    if (!niface.getInet() || !niface.getInet()->getAddress()) return;
    // On an LT/IP router the change of IP address is applied to the far side instead of this
    // device.
    followInterface("onRelatedNifaceUpdate", "niface", "ipAddress", isRouterLtIp() ? getRouterFar() : this);
}

void DriverDevice::onRelatedHostUpdate(const schema::Host& host)
{
    if (!host.getMeta() || !host.getMeta()->getAddress()) return;
    // For an IP-70 router it is again the far side that is stopped or restarted, here after a
    // change of the host document.
    followInterface("onRelatedHostUpdate", "host", "interface", isRouterIp70() ? getRouterFar() : this);
}

// Marks or unmarks a device through the tags in its meta; without meta it does nothing. Each tag
// is looked up before it is written, so repeated calls neither add a tag twice nor remove one that
// is absent.
void DriverDevice::setNoChannelTag(bool set)
{
    schema::Object::Meta* meta = getMeta() ? getMetaChangeable() : nullptr;
    if (!meta) return;
    if (Logger::debugOn())
        Logger::debug("Device %s %s %s\n", getLogName().c_str(), set ? "set" : "reset", tagNoChannel.c_str());
    // A reference into the meta, so the changes below take effect there directly and need no
    // writing back.
    SchemaUtil::Tag& tags = meta->getTag();
    if (set) {
        // The sys tag is added along with the deep tag, but a reset removes only the deep tag. A
        // device that was once marked therefore keeps sys afterwards.
        if (!SchemaUtil::hasTag(tags, str_sys)) {
            if (Logger::debugOn()) Logger::debug("Device %s set tag %s\n", getLogName().c_str(), str_sys.c_str());
            SchemaUtil::setTag(tags, str_sys);
        }
        if (!SchemaUtil::hasDeepTag(tags, tagNoChannel)) {
            if (Logger::debugOn())
                Logger::debug("Device %s set deep tag %s\n", getLogName().c_str(), tagNoChannel.c_str());
            SchemaUtil::setDeepTag(tags, tagNoChannel);
        }
    } else if (SchemaUtil::hasDeepTag(tags, tagNoChannel)) {
        if (Logger::debugOn())
            Logger::debug("Device %s remove deep tag %s\n", getLogName().c_str(), tagNoChannel.c_str());
        SchemaUtil::removeDeepTag(tags, tagNoChannel);
    }
}

} // namespace lon_driver
} // namespace kest
