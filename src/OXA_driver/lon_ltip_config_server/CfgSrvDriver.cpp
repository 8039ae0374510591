/*
 * Joins the LON driver to the channel that its configuration server serves. Update messages change
 * the driver's devices, while data points, linked documents and service commands change the
 * channel. The channel is not stored here: code that needs it looks it up through the network
 * interface device and its scanner, and must cope with finding none. A device and its companion
 * refer to each other, so handlers find one by id, Neuron ID or address and step to the other.
 * Changes to the served setup mostly end by starting the channel's timer with a shared delay. The
 * host address is remembered between documents.
 */
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"

#include "OXA_driver/DevDeleteMessage.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/NeuronId.h"
#include "OXA_driver/lon_ltip_config_server/CArchive.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CDevTrans.h"
#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvKeys.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "OXA_driver/lon_ltip_config_server/NtpIpAddrsEx.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Logger.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Command.h"
#include "kest/driver/Dp.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/Driver.h"
#include "kest/schema/Host.h"
#include "kest/schema/Niface.h"
#include "kest/schema/Service.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/BinaryUtils.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <map>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;
using base::LogText;
using lon_driver::DriverDevice;
using lon_driver::DriverUtil;

namespace {
// Asked before a log line is built, so that its texts cost nothing while the level is off.
bool infoOn() { return Logger::_logLevel >= Logger::INFO; }

// The host path is compared for Host documents, the two sntp paths for Service documents and for
// deletions. A Niface document is taken under any path.
const std::string sLinkHost = "meta/host";
const std::string sLinkSntp1 = "meta/link/sntp1";
const std::string sLinkSntp2 = "meta/link/sntp2";
const std::string sNoScanner = "The configuration server has no scanner";
const std::string sNoChannel = "The configuration server has no channel";

// Expects host byte order, as the models and companions hold it. _hostAddress is in network order
// and needs ntohl first.
std::string dotted(uint32_t hostOrder) { return DriverUtil::toDottedAddress(hostOrder); }

// The LON device a companion belongs to, from the driver's device map.
template <class Visit>
void forEachCompanion(lon_driver::LonDriver& driver, Visit visit)
{
    // Passes over devices of another type and those without a companion, and stops as soon as
    // visit returns false. A visit that would remove devices or companions should only collect
    // them and act after the walk, as deleteDevicesWithUniqueId and applyInstalledDevices do.
    for (const auto& entry : driver.getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        if (companion && !visit(*device, *companion)) return;
    }
}

// A command without content and a missing key both give an empty text, so the caller cannot tell a
// missing argument from an empty one.
std::string argumentOf(const driver::Command& command, const char* key)
{
    const schema::fragment::Cmd* cmd = command.getCmd();
    if (!cmd) return std::string();
    auto found = cmd->getArg().find(key);
    return found == cmd->getArg().end() ? std::string() : found->second;
}

// Reads leading decimal digits and ignores what follows: "1700x" gives 1700. A text without digits
// gives 0, and so does a missing argument.
uint32_t portOf(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10)); }

} // namespace

// Keeps a reference to the driver, so the driver must outlive this object.
CfgSrvDriver::CfgSrvDriver(lon_driver::LonDriver& driver) : _driver(driver)
{
    CS_TRACE(0, "Enter");
    // The black hole: routers that register from unknown addresses wait here.
    _orphans.m_nNodeType = CLtipNode::TYPE_ORPHANS;
    _orphans.m_i64NodeId = 0;
    _orphans.m_u32IpAddress = 0;
    _orphans.m_strName = "Orphans";
    _orphans.m_strDescription = "Where unknown (orphaned) devices are placed.";
    // No pause here: it would hold the driver's construction for nothing.
    CS_TRACE(0, "Leave");
}

CfgSrvDriver::~CfgSrvDriver() = default;

// ---------------------------------------------------------------- look-ups

LonIpScanner* CfgSrvDriver::getLonIpScanner() const
{
    // Null when there is no network interface device, when it has no scanner under this name, or
    // when that scanner is of another type, since dynamic_cast passes null through.
    DriverDevice* ni = _driver.getNetworkInterfaceDevice();
    return ni ? dynamic_cast<LonIpScanner*>(ni->getScanner(lon_driver::LonDriver::str_fbConfigServerScanner)) : nullptr;
}

CfgSrvDriverChannel* CfgSrvDriver::getCfgSrvDriverChannel() const
{
    LonIpScanner* scanner = getLonIpScanner();
    return scanner ? scanner->getCfgSrvChannel() : nullptr;
}

DriverDevice* CfgSrvDriver::ownerOf(const CfgSrvDriverDevice* companion) const
{
    // Lets null through, so a handler can chain a look-up with this call and test only the device:
    // when the device is there, the companion is too.
    return companion ? &companion->getDevice() : nullptr;
}

CfgSrvDriverDevice* CfgSrvDriver::findDeviceByAddress(uint32_t address, uint16_t port) const
{
    // Address and port must both match, as devices can share an address on different ports. The
    // address is in host byte order, and the first match in the order of the device map wins.
    CfgSrvDriverDevice* found = nullptr;
    forEachCompanion(_driver, [&](DriverDevice&, CfgSrvDriverDevice& companion) {
        if (companion.getIpV4Address() == address && companion.getUdpPort() == port) found = &companion;
        return found == nullptr;
    });
    return found;
}

CfgSrvDriverDevice* CfgSrvDriver::findDeviceById(int32_t id) const
{
    // Null for an unknown id, for a device of another type and for a device without a companion.
    auto* device = dynamic_cast<DriverDevice*>(_driver.getDevice(id));
    return device ? device->getCfgSrvDevice() : nullptr;
}

CfgSrvDriverDevice* CfgSrvDriver::findDevice(const UpdateMsg& message) const
{
    // The Neuron ID is tried first because it stays with a router whose address changes. The
    // address and port decide only when the ID is invalid, unknown to the driver or belongs to a
    // device without a companion.
    const lon_driver::NeuronId id(message.m_uniqueId);
    if (id.isValid()) {
        DriverDevice* device = _driver.findDeviceByNeuronId(id);
        if (device && device->getCfgSrvDevice()) return device->getCfgSrvDevice();
    }
    return findDeviceByAddress(message.m_u32IpAddress, message.m_u16Port);
}

CfgSrvDriverDevice* CfgSrvDriver::findDeviceByUniqueId(const CfgSrvDriverDevice& companion) const
{
    const lonstack::LtUniqueId id = companion.getUniqueId();
    // Without this test, devices that have no valid Neuron ID yet could match one another and be
    // taken for duplicates.
    if (!lon_driver::NeuronId(id).isValid()) return nullptr;
    CfgSrvDriverDevice* found = nullptr;
    forEachCompanion(_driver, [&](DriverDevice&, CfgSrvDriverDevice& other) {
        // The given companion is left out, since it would match itself.
        if (&other != &companion && other.getUniqueId() == id) found = &other;
        return found == nullptr;
    });
    return found;
}

bool CfgSrvDriver::isAuthenticated() const
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    const CLtipChannel* model = channel ? channel->getModel() : nullptr;
    // No channel or no model counts as not authenticated, which puts callers on the stricter path:
    // an enabled device then keeps its document.
    return model && model->m_bAuthentication != 0;
}

// Deletes the other devices that carry this companion's Neuron ID, never the companion's own
// device. True means that such devices were found; they may still exist on return, because their
// deletion is only queued.
bool CfgSrvDriver::deleteDevicesWithUniqueId(const CfgSrvDriverDevice* companion)
{
    if (!companion) return false;
    // Example: two other devices share the ID, one enabled and one disabled. With authentication
    // both go; without it only the disabled one does.
    const bool onlyDisabled = !isAuthenticated();
    const lonstack::LtUniqueId id = companion->getUniqueId();
    if (!lon_driver::NeuronId(id).isValid()) return false;
    std::vector<DriverDevice*> doomed;
    forEachCompanion(_driver, [&](DriverDevice& device, CfgSrvDriverDevice& other) {
        if (&other != companion && other.getUniqueId() == id &&
            (!onlyDisabled || device.getAddressString(CfgSrvKeys::disabled) == CfgSrvKeys::yes))
            doomed.push_back(&device);
        return true;
    });
    // They go after the running handler: callers may be walking the device map.
    for (DriverDevice* device : doomed) {
        // The message carries the device's RID instead of the pointer, so it does not depend on
        // the device still being there when it is handled.
        auto* message = new lon_driver::DevDeleteMessage(device->getRID());
        // A successful push hands the message to the queue; after a failed one it still belongs to
        // this code and has to be freed.
        if (!_driver.getMessageQueue()->push(message)) delete message;
    }
    return !doomed.empty();
}

bool CfgSrvDriver::isInstalledDevice(int32_t id) const
{
    LonIpScanner* scanner = getLonIpScanner();
    // Without a scanner or a channel the list stays null and no device counts as installed, the
    // same answer as for an id that is not in the list.
    const json::Value* existing = scanner && scanner->getCfgSrvChannel() ? scanner->getExistingDevices() : nullptr;
    if (!existing || !existing->isObject()) return false;
    std::set<int32_t> ids;
    getInstalledDeviceIds(*existing, ids);
    return ids.count(id) != 0;
}

void getInstalledDeviceIds(const json::Value& existing, std::set<int32_t>& ids)
{
    // Both lists count as installed, and the ids are added to what the set already holds. Lists
    // [3, 5] and [5, 9] give {3, 5, 9}; a list that is missing or not an array adds nothing, and
    // entries that are not integers are skipped.
    for (const std::string* list : {&driver::app::ScannerApp::str_installed, &driver::app::ScannerApp::str_autoinstall}) {
        const json::Value& entries = existing[*list];
        if (!entries.isArray()) continue;
        for (size_t i = 0; i < entries.getSize(); ++i)
            if (entries[i].isInteger()) ids.insert(entries[i].asInt32());
    }
}

// ---------------------------------------------------------------- messages

void CfgSrvDriver::processMessage(ConfigServerMessage& message)
{
    // The class of the message picks the handler; a message of any other class is dropped without
    // a trace.
    if (auto* update = dynamic_cast<UpdateMsg*>(&message))
        processUpdateMessage(*update);
    else if (auto* event = dynamic_cast<EventMessage*>(&message))
        newIpDevice(*event);
}

void CfgSrvDriver::processUpdateMessage(const UpdateMsg& message)
{
    CS_TRACE(0, "%s", UpdateMsg::KindName(message.m_nKind));
    // Used only by the cases that call the channel directly, and may be null. The handlers called
    // below do their own look-ups.
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    switch (message.m_nKind) {
    case UpdateMsg::eNewRouter: createNewRouter(message); break;
    case UpdateMsg::eUpdateRouterName: updateRouterName(message); break;
    case UpdateMsg::eUpdateRouterNid: updateUniqueId(message); break;
    case UpdateMsg::eUpdateRouterIP: updateIpAddress(message); break;
    case UpdateMsg::eTimeSyncDevice: timeSyncDevice(message); break;
    case UpdateMsg::eUpdateDeviceStatus: updateDeviceStatus(message); break;
    case UpdateMsg::eDeleteRouter:
        if (channel) channel->doDeleteDevice(message.m_nDeviceId);
        break;
    case UpdateMsg::eUpdateRouterCS: updateCSAddress(message); break;
    case UpdateMsg::eCheckRouterConfig:
        if (channel) channel->checkDeviceConfig(message.m_nDeviceId);
        break;
    case UpdateMsg::eUpdateChannel:
        if (channel) channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
        break;
    default: break;
    }
}

void CfgSrvDriver::newIpDevice(const Event& event)
{
    CS_TRACE(0, "Enter");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    // The progress text "ignore" arrives in the channel as true, any other text as false.
    channel->newIpDevice(event.value(Event::key_address), event.value(Event::key_progress) == "ignore");
}

// Handles a router that has registered. An unknown one is passed to the channel to be created; for
// a known one this decides whether it is enabled or waits disabled. Nothing happens unless there
// is a channel with a scanner that is enabled.
void CfgSrvDriver::createNewRouter(const UpdateMsg& message)
{
    CS_TRACE(0, "New router: %s from channel %d\n", LogText::excerpt(message.m_strName).c_str(),
             static_cast<int>(message.m_nChannelId));
    CfgSrvDriverDevice* companion = findDevice(message);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    LonIpScanner* scanner = channel ? channel->getLonIpScanner() : nullptr;
    if (!channel || !scanner) return;
    const bool enabled = scanner->isEnabled();
    const std::string mode = scanner->getMode();
    // findDevice returns only devices with a companion. Asking the driver again by Neuron ID finds
    // a device that has none, which would otherwise be created a second time.
    DriverDevice* device = companion ? ownerOf(companion)
                                     : _driver.findDeviceByNeuronId(lon_driver::NeuronId(message.m_uniqueId));
    if (!enabled) return;
    if (!device) {
        if (infoOn())
            Logger::info("New router %s at channel %d\n", LogText::excerpt(message.m_strName).c_str(),
                         static_cast<int>(message.m_nChannelId));
        channel->createNewRouter(message);
        return;
    }
    // A remote device is held, that is, left disabled, when no scan is running and automatic
    // member mode is off. A local device, a running scan or automatic member mode each lift the
    // hold.
    const bool hold = !device->isLocal() && !scanner->isScanning(std::string()) && !scanner->getIsAutoMemberMode();
    bool disabled = true;
    if (!hold) {
        // Once the hold is lifted, the server named by the router decides. This server's address
        // and port enable the device, and so do address 0 and port 0, which name no server; any
        // other pair leaves it disabled.
        const CLtipChannel* model = channel->getModel();
        if (model && model->m_u32IpAddress == message.m_u32CsAddress && model->m_u16Port == message.m_u32CsPort)
            disabled = false; // the router already names this server
        else
            disabled = message.m_u32CsAddress != 0 || message.m_u32CsPort != 0;
    }
    device->setAddressString(CfgSrvKeys::disabled, disabled ? CfgSrvKeys::yes : CfgSrvKeys::no);
    if (mode == "compatible" || mode == "standard") channel->disableDoubleIpAddress();
    device->addToScannerExisting(std::string());
    // Asked again because the first look-up is null for a device that was found by its Neuron ID
    // alone. The companion gets the same flag as the stored setting, so that the two agree.
    if (CfgSrvDriverDevice* own = device->getCfgSrvDevice()) {
        own->setDisable(disabled);
        own->onUpdate();
    }
}

void CfgSrvDriver::updateRouterName(const UpdateMsg& message)
{
    CfgSrvDriverDevice* companion = findDeviceById(message.m_nDeviceId);
    DriverDevice* device = ownerOf(companion);
    // The read-only configuration is tested first; the changeable one is requested only when there
    // is a place for the label.
    if (!device || !device->getCfg() || !device->getCfg()->getMeta()) return;
    CS_TRACE(0, "Set Label: '%s'", LogText::excerpt(companion->getDeviceName()).c_str());
    device->getCfgChangeable()->getMeta()->setLabel(message.m_strName);
    if (Logger::debugOn()) Logger::debug("Set Label %s\n", LogText::excerpt(message.m_strName).c_str());
}

// Stores the Neuron ID that a router reported and then settles what happens when another device
// already has it.
void CfgSrvDriver::updateUniqueId(const UpdateMsg& message)
{
    CfgSrvDriverDevice* companion = findDeviceById(message.m_nDeviceId);
    DriverDevice* device = ownerOf(companion);
    // Devices with an interface of their own learn their Neuron ID locally.
    if (!device || device->hasInterface()) return;
    auto* cfg = dynamic_cast<schema::Device*>(device->getCfgChangeable());
    if (!cfg || !cfg->getMeta()) return;
    std::string text;
    util::BinaryUtils::bufferToString(text, message.m_uniqueId.getData(),
                                      static_cast<uint32_t>(message.m_uniqueId.getLength()), " ");
    // Stored even when the ID turns out to be taken: the steps below decide only which device is
    // disabled or deleted.
    cfg->getMeta()->setUniqueId(text);
    CS_TRACE(0, "Set UniqueId: '%s', UiqueId: '%s'", LogText::excerpt(companion->getDeviceName()).c_str(), text.c_str());
    if (Logger::debugOn()) Logger::debug("Set UniqueId %s\n", text.c_str());

    CfgSrvDriverDevice* other = findDeviceByUniqueId(*companion);
    if (!other) return;
    DriverDevice& otherDevice = other->getDevice();
    // Read before anything is deleted, because the newcomer takes over this state further down.
    const bool otherDisabled = otherDevice.getAddressString(CfgSrvKeys::disabled) == CfgSrvKeys::yes;
    // The id came in a packet. Without authentication anyone can claim it, so an enabled
    // document is not given up for it: the newcomer waits, disabled.
    if (!isAuthenticated() && !otherDisabled) {
        Logger::error("Neuron ID %s of device %d (%s) is that of enabled device %d (%s); the newer one is disabled\n",
                      text.c_str(), device->getId(), LogText::excerpt(companion->getDeviceName()).c_str(),
                      otherDevice.getId(), LogText::excerpt(other->getDeviceName()).c_str());
        device->setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::yes);
        companion->setDisable(true);
        return;
    }
    // The newcomer replaces the other document and inherits its state. Without authentication this
    // point is reached only when the other is disabled, so the newcomer is disabled too; with
    // authentication an enabled device is followed by an enabled one.
    device->setAddressString(CfgSrvKeys::disabled, otherDisabled ? CfgSrvKeys::yes : CfgSrvKeys::no);
    companion->setDisable(otherDisabled);
    // Comes last: it removes the devices whose state was just taken over, under the same
    // authentication rule as above.
    deleteDevicesWithUniqueId(companion);
}

void CfgSrvDriver::updateIpAddress(const UpdateMsg& message)
{
    CfgSrvDriverDevice* companion = findDeviceById(message.m_nDeviceId);
    DriverDevice* device = ownerOf(companion);
    // As with the Neuron ID, a device with its own interface is not changed by what a message
    // reports.
    if (!device || device->hasInterface()) return;
    if (Logger::debugOn()) {
        Logger::debug("Update IP Address for Channel: %d, Device: %d\n", static_cast<int>(message.m_nChannelId),
                      message.m_nDeviceId);
        // The configuration, its meta part and the label can each be missing. The log line below
        // then prints the word NULL, because a null pointer must not reach "%s".
        const std::string* label = device->getCfg() && device->getCfg()->getMeta() ? device->getCfg()->getMeta()->getLabel()
                                                                                    : nullptr;
        Logger::debug("Update IP Address for Device: %s\n", label ? LogText::excerpt(*label).c_str() : "NULL");
    }
    device->setAddressInt(DriverDevice::str_ipPort, message.m_u16Port);
    companion->updateIpV4Address(message.m_u32IpAddress);
}

void CfgSrvDriver::timeSyncDevice(const UpdateMsg& message)
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    CLtipDev* member = channel->getDeviceById(message.m_nDeviceId);
    // An id that is not a member of the channel gets neither the new state nor a job.
    if (!member) return;
    // Verified, with a router that is foreign or does not support the check.
    member->m_nVerifyState = 4;
    channel->addJob(JobHandler::eJobTimeSyncDevice, message.m_nDeviceId);
}

void CfgSrvDriver::updateDeviceStatus(const UpdateMsg& message)
{
    CS_TRACE(0, "Update device status for Channel: %d, Device: %d\n", static_cast<int>(message.m_nChannelId),
             message.m_nDeviceId);
    if (Logger::debugOn())
        Logger::debug("Update device status for Channel: %d, Device: %d\n", static_cast<int>(message.m_nChannelId),
                      message.m_nDeviceId);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    Status status;
    // The status comes from the channel, not from the message, which only names the device. When
    // the channel has none to give, the companion keeps its old status.
    if (!channel->getDeviceStatus(message.m_nDeviceId, status)) return;
    std::string line = "Status for device: " + std::to_string(message.m_nDeviceId) + " is Status: ";
    // Puts the known names that are set one after the other, each followed by a comma. A status
    // name outside statusNames does not show up in this line but is still stored with the rest
    // below.
    for (const char* name : CfgSrvDriverDevice::statusNames)
        if (status.contains(name)) line += std::string(name) + ", ";
    CS_TRACE(0, "%s", line.c_str());
    if (Logger::debugOn()) Logger::debug("%s\n", line.c_str());
    CfgSrvDriverDevice* companion = findDeviceById(message.m_nDeviceId);
    if (!companion) return;
    if (status.contains(DriverDevice::statusCfgSrvMaintenance)) companion->setMaintenance();
    companion->setStatus(status);
}

// Handles a router's report of the configuration server it uses. There are three outcomes: it
// names this server, it names another, or it names none. Each one settles the stored server
// settings, the disabled flag and the maintenance state.
void CfgSrvDriver::updateCSAddress(const UpdateMsg& message)
{
    CS_TRACE(0, "Update Config Server IP Address for Channel: %d, Device: %d\n", static_cast<int>(message.m_nChannelId),
             message.m_nDeviceId);
    CfgSrvDriverDevice* companion = findDeviceById(message.m_nDeviceId);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    DriverDevice* device = ownerOf(companion);
    if (!companion || !channel || !device) return;
    // Read at the start, because the branches below clear or set the status that it comes from.
    const bool maintenance = companion->getStatus().contains(DriverDevice::statusCfgSrvMaintenance);
    // Both parts must be set: an address with port 0 is treated like no server at all.
    if (message.m_u32CsAddress != 0 && message.m_u32CsPort != 0) {
        device->setAddressString(DriverDevice::str_configServerIP, dotted(message.m_u32CsAddress));
        device->setAddressInt(DriverDevice::str_configServerPort, static_cast<int32_t>(message.m_u32CsPort));
        device->setAddressString(CfgSrvKeys::configServerHostName, dotted(message.m_u32CsAddress));
        const CLtipChannel* model = channel->getModel();
        if (model && model->m_u32IpAddress == message.m_u32CsAddress && model->m_u16Port == message.m_u32CsPort) {
            LonIpScanner* scanner = channel->getLonIpScanner();
            const bool autoMember = scanner && scanner->getIsAutoMemberMode();
            // The router names this server. Only a device that was in maintenance changes its flag
            // here: it is enabled in automatic member mode and disabled otherwise. Any other
            // device keeps its flag as it is.
            if (maintenance) {
                device->setAddressString(CfgSrvKeys::disabled, autoMember ? CfgSrvKeys::no : CfgSrvKeys::yes);
                companion->getStatusChangeable().clear();
                companion->setDisable(!autoMember);
                channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
            }
            companion->setRestart(false);
            return;
        }
        // The router names another server.
        device->setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::yes);
        // The restart mark is left alone in this outcome; the two others take it back.
        companion->setMaintenance();
        return;
    }
    // The router names no server. A device in maintenance is enabled here whether or not automatic
    // member mode is on, unlike in the branch for this server.
    if (maintenance) {
        device->setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::no);
        companion->getStatusChangeable().clear();
        companion->setDisable(false);
        channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    }
    companion->setRestart(false);
    // These are the three settings that the branch above writes. If they stayed, the device's
    // document would go on naming a server that the router no longer reports.
    for (const std::string* key :
         {&DriverDevice::str_configServerIP, &DriverDevice::str_configServerPort, &CfgSrvKeys::configServerHostName})
        device->removeAddressValue(*key);
}

// ---------------------------------------------------------------- driver events

void CfgSrvDriver::onDriverInitialized()
{
    if (infoOn()) Logger::info("[Main::onDriverInitialized]Enter\n");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // Works on the saved model, not on the active one. Without a channel or a saved model no
    // device is added.
    CLtipChannel* saved = channel ? channel->getSavedModel() : nullptr;
    if (!saved) return;
    forEachCompanion(_driver, [&](DriverDevice& device, CfgSrvDriverDevice& companion) {
        in_addr address{};
        // The companion holds its address in host byte order, while an in_addr is in network
        // order; without htonl the search would compare swapped bytes on a little-endian machine.
        address.s_addr = htonl(companion.getIpV4Address());
        if (saved->FindDevByIPAddrAndPort(&address, companion.getUdpPort())) device.addToScannerExisting(std::string());
        return true;
    });
}

// Reacts to data points of the network interface, in three groups: switches that start the timer,
// settings that the channel must take over first, and the list of installed devices. Other names
// are ignored.
void CfgSrvDriver::onNiDpUpdate(const std::string& name, driver::Dp& dp)
{
    if (Logger::debugOn()) Logger::debug("[CfgSrvDriver::%s]Enter\n", "onNiDpUpdate");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    const json::Value* value = &dp.getCurrentValue();
    // The type is tested before the value is read, so a data point that holds no boolean counts as
    // false.
    const bool isTrue = value->isBoolean() && value->asBool();
    if (name == LonIpScanner::dpName_enable || name == LonIpScanner::dpName_updateDevices) {
        // Only the change to true acts; setting one of these two to false does nothing here.
        if (isTrue) channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    } else if (name == LonIpScanner::dpName_mode || name == LonIpScanner::dpName_cfgSrvPort ||
               name == LonIpScanner::dpName_channelTimeout || name == LonIpScanner::dpName_aggregationTime ||
               name == LonIpScanner::dpName_reorderTimeout || name == LonIpScanner::dpName_authentication ||
               name == LonIpScanner::dpName_authenticationKey) {
        // The timer is started only when updateConfiguration returns true, so a setting for which
        // it returns false causes no restart.
        if (channel->updateConfiguration())
            channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    } else if (name == driver::app::ScannerApp::dpName_existing) {
        // Both lists must be there. With one missing, its devices would look uninstalled, and
        // applyInstalledDevices would remove and disable them.
        if (value->isObject() && value->hasProperty(driver::app::ScannerApp::str_installed) &&
            value->hasProperty(driver::app::ScannerApp::str_autoinstall)) {
            std::set<int32_t> ids;
            getInstalledDeviceIds(*value, ids);
            applyInstalledDevices(ids);
        }
    }
}

// Brings the channel and the driver's devices in line with the installed ids. An empty set is
// taken at its word: every member is queued for deletion, and every device that has a companion
// loses it and is disabled.
void CfgSrvDriver::applyInstalledDevices(const std::set<int32_t>& ids)
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    if (CLtipChannel* model = channel->getModel()) {
        // The ids are collected first, because deleting members during a walk by index could shift
        // those not yet seen. With members 3, 5 and 9 and the set {3, 9}, only 5 is collected.
        std::vector<int> gone;
        for (int i = 0; CLtipDev* member = model->m_members.GetAt(i); ++i)
            if (ids.count(static_cast<int32_t>(member->m_nDeviceId)) == 0)
                gone.push_back(static_cast<int>(member->m_nDeviceId));
        for (int id : gone) {
            channel->addJob(JobHandler::eJobDeleteDevice, id);
            // Has to come before the loop at the end, which takes away the companion of this
            // device.
            if (CfgSrvDriverDevice* companion = findDeviceById(id)) companion->clearStatus();
        }
    }
    channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    // Covers more than the members above: a device can have a companion without being a member of
    // the channel.
    std::vector<DriverDevice*> outside;
    forEachCompanion(_driver, [&](DriverDevice& device, CfgSrvDriverDevice&) {
        if (ids.count(device.getId()) == 0) outside.push_back(&device);
        return true;
    });
    for (DriverDevice* device : outside) {
        // Without its companion the device is passed over by later walks and look-ups, so messages
        // for its id no longer reach it.
        device->setCfgSrvDevice(nullptr);
        device->setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::yes);
    }
}

void CfgSrvDriver::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                         const base::JsonSchema& document)
{
    // The shortened texts are for the log only; the comparisons below use the full path.
    const std::string path = LogText::excerpt(linkPath);
    const std::string type = LogText::excerpt(linkType);
    if (Logger::debugOn())
        Logger::debug("[CfgSrvDriver::%s]Enter (linkPath: %s, linkType: %s)\n", "onRelatedObjectUpdate", path.c_str(),
                      type.c_str());
    if (CfgSrvFlags::apiLog && infoOn())
        Logger::info("->[%s]linkPath: %s, linkType: %s\n", "CfgSrvDriver::onRelatedObjectUpdate", path.c_str(),
                     type.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", path.c_str(), type.c_str());

    // The type of the document picks the branch: host, service or network interface. Documents of
    // other types have no effect beyond the log.
    if (const auto* host = dynamic_cast<const schema::Host*>(&document)) {
        CS_TRACE(0, "Host %i", host->getMeta() ? host->getMeta()->getId() : 0);
        if (linkPath != sLinkHost) return;
        const std::string* text = host->getMeta() ? host->getMeta()->getAddress() : nullptr;
        const std::string addressText = text ? *text : std::string();
        CS_TRACE(0, "IP: %s", LogText::excerpt(addressText).c_str());
        in_addr parsed{};
        // A host name or a damaged text is no address: the server stays where it serves.
        if (inet_pton(AF_INET, addressText.c_str(), &parsed) != 1) {
            Logger::warning("The host's address '%s' is not a dotted IPv4 address; the configuration server keeps %s\n",
                            LogText::excerpt(addressText).c_str(), dotted(ntohl(_hostAddress)).c_str());
            return;
        }
        // Both sides are in network order. An unchanged address ends here, so a host document that
        // comes again for another reason does not disturb the channel.
        if (parsed.s_addr == _hostAddress) return;
        // Has to be stored before updateChannelHostAddress runs, since that passes on this field.
        _hostAddress = parsed.s_addr;
        updateHost(*host);
        updateChannelHostAddress();
        return;
    }
    if (const auto* service = dynamic_cast<const schema::Service*>(&document)) {
        const bool first = linkPath == sLinkSntp1;
        if (!first && linkPath != sLinkSntp2) return;
        const std::string* hostLink = service->getMeta() ? service->getMeta()->getHost() : nullptr;
        // A service without a host link gives an empty link, for which the function returns early
        // and leaves the time server as it was. The channel is updated in either case.
        updateSntpHostFromService(hostLink ? *hostLink : std::string(), first);
        updateChannelHostAddress();
        return;
    }
    if (const auto* niface = dynamic_cast<const schema::Niface*>(&document)) {
        if (Logger::debugOn()) Logger::debug("[CfgSrvDriver::%s]Niface: '%s'\n", "onRelatedObjectUpdate", path.c_str());
        if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->updateConfig(*niface);
    }
}

void CfgSrvDriver::updateHost(const schema::Host& host)
{
    const schema::Host::Meta* meta = host.getMeta();
    const schema::Host::Meta::Niface* links = meta ? meta->getNiface() : nullptr;
    // Only the first linked network interface is used; a host with several has the rest ignored.
    if (!links || links->begin() == links->end()) return;
    const schema::Niface* niface = _driver.getCachedNiface(links->begin()->second);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // An interface that is not cached yet is skipped. When its own document arrives,
    // onRelatedObjectUpdate makes the same call.
    if (niface && channel) channel->updateConfig(*niface);
}

// Follows the link from the driver's own document to the cached host. It passes on the interface
// only and does not set _hostAddress, which changes when a host document arrives.
void CfgSrvDriver::initHostFromDriver()
{
    const schema::Driver* cfg = _driver.getCfg();
    const schema::Driver::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    const std::string* link = meta ? meta->_host.get() : nullptr;
    if (!link) return;
    if (const schema::Host* host = _driver.getCachedHost(*link)) updateHost(*host);
}

void CfgSrvDriver::updateSntpHostFromService(const std::string& link, bool first)
{
    if (Logger::debugOn())
        Logger::debug("[Main::updateSntpHostFromService]%s SNTP server\n", first ? "First" : "Second");
    // An empty link is not looked up. If the host is not cached or has no address, the time server
    // set before stays in use.
    const schema::Host* host = link.empty() ? nullptr : _driver.getCachedHost(link);
    const std::string* address = host && host->getMeta() ? host->getMeta()->getAddress() : nullptr;
    if (!address) return;
    const std::string text = LogText::excerpt(*address);
    if (Logger::debugOn()) Logger::debug("TS server %d, Address server %s\n", first ? 1 : 2, text.c_str());
    CS_TRACE(0, "TS server %d, Address server %s\n", first ? 1 : 2, text.c_str());
    // The full address is set; the shortened copy serves the log.
    if (first)
        NtpIpAddrsEx::Driver().setFirstServer(address->c_str());
    else
        NtpIpAddrsEx::Driver().setSecondServer(address->c_str());
}

void CfgSrvDriver::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType)
{
    const std::string path = LogText::excerpt(linkPath);
    if (infoOn()) Logger::info("[Main::onRelatedObjectDelete]%s\n", path.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", path.c_str(), LogText::excerpt(linkType).c_str());
    // Only the two time server links are handled. Deleting the host link returns without a change,
    // so the server keeps the last address it had.
    if (linkPath == sLinkSntp1)
        NtpIpAddrsEx::Driver().setFirstServer("");
    else if (linkPath == sLinkSntp2)
        NtpIpAddrsEx::Driver().setSecondServer("");
    else
        return;
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel())
        channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
}

void CfgSrvDriver::updateChannelHostAddress()
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel) return;
    // The address goes in first, in network order, so that updateConfiguration already works with
    // the new one. Its result then decides whether the timer is started.
    channel->setHostAddress(_hostAddress);
    if (channel->updateConfiguration())
        channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
}

// ---------------------------------------------------------------- service commands

void CfgSrvDriver::onServiceCommand(driver::Command& command)
{
    const std::string& name = command.getName();
    CS_TRACE(0, "Enter (Command: '%s')", LogText::excerpt(name).c_str());
    std::string error;
    const bool done = runServiceCommand(name, command, error);
    // The state, and for a failure the error text, must be set before the response is sent,
    // because the response is made from this command. One is sent whether the command succeeded or
    // not.
    driver::CmdWrapper wrapper(&command);
    if (done) {
        wrapper.setCommandState(schema::fragment::Cmd::PS_Done);
    } else {
        wrapper.setResultError(error);
        wrapper.setCommandState(schema::fragment::Cmd::PS_Error);
    }
    _driver.sendServiceCommandResponse(command);
}

bool CfgSrvDriver::runServiceCommand(const std::string& name, driver::Command& command, std::string& error)
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // The switches and "show" need no channel.
    static const std::map<std::string, std::pair<std::atomic<bool>*, bool>> switches = {
        {"enableLog", {&CfgSrvFlags::packetDump, true}},       {"disableLog", {&CfgSrvFlags::packetDump, false}},
        {"enablePacketLog", {&CfgSrvFlags::packetLog, true}}, {"disablePacketLog", {&CfgSrvFlags::packetLog, false}},
        {"enableApiLog", {&CfgSrvFlags::apiLog, true}},       {"disableApiLog", {&CfgSrvFlags::apiLog, false}},
    };
    // Each switch name maps to a flag and the value to store: "enableLog" sets packetDump to true,
    // "disableLog" sets it to false. The flags are atomic, so they can be read on other threads
    // while one is changed here.
    auto found = switches.find(name);
    if (found != switches.end()) {
        *found->second.first = found->second.second;
        return true;
    }
    if (name == "show") {
        dumpConfiguration();
        return true;
    }
    // Names are checked before the channel, so a misspelt command is reported as unknown even when
    // there is no channel. A new channel command needs an entry here and a branch below; with the
    // entry alone it would do nothing and report success.
    static const std::set<std::string> channelCommands = {"updateDevices", "showObjects", "timeSync",
                                                          "saveConfig",    "loadConfig",  "scanNetwork",
                                                          "cancelScanNetwork", "createTestRouter"};
    if (channelCommands.count(name) == 0) {
        error = "Unknown command";
        return false;
    }
    if (!channel) {
        error = sNoChannel;
        return false;
    }
    if (name == "updateDevices") {
        channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    } else if (name == "showObjects") {
        // With no model, or with the info level off, nothing is printed and the command still
        // counts as done.
        if (CLtipChannel* model = channel->getModel())
            if (infoOn()) Logger::info("Channel: %s\n", LogText::excerpt(model->m_strName.str()).c_str());
    } else if (name == "timeSync") {
        // Refused without devices, as there would be nothing to synchronise. Otherwise the job is
        // only queued, so success means that it was accepted, not that the clocks already agree.
        if (_driver.getDevices().empty()) {
            error = "The driver has no devices";
            return false;
        }
        channel->addJob(JobHandler::eJobTimeSync, -1);
    } else if (name == "saveConfig") {
        channel->saveConfig();
    } else if (name == "loadConfig") {
        return loadConfig(error);
    } else if (name == "scanNetwork") {
        const schema::fragment::Cmd* cmd = command.getCmd();
        // Checks only that there are arguments at all. A single missing one passes as an empty
        // address or as port 0.
        if (!cmd || !cmd->hasArg()) {
            error = "scanNetwork needs firstAddress, lastAddress, firstPort and lastPort";
            return false;
        }
        channel->scanNetwork(argumentOf(command, "firstAddress"), argumentOf(command, "lastAddress"),
                             portOf(argumentOf(command, "firstPort")), portOf(argumentOf(command, "lastPort")));
    } else if (name == "cancelScanNetwork") {
        channel->cancelScan(std::string());
    } else if (name == "createTestRouter") {
        channel->startTestRouters();
    }
    return true;
}

bool CfgSrvDriver::loadConfig(std::string& error)
{
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    LonIpScanner* scanner = channel ? channel->getLonIpScanner() : nullptr;
    if (!channel || !channel->getModel() || !scanner) {
        // Without a channel the scanner is null as well, so that case reports the missing scanner.
        // The message about the channel appears when the scanner is there but the channel has no
        // model.
        error = scanner ? sNoChannel : sNoScanner;
        return false;
    }
    CS_TRACE(0, "Load configuration");
    base::Buffer bytes;
    // The saved configuration is kept as text; it is turned back into bytes and put into a CFile
    // so that the archive can read it.
    util::BinaryUtils::stringToBuffer(bytes, scanner->getConfigurationDump(), 0);
    CFile file;
    file.Write(bytes.getData(), bytes.getSize());
    // Writing leaves the position at the end; without going back the archive would find nothing to
    // read.
    file.SeekToBegin();
    CArchive archive(file, false);
    // The listen thread works on the active model: the dump goes into a fresh one, which
    // then takes the active one's place.
    auto loaded = std::make_unique<CLtipChannel>();
    loaded->Serialize(archive);
    CS_TRACE(0, "Read position: %d", static_cast<int>(file.GetPosition()));
    // The model is given away here, so it must not be used afterwards, whatever the result.
    if (!channel->replaceModel(std::move(loaded))) {
        error = "The channel cannot take the loaded configuration";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- "show"

void CfgSrvDriver::dumpConfiguration() const
{
    // With the info level off nothing is printed, though the "show" command still reports success.
    if (!infoOn()) return;
    static const std::string rule(80, '-');
    Logger::info("%s\n", rule.c_str());
    Logger::info("Channels\n");
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    CLtipChannel* model = channel ? channel->getModel() : nullptr;
    if (model) {
        Logger::info("    Channel: %s\n", LogText::excerpt(model->m_strName.str()).c_str());
        Logger::info("        IP: '%s'\n", dotted(model->m_u32IpAddress).c_str());
        Logger::info("        Port: %i'\n", static_cast<int>(model->m_u16Port));
        if (auto* listener = dynamic_cast<CChannelListener*>(model->m_pListener.get())) {
            // One copy of the counters serves all four lines, so the figures belong to the same
            // moment.
            const MessageQueueStatistic::Counters c = listener->Socket().QueueStatistics();
            // What was pushed but neither dropped nor taken out is still waiting: 100 pushes, 3
            // drops and 90 pops leave 7.
            const auto queued = static_cast<unsigned long long>(c.pushes) - c.drops - c.pops;
            Logger::info("        Queue Size: %9llud\n", queued);
            Logger::info("        Fail:       %9llud\n", static_cast<unsigned long long>(c.drops));
            Logger::info("        Send:       %9llud\n", static_cast<unsigned long long>(c.pushes));
            Logger::info("        Receive:    %9llud\n", static_cast<unsigned long long>(c.pops));
        }
        Logger::info("\n");
        for (int i = 0; CLtipDev* member = model->m_members.GetAt(i); ++i) {
            Logger::info("        Device: '%s'\n", LogText::excerpt(member->m_strName.str()).c_str());
            Logger::info("            IP: '%s'\n", dotted(member->m_u32IpAddress).c_str());
            Logger::info("            Port: %d\n", static_cast<int>(member->m_u16Port));
            static const char* const types[] = {"Unknown", "GW", "GW 1000", "VNI", "LON Talk Stack", "Foreign"};
            // The limit is the number of names in the table above and has to change with it. A
            // type outside the table prints no line.
            if (member->m_nDeviceType < 6) Logger::info("            Type: %s\n", types[member->m_nDeviceType]);
            // The bits are tested one by one, so a device can print several status lines: 5 is 1 +
            // 4 and prints both Normal and Time out.
            const int bits = member->GetStatusBits();
            if (bits & 1) Logger::info("            Status: Normal\n");
            if (bits & 2) Logger::info("            Status: Unregistered\n");
            if (bits & 4) Logger::info("            Status: Time out\n");
            if (bits & 8) Logger::info("            Status: Out\n");
            if (bits & 32) Logger::info("            Status: Disable\n");
            if (bits & 16) {
                // A device that cannot comply is reported as such whatever its status code; the
                // code is looked at only otherwise, and 502 has a text of its own.
                if (member->m_bCantComply)
                    Logger::info("            Status: Error (INCOMPLATIBLE)\n");
                else if (member->m_nStatusCode == 502)
                    Logger::info("            Status: Error (IDS_ERR_NORESP)\n");
                else
                    Logger::info("            Status: Error (%i)\n", static_cast<int>(member->m_nStatusCode));
            }
            // Null when the member has no transaction or one of another class; the line then shows
            // 0x00.
            const auto* transaction = dynamic_cast<const CDevTrans*>(member->m_pTrans.get());
            Logger::info("            Transaction (expected): 0x%02x\n",
                         transaction ? static_cast<unsigned>(transaction->m_u8ExpectedType) : 0u);
            Logger::info("\n");
        }
    }
    Logger::info("    Orphans (Black hole channel)\n");
    // GetAt is called on a channel that is not const, hence the cast in this const method. The
    // loop only reads, and it has to stay that way. The orphans are listed even when there is no
    // channel.
    CLtipChannel& orphans = const_cast<CLtipChannel&>(_orphans);
    for (int i = 0; CLtipDev* member = orphans.m_members.GetAt(i); ++i) {
        Logger::info("        Device: '%s'\n", LogText::excerpt(member->m_strName.str()).c_str());
        Logger::info("            IP: '%s'\n", dotted(member->m_u32IpAddress).c_str());
        Logger::info("            Port: %d\n", static_cast<int>(member->m_u16Port));
        Logger::info("\n");
    }
    Logger::info("%s\n", rule.c_str());
}

} // namespace lon_ltip_config_server
} // namespace kest
