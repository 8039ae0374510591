// The scan of a LON channel: every device is told to answer Query ID, then each one that
// answers is proposed and told to stop, cycle after cycle, until three cycles find nothing.
// An IP-852 scanner's scan goes to its configuration-server channel.

#include "OXA_driver/DriverChannel.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/ScanDomain.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverChannel.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/LonIpScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"

#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {


// Finds devices on a LON channel through timed rounds of Query ID sent by the host's network
// interface. The start handler sets up the domain, wakes the devices, quiets the known ones and
// starts the timer; onTimer then drives queryNextDevice, which hands an answer to deviceFound and
// so to the scanner. _ownDomainNext and _cycleFound carry one round across two timer events, and
// _failedQueries decides when the scan completes. HostNI is reached under a CMutexLock, which
// nested calls take again, so one thread must be able to hold it twice.
const std::string sNoScanner = "no scanner";
const std::string sNoInterface = "no interface";

// Domain index 1 holds the zero-length domain during a scan, index 0 the driver's own.
constexpr int kZeroLengthIndex = 1;
constexpr int kOwnIndex = 0;

} // namespace

LonScanner* DriverChannel::getLonScanner()
{
    return dynamic_cast<LonScanner*>(getScanner(LonDriver::str_fbScanner));
}

namespace {

std::string labelOf(const DriverChannel& channel)
{
    const schema::Channel* cfg = channel.getCfg();
    const std::string* label = cfg && cfg->getMeta() ? cfg->getMeta()->getLabel() : nullptr;
    return label ? *label : std::string();
}

// getHostNI needs the guard, so the lock comes first and lasts until the domain is written.
// Without a host interface nothing changes and nothing is reported.
void changeScanDomain(bool zeroLength)
{
    CMutexLock guard;
    if (HostNI* ni = HostNI::getHostNI(guard)) setScanDomain(*ni, zeroLength);
}

} // namespace

void DriverChannel::setZeroLengthDomain() { changeScanDomain(true); }
void DriverChannel::resetZeroLengthDomain() { changeScanDomain(false); }

void DriverChannel::onScanDevicesStart(driver::app::ScannerApp& scanner)
{
    if (Logger::debugOn())
        Logger::debug("DriverChannel::onScanDevicesStart] Channel: %s\n", base::LogText::excerpt(labelOf(*this)).c_str());
    auto* lon = dynamic_cast<LonScanner*>(&scanner);
    if (!lon) {
        auto* ip = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(&scanner);
        if (ip && ip->getCfgSrvChannel()) {
            if ((Logger::_logLevel >= Logger::INFO)) Logger::info("LTIP scanner\n");
            ip->getCfgSrvChannel()->startScan(ip->getType());
            return;
        }
        scanError(sNoScanner, LonDriver::str_fbScanner);
        return;
    }
    // The flags are read first because the domain choices below depend on them. The counter is
    // cleared so that an earlier scan's empty cycles do not shorten this one.
    lon->readCreateFlags();
    lon->restartProgress();
    _failedQueries = 0;
    _ownDomainNext = false;
    if (lon->isZeroLengthDomain()) setZeroLengthDomain();
    LonDriver* driver = getLonDriver();
    if (!driver) return;
    if ((Logger::_logLevel >= Logger::INFO)) {
        const DriverDevice* ni = driver->getNetworkInterfaceDevice();
        Logger::info("scan started in Domain: %s %s\n", ni ? ni->getDomainId(0).toString().c_str() : "",
                     lon->isZeroLengthDomain() ? "and zero length domain" : "");
    }
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni) {
        scanError(sNoInterface, LonDriver::str_fbScanner);
        return;
    }
    // A null id addresses all devices instead of one. This has to come before
    // checkExistingDevices, which silences known devices one by one; in the reverse order they
    // would be told to answer again.
    if (lon->isZeroLengthDomain()) ni->respondToQuery(nullptr, kZeroLengthIndex, 512, 5, true);
    if (lon->isOwnDomain()) ni->respondToQuery(nullptr, kOwnIndex, 512, 5, true);
    checkExistingDevices();
    // onTimer starts the timer again itself after a cycle. With one domain and no answers, the
    // queries go out at the earliest 5000, 5200 and 5400 ms from here, and the third empty one
    // completes the scan.
    _scanTimer.start(this, firstQueryMs, false);
}

void DriverChannel::onScanDevicesStop(driver::app::ScannerApp& scanner)
{
    if (Logger::debugOn()) Logger::debug("[DriverChannel::onScanDevicesStop]\n");
    if (auto* lon = dynamic_cast<LonScanner*>(&scanner)) {
        // The timer goes first, so that no new cycle is set up while index 1 is being put back.
        _scanTimer.stop();
        resetZeroLengthDomain();
        if (LonDriver* driver = getLonDriver()) driver->requestFetchProgramId();
        lon->reportScanProgress(true);
        return;
    }
    auto* ip = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(&scanner);
    if (ip && ip->getCfgSrvChannel()) {
        if ((Logger::_logLevel >= Logger::INFO)) Logger::info("LTIP scanner\n");
        ip->getCfgSrvChannel()->cancelScan(ip->getType());
        return;
    }
    scanError(sNoScanner, LonDriver::str_fbScanner);
}

void DriverChannel::onTimer(base::Timer& timer)
{
    if (&timer != &_scanTimer) return;
    LonScanner* scanner = getLonScanner();
    // A scan stopped meanwhile ends its cycles without a word.
    if (!scanner || !scanner->isScanning(LonDriver::str_fbScanner)) {
        _ownDomainNext = false;
        return;
    }
    // A cycle asks both domains in turn; between the two the driver takes its queue, so that
    // what waits there is held up by one query at a time only.
    if (!_ownDomainNext) {
        // With both domains asked for, this event queries the zero-length one and the next event,
        // 1 ms later, the own one; the 200 ms pause follows only then. With the own domain alone,
        // this call sends nothing and the query below does the work.
        _cycleFound = queryNextDevice(scanner->isZeroLengthDomain(), false);
        if (scanner->isOwnDomain()) {
            if (scanner->isZeroLengthDomain()) {
                _ownDomainNext = true;
                _scanTimer.start(this, betweenDomainsMs, false);
                return;
            }
            _cycleFound = queryNextDevice(false, true) || _cycleFound;
        }
    } else {
        _ownDomainNext = false;
        // The query stands left of the || so that it is sent even when the zero-length domain has
        // already found a device.
        _cycleFound = queryNextDevice(false, true) || _cycleFound;
    }
    if (!_cycleFound && ++_failedQueries >= emptyCyclesToEnd) {
        scanComplete(LonDriver::str_fbScanner);
        return;
    }
    _scanTimer.start(this, nextQueryMs, false);
}

bool DriverChannel::queryNextDevice(bool zeroLengthDomain, bool ownDomain)
{
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    LonScanner* scanner = getLonScanner();
    // A missing interface or scanner counts as no answer, so onTimer books the cycle as empty.
    if (!ni || !scanner) return false;
    bool found = false;
    const struct {
        bool asked;
        int index;
        const char* line;
    } domains[] = {{zeroLengthDomain, kZeroLengthIndex, "Send Query Id in Zerolength Domain\n"},
                   {ownDomain, kOwnIndex, "Send Query Id in own Domain\n"}};
    for (const auto& domain : domains) {
        if (!domain.asked) continue;
        if (Logger::debugOn()) Logger::debug("%s", domain.line);
        scanner->addProgress(1);
        scanner->reportScanProgress(false);
        uint8_t identity[identitySize];
        // The identity may be read only after a successful query; a failed one moves on to the
        // other domain.
        if (!ni->queryId(domain.index, 512, 3, scanner->isUnconfiguredOnly(), identity, identitySize)) continue;
        deviceFound(identity);
        const lonstack::LtUniqueId id(identity);
        // Silences just this device, in the domain it answered in, so that the next query can
        // reach another one. If it kept answering, later cycles could find it again and not run
        // empty.
        ni->respondToQuery(&id, domain.index, 1024, 5, false);
        found = true;
    }
    return found;
}

void DriverChannel::deviceFound(const uint8_t* identity)
{
    const NeuronId neuronId{lonstack::LtUniqueId(identity)};
    base::ProgId programId;
    // The answer holds the 6-byte Neuron ID followed by the 8-byte program id, which makes the 14
    // bytes of identitySize.
    programId.set(identity + NeuronId::LENGTH);
    if (Logger::debugOn())
        Logger::debug("detected device: Nid: %s, Pid: %s\n", neuronId.toString().c_str(), programId.toString().c_str());
    LonDriver* driver = getLonDriver();
    if (!driver) return;
    if (LonScanner* scanner = getLonScanner()) {
        scanner->addProgress(1);
        scanner->reportScanProgress(false);
    }
    if (driver->findDeviceByNeuronId(neuronId)) {
        deviceDetected(neuronId.toString(), nullptr, LonDriver::str_fbScanner);
        return;
    }
    // A temporary device that collects what can be read from the bus. It ends with this function,
    // which is why the scanner is given a clone of its cfg.
    DriverDevice found;
    found.setDriver(driver);
    driver->createDevice(neuronId, programId, found, neuronId);
    const int32_t xcvrId = driver->queryTransceiverId(neuronId, false);
    if (xcvrId >= 0) found.setTransceiverNames(xcvrId);
    driver->addRouterFarSide(found);
    if ((Logger::_logLevel >= Logger::INFO)) Logger::info("add device: Nid: %s, Pid: %s\n", neuronId.toString().c_str(), programId.toString().c_str());
    deviceDetected(neuronId.toString(), found.getCfg() ? found.getCfg()->clone() : nullptr, LonDriver::str_fbScanner);
}

void DriverChannel::checkExistingDevices()
{
    LonDriver* driver = getLonDriver();
    LonScanner* scanner = getLonScanner();
    if (!driver || !scanner) return;
    // By id: a device's checks may change the map while we walk it.
    std::vector<std::string> ids;
    for (const auto& entry : driver->getDevices()) ids.push_back(entry.first);
    for (const std::string& key : ids) {
        auto* device = dynamic_cast<DriverDevice*>(driver->getDevice(key));
        if (!device) continue;
        const bool configServer = device->isConfigServer();
        if (!configServer) {
            device->checkStatusAndDomain();
            device->setRouterType();
            driver->addRouterFarSide(*device);
        } else if (device->getCfgSrvDevice() && !device->getCfgSrvDevice()->isDisabled()) {
            device->checkDomain();
            base::ProgId read;
            // When the device reports another program id than the stored one, the new id is set
            // before the template is loaded. A failed read leaves the device as it is.
            if (device->getCfg() && device->readProgramId(read) && !(read == device->getProgId())) {
                device->setProgId(read);
                device->loadTemplate();
                device->addToScannerExisting();
            }
            driver->addRouterFarSide(*device);
        }
        // A disabled configuration server gets here too: it skips the checks above but is still
        // told to be quiet.
        const NeuronId neuronId = device->getUniqueId();
        if (!neuronId.isValid()) continue;
        CMutexLock guard;
        HostNI* ni = HostNI::getHostNI(guard);
        if (!ni) continue;
        const lonstack::LtUniqueId id = neuronId.toLtUniqueId();
        // Only the own domain is silenced here. A known device that still answers in the
        // zero-length domain is recognised by deviceFound through its Neuron ID.
        ni->respondToQuery(&id, kOwnIndex, 1024, 5, false);
        scanner->addProgress(1);
        scanner->reportScanProgress(false);
        if (!configServer) deviceDetected(neuronId.toString(), nullptr, LonDriver::str_fbScanner);
    }
}

} // namespace lon_driver
} // namespace kest
