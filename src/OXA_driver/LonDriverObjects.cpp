// The LON driver's key database, its initial objects and the self-test of its interfaces.

#include "OXA_driver/LonDriver.h"

namespace kest {
namespace lon_driver {

driver::AbstractKeyDB* LonDriver::getKeyDB() { return nullptr; }

void LonDriver::checkInitialObjects() {}

void LonDriver::selfTestInterfaces() {}

} // namespace lon_driver
} // namespace kest
