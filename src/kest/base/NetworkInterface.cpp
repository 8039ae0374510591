/*
 * Stub lookups that ignore their arguments and always return false, so no call order matters.
 */
#include "kest/base/NetworkInterface.h"

#include "kest/base/Logger.h"

namespace kest {
namespace base {

bool NetworkInterface::getAddresses(const std::string&, std::vector<AddressIp4>&)
{
    // With the level at ERROR nothing is logged, and the false result is the caller's only sign.
    if (Logger::_logLevel >= Logger::WARN) Logger::warning("[NetworkInterface::getAddresses]Function not implemented\n");
    return false;
}

bool NetworkInterface::getInterface(const AddressIp4&, std::string&)
{
    if (Logger::_logLevel >= Logger::WARN) Logger::warning("[NetworkInterface::getInterface]Function not implemented\n");
    return false;
}

} // namespace base
} // namespace kest
