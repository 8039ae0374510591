// The import of an NSS network database in driver mode "nss".

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/NssDbManager.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

void LonDriver::importNssDatabase()
{
    if (base::Logger::_logLevel >= base::Logger::DEBUG)
        base::Logger::debug("[LonDriver::importNssDatabase] no NSS database to import\n");
}

void LonDriver::importNssDatabase(const std::string& networkName)
{
    if (base::Logger::_logLevel >= base::Logger::DEBUG)
        base::Logger::debug("[LonDriver::importNssDatabase] network '%s'\n", base::LogText::excerpt(networkName).c_str());
    importNssDatabase();
}

void LonDriver::getSubsystems(const std::string& networkName, json::Value::Array&)
{
    if (!isNssMode()) return;
    if (base::Logger::_logLevel >= base::Logger::DEBUG)
        base::Logger::debug("[LonDriver::getSubsystems] network '%s'\n", base::LogText::excerpt(networkName).c_str());
}

void LonDriver::getResourceFiles(json::Value::Array& list)
{
    if (isNssMode() && _nssDbManager) _nssDbManager->getResourceFiles(list);
}

} // namespace lon_driver
} // namespace kest
