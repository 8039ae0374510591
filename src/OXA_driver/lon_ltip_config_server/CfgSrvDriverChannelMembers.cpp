// The member table of the configuration-server channel kept in step with the LON device
// documents that carry a configuration-server companion.

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CLtipDev.h"
#include "OXA_driver/lon_ltip_config_server/CLtipNATDevice.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/DateTimeUtils.h"

#include <arpa/inet.h>

#include <set>
#include <vector>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;

namespace {

// setIncompatible and resetIncompatible are both given this text, so members made incompatible for
// another reason are not enabled by resetIncompatibleMode.
const std::string extendedModeStatus = "requiresExtendedMode";
const std::string deleteDeviceCommand = "deleteDevice";
const std::string deviceIdArgument = "deviceId";

// A host address given as a name, not as a dotted address. No text is no name.
bool isHostName(const std::string& hostAddress)
{
    return !hostAddress.empty() && inet_addr(hostAddress.c_str()) == INADDR_NONE;
}

// Null when the device is no LON device, when it has no companion, or when the pointer itself is
// null.
CfgSrvDriverDevice* companionOf(const driver::Device* device)
{
    const auto* lon = dynamic_cast<const lon_driver::DriverDevice*>(device);
    return lon ? lon->getCfgSrvDevice() : nullptr;
}

} // namespace

// Collects the values before the caller locks the model, so the companion is not asked again and
// again during the hold. Addresses are in host order; without a label the name stays empty.
CfgSrvDriverChannel::MemberSource CfgSrvDriverChannel::memberSourceOf(const CfgSrvDriverDevice& companion)
{
    const lon_driver::DriverDevice& device = companion.getDevice();
    MemberSource source;
    source.documentId = device.getId();
    if (const schema::Object::Meta* meta = device.getMeta())
        if (const std::string* label = meta->getLabel()) source.name = *label;
    source.resolved = companion.isAddressResolved();
    source.address = companion.getIpV4Address();
    source.port = companion.getUdpPort();
    source.disabled = companion.isDisabled();
    source.restart = companion.getRestart();
    source.natAddress = companion.getNatAddress();
    source.uniqueId = companion.getUniqueId();
    return source;
}

// Walks the driver's devices and treats them in two ways. A member found by address and port only
// gets its disabled and overwrite flags renewed; a device without such a member goes to
// updateCSDeviceTable, which updates or creates one.
void CfgSrvDriverChannel::syncDevices()
{
    if (Logger::debugOn())
        Logger::debug("[CfgSrvDriverChannel::%s]CfgServerChannel is %s\n", "syncDevices", _started ? "enabled" : "disabled");
    CS_TRACE(0, "Enter");
    if (!_started || !_driver || !_model) return;
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        if (Logger::debugOn())
            Logger::debug("[CfgSrvDriverChannel::%s]mainDev: %p, dev: %p, IpDev: %p, Label: %s\n", "syncDevices",
                          static_cast<void*>(entry.second), static_cast<void*>(device), static_cast<void*>(companion),
                          device ? device->getLogName().c_str() : "NULL");
        CS_TRACE(0, "Driver device: %p\n", static_cast<void*>(device));
        // A device without a companion, or one that does not belong to the configuration-server
        // channel, has no place in the member table.
        if (companion == nullptr || !device->isInCfgSrvChannel()) continue;
        const MemberSource source = memberSourceOf(*companion);
        if (Logger::debugOn())
            Logger::debug("[CfgSrvDriverChannel::%s]Found device %s with IP address: %s\n", "syncDevices",
                          device->getLogName().c_str(),
                          device->getAddressString("ipAddress").c_str());
        CS_TRACE(0, "IP device: %p\n", static_cast<void*>(companion));
        in_addr address{};
        // FindDevByIPAddrAndPort takes an in_addr, which holds network order, while the source
        // address is in host order.
        address.s_addr = htonl(source.address);
        _model->Lock();
        CLtipDev* member = _model->FindDevByIPAddrAndPort(&address, source.port);
        if (member != nullptr) {
            CS_TRACE(0, "Founded device is %s\n", source.disabled ? "disable" : "enable");
            // The document decides here: a flag set or cleared on the member by other means is
            // replaced by the companion's state at each sync.
            member->m_bDisabled = source.disabled ? 1 : 0;
            member->m_bOverwrite = source.restart ? 1 : 0;
            if (source.restart) CS_TRACE(0, "Overwriting %s\n", member->m_strName.c_str());
        }
        _model->Unlock();
        // The lock is released by now, so the pointer is only tested for null and not followed.
        // updateCSDeviceTable takes the lock itself and looks the member up again.
        if (member == nullptr) updateCSDeviceTable(*companion);
    }
}

// Finds or creates the member for one device document and copies the document's values into it. It
// ends by clearing the device from the orphan channel and, for a new member, by adding a job that
// checks its configuration.
void CfgSrvDriverChannel::updateCSDeviceTable(CfgSrvDriverDevice& companion)
{
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]ConfigServer %s\n", "updateCSDeviceTable", _started ? "enabled" : "disabled");
    if (!_started || !_model) return;
    const MemberSource source = memberSourceOf(companion);
    CS_TRACE(0, "IP address is valid flag:%d, IP address: %08X", source.resolved ? 1 : 0, source.address);
    if (Logger::debugOn())
        Logger::debug("[DriverChannel::%s]IP address is valid flag:%d, IP address: %08X\n", "updateCSDeviceTable",
                      source.resolved ? 1 : 0, source.address);
    // A host name not yet resolved gives no usable address. The device is left out for now and
    // gets its member in a later call, once the address is known.
    if (!source.resolved || source.address == 0) return;
    in_addr address{};
    address.s_addr = htonl(source.address);
    _model->Lock();
    // The document id is tried first, so a device whose address or port was changed keeps its
    // member and the statistics with it. Address and port come second and find a member not yet
    // tied to this document.
    CLtipDev* member = _model->FindDevByDeviceId(static_cast<uint32_t>(source.documentId));
    if (member == nullptr) member = _model->FindDevByIPAddrAndPort(&address, source.port);
    bool created = false;
    if (member == nullptr) {
        CS_TRACE(0, "Add new device");
        if (Logger::debugOn())
            Logger::debug("[DriverChannel::%s]Add new device %s\n", "updateCSDeviceTable", source.name.c_str());
        member = new CLtipDev(_model.get());
        _model->MakeUniqueName(member->m_strName, CString());
        _model->m_members.Add(member);
        // Only a new member raises this flag; changed values in an existing one do not.
        _model->m_bMembershipChanged = 1;
        created = true;
    }
    CS_TRACE(0, "%p", static_cast<void*>(&companion));
    CS_TRACE(0, "%p", static_cast<void*>(member));
    member->m_strName = source.name.c_str();
    member->m_u16Port = source.port;
    member->m_u32IpAddress = source.address;
    // Ties the member to its document. A member found by address and port is from now on found by
    // id, which getDeviceById and the jobs rely on.
    member->m_nDeviceId = static_cast<uint32_t>(source.documentId);
    member->m_bDisabled = source.disabled ? 1 : 0;
    member->m_uniqueId = source.uniqueId;
    // Both addresses are in host order, so they can be compared directly.
    if (member->m_u32IpAddress == _model->m_u32IpAddress) {
        // A router on the server's own host keeps the host's time: no servers for it.
        CS_TRACE(0, "Ignore NTP servers when configure local routers ");
        member->m_bIgnoreNtp = 1;
        member->m_ntp = NtpIpAddrsEx::LocalRouters();
    }
    if (source.natAddress != 0) {
        // NAT devices are told apart by address. The first member with a given NAT address creates
        // the entry, and a second member with the same one finds it and shares it.
        CLtipNATDevice* nat = _model->FindNATDevice(source.natAddress, CString());
        if (nat == nullptr) {
            nat = new CLtipNATDevice(_model.get());
            nat->m_u32IpAddress = source.natAddress;
            _model->m_natDevices.push_back(nat);
        }
        // Nothing is done when the member already sits behind this NAT device; otherwise it would
        // be added to the list twice.
        if (member->m_pNatDevice != nat) {
            // The old list has to let go of the member before the pointer is changed, since that
            // pointer is the only way back to the old NAT device.
            if (member->m_pNatDevice != nullptr) member->m_pNatDevice->m_members.Remove(member);
            member->m_pNatDevice = nat;
            nat->m_members.Add(member);
        }
        CS_TRACE(0, "Name: %s", member->m_strName.c_str());
        CS_TRACE(0, "Address: %08x", member->m_u32IpAddress);
        CS_TRACE(0, "Port: %i", static_cast<int>(member->m_u16Port));
        CS_TRACE(0, "NAT address: %08x", source.natAddress);
    }
    _model->Unlock();
    // Called after the model's lock is released, because it takes the orphan channel's lock and
    // the two need not be held together.
    deleteDeviceFromBlackHole(companion);
    // The job looks the member up by its document id, so it is added only when the member is in
    // the table and carries that id. Existing members get no new check.
    if (created) addJob(eJobCheckDeviceConfig, source.documentId);
}

void CfgSrvDriverChannel::addAllDevicesToCSDeviceTable()
{
    CS_TRACE(0, "Enter");
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        // Each device is handled in a hold of its own, so the listen thread can get at the model
        // between two devices.
        if (companion != nullptr && device->isInCfgSrvChannel()) updateCSDeviceTable(*companion);
    }
}

// A device that has become a regular member must not stay among the orphans. It is looked for
// twice, by unique id and by address with port, since an orphan may be known by either.
void CfgSrvDriverChannel::deleteDeviceFromBlackHole(CfgSrvDriverDevice& companion)
{
    CS_TRACE(0, "Enter");
    if (_orphans == nullptr) return;
    const MemberSource source = memberSourceOf(companion);
    CString dotted;
    FormatIpAddress(source.address, 0, dotted);
    _orphans->Lock();
    // This text serves the report only; the search uses the binary id.
    std::string uniqueId;
    util::BinaryUtils::bufferToString(uniqueId, source.uniqueId.getData(), static_cast<uint32_t>(source.uniqueId.getLength()),
                                      std::string(" "));
    // An empty unique id identifies no device, so then address and port alone decide.
    if (!source.uniqueId.isEmpty())
        if (CLtipDev* d = _orphans->FindDevByUniqueId(source.uniqueId)) {
            // Reported before the removal, as the name is read from the entry that RemoveDev takes
            // away.
            CSReportInfo("Remove router %s(%s:%d) Nid: '%s' from disabled router list", d->m_strName.c_str(),
                         dotted.c_str(), static_cast<int>(source.port), uniqueId.c_str());
            CS_TRACE(0, "Delete from Black Hole\n");
            _orphans->RemoveDev(&d);
        }
    in_addr address{};
    address.s_addr = htonl(source.address);
    // Several orphans may share address and port. Each pass removes one of them, and the search
    // starts over until it finds none.
    while (CLtipDev* d = _orphans->FindDevByIPAddrAndPort(&address, source.port)) {
        CSReportInfo("Remove router %s(%s:%d) from disabled router list", d->m_strName.c_str(), dotted.c_str(),
                     static_cast<int>(source.port));
        CS_TRACE(0, "Delete from Black Hole\n");
        _orphans->RemoveDev(&d);
    }
    _orphans->Unlock();
}

void CfgSrvDriverChannel::deleteDoubleDevices(CfgSrvDriverDevice& companion)
{
    CS_TRACE(0, "Enter (%s)", base::LogText::excerpt(companion.getDeviceName()).c_str());
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    const uint32_t address = companion.getIpV4Address();
    // Members without an address yet share nothing.
    if (address == 0) return;
    // The first pass only asks whether some device at this address is known by a host name; the
    // companion itself counts as well.
    bool named = false;
    for (const auto& entry : _driver->getDevices()) {
        const CfgSrvDriverDevice* other = companionOf(entry.second);
        if (other && other->getIpV4Address() == address && isHostName(other->getHostAddressText())) named = true;
    }
    // With dotted addresses alone there is no better document to prefer, so all of them stay.
    if (!named) return;
    // A router known by its host name replaces the documents that name it by its address;
    // the host deletes them, so the ids are taken before anything goes out.
    std::vector<uint32_t> doubles;
    for (const auto& entry : _driver->getDevices()) {
        const CfgSrvDriverDevice* other = companionOf(entry.second);
        // The companion that caused the call is spared, even when it is the one named by its
        // dotted address.
        if (!other || other == &companion || other->getIpV4Address() != address) continue;
        const std::string& hostAddress = other->getHostAddressText();
        // With "routerA" and a dotted text both leading to the same address, only the second
        // document is listed. Two host names for one address both stay, and so does a document
        // without any address text.
        if (!hostAddress.empty() && !isHostName(hostAddress))
            doubles.push_back(static_cast<uint32_t>(other->getDevice().getId()));
    }
    const std::string driverId = std::to_string(_driver->getId());
    timespec now{};
    // One time stamp serves all requests of this call.
    const std::string stamp = util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true);
    for (const uint32_t id : doubles) {
        // Each document gets a request of its own, addressed to the driver's id with the device id
        // as argument. Nothing is removed from the driver or the member table here.
        schema::fragment::Cmd fragment;
        fragment.setProcessingState(schema::fragment::Cmd::PS_Request);
        fragment.setLastUpdate(stamp);
        fragment.getArg()[deviceIdArgument] = std::to_string(id);
        _driver->postStateCommand(deleteDeviceCommand, driverId, fragment);
    }
}

// Goes through the devices once and remembers each address in a set. The first device at an
// address keeps it, so the order in which the driver lists its devices decides which one stays
// enabled.
void CfgSrvDriverChannel::disableDoubleIpAddress()
{
    CS_TRACE(0, "Enter");
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return;
    }
    std::set<uint32_t> seen;
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        // Devices skipped here do not occupy their address: a disabled or not installed one ahead
        // in the list does not make an enabled one behind it incompatible.
        if (companion == nullptr || companion->getIpV4Address() == 0 || companion->isDisabled() ||
            !_driver->getCfgSrvDriver().isInstalledDevice(device->getId()))
            continue;
        // insert reports false in second when the address is already in the set. Of three devices
        // at one address the first goes in, and the second and third are marked.
        if (!seen.insert(companion->getIpV4Address()).second) companion->setIncompatible(extendedModeStatus);
    }
}

bool CfgSrvDriverChannel::resetIncompatibleMode()
{
    CS_TRACE(0, "Enter");
    if (!_driver) {
        Logger::error("LON base driver missing\n");
        return false;
    }
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second);
        CfgSrvDriverDevice* companion = device ? device->getCfgSrvDevice() : nullptr;
        // resetIncompatible reports whether it lifted the mark. Only then is a commission due, and
        // it follows 500 ms later through the start-channel timer, so that the member enabled
        // again is taken in.
        if (companion != nullptr && companion->resetIncompatible(extendedModeStatus))
            triggerStartChannelTimer(restartDelayMs);
    }
    return false;
}

} // namespace lon_ltip_config_server
} // namespace kest
