#include "OXA_driver/DriverDeviceBinding.h"

namespace kest {
namespace lon_driver {

DriverDeviceBinding::DriverDeviceBinding() = default;
DriverDeviceBinding::~DriverDeviceBinding() = default;

void DriverDeviceBinding::updateDpSelectors() {}

} // namespace lon_driver
} // namespace kest
