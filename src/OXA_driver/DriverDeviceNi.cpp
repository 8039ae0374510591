// The network interface on the bus: its channel, its Neuron ID with the stack, and the host
// node through which the driver reaches the network.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonScanner.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/schema/Device.h"
#include "kest/util/UriUtils.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

const char* trueText(bool flag) { return flag ? "true" : "false"; }

// The program id of the driver's network interface node.
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
constexpr int kNoChannel = 1;
constexpr lonstack::LtErrorType kInUse = lonstack::LT_IN_USE;

const std::string str_portConflict = "portConflict";
const std::string str_disabled = "disabled";
const char* const kIpKeys[] = {"ipPort", "configServerIP", "configServerPort", "configServerHostName", "ipAddress",
                               "hostName"};

} // namespace

std::string DriverDevice::getDeviceTypeSubPath() const
{
    if (!getMeta()) return std::string();
    base::Uri sub;
    if (!util::UriUtils::getSubPath(base::Uri(getDeviceType()), 4, sub)) return std::string();
    return sub.toString();
}

bool DriverDevice::ensureNiIdentity()
{
    LonDriver* driver = getLonDriver();
    if (!driver) return false;
    // First forms of the validation of handle and Neuron ID.
    if (getHandle() < 0) {
        const int32_t handle = driver->getDeviceNumberRange().findNextFree();
        if (handle < 0) return false;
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

void DriverDevice::startNI()
{
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::startNI device: %s, Interface: %s UseIP: %s, isIp70: %s\n", getLogName().c_str(),
                      base::LogText::excerpt(name).c_str(), trueText(isEthernet), trueText(ip70));
    LonDriver* driver = getLonDriver();
    int startError = kNoChannel;
    lonstack::LtLogicalChannel* channel = nullptr;
    if (!name.empty() && driver) {
        if (!isEthernet) {
            if (Logger::debugOn()) Logger::debug("DriverDevice::startNI, stop device %s before restarting\n", getLogName().c_str());
            stop();
            _ltChannel = driver->openLtChannel(name, false, ip70);
            channel = _ltChannel;
        } else if (ip70) {
            if (Logger::debugOn()) Logger::debug("DriverDevice::startNI with interface %s\n", base::LogText::excerpt(name).c_str());
            _ownChannel.reset(new lonstack::LtLtLogicalChannel("ip70", name.c_str(), 0x8000, nullptr));
            channel = _ownChannel.get();
            if (Logger::debugOn())
                Logger::debug("DriverDevice::startNI with interface %s has error: %d\n",
                              base::LogText::excerpt(name).c_str(), static_cast<int>(channel->getStartError()));
        }
        // An IP-852 network interface is not started here.
        if (channel) startError = static_cast<int>(channel->getStartError());
    }
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s][%p]Channel Start error: %d\n", "kest::lon_driver::DriverDevice::startNI",
                      static_cast<void*>(this), startError);
    bool started = false;
    if (startError != 0) {
        startDelayed(failedStartDelayMs);
    } else if (ensureNiIdentity()) {
        const NeuronId id = getUniqueId();
        lonstack::LtPlatform::setUniqueId(id.toLtUniqueId(), getHandle());
        if ((Logger::_logLevel >= Logger::INFO)) {
            Logger::info("Start an NI with the following parameter:\n");
            Logger::info("Label: '%s'\n", getLogName().c_str());
            Logger::info("Device:\t%s\n", base::LogText::excerpt(name).c_str());
            Logger::info("NeuronId:\t%s\n", id.toString().c_str());
        }
        auto node = std::make_unique<HostNI>(getHandle(), channel, kNiProgramId);
        const lonstack::LtErrorType registration = node->getRegistrationResult();
        if (registration == lonstack::LT_NO_ERROR) {
            _internalApp = std::move(node);
            _startedInterface = name;
            started = true;
        } else if (registration == kInUse) {
            updateStatus(str_portConflict, true);
        }
        // A node that did not register goes; there is no retry until the next restart.
        setDefaultIPProperties(false, 0);
    }
    setRunState(started);
    setInternalDomain(true);
    // A scan the host asked for while the interface was not on the bus runs now.
    if (started)
        if (auto* scanner = dynamic_cast<LonScanner*>(getScanner(LonDriver::str_fbScanner))) scanner->startRequestedScan();
}

void DriverDevice::setDefaultIPProperties(bool useIp, uint32_t)
{
    if (useIp) return; // IP-852 devices come with the configuration server
    for (const char* key : kIpKeys) removeAddressValue(key);
}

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

} // namespace lon_driver
} // namespace kest
