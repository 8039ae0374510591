// The one-shot service commands of a LON device: diagnostics, service pin and wink, the
// transceiver type and the start of an internal device. Each answers at once on the request.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DeviceBusRequest.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Cmd.h"
#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtStatus.h"

#include <vector>

namespace kest {
namespace lon_driver {

using base::Logger;
using schema::fragment::Cmd;

// Carries out the service commands of one device and writes each outcome into the command itself.
// onServiceCommand picks a handler by name, the handler stores a result or a bare state through
// answer, answerError or answerState, and the dispatcher then sends the response through the
// driver. Status, domain and statistics can come straight from a local stack application, while
// other devices are asked over the bus, where HostNI is used under its lock. The outcome of a bus
// request also updates the online state or status of the device, so these commands are more than
// plain queries.
const std::string DriverDevice::svcServicePin = "servicePin";
const std::string DriverDevice::svcSetTransceiverType = "setTransceiverType";
const std::string DriverDevice::svcGetStatistic = "getStatistic";
const std::string DriverDevice::svcClearStatistic = "clearStatistic";
const std::string DriverDevice::svcDiagnose = "diagnose";
const std::string DriverDevice::svcClearStatus = "clearStatus";
const std::string DriverDevice::svcStartDevice = "startDevice";
const std::string DriverDevice::svcGetNvTable = "getNvTable";
const std::string DriverDevice::svcGetAddressTable = "getAddressTable";
const std::string DriverDevice::svcGetBindings = "getBindings";

namespace {

const std::string str_transceiverType = "transceiverType";
const std::string str_force = "force";
const char* const sNoNi = "Network Interface must be created first!";
const char* const sNoNeuronId = "NeuronId must be set first!";
const char* const sNoAnswer = "Device does not respond!";
const char* const sNoLocalDevice = "Local device not existing!";
const char* const sNoStatisticSource = "No local device or ConfigServer device found!";

// Only fills the command; sending is left to onServiceCommand after the handler has returned. A
// command without a changeable Cmd is passed over silently.
void answer(driver::Command& command, json::Value& result, Cmd::E_ProcessingState state)
{
    Cmd* cmd = command.getCmdChangeable();
    if (!cmd) return;
    cmd->setResult(result);
    cmd->setProcessingState(state);
}

// Unlike answerState with PS_Error, this gives the caller a text next to the error state.
void answerError(driver::Command& command, const std::string& text)
{
    // Even an empty text is shown: the host reads {"error": ""} as "no statistics here".
    json::Value result(json::JT_Object);
    result[driver::CmdWrapper::str_error] = json::Value(text);
    answer(command, result, Cmd::PS_Error);
}

// The state only, without any result.
void answerState(driver::Command& command, Cmd::E_ProcessingState state)
{
    Cmd* cmd = command.getCmdChangeable();
    if (!cmd) return;
    // Matters when a handler answers twice: a result stored earlier would otherwise go out with
    // the new state.
    cmd->clearResult();
    cmd->setProcessingState(state);
}

// True means the argument is present, whatever its content, and value is written only in that
// case. An argument used as a switch therefore counts by its presence alone: force with the text
// "false" still forces.
bool hasArg(const driver::Command& command, const std::string& name, std::string* value = nullptr)
{
    const Cmd* cmd = command.getCmd();
    if (!cmd) return false;
    const auto found = cmd->getArg().find(name);
    if (found == cmd->getArg().end()) return false;
    if (value) *value = found->second;
    return true;
}

// The missing link is what marks an IP application, so getStatistic may use getLink() only after
// this has returned false.
bool isIpChannel(const lonstack::LtDeviceStack& app) { return app.getLink() == nullptr; }

// A member of the served IP-852 channel: its listener fetches the figures later, so the
// answer is what the member reported last.
void memberStatistic(const lon_ltip_config_server::CfgSrvDriverDevice& companion, int32_t id,
                     driver::Command& command, bool clear)
{
    if (companion.isDisabled()) {
        answerError(command, "IP-852 device is disabled!");
        return;
    }
    lon_ltip_config_server::CfgSrvDriverChannel* channel = companion.getCfgSrvDriverChannel();
    if (!channel) {
        answerError(command, "IP-852 device is not in ConfigServer channel!");
        return;
    }
    // The request is left for the listener before stored figures are looked up. A first call can
    // therefore end with the error below, and a later one find values.
    channel->setCmdForDev(clear ? CChannelListener::eCmdClearStatistics : CChannelListener::eCmdStatistics, id);
    std::vector<uint32_t> values;
    bool cleared = false;
    const size_t words = CLtipDev::STATISTICS_VALUES;
    // The conversion below reads exactly STATISTICS_VALUES words, so a shorter list is refused;
    // words beyond that number are ignored.
    if (!channel->getDeviceStatistics(id, values, cleared) || values.size() < words) {
        answerError(command, "No statistic values for IP-852 device found!");
        return;
    }
    // Views the words as bytes in the byte order of the host; the length is in bytes, four for
    // each word. values stays in scope until the conversion is done.
    const base::Buffer block(reinterpret_cast<const uint8_t*>(values.data()),
                             static_cast<uint32_t>(words * sizeof(uint32_t)));
    json::Value result(json::JT_Object);
    DriverUtil::ipChannelStatisticsToJson(block, cleared, result);
    answer(command, result, Cmd::PS_Done);
}

} // namespace

// At most one handler runs, and the response is sent afterwards in one place, so handlers must not
// send it themselves. An unknown name reaches no handler and the command goes back as it came.
// cmdQueryStatus and svcDiagnose are two names for the same handler.
void DriverDevice::onServiceCommand(driver::Command& command)
{
    const std::string& name = command.getName();
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::onServiceCommand] '%s', Device: %s\n", base::LogText::excerpt(name).c_str(),
                      getLogName().c_str());
    if (name == svcServicePin)
        servicePin(command);
    else if (name == svcSetTransceiverType)
        serviceSetTransceiverType(command);
    else if (name == svcGetStatistic)
        getStatistic(command, false);
    else if (name == svcClearStatistic)
        clearStatistic(command);
    else if (name == cmdQueryStatus || name == svcDiagnose)
        serviceQueryStatus(command);
    else if (name == svcClearStatus)
        clearStatus(command);
    else if (name == svcStartDevice)
        startDevice(command);
    else if (name == cmdQueryDomain)
        serviceQueryDomain(command);
    else if (name == cmdWink)
        wink(command);
    else if (name == svcGetNvTable)
        getNvTable(command);
    else if (name == svcGetAddressTable)
        getAddressTable(command);
    else if (name == svcGetBindings)
        getBindings(command);
    if (driver::Driver* owner = getDriver()) owner->sendServiceCommandResponse(command);
}

// For a router both sides send, since each application has a neuron id of its own; a partner
// without an application is left out. Service pin messages are not acknowledged, so Done does not
// say that anyone received them.
void DriverDevice::servicePin(driver::Command& command)
{
    lonstack::LtDeviceStack* app = getInternalApp();
    if (isRouterLt() || isRouterLtIp() || isRouterIp70()) {
        if (app) app->sendServicePinMessage();
        const DriverDevice* other = getRouterFar();
        if (lonstack::LtDeviceStack* otherApp = other ? other->getInternalApp() : nullptr)
            otherApp->sendServicePinMessage();
    } else if (app) {
        app->sendServicePinMessage();
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::onServiceCommand] '%s'\n", base::LogText::excerpt(command.getName()).c_str());
    }
    answerState(command, Cmd::PS_Done);
}

void DriverDevice::serviceSetTransceiverType(driver::Command& command)
{
    // Stored first so that each early return below already has its answer; only a successful
    // change replaces it with Done.
    answerState(command, Cmd::PS_Error);
    std::string type;
    if (!hasArg(command, str_transceiverType, &type)) return;
    lonstack::LtDeviceStack* app = getInternalApp();
    if (!app) return;
    const bool set = DriverUtil::setTransceiverType(app->getChannel(), type, hasArg(command, str_force));
    // Runs after a refused change too, not only after a successful one.
    checkTransceiverType(false);
    if (set) answerState(command, Cmd::PS_Done);
}

// Serves both the reading and the clearing command. The internal application comes first, then the
// IP-852 companion of the configuration server, and with neither the answer is an error.
void DriverDevice::getStatistic(driver::Command& command, bool clear)
{
    const char* const what = clear ? "clearStatistic" : "getStatistic";
    lonstack::LtDeviceStack* app = getInternalApp();
    // An application without a channel has no figures to give, so the companion is tried instead.
    if (app && app->getChannel()) {
        if (isIpChannel(*app)) {
            if (Logger::debugOn())
                Logger::debug("[DriverDevice::%s IP device] Command: %s, Device: %s\n", what,
                              base::LogText::excerpt(command.getName()).c_str(), getLogName().c_str());
            // Which figures an IP-852 internal device should give is open: it says so plainly.
            answerError(command, "");
            return;
        }
        lonstack::LtLinkBase* link = app->getLink();
        // Cleared before the counters are read, so the answer to a clear command shows the link
        // after clearing.
        if (clear) link->clearStatistics();
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::%s LT device] Command: %s, Device: %s\n", what,
                          base::LogText::excerpt(command.getName()).c_str(), getLogName().c_str());
        json::Value result(json::JT_Object);
        DriverUtil::linkStatisticsToJson(link, result);
        answer(command, result, Cmd::PS_Done);
        return;
    }
    if (const lon_ltip_config_server::CfgSrvDriverDevice* companion = getCfgSrvDevice()) {
        memberStatistic(*companion, getId(), command, clear);
        return;
    }
    answerError(command, sNoStatisticSource);
}

// Copies the domain id, subnet and node the device reports into index 0 of this object. With the
// management service running nothing is taken over, and a failed query leaves the stored values as
// they were.
void DriverDevice::takeDomainAfterStatus()
{
    LonDriver* lon = getLonDriver();
    if (!lon || lon->getManagementService()) return;
    lonstack::LtDomainConfiguration read(0);
    if (!queryDomain(read)) return;
    setDomain(DomainId(read.getDomain().getData(), static_cast<uint32_t>(read.getDomain().getLength())), 0);
    setSubnet(read.getSubnet(), 0);
    setNodeId(read.getNode(), 0);
}

// The network interface itself is answered by the local stack, any other device over the bus. On
// success the reported node state is stored along with the answer. Both ways end with
// takeDomainAfterStatus, even if the status could not be read.
void DriverDevice::serviceQueryStatus(driver::Command& command)
{
    if (isNi()) {
        lonstack::LtDeviceStack* app = getInternalApp();
        lonstack::LtStatus status;
        if (app && app->retrieveStatus(status) == lonstack::LT_NO_ERROR) {
            json::Value result(json::JT_Object);
            DriverUtil::nodeStatusToJson(&status, result);
            setStatus(status.getNodeState(), true);
            answer(command, result, Cmd::PS_Done);
        } else {
            answerError(command, sNoLocalDevice);
        }
        takeDomainAfterStatus();
        return;
    }
    {
        // The lock lives only in this block, so it is released before takeDomainAfterStatus makes
        // its own query.
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni) {
            answerError(command, sNoNi);
        } else if (!getUniqueId().isValid()) {
            answerError(command, sNoNeuronId);
        } else {
            lonstack::LtStatus status;
            // askOnBus supplies target, timing and side, and the lambda holds only the question.
            // status is filled through the captured reference and is used only if the call
            // succeeded.
            const bool answered =
                askOnBus(*this, [&](const lonstack::LtUniqueId& target, int32_t timer, int32_t retries, bool farSide) {
                    return ni->queryStatus(&target, timer, retries, status, farSide);
                });
            if (answered) {
                setStatus(status.getNodeState(), true);
                json::Value result(json::JT_Object);
                DriverUtil::nodeStatusToJson(&status, result);
                answer(command, result, Cmd::PS_Done);
            } else {
                // Only a failed request marks the device offline; a missing interface or neuron id
                // above says nothing about whether it is reachable.
                setOnline(false);
                answerError(command, sNoAnswer);
            }
        }
    }
    takeDomainAfterStatus();
}

// An internal application is cleared and then read back, so the answer carries the status after
// clearing. Over the bus only the state is returned, and the online flag follows the outcome.
void DriverDevice::clearStatus(driver::Command& command)
{
    if (lonstack::LtDeviceStack* app = getInternalApp()) {
        app->clearStatus();
        lonstack::LtStatus status;
        app->retrieveStatus(status);
        json::Value result(json::JT_Object);
        DriverUtil::nodeStatusToJson(&status, result);
        answer(command, result, Cmd::PS_Done);
        return;
    }
    // A local device without an application has nothing that could answer, so it fails here before
    // the bus is tried.
    if (isLocal()) {
        answerState(command, Cmd::PS_Error);
        return;
    }
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) {
        answerState(command, Cmd::PS_Error);
        return;
    }
    const bool cleared =
        askOnBus(*this, [&](const lonstack::LtUniqueId& target, int32_t timer, int32_t retries, bool farSide) {
            return ni->clearStatus(&target, timer, retries, farSide, false);
        });
    setOnline(cleared);
    answerState(command, cleared ? Cmd::PS_Done : Cmd::PS_Error);
}

void DriverDevice::startDevice(driver::Command& command)
{
    if (!hasInterface()) return;
    startInternal();
    // Success is judged by whether an internal application exists after startInternal.
    answerState(command, getInternalApp() ? Cmd::PS_Done : Cmd::PS_Error);
}

// Reports the domain at index 0, from the internal application if there is one and otherwise from
// the bus. Only the bus path changes the online state.
void DriverDevice::serviceQueryDomain(driver::Command& command)
{
    lonstack::LtDomainConfiguration domain(0);
    if (lonstack::LtDeviceStack* app = getInternalApp()) {
        if (app->getDomainConfiguration(0, domain) != lonstack::LT_NO_ERROR) {
            answerState(command, Cmd::PS_Error);
            return;
        }
        json::Value result(json::JT_Object);
        DriverUtil::domainToJson(&domain, result);
        answer(command, result, Cmd::PS_Done);
        return;
    }
    // Returning before the query keeps the online state of a local device untouched.
    if (isLocal()) {
        answerState(command, Cmd::PS_Error);
        return;
    }
    const bool read = queryDomain(domain);
    setOnline(read);
    if (!read) {
        answerState(command, Cmd::PS_Error);
        return;
    }
    json::Value result(json::JT_Object);
    DriverUtil::domainToJson(&domain, result);
    answer(command, result, Cmd::PS_Done);
}

// Always goes over the bus, even for a device with an internal application. The lock is held until
// the end because ni is used under it.
void DriverDevice::wink(driver::Command& command)
{
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    BusTarget target;
    // The checks run in this order, so a target is worked out only with an interface and a valid
    // neuron id. A failure here leaves the online state alone, whereas a failed wink below sets
    // the device offline.
    if (!ni || !getUniqueId().isValid() || !addressedTarget(target, false)) {
        answerState(command, Cmd::PS_Error);
        return;
    }
    const bool winked = ni->wink(&target.id, target.timer, target.retries, target.farSide, false);
    setOnline(winked);
    answerState(command, winked ? Cmd::PS_Done : Cmd::PS_Error);
}

// Answers from the table kept in this object and asks nobody on the bus, so it shows the state
// last stored there.
void DriverDevice::getNvTable(driver::Command& command)
{
    json::Value result(json::JT_Object);
    nvConfigTable.toJson(result);
    answer(command, result, Cmd::PS_Done);
}

// Like getNvTable, this reports the stored table and leaves the online state unchanged.
void DriverDevice::getAddressTable(driver::Command& command)
{
    json::Value result(json::JT_Object);
    addressTable.toJson(result);
    answer(command, result, Cmd::PS_Done);
}

// The driver collects the targets that belong to this device. Without a LonDriver the answer is
// still Done, with an empty object.
void DriverDevice::getBindings(driver::Command& command)
{
    json::Value result(json::JT_Object);
    if (LonDriver* lon = getLonDriver()) {
        BindingList list;
        lon->findBindingTargets(*this, list);
        list.toJson(result);
    }
    answer(command, result, Cmd::PS_Done);
}

} // namespace lon_driver
} // namespace kest
