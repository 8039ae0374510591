/*
 * Connects a scanner function block to the driver framework: data point changes and reports from
 * the bus code enter here, and most of the work is passed to the ScannerAppImpl it owns. Host
 * edits arrive through onDpDatUpdate, detections through deviceDetected, which drops repeats,
 * fills in driver and channel links and then either asks for the type first or passes the device
 * on. The scanning flag lives here but is switched by the impl, so both sides share one state. The
 * block has to be attached to a network interface before a scan can reach a channel.
 */
#include "kest/driver/app/ScannerApp.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/SourceLog.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/app/ScannerAppImpl.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"

#include <unistd.h>

#include <cstdint>
#include <memory>

namespace kest {
namespace driver {
namespace app {

using base::Logger;
using base::LogText;
using base::SourceLog;

// Changes to scan, found, blacklist and existing are acted on in onDpDatUpdate; autoMember and
// automode are instead read on demand by the impl.
const std::string ScannerApp::dpName_scan = "scan";
const std::string ScannerApp::dpName_found = "found";
const std::string ScannerApp::dpName_blacklist = "blacklist";
const std::string ScannerApp::dpName_existing = "existing";
const std::string ScannerApp::dpName_autoMember = "autoMember";
const std::string ScannerApp::dpName_automode = "automode";
const std::string ScannerApp::dpName_count = "count";
const std::string ScannerApp::dpName_error = "error";
const std::string ScannerApp::dpName_executing = "executing";
const std::string ScannerApp::dpName_population = "population";
const std::string ScannerApp::dpName_progress = "progress";
const std::string ScannerApp::dpName_ready = "ready";
const std::string ScannerApp::fbName = "scanner";
// The first two name the lists inside "existing". The second is also the system tag that decides
// which of those lists a device belongs to.
const std::string ScannerApp::str_installed = "installed";
const std::string ScannerApp::str_autoinstall = "autoinstall";
const std::string ScannerApp::str_autoBlacklisted = "autoBlacklisted";

ScannerApp::ScannerApp() : _impl(std::make_unique<ScannerAppImpl>(*this))
{
    if (Logger::debugOn()) Logger::debug("[ScannerApp::ScannerApp]\n");
}

ScannerApp::~ScannerApp()
{
    if (Logger::debugOn()) Logger::debug("[ScannerApp::~ScannerApp]\n");
    // The interface must never hand out a deleted scanner.
    _impl->detachFromInterface();
    _impl.reset();
}

// attachToInterface fetches the device again through getDevice, so the base class has to be told
// about it first. Devices of other categories are accepted but give the scanner no interface.
void ScannerApp::setDevice(Device* device)
{
    Fb::setDevice(device);
    if (device && device->getCategory() == Device::Cat_NetworkInterface) _impl->attachToInterface();
}

void ScannerApp::afterCreate()
{
    Fb::afterCreate();
    _impl->initExistingDp();
}

void ScannerApp::beforeDelete()
{
    Fb::beforeDelete();
    _impl->detachFromInterface();
}

// A value of the wrong type never reaches the impl: for "scan" it is logged, for "found" and
// "blacklist" it is dropped silently. An update of "existing" only prunes ids the driver no longer
// knows.
void ScannerApp::onDpDatUpdate(const std::string& dpId, Dp& dp)
{
    if (Logger::debugOn()) Logger::debug("[ScannerApp::onDpUpdate] dp = '%s'\n", LogText::excerpt(dpId).c_str());
    const json::Value* value = getDpValueObj(dpId);
    if (!value) return;
    if (dpId == dpName_scan) {
        if (value->isBoolean())
            _impl->onDpUpdate_scan(value->asBool());
        else
            Logger::warning("[ScannerApp::onDpUpdate] invalid dp type '%s' for 'scan'\n",
                            json::toString(value->getType()));
    } else if (dpId == dpName_found) {
        if (value->isObject()) _impl->onDpUpdate_found(*value);
    } else if (dpId == dpName_blacklist) {
        if (value->isObject()) _impl->onDpUpdate_blacklist(*value);
    } else if (dpId == dpName_existing) {
        _impl->cleanupNonexistingDeviceId();
    }
    (void)dp;
}

// The set is emptied first, so a scanner without channel or driver reports no ids rather than
// stale ones. Channels are compared by pointer, and a negative id marks a device that is not
// confirmed yet, which is left out.
void ScannerApp::getDeviceIds(std::set<int32_t>& ids)
{
    ids.clear();
    Device* device = getDevice();
    Channel* channel = device ? device->getChannel() : nullptr;
    Driver* driver = getDriver();
    if (!channel || !driver) {
        if (Logger::debugOn()) Logger::debug("[ScannerApp::getDeviceIds] no channel\n");
        return;
    }
    for (const auto& entry : driver->getDevices()) {
        const Device* other = entry.second;
        if (!other || other->getChannel() != channel) continue;
        const schema::Device* cfg = other->getCfg();
        if (cfg && cfg->getMeta() && cfg->getMeta()->getId() >= 0) ids.insert(cfg->getMeta()->getId());
    }
}

// With these defaults the "autoMember" mode alone decides whether a detected device is created or
// just listed; a plug-in overrides them to change that.
ScannerApp::AllowCreation ScannerApp::createAllowed(const std::string&, const schema::Device&) { return AC_Allowed; }
bool ScannerApp::scannerEnabled() { return true; }
bool ScannerApp::forceCreate() { return false; }
bool ScannerApp::forceExtendedMode() { return false; }

bool ScannerApp::isScanning(const std::string&) { return _scanning; }

// Takes ownership of device at once, so each early return frees it. A scanner type that does not
// match is logged, but the detection still goes on.
void ScannerApp::deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType)
{
    std::unique_ptr<schema::Device> owned(device);
    if (!scannerType.empty() && scannerType != getType())
        Logger::warning("[ScannerApp::deviceDetected] called on wrong scanner, expected '%s' but got '%s'\n",
                        LogText::excerpt(getType()).c_str(), LogText::excerpt(scannerType).c_str());
    std::set<std::string>& seen = _impl->getSeen();
    if (seen.count(identifier)) {
        if (Logger::debugOn())
            Logger::debug("[ScannerApp::deviceDetected] ignore already scanned device with identifier '%s'\n",
                          LogText::excerpt(identifier).c_str());
        return;
    }
    if (Logger::debugOn())
        SourceLog::at(Logger::DEBUG, "ScannerApp.cpp", __LINE__, __PRETTY_FUNCTION__, "Device: '%s'\n",
                      LogText::excerpt(identifier).c_str());
    // Identifiers are remembered only during a scan. Outside one, a device that reports again is
    // handled again, for instance after its entry was removed.
    if (_scanning) seen.insert(identifier);
    // Without a description there is nothing to list or create, so the find raises "population"
    // but not "count".
    if (!owned) {
        _impl->increaseCount(false);
        return;
    }
    Driver* driver = getDriver();
    schema::Device::Meta* meta = owned->getMeta();
    if (meta && driver) meta->setDriver(driver->getUri().toString());
    // A link that came with the device wins; only a missing or empty one is replaced by the
    // scanner's own channel.
    if (meta && !_impl->getEmptyChannelAllowed()) {
        auto link = meta->getLink().find(Device::str_channel);
        const bool hasChannel = link != meta->getLink().end() && !link->second.empty();
        Device* own = getDevice();
        Channel* channel = own ? own->getChannel() : nullptr;
        if (!hasChannel && channel) meta->getLink()[Device::str_channel] = channel->getUri().toString();
    }
    // The request handler now owns the device. typeReceived is the way back in and continues with
    // the same steps as the direct call below.
    if (meta && driver && !driver->isInterfaceMode(Driver::DIM_Corvex) && !meta->getProgramId().empty()) {
        _impl->getRequestHandler().requestType(identifier, owned.release());
        return;
    }
    _impl->internalDeviceDetected(identifier, owned.release());
}

void ScannerApp::setScanProgress(int percent, const json::Value* details, const std::string&)
{
    _impl->setScanProgress(percent, details);
}

void ScannerApp::scanComplete(const std::string&)
{
    if (Logger::debugOn()) Logger::debug("[ScannerApp::scanComplete]\n");
    // One completion is queued; it is carried out at once when nothing is pending,
    // else once the requests made before it have been answered.
    _impl->scanComplete();
}

void ScannerApp::scanError(const std::string& error, const std::string&)
{
    if (Logger::debugOn()) Logger::debug("[ScannerApp::scanError] '%s'\n", LogText::excerpt(error).c_str());
    _impl->scanError(error);
}

// Reads the data point afresh, so the call also refreshes the mode the impl has stored. "extended"
// counts as auto-member mode just like "true".
bool ScannerApp::getIsAutoMemberMode()
{
    if (!_impl) return false;
    _impl->determineAutoMember();
    return _impl->getAutoMember() != ScannerAppImpl::AM_False;
}

void ScannerApp::setDriverTypeAllowed(bool allowed) { _impl->setDriverTypeAllowed(allowed); }
void ScannerApp::setEmptyChannelAllowed(bool allowed) { _impl->setEmptyChannelAllowed(allowed); }
void ScannerApp::cleanupNonexistingDeviceId() { _impl->cleanupNonexistingDeviceId(); }

} // namespace app
} // namespace driver
} // namespace kest
