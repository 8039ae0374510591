/*
 * Keeps the configuration-server state of one device and carries it between the device's document
 * and the server channel. The create and update handlers call update(), which reads port,
 * addresses, disabled flag and server from the owner's address values, and then joinChannel, which
 * queues the jobs and refreshes the channel's device table. Statuses are collected in m_status and
 * reach the document only through a publishing step. The flag m_bDisabled is shared by nearly all
 * of this: it blocks new statuses, selects the job and holds back channel restarts. The channel is
 * looked up anew for each call and may be null.
 */
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvKeys.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/schema/Device.h"
#include "kest/schema/Host.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/SchemaUtil.h"

#include <iostream>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;
using base::LogText;
using lon_driver::DriverDevice;
using lon_driver::DriverUtil;

namespace {
// Both the switch and a log level of at least INFO are needed, so the label is not fetched for a
// line that would be dropped.
bool apiLogOn() { return CfgSrvFlags::apiLog && Logger::_logLevel >= Logger::INFO; }

// These texts must match entries of statusNames letter for letter, because publishStatus transfers
// only the names in that table.
const std::string sUnregistered = "unregistered";
const std::string sUnresolved = "unresolved";
const std::string sDisable = "disable";
const std::string sIncompatible = "incompatible";
const std::string sMaintenance = "cfgSrvMaintenance";
const std::string sExtendedMode = "requiresExtendedMode";


// A dotted address that names a host: not 0, not all ones.
bool isUsableAddress(uint32_t address) { return address != 0 && address != 0xFFFFFFFFu; }

} // namespace

// The complete set of statuses that publishStatus compares and writes. A name in m_status that is
// not listed here never reaches the document through it, and other statuses in the document are
// left alone. The size is fixed, so a new name needs a larger bound here and in the declaration;
// too few names would leave null entries for the loop.
const char* const CfgSrvDriverDevice::statusNames[12] = {
    "normal", "unregistered", "timeout", "out", "error", "disable", "notResponding", "incompatible",
    "cfgSrvMaintenance", "requiresExtendedMode", "requiresCompatibleMode", "unresolved"};

// The first status is only stored here; the document sees it at the next publishStatus.
CfgSrvDriverDevice::CfgSrvDriverDevice(DriverDevice& device) : m_owner(device) { m_status.add(sUnregistered); }

CfgSrvDriverDevice::~CfgSrvDriverDevice() = default;

// Goes from the owner's channel to its configuration-server scanner and from there to the server
// channel. The result is null if the device has no channel or the scanner found is not a
// LonIpScanner, so every caller has to test it.
CfgSrvDriverChannel* CfgSrvDriverDevice::getCfgSrvDriverChannel() const
{
    driver::Channel* channel = m_owner.getChannel();
    auto* scanner = channel ? dynamic_cast<LonIpScanner*>(channel->getScanner(lon_driver::LonDriver::str_fbConfigServerScanner))
                            : nullptr;
    return scanner ? scanner->getCfgSrvChannel() : nullptr;
}

std::string CfgSrvDriverDevice::getDeviceName() const
{
    const schema::Object::Meta* meta = m_owner.getMeta();
    const std::string* label = meta ? meta->getLabel() : nullptr;
    return label ? *label : std::string();
}

lonstack::LtUniqueId CfgSrvDriverDevice::getUniqueId() const
{
    const auto* meta = dynamic_cast<const schema::Device::Meta*>(m_owner.getMeta());
    lonstack::LtUniqueId id;
    if (!meta) return id;
    base::Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, meta->getUniqueId(), 0);
    // The text is used only if it yields exactly the id's length in bytes; otherwise the
    // default-constructed id is returned.
    if (bytes.getSize() == static_cast<uint32_t>(id.getLength())) id = lonstack::LtUniqueId(bytes.getData());
    return id;
}

// ---------------------------------------------------------------- status

void CfgSrvDriverDevice::publishStatus()
{
    schema::Object::Meta* meta = m_owner.getMetaChangeable();
    if (!meta) return;
    bool changed = false;
    for (const char* name : statusNames) {
        // Only names whose state differs are written. With "disable" in m_status and
        // "unregistered" in the document, two entries change, but the owner is told once, after
        // the loop.
        const bool wanted = m_status.contains(name);
        if (util::SchemaUtil::isStatus(meta->getStatus(), name, true) == wanted) continue;
        util::SchemaUtil::setStatus(meta->getStatus(), name, wanted);
        changed = true;
    }
    // Without a difference nothing is propagated, so callers may publish as often as they like.
    if (!changed) return;
    m_owner.updateMaintenanceStatus();
    m_owner.propagateWholeStatus();
}

// While the device is disabled the new status is dropped and the held one is published again. To
// show a member status, the flag has to be cleared first.
void CfgSrvDriverDevice::setStatus(const Status& status)
{
    CS_TRACE(0, "Enter");
    if (!m_bDisabled) m_status = status;
    publishStatus();
}

// Unlike setStatus, this takes effect on a disabled device too.
void CfgSrvDriverDevice::clearStatus()
{
    m_status.clear();
    publishStatus();
}

void CfgSrvDriverDevice::setDisable(bool disabled)
{
    if (Logger::debugOn())
        Logger::debug("[%s]Device ID: %i, Device Name: %s, %s\n", "CfgSrvDriverDevice::setDisable", m_owner.getId(),
                      LogText::excerpt(getDeviceName()).c_str(), disabled ? "disabled" : "enabled");
    m_bDisabled = disabled;
    // Enabling only drops the flag. The "disable" entry stays in m_status until a later setStatus
    // or clear replaces it.
    if (!disabled) return;
    m_status.clear();
    m_status.add(sDisable);
    publishStatus();
}

// Disables the device and shows "incompatible" together with the reason, which is itself a status
// name. The disabled value in the address is not written, so a later update() that finds another
// value there enables the device again.
void CfgSrvDriverDevice::setIncompatible(const std::string& reason)
{
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel())
        channel->markDeviceDisabled(m_owner.getId());
    m_bDisabled = true;
    m_status.clear();
    if (!reason.empty()) m_status.add(reason);
    m_status.add(sIncompatible);
    publishStatus();
}

void CfgSrvDriverDevice::setMaintenance()
{
    if (Logger::debugOn())
        Logger::debug("[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::setMaintenance", m_owner.getId(),
                      LogText::excerpt(getDeviceName()).c_str());
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel())
        channel->markDeviceDisabled(m_owner.getId());
    m_bDisabled = true;
    m_status.clear();
    m_status.add(sMaintenance);
    publishStatus();
    // Stored in the address as well, so that the next update() reads the device as disabled and
    // does not enable it again.
    m_owner.setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::yes);
}

// Undoes setIncompatible, but only for the mode given: both "incompatible" and that mode status
// must be held, otherwise nothing changes and the result is false.
bool CfgSrvDriverDevice::resetIncompatible(const std::string& modeStatus)
{
    if (!m_status.contains(sIncompatible) || !m_status.contains(modeStatus)) return false;
    // Must come along with the two removals, because enabling alone leaves the statuses in place.
    setDisable(false);
    m_status.remove(sIncompatible);
    m_status.remove(modeStatus);
    m_owner.updateStatus(sIncompatible, false);
    m_owner.updateStatus(modeStatus, false);
    return true;
}

// ---------------------------------------------------------------- settings

bool CfgSrvDriverDevice::update()
{
    // Set again below when the device is enabled or when an enabled device names another server.
    // The return value is separate: it tells whether a setting differs from what was held.
    m_bRestart = false;
    bool changed = false;
    if (m_owner.hasAddressValue(DriverDevice::str_ipPort)) {
        const int32_t port = m_owner.getAddressInt(DriverDevice::str_ipPort);
        CS_TRACE(0, "'port' %d", port);
        if (static_cast<uint16_t>(port) != m_u16Port) {
            m_u16Port = static_cast<uint16_t>(port);
            changed = true;
        }
    }
    if (m_owner.hasAddressValue(CfgSrvKeys::natAddress)) {
        m_strNatAddress = m_owner.getAddressString(CfgSrvKeys::natAddress);
        CS_TRACE(0, "'natAddress' %s", LogText::excerpt(m_strNatAddress).c_str());
        m_bNatAddressResolved = false;
        m_u32NatAddress = DriverUtil::fromDottedAddress(m_strNatAddress);
    }
    if (m_owner.hasAddressValue(CfgSrvKeys::hostName)) {
        m_strHostName = m_owner.getAddressString(CfgSrvKeys::hostName);
        // The address counts as unresolved until the host name proves to be a dotted one.
        m_bAddressResolved = false;
        CS_TRACE(0, "'ipAddress' %s", LogText::excerpt(m_strHostName).c_str());
        // A dotted host name needs no look-up.
        const uint32_t dottedName = DriverUtil::fromDottedAddress(m_strHostName);
        if (isUsableAddress(dottedName)) {
            if (dottedName != m_u32IpAddress) changed = true;
            m_u32IpAddress = dottedName;
            m_bAddressResolved = true;
            m_status.remove(sUnresolved);
        } else {
            m_status.add(sUnresolved);
        }
        publishStatus();
    }
    if (!m_bAddressResolved && m_owner.hasAddressValue(CfgSrvKeys::ipAddress)) {
        const std::string text = m_owner.getAddressString(CfgSrvKeys::ipAddress);
        CS_TRACE(0, "'ipAddress' %s", LogText::excerpt(text).c_str());
        const uint32_t address = DriverUtil::fromDottedAddress(text);
        if (isUsableAddress(address) && m_strHostName.empty()) {
            if (address != m_u32IpAddress) changed = true;
            m_u32IpAddress = address;
            m_bAddressResolved = true;
        }
    }
    // Three sources in rising priority: the present flag, the value in the address, and the flag
    // of another device with the same unique id.
    bool disabled = m_bDisabled;
    if (m_owner.hasAddressValue(CfgSrvKeys::disabled)) {
        disabled = m_owner.getAddressString(CfgSrvKeys::disabled) == CfgSrvKeys::yes;
        CS_TRACE(0, "%s", disabled ? "disabled" : "enabled");
    }
    lon_driver::LonDriver* driver = m_owner.getLonDriver();
    if (driver) {
        if (CfgSrvDriverDevice* other = driver->getCfgSrvDriver().findDeviceByUniqueId(*this)) {
            disabled = other->getDevice().getAddressString(CfgSrvKeys::disabled) == CfgSrvKeys::yes;
            CS_TRACE(0, "%s (as device %d)", disabled ? "disabled" : "enabled", other->getDevice().getId());
            // The flag taken over is written to this device's address too, so later updates read
            // the same value.
            m_owner.setAddressString(CfgSrvKeys::disabled, disabled ? CfgSrvKeys::yes : CfgSrvKeys::no);
        }
    }
    // Remembered because both setDisable(true) and setStatus replace the whole set and would lose
    // the "unresolved" entry, which is put back below.
    bool heldUnresolved = m_status.contains(sUnresolved);
    if (disabled != m_bDisabled) {
        // Only the step from disabled to enabled asks for a restart; disabling just counts as a
        // change.
        if (!disabled) m_bRestart = true;
        changed = true;
        setDisable(disabled);
        heldUnresolved = heldUnresolved || m_status.contains(sUnresolved);
    }
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    Status memberStatus;
    // This has to follow setDisable: for a device that is still disabled, setStatus ignores the
    // member status.
    if (channel && channel->getDeviceStatus(m_owner.getId(), memberStatus)) setStatus(memberStatus);
    if (heldUnresolved && !m_bAddressResolved) {
        std::cout << "Set unresolved status\n";
        m_status.add(sUnresolved);
        publishStatus();
    }
    const CLtipChannel* model = channel ? channel->getModel() : nullptr;
    // Handles a server address or port that is not this channel's own. An enabled device asks for
    // a restart; a disabled one shows maintenance in place of "disable" and keeps its flag. It may
    // run for both the address and the port, with the same outcome.
    const auto serverDiffers = [&]() {
        if (!m_bDisabled) {
            m_bRestart = true;
            return;
        }
        m_status.clear();
        m_status.add(sMaintenance);
        publishStatus();
    };
    if (m_owner.hasAddressValue(DriverDevice::str_configServerIP)) {
        const std::string text = m_owner.getAddressString(DriverDevice::str_configServerIP);
        CS_TRACE(0, "'originalConfigServerIP' %s", LogText::excerpt(text).c_str());
        const uint32_t address = DriverUtil::fromDottedAddress(text);
        // An unusable server address is ignored and the previous one stays in force.
        if (isUsableAddress(address)) {
            if (address != m_u32CfgSrvAddress) changed = true;
            m_u32CfgSrvAddress = address;
            // Without a model the comparison is with 0, so any usable address counts as a
            // different server.
            if ((model ? model->m_u32IpAddress : 0) != address) serverDiffers();
        }
    }
    if (m_owner.hasAddressValue(DriverDevice::str_configServerPort)) {
        const uint32_t port = static_cast<uint32_t>(m_owner.getAddressInt(DriverDevice::str_configServerPort));
        // Port 0 is treated as not set.
        if (port != 0) {
            if (port != m_u32CfgSrvPort) changed = true;
            m_u32CfgSrvPort = port;
            if ((model ? model->m_u16Port : 0u) != port) serverDiffers();
        }
    }
    // Must stay behind findDeviceByUniqueId above, which still needs the other device to read its
    // disabled flag.
    if (driver) driver->getCfgSrvDriver().deleteDevicesWithUniqueId(this);
    if (channel) {
        CLtipDev* member = channel->getDeviceById(m_owner.getId());
        // A new label changes none of the fields above, so it is detected by comparing it with the
        // name in the member table.
        if (member && member->m_strName.str() != getDeviceName()) changed = true;
    }
    return changed;
}

// Takes over an address learnt elsewhere and writes it back to the owner's address values. Returns
// false, with nothing touched, for 0 or for the address already held.
bool CfgSrvDriverDevice::updateIpV4Address(uint32_t address)
{
    if (address == 0) return false;
    CS_TRACE(0, "0x%08x != 0x%08x?", m_u32IpAddress, address);
    if (address == m_u32IpAddress) return false;
    m_bAddressChanged = true;
    m_u32IpAddress = address;
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // A disabled device takes the new address without a channel restart.
    if (!m_bDisabled && channel) channel->triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    m_owner.setAddressString(CfgSrvKeys::ipAddress, DriverUtil::toDottedAddress(address));
    m_bAddressResolved = true;
    if (m_owner.hasAddressValue(CfgSrvKeys::hostName) &&
        isUsableAddress(DriverUtil::fromDottedAddress(m_owner.getAddressString(CfgSrvKeys::hostName))))
        m_owner.setAddressString(CfgSrvKeys::hostName, DriverUtil::toDottedAddress(address));
    m_status.remove(sUnresolved);
    publishStatus();
    return true;
}

void CfgSrvDriverDevice::updateHost(const base::JsonSchema& document)
{
    const auto* host = dynamic_cast<const schema::Host*>(&document);
    // Related documents of other kinds are passed in as well and are ignored here.
    if (!host) return;
    const schema::Host::Meta* meta = host->getMeta();
    CS_TRACE(0, "Host ID: %i", meta ? meta->getId() : 0);
    const std::string* address = meta ? meta->getAddress() : nullptr;
    m_strHostAddress = address ? *address : std::string();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // The check for double devices runs once, when the host address is known. Without a channel
    // the flag stays set, so the check is made up for later, here or in joinChannel.
    if (m_bDoubleCheck && channel) {
        channel->deleteDoubleDevices(*this);
        m_bDoubleCheck = false;
    }
}

// ---------------------------------------------------------------- life cycle

void CfgSrvDriverDevice::joinChannel(CfgSrvDriverChannel& channel, bool arm)
{
    channel.checkConfigServerMode();
    // The job depends on m_bDisabled, so the flag must be final before this method is called.
    channel.addJob(m_bDisabled ? JobHandler::eJobDisableDevice : JobHandler::eJobEnableDevice, m_owner.getId());
    channel.deleteDeviceFromBlackHole(*this);
    // On creation arm is true; on an update it is the result of update(), so an update without
    // changes does not restart the channel.
    if (!m_bDisabled && arm) {
        CS_TRACE(0, "Add job 'Start Channel'");
        channel.triggerStartChannelTimer(CfgSrvDriverChannel::restartDelayMs);
    }
    if (m_bDoubleCheck) {
        channel.deleteDoubleDevices(*this);
        m_bDoubleCheck = false;
    }
    channel.updateCSDeviceTable(*this);
}

void CfgSrvDriverDevice::onCreate()
{
    CS_TRACE(0, "Enter");
    CS_TRACE(0, "Device ID: %i", m_owner.getId());
    if (apiLogOn())
        Logger::info("->[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::onCreate", m_owner.getId(),
                     LogText::excerpt(getDeviceName()).c_str());
    lon_driver::LonDriver* driver = m_owner.getLonDriver();
    // Defaults are filled in only once the driver is initialized. This comes before update(),
    // which then finds the disabled value and, through the scanner, the channel.
    if (driver && driver->isDriverInitialized()) {
        if (!m_owner.hasAddressValue(CfgSrvKeys::disabled)) {
            m_owner.setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::no);
            setDisable(false);
        }
        if (!m_owner.hasInterface()) m_owner.addToScannerExisting(lon_driver::LonDriver::str_fbConfigServerScanner);
    }
    // The result can be ignored because joinChannel is told to arm the timer in any case.
    update();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (channel && m_owner.isInCfgSrvChannel()) joinChannel(*channel, true);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverDevice::onUpdate()
{
    CS_TRACE(0, "Enter");
    CS_TRACE(3, "Enter (ID: %d)", m_owner.getId());
    CS_TRACE(0, "Device ID: %i", m_owner.getId());
    // Settings are read even when the device is outside the channel; only the steps after the test
    // below need one.
    const bool changed = update();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (!channel || !m_owner.isInCfgSrvChannel()) return;
    // Clears the disabled flag if it was set for this mode, so it must precede joinChannel, which
    // would otherwise queue a disable job.
    resetIncompatible(sExtendedMode);
    joinChannel(*channel, changed);
}

void CfgSrvDriverDevice::onDelete()
{
    CS_TRACE(0, "Enter Device ID: %i", m_owner.getId());
    CS_TRACE(3, "Enter (ID: %d)", m_owner.getId());
    if (apiLogOn())
        Logger::info("->[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::onDelete", m_owner.getId(),
                     LogText::excerpt(getDeviceName()).c_str());
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) {
        const CLtipChannel* model = channel->getModel();
        // A disabled device that names this server is enabled once more and gets a last configure
        // command before it goes. The command is queued ahead of the delete job, while the member
        // can still be looked up by its id.
        if (m_u32CfgSrvAddress == (model ? model->m_u32IpAddress : 0u) && m_bDisabled) {
            setDisable(false);
            channel->updateCSDeviceTable(*this);
            if (CLtipDev* member = channel->getDeviceById(m_owner.getId())) member->m_u32CheckConfig = 1;
            channel->setCmdForDev(CChannelListener::eCmdDevConfigure, m_owner.getId());
        }
        channel->addJob(JobHandler::eJobDeleteDevice, m_owner.getId());
        channel->deleteDeviceFromBlackHole(*this);
    }
    // Done after the channel work above, which reaches the channel through the scanner.
    m_owner.removeFromScannerExisting(lon_driver::LonDriver::str_fbConfigServerScanner);
    clearStatus();
}

void CfgSrvDriverDevice::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                               const base::JsonSchema& document)
{
    const std::string path = LogText::excerpt(linkPath);
    const std::string type = LogText::excerpt(linkType);
    if (apiLogOn())
        Logger::info("->[%s]linkPath: %s, linkType: %s\n", "CfgSrvDriverDevice::onRelatedObjectUpdate", path.c_str(),
                     type.c_str());
    CS_TRACE(0, "Enter (linkPath: %s, linkType: %s)", path.c_str(), type.c_str());
    const auto* object = dynamic_cast<const schema::Object*>(&document);
    if (Logger::debugOn()) {
        if (object && object->getMeta())
            Logger::debug("[DriverDevice::onRelatedObjectUpdate]linkPath: %s, linkType: %s, ID: %i\n", path.c_str(),
                          type.c_str(), object->getMeta()->getId());
        else
            Logger::debug("[DriverDevice::onRelatedObjectUpdate]linkPath: %s, linkType: %s\n", path.c_str(), type.c_str());
    }
    // Takes the host address first, so that the table update below already works with it. That
    // update runs for related documents of any kind, not only hosts.
    updateHost(document);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (channel && m_owner.isInCfgSrvChannel()) channel->updateCSDeviceTable(*this);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverDevice::onRelatedObjectDelete(const std::string& linkPath, const std::string&)
{
    CS_TRACE(0, "Enter (linkPath: %s)", LogText::excerpt(linkPath).c_str());
}

// Translates the command name into a queued channel command: "updateDevice" becomes a notify and
// "timeSync" a time synchronisation. An unknown name or a missing channel gives an error state.
void CfgSrvDriverDevice::onServiceCommand(driver::Command& command)
{
    const std::string& name = command.getName();
    CS_TRACE(0, "Enter (Command: '%s')", LogText::excerpt(name).c_str());
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    driver::CmdWrapper wrapper(&command);
    CSTCMDItem queued = CChannelListener::eCmdNone;
    if (name == "updateDevice")
        queued = CChannelListener::eCmdNotify;
    else if (name == "timeSync")
        queued = CChannelListener::eCmdTimeSync;
    if (queued == CChannelListener::eCmdNone) {
        wrapper.setResultError("Unknown command");
        wrapper.setCommandState(schema::fragment::Cmd::PS_Error);
    } else if (!channel) {
        wrapper.setResultError("The device is in no configuration-server channel");
        wrapper.setCommandState(schema::fragment::Cmd::PS_Error);
    } else {
        channel->setCmdForDev(queued, m_owner.getId());
        // Done means that the command has been queued; the device's answer is not awaited.
        wrapper.setCommandState(schema::fragment::Cmd::PS_Done);
    }
    // Sent for failed commands as well, so the caller always gets a reply as long as there is a
    // driver.
    if (lon_driver::LonDriver* driver = m_owner.getLonDriver()) driver->sendServiceCommandResponse(command);
}

// Empties status, interface, tag, location and hardware details so that differences in them do not
// count when configurations are compared. The document is changed in place, so pass a copy if
// those values are still needed.
void CfgSrvDriverDevice::stripCfgForCompare(base::JsonSchema& document)
{
    auto* device = dynamic_cast<schema::Device*>(&document);
    schema::Device::Meta* meta = device ? device->getMeta() : nullptr;
    if (!meta) return;
    CS_TRACE(0, "Enter");
    meta->getStatus().clear();
    meta->clearInterface();
    meta->getTag() = schema::fragment::tagContent::Tag();
    meta->setHardwareId(std::string());
    meta->setHardwareSubType(std::string());
    meta->setHardwareType(std::string());
    meta->setLocation(std::string());
    meta->setSerialNumber(std::string());
}

// Copies only the handle and the statuses from the given document into the owner's configuration;
// all other fields stay. Nothing happens unless both are devices with a meta part.
void CfgSrvDriverDevice::inheritCfgFrom(const base::JsonSchema& document)
{
    const auto* device = dynamic_cast<const schema::Device*>(&document);
    const schema::Device::Meta* from = device ? device->getMeta() : nullptr;
    auto* cfg = dynamic_cast<schema::Device*>(m_owner.getCfgChangeable());
    schema::Device::Meta* to = cfg ? cfg->getMeta() : nullptr;
    if (!from || !to) return;
    to->setHandle(from->getHandle());
    to->getStatus() = from->getStatus();
}

} // namespace lon_ltip_config_server
} // namespace kest
