/*
 * Passes a channel's scan queries and reports on to its network interface, together with the
 * scanner type they concern. The interface is fetched anew on each call, so binding or clearing it
 * takes effect with the next report. Without one, queries answer null or false, and reports end
 * here with at most a debug line.
 */
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/schema/Device.h"

namespace kest {
namespace driver {

using base::Logger;

// Both do nothing by default, so only a channel with a bus scan of its own has to override them.
void Channel::onScanDevicesStart(app::ScannerApp&) {}
void Channel::onScanDevicesStop(app::ScannerApp&) {}

app::ScannerApp* Channel::getScanner(const std::string& scannerType)
{
    NetworkInterface* networkInterface = getNetworkInterface();
    return networkInterface ? networkInterface->getScanner(scannerType) : nullptr;
}

bool Channel::isScanning(const std::string& scannerType)
{
    NetworkInterface* networkInterface = getNetworkInterface();
    return networkInterface ? networkInterface->isScanning(scannerType) : false;
}

// Whoever reports a device gives it up: it is handed on, or deleted here when there is no
// interface to take it. The caller must not use the pointer afterwards.
void Channel::deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType)
{
    if (NetworkInterface* networkInterface = getNetworkInterface()) {
        networkInterface->deviceDetected(identifier, device, scannerType);
        return;
    }
    if (Logger::debugOn()) Logger::debug("[Channel::deviceDetected] no NI available\n");
    delete device;
}

void Channel::setScanProgress(int percent, const json::Value* details, const std::string& scannerType)
{
    // The cast matches %ld, which expects a long.
    if (NetworkInterface* networkInterface = getNetworkInterface())
        networkInterface->setScanProgress(percent, details, scannerType);
    else if (Logger::debugOn())
        Logger::debug("[Channel::setScanProgress] no NI available. %ld%%\n", static_cast<long>(percent));
}

void Channel::scanComplete(const std::string& scannerType)
{
    if (NetworkInterface* networkInterface = getNetworkInterface())
        networkInterface->scanComplete(scannerType);
    else if (Logger::debugOn())
        Logger::debug("[Channel::scanComplete] no NI available\n");
}

void Channel::scanError(const std::string& error, const std::string& scannerType)
{
    if (NetworkInterface* networkInterface = getNetworkInterface())
        networkInterface->scanError(error, scannerType);
    else if (Logger::debugOn())
        Logger::debug("[Channel::scanError] no NI available. %s\n", base::LogText::excerpt(error).c_str());
}

} // namespace driver
} // namespace kest
