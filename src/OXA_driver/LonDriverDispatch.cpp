// What comes back to the LON driver as messages: device results, file regions, explicit
// messages and reports. Every message goes on to the framework afterwards.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DevDeleteMessage.h"
#include "OXA_driver/DeviceApplicationDownloadStatusMessage.h"
#include "OXA_driver/DeviceApplicationStateResultMessage.h"
#include "OXA_driver/DeviceCommissionResultMessage.h"
#include "OXA_driver/DeviceQueryResultMessage.h"
#include "OXA_driver/DpCfgMessage.h"
#include "OXA_driver/DpDataMessage.h"
#include "OXA_driver/DpFailUpdateMessage.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/FTPreceivedMessage.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/ServicePinMessage.h"
#include "OXA_driver/SysLogMessage.h"
#include "OXA_driver/BindingList.h"
#include "OXA_driver/RouterCommissionResultMessage.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Unique.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "platform/lonstack/stack/LtaBase.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/driver/SysLogger.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"
#include "nvdefs/Member.h"
#include "nvdefs/VarType.h"

#include <algorithm>
#include <cstring>

namespace kest {
namespace lon_driver {

using base::Logger;
using base::LogText;
using driver::BusCallbacks;
using schema::fragment::Cmd;
using schema::fragment::dp::DriverDpCfgBase;

namespace {
// Incoming messages are sorted by type in process() and matched to the object they belong to: a
// device by neuron id, a data point by variable index or by the pending transaction that asked for
// it. The handlers then report values and write acknowledgements through the bus callbacks, end
// waiting commands, or create and delete data points. What a message refers to may have gone since
// it was sent, so handlers look it up again and return quietly if it is missing. Failures worth
// reporting go out as new messages through postSysLog and reach the system log when those are
// processed.
const char* okText(bool success) { return success ? "OK" : "ERROR"; }
const char* yesText(bool flag) { return flag ? "YES" : "NO"; }
const char* trueText(bool flag) { return flag ? "true" : "false"; }

const std::string sCommissioning = "Commissioning";
const std::string sApplicationDownload = "ApplicationDownload";
const std::string sApplicationState = "ApplicationState";
// These two are search marks: an info report containing either of them goes to the system log
// instead of only the program log.
const std::string sUrgent = "Urgent";
const std::string sRni = "[RNI]";

// The state of a command after its procedure: done, or error with {"error": text} as the
// result when there is a text. A success clears the result; a failure without text
// leaves it.
// A result ends only a command that waits for it: one the host cancelled meanwhile, or one a
// first result already ended, keeps its state.
void finishCommand(driver::Command& command, bool success, const std::string& error)
{
    driver::CmdWrapper wrapper(&command);
    // This check comes before the result is touched as well, so a late answer cannot overwrite the
    // error text or clear the result of a command that has already ended.
    if (wrapper.getCommandState() != Cmd::PS_Pending) return;
    wrapper.setCommandState(success ? Cmd::PS_Done : Cmd::PS_Error);
    if (success)
        wrapper.clearResult();
    else if (!error.empty())
        wrapper.setResultError(error);
}

// Callers check the result for null and skip the command part when the device does not offer it.
driver::Command* commandOf(DriverDevice& device, const std::string& name)
{
    return device.getCommandTable().getCommandChangeable(name);
}

// The what part is inserted without a separator, so it brings its own leading blank: " while
// commissioning" gives "... has the following error while commissioning: ...", and an empty one
// gives "... has the following error: ...".
std::string failureText(const NeuronId& id, const std::string& what, const std::string& error)
{
    return "Device with NeuronId: " + id.toString() + " has the following error" + what + ": " + error;
}

} // namespace

// Takes the first type that matches and calls one handler. The handler gets a reference and must
// not free the message, because the framework still processes it afterwards.
void LonDriver::process(base::Message& message)
{
    // Host requests, timer events and bus callbacks pass one test on their way.
    if (!dynamic_cast<LonMessage*>(&message)) {
        // Without this early exit, each message of another kind would go through all fifteen casts
        // below before reaching the framework.
        driver::Driver::process(message);
        return;
    }
    if (auto* data = dynamic_cast<DpDataMessage*>(&message))
        processDpDataMessage(*data);
    else if (auto* cfg = dynamic_cast<DpCfgMessage*>(&message))
        processDpCfgMessage(*cfg);
    else if (auto* deletion = dynamic_cast<DevDeleteMessage*>(&message))
        processDevDeleteMessage(*deletion);
    else if (auto* report = dynamic_cast<SysLogMessage*>(&message))
        processSysLogMessage(*report);
    else if (auto* pin = dynamic_cast<ServicePinMessage*>(&message))
        processServicePinMessage(*pin);
    else if (auto* commission = dynamic_cast<DeviceCommissionResultMessage*>(&message))
        processCommissionResultMessage(*commission);
    else if (auto* router = dynamic_cast<RouterCommissionResultMessage*>(&message))
        processRouterCommissionResultMessage(*router);
    else if (auto* query = dynamic_cast<DeviceQueryResultMessage*>(&message))
        processDeviceQueryResultMessage(*query);
    else if (auto* server = dynamic_cast<lon_ltip_config_server::ConfigServerMessage*>(&message))
        _cfgSrvDriver.processMessage(*server);
    else if (auto* region = dynamic_cast<FTPreceivedMessage*>(&message))
        processFTPReceivedMessage(*region);
    else if (auto* download = dynamic_cast<DeviceApplicationDownloadStatusMessage*>(&message)) {
        // Logged here for each progress step, while the handler acts only on the message that says
        // the download is done.
        Logger::info("DAD progress: %f, status: %s\n", download->percent, LogText::excerpt(download->status).c_str());
        processDeviceApplicationDownloadStatus(*download);
    } else if (auto* state = dynamic_cast<DeviceApplicationStateResultMessage*>(&message))
        processDeviceApplicationStateMessage(*state);
    else if (auto* explicitMessage = dynamic_cast<ExplicitLonMessage*>(&message))
        processExplicitLonMessage(*explicitMessage);
    else if (auto* response = dynamic_cast<ExplicitLonResponse*>(&message))
        processExplicitLonResponse(*response);
    else if (auto* failure = dynamic_cast<DpFailUpdateMessage*>(&message))
        processDpFailUpdateMessage(*failure);
    driver::Driver::process(message);
}

// Puts a report in the driver's own queue instead of logging directly, so the level rules in
// processSysLogMessage apply to it too.
void LonDriver::postSysLog(int32_t level, const std::string& source, const std::string& text)
{
    auto* report = new SysLogMessage(level, source, text);
    // The queue has the report once push succeeds. On failure it still belongs to this method and
    // is freed here.
    if (!getMessageQueue()->push(report)) delete report;
}

void LonDriver::processBusCallback_valueReceived(driver::BusCallbackMessage_valueReceived& message)
{
    // The framework stores the value first, and the data point adjusts its value type afterwards.
    // It is looked up by its id, so one that has gone meanwhile is skipped.
    driver::Driver::processBusCallback_valueReceived(message);
    if (auto* dp = dynamic_cast<DriverDp*>(base::Unique::find(message.getRID()))) dp->updateValueType(false);
}

// Local variables are found by neuron id and index and answered at once. Everything else is an
// answer to a transaction: a write ends with its acknowledgement, a failed read with an error, and
// a successful read with an empty message after its data.
void LonDriver::processDpDataMessage(DpDataMessage& message)
{
    if (message.local && !message.router) {
        // A variable of one of the driver's own host devices.
        DriverDevice* device = findDeviceByNeuronId(message.neuronId);
        std::string name;
        DriverDp* dp = device ? device->findDpByNvIndex(message.nvIndex, &name) : nullptr;
        if (!dp) return;
        if (message.write) {
            // A device that is about to start again takes what was written when it does.
            const bool acknowledged = device->isStartPending() || message.success;
            if (Logger::debugOn())
                Logger::debug("Get WriteAck for internal DP Index: '%d', Name: '%s', success: %s\n", dp->getHandle(),
                              LogText::excerpt(name).c_str(), trueText(acknowledged));
            BusCallbacks::writeAcknowledge(dp->getRID(), acknowledged);
            return;
        }
        // Stays null for a failed or empty read, so the callback then reports the result without a
        // value. A value that is made is passed to the callback and not freed here.
        json::Value* value = nullptr;
        if (message.success && message.data.getSize() > 0) {
            value = new json::Value();
            dp->bufferToJson(message.data, *value);
        }
        BusCallbacks::valueReceived(dp->getRID(), message.success, value, false);
        if (Logger::debugOn())
            Logger::debug("Get read received for internal DP Index: '%d', Name: '%s', success: %s, Size: %d\n",
                          dp->getHandle(), LogText::excerpt(name).c_str(), trueText(message.success),
                          static_cast<int>(message.data.getSize()));
        return;
    }
    auto entry = _pendingTransactions.find(message.transactionId);
    // A transaction that has already ended, or that was given up after a refused write, is no
    // longer in the map, so its late answers stop here.
    if (entry == _pendingTransactions.end()) return;
    const PendingTransaction pending = entry->second;
    auto* dp = dynamic_cast<DriverDp*>(base::Unique::find(pending.rid));
    if (!dp) {
        // The data point went meanwhile: nothing waits for this transaction any more.
        _pendingTransactions.erase(entry);
        return;
    }
    if (pending.isWrite) {
        if (Logger::debugOn())
            Logger::debug("Get WriteAck for external DP Index: '%d', success: %s\n", dp->getHandle(),
                          trueText(message.success));
        BusCallbacks::writeAcknowledge(pending.rid, message.success);
        _pendingTransactions.erase(entry);
        // A configuration property that requires a reset may have changed the device's state by
        // being written, so the status is asked for again. This happens after the acknowledgement
        // and whether or not the write succeeded.
        if (dp->isCp() && dp->requiresReset())
            if (DriverDevice* device = dp->getDriverDevice()) device->queryOnlineStatus();
        return;
    }
    if (!message.success) {
        if (Logger::debugOn()) Logger::debug("Get Read error for external DP Index: '%d'\n", dp->getHandle());
        BusCallbacks::valueReceived(pending.rid, false, nullptr, false);
        // An error ends the read at once: no empty closing message is waited for.
        _pendingTransactions.erase(entry);
        // Whether the field device is still there: asked for its status, not reset.
        if (DriverDevice* device = dp->getDriverDevice())
            if (!device->hasInterface()) device->queryOnlineStatus();
        return;
    }
    if (message.data.getSize() > 0) {
        // The transaction ends with a second result, without data.
        auto* value = new json::Value();
        dp->bufferToJson(message.data, *value);
        if (Logger::debugOn())
            Logger::debug("Get Read value received for external DP Index: '%d' success: '%s'\n", dp->getHandle(),
                          trueText(true));
        BusCallbacks::valueReceived(pending.rid, true, value, false);
        // Returns without erasing the transaction. A read answered with two bytes reports the
        // value here and keeps its entry; the empty message that follows passes this block and
        // erases it below.
        return;
    }
    const schema::fragment::DeviceDp* cfg = dp->getCfg();
    // A data point still marked offline gets one more successful report, without a value, at the
    // end of the read. For others the value report was enough and the closing message only erases
    // the entry.
    if (cfg && util::SchemaUtil::isStatus(cfg->getDat().getStatus(), driver::Dp::toString(driver::Dp::DpStatus_Offline),
                                          true)) {
        if (Logger::debugOn())
            Logger::debug("Get Read status received for external DP Index: '%d', success: '%s'\n", dp->getHandle(),
                          trueText(true));
        BusCallbacks::valueReceived(pending.rid, true, nullptr, false);
    }
    _pendingTransactions.erase(entry);
}

// Follows variables as they come and go on a host device. An added one updates the existing data
// point with that index or creates a new one; a removed one deletes its data point, unless the
// index is in use again.
void LonDriver::processDpCfgMessage(DpCfgMessage& message)
{
    DriverDevice* device = findDeviceByNeuronId(message.uniqueId);
    if (!device) return;
    // Done before the branches, so that the device's blocks are set up when a new data point looks
    // for one by name.
    device->addVirtualFb();
    if (Logger::debugOn())
        Logger::debug(message.add ? "Create internal DP Index: '%d' with name: '%s', %s, SNVTtype: %d, Length: %d, "
                                    "Config: %s\n"
                                  : "Delete internal DP Index: '%d' with name: '%s', %s, SNVTtype: %d, Length: %d, "
                                    "Config: %s\n",
                      message.nvIndex, LogText::excerpt(message.name).c_str(),
                      message.direction == 1 ? "Input" : "Output", message.snvtIndex, message.length,
                      message.config ? "TRUE" : "FALSE");
    std::string name;
    DriverDp* dp = device->findDpByNvIndex(message.nvIndex, &name);
    if (message.add) {
        // The same index reported again changes the type of the existing data point, so its object
        // and its id survive.
        if (dp)
            dp->setTypeByIndex(message);
        else
            createInternalDp(message, *device);
        return;
    }
    if (!dp) return;
    // The driver makes a variable again when its data point changes: the report of the
    // old one's end must not take the data point with it.
    const lonstack::LtDeviceStack* app = device->getInternalApp();
    const auto* node = dynamic_cast<const lonstack::NodeDef*>(app);
    // If the stack holds a variable at this index now, the deletion message speaks of its
    // predecessor and is ignored.
    if (node && node->getNv(message.nvIndex)) return;
    driver::Fb* block = dp->getFb();
    // Deletes by the name the lookup returned and not by the one in the message, since the index
    // decided which data point is meant.
    const bool deleted = block && block->deleteDp(name);
    if (Logger::debugOn())
        Logger::debug("Delete of internal DP with Index: '%d' and Name: '%s' was %s successful\n", message.nvIndex,
                      LogText::excerpt(name).c_str(), deleted ? "" : "NOT");
}

// Describes a host variable as a configuration fragment and adds it to the block that matches its
// name. Without such a block nothing is created. An unknown type does not prevent the data point:
// it is added without value type, first value and unit.
void LonDriver::createInternalDp(DpCfgMessage& message, DriverDevice& device)
{
    driver::Fb* block = device.findFbForName(message.name);
    if (!block) return;
    schema::fragment::DeviceDp fragment(false);
    DriverDpCfgBase& cfg = fragment.getCfgChangeable();
    cfg.setType(DriverDpCfgBase::str_dpType);
    // Only 1 to 3 are accepted as they are, which keeps the cast below within that range. Anything
    // else, such as 0 or 7, becomes 3.
    const int32_t direction = message.direction >= 1 && message.direction <= 3 ? message.direction : 3;
    cfg.setDirection(static_cast<DriverDpCfgBase::E_Direction>(direction));
    cfg.setDescription(message.description);
    cfg.setPersistent(message.config);
    // Limits the length before it sizes a buffer: 70000 becomes 65535 and -1 becomes 0. Converted
    // to unsigned as it stands, -1 would ask for 4294967295 bytes.
    const int32_t length = std::max<int32_t>(0, std::min<int32_t>(message.length, 65535));
    cfg.setLength(length);
    cfg.setHandle(message.nvIndex);
    cfg.setLabel(message.name);
    const nvdefs::TypeId type = _typeManager.getTypeIdByIndex(std::string(), nvdefs::RT_NvType, message.snvtIndex);
    if (type) {
        cfg.setValueType(_typeManager.toFullTypeId(type, true));
        // The value of a variable that was never written: all bytes zero.
        json::Value value;
        // Zero bytes may not be a valid value for the type. An exception is logged and goes no
        // further, so the data point is still added.
        try {
            _typeManager.rawToJson(type, base::Buffer(static_cast<uint32_t>(length)), value,
                                   _typeManager.getNetworkEndianess(),
                                   _typeManager.hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers));
        } catch (...) {
            Logger::warning("[processDpCfgMessage][exception] (unknown)\n");
        }
        // A conversion that gave nothing leaves the fragment without a first value instead of
        // storing null.
        if (!value.isNull()) fragment.getDat().setValue(value);
        const nvdefs::VarType* varType = _typeManager.getVarType(type);
        if (varType && varType->getRoot() && !varType->getRoot()->_unit.empty())
            cfg.setUnit(varType->getRoot()->_unit);
    }
    if (Logger::debugOn())
        Logger::debug("Add internal DP Index: '%d' with name: '%s'\n", message.nvIndex,
                      LogText::excerpt(message.name).c_str());
    if (auto* dp = dynamic_cast<DriverDp*>(block->addDp(message.name, &fragment))) dp->setDynamicType(message.isStatic);
}

namespace {

// The entry the service-pin list keeps of a device: what its message carried and, when it
// could be read, its domain.
json::Value servicePinEntry(const ServicePinMessage& message, DriverDevice* known)
{
    json::Value entry(json::JT_Object);
    entry["uniqueId"] = json::Value(message.receivedNeuronId.toString());
    entry["programId"] = json::Value(message.programId.toString());
    lonstack::LtDomainConfiguration domain(0);
    bool read = false;
    if (known) {
        // A device the driver holds is asked through its own object. For an unknown sender the
        // host interface sends the query to the neuron id, under the stack lock.
        read = known->queryDomain(domain);
    } else {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        const lonstack::LtUniqueId id = message.receivedNeuronId.toLtUniqueId();
        read = ni && ni->queryDomain(&id, 512, 5, domain, false, 0);
    }
    // When the domain cannot be read, both domain fields are left out, and the entry still tells
    // who sent the message.
    if (read) {
        const DomainId id(domain.getDomain().getData(), static_cast<uint32_t>(domain.getDomain().getLength()));
        entry["domainId"] = json::Value(id.toString());
        entry["domainLength"] = json::Value(std::to_string(id.getLength()));
    }
    // The object id lets isListed notice later that the device was deleted and created again under
    // the same neuron id.
    if (known) entry["Id"] = json::Value(static_cast<int64_t>(known->getRID()));
    return entry;
}

// A device already listed under its current object, or whose sender the driver does not
// hold, is only seen again.
bool isListed(const json::Value* list, const std::string& neuronId, const DriverDevice* known)
{
    if (!list || !list->isObject()) return false;
    for (auto it = list->getPropertyMap().begin(); it != list->getPropertyMap().end(); ++it) {
        const json::Value& id = it->second["uniqueId"];
        if (!id.isString() || id.asString() != neuronId) continue;
        if (!known) return true;
        const json::Value& listed = it->second["Id"];
        return listed.isInteger() && listed.asInt64() == static_cast<int64_t>(known->getRID());
    }
    return false;
}

} // namespace

// Two devices are involved: the source is the interface that heard the message, the received
// neuron id is the node whose pin was pressed. The message is noted in the source's list and, if
// its scanner is set to do so, also leads to a new device.
void LonDriver::processServicePinMessage(ServicePinMessage& message)
{
    DriverDevice* device = findDeviceByNeuronId(message.sourceNeuronId);
    if (!device) return;
    const std::string uri = device->getUri().toString() + "/fb/" + driver::app::ScannerApp::fbName + "/dp/" +
                            LonScanner::dpName_servicePinMessages;
    if (driver::Dp* dp = device->getDp(base::Uri(uri))) {
        if (Logger::debugOn()) Logger::debug("Found Dp with uri: %s\n", uri.c_str());
        const std::string received = message.receivedNeuronId.toString();
        DriverDevice* known = findDeviceByNeuronId(message.receivedNeuronId);
        driver::Fb* block = dp->getFb();
        const json::Value* list = block ? block->getDpValueObj(LonScanner::dpName_servicePinMessages) : nullptr;
        if (block && !isListed(list, received, known)) {
            // Works on a copy of the current list, or on an empty object if there is none yet, and
            // writes the whole value back.
            json::Value value = list && list->isObject() ? *list : json::Value(json::JT_Object);
            // The new entry is stored under the key "1" and replaces what stood there; other keys
            // in the list are kept.
            value["1"] = servicePinEntry(message, known);
            block->setDpValueObj(LonScanner::dpName_servicePinMessages, value, nullptr, false);
        }
        // Also done when the sender is already listed, so a repeated press shows as a newer time
        // although the value stays the same.
        dp->setLastUpdateToNow();
    }
    if (Logger::debugOn())
        Logger::debug("Device: %s got ServicePin Message from NeuronId: %s with ProgramId: %s\n",
                      device->getLogName().c_str(), message.receivedNeuronId.toString().c_str(),
                      message.programId.toString().c_str());
    auto* scanner = dynamic_cast<LonScanner*>(device->getScanner(str_fbScanner));
    DriverChannel* channel = device->getDriverChannel();
    // The list above is kept up to date in any case; only the creation of a device depends on the
    // scanner and on the source having a channel.
    if (!scanner || !channel || !scanner->createsFromServicePin()) return;
    scanner->addProgress(1);
    scanner->reportScanProgress(false);
    uint8_t identity[DriverChannel::identitySize];
    message.receivedNeuronId.toLtUniqueId().getData(identity);
    // Completes the identity that deviceFound expects: the neuron id in the first NeuronId::LENGTH
    // bytes, the program id in the rest of the buffer.
    std::memcpy(identity + NeuronId::LENGTH, message.programId.getData(), DriverChannel::identitySize - NeuronId::LENGTH);
    channel->deviceFound(identity);
}

// Reacts to a write form the device refused by switching the whole device to another form and
// repeating what the data point had pending.
void LonDriver::processDpFailUpdateMessage(DpFailUpdateMessage& message)
{
    auto entry = _pendingTransactions.find(message.transactionId);
    if (entry == _pendingTransactions.end()) return;
    auto* dp = dynamic_cast<DriverDp*>(base::Unique::find(entry->second.rid));
    DriverDevice* device = dp ? dp->getDriverDevice() : nullptr;
    if (!device) return;
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processDpFailUpdateMessage] for transactionId: %d, RID: %ld, DP: '%s'\n",
                      message.transactionId, static_cast<long>(entry->second.rid),
                      LogText::excerpt(dp->getReadableName()).c_str());
    // Once the form has been given up for this device, further refusals are not repeated from
    // here, which keeps a device that refuses everything from causing an endless loop.
    if (!device->isSetNvByIndexSupported()) return;
    // The device does not take the expanded write: the next mode writes again, and the
    // refused transaction no longer answers for the data point.
    device->clearSetNvByIndexSupported();
    // Erased before the repeat below, so that a late answer to the refused transaction is not
    // taken for the result of the new one.
    _pendingTransactions.erase(entry);
    // A pending read is sent again as a read. A pending write, alone or together with a read, is
    // sent as a write. With nothing pending, only the mode has changed.
    switch (dp->getPendingAction()) {
    case driver::Dp::PendingAction_Read: dp->getValueFromBus(true, -1, nullptr); break;
    case driver::Dp::PendingAction_Write:
    case driver::Dp::PendingAction_ReadWrite: dp->putValueToBus(true); break;
    default: break;
    }
}

void LonDriver::processDevDeleteMessage(DevDeleteMessage& message)
{
    // The message carries an object id and not a pointer, so a device deleted in the meantime is
    // simply not found.
    if (auto* device = dynamic_cast<driver::Device*>(base::Unique::find(message.rid))) deleteDevice(device);
}

// Sorts reports by level: debug goes to the program log, info too unless it is marked, and
// warnings and above go to the system log. An unknown level is dropped.
void LonDriver::processSysLogMessage(SysLogMessage& message)
{
    const std::string source = LogText::excerpt(message.source);
    const std::string text = LogText::excerpt(message.text);
    switch (message.level) {
    case driver::SysLogger::debug:
        if (Logger::debugOn()) Logger::debug("[%s]: %s\n", source.c_str(), text.c_str());
        return;
    case driver::SysLogger::info:
        // An info text such as "[RNI] connected" leaves the switch here and is written to the
        // system log below, still with its info level.
        if (message.text.find(sUrgent) == std::string::npos && message.text.find(sRni) == std::string::npos) {
            Logger::info("[%s]: %s\n", source.c_str(), text.c_str());
            return;
        }
        break;
    case driver::SysLogger::warning:
    case driver::SysLogger::error:
    case driver::SysLogger::critical:
    case driver::SysLogger::fatal: break;
    default: return;
    }
    // Only levels named in the switch get this far, so the cast yields a known value. The full
    // text is passed on; the shortened one is for the program log.
    getSysLogger().log(message.source, static_cast<driver::SysLogger::LogLevel>(message.level), message.text,
                       driver::SysLogger::ARM_Allow);
}

// Ends the commission command of the device and records its new state. Without the device or the
// command nothing is changed, not even the status.
void LonDriver::processCommissionResultMessage(DeviceCommissionResultMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    driver::Command* command = device ? commandOf(*device, DriverDevice::cmdCommission) : nullptr;
    if (!command) return;
    finishCommand(*command, message.success, message.error);
    if (!message.success) {
        // An empty error text still fails the command and sets the device offline, but gives no
        // system log entry, since there would be nothing to tell.
        if (!message.error.empty())
            postSysLog(driver::SysLogger::warning, sCommissioning,
                       failureText(message.neuronId, std::string(" while ") + (message.commission ? "" : "de") +
                                                         "commissioning",
                                   message.error));
        device->setOnline(false);
    }
    // A negative status means that the message brings no node state, and the one the device has is
    // kept.
    if (message.status >= 0) device->setStatus(message.status, true);
}

void LonDriver::processRouterCommissionResultMessage(RouterCommissionResultMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processRouterCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    if (!device) return;
    // Both sides: the state, the result (cleared unless there is an error text) and the
    // side's node state; then its router type.
    auto finishSide = [&message](DriverDevice& side, int32_t status) {
        if (driver::Command* command = commandOf(side, DriverDevice::cmdCommission)) {
            finishCommand(*command, message.success, message.error);
            // finishCommand keeps an old result when a failure has no text. For routers it is
            // cleared here, so that an earlier error is not read as the reason for this one.
            if (!message.success && message.error.empty()) driver::CmdWrapper(command).clearResult();
            if (status >= 0) side.setStatus(status, true);
        }
        // Outside the command check, so the router type is looked at again even on a side that has
        // no commission command.
        side.checkExternalRouterType();
    };
    finishSide(*device, message.nearStatus);
    // The far side is finished only if the driver knows it. It shares success and error text with
    // the near side but has a node state of its own.
    if (DriverDevice* far = device->getRouterFar()) finishSide(*far, message.farStatus);
}

// Takes over the tables read from a device. A failed query leaves the old ones in place.
void LonDriver::processDeviceQueryResultMessage(DeviceQueryResultMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processDeviceQueryResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    // With the management service on, the driver's own tables are the ones that count.
    if (!device || !message.success || _managementService) return;
    device->nvConfigTable = message.nvConfigTable;
    device->addressTable = message.addressTable;
    // Must follow both assignments, so that the data points get their selectors from the new
    // tables and not from the previous ones.
    device->updateDpSelectors();
    BindingList unused;
    getAllBindings(unused);
}

// Collects one region of a file that a device sends in pieces. Regions for a file without an open
// transfer are ignored.
void LonDriver::processFTPReceivedMessage(FTPreceivedMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processFTPReceivedMessage] for NeuronId: %s, FileIndex: %d, offset: %d, "
                      "length: %d, data: %s\n",
                      message.neuronId.toString().c_str(), message.fileIndex, message.offset,
                      static_cast<int>(message.data.getSize()), util::BinaryUtils::toString(message.data).c_str());
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    FileTransferContext* context = device ? device->findFileTransfer(message.fileIndex) : nullptr;
    if (!context) return;
    // A region that does not lie inside the file is not recorded as received: its data
    // points would be reported from bytes that never arrived.
    if (!context->storeRegion(message.offset, message.data)) {
        Logger::warning("[LonDriver::processFTPReceivedMessage] region dropped for NeuronId: %s, FileIndex: %d, "
                        "offset: %d, length: %u: the file has %u bytes\n",
                        message.neuronId.toString().c_str(), message.fileIndex, message.offset,
                        message.data.getSize(), context->data.getSize());
        return;
    }
    // storeRegion has accepted the offset by now, so it lies inside the file and the cast to
    // unsigned keeps its value.
    context->addRange(static_cast<uint32_t>(message.offset), message.data.getSize());
    // Started again after each stored region, so it runs out only when no further region arrives
    // in time. A dropped region returns earlier and does not extend the wait.
    context->timer.start(device, 1000, false);
}

// Ends the download command once the message says it is done. Its status text then doubles as the
// error: empty means success, anything else is the reason for the failure.
void LonDriver::processDeviceApplicationDownloadStatus(DeviceApplicationDownloadStatusMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processDeviceApplicationDownloadStatus] for NeuronId: %s with done: %s\n",
                      message.neuronId.toString().c_str(), yesText(message.done));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    driver::Command* command = device ? commandOf(*device, DriverDevice::cmdApplicationDownload) : nullptr;
    if (!command || !message.done) return;
    finishCommand(*command, message.status.empty(), message.status);
    if (!message.status.empty()) {
        postSysLog(driver::SysLogger::warning, sApplicationDownload,
                   failureText(message.neuronId, "", message.status));
        return;
    }
    // The device's state is read again after a download.
    driver::CmdTableWrapper commands(&device->getCommandTable());
    // Only after a success, and only as a request: the query itself runs later, like one asked for
    // by the host.
    commands[DriverDevice::cmdQueryStatus].setRequest();
}

// Ends the state command on the addressed device and, if the message covers it, on the router's
// far side. Both sides get the same result, and each failure is logged under the neuron id of its
// own side.
void LonDriver::processDeviceApplicationStateMessage(DeviceApplicationStateResultMessage& message)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::processDeviceApplicationStateMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), yesText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    if (!device) return;
    auto finishSide = [this, &message](DriverDevice& side, const NeuronId& id) {
        driver::Command* command = commandOf(side, DriverDevice::cmdApplicationState);
        // The false result tells the caller below that this side has no such command, and its node
        // status is then left alone.
        if (!command) return false;
        finishCommand(*command, message.success, message.error);
        if (!message.success && !message.error.empty())
            postSysLog(driver::SysLogger::warning, sApplicationState, failureText(id, "", message.error));
        return true;
    };
    // The status in the message describes the addressed device, so it is not applied to the far
    // side.
    if (finishSide(*device, message.neuronId) && message.status >= 0) device->setStatus(message.status, true);
    if (!message.farSide) return;
    if (DriverDevice* far = device->getRouterFar()) finishSide(*far, far->getUniqueId());
}

// Explicit messages are not tied to a known device: each messaging block on the network interface
// device is offered the message. Without such a device it only goes on to the framework.
void LonDriver::processExplicitLonMessage(ExplicitLonMessage& message)
{
    DriverDevice* ni = getNetworkInterfaceDevice();
    if (!ni) return;
    for (auto& entry : ni->getFbs())
        if (auto* block = dynamic_cast<ExplicitMessagingFB*>(entry.second)) block->updateMsgIn(message.message);
}

void LonDriver::processExplicitLonResponse(ExplicitLonResponse& message)
{
    DriverDevice* ni = getNetworkInterfaceDevice();
    if (!ni) return;
    for (auto& entry : ni->getFbs())
        if (auto* block = dynamic_cast<ExplicitMessagingFB*>(entry.second))
            block->updateResponse(message.transactionId, message.success,
                                  message.hasResponse ? &message.response : nullptr);
}

} // namespace lon_driver
} // namespace kest
