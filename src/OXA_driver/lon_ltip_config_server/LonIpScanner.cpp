/*
 * Reads the scanner block's settings from its data points, keeps the scan range in members and
 * data points alike, and drives the configuration server's channel. The typed readers go through
 * valueOf and fall back to false, 0 or empty text. afterCreate reads the range, then builds the
 * channel and starts or stops it; onDpDatUpdate follows later changes of "enable". beforeDelete
 * and the destructor both end the channel with onDelete before it is freed.
 */
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Device.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"

#include <limits>

namespace kest {
namespace lon_ltip_config_server {

using base::Logger;

const std::string LonIpScanner::dpName_enable = "enable";
const std::string LonIpScanner::dpName_mode = "mode";
const std::string LonIpScanner::dpName_cfgSrvPort = "cfgSrvPort";
const std::string LonIpScanner::dpName_channelTimeout = "channelTimeout";
const std::string LonIpScanner::dpName_reorderTimeout = "reorderTimeout";
const std::string LonIpScanner::dpName_aggregationTime = "aggregationTime";
const std::string LonIpScanner::dpName_authentication = "authentication";
const std::string LonIpScanner::dpName_authenticationKey = "authenticationKey";
const std::string LonIpScanner::dpName_configurationDump = "configurationDump";
const std::string LonIpScanner::dpName_startAddress = "startAddress";
const std::string LonIpScanner::dpName_endAddress = "endAddress";
const std::string LonIpScanner::dpName_startPort = "startPort";
const std::string LonIpScanner::dpName_endPort = "endPort";
const std::string LonIpScanner::dpName_updateDevices = "updateDevices";

namespace {

const char* const sSetDefaults = "kest::lon_ltip_config_server::LonIpScanner::setDefaults";
const char* const sSetScanProperties = "kest::lon_ltip_config_server::LonIpScanner::setScanProperties";
const char* const sAfterCreate = "kest::lon_ltip_config_server::LonIpScanner::afterCreate";
const char* const sOnDpDatUpdate = "kest::lon_ltip_config_server::LonIpScanner::onDpDatUpdate";

// A port read from an integer or a number; false for anything else, and for 0, which is no
// port: the range in use is shown instead.
bool portOf(const json::Value* value, uint32_t& port)
{
    uint32_t read = 0;
    if (!value) return false;
    if (value->isInteger()) {
        const int64_t number = value->asInt64();
        // An integer above 4294967295 is refused, not cut down to its low 32 bits.
        if (number > 0 && number <= std::numeric_limits<uint32_t>::max()) read = static_cast<uint32_t>(number);
    } else if (value->isNumber()) {
        const double number = value->asDouble();
        // The range is tested before the cast, which is undefined for a double that does not fit.
        // A fraction is dropped: 1620.7 reads as 1620, while 0.5 is refused.
        if (number >= 1 && number < static_cast<double>(std::numeric_limits<uint32_t>::max()))
            read = static_cast<uint32_t>(number);
    }
    if (read == 0) return false;
    // Written only on success, so after a refused value the caller still holds the port it had.
    // setScanProperties relies on this.
    port = read;
    return true;
}

} // namespace

LonIpScanner::LonIpScanner() = default;

LonIpScanner::~LonIpScanner()
{
    // beforeDelete leaves the pointer null, so onDelete is not called a second time here; this
    // covers an object destroyed without that call.
    if (_cfgSrvChannel) _cfgSrvChannel->onDelete();
}

void LonIpScanner::beforeDelete()
{
    // The channel goes before the base class does its own teardown. The reset also keeps later
    // data point updates from reaching a channel that has ended.
    if (_cfgSrvChannel) {
        _cfgSrvChannel->onDelete();
        _cfgSrvChannel.reset();
    }
    ScannerApp::beforeDelete();
}

// ---------------------------------------------------------------- settings

const json::Value* LonIpScanner::valueOf(const std::string& name) const
{
    return getDpByName(name) ? getDpValueObj(name) : nullptr;
}

int32_t LonIpScanner::intOf(const std::string& name) const
{
    const json::Value* value = valueOf(name);
    return value && value->isInteger() ? value->asInt32() : 0;
}

bool LonIpScanner::boolOf(const std::string& name) const
{
    const json::Value* value = valueOf(name);
    return value && value->isBoolean() && value->asBool();
}

std::string LonIpScanner::textOf(const std::string& name) const
{
    const json::Value* value = valueOf(name);
    return value && value->isString() ? value->asString() : std::string();
}

void LonIpScanner::setDpValue(const std::string& name, json::Value value)
{
    // A block without this data point ignores the write, so callers need not check for it.
    if (getDpByName(name)) setDpValueObj(name, value, nullptr, true);
}

bool LonIpScanner::isEnabled() const { return boolOf(dpName_enable); }
std::string LonIpScanner::getMode() const { return textOf(dpName_mode); }
int32_t LonIpScanner::getCfgSrvPort() const { return intOf(dpName_cfgSrvPort); }
int32_t LonIpScanner::getChannelTimeout() const { return intOf(dpName_channelTimeout); }
void LonIpScanner::setChannelTimeout(int32_t value) { setDpValue(dpName_channelTimeout, json::Value(value)); }
int32_t LonIpScanner::getReorderTimeout() const { return intOf(dpName_reorderTimeout); }
void LonIpScanner::setReorderTimeout(int32_t value) { setDpValue(dpName_reorderTimeout, json::Value(value)); }
int32_t LonIpScanner::getAggregationTime() const { return intOf(dpName_aggregationTime); }
void LonIpScanner::setAggregationTime(int32_t value) { setDpValue(dpName_aggregationTime, json::Value(value)); }
bool LonIpScanner::getAuthentication() const { return boolOf(dpName_authentication); }
std::string LonIpScanner::getAuthenticationKey() const { return textOf(dpName_authenticationKey); }
std::string LonIpScanner::getConfigurationDump() const { return textOf(dpName_configurationDump); }
void LonIpScanner::setConfigurationDump(const std::string& dump)
{
    setDpValue(dpName_configurationDump, json::Value(dump));
}

const json::Value* LonIpScanner::getExistingDevices() const { return valueOf(dpName_existing); }

// ---------------------------------------------------------------- scan range

void LonIpScanner::setDefaults(uint32_t address, uint32_t netmask, bool force)
{
    // Two host addresses at least: a /31 or /32 network has no range between its ends.
    const uint64_t hosts = static_cast<uint64_t>(~netmask) + 1;
    // A /30 netmask gives 4 and passes, leaving two usable addresses; a /31 gives 2 and is turned
    // away.
    if (address == 0 || netmask == 0 || hosts < 4) {
        // Only the members are emptied. The data points keep their texts, and setScanProperties
        // reads those back in when it runs next.
        _startAddress.clear();
        _endAddress.clear();
    } else {
        const std::string first = lon_driver::DriverUtil::toDottedAddress((address & netmask) + 1);
        const std::string last = lon_driver::DriverUtil::toDottedAddress((address | ~netmask) - 1);
        // The test looks at the member, not at the data point. A host's own start address must
        // therefore have been read in by setScanProperties before, or it is overwritten here.
        // Start and end are judged separately, so one can be kept while the other is filled in.
        if (_startAddress.empty() || force) {
            _startAddress = first;
            setDpValue(dpName_startAddress, json::Value(first));
        }
        if (_endAddress.empty() || force) {
            _endAddress = last;
            setDpValue(dpName_endAddress, json::Value(last));
        }
        if (Logger::debugOn())
            Logger::debug("[LonIpScanner::%s]Start address: %s, End address: %s\n", sSetDefaults,
                          _startAddress.c_str(), _endAddress.c_str());
    }
    // Ports depend neither on the network nor on force: only a port still at 0 gets its default,
    // even when the address range was cleared above.
    if (_startPort == 0) _startPort = defaultStartPort;
    if (_endPort == 0) _endPort = defaultEndPort;
}

bool LonIpScanner::setScanProperties()
{
    if (Logger::debugOn()) Logger::debug("[LonIpScanner::%s]Enter\n", sSetScanProperties);
    const json::Value* start = valueOf(dpName_startAddress);
    // Any text wins over the member, even an empty one; the member then counts as unset for the
    // next setDefaults.
    if (start && start->isString()) {
        _startAddress = start->asString();
        if (Logger::debugOn())
            Logger::debug("[LonIpScanner::%s]Start Address: %s\n", sSetScanProperties,
                          base::LogText::excerpt(_startAddress).c_str());
    } else {
        setDpValue(dpName_startAddress, json::Value(_startAddress));
    }
    const json::Value* end = valueOf(dpName_endAddress);
    if (end && end->isString())
        _endAddress = end->asString();
    else
        setDpValue(dpName_endAddress, json::Value(_endAddress));
    // When the data point holds no usable port, _startPort is unchanged and is written back.
    // Before setDefaults has run this can be 0, which portOf refuses on the next read, so the
    // default still takes effect later.
    if (!portOf(valueOf(dpName_startPort), _startPort))
        setDpValue(dpName_startPort, json::Value(static_cast<int64_t>(_startPort)));
    if (!portOf(valueOf(dpName_endPort), _endPort))
        setDpValue(dpName_endPort, json::Value(static_cast<int64_t>(_endPort)));
    return getDpByName(dpName_endPort) != nullptr;
}

bool LonIpScanner::applyDefaults(uint32_t address, uint32_t netmask, bool force)
{
    // Defaults come first so that the host's values can replace them: with _startPort at 0 and
    // 1700 in the data point, this call sets 1620 and the next one makes it 1700.
    setDefaults(address, netmask, force);
    return setScanProperties();
}

// ---------------------------------------------------------------- scanner

void LonIpScanner::afterCreate()
{
    if (Logger::debugOn()) Logger::debug("[LonIpScanner::%s]Enter\n", sAfterCreate);
    // Brings the host's range into the members, where a later setDefaults without force finds it
    // and leaves it alone.
    setScanProperties();
    ScannerApp::afterCreate();
    auto* driver = dynamic_cast<lon_driver::LonDriver*>(getDriver());
    // Under another kind of driver the block has no channel, which is why the other methods test
    // the pointer. A second call keeps the channel already built.
    if (!driver || _cfgSrvChannel) return;
    CfgSrvDriver& server = driver->getCfgSrvDriver();
    _cfgSrvChannel.reset(new CfgSrvDriverChannel(driver, &server.getOrphanChannel(), *server.getHostAddress()));
    _cfgSrvChannel->onCreate();
    // A disabled block still gets its channel, in the stopped state, so that a later change of
    // "enable" only has to start it.
    if (isEnabled())
        _cfgSrvChannel->startChannel();
    else
        _cfgSrvChannel->stopChannel();
}

void LonIpScanner::onDpDatUpdate(const std::string& dpId, driver::Dp& dp)
{
    if (Logger::debugOn())
        Logger::debug("[LonIpScanner::%s]Enter (%s)\n", sOnDpDatUpdate, base::LogText::excerpt(dpId).c_str());
    // Under another kind of driver only the base class sees the update.
    if (auto* driver = dynamic_cast<lon_driver::LonDriver*>(getDriver())) {
        const json::Value* value = valueOf(dpId);
        if (dpId == dpName_enable && value) {
            if (_cfgSrvChannel) {
                // Anything but a true boolean stops the channel, including a value of another
                // type.
                if (value->isBoolean() && value->asBool())
                    _cfgSrvChannel->startChannel();
                else
                    _cfgSrvChannel->stopChannel();
            }
        } else if (dpId == dpName_updateDevices && value && value->isBoolean() && value->asBool() && _cfgSrvChannel) {
            // Runs only when "updateDevices" is set to true and a channel exists; setting it to
            // false does nothing here.
            cleanupNonexistingDeviceId();
        }
        // The configuration server is told of each update, including those already handled above.
        driver->getCfgSrvDriver().onNiDpUpdate(dpId, dp);
    }
    ScannerApp::onDpDatUpdate(dpId, dp);
}

void LonIpScanner::getDeviceIds(std::set<int32_t>& ids)
{
    // Cleared before the early return, so that without a channel the caller gets an empty set and
    // not its old ids.
    ids.clear();
    driver::Device* device = getDevice();
    if (!device || !device->getChannel()) {
        if (Logger::debugOn()) Logger::debug("[ScannerApp::getConfiguredDeviceIds] no channel\n");
        return;
    }
    const json::Value* existing = getExistingDevices();
    if (existing && existing->isObject()) getInstalledDeviceIds(*existing, ids);
}

driver::app::ScannerApp::AllowCreation LonIpScanner::createAllowed(const std::string&, const schema::Device& device)
{
    // Without a channel there is no server of our own to compare with, so the device is let
    // through.
    if (!_cfgSrvChannel) return AC_Allowed;
    // The device's own reading of its address keys.
    lon_driver::DriverDevice found;
    found.setCfg(device.clone(), false);
    const std::string text = found.getAddressString(lon_driver::DriverDevice::str_configServerIP);
    const int32_t port = found.getAddressInt(lon_driver::DriverDevice::str_configServerPort);
    const uint32_t address = lon_driver::DriverUtil::fromDottedAddress(text);
    // Address 0 counts as naming no server, which is no reason to refuse the device.
    if (address == 0) return AC_Allowed;
    // Address and port must both match: with cfgSrvPort at 1629, a device that names our address
    // but port 1630 is denied.
    const bool ours = address == _cfgSrvChannel->getConfigServerAddress() && port == getCfgSrvPort();
    return ours ? AC_Allowed : AC_Denied;
}

} // namespace lon_ltip_config_server
} // namespace kest
