#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/Device.h"
#include "kest/driver/ScanAPI.h"

#include <map>
#include <string>

namespace kest {
namespace driver {
namespace app {
class ScannerApp;
class ScannerAppImpl;
}

// The role of a device through which the driver reaches a channel's bus. The device
// taking it on counts as a network interface: it becomes its channel's interface when
// bound, never asks the host for templates, and may take the driver's host. It keeps
// the scanner function blocks of its device by scanner type and hands each scan report
// to the scanner it names.
class KEST_API NetworkInterface : public ScanAPI {
public:
    // Not owned: the scanners are function blocks of the device.
    typedef std::map<std::string, app::ScannerApp*> ScannerAppTable;

    explicit NetworkInterface(Device& device);
    ~NetworkInterface() override;
    NetworkInterface(const NetworkInterface&) = delete;
    NetworkInterface& operator=(const NetworkInterface&) = delete;

    Device& getDevice() { return _device; }
    const Device& getDevice() const { return _device; }
    // The hardware path of the interface document of the device's channel; empty
    // without driver or channel.
    std::string getIfaceHardwarePath() const;

    // The empty type names the only scanner; null when there is none for the type.
    app::ScannerApp* getScanner(const std::string& scannerType);
    const app::ScannerApp* getScanner(const std::string& scannerType) const;
    const ScannerAppTable& getScannerAppTable() const { return _scanners; }

    bool isScanning(const std::string& scannerType) override;
    void deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType) override;
    void setScanProgress(int percent, const json::Value* details, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& error, const std::string& scannerType) override;

private:
    friend class app::ScannerAppImpl;

    // Enters or replaces the entry; a null scanner leaves the type without one.
    void setScannerApp(const std::string& scannerType, app::ScannerApp* scanner);

    Device& _device;
    ScannerAppTable _scanners;
};

// The framework's device for a network interface: a device that is its own interface.
class KEST_API NetworkInterfaceDevice : public Device, public NetworkInterface {
public:
    NetworkInterfaceDevice();
    ~NetworkInterfaceDevice() override;

    // Only with hardware to reach: an interface whose hardware is missing stays offline.
    bool canTryGoOnline() const override;
};

} // namespace driver
} // namespace kest
