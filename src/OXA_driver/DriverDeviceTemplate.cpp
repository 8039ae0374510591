// What a LON device takes over from the object it replaces, and its answers to the framework's
// template requests.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/LonDriver.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

const std::string kConfigServerType = "/type/dev/configServer";

// The status as the older object had it: set when it was set, gone otherwise.
void takeStatus(schema::Object::Meta& meta, const schema::Object::Meta& older, const std::string& name)
{
    if (util::SchemaUtil::isStatus(older.getStatus(), name, true))
        util::SchemaUtil::setStatus(meta.getStatus(), name, true);
    else
        meta.getStatus().erase(name);
}

} // namespace

bool DriverDevice::isRouterKind() const { return isRouterLt() || isRouterLtIp() || isRouterIp70(); }

void DriverDevice::inheritProperties(const schema::Object& previous)
{
    driver::Device::inheritProperties(previous);
    const auto* older = dynamic_cast<const schema::Device::Meta*>(previous.getMeta());
    auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable());
    if (!older || !meta) return;
    if (older->getProgramId() != meta->getProgramId()) deleteFbs();

    // The Neuron ID belongs to the physical device: a new one from the host waits as the
    // replacement until the replacement rule takes it.
    const std::string ownId = meta->getUniqueId();
    if (!(NeuronId(older->getUniqueId()) == NeuronId(ownId))) {
        if (!ownId.empty()) meta->setReplacementId(ownId);
        meta->setUniqueId(older->getUniqueId());
    }

    auto& links = meta->getLink();
    const auto olderRouter = older->getLink().find(str_router);
    const bool olderHasRouter = olderRouter != older->getLink().end();
    if (olderHasRouter && Logger::debugOn())
        Logger::debug("[DriverDevice::inheritProperties]oldUri: '%s'\n",
                      base::LogText::excerpt(olderRouter->second).c_str());
    auto ownRouter = links.find(str_router);
    if (ownRouter == links.end()) {
        LonDriver* driver = getLonDriver();
        const bool corvex = driver && driver->isInterfaceMode(driver::Driver::DIM_Corvex);
        if (olderHasRouter && !corvex) links.getContainer()[str_router] = olderRouter->second;
    } else {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::inheritProperties]newUri: '%s'\n",
                          base::LogText::excerpt(ownRouter->second).c_str());
        // A placeholder link stands for the pair the older object already had.
        if (olderHasRouter && base::Uri(ownRouter->second).isNeg()) ownRouter->second = olderRouter->second;
    }

    meta->setHandle(older->getHandle());
    takeStatus(*meta, *older, statusOffline);
    if (!isRouterLtIp()) takeStatus(*meta, *older, statusDisabled);
}

void DriverDevice::addToScannerExisting()
{
    // A configuration server is no device of the bus.
    if (getDeviceType().find(kConfigServerType) != std::string::npos) return;
    driver::Device::addToScannerExisting();
}

bool DriverDevice::stopForTemplate(const char* hook)
{
    if (isRni() || isRouterKind()) return true;
    _startTimer.stop();
    _startPending = false;
    if (Logger::debugOn()) Logger::debug("DriverDevice::%s, stop device %s\n", hook, getLogName().c_str());
    return stop();
}

void DriverDevice::onRequestTemplate() { stopForTemplate("onRequestTemplate"); }

void DriverDevice::onRequestTypeForProgId() { stopForTemplate("onRequestTypeForProgId"); }

void DriverDevice::onNoTemplateFound()
{
    if (isRni() || isRouterKind()) return;
    const driver::Driver* owner = getDriver();
    const std::string typeName =
        owner && !owner->getDriverType().empty() ? owner->getDriverType() : LonDriver::str_driverType;
    if (schema::Object::Meta* meta = getMetaChangeable()) meta->setType("/~/type/dev/" + typeName);
    deleteFbs();
    commit();
}

} // namespace lon_driver
} // namespace kest
