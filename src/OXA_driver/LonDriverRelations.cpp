// How the LON driver finds its devices and networks by their relations, and the bindings
// between data points.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/Iface.h"

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

namespace {

const char* const sSourceFile = "src/OXA_driver/LonDriver";
const std::string sLinkIface = "iface";
const std::string sLinkNetwork = "network";

bool debugOn() { return Logger::_logLevel >= Logger::DEBUG; }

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
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        if (channel && test(*channel)) return channel;
    }
    return nullptr;
}

} // namespace

DriverChannel* LonDriver::findChannel(const std::string& media, const std::string& transceiver, bool onlyWithoutHandle)
{
    if (debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with type: '%s' and SubType: '%s'\n",
                      LogText::excerpt(media).c_str(), LogText::excerpt(transceiver).c_str());
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        return (!onlyWithoutHandle || channel.getHandle() < 1) &&
               DriverUtil::getMediaFromTransceiverName(channel.getSubType()) == media;
    });
    if (found && debugOn())
        Logger::debug("LonDriver::findChanneltype, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(media).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannel(const schema::Iface& iface)
{
    const int32_t id = iface.getMeta() ? iface.getMeta()->getId() : -1;
    const std::string target = iface.getMeta() ? "/~/" + std::to_string(id) : std::string("/~/");
    if (debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with iface Id: '%d' out of %d channels\n", id,
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        std::string link;
        return channel.getLink(sLinkIface, link) && link == target;
    });
    if (found && debugOn())
        Logger::debug("LonDriver::findChannel, FOUND channel for %s with type: '%s', Name: %s\n", target.c_str(),
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannelHandle(int32_t handle)
{
    if (handle < 0) return nullptr;
    if (debugOn())
        Logger::debug("LonDriver::findChannel, Search for channel with handle: '%d' out of %d channels\n", handle,
                      static_cast<int>(getChannels().size()));
    DriverChannel* found =
        firstChannel(getChannels(), [&](const DriverChannel& channel) { return channel.getHandle() == handle; });
    if (found && debugOn())
        Logger::debug("LonDriver::findChannelHandle, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findChannel(bool ip)
{
    if (debugOn())
        Logger::debug("LonDriver::findChannel, Search for %sIP-852 channel out of %d channels\n", ip ? "" : "NON ",
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel(getChannels(), [&](const DriverChannel& channel) {
        return (_ip70Mode ? channel.isIp70() : channel.isIp852()) == ip;
    });
    if (found && debugOn())
        Logger::debug("LonDriver::findChannel, FOUND channel with type: '%s', Name: %s\n",
                      LogText::excerpt(found->getType()).c_str(), labelOf(*found).c_str());
    return found;
}

DriverChannel* LonDriver::findIP852Channel()
{
    if (debugOn())
        Logger::debug("LonDriver::findIP852Channel, Search for IP-852 channel out of %d channels\n",
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel(getChannels(), [](const DriverChannel& channel) { return channel.isIp852(); });
    if (found && debugOn())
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
        if (device && device->isNi()) return device;
    }
    return nullptr;
}

DriverDevice* LonDriver::getNetworkInterfaceDevice()
{
    return const_cast<DriverDevice*>(static_cast<const LonDriver*>(this)->getNetworkInterfaceDevice());
}

DriverNetwork* LonDriver::findNetwork(int32_t channelHandle)
{
    if (channelHandle != -1) {
        std::string link;
        DriverChannel* channel = findChannelHandle(channelHandle);
        if (channel && channel->getLink(sLinkNetwork, link)) {
            auto* network = dynamic_cast<DriverNetwork*>(getNetwork(base::Uri(link)));
            if (debugOn())
                Logger::debug("LonDriver::findNetwork, %s FOUND network Name: %s\n", network ? "" : "NOT",
                              network ? labelOf(*network).c_str() : "no label");
            if (network) return network;
        }
    }
    for (const auto& entry : getNetworks())
        if (auto* network = dynamic_cast<DriverNetwork*>(entry.second)) return network;
    return nullptr;
}

DriverDevice* LonDriver::findDeviceWithSameNeuronId(const DriverDevice& device) const
{
    const NeuronId id = device.getUniqueId();
    if (!id.isValid()) return nullptr;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other && other != &device && other->getUniqueId() == id) return other;
    }
    return nullptr;
}

void LonDriver::reCalculateAllBindings()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[%s %04i][LonDriver::reCalculateAllBindings] management service %s\n", sSourceFile, __LINE__,
                      _managementService ? "on" : "off");
}

BindingList& LonDriver::getAllBindings(BindingList& list)
{
    list.clear();
    for (auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) findBindingTargets(*device, list);
    return list;
}

void LonDriver::findBindingTargets(DriverDevice&, BindingList&) {}

} // namespace lon_driver
} // namespace kest
