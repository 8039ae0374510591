// The LON driver's initial objects: the network, the IP channel with the local network
// interface, and for every LON interface of the host its channel with a router pair to the IP
// channel. Only what is missing is created, so the check runs again and again.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/DriverUtil.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/base/Uri.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Iface.h"
#include "kest/schema/Network.h"
#include "kest/schema/Niface.h"
#include "kest/schema/fragment/IfaceUSB.h"
#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"

#include <vector>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

// Sets up the objects the driver needs to route between the IP side and its LON interfaces.
// checkInitialObjects goes from network to IP channel to the single interfaces and then to the
// local network interface, because each step links to what the earlier ones found or made. For an
// interface, the hardware is probed, its channel is created or completed, and a near device on the
// IP channel is paired with a far device on the interface's channel. The create methods for
// networks and channels return ids; createDriverDevice returns a device its caller owns until
// addNewDevice takes it.
const std::string LonDriver::str_niProgramId = "80:00:01:01:02:81:04:01";
const std::string LonDriver::str_nearIp70ProgramId = "80:00:01:01:01:01:85:01";
const std::string LonDriver::str_nearIp852ProgramId = "80:00:01:01:01:01:9A:01";
const std::string LonDriver::str_farProgramId = "80:00:01:01:01:01:04:01";

namespace {

const std::string sTypeNetwork = "/~/type/network/LON";
const std::string sTypeChannel = "/~/type/channel/LON";
const std::string sTypeDevicePrefix = "/~/type/dev/LON/";
const std::string sSuffixNi = "NI/local.json";
const std::string sSuffixRouterLt = "RouterLt";
const std::string sSuffixRouterLtIp = "RouterLtIp";
const std::string sSuffixRouterIp70 = "RouterIp70";
const std::string sIp70 = "IP-70";
const std::string sIp852 = "IP-852";
const std::string sLinkHost = "host";
const std::string sLinkIface = "iface";
const std::string sLinkNiface = "niface";
const std::string sLinkNetwork = "network";
const std::string sLinkRouter = "router";
const std::string sStatusError = "error";
const std::string sIpAddress = "ipAddress";
const std::string sDisabled = "disabled";
const std::string sRouterMode = "routerMode";
const std::string sDomainId = "domainId";

// Lets optional fields go straight into a log call: a null pointer becomes an empty text.
std::string text(const std::string* value) { return value ? LogText::excerpt(*value) : std::string(); }

// The "host" of the driver document's meta; null without.
const std::string* driverHostOf(const driver::Driver& driver)
{
    const schema::Driver* cfg = driver.getCfg();
    const schema::Driver::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    return meta ? meta->_host.get() : nullptr;
}

// The link form of a document: id 12 gives "/~/12". It is usable only once the document has its
// final id.
std::string linkTo(const driver::Document& document) { return "/~/" + std::to_string(document.getId()); }

} // namespace

// ---------------------------------------------------------------- the check

void LonDriver::checkInitialObjects()
{
    if (Logger::debugOn()) Logger::debug("[LonDriver::checkInitialObjects]Enter\n");
    const std::string* hostUri = driverHostOf(*this);
    // The host named in the driver's own document takes precedence; without one, a host from the
    // cache is used.
    const schema::Host* host = hostUri ? getCachedHost(*hostUri) : findCachedHost();
    if (Logger::debugOn()) Logger::debug("[LonDriver::checkInitialObjects]host: %p\n", static_cast<const void*>(host));
    // Without a host that has a meta, neither network nor IP channel is created. Existing ones are
    // still found and the interfaces are still checked, and a later run can create the rest.
    const bool hostKnown = host && host->getMeta();

    DriverNetwork* network = findNetwork(-1);
    if (!network && hostKnown) {
        if (Logger::debugOn()) Logger::debug("[LonDriver::checkInitialObjects]Network not found, create a new one\n");
        network = dynamic_cast<DriverNetwork*>(getNetwork(createDriverNetwork()));
        // Reached only for a network created in this run, so the settings are not applied again to
        // an existing one.
        if (network) applyNetworkSettings();
    }
    if (Logger::debugOn()) Logger::debug("[LonDriver::checkInitialObjects]network: %p\n", static_cast<void*>(network));

    DriverChannel* ipChannel = findChannel(true);
    if (!ipChannel && hostKnown) {
        std::string niface;
        // Only the first key of the map is used; an empty map leaves the name empty, and the
        // channel then gets neither a niface nor an iface link.
        if (const auto* map = host->getMeta()->getNiface())
            if (map->begin() != map->end()) niface = map->begin()->first;
        std::string iface;
        const schema::Niface* nifaceDocument = niface.empty() ? nullptr : getCachedNiface(niface);
        if (nifaceDocument && nifaceDocument->getMeta() && nifaceDocument->getMeta()->getIface())
            iface = *nifaceDocument->getMeta()->getIface();
        // The 0 means no handle is given, so the label stays the bare "IP-70" or "IP-852" without
        // a number in brackets. A missing network gives an empty link, which createDriverChannel
        // skips.
        ipChannel = dynamic_cast<DriverChannel*>(getChannel(createDriverChannel(
            _ip70Mode ? sIp70 : sIp852, 0, iface, niface, network ? network->getUri().toString() : std::string())));
    }

    // By their keys: creating objects may change what the cache holds.
    std::vector<std::string> ifaces;
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* iface = dynamic_cast<const schema::Iface*>(entry.second);
        if (iface && iface->getMeta()) ifaces.push_back(entry.first);
    }
    // Each interface is fetched anew by its key, and one that has left the cache in the meantime
    // is skipped.
    for (const std::string& key : ifaces)
        if (const schema::Iface* iface = getCachedIface(key)) checkInitialObjectsForIface(*iface);

    // The local interface sits on the IP channel, so it waits until that exists. The empty link
    // argument makes the search accept a device on any channel.
    if (ipChannel && !findDeviceByType(sSuffixNi, std::string())) {
        const int32_t port = getFreeIpPort();
        // Only an IP-852 channel gives the device a port; -1 tells createDriverDevice to set none.
        DriverDevice* ni = createDriverDevice("LON NI", sSuffixNi, ipChannel, base::ProgId(str_niProgramId),
                                              ipChannel->isIp852() ? port : -1);
        // addNewDevice deletes the device on failure, so ni is not used after this call and the
        // interface is fetched anew from the driver.
        if (ni && !addNewDevice(ni).empty()) {
            if (DriverDevice* found = getNetworkInterfaceDevice()) found->validateRouterSide();
            commitDevices();
        }
    }
}

// Takes one interface from its probe to a linked router pair. It can stop early at several points,
// and what exists by then is kept, so a later run goes on from there. A pair is made only if both
// channels exist and no probe in this run failed.
void LonDriver::checkInitialObjectsForIface(const schema::Iface& iface)
{
    const schema::Iface::Meta* meta = iface.getMeta();
    // An interface "offline" or in "error" is left out; one whose flags went back to false
    // counts again.
    if (!meta || !DriverChannel::isUsableInterface(*meta)) return;
    std::string name;
    int32_t port = 0;
    int32_t index = -1;
    // Without defaults for the interface nothing is created for it; the log line names the
    // hardware, so a missing configuration can be traced.
    if (!getRouterDefaultsForIface(iface, name, port, index)) {
        Logger::info("There is no device configured for Iface: %s with hardwarePath: %s on Hardware: %s\n",
                     text(meta->getLabel()).c_str(), text(meta->getHardwarePath()).c_str(),
                     LogText::excerpt(_hardwareName).c_str());
        return;
    }
    const std::string* usbPort = meta->getUsb() ? meta->getUsb()->getPort() : nullptr;
    // Empty for an interface that is not on USB; the same value later goes to both router sides.
    const std::string ifacePort = usbPort ? *usbPort : std::string();

    IdRange indexes(1, 2147483646, -1);
    // With numbers 1 and 3 reserved the lowest free one is 2, so a new channel gets handle 2 and a
    // label ending in "[2]".
    reserveRouterChannelIndexes(indexes);
    // The lowest number no interface channel holds, so that a deleted channel's number is
    // given again.
    const int32_t channelIndex = indexes.findLowestFree();
    indexes.take(channelIndex);

    // A plain Ethernet interface carries no LON channel.
    if (DriverUtil::isNetIfaceWithoutLon(iface)) return;
    const bool netWithLon = DriverUtil::isNetIfaceWithLon(iface);
    const bool smip = DriverUtil::isNotLonUsbIface(iface);
    // This text is stored as the channel's interface link and is also what findDeviceByType
    // compares with a device's channel name to find the far side. Both uses need the same form.
    const std::string ifaceLink = "/~/" + std::to_string(meta->getId());
    DriverNetwork* network = findNetwork(-1);

    DriverChannel* channel = findChannel(iface);
    bool error = false;
    if (!channel) {
        // Without a hardware path there is nothing to probe, so no channel is created.
        if (!meta->getHardwarePath()) return;
        // Starts as a failure, because probeInterface only ever clears the flag.
        error = true;
        std::string media;
        std::string subType;
        probeInterface(*meta->getHardwarePath(), netWithLon, smip, iface, media, subType, error);
        // The channel is created even when the probe failed, so that the interface shows up with
        // its error status. An empty subType then leaves it with the plain LON type.
        const std::string id = createDriverChannel(subType, channelIndex, ifaceLink, std::string(),
                                                   network ? network->getUri().toString() : std::string());
        Logger::info("LonDriver::checkInitialObjectsForIface: create new channel: SubType: %s, ifaceLink: %s\n",
                     LogText::excerpt(subType).c_str(), LogText::excerpt(ifaceLink).c_str());
        channel = dynamic_cast<DriverChannel*>(getChannel(id));
        if (channel) channel->updateStatus(sStatusError, error);
    } else if (channel->getSubType().empty() && meta->getHardwarePath()) {
        // The channel exists but its transceiver is still unknown, as after a failed probe. It is
        // probed again and completed in place, keeping its handle and its links.
        error = true;
        Logger::info("LonDriver::checkInitialObjectsForIface: openInterface: %s\n", text(meta->getHardwarePath()).c_str());
        std::string media;
        std::string subType;
        probeInterface(*meta->getHardwarePath(), netWithLon, smip, iface, media, subType, error);
        Logger::info("LonDriver::checkInitialObjectsForIface: setType: %s\n", LogText::excerpt(subType).c_str());
        schema::Channel::Meta* channelMeta = dynamic_cast<schema::Channel::Meta*>(channel->getMetaChangeable());
        if (channelMeta) {
            // With an empty subType the type stays as it is, so the next run comes back to this
            // branch and probes again.
            if (!subType.empty()) channelMeta->setType(DriverChannel::str_typePrefix + subType);
            const int32_t handle = channel->getHandle();
            // Subtype "A" and handle 3 give "A[3]"; the free index stands in when the channel has
            // no positive handle.
            const std::string label = subType + "[" + std::to_string(handle > 0 ? handle : channelIndex) + "]";
            std::string link;
            // An existing network link is kept; only a missing one is filled in.
            if (!channel->getLink(sLinkNetwork, link) && network)
                channelMeta->getLink()[sLinkNetwork] = network->getUri().toString();
            channelMeta->setLabel(label);
            Logger::info("LonDriver::checkInitialObjectsForIface: setHardwareType: %s\n", LogText::excerpt(media).c_str());
            channelMeta->setHardwareType(media);
            // Both calls come after the type is set, in the same order as in createDriverChannel.
            channel->updateMaxMembers();
            channel->setTimingDefaults();
        }
    }

    DriverChannel* ipChannel = findChannel(true);
    // Router devices are created only for an interface that has not just failed its probe. A
    // channel whose type was already known was not probed in this run, so error is still false for
    // it.
    if (!channel || !ipChannel || error) return;
    const bool ip852 = ipChannel->isIp852();
    // The near side's type follows the driver's mode, while its program id and port follow the IP
    // channel that was found.
    const std::string& nearType = _ip70Mode ? sSuffixRouterIp70 : sSuffixRouterLtIp;
    const base::ProgId nearProgramId(ip852 ? str_nearIp852ProgramId : str_nearIp70ProgramId);
    // The far side stands for the whole pair: if it is missing, both devices are created, and if
    // it exists without a partner, only the near one is.
    DriverDevice* far = findDeviceByType(sSuffixRouterLt, ifaceLink);
    if (!far) {
        // A configured port wins, and 0 means none was configured. The port is used only when the
        // IP channel is IP-852.
        const int32_t routerPort = port != 0 ? port : getFreeIpPort();
        // Both sides share this label: the configured name, or "Router 2" for channel number 2.
        const std::string label = !name.empty() ? name : "Router " + std::to_string(channelIndex);
        DriverDevice* nearSide =
            createDriverDevice(label, nearType, ipChannel, nearProgramId, ip852 ? routerPort : -1);
        // Uses the overload without a port, since the far side sits on the interface's own
        // channel.
        DriverDevice* farSide = createDriverDevice(label, sSuffixRouterLt, channel, base::ProgId(str_farProgramId));
        if (nearSide && farSide) {
            std::string mode;
            // Mode and domain are written to both sides alike, and only if the defaults hold a
            // value; otherwise the devices keep their own.
            if (getRouterDefaultForIface(iface, sRouterMode, mode)) {
                nearSide->setRouterMode(DriverUtil::routerTypeFromString(mode));
                farSide->setRouterMode(DriverUtil::routerTypeFromString(mode));
            }
            std::string domain;
            if (getRouterDefaultForIface(iface, sDomainId, domain)) {
                nearSide->setDomain(DomainId(domain), 0);
                farSide->setDomain(DomainId(domain), 0);
            }
            nearSide->setIfacePort(ifacePort);
            farSide->setIfacePort(ifacePort);
            nearSide->setRouterSide(DriverDeviceProperties::RS_Near);
            farSide->setRouterSide(DriverDeviceProperties::RS_Far);
            // Both sides are added before either is linked, because each link needs the other's
            // id. From here on the original pointers may be deleted, so the code goes on with the
            // devices fetched by id.
            const std::string nearId = addNewDevice(nearSide);
            const std::string farId = addNewDevice(farSide);
            auto* nearAdded = dynamic_cast<DriverDevice*>(getDevice(nearId));
            auto* farAdded = dynamic_cast<DriverDevice*>(getDevice(farId));
            if (nearAdded && farAdded) {
                // The links cross over: with near id 20 and far id 21, the near side gets "/~/21"
                // and the far side "/~/20".
                nearAdded->getMetaChangeable()->getLink()[sLinkRouter] = linkTo(*farAdded);
                farAdded->getMetaChangeable()->getLink()[sLinkRouter] = linkTo(*nearAdded);
                if (Logger::debugOn())
                    Logger::debug("LonDriver::checkInitialObjectsForIface: NearLink: %s, FarLink: %s\n",
                                  linkTo(*nearAdded).c_str(), linkTo(*farAdded).c_str());
                commitDevices();
                Logger::info("LonDriver::checkInitialObjectsForIface: NearId: %s, FarId: %s\n", nearId.c_str(),
                             farId.c_str());
            }
        } else {
            // A router side without its partner is no router: it is not kept.
            delete nearSide;
            delete farSide;
        }
    } else if (!far->getRouterFar()) {
        // The far side is there but has no partner, so only the near side is built; the port is
        // chosen as for a full pair.
        const int32_t routerPort = port != 0 ? port : getFreeIpPort();
        // The new side takes over the label of the existing one, so both show the same name;
        // "Router" is used when that is empty.
        const std::string farLabel = far->getLabel();
        DriverDevice* nearSide = createDriverDevice(farLabel.empty() ? std::string("Router") : farLabel, nearType,
                                                    ipChannel, nearProgramId, ip852 ? routerPort : -1);
        if (nearSide) {
            nearSide->setIfacePort(ifacePort);
            nearSide->setRouterSide(DriverDeviceProperties::RS_Near);
            // The far side already has its address, so this link can be set before adding. The
            // link back has to wait until the near side has been added and has an id.
            nearSide->getMetaChangeable()->getLink()[sLinkRouter] = far->getUri().toString();
            const std::string nearId = addNewDevice(nearSide);
            if (auto* nearAdded = dynamic_cast<DriverDevice*>(getDevice(nearId))) {
                far->getMetaChangeable()->getLink()[sLinkRouter] = linkTo(*nearAdded);
                commitDevices();
                Logger::info("LonDriver::checkInitialObjectsForIface: NearId: %s\n", nearId.c_str());
            }
        }
    }
    // Runs for each interface that gets this far, whether or not devices were added; the early
    // returns above skip it.
    commitDevices();
}

// Fills media and subType and clears error once the interface is open. It never sets error to
// true, so the caller has to start with true; each failure simply leaves the flag alone.
void LonDriver::probeInterface(const std::string& hardwarePath, bool netWithLon, bool smip, const schema::Iface& iface,
                               std::string& media, std::string& subType, bool& error)
{
    if (netWithLon) {
        // The names come from the interface's description, so they are filled even if the probe
        // below does not open. On the other path they are read from the open channel and stay
        // empty otherwise.
        DriverUtil::getTransceiverNamesOfIface(iface, media, subType);
        // A look at the interface only: the channel is not the driver's to keep.
        lonstack::LtLtLogicalChannel probe(hardwarePath.c_str(), nullptr, 0, nullptr);
        // The link is tested for null before isOpen is called on it; a channel without a start
        // error but with a closed link still counts as failed.
        if (probe.getStartError() == lonstack::LT_NO_ERROR && probe.getLink() && probe.getLink()->isOpen())
            error = false;
        return;
    }
    lonstack::LtLtLogicalChannel* channel = openLtChannel(hardwarePath, smip, false);
    // No channel means no reference to give back, and error stays true.
    if (!channel) return;
    if (channel->getStartError() == lonstack::LT_NO_ERROR && channel->getLink() && channel->getLink()->isOpen()) {
        DriverUtil::getTransceiverNames(channel, media, subType);
        error = false;
    }
    // The probe's reference goes back in every case: an interface that did not open is not
    // held open by it.
    closeLtChannel(channel);
}

// ---------------------------------------------------------------- the objects

std::string LonDriver::createDriverNetwork()
{
    // Returns the id of the new network, or an empty string if addNetwork refused it.
    auto* network = new DriverNetwork();
    auto* document = new schema::Network();
    schema::Network::Meta* meta = document->getMeta();
    meta->setType(sTypeNetwork);
    network->setCfg(document, false);
    network->setDriver(this);
    network->validateHandle();
    // The meta is asked for again after setCfg, since the network's changeable copy is the one to
    // edit, and the cast can give null.
    meta = dynamic_cast<schema::Network::Meta*>(network->getMetaChangeable());
    if (meta) {
        meta->setLabel("LON");
        meta->_driver.set(getUri().toString());
        meta->_networkManagementService = schema::Network::Meta::NMS_Standalone;
    }
    if (Logger::debugOn())
        Logger::debug("LonDriver::createDriverNetwork, set NEW network: '%s' with handle: %d\n", "LON",
                      network->getHandle());
    const std::string id = addNetwork(network);
    // A refused network still belongs to this method; the empty id tells the caller.
    if (id.empty()) delete network;
    return id;
}

// Serves both the IP channel and the interface channels. A positive handle is stored and shown in
// the label, so subtype "A" with handle 3 gives "A[3]", while 0 gives just "A". Returns the new
// id, or an empty string on failure.
std::string LonDriver::createDriverChannel(const std::string& subType, int32_t handle, const std::string& ifaceLink,
                                           const std::string& nifaceLink, const std::string& networkLink)
{
    auto* channel = new DriverChannel();
    auto* document = new schema::Channel();
    schema::Channel::Meta* meta = document->getMeta();
    // An empty subType gives the plain LON type, which marks the channel for another probe in
    // checkInitialObjectsForIface.
    meta->setType(subType.empty() ? sTypeChannel : DriverChannel::str_typePrefix + subType);
    if (handle > 0) meta->setHandle(handle);
    channel->setCfg(document, false);
    channel->setDriver(this);
    channel->validateHandle();
    channel->updateMaxMembers();
    channel->setTimingDefaults();
    const std::string label = handle > 0 ? subType + "[" + std::to_string(handle) + "]" : subType;
    meta = dynamic_cast<schema::Channel::Meta*>(channel->getMetaChangeable());
    if (!meta) {
        // The channel has not been added anywhere yet, so deleting it is all the cleanup needed.
        delete channel;
        return std::string();
    }
    // The table holds references to the arguments and the link names, so it must not outlive this
    // call.
    const struct {
        const std::string& name;
        const std::string& link;
        const char* line;
    } links[] = {{sLinkIface, ifaceLink, "LonDriver::createDriverChannel, Iface link: '%s'\n"},
                 {sLinkNiface, nifaceLink, "LonDriver::createDriverChannel, Niface link: '%s'\n"},
                 {sLinkNetwork, networkLink, "LonDriver::createDriverChannel, Network link: '%s'\n"}};
    for (const auto& link : links) {
        // An empty link is left out altogether instead of being stored as an empty entry.
        if (link.link.empty()) continue;
        if (Logger::debugOn()) Logger::debug(link.line, LogText::excerpt(link.link).c_str());
        meta->getLink()[link.name] = link.link;
    }
    meta->setLabel(label);
    const std::string hardwareType = DriverUtil::getMediaFromTransceiverName(subType);
    meta->setHardwareType(hardwareType);
    meta->setDriver(getUri().toString());
    if (Logger::debugOn())
        Logger::debug("LonDriver::createDriverChannel, set NEW channel: '%s' with handle: %d and HardwareType: '%s'\n",
                      LogText::excerpt(label).c_str(), channel->getHandle(), hardwareType.c_str());
    const std::string id = addChannel(channel);
    // A refused channel is not in the driver's tree, so it is deleted here.
    if (id.empty()) delete channel;
    return id;
}

// Builds a device without adding it: the caller must pass it to addNewDevice or delete it. Returns
// null if no DriverDevice could be created or if no host is known to link it to.
DriverDevice* LonDriver::createDriverDevice(const std::string& label, const std::string& typeSuffix,
                                            DriverChannel* channel, const base::ProgId& programId)
{
    auto* document = new schema::Device();
    schema::Device::Meta* meta = document->getMeta();
    meta->setType(sTypeDevicePrefix + typeSuffix);
    if (!label.empty()) meta->setLabel(label);
    meta->setDriver(getUri().toString());
    std::unique_ptr<DriverDevice> device(dynamic_cast<DriverDevice*>(createDevice(document)));
    if (!device) {
        // setCfg has not run yet, so the document is still this method's to delete.
        delete document;
        return nullptr;
    }
    device->setDriver(this);
    device->setCfg(document, false);
    bool linked = false;
    // The host from the driver's document is used if there is one. Otherwise the cache is
    // searched, and the first host of local type is taken.
    if (const std::string* hostUri = driverHostOf(*this)) {
        device->getMetaChangeable()->getLink()[sLinkHost] = *hostUri;
        linked = true;
    } else {
        for (const auto& entry : getRelatedObjectCache()) {
            const auto* host = dynamic_cast<const schema::Host*>(entry.second);
            if (!host || !host->getMeta() || host->getMeta()->getHostType() != schema::Host::Meta::HT_Local) continue;
            device->getMetaChangeable()->getLink()[sLinkHost] = entry.first;
            // Only a device of type "RouterLtIp" takes over the address of the host found in the
            // cache.
            if (typeSuffix == sSuffixRouterLtIp && host->getMeta()->getAddress())
                device->setAddressString(sIpAddress, *host->getMeta()->getAddress());
            linked = true;
            break;
        }
    }
    // A device of this host, or none.
    if (!linked) return nullptr;
    // The device stores both the channel's address, as its link, and the channel's handle, as its
    // channel id. Both have to come from the same channel.
    if (channel) {
        device->setChannelLink(channel->getUri().toString());
        device->setChannelId(channel->getHandle());
    }
    // An invalid program id is not written, so the device keeps what it had.
    if (programId.isValid()) device->setProgId(programId);
    return device.release();
}

// Adds the IP port to the basic form above. A negative port means none, and then neither the port
// nor the "disabled" entry is written.
DriverDevice* LonDriver::createDriverDevice(const std::string& label, const std::string& typeSuffix,
                                            DriverChannel* channel, const base::ProgId& programId, int32_t ipPort)
{
    DriverDevice* device = createDriverDevice(label, typeSuffix, channel, programId);
    if (device && ipPort >= 0) {
        device->setIpPort(ipPort);
        device->setAddressString(sDisabled, "false");
    }
    return device;
}

// Takes over the device in every case: on failure it is deleted here and an empty id is returned,
// so the caller must not use its pointer afterwards. A null device also ends in an empty id.
std::string LonDriver::addNewDevice(DriverDevice* device)
{
    const schema::Device* cfg = device ? device->getCfg() : nullptr;
    if (!cfg || !cfg->getMeta()) {
        delete device;
        return std::string();
    }
    if (Logger::debugOn())
        Logger::debug("LonDriver::addNewDevice, add NEW device: '%s'\n", LogText::excerpt(device->getLabel()).c_str());
    device->setDriver(this);
    const std::string id = addDevice(device);
    if (id.empty()) {
        delete device;
        return id;
    }
    // A new device is marked for commissioning only while the management service is both set and
    // on, and never if it is an RNI. The mark goes to the device fetched by its id.
    if (_managementServiceSet && _managementService && !device->isRni())
        if (auto* added = dynamic_cast<DriverDevice*>(getDevice(id))) added->setCommissionRequest(true);
    return id;
}

// Gives the first device that has an interface and whose type ends in the suffix, or null. An
// empty link accepts any channel. As only the end of the type counts, "RouterLt" does not match a
// type ending in "RouterLtIp".
DriverDevice* LonDriver::findDeviceByType(const std::string& typeSuffix, const std::string& link) const
{
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (!device || !DriverUtil::endsWith(device->getDeviceType(), typeSuffix) || !device->hasInterface()) continue;
        if (link.empty() || device->getChannelName() == link) return device;
    }
    return nullptr;
}

// Takes the numbers already in use out of the range before a new channel gets one. Only channels
// with an interface link and a device of the far router type count, so other channels do not block
// a number.
void LonDriver::reserveRouterChannelIndexes(IdRange& range) const
{
    for (const auto& entry : getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        std::string link;
        if (!channel || !channel->getLink(sLinkIface, link) ||
            !channel->hasDeviceOfType(DriverUtil::str_typeRouterLt))
            continue;
        // The channel's own number, so that labels and handles agree after a deletion.
        const int32_t handle = channel->getHandle();
        // Handles of zero or below are no numbers to reserve. The test for a free number keeps a
        // handle shared by two channels from being taken twice.
        if (handle > 0 && range.isFree(handle)) range.take(handle);
    }
}

} // namespace lon_driver
} // namespace kest
