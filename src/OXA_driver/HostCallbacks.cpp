#include "OXA_driver/HostCallbacks.h"

#include <atomic>

namespace kest {
namespace lon_driver {

namespace {

// Read on the stack's threads while a driver may install them on its own.
std::atomic<const HostDeviceCallbacks*> g_device{nullptr};
std::atomic<const HostNiCallbacks*> g_ni{nullptr};

} // namespace

void installHostCallbacks(const HostDeviceCallbacks* device, const HostNiCallbacks* ni)
{
    g_device.store(device);
    g_ni.store(ni);
}

const HostDeviceCallbacks* hostDeviceCallbacks() { return g_device.load(); }

const HostNiCallbacks* hostNiCallbacks() { return g_ni.load(); }

} // namespace lon_driver
} // namespace kest
