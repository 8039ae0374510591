// The device's side of the configuration server of its IP-852 channel: its companion, the
// check of the server, the server's address, authentication on the channel, membership.
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvKeys.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/ip852/CsCommTest.h"
#include "platform/lonstack/stack/LtDeviceStack.h"

#include <cstring>
#include <set>

namespace kest {
namespace lon_driver {

using base::Logger;
using lon_ltip_config_server::CfgSrvKeys;
using lonstack::CsCommTest;

// Decides whether a device stands for the configuration server of its channel, keeps a companion
// object for that role, and watches the server the device is told to use. The address keys hold
// that server; setNewCfgServerAddr writes them and startCheckConfigServer, which reads them again,
// has to come after it. From there one timer drives HandleCheckConfigServer, which starts a check
// on the IP channel, polls for its end, sets the status flags and arms the timer for the next
// round. The authentication methods carry a key between the device and the same channel, in either
// direction.
const std::string DriverDevice::statusCfgSrvOffline = "CfgSrvOffline";
const std::string DriverDevice::statusCfgSrvProgress = "CfgSrvProgress";
const std::string DriverDevice::statusCfgSrvUnconfigured = "CfgSrvUnconfigured";
const std::string DriverDevice::str_configServerIP = "configServerIP";
const std::string DriverDevice::str_configServerPort = "configServerPort";
const std::string DriverDevice::str_cfgServerPollIntervall = "cfgServerPollIntervall";

namespace {
const std::string kRouterLtIpType = "/type/dev/LON/RouterLtIp";
constexpr int32_t kStartChannelDelayMs = 500;
constexpr size_t kKeyLength = lonstack::LtIpLogicalChannel::KEY_LENGTH;

// Exactly two hexadecimal digits per byte of the key, nothing else.
bool decodeKey(const std::string& text, uint8_t (&key)[kKeyLength])
{
    // The length test comes first because the loop reads text[2 * i + 1] without looking at the
    // size again.
    if (text.size() != 2 * kKeyLength) return false;
    for (size_t i = 0; i < kKeyLength; ++i) {
        const int high = util::BinaryUtils::hexValue(text[2 * i]);
        const int low = util::BinaryUtils::hexValue(text[2 * i + 1]);
        // A negative digit value marks a character that is not hexadecimal. The bytes before it
        // are already written by then, so a caller must not use the key after false.
        if (high < 0 || low < 0) return false;
        // The first digit of a pair is the upper half: "A5" gives 10 << 4 | 5, which is 165.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}
} // namespace

// The tests go from the most to the least direct: the device's own role, its ipAddress key, and
// last a comparison with the server that the channel's scanner serves. Without a channel the
// answer is no, unless the role alone has settled it.
bool DriverDevice::isConfigServerObject() const
{
    if (isConfigServer()) return true;
    driver::Channel* channel = getChannel();
    if (!channel) return false;
    // Once the ipAddress key exists it decides alone and the scanner is not asked. An empty
    // address is enough only for the router type; in both cases a "disabled" value of yes turns
    // the answer to false.
    if (hasAddressValue(CfgSrvKeys::ipAddress)) {
        if (!getAddressString(CfgSrvKeys::ipAddress).empty() || DriverUtil::endsWith(getDeviceType(), kRouterLtIpType))
            return getAddressString(CfgSrvKeys::disabled) != CfgSrvKeys::yes;
        return false;
    }
    auto* scanner =
        dynamic_cast<lon_ltip_config_server::LonIpScanner*>(channel->getScanner(LonDriver::str_fbConfigServerScanner));
    lon_ltip_config_server::CfgSrvDriverChannel* served = scanner ? scanner->getCfgSrvChannel() : nullptr;
    // A missing scanner leaves served null, so the first half of this test also protects the call
    // on scanner in the second half.
    if (!served || !scanner->scannerEnabled()) return false;
    const CLtipChannel* model = served->getModel();
    // Missing keys count as 0, and so does a missing model below. A device without address and
    // port therefore matches a served channel that has no model yet.
    const uint32_t address = hasAddressValue(str_configServerIP)
                                 ? DriverUtil::fromDottedAddress(getAddressString(str_configServerIP))
                                 : 0u;
    const uint32_t port = hasAddressValue(str_configServerPort)
                              ? static_cast<uint32_t>(getAddressInt(str_configServerPort))
                              : 0u;
    return address == (model ? model->m_u32IpAddress : 0u) && port == (model ? model->m_u16Port : 0u);
}

// Brings the companion in line with the current answer of isConfigServerObject. It can be called
// after any change of the address keys: an existing companion is kept, not built again, and
// deleting an absent one does nothing.
void DriverDevice::checkConfigServerObject()
{
    const bool one = isConfigServerObject();
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkConfigServerObject for Device: %s Device is %s ConfigServerObject\n",
                      getLogName().c_str(), one ? "a" : "NO");
    if (one) {
        if (!_cfgSrvDevice) {
            // The member is set before onCreate runs, so code reached from there already finds the
            // companion through the device.
            _cfgSrvDevice = std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*this);
            _cfgSrvDevice->onCreate();
        }
    } else {
        deleteCfgSrvDriverDevice();
    }
}

void DriverDevice::deleteCfgSrvDriverDevice()
{
    if (!_cfgSrvDevice) return;
    // onDelete runs while the companion is still held by the device; only then is it destroyed.
    _cfgSrvDevice->onDelete();
    _cfgSrvDevice.reset();
}

// Takes over ownership and calls neither onCreate nor onDelete. A companion held before is
// destroyed by the assignment.
void DriverDevice::setCfgSrvDevice(std::unique_ptr<lon_ltip_config_server::CfgSrvDriverDevice> device)
{
    _cfgSrvDevice = std::move(device);
}

bool DriverDevice::isInCfgSrvChannel() const
{
    driver::Channel* channel = getChannel();
    if (!channel) return false;
    auto* scanner = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(
        channel->getScanner(LonDriver::str_fbConfigServerScanner));
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]Scanner: %p\n", "kest::lon_driver::DriverDevice::isInCfgSrvChannel",
                      static_cast<void*>(scanner));
    // Without a driver the list is not asked for, and anything but a JSON object counts as an
    // empty list, so the answer is then false.
    const json::Value* existing = scanner && getLonDriver() ? scanner->getExistingDevices() : nullptr;
    if (!existing || !existing->isObject()) return false;
    std::set<int32_t> ids;
    lon_ltip_config_server::getInstalledDeviceIds(*existing, ids);
    const bool found = ids.count(getId()) != 0;
    if (Logger::debugOn())
        Logger::debug(found ? "[DriverDevice::%s]DevId: %d found in existing DP\n"
                            : "[DriverDevice::%s]DevId: %d NOT found in existing DP\n",
                      "kest::lon_driver::DriverDevice::isInCfgSrvChannel", getId());
    return found;
}

// ---------------------------------------------------------------- the check of the server

lonstack::LtIpLogicalChannel* DriverDevice::getIpChannel() const
{
    // The internal application has precedence; the router application is used only on a router of
    // the IP type. The result is also null when the application runs on a channel of another kind,
    // which callers have to expect.
    lonstack::LtDeviceStack* app = _internalApp ? _internalApp.get() : (isRouterLtIp() ? _routerApp.get() : nullptr);
    return app ? dynamic_cast<lonstack::LtIpLogicalChannel*>(app->getChannel()) : nullptr;
}

uint16_t DriverDevice::getConfigServerPort() const
{
    const int32_t port = getAddressInt(str_configServerPort);
    // A value outside 1 to 65535 becomes 0, which the callers treat as no port. A plain cast would
    // turn 70000 into 4464 and point to a wrong port.
    return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

void DriverDevice::startCheckConfigServer()
{
    // Counted before the channel test, so requests on devices without an IP channel are included.
    ++_recorded.configServerChecks;
    if (!getIpChannel()) return;
    const uint16_t port = getConfigServerPort();
    const uint32_t address = DriverUtil::fromDottedAddress(getAddressString(str_configServerIP));
    // The results of an earlier check say nothing about the address that is configured now, so
    // both flags are cleared before the new check is due.
    setStatusFlag(statusCfgSrvProgress, false);
    setStatusFlag(statusCfgSrvOffline, false);
    const bool unconfigured = address == 0 || port == 0;
    // With no server to ask, a timer still running from an earlier address has to be stopped, or
    // it would start a check anyway.
    if (unconfigured)
        _cfgSrvCheckTimer.stop();
    else
        _cfgSrvCheckTimer.start(this, cfgSrvCheckStartMs, false);
    if (Logger::debugOn())
        Logger::debug(unconfigured ? "DriverDevice::startCheckConfigServer '%s' setLonStatus: %s to true\n"
                                   : "DriverDevice::startCheckConfigServer '%s' setLonStatus: %s to false\n",
                      base::LogText::excerpt(getLogName()).c_str(), statusCfgSrvUnconfigured.c_str());
    setStatusFlag(statusCfgSrvUnconfigured, unconfigured);
}

// Runs on the timer as a small state machine over _cfgSrvCheckCount: 0 means that a check is to be
// started, a higher value is the number of polls left for the one under way.
void DriverDevice::HandleCheckConfigServer()
{
    lonstack::LtIpLogicalChannel* channel = getIpChannel();
    if (!channel) {
        // The channel went with its check: the next start begins a new one.
        _cfgSrvCheckCount = 0;
        return;
    }
    const std::string name = base::LogText::excerpt(getLogName());
    uint32_t address = 0;
    uint16_t port = 0;
    int result = CsCommTest::eRunning;
    if (_cfgSrvCheckCount > 0) {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::HandleCheckConfigServer] Get CheckConfigServer Complete for Device: '%s'\n",
                          name.c_str());
        // Address and port stay 0 until a poll fills them in; the start branch never does.
        result = channel->getConfigServerCheckCompleteEx(address, port);
        --_cfgSrvCheckCount;
    } else {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::HandleCheckConfigServer] Start CheckConfigServer for Device: '%s'\n",
                          name.c_str());
        result = channel->startConfigServerCheckEx(0, 0);
        _cfgSrvCheckCount = cfgSrvCheckPolls;
        setStatusFlag(statusCfgSrvProgress, true);
        setStatusFlag(statusCfgSrvUnconfigured, false);
        setStatusFlag(statusCfgSrvOffline, false);
    }
    // A running check is polled again while polls are left. With cfgSrvCheckPolls at 3, the start
    // sets 3, the polls leave 2, 1 and 0, and a check still running at the third poll is taken as
    // not answered.
    if (result == CsCommTest::eRunning) {
        if (_cfgSrvCheckCount > 0) {
            _cfgSrvCheckTimer.start(this, cfgSrvCheckPollMs, false);
            return;
        }
        result = CsCommTest::eNoAnswer;
    }
    setStatusFlag(statusCfgSrvProgress, false);
    // This comes before the result is looked at: an unanswered check for which no address or port
    // was reported ends as unconfigured, not as offline.
    if (address == 0 && port == 0) {
        setStatusFlag(statusCfgSrvOffline, false);
        setStatusFlag(statusCfgSrvUnconfigured, true);
    } else {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::HandleCheckConfigServer] CheckConfigServer has status: %d for ipAddress %08X "
                          "and port: %d for Device: '%s'\n",
                          result, address, port, name.c_str());
        setStatusFlag(statusCfgSrvUnconfigured, false);
        // Results outside these two groups leave the offline flag as it was.
        if (result == CsCommTest::eOk || result == CsCommTest::eOkOther)
            setCfgSrvOffline(false);
        else if (result == CsCommTest::eNoServer || result == CsCommTest::eSendFailed || result == CsCommTest::eNoAnswer)
            setCfgSrvOffline(true);
    }
    // A check can end with polls left over. Without the reset the next timer event would poll the
    // finished check instead of starting a new one.
    _cfgSrvCheckCount = 0;
    restartCfgServerPolling();
}

void DriverDevice::restartCfgServerPolling()
{
    const int32_t seconds = getAddressInt(str_cfgServerPollIntervall);
    // An interval of 0 or less arms nothing, so the check stays a single one until
    // startCheckConfigServer is called again. The seconds are widened before the multiplication:
    // where long has 64 bits, 3,000,000 seconds become 3,000,000,000 ms, more than an int32_t
    // holds.
    if (seconds > 0) _cfgSrvCheckTimer.start(this, static_cast<long>(seconds) * 1000, false);
}

void DriverDevice::setCfgSrvOffline(bool offline) { updateStatus(statusCfgSrvOffline, offline); }

// ---------------------------------------------------------------- the server's address

void DriverDevice::updateConfigServerAddress(uint32_t ownAddress)
{
    // The default port stands in only for a missing key. A key with a value out of range gives 0.
    const uint16_t port = hasAddressValue(str_configServerPort)
                              ? getConfigServerPort()
                              : lon_ltip_config_server::CfgSrvDriverChannel::defaultPort;
    const std::string configured = getAddressString(str_configServerIP);
    const std::string own = DriverUtil::toDottedAddress(ownAddress);
    const uint32_t address = DriverUtil::fromDottedAddress(configured);
    // The address follows the device's own only if a server was configured before, so zero and the
    // all-ones address are left alone. The comparison of the texts ends the matter when nothing
    // has changed and keeps the command from being sent again.
    if (address == 0 || address == 0xFFFFFFFFu || !hasInterface() || !_cfgSrvDevice || _cfgSrvDevice->isDisabled() ||
        configured == own)
        return;
    Logger::info("Set ConfigServer Address to %s, Port: %d\n", own.c_str(), port);
    sendSetConfigServerCommand(ownAddress, port);
    applyNewCfgServerAddr(ownAddress, port);
}

void DriverDevice::sendSetConfigServerCommand(uint32_t address, uint16_t port)
{
    if (address == 0) return;
    // The dotted address travels under the host name key, the argument that cmdSetConfigServer
    // looks for first.
    requestCommandWith(cmdNameSetConfigServer, {{&str_configServerHostName, DriverUtil::toDottedAddress(address)},
                                          {&str_configServerPort, std::to_string(port)}});
    Logger::info("send Command %s for device: %s\n", cmdNameSetConfigServer.c_str(),
                 base::LogText::excerpt(getLogName()).c_str());
}

// Expects the address in host byte order; cmdSetConfigServer converts before it calls. The result
// is true in every case and tells the caller that the command can be closed.
bool DriverDevice::applyNewCfgServerAddr(uint32_t address, uint16_t port)
{
    if (Logger::debugOn())
        Logger::debug("setNewCfgServerAddr: IP: %s, Port: %d\n", DriverUtil::toDottedAddress(address).c_str(), port);
    // The check reads the server from the address keys.
    setNewCfgServerAddr(address, port);
    setSntpServers(0, 0, 0, 0);
    startCheckConfigServer();
    return true;
}

void DriverDevice::setNewCfgServerAddr(uint32_t address, uint16_t port)
{
    const std::string dotted = DriverUtil::toDottedAddress(address);
    if (Logger::debugOn()) Logger::debug("setNewCfgServerAddr: CfgSrvAddr: IP: %s, Port: %d\n", dotted.c_str(), port);
    // The old values have to be read before the keys are overwritten, as the decisions below
    // depend on what changed.
    const std::string oldText = getAddressString(str_configServerIP);
    const uint16_t oldPort = getConfigServerPort();
    setAddressString(str_configServerIP, dotted);
    setAddressInt(str_configServerPort, port);
    // A change of the port alone keeps the host name that was entered; a new address replaces it,
    // since the old name may belong to another host.
    if (dotted != oldText) setAddressString(str_configServerHostName, dotted);
    // The served channel is restarted only for a real change, and after a delay instead of from
    // within this call.
    if (hasInterface() && _cfgSrvDevice && (dotted != oldText || port != oldPort))
        if (lon_ltip_config_server::CfgSrvDriverChannel* channel = _cfgSrvDevice->getCfgSrvDriverChannel())
            channel->triggerStartChannelTimer(kStartChannelDelayMs);
    // Clearing both values also switches the server role off, because isConfigServerObject reads
    // this key for a device that has an ipAddress of its own.
    if (address == 0 && port == 0) setAddressString(CfgSrvKeys::disabled, CfgSrvKeys::yes);
}

// ---------------------------------------------------------------- authentication

bool DriverDevice::setIpAuthentication()
{
    const std::string name = base::LogText::excerpt(getLogName());
    if (Logger::debugOn()) Logger::debug("Change IP Authentication for device: %s\n", name.c_str());
    lonstack::LtIpLogicalChannel* channel = getIpChannel();
    // Having no IP channel is not an error: there is nothing to set. False is returned only for a
    // key that cannot be decoded.
    if (!channel) return true;
    // Only the presence of a key asks for authentication; there is no key of our own.
    const bool enabled = hasIpAuthKey();
    if (enabled) {
        uint8_t key[kKeyLength];
        // Decoding comes before any call that changes the channel, so a bad key leaves both its
        // secret and its authentication state untouched. The message names the expected number of
        // digits and not the key.
        if (!decodeKey(getIpAuthKey(), key)) {
            Logger::error("The IP-852 authentication key of device '%s' is not %d hexadecimal digits; the channel "
                          "keeps its authentication\n",
                          name.c_str(), static_cast<int>(2 * kKeyLength));
            return false;
        }
        uint8_t current[kKeyLength];
        channel->getAuthenticSecret(current);
        // The secret is written only when it differs, which keeps repeated calls from disturbing a
        // running channel.
        if (std::memcmp(key, current, sizeof key) != 0) {
            Logger::info("Set the IP-852 authentication key for device '%s'\n", name.c_str());
            channel->setAuthenticSecret(key);
        }
    }
    // The switch follows the secret, so authentication is not turned on with the previous key.
    // Without a key it is turned off and the old secret stays in the channel.
    if (channel->getIsAuthenticating() != enabled) {
        Logger::info("Set the authentication %s for device '%s'\n", enabled ? "enabled" : "disabled", name.c_str());
        channel->setAuthentication(enabled);
    }
    return true;
}

// The reverse of setIpAuthentication: the state of the channel overwrites the stored key.
void DriverDevice::getIpAuthentication()
{
    const std::string name = base::LogText::excerpt(getLogName());
    if (Logger::debugOn()) Logger::debug("Get IP Authentication for device: %s\n", name.c_str());
    lonstack::LtIpLogicalChannel* channel = getIpChannel();
    if (!channel) return;
    if (!channel->getIsAuthenticating()) {
        // The mere presence of a key means enabled, so it has to go when the channel does not
        // authenticate; otherwise the next setIpAuthentication would switch it on.
        removeIpAuthKey();
        return;
    }
    uint8_t secret[kKeyLength];
    channel->getAuthenticSecret(secret);
    std::string text;
    util::BinaryUtils::bufferToString(text, secret, static_cast<uint32_t>(kKeyLength), std::string());
    setIpAuthKey(text);
    Logger::info("Read back the IP-852 authentication key of device '%s'\n", name.c_str());
}

} // namespace lon_driver
} // namespace kest
