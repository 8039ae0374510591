// What a LON device reads of itself over the bus or from its own application: its domain,
// program id and status, and the template its program id names.

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DeviceBusRequest.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "fileimport/DeviceCreator.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Fb.h"
#include "kest/driver/CommandTable.h"
#include "kest/json/Value.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"
#include "platform/lonstack/values/NodeDef.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;

// Goes to false while a template is being loaded and to true once the attempt ends, found or not.
// mayLoadTemplate also sets it true when it refuses a load, except in NSS mode.
const std::string DriverDevice::statusIfComplete = "ifComplete";
// Set after each load attempt: true when no template was found. loadTemplateOnCreate leaves it
// false for routers and RNIs even then; loadTemplate makes no such exception.
const std::string DriverDevice::statusNoTemplate = "noTemplate";

namespace {


// Lower limits for queryOnlineStatus, in milliseconds and retries. They only raise a value: 512 ms
// with 3 retries becomes 1024 ms with 4, while 2048 ms with 6 stays as it is.
constexpr int32_t kOnlineQueryMinTimer = 1024;
constexpr int32_t kOnlineQueryMinRetries = 4;
const std::string str_firmwareVersion = "firmwareVersion";
// Key in the address part of a device's meta data; inheritPropertiesToTemplate carries the
// template's value for it across the inheritance.
const std::string str_useExtendedCommandSet = "UseExtendedCommandSet";

} // namespace

// For a router whose router side is set this is the far half, otherwise the device itself. farSide
// is written in either case and has to go along with the request. The result is null when the far
// half is missing, so callers check it.
DriverDevice* DriverDevice::getAddressedDevice(bool& farSide)
{
    farSide = isRouter() && getRouterSide();
    return farSide ? getRouterFar() : this;
}

// In seconds, taken from the offline delay of the channel's configuration. It is 0, meaning no
// minimum, when the channel, its configuration, the meta data or a positive delay is missing. The
// cast drops any fraction, so a delay below 1 also gives 0.
int32_t DriverDevice::getMinResponseTime() const
{
    const driver::Channel* channel = getChannel();
    const schema::Channel* cfg = channel ? channel->getCfg() : nullptr;
    const schema::Channel::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    if (!meta || !meta->hasOfflineDelay() || !(meta->getOfflineDelay() > 0)) return 0;
    // Beyond ten seconds the stretched timer is capped anyway; this only keeps the
    // conversion in range.
    return meta->getOfflineDelay() >= 3600 ? 3600 : static_cast<int32_t>(meta->getOfflineDelay());
}

// Raises retries first, and the timer only when 15 retries are not enough, until their product
// comes near the minimum response time, which counts for at most 10 s. A minimum or a timer below
// 1 leaves both values alone, which also keeps the division below from dividing by zero.
void DriverDevice::adjustTimerToResponseTime(int32_t& timer, int32_t& retries, int32_t minResponseTime)
{
    if (minResponseTime < 1 || timer < 1) return;
    const int64_t target = minResponseTime >= 10 ? 10000 : int64_t{minResponseTime} * 1000;
    // Multiplied in 64 bits so that a large timer cannot overflow. Values that already cover the
    // time are kept: 3 retries of 512 ms make 1536 ms, enough for 1 s but not for 2 s.
    if (int64_t{retries} * timer >= target) return;
    const int64_t stretched = target / timer;
    // The timer stays while at most 15 retries suffice. With 512 ms and a minimum of 5 s, 5000 /
    // 512 gives 9 retries; the division rounds down, so the product, 4608 ms, may end slightly
    // below the target.
    if (stretched < 16) {
        retries = static_cast<int32_t>(stretched);
        return;
    }
    // With 512 ms and a minimum of 10 s, 10000 / 512 is 19, too many retries, so 15 are used and
    // the timer grows to 10000 / 15 = 666 ms.
    retries = 15;
    timer = static_cast<int32_t>(target / 15);
}

namespace {

// The device's own values for a request: 512 ms and 3 retries for a device the driver gave
// its default channel, stretched to the minimum response time.
void requestTiming(const DriverDevice& device, int32_t& timer, int32_t& retries)
{
    device.getTransactionTimerAndRetries(timer, retries);
    DriverDevice::adjustTimerToResponseTime(timer, retries, device.getMinResponseTime());
}

} // namespace

// Sends the request to the addressed device and, when that has no valid id or the request fails,
// to a router's far half. The callback can therefore run twice and must cope with a failed first
// try. Each half is asked with its own id and timing.
bool askOnBus(DriverDevice& device, const BusRequest& request)
{
    bool farSide = false;
    if (DriverDevice* addressed = device.getAddressedDevice(farSide)) {
        const NeuronId id = addressed->getUniqueId();
        int32_t timer = 0;
        int32_t retries = 0;
        requestTiming(*addressed, timer, retries);
        if (id.isValid() && request(id.toLtUniqueId(), timer, retries, farSide)) return true;
    }
    // Only a router has a second way to be reached; for other devices the first failure is final.
    DriverDevice* other = device.isRouter() ? device.getRouterFar() : nullptr;
    if (!other) return false;
    const NeuronId id = other->getUniqueId();
    int32_t timer = 0;
    int32_t retries = 0;
    requestTiming(*other, timer, retries);
    return id.isValid() && request(id.toLtUniqueId(), timer, retries, true);
}

// Collects id, timing and side for a single request, without askOnBus's second try.
// ownResponseTime chooses whose minimum response time stretches the timer, this device's or the
// addressed one's; the two differ only when a router is addressed at its far half. With stretch
// off the plain transaction values are returned. On false, only farSide has been written.
bool DriverDevice::addressedTarget(BusTarget& target, bool ownResponseTime, bool stretch)
{
    DriverDevice* addressed = getAddressedDevice(target.farSide);
    // A missing far half turns into a default NeuronId, so the validity check below also has to
    // catch the null pointer before it is used.
    const NeuronId id = addressed ? addressed->getUniqueId() : NeuronId();
    if (!id.isValid()) return false;
    target.id = id.toLtUniqueId();
    addressed->getTransactionTimerAndRetries(target.timer, target.retries);
    if (stretch)
        adjustTimerToResponseTime(target.timer, target.retries,
                                  ownResponseTime ? getMinResponseTime() : addressed->getMinResponseTime());
    return true;
}

// The index already set in domain selects the entry to read, so the caller sets it beforehand. A
// device with its own application is answered from there, without the host interface; a local one
// without an application fails; the others are asked over the bus.
bool DriverDevice::queryDomain(lonstack::LtDomainConfiguration& domain)
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::queryDomain '%s'\n", getLogName().c_str());
    if (lonstack::LtDeviceStack* app = getInternalApp())
        return app->getDomainConfiguration(domain.getIndex(), domain) == lonstack::LT_NO_ERROR;
    if (isLocal()) return false;
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return false;
    // Read before the request, because domain is also the object the query fills.
    const int index = domain.getIndex();
    return askOnBus(*this, [&](const lonstack::LtUniqueId& target, int32_t timer, int32_t retries, bool farSide) {
        return ni->queryDomain(&target, timer, retries, domain, farSide, index);
    });
}

// out is written only on success. A bus read also sets the online state from the answer, while a
// read from the device's own application leaves that state alone. The host interface and a valid
// unique id are required in both cases.
bool DriverDevice::readProgramId(base::ProgId& out)
{
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return false;
    lonstack::LtProgramId read;
    if (lonstack::LtDeviceStack* app = getInternalApp()) {
        // The program id is reached through NodeDef, so an application that is not one counts as a
        // failed read.
        auto* definition = dynamic_cast<lonstack::NodeDef*>(app);
        if (!definition) return false;
        read = definition->getProgramIdRef();
    } else {
        if (isLocal()) return false;
        BusTarget target;
        if (!addressedTarget(target, false)) return false;
        const bool answered = ni->queryProgramId(&target.id, target.timer, target.retries, read, target.farSide);
        // Reached only once a request was made; a device that could not be addressed returned
        // above with its online state unchanged.
        setOnline(answered);
        if (!answered) return false;
    }
    out.set(read.getData());
    return true;
}

// Asks the device over the bus for its status. Without an answer the device goes offline only if
// goOnline is set; otherwise its state stays as it was. When the host interface or a valid unique
// id is missing, nothing changes at all.
void DriverDevice::checkExternalStatus(bool goOnline)
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkExternalStatus for Device: %s\n", getLogName().c_str());
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return;
    BusTarget target;
    lonstack::LtStatus status;
    // A target that cannot be addressed counts as no answer, so with goOnline it takes the device
    // offline as well.
    const bool answered = addressedTarget(target, true) &&
                          ni->queryStatus(&target.id, target.timer, target.retries, status, target.farSide);
    if (answered) {
        setAddressInt(str_firmwareVersion, status.getVersionNumber());
        setStatus(status.getNodeState(), goOnline);
    } else if (goOnline) {
        setOnline(false);
    }
}

// Sets the online state from whether the device answers; the status contents are not used. False
// can also mean that nothing was asked, and then the online state is untouched. The counter goes
// up in that case too.
bool DriverDevice::queryOnlineStatus()
{
    ++_recorded.onlineQueries;
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return false;
    BusTarget target;
    // Stretching is off because the limits below are applied to the plain transaction values
    // instead.
    if (!addressedTarget(target, false, false)) return false;
    // A device that missed a transfer may be slow: give it at least a second.
    target.timer = std::max(target.timer, kOnlineQueryMinTimer);
    target.retries = std::max(target.retries, kOnlineQueryMinRetries);
    lonstack::LtStatus status;
    const bool answered = ni->queryStatus(&target.id, target.timer, target.retries, status, target.farSide);
    setOnline(answered);
    return answered;
}

// Takes subnet, node and domain from entry 0 of the device's domain table. A failed query leaves
// all three as they were. If the device is the network interface, a changed domain also becomes
// the driver's.
void DriverDevice::checkDomain()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkDomain '%s'\n", getLogName().c_str());
    LonDriver* lon = getLonDriver();
    // While the driver manages the network, the devices' domains are its own.
    if (!lon || (lon->getManagementService() && !isRni())) return;
    lonstack::LtDomainConfiguration read(0);
    if (!queryDomain(read)) return;
    // Stays default-constructed when the entry is not in use, so the comparison further down then
    // replaces a domain the device held before.
    DomainId domain;
    if (!read.getDomain().inUse()) {
        setSubnet(0, 0);
        setNodeId(0, 0);
        if (Logger::debugOn())
            Logger::debug("DriverDevice::checkDomain '%s' Domain Not found, set Subnet/Node 0/0\n", getLogName().c_str());
    } else {
        domain = DomainId(read.getDomain().getData(), static_cast<uint32_t>(read.getDomain().getLength()));
        // The device is in a domain but has no address there: subnet and node become 0 while the
        // domain is still taken over.
        if (read.isUnassigned()) {
            setSubnet(0, 0);
            setNodeId(0, 0);
            if (Logger::debugOn()) Logger::debug("DriverDevice::checkDomain '%s' set Subnet/Node 0/0\n", getLogName().c_str());
        } else {
            setSubnet(read.getSubnet(), 0);
            setNodeId(read.getNode(), 0);
            if (Logger::debugOn())
                Logger::debug("DriverDevice::checkDomain '%s' set Subnet: %d, Node: %d\n", getLogName().c_str(),
                              read.getSubnet(), read.getNode());
        }
    }
    // Subnet and node are already stored here, so an unchanged domain skips only the domain steps.
    if (domain == getDomainId(0)) return;
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkDomain '%s' Domain different set new domain: %s\n", getLogName().c_str(),
                      domain.toString().c_str());
    setDomain(domain, 0);
    if (!isNi()) return;
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkDomain '%s' Domain different set new domain: %s as the global Domain in "
                      "driver and update devices\n",
                      getLogName().c_str(), domain.toString().c_str());
    // Once the driver has a domain, setting another spreads it already.
    const bool spreads = lon->isDomainSet();
    // isDomainSet has to be asked before this call, which changes its answer. The driver's first
    // domain is passed on to the devices explicitly below.
    lon->setDomain(domain);
    if (!spreads) lon->updateDevicesDomain();
}

void DriverDevice::checkStatusAndDomain()
{
    checkStatus();
    checkDomain();
}

void DriverDevice::setTransceiverNames(int32_t xcvrId)
{
    std::string media;
    std::string transceiver;
    DriverUtil::getTransceiverNamesById(xcvrId, media, transceiver);
    schema::Object::Meta* meta = getMetaChangeable();
    if (!meta) return;
    // The cast is unchecked and relies on a device's meta data being a schema::Device::Meta.
    auto* device = static_cast<schema::Device::Meta*>(meta);
    device->setHardwareType(media);
    device->setHardwareSubType(transceiver);
}

// A device with an interface is read directly from its application; for the others only the status
// command is requested here.
void DriverDevice::checkStatus()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkStatus for Device: %s\n", getLogName().c_str());
    if (hasInterface()) {
        checkInternalStatus();
        return;
    }
    driver::CmdTableWrapper commands(&getCommandTable());
    commands[cmdQueryStatus].setRequest();
}

// Without an application the device gets status 0 and goes offline. If the application exists but
// its status cannot be retrieved, the previous state is kept.
void DriverDevice::checkInternalStatus()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkInternalStatus for Device: %s\n", getLogName().c_str());
    lonstack::LtDeviceStack* app = getInternalApp();
    if (!app) {
        setStatus(0, false);
        setOnline(false);
        return;
    }
    lonstack::LtStatus status;
    if (app->retrieveStatus(status) == lonstack::LT_NO_ERROR) setStatus(status.getNodeState(), true);
}

// Adopts the unique id of the device's own application. A failed read, an invalid id or an
// unchanged one leaves the current id in place.
void DriverDevice::checkNeuronId()
{
    ++_recorded.neuronIdChecks;
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkNeuronId for Device: %s\n", getLogName().c_str());
    lonstack::LtDeviceStack* app = getInternalApp();
    if (!app) return;
    if (Logger::debugOn()) Logger::debug("DriverDevice::checkNeuronId for Device: %s\n", getLogName().c_str());
    lonstack::LtUniqueId own;
    if (app->getAddress(own) != lonstack::LT_NO_ERROR) return;
    const NeuronId read(own);
    if (!read.isValid() || read == getUniqueId()) return;
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkNeuronId reset NeuronId to %s for Device: %s\n", read.toString().c_str(),
                      getLogName().c_str());
    setUniqueId(read);
}

void DriverDevice::setTransceiverType(const std::string& name)
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::setTransceiverType for Device: %s\n", getLogName().c_str());
    lonstack::LtDeviceStack* app = getInternalApp();
    if (!app) return;
    const bool done = DriverUtil::setTransceiverType(app->getChannel(), name, false);
    // Runs whether or not the parameters could be set; done goes only into the log line.
    checkTransceiverType(false);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::setTransceiverType: set of transceiver comm params for Type: %s for Device: %s was "
                      "%s successful\n",
                      base::LogText::excerpt(name).c_str(), getLogName().c_str(), done ? "" : "NOT");
}

// Returns the first data point, in the order of the function blocks, whose value type ends in
// either name; the order of the two names gives no priority. Points with a negative handle are
// skipped, as the handle is what setConfigSourceExternal sends to. Null when there is none.
DriverDp* DriverDevice::findNetworkConfigDp() const
{
    static const char* const types[] = {"/SNVT_config_src", "/SCPTnwrkCnfg"};
    for (const auto& block : getFbs())
        for (const auto& point : block.second->getDps()) {
            auto* dp = dynamic_cast<DriverDp*>(point.second);
            if (!dp || dp->getHandle() < 0) continue;
            const std::string& type = dp->getValueType();
            for (const char* suffix : types) {
                // The length is compared first because size() - n would wrap around for a shorter
                // type. The leading slash makes the whole last path part match:
                // "a/SNVT_config_src" fits, "a/mySNVT_config_src" does not.
                const size_t n = std::char_traits<char>::length(suffix);
                if (type.size() >= n && type.compare(type.size() - n, n, suffix) == 0) return dp;
            }
        }
    return nullptr;
}

// Sends the value 1 to the data point found above and, once sent, reports it as received. False
// when there is no such point, no host interface, no valid unique id or the send failed.
bool DriverDevice::setConfigSourceExternal()
{
    DriverDp* dp = findNetworkConfigDp();
    if (!dp) return false;
    // Declared outside the block so that the guard is gone before the value is decoded and handed
    // to the callback.
    bool sent = false;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni || !getUniqueId().isValid()) return false;
        int32_t timer = 0;
        int32_t retries = 0;
        requestTiming(*this, timer, retries);
        const uint8_t external = 1;
        const lonstack::LtUniqueId id = getUniqueId().toLtUniqueId();
        sent = ni->sendNvUpdateUntracked(&id, &external, 1, dp->getHandle(), timer, retries, false);
    }
    if (Logger::debugOn())
        Logger::debug("DriverDevice::setConfigSourceExternal for Device: %s %s\n", getLogName().c_str(),
                      sent ? "sent" : "NOT sent");
    // Only a value that went out is reported as the device's.
    if (!sent) return false;
    const uint8_t external = 1;
    auto* value = new json::Value();
    dp->bufferToJson(base::Buffer(&external, 1), *value);
    driver::BusCallbacks::valueReceived(dp->getRID(), true, value, false);
    return true;
}

void DriverDevice::inheritPropertiesToTemplate(schema::Object& templateCfg) const
{
    // An interface file may ask for the expanded commands; the device's address does not
    // take that back.
    auto* target = dynamic_cast<schema::Device*>(&templateCfg);
    // Holds a copy, since the inheritance below may replace the address object the value came
    // from. It stays empty when the template does not have the key, and then whatever was
    // inherited stands.
    std::unique_ptr<json::Value> expanded;
    if (target && target->getMeta()) {
        const auto* address =
            dynamic_cast<const schema::fragment::deviceaddress::Object*>(target->getMeta()->getAddress());
        if (address) {
            auto it = address->getValue().find(str_useExtendedCommandSet);
            if (it != address->getValue().end()) expanded.reset(new json::Value(it->second));
        }
    }
    driver::Device::inheritPropertiesToTemplate(templateCfg);
    // expanded is set only if target is not null, so target needs no check of its own here.
    if (!expanded || !target->getMeta()) return;
    auto* address = dynamic_cast<schema::fragment::deviceaddress::Object*>(target->getMeta()->getAddress());
    if (!address) {
        target->getMeta()->setAddress(new schema::fragment::deviceaddress::Object());
        address = dynamic_cast<schema::fragment::deviceaddress::Object*>(target->getMeta()->getAddress());
    }
    if (address) address->getValue()[str_useExtendedCommandSet] = *expanded;
}

// Common gate of both template loaders. In NSS mode it refuses without touching the status. With
// the driver missing, not initialized or in another interface mode, or without a configuration, it
// marks the device complete, so a refused load does not leave it waiting.
bool DriverDevice::mayLoadTemplate()
{
    LonDriver* lon = getLonDriver();
    if (lon && lon->isNssMode()) return false;
    if (!lon || !lon->isDriverInitialized() || !lon->isInterfaceMode(driver::Driver::DIM_Corvex) || !getCfg()) {
        updateStatus(statusIfComplete, true);
        return false;
    }
    return true;
}

// Null means no template was found: the device keeps its configuration and gets a virtual function
// block. Otherwise the template becomes the configuration, in a fixed order: it inherits from the
// device while the old configuration is still in place, takes the device's id, and the old
// function blocks go before the new ones are built from it.
void DriverDevice::applyTemplate(std::unique_ptr<schema::Device> found)
{
    if (!found) {
        addVirtualFb();
        return;
    }
    inheritPropertiesToTemplate(*found);
    found->getMeta()->setId(getId());
    deleteFbs();
    setCfg(found.release(), false);
    setCfgChanged(true);
    updateFbs(false);
}

// Looks the template up by program id only and returns whether one was found. The device type is
// not considered, unlike in loadTemplateOnCreate.
bool DriverDevice::loadTemplate()
{
    if (!mayLoadTemplate()) return false;
    if (!isRouter()) updateStatus(statusIfComplete, false);
    LonDriver* lon = getLonDriver();
    std::unique_ptr<schema::Device> found(new schema::Device());
    fileimport::DeviceCreator creator(&lon->getTypeManager(), lon->getResDir().c_str(), "fb", true);
    const bool loaded = creator.getDeviceFromXIF(*found, getProgId());
    applyTemplate(loaded ? std::move(found) : nullptr);
    updateStatus(statusNoTemplate, !loaded);
    updateStatus(statusIfComplete, true);
    return loaded;
}

// Tries the file named by the device type first, as a template and then as an interface file, and
// the program id last. True can also mean that the device does fine without a template, as routers
// and RNIs do.
bool DriverDevice::loadTemplateOnCreate()
{
    ++_recorded.templateLoadsOnCreate;
    if (!mayLoadTemplate()) return false;
    updateStatus(statusIfComplete, false);
    LonDriver* lon = getLonDriver();
    const std::string resDir = lon->getResDir();
    fileimport::DeviceCreator creator(&lon->getTypeManager(), resDir.c_str(), "fb", true);
    // Each try starts from an empty template: a failed one may have filled part of it.
    std::unique_ptr<schema::Device> found;
    // found is filled only by a successful read, and the half-filled candidate of a failed one is
    // destroyed on return.
    auto attempt = [&found](const std::function<bool(schema::Device&)>& read) {
        std::unique_ptr<schema::Device> candidate(new schema::Device());
        if (read(*candidate)) found = std::move(candidate);
        return found != nullptr;
    };
    const std::string path = DriverUtil::resourcePathOfType(resDir, getDeviceType());
    if (!path.empty()) {
        // The || is used for its short circuit: the file is read as an interface file only if
        // reading it as a template failed. The result itself is not needed, as found holds it.
        attempt([&](schema::Device& d) { return creator.getDeviceFromTemplate(d, path); }) ||
            attempt([&](schema::Device& d) { return creator.getDeviceFromXifFile(d, path); });
    } else if (getDeviceType().compare(0, 3, "/~/") == 0) {
        Logger::warning("DriverDevice::loadTemplateOnCreate, type %s names no file below the resource directory\n",
                     base::LogText::excerpt(getDeviceType()).c_str());
    }
    if (!found) attempt([&](schema::Device& d) { return creator.getDeviceFromXIF(d, getProgId()); });
    // Taken before found is moved into applyTemplate, after which it is null.
    const bool loaded = found != nullptr;
    applyTemplate(std::move(found));
    if (!getProgId().isValid()) setProgId(base::ProgId());
    // Routers and RNIs count as loaded even without a template, so they are not flagged as lacking
    // one.
    const bool counted = loaded || isRouter() || isRouterKind() || isRni();
    updateStatus(statusNoTemplate, !counted);
    updateStatus(statusIfComplete, true);
    return counted;
}

} // namespace lon_driver
} // namespace kest
