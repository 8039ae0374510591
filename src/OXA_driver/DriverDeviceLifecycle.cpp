// The life of a LON device: creation, update and deletion, the delayed start and its dispatch
// by kind, the stop, and the way back online.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DevDeleteMessage.h"
#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/SysLogMessage.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/LtStatus.h"

#include <cstdio>

namespace kest {
namespace lon_driver {

using base::Logger;
using schema::fragment::Cmd;

namespace {

// The files the stack keeps for a device, by its handle, below the persistence folder.
const char* const kPersistenceFormats[] = {"%s%s/IMG%d.dat", "%s%s/nodedef%d.dat", "%s%s/LTIP_routerConfig%d.dat"};

// The key index may have moved the handle to this device already: only a device that still
// has it counts.
bool isHandleOfAnother(LonDriver& driver, int32_t handle, const DriverDevice& self)
{
    // The used set of the range also holds this device's own handle, so membership alone proves no
    // conflict. The devices themselves are asked.
    for (const auto& entry : driver.getDevices()) {
        // An entry of another class gives null and is skipped.
        const auto* other = dynamic_cast<const DriverDevice*>(entry.second);
        if (other && other != &self && other->getHandle() == handle) return true;
    }
    return false;
}

// The queue owns the message once push succeeds. When push refuses it, ownership stays here and
// the message is deleted, so callers can pass a new object and forget it.
void post(LonDriver& driver, base::Message* message)
{
    if (!driver.getMessageQueue()->push(message)) delete message;
}

} // namespace

// ---------------------------------------------------------------- creation, update, deletion

void DriverDevice::onCreate()
{
    // The steps build on each other: the base class first, then Neuron ID and handle are settled,
    // then the delayed start is armed and the configuration validated, and the interface is loaded
    // last.
    driver::Device::onCreate();
    if (Logger::debugOn())
        Logger::debug("DriverDevice::onCreate [id=%d] Type: %s, Device: %s\n", getId(), getDeviceType().c_str(),
                      getLogName().c_str());
    LonDriver* driver = getLonDriver();
    if (driver) {
        const NeuronId id = getUniqueId();
        // An invalid Neuron ID never counts as a duplicate, so several devices without one can
        // exist side by side.
        DriverDevice* other = id.isValid() && driver->isDoubleNeuronId(*this) ? driver->findDeviceWithSameNeuronId(*this)
                                                                             : nullptr;
        // A handle another device has, or one outside the range, is replaced.
        if (hasHandle()) {
            // With a range of 1 to 100, handle 150 is cleared as out of range. Handle 20 is
            // cleared only if it is marked as used and another device reports 20 as well; if this
            // device alone has it, it stays.
            const IdRange& range = driver->getDeviceNumberRange();
            const int32_t handle = getHandle();
            if (handle == range.getInvalid() || handle < range.getFirst() || handle > range.getLast() ||
                (range.getUsed().count(handle) != 0 && isHandleOfAnother(*driver, handle, *this)))
                clearHandle();
        }
        if (other) {
            // The ID is taken from the device and from its configuration, so this device no longer
            // carries the one that belongs to the other. The deletion itself is posted as a
            // message and not run inside this hook.
            setUniqueId(NeuronId());
            if (auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable())) meta->setUniqueId(std::string());
            post(*driver, new SysLogMessage(3, "LON",
                                            "Cannot create Device with UniqueId: " + id.toString() +
                                                " UniqueId already present in device with Id: " +
                                                std::to_string(other->getId())));
            post(*driver, new DevDeleteMessage(getRID()));
            // The device goes: it takes nothing more.
            return;
        }
    }
    // A config server skips start, validation and binding work, but still loads its interface and
    // is checked below.
    if (!isConfigServer()) {
        const bool routerKind = isRouterLt() || isRouterLtIp() || isRouterIp70();
        if ((routerKind || isRouter()) && hasInterface()) {
            // Mode 5 is not kept on a router side with an interface; it becomes 3, which the log
            // line calls Repeater.
            if (getRouterMode() == 5) {
                if (Logger::debugOn())
                    Logger::debug("DriverDevice::onCreate Set Router mode to Repeater for Device: %s\n",
                                  getLogName().c_str());
                setRouterMode(3);
            }
        } else if (routerKind || isRouter()) {
            checkExternalRouterType();
        }
        // This stops the device and arms the timer. The start itself waits for onTimer, so the
        // defaults, template and validations below are applied first.
        startDelayedAfterChange("onCreate");
        // The framework's creation has entered the device in its scanner's existing devices.
        setRniDefaults();
        loadTemplateOnCreate();
        runValidations();
        takeChannelTiming();
        // While the driver is still initializing, these steps are left out for the single device.
        // Once it is running, a new device must be checked against its router side and all
        // bindings worked out again.
        if (driver && driver->isDriverInitialized()) {
            validateRouterSide();
            if (isDisabled() && !isRni())
                if (auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable())) meta->setEnabled(true);
            driver->reCalculateAllBindings();
        }
    }
    ++_recorded.interfaceLoads;
    loadInterface();
    checkConfigServerObject();
    // Local devices created during the driver's initialization are asked to commission, provided a
    // management service exists. RNI devices are left out.
    if (driver && !driver->isDriverInitialized() && isLocal() && !isRni() && driver->getManagementService())
        setCommissionRequest(true);
}

// Validates the changed configuration and restarts the device only if something really changed. A
// router's far side gets the label and mode, and a network interface device passes its domain on
// to the driver.
void DriverDevice::onUpdate()
{
    driver::Device::onUpdate();
    if (Logger::debugOn())
        Logger::debug("DriverDevice::onUpdate [id=%d] %p, Device: %s\n", getId(), static_cast<void*>(this),
                      getLogName().c_str());
    LonDriver* driver = getLonDriver();
    // A duplicate Neuron ID costs an existing device only the ID, whereas onCreate has the whole
    // device deleted.
    if (driver && getUniqueId().isValid() && driver->isDoubleNeuronId(*this)) setUniqueId(NeuronId());
    if (!isConfigServer()) {
        runValidations();
        // Asked for again on each update until the program ID is valid.
        if (!getProgId().isValid()) requestCommand(cmdFetchProgramId);
        if (hasChanged()) {
            startDelayedAfterChange("onUpdate");
            if (DriverDevice* far = getRouterFar()) {
                const std::string label = getLabel();
                // An empty label is not copied, so it cannot wipe the one the far side has.
                if (!label.empty())
                    if (schema::Object::Meta* meta = far->getMetaChangeable()) meta->setLabel(label);
                far->setRouterMode(getRouterMode());
            }
            checkStatus();
        }
        if (driver && isNi()) {
            const DomainId domain = getDomainId(0);
            // The comparison keeps an unchanged domain from being spread again. The driver takes
            // the new domain first, then the devices are updated.
            if (!(domain == driver->getDomain())) {
                driver->setDomain(domain);
                driver->updateDevicesDomain();
            }
        }
        checkNeuronId();
        validateRouterSide();
        takeChannelTiming();
    }
    if (hasInterface()) addToScannerExisting();
    checkConfigServerObject();
    if (_cfgSrvDevice) _cfgSrvDevice->onUpdate();
    setStatusFlag(statusIfComplete, true);
}

void DriverDevice::runValidations()
{
    validatePort();
    validateHandle();
    validateInterface();
    validateNeuronID();
    validateReplacementId();
    validateProgId();
}

// The hook text only names the caller in the log. Most kinds arm their own timer; an IP-852 side
// arms its far side's timer and takes over that side's interface port. Without a far side nothing
// happens.
void DriverDevice::startDelayedAfterChange(const char* hook)
{
    if (!isRouterLtIp()) {
        if (Logger::debugOn()) Logger::debug("DriverDevice::%s, delayed start device %s\n", hook, getLogName().c_str());
        startDelayed(startDelayMs);
        return;
    }
    // An IP-852 side is started through its LonTalk side, once that is there.
    DriverDevice* far = getRouterFar();
    if (!far) return;
    if (Logger::debugOn())
        Logger::debug("DriverDevice::%s, delayed start Router device %s\n", hook, getLogName().c_str());
    far->startDelayed(startDelayMs);
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]: Set IfacePort to: %s for dev: %s\n", hook,
                      base::LogText::excerpt(far->getIfacePort()).c_str(), getLogName().c_str());
    setIfacePort(far->getIfacePort());
}

// Builds the names from the database folder, the persistence folder and the handle. With "/db/",
// "lon" and handle 7 the first is "/db/lon/IMG7.dat". No separator is added between the two
// folders, and without a driver the list is empty.
std::vector<std::string> DriverDevice::getPersistenceFiles() const
{
    std::vector<std::string> files;
    const driver::Driver* owner = getDriver();
    if (!owner) return files;
    const std::string db = owner->getDbDir();
    for (const char* format : kPersistenceFormats) {
        // The first snprintf only measures, without counting the terminator. For
        // "/db/lon/IMG7.dat" it gives 16, the buffer gets 17 characters for the second call, and
        // resize cuts the terminator off again.
        const int needed = std::snprintf(nullptr, 0, format, db.c_str(), LonDriver::str_persistFolder.c_str(), getHandle());
        std::string path(static_cast<size_t>(needed) + 1, '\0');
        std::snprintf(&path[0], path.size(), format, db.c_str(), LonDriver::str_persistFolder.c_str(), getHandle());
        path.resize(static_cast<size_t>(needed));
        files.push_back(path);
    }
    return files;
}

// Takes the device out step by step: pending start, Neuron ID and handle, persistence, the running
// application, then the router's other side. The base class comes last because the steps before it
// still use the device's handle, driver and far side.
void DriverDevice::onDelete()
{
    // Timer and flag are cleared together. A timer event that still arrives finds _startPending
    // false and starts nothing.
    _startTimer.stop();
    _startPending = false;
    LonDriver* driver = getLonDriver();
    const bool withInterface = hasInterface();
    if (!isConfigServer()) {
        if (driver) {
            if (withInterface) driver->freeNeuronId(getHandle());
            // Every device gives its handle back, so that a device created again keeps it.
            if (hasHandle()) {
                driver->getDeviceNumberRange().release(getHandle());
                if (Logger::debugOn())
                    Logger::debug("DriverDevice::onDelete Device: %s, Release Handle with Index: %d\n",
                                  getLogName().c_str(), getHandle());
            }
            // Only a device without an interface, one out on the bus, is told to decommission.
            if (!withInterface) sendDecommission();
        }
        // Has to come before stop(), which destroys the application. If none is running, the files
        // are deleted by name, and that needs a handle.
        if (lonstack::LtDeviceStack* app = getInternalApp()) {
            app->resetPersistence();
        } else if (withInterface && hasHandle()) {
            for (const std::string& file : getPersistenceFiles()) lonstack::LtIpDeleteFile(file.c_str());
        }
        if (Logger::debugOn()) {
            Logger::debug("DriverDevice::onDelete [id=%d] %p, Device: %s\n", getId(), static_cast<void*>(this),
                          getLogName().c_str());
            Logger::debug("DriverDevice::onDelete, stop device %s\n", getLogName().c_str());
        }
        // Set before stop(), which then leaves the run state alone.
        _deleting = true;
        stop();
        // Both sides of a router go together; the other one later, outside this hook.
        DriverDevice* far = isRouter() ? getRouterFar() : nullptr;
        // The check against this keeps a device from posting a deletion for itself.
        if (driver && far && far != this) post(*driver, new DevDeleteMessage(far->getRID()));
    }
    // What the driver made itself it makes again when it is missing.
    if (driver && withInterface) driver->getCheckInitialObjectsTimer().start(driver, checkInitialObjectsAfterDeleteMs, false);
    deleteCfgSrvDriverDevice();
    driver::Device::onDelete();
}

// ---------------------------------------------------------------- timers, start and stop

void DriverDevice::onTimer(base::Timer& timer)
{
    // Timers are told apart by address. The start and config server timers go on to the base
    // class; a timer the file transfer takes ends here.
    if (&timer == &_startTimer) {
        if (_startPending) {
            Logger::info("Device '%s' is '%s'\n", base::LogText::excerpt(getLabel()).c_str(),
                         isEnabled() ? "enabled" : "disabled");
            _startPending = false;
            // Interface and enabled state are read when the timer fires, not when it was armed. A
            // device disabled during the delay is therefore stopped and not started.
            const std::string name = getInterface();
            if (!name.empty() && isEnabled()) {
                start();
            } else {
                if (Logger::debugOn())
                    Logger::debug("DriverDevice::onTimer, stop device %s, Status: %s, Interface: %s\n",
                                  getLogName().c_str(), isEnabled() ? "enabled" : "disabled",
                                  base::LogText::excerpt(name).c_str());
                stop();
            }
        }
    } else if (&timer == &_cfgSrvCheckTimer) {
        HandleCheckConfigServer();
    } else if (onFileTransferTimer(timer)) {
        return;
    }
    driver::Device::onTimer(timer);
}

// Stops at once and starts later through onTimer. The result is false without an interface,
// otherwise whatever the timer reports.
bool DriverDevice::startDelayed(int32_t ms)
{
    if (!hasInterface()) return false;
    if (Logger::debugOn()) Logger::debug("DriverDevice::startDelayed, stop device %s\n", getLogName().c_str());
    // This also clears _startedInterface. Otherwise start() would take the device as already
    // running on the same interface and return.
    stop();
    _startPending = true;
    return _startTimer.start(this, ms, false);
}

// Chooses the way to start by device kind. Routers go through startRouter, RNI and NI devices have
// their own methods, and what is left becomes a host device in startInternal. The order of the
// tests decides when a device answers to more than one kind.
void DriverDevice::start()
{
    ++_recorded.starts;
    LonDriver* driver = getLonDriver();
    if (!driver || !hasInterface()) return;
    if (Logger::debugOn()) Logger::debug("DriverDevice::start '%s'\n", getLogName().c_str());
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    // Already running there.
    if (!name.empty() && name == _startedInterface) return;
    DriverDevice* subject = this;
    DriverDevice* far = getRouterFar();
    // A router is started from one side only: both IP kinds hand the call to their far side, and
    // without a far side nothing is started.
    if (isRouterIp70()) {
        if (far) {
            far->startRouter();
            subject = far;
        }
    } else if (isRouterLtIp()) {
        if (far) far->startRouter();
    } else if (isRouterLt()) {
        // This side starts the router itself, but only if the far side is one of the two IP kinds.
        if (far && (far->isRouterLtIp() || far->isRouterIp70())) {
            startRouter();
            subject = far;
        }
    } else if (isRni()) {
        checkIPLtConfig(isEthernet);
        startRNI();
    } else if (isNi()) {
        checkIPLtConfig(isEthernet);
        startNI();
    } else {
        checkIPLtConfig(isEthernet);
        startInternal();
    }
    // A refused key leaves the channel and the host's text as they were.
    if (subject->setIpAuthentication()) subject->getIpAuthentication();
    checkTransceiverType(false);
}

// Releases what a start has built, applications before channels. The result is that of the last
// channel closing, not whether something was running. A second call in a row finds the pointers
// empty and the name clear, so it leaves Neuron ID and run state untouched.
bool DriverDevice::stop()
{
    ++_recorded.stops;
    if (!hasInterface()) return false;
    if (Logger::_logLevel >= Logger::INFO) Logger::info("DriverDevice::stop '%s'\n", getLogName().c_str());
    bool deleted = false;
    const bool routerKind = isRouterLt() || isRouterLtIp() || isRouterIp70();
    if (routerKind) {
        DriverDevice* far = getRouterFar();
        // stopRouter takes down both sides in one call.
        if (far || isRouterLt()) deleted = stopRouter();
        // The far side shares the router's life, so its name is cleared too; otherwise its next
        // start() would return early.
        if (far) far->_startedInterface.clear();
    }
    // The stack's Neuron ID of the handle is given back only when the device took one.
    const bool ran = _internalApp || _routerApp || !_startedInterface.empty();
    // Like ran, this is worked out before the application is reset below, since both depend on it.
    const bool node = isNi() && _internalApp;
    if (_internalApp) {
        // Fetched while the application still exists, for the comparison with _ltChannel below.
        lonstack::LtLtLogicalChannel* native = getLtChannel();
        std::unique_ptr<lonstack::LtLogicalChannel> ipChannel;
        // The application goes before the channel it runs on.
        _internalApp.reset();
        ipChannel.swap(_ipChannel);
        ipChannel.reset();
        if (native && native == _ltChannel) {
            deleted = closeLtChannel(_ltChannel);
            // Clearing the pointer keeps the check further down from closing the same channel a
            // second time.
            _ltChannel = nullptr;
        }
        if (Logger::_logLevel >= Logger::INFO) Logger::info("stop internal Device: '%s'\n", getLogName().c_str());
    }
    // The IP-70 channel belongs to this device and must outlive the application, which was reset
    // above.
    _ownChannel.reset();
    // A channel left by a start that built no application.
    if (!_routerApp) _ipChannel.reset();
    // Catches a native channel that the block above did not reach because there was no
    // application.
    if (_ltChannel) {
        deleted = closeLtChannel(_ltChannel);
        _ltChannel = nullptr;
    }
    // A negative handle has no entry in the stack to clear.
    if (ran && getHandle() >= 0) lonstack::LtPlatform::clearUniqueId(getHandle());
    _startedInterface.clear();
    // A device that goes shows no run state any more.
    if (!_deleting && (node || ran)) setRunState(false);
    if (Logger::debugOn()) Logger::debug("DriverDevice::stopped '%s'\n", getLogName().c_str());
    return deleted;
}

// Shuts down the far side first and then this one. Sides without a router application are skipped,
// and without one on this side the method returns false at once.
bool DriverDevice::stopRouter()
{
    if (!_routerApp) return false;
    bool deleted = false;
    DriverDevice* far = getRouterFar();
    for (DriverDevice* side : {far, this}) {
        if (!side || !side->_routerApp) continue;
        // Read before the shutdown, so the channel can still be compared once the application is
        // gone.
        lonstack::LtLtLogicalChannel* native = side->getLtChannel();
        // The application is shut down and destroyed before its channel, as in stop().
        side->_routerApp->shutDown();
        side->_routerApp.reset();
        if (side->getHandle() >= 0) lonstack::LtPlatform::clearUniqueId(side->getHandle());
        // An IP channel is owned by the side and simply released. A native one is closed through
        // the driver, and only that closing sets the result.
        if (side->_ipChannel) {
            side->_ipChannel.reset();
        } else if (native && native == side->_ltChannel) {
            if (LonDriver* driver = side->getLonDriver()) deleted = driver->closeLtChannel(side->_ltChannel);
            side->_ltChannel = nullptr;
        }
    }
    if (Logger::_logLevel >= Logger::INFO) Logger::info("stop Router: '%s'\n", getLogName().c_str());
    return deleted;
}

// ---------------------------------------------------------------- online

bool DriverDevice::canTryGoOnline() const
{
    const LonDriver* driver = getLonDriver();
    // Network management mode 2 rules out attempts to go online, and without a network interface
    // device there is nothing to ask through.
    if (!driver || driver->getNetworkManagementMode() == 2) return false;
    return driver->getNetworkInterfaceDevice() != nullptr;
}

// Works from the cheapest evidence to the dearest: failed commands, the present state, the data
// points, the driver's own application, and last a status query over the bus. The first step that
// settles the matter ends the attempt.
void DriverDevice::tryGoOnline()
{
    if (Logger::debugOn()) Logger::debug("[DriverDevice::tryGoOnline]\n");
    if (!canTryGoOnline()) {
        if (Logger::debugOn()) Logger::debug("[Device::tryGoOnline] currently not possible\n");
        return;
    }
    // After a failed commission, application state or download command the device is not set
    // online. Its status is queried instead, and not again while such a query is requested or
    // running.
    if (isCommandInState(cmdCommission, {Cmd::PS_Error}) || isCommandInState(cmdApplicationState, {Cmd::PS_Error}) ||
        isCommandInState(cmdApplicationDownload, {Cmd::PS_Error})) {
        if (!isCommandInState(cmdQueryStatus, {Cmd::PS_Request, Cmd::PS_Pending})) requestCommand(cmdQueryStatus);
        return;
    }
    if (getOnline()) return;
    // One bus point that gets online is enough; the remaining points are not tried.
    for (auto& block : getFbs())
        for (auto& point : block.second->getDps())
            if (point.second->isBusDp() && point.second->tryGoOnline()) return;
    // A device with an interface is run by the driver, so a running application is proof enough
    // and nothing is sent to the bus.
    if (hasInterface()) {
        if (_internalApp) setOnline(true);
        return;
    }
    // The guard lives to the end of the method, so a lock taken through getHostNI also covers the
    // query.
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return;
    BusTarget target;
    lonstack::LtStatus status;
    // A failed query changes nothing; the device is simply not set online.
    if (addressedTarget(target, true) && ni->queryStatus(&target.id, target.timer, target.retries, status, target.farSide))
        setOnline(true);
}

void DriverDevice::requestCommand(const std::string& name)
{
    driver::CmdTableWrapper commands(&getCommandTable());
    commands[name].setRequest();
}

// ---------------------------------------------------------------- channel and template hooks

void DriverDevice::setDefaultChannel()
{
    LonDriver* driver = getLonDriver();
    // A channel link that is already set is never replaced by the default.
    if (!driver || !getChannelLink().empty()) return;
    DriverChannel* channel = driver->findChannel(true);
    if (!channel) return;
    setChannelLink(channel->getUri().toString());
    if (Logger::debugOn())
        Logger::debug("DriverDevice::setDefaultChannel, Dev: %s, set no channel tag\n", getLogName().c_str());
    // Set after the link, because onChannelChanged clears this same flag.
    setNoChannelTag(true);
}

void DriverDevice::onChannelChanged()
{
    if (Logger::debugOn())
        Logger::debug("DriverDevice::onChannelChanged, Dev: %s, reset no channel tag\n", getLogName().c_str());
    setNoChannelTag(false);
}

void DriverDevice::onAppliedRequestedTemplate()
{
    if (Logger::debugOn())
        Logger::debug("DriverDevice::onAppliedRequestedTemplate, delayed start device %s\n", getLogName().c_str());
    // Uses its own delay in place of the one for creation and update. For a device without an
    // interface the call does nothing.
    startDelayed(templateStartDelayMs);
}

// Empties those fields of the copy that must not count as a difference between two configurations.
void DriverDevice::stripCfgForCompare(schema::Object& copy)
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::stripCfgForCompare Device: %s\n", getLogName().c_str());
    auto* device = dynamic_cast<schema::Device*>(&copy);
    if (!device) return;
    auto* meta = device->getMeta();
    if (meta) {
        // Without an interface, label, Neuron ID and the whole extension are left out of the
        // comparison. With one, only three extension keys go, so a changed label or Neuron ID
        // still shows up as a change.
        if (!hasInterface()) {
            meta->setLabel(std::string());
            meta->setUniqueId(std::string());
            device->clearExtension();
        } else {
            if (schema::Object::Extension* extension = device->getExtension())
                for (const char* key : {"UseExtendedCommandSet", "firmwareVersion", "channelId"}) extension->erase(key);
        }
        meta->setDescription(std::string());
        meta->setSerialNumber(std::string());
        meta->setLocation(std::string());
        meta->clearHidden();
        // The same fixed value on both copies can never make a difference.
        meta->setEndian(schema::Device::Meta::EN_Big);
        meta->getStatus().clear();
        meta->getTag().clear();
        // For the three router kinds the program ID does not count either.
        if (isRouterLt() || isRouterLtIp() || isRouterIp70()) meta->clearProgramId();
    }
    // Function blocks are not compared. The status step after this works on the device's own
    // configuration, not on the copy.
    device->getFb().clear();
    // Quietly: a comparison reports nothing to the host.
    if (!hasStatus(statusIfComplete, true))
        if (schema::Object::Meta* own = getMetaChangeable()) util::SchemaUtil::setStatus(own->getStatus(), statusIfComplete, true);
}

} // namespace lon_driver
} // namespace kest
