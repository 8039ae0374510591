#include "kest/driver/NetworkInterface.h"

#include "kest/base/Logger.h"
#include "kest/driver/Channel.h"

namespace kest {
namespace driver {

using base::Logger;

NetworkInterface::NetworkInterface(Device& device) : _device(device)
{
    _device.setCategory(Device::Cat_NetworkInterface);
}

NetworkInterface::~NetworkInterface() = default;

std::string NetworkInterface::getIfaceHardwarePath() const
{
    const Channel* channel = _device.getChannel();
    if (!_device.getDriver() || !channel) return std::string();
    return channel->getIfaceHardwarePath();
}

NetworkInterfaceDevice::NetworkInterfaceDevice() : Device(), NetworkInterface(static_cast<Device&>(*this))
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[NetworkInterfaceDevice::CTOR]\n");
}

NetworkInterfaceDevice::~NetworkInterfaceDevice()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[NetworkInterfaceDevice::DTOR]\n");
}

bool NetworkInterfaceDevice::canTryGoOnline() const { return !getIfaceHardwarePath().empty(); }

} // namespace driver
} // namespace kest
