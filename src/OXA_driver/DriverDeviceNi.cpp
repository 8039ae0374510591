// The network interface on the bus: its channel, its Neuron ID with the stack, and the host
// node through which the driver reaches the network.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/schema/Device.h"
#include "kest/util/UriUtils.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

#include <random>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

const char* trueText(bool flag) { return flag ? "true" : "false"; }

// The program id of the driver's network interface node.
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
// A non-zero value, so that a start which opened no channel at all takes the same failure path in
// startChannelReady as a channel reporting an error of its own.
constexpr int kNoChannel = 1;
constexpr lonstack::LtErrorType kInUse = lonstack::LT_IN_USE;

constexpr int32_t kDefaultRniPort = 1628;
constexpr int32_t kDefaultLsPort = 1629;
constexpr size_t kRniKeyLength = 16;

const std::string str_ipAddress = "ipAddress";
const std::string str_hostName = "hostName";
const std::string str_disabled = "disabled";
// The address members that belong to a plain IP interface. setDefaultIPProperties removes them
// together when the device runs on another kind, so a key added for IP use belongs here too or it
// outlives the change.
const char* const kIpKeys[] = {"ipPort", "configServerIP", "configServerPort", "configServerHostName", "ipAddress",
                               "hostName"};

} // namespace

// Empty when there is no meta or the device type has no such sub path. ensureNiIdentity passes the
// result on either way, so an empty one does not end the start by itself.
std::string DriverDevice::getDeviceTypeSubPath() const
{
    if (!getMeta()) return std::string();
    base::Uri sub;
    if (!util::UriUtils::getSubPath(base::Uri(getDeviceType()), 4, sub)) return std::string();
    return sub.toString();
}

// Fills in only what is missing, so a device keeps its handle and Neuron ID over restarts and a
// second call changes nothing. The handle comes first because the search for a free Neuron ID
// takes it as input. Both are read back at the end, so a value that could not be stored, for
// example without meta, counts as a failure.
bool DriverDevice::ensureNiIdentity()
{
    LonDriver* driver = getLonDriver();
    if (!driver) return false;
    // First forms of the validation of handle and Neuron ID.
    if (getHandle() < 0) {
        const int32_t handle = driver->getDeviceNumberRange().findNextFree();
        if (handle < 0) return false;
        // Finding a free number does not reserve it here; without this step the next device to ask
        // could be offered the same handle.
        driver->getDeviceNumberRange().take(handle);
        setHandle(handle);
    }
    if (!getUniqueId().isValid()) {
        std::string port = getIfacePort();
        const NeuronId id = driver->getFreeNeuronId(getHandle(), port, getDeviceTypeSubPath());
        if (schema::Object::Meta* meta = getMetaChangeable())
            static_cast<schema::Device::Meta*>(meta)->setUniqueId(id.toString());
    }
    return getHandle() >= 0 && getUniqueId().isValid();
}

// A start channel has one of two owners: _ownChannel, which destroys it on reset, or _ltChannel,
// which has to go back through closeLtChannel. Comparing the pointer picks the right way and
// clears the member, so no stale pointer stays behind. Null, or a channel held by neither, is left
// alone.
void DriverDevice::releaseStartChannel(lonstack::LtLogicalChannel* channel)
{
    if (!channel) return;
    if (channel == _ownChannel.get()) {
        _ownChannel.reset();
    } else if (channel == _ltChannel) {
        closeLtChannel(_ltChannel);
        _ltChannel = nullptr;
    }
}

// Turns the outcome of opening a channel into go or retry. A null channel reads as kNoChannel, so
// an empty interface name, a missing driver and a refused port are all retried after
// failedStartDelayMs. After false the caller must not touch the channel pointer again, since the
// channel may already be destroyed.
bool DriverDevice::startChannelReady(const char* routine, lonstack::LtLogicalChannel* channel)
{
    const int startError = channel ? static_cast<int>(channel->getStartError()) : kNoChannel;
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s][%p]Channel Start error: %d\n", routine, static_cast<void*>(this), startError);
    if (startError == 0) return true;
    // The channel goes now: a retry every 5 s must not pile up channels holding their ports.
    releaseStartChannel(channel);
    startDelayed(failedStartDelayMs);
    return false;
}

// Only the in-use error marks a port conflict; other registration errors release the channel
// without setting a flag. The flag matters later, because openIpStartChannel tests it before
// opening anything. The caller has to destroy the node built on the channel before calling this.
void DriverDevice::refuseStartApplication(lonstack::LtErrorType registration, lonstack::LtLogicalChannel* channel)
{
    if (registration == kInUse) {
        setStatusFlag(statusPortConflict, true);
        updateMaintenanceStatus();
    }
    // There is no retry until the next restart.
    releaseStartChannel(channel);
}

// Opens the plain IP channel for both startNI and startRNI. The address is written before the
// checks, so the caller has it even when null comes back. Null means a port outside 1..65535, a
// port conflict, no valid Neuron ID or an unusable address. A missing ipPort reads as -1 and a
// text that is no number as 0, so both are refused.
lonstack::LtLogicalChannel* DriverDevice::openIpStartChannel(const char* routine, const std::string& name,
                                                            uint32_t& address)
{
    address = DriverUtil::getIpAddressFromInterface(name);
    // Has to run before the port and the conflict flag are read, so that the test below judges the
    // state it leaves.
    validatePort();
    const int32_t port = getIpPort();
    if (port < 1 || port > 0xFFFF || hasStatus(statusPortConflict, true) || !getUniqueId().isValid() ||
        !DriverUtil::isValidIpAddress(address))
        return nullptr;
    if (Logger::debugOn()) Logger::debug("DriverDevice::%s, stop device %s before starting\n", routine, getLogName().c_str());
    // Comes after the checks, so a refused start does not stop what is running. It is needed
    // before the reset below, because the new channel is constructed before reset deletes the old
    // one, and both would want the port at once.
    stop();
    _ownChannel.reset(new lonstack::LtIpLogicalChannel(getHandle(), address, static_cast<uint16_t>(port), nullptr,
                                                       nullptr, 0, nullptr));
    return _ownChannel.get();
}

// The address and port are logged for a plain IP interface only: for the other kinds the callers
// never call openIpStartChannel and the address is still 0.
void DriverDevice::logStartParameters(const char* heading, bool ip852, uint32_t address, const std::string& name,
                                      const NeuronId& id) const
{
    if (Logger::_logLevel < Logger::INFO) return;
    Logger::info("%s with the following parameter:\n", heading);
    Logger::info("Label: '%s'\n", getLogName().c_str());
    if (ip852) {
        Logger::info("IpAddress:\t%s\n", DriverUtil::toDottedAddress(address).c_str());
        Logger::info("Port:\t%d\n", getIpPort());
    }
    Logger::info("Device:\t%s\n", base::LogText::excerpt(name).c_str());
    Logger::info("NeuronId:\t%s\n", id.toString().c_str());
}

// Opens a channel that fits the interface, makes sure of the identity, then registers a HostNI on
// the channel. A channel that fails to open is retried by startChannelReady; a missing identity or
// a refused registration releases the channel and schedules nothing. Every path ends in
// setRunState, so the online state follows the outcome of this attempt.
void DriverDevice::startNI()
{
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::startNI device: %s, Interface: %s UseIP: %s, isIp70: %s\n", getLogName().c_str(),
                      base::LogText::excerpt(name).c_str(), trueText(isEthernet), trueText(ip70));
    LonDriver* driver = getLonDriver();
    uint32_t address = 0;
    lonstack::LtLogicalChannel* channel = nullptr;
    if (!name.empty() && driver) {
        if (!isEthernet) {
            if (Logger::debugOn()) Logger::debug("DriverDevice::startNI, stop device %s before restarting\n", getLogName().c_str());
            stop();
            // This channel is obtained through the driver and kept as a plain pointer, unlike the
            // two kinds below that _ownChannel holds; releaseStartChannel relies on that
            // difference.
            _ltChannel = driver->openLtChannel(name, false, ip70);
            channel = _ltChannel;
        } else if (ip70) {
            if (Logger::debugOn()) Logger::debug("DriverDevice::startNI with interface %s\n", base::LogText::excerpt(name).c_str());
            _ownChannel.reset(new lonstack::LtLtLogicalChannel("ip70", name.c_str(), 0x8000, nullptr));
            channel = _ownChannel.get();
            if (Logger::debugOn())
                Logger::debug("DriverDevice::startNI with interface %s has error: %d\n",
                              base::LogText::excerpt(name).c_str(), static_cast<int>(channel->getStartError()));
        } else if (ensureNiIdentity()) {
            channel = openIpStartChannel("startNI", name, address);
        }
    }
    bool started = false;
    const bool ready = startChannelReady("kest::lon_driver::DriverDevice::startNI", channel);
    // The other two kinds of channel get here without an identity, so it is made now. For plain IP
    // this repeats the earlier call and finds both values present.
    if (ready && ensureNiIdentity()) {
        const bool ip852 = isPlainIp(isEthernet, ip70);
        const NeuronId id = getUniqueId();
        // The platform gets the Neuron ID under this handle before the HostNI with the same handle
        // is built and registers.
        lonstack::LtPlatform::setUniqueId(id.toLtUniqueId(), getHandle());
        logStartParameters(ip852 ? "Start an IP NI Device" : "Start an NI", ip852, address, name, id);
        // Held locally until the registration result is known, so _internalApp never receives a
        // node that was refused.
        auto node = std::make_unique<HostNI>(getHandle(), channel, kNiProgramId);
        const lonstack::LtErrorType registration = node->getRegistrationResult();
        if (registration == lonstack::LT_NO_ERROR) {
            _internalApp = std::move(node);
            // followInterface compares the current name with this one to decide whether a changed
            // document calls for a restart.
            _startedInterface = name;
            started = true;
        } else {
            // A node that did not register goes, and its channel with it.
            node.reset();
            // The node was built on this raw channel pointer, so it is destroyed first; in the
            // other order it would hold a dangling pointer while it is torn down.
            refuseStartApplication(registration, channel);
        }
        // Runs after a refused registration too: the address members follow the kind of interface,
        // not the success of the start.
        setDefaultIPProperties(ip852, address);
        checkConfigServerObject();
    } else if (ready) {
        // The channel started but there is no handle or Neuron ID to run with. It is released so
        // that it does not stay open without a node.
        releaseStartChannel(channel);
    }
    // Has to follow the hand-over to _internalApp, since it sets the offline state of the
    // application found there.
    setRunState(started);
    setInternalDomain(true);
    // A scan the host asked for while the interface was not on the bus runs now.
    if (started)
        if (auto* scanner = dynamic_cast<LonScanner*>(getScanner(LonDriver::str_fbScanner))) scanner->startRequestedScan();
}

// Removes stored files left from running on IP once the interface is no longer Ethernet. The first
// file decides: if it exists, all of them go together, so no image is left without its router
// configuration. If it does not exist, nothing is touched.
void DriverDevice::checkIPLtConfig(bool isEthernet)
{
    if (isEthernet || !getLonDriver()) return;
    const std::vector<std::string> files = getPersistenceFiles();
    // Without the router configuration the image and node definition are not IP-852 ones.
    if (files.empty() || !lonstack::LtIpFileExists(files[0].c_str())) return;
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkIPLtConfig, remove file: '%s', UseIpChannel: %s\n", files[0].c_str(), "false");
    for (const std::string& file : files) lonstack::LtIpDeleteFile(file.c_str());
}

// Brings the address members in line with the kind of interface. For plain IP the same dotted text
// goes into both ipAddress and hostName; for other kinds the IP members are removed, ipPort
// included, so getIpPort then reads -1.
void DriverDevice::setDefaultIPProperties(bool useIp, uint32_t address)
{
    if (!useIp) {
        for (const char* key : kIpKeys) removeAddressValue(key);
        return;
    }
    updateConfigServerAddress(address);
    restartCfgServerPolling();
    const std::string dotted = DriverUtil::toDottedAddress(address);
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::setDefaultIPProperties] Set IPAddress for device: %s to: %s\n",
                      getLogName().c_str(), dotted.c_str());
    setAddressString(str_ipAddress, dotted);
    setAddressString(str_hostName, dotted);
    // Comes last so that the config server device finds the new address members already in place.
    if (_cfgSrvDevice) _cfgSrvDevice->onUpdate();
}

// The application's offline flag is always the opposite of started, but the online flag is not
// always started: a disabled device is shown online with the status "disabled", and checkStatus is
// skipped. For such a device, online therefore does not mean that the interface runs.
void DriverDevice::setRunState(bool started)
{
    if (lonstack::LtDeviceStack* app = getInternalApp()) app->setOffline(!started);
    if (!isEnabled()) {
        if (Logger::debugOn()) Logger::debug("Device %s set status disabled\n", getLogName().c_str());
        updateStatus(str_disabled, true);
        setStatus(0, true);
        setOnline(true);
        return;
    }
    if (Logger::debugOn()) Logger::debug("Device %s reset status disabled\n", getLogName().c_str());
    updateStatus(str_disabled, false);
    checkStatus();
    setOnline(started);
}

// A link on the device itself wins over the one on its channel; the result is empty when neither
// has one.
std::string DriverDevice::getIfaceLink() const
{
    std::string url;
    if (getLink(DriverChannel::str_iface, url)) return url;
    const driver::Channel* channel = getChannel();
    if (channel && channel->getLink(DriverChannel::str_iface, url)) return url;
    return std::string();
}

// ---------------------------------------------------------------- remote network interface

void DriverDevice::startRNI()
{
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::startRNI, device %s use interface: %s, Use IP: %s, isIp70: %s\n",
                      getLogName().c_str(), base::LogText::excerpt(name).c_str(), trueText(isEthernet), trueText(ip70));
    LonDriver* driver = getLonDriver();
    uint32_t address = 0;
    lonstack::LtLogicalChannel* channel = nullptr;
    if (!name.empty() && driver) {
        if (!isEthernet) {
            if (Logger::debugOn()) Logger::debug("DriverDevice::startRNI, stop device %s before restarting\n", getLogName().c_str());
            stop();
            _ltChannel = driver->openLtChannel(name, false, ip70);
            channel = _ltChannel;
        } else if (!ip70) {
            channel = openIpStartChannel("startRNI", name, address);
        } else {
            // An IP-70 remote interface does not start.
            if (Logger::debugOn()) Logger::debug("DriverDevice::startRNI, stop device %s before starting\n", getLogName().c_str());
            stop();
        }
    }
    if (startChannelReady("kest::lon_driver::DriverDevice::startRNI", channel)) {
        // Only a missing port reads below zero and gets 1628; a port already given is kept.
        if (getRniPort() < 0) setRniPort(kDefaultRniPort);
        const NeuronId id = getUniqueId();
        lonstack::LtPlatform::setUniqueId(id.toLtUniqueId(), getHandle());
        logStartParameters("Start an RNI", isPlainIp(isEthernet, ip70), address, name, id);
        // The device keeps the channel (_ownChannel or _ltChannel): stop releases it.
        _startedInterface = name;
        if (isLsEnabled()) startLSPA();
        setDefaultIPProperties(isPlainIp(isEthernet, ip70), address);
        checkConfigServerObject();
        if (lonstack::LtDeviceStack* app = getInternalApp()) app->setOffline(false);
    }
    // The online flag of a remote interface says nothing of its channel.
    setRunState(false);
}

void DriverDevice::startLSPA()
{
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::startLSPA, device %s use interface: %s, Use IP: %s, isIp70: %s\n",
                      getLogName().c_str(), base::LogText::excerpt(name).c_str(), trueText(isEthernet), trueText(ip70));
    ++_recorded.lspaSteps;
    // The lookup service needs an application with a channel; a remote interface has none.
    if (!_internalApp || !_internalApp->getChannel()) stopLSPA();
}

// Gives a remote interface the values it lacks and stores them in its address, so later reads
// return the same ones. Calling it again keeps the key, since a key that is present is not
// replaced.
void DriverDevice::setRniDefaults()
{
    ++_recorded.rniDefaults;
    if (!isRni()) return;
    if (getRniPort() < 0) setRniPort(kDefaultRniPort);
    // A missing key, an empty text and a value that is no text all read as empty, so each of them
    // leads to a new key.
    if (getRniAuthKey().empty()) {
        // A key of the device's own from the system's random source: never shared, never logged.
        uint8_t key[kRniKeyLength];
        std::random_device source;
        // Each random word fills four bytes, lowest byte first: 0x04030201 gives 01, 02, 03, 04.
        // Sixteen bytes take four words. The second bound in the inner loop keeps the writes
        // inside the buffer should the length stop being a multiple of four.
        for (size_t i = 0; i < sizeof(key); i += 4) {
            const uint32_t word = source();
            for (size_t b = 0; b < 4 && i + b < sizeof(key); ++b) key[i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
        std::string text;
        util::BinaryUtils::bufferToString(text, key, sizeof(key), std::string());
        setRniAuthKey(text);
    }
    if (getLsPort() < 0) setLsPort(kDefaultLsPort);
    // The explicit false matters because isLsEnabled falls back on the presence of lsPort. After
    // the line above, a port such as 1629 is stored, and without this entry it would count as
    // switching the service on.
    if (!hasLsEnable()) setLsEnable(false);
}

} // namespace lon_driver
} // namespace kest
