// The import of an NSS network database in driver mode "nss", and what the network's
// service commands ask of the reader.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonLog.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/NssDbManager.h"
#include "OXA_driver/NssImportIndex.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Network.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

namespace {

// Turns the records of an NSS database into networks, channels, devices and routers of this
// driver. importNssDatabase gives the reader the static callbacks and the driver as their context;
// each callback casts the context back and passes its record to the update method of that kind.
// The update methods look for a matching object, add one if there is none, and return its id, or
// -1 if it was refused. Channel and device records name their parent by object id, which goes
// straight into the link. The index behind nssImport() is shared by the update methods and must
// exist before the reader starts.
const char* const sSourceFile = "src/OXA_driver/LonDriver";
const std::string sTypeNetwork = "/~/type/network/LON";
const std::string sTypeChannel = "/~/type/channel/LON";
const std::string sTypeRouter = DriverUtil::str_typeLon + "/Router";
const std::string sLinkNetwork = "network";
const std::string sLinkRouter = "router";
const std::string sDomainId = "domainId";
const std::string sDomainLength = "domainLength";
// What the documents hold in place of a key: they reach the host, its broker and its store.
const std::string sHiddenKey = "********";

// The level is tested before the arguments are evaluated, so excerpts for a disabled level are
// never built. FUNCTION has to be a string literal, because it is joined to the class prefix by
// literal concatenation. The do/while form makes the macro a single statement, so it can stand
// after an if without braces.
#define NSS_IMPORT_LOG(LEVEL, FUNCTION, ...)                                                                           \
    do {                                                                                                               \
        if (Logger::_logLevel >= Logger::LEVEL)                                                                        \
            LonLog::at(Logger::LEVEL, sSourceFile, __LINE__, "kest::lon_driver::LonDriver::" FUNCTION, __VA_ARGS__);   \
    } while (0)

// Builds a link from an object id: id 12 gives "/~/12".
std::string idLink(int32_t id) { return "/~/" + std::to_string(id); }
std::string shown(const std::string& text) { return LogText::excerpt(text); }

// The domain as its hexadecimal digits and its length in bytes: at most six bytes, whatever
// the record's text holds besides.
void writeDomain(json::Value& entry, const std::string& text)
{
    const DomainId domain(text);
    std::string digits;
    // Digits and length are both taken from the parsed domain and not from the text, so the two
    // entries cannot disagree.
    util::BinaryUtils::bufferToString(digits, domain.getData(), domain.getLength(), std::string());
    entry[sDomainId] = json::Value(digits);
    entry[sDomainLength] = json::Value(static_cast<int32_t>(domain.getLength()));
}

} // namespace

NssImportIndex& LonDriver::nssImport()
{
    // An index made here has no network name, so networkUpdate does not fill it from an existing
    // network. The returned reference ends with the reset in importNssDatabase and must not be
    // kept beyond one callback.
    if (!_nssImport) _nssImport = std::make_shared<NssImportIndex>(std::string());
    return *_nssImport;
}

// ---------------------------------------------------------------- the import

std::string LonDriver::importNssDatabase() { return importNssDatabase(std::string()); }

// Returns an error text, where an empty string means success and also that the driver is not in
// NSS mode. An empty network name is handed to the reader as a null pointer, not as an empty
// string.
std::string LonDriver::importNssDatabase(const std::string& networkName)
{
    const bool named = !networkName.empty();
    NSS_IMPORT_LOG(INFO, "importNssDatabase", "Driver Mode: %s\n", shown(_driverMode).c_str());
    if (!isNssMode()) return std::string();
    // The manager is fetched once and kept for later imports and for the service commands. The
    // folder is set before the instance is requested, and it is not set again while a manager is
    // held.
    if (!_nssDbManager) {
        NssDbManager::setDatabaseFolder(getDbDir());
        _nssDbManager = NssDbManager::getInstance(this);
    }
    // The context must be this LonDriver, because the callbacks cast the plain pointer back
    // without a check. Context and callbacks have to be in place before getNetworks is called.
    _nssDbManager->setCallbackContext(this);
    _nssDbManager->init();
    _nssDbManager->setNetworkCallback(&networkUpdateCallback);
    _nssDbManager->setChannelCallback(&channelUpdateCallback);
    _nssDbManager->setDeviceCallback(&deviceUpdateCallback);
    _nssDbManager->setRouterCallback(&routerUpdateCallback);
    _nssDbManager->setUpdateSubsystemCallback(&updateSubsystemCallback);
    // The index holds pointers into the tree: it lives for this import only.
    _nssImport = std::make_shared<NssImportIndex>(networkName);
    const int result = _nssDbManager->getNetworks(named ? networkName.c_str() : nullptr);
    // Dropped before the result is looked at, so a failed import leaves no index behind either.
    _nssImport.reset();
    if (result == 0) return std::string();
    // A failure must not come back as an empty string, which the caller would take for success;
    // hence the fixed text when the reader has none.
    const std::string& error = _nssDbManager->lastError();
    return error.empty() ? std::string("the NSS import failed") : error;
}

// Builds what device and router records have in common, without adding the device to the driver.
// The caller owns the result and has to delete it if addDevice refuses it.
DriverDevice* LonDriver::newNssDevice(const std::string& type, int32_t handle, const NodeParameter& r,
                                      const char* operation)
{
    auto* document = new schema::Device();
    document->getMeta()->setType(type);
    // A router side without a handle comes in with -1 and leaves the document without one.
    if (handle > 0) document->getMeta()->setHandle(handle);
    auto* device = new DriverDevice();
    device->setCfg(document, false);
    device->setDriver(this);
    const std::string function = std::string("kest::lon_driver::LonDriver::") + operation;
    // The record's channelId is used as an object id here, in the same form as the link a channel
    // gets to its network.
    const std::string channelLink = idLink(r.channelId);
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, function.c_str(), "Channel link: '%s'\n", channelLink.c_str());
    device->setChannelLink(channelLink);
    schema::Device::Meta* meta = device->getCfgChangeable()->getMeta();
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, function.c_str(), "NeuronId: '%s'\n", shown(r.neuronId).c_str());
    // Stored in the form NeuronId writes, whatever spelling the record used.
    meta->setUniqueId(NeuronId(r.neuronId).toString());
    meta->setLabel(r.name);
    meta->setDriver(getUri().toString());
    meta->setProgramId(r.programId);
    meta->setLocation(r.location);
    meta->setDescription(r.description);
    return device;
}

// Matches by label, not by handle: a network of the same name is kept and takes over the record's
// handle, and otherwise a new one is added. If several networks carry the name, the first one met
// is used.
int LonDriver::networkUpdate(const NetworkParameter& r)
{
    DriverNetwork* network = nullptr;
    for (const auto& entry : getNetworks()) {
        auto* candidate = dynamic_cast<DriverNetwork*>(entry.second);
        const schema::Object::Meta* meta = candidate ? candidate->getMeta() : nullptr;
        const std::string* label = meta ? meta->getLabel() : nullptr;
        if (label && *label == r.name) {
            network = candidate;
            break;
        }
    }
    const auto writeDomainEntry = [&](DriverNetwork& target) {
        // The address has to be there before its first domain entry is asked for, and the entry
        // can still be null. A record without a domain leaves an existing entry as it was.
        target.ensureAddress();
        json::Value* entry = target.getDomainEntry(0);
        if (r.domainId.empty() || !entry) return;
        NSS_IMPORT_LOG(DEBUG, "networkUpdate", "Domain: '%s'\n", shown(r.domainId).c_str());
        writeDomain(*entry, r.domainId);
    };
    const auto indexed = [&](DriverNetwork& target) {
        NssImportIndex& index = nssImport();
        // Only the network the import was started for fills the index. Channel and device records
        // that follow can then be matched with objects it already holds, instead of being added a
        // second time.
        if (!index.networkName().empty() && index.networkName() == r.name) index.fill(*this, target);
        return target.getId();
    };
    if (network) {
        schema::Network::Meta* meta = network->getCfgChangeable()->getMeta();
        meta->_handle = r.handle;
        meta->setLabel(r.name);
        writeDomainEntry(*network);
        // The network is already in the tree, so the change has to be marked here; a new network
        // goes through addNetwork instead.
        network->setCfgChanged(true);
        return indexed(*network);
    }

    NSS_IMPORT_LOG(DEBUG, "networkUpdate", "Network: %s, Handle: %d\n", shown(r.name).c_str(), r.handle);
    auto* created = new DriverNetwork();
    auto* document = new schema::Network();
    document->getMeta()->setType(sTypeNetwork);
    document->getMeta()->_handle = r.handle;
    created->setCfg(document, false);
    created->setDriver(this);
    schema::Network::Meta* meta = created->getCfgChangeable()->getMeta();
    meta->setLabel(r.name);
    meta->_driver.set(getUri().toString());
    meta->_networkManagementService = schema::Network::Meta::NMS_Standalone;
    writeDomainEntry(*created);
    NSS_IMPORT_LOG(DEBUG, "networkUpdate", "Handle: %d\n", created->getHandle());
    // An empty id means the driver did not take the network, so it is still owned here and is
    // deleted. The same pattern holds for channels, devices and router sides below.
    if (addNetwork(created).empty()) {
        delete created;
        return -1;
    }
    NSS_IMPORT_LOG(DEBUG, "networkUpdate", "New network: '%s' with ID: %d\n", shown(r.name).c_str(), created->getId());
    NSS_IMPORT_LOG(DEBUG, "networkUpdate", "Handle: %d\n", created->getHandle());
    return indexed(*created);
}

// A channel whose handle is already in the index is returned as it stands; none of the record's
// fields are written to it.
int LonDriver::channelUpdate(const ChannelParameter& r)
{
    NssImportIndex& index = nssImport();
    if (DriverChannel* found = index.channel(r.handle)) return found->getId();

    std::string media;
    std::string transceiver;
    DriverUtil::getTransceiverNamesById(r.transceiverId, media, transceiver);
    auto* channel = new DriverChannel();
    auto* document = new schema::Channel();
    // The transceiver name extends the type: a name "A" gives "/~/type/channel/LON/A", and an
    // empty name leaves the plain LON channel type.
    document->getMeta()->setType(transceiver.empty() ? sTypeChannel : sTypeChannel + "/" + transceiver);
    // A handle of zero or below is not stored; validateHandle runs afterwards in either case.
    if (r.handle > 0) document->getMeta()->setHandle(r.handle);
    channel->setCfg(document, false);
    channel->setDriver(this);
    channel->validateHandle();
    channel->updateMaxMembers();
    channel->setTimingDefaults();
    schema::Channel::Meta* meta = channel->getCfgChangeable()->getMeta();
    const std::string networkLink = idLink(r.networkId);
    if (Logger::debugOn()) Logger::debug("LonDriver::channelUpdate, Network link: '%s'\n", networkLink.c_str());
    meta->getLink()[sLinkNetwork] = networkLink;
    meta->setLabel(r.name);
    meta->setHardwareType(media);
    meta->setDriver(getUri().toString());
    if (addChannel(channel).empty()) {
        delete channel;
        return -1;
    }
    if (Logger::debugOn())
        Logger::debug("LonDriver::channelUpdate, set NEW channel: '%s' with handle: %d and HardwareType: '%s'\n",
                      shown(r.name).c_str(), r.handle, media.c_str());
    // Indexed only after addChannel has accepted it, so the index never points to a channel
    // deleted on the failure path.
    index.add(*channel);
    return channel->getId();
}

// Like channelUpdate, this returns a known device unchanged and writes the record's fields only to
// a new one.
int LonDriver::deviceUpdate(const DeviceParameter& r)
{
    NssImportIndex& index = nssImport();
    if (DriverDevice* found = index.device(r.handle)) return found->getId();

    DriverDevice* device = newNssDevice(
        r.typeSuffix.empty() ? DriverUtil::str_typeLon : DriverUtil::str_typeLon + "/" + r.typeSuffix, r.handle, r,
        "deviceUpdate");
    schema::Device::Meta* meta = device->getCfgChangeable()->getMeta();
    meta->setTemplate(r.templateName);
    meta->setEid(r.eid);
    device->setSubnet(r.subnet, 0);
    device->setNodeId(r.node, 0);
    device->setDomain(DomainId(r.domainId), 0);
    device->setChannelId(r.channelId);
    // Only the mask is stored, which tells that a key exists; a record without a key leaves the
    // field unset.
    if (!r.authenticationKey.empty()) device->setInitialAuthenticationKey(sHiddenKey);
    if (addDevice(device).empty()) {
        delete device;
        return -1;
    }
    NSS_IMPORT_LOG(DEBUG, "deviceUpdate", "New device: '%s' with ID: %d\n", shown(r.name).c_str(), device->getId());
    index.add(*device);
    return device->getId();
}

// Each call handles one side of a router. Both sides share the record handle, so a known side is
// looked up by handle and channel together. Two records with the same handle on different channels
// become two devices that link to each other.
int LonDriver::routerUpdate(const RouterParameter& r)
{
    NSS_IMPORT_LOG(DEBUG, "routerUpdate", "Enter (%s)\n", shown(r.name).c_str());
    NssImportIndex& index = nssImport();
    if (DriverDevice* found = index.routerSide(r.handle, r.channelId)) {
        NSS_IMPORT_LOG(DEBUG, "routerUpdate", "Found existing router\n");
        return found->getId();
    }

    // Without a handle of its own the side has nothing to pair by.
    const bool paired = r.handle > 0;
    // Each router handle gets two neighbouring device handles: 5 gives 65546 for the first side
    // and 65547 for the second, and 6 starts at 65548, so pairs do not overlap.
    const int32_t firstSide = 2 * r.handle + 65536;
    DriverDevice* device = newNssDevice(sTypeRouter, paired ? firstSide : -1, r, "routerUpdate");
    device->setDomain(DomainId(r.domainId), 0);
    device->setChannelId(r.channelId);
    // A mode of -1 leaves the device's own mode untouched.
    if (r.routerMode != -1) device->setRouterMode(r.routerMode);
    if (!r.authenticationKey.empty()) device->setInitialAuthenticationKey(sHiddenKey);
    // Searched before the new device enters the index, as it was built with the same handle and
    // could otherwise be found as its own partner.
    DriverDevice* other = paired ? index.routerSideWithHandle(firstSide) : nullptr;
    // The first side already holds the even handle, so this one moves to the odd one, before
    // addDevice sees it.
    if (other) device->setHandle(firstSide + 1);
    if (addDevice(device).empty()) {
        delete device;
        return -1;
    }
    NSS_IMPORT_LOG(DEBUG, "routerUpdate", "New device: '%s' with ID: %d\n", shown(r.name).c_str(), device->getId());
    // Linked only after the new side was accepted, so the first side never refers to a device that
    // was deleted. With ids 40 and 41, the new side 41 gets "/~/40" and the first side gets
    // "/~/41".
    if (other) {
        NSS_IMPORT_LOG(DEBUG, "routerUpdate", "Found Router with handle %d (%s)\n", other->getHandle(),
                       shown(other->getLabel()).c_str());
        const std::string toOther = idLink(other->getId());
        NSS_IMPORT_LOG(DEBUG, "routerUpdate", "Channel link: '%s'\n", toOther.c_str());
        device->getMetaChangeable()->getLink()[sLinkRouter] = toOther;
        const std::string toNew = idLink(device->getId());
        NSS_IMPORT_LOG(DEBUG, "routerUpdate", "Channel link: '%s'\n", toNew.c_str());
        other->getMetaChangeable()->getLink()[sLinkRouter] = toNew;
        // The first side was added by an earlier call, so its new link has to be marked as a
        // change.
        other->setCfgChanged(true);
    }
    index.add(*device);
    return device->getId();
}

// Sets the subsystem path as a tag on every device the index lists for the handle; isRouter is
// passed on because router sides use derived handles. The result is always false, so
// updateSubsystemCallback answers 0.
bool LonDriver::updateSubsystem(const UpdateSubsystemParameter& r)
{
    NSS_IMPORT_LOG(DEBUG, "updateSubsystem", "Update device (Handle %d, Router: %d)\n", r.handle, r.isRouter ? 1 : 0);
    nssImport().forEachMember(r.handle, r.isRouter, [&](DriverDevice& device) {
        util::SchemaUtil::setDeepTag(device.getMetaChangeable()->getTag(), r.subsystemPath);
        device.setCfgChanged(true);
    });
    return false;
}

// ---------------------------------------------------------------- the reader's callbacks

int LonDriver::networkUpdateCallback(void* context, NetworkParameter* r)
{
    // A null context or record gives 0, which differs from the -1 of a refused object. The other
    // callbacks follow the same rule.
    return context && r ? static_cast<LonDriver*>(context)->networkUpdate(*r) : 0;
}

int LonDriver::channelUpdateCallback(void* context, ChannelParameter* r)
{
    return context && r ? static_cast<LonDriver*>(context)->channelUpdate(*r) : 0;
}

int LonDriver::deviceUpdateCallback(void* context, DeviceParameter* r)
{
    return context && r ? static_cast<LonDriver*>(context)->deviceUpdate(*r) : 0;
}

int LonDriver::routerUpdateCallback(void* context, RouterParameter* r)
{
    return context && r ? static_cast<LonDriver*>(context)->routerUpdate(*r) : 0;
}

int LonDriver::updateSubsystemCallback(void* context, UpdateSubsystemParameter* r)
{
    return context && r && static_cast<LonDriver*>(context)->updateSubsystem(*r) ? 1 : 0;
}

// ---------------------------------------------------------------- the service commands

std::string LonDriver::getSubsystems(const std::string& networkName, json::Value::Array& list)
{
    // The manager exists only after a first importNssDatabase in NSS mode. Before that the result
    // is an empty string, as on success, and the list stays as it was.
    if (!isNssMode() || !_nssDbManager) return std::string();
    if (_nssDbManager->getSubsystems(networkName.c_str(), list) == 0) return std::string();
    const std::string& error = _nssDbManager->lastError();
    return error.empty() ? std::string("the subsystem listing failed") : error;
}

// Reports no error: outside NSS mode or before a first import the list is simply left unchanged.
void LonDriver::getResourceFiles(json::Value::Array& list)
{
    if (isNssMode() && _nssDbManager) _nssDbManager->getResourceFiles(list);
}

} // namespace lon_driver
} // namespace kest
