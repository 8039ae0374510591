#pragma once

#include "kest/driver/Dp.h"

namespace kest {
namespace lon_driver {

class DriverDevice;

// The live data point of a LON device: a network variable, a configuration property or a
// part of a configuration file.
class DriverDp : public driver::Dp {
public:
    DriverDp();
    ~DriverDp() override;

    // Null when the data point's device is no LON device.
    DriverDevice* getDriverDevice() const;
};

} // namespace lon_driver
} // namespace kest
