// The data point's handle and selector, and the binding of an output to its forward targets:
// address entries, aliases and group entries on the devices, and the connection records the
// host reads.

#include "OXA_driver/BindingInfo.h"
#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Forward.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/schema/fragment/forward/Target.h"

#include <set>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using schema::fragment::dp::DriverDpCfgBase;

namespace {

const char* const sSourceFile = "src/OXA_driver/DriverDpBinding";
const std::string sValuePath = "/dat/value";
const std::string sStandardProgramId = "0000000000000000-0";
constexpr int32_t kUnboundTop = 0x3FFF;
constexpr int32_t kFirstUnbound = 0x3000;
// 0x3FFF less 0x3000 is 0xFFF, so handles 0 to 4095 each have an unbound selector of their own.
// Selectors 0 to 0x2FFF are left for bindings.
constexpr int32_t kMaxHandle = kUnboundTop - kFirstUnbound;
// 16384 is 0x4000, one past the highest 14-bit selector. A test against kFirstUnbound therefore
// rejects it together with the unbound selectors.
constexpr int32_t kNoTargetSelector = 16384;
constexpr int32_t kGroup = 5;

std::string nameOf(const driver::Dp& dp) { return LogText::excerpt(dp.getReadableName()); }

std::string labelOf(const DriverDevice* device) { return device ? LogText::excerpt(device->getLabel()) : "NULL"; }

// The target list of "/dat/value"; null without one.
const schema::fragment::Forward* valueTargets(const DriverDp::ForwardMap& forward)
{
    // A missing entry and an entry with a null list both give null here. Where the difference
    // matters, as in updateBinding, the caller looks for the key itself first.
    auto entry = forward.find(sValuePath);
    return entry == forward.end() ? nullptr : entry->second;
}

bool isAddressed(const DriverDevice& device)
{
    // Both start at 0, which counts as no address, so the device is addressed only when the call
    // supplies a subnet and a node of at least 1.
    int32_t subnet = 0;
    int32_t node = 0;
    device.getSubnetAndNode(0, subnet, node);
    return subnet >= 1 && node >= 1;
}

LonDriver* lonDriverOf(const DriverDp& dp) { return dynamic_cast<LonDriver*>(dp.getDriver()); }

} // namespace

// ---------------------------------------------------------------- handle and selector

void DriverDp::assignHandle()
{
    DriverDevice* device = getDriverDevice();
    if (!device || !cfg()) return;
    int32_t handle = getHandle();
    // A handle that is already configured is kept and only marked as taken in the device's range.
    // Otherwise a later search for the lowest free one could hand it out again.
    if (handle < 0) {
        if (isFileCp()) return;
        handle = device->dpSelectorRange.findLowestFree();
        // With the range used up the data point stays without a handle, and ensureSelector then
        // leaves its address alone.
        if (handle < 0) return;
        if (DriverDpCfgBase* c = cfgChangeable()) c->setHandle(handle);
    }
    device->dpSelectorRange.take(handle);
}

void DriverDp::releaseHandle()
{
    DriverDevice* device = getDriverDevice();
    // Only the device's range changes; the configuration still holds the number afterwards.
    if (device && getHandle() >= 0) device->dpSelectorRange.release(getHandle());
}

int32_t DriverDp::unboundSelector() const
{
    // A handle past the unbound block would give a bound selector.
    const int32_t handle = getHandle();
    // Handle 5 gives 0x3FFA and handle 4095 gives 0x3000. Handle 4096 would give 0x2FFF, which is
    // a bound selector, so it falls back to 0x3FFF.
    return handle >= 0 && handle <= kMaxHandle ? kUnboundTop - handle : kUnboundTop;
}

void DriverDp::ensureSelector()
{
    // Call assignHandle first, since nothing happens without a handle. A file property must be
    // left out because its address is an object with file and offset, which an integer selector
    // would overwrite.
    if (!cfg() || getHandle() < 0 || isFileCp()) return;
    // 0x4000 would wrap to selector 0 in the 14-bit forms.
    const schema::fragment::DpAddress& address = cfg()->getAddress();
    if (address.isInteger() && address.getInteger() >= 0 && address.getInteger() <= kUnboundTop) return;
    setSelector(unboundSelector());
}

void DriverDp::setSelector(int32_t selector)
{
    // Writing the same selector again must not mark the device's binding for an update. An address
    // that is no integer passes this test and is replaced by the selector.
    if (!cfg() || (cfg()->getAddress().isInteger() && cfg()->getAddress().getInteger() == selector)) return;
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::setSelector", "Set selector for: '%s' to: %d\n",
                   nameOf(*this).c_str(), selector);
    if (DriverDpCfgBase* c = cfgChangeable()) c->getAddress() = static_cast<int64_t>(selector);
    if (DriverDevice* device = getDriverDevice()) device->setBindingNeedsUpdate(true);
}

bool DriverDp::updateSelector(int32_t selector)
{
    // The comparison of setSelector is repeated here because that method returns nothing, while
    // the caller has to learn whether the selector changed.
    if (!cfg() || (cfg()->getAddress().isInteger() && cfg()->getAddress().getInteger() == selector)) return false;
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::updateSelector",
                   "Change selector for: '%s' from: %d to: %d\n", nameOf(*this).c_str(), getNvIndex(), selector);
    setSelector(selector);
    if (DriverDevice* device = getDriverDevice()) device->setBindingNeedsUpdate(true);
    return true;
}

bool DriverDp::resetSelector()
{
    const int32_t unbound = unboundSelector();
    DriverDevice* device = getDriverDevice();
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetSelector",
                   "Reset selector for: '%s' from: %d to: %d, Device: %s\n", nameOf(*this).c_str(), getNvIndex(),
                   unbound, labelOf(device).c_str());
    if (device) {
        // The index is cleared before the entry is deleted, so that this data point no longer
        // names the entry while the device removes it. Without an address entry (-1) there is
        // nothing to delete.
        const int32_t old = _addressIndex;
        _addressIndex = -1;
        if (old >= 0) device->DeleteAddressTableEntry(old, false);
    }
    return updateSelector(unbound);
}

// ---------------------------------------------------------------- targets

std::vector<DriverDp*> DriverDp::forwardTargets(const ForwardMap& forward) const
{
    std::vector<DriverDp*> targets;
    const schema::fragment::Forward* list = valueTargets(forward);
    const driver::Driver* driver = getDriver();
    if (!list || !driver) return targets;
    for (const auto& entry : (*list)()) {
        const base::Uri uri(entry.first);
        // The URI first finds the device and then the data point on it. Whatever is not of this
        // driver's classes becomes null through the casts, so the result keeps one element for
        // each list entry and callers must test each element.
        auto* device = dynamic_cast<DriverDevice*>(driver->getDevice(uri));
        targets.push_back(device ? dynamic_cast<DriverDp*>(device->getDp(uri)) : nullptr);
    }
    return targets;
}

bool DriverDp::isCompatibleTarget(const DriverDp& target) const
{
    const DriverDpCfgBase* own = cfg();
    const DriverDpCfgBase* other = target.cfg();
    // Only a network variable that is not an output can be a target, and both lengths must agree
    // whatever the types are.
    if (!own || !other || other->isCp() || other->getDirection() == DriverDpCfgBase::DIR_OUT ||
        other->getLength() != own->getLength())
        return false;
    const std::string& mine = getValueType();
    const std::string& theirs = target.getValueType();
    // This has to come before the comparison, because two empty types would otherwise count as
    // equal.
    if (mine.empty() || theirs.empty()) return false;
    // A standard type only matches itself; two user types of one length do.
    return mine == theirs ||
           (mine.find(sStandardProgramId) == std::string::npos && theirs.find(sStandardProgramId) == std::string::npos);
}

int32_t DriverDp::findTargetSelector() const
{
    const LonDriver* lon = lonDriverOf(*this);
    if (!cfg() || cfg()->getDirection() != DriverDpCfgBase::DIR_OUT || !lon || !lon->getManagementService() ||
        !getDriverDevice())
        return kNoTargetSelector;
    // The first bound selector in list order wins. A source that takes it over reaches that target
    // without an alias, and the target keeps the selector other sources may already use.
    for (const DriverDp* target : forwardTargets(cfg()->getForward()))
        if (target && isCompatibleTarget(*target) && target->hasStaticNvIndex()) return target->getNvIndex();
    return kNoTargetSelector;
}

std::map<int64_t, int32_t> DriverDp::getTargetDevices() const
{
    std::map<int64_t, int32_t> devices;
    // A data point being deleted reports no targets. addAddressEntry then finds none, and a target
    // asking for its sources no longer counts this one.
    if (!cfg() || _leaving) return devices;
    for (const DriverDp* target : forwardTargets(cfg()->getForward())) {
        if (!target || !isCompatibleTarget(*target)) continue;
        const DriverDevice* device = target->getDriverDevice();
        // Two targets on device 7 and one on device 9 give {7: 2, 9: 1}. A target listed under two
        // spellings of its URI is counted twice here, unlike in getAddressedTargets;
        // addAddressEntry only needs the number of devices and whether there is a target at all.
        if (device && isAddressed(*device)) ++devices[device->getRID()];
    }
    return devices;
}

int32_t DriverDp::countTargetDps() const
{
    int32_t count = 0;
    for (const auto& device : getTargetDevices()) count += device.second;
    return count;
}

std::vector<DriverDp*> DriverDp::getAddressedTargets(int64_t deviceId) const
{
    std::vector<DriverDp*> found;
    if (!cfg() || _leaving) return found;
    std::set<const DriverDp*> seen;
    for (DriverDp* target : forwardTargets(cfg()->getForward())) {
        // The set is filled only after the compatibility test, and it compares the objects rather
        // than their URIs, so each target is returned once at its first place in the list.
        if (!target || !isCompatibleTarget(*target) || !seen.insert(target).second) continue;
        const DriverDevice* device = target->getDriverDevice();
        if (!device || !isAddressed(*device) || (deviceId != -1 && device->getRID() != deviceId)) continue;
        found.push_back(target);
    }
    return found;
}

const json::Value* DriverDp::getTargetConnectionValue(const DriverDp& target, const std::string& member) const
{
    return cfg() ? connectionValue(cfg()->getForward(), target, member) : nullptr;
}

const json::Value* DriverDp::connectionValue(const ForwardMap& forward, const DriverDp& target,
                                             const std::string& member)
{
    const schema::fragment::Forward* list = valueTargets(forward);
    if (!list) return nullptr;
    // The lookup compares text: the key must be the target's URI as toString writes it, followed
    // by the value path.
    auto entry = (*list)().find(target.getUri().toString() + sValuePath);
    if (entry == (*list)().end()) return nullptr;
    // A plain target (JSON true) has no connection and gives null. The result of a successful
    // search points into the forward configuration, so read it before SetForward writes that
    // target again.
    const auto* complex = dynamic_cast<const schema::fragment::forward::target::Complex*>(entry->second);
    if (!complex || !complex->getConnection()) return nullptr;
    const json::Value& connection = (*complex->getConnection())();
    return connection.isObject() ? connection.findProperty(member) : nullptr;
}

// ---------------------------------------------------------------- binding

int32_t DriverDp::addAddressEntry(bool& isGroup)
{
    DriverDevice* device = getDriverDevice();
    if (!device) return -1;
    const std::map<int64_t, int32_t> devices = getTargetDevices();
    const bool ownAmongThem = devices.count(device->getRID()) > 0;
    // Only devices other than the source's own decide the kind of address. Targets on the own
    // device and on device 7 leave one other device, which gives a subnet/node address; adding
    // device 9 makes two and calls for a broadcast or group address.
    const size_t others = devices.size() - (ownAmongThem ? 1 : 0);
    const int32_t dps = countTargetDps();
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::addAddressEntry",
                   "Found %d destDps on %d destDevs for Source: '%s'\n", dps, static_cast<int>(devices.size()),
                   nameOf(*this).c_str());
    // This must be tested before the number of other devices: an empty map also has no others and
    // would otherwise get a turnaround entry.
    if (dps == 0) return -1;
    if (others == 0) {
        if (Logger::debugOn()) Logger::debug("[DriverDp::addAddressEntry] Add turnaround Address to Source\n");
        return device->AddAddressTableEntry();
    }
    if (others == 1) {
        for (const auto& entry : devices) {
            // The map is ordered by resource id, so the source's own device may come first and has
            // to be skipped to find the other one.
            if (entry.first == device->getRID()) continue;
            const auto* target = dynamic_cast<const DriverDevice*>(base::Unique::find(entry.first));
            if (Logger::debugOn() && target)
                Logger::debug("[DriverDp::addAddressEntry] Add S/N Address to Source, subnet %d, node %d\n",
                              target->getSubnet(0), target->getNodeId(0));
            return device->AddAddressTableEntry(target, 0, 0);
        }
    }
    // The flag is only ever raised here, so the caller must start it at false. It covers broadcast
    // as well as group: updateBinding then limits the service type and adds a group entry on every
    // target device it binds.
    isGroup = true;
    if (device->hasInterface()) {
        if (Logger::debugOn()) Logger::debug("[DriverDp::addAddressEntry] Add Broadcast Address to Source\n");
        return device->AddAddressTableEntry(0, 0);
    }
    if (Logger::debugOn()) Logger::debug("[DriverDp::addAddressEntry] Add Group Address to Source\n");
    return device->AddAddressTableEntry(kGroup, 0, 0);
}

bool DriverDp::updateBinding()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DriverDp::updateBinding] %s\n", nameOf(*this).c_str());
    LonDriver* lon = lonDriverOf(*this);
    DriverDevice* device = getDriverDevice();
    if (!lon || !lon->getManagementService() || !device || !cfg()) return false;
    if (Logger::debugOn())
        Logger::debug("[DriverDp::updateBinding] Device: %s, Dp: %s\n", labelOf(device).c_str(), nameOf(*this).c_str());
    if (cfg()->getDirection() != DriverDpCfgBase::DIR_OUT) return false;
    const ForwardMap& forward = cfg()->getForward();
    // Without an entry for the value path the existing binding stays untouched. An entry whose
    // list is null, tested next, means there are no targets and resets the selector.
    if (forward.find(sValuePath) == forward.end()) return false;
    if (!valueTargets(forward)) {
        resetSelector();
        return false;
    }

    BindingInfo info;
    info.source = getReadableName();
    bool isGroup = false;
    // The address entry comes before the selector, because without a usable entry no selector may
    // be taken from the range.
    const int32_t index = addAddressEntry(isGroup);
    info.addressType = isGroup ? 0x80 : 1;
    if (Logger::debugOn())
        Logger::debug("[DriverDp::updateBinding] Device: %s, Dp: %s Add Address Index: %d, group: %s\n",
                      labelOf(device).c_str(), nameOf(*this).c_str(), index, isGroup ? "true" : "false");
    // Valid indexes end one below the table size: with 15 entries, 14 is accepted and 15 is given
    // back.
    if (index < 0 || index >= device->addressTableSize) {
        // An entry the device's table cannot hold is not kept either, nor are the aliases
        // that would keep the old one.
        if (index >= 0) device->DeleteAddressTableEntry(index, false);
        device->DeleteAliasTableEntry(*this);
        resetSelector();
        return false;
    }

    IdRange& selectors = lon->getSelectorRange();
    int32_t selector = getNvIndex();
    // A bound selector is kept, so repeated calls are stable. Otherwise the source takes over a
    // target's bound selector, and only if there is none (16384) the lowest free one.
    if (!hasStaticNvIndex()) {
        const int32_t fromTarget = findTargetSelector();
        selector = fromTarget < kFirstUnbound ? fromTarget : selectors.findLowestFree();
    }
    // Taking also covers a selector that came from the configuration or from a target, so that the
    // searches for a free one further down cannot return it.
    if (selector >= 0) selectors.take(selector);
    setSelector(selector);

    if (_addressIndex != index) {
        // The new index is stored before the previous entry is deleted, so that it can be
        // renumbered along with the table. From here on _addressIndex counts, not the local index.
        const int32_t previous = _addressIndex;
        _addressIndex = index;
        device->setBindingNeedsUpdate(true);
        // The alias pairs of this source over the previous entry go with it, on both ends.
        std::set<int32_t> dropped;
        // The selectors are collected before the aliases are deleted, since afterwards the table
        // no longer tells which ones this source used over the old entry.
        if (previous >= 0)
            for (const DriverDeviceBinding::AliasEntry& alias : device->aliasEntries)
                if (DriverDeviceBinding::aliasHandle(alias) == getHandle() &&
                    DriverDeviceBinding::aliasAddressIndex(alias) == previous)
                    dropped.insert(DriverDeviceBinding::aliasSelector(alias));
        // Giving up the previous entry may renumber the new one: _addressIndex follows.
        if (previous >= 0 && !device->DeleteAliasTableEntry(previous)) device->DeleteAddressTableEntry(previous, false);
        // Selectors the targets hold themselves must stay taken, even if this source's alias for
        // them is gone. Only the target's alias for a dropped selector is deleted, not a selector
        // that is its own.
        std::set<int32_t> held;
        for (DriverDp* target : forwardTargets(forward)) {
            if (!target) continue;
            held.insert(target->getNvIndex());
            for (int32_t gone : dropped)
                if (target->getNvIndex() != gone)
                    if (DriverDevice* targetDevice = target->getDriverDevice())
                        targetDevice->DeleteAliasTableEntry(gone, target->getHandle());
        }
        // A dropped selector returns to the range only when no target holds it and neither an
        // alias table nor a variable's configuration uses it. Released too early, it could be
        // given to a second connection.
        for (int32_t gone : dropped)
            if (!held.count(gone) && !lon->findSelectorInAliasTable(gone) && !lon->findSelectorInNvConfig(gone))
                selectors.release(gone);
    }

    // The targets are taken first: writing a connection touches the forward list.
    const std::vector<DriverDp*> targets = forwardTargets(forward);
    std::set<int64_t> boundDevices;
    std::set<const DriverDp*> seen;
    for (DriverDp* target : targets) {
        // A data point named twice (two spellings of its URI) is bound once.
        if (!target || !seen.insert(target).second) continue;
        DriverDevice* targetDevice = target->getDriverDevice();
        if (Logger::debugOn()) Logger::debug("[DriverDp::updateBinding] ForwardDest: '%s'\n", nameOf(*target).c_str());
        if (!isCompatibleTarget(*target)) {
            SetForward(*target);
            continue;
        }
        // No entry reaches a device without subnet and node: it is not reported bound.
        if (!isAddressed(*targetDevice)) continue;
        if (Logger::debugOn())
            Logger::debug("[DriverDp::updateBinding]Found Dp with uri: %s\n", nameOf(*target).c_str());
        // The insertion fails when the device already has a bound target, so the first target on a
        // device can use the source's own selector and each later one counts as a further one.
        const bool further = !boundDevices.insert(targetDevice->getRID()).second;

        const json::Value* asked = getTargetConnectionValue(*target, "serviceType");
        const std::string text = asked && asked->isString() ? asked->asString() : "unknown";
        if (Logger::debugOn())
            Logger::debug("[DriverDp::updateBinding] Found Dp with uri: %s, value: '%s'\n", nameOf(*target).c_str(),
                          LogText::excerpt(text).c_str());
        int32_t service = serviceTypeFromString(text);
        if (isGroup) {
            // Towards a group, acknowledged (0) and unknown services become repeated (1), and only
            // unacknowledged (2) is kept. Every target device also needs the group entry in its
            // own table to receive the message.
            service = service == 2 ? 2 : 1;
            const int32_t position = targetDevice->AddAddressTableEntry(kGroup, 0, 0);
            if (Logger::debugOn())
                LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::updateBinding",
                           "Add Group Address to Target: '%s' at position: %d\n", labelOf(targetDevice).c_str(),
                           position);
        } else if (service < 0 || service > 2) {
            service = 0;
        }
        // The source has one service type for all its targets, so each target in turn may change
        // it. The alias and the record written below use the value as it stands for the current
        // target.
        if (_serviceType != service) {
            if (Logger::debugOn())
                LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::updateBinding",
                           "Change service for DP '%s' from %d to %d\n", nameOf(*this).c_str(), _serviceType, service);
            _serviceType = service;
            device->setBindingNeedsUpdate(true);
        }

        // The same record serves all targets, so the alias indexes of the previous one must be
        // cleared.
        info.sourceAliasIndex = -1;
        info.destinationAliasIndex = -1;
        int32_t targetSelector = selector;
        const bool sameDevice = targetDevice == device;
        // The selector an earlier binding gave this target through an alias.
        const json::Value* recorded = getTargetConnectionValue(*target, "selector");
        // With source selector 0x10, a recorded 0x12 is an earlier alias selector. A recorded 0x10
        // is the source's own and 0x3001 is unbound, so both give -1.
        const int32_t earlier = recorded && recorded->isInteger() && recorded->asInt64() >= 0 &&
                                        recorded->asInt64() < kFirstUnbound && recorded->asInt64() != selector
                                    ? static_cast<int32_t>(recorded->asInt64())
                                    : -1;
        if (further) {
            // One selector reaches one input per device: the next one needs its own, the same
            // one as last time when there was one.
            if (target->hasStaticNvIndex() && target->getNvIndex() != selector)
                targetSelector = target->getNvIndex();
            else if (earlier >= 0)
                targetSelector = earlier;
            else
                targetSelector = aliasPairWith(*target);
            // With source selector 0x10 and two unbound inputs on one device, the first input
            // takes 0x10. The second gets the lowest free selector, say 0x11, and the source an
            // alias for it. Had the second already been bound to 0x20, that would be used and the
            // input would keep it.
            if (targetSelector < 0) targetSelector = selectors.findLowestFree();
        }
        // Both ends of the old pair are deleted before asking whether the selector is still in
        // use, since either alias would otherwise keep it from being released.
        if (earlier >= 0 && earlier != targetSelector) {
            // That alias pair is superseded.
            targetDevice->DeleteAliasTableEntry(earlier, target->getHandle());
            device->DeleteAliasTableEntry(earlier, getHandle());
            if (target->getNvIndex() != earlier && !lon->findSelectorInAliasTable(earlier) &&
                !lon->findSelectorInNvConfig(earlier))
                selectors.release(earlier);
        }
        if (further) {
            if (targetSelector >= 0) {
                // It is taken at once, so that the search for the next further target cannot
                // return the same selector.
                selectors.take(targetSelector);
                if (Logger::debugOn())
                    LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::updateBinding",
                               "Add Alias for output: '%s' NVindex: %d and selector: %d to Destination: '%s'\n",
                               nameOf(*this).c_str(), getHandle(), targetSelector, nameOf(*target).c_str());
                info.sourceAliasIndex =
                    device->AddAliasTableEntry(this, targetSelector, _addressIndex, _serviceType, sameDevice);
            }
        }
        if (targetSelector >= 0) {
            // An input already bound to another selector keeps it, because other sources may reach
            // it that way, and listens to this one through an alias. With source 0x10 and input
            // 0x20, the input gets an alias for 0x10. An unbound input takes the selector
            // directly.
            if (target->hasStaticNvIndex() && target->getNvIndex() != targetSelector) {
                if (Logger::debugOn())
                    LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "CDriver::CalculateSelector",
                               "Add Alias for input: '%s' NVindex: %d and selector: %d from Source: '%s'\n",
                               nameOf(*target).c_str(), target->getHandle(), targetSelector, nameOf(*this).c_str());
                info.destinationAliasIndex = targetDevice->AddAliasTableEntry(
                    target, targetSelector, target->getAddressIndex(), target->getServiceType(), sameDevice);
            } else {
                target->setSelector(targetSelector);
            }
        }
        info.destination = target->getReadableName();
        info.serviceType = _serviceType;
        info.addressIndex = _addressIndex;
        info.selector = targetSelector;
        // The record comes last, when selector and alias indexes are final. The next updateBinding
        // and resetBinding read its selector to find the aliases made here.
        SetForward(*target, info);
    }
    return false;
}

void DriverDp::resetBinding(const ForwardMap* previous)
{
    LonDriver* lon = lonDriverOf(*this);
    if (!lon || !lon->getManagementService() || !cfg()) return;
    DriverDevice* device = getDriverDevice();
    if (cfg()->getDirection() != DriverDpCfgBase::DIR_OUT) {
        // An input has no targets of its own to undo. It is reset only while some source is bound
        // to it, and the device then checks its selectors against the bindings.
        if (!device || sourcesBoundToThis().empty()) return;
        resetSelector();
        device->CheckAllDpSelectorForBindings(*this);
        return;
    }
    // Without the earlier forward configuration the targets are unknown, so only the source's own
    // selector and address entry are given up.
    if (!previous) {
        if (Logger::debugOn())
            LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetBinding", "reset Selector for Dp: %s\n",
                       nameOf(*this).c_str());
        resetSelector();
        return;
    }
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetBinding", "Dp: %s\n", nameOf(*this).c_str());
    if (!device) return;
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetBinding", "Reset Selector for: '%s'\n",
                   nameOf(*this).c_str());
    // The selectors of this source's aliases: a target may hold the other end of each.
    std::set<int32_t> aliasSelectors;
    // This has to be read before the next step deletes the aliases.
    for (const DriverDeviceBinding::AliasEntry& alias : device->aliasEntries)
        if (DriverDeviceBinding::aliasHandle(alias) == getHandle())
            aliasSelectors.insert(DriverDeviceBinding::aliasSelector(alias));
    device->DeleteAliasTableEntry(*this);
    device->DeleteGroupAddressTableEntry(kGroup, this);
    // The old selector is needed for the targets below, and resetSelector overwrites it.
    const int32_t oldSelector = getNvIndex();
    resetSelector();

    // Selectors this binding took: released below once nothing uses them any more.
    std::set<int32_t> released;
    // Unbound selectors are derived from handles and are not given back to the driver's range.
    if (oldSelector >= 0 && oldSelector < kFirstUnbound) released.insert(oldSelector);
    // The previous list is walked because a target that was removed appears only there.
    for (DriverDp* target : forwardTargets(*previous)) {
        // A data point this source never bound (another output, another type) keeps what it has.
        if (!target || !isCompatibleTarget(*target)) continue;
        DriverDevice* targetDevice = target->getDriverDevice();
        if (Logger::debugOn())
            LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetBinding",
                       " Device: %s, Dp: %s, DestDev: %s, DestDp: %s\n", labelOf(device).c_str(), nameOf(*this).c_str(),
                       labelOf(targetDevice).c_str(), nameOf(*target).c_str());
        // Read now, because the target's own selector may be reset at the end of this pass.
        const int32_t targetSelector = target->getNvIndex();
        // The selector towards this target: the source's own, or the one its record names
        // (an alias on the source); the target reaches it through an alias unless it holds it.
        std::set<int32_t> used = aliasSelectors;
        used.insert(oldSelector);
        const json::Value* recorded = connectionValue(*previous, *target, "selector");
        if (recorded && recorded->isInteger() && recorded->asInt64() >= 0 && recorded->asInt64() < kFirstUnbound)
            used.insert(static_cast<int32_t>(recorded->asInt64()));
        for (int32_t selector : used) {
            // Suppose the source had 0x10 and an alias 0x11, and this target holds 0x11. Then 0x11
            // is skipped as the target's own, and any alias for 0x10 on the target is deleted. The
            // source's alias for 0x11 goes in the step after the loop, and both selectors are
            // noted for release.
            if (selector == targetSelector || selector < 0) continue;
            targetDevice->DeleteAliasTableEntry(selector, target->getHandle());
            if (selector < kFirstUnbound) released.insert(selector);
        }
        if (targetSelector != oldSelector) {
            device->DeleteAliasTableEntry(targetSelector, getHandle());
            if (targetSelector >= 0 && targetSelector < kFirstUnbound) released.insert(targetSelector);
        }
        targetDevice->DeleteGroupAddressTableEntry(kGroup, target);
        // The target keeps its selector while any source still reaches it. That includes this
        // source if its current forward list still names the target.
        if (target->sourcesBoundToThis().empty()) {
            if (Logger::debugOn())
                LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetBinding", "Reset Selector for: '%s'\n",
                           nameOf(*target).c_str());
            target->resetSelector();
        }
    }
    // Whether a selector is still used is asked once every target's aliases are gone; another
    // source or an alias elsewhere keeps it.
    IdRange& selectors = lon->getSelectorRange();
    for (int32_t selector : released)
        if (!lon->findSelectorInAliasTable(selector) && !lon->findSelectorInNvConfig(selector))
            selectors.release(selector);
}

void DriverDp::resetOldBindings(const ForwardMap* previous, const ForwardMap* current)
{
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetOldBindings", " Dp: %s\n",
                   nameOf(*this).c_str());
    const LonDriver* lon = lonDriverOf(*this);
    DriverDevice* device = getDriverDevice();
    if (!lon || !lon->getManagementService() || !previous || !current || !device) return;
    const schema::fragment::Forward* before = valueTargets(*previous);
    const schema::fragment::Forward* now = valueTargets(*current);
    // A list missing on either side counts as a dropped target, so the binding is reset in that
    // case too.
    bool missing = !before || !now;
    if (!missing) {
        for (const auto& entry : (*before)()) {
            // Only removals matter here; a newly added target leaves the binding in place for
            // updateBinding to extend.
            if ((*now)().find(entry.first) != (*now)().end()) continue;
            if (Logger::debugOn()) Logger::debug("[DriverDp::resetOldBindings] Old ref not found\n");
            missing = true;
            break;
        }
    }
    if (!missing) return;
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, "DriverDp::resetOldBindings",
                   " Device: %s, Dp: %s At least one old ref not found in the update\n", labelOf(device).c_str(),
                   nameOf(*this).c_str());
    // The whole binding is taken apart, not just the part towards the missing target. The targets
    // still listed are bound again by updateBinding, so that has to run afterwards.
    resetBinding(previous);
}

int32_t DriverDp::aliasPairWith(const DriverDp& target) const
{
    const DriverDevice* device = getDriverDevice();
    const DriverDevice* targetDevice = target.getDriverDevice();
    if (!device || !targetDevice) return -1;
    const int32_t own = getNvIndex();
    for (const DriverDeviceBinding::AliasEntry& alias : device->aliasEntries) {
        const int32_t selector = DriverDeviceBinding::aliasSelector(alias);
        // The source's own selector is skipped, because a further target on the same device needs
        // a different one.
        if (DriverDeviceBinding::aliasHandle(alias) != getHandle() || selector == own) continue;
        // When both data points are on one device the two tables are the same, so an entry must
        // not be matched with itself as the other end.
        for (const DriverDeviceBinding::AliasEntry& other : targetDevice->aliasEntries)
            if (&other != &alias && DriverDeviceBinding::aliasSelector(other) == selector &&
                DriverDeviceBinding::aliasHandle(other) == target.getHandle())
                return selector;
    }
    return -1;
}

std::vector<DriverDp*> DriverDp::sourcesBoundToThis() const
{
    const DriverDevice* device = getDriverDevice();
    return device ? device->sourcesBoundToDp(*this) : std::vector<DriverDp*>();
}

} // namespace lon_driver
} // namespace kest
