// The LON device's side of network management: its state commands, the domain it runs in,
// router sides and the time servers it reports.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/SchemaUtil.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

namespace kest {
namespace lon_driver {

using base::Logger;
using driver::CmdTableWrapper;
using schema::fragment::Cmd;

const std::string DriverDevice::cmdQueryDomain = "queryDomain";
const std::string DriverDevice::cmdFetchProgramId = "fetchProgramId";
const std::string DriverDevice::cmdReset = "reset";
const std::string DriverDevice::str_desired = "desired";
const std::string DriverDevice::statusSntpNotSynced = "sntpServerConfigNotSynced";
// The index is the server's position, so entry 0 of both arrays belongs to the first server. The
// loops below rely on the two arrays matching.
const std::string DriverDevice::str_sntpServerIP[2] = {"sntpServerIP1", "sntpServerIP2"};
const std::string DriverDevice::str_sntpServerPort[2] = {"sntpServerPort1", "sntpServerPort2"};

namespace {

const std::string sOnline = "online";
const std::string sOffline = "offline";
// Compared only as the end of the device type, so whatever stands before it does not matter.
const std::string sTypeConfigServer = "/type/dev/configServer";

// The pointer leads into the command's own argument map and holds only while that entry exists.
// Null means the command, its data or the argument is absent, which is different from an empty
// value.
const std::string* argOf(const driver::CommandTable& table, const std::string& command, const std::string& name)
{
    const driver::Command* found = table.getCommand(command);
    const Cmd* cmd = found ? found->getCmd() : nullptr;
    if (!cmd) return nullptr;
    auto it = cmd->getArg().find(name);
    return it == cmd->getArg().end() ? nullptr : &it->second;
}

} // namespace

// True if the command is in one of the given states. A command that is absent from the table is in
// none of them.
bool DriverDevice::isCommandInState(const std::string& name, std::initializer_list<Cmd::E_ProcessingState> states) const
{
    const driver::Command* command = getCommandTable().getCommand(name);
    const Cmd* cmd = command ? command->getCmd() : nullptr;
    if (!cmd) return false;
    for (Cmd::E_ProcessingState state : states)
        if (cmd->getProcessingState() == state) return true;
    return false;
}

// An error counts as active, because a failed command has not brought the device to the state it
// asked for. A finished or cancelled one does not count.
bool DriverDevice::isCommandActive(const std::string& name) const
{
    return isCommandInState(name, {Cmd::PS_Request, Cmd::PS_Pending, Cmd::PS_Error});
}

const std::string* DriverDevice::getCommandArg(const std::string& command, const std::string& name) const
{
    return argOf(getCommandTable(), command, name);
}

bool DriverDevice::isConfigServer() const { return DriverUtil::endsWith(getDeviceType(), sTypeConfigServer); }

std::string DriverDevice::getChannelName() const
{
    const DriverChannel* channel = getDriverChannel();
    return channel ? channel->getIfaceLink() : std::string();
}

// Data points may be accessed only on an enabled device with a valid Neuron ID and no state change
// under way.
bool DriverDevice::isReadyForDpAccess() const
{
    if (!isEnabled() || !getUniqueId().isValid()) return false;
    const driver::CommandTable& table = getCommandTable();
    const std::string* desired = argOf(table, cmdCommission, str_desired);
    // The wish alone closes access, even after the decommission command is done.
    if (desired && *desired == desiredDecommission) return false;
    // For these two commands an error blocks access as well. A reset blocks it only while
    // requested or running, so a failed reset does not lock the data points.
    if (isCommandActive(cmdCommission) || isCommandActive(cmdApplicationState)) return false;
    return !isCommandInState(cmdReset, {Cmd::PS_Request, Cmd::PS_Pending});
}

// ---------------------------------------------------------------- commands

void DriverDevice::cancelPendingCommands()
{
    // Commands the table does not have are skipped; all others in the list are cancelled, whatever
    // state they are in.
    CmdTableWrapper commands(&getCommandTable());
    for (const std::string* name :
         {&cmdQueryDomain, &cmdFetchProgramId, &cmdCommission, &cmdApplicationState, &cmdApplicationDownload, &cmdReset})
        if (commands.hasCommand(*name)) commands[*name].setCancel();
}

// Repeats both commands with the desired values they already carry, while setCommissionRequest
// writes new ones first.
void DriverDevice::requestCommission()
{
    CmdTableWrapper commands(&getCommandTable());
    for (const std::string* name : {&cmdCommission, &cmdApplicationState})
        if (commands.hasCommand(*name)) commands[*name].setRequest();
}

void DriverDevice::requestStateCommand(const std::string& name, const std::string& desired)
{
    requestCommandWith(name, {{&str_desired, desired}});
}

// Arguments are merged into the command: those named here are overwritten, others stay as they
// were.
void DriverDevice::requestCommandWith(const std::string& name,
                                      std::initializer_list<std::pair<const std::string*, std::string>> args)
{
    CmdTableWrapper commands(&getCommandTable());
    driver::CmdWrapper& command = commands[name];
    if (driver::Command* found = command.getCommand())
        if (Cmd* cmd = found->getCmdChangeable())
            for (const auto& arg : args) cmd->getArg()[*arg.first] = arg.second;
    // Requested only after the arguments are in place, so the command is not marked for work with
    // old values.
    command.setRequest();
}

// Keeps the two commands in step: true asks for commission and online, false for decommission and
// offline. Setting only one would leave the device with contradicting wishes.
void DriverDevice::setCommissionRequest(bool commission)
{
    requestStateCommand(cmdCommission, commission ? desiredCommission : desiredDecommission);
    requestStateCommand(cmdApplicationState, commission ? sOnline : sOffline);
}

// ---------------------------------------------------------------- domain, router, interface

bool DriverDevice::setInternalDomain(bool install)
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::setInternalDomain '%s'\n", getLogName().c_str());
    int32_t subnet = 0;
    int32_t node = 0;
    lonstack::LtDomain domain;
    // Without install, subnet and node stay 0 and the domain stays empty. The stored address is
    // zeroed and the bindings at the destinations are reset, so what is written below matches the
    // configuration.
    if (install) {
        getSubnetAndNode(0, subnet, node);
        const DomainId id = getDomainId(0);
        domain.setDomain(id.getData(), static_cast<int>(id.getLength()));
    } else {
        setSubnet(0, 0);
        setNodeId(0, 0);
        resetBindingForDestinations();
    }
    const lonstack::LtDomainConfiguration wanted(0, &domain, nullptr, subnet, node, 0);
    if (lonstack::LtDeviceStack* app = getInternalApp()) {
        lonstack::LtDomainConfiguration current(0);
        // A read that fails counts as another domain: it is installed anew.
        if (app->getDomainConfiguration(0, current) != lonstack::LT_NO_ERROR || !current.equals(wanted, true)) {
            // The application is unconfigured while its domain is replaced and configured again
            // afterwards. If the domain is already the wanted one, this interruption is avoided.
            app->goUnconfigured();
            app->updateDomainConfiguration(0, wanted, true, false);
            app->goConfigured();
        }
        // Done even when the domain was unchanged, so the application ends up online in both
        // cases.
        app->setOffline(false);
        Logger::info("Install domain: Set DomainLength: %d, Subnet: %d, Node: %d for device '%s'\n",
                     domain.getLength(), subnet, node, getLogName().c_str());
        return true;
    }
    // A device the driver runs itself but did not start is not on the bus to be written.
    if (isLocal() || hasInterface()) return false;
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return false;
    BusTarget target;
    // The device's own address is tried first. Only if that fails is a router reached through its
    // far side.
    if (addressedTarget(target, false) &&
        ni->updateDomain(&target.id, target.timer, target.retries, 0, wanted, false, target.farSide, false))
        return true;
    DriverDevice* far = isRouter() ? getRouterFar() : nullptr;
    if (!far || !far->getUniqueId().isValid()) return false;
    int32_t timer = 0;
    int32_t retries = 0;
    // Timer and retries are taken from the far side, since that is the device addressed now, and
    // fitted to its minimum response time.
    far->getTransactionTimerAndRetries(timer, retries);
    adjustTimerToResponseTime(timer, retries, far->getMinResponseTime());
    const lonstack::LtUniqueId farId = far->getUniqueId().toLtUniqueId();
    return ni->updateDomain(&farId, timer, retries, 0, wanted, false, true, false);
}

bool DriverDevice::isCommandState(const driver::CommandTable& table, const std::string& name,
                                  Cmd::E_ProcessingState state)
{
    const driver::Command* found = table.getCommand(name);
    const Cmd* cmd = found ? found->getCmd() : nullptr;
    return cmd && cmd->getProcessingState() == state;
}

// Requests a state command again when the device's reported status contradicts what is desired.
// For example, a finished commission command with commissioning desired, on a device that reports
// unconfigured, is sent once more. Routers are left out, and so are devices without the management
// service.
void DriverDevice::requestDesiredCommands()
{
    const LonDriver* driver = getLonDriver();
    if (!driver || !isManagementServiceOn() || isRouter()) return;
    const driver::CommandTable& table = getCommandTable();
    CmdTableWrapper commands(&getCommandTable());
    const bool configured = hasStatus(statusConfigured, true);
    if (commands.hasCommand(cmdCommission)) {
        const std::string* desired = argOf(table, cmdCommission, str_desired);
        // A missing argument means that no commissioning is wanted. In the block for the
        // application state it is read the other way, as online.
        const bool wantCommission = desired && *desired == desiredCommission;
        driver::CmdWrapper& command = commands[cmdCommission];
        // Only a command that failed or finished is repeated; one still requested or running is
        // left to end by itself.
        if ((command.isError() || command.isDone()) &&
            ((configured && !wantCommission) || (hasStatus(statusUnconfigured, true) && wantCommission))) {
            if (Logger::debugOn())
                Logger::debug("DriverDevice::requestDesiredCommands, commission again: %s\n", getLogName().c_str());
            command.setRequest();
        }
    }
    if (commands.hasCommand(cmdApplicationState)) {
        const std::string* desired = argOf(table, cmdApplicationState, str_desired);
        const bool wantOnline = !desired || *desired != sOffline;
        const bool softOffline = hasStatus(statusSoftOffline, true);
        driver::CmdWrapper& command = commands[cmdApplicationState];
        // The application state is repeated only on a configured device, and only if soft offline
        // and the wish disagree. A soft offline device with online desired qualifies.
        if ((command.isError() || command.isDone()) && configured &&
            ((!softOffline && !wantOnline) || (softOffline && wantOnline))) {
            if (Logger::debugOn())
                Logger::debug("DriverDevice::requestDesiredCommands, application state again: %s\n", getLogName().c_str());
            command.setRequest();
        }
    }
}

// ---------------------------------------------------------------- time servers

void DriverDevice::setSntpServers(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2)
{
    // Pairing addresses and ports by index lets one loop treat both servers alike.
    const uint32_t addresses[2] = {address1, address2};
    const uint16_t ports[2] = {port1, port2};
    for (int i = 0; i < 2; ++i) {
        // Address 0 stands for no server, and its port entry goes with it. A port left behind
        // would make isSntpConfigEqual report a difference.
        if (addresses[i] == 0) {
            removeAddressValue(str_sntpServerIP[i]);
            removeAddressValue(str_sntpServerPort[i]);
            if (Logger::debugOn()) Logger::debug("clear sntpServer %d for device: %s\n", i + 1, getLogName().c_str());
        } else {
            const std::string ip = DriverUtil::toDottedAddress(addresses[i]);
            const std::string port = std::to_string(ports[i]);
            setAddressString(str_sntpServerIP[i], ip);
            setAddressString(str_sntpServerPort[i], port);
            if (Logger::debugOn())
                Logger::debug("set sntpServer %d IP: %s, Port; %s to extension for device: %s\n", i + 1, ip.c_str(),
                              port.c_str(), getLogName().c_str());
        }
    }
    LonDriver* driver = getLonDriver();
    uint32_t primary = 0;
    uint32_t secondary = 0;
    bool retry = false;
    // Without settings from the driver there is nothing to compare with, so the status stays as it
    // was.
    if (!driver || !driver->getSntpSettings(primary, secondary, retry)) return;
    if (retry)
        // The driver owns the retry: it outlives this device and checks every router then.
        driver->requestSntpServerCheck();
    else
        checkSntpServerConfig(primary, LonDriver::sntpPort, secondary, LonDriver::sntpPort);
}

// Compares the servers stored on an IP-852 router side with the given ones and sets or clears the
// status. A router without a stored server is never reported as out of sync, so the status is
// cleared for it.
void DriverDevice::checkSntpServerConfig(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2)
{
    if (!isRouterLtIp()) return;
    const bool configured = DriverUtil::fromDottedAddress(getAddressString(str_sntpServerIP[0])) != 0 ||
                            DriverUtil::fromDottedAddress(getAddressString(str_sntpServerIP[1])) != 0;
    const bool notSynced = configured && !isSntpConfigEqual(address1, port1, address2, port2);
    updateStatus(statusSntpNotSynced, notSynced);
}

// Both position and port count: the same two servers in swapped order are not equal.
bool DriverDevice::isSntpConfigEqual(uint32_t address1, uint16_t port1, uint32_t address2, uint16_t port2) const
{
    const uint32_t addresses[2] = {address1, address2};
    const uint16_t ports[2] = {port1, port2};
    for (int i = 0; i < 2; ++i) {
        // A port means nothing without its server.
        const uint16_t given = addresses[i] == 0 ? 0 : ports[i];
        const uint32_t address = DriverUtil::fromDottedAddress(getAddressString(str_sntpServerIP[i]));
        // A missing port reads as 0. That matches a cleared server, whose given port is also
        // forced to 0, but not a server given with port 123.
        const uint16_t port = hasAddressValue(str_sntpServerPort[i]) ? static_cast<uint16_t>(getAddressInt(str_sntpServerPort[i])) : 0;
        if (address != addresses[i] || port != given) return false;
    }
    return true;
}

} // namespace lon_driver
} // namespace kest
