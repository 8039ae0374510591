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
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/ExplicitLonMessage.h"
#include "OXA_driver/ExplicitLonResponse.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/FTPreceivedMessage.h"
#include "OXA_driver/ServicePinMessage.h"
#include "OXA_driver/SysLogMessage.h"
#include "OXA_driver/BindingList.h"
#include "OXA_driver/RouterCommissionResultMessage.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Unique.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/SysLogger.h"
#include "kest/util/BinaryUtils.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using base::LogText;
using schema::fragment::Cmd;

namespace {

bool debugOn() { return Logger::_logLevel >= Logger::DEBUG; }
const char* okText(bool success) { return success ? "OK" : "ERROR"; }
const char* yesText(bool flag) { return flag ? "YES" : "NO"; }

const std::string sCommissioning = "Commissioning";
const std::string sApplicationDownload = "ApplicationDownload";
const std::string sApplicationState = "ApplicationState";
const std::string sUrgent = "Urgent";
const std::string sRni = "[RNI]";

// The state of a command after its procedure: done, or error with {"error": text} as the
// result when there is a text. A success clears the result; a failure without text
// leaves it.
void finishCommand(driver::Command& command, bool success, const std::string& error)
{
    driver::CmdWrapper wrapper(&command);
    wrapper.setCommandState(success ? Cmd::PS_Done : Cmd::PS_Error);
    if (success)
        wrapper.clearResult();
    else if (!error.empty())
        wrapper.setResultError(error);
}

driver::Command* commandOf(DriverDevice& device, const std::string& name)
{
    return device.getCommandTable().getCommandChangeable(name);
}

std::string failureText(const NeuronId& id, const std::string& what, const std::string& error)
{
    return "Device with NeuronId: " + id.toString() + " has the following error" + what + ": " + error;
}

} // namespace

void LonDriver::process(base::Message& message)
{
    // Host requests, timer events and bus callbacks pass one test on their way.
    if (!dynamic_cast<LonMessage*>(&message)) {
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

void LonDriver::postSysLog(int32_t level, const std::string& source, const std::string& text)
{
    auto* report = new SysLogMessage(level, source, text);
    if (!getMessageQueue()->push(report)) delete report;
}

void LonDriver::processDpDataMessage(DpDataMessage&) {}

void LonDriver::processDpCfgMessage(DpCfgMessage&) {}

void LonDriver::processServicePinMessage(ServicePinMessage&) {}

void LonDriver::processDpFailUpdateMessage(DpFailUpdateMessage&) {}

void LonDriver::processDevDeleteMessage(DevDeleteMessage& message)
{
    if (auto* device = dynamic_cast<driver::Device*>(base::Unique::find(message.rid))) deleteDevice(device);
}

void LonDriver::processSysLogMessage(SysLogMessage& message)
{
    const std::string source = LogText::excerpt(message.source);
    const std::string text = LogText::excerpt(message.text);
    switch (message.level) {
    case driver::SysLogger::debug:
        if (debugOn()) Logger::debug("[%s]: %s\n", source.c_str(), text.c_str());
        return;
    case driver::SysLogger::info:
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
    getSysLogger().log(message.source, static_cast<driver::SysLogger::LogLevel>(message.level), message.text,
                       driver::SysLogger::ARM_Allow);
}

void LonDriver::processCommissionResultMessage(DeviceCommissionResultMessage& message)
{
    if (debugOn())
        Logger::debug("[LonDriver::processCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    driver::Command* command = device ? commandOf(*device, DriverDevice::cmdCommission) : nullptr;
    if (!command) return;
    finishCommand(*command, message.success, message.error);
    if (!message.success) {
        if (!message.error.empty())
            postSysLog(driver::SysLogger::warning, sCommissioning,
                       failureText(message.neuronId, std::string(" while ") + (message.commission ? "" : "de") +
                                                         "commissioning",
                                   message.error));
        device->setOnline(false);
    }
    if (message.status >= 0) device->setStatus(message.status, true);
}

void LonDriver::processRouterCommissionResultMessage(RouterCommissionResultMessage& message)
{
    if (debugOn())
        Logger::debug("[LonDriver::processRouterCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    if (!device) return;
    // Both sides: the state, the result (cleared unless there is an error text) and the
    // side's node state; then its router type.
    auto finishSide = [&message](DriverDevice& side, int32_t status) {
        if (driver::Command* command = commandOf(side, DriverDevice::cmdCommission)) {
            finishCommand(*command, message.success, message.error);
            if (!message.success && message.error.empty()) driver::CmdWrapper(command).clearResult();
            if (status >= 0) side.setStatus(status, true);
        }
        side.checkExternalRouterType();
    };
    finishSide(*device, message.nearStatus);
    if (DriverDevice* far = device->getRouterFar()) finishSide(*far, message.farStatus);
}

void LonDriver::processDeviceQueryResultMessage(DeviceQueryResultMessage& message)
{
    if (debugOn())
        Logger::debug("[LonDriver::processDeviceQueryResultMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), okText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    // With the management service on, the driver's own tables are the ones that count.
    if (!device || !message.success || _managementService) return;
    device->nvConfigTable = message.nvConfigTable;
    device->addressTable = message.addressTable;
    device->updateDpSelectors();
    BindingList unused;
    getAllBindings(unused);
}

void LonDriver::processFTPReceivedMessage(FTPreceivedMessage& message)
{
    if (debugOn())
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
    context->addRange(static_cast<uint32_t>(message.offset), message.data.getSize());
    context->timer.start(device, 1000, false);
}

void LonDriver::processDeviceApplicationDownloadStatus(DeviceApplicationDownloadStatusMessage& message)
{
    if (debugOn())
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
    commands[DriverDevice::cmdQueryStatus].setRequest();
}

void LonDriver::processDeviceApplicationStateMessage(DeviceApplicationStateResultMessage& message)
{
    if (debugOn())
        Logger::debug("[LonDriver::processDeviceApplicationStateMessage] for NeuronId: %s with result: %s\n",
                      message.neuronId.toString().c_str(), yesText(message.success));
    DriverDevice* device = findDeviceByNeuronId(message.neuronId);
    if (!device) return;
    auto finishSide = [this, &message](DriverDevice& side, const NeuronId& id) {
        driver::Command* command = commandOf(side, DriverDevice::cmdApplicationState);
        if (!command) return false;
        finishCommand(*command, message.success, message.error);
        if (!message.success && !message.error.empty())
            postSysLog(driver::SysLogger::warning, sApplicationState, failureText(id, "", message.error));
        return true;
    };
    if (finishSide(*device, message.neuronId) && message.status >= 0) device->setStatus(message.status, true);
    if (!message.farSide) return;
    if (DriverDevice* far = device->getRouterFar()) finishSide(*far, far->getUniqueId());
}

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
