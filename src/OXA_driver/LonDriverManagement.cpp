// The LON driver's domain and network management service.

#include "OXA_driver/LonDriver.h"

namespace kest {
namespace lon_driver {

void LonDriver::setDomain(const DomainId& domain)
{
    _domain = domain;
    _domainSet = true;
}

void LonDriver::SetManagementService(bool on)
{
    _managementService = on;
    _managementServiceSet = true;
}

void LonDriver::checkSntpServerStatusForAllDevices() {}

} // namespace lon_driver
} // namespace kest
