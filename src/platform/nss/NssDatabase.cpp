/*
 * Builds the network database in code, one chained call at a time. Texts for names, ids, locations
 * and keys come in as UTF-8 and pass through nssText, while registry values, fault paths and
 * subsystem reference paths stay narrow. Each parent stores a copy of the child it is given, so a
 * child has to be complete before it is added: a device goes into a channel, the channel into a
 * network, the network into the database. Adding to an absent collection makes it present again.
 */
#include "platform/nss/NssDatabase.h"

#include "kest/base/CharEncoder.h"

namespace nss {

NssText nssText(const std::string& utf8) { return kest::base::CharEncoder::convertUtf8toUtf16_16(utf8); }

NssDevice::NssDevice(const std::string& deviceName, int32_t deviceHandle)
    : name(nssText(deviceName)), handle(deviceHandle)
{
}

NssDevice& NssDevice::withAddress(int16_t deviceSubnet, int16_t deviceNode)
{
    subnet = deviceSubnet;
    node = deviceNode;
    return *this;
}

NssDevice& NssDevice::withNeuronId(const std::string& text)
{
    neuronId = nssText(text);
    return *this;
}

NssDevice& NssDevice::withProgramId(const std::string& text)
{
    programId = nssText(text);
    return *this;
}

NssDevice& NssDevice::withTemplate(const std::string& firstText, const std::string& secondText)
{
    // Both texts are set together, and from here on the device has a template, even when both are
    // empty.
    deviceTemplate = NssDeviceTemplate{nssText(firstText), nssText(secondText)};
    return *this;
}

NssDevice& NssDevice::withLocation(const std::string& text)
{
    location = nssText(text);
    return *this;
}

NssDevice& NssDevice::withDescription(const std::string& text)
{
    description = nssText(text);
    return *this;
}

NssDevice& NssDevice::withKey(const std::string& text)
{
    authenticationKey = nssText(text);
    return *this;
}

NssRouterSide::NssRouterSide(int16_t channelHandle, const std::string& sideNeuronId, const std::string& sideProgramId)
    : channel(channelHandle), neuronId(nssText(sideNeuronId)), programId(nssText(sideProgramId))
{
}

NssRouterSide& NssRouterSide::withAddress(int16_t sideSubnet, int16_t sideNode)
{
    subnet = sideSubnet;
    node = sideNode;
    return *this;
}

NssRouter::NssRouter(const std::string& routerName, int16_t routerHandle)
    : name(nssText(routerName)), handle(routerHandle)
{
}

NssRouter& NssRouter::withClass(int16_t value)
{
    routerClass = value;
    return *this;
}

NssRouter& NssRouter::withSides(const NssRouterSide& firstSide, const NssRouterSide& secondSide)
{
    // Makes both sides present. A router that lacks a side needs the field first or second left
    // unset instead of a call to this method.
    first = firstSide;
    second = secondSide;
    return *this;
}

NssRouter& NssRouter::withLocation(const std::string& text)
{
    location = nssText(text);
    return *this;
}

NssRouter& NssRouter::withDescription(const std::string& text)
{
    description = nssText(text);
    return *this;
}

NssRouter& NssRouter::withKey(const std::string& text)
{
    authenticationKey = nssText(text);
    return *this;
}

NssChannel::NssChannel(const std::string& channelName, int16_t transceiver, int16_t channelHandle)
    : name(nssText(channelName)), transceiverId(transceiver), handle(channelHandle)
{
}

NssChannel& NssChannel::withDevice(const NssDevice& device)
{
    // A list that was reset to nothing has no vector to push into, so it is created first. Without
    // this the next line would dereference an empty optional.
    if (!devices) devices.emplace();
    devices->push_back(device);
    return *this;
}

NssChannel& NssChannel::withRouter(const NssRouter& router)
{
    if (!routers) routers.emplace();
    routers->push_back(router);
    return *this;
}

NssSubsystem::NssSubsystem(const std::string& subsystemName) : name(nssText(subsystemName)) {}

NssSubsystem NssSubsystem::reference(const std::string& path)
{
    // The name stays empty and the three lists stay present but empty; the path alone tells what
    // this entry is.
    NssSubsystem entry;
    entry.sameAs = path;
    return entry;
}

NssSubsystem& NssSubsystem::withDevice(const std::string& deviceName, int32_t deviceHandle)
{
    if (!appDevices) appDevices.emplace();
    // The entry is built in place from its name and handle; the address, ids and other fields keep
    // their defaults, as they are not read for a subsystem's members.
    appDevices->emplace_back(deviceName, deviceHandle);
    return *this;
}

NssSubsystem& NssSubsystem::withRouter(const std::string& routerName, int16_t routerHandle)
{
    if (!routers) routers.emplace();
    routers->emplace_back(routerName, routerHandle);
    return *this;
}

NssSubsystem& NssSubsystem::withSubsystem(const NssSubsystem& child)
{
    if (!subsystems) subsystems.emplace();
    subsystems->push_back(child);
    return *this;
}

NssSystem::NssSystem(const std::string& domain) : domainId(nssText(domain)) {}

NssSystem& NssSystem::withSubsystem(const NssSubsystem& subsystem)
{
    if (!subsystems) subsystems.emplace();
    subsystems->push_back(subsystem);
    return *this;
}

NssNetwork::NssNetwork(const std::string& networkName) : name(nssText(networkName)) {}

namespace {

// Gives the network's first system, creating the list and the entry when either is lacking. This
// lets withDomain and withSubsystem come in either order: both work on the same system, so a
// network with one domain and two subsystems still has one system. The reference points into the
// vector and must not be kept across an addition to systems.
NssSystem& firstSystem(NssNetwork& network)
{
    if (!network.systems) network.systems.emplace();
    if (network.systems->empty()) network.systems->emplace_back();
    return network.systems->front();
}

} // namespace

NssNetwork& NssNetwork::withDomain(const std::string& domain, int32_t networkHandle)
{
    // Replaces the domain id of the first system only and leaves its subsystems and any further
    // systems as they are.
    firstSystem(*this).domainId = nssText(domain);
    handle = networkHandle;
    return *this;
}

NssNetwork& NssNetwork::withSubsystem(const NssSubsystem& subsystem)
{
    firstSystem(*this).withSubsystem(subsystem);
    return *this;
}

NssNetwork& NssNetwork::withNiDevice(int32_t deviceHandle)
{
    if (!niDevices) niDevices.emplace();
    // The false marks an entry of the kind the reader takes; one it should skip has to be put into
    // niDevices directly.
    niDevices->push_back(NssNiDevice{deviceHandle, false});
    return *this;
}

NssNetwork& NssNetwork::withChannel(const NssChannel& channel)
{
    if (!channels) channels.emplace();
    channels->push_back(channel);
    return *this;
}

NssDatabase NssDatabase::notInstalled()
{
    // Only the two flags differ from a default database: the registry already starts empty, and
    // the object server's state keeps its defaults.
    NssDatabase database;
    database.platform.lcaRegistered = false;
    database.catalog.present = false;
    return database;
}

NssDatabase& NssDatabase::withLonWorksPath(const std::string& path)
{
    // Creates the registry key on first use; a second call overwrites the earlier path.
    platform.registry["HKLM\\SOFTWARE\\LonWorks"]["LonWorks Path"] = path;
    return *this;
}

NssDatabase& NssDatabase::withNetwork(const NssNetwork& network)
{
    networks.push_back(network);
    return *this;
}

NssDatabase& NssDatabase::withFault(const std::string& at, uint32_t code, int call)
{
    faults.push_back(NssFault{at, code, call});
    return *this;
}

} // namespace nss
