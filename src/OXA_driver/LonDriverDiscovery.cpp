// What the driver reads of a device a scan or a service pin found: its domain address,
// channel, transceiver, type and identity, and the far side of a router through its near
// side. Every bus read takes the stack lock for itself, so that the interface-file search
// and the driver's other users do not wait behind a whole device.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/CommandTable.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "platform/lonstack/values/LtCommParams.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {


// Builds device configurations from what can be read over the bus. createDevice is the common
// core: it reads domain and channel id, derives names and type from the program id, and links the
// device to a known channel. For a router, addRouterFarSide calls readRouterFarSide, which learns
// the far side's identity through the near side, runs createDevice for it and corrects the
// transceiver names; the result then goes to the scanner as a detected device. Each read fetches
// the host interface under a lock scope of its own.
constexpr int kTimer = 1024;
constexpr int kRetries = 5;
constexpr int kCommParamsTimer = 512;
constexpr int kConfigMode = 2;
// Both offsets are used with kConfigMode: two bytes of channel id are read at the first, the
// communication parameters at the second.
constexpr int kChannelIdOffset = 0;
constexpr int kCommParamsOffset = 8;

std::string uriOf(const DriverDevice& device) { return "/~/" + std::to_string(device.getId()); }

// Without meta data nothing is stored, so the device needs its configuration before a link can be
// set.
void setRouterLink(DriverDevice& device, const std::string& link)
{
    if (schema::Object::Meta* meta = device.getMetaChangeable()) meta->getLink()[DriverDevice::str_router] = link;
}

// A missing configuration, meta or label gives an empty string, so the caller can log the result
// directly.
std::string labelOf(const driver::Channel& channel)
{
    const schema::Channel* cfg = channel.getCfg();
    const std::string* label = cfg && cfg->getMeta() ? cfg->getMeta()->getLabel() : nullptr;
    return label ? *label : std::string();
}

} // namespace

// Fills the device from the bus and the program id. viaNeuronId is the node that is addressed; if
// it differs from neuronId, the reads ask for the far side behind it. A failed read does not stop
// the work: that property is left unset and the rest is still filled in.
void LonDriver::createDevice(const NeuronId& neuronId, const base::ProgId& programId, DriverDevice& device,
                             const NeuronId& viaNeuronId)
{
    // The new configuration comes before everything else, because the values below are written
    // into it. Links or labels set earlier would be lost.
    device.setCfg(new schema::Device(), false);
    const bool farSide = !(viaNeuronId == neuronId);
    const lonstack::LtUniqueId via = viaNeuronId.toLtUniqueId();
    lonstack::LtDomainConfiguration domain(0);
    bool haveDomain = false;
    uint8_t channelId[2] = {};
    bool haveChannelId = false;
    {
        // The scope ends the lock directly after the query. The channel id read below takes it
        // again, which lets other users in between the two.
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        haveDomain = ni && ni->queryDomain(&via, kTimer, kRetries, domain, farSide, 0);
    }
    if (haveDomain) {
        device.setSubnet(domain.getSubnet(), 0);
        device.setNodeId(domain.getNode(), 0);
        device.setDomain(DomainId(domain.getDomain().getData(), static_cast<uint32_t>(domain.getDomain().getLength())), 0);
    }
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        haveChannelId = ni && ni->readMemory(&via, kTimer, kRetries, kChannelIdOffset, kConfigMode, channelId, 2, farSide);
    }
    // High byte first: the bytes 0x01 and 0x02 give 258. Zero stands for "not known" and makes the
    // search below go by name.
    const int32_t channelHandle = haveChannelId ? (channelId[0] << 8) | channelId[1] : 0;
    if (haveChannelId) device.setChannelId(channelHandle);
    std::string media;
    std::string transceiver;
    DriverUtil::getTransceiverNamesByProgId(programId, media, transceiver);
    auto& meta = *static_cast<schema::Device::Meta*>(device.getMetaChangeable());
    meta.setHardwareType(media);
    meta.setHardwareSubType(transceiver);
    std::string type = DriverUtil::getDeviceTypeFromXif(programId, getResDir());
    // The program id alone is the second choice, used when the lookup in the resource directory
    // gives no type.
    if (type.empty()) type = DriverUtil::getDeviceTypeFromProgId(programId);
    meta.setType(type);
    meta.setLabel(neuronId.toString());
    meta.setUniqueId(neuronId.toString());
    meta.setProgramId(programId.toString());
    device.checkExternalStatus(false);
    // A device that is only found so far gets a negative id from the temporary range: the free
    // number 7 is taken and set as -7.
    const int32_t temporary = _tempDeviceIdRange.findNextFree();
    if (temporary != -1) _tempDeviceIdRange.take(temporary);
    meta.setId(-temporary);
    if (Logger::debugOn()) Logger::debug("[LonDriver::createDevice]Let's find %s\n", transceiver.c_str());
    DriverChannel* channel = channelHandle != 0 ? findChannelHandle(channelHandle) : nullptr;
    // The channel id read from the device decides first; media and transceiver name are tried only
    // when it is zero or matches no channel. If both fail, the device is left without a channel
    // link.
    if (!channel) channel = findChannel(media, transceiver, false);
    if (!channel) return;
    device.setChannelLink(channel->getUri().toString());
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::CreateDevice]Found %s\n", base::LogText::excerpt(labelOf(*channel)).c_str());
}

// Returns -1 when there is no host interface, the id is invalid or the read fails, so callers test
// for a value of at least zero. With farSide set, neuronId is still that of the near side.
int32_t LonDriver::queryTransceiverId(const NeuronId& neuronId, bool farSide)
{
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !neuronId.isValid()) return -1;
    const lonstack::LtUniqueId id = neuronId.toLtUniqueId();
    uint8_t bytes[lonstack::LtCommParams::SIZE];
    if (!ni->readMemory(&id, kCommParamsTimer, kRetries, kCommParamsOffset, kConfigMode, bytes,
                        lonstack::LtCommParams::SIZE, farSide))
        return -1;
    return DriverUtil::getTransceiverIdFromCommParams(lonstack::LtCommParams(bytes));
}

// Returns false, with the device untouched, when the far side's neuron id or program id cannot be
// read. Both queries are addressed to the near side.
bool LonDriver::readRouterFarSide(const NeuronId& nearNeuronId, const std::string& nearLink, DriverDevice& device)
{
    lonstack::LtUniqueId farId;
    lonstack::LtProgramId farProgramId;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        const lonstack::LtUniqueId nearId = nearNeuronId.toLtUniqueId();
        if (!ni || !ni->readFarSideNeuronId(&nearId, kTimer, kRetries, farId) ||
            !ni->queryProgramId(&nearId, kTimer, kRetries, farProgramId, true))
            return false;
    }
    base::ProgId programId;
    programId.set(farProgramId.getData());
    // Called after the lock scope has ended, because createDevice takes the lock for its own
    // reads. The router link and side follow it, since it replaces the configuration.
    createDevice(NeuronId(farId), programId, device, nearNeuronId);
    setRouterLink(device, nearLink);
    device.setRouterSide(DriverDeviceProperties::RS_Far);
    const int32_t xcvrId = queryTransceiverId(nearNeuronId, true);
    // Names from the transceiver's own parameters replace those that createDevice derived from the
    // program id. If the read failed, the derived ones stay.
    if (xcvrId >= 0) device.setTransceiverNames(xcvrId);
    return true;
}

// Does nothing for a device that is no router or already has its far side, so repeated calls do
// not report the far side twice.
void LonDriver::addRouterFarSide(DriverDevice& near)
{
    if (!near.isRouter() || near.getRouterFar()) return;
    DriverDevice* ni = getNetworkInterfaceDevice();
    auto* scanner = ni ? dynamic_cast<LonScanner*>(ni->getScanner(str_fbScanner)) : nullptr;
    if (!scanner) return;
    near.setRouterSide(DriverDeviceProperties::RS_Near);
    DriverDevice far;
    far.setDriver(this);
    if (!readRouterFarSide(near.getUniqueId(), uriOf(near), far)) return;
    const std::string label = near.getLabel();
    // The far side takes over the near side's label in place of its neuron id, which createDevice
    // had set.
    if (!label.empty()) far.getMetaChangeable()->setLabel(label);
    if (far.getChannelId() == near.getChannelId()) far.setChannelId(-1);
    // Only now, because the far side's address contains the id that createDevice gave it. With
    // this, each side links to the other.
    setRouterLink(near, uriOf(far));
    if ((Logger::_logLevel >= Logger::INFO))
        Logger::info("add device: Nid: %s, Pid: %s\n", far.getUniqueId().toString().c_str(),
                     far.getProgId().toString().c_str());
    // The far device is a local object that ends with this method, so the scanner is given a clone
    // of its configuration.
    scanner->deviceDetected(far.getUniqueId().toString(), far.getCfg()->clone(), str_fbScanner);
}

// Only marks the command as requested on each enabled device other than network interfaces. With
// the management service on, nothing is requested.
void LonDriver::requestFetchProgramId()
{
    if (_managementService) return;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device || !device->isEnabled() || device->getCategory() == driver::Device::Cat_NetworkInterface) continue;
        if ((Logger::_logLevel >= Logger::INFO)) Logger::info("Set fetchProgramIdcoomand on device %s to request\n", device->getLogName().c_str());
        driver::CmdTableWrapper commands(&device->getCommandTable());
        commands[DriverDevice::cmdFetchProgramId].setRequest();
    }
}

} // namespace lon_driver
} // namespace kest
