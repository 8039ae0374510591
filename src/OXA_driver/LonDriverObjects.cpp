// The LON driver's initial objects and the self-test of its interfaces.

#include "OXA_driver/LonDriver.h"

namespace kest {
namespace lon_driver {

void LonDriver::checkInitialObjects() {}

void LonDriver::selfTestInterfaces() {}

} // namespace lon_driver
} // namespace kest
