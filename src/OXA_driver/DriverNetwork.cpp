#include "OXA_driver/DriverNetwork.h"

namespace kest {
namespace lon_driver {

DriverNetwork::DriverNetwork() = default;
DriverNetwork::~DriverNetwork() = default;

} // namespace lon_driver
} // namespace kest
