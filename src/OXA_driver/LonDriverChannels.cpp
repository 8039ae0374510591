// The LonStack channels of the host's interfaces: one per interface name, shared by
// reference count, tested in turn, and shown by the driver's "getLtChannelInfo".

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/Device.h"
#include "kest/schema/Iface.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/SchemaUtil.h"
#include "kest/util/StringUtils.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using lonstack::LtLtLogicalChannel;
using schema::fragment::Cmd;

namespace {

// Channels live in a map from interface name to a channel and its reference count, and the methods
// here create, count, test and free them. openLtChannel adds a reference and closeLtChannel gives
// one back, freeing the channel with the last. A periodic self-test looks at one entry per call;
// when a link fails, reopenLtChannel stops the devices on that interface and has them start again
// later, so that they open a new channel. The service command handler walks the same map to report
// it, and also answers for the bindings.
const std::string sGetLtChannelInfo = "getLtChannelInfo";
const std::string sGetBindings = "getBindings";
const std::string sUsbInterface = "USB Interface";
// The trailing blanks belong to these JSON keys, so a reader of the result has to look them up
// with the blanks included.
const std::string sRefCount = "RefCount     ";
const std::string sChannelPtr = "ChannelPtr   ";
const std::string sChannelPort = "Channel Port ";

std::string nameOf(const std::string& name) { return LogText::excerpt(name); }

} // namespace

// Hands out the channel for a name and adds one reference. An empty name or a failed start gives
// null, and then no reference is held. A non-null result needs one closeLtChannel call to balance
// it: two opens of the same name return the same pointer with refCount 2.
LtLtLogicalChannel* LonDriver::openLtChannel(const std::string& name, bool smip, bool ip70)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::openLtChannel, interface %s, %s SMIP, %s IP70\n", nameOf(name).c_str(),
                      smip ? "IS" : "NO", ip70 ? "IS" : "NO");
    if (name.empty()) return nullptr;
    auto found = _ltChannels.find(name);
    if (found != _ltChannels.end()) {
        ++found->second.refCount;
        if (Logger::debugOn())
            Logger::debug("LonDriver::openLtChannel, interface %s found RefCount: %d, Channel: %p\n",
                          nameOf(name).c_str(), found->second.refCount, static_cast<void*>(found->second.channel));
        return found->second.channel;
    }
    if (Logger::debugOn())
        Logger::debug("LonDriver::openLtChannel, Create interface %s with RefCount: 1\n", nameOf(name).c_str());
    auto* channel = new LtLtLogicalChannel(name.c_str(), nullptr, nullptr, 1, ip70);
    if (Logger::debugOn()) Logger::debug("LonDriver::openLtChannel, Interface %s initialized\n", nameOf(name).c_str());
    // The constructor cannot return a failure, so the start error is read from the finished
    // object. Zero means the channel started.
    const int startError = static_cast<int>(channel->getStartError());
    const bool error = startError != 0;
    if (error) {
        Logger::info("LonDriver::openLtChannel, ERROR: channel for interface %s could not be created (Error: %d)\n",
                     nameOf(name).c_str(), startError);
        // A failed channel never enters the map, so the next open of this name tries again from
        // the beginning instead of finding a dead entry.
        delete channel;
        channel = nullptr;
    } else {
        _ltChannels[name] = LtChannelEntry{channel, 1};
        if (Logger::debugOn())
            Logger::debug("LonDriver::openLtChannel, Created channel for interface %s, Channel: %p, TransceiverId: %d\n",
                          nameOf(name).c_str(), static_cast<void*>(channel), channel->getXcvrId());
    }
    // The interface document and its channel show the outcome of the last attempt.
    if (schema::Iface* iface = findCachedIfaceByHardwarePath(name)) {
        // The status is written only when it differs from the outcome, so repeated attempts with
        // the same result leave the interface document alone. The owning channel is told every
        // time.
        if (!util::SchemaUtil::isStatus(iface->getMeta()->getStatus(), driver::Device::statusError, error))
            util::SchemaUtil::setStatus(iface->getMeta()->getStatus(), driver::Device::statusError, error);
        if (DriverChannel* owner = findChannel(*iface)) owner->updateStatus(driver::Device::statusError, error);
    }
    return channel;
}

// Gives one reference back. The map is keyed by name, so the entry is searched by pointer. True
// means the channel was freed by this call; false covers null, an unknown pointer and a channel
// others still hold. With refCount 2 the first close returns false and the second returns true.
bool LonDriver::closeLtChannel(LtLtLogicalChannel* channel)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::closeLtChannel, channel %p\n", static_cast<void*>(channel));
    if (!channel) return false;
    for (auto it = _ltChannels.begin(); it != _ltChannels.end(); ++it) {
        if (it->second.channel != channel) continue;
        if (Logger::debugOn())
            Logger::debug("LonDriver::closeLtChannel, Close interface %s RefCount: %d, Channel: %p\n",
                          nameOf(it->first).c_str(), it->second.refCount, static_cast<void*>(channel));
        if (--it->second.refCount >= 1) return false;
        delete channel;
        if (Logger::debugOn())
            Logger::debug("LonDriver::closeLtChannel, interface %s closed, Channel: %p\n", nameOf(it->first).c_str(),
                          static_cast<void*>(channel));
        // Erased last, because the log line above still reads the entry's key.
        _ltChannels.erase(it);
        return true;
    }
    return false;
}

// Frees the channel whatever its reference count, so it suits only a name that no holder uses any
// more. False means that the name is empty or has no entry.
bool LonDriver::deleteLtChannel(const std::string& name)
{
    if (Logger::debugOn()) Logger::debug("LonDriver::deleteLtChannel, interface %s\n", nameOf(name).c_str());
    auto it = name.empty() ? _ltChannels.end() : _ltChannels.find(name);
    if (it == _ltChannels.end()) return false;
    if (Logger::debugOn())
        Logger::debug("LonDriver::deleteLtChannel, interface %s RefCount: %d, Channel: %p\n", nameOf(name).c_str(),
                      it->second.refCount, static_cast<void*>(it->second.channel));
    delete it->second.channel;
    _ltChannels.erase(it);
    return true;
}

// The name is taken by value, so it stays valid even if the map entry it was read from is erased
// on the way. The result tells the caller whether to treat the channel as gone: true when a
// device's stop() reported it or when no device matched.
bool LonDriver::reopenLtChannel(std::string name)
{
    Logger::info("LonDriver::reopenLtChannel, interface %s\n", nameOf(name).c_str());
    bool matched = false;
    bool deleted = false;
    for (auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device) continue;
        bool isEthernet = false;
        bool ip70 = false;
        if (device->getInterface(isEthernet, ip70) != name || DriverDevice::isPlainIp(isEthernet, ip70)) continue;
        matched = true;
        if (Logger::debugOn())
            Logger::debug("LonDriver::reopenLtChannel, stop device %s\n", device->getLogName().c_str());
        // stop() stands on the left of the "or" so that it runs for each matching device. The
        // other way round, the first true would skip the remaining stops.
        deleted = device->stop() || deleted;
        // The restart is delayed, so the loop can stop the other devices on this interface before
        // one of them opens the channel again.
        device->startDelayed(reopenDelayMs);
    }
    if (!matched) {
        deleteLtChannel(name);
        return true;
    }
    return deleted;
}

// Compares pointers only. Callers pass a non-null channel, since null would match a device whose
// getLtChannel() is null.
bool LonDriver::isLtChannelInUse(const LtLtLogicalChannel* channel) const
{
    for (const auto& entry : getDevices()) {
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (device && device->getLtChannel() == channel) return true;
    }
    return false;
}

// Tests at most one interface per call, so a slow link test does not hold up the timer for all of
// them.
void LonDriver::selfTestInterfaces()
{
    // The cursor is the key last tested: an entry erased meanwhile resumes at the next one.
    auto it = _selfTestCursorSet ? _ltChannels.lower_bound(_selfTestCursor) : _ltChannels.begin();
    // The first check wraps from the end to the beginning; the second, after it, can only be true
    // for an empty map. With the cursor at "b" and "b" erased, the search lands on "c"; with
    // nothing after it, on "a".
    if (it == _ltChannels.end()) it = _ltChannels.begin();
    if (it == _ltChannels.end()) {
        _selfTestCursorSet = false;
        return;
    }
    // A copy, because reopening can erase the entry, and the name is needed afterwards to find the
    // next one.
    const std::string name = it->first;
    LtLtLogicalChannel* channel = it->second.channel;
    if (channel) {
        if (!isLtChannelInUse(channel)) {
            if (it->second.refCount < 1) {
                if (Logger::debugOn())
                    Logger::debug("LonDriver::onTimer, Delete Channel for interface %s, RefCount: %d, Channel: %p\n",
                                  nameOf(name).c_str(), it->second.refCount, static_cast<void*>(channel));
                delete channel;
                _ltChannels.erase(it);
                _selfTestCursorSet = false;
                return;
            }
            // Its holders would keep a freed channel: it stays until they close it.
            Logger::warning("LonDriver::onTimer, interface %s is used by no device but still has %d references\n",
                            nameOf(name).c_str(), it->second.refCount);
        } else if (auto* link = dynamic_cast<lonstack::LtLinkBase*>(channel->getLink())) {
            if (Logger::debugOn())
                Logger::debug("LonDriver::onTimer, Start SelfTest of interface %s\n", nameOf(name).c_str());
            const int status = static_cast<int>(link->selfTest());
            if (Logger::debugOn())
                Logger::debug("LonDriver::onTimer, SelfTest of interface %s has status: %d\n", nameOf(name).c_str(),
                              status);
            // When the reopen reports the channel gone, the round starts again at the first entry.
            // When it returns false, the round simply moves on.
            if (status != static_cast<int>(lonstack::LTSTS_OK) && reopenLtChannel(name)) {
                _selfTestCursorSet = false;
                return;
            }
        }
    }
    // On to the entry after this one; the end starts again at the first.
    auto next = _ltChannels.upper_bound(name);
    // The stored key is that of the entry to test next. It was looked up by name because the
    // iterator from the start of the call may no longer be valid.
    _selfTestCursorSet = next != _ltChannels.end();
    if (_selfTestCursorSet) _selfTestCursor = next->first;
}

// Answers two commands itself and passes any other name to the configuration server driver. The
// response is sent even when the command has no changeable part to write the result to.
void LonDriver::onServiceCommand(driver::Command& command)
{
    const std::string& name = command.getName();
    if (Logger::debugOn()) Logger::debug("[LonDriver::onServiceCommand] '%s'\n", LogText::excerpt(name).c_str());
    if (name == sGetLtChannelInfo) {
        json::Value result(json::JT_Object);
        int32_t number = 0;
        for (const auto& entry : _ltChannels) {
            json::Value info(json::JT_Object);
            info[sUsbInterface] = entry.first;
            info[sRefCount] = util::StringUtils::toString(entry.second.refCount);
            info[sChannelPtr] = util::StringUtils::toString(static_cast<const void*>(entry.second.channel));
            if (entry.second.channel) info[sChannelPort] = entry.second.channel->getName();
            // Entries are numbered from "1" in the order of the map, so the number is a position
            // in this answer and not a lasting identity of the interface.
            result[std::to_string(++number)] = info;
        }
        if (Cmd* cmd = command.getCmdChangeable()) {
            cmd->setResult(result);
            cmd->setProcessingState(Cmd::PS_Done);
        }
        sendServiceCommandResponse(command);
    } else if (name == sGetBindings) {
        BindingList list;
        getAllBindings(list);
        json::Value result(json::JT_Object);
        list.toJson(result);
        if (Cmd* cmd = command.getCmdChangeable()) {
            cmd->setResult(result);
            cmd->setProcessingState(Cmd::PS_Done);
        }
        sendServiceCommandResponse(command);
    } else {
        _cfgSrvDriver.onServiceCommand(command);
    }
}

} // namespace lon_driver
} // namespace kest
