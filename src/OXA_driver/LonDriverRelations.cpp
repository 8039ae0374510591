// How the LON driver finds its devices and networks by their relations, and the bindings
// between data points.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {
const char* const sSourceFile = "src/OXA_driver/LonDriver";
}

DriverDevice* LonDriver::findDeviceByNeuronId(const NeuronId& id) const
{
    // The all-zero id names no device; it would match the first one without a Neuron ID.
    if (!id.isValid()) return nullptr;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device && device->getUniqueId() == id) return device;
    }
    return nullptr;
}

const DriverDevice* LonDriver::getNetworkInterfaceDevice() const
{
    for (const auto& entry : getDevices()) {
        if (Logger::_logLevel >= Logger::TRACE)
            LonLog::at(Logger::TRACE, sSourceFile, __LINE__, "getNetworkInterfaceDevice", "Device key: %s\n",
                       base::LogText::excerpt(entry.first).c_str());
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (device && device->isNi()) return device;
    }
    return nullptr;
}

DriverDevice* LonDriver::getNetworkInterfaceDevice()
{
    return const_cast<DriverDevice*>(static_cast<const LonDriver*>(this)->getNetworkInterfaceDevice());
}

DriverNetwork* LonDriver::findNetwork(int32_t) { return nullptr; }

void LonDriver::reCalculateAllBindings()
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[%s %04i][LonDriver::reCalculateAllBindings] management service %s\n", sSourceFile, __LINE__,
                      _managementService ? "on" : "off");
}

BindingList& LonDriver::getAllBindings(BindingList& list)
{
    list.clear();
    for (auto& entry : getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) findBindingTargets(*device, list);
    return list;
}

void LonDriver::findBindingTargets(DriverDevice&, BindingList&) {}

} // namespace lon_driver
} // namespace kest
