#pragma once

#include "OXA_driver/DriverDevice.h"
#include "kest/driver/NetworkInterface.h"

namespace kest {
namespace lon_driver {

// The local LON network interface: a LON device that is also the interface of its
// channel, so that scanner blocks can be attached to it.
class LonNI : public DriverDevice, public driver::NetworkInterface {
public:
    LonNI();
    ~LonNI() override;

    // The device's own answer: a local interface answers from its own scanners.
    using DriverDevice::getScanner;

    void onServiceCommand(driver::Command& command) override;
};

} // namespace lon_driver
} // namespace kest
