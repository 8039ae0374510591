// The LON driver's initial objects.

#include "OXA_driver/LonDriver.h"

#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

void LonDriver::checkInitialObjects()
{
    if (base::Logger::_logLevel >= base::Logger::DEBUG) base::Logger::debug("[LonDriver::checkInitialObjects]Enter\n");
}

} // namespace lon_driver
} // namespace kest
