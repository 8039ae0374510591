// A device the driver runs itself: a host device built from the device's interface file on
// a native, IP-852 or IP-70 channel, with the device's data points as its variables.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/LonDriver.h"
#include "fileimport/Util.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/util/JsonUtils.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

const char* trueText(bool flag) { return flag ? "true" : "false"; }

// Status for the log line when openLtChannel hands back no channel; the call itself gives only a
// null pointer.
constexpr int kNoChannel = 1;

} // namespace

// Without a driver nothing is closed and the result is false. The caller drops its own pointer in
// either case, as stop() does with _ltChannel.
bool DriverDevice::closeLtChannel(lonstack::LtLtLogicalChannel* channel)
{
    LonDriver* driver = getLonDriver();
    return driver && driver->closeLtChannel(channel);
}

// Gives each configured data point a network variable on the running host device and then moves
// one value. A point with a configured value, say 21, writes it to the bus; a point with none or a
// JSON null reads from the bus instead.
void DriverDevice::initDps()
{
    if (!hasInterface()) return;
    for (const auto& block : getFbs()) {
        for (const auto& point : block.second->getDps()) {
            auto* dp = dynamic_cast<DriverDp*>(point.second);
            // Points of another class, or without configuration, get no variable.
            if (!dp || !dp->getCfg()) continue;
            // The variable has to exist before its length is updated, and both come before a value
            // is written or read.
            dp->createDynamicNv();
            dp->updateDynamicNvLength();
            const json::Value* value = dp->getCfg()->getDat().getValue();
            if (value && !value->isNull()) {
                // The value of a secret point is masked here, so it must not be logged in full
                // elsewhere on this path.
                if (Logger::debugOn())
                    Logger::debug("[DriverDevice::initDps] write Dp: %s with value: %s\n",
                                  base::LogText::excerpt(point.first).c_str(),
                                  dp->holdsSecret() ? "***" : util::JsonUtils::toLogExcerpt(*value).c_str());
                dp->putValueToBus(true);
                dp->updateValueType(false);
            } else {
                if (Logger::debugOn())
                    Logger::debug("[DriverDevice::initDps] read Dp: %s \n", base::LogText::excerpt(point.first).c_str());
                dp->getValueFromBus(true, -1, nullptr);
            }
        }
    }
}

// Looks first for an interface file that matches the program ID, then falls back to the device
// type. An empty result makes startInternal pass a null file name to the host device.
std::string DriverDevice::findInterfaceFileForStart() const
{
    const LonDriver* driver = getLonDriver();
    if (!driver) return std::string();
    const std::string resDir = driver->getResDir();
    std::string path;
    if (fileimport::Util::findXifFile(getProgId(), path, resDir.c_str())) return path;
    // Only a plain path below the resource directory: the type comes from the host.
    return DriverUtil::resourcePathOfType(resDir, getDeviceType());
}

void DriverDevice::startInternal()
{
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    if (Logger::debugOn())
        Logger::debug("DriverDevice::startInternal device: %s, Interface: %s UseIP: %s, isIp70: %s\n",
                      getLogName().c_str(), base::LogText::excerpt(name).c_str(), trueText(isEthernet), trueText(ip70));
    LonDriver* driver = getLonDriver();
    uint32_t address = 0;
    lonstack::LtLogicalChannel* channel = nullptr;
    if (!name.empty() && driver) {
        if (!isEthernet) {
            if (Logger::debugOn())
                Logger::debug("DriverDevice::startInternal, stop device %s before restarting using Interface\n",
                              getLogName().c_str());
            // Stopping comes first because stop() closes _ltChannel and clears it. In the other
            // order it would close the channel just opened.
            stop();
            _ltChannel = driver->openLtChannel(name, false, ip70);
            // A failed open is only logged. The null channel goes on to startChannelReady, which
            // also receives null when the interface name is empty or there is no driver.
            if (!_ltChannel)
                Logger::info("Can't open interface: %s, status: %d for: '%s'\n", base::LogText::excerpt(name).c_str(),
                             kNoChannel, getLogName().c_str());
            channel = _ltChannel;
        } else if (!ip70) {
            channel = openIpStartChannel("startInternal", name, address);
        } else {
            // stop() also resets _ownChannel, so it has to run before the new IP-70 channel is
            // stored there.
            stop();
            _ownChannel.reset(new lonstack::LtLtLogicalChannel("ip70", name.c_str(), 0x8000, nullptr));
            channel = _ownChannel.get();
        }
    }
    bool started = false;
    if (startChannelReady("kest::lon_driver::DriverDevice::startInternal", channel)) {
        const bool ip852 = isPlainIp(isEthernet, ip70);
        const NeuronId id = getUniqueId();
        // Registered under the handle before the host device is built with the same handle; stop()
        // clears the entry again.
        lonstack::LtPlatform::setUniqueId(id.toLtUniqueId(), getHandle());
        logStartParameters(ip852 ? "Start an IP Lta Device" : "Start an Lta Device", ip852, address, name, id);
        const std::string xif = findInterfaceFileForStart();
        if (Logger::_logLevel >= Logger::INFO) Logger::info("XIF File:\t'%s'\n", base::LogText::excerpt(xif).c_str());
        auto app = std::make_unique<HostDevice>(getHandle(), channel, xif.empty() ? nullptr : xif.c_str());
        const lonstack::LtErrorType registration = app->getRegistrationResult();
        if (registration == lonstack::LT_NO_ERROR) {
            HostDevice* host = app.get();
            // The data points reach the host device through the device's application.
            _internalApp = std::move(app);
            initDps();
            host->announceNvs();
            // Recorded only after a successful registration. start() returns early when the name
            // matches, so a name kept from a refused start would block the next attempt.
            _startedInterface = name;
            readInterfaceFile();
            host->setFileNvIndexes(getSpecialNv(nvFileRequest), getSpecialNv(nvFileStatus),
                                   getSpecialNv(nvFilePosition), getSpecialNv(nvObjectRequest),
                                   getSpecialNv(nvObjectStatus));
            host->setStateNvIndex(getSpecialNv(nvAddress));
            started = true;
        } else {
            // The channel goes with the host device that could not use it.
            app.reset();
            refuseStartApplication(registration, channel);
        }
        // Runs after a refused registration too, as long as the channel was ready.
        setDefaultIPProperties(ip852, address);
        checkConfigServerObject();
    }
    // Every path that did not register a host device ends here with false.
    setRunState(started);
    // When no application came up, setInternalDomain returns false for a device with an interface
    // and sends nothing to the bus.
    setInternalDomain(true);
}

} // namespace lon_driver
} // namespace kest
