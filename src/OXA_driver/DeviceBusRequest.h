#pragma once

#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <functional>

namespace kest {
namespace lon_driver {

class DriverDevice;

// One request to a device by its Neuron ID, with the timer and retries it is sent with.
using BusRequest = std::function<bool(const lonstack::LtUniqueId& target, int32_t timer, int32_t retries, bool farSide)>;

// The addressed device first; when that fails, a router's other side through the far-side
// escape. The caller holds the stack lock.
bool askOnBus(DriverDevice& device, const BusRequest& request);

} // namespace lon_driver
} // namespace kest
