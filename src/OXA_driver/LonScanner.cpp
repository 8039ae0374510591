/*
 * Keeps the state of a LON scan between the host's data points and the code that runs the scan.
 * Flags are read from the data points into members, progress is counted in memory and published
 * with the elapsed time, and createAllowed judges a device by the flags last read. So
 * readCreateFlags has to run before devices are judged, and restartProgress before the first
 * addProgress, for both to belong to the current scan. A scan asked for at creation is only
 * remembered until startRequestedScan.
 */
#include "OXA_driver/LonScanner.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/util/DateTimeUtils.h"

#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;

const std::string LonScanner::dpName_unconfiguredOnly = "unconfiguredOnly";
const std::string LonScanner::dpName_zeroLengthDomain = "zeroLengthDomain";
const std::string LonScanner::dpName_ownDomain = "ownDomain";
const std::string LonScanner::dpName_createFromISIDRUM = "createFromISIDRUM";
const std::string LonScanner::dpName_createFromServicePin = "createFromServicePin";
const std::string LonScanner::dpName_servicePinMessages = "servicePinMessages";


LonScanner::LonScanner()
{
    util::DateTimeUtils::now(_scanStart);
    setDriverTypeAllowed(true);
    setEmptyChannelAllowed(true);
    if (Logger::debugOn()) Logger::debug("[LonScanner::LonScanner] CTOR\n");
}

LonScanner::~LonScanner()
{
    if (Logger::debugOn()) Logger::debug("[LonScanner::~LonScanner] DTOR\n");
}

// The flag's incoming value is the default: when the data point is missing or not a boolean, the
// flag keeps it and it is written to the point.
void LonScanner::readFlag(const std::string& name, bool& flag)
{
    const json::Value* value = getDpValueObj(name);
    if (value && value->isBoolean()) {
        flag = value->asBool();
        return;
    }
    json::Value written(flag);
    setDpValueObj(name, written, nullptr, true);
}

void LonScanner::readCreateFlags()
{
    // Reset before reading, because readFlag falls back on the member's current value; otherwise a
    // point without a boolean would inherit the last scan's setting.
    _unconfiguredOnly = false;
    _zeroLengthDomain = true;
    _ownDomain = true;
    _createFromISIDRUM = false;
    _createFromServicePin = false;
    readFlag(dpName_unconfiguredOnly, _unconfiguredOnly);
    readFlag(dpName_zeroLengthDomain, _zeroLengthDomain);
    readFlag(dpName_ownDomain, _ownDomain);
    readFlag(dpName_createFromISIDRUM, _createFromISIDRUM);
    readFlag(dpName_createFromServicePin, _createFromServicePin);
}

bool LonScanner::createsFromServicePin()
{
    // The fallback here is the member's last value, not a fresh false as in readCreateFlags.
    readFlag(dpName_createFromServicePin, _createFromServicePin);
    return _createFromServicePin;
}

void LonScanner::restartProgress()
{
    _foundCount = 0;
    _percent = 0;
    util::DateTimeUtils::now(_scanStart);
}

void LonScanner::addProgress(uint32_t count)
{
    _foundCount += count;
    // From 95 a step gives 96; the next call falls to 76 and ends at 77, so a long scan then moves
    // between 77 and 96.
    if (_percent > 95) _percent -= 20;
    _percent += 1;
}

void LonScanner::reportScanProgress(bool done)
{
    timespec now;
    util::DateTimeUtils::now(now);
    const int64_t elapsedMs = util::DateTimeUtils::toMs(now) - util::DateTimeUtils::toMs(_scanStart);
    json::Value details(json::JT_Object);
    details["duration"] = json::Value(static_cast<int64_t>(elapsedMs / 1000));
    details["status"] = json::Value(done ? "done" : "pending");
    setScanProgress(done ? 100 : static_cast<int>(_percent), &details, LonDriver::str_fbScanner);
}

void LonScanner::onDpDatUpdate(const std::string& dpId, driver::Dp& dp)
{
    // A scan the host asks for now replaces the one asked for at creation.
    if (dpId == dpName_scan) _scanRequested = false;
    ScannerApp::onDpDatUpdate(dpId, dp);
}

void LonScanner::afterCreate()
{
    ScannerApp::afterCreate();
    const json::Value* scan = getDpValueObj(dpName_scan);
    _scanRequested = scan && scan->isBoolean() && scan->asBool();
}

void LonScanner::startRequestedScan()
{
    if (!_scanRequested) return;
    driver::Dp* scan = getDpByName(dpName_scan);
    // Returning here leaves the request set, so a later call can still start the scan.
    if (!scan || isScanning(LonDriver::str_fbScanner)) return;
    if (Logger::debugOn()) Logger::debug("[LonScanner::startRequestedScan]\n");
    // Takes the same path as a write by the host, which also clears _scanRequested, so one request
    // starts one scan.
    onDpDatUpdate(dpName_scan, *scan);
}

void LonScanner::getDeviceIds(std::set<int32_t>& ids)
{
    ids.clear();
    driver::Device* device = getDevice();
    if (!device) return;
    if (!device->getChannel()) {
        if (Logger::debugOn()) Logger::debug("[ScannerApp::getConfiguredDeviceIds] no channel\n");
        return;
    }
    driver::Driver* owner = getDriver();
    if (!owner) return;
    for (const auto& entry : owner->getDevices()) {
        const auto* other = dynamic_cast<const DriverDevice*>(entry.second);
        if (!other || other->isConfigServer()) continue;
        const schema::Device* cfg = other->getCfg();
        if (cfg && cfg->getMeta() && cfg->getMeta()->getId() >= 0) ids.insert(cfg->getMeta()->getId());
    }
}

driver::app::ScannerApp::AllowCreation LonScanner::createAllowed(const std::string&, const schema::Device& device)
{
    // The device's own address decides, read as any LON device reads it.
    DriverDevice proposed;
    proposed.setCfg(device.clone(), false);
    const DomainId domain = proposed.getDomainId(0);
    // Tested before the driver is looked up, so an empty domain can be allowed even when there is
    // no LON driver to compare with.
    if (_zeroLengthDomain && domain.isEmpty()) return AC_Allowed;
    const auto* lon = dynamic_cast<const LonDriver*>(getDriver());
    if (_ownDomain && lon && domain == lon->getDomain()) return AC_Allowed;
    return AC_Denied;
}

} // namespace lon_driver
} // namespace kest
