#pragma once

#include "kest/driver/KeyDB.h"

namespace kest {
namespace lon_driver {

// The LON driver's key database: one key per kind, the object's "handle"; networks,
// channels and devices within the driver, function blocks and data points within their
// device. One instance serves the process (LonDriver::getKeyDB).
typedef driver::KeyDB<
    driver::KeyDef<driver::Network, driver::AbstractKeyDB::OwnerDriver, driver::DriverKey<driver::Network, int, 0>>,
    driver::KeyDef<driver::Channel, driver::AbstractKeyDB::OwnerDriver, driver::DriverKey<driver::Channel, int, 0>>,
    driver::KeyDef<driver::Device, driver::AbstractKeyDB::OwnerDriver, driver::DriverKey<driver::Device, int, 0>>,
    driver::KeyDef<driver::Fb, driver::AbstractKeyDB::OwnerDevice, driver::DriverKey<driver::Fb, int, 0>>,
    driver::KeyDef<driver::Dp, driver::AbstractKeyDB::OwnerDevice, driver::DriverKey<driver::Dp, int, 0>>>
    LonKeyDB;

} // namespace lon_driver
} // namespace kest
