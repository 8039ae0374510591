// The LON device's command engine: which of its state commands runs on a tick, and the
// short ones that are carried out at once through the network interface.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/json/Value.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using driver::CmdTableWrapper;
using schema::fragment::Cmd;

// Works through the device's command table, in which a command is requested, may become pending
// and ends as done or with an error. The tick in onCommandTimer looks at which commands are
// active, runs the queries first and then at most one long command, and each handler checks with
// isCommandReady whether it may start. A device without a valid unique id can only wait for a
// service pin, which supplies that id and opens the way for the rest. The handlers share the
// device's address, program id and online state, so the result of one decides what the next can
// do.
const std::string DriverDevice::str_configServerHostName = "configServerHostName";

namespace {

const std::string sNotStandalone = "ManagementService is not set to standalone";
const std::string sNoCommunication = "Cannot communicate with device";

// The domain entry 0 the device answered becomes the address's.
void takeDomain(DriverDevice& device, const lonstack::LtDomainConfiguration& read)
{
    // The id is built from the bytes and the length that were read, so domains of different
    // lengths are taken over as they are. Domain, subnet and node all go to index 0 and belong
    // together.
    const DomainId id(read.getDomain().getData(), static_cast<uint32_t>(read.getDomain().getLength()));
    device.setDomain(id, 0);
    device.setSubnet(read.getSubnet(), 0);
    device.setNodeId(read.getNode(), 0);
}

// A missing channel or scanner counts as not scanning, so it does not hold commands back.
bool channelScans(const DriverDevice& device)
{
    driver::Channel* channel = device.getChannel();
    driver::app::ScannerApp* scanner = channel ? channel->getScanner(LonDriver::str_fbScanner) : nullptr;
    return scanner && scanner->isScanning(LonDriver::str_fbScanner);
}

// Every data point of the device whose configuration is a configuration property.
void forEachCp(DriverDevice& device, const std::function<void(driver::Dp&)>& visit)
{
    for (auto& block : device.getFbs())
        for (auto& point : block.second->getDps())
            if (point.second && point.second->isCp()) visit(*point.second);
}

} // namespace

void DriverDevice::setCommandDone(const std::string& name)
{
    CmdTableWrapper commands(&getCommandTable());
    commands[name].setDone();
}

void DriverDevice::setCommandError(const std::string& name, const std::string& text)
{
    CmdTableWrapper commands(&getCommandTable());
    commands[name].setError(text);
}

bool DriverDevice::isCommandReady(const std::string& name)
{
    // Only the requested state counts: a pending command is not ready and is not started twice.
    // The request stays in the table when the answer is no, so a later tick can try again.
    if (!isCommandInState(name, {Cmd::PS_Request}) || !getUniqueId().isValid()) return false;
    // A device the driver runs itself needs no path over the bus.
    return hasInterface() || (getLonDriver() && isPathCommissioned());
}

void DriverDevice::onCommand(driver::Command& command)
{
    const Cmd* cmd = command.getCmd();
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::onCommand] '%s' State: %d\n", LogText::excerpt(command.getName()).c_str(),
                      cmd ? static_cast<int>(cmd->getProcessingState()) : -1);
    // Commands normally wait for the tick. Only while a service pin is awaited is the whole pass
    // run at once, whichever command has arrived.
    if (_startPending || !isCommandActive(cmdWaitForServicePin)) return;
    CmdTableWrapper commands(&getCommandTable());
    onCommandTimer(commands);
}

void DriverDevice::onCommandTimer(CmdTableWrapper& commands)
{
    if (_startPending) return;
    // Bindings that changed are written by commissioning the device again.
    if (getBindingNeedsUpdate() && commands.hasCommand(cmdCommission) &&
        !isCommandInState(cmdCommission, {Cmd::PS_Request, Cmd::PS_Pending}))
        commands[cmdCommission].setRequest();
    LonDriver* lon = getLonDriver();
    // Nothing is started before the driver knows who manages the network. A commission requested
    // just above stays in the table until a later tick gets past this point.
    if (!lon || !lon->isManagementServiceSet() || lon->getNetworkManagementMode() == 2) return;
    const bool managed = lon->getManagementService();
    if (getUniqueId().isValid()) {
        // The queries are not exclusive: all three can run in the same tick, and also while the
        // channel is being scanned.
        if (isCommandActive(cmdQueryStatus)) runQueryStatus();
        if (isCommandActive(cmdQueryDomain)) runQueryDomain();
        if (isCommandActive(cmdFetchProgramId)) runFetchProgramId();
        if (isCommandActive(cmdWaitForServicePin)) {
            // With the id already known there is nothing to wait for. This branch also uses up the
            // turn of the long commands for this tick.
            commands[cmdWaitForServicePin].setDone();
        } else if (!channelScans(*this)) {
            // One long command a tick, in this order. A download needs the standalone service
            // on a device of the bus; the network interface commissions and resets itself.
            enum Rule { Download, Manage, Any };
            static const struct {
                const std::string* name;
                void (DriverDevice::*run)();
                Rule rule;
            } order[] = {
                {&cmdApplicationDownload, &DriverDevice::runApplicationDownload, Download},
                {&cmdCommission, &DriverDevice::runCommission, Manage},
                {&cmdReset, &DriverDevice::runReset, Manage},
                {&cmdApplicationState, &DriverDevice::cmdSetApplicationState, Manage},
                {&cmdUpdateCpValues, &DriverDevice::cmdUpdateCPs, Any},
                {&cmdReadCpValues, &DriverDevice::cmdReadCPs, Any},
                {&cmdReadDpValues, &DriverDevice::cmdReadDPs, Any},
            };
            for (const auto& entry : order) {
                // The first active entry ends the loop, whether it runs or is refused. With
                // download and reset both active, this tick handles the download only; reset gets
                // its turn when no entry before it is active.
                if (!isCommandActive(*entry.name)) continue;
                if (entry.rule == Download)
                    Logger::info("[DriverDevice::%s]Start Application Download\n",
                                 "kest::lon_driver::DriverDevice::onCommandTimer");
                // Without the standalone service, a reset of the network interface passes (false
                // || true) while a download to it does not. With the service, a device of the bus
                // may do both.
                const bool allowed =
                    entry.rule == Any || (entry.rule == Download ? managed && !isNi() : managed || isNi());
                if (allowed)
                    (this->*entry.run)();
                else
                    commands[*entry.name].setError(sNotStandalone);
                break;
            }
        }
        // Stands outside the scan test, so a new server address is accepted during a scan and in
        // the same tick as a long command.
        if (isCommandActive(cmdNameSetConfigServer)) cmdSetConfigServer();
    } else if (isCommandActive(cmdWaitForServicePin)) {
        // The wait is refused for the network interface itself. Other commands are not touched in
        // this branch; they remain as requested until the device has an id.
        if (managed && !isNi())
            handleServicePin();
        else
            commands[cmdWaitForServicePin].setError(sNotStandalone);
    }
    updateCommandFailedStatus();
}

// ---------------------------------------------------------------- queries

void DriverDevice::runQueryStatus()
{
    if (!isCommandReady(cmdQueryStatus)) return;
    if (hasInterface()) {
        checkInternalStatus();
    } else {
        checkExternalStatus(true);
        // A device that did not answer has been set offline.
        if (!getOnline()) {
            // The answer is taken from the online state that the check has just updated, so this
            // test has to follow it directly.
            setCommandError(cmdQueryStatus, "Device does not respond!");
            return;
        }
    }
    setCommandDone(cmdQueryStatus);
}

void DriverDevice::runQueryDomain()
{
    if (!isCommandReady(cmdQueryDomain)) return;
    // The other side of a router pair is read the same way, with its own command.
    auto query = [](DriverDevice& device) {
        lonstack::LtDomainConfiguration read(0);
        if (!device.queryDomain(read)) {
            // The far side of a router need not have this command in its table, so it is looked up
            // before its state is set, here and after a successful read.
            if (device.getCommandTable().getCommand(cmdQueryDomain)) device.setCommandError(cmdQueryDomain, sNoCommunication);
            device.setOnline(false);
            return;
        }
        takeDomain(device, read);
        if (device.getCommandTable().getCommand(cmdQueryDomain)) device.setCommandDone(cmdQueryDomain);
        // The destination is bound again only after the new domain, subnet and node are stored, as
        // it would otherwise rest on the old address.
        device.RebindDestination();
        device.setOnline(true);
    };
    query(*this);
    // The far side is read even if the near side did not answer; each side gets its own online
    // state and its own result.
    if (isRouter())
        if (DriverDevice* other = getRouterFar()) query(*other);
}

void DriverDevice::runFetchProgramId()
{
    if (!isCommandReady(cmdFetchProgramId)) return;
    base::ProgId read;
    if (!readProgramId(read)) {
        setCommandError(cmdFetchProgramId, sNoCommunication);
        return;
    }
    // A device without a program id takes over what was read, and its template can only be loaded
    // once that id is set.
    if (!getProgId().isValid()) {
        setProgId(read);
        loadTemplate();
        setCommandDone(cmdFetchProgramId);
    } else if (!isRouter()) {
        // For a device that is no router the stored id stays in force. The one read is only
        // compared, by compatibility and not by equality.
        if (read.isCompatibleWith(getProgId()))
            setCommandDone(cmdFetchProgramId);
        else
            setCommandError(cmdFetchProgramId, "Program Id don't match");
    } else if (DriverUtil::getDeviceTypeFromProgId(read).find("Router") != std::string::npos) {
        // A router accepts another id as long as the type found for it contains "Router", and the
        // stored id is replaced by the one read.
        setProgId(read);
        setCommandDone(cmdFetchProgramId);
    } else {
        setCommandError(cmdFetchProgramId, "Router Program Id don't match");
    }
    LonDriver* lon = getLonDriver();
    // Another tool manages the network: the device's own domain and tables are what count.
    if (!lon || lon->getManagementService()) return;
    lonstack::LtDomainConfiguration domain(0);
    // This part is reached after a mismatch too; only a failed read of the program id ends the
    // method earlier. If the domain cannot be read, the stored address stays and the command keeps
    // its result.
    if (queryDomain(domain)) {
        takeDomain(*this, domain);
        RebindDestination();
    }
    if (DeviceCommissionTask* task = lon->getCommissionTask()) {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::cmdFetchProgramId] send query binding msg for NeuronId: %s for Device: %s\n",
                          getUniqueId().toString().c_str(), getLogName().c_str());
        // The bindings are queried by the commission task from its queue, so the command can be
        // done before that query has run.
        task->getMessageQueue()->push(new DeviceQueryBindingMessage(*this));
    }
}

void DriverDevice::runReset()
{
    if (!isCommandReady(cmdReset)) return;
    bool reset = false;
    {
        // The guard lives only to the end of this block, so whatever it holds for the interface is
        // released before the status query below, which may take long.
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        BusTarget target;
        // The order of the chain matters: addressedTarget fills in the target that resetNode then
        // uses, and neither is called without an interface.
        reset = ni && addressedTarget(target, false) &&
                ni->resetNode(&target.id, target.timer, target.retries, target.farSide, false);
    }
    // A device that resets answers late: its online state follows a patient status query.
    if (reset && !hasInterface()) queryOnlineStatus();
    if (reset)
        setCommandDone(cmdReset);
    else
        setCommandError(cmdReset, sNoCommunication);
}

// ---------------------------------------------------------------- configuration properties

void DriverDevice::cmdUpdateCPs()
{
    if (!isCommandReady(cmdUpdateCpValues)) return;
    forEachCp(*this, [](driver::Dp& dp) {
        const json::Value& value = dp.getCurrentValue();
        // A property without a value has nothing to write and is passed over, so the device keeps
        // its own.
        if (value.isNull()) return;
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::cmdUpdateCPs] write Cp: %s with value: %s\n",
                          LogText::excerpt(dp.getUri().toString()).c_str(), dp.logValue(&value).c_str());
        dp.putValueToBus(true);
    });
    // Done means that every value present was passed on; the outcome of the single writes is not
    // looked at here.
    setCommandDone(cmdUpdateCpValues);
}

// Common body of the two read commands. The text in line is used as a format and must contain
// exactly one %s, for the URI of the point.
void DriverDevice::readCpValues(const std::string& command, const char* line)
{
    if (!isCommandReady(command)) return;
    // The age limit stays 0 when the device has no channel.
    int32_t maxAge = 0;
    if (driver::Channel* channel = getChannel()) channel->getMaxAge_ms(maxAge);
    forEachCp(*this, [&](driver::Dp& dp) {
        if (Logger::debugOn()) Logger::debug(line, LogText::excerpt(dp.getUri().toString()).c_str());
        dp.getValueFromBus(true, maxAge, nullptr);
    });
    setCommandDone(command);
}

void DriverDevice::cmdReadCPs() { readCpValues(cmdReadCpValues, "[DriverDevice::cmdReadCPs] Read Cp: %s\n"); }

void DriverDevice::cmdReadDPs() { readCpValues(cmdReadDpValues, "[DriverDevice::cmdReadDPs] Read Dp: %s\n"); }

// ---------------------------------------------------------------- configuration server

void DriverDevice::cmdSetConfigServer()
{
    if (!isCommandReady(cmdNameSetConfigServer)) return;
    // The host name argument wins over the address argument; sendSetConfigServerCommand fills in
    // the former.
    const std::string* text = getCommandArg(cmdNameSetConfigServer, str_configServerHostName);
    if (!text) text = getCommandArg(cmdNameSetConfigServer, str_configServerIP);
    LonDriver* lon = getLonDriver();
    // With neither argument, or without a driver, the method leaves before any state is set, so
    // the command remains requested.
    if (!text || !lon) return;
    static const std::string invalid = "Port or IP address is invalid";
    // Only numeric addresses: a host name is refused at once rather than left waiting.
    sockaddr_in resolved;
    // Zeroed first, so an address that resolve does not fill in reads as 0 and is refused below.
    std::memset(&resolved, 0, sizeof resolved);
    const bool known = lon->resolve(*text, reinterpret_cast<sockaddr*>(&resolved), sizeof resolved);
    const uint32_t address = known ? resolved.sin_addr.s_addr : 0;
    int64_t port = 0;
    if (const std::string* portText = getCommandArg(cmdNameSetConfigServer, str_configServerPort)) {
        char* end = nullptr;
        // strtoll reports an overflow only through errno and does not clear it, so an old error
        // would otherwise spoil a good number.
        errno = 0;
        const long long read = std::strtoll(portText->c_str(), &end, 10);
        // The whole text has to be a number. For "80x" the end pointer stops at the x, the port
        // stays 0 and the command is refused; an empty text fails because nothing was read.
        if (errno == 0 && end != portText->c_str() && *end == '\0') port = read;
    }
    // The range is tested on the 64-bit value, before the cast to 16 bits: 65616 would otherwise
    // pass as port 80.
    if (address == 0 || port <= 0 || port > 0xFFFF || !hasInterface()) {
        setCommandError(cmdNameSetConfigServer, invalid);
    } else {
        // The address is still in network byte order here, so on a little-endian machine the
        // logged number shows its bytes reversed. It is turned to host order only for the call
        // below.
        Logger::info("Set ConfigServer Address to %08x, Port: %d\n", address, static_cast<int>(port));
        // Done once taken, so that the command tick does not apply it again.
        if (applyNewCfgServerAddr(ntohl(address), static_cast<uint16_t>(port))) setCommandDone(cmdNameSetConfigServer);
    }
    // The address keys may have changed, so the companion is created or dropped to match. After a
    // refusal this confirms the present state.
    checkConfigServerObject();
}

// ---------------------------------------------------------------- service pin

void DriverDevice::handleServicePin()
{
    LonDriver* lon = getLonDriver();
    DriverDevice* ni = lon ? lon->getNetworkInterfaceDevice() : nullptr;
    driver::Dp* list = nullptr;
    if (ni) {
        // The messages are collected by the scanner block of the network interface device, not by
        // this device, so the point is looked up under that device's URI.
        const std::string uri = ni->getUri().toString() + "/fb/" + driver::app::ScannerApp::fbName + "/dp/" +
                                LonScanner::dpName_servicePinMessages;
        list = ni->getDp(base::Uri(uri));
        if (list && Logger::debugOn()) Logger::debug("Found Dp with uri: %s\n", uri.c_str());
    }
    driver::Fb* block = list ? list->getFb() : nullptr;
    const bool known = getUniqueId().isValid();
    // Works in two steps over several ticks: the request empties the list and becomes pending, and
    // later ticks search what has come in since.
    if (isCommandInState(cmdWaitForServicePin, {Cmd::PS_Request})) {
        // Only service pins pressed from now on count.
        if (block) {
            // Without this, a pin pressed before the command was given could be taken for this
            // device.
            json::Value empty(json::JT_Object);
            block->setDpValueObj(LonScanner::dpName_servicePinMessages, empty, nullptr, false);
        }
        CmdTableWrapper commands(&getCommandTable());
        if (known)
            commands[cmdWaitForServicePin].setDone();
        else
            commands[cmdWaitForServicePin].setPending();
        return;
    }
    if (!isCommandInState(cmdWaitForServicePin, {Cmd::PS_Pending})) return;
    if (known) {
        setCommandDone(cmdWaitForServicePin);
        return;
    }
    const json::Value* received = block ? block->getDpValueObj(LonScanner::dpName_servicePinMessages) : nullptr;
    // With no messages yet the command stays pending and the next tick looks again.
    if (!received || !received->isObject()) return;
    for (const auto& member : received->getPropertyMap()) {
        const json::Value& entry = member.second;
        if (!entry.isObject()) continue;
        const json::Value* idText = entry.findProperty("uniqueId");
        const json::Value* progText = entry.findProperty("programId");
        // Both ids are needed as text; an incomplete message is passed over and does not end the
        // search.
        if (!idText || !idText->isString() || !progText || !progText->isString()) continue;
        const NeuronId id(idText->asString());
        const base::ProgId prog(progText->asString());
        // An id that belongs to a device already known to the driver is skipped, so two devices do
        // not end up with the same one. The driver pointer is valid here: a list can only have
        // been found through it.
        if (!id.isValid() || !prog.isValid() || lon->findDeviceByNeuronId(id)) continue;
        const bool hadProgId = getProgId().isValid();
        // A program id set beforehand has to match exactly, which picks the right device when
        // several pins are pressed. Without one, the first unknown device is accepted.
        if (hadProgId && !(prog == getProgId())) continue;
        setUniqueId(id);
        if (!hadProgId) {
            // The template depends on the program id, so it is loaded after the id is set, and
            // only when that id is new.
            setProgId(prog);
            loadTemplate();
        }
        setCommandDone(cmdWaitForServicePin);
        // With the unique id set the device can be addressed, so its status is checked at once.
        // The search then ends, and one command takes over one device at most.
        checkStatus();
        return;
    }
}

} // namespace lon_driver
} // namespace kest
