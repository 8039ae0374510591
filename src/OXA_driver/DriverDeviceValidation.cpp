// The rules a LON device's settings are brought into line with on creation and update: its
// IP port, handle, interface port, Neuron ID, replacement, program id, and subnet and node.
// Each writes only what differs, so that repeated runs settle.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/driver/CommandTable.h"
#include "kest/schema/Device.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/IfaceUSB.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// The fixed subnet and node validateSubnetNode gives to a device for which isNi() holds, in place
// of a search for a free pair.
constexpr int32_t kNiSubnet = 223;
constexpr int32_t kNiNode = 125;

} // namespace

// Ends in one of three ways: no port is needed, a missing port is assigned, or an existing port is
// checked. Each path writes statusPortConflict first and then updates the maintenance status,
// which is derived from it.
void DriverDevice::validatePort()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validatePort Device: %s\n", getLogName().c_str());
    LonDriver* driver = getLonDriver();
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = driver ? getInterface(isEthernet, ip70) : std::string();
    // Applies to a device without a driver or interface name, on an interface that is not
    // Ethernet, or with ip70 set. A conflict left from an earlier interface is cleared here.
    if (!driver || name.empty() || !isEthernet || ip70) {
        setStatusFlag(statusPortConflict, false);
        updateMaintenanceStatus();
        if (Logger::debugOn())
            Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to false (no port needed)\n",
                          getLogName().c_str());
        return;
    }
    int32_t port = getIpPort();
    // A port below 1 counts as not set and is replaced by one from the driver.
    if (port < 1) {
        port = driver->getFreeIpPort();
        setIpPort(port);
        setStatusFlag(statusPortConflict, false);
        if (Logger::debugOn())
            Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to false (get free port), "
                          "Port: %d\n",
                          getLogName().c_str(), port);
        updateMaintenanceStatus();
        return;
    }
    // A port that is already set is kept even in conflict. The device is flagged, and its number
    // is not changed.
    const bool conflict = !driver->isFreeIpPort(port, *this);
    setStatusFlag(statusPortConflict, conflict);
    if (Logger::debugOn())
        Logger::debug(conflict ? "DriverDevice::validatePort Device: %s, setStatus portConflict to true, Port: %d\n"
                               : "DriverDevice::validatePort Device: %s, setStatus portConflict to false (is Free), "
                                 "Port: %d\n",
                      getLogName().c_str(), port);
    updateMaintenanceStatus();
}

void DriverDevice::validateHandle()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validateHandle Device: %s\n", getLogName().c_str());
    LonDriver* driver = getLonDriver();
    if (!driver) return;
    IdRange& range = driver->getDeviceNumberRange();
    if (hasHandle()) {
        // Marks a handle that came with the configuration as used, so that findNextFree does not
        // give it to another device.
        range.take(getHandle());
        return;
    }
    // With an NSS database the handles are the database's: one handed out here would take the
    // handle of a record imported later.
    if (driver->isNssMode()) return;
    // An update that leaves the handle out keeps the one the device had: a new one each time
    // would use the range up.
    const auto* previous = dynamic_cast<const schema::Device*>(getCfgOld());
    const int32_t had = previous && previous->getMeta() ? previous->getMeta()->getHandle() : -1;
    // The former handle is taken back only if it is a real one and the range still lists it as
    // used. If the device had 7 and 7 is still listed, it gets 7 again and no new number is drawn.
    if (had != 0 && had != -1 && had != range.getInvalid() && range.getUsed().count(had) != 0) {
        setHandle(had);
        return;
    }
    const int32_t handle = range.findNextFree();
    // When the range has no free number, its invalid value is stored as the handle but not entered
    // among the used ones.
    if (handle != range.getInvalid()) range.take(handle);
    setHandle(handle);
}

void DriverDevice::validateInterface()
{
    LonDriver* driver = getLonDriver();
    // A port name that is already set is never overwritten; this only fills an empty one from the
    // cached USB interface.
    if (!driver || !_ifacePort.empty()) return;
    const std::string name = getInterface();
    if (name.empty()) return;
    const schema::Iface* iface = driver->findCachedIfaceByHardwarePath(name);
    const schema::Iface::Meta* meta = iface ? iface->getMeta() : nullptr;
    const schema::fragment::IfaceUSB* usb = meta ? meta->getUsb() : nullptr;
    // getPort() returns a pointer, so a missing port is ruled out before the empty text is tested.
    if (!usb || !usb->getPort() || usb->getPort()->empty()) return;
    setIfacePort(*usb->getPort());
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::validateInterface]: Set IfacePort to: %s for dev: %s\n",
                      base::LogText::excerpt(_ifacePort).c_str(), getLogName().c_str());
}

// Settles the Neuron ID between the device's own and the one the driver has for this handle and
// type. It reads the handle and _ifacePort, which validateHandle and validateInterface fill in, so
// it depends on their results.
void DriverDevice::validateNeuronID()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validateNeuronID Device: %s\n", getLogName().c_str());
    LonDriver* driver = getLonDriver();
    if (!driver || !hasInterface()) return;
    const std::string type = getDeviceTypeSubPath();
    const NeuronId allocated = driver->getNeuronIdIndex(getHandle(), type);
    const NeuronId own = getUniqueId();
    // The device's own ID wins when the driver has none for the handle or has the same one. If the
    // device has A and the driver has B, both valid, the next branch replaces A with B. With
    // neither valid, a new ID is requested.
    if (own.isValid() && (!allocated.isValid() || allocated == own)) {
        driver->addNeuronIdToTable(own, getHandle(), _ifacePort, type);
        if (Logger::_logLevel >= Logger::INFO)
            Logger::info("DriverDevice::validateNeuronID take already set NeuronId: %s, Device: %s, Type: %s, "
                         "IfacePort: %s\n",
                         own.toString().c_str(), getLogName().c_str(), base::LogText::excerpt(type).c_str(),
                         base::LogText::excerpt(_ifacePort).c_str());
    } else if (allocated.isValid()) {
        setUniqueId(allocated);
        driver->addNeuronIdToTable(allocated, getHandle(), _ifacePort, type);
    } else {
        const NeuronId fresh = driver->getFreeNeuronId(getHandle(), _ifacePort, type);
        if (Logger::debugOn())
            Logger::debug("DriverDevice::validateNeuronID set new NeuronId: %s, Device: %s, Type: %s, IfacePort: %s\n",
                          fresh.toString().c_str(), getLogName().c_str(), base::LogText::excerpt(type).c_str(),
                          base::LogText::excerpt(_ifacePort).c_str());
        setUniqueId(fresh);
    }
    if (isRouterLt())
        if (DriverDevice* far = getRouterFar()) {
            // A router of this kind takes over the interface port of its far side, replacing
            // whatever validateInterface had found.
            setIfacePort(far->getIfacePort());
            if (Logger::debugOn())
                Logger::debug("[DriverDevice::validateNeuronId]: Set IfacePort to: %s for dev: %s\n",
                              base::LogText::excerpt(_ifacePort).c_str(), getLogName().c_str());
        }
}

// Moves the device to the Neuron ID named as its replacement. An invalid ID unassigns the device,
// the current ID changes nothing, and an ID held by another device swaps the two.
void DriverDevice::validateReplacementId()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validateReplacementId Device: %s\n", getLogName().c_str());
    // An empty text names no replacement.
    if (!hasReplacementId()) return;
    LonDriver* driver = getLonDriver();
    // Decommission and commission are sent only with a management service. Without one the IDs are
    // still changed in the configuration.
    const bool managed = driver && driver->getManagementService();
    const NeuronId current = getUniqueId();
    const NeuronId replacement = getReplacementId();
    auto requestCommission = [&](DriverDevice& device, const NeuronId& id) {
        driver::CommandTable& table = device.getCommandTable();
        // A device whose command table lacks the commission command is skipped without notice; its
        // new ID stays set.
        if (!managed || !table.getCommand(cmdCommission)) return;
        if (Logger::debugOn())
            Logger::debug("DriverDevice::validateReplacementId, request commission for device: %s with neuronId: %s \n",
                          device.getLogName().c_str(), id.toString().c_str());
        device.requestCommand(cmdCommission);
    };
    if (!replacement.isValid()) {
        // Unassign: the device is taken off the physical one.
        if (!hasInterface() && managed && current.isValid()) sendDecommission();
        if (auto* meta = dynamic_cast<schema::Device::Meta*>(getMetaChangeable())) meta->clearUniqueId();
        return;
    }
    if (replacement == current) return;
    DriverDevice* holder = driver ? driver->findDeviceByNeuronId(replacement) : nullptr;
    // Finding this device itself is no conflict, so it must not be swapped with itself.
    if (holder == this) holder = nullptr;
    if (holder) {
        // Devices with different program IDs cannot trade places: the request is dropped and both
        // keep their IDs.
        if (!(holder->getProgId() == getProgId())) {
            clearReplacementId();
            return;
        }
        // Both are decommissioned before any ID changes, while each still carries its old one.
        if (managed) {
            sendDecommission();
            holder->sendDecommission();
        }
        // Completes the swap. If this device has A and the holder has B, the holder gets A here
        // and this device gets B below, so no ID is held twice.
        holder->setUniqueId(current);
        requestCommission(*holder, current);
    } else if (managed && current.isValid()) {
        sendDecommission();
    }
    setUniqueId(replacement);
    requestCommission(*this, replacement);
    // Clears the finished request, so the next run returns at the first check and does not
    // commission again.
    clearReplacementId();
}

void DriverDevice::validateProgId()
{
    // A valid program ID is never replaced. One is derived from the device type only when missing,
    // and a type without a known ID leaves it unset.
    if (!hasInterface() || getProgId().isValid()) return;
    const base::ProgId id = DriverUtil::getProgIdForDeviceType(getDeviceType());
    if (id.isValid()) setProgId(id);
}

void DriverDevice::validateRouterSide()
{
    LonDriver* driver = getLonDriver();
    if (!driver) return;
    // The network interface has the sides checked against itself. A router without a side has them
    // checked against the network interface, if there is one.
    if (isNi()) {
        if (Logger::debugOn()) Logger::debug("DriverDevice::validateRouterSide, Device: %s\n", getLogName().c_str());
        driver->validateRouterSide(*this, true);
        return;
    }
    // The qualified call reads the side from DriverDeviceProperties directly, bypassing any
    // override in this class.
    if (!isRouter() || DriverDeviceProperties::getRouterSide() != RS_None) return;
    if (DriverDevice* ni = driver->getNetworkInterfaceDevice()) driver->validateRouterSide(*ni, true);
}

void DriverDevice::validateSubnet()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validateSubnet, Device: %s\n", getLogName().c_str());
    LonDriver* driver = getLonDriver();
    if (!driver || isLocal()) return;
    const int32_t subnet = getSubnet(0);
    if (subnet <= 0) return;
    DriverChannel* holder = driver->findChannelHandle(subnet);
    DriverChannel* own = getDriverChannel();
    // A subnet that belongs to no channel, or to the device's own, is left alone.
    if (!holder || holder == own) return;
    const int32_t interfaceSubnet = own ? own->getInterfaceSubnet() : -1;
    // The subnet belongs to another channel. With 9 set and an own interface subnet of 5 the
    // device gets 5; without an own channel it gets 0, which means unassigned to
    // validateSubnetNode.
    setSubnet(interfaceSubnet < 1 ? 0 : interfaceSubnet, 0);
}

void DriverDevice::validateSubnetNode()
{
    if (Logger::debugOn()) Logger::debug("DriverDevice::validateSubnetNode, Device: %s\n", getLogName().c_str());
    const bool farSide = isRouter() && DriverDeviceProperties::getRouterSide() == RS_Far;
    // The near side is settled first. The recursion ends there, since farSide is false for a
    // device whose side is RS_Near.
    if (farSide)
        if (DriverDevice* near = getRouterFar())
            if (near->DriverDeviceProperties::getRouterSide() == RS_Near) near->validateSubnetNode();
    LonDriver* driver = getLonDriver();
    if (!driver) return;
    int32_t oldSubnet = 0;
    int32_t oldNode = 0;
    // Keeps the pair from before any change, because changeBindingDestinations needs it at the end
    // to find what pointed at the old address.
    getSubnetAndNode(0, oldSubnet, oldNode);
    validateSubnet();
    int32_t channelSubnet = -1;
    if (DriverChannel* channel = getDriverChannel()) channelSubnet = channel->getInterfaceSubnet();
    // Runs after validateSubnet, which may have just set the subnet to 0. The node is cleared
    // along with it, as a node number chosen in another subnet may be taken in this one.
    if (!isLocal() && getSubnet(0) < 1 && channelSubnet > 0) {
        setSubnet(channelSubnet, 0);
        setNodeId(0, 0);
        resetBindingForDestinations();
    }
    // A pair that is already in use is given up entirely, so the check below finds it incomplete
    // and a new one is chosen.
    if (driver->isDoubleSubnetNode(*this)) {
        setSubnet(0, 0);
        setNodeId(0, 0);
        resetBindingForDestinations();
    }
    // A complete pair is kept, which lets repeated runs settle.
    if (getNodeId(0) >= 1 && getSubnet(0) >= 1) return;
    int32_t subnet = 0;
    int32_t node = 0;
    if (isNi()) {
        subnet = kNiSubnet;
        node = kNiNode;
    } else {
        if (farSide) {
            subnet = getSubnet(0);
            // The device gives up its own subnet before the search for a free one, so it does not
            // occupy one itself meanwhile.
            setSubnet(0, 0);
            driver->getFreeSubnet(subnet);
        } else {
            subnet = isLocal() ? 0 : (channelSubnet > 0 ? channelSubnet : 0);
        }
        // With no free pair nothing more is written and the bindings are not redirected.
        if (!driver->getFreeSubnetNode(subnet, node)) return;
    }
    setSubnet(subnet, 0);
    setNodeId(node, 0);
    changeBindingDestinations(oldSubnet, oldNode);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::validateSubnetNode, set new Subnet/Node: %d/%d for Device: %s\n", subnet, node,
                      getLogName().c_str());
}

} // namespace lon_driver
} // namespace kest
