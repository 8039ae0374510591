#include "OXA_driver/DriverBusInterface.h"

namespace kest {
namespace lon_driver {

DriverBusInterface::DriverBusInterface() = default;
DriverBusInterface::~DriverBusInterface() = default;

} // namespace lon_driver
} // namespace kest
