#include "OXA_driver/DriverDp.h"

#include "OXA_driver/DriverDevice.h"

namespace kest {
namespace lon_driver {

DriverDp::DriverDp() = default;
DriverDp::~DriverDp() = default;

DriverDevice* DriverDp::getDriverDevice() const { return dynamic_cast<DriverDevice*>(getDevice()); }

} // namespace lon_driver
} // namespace kest
