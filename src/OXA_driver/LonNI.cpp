/*
 * Routes service commands for the local interface to the LON device base, logging the command's
 * name first at debug level.
 */
#include "OXA_driver/LonNI.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"

namespace kest {
namespace lon_driver {

using base::Logger;

// DriverDevice comes first among the bases, so it is already built when the interface base
// receives this object as a device.
LonNI::LonNI() : DriverDevice(), driver::NetworkInterface(static_cast<driver::Device&>(*this))
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[LonNI::LonNI] CTOR\n");
}

LonNI::~LonNI()
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[LonNI::~LonNI] DTOR\n");
}

void LonNI::onServiceCommand(driver::Command& command)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[LonNI::onServiceCommand]Enter (%s)\n", base::LogText::excerpt(command.getName()).c_str());
    DriverDevice::onServiceCommand(command);
}

} // namespace lon_driver
} // namespace kest
