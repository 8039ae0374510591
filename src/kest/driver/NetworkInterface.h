#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/Device.h"

#include <string>

namespace kest {
namespace driver {

// The role of a device through which the driver reaches a channel's bus. The device
// taking it on counts as a network interface: it becomes its channel's interface when
// bound, never asks the host for templates, and may take the driver's host.
class KEST_API NetworkInterface {
public:
    explicit NetworkInterface(Device& device);
    virtual ~NetworkInterface();
    NetworkInterface(const NetworkInterface&) = delete;
    NetworkInterface& operator=(const NetworkInterface&) = delete;

    Device& getDevice() { return _device; }
    const Device& getDevice() const { return _device; }
    // The hardware path of the interface document of the device's channel; empty
    // without driver or channel.
    std::string getIfaceHardwarePath() const;

private:
    Device& _device;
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
