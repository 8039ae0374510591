/*
 * Routes scan reports and scan queries for a device's bus to the scanner filed under the given
 * type. Scanners enter and leave the table through setScannerApp, which is private but open to
 * ScannerAppImpl; each call then looks its scanner up with getScanner and does nothing more when
 * none is found. The table borrows its scanners, so the destructor tells those still entered, and
 * the channel, that the interface is gone.
 */
#include "kest/driver/NetworkInterface.h"

#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/driver/app/ScannerAppImpl.h"
#include "kest/schema/Device.h"

namespace kest {
namespace driver {

using base::Logger;

const std::string ScanAPI::_emptyScannerType;

ScanAPI::~ScanAPI() = default;

NetworkInterface::NetworkInterface(Device& device) : _device(device)
{
    _device.setCategory(Device::Cat_NetworkInterface);
}

NetworkInterface::~NetworkInterface()
{
    // The scanners are function blocks of the device and may outlive this part.
    for (auto& entry : _scanners)
        if (entry.second) entry.second->getImpl()->interfaceGone(*this);
    _scanners.clear();
    // The channel must not hand scan reports to a deleted interface.
    Channel* channel = _device.getChannel();
    // The channel may have been given another interface meanwhile; that one must stay.
    if (channel && channel->getNetworkInterface() == this) channel->setNetworkInterface(nullptr);
}

std::string NetworkInterface::getIfaceHardwarePath() const
{
    const Channel* channel = _device.getChannel();
    if (!_device.getDriver() || !channel) return std::string();
    return channel->getIfaceHardwarePath();
}

app::ScannerApp* NetworkInterface::getScanner(const std::string& scannerType)
{
    if (_scanners.empty()) return nullptr;
    // With "a" as the only entry, both "" and "a" find it. With "a" and "b", the empty type is
    // looked up literally and gives null unless an entry has that key.
    if (scannerType.empty() && _scanners.size() == 1) return _scanners.begin()->second;
    auto it = _scanners.find(scannerType);
    return it == _scanners.end() ? nullptr : it->second;
}

const app::ScannerApp* NetworkInterface::getScanner(const std::string& scannerType) const
{
    return const_cast<NetworkInterface*>(this)->getScanner(scannerType);
}

void NetworkInterface::setScannerApp(const std::string& scannerType, app::ScannerApp* scanner)
{
    // An entry set to none is dropped, so that the only remaining scanner is still
    // found under the empty type.
    if (scanner)
        _scanners[scannerType] = scanner;
    else
        _scanners.erase(scannerType);
}

bool NetworkInterface::isScanning(const std::string& scannerType)
{
    app::ScannerApp* scanner = getScanner(scannerType);
    // The type is passed on as given: it stays empty even when it selected the only scanner.
    return scanner ? static_cast<ScanAPI*>(scanner)->isScanning(scannerType) : false;
}

// The caller gives the device up with this call: without a scanner to take it, it is deleted here,
// and a null device is then harmless.
void NetworkInterface::deviceDetected(const std::string& identifier, schema::Device* device,
                                      const std::string& scannerType)
{
    app::ScannerApp* scanner = getScanner(scannerType);
    if (!scanner) {
        delete device;
        return;
    }
    static_cast<ScanAPI*>(scanner)->deviceDetected(identifier, device, scannerType);
}

void NetworkInterface::setScanProgress(int percent, const json::Value* details, const std::string& scannerType)
{
    if (app::ScannerApp* scanner = getScanner(scannerType))
        static_cast<ScanAPI*>(scanner)->setScanProgress(percent, details, scannerType);
}

void NetworkInterface::scanComplete(const std::string& scannerType)
{
    if (app::ScannerApp* scanner = getScanner(scannerType)) static_cast<ScanAPI*>(scanner)->scanComplete(scannerType);
}

void NetworkInterface::scanError(const std::string& error, const std::string& scannerType)
{
    if (app::ScannerApp* scanner = getScanner(scannerType))
        static_cast<ScanAPI*>(scanner)->scanError(error, scannerType);
}

// Device is the first base, so it is complete when NetworkInterface sets its category, and it is
// still alive when ~NetworkInterface asks it for its channel.
NetworkInterfaceDevice::NetworkInterfaceDevice() : Device(), NetworkInterface(static_cast<Device&>(*this))
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[NetworkInterfaceDevice::CTOR]\n");
}

NetworkInterfaceDevice::~NetworkInterfaceDevice()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[NetworkInterfaceDevice::DTOR]\n");
}

// The path is also empty without a driver or a channel, so this is false until both are there.
bool NetworkInterfaceDevice::canTryGoOnline() const { return !getIfaceHardwarePath().empty(); }

} // namespace driver
} // namespace kest
