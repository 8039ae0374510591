#include "OXA_driver/DriverChannel.h"

namespace kest {
namespace lon_driver {

DriverChannel::DriverChannel() = default;
DriverChannel::~DriverChannel() = default;

} // namespace lon_driver
} // namespace kest
