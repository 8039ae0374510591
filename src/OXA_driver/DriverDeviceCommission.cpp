// Commissioning commands of the LON device: the domain installed by the driver itself for
// the devices it runs, and command messages to the commissioning task for all others.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DeviceApplicationDownloadMessage.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/RouterCommissionMessage.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

#include <cstring>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using driver::CmdTableWrapper;
using schema::fragment::Cmd;

const std::string DriverDevice::str_applicationimage = "applicationimage";

namespace {

const std::string sOffline = "offline";
const std::string sNoTask = "Commission task does not exist";
const std::string sNoOtherSide = "Cannot find other router side";
const std::string sRouterDomain = "cannot install domain on local Router";

// Commissioning takes a subnet and node in the driver's domain; decommissioning gives them
// up, and the bindings towards the device go.
void assignAddress(DriverDevice& device, bool commission)
{
    // The commission branch still validates subnet and node when there is no driver; only the
    // domain copy is skipped then. The other branch zeroes subnet and node but makes no setDomain
    // call.
    if (commission) {
        device.validateSubnetNode();
        if (const LonDriver* lon = device.getLonDriver()) device.setDomain(lon->getDomain(), 0);
    } else {
        device.setSubnet(0, 0);
        device.setNodeId(0, 0);
        device.resetBindingForDestinations();
    }
}

// The sides of the device's router pair by its "routerSide"; either may be missing.
void routerSides(DriverDevice& device, DriverDevice*& nearSide, DriverDevice*& farSide)
{
    // getRouterFar serves as "the opposite side" whichever device asks: for a far device its
    // result becomes nearSide. One side is therefore this device itself, and at most one of the
    // two can come back null.
    DriverDevice* other = device.getRouterFar();
    const bool isFar = device.getRouterSide();
    nearSide = isFar ? other : &device;
    farSide = isFar ? &device : other;
}

// The queue receives the raw pointer. Callers fill in and log a message before posting it and do
// not touch or delete it afterwards; keep that order, since the task may take it up at once.
void post(DeviceCommissionTask& task, base::Message* message) { task.getMessageQueue()->push(message); }

} // namespace

// An empty result means failure, with the reason in error; on success error is left as the caller
// passed it.
std::string DriverDevice::applicationImagePath(const std::string& resDir, const std::string& name, std::string& error)
{
    if (name.empty()) {
        error = "No application file given";
        return std::string();
    }
    // The image is written into a device: the host names one of the driver's resources,
    // never any file the process can read.
    const std::string path = DriverUtil::resourcePathBelow(resDir, name);
    if (path.empty()) error = "Application image outside the resource directory";
    return path;
}

// Devices with their own interface are finished here, by setInternalDomain, and end in done or
// error. The others need the commissioning task: a message is queued and the command goes to
// pending. Two exits, a missing program id and an uncommissioned path, set no result on the
// command at all.
void DriverDevice::runCommission()
{
    if (!isCommandReady(cmdCommission)) return;
    CmdTableWrapper commands(&getCommandTable());
    if (!getProgId().isValid()) {
        // Commissioning waits for the program id.
        commands[cmdFetchProgramId].setRequest();
        return;
    }
    // Anything but the exact commission text decommissions, and so does a missing argument:
    // desired is then null and commission becomes false.
    const std::string* desired = getCommandArg(cmdCommission, str_desired);
    const bool commission = desired && *desired == desiredCommission;
    // The address changes before the branches, because both the domain installation and the
    // messages are made from the device as it stands then. It is thus already changed when the
    // command ends in error or has to wait further down.
    assignAddress(*this, commission);
    LonDriver* lon = getLonDriver();

    if (isNi()) {
        if (setInternalDomain(true))
            commands[cmdCommission].setDone();
        else
            commands[cmdCommission].setError("cannot install domain on local LON Network Interface");
        return;
    }
    if (isRni() && hasInterface()) {
        setInternalDomain(true);
        commands[cmdCommission].setDone();
        return;
    }
    // Both sides of a router run by the driver are handled in this one call. The other side gets
    // its own address and its own command state, so one side can end in error while this one is
    // done.
    if (isRouter() && hasInterface()) {
        if (DriverDevice* other = getRouterFar()) {
            assignAddress(*other, commission);
            other->requestStateCommand(cmdCommission, commission ? desiredCommission : desiredDecommission);
            if (other->setInternalDomain(true))
                other->setCommandDone(cmdCommission);
            else
                other->setCommandError(cmdCommission, sRouterDomain);
        }
        if (setInternalDomain(true))
            commands[cmdCommission].setDone();
        else
            commands[cmdCommission].setError(sRouterDomain);
        return;
    }
    // The address is already assigned at this point, but the command gets neither a result nor the
    // pending state.
    if (!isPathCommissioned()) return;
    DeviceCommissionTask* task = lon ? lon->getCommissionTask() : nullptr;
    const std::string neuronId = getUniqueId().toString();

    if (!isRouter()) {
        if (!task) {
            Logger::info("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s for Device: %s "
                         "because there is no commissionTask\n",
                         neuronId.c_str(), getLogName().c_str());
            commands[cmdCommission].setError(sNoTask);
            return;
        }
        // The message is constructed from *this, so the tables are rebuilt and the binding flag is
        // cleared first.
        buildTables();
        setBindingNeedsUpdate(false);
        if (commission) setConfigSourceExternal();
        auto* message = new DeviceCommissionMessage(commission, *this);
        Logger::info("[DriverDevice::cmdCommission] send commission msg for NeuronId: %s for Device: %s\n",
                     neuronId.c_str(), getLogName().c_str());
        post(*task, message);
        CmdTableWrapper again(&getCommandTable());
        // Posting only queues the work and the outcome is not known yet, so the command becomes
        // pending rather than done.
        again[cmdCommission].setPending();
        return;
    }

    // A router on the bus: one message commissions both sides.
    DriverDevice* nearSide = nullptr;
    DriverDevice* farSide = nullptr;
    routerSides(*this, nearSide, farSide);
    // This device got its address above, so only the opposite side is left. If this is a far side
    // without a partner, nearSide is null and differs from this, so the expression yields null and
    // nothing is assigned.
    if (DriverDevice* other = nearSide == this ? farSide : nearSide) assignAddress(*other, commission);
    // Since one side is this device, exactly one is missing here, and each log line reads the side
    // that exists. A missing side is reported ahead of a missing task.
    if (!nearSide || !farSide) {
        if (!nearSide)
            Logger::info("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s for RtrFar: "
                         "%s because there is no Near router\n",
                         neuronId.c_str(), farSide->getLogName().c_str());
        else
            Logger::info("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s for RtrNear: "
                         "%s because there is no Far router\n",
                         neuronId.c_str(), nearSide->getLogName().c_str());
        setCommandError(cmdCommission, sNoOtherSide);
        return;
    }
    if (!task) {
        Logger::info("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s for Rtr: %s "
                     "because there is no commissionTask\n",
                     neuronId.c_str(), getLogName().c_str());
        setCommandError(cmdCommission, sNoTask);
        return;
    }
    auto* message = new RouterCommissionMessage(commission, *nearSide, farSide, getRouterMode());
    RoutingMaps maps{};
    initRoutingTables(&maps, nearSide, farSide);
    // The maps are laid end to end in the message: map 0 starts at byte 0, map 1 at tableBytes,
    // map 2 at twice tableBytes. Each map must hold at least tableBytes, and routingTables must
    // have room for all of them.
    for (size_t i = 0; i < maps.size(); ++i)
        std::memcpy(&message->routingTables[i * RouterCommissionMessage::tableBytes], maps[i].data(),
                    RouterCommissionMessage::tableBytes);
    Logger::info("[DriverDevice::cmdCommission] send router commission msg for NeuronId: %s for RtrNear: %s and "
                 "RtrFar: %s\n",
                 message->neuronId.toString().c_str(), nearSide->getLogName().c_str(), farSide->getLogName().c_str());
    post(*task, message);
    // One message serves both sides, so the command is pending on both, whichever side it was
    // given to.
    for (DriverDevice* side : {nearSide, farSide}) {
        CmdTableWrapper table(&side->getCommandTable());
        table[cmdCommission].setPending();
    }
}

void DriverDevice::cmdSetApplicationState()
{
    if (!isCommandReady(cmdApplicationState)) return;
    // A missing argument means online here, whereas in runCommission it selects the
    // decommissioning side.
    const std::string* desired = getCommandArg(cmdApplicationState, str_desired);
    // Only the exact text sets the application offline.
    const bool online = !desired || *desired != sOffline;
    CmdTableWrapper commands(&getCommandTable());
    if (hasInterface()) {
        // setOffline takes the opposite sense, hence the negation: online true becomes
        // setOffline(false).
        if (lonstack::LtDeviceStack* app = getInternalApp()) app->setOffline(!online);
        commands[cmdApplicationState].setDone();
        return;
    }
    LonDriver* lon = getLonDriver();
    DeviceCommissionTask* task = lon ? lon->getCommissionTask() : nullptr;
    const std::string neuronId = getUniqueId().toString();
    if (!task) {
        Logger::info("[DriverDevice::cmdSetApplicationState] Set Error to applicationState command for NeuronId: %s "
                     "for Device: %s because there is no commissionTask\n",
                     neuronId.c_str(), getLogName().c_str());
        commands[cmdApplicationState].setError("Communication task does not exist");
        return;
    }
    BusTarget target;
    // When no target can be addressed, the function leaves without posting and sets no state
    // itself.
    if (!addressedTarget(target, false, false)) return;
    // The result names the addressed device; a router's far side follows its near side.
    auto* message = new DeviceApplicationStateMessage(online, false, isRouter(), NeuronId(target.id), target.timer,
                                                      target.retries, getAddressedDevice(target.farSide)->getMinResponseTime());
    Logger::info("[DriverDevice::cmdSetApplicationState] send AppState msg for NeuronId: %s for Device: %s\n",
                 neuronId.c_str(), getLogName().c_str());
    post(*task, message);
    CmdTableWrapper again(&getCommandTable());
    again[cmdApplicationState].setPending();
}

void DriverDevice::runApplicationDownload()
{
    static const char* const where = "kest::lon_driver::DriverDevice::cmdApplicationDownload";
    if (Logger::debugOn()) Logger::debug("[DriverDevice::%s]Enter\n", where);
    if (isCommandReady(cmdApplicationDownload)) {
        CmdTableWrapper commands(&getCommandTable());
        const std::string* name = getCommandArg(cmdApplicationDownload, str_applicationimage);
        LonDriver* lon = getLonDriver();
        DeviceCommissionTask* task = lon ? lon->getCommissionTask() : nullptr;
        std::string error;
        // The path is worked out before the checks, so it may be empty for several reasons. The
        // order of the tests below sorts them out: missing name, then missing driver or task, and
        // only then the text in error.
        const std::string path = name ? applicationImagePath(lon ? lon->getResDir() : std::string(), *name, error)
                                      : std::string();
        if (!name || name->empty()) {
            // Without a name the host would wait for ever.
            commands[cmdApplicationDownload].setError("No application file given");
        } else if (!lon || !task) {
            commands[cmdApplicationDownload].setError("No driver available");
        } else if (path.empty()) {
            commands[cmdApplicationDownload].setError(error);
        } else {
            // Pending is set before the message is queued, so the state is in place by the time
            // the task can start on it.
            commands[cmdApplicationDownload].setPending();
            Logger::info("[DriverDevice::%s]Application image name: %s\n", where, LogText::excerpt(*name).c_str());
            post(*task, new DeviceApplicationDownloadMessage(false, getUniqueId(), path, getTxTimer(), getRetries(),
                                                             getMinResponseTime()));
        }
    }
    if (Logger::debugOn()) Logger::debug("[DriverDevice::%s]Leave\n", where);
}

// Posts the decommission message only: unlike runCommission it changes no address and no command
// state, and it returns silently if the driver, its management service, the task or a router side
// is missing.
void DriverDevice::sendDecommission()
{
    LonDriver* lon = getLonDriver();
    DeviceCommissionTask* task = lon ? lon->getCommissionTask() : nullptr;
    if (!lon || !lon->getManagementService() || !task) return;
    if (isRouter()) {
        DriverDevice* nearSide = nullptr;
        DriverDevice* farSide = nullptr;
        routerSides(*this, nearSide, farSide);
        if (!nearSide || !farSide) return;
        Logger::info("[DriverDevice::sendDecommission] send decommission msg for Router with NeuronId: %s for Device: "
                     "%s\n",
                     nearSide->getUniqueId().toString().c_str(), getLogName().c_str());
        // The mode is fixed to Repeater instead of the router's own, and no routing maps are
        // copied in, unlike in runCommission.
        post(*task, new RouterCommissionMessage(false, *nearSide, farSide, RouterCommissionMessage::Repeater));
        return;
    }
    Logger::info("[DriverDevice::sendDecommission] send decommission msg for NeuronId: %s for Device: %s\n",
                 getUniqueId().toString().c_str(), getLogName().c_str());
    post(*task, new DeviceCommissionMessage(false, *this));
}

} // namespace lon_driver
} // namespace kest
