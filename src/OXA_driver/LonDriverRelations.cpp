// How the LON driver finds its devices and networks by their relations, and the bindings
// between data points.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Unique.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Fb.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

namespace {

// Answers lookup questions by walking the driver's channel, device and network maps in key order
// and keeping only entries that cast to the LON types. Router logic builds on this:
// validateRouterSide marks each router half near or far as it spreads from a starting device, and
// getDevicePath follows the near marks to collect the devices on the way to a target. Both recurse
// channel by channel and keep their visited channels in members, so the outermost call must pass
// start as true. For bindings, findBindingTargets matches output configurations with inputs that
// share a selector on the devices findTargetDevices yields, then records and forwards each pair.
const char* const sSourceFile = "src/OXA_driver/LonDriver";
const std::string sLinkIface = "iface";
const std::string sLinkNetwork = "network";

// Gives a printable label for log lines. A document without meta data or without a label yields
// the text "NULL", so callers can pass the result straight to a %s format.
std::string labelOf(const driver::Document& document)
{
    const schema::Object::Meta* meta = document.getMeta();
    return meta && meta->getLabel() ? LogText::excerpt(*meta->getLabel()) : std::string("NULL");
}

// The first LON channel, in key order, that the test takes.
template <class Test>
DriverChannel* firstChannel(const driver::Driver::ChannelMap& channels, Test test)
{
    for (const auto& entry : channels) {
        // The map holds base class pointers, so an entry of another channel type casts to null and
        // is skipped before the test can see it.
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        if (channel && test(*channel)) return channel;
    }
    return nullptr;
}

bool traceOn() { return Logger::_logLevel >= Logger::TRACE; }

// A device without a channel gives 0 here, so the path and router code can compare ids without
// testing for null first.
int64_t channelIdOf(const driver::Device& device)
{
    const driver::Channel* channel = device.getChannel();
    return channel ? channel->getRID() : 0;
}

// Paths and target lists carry ids instead of pointers, and this turns an id back into a device.
// The cast gives null for an object of another type, so callers check the result before use.
DriverDevice* lonDeviceOf(int64_t rid) { return dynamic_cast<DriverDevice*>(base::Unique::find(rid)); }

} // namespace

// Matches on the media derived from each channel's subtype, not on the subtype text itself. With
// onlyWithoutHandle set, channels that already have a handle are passed over, which lets a caller
// look for one that is still free.
DriverChannel* LonDriver::findChannel(const std::string& media, const std::string& transceiver, bool onlyWithoutHandle)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with type: '%s' and SubType: '%s'\n",
                      LogText::excerpt(media).c_str(), LogText::excerpt(transceiver).c_str());
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        // Handles start at 1 for this test: 0 and negative values both count as having none.
        return (!onlyWithoutHandle || channel.getHandle() < 1) &&
               DriverUtil::getMediaFromTransceiverName(channel.getSubType()) == media;
    });
    if (found && Logger::debugOn())
        Logger::debug("LonDriver::findChanneltype, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(media).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannel(const schema::Iface& iface)
{
    // An interface without meta data gets the id -1 for the log, while its target stays the bare
    // prefix "/~/", so the search never looks for "/~/-1".
    const int32_t id = iface.getMeta() ? iface.getMeta()->getId() : -1;
    const std::string target = iface.getMeta() ? "/~/" + std::to_string(id) : std::string("/~/");
    if (Logger::debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with iface Id: '%d' out of %d channels\n", id,
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        std::string link;
        // The link is compared as whole text, so id 12 matches "/~/12" but not "/~/120". A channel
        // without an iface link fails at getLink and is skipped.
        return channel.getLink(sLinkIface, link) && link == target;
    });
    if (found && Logger::debugOn())
        Logger::debug("LonDriver::findChannel, FOUND channel for %s with type: '%s', Name: %s\n", target.c_str(),
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannelHandle(int32_t handle)
{
    // A negative handle finds nothing, even if some channel holds that same negative value.
    if (handle < 0) return nullptr;
    if (Logger::debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with handle: '%d' out of %d channels\n", handle,
                      static_cast<int>(getChannels().size()));
    DriverChannel* found =
        firstChannel(getChannels(), [&](const DriverChannel& channel) { return channel.getHandle() == handle; });
    if (found && Logger::debugOn())
        Logger::debug("LonDriver::findChannelHandle, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannel(bool ip)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::findChannel, Search for %sIP-852 channel out of %d channels\n", ip ? "" : "NON ",
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        // The mode decides which property counts as IP. In IP-70 mode an IP-852 channel that is
        // not also IP-70 is returned for ip == false, although the log text speaks of IP-852 in
        // both modes.
        return (_ip70Mode ? channel.isIp70() : channel.isIp852()) == ip;
    });
    if (found && Logger::debugOn())
        Logger::debug("LonDriver::findChannel, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findIP852Channel()
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::findIP852Channel, Search for IP-852 channel out of %d channels\n",
                      static_cast<int>(getChannels().size()));
    // Unlike findChannel(bool), this ignores _ip70Mode and tests for IP-852 in either mode.
    DriverChannel* found = firstChannel(getChannels(), [](const DriverChannel& channel) { return channel.isIp852(); });
    if (found && Logger::debugOn())
        Logger::debug("LonDriver::findIP852Channel, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverDevice* LonDriver::findDeviceByNeuronId(const NeuronId& id) const
{
    // The all-zero id names no device; it would match the first one without a Neuron ID.
    if (!id.isValid()) return nullptr;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // If several devices share the id, the first in key order wins; findDeviceWithSameNeuronId
        // is the way to detect such a double.
        if (device && device->getUniqueId() == id) return device;
    }
    return nullptr;
}

const DriverDevice* LonDriver::getNetworkInterfaceDevice() const
{
    for (const auto& entry : getDevices()) {
        if (Logger::_logLevel >= Logger::TRACE)
            LonLog::at(Logger::TRACE, sSourceFile, __LINE__, "getNetworkInterfaceDevice", "Device key: %s\n",
                       base::LogText::excerpt(entry.first).c_str());
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        // The first device that reports itself as network interface is taken, so with several of
        // them the map's key order decides which one starts the paths.
        if (device && device->isNi()) return device;
    }
    return nullptr;
}

DriverDevice* LonDriver::getNetworkInterfaceDevice()
{
    // The cast to const selects the const overload; without it this method would call itself
    // without end. Removing const from the result is sound because the caller already holds a
    // non-const driver.
    return const_cast<DriverDevice*>(static_cast<const LonDriver*>(this)->getNetworkInterfaceDevice());
}

DriverNetwork* LonDriver::findNetwork(int32_t channelHandle)
{
    // The value -1 means that no channel is given and goes straight to the fallback below. Any
    // other negative handle ends there too, because findChannelHandle returns null for it.
    if (channelHandle != -1) {
        std::string link;
        DriverChannel* channel = findChannelHandle(channelHandle);
        if (channel && channel->getLink(sLinkNetwork, link)) {
            auto* network = dynamic_cast<DriverNetwork*>(getNetwork(base::Uri(link)));
            if (Logger::debugOn())
                Logger::debug("LonDriver::findNetwork, %s FOUND network Name: %s\n", network ? "" : "NOT",
                              network ? labelOf(*network).c_str() : "no label");
            // A link that leads to no LON network does not end the search; control drops to the
            // fallback.
            if (network) return network;
        }
    }
    // Fallback: the first LON network in key order, whatever channel was asked for. A caller
    // therefore cannot tell from the result that the channel really belongs to this network, and
    // null means that the driver has no LON network at all.
    for (const auto& entry : getNetworks())
        if (auto* network = dynamic_cast<DriverNetwork*>(entry.second)) return network;
    return nullptr;
}

DriverDevice* LonDriver::findDeviceWithSameNeuronId(const DriverDevice& device) const
{
    const NeuronId id = device.getUniqueId();
    // Without this test, all devices that have no valid Neuron ID would count as doubles of each
    // other.
    if (!id.isValid()) return nullptr;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        // The device is excluded by its address, so the argument should be the object held in the
        // map; a copy of it would find its own original.
        if (other && other != &device && other->getUniqueId() == id) return other;
    }
    return nullptr;
}

// ---------------------------------------------------------------- device paths and router sides

bool LonDriver::getDevicePath(driver::Channel* target, DriverDevice& device, std::vector<int64_t>& path, bool start)
{
    // Searches depth first from the target channel to the device's channel, crossing routers from
    // near to far. Take an interface NI on channel 1, router A from 1 to 2, router B from 2 to 3
    // and a device on 3. Starting at channel 1, the path becomes NI, B near, B far, A near, A far:
    // routers are added as the recursion returns, so those closest to the device come first. The
    // device itself is left out.
    const int64_t deviceChannel = channelIdOf(device);
    if (traceOn()) {
        Logger::trace("[LonDriver::getDevicePath] Device: %s\n", device.getLogName().c_str());
        Logger::trace("[LonDriver::getDevicePath] Device: %s, channel: %lld\n", device.getLogName().c_str(),
                      static_cast<long long>(deviceChannel));
    }
    if (start) {
        // The visited set is a member shared by the whole recursion. If it kept the channels of an
        // earlier query, the search would stop at them and report no path.
        _devicePathVisited.clear();
        DriverDevice* ni = getNetworkInterfaceDevice();
        if (ni && ni != &device) {
            if (traceOn())
                Logger::trace("[LonDriver::getDevicePath] Add Interface Device: %s for Device: %s\n",
                              ni->getLogName().c_str(), device.getLogName().c_str());
            // The interface is added before any search, so path can hold it even when the result
            // is false. The path is appended to and not cleared, so callers should pass an empty
            // one.
            path.push_back(ni->getRID());
        }
    }
    if (!target) return false;
    // This comes before the visited check, so parallel routers that lead directly to the device's
    // channel each succeed, and all of them land in the path.
    if (target->getRID() == deviceChannel) return true;
    // Stops endless recursion where routers form a ring: a channel that was already searched gives
    // false.
    if (!_devicePathVisited.insert(target->getRID()).second) return false;
    bool found = false;
    for (const auto& entry : getDevices()) {
        auto* router = dynamic_cast<DriverDevice*>(entry.second);
        // The channel first: it is the cheapest test and rules out most devices.
        if (!router || channelIdOf(*router) != target->getRID() || !router->isRouter() ||
            router->DriverDeviceProperties::getRouterSide() != DriverDeviceProperties::RS_Near)
            continue;
        if (traceOn())
            Logger::trace("[LonDriver::getDevicePath] Found router NEAR %s for Device: %s\n",
                          router->getLogName().c_str(), device.getLogName().c_str());
        DriverDevice* far = router->getRouterFar();
        // The far half's channel becomes the next target. Nothing is added for a router whose far
        // side does not lead to the device, so dead ends leave no trace in the path.
        if (!far || !getDevicePath(far->getChannel(), device, path, false)) continue;
        if (router != &device) {
            if (traceOn())
                Logger::trace("[LonDriver::getDevicePath] Add Near Router: %s for Device: %s\n",
                              router->getLogName().c_str(), device.getLogName().c_str());
            path.push_back(router->getRID());
        }
        // When the device is itself the far half of the last router, only its near half belongs to
        // the path.
        if (far != &device) {
            if (traceOn())
                Logger::trace("[LonDriver::getDevicePath] Add Far Router: %s for Device: %s\n",
                              far->getLogName().c_str(), device.getLogName().c_str());
            path.push_back(far->getRID());
        }
        found = true;
    }
    return found;
}

bool LonDriver::isDevicePathCommissioned(DriverDevice& device)
{
    DriverDevice* ni = getNetworkInterfaceDevice();
    // Without a network interface there is no starting channel, and the answer is false.
    if (!ni) return false;
    std::vector<int64_t> path;
    // No route, or an empty path, counts as commissioned. The path is empty when the device is the
    // interface itself, since no other device then has to be ready.
    if (!getDevicePath(ni->getChannel(), device, path, true) || path.empty()) return true;
    for (int64_t rid : path) {
        const DriverDevice* step = lonDeviceOf(rid);
        // One step that no longer resolves to a LON device, or is not ready for data point access,
        // is enough to fail the whole path.
        if (!step || !step->isReadyForDpAccess()) return false;
    }
    return true;
}

void LonDriver::validateRouterSide(DriverDevice& device, bool start)
{
    const int64_t channel = channelIdOf(device);
    if (Logger::debugOn()) {
        Logger::debug("[LonDriver::validateRouterSide] Device: %s\n", device.getLogName().c_str());
        Logger::debug("[LonDriver::validateRouterSide] Device: %s, channel: %lld\n", device.getLogName().c_str(),
                      static_cast<long long>(channel));
    }
    // Only the outermost call clears the set; clearing it in the recursion would make a ring of
    // routers run forever.
    if (start) _routerSideVisited.clear();
    if (!_routerSideVisited.insert(channel).second) {
        if (Logger::debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Channel %lld already visited\n",
                          static_cast<long long>(channel));
        return;
    }
    if (Logger::debugOn())
        Logger::debug("[LonDriver::validateRouterSide] Go through channel %lld from Device: %s\n",
                      static_cast<long long>(channel), device.getLogName().c_str());
    for (const auto& entry : getDevices()) {
        auto* router = dynamic_cast<DriverDevice*>(entry.second);
        // The device through which the channel was entered is skipped. In the recursion that is
        // the far half just marked, which would otherwise be turned back to near.
        if (!router || router == &device || channelIdOf(*router) != channel || !router->isRouter()) continue;
        if (Logger::debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Set Router NEAR for Device: %s\n",
                          router->getLogName().c_str());
        router->setRouterSide(DriverDeviceProperties::RS_Near);
        DriverDevice* far = router->getRouterFar();
        if (!far) continue;
        if (Logger::debugOn())
            Logger::debug("[LonDriver::validateRouterSide] Set Router FAR for Device: %s\n", far->getLogName().c_str());
        // Far is set before the recursion enters the next channel. With two parallel routers A and
        // B between channels 1 and 2, starting on 1, the visit to channel 2 first marks B the
        // wrong way round; the loop on channel 1 then reaches B and sets it right, so the last
        // setting stands.
        far->setRouterSide(DriverDeviceProperties::RS_Far);
        validateRouterSide(*far, false);
    }
}

// ---------------------------------------------------------------- selectors

bool LonDriver::findSelectorInAliasTable(int32_t selector)
{
    if (Logger::debugOn())
        Logger::debug("[%s %04i][LonDriver::findSelectorInAliasTable] Search selector %d\n", sSourceFile, __LINE__,
                      selector);
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // The first device with a matching alias entry settles the answer, so later devices are
        // not asked.
        if (!device || !device->FindAliasTableEntry(selector)) continue;
        if (Logger::debugOn())
            Logger::debug("[%s %04i][LonDriver::findSelectorInAliasTable] Selector %d found in Device: %s\n",
                          sSourceFile, __LINE__, selector, device->getLogName().c_str());
        return true;
    }
    return false;
}

bool LonDriver::findSelectorInNvConfig(int32_t selector)
{
    if (Logger::debugOn())
        Logger::debug("[%s %04i][LonDriver::findSelectorInNvConfig] Search selector %d\n", sSourceFile, __LINE__,
                      selector);
    bool found = false;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device) continue;
        for (const auto& block : device->getFbs()) {
            for (const auto& point : block.second->getDps()) {
                const auto* dp = dynamic_cast<const DriverDp*>(point.second);
                // A point that is no DriverDp leaves cfg null, and the condition below then stops
                // before it touches dp.
                const schema::fragment::dp::DriverDpCfgBase* cfg = dp ? dp->cfg() : nullptr;
                if (!cfg || cfg->getDirection() != schema::fragment::dp::DriverDpCfgBase::DIR_OUT ||
                    dp->getNvIndex() < 0 || dp->getNvIndex() != selector)
                    continue;
                if (Logger::debugOn())
                    Logger::debug("[%s %04i][LonDriver::findSelectorInNvConfig] Selector %d found in Device: %s\n",
                                  sSourceFile, __LINE__, selector, device->getLogName().c_str());
                found = true;
                // The rest of this block's points need no look.
                break;
            }
        }
    }
    return found;
}

// ---------------------------------------------------------------- bindings

std::vector<int64_t> LonDriver::findTargetDevices(const lonstack::LtAddressConfiguration& entry, DriverDevice& source)
{
    // Resolves an address table entry of the source to the ids of the devices it reaches. The
    // source is not excluded, so a device can be its own target. An address type without a case
    // below gives an empty list.
    std::vector<int64_t> targets;
    const int type = entry.getAddressType();
    switch (type) {
    case lonstack::LT_ADDRESS_SUBNET_NODE:
        for (const auto& each : getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(each.second);
            if (!device) continue;
            int32_t subnet = 0;
            int32_t node = 0;
            device->getSubnetAndNode(0, subnet, node);
            // Zero in the entry acts as a wildcard. Subnet 3 with node 0 takes all nodes of subnet
            // 3, while subnet 3 with node 7 takes only devices at 3/7.
            if ((entry.getSubnet() == 0 || subnet == entry.getSubnet()) && (entry.getNode() == 0 || node == entry.getNode()))
                targets.push_back(device->getRID());
        }
        break;
    case lonstack::LT_ADDRESS_BROADCAST:
    case lonstack::LT_ADDRESS_BROADCAST_GROUP:
        for (const auto& each : getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(each.second);
            // Both broadcast types reach the whole subnet, or all LON devices when the entry's
            // subnet is 0. The node plays no part.
            if (device && (entry.getSubnet() == 0 || device->getSubnet(0) == entry.getSubnet()))
                targets.push_back(device->getRID());
        }
        break;
    case lonstack::LT_ADDRESS_GROUP:
    case lonstack::LT_ADDRESS_GROUP_ACK:
        for (const auto& each : getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(each.second);
            if (!device) continue;
            // The table is read from index 0 up to its first gap.
            for (int32_t index = 0;; ++index) {
                const lonstack::LtAddressConfiguration* group = device->addressTable.getEntry(index);
                if (!group) break;
                // Membership is read from each device's own address table: it belongs to the group
                // if one of its group entries carries the same group number. The two group types
                // are treated alike, so they may differ between source and member.
                if ((group->getAddressType() == lonstack::LT_ADDRESS_GROUP ||
                     group->getAddressType() == lonstack::LT_ADDRESS_GROUP_ACK) &&
                    group->getGroup() == entry.getGroup()) {
                    targets.push_back(device->getRID());
                    // Leaving at the first match keeps a device from being listed twice when its
                    // table names the group more than once.
                    break;
                }
            }
        }
        break;
    case lonstack::LT_ADDRESS_TURNAROUND:
    case lonstack::LT_ADDRESS_LOCAL: targets.push_back(source.getRID()); break;
    default: break;
    }
    return targets;
}

void LonDriver::reCalculateAllBindings()
{
    if (Logger::debugOn())
        Logger::debug("[%s %04i][LonDriver::reCalculateAllBindings] management service %s\n", sSourceFile, __LINE__,
                      _managementService ? "on" : "off");
    // Bindings are recalculated only while the management service is on; otherwise the call
    // changes nothing.
    if (!_managementService) return;
    for (const auto& entry : getDevices()) {
        if (!dynamic_cast<DriverDevice*>(entry.second)) continue;
        for (const auto& block : entry.second->getFbs())
            for (const auto& point : block.second->getDps())
                if (auto* dp = dynamic_cast<DriverDp*>(point.second)) dp->updateBinding();
    }
}

BindingList& LonDriver::getAllBindings(BindingList& list)
{
    // The list is emptied first because findBindingTargets only adds to it. Collecting is not a
    // pure query: for each LON device it also sets forward connections and commits the device.
    list.clear();
    for (auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) findBindingTargets(*device, list);
    return list;
}

void LonDriver::findBindingTargets(DriverDevice& device, BindingList& list)
{
    for (const auto& each : device.nvConfigTable.getEntries()) {
        const lonstack::LtNetworkVariableConfiguration& out = each.second;
        // Only outputs in use that point to an address table entry can start a binding; NONE marks
        // one that has no address.
        if (!out.inUse() || !out.getOutput() || out.getAddressTableIndex() == lonstack::LtNetworkVariableConfiguration::NONE) continue;
        // An alias has no data point of its own, so the one of its primary variable is used. An
        // alias with index 2 and primary 5 leads to the point with index 5.
        DriverDp* source = device.findDpByNvIndex(out.isAlias() ? out.getPrimary() : out.getIndex());
        if (!source) continue;
        const lonstack::LtAddressConfiguration* address = device.addressTable.getEntry(out.getAddressTableIndex());
        if (!address) continue;
        for (int64_t rid : findTargetDevices(*address, device)) {
            DriverDevice* target = lonDeviceOf(rid);
            if (!target) continue;
            if (Logger::debugOn()) Logger::debug("Found device %s as possible target\n", target->getLogName().c_str());
            // A selector ties the two ends together: an output with selector 18 is bound to each
            // input in use with selector 18 on a target device. One output can thus produce
            // several bindings, even within one target.
            for (const auto& other : target->nvConfigTable.getEntries()) {
                const lonstack::LtNetworkVariableConfiguration& in = other.second;
                if (!in.inUse() || in.getOutput() || in.getSelector() != out.getSelector()) continue;
                DriverDp* destination = target->findDpByNvIndex(in.isAlias() ? in.getPrimary() : in.getIndex());
                if (!destination) continue;
                BindingInfo info;
                info.source = source->getReadableName();
                info.destination = destination->getReadableName();
                info.addressType = address->getAddressType();
                info.addressIndex = address->getIndex();
                info.serviceType = out.getServiceType();
                info.selector = out.getSelector();
                // The value -1 says that the end is an ordinary variable and not an alias. The
                // names above are those of the primary's point, so these indexes are what tells
                // bindings through different aliases apart.
                info.sourceAliasIndex = out.isAlias() ? out.getIndex() : -1;
                info.destinationAliasIndex = in.isAlias() ? in.getIndex() : -1;
                list.add(info.source, info);
                // Besides the entry in the list, the source point itself receives the connection.
                // The commit follows once after the loops, so all connections of this device are
                // set by then.
                source->SetForward(*destination, info);
            }
        }
    }
    // The forward connections reach the host.
    device.commit();
}

} // namespace lon_driver
} // namespace kest
