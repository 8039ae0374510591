// The statuses of a LON device: its node state, the statuses derived from the others, and
// the transceiver names of the channel it runs on.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/base/Logger.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using schema::fragment::Cmd;
using util::SchemaUtil;

const std::string DriverDevice::statusPortConflict = "portConflict";
const std::string DriverDevice::statusWrongDomain = "wrongDomain";
const std::string DriverDevice::statusCommandFailed = "commandFailed";
const std::string DriverDevice::statusCfgSrvMaintenance = "cfgSrvMaintenance";
const std::string DriverDevice::statusDisabled = "disabled";
const std::string DriverDevice::tagNoChannel = "sys/noChannel";
const std::string DriverDevice::cmdWink = "wink";
const std::string DriverDevice::cmdWaitForServicePin = "waitForServicePin";
const std::string DriverDevice::cmdUpdateCpValues = "updateCpValues";
const std::string DriverDevice::cmdReadCpValues = "readCpValues";
const std::string DriverDevice::cmdReadDpValues = "readDpValues";

namespace {

const std::string str_noChannel = "noChannel";
const std::string str_unknown = "Unknown";

} // namespace

// Without metadata the answer is false for either value, so a false result for hasStatus(name,
// true) does not by itself mean that hasStatus(name, false) would be true.
bool DriverDevice::hasStatus(const std::string& name, bool value) const
{
    // An absent status reads as false.
    const schema::Object::Meta* meta = getMeta();
    return meta && SchemaUtil::isStatus(meta->getStatus(), name, value);
}

void DriverDevice::setStatusFlag(const std::string& name, bool value)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("DriverDevice::%s Status %s for Device: %s\n", value ? "Set" : "Delete", name.c_str(),
                      getLogName().c_str());
    updateStatus(name, value);
}

bool DriverDevice::hasNoChannelTag() const { return hasSysTag(str_noChannel); }

bool DriverDevice::isDisabled() const
{
    // Only an explicit enabled=false disables the device. A missing configuration, missing
    // metadata or an unset field reads as not disabled.
    const schema::Device* cfg = getCfg();
    const schema::Device::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    return meta && meta->hasEnabled() && !meta->getEnabled();
}

// Maps the node state to at most one of five statuses that exclude each other. State 4, for
// example, sets statusConfigured and turns the other four off.
void DriverDevice::setStatus(int32_t state, bool goOnline)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::set Status %d for Device: %s\n", state, getLogName().c_str());
    if (getMeta()) {
        // Stays null for a state the switch does not list, such as 0; the loop below then turns
        // all five statuses off.
        const std::string* on = nullptr;
        switch (state) {
        case 2:
        case 10: on = &statusUnconfigured; break;
        case 3: on = &statusApplicationless; break;
        case 4: on = &statusConfigured; break;
        case 6:
        case 14: on = &statusHardOffline; break;
        case 12: on = &statusSoftOffline; break;
        default: break;
        }
        for (const std::string* name : {&statusApplicationless, &statusSoftOffline, &statusHardOffline,
                                        &statusUnconfigured, &statusConfigured}) {
            // Compares addresses, not texts. This works because both the switch and this list
            // point at the same static members, so a copied string here would never match.
            const bool value = name == on;
            // A status that already reads as wanted is not written, so unchanged metadata is not
            // requested for change.
            if (hasStatus(*name, value)) continue;
            if (schema::Object::Meta* meta = getMetaChangeable()) SchemaUtil::setStatus(meta->getStatus(), *name, value);
        }
        // Runs even when no status changed, but not for a device without metadata.
        requestDesiredCommands();
    }
    // Without goOnline the maintenance status keeps its former value here, although the statuses
    // it is derived from may just have changed.
    if (!goOnline) return;
    // Must follow the loop above, as it reads the statuses written there.
    updateMaintenanceStatus();
    // Going online runs the framework's online path (function blocks, poll) once.
    setOnline(true);
}

// Derived afresh from seven statuses: one that is set is enough. Code that changes one of them has
// to call this afterwards, as validatePort does for statusPortConflict. Neither statusDisabled nor
// statusCommandFailed counts.
void DriverDevice::updateMaintenanceStatus()
{
    bool maintenance = false;
    for (const std::string* name : {&statusSoftOffline, &statusHardOffline, &statusApplicationless,
                                    &statusUnconfigured, &statusPortConflict, &statusWrongDomain,
                                    &statusCfgSrvMaintenance})
        maintenance = maintenance || hasStatus(*name, true);
    setMaintenanceStatus(maintenance);
}

void DriverDevice::updateCommandFailedStatus()
{
    // Recomputed over the whole list each time, so the success of one command does not clear the
    // status while another listed command is still in PS_Error.
    bool failed = false;
    for (const std::string* name :
         {&cmdCommission, &cmdApplicationDownload, &cmdApplicationState, &cmdFetchProgramId, &cmdReset,
          &cmdQueryDomain, &cmdQueryStatus, &cmdWink, &cmdWaitForServicePin, &cmdUpdateCpValues, &cmdReadCpValues,
          &cmdReadDpValues})
        failed = failed || isCommandInState(*name, {Cmd::PS_Error});
    setStatusFlag(statusCommandFailed, failed);
}

void DriverDevice::checkTransceiverType(bool fromOtherSide)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::checkTransceiverType for Device: %s\n", getLogName().c_str());
    lonstack::LtDeviceStack* app = getInternalApp();
    // Without an internal stack there is no channel to ask; the far side of a router is then not
    // visited from here either.
    if (!app) return;
    std::string type;
    std::string subType;
    DriverUtil::getTransceiverNames(app->getChannel(), type, subType);
    // An empty or "Unknown" subtype leaves the stored hardware names as they are, so a failed
    // lookup does not wipe out names found earlier.
    if (!subType.empty() && subType != str_unknown) {
        if (auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable())) {
            meta->setHardwareType(type);
            meta->setHardwareSubType(subType);
        }
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DriverDevice::checkTransceiverType: type: %s subType: %s for Device: %s\n", type.c_str(),
                      subType.c_str(), getLogName().c_str());
    const bool router = isRouterLt() || isRouterLtIp() || isRouterIp70();
    // fromOtherSide ends the recursion. The first side calls the far one with true, and that one
    // does not call back.
    if (router && !fromOtherSide)
        if (DriverDevice* far = getRouterFar()) far->checkTransceiverType(true);
}

} // namespace lon_driver
} // namespace kest
