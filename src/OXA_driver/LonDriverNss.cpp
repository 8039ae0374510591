// The import of an NSS network database in driver mode "nss".

#include "OXA_driver/LonDriver.h"

#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

void LonDriver::importNssDatabase()
{
    if (base::Logger::_logLevel >= base::Logger::DEBUG)
        base::Logger::debug("[LonDriver::importNssDatabase] no NSS database to import\n");
}

} // namespace lon_driver
} // namespace kest
