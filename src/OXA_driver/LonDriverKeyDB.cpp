// The LON driver's key database.

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonKeyDB.h"

namespace kest {
namespace lon_driver {

driver::AbstractKeyDB* LonDriver::getKeyDB()
{
    // Made on the first call, also when two drivers ask at once; gone with the process.
    static LonKeyDB keyDb;
    return &keyDb;
}

} // namespace lon_driver
} // namespace kest
