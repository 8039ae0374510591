// The plug-in's two entry points, looked up by name by the runner.

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/DriverPlugin.h"

#include <new>

kest::base::Task* createTask()
{
    try {
        return new kest::lon_driver::LonDriver();
    } catch (const std::bad_alloc&) {
        // Running out of memory reaches the runner as a null task, not as an exception.
        return nullptr;
    }
}

void setDriverMode(kest::base::Task* task, const char* mode)
{
    using kest::base::Logger;
    auto* driver = dynamic_cast<kest::lon_driver::LonDriver*>(task);
    // dynamic_cast gives null both for a null task and for a task of another class, so those calls
    // end here, as does a null mode before the log line reads it.
    if (!driver || !mode) return;
    if (Logger::_logLevel >= Logger::DEBUG)
        kest::lon_driver::LonLog::at(Logger::DEBUG, "src/OXA_driver/Starter", __LINE__, "setDriverMode",
                                     "Driver mode: %s\n", kest::base::LogText::excerpt(mode).c_str());
    driver->setDriverMode(mode);
}
